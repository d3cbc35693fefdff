// vcard_read.cpp - address cards read from vCard files (2.1, 3.0, 4.0).
//
// A content line is  [group "."] NAME *(";" PARAM) ":" VALUE  after
// unfolding (a physical line that starts with a blank or a tab continues the
// one before, less that character).  A quoted-printable value (ENCODING=
// QUOTED-PRINTABLE, or the bare 2.1 parameter) whose line ends in "=" goes
// on over the next physical line as it stands.  Parameter values may be
// quoted; a ':' inside quotes does not end the parameters.
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "maillist/csv.h"
#include "maillist/columns.h"
#include "maillist/encoding.h"
#include "maillist/record.h"
#include "maillist/vcard.h"

namespace maillist {

namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    // Only ASCII letters change, whatever the locale, so the bytes of UTF-8 text pass through
    // intact.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The properties a card's record is made of; every other one (PHOTO,
// LOGO, SOUND, KEY, NOTE, X-...) is streamed past unread, whatever its
// length.
constexpr const char* kKept[] = {"BEGIN", "END", "FN", "N", "ADR", "TEL", "ORG", "CATEGORIES", "EMAIL",
                                 "X-TALLOWAY-ENTRY", "X-TALLOWAY-DO-NOT-MAIL", "X-TALLOWAY-CHANGED"};

// The property name of a content line's head (group and parameters
// dropped), upper case.
std::string NameOf(std::string_view head) {
    head = head.substr(0, head.find(';'));
    size_t dot = head.rfind('.');
    if (dot != std::string_view::npos) head.remove_prefix(dot + 1);
    return Upper(head);
}

bool Kept(std::string_view head) {
    std::string name = NameOf(head);
    for (const char* k : kKept)
        if (name == k) return true;
    return false;
}

// The rest of a physical line, its line end consumed: appended to `out`
// while it holds fewer than `cap` bytes (`over` set when there was more),
// or only read past when `out` is null.  `last` is its last byte before
// the line end, 0 when it is empty.
void RestOfLine(VcardStream& s, std::string* out, size_t cap, bool& over, char& last) {
    int c;
    last = 0;
    while ((c = std::getc(s.file)) != EOF && c != '\n') {
        if (c != '\r') last = static_cast<char>(c);
        if (!out) continue;
        if (out->size() < cap) *out += static_cast<char>(c);
        else over = true;
    }
    if (c == EOF && std::ferror(s.file)) s.failed = true;
    if (out && !out->empty() && out->back() == '\r') out->pop_back();
}

// The next content line, unfolded (a physical line that starts with a
// blank or a tab goes on the one before, less that character; a quoted-
// printable value whose line ends in "=" goes on over the next line as it
// stands).  A property that is kept is held in `text`, up to kCsvMaxRow
// bytes (`over` set beyond); any other is read past and `text` left empty
// with `skipped` set.  False at the end of the input.
bool ContentLine(VcardStream& s, std::string& text, long& lineNo, bool& skipped, bool& over) {
    text.clear();
    skipped = over = false;
    int c = std::getc(s.file);
    if (c == EOF) {
        if (std::ferror(s.file)) s.failed = true;
        return false;
    }
    std::ungetc(c, s.file);
    lineNo = ++s.line;
    // The head: up to the first ':' outside quotes, over folds.
    bool quoted = false, colon = false;
    while ((c = std::getc(s.file)) != EOF) {
        if (c == '\n') {
            if (!text.empty() && text.back() == '\r') text.pop_back();
            int next = std::getc(s.file);
            if (next == ' ' || next == '\t') {
                ++s.line;
                continue;
            }
            if (next != EOF) std::ungetc(next, s.file);
            break;
        }
        text += static_cast<char>(c);
        if (c == '"') quoted = !quoted;
        else if (c == ':' && !quoted) {
            colon = true;
            break;
        }
        if (text.size() >= kCsvMaxRow) break;
    }
    if (c == EOF && std::ferror(s.file)) s.failed = true;
    bool qp = false;
    char last = text.empty() ? 0 : text.back();
    if (colon) {
        std::string head = Upper(text);
        qp = head.find("QUOTED-PRINTABLE") != std::string::npos;
        skipped = !Kept(std::string_view(text).substr(0, text.size() - 1));
        if (skipped) text.clear();
        RestOfLine(s, skipped ? nullptr : &text, kCsvMaxRow, over, last);
        if (last == 0 && !skipped && !text.empty()) last = text.back();
    } else if (c != '\n' && c != EOF) {
        RestOfLine(s, &text, kCsvMaxRow, over, last);   // a head too long
    }
    for (;;) {
        const bool softBreak = qp && last == '=';
        c = std::getc(s.file);
        if (c == EOF) break;
        if (!softBreak && c != ' ' && c != '\t') {
            std::ungetc(c, s.file);
            break;
        }
        if (softBreak) {
            std::ungetc(c, s.file);
            if (!skipped && !text.empty() && text.back() == '=') text.pop_back();
        }
        ++s.line;
        RestOfLine(s, skipped ? nullptr : &text, kCsvMaxRow, over, last);
    }
    return true;
}

struct Property {
    std::string name;                 // upper case, group dropped
    std::vector<std::string> params;  // as written, upper case
    std::string value;                // raw: folded, not yet decoded
    long line = 0;
};

// Splits at the first ':' outside quotes; the part before it at ';'.
bool SplitProperty(const std::string& text, Property& p) {
    bool quoted = false;
    size_t colon = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        else if (text[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    // p is untouched when there is no colon. On success everything but p.line is replaced; the
    // caller sets that.
    if (colon == std::string::npos) return false;
    std::string head = text.substr(0, colon);
    p.value = text.substr(colon + 1);
    p.params.clear();
    size_t start = 0;
    quoted = false;
    std::vector<std::string> parts;
    // The extra step at i == head.size() closes the last part, so parts has at least one element
    // and parts[0] is valid even for a line that starts with ':'. For item1.TEL;TYPE="a;b" the
    // parts are item1.TEL and TYPE="a;b".
    for (size_t i = 0; i <= head.size(); ++i) {
        if (i < head.size() && head[i] == '"') quoted = !quoted;
        if (i == head.size() || (head[i] == ';' && !quoted)) {
            parts.push_back(head.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string name = Upper(parts[0]);
    size_t dot = name.rfind('.');
    p.name = dot == std::string::npos ? name : name.substr(dot + 1);
    for (size_t i = 1; i < parts.size(); ++i) p.params.push_back(Upper(parts[i]));
    return true;
}

bool IsQuotedPrintable(const Property& p) {
    for (const std::string& q : p.params)
        if (q == "QUOTED-PRINTABLE" || q == "ENCODING=QUOTED-PRINTABLE") return true;
    return false;
}

// The single-byte encoding a CHARSET= parameter names (ISO-8859-1,
// WINDOWS-1252 and their other names), or none: the value is UTF-8.
std::optional<TextEncoding> CharsetOf(const Property& p) {
    for (const std::string& q : p.params) {
        TextEncoding enc;
        if (q.rfind("CHARSET=", 0) == 0 && ParseEncoding(q.substr(8), enc) &&
            (enc == TextEncoding::Latin1 || enc == TextEncoding::Windows1252))
            return enc;
    }
    return std::nullopt;
}

// The TYPE values of a property, from TYPE=a,b and the bare 2.1 form.
std::vector<std::string> Types(const Property& p) {
    std::vector<std::string> out;
    for (const std::string& q : p.params) {
        std::string v = q;
        if (v.compare(0, 5, "TYPE=") == 0) v = v.substr(5);
        else if (v.find('=') != std::string::npos) continue;
        std::string cur;
        // The added comma flushes the last item. Quotes are dropped, so TYPE="VOICE,HOME" gives
        // VOICE and HOME.
        for (char c : v + ",") {
            if (c == '"') continue;
            if (c == ',') {
                if (!cur.empty()) out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
    }
    return out;
}

// How much a property is marked as the preferred one of its kind: 0 when
// not at all; TYPE=PREF (2.1, 3.0) as much as 4.0's PREF=1; PREF=n (1 the
// most preferred, up to 100) the less the higher n.
int Preference(const Property& p) {
    for (const std::string& t : Types(p))
        if (t == "PREF") return 100;
    for (const std::string& q : p.params)
        if (q.rfind("PREF=", 0) == 0) {
            const long n = std::strtol(q.c_str() + 5, nullptr, 10);
            return n >= 1 && n <= 100 ? static_cast<int>(101 - n) : 1;
        }
    return 0;
}

// The value of parameter `name` ("CC"), unquoted, or "".
std::string Param(const Property& p, std::string_view name) {
    for (const std::string& q : p.params)
        if (q.size() > name.size() && q.compare(0, name.size(), name) == 0 && q[name.size()] == '=') {
            std::string v = q.substr(name.size() + 1);
            std::erase(v, '"');
            return v;
        }
    return "";
}

// A value in another charset a phone names (WINDOWS-1251, KOI8-R,
// SHIFT_JIS, BIG5, ...) as UTF-8, by glibc's iconv; false when iconv does
// not know the charset or the bytes are not in it.
bool FromCharset(const std::string& charset, const std::string& v, std::string& out) {
    if (charset == "UTF-8" || charset == "UTF8" || charset == "US-ASCII") return false;   // as it stands
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = v;
    out.assign(in.size() * 4 + 16, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t left = in.size(), room = out.size();
    const bool ok = iconv(cd, &from, &left, &to, &room) != static_cast<size_t>(-1) && left == 0;
    iconv_close(cd);
    out.resize(out.size() - room);
    return ok;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string DecodeQuotedPrintable(const std::string& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // Both hex digits must be present, so "=41" becomes "A" while a malformed "=4" or "=ZZ" is
        // kept as written.
        if (v[i] == '=' && i + 2 < v.size() + 0 && HexDigit(v[i + 1]) >= 0 && HexDigit(v[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(v[i + 1]) * 16 + HexDigit(v[i + 2]));
            i += 2;
        } else if (v[i] == '=' && i + 1 == v.size()) {
            // a soft break left at the very end
        } else {
            out += v[i];
        }
    }
    return out;
}

// The parts of a structured value split at unescaped `sep` (';' between
// the components of N and ADR, ',' between the values of a list), each with
// its escapes undone.
std::vector<std::string> Split(const std::string& v, char sep) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (c == '\\' && i + 1 < v.size()) {
            char e = v[++i];
            out.back() += (e == 'n' || e == 'N') ? '\n' : e;
        } else if (c == sep) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

std::vector<std::string> Components(const std::string& v) { return Split(v, ';'); }

std::string Trim(const std::string& s) {
    // Line breaks are not trimmed; the ADR branch of VcardNext looks for them inside the street.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The decoded value of a property.
std::string ValueOf(const Property& p) {
    std::string v = IsQuotedPrintable(p) ? DecodeQuotedPrintable(p.value) : p.value;
    if (v.find("\r\n") != std::string::npos) {   // quoted-printable =0D=0A
        std::string t;
        for (size_t i = 0; i < v.size(); ++i)
            if (!(v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n')) t += v[i];
        v = t;
    }
    // A byte the charset does not define is left as it is: the value is
    // then refused as invalid UTF-8, naming the byte.
    std::string utf8;
    if (const std::optional<TextEncoding> enc = CharsetOf(p); enc && TextToUtf8(v, *enc, utf8)) return utf8;
    if (const std::string charset = Param(p, "CHARSET"); !charset.empty() && FromCharset(charset, v, utf8)) return utf8;
    return v;
}

void Set(VcardCard& card, Field field, const std::string& text, const Property& p) {
    card.fields[FieldSlot(field)] = FieldValue{text, -1, p.name};
    card.lines[FieldSlot(field)] = p.line;
}

int Fail(CsvError& err, long line, const std::string& message) {
    err = {line, 0, message};
    return -1;
}

}  // namespace

// Clears any pending line and failure left from earlier use. The caller keeps ownership of the
// file; nothing here closes it.
void VcardOpen(VcardStream& s, std::FILE* file) {
    s = VcardStream{};
    s.file = file;
}

int VcardNext(VcardStream& s, VcardCard& card, CsvError& err, const RecordKind& kind, Prefer prefer) {
    card = VcardCard{};
    const bool wide = FindField(kind, Field::Mobile) != nullptr;
    bool inCard = false, haveFn = false, haveN = false;
    // Of several properties of one kind (an address, a phone of each kind,
    // a wide record's e-mail) the one taken: with --prefer the first typed
    // as it asks (TYPE=home, TYPE=work), else for a wide record the first
    // marked preferred (TYPE=PREF, PREF=1; not for the address, whose
    // choice was always the first), else the first.  A later one replaces
    // the one taken only when it ranks higher.
    struct Choice {
        bool have = false;
        int rank = 0;
    } adrTaken, phoneTaken, faxTaken, mobileTaken, emailTaken;
    const char* asked = prefer == Prefer::Home ? "HOME" : prefer == Prefer::Work ? "WORK" : nullptr;
    auto takes = [&](Choice& c, const Property& p, bool byPref = true) {
        bool typed = false;
        for (const std::string& t : Types(p)) typed |= asked && t == asked;
        const int rank = typed ? 1000 : wide && byPref ? Preference(p) : 0;
        if (c.have && rank <= c.rank) return false;
        c = {true, rank};
        return true;
    };
    int depth = 0;
    std::string text;
    long lineNo = 0;
    bool skipped = false, over = false;
    while (ContentLine(s, text, lineNo, skipped, over)) {
        if (skipped) continue;
        if (over) return Fail(err, lineNo, "a line longer than 1 MiB");
        if (Trim(text).empty()) continue;
        Property p;
        p.line = lineNo;
        if (!SplitProperty(text, p)) {
            if (!inCard) return Fail(err, lineNo, "not a vCard line (no ':')");
            continue;   // a damaged line inside a card is passed over
        }
        std::string value = ValueOf(p);
        if (p.name == "BEGIN" && Upper(Trim(value)) == "VCARD") {
            if (inCard) {
                ++depth;   // a card inside a card (2.1's AGENT): passed over
                continue;
            }
            inCard = true;
            card.line = lineNo;
            continue;
        }
        if (!inCard) return Fail(err, lineNo, "\"" + p.name + "\" outside BEGIN:VCARD ... END:VCARD");
        if (p.name == "END" && Upper(Trim(value)) == "VCARD") {
            if (depth > 0) {
                --depth;
                continue;
            }
            return 1;
        }
        if (depth > 0) continue;
        if (p.name == "FN" && !haveFn) {
            haveFn = true;
            // A card written from a record without a name shows its address
            // as FN and says so: the name stays empty.
            bool noName = false;
            for (const std::string& q : p.params) noName |= q == "X-TALLOWAY-NAME=EMPTY";
            // An empty FN says nothing: N, before or after it, gives the name.
            if (!noName && Trim(Components(value).front()).empty()) {
                haveFn = false;
                continue;
            }
            if (!noName) Set(card, Field::Name, Trim(Components(value).front()), p);
            else Set(card, Field::Name, "", p);
            card.nameIsEmpty = noName;
        } else if (p.name == "N" && !haveN) {
            haveN = true;
            std::vector<std::string> c = Components(value);
            c.resize(5);
            if (wide) {
                Set(card, Field::FamilyName, Trim(c[0]), p);
                Set(card, Field::GivenName, Trim(c[1]), p);
            }
            if (!haveFn) {
                std::string joined;
                for (const std::string& part : {c[1], c[2], c[0]}) {
                    std::string t = Trim(part);
                    if (!t.empty()) joined += (joined.empty() ? "" : " ") + t;
                }
                Set(card, Field::Name, joined, p);
            }
        } else if (p.name == "ADR" && takes(adrTaken, p, false)) {
            std::vector<std::string> c = Components(value);
            c.resize(7);
            if (wide) {
                // The street's lines keep their places; the extended address
                // and the PO box follow in the lines still free.
                std::array<std::string, 3> lines = AddressLines(c[2], {c[1], c[0]});
                Set(card, Field::Address1, lines[0], p);
                Set(card, Field::Address2, lines[1], p);
                Set(card, Field::Address3, lines[2], p);
                Set(card, Field::City, Trim(c[3]), p);
                Set(card, Field::Region, Trim(c[4]), p);
                Set(card, Field::PostalCode, Trim(c[5]), p);
                // A card with its country only as the code (4.0's CC=).
                Set(card, Field::Country, Trim(c[6]).empty() ? Param(p, "CC") : Trim(c[6]), p);
                continue;
            }
            std::string street = Trim(c[2]), extra = Trim(c[1]);
            if (street.find('\n') != std::string::npos) {
                // A street of several lines (and the extended address after
                // them) in the two lines: the first, then the others joined.
                const std::array<std::string, 3> lines = AddressLines(street, {extra});
                street = lines[0];
                extra = lines[1] + (lines[1].empty() || lines[2].empty() ? "" : ", ") + lines[2];
            }
            Set(card, Field::Address1, street, p);
            Set(card, Field::Address2, extra, p);
            Set(card, Field::City, Trim(c[3]), p);
            Set(card, Field::State, Trim(c[4]), p);
            Set(card, Field::Zip, Trim(c[5]), p);
        } else if (p.name == "ORG" && card.organisation.text.empty()) {
            card.organisation = FieldValue{Trim(Components(value).front()), -1, p.name};
            card.organisationLine = p.line;
        } else if (p.name == "CATEGORIES" && card.fields[FieldIndex(Field::Type)].text.empty()) {
            // The first that is a user's own (Google's cards list
            // "myContacts" first).
            std::string first;
            for (const std::string& one : Split(value, ','))
                if (std::string t = Trim(one); !t.empty() && !SystemGroup(t)) {
                    first = t;
                    break;
                }
            Set(card, Field::Type, first, p);
        } else if (p.name == "X-TALLOWAY-ENTRY" && card.fields[FieldIndex(Field::Entry)].text.empty()) {
            Set(card, Field::Entry, Trim(value), p);
        } else if (wide && p.name == "EMAIL" && takes(emailTaken, p)) {
            Set(card, Field::Email, Trim(Components(value).front()), p);
        } else if (wide && p.name == "X-TALLOWAY-DO-NOT-MAIL") {
            Set(card, Field::DoNotMail, Trim(value), p);
        } else if (wide && p.name == "X-TALLOWAY-CHANGED") {
            Set(card, Field::Changed, Trim(value), p);
        } else if (p.name == "TEL") {
            bool fax = false, voiceless = false, cell = false;
            for (const std::string& t : Types(p)) {
                fax |= t == "FAX";
                cell |= t == "CELL";
                voiceless |= t == "PAGER" || t == "TEXTPHONE" || t == "MODEM" || t == "BBS";
            }
            std::string number = Trim(Components(value).front());
            if (Upper(number.substr(0, 4)) == "TEL:") {
                number = number.substr(4);
                number = number.substr(0, number.find(';'));   // ;ext= and the like
                // A wide phone field has room for the extension: kept as
                // people write it.
                const std::vector<std::string> uri = Components(Trim(value));
                for (size_t k = 1; wide && k < uri.size(); ++k)
                    if (Upper(uri[k].substr(0, 4)) == "EXT=" && uri[k].size() > 4) number += " ext. " + uri[k].substr(4);
            }
            if (fax) {
                if (takes(faxTaken, p)) Set(card, Field::Fax, number, p);
            } else if (wide && cell) {
                if (takes(mobileTaken, p)) Set(card, Field::Mobile, number, p);
            } else if (!voiceless && takes(phoneTaken, p)) {
                Set(card, Field::Phone, number, p);
            }
        }
    }
    if (s.failed) return Fail(err, s.line, "the input cannot be read");
    if (inCard) return Fail(err, card.line, "the card that begins here has no END:VCARD");
    return 0;
}

}  // namespace maillist
