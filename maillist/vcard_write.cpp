// vcard_write.cpp - a record as a vCard 4.0 (RFC 6350) card.
//
//   BEGIN:VCARD
//   VERSION:4.0
//   FN:Ann Lee
//   N:Lee;Ann;;;
//   ADR;TYPE=home:;Suite 4;12 Oak St;Austin;TX;78701;
//   TEL;VALUE=uri;TYPE=voice:tel:512-555-0100   (phone, when not empty)
//   TEL;VALUE=uri;TYPE=fax:tel:512-555-0101     (fax, when not empty)
//   CATEGORIES:VIP                              (type, when not empty)
//   X-TALLOWAY-ENTRY:7                          (entry number, when not empty)
//   END:VCARD
//
// A telephone number is a URI in vCard 4.0; a number holding anything a
// tel: URI cannot (letters, a comma) is written as text instead
// (VALUE=text), so that nothing stored is lost.  Text is UTF-8 (the only charset vCard 4.0 has), from the stored code page
// 437 bytes.  In values a backslash, comma, semicolon and line break are
// escaped; lines end with CRLF and are folded before 75 octets, never inside
// a UTF-8 sequence.  N comes from the one name field: "Family, Given" when
// it holds a comma, else the last word is the family name and the words
// before it the given name(s).  A card needs FN, so a record with an empty
// name gets FN from its address or, failing that, its entry number, marked
// X-TALLOWAY-NAME=empty so that the import does not take it for a name.
#include <string>

#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/vcard.h"
#include "maillist/import_rules.h"
#include "maillist/utf8_field.h"

namespace maillist {

namespace {

std::string Trimmed(std::string s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// The field's stored bytes without trailing blanks, as UTF-8.
std::string Text(const uint8_t* rec, Field field) {
    const RecordField& f = FieldOf(field);
    if (f.kind == FieldKind::Long) return FieldText(rec, f, Unprintable::Escape);
    const char* p = reinterpret_cast<const char*>(rec) + f.offset;
    int len = f.width;
    while (len > 0 && (p[len - 1] == ' ' || p[len - 1] == '\0')) --len;
    return StoredToUtf8(std::string_view(p, static_cast<size_t>(len)));
}

std::string Escaped(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == ',' || c == ';') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r' || c == '\0') {
            // a stored NUL or CR has no place in a line of text
        } else {
            out += c;
        }
    }
    return out;
}

// One content line, folded: a line break and a blank before the octet
// that would make a line longer than 75, moved back to the start of a
// UTF-8 sequence.
void Line(std::string& out, const std::string& line) {
    size_t at = 0, room = 75;
    while (line.size() - at > room) {
        size_t cut = at + room;
        while (cut > at && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        out.append(line, at, cut - at);
        out += "\r\n ";
        at = cut;
        room = 74;   // the blank takes one
    }
    out.append(line, at, std::string::npos);
    out += "\r\n";
}

void SplitName(const std::string& name, std::string& family, std::string& given) {
    size_t comma = name.find(',');
    if (comma != std::string::npos) {
        family = Trimmed(name.substr(0, comma));
        given = Trimmed(name.substr(comma + 1));
        return;
    }
    size_t space = name.find_last_of(' ');
    if (space == std::string::npos) {
        family = name;
        given.clear();
        return;
    }
    family = name.substr(space + 1);
    given = Trimmed(name.substr(0, space));
}

// A tel: URI holds digits, visual separators and the few signs below.
std::string Tel(const char* type, const std::string& number) {
    bool uri = true;
    for (char c : number)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '.' || c == '(' || c == ')' || c == '+' || c == '*' ||
              c == '#'))
            uri = false;
    if (uri) return std::string("TEL;VALUE=uri;TYPE=") + type + ":tel:" + number;
    return std::string("TEL;VALUE=text;TYPE=") + type + ":" + Escaped(number);
}

}  // namespace

std::string VcardFromRecord(const uint8_t* rec) {
    std::string name = Text(rec, Field::Name);
    std::string shown = name;
    if (shown.empty()) shown = Text(rec, Field::Address1);
    if (shown.empty()) shown = Text(rec, Field::Entry);
    std::string out;
    Line(out, "BEGIN:VCARD");
    Line(out, "VERSION:4.0");
    Line(out, std::string(name.empty() ? "FN;X-TALLOWAY-NAME=empty:" : "FN:") + Escaped(shown));
    std::string family, given;
    SplitName(name, family, given);
    Line(out, "N:" + Escaped(family) + ";" + Escaped(given) + ";;;");
    std::string adr = ";" + Escaped(Text(rec, Field::Address2)) + ";" + Escaped(Text(rec, Field::Address1)) + ";" +
                      Escaped(Text(rec, Field::City)) + ";" + Escaped(Text(rec, Field::State)) + ";" + Escaped(Text(rec, Field::Zip)) +
                      ";";
    if (adr != ";;;;;;") Line(out, "ADR;TYPE=home:" + adr);
    std::string phone = Text(rec, Field::Phone), fax = Text(rec, Field::Fax), type = Text(rec, Field::Type);
    if (!phone.empty()) Line(out, Tel("voice", phone));
    if (!fax.empty()) Line(out, Tel("fax", fax));
    if (!type.empty()) Line(out, "CATEGORIES:" + Escaped(type));
    std::string entry = Text(rec, Field::Entry);
    if (!entry.empty()) Line(out, "X-TALLOWAY-ENTRY:" + entry);
    Line(out, "END:VCARD");
    return out;
}

namespace {

// A wide record's field as UTF-8 without its trailing blanks.
std::string Wide(const uint8_t* rec, Field field) {
    const RecordField* f = FindField(kWideKind, field);
    return f ? LoadFieldText(rec, *f) : std::string();
}

}  // namespace

std::string VcardFromWideRecord(const uint8_t* rec) {
    const std::string name = Wide(rec, Field::Name), given = Wide(rec, Field::GivenName),
                      family = Wide(rec, Field::FamilyName), org = Wide(rec, Field::Organization);
    const std::string lines[3] = {Wide(rec, Field::Address1), Wide(rec, Field::Address2), Wide(rec, Field::Address3)};
    std::string shown = name;
    if (shown.empty()) shown = given + (given.empty() || family.empty() ? "" : " ") + family;
    for (const std::string& other : {org, lines[0], Wide(rec, Field::Entry)})
        if (shown.empty()) shown = other;
    std::string out;
    Line(out, "BEGIN:VCARD");
    Line(out, "VERSION:4.0");
    Line(out, std::string(name.empty() ? "FN;X-TALLOWAY-NAME=empty:" : "FN:") + Escaped(shown));
    // N is the record's own family and given name (empty when it has
    // none): a card read back takes them from N and the name from FN.
    Line(out, "N:" + Escaped(family) + ";" + Escaped(given) + ";;;");
    if (!org.empty()) Line(out, "ORG:" + Escaped(org));
    // The street: the address lines, a line break between them (an empty
    // line keeps its place, the empty lines at the end are left out).
    std::string street;
    size_t last = 3;
    while (last > 0 && lines[last - 1].empty()) --last;
    for (size_t i = 0; i < last; ++i) street += (i ? "\\n" : "") + Escaped(lines[i]);
    const std::string code = Wide(rec, Field::Country);
    const std::string country = code.empty() ? "" : CountryName(code);
    std::string adr = ";;" + street + ";" + Escaped(Wide(rec, Field::City)) + ";" + Escaped(Wide(rec, Field::Region)) +
                      ";" + Escaped(Wide(rec, Field::PostalCode)) + ";" + Escaped(country);
    if (adr != ";;;;;;") Line(out, "ADR;TYPE=home" + (code.empty() ? std::string() : ";CC=" + code) + ":" + adr);
    const std::pair<Field, const char*> tels[] = {{Field::Phone, "voice"}, {Field::Mobile, "cell"}, {Field::Fax, "fax"}};
    for (const auto& [field, type] : tels)
        if (std::string number = Wide(rec, field); !number.empty()) Line(out, Tel(type, number));
    if (std::string email = Wide(rec, Field::Email); !email.empty()) Line(out, "EMAIL:" + Escaped(email));
    if (std::string type = Wide(rec, Field::Type); !type.empty()) Line(out, "CATEGORIES:" + Escaped(type));
    if (std::string entry = Wide(rec, Field::Entry); !entry.empty()) Line(out, "X-TALLOWAY-ENTRY:" + entry);
    if (!Wide(rec, Field::DoNotMail).empty()) Line(out, "X-TALLOWAY-DO-NOT-MAIL:Y");
    if (std::string changed = Wide(rec, Field::Changed); !changed.empty()) Line(out, "X-TALLOWAY-CHANGED:" + changed);
    Line(out, "END:VCARD");
    return out;
}

}  // namespace maillist
