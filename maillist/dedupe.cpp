// dedupe.cpp - which records are probably the same addressee.
//
// Each record is folded into three keys:
//   name     letters and digits only, accents and case folded away (ICU
//            "Any-Latin; Latin-ASCII; Lower" over the stored characters),
//            punctuation as word breaks; "Family, Given" is turned round
//            to "Given Family"; a name of two words has its words sorted,
//            so "Lee, Ann", "Ann Lee" and "LEE ANN" agree.
//   address  address1 and address2 folded the same way, each word of the
//            common street abbreviations written out (St = Street, Ave =
//            Avenue, Rd = Road, Dr = Drive, N = North, Apt = # = Apartment,
//            ...).
//   zip      its first five characters.
// Two records are a pair when their names agree (and are not empty) and
// either their addresses agree, or their ZIPs agree and the addresses are
// close: the same numbers in the same order (a house number is never a
// typo) and the rest at most two letters apart, or one address the other's
// start (the other adds an apartment).  Groups are the pairs joined up: a
// pair of a pair is in the same group.
//
// A wide record is folded from its UTF-8 fields the same way: its name
// from the addressee line, else from given and family name, else from the
// organisation (a contact that is only a company); its address from
// address1 to address3; for zip its postal code with blanks and
// punctuation left out and in capitals ("sw1a 1aa" is "SW1A1AA"), a US
// ZIP+4 on its first five digits; and its e-mail address in small letters.
// Two records of the same e-mail address are a pair too when their names
// agree, whatever their postal addresses (one may have none, or an old
// one): the same name at the same e-mail address is the same person.  Two
// different names at one e-mail address (an office's info@, a family's)
// are not, nor is a record without a name paired by its e-mail address
// with a named one: it would join every name of a shared address into one
// group.
#include <algorithm>
#include <map>
#include <memory>
#include <numeric>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/dedupe.h"
#include "maillist/utf8_field.h"

namespace maillist {

namespace {

icu::Transliterator* Folder() {
    thread_local std::unique_ptr<icu::Transliterator> t = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Any-Latin; Latin-ASCII; Lower", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return t.get();
}

std::string StoredText(const uint8_t* rec, Field field) {
    const RecordField& f = FieldOf(field);
    return std::string(reinterpret_cast<const char*>(rec) + f.offset, static_cast<size_t>(f.width));
}

// Words of ASCII letters and digits, lower case, from UTF-8 text; '#' is
// a word of its own (an apartment number) and ',' is kept as a word where
// `commas` asks.
std::vector<std::string> WordsOfText(const std::string& utf8, bool commas) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    if (icu::Transliterator* t = Folder()) t->transliterate(u);
    std::string ascii;
    u.toUTF8String(ascii);
    std::vector<std::string> words;
    std::string w;
    auto flush = [&] {
        if (!w.empty()) words.push_back(w);
        w.clear();
    };
    for (char c : ascii) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            w += c;
        } else if (c >= 'A' && c <= 'Z') {
            w += static_cast<char>(c - 'A' + 'a');
        } else if (c == '\'') {
            // O'Brien = OBrien
        } else {
            flush();
            if (c == '#' || (c == ',' && commas)) words.emplace_back(1, c);
        }
    }
    flush();
    return words;
}

// The same from stored text.
std::vector<std::string> Words(const std::string& stored, bool commas) { return WordsOfText(StoredToUtf8(stored), commas); }

std::string Joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

std::string NameKeyOfWords(std::vector<std::string> words) {
    auto comma = std::find(words.begin(), words.end(), ",");
    if (comma != words.end()) {
        std::vector<std::string> family(words.begin(), comma), given(comma + 1, words.end());
        given.erase(std::remove(given.begin(), given.end(), ","), given.end());
        words = given;
        words.insert(words.end(), family.begin(), family.end());
    }
    if (words.size() == 2 && words[1] < words[0]) std::swap(words[0], words[1]);
    return Joined(words);
}

std::string NameKey(const uint8_t* rec) { return NameKeyOfWords(Words(StoredText(rec, Field::Name), true)); }

const std::map<std::string, std::string>& Abbreviations() {
    static const std::map<std::string, std::string> table = {
        {"st", "street"},    {"str", "street"},     {"ave", "avenue"},    {"av", "avenue"},
        {"rd", "road"},      {"dr", "drive"},       {"ln", "lane"},       {"blvd", "boulevard"},
        {"ct", "court"},     {"pl", "place"},       {"sq", "square"},     {"ter", "terrace"},
        {"pkwy", "parkway"}, {"hwy", "highway"},    {"cir", "circle"},    {"trl", "trail"},
        {"n", "north"},      {"s", "south"},        {"e", "east"},        {"w", "west"},
        {"ne", "northeast"}, {"nw", "northwest"},   {"se", "southeast"},  {"sw", "southwest"},
        {"apt", "apartment"}, {"#", "apartment"},   {"no", "apartment"},  {"ste", "suite"},
        {"fl", "floor"},     {"bldg", "building"},
    };
    return table;
}

std::string AddressKeyOfWords(std::vector<std::string> words) {
    const auto& table = Abbreviations();
    for (std::string& w : words) {
        auto it = table.find(w);
        if (it != table.end()) w = it->second;
    }
    return Joined(words);
}

std::string AddressKey(const uint8_t* rec) {
    return AddressKeyOfWords(Words(StoredText(rec, Field::Address1) + " " + StoredText(rec, Field::Address2), false));
}

std::string ZipKey(const uint8_t* rec) {
    std::string z = StoredText(rec, Field::Zip);
    size_t b = z.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return z.substr(b, 5);
}

bool IsNumber(const std::string& w) { return !w.empty() && std::all_of(w.begin(), w.end(), ::isdigit); }

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t sp = s.find(' ', at);
        if (sp == std::string::npos) sp = s.size();
        out.push_back(s.substr(at, sp - at));
        at = sp + 1;
    }
    return out;
}

size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), size_t{0});
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// A wide record's postal code: letters and digits in capitals; nine digits
// (a ZIP+4) on their first five.
std::string PostalKey(const std::string& code) {
    std::string out;
    for (char c : code) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) out += c;
        else if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
        else if (static_cast<uint8_t>(c) >= 0x80) out += c;   // a letter of another script, as it is
    }
    if (out.size() == 9 && IsNumber(out)) out.resize(5);
    return out;
}

std::string EmailKey(std::string email) {
    const size_t b = email.find_first_not_of(' ');
    email = b == std::string::npos ? std::string() : email.substr(b);
    for (char& c : email)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return email;
}

}  // namespace

DedupeKey DedupeKeyOf(const uint8_t* rec) { return DedupeKey{NameKey(rec), AddressKey(rec), ZipKey(rec), {}}; }

DedupeKey DedupeKeyOf(const uint8_t* rec, const RecordKind& kind) {
    if (kind.fields.data() == MailFields.data()) return DedupeKeyOf(rec);
    auto text = [&](Field id) {
        const RecordField* f = FindField(kind, id);
        return f ? LoadFieldText(rec, *f) : std::string();
    };
    DedupeKey key;
    key.name = NameKeyOfWords(WordsOfText(text(Field::Name), true));
    if (key.name.empty()) key.name = NameKeyOfWords(WordsOfText(text(Field::GivenName) + " " + text(Field::FamilyName), true));
    if (key.name.empty()) key.name = NameKeyOfWords(WordsOfText(text(Field::Organization), true));
    key.address = AddressKeyOfWords(
        WordsOfText(text(Field::Address1) + " " + text(Field::Address2) + " " + text(Field::Address3), false));
    key.zip = PostalKey(text(Field::PostalCode));
    key.email = EmailKey(text(Field::Email));
    return key;
}

bool AddressesClose(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::vector<std::string> wa = Split(a), wb = Split(b);
    const auto& shorter = wa.size() <= wb.size() ? wa : wb;
    const auto& longer = wa.size() <= wb.size() ? wb : wa;
    if (std::equal(shorter.begin(), shorter.end(), longer.begin())) return true;
    std::vector<std::string> na, nb;
    std::string ra, rb;
    for (const std::string& w : wa) IsNumber(w) ? na.push_back(w) : void(ra += w + " ");
    for (const std::string& w : wb) IsNumber(w) ? nb.push_back(w) : void(rb += w + " ");
    return na == nb && Distance(ra, rb) <= 2;
}

bool ProbablySame(const DedupeKey& a, const DedupeKey& b) {
    if (!a.email.empty() && a.email == b.email && a.name == b.name) return true;
    if (a.name.empty() || a.name != b.name) return false;
    if (!a.address.empty() && a.address == b.address) return true;
    return !a.zip.empty() && a.zip == b.zip && AddressesClose(a.address, b.address);
}

std::vector<std::vector<size_t>> DuplicateGroups(const std::vector<DedupeKey>& keys) {
    std::vector<size_t> parent(keys.size());
    std::iota(parent.begin(), parent.end(), size_t{0});
    auto root = [&](size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    // Only records of the same name can pair: compare within each name.
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < keys.size(); ++i)
        if (!keys[i].name.empty()) byName[keys[i].name].push_back(i);
    // And records of one e-mail address, which may pair across names.
    std::map<std::string, std::vector<size_t>> byEmail;
    for (size_t i = 0; i < keys.size(); ++i)
        if (!keys[i].email.empty()) byEmail[keys[i].email].push_back(i);
    for (const auto* sets : {&byName, &byEmail})
        for (const auto& [name, members] : *sets)
            for (size_t x = 0; x < members.size(); ++x)
                for (size_t y = x + 1; y < members.size(); ++y)
                    if (ProbablySame(keys[members[x]], keys[members[y]])) {
                        size_t a = root(members[x]), b = root(members[y]);
                        if (a != b) parent[std::max(a, b)] = std::min(a, b);
                    }
    std::map<size_t, std::vector<size_t>> groups;
    for (size_t i = 0; i < keys.size(); ++i) groups[root(i)].push_back(i);
    std::vector<std::vector<size_t>> out;
    for (auto& [r, members] : groups)
        if (members.size() > 1) out.push_back(std::move(members));
    return out;
}

}  // namespace maillist
