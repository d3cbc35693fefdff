// columns.h - how the columns of an input file, by their header names or a
// mapping, fill the record's fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maillist/record.h"

namespace maillist {

// How the columns of an input file fill the fields of a kind of record
// (the classic kind's ten unless the plan is made for another).  Header
// names are
// compared after dropping case, blanks and punctuation ("ZIP Code",
// "zip_code" and "ZipCode" are one name), in any order, with the aliases
// that spreadsheets and address books write:
//
//   name      Name, Full Name, Display Name; else First (Given) Name, Middle
//             (Additional) Name and Last (Family) Name / Surname, joined
//             with one blank between the parts present
//   address   Street / Address / Address 1 / Address Line 1, Address 2 /
//             Address Line 2, City / Town, State / Province / Region /
//             County, Zip / ZIP Code / Postal Code / Postcode; the address
//             groups of the address books too ("Address 1 - Street",
//             "Home Street", "Business City", ...).  Each row takes the
//             first group that has a street there (else the first that has
//             anything); a street of two lines with no second address line
//             of its own fills address1 and address2.
//   phone     Phone / Telephone / Tel / Phone Number, "Phone 1 - Value" (a
//             fax when its type or label says so), Home, Business, Primary
//             and Mobile Phone
//   fax       Fax, Business Fax, Home Fax, Other Fax
//   type      Type / Category / Group
//   entry     Entry / ID / No / Number
//
// Where several columns feed one field, a row takes the first that holds a
// value, in the order of the names above wherever the file puts the
// columns (Home Phone before Business Phone, Business Fax before Home
// Fax).  A mapping "Column Name=field" (the column compared the same way)
// makes that column the field's only source (for an address field: the
// first group's); "Column Name=" leaves the column out without a notice.
// "First+Last=field" joins the columns' values with one blank, the empty
// ones left out.  Two mappings may not name one field (the + form joins).
//
// Besides the fields, a row gives its organisation (Company, Organization,
// "Organization 1 - Name"), for a record whose name is empty.
//
// A kind with more fields (the wide kind) takes more columns:
//   given_name, family_name   the name's parts above, each into its own
//                             field too
//   address1..3               Address 3 / Address Line 3, "... Street 3",
//                             "... PO Box": the lines of the group's street,
//                             second line, third line and PO box in order
//                             (AddressLines)
//   region, postal_code       as state and zip above
//   country                   Country, Country/Region, Country Code and the
//                             groups' "... Country", "... Country/Region"
//   mobile                    Mobile, Mobile Phone, Cell (Phone), a
//                             numbered phone whose type says mobile or cell
//   email                     E-mail, E-mail Address, Mail, "E-mail 1 -
//                             Value" (then 2, 3), "E-mail 2 Address" ...
//   type                      also the first of a list of categories
//                             (Categories, Labels, Group Membership)
//   do_not_mail, changed      their own names
// An alias of a field the kind lacks leaves its column out with a notice,
// as an unknown name does: the classic kind's columns are as they were.
//
// A cell of an address book's export may hold several values, separated by
// " ::: " ("512-555-0100 ::: 512-555-0199"); the field takes the first, or
// with a preference (Prefer) the first whose label says so: the label is
// the matching part of its label cell ("Phone 1 - Type", "Address 1 -
// Type", split the same way), else the group's or column's own name ("Home
// Street", "Business Phone").  The preference also picks among the numbered
// phones, the address groups and the phone and fax columns.

// Of several values, the one a row takes: the first, or the first labelled
// for home or for work ("Work", "Business").
enum class Prefer : uint8_t { First, Home, Work };

// "home" or "work" (any case); false otherwise.
bool ParsePrefer(std::string_view name, Prefer& prefer);

enum class ColumnUse : uint8_t { Unused, Field, NamePart, Address, Phone, Fax, Ignored, Organisation, Categories };

// The plan's and a card's values are kept by Field (record.h), of every
// kind: slot FieldSlot(f).  For the classic fields the slot is the field's
// place in MailFields.
constexpr int kFieldSlots = static_cast<int>(Field::Changed) + 1;
constexpr size_t FieldSlot(Field f) { return static_cast<size_t>(f); }
static_assert(FieldSlot(Field::Type) == static_cast<size_t>(FieldIndex(Field::Type)));

// The parts of an address group, in AddressGroup::column order.  A part
// the kind has no field for (the classic kind: street 3, PO box, country)
// is no part of its plan: such a column is left out with a notice.
enum AddressPart : int { kStreet = 0, kStreet2, kStreet3, kPoBox, kTown, kRegion, kPostcode, kCountry, kAddressParts };

// One group of address columns: street, second and third line, PO box,
// city, region, postal code, country (column numbers from 0, -1 for none).
struct AddressGroup {
    std::array<int, kAddressParts> column{-1, -1, -1, -1, -1, -1, -1, -1};
    int label = -1;           // the column that says what kind of address it is
    int formatted = -1;       // the whole address in one cell ("Address 1 - Formatted")
    std::string name;         // the group's own word ("home", "business"), if any
};

// A phone number with the column that says what kind it is, if any.
struct TypedPhone {
    int value = -1;
    int kind = -1;
};

struct ColumnPlan {
    const RecordKind* kind = &kClassicKind;         // whose fields the columns fill
    std::vector<std::string> header;                // as written, for messages
    std::array<std::vector<int>, kFieldSlots> direct;   // entry, name, phone, fax, type, ... by FieldSlot
    std::array<int, 3> nameParts{-1, -1, -1};       // first, middle, last
    bool nameFromParts = true;                      // false once --map names the name's column
    // The header is the kind's own column names, "name" among them (as
    // export writes them, or --no-header): each value is taken as it
    // stands, nothing is derived (no name from its parts or the
    // organisation, no street split).
    bool literal = false;
    std::vector<int> categories;                    // of direct[type]: lists of categories
    std::vector<AddressGroup> addresses;            // in order of preference
    std::vector<TypedPhone> phones;                 // after direct[phone]
    std::vector<int> unmatched;                     // columns left out, with a notice
    std::vector<int> labelOf;                       // by column: the column saying what its value is ("E-mail 1 - Label"), or -1
    std::array<std::vector<int>, kFieldSlots> joined;   // --map 'A+B=field': joined with one blank
    std::vector<int> organisation;                  // in order of preference
    Prefer prefer = Prefer::First;
};

// The plan for a header row and the --map texts.  False with `err` set when
// a mapping is not "Column=field", names a column the header lacks or a
// field that does not exist, or when no column of the header names a field.
bool PlanColumns(const std::vector<std::string>& header, const std::vector<std::string>& maps, ColumnPlan& plan,
                 std::string& err, const RecordKind& kind = kClassicKind);

// The plan of the kind's standard column order (entry, name, ... type), for
// input without a header row.
ColumnPlan StandardPlan(const RecordKind& kind = kClassicKind);

// Where the value of a field came from: its column (from 0), or -1 when
// none; `label` names it for messages when the column's own name does not
// ("First Name + Last Name", a vCard property); empty otherwise, and then
// ColumnLabel gives the name.
struct FieldValue {
    std::string text;
    int column = -1;
    std::string label;
};

// The ten field values of one row as the plan takes them (texts as they
// stand in the row, not yet converted or checked).
// What a row gives besides the fields: its organisation, and each cell that
// held several values, with the one taken and the rest.
struct SeveralValues {
    int column = -1;
    std::string taken;
    std::vector<std::string> rest;
};
struct RowExtras {
    FieldValue organisation;
    std::vector<SeveralValues> several;
};

using FieldValues = std::array<FieldValue, kFieldSlots>;   // by FieldSlot

void ApplyPlan(const ColumnPlan& plan, const std::vector<std::string>& row, FieldValues& out,
               RowExtras* extras = nullptr);

// The address lines of a kind with three (the wide kind): the lines of the
// street (a line break parts them; each keeps its place, so that an empty
// second line stays empty), then each of `more` that holds a text in the
// next line.  Lines beyond the third are joined to it with ", ", so that
// nothing is dropped.
std::array<std::string, 3> AddressLines(const std::string& street, const std::vector<std::string>& more);

// The first category of a list as an address book writes one ("Friends ::: 
// Family", "Business;Customers", "a,b"), passing over the system groups
// ("* myContacts", "* starred").
std::string FirstCategory(std::string_view list);

// A group an address book gives every contact, not one a user made: "*"
// before it ("* myContacts", "* starred"), or Google's vCard names of them
// ("myContacts", "starred"), in any case.
bool SystemGroup(std::string_view category);

// The name in the plan's header of a column, made printable.
std::string ColumnLabel(const ColumnPlan& plan, int column);

}  // namespace maillist
