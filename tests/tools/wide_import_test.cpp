// Address books into a pair of wide records: Google Contacts' two CSV
// exports, Outlook's CSV export and a phone's vCard 3.0 file of the same 200
// contacts, made here by a generator from the products' published column
// headers and the vCard syntax (folded lines, escaped commas and
// semicolons, quoted-printable and CHARSET parameters where phones write
// them).  Each must give every contact whole, field by field, and the same
// records as the others; export --format vcard and import again must give
// the same data file.
#include "tests/tools/tool_fixture.h"
#include "tests/support/scoped_env.h"
#include "maillist/encoding.h"
#include "maillist/import_rules.h"
#include "maillist/pair_kind.h"
#include "maillist/utf8_field.h"

namespace {

using maillist::kWideKind;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct WideSetting {
    WideSetting() { setenv("TALLOWAY_RECORD", "wide", 1); }
    ~WideSetting() { unsetenv("TALLOWAY_RECORD"); }
};

// The records of a wide pair in record-number order, each as its texts in
// field order.
std::vector<std::vector<std::string>> WideRecords(const char* base) {
    std::vector<std::vector<std::string>> out;
    int h = ISMOpen(base);
    EXPECT_GE(h, 0) << "ISMErr " << ISMErr;
    if (h < 0) return out;
    ISMClearPos(h, IDX_RECNO);
    maillist::WideRecord rec{};
    while (ISMReadNext(h, IDX_RECNO, rec.data()) >= 0) out.push_back(maillist::RecordUtf8Texts(rec.data(), kWideKind));
    ISMClose(h);
    return out;
}

// ------------------------------------------------------------ contacts ---

struct Place {
    const char* code;
    std::array<const char*, 3> names;   // as address books write the country
    const char *city, *region, *postcode, *street, *street2, *phone, *mobile, *fax, *tld;
};

const Place kPlaces[] = {
    {"PL", {"Poland", "Polska", "POL"}, "Poznań", "wielkopolskie", "61-001", "ul. Stanisława Żółkiewskiego 12",
     "lok. 3", "+48 61 123 45 67", "+48 600 100 200", "+48 61 123 45 68", "pl"},
    {"CZ", {"Czechia", "Česko", "CZ"}, "Praha", "", "110 00", "Václavské náměstí 1", "", "+420 221 234 567",
     "+420 602 123 456", "", "cz"},
    {"GR", {"Greece", "Ελλάδα", "grc"}, "Αθήνα", "Αττική", "105 57", "Οδός Ερμού 25", "", "+30 21 0123 4567",
     "+30 69 1234 5678", "", "gr"},
    {"RU", {"Russia", "Россия", "RUS"}, "Москва", "", "101000", "ул. Тверская, д. 7", "кв. 12", "+7 495 123-45-67",
     "+7 916 123-45-67", "", "ru"},
    {"DE", {"Germany", "Deutschland", "DEU"}, "München", "Bayern", "80331", "Marienplatz 8", "Hinterhaus",
     "+49 89 1234567", "+49 151 12345678", "+49 89 1234568", "de"},
    {"US", {"United States", "USA", "us"}, "Springfield", "IL", "62701", "100 Main St.", "Suite 200",
     "(217) 555-0131", "+1 512-555-0111", "(217) 555-0132", "com"},
    {"SE", {"Sweden", "Sverige", "SE"}, "Göteborg", "", "411 01", "Kungsportsavenyen 1", "", "+46 31 123 45 67",
     "+46 70 123 45 67", "", "se"},
    {"GB", {"United Kingdom", "UK", "GBR"}, "London", "", "SW1A 1AA", "10 Downing Street", "", "+44 20 7946 0958",
     "+44 7700 900123", "", "uk"},
};

const std::pair<const char*, const char*> kPeople[] = {
    {"Łukasz", "Żółć"},         {"Agnieszka", "Wróblewska-Kołodziejczyk"}, {"Grzegorz", "Brzęczyszczykiewicz"},
    {"Antonín", "Dvořák"},      {"Jiří", "Šťastný"},        {"Zdeňka", "Čermáková"},
    {"Γιώργος", "Παπαδόπουλος"}, {"Ελένη", "Οικονόμου"},     {"Дмитрий", "Шостакович"},
    {"Ольга", "Иванова"},       {"Алёна", "Петренко"},      {"Jürgen", "Weiß"},
    {"Zoë", "Müller"},          {"Ann", "Lee"},             {"Åsa", "Öberg"},
    {"François", "Lefèvre"},
};

const char* const kOrgs[] = {
    "Żabka Polska sp. z o.o.", "Kowalski, Nowak & Partnerzy; Sp.J.", "Škoda Auto a.s.", "Ολυμπιακή Αεροπορία Α.Ε.",
    "ООО «Ромашка»",           "Müller & Söhne GmbH",                "Acme Inc.",
};

// The first category of each contact, and the others an address book
// lists after it.
const char* const kCategories[] = {"VIP", "Family", "Work", "Klub", ""};

struct Contact {
    std::string given, family, org, street, street2, city, region, postcode, code, phone, mobile, fax, email, category;
    const Place* place;
    int i;
    std::string Name() const {
        if (given.empty() && family.empty()) return org;
        return given + (given.empty() || family.empty() ? "" : " ") + family;
    }
    // How format `form` (0..2) writes the country.
    std::string Country(int form) const { return place->names[static_cast<size_t>((i + form) % 3)]; }
    // The record the import must make, in the wide record's field order.
    std::vector<std::string> Expected() const {
        return {"",     Name(),   given,  family, org,      street, street2, "",       city, region,
                postcode, code,   phone,  mobile, fax,      email,  category, "",      ""};
    }
};

// `n` code points cycled from `letters` (two bytes each in UTF-8).
std::string Letters(const std::string& letters, size_t n) {
    std::vector<std::string> cps;
    for (size_t i = 0; i < letters.size();) {
        size_t len = (static_cast<unsigned char>(letters[i]) & 0xE0) == 0xC0 ? 2 : 1;
        cps.push_back(letters.substr(i, len));
        i += len;
    }
    std::string out;
    for (size_t k = 0; k < n; ++k) out += cps[k % cps.size()];
    return out;
}

std::vector<Contact> Contacts(int count) {
    std::vector<Contact> out;
    for (int i = 0; i < count; ++i) {
        const Place& p = kPlaces[static_cast<size_t>(i) % std::size(kPlaces)];
        Contact c;
        c.i = i;
        c.place = &p;
        const auto& person = kPeople[static_cast<size_t>(i * 7 + i / 16) % std::size(kPeople)];
        c.given = person.first;
        c.family = person.second;
        c.org = i % 4 == 1 ? "" : kOrgs[static_cast<size_t>(i) % std::size(kOrgs)];
        if (i % 10 == 3) c.given = c.family = "";   // a company and nothing else
        c.street = std::string(p.street);
        c.street2 = i % 2 == 0 ? p.street2 : "";
        c.city = p.city;
        c.region = p.region;
        c.postcode = p.postcode;
        c.code = p.code;
        c.phone = p.phone;
        c.mobile = i % 5 == 4 ? "" : p.mobile;
        c.fax = i % 3 == 0 ? p.fax : "";
        c.email = "contact." + std::to_string(i) + "@example." + p.tld;
        c.category = kCategories[static_cast<size_t>(i) % std::size(kCategories)];
        if (i == 7) {
            // Every field at its capacity, in two-byte letters: nothing may
            // be cut.
            c.given = Letters("ąćęłńóśźż", 30);
            c.family = Letters("ĄĆĘŁŃÓŚŹŻ", 29);
            c.org = Letters("Żółć", 60);
            c.street = Letters("ŁóźŻ", 60);
            c.street2 = Letters("ęą", 60);
            c.city = Letters("Ščř", 40);
            c.region = Letters("Żž", 30);
            c.email = std::string(68, 'x') + "@example.com";   // 80
            c.mobile = "+48 600 100 200 / 201 / 202";   // 27 bytes of the 48
        }
        out.push_back(c);
    }
    return out;
}

// ------------------------------------------------------------- formats ---

std::string CsvCell(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string CsvLine(const std::vector<std::string>& cells) {
    std::string line;
    for (size_t k = 0; k < cells.size(); ++k) line += (k ? "," : "") + CsvCell(cells[k]);
    return line + "\r\n";
}

std::vector<std::string> Split(const std::string& header) {
    std::vector<std::string> out(1);
    for (char c : header) {
        if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// A row of `header`'s columns, the named ones filled.
std::string Row(const std::vector<std::string>& header, const std::map<std::string, std::string>& cells) {
    std::vector<std::string> row(header.size());
    for (const auto& [column, value] : cells) {
        auto at = std::find(header.begin(), header.end(), column);
        EXPECT_NE(at, header.end()) << column;
        if (at != header.end()) row[static_cast<size_t>(at - header.begin())] = value;
    }
    return CsvLine(row);
}

// Google Contacts' CSV export as it was long written ("Google CSV").
std::string GoogleOld(const std::vector<Contact>& contacts) {
    const std::vector<std::string> h = Split(
        "Name,Given Name,Additional Name,Family Name,Yomi Name,Given Name Yomi,Additional Name Yomi,Family Name Yomi,"
        "Name Prefix,Name Suffix,Initials,Nickname,Short Name,Maiden Name,Birthday,Gender,Location,Billing "
        "Information,Directory Server,Mileage,Occupation,Hobby,Sensitivity,Priority,Subject,Notes,Language,Photo,"
        "Group Membership,E-mail 1 - Type,E-mail 1 - Value,Phone 1 - Type,Phone 1 - Value,Phone 2 - Type,Phone 2 - "
        "Value,Phone 3 - Type,Phone 3 - Value,Address 1 - Type,Address 1 - Formatted,Address 1 - Street,Address 1 - "
        "City,Address 1 - PO Box,Address 1 - Region,Address 1 - Postal Code,Address 1 - Country,Address 1 - Extended "
        "Address,Organization 1 - Type,Organization 1 - Name,Organization 1 - Yomi Name,Organization 1 - Title");
    std::string out = CsvLine(h);
    for (const Contact& c : contacts) {
        std::string groups = c.category.empty() ? "* myContacts" : c.category + " ::: * myContacts ::: Customers";
        out += Row(h, {{"Name", c.given.empty() && c.family.empty() ? "" : c.Name()},
                       {"Given Name", c.given},
                       {"Family Name", c.family},
                       {"Group Membership", groups},
                       {"Notes", "met at the fair, 2026; call back"},
                       {"E-mail 1 - Type", "* Work"},
                       {"E-mail 1 - Value", c.email},
                       {"Phone 1 - Type", "Work"},
                       {"Phone 1 - Value", c.phone},
                       {"Phone 2 - Type", c.mobile.empty() ? "" : "Mobile"},
                       {"Phone 2 - Value", c.mobile},
                       {"Phone 3 - Type", c.fax.empty() ? "" : "Work Fax"},
                       {"Phone 3 - Value", c.fax},
                       {"Address 1 - Type", "Work"},
                       {"Address 1 - Formatted", c.street + "\n" + c.postcode + " " + c.city + "\n" + c.Country(0)},
                       {"Address 1 - Street", c.street},
                       {"Address 1 - Extended Address", c.street2},
                       {"Address 1 - City", c.city},
                       {"Address 1 - Region", c.region},
                       {"Address 1 - Postal Code", c.postcode},
                       {"Address 1 - Country", c.Country(0)},
                       {"Organization 1 - Name", c.org},
                       {"Organization 1 - Title", c.org.empty() ? "" : "Manager"}});
    }
    return out;
}

// Google Contacts' CSV export as it is written now: no full name column,
// labels instead of groups, the street's lines in one cell.
std::string GoogleNew(const std::vector<Contact>& contacts) {
    const std::vector<std::string> h = Split(
        "First Name,Middle Name,Last Name,Phonetic First Name,Phonetic Middle Name,Phonetic Last Name,Name Prefix,"
        "Name Suffix,Nickname,File As,Organization Name,Organization Title,Organization Department,Birthday,Notes,"
        "Photo,Labels,E-mail 1 - Label,E-mail 1 - Value,Phone 1 - Label,Phone 1 - Value,Phone 2 - Label,Phone 2 - "
        "Value,Phone 3 - Label,Phone 3 - Value,Address 1 - Label,Address 1 - Formatted,Address 1 - Street,Address 1 - "
        "City,Address 1 - PO Box,Address 1 - Region,Address 1 - Postal Code,Address 1 - Country,Address 1 - Extended "
        "Address");
    std::string out = CsvLine(h);
    for (const Contact& c : contacts) {
        std::string labels = c.category.empty() ? "* myContacts" : "* myContacts ::: " + c.category + " ::: Customers";
        out += Row(h, {{"First Name", c.given},
                       {"Last Name", c.family},
                       {"File As", c.Name()},
                       {"Organization Name", c.org},
                       {"Labels", labels},
                       {"E-mail 1 - Label", "* Work"},
                       {"E-mail 1 - Value", c.email},
                       {"Phone 1 - Label", c.mobile.empty() ? "" : "Mobile"},
                       {"Phone 1 - Value", c.mobile},
                       {"Phone 2 - Label", "Work"},
                       {"Phone 2 - Value", c.phone},
                       {"Phone 3 - Label", c.fax.empty() ? "" : "Work Fax"},
                       {"Phone 3 - Value", c.fax},
                       {"Address 1 - Label", "Work"},
                       {"Address 1 - Street", c.street + (c.street2.empty() ? "" : "\n" + c.street2)},
                       {"Address 1 - City", c.city},
                       {"Address 1 - Region", c.region},
                       {"Address 1 - Postal Code", c.postcode},
                       {"Address 1 - Country", c.Country(1)}});
    }
    return out;
}

// Outlook's CSV export (UTF-8 with a byte-order mark).
std::string Outlook(const std::vector<Contact>& contacts) {
    const std::vector<std::string> h = Split(
        "Title,First Name,Middle Name,Last Name,Suffix,Company,Department,Job Title,Business Street,Business Street "
        "2,Business Street 3,Business City,Business State,Business Postal Code,Business Country/Region,Home Street,"
        "Home Street 2,Home Street 3,Home City,Home State,Home Postal Code,Home Country/Region,Other Street,Other "
        "Street 2,Other Street 3,Other City,Other State,Other Postal Code,Other Country/Region,Assistant's Phone,"
        "Business Fax,Business Phone,Business Phone 2,Callback,Car Phone,Company Main Phone,Home Fax,Home Phone,Home "
        "Phone 2,ISDN,Mobile Phone,Other Fax,Other Phone,Pager,Primary Phone,Radio Phone,TTY/TDD Phone,Telex,Account,"
        "Anniversary,Assistant's Name,Billing Information,Birthday,Business Address PO Box,Categories,Children,"
        "Directory Server,E-mail Address,E-mail Type,E-mail Display Name,E-mail 2 Address,E-mail 2 Type,E-mail 2 "
        "Display Name,E-mail 3 Address,E-mail 3 Type,E-mail 3 Display Name,Gender,Government ID Number,Hobby,Home "
        "Address PO Box,Initials,Internet Free Busy,Keywords,Language,Location,Manager's Name,Mileage,Notes,Office "
        "Location,Organizational ID Number,Other Address PO Box,Priority,Private,Profession,Referred By,Sensitivity,"
        "Spouse,User 1,User 2,User 3,User 4,Web Page");
    std::string out = "\xEF\xBB\xBF" + CsvLine(h);
    for (const Contact& c : contacts) {
        out += Row(h, {{"First Name", c.given},
                       {"Last Name", c.family},
                       {"Company", c.org},
                       {"Job Title", c.org.empty() ? "" : "Manager"},
                       {"Business Street", c.street},
                       {"Business Street 2", c.street2},
                       {"Business City", c.city},
                       {"Business State", c.region},
                       {"Business Postal Code", c.postcode},
                       {"Business Country/Region", c.Country(2)},
                       {"Business Phone", c.phone},
                       {"Mobile Phone", c.mobile},
                       {"Business Fax", c.fax},
                       {"Categories", c.category.empty() ? "" : c.category + ";Customers"},
                       {"E-mail Address", c.email},
                       {"E-mail Type", "SMTP"},
                       {"E-mail Display Name", c.Name() + " (" + c.email + ")"},
                       {"Priority", "Normal"},
                       {"Sensitivity", "Normal"},
                       {"Private", "False"}});
    }
    return out;
}

// A text value of a card: backslash, comma, semicolon and line break
// escaped.
std::string Esc(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\' || c == ',' || c == ';') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// A content line folded at 75 octets, wherever that falls (inside a UTF-8
// sequence too, as phones fold).
std::string Folded(const std::string& line) {
    std::string out;
    size_t at = 0, room = 75;
    while (line.size() - at > room) {
        out += line.substr(at, room) + "\r\n ";
        at += room;
        room = 74;
    }
    return out + line.substr(at) + "\r\n";
}

// Quoted-printable as phones write it: every byte outside printable ASCII
// (and "=") as =XX, soft line breaks ("=" at the end of a line) before 76
// characters, never inside an =XX.
std::string QuotedPrintable(const std::string& head, const std::string& value) {
    std::string coded;
    for (unsigned char c : value) {
        char buf[4];
        if (c < 0x20 || c > 0x7E || c == '=') {
            std::snprintf(buf, sizeof buf, "=%02X", c);
            coded += buf;
        } else {
            coded += static_cast<char>(c);
        }
    }
    std::string out = head + ":";
    size_t col = out.size();
    for (size_t k = 0; k < coded.size();) {
        size_t len = coded[k] == '=' ? 3 : 1;
        if (col + len > 75) {
            out += "=\r\n";
            col = 0;
        }
        out += coded.substr(k, len);
        col += len;
        k += len;
    }
    return out + "\r\n";
}

// The text in ISO-8859-1 when every character is there, else empty.
std::string Latin1(const std::string& utf8) {
    std::string out;
    for (size_t k = 0; k < utf8.size(); ++k) {
        auto c = static_cast<unsigned char>(utf8[k]);
        if (c < 0x80) out += static_cast<char>(c);
        else if ((c == 0xC2 || c == 0xC3) && k + 1 < utf8.size())
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++k]) & 0x3F));
        else return "";
    }
    return out;
}

// A phone's vCard 3.0 file: N before FN, ORG with an empty unit, typed
// TELs, a PHOTO on some cards, NOTE and X- properties; the names and
// addresses of every third card in quoted-printable with CHARSET=UTF-8, of
// the next in ISO-8859-1 where the letters allow.
std::string Vcard3(const std::vector<Contact>& contacts) {
    std::string out;
    for (const Contact& c : contacts) {
        out += "BEGIN:VCARD\r\nVERSION:3.0\r\n";
        const std::string n = Esc(c.family) + ";" + Esc(c.given) + ";;;";
        const std::string fn = Esc(c.Name());
        const std::string adr = (c.i % 4 == 0 ? std::string(";") + Esc(c.street2) + ";" + Esc(c.street)
                                              : std::string(";;") + Esc(c.street + (c.street2.empty() ? "" : "\n" + c.street2))) +
                                ";" + Esc(c.city) + ";" + Esc(c.region) + ";" + Esc(c.postcode) + ";" + Esc(c.Country(1));
        if (c.i % 3 == 0) {
            out += QuotedPrintable("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE", n);
            out += QuotedPrintable("FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE", fn);
            out += QuotedPrintable("ADR;TYPE=WORK;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE", adr);
        } else if (c.i % 3 == 1 && !Latin1(n + fn).empty() && (n + fn) != Latin1(n + fn)) {
            out += Folded("N;CHARSET=ISO-8859-1:" + Latin1(n));
            out += Folded("FN;CHARSET=ISO-8859-1:" + Latin1(fn));
            out += Folded("ADR;TYPE=WORK:" + adr);
        } else {
            out += Folded("N:" + n);
            out += Folded("FN:" + fn);
            out += Folded("item1.ADR;TYPE=WORK;TYPE=pref:" + adr);
            out += "item1.X-ABLabel:Work\r\n";
        }
        if (!c.org.empty()) out += Folded("ORG:" + Esc(c.org) + ";");
        out += "TITLE:Manager\r\n";
        out += Folded("TEL;TYPE=WORK,VOICE:" + c.phone);
        if (!c.mobile.empty()) out += Folded("TEL;TYPE=CELL:" + c.mobile);
        if (!c.fax.empty()) out += Folded("TEL;TYPE=WORK,FAX:" + c.fax);
        out += Folded("EMAIL;TYPE=INTERNET,WORK:" + c.email);
        if (!c.category.empty()) out += Folded("CATEGORIES:" + Esc(c.category) + ",Customers");
        if (c.i % 20 == 5) out += Folded("PHOTO;ENCODING=b;TYPE=JPEG:" + std::string(3000, 'Q'));
        out += Folded("NOTE:met at the fair\\, 2026\\; call back");
        out += "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Nick;1;;;;;;;;;;;;;\r\n";
        out += "END:VCARD\r\n";
    }
    return out;
}

// --------------------------------------------------------------- tests ---

TEST(WideImport, AddressBookExportsOfTwoHundredContactsArriveWholeAndComeBackFromVcard) {
    ScratchDir dir;
    const std::vector<Contact> contacts = Contacts(200);
    const std::pair<const char*, std::string> inputs[] = {
        {"google", GoogleOld(contacts)}, {"gnew", GoogleNew(contacts)}, {"outlook", Outlook(contacts)},
        {"phone", Vcard3(contacts)},
    };
    WideSetting wide;
    std::string firstDat;
    for (const auto& [base, text] : inputs) {
        SCOPED_TRACE(base);
        const bool vcard = std::string(base) == "phone";
        WriteFile(std::string(base) + ".in", text);
        std::vector<std::string> args = {"import", "--create", "-b", base};
        if (vcard) args.insert(args.end(), {"--format", "vcard"});
        args.push_back(std::string(base) + ".in");
        ToolRun r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // Nothing was cut or written shorter, and no phone rewritten.
        EXPECT_EQ(r.out, "imported 200 records\n");
        EXPECT_FALSE(Has(r.err, "cut")) << r.err;

        std::vector<std::vector<std::string>> got = WideRecords(base);
        ASSERT_EQ(got.size(), contacts.size());
        for (size_t k = 0; k < contacts.size(); ++k) {
            const std::vector<std::string> want = contacts[k].Expected();
            for (size_t f = 0; f < want.size(); ++f)
                EXPECT_EQ(got[k][f], want[f]) << "contact " << k << ", " << kWideKind.fields[f].name;
        }
    }
    // Every format gives the same records, byte for byte (a data file is
    // named by its base padded to 8 characters).
    auto datOf = [](std::string base) {
        base.resize(8, '_');
        return ReadFile(base + ".DAT");
    };
    for (const char* base : {"gnew", "outlook", "phone"}) EXPECT_EQ(datOf(base), datOf("google")) << base;

    // export --format vcard, then import: the same data file.
    ToolRun e = RunTool({"export", "-b", "phone", "--format", "vcard", "-o", "out.vcf"});
    ASSERT_EQ(e.status, 0) << e.err;
    ToolRun r = RunTool({"import", "--create", "-b", "again", "--format", "vcard", "out.vcf"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "imported 200 records\n");
    EXPECT_EQ(datOf("again"), datOf("phone"));

    // The cards of a selection, in the order asked for: the Polish
    // contacts by family name.
    e = RunTool({"export", "-b", "phone", "--format", "vcard", "--where", "country=PL", "--sort", "family_name"});
    ASSERT_EQ(e.status, 0) << e.err;
    WriteFile("pl.vcf", e.out);
    ASSERT_EQ(RunTool({"import", "--create", "-b", "poles", "--format", "vcard", "pl.vcf"}).status, 0);
    std::vector<std::vector<std::string>> poles = WideRecords("poles");
    std::vector<std::string> families;
    for (const Contact& c : contacts)
        if (c.code == "PL") families.push_back(c.family);
    ASSERT_EQ(poles.size(), families.size());
    for (const auto& p : poles) EXPECT_EQ(p[11], "PL");
    // Every Polish contact, those without a family name (company-only)
    // first.
    std::vector<std::string> got;
    for (const auto& p : poles) got.push_back(p[3]);
    EXPECT_TRUE(std::is_partitioned(got.begin(), got.end(), [](const std::string& f) { return f.empty(); }));
    std::sort(got.begin(), got.end());
    std::sort(families.begin(), families.end());
    EXPECT_EQ(got, families);
}

// Expected record texts from the pairs of field name and text given; the
// other fields empty.
std::vector<std::string> Texts(const std::map<std::string, std::string>& given) {
    std::vector<std::string> out(kWideKind.fields.size());
    for (const auto& [name, text] : given) {
        size_t f = 0;
        while (f < out.size() && kWideKind.fields[f].name != name) ++f;
        EXPECT_LT(f, out.size()) << name;
        if (f < out.size()) out[f] = text;
    }
    return out;
}

TEST(WideImport, MappedColumnsRowsWithoutHeaderAndTheAddressee) {
    ScratchDir dir;
    WideSetting wide;
    // A German sheet in Windows-1252: joined and mapped columns, a country
    // by its German name.
    const std::string sheet = "Vorname;Nachname;Firma;Stra\xDF" "e;Hausnummer;PLZ;Ort;Land;Handy;Mail;Notiz\r\n"
                              "J\xFCrgen;Wei\xDF;Wei\xDF & Co;Hauptstra\xDF" "e;5;10115;Berlin;Deutschland;"
                              "+49 151 1234567;jw@example.de;alt\r\n";
    ToolRun r = RunTool({"import", "--create", "--encoding", "windows-1252", "--map", "Vorname=given_name", "--map",
                         "Nachname=family_name", "--map", "Vorname+Nachname=name", "--map", "Firma=organization", "--map",
                         "Straße+Hausnummer=address1", "--map", "PLZ=postal_code", "--map", "Ort=city", "--map",
                         "Land=country", "--map", "Handy=mobile", "--map", "Mail=email"},
                        sheet);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "note: one column is left out, matching no field: Notiz")) << r.err;
    // Rows in the standard order, without a header: taken as they stand.
    r = RunTool({"import", "--no-header"}, ",,Ann,Lee,Lee & Co,1 Main,,,Austin,TX,78701,us,512-555-0100,,,ann@x.com,"
                                           "VIP,y,2027-01-02\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // An address book's columns: the addressee is the name, else given +
    // family name, else the organisation; our own columns with the name
    // among them are taken as they stand (an empty name stays empty).
    r = RunTool({"import"}, "Given Name,Family Name,Company,E-mail,Country\nAnn,Lind,,ann@example.se,Sverige\n"
                            ",,Volvo AB,info@volvo.example,SE\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool({"import"}, "name,given_name,family_name,organization,city\n,Eva,Berg,Berg AB,Lund\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool({"import"}, "given_name,family_name,email\nEva,Berg,eva@example.se\n");
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::vector<std::string>> want = {
        Texts({{"name", "Jürgen Weiß"}, {"given_name", "Jürgen"}, {"family_name", "Weiß"},
               {"organization", "Weiß & Co"}, {"address1", "Hauptstraße 5"}, {"postal_code", "10115"},
               {"city", "Berlin"}, {"country", "DE"}, {"mobile", "+49 151 1234567"}, {"email", "jw@example.de"}}),
        Texts({{"given_name", "Ann"}, {"family_name", "Lee"}, {"organization", "Lee & Co"}, {"address1", "1 Main"},
               {"city", "Austin"}, {"region", "TX"}, {"postal_code", "78701"}, {"country", "US"},
               {"phone", "512-555-0100"}, {"email", "ann@x.com"}, {"type", "VIP"}, {"do_not_mail", "Y"},
               {"changed", "2027-01-02"}}),
        Texts({{"name", "Ann Lind"}, {"given_name", "Ann"}, {"family_name", "Lind"}, {"email", "ann@example.se"},
               {"country", "SE"}}),
        Texts({{"name", "Volvo AB"}, {"organization", "Volvo AB"}, {"email", "info@volvo.example"}, {"country", "SE"}}),
        Texts({{"given_name", "Eva"}, {"family_name", "Berg"}, {"organization", "Berg AB"}, {"city", "Lund"}}),
        Texts({{"name", "Eva Berg"}, {"given_name", "Eva"}, {"family_name", "Berg"}, {"email", "eva@example.se"}}),
    };
    EXPECT_EQ(WideRecords("maillst"), want);
}

// Cards as other programs write them: an old phone's vCard 2.1 (bare
// types, quoted-printable with a soft line break) and a desktop address
// book's vCard 4.0 (tel: URIs with an extension, a quoted LABEL holding a
// colon and line breaks, ORG with a unit).  Of several numbers or
// addresses of one kind the preferred one is taken, else the first.
TEST(WideImport, CardsOfVersionTwoAndFour) {
    ScratchDir dir;
    WideSetting wide;
    const std::string cards =
        "BEGIN:VCARD\r\nVERSION:2.1\r\n"
        "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C5=BB=C3=B3=C5=82=C4=87;=C5=81ukasz;;;\r\n"
        "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=C5=81ukasz =C5=BB=C3=B3=C5=82=C4=87\r\n"
        "TEL;HOME;VOICE:+48 61 000 00 00\r\nTEL;CELL;PREF:+48 600 100 200\r\nTEL;CELL:+48 600 999 999\r\n"
        "TEL;WORK;VOICE;PREF:+48 61 123 45 67\r\nTEL;WORK;FAX:+48 61 123 45 68\r\n"
        "EMAIL;INTERNET:lukasz@example.pl\r\n"
        "ADR;WORK;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;ul. Stanis=C5=82awa =C5=BB=C3=B3=C5=82kiewskiego 12;Pozna=\r\n"
        "=C5=84;;61-001;Polska\r\n"
        "ORG:Żabka Polska sp. z o.o.\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ελένη Οικονόμου\r\nN:Οικονόμου;Ελένη;;;\r\nORG:Ολυμπιακή Α.Ε.;Sales\r\n"
        "ADR;TYPE=work;LABEL=\"Οδός Ερμού 25\\n105 57 Αθήνα: Greece\":;;Οδός Ερμού 25;Αθήνα;Αττική;105 57;Greece\r\n"
        "TEL;VALUE=uri;TYPE=\"voice,work\":tel:+30-21-0123-4567\r\nTEL;VALUE=uri;TYPE=\"cell\":tel:+30-69-1234-5678\r\n"
        "TEL;VALUE=uri;TYPE=fax:tel:+30-21-0123-4568;ext=2\r\nEMAIL;TYPE=home:eleni.home@example.gr\r\n"
        "EMAIL;TYPE=work;PREF=1:eleni@example.gr\r\n"
        "CATEGORIES:VIP,Customers\r\nEND:VCARD\r\n";
    ToolRun r = RunTool({"import", "--create", "--format", "vcard"}, cards);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::vector<std::string>> want = {
        Texts({{"name", "Łukasz Żółć"}, {"given_name", "Łukasz"}, {"family_name", "Żółć"},
               {"organization", "Żabka Polska sp. z o.o."}, {"address1", "ul. Stanisława Żółkiewskiego 12"},
               {"city", "Poznań"}, {"postal_code", "61-001"}, {"country", "PL"}, {"phone", "+48 61 123 45 67"},
               {"mobile", "+48 600 100 200"}, {"fax", "+48 61 123 45 68"}, {"email", "lukasz@example.pl"}}),
        Texts({{"name", "Ελένη Οικονόμου"}, {"given_name", "Ελένη"}, {"family_name", "Οικονόμου"},
               {"organization", "Ολυμπιακή Α.Ε."}, {"address1", "Οδός Ερμού 25"}, {"city", "Αθήνα"},
               {"region", "Αττική"}, {"postal_code", "105 57"}, {"country", "GR"}, {"phone", "+30-21-0123-4567"},
               {"mobile", "+30-69-1234-5678"}, {"fax", "+30-21-0123-4568 ext. 2"}, {"email", "eleni@example.gr"},
               {"type", "VIP"}}),
    };
    EXPECT_EQ(WideRecords("maillst"), want);
}

// --prefer home|work picks a card's address and phones by their TYPE, on
// either kind of pair, over a number marked preferred; without it the
// first address, and the first phone (on a wide pair the one marked
// preferred) as before.
TEST(WideImport, PreferTakesTheCardsHomeOrWorkAddressAndPhones) {
    const std::string card =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Lee\r\n"
        "ADR;TYPE=HOME:;;1 Elm St;Springfield;IL;62701;USA\r\n"
        "ADR;TYPE=WORK:;;9 Office Rd;Chicago;IL;60601;USA\r\n"
        "TEL;TYPE=HOME,VOICE:217-555-0100\r\nTEL;TYPE=WORK,VOICE,PREF:312-555-0199\r\n"
        "TEL;TYPE=HOME,FAX:217-555-0101\r\nTEL;TYPE=WORK,FAX:312-555-0198\r\nEND:VCARD\r\n";
    const std::string home = "1 Elm St,,Springfield,IL,62701", work = "9 Office Rd,,Chicago,IL,60601";
    struct Case {
        const char* kind;
        const char* prefer;
        std::string address, phones;   // as export writes them
    } cases[] = {
        {"classic", "", home, "217-555-0100,217-555-0101"},
        {"classic", "work", work, "312-555-0199,312-555-0198"},
        {"classic", "home", home, "217-555-0100,217-555-0101"},
        {"wide", "", ",,,1 Elm St,,,Springfield,IL,62701,US", "312-555-0199,,217-555-0101"},
        {"wide", "work", ",,,9 Office Rd,,,Chicago,IL,60601,US", "312-555-0199,,312-555-0198"},
        {"wide", "home", ",,,1 Elm St,,,Springfield,IL,62701,US", "217-555-0100,,217-555-0101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " --prefer " + c.prefer);
        ScratchDir dir;
        ScopedEnv kind("TALLOWAY_RECORD", c.kind);
        std::vector<std::string> args = {"import", "--create", "--format", "vcard"};
        if (*c.prefer) args.insert(args.end(), {"--prefer", c.prefer});
        ToolRun r = RunTool(args, card);
        ASSERT_EQ(r.status, 0) << r.err;
        ToolRun out = RunTool({"export"});
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_NE(out.out.find(",Ann Lee," + c.address + ","), std::string::npos) << out.out;
        EXPECT_NE(out.out.find("," + c.phones + ","), std::string::npos) << out.out;
    }

    // Google's e-mails by their label cells: of one cell's " ::: " values,
    // and of E-mail 1 and E-mail 2.
    WideSetting wide;
    const std::string sheet = "First Name,E-mail 1 - Label,E-mail 1 - Value,E-mail 2 - Label,E-mail 2 - Value\r\n"
                              "Bo,* Home ::: Work,bo@home.no ::: bo@work.no,,\r\n"
                              "Cy,Home,cy@home.no,Work,cy@work.no\r\n";
    for (const char* prefer : {"", "home", "work"}) {
        SCOPED_TRACE(std::string("e-mail --prefer ") + prefer);
        ScratchDir dir;
        std::vector<std::string> args = {"import", "--create"};
        if (*prefer) args.insert(args.end(), {"--prefer", prefer});
        ASSERT_EQ(RunTool(args, sheet).status, 0);
        const std::string at = std::string(prefer) == "work" ? "work" : "home";
        const auto records = WideRecords("maillst");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0][15], "bo@" + at + ".no");
        EXPECT_EQ(records[1][15], "cy@" + at + ".no");
    }
}

TEST(WideImport, ExportInAnotherEncodingWritesTheNearestLetters) {
    ScratchDir dir;
    {
        WideSetting wide;
        ASSERT_EQ(RunTool({"import", "--create"}, "name,city\nŁukasz Żółć,Göteborg\nJürgen Weiß,Αθήνα\n").status, 0);
    }
    const std::string empty(12, ',');
    const std::pair<const char*, std::string> cases[] = {
        {"latin1", ",Lukasz Z\xF3lc,,,,,,,G\xF6teborg" + empty.substr(2) + "\r\n,J\xFCrgen Wei\xDF,,,,,,,Athena" + empty.substr(2) + "\r\n"},
        {"cp437", ",Lukasz Z\xA2lc,,,,,,,G\x94teborg" + empty.substr(2) + "\r\n,J\x81rgen Wei\xE1,,,,,,,Athen\xE0" + empty.substr(2) + "\r\n"},
    };
    for (const auto& [encoding, rows] : cases) {
        ToolRun r = RunTool({"export", "--encoding", encoding});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(r.out.find("\r\n") + 2), rows) << encoding;
    }
}

// Imports that must be refused with a message and leave the pair's data
// file (`before`) as it was.
struct Refusal {
    std::vector<std::string> args;
    std::string input, message;
};

template <size_t N>
void ExpectRefused(const Refusal (&refused)[N], const std::string& before) {
    for (const Refusal& c : refused) {
        SCOPED_TRACE(c.input + (c.args.empty() ? "" : c.args.back()));
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = RunTool(args, c.input);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        EXPECT_TRUE(ReadFile("maillst_.DAT") == before);
    }
}

TEST(WideImport, WhatIsRefusedOrCutIsSaidByPlace) {
    ScratchDir dir;
    WideSetting wide;
    ASSERT_EQ(RunTool({"import", "--create"}, "name\nAnn\n").status, 0);
    const std::string before = ReadFile("maillst_.DAT");
    const Refusal refused[] = {
        {{}, "Name,Country\nBob,Narnia\n",
         "line 2, field 2 (Country): country: \"Narnia\" is neither an ISO 3166-1 country code nor the name of a "
         "country; nothing was added"},
        {{}, "Name,Mobile Phone\nBob,+48 600 100 200 200 200 200 200 200 200 200 200 200\n",
         "line 2, field 2 (Mobile Phone): mobile: 51 bytes in UTF-8, more than its 48"},
        {{}, "Name,E-mail\nBob," + std::string(161, 'e') + "\n",
         "line 2, field 2 (E-mail): email: 161 bytes in UTF-8, more than its 160 (--truncate cuts it); nothing was "
         "added"},
        {{"--format", "vcard"}, "BEGIN:VCARD\r\nFN:Bob\r\nX-TALLOWAY-CHANGED:2027-02-30\r\nEND:VCARD\r\n",
         "line 3 (X-TALLOWAY-CHANGED): changed:"},
        {{"--map-type", "Family=FAMILIES"}, "name\nBob\n", "--map-type Family=FAMILIES: type:"},
    };
    ExpectRefused(refused, before);

    // A category is cut to the type's 6 bytes as a matter of course, and
    // said; --map-type names it instead.
    const std::string cards = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob\r\nCATEGORIES:Friends,Work\r\nEND:VCARD\r\n";
    ToolRun r = RunTool({"import", "--dry-run", "--format", "vcard"}, cards);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "cut: line 4 (CATEGORIES): \"Friends\" -> \"Friend\"")) << r.out;
    r = RunTool({"import", "--format", "vcard", "--map-type", "friends=Fr\xC3\xBCnd"}, cards);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WideRecords("maillst").back(), Texts({{"name", "Bob"}, {"type", "Fründ"}}));

    // A unique index over a wide field, in a pair of its own (an empty
    // e-mail is a key too, so each record there has one): the clash named
    // by the field's text, in a real import and in each line of a dry run.
    ASSERT_EQ(RunTool({"import", "--create", "-b", "uniq"}, "name,email\nAnn,ann@example.pl\n").status, 0);
    ASSERT_EQ(RunTool({"index", "-b", "uniq", "add", "--unique", "email"}).status, 0);
    const std::string clashing = "name,email\nBob,bob@example.pl\nAnn Two,ann@example.pl\nCy,bob@example.pl\n";
    const std::string indexed = ReadFile("uniq____.DAT");
    ToolRun u = RunTool({"import", "-b", "uniq"}, clashing);
    EXPECT_NE(u.status, 0);
    EXPECT_TRUE(Has(u.err, "line 3 cannot be added: its email \"ann@example.pl\" is another record's, and the index "
                           "over email is unique; nothing was added")) << u.err;
    EXPECT_TRUE(ReadFile("uniq____.DAT") == indexed);
    u = RunTool({"import", "-b", "uniq", "--dry-run"}, clashing);
    EXPECT_TRUE(Has(u.out, "refused: line 4 cannot be added: its email \"bob@example.pl\" is another record's")) << u.out;
}

// ------------------------------------------------------ files as saved ---
// Small files written as the address books and phones save them (in
// tests/tools/exports): Google Contacts' older and newer CSV with their
// whole headers, a byte-order mark, " ::: " cells, "* myContacts" labels,
// multi-line Formatted cells, an address held only as Formatted, a pager
// before the home phone and a street of CRLF lines;
// Outlook's CSV with every column, PO boxes in their own columns,
// numbers only in Company Main Phone or Other Phone and Exchange users'
// directory names as e-mail; a phone's vCard 3.0
// (item1. groups, TYPE=INTERNET,pref, a base64 PHOTO over many folded
// lines, escaped commas and semicolons, N with empty parts, a card of only
// ORG, an empty FN), an old phone's 2.1 (quoted-printable with soft
// breaks, CHARSET UTF-8, ISO-8859-1, WINDOWS-1251 and KOI8-R, bare types) and 4.0 cards (PREF=n,
// the country as CC=).  Each field lands
// where it belongs and export --format vcard then import gives the same
// records.
std::string Export(const char* name) { return std::string(TALLOWAY_EXPORTS) + "/" + name; }

TEST(WideImport, FilesAsAddressBooksAndPhonesSaveThem) {
    ScratchDir dir;
    WideSetting wide;
    using R = std::map<std::string, std::string>;
    struct Case {
        const char* file;
        std::vector<std::string> args;
        std::vector<R> records;
    };
    const Case cases[] = {
        {"google-contacts-old.csv", {},
         {{{"name", "Łukasz Żółć"}, {"given_name", "Łukasz"}, {"family_name", "Żółć"},
           {"organization", "Żabka Polska sp. z o.o."}, {"address1", "ul. Stanisława Żółkiewskiego 12"},
           {"city", "Poznań"}, {"postal_code", "61-001"}, {"country", "PL"}, {"phone", "+48 61 123 45 67"},
           {"mobile", "+48 601 234 567"}, {"email", "lukasz.zolc@zabka.pl"}, {"type", "Klienc"}},
          {{"name", "Ann O'Neil"}, {"given_name", "Ann"}, {"family_name", "O'Neil"}, {"address1", "12 Elm St"},
           {"address2", "Apt 4"}, {"address3", "PO Box 77"}, {"city", "Springfield"}, {"region", "IL"},
           {"postal_code", "62704"}, {"country", "US"}, {"phone", "(217) 555-0131"}, {"mobile", "+1 217-555-0199"},
           {"email", "ann@example.com"}},
          {{"name", "Nordisk Handel AB"}, {"organization", "Nordisk Handel AB"}, {"address1", "Kungsportsavenyen 1"},
           {"address2", "Våning 3"}, {"city", "Göteborg"}, {"postal_code", "411 01"}, {"country", "SE"},
           {"phone", "+46 31 700 10 00"}},
          {{"name", "Αλέξανδρος Παπαδόπουλος"}, {"given_name", "Αλέξανδρος"}, {"family_name", "Παπαδόπουλος"},
           {"address1", "Οδός Ερμού 5"}, {"city", "Αθήνα"}, {"postal_code", "105 63"}, {"country", "GR"},
           {"mobile", "+30 694 123 4567"}, {"email", "alex@example.gr"}}}},
        {"google-contacts.csv", {},
         {{{"name", "Antonín Dvořák"}, {"given_name", "Antonín"}, {"family_name", "Dvořák"},
           {"organization", "Hudební nakladatelství"}, {"address1", "Žitná 14"}, {"city", "Praha 2"},
           {"postal_code", "120 00"}, {"country", "CZ"}, {"phone", "+420 224 000 000"},
           {"mobile", "+420 601 123 456"}, {"email", "antonin@example.cz"}, {"type", "Hudba"}},
          {{"name", "Иван Петрович Сидоров"}, {"given_name", "Иван"}, {"family_name", "Сидоров"},
           {"address1", "ул. Тверская, д. 7, кв. 12"}, {"address2", "подъезд 2"}, {"city", "Москва"},
           {"region", "Москва"}, {"postal_code", "125009"}, {"country", "RU"}, {"mobile", "+7 912 345-67-89"},
           {"email", "ivan@example.ru"}},
          {{"name", "Ann Lee"}, {"given_name", "Ann"}, {"family_name", "Lee"}, {"address1", "1 Elm"},
           {"address2", "Suite 2"}, {"city", "Springfield"}, {"region", "IL"}, {"postal_code", "62704"},
           {"country", "US"}, {"phone", "555-0102"}},
          {{"name", "Acme Widgets Ltd"}, {"organization", "Acme Widgets Ltd"}, {"address1", "Unit 5, Riverside Park"},
           {"address2", "PO Box 123"}, {"city", "London"}, {"postal_code", "SE1 7PB"}, {"country", "GB"},
           {"phone", "+44 20 7946 0000"}, {"fax", "+44 20 7946 0018"}, {"type", "Suppli"}},
          // Only the Formatted cell: its lines, the last naming the country.
          {{"name", "José García Márquez"}, {"given_name", "José"}, {"family_name", "García Márquez"},
           {"address1", "Av. Reforma 222"}, {"address2", "Col. Juárez"},
           {"address3", "06600 Ciudad de México, CDMX"}, {"country", "MX"}, {"email", "jose@example.mx"}}}},
        {"outlook.csv", {},
         {{{"name", "François Lefèvre"}, {"given_name", "François"}, {"family_name", "Lefèvre"},
           {"organization", "Société Générale d'Équipement"}, {"address1", "12, rue de l'Église"},
           {"address2", "Bâtiment B"}, {"city", "Lyon"}, {"postal_code", "69002"}, {"country", "FR"},
           {"phone", "+33 4 78 00 00 00"}, {"mobile", "+33 6 12 34 56 78"}, {"fax", "+33 4 78 00 00 01"},
           {"email", "francois.lefevre@example.fr"}, {"type", "Client"}},
          {{"name", "Ann Smith"}, {"given_name", "Ann"}, {"family_name", "Smith"}, {"address1", "400 Main Street"},
           {"address2", "PO Box 9"}, {"city", "Champaign"}, {"region", "IL"}, {"postal_code", "61820"},
           {"country", "US"}, {"phone", "(217) 555-0131"}, {"email", "ann.smith@example.com"}, {"type", "Family"}},
          {{"name", "Müller & Söhne GmbH"}, {"organization", "Müller & Söhne GmbH"}, {"address1", "Königstraße 5"},
           {"address2", "Postfach 10 20 30"}, {"city", "Stuttgart"}, {"region", "Baden-Württemberg"},
           {"postal_code", "70173"}, {"country", "DE"}, {"phone", "+49 711 123456"},
           {"email", "info@mueller-soehne.de"}},
          {{"name", "Zoë Ångström"}, {"given_name", "Zoë"}, {"family_name", "Ångström"}, {"address1", "Storgatan 3"},
           {"city", "Umeå"}, {"postal_code", "903 25"}, {"country", "SE"}, {"phone", "+46 90 12 34 56"},
           {"email", "zoe@example.se"}},
          {{"name", "Siobhán O’Brien"}, {"given_name", "Siobhán"}, {"family_name", "O’Brien"},
           {"address1", "Bóthar na Trá 4"}, {"city", "Gaillimh"}, {"postal_code", "H91 X2Y3"}, {"country", "IE"},
           {"mobile", "+353 87 123 4567"}, {"email", "siobhan@example.ie"}, {"type", "Friend"}},
          // An Exchange user's e-mail as the server's directory name: the
          // address from the display name, else from E-mail 2.
          {{"name", "Dana Kovač"}, {"given_name", "Dana"}, {"family_name", "Kovač"},
           {"organization", "Contoso d.o.o."}, {"phone", "+385 1 234 5678"}, {"email", "dana.kovac@contoso.hr"}},
          {{"name", "Ola Nordmann"}, {"given_name", "Ola"}, {"family_name", "Nordmann"}, {"city", "Oslo"},
           {"country", "NO"}, {"email", "ola@example.no"}}}},
        {"phone-3.0.vcf", {"--format", "vcard"},
         {{{"name", "Łukasz Żółć"}, {"given_name", "Łukasz"}, {"family_name", "Żółć"},
           {"organization", "Żabka Polska sp. z o.o."}, {"address1", "ul. Stanisława Żółkiewskiego 12"},
           {"city", "Poznań"}, {"postal_code", "61-001"}, {"country", "PL"}, {"phone", "+48 61 123 45 67"},
           {"mobile", "+48 601 234 567"}, {"email", "lukasz.zolc@zabka.pl"}, {"type", "Klienc"}},
          {{"name", "Acme, Widgets ; Co"}, {"organization", "Acme, Widgets ; Co"}, {"address1", "Riverside Park"},
           {"address2", "Wharf Road"}, {"address3", "Unit 5, Block B, PO Box 123"}, {"city", "London"},
           {"postal_code", "SE1 7PB"}, {"country", "GB"}, {"fax", "+44 20 7946 0018"}},
          {{"name", "Nordisk Handel AB"}, {"organization", "Nordisk Handel AB"}, {"address1", "Kungsportsavenyen 1"},
           {"city", "Göteborg"}, {"postal_code", "411 01"}, {"country", "SE"}},
          {{"name", "Dr. Alexandros Papadopoulos"}, {"given_name", "Alexandros"}, {"family_name", "Papadopoulos"},
           {"address1", "Odos Ermou 5"}, {"city", "Athina"}, {"region", "Attiki"}, {"postal_code", "105 63"},
           {"country", "GR"}, {"phone", "+30 210 123 4567"}, {"email", "alex@example.gr"}},
          // An empty FN: the name from N.
          {{"name", "John Smith"}, {"given_name", "John"}, {"family_name", "Smith"}, {"mobile", "+1 555 0100"}}}},
        {"phone-2.1.vcf", {"--format", "vcard"},
         {{{"name", "Małgorzata Wiśniewska"}, {"given_name", "Małgorzata"}, {"family_name", "Wiśniewska"},
           {"organization", "Biuro Rachunkowe Wiśniewska"}, {"address1", "ulica Długa 15 m. 3"}, {"city", "Kraków"},
           {"region", "małopolskie"}, {"postal_code", "31-147"}, {"country", "PL"}, {"phone", "+48 12 345 67 89"},
           {"mobile", "+48 600 111 222"}, {"fax", "+48 12 345 67 90"}, {"email", "malgorzata@example.pl"}},
          {{"name", "Jürgen Müller"}, {"given_name", "Jürgen"}, {"family_name", "Müller"},
           {"address1", "Königstraße 5"}, {"city", "Stuttgart"}, {"postal_code", "70173"}, {"country", "DE"},
           {"phone", "+49 711 123456"}},
          // CHARSET=WINDOWS-1251 and KOI8-R.
          {{"name", "Иван Сидоров"}, {"given_name", "Иван"}, {"family_name", "Сидоров"},
           {"address1", "Ул. Тверская 7"}, {"city", "Москва"}, {"postal_code", "125009"}, {"country", "RU"},
           {"mobile", "+7 912 345 67 89"}}}},
        {"card-4.0.vcf", {"--format", "vcard"},
         {{{"name", "Zoë Ångström"}, {"given_name", "Zoë"}, {"family_name", "Ångström"}, {"address1", "Storgatan 3"},
           {"city", "Umeå"}, {"postal_code", "903 25"}, {"country", "SE"}, {"phone", "+46-90-12-34-56 ext. 12"},
           {"mobile", "+46-70-123-45-67"}, {"email", "zoe@example.se"}},
          // PREF=1 before PREF=2; the country only as CC=.
          {{"name", "Kim Lee"}, {"address1", "1 Main St"}, {"city", "Springfield"}, {"region", "IL"},
           {"postal_code", "62701"}, {"country", "US"}, {"phone", "+1-555-555-0100"}, {"email", "kim@example.com"}}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string base = "f" + std::to_string(n), again = "g" + std::to_string(n++);
        std::vector<std::string> args = {"import", "--create", "-b", base};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(Export(c.file));
        ToolRun r = RunTool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::vector<std::string>> want;
        for (const R& rec : c.records) want.push_back(Texts(rec));
        EXPECT_EQ(WideRecords(base.c_str()), want);

        ToolRun cards = RunTool({"export", "-b", base, "--format", "vcard"});
        ASSERT_EQ(cards.status, 0) << cards.err;
        r = RunTool({"import", "--create", "-b", again, "--format", "vcard"}, cards.out);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(WideRecords(again.c_str()), want);
    }
}

// Outlook saves its CSV in the machine's Windows code page, without a mark.
// Read as UTF-8 it is refused with the encoding to try; --encoding
// windows-1252 reads it whole; latin1 (wrong for the ’ it holds) is refused,
// not stored as a control character.  A file that is UTF-8 under an 8-bit
// --encoding is refused before it becomes "FranÃ§ois", on either kind of
// pair; with UTF-8's byte-order mark it is read as UTF-8 whatever
// --encoding says.
TEST(WideImport, AFileInWindows1252AndAWrongGuessOfTheEncoding) {
    ScratchDir dir;
    WideSetting wide;
    const std::string cp1252 = Export("outlook-windows-1252.csv");
    ASSERT_EQ(RunTool({"import", "--create"}, "name\nAnn\n").status, 0);
    const std::string before = ReadFile("maillst_.DAT");
    const std::string utf8 = "Name,City\r\nFran\xC3\xA7ois,K\xC3\xB6ln\r\n";
    const Refusal refused[] = {
        {{cp1252}, "", "line 2, field 2 (First Name + Middle Name + Last Name): name: not UTF-8 (byte 0xE7 at "
                       "position 5); it reads as Windows-1252 (\"François Lefèvre\"): try --encoding windows-1252"},
        {{"--encoding", "latin1", cp1252}, "", "control character U+0092"},
        {{"--encoding", "windows-1252"}, utf8,
         "line 2, field 1 (Name): \"François\" is UTF-8 (read as Windows-1252 it would be \"FranÃ§ois\"): leave "
         "--encoding out; nothing was added"},
        {{"--encoding", "latin1"}, utf8, "\"François\" is UTF-8 (read as Latin-1"},
    };
    ExpectRefused(refused, before);

    ToolRun r = RunTool({"import", "--create", "-b", "ansi", "--encoding", "windows-1252", cp1252});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunTool({"import", "--create", "-b", "utf8", Export("outlook.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto want = WideRecords("utf8");
    ASSERT_EQ(want.size(), 7u);
    EXPECT_EQ(want[4][1], "Siobhán O’Brien");
    // The same contacts but the last two (whose letters Windows-1252 lacks).
    EXPECT_EQ(WideRecords("ansi"), std::vector(want.begin(), want.begin() + 5));
    r = RunTool({"import", "--create", "-b", "mark", "--encoding", "windows-1252", Export("outlook.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(WideRecords("mark"), want);

    unsetenv("TALLOWAY_RECORD");
    r = RunTool({"import", "--create", "-b", "classic", "--encoding", "windows-1252"}, utf8);
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Has(r.err, "\"François\" is UTF-8 (read as Windows-1252")) << r.err;
    r = RunTool({"import", "--create", "-b", "classic", "--encoding", "windows-1252"}, "\xEF\xBB\xBF" + utf8);
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
