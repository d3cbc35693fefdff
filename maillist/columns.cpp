// columns.cpp - which column of an input file fills which field.
//
// A header name is reduced to its key: ASCII letters folded to lower case,
// digits and bytes above 0x7F kept, everything else (blanks, punctuation)
// dropped.  The key is looked up in one table of aliases; a key the table
// lacks leaves its column out.  Address columns come in groups (the plain
// one, then the address books' numbered and Home/Business/Other groups),
// because a row must take street, city, state and zip from the same address.
#include <algorithm>
#include <cctype>

#include "maillist/record.h"
#include "maillist/match.h"
#include "maillist/columns.h"
#include "maillist/import_rules.h"

namespace maillist {

namespace {

// Fields by their names in the record's description (record.h), as the
// slots the plan's arrays go by.
using enum Field;
constexpr int F(Field f) { return static_cast<int>(FieldSlot(f)); }

// The fields an address part fills, the first the kind has: the classic
// kind's state and zip, the wide kind's region and postal code.  The PO box
// has no field of its own: on a kind with three address lines it takes a
// free line (AddressLines).
constexpr Field kNone = Field::Changed;   // never an address part's field
constexpr std::array<std::array<Field, 2>, kAddressParts> kPartFields{{
    {Address1, kNone}, {Address2, kNone}, {Address3, kNone}, {Address3, kNone},
    {City, kNone}, {State, Region}, {Zip, PostalCode}, {Country, kNone},
}};

// The field (its slot) an address part fills in the kind, or -1.
int PartField(const RecordKind& kind, int part) {
    for (Field f : kPartFields[static_cast<size_t>(part)])
        if (f != kNone && FindField(kind, f)) return F(f);
    return -1;
}

std::string Key(std::string_view name) {
    std::string k;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') k += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) k += static_cast<char>(c);
    }
    return k;
}

struct Alias {
    const char* key;
    ColumnUse use;
    int target;   // Field: the field's slot; NamePart: 0..2; Address: the part
};

// Columns outside any address group.  A key may stand twice: the first
// whose field the kind has is taken (a mobile phone is the wide kind's
// mobile, the classic kind's phone).  An alias of a field the kind lacks
// leaves its column out with a notice, as an unknown name does.
constexpr Alias kAliases[] = {
    {"entry", ColumnUse::Field, F(Entry)},        {"entryno", ColumnUse::Field, F(Entry)},
    {"entrynumber", ColumnUse::Field, F(Entry)},  {"id", ColumnUse::Field, F(Entry)},
    {"no", ColumnUse::Field, F(Entry)},           {"number", ColumnUse::Field, F(Entry)},
    {"name", ColumnUse::Field, F(Name)},          {"fullname", ColumnUse::Field, F(Name)},
    {"displayname", ColumnUse::Field, F(Name)},
    {"firstname", ColumnUse::NamePart, 0},      {"givenname", ColumnUse::NamePart, 0},
    {"middlename", ColumnUse::NamePart, 1},     {"additionalname", ColumnUse::NamePart, 1},
    {"lastname", ColumnUse::NamePart, 2},       {"familyname", ColumnUse::NamePart, 2},
    {"surname", ColumnUse::NamePart, 2},
    {"street", ColumnUse::Address, kStreet},    {"address", ColumnUse::Address, kStreet},
    {"address1", ColumnUse::Address, kStreet},  {"addressline1", ColumnUse::Address, kStreet},
    {"streetaddress", ColumnUse::Address, kStreet},
    {"address2", ColumnUse::Address, kStreet2}, {"addressline2", ColumnUse::Address, kStreet2},
    {"address3", ColumnUse::Address, kStreet3}, {"addressline3", ColumnUse::Address, kStreet3},
    {"pobox", ColumnUse::Address, kPoBox},
    {"city", ColumnUse::Address, kTown},        {"town", ColumnUse::Address, kTown},
    {"state", ColumnUse::Address, kRegion},     {"province", ColumnUse::Address, kRegion},
    {"region", ColumnUse::Address, kRegion},    {"county", ColumnUse::Address, kRegion},
    {"stateprovince", ColumnUse::Address, kRegion},
    {"stateorprovince", ColumnUse::Address, kRegion},
    {"zip", ColumnUse::Address, kPostcode},     {"zipcode", ColumnUse::Address, kPostcode},
    {"zippostalcode", ColumnUse::Address, kPostcode},
    {"postalzipcode", ColumnUse::Address, kPostcode},
    {"zippostcode", ColumnUse::Address, kPostcode},
    {"postalcode", ColumnUse::Address, kPostcode}, {"postcode", ColumnUse::Address, kPostcode},
    {"country", ColumnUse::Address, kCountry},  {"countryregion", ColumnUse::Address, kCountry},
    {"countrycode", ColumnUse::Address, kCountry},
    {"phone", ColumnUse::Field, F(Phone)},        {"telephone", ColumnUse::Field, F(Phone)},
    {"tel", ColumnUse::Field, F(Phone)},          {"phonenumber", ColumnUse::Field, F(Phone)},
    {"homephone", ColumnUse::Field, F(Phone)},    {"businessphone", ColumnUse::Field, F(Phone)},
    {"primaryphone", ColumnUse::Field, F(Phone)}, {"mobilephone", ColumnUse::Field, F(Mobile)},
    {"mobilephone", ColumnUse::Field, F(Phone)},
    {"mobile", ColumnUse::Field, F(Mobile)},      {"cellphone", ColumnUse::Field, F(Mobile)},
    {"cell", ColumnUse::Field, F(Mobile)},
    // The address books' other numbers, after the ones above: the phone of
    // a contact that has only one of these.
    {"companymainphone", ColumnUse::Field, F(Phone)}, {"businessphone2", ColumnUse::Field, F(Phone)},
    {"homephone2", ColumnUse::Field, F(Phone)},       {"otherphone", ColumnUse::Field, F(Phone)},
    {"carphone", ColumnUse::Field, F(Phone)},
    {"fax", ColumnUse::Field, F(Fax)},            {"businessfax", ColumnUse::Field, F(Fax)},
    {"homefax", ColumnUse::Field, F(Fax)},        {"otherfax", ColumnUse::Field, F(Fax)},
    {"email", ColumnUse::Field, F(Email)},        {"emailaddress", ColumnUse::Field, F(Email)},
    {"mail", ColumnUse::Field, F(Email)},         {"email1value", ColumnUse::Field, F(Email)},
    {"email2value", ColumnUse::Field, F(Email)},  {"email2address", ColumnUse::Field, F(Email)},
    {"email3value", ColumnUse::Field, F(Email)},  {"email3address", ColumnUse::Field, F(Email)},
    {"type", ColumnUse::Field, F(Type)},          {"category", ColumnUse::Field, F(Type)},
    {"group", ColumnUse::Field, F(Type)},
    // Lists of categories (Outlook's "Business;Customers", Google's
    // "* myContacts ::: Friends") give the type of a kind whose type holds
    // more than a 3-letter code; the classic kind leaves them out, as it
    // always has (most rows' first category would not fit its 3 bytes).
    {"categories", ColumnUse::Categories, F(Type)}, {"labels", ColumnUse::Categories, F(Type)},
    {"groupmembership", ColumnUse::Categories, F(Type)},
    {"donotmail", ColumnUse::Field, F(DoNotMail)}, {"changed", ColumnUse::Field, F(Changed)},
    {"company", ColumnUse::Organisation, 0},    {"companyname", ColumnUse::Organisation, 0},
    {"organization", ColumnUse::Organisation, 0}, {"organisation", ColumnUse::Organisation, 0},
    {"organizationname", ColumnUse::Organisation, 0}, {"organisationname", ColumnUse::Organisation, 0},
    {"organization1name", ColumnUse::Organisation, 0},
};

// Whether the kind takes an alias: a field alias needs the field, an
// address part its field, a list of categories a type wider than 3 bytes.
bool KindTakes(const RecordKind& kind, const Alias& a) {
    switch (a.use) {
        case ColumnUse::Field: return FindField(kind, static_cast<Field>(a.target)) != nullptr;
        case ColumnUse::Address: return PartField(kind, a.target) >= 0;
        case ColumnUse::Categories: {
            const RecordField* t = FindField(kind, Type);
            return t && t->width > 3;
        }
        default: return true;
    }
}

constexpr bool SameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

// A field's column name compared as a header name is ("given_name" is
// "givenname").
constexpr bool SameKey(const char* key, const char* name) {
    for (;; ++name) {
        if (*name == '_') continue;
        if (*key != *name) return false;
        if (*key == '\0') return true;
        ++key;
    }
}

// Every field's own column name (lower-case letters, digits and '_') is an
// alias of that field, of each kind, so that what export writes, import
// reads.
constexpr bool OwnNamesAreAliases(const RecordKind& kind) {
    for (const RecordField& f : kind.fields) {
        bool found = false;
        for (const Alias& a : kAliases)
            if (SameKey(a.key, f.name) &&
                ((a.use == ColumnUse::Field && a.target == F(f.id)) ||
                 (a.use == ColumnUse::NamePart && (f.id == GivenName || f.id == FamilyName)) ||
                 (a.use == ColumnUse::Organisation && f.id == Organization) ||
                 (a.use == ColumnUse::Address && (kPartFields[static_cast<size_t>(a.target)][0] == f.id ||
                                                  kPartFields[static_cast<size_t>(a.target)][1] == f.id))))
                found = true;
        if (!found) return false;
    }
    return true;
}
static_assert(OwnNamesAreAliases(kClassicKind) && OwnNamesAreAliases(kWideKind),
              "each field's column name must be among its aliases");

// The address groups of the address books: a prefix, then a part.
struct GroupPart {
    const char* suffix;
    int part;
};
constexpr GroupPart kGroupParts[] = {
    {"street", kStreet},       {"street2", kStreet2},          {"extendedaddress", kStreet2},
    {"street3", kStreet3},     {"pobox", kPoBox},              {"addresspobox", kPoBox},
    {"city", kTown},           {"state", kRegion},             {"region", kRegion},
    {"postalcode", kPostcode}, {"zip", kPostcode},
    {"country", kCountry},     {"countryregion", kCountry},
};
// Outlook's groups in their order of preference.  The numbered groups of
// Google's export ("Address 1 - Street") are recognised by their digits.
constexpr const char* kNamedGroups[] = {"home", "business", "other"};

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

constexpr int kGroupLabel = -1;   // the part of "Address 1 - Type" / "- Label"
constexpr int kGroupFormatted = -2;   // the part of "Address 1 - Formatted"

// The group (1 + n for "address N - ...", 100 + i for the named groups) and
// part (or kGroupLabel) of a key; false when it is no grouped address column.
bool GroupedAddress(const std::string& key, int& group, int& part) {
    std::string rest;
    if (StartsWith(key, "address") && key.size() > 7 && std::isdigit(static_cast<unsigned char>(key[7]))) {
        size_t i = 7;
        int n = 0;
        while (i < key.size() && std::isdigit(static_cast<unsigned char>(key[i])) && n < 1000) n = n * 10 + (key[i++] - '0');
        if (i == key.size()) return false;   // "Address 2" alone is the second line
        group = 1 + n;
        rest = key.substr(i);
    } else {
        bool found = false;
        for (int g = 0; g < 3 && !found; ++g)
            if (StartsWith(key, kNamedGroups[g])) {
                group = 100 + g;
                rest = key.substr(std::string_view(kNamedGroups[g]).size());
                found = true;
            }
        if (!found) return false;
    }
    for (const GroupPart& gp : kGroupParts)
        if (rest == gp.suffix) {
            part = gp.part;
            return true;
        }
    if (group < 100 && (rest == "type" || rest == "label")) {
        part = kGroupLabel;
        return true;
    }
    if (group < 100 && rest == "formatted") {
        part = kGroupFormatted;
        return true;
    }
    return false;
}

// "Phone 1 - Value" and its "Phone 1 - Type" / "Phone 1 - Label".
bool NumberedPhone(const std::string& key, int& n, bool& isKind) {
    if (!StartsWith(key, "phone") || key.size() < 6 || !std::isdigit(static_cast<unsigned char>(key[5]))) return false;
    size_t i = 5;
    n = 0;
    while (i < key.size() && std::isdigit(static_cast<unsigned char>(key[i])) && n < 1000) n = n * 10 + (key[i++] - '0');
    std::string rest = key.substr(i);
    if (rest == "value") isKind = false;
    else if (rest == "type" || rest == "label") isKind = true;
    else return false;
    return true;
}

std::string Trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

// Where the first CR or LF of s is, or npos (two scans for one byte each:
// find_first_of would look up every byte in the set).
size_t LineBreakAt(std::string_view s) { return std::min(s.find('\r'), s.find('\n')); }

bool HasValue(const std::vector<std::string>& row, int column) {
    return column >= 0 && static_cast<size_t>(column) < row.size() && !row[static_cast<size_t>(column)].empty();
}

const std::string& Cell(const std::vector<std::string>& row, int column) {
    static const std::string empty;
    return HasValue(row, column) ? row[static_cast<size_t>(column)] : empty;
}

bool Contains(const std::string& text, std::string_view word) { return Key(text).find(word) != std::string::npos; }

void Take(FieldValue& v, const ColumnPlan& plan, const std::vector<std::string>& row, int column) {
    (void)plan;
    v.text = Cell(row, column);
    v.column = column;
    v.label.clear();   // ColumnLabel gives it when a message needs it
}

// Several values in one cell, as an address book's export writes them.
constexpr std::string_view kSeveral = " ::: ";

std::vector<std::string> SplitSeveral(const std::string& cell) {
    std::vector<std::string> out;
    for (size_t from = 0;;) {
        size_t at = cell.find(kSeveral, from);
        out.push_back(Trimmed(std::string_view(cell).substr(from, at == std::string::npos ? at : at - from)));
        if (at == std::string::npos) break;
        from = at + kSeveral.size();
    }
    return out;
}

// The first of the values of a cell.
std::string_view FirstOfSeveral(const std::string& cell) {
    return std::string_view(cell).substr(0, cell.find(kSeveral));
}

// An X.500 name as an Exchange server gives its users' addresses.
bool DirectoryName(const std::string& t) { return t.size() > 3 && t[0] == '/' && (t[1] == 'o' || t[1] == 'O') && t[2] == '='; }

// The "... Display Name" column beside an "... Address" column, or -1.
int DisplayNameColumn(const ColumnPlan& plan, int column) {
    std::string want = Key(plan.header[static_cast<size_t>(column)]);
    constexpr std::string_view kAddress = "address";
    if (want.size() < kAddress.size() || want.compare(want.size() - kAddress.size(), kAddress.size(), kAddress) != 0)
        return -1;
    want.replace(want.size() - kAddress.size(), kAddress.size(), "displayname");
    for (size_t d = 0; d < plan.header.size(); ++d)
        if (Key(plan.header[d]) == want) return static_cast<int>(d);
    return -1;
}

// The e-mail address in the last brackets of a display name, or "".
std::string Bracketed(const std::string& shown) {
    const size_t open = shown.rfind('('), close = shown.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    std::string address = Trimmed(std::string_view(shown).substr(open + 1, close - open - 1));
    return address.find('@') != std::string::npos && address.find(' ') == std::string::npos ? address : "";
}

}  // namespace

std::string ColumnLabel(const ColumnPlan& plan, int column) {
    if (column < 0 || static_cast<size_t>(column) >= plan.header.size()) return "";
    std::string out;
    for (char c : plan.header[static_cast<size_t>(column)])
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return out;
}

bool PlanColumns(const std::vector<std::string>& header, const std::vector<std::string>& maps, ColumnPlan& plan,
                 std::string& err, const RecordKind& kind) {
    plan = ColumnPlan{};
    plan.kind = &kind;
    plan.header = header;
    const int n = static_cast<int>(header.size());
    std::vector<std::string> keys;
    for (const std::string& h : header) keys.push_back(Key(h));

    // --map first: it settles its columns and overrides the fields it names.
    std::vector<bool> settled(static_cast<size_t>(n), false);
    std::array<std::vector<int>, kFieldSlots> mapped;
    std::array<std::string, kFieldSlots> mappedBy;   // the column text of the mapping that took the field
    auto find = [&](const std::string& column) {
        for (int c = 0; c < n; ++c)
            if (header[static_cast<size_t>(c)] == column) return c;
        for (int c = 0; c < n; ++c)
            if (!keys[static_cast<size_t>(c)].empty() && keys[static_cast<size_t>(c)] == Key(column)) return c;
        return -1;
    };
    for (const std::string& m : maps) {
        size_t eq = m.rfind('=');
        if (eq == std::string::npos) {
            err = "--map " + m + ": not Column=field";
            return false;
        }
        std::string column = Trimmed(std::string_view(m).substr(0, eq));
        std::string field = Trimmed(std::string_view(m).substr(eq + 1));
        int f = -1;
        if (!field.empty()) {
            const int at = FieldByName(field, kind);
            if (at < 0) {
                err = "--map " + m + ": no field is called \"" + field + "\" (the fields are " + FieldNameList(kind) +
                      ")";
                return false;
            }
            f = F(kind.fields[static_cast<size_t>(at)].id);
        }
        // The columns: one, or "A+B" joined (a column whose own name holds
        // a "+" is found whole first).
        std::vector<int> cols;
        if (int at = find(column); at >= 0) {
            cols.push_back(at);
        } else if (column.find('+') != std::string::npos) {
            for (size_t from = 0;;) {
                size_t plus = column.find('+', from);
                std::string part = Trimmed(std::string_view(column).substr(from, plus - from));
                int c = find(part);
                if (c < 0) {
                    err = "--map " + m + ": the header has no column \"" + part + "\"";
                    return false;
                }
                cols.push_back(c);
                if (plus == std::string::npos) break;
                from = plus + 1;
            }
        } else {
            err = "--map " + m + ": the header has no column \"" + column + "\"";
            return false;
        }
        for (int c : cols) settled[static_cast<size_t>(c)] = true;
        if (f < 0) continue;
        if (!mapped[static_cast<size_t>(f)].empty()) {
            err = "--map " + m + ": " + field + " is taken from \"" + mappedBy[static_cast<size_t>(f)] +
                  "\" already; one mapping names a field (--map '" + mappedBy[static_cast<size_t>(f)] + "+" + column +
                  "=" + field + "' joins the columns)";
            return false;
        }
        mappedBy[static_cast<size_t>(f)] = column;
        mapped[static_cast<size_t>(f)] = cols;
        if (cols.size() > 1) plan.joined[static_cast<size_t>(f)] = cols;
    }

    // The groups as found, keyed by their number; group 0 is the plain one.
    std::vector<std::pair<int, AddressGroup>> groups;
    auto group = [&](int id) -> AddressGroup& {
        for (auto& [gid, g] : groups)
            if (gid == id) return g;
        groups.emplace_back(id, AddressGroup{});
        return groups.back().second;
    };
    std::vector<std::pair<int, TypedPhone>> phones;   // by their number
    std::vector<size_t> rank(static_cast<size_t>(n), 0);   // of a direct column: its alias's place in the table
    bool any = false;
    for (int c = 0; c < n; ++c) {
        if (settled[static_cast<size_t>(c)]) continue;
        const std::string& k = keys[static_cast<size_t>(c)];
        bool used = false;
        for (const Alias& a : kAliases) {
            if (k != a.key || !KindTakes(kind, a)) continue;
            used = true;
            if (a.use == ColumnUse::Field || a.use == ColumnUse::Categories) {
                if (a.use == ColumnUse::Categories) plan.categories.push_back(c);
                plan.direct[static_cast<size_t>(a.target)].push_back(c);
                rank[static_cast<size_t>(c)] = static_cast<size_t>(&a - kAliases);
            }
            else if (a.use == ColumnUse::NamePart && plan.nameParts[static_cast<size_t>(a.target)] < 0)
                plan.nameParts[static_cast<size_t>(a.target)] = c;
            else if (a.use == ColumnUse::Address && group(0).column[static_cast<size_t>(a.target)] < 0)
                group(0).column[static_cast<size_t>(a.target)] = c;
            else if (a.use == ColumnUse::Organisation)
                plan.organisation.push_back(c);
            else used = false;   // a second column for a part already taken
            break;
        }
        int g = 0, part = 0, pn = 0;
        bool isKind = false;
        if (!used && GroupedAddress(k, g, part) && part == kGroupLabel) {
            if (group(g).label < 0) group(g).label = c, used = true;
        } else if (!used && GroupedAddress(k, g, part) && part == kGroupFormatted) {
            // Taken only where an address of free lines has room: a kind
            // with three address lines.
            if (FindField(kind, Address3) && group(g).formatted < 0) group(g).formatted = c, used = true;
        } else if (!used && GroupedAddress(k, g, part) && PartField(kind, part) >= 0 &&
                   group(g).column[static_cast<size_t>(part)] < 0) {
            group(g).column[static_cast<size_t>(part)] = c;
            if (g >= 100) group(g).name = kNamedGroups[g - 100];
            used = true;
        } else if (!used && NumberedPhone(k, pn, isKind)) {
            auto it = std::find_if(phones.begin(), phones.end(), [&](const auto& p) { return p.first == pn; });
            if (it == phones.end()) it = phones.insert(phones.end(), {pn, TypedPhone{}});
            int& slot = isKind ? it->second.kind : it->second.value;
            if (slot < 0) {
                slot = c;
                used = true;
            }
        }
        if (used) any = true;
        else plan.unmatched.push_back(c);
    }

    // Of two columns for one field the one whose name comes first in the
    // table is taken first (Home Phone before Business Phone, Business Fax
    // before Home Fax), wherever the file puts them.
    for (auto& cols : plan.direct)
        std::stable_sort(cols.begin(), cols.end(), [&](int a, int b) {
            return rank[static_cast<size_t>(a)] < rank[static_cast<size_t>(b)];
        });

    // A mapped field has no other source; a mapped address part replaces
    // the plain group's.
    for (int f = 0; f < kFieldSlots; ++f) {
        const auto& cols = mapped[static_cast<size_t>(f)];
        if (cols.empty()) continue;
        any = true;
        int part = -1;
        for (int p = 0; p < kAddressParts && part < 0; ++p)
            if (PartField(kind, p) == f) part = p;
        if (part >= 0) {
            int& slot = group(0).column[static_cast<size_t>(part)];
            if (slot >= 0 && slot != cols.front()) plan.unmatched.push_back(slot);
            slot = cols.front();
            continue;
        }
        plan.direct[static_cast<size_t>(f)] = cols;
        std::erase_if(plan.categories, [&](int c) { return f == F(Type) && c != cols.front(); });
        // The name's own column; the parts still give a kind's given and
        // family name.
        if (f == F(Name)) plan.nameFromParts = false;
        if (f == F(Phone) || f == F(Fax) || f == F(Mobile)) plan.phones.clear(), phones.clear();
    }
    // The kind's own columns and nothing else, the name among them (as
    // export writes them): taken as they stand, so that an empty name
    // stays empty.  A file of given and family names without a name
    // column still gets the name from them.
    const auto own = [&](const std::string& k) {
        return std::any_of(kind.fields.begin(), kind.fields.end(),
                           [&](const RecordField& f) { return SameKey(k.c_str(), f.name); });
    };
    plan.literal = &kind == &kWideKind && maps.empty() && std::all_of(keys.begin(), keys.end(), own) &&
                   std::find(keys.begin(), keys.end(), "name") != keys.end();
    if (!any) {
        err = "no column of the header names a field (use --map, or --no-header for rows in the standard order)";
        return false;
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [gid, g] : groups) plan.addresses.push_back(g);
    std::stable_sort(phones.begin(), phones.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [pn, p] : phones)
        if (p.value >= 0) plan.phones.push_back(p);
        else plan.unmatched.push_back(p.kind);
    std::sort(plan.unmatched.begin(), plan.unmatched.end());
    // "E-mail 1 - Value" beside its "E-mail 1 - Type" / "- Label".
    plan.labelOf.assign(static_cast<size_t>(n), -1);
    for (int c = 0; c < n; ++c) {
        const std::string& k = keys[static_cast<size_t>(c)];
        if (!StartsWith(k, "email") || k.size() < 11 || k.compare(k.size() - 5, 5, "value") != 0) continue;
        const std::string stem = k.substr(0, k.size() - 5);
        for (int d = 0; d < n; ++d)
            if (keys[static_cast<size_t>(d)] == stem + "type" || keys[static_cast<size_t>(d)] == stem + "label")
                plan.labelOf[static_cast<size_t>(c)] = d;
    }
    return true;
}

ColumnPlan StandardPlan(const RecordKind& kind) {
    ColumnPlan plan;
    plan.kind = &kind;
    plan.literal = &kind == &kWideKind;
    AddressGroup g;
    for (size_t c = 0; c < kind.fields.size(); ++c) {
        const int f = F(kind.fields[c].id);
        plan.header.emplace_back(kind.fields[c].name);
        bool address = false;
        for (int p = 0; p < kAddressParts && !address; ++p)
            if (p != kPoBox && PartField(kind, p) == f) {
                g.column[static_cast<size_t>(p)] = static_cast<int>(c);
                address = true;
            }
        if (address) continue;
        if (f == F(GivenName)) plan.nameParts[0] = static_cast<int>(c);
        else if (f == F(FamilyName)) plan.nameParts[2] = static_cast<int>(c);
        else plan.direct[static_cast<size_t>(f)].push_back(static_cast<int>(c));
    }
    plan.addresses.push_back(g);
    return plan;
}

bool ParsePrefer(std::string_view name, Prefer& prefer) {
    std::string k = Key(name);
    if (k == "home") prefer = Prefer::Home;
    else if (k == "work") prefer = Prefer::Work;
    else return false;
    return true;
}

void ApplyPlan(const ColumnPlan& plan, const std::vector<std::string>& row, FieldValues& out, RowExtras* extras) {
    const RecordKind& kind = *plan.kind;
    for (FieldValue& v : out) {   // keeps the strings' room for the next row
        v.text.clear();
        v.column = -1;
        v.label.clear();
    }
    if (extras) {
        extras->organisation = FieldValue{};
        extras->several.clear();
    }
    // A label that says what the preference asks for.
    auto wanted = [&](const std::string& label) {
        if (plan.prefer == Prefer::First || label.empty()) return false;
        std::string k = Key(label);
        if (plan.prefer == Prefer::Home) return k.find("home") != std::string::npos;
        return k.find("work") != std::string::npos || k.find("business") != std::string::npos;
    };
    // The value of a cell for a field: the one of several that the
    // preference picks by the label cell's matching part, else the first.
    auto take = [&](FieldValue& v, int column, int labelColumn, const std::string& ownLabel) {
        Take(v, plan, row, column);
        if (v.text.find(kSeveral) == std::string::npos) return;
        std::vector<std::string> values = SplitSeveral(v.text);
        std::vector<std::string> labels = SplitSeveral(Cell(row, labelColumn));
        size_t pick = 0;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string& label = labels.size() == values.size() ? labels[i] : ownLabel;
            if (wanted(label)) {
                pick = i;
                break;
            }
        }
        v.text = values[pick];
        if (extras) {
            SeveralValues sv{column, values[pick], {}};
            for (size_t i = 0; i < values.size(); ++i)
                if (i != pick) sv.rest.push_back(values[i]);
            extras->several.push_back(std::move(sv));
        }
    };
    // Of the columns that may feed a field, the first holding a value whose
    // label (its own name) the preference asks for, else the first holding
    // one.
    auto labelOf = [&](int c) {
        return static_cast<size_t>(c) < plan.labelOf.size() ? plan.labelOf[static_cast<size_t>(c)] : -1;
    };
    auto choose = [&](const std::vector<int>& cols) {
        int first = -1;
        for (int c : cols)
            if (HasValue(row, c)) {
                if (wanted(plan.header[static_cast<size_t>(c)]) || wanted(Cell(row, labelOf(c)))) return c;
                if (first < 0) first = c;
            }
        return first;
    };
    for (int f = 0; f < kFieldSlots; ++f) {
        const auto& cols = plan.direct[static_cast<size_t>(f)];
        int c = choose(cols);
        if (c < 0 && !cols.empty()) c = cols.front();
        if (c < 0) continue;
        if (std::find(plan.categories.begin(), plan.categories.end(), c) != plan.categories.end()) {
            // A list of categories gives its first (not one of " ::: ").
            Take(out[static_cast<size_t>(f)], plan, row, c);
            out[static_cast<size_t>(f)].text = FirstCategory(out[static_cast<size_t>(f)].text);
            continue;
        }
        take(out[static_cast<size_t>(f)], c, labelOf(c), plan.header[static_cast<size_t>(c)]);
    }

    // An address book on an Exchange server exports its own users' e-mail
    // as the server's directory name ("/o=ExchangeLabs/ou=.../cn=
    // Recipients/cn=ann...", E-mail Type "EX"): the address itself instead,
    // from the first e-mail column that holds one, or from the brackets of
    // its "... Display Name" ("Ann Smith (ann@example.com)").
    if (FindField(kind, Email) && DirectoryName(out[F(Email)].text))
        for (int c : plan.direct[F(Email)]) {
            if (!HasValue(row, c)) continue;
            if (!DirectoryName(Cell(row, c))) {
                Take(out[F(Email)], plan, row, c);
                break;
            }
            const int d = DisplayNameColumn(plan, c);
            if (std::string address = Bracketed(Cell(row, d)); !address.empty()) {
                out[F(Email)] = FieldValue{address, d, ""};
                break;
            }
        }

    // A kind's given and family name from their columns.
    const std::pair<Field, int> ownParts[] = {{GivenName, 0}, {FamilyName, 2}};
    for (const auto& [field, part] : ownParts) {
        const int c = plan.nameParts[static_cast<size_t>(part)];
        FieldValue& v = out[FieldSlot(field)];
        if (c >= 0 && FindField(kind, field) && plan.direct[FieldSlot(field)].empty() && plan.joined[FieldSlot(field)].empty())
            take(v, c, -1, plan.header[static_cast<size_t>(c)]);
    }

    // The name from its parts when no name column holds one.
    if (plan.nameFromParts && !plan.literal && out[F(Name)].text.empty()) {
        std::string joined, label;
        int first = -1;
        for (int c : plan.nameParts) {
            if (c < 0) continue;
            if (first < 0) first = c;
            label += (label.empty() ? "" : " + ") + ColumnLabel(plan, c);
            std::string part = Trimmed(FirstOfSeveral(Cell(row, c)));
            if (part.empty()) continue;
            joined += (joined.empty() ? "" : " ") + part;
        }
        if (first >= 0) out[F(Name)] = FieldValue{joined, first, label};
    }

    // Phones of the numbered kind: a fax when the kind says so; the one the
    // preference asks for before the others.
    // A pager is nobody's phone to call: its number only when there is no
    // other.
    for (int pass = 0; pass < 3; ++pass)
        for (const TypedPhone& p : plan.phones) {
            if (!HasValue(row, p.value)) continue;
            const std::string& kind = Cell(row, p.kind);
            if ((pass == 0 && !wanted(kind)) || Contains(kind, "pager") != (pass == 2)) continue;
            int f = Contains(kind, "fax") ? F(Fax) : F(Phone);
            if (f == F(Phone) && (Contains(kind, "mobile") || Contains(kind, "cell")) && FindField(*plan.kind, Mobile))
                f = F(Mobile);
            if (out[static_cast<size_t>(f)].text.empty()) take(out[static_cast<size_t>(f)], p.value, p.kind, kind);
        }

    // The first address group with a street (the one the preference asks
    // for before the others), else the first with anything.
    auto groupLabel = [&](const AddressGroup& g) -> const std::string& {
        return g.label >= 0 ? Cell(row, g.label) : g.name;
    };
    const AddressGroup* chosen = nullptr;
    for (int pass = 0; pass < 2 && !chosen; ++pass)
        for (const AddressGroup& g : plan.addresses)
            if (HasValue(row, g.column[kStreet]) && (pass == 1 || wanted(groupLabel(g)))) {
                chosen = &g;
                break;
            }
    for (const AddressGroup& g : plan.addresses) {
        if (chosen) break;
        for (int c : g.column)
            if (HasValue(row, c)) chosen = &g;
        if (HasValue(row, g.formatted)) chosen = &g;
    }
    if (!chosen && !plan.addresses.empty()) chosen = &plan.addresses.front();
    // The parts that are lines of the address go in order into the lines a
    // kind has (a kind with three lines: AddressLines, unless the columns
    // are its own).
    const bool threeLines = FindField(kind, Address3) != nullptr && !plan.literal;
    std::array<FieldValue, 4> lines;   // street, street 2, street 3, PO box
    if (chosen)
        for (int p = 0; p < kAddressParts; ++p) {
            const int col = chosen->column[static_cast<size_t>(p)];
            if (col < 0) continue;
            const int f = PartField(kind, p);
            if (p <= kPoBox && (threeLines || p == kPoBox))
                take(lines[static_cast<size_t>(p)], col, chosen->label, groupLabel(*chosen));
            else if (f >= 0) take(out[static_cast<size_t>(f)], col, chosen->label, groupLabel(*chosen));
        }
    // An address held only as its formatted lines (an address book keeps
    // one typed as free text so): the lines into the address lines, the
    // last one into the country when it names one.
    if (threeLines && chosen && HasValue(row, chosen->formatted) &&
        std::none_of(chosen->column.begin(), chosen->column.end(), [&](int c) { return HasValue(row, c); })) {
        const int col = chosen->formatted;
        take(lines[kStreet], col, chosen->label, groupLabel(*chosen));
        std::string& text = lines[kStreet].text;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        const size_t br = text.find_last_of("\r\n");
        std::string code;
        if (br != std::string::npos && FindField(kind, Country) && CountryCode(Trimmed(text.substr(br + 1)), code) &&
            !code.empty()) {
            out[F(Country)] = FieldValue{Trimmed(text.substr(br + 1)), col, ""};
            text.erase(br);
        }
    }
    if (threeLines) {
        int first = -1;
        for (const FieldValue& l : lines)
            if (first < 0 && l.column >= 0) first = l.column;
        std::array<std::string, 3> put =
            AddressLines(lines[0].text, {lines[1].text, lines[2].text, lines[3].text});
        const Field into[3] = {Address1, Address2, Address3};
        for (size_t i = 0; i < 3; ++i) {
            // Each line names the column it came from when that is plain
            // (a line of its own); a street of several lines names the street.
            int col = first;
            for (const FieldValue& l : lines)
                if (!l.text.empty() && l.text == put[i]) col = l.column;
            if (first >= 0) out[FieldSlot(into[i])] = FieldValue{put[i], col, ""};
        }
    }

    // Joined columns: their values with one blank, the empty ones left out.
    for (int f = 0; f < kFieldSlots; ++f) {
        const auto& cols = plan.joined[static_cast<size_t>(f)];
        if (cols.empty()) continue;
        std::string joined, label;
        for (int c : cols) {
            label += (label.empty() ? "" : " + ") + ColumnLabel(plan, c);
            std::string part = Trimmed(FirstOfSeveral(Cell(row, c)));
            if (!part.empty()) joined += (joined.empty() ? "" : " ") + part;
        }
        out[static_cast<size_t>(f)] = FieldValue{joined, cols.front(), label};
    }

    // A street of two lines fills both address lines when the second has no
    // value of its own.
    std::string& street = out[F(Address1)].text;
    size_t br = FindField(kind, Address3) ? std::string::npos : LineBreakAt(street);
    if (br != std::string::npos && out[F(Address2)].text.empty()) {
        size_t next = br + (street.compare(br, 2, "\r\n") == 0 ? 2 : 1);
        std::string second = street.substr(next);
        if (LineBreakAt(second) == std::string::npos) {
            out[F(Address2)] = FieldValue{Trimmed(second), out[F(Address1)].column, out[F(Address1)].label};
            street = Trimmed(street.substr(0, br));
        }
    }

    if (extras) {
        int c = choose(plan.organisation);
        if (c >= 0) take(extras->organisation, c, -1, plan.header[static_cast<size_t>(c)]);
    }
}

}  // namespace maillist

namespace maillist {

std::array<std::string, 3> AddressLines(const std::string& street, const std::vector<std::string>& more) {
    std::vector<std::string> lines;
    for (size_t from = 0;;) {
        size_t br = street.find_first_of("\r\n", from);
        lines.push_back(Trimmed(std::string_view(street).substr(from, br == std::string::npos ? br : br - from)));
        if (br == std::string::npos) break;
        from = br + (street.compare(br, 2, "\r\n") == 0 ? 2 : 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (const std::string& m : more)
        if (std::string t = Trimmed(m); !t.empty()) lines.push_back(t);
    std::array<std::string, 3> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& into = out[std::min<size_t>(i, 2)];
        if (i > 2 && !lines[i].empty()) into += (into.empty() ? "" : ", ") + lines[i];
        else if (i <= 2) into = lines[i];
    }
    return out;
}

bool SystemGroup(std::string_view category) {
    const std::string k = Key(category);
    return (!category.empty() && category[0] == '*') || k == "mycontacts" || k == "starred";
}

std::string FirstCategory(std::string_view list) {
    size_t from = 0;
    while (from <= list.size()) {
        size_t end = list.size();
        for (std::string_view sep : {std::string_view(" ::: "), std::string_view(";"), std::string_view(",")})
            end = std::min(end, list.find(sep, from) == std::string_view::npos ? list.size() : list.find(sep, from));
        std::string one = Trimmed(list.substr(from, end - from));
        if (!one.empty() && !SystemGroup(one)) return one;
        if (end == list.size()) break;
        from = end + (list.compare(end, 5, " ::: ") == 0 ? 5 : 1);
    }
    return "";
}

}  // namespace maillist
