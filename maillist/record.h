// record.h - the mailing-list record, described once: the fields (Field),
// one table of each field's name, offset, width, type and label
// (MailFields), the record kind that holds the table (RecordKind), and a
// record's fields as texts both ways.  Whatever goes by field - the
// data-entry form, CSV columns and their aliases, vCard, labels,
// duplicates, the tool's --where and --sort, its help texts - takes the
// fields from here, and everything that reads or writes a record's bytes
// goes through here.
//
// Adding a field:
//   1. a Field enumerator, in record order, and its row in the kind's table
//      (the offsets run on without gaps; the length is where the last field
//      ends);
//   2. the member in the stored struct (NameAddrRec) - the static_asserts
//      below fail until struct, table and length agree;
//   3. its place on the data-entry screen (app/record.cpp: the form takes
//      type, width and place in the record from the table, the screen its
//      row and label);
//   4. whether header columns (columns.cpp: the aliases), vCard
//      (vcard_read.cpp, vcard_write.cpp), labels (labels.cpp) and
//      duplicates (dedupe.cpp) use it: each names fields by Field;
//   5. the layout tables in the README and the man pages.
// A second kind of record is a second table and a second RecordKind with
// the Field enumerators it holds, not a second copy of the code that reads
// a table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The record of the mailing-list file as the program holds it, stored
// exactly as it lies in memory: the entry number in its stored long form,
// then blank-padded text fields without terminators.  Its members are the
// fields of maillist::MailFields, in the same order and sizes.
struct NameAddrRec {
    uint8_t entryNo[4];
    char name[30];
    char addr1[30];
    char addr2[30];
    char city[25];
    char state[2];
    char zip[10];
    char phone[12];
    char fax[12];
    char type[3];
};

inline constexpr const char* MAIL_BASE_NAME = "maillst";

namespace maillist {

// The fields of the mailing-list record, in record order: ten fields laid
// end to end, the entry number first (a long in its stored form:
// big-endian, sign bit inverted, all zero bytes when empty), then nine text
// fields padded with blanks.
//
//   offset  width  field
//        0      4  entry     entry number (long)
//        4     30  name
//       34     30  address1
//       64     30  address2
//       94     25  city
//      119      2  state
//      121     10  zip
//      131     12  phone
//      143     12  fax
//      155      3  type
//
// A slot of the data file whose bytes are all zero is filler (a free slot):
// a record written by the program always holds blanks in its text fields.
//
// The enumerators after Type are the wide kind's own fields (kWideKind,
// below); the classic table holds Entry..Type only.
enum class Field : uint8_t {
    Entry, Name, Address1, Address2, City, State, Zip, Phone, Fax, Type,
    GivenName, FamilyName, Organization, Address3, Region, PostalCode, Country, Mobile, Email, DoNotMail, Changed,
};

enum class FieldKind { Long, Text };

// The part a field plays (in an import, and wherever code asks for "the
// name" or "the phones" of a record of any kind).
enum class FieldRole : uint8_t {
    Other,          // stored as it comes
    Entry,          // the entry number
    Name,           // the addressee
    Organisation,   // the addressee's organisation (a kind with a field for it)
    Address,        // a line or part of the postal address
    Phone,          // a telephone or fax number
    Type,           // the record's type code
};

// What the bytes of a text field may hold.
enum class TextForm : uint8_t {
    Stored,    // code page 437, one byte a character (the classic kind)
    Utf8,      // UTF-8 in NFC, no control characters (utf8_field.h)
    Country,   // an ISO 3166-1 alpha-2 code: two letters A-Z, or empty
    Flag,      // "Y", or empty
    Date,      // YYYY-MM-DD, or empty
};

struct RecordField {
    Field id;
    const char* name;    // column name in CSV files and dumps, --where and --sort
    int offset;          // bytes from the record's start
    int width;           // stored bytes
    FieldKind kind;
    FieldRole role;
    const char* label;   // what the data-entry screen calls it
    TextForm form = TextForm::Stored;
    // The bytes a user index over the field keys, from its start, when they
    // are fewer than the whole field (0: the whole field; IndexKeyWidth).
    int keyWidth = 0;
};

// Fields of the classic record (MailFields).
constexpr int kFieldCount = static_cast<int>(Field::Type) + 1;

inline constexpr std::array<RecordField, kFieldCount> MailFields{{
    {Field::Entry, "entry", 0, 4, FieldKind::Long, FieldRole::Entry, "Entry Number"},
    {Field::Name, "name", 4, 30, FieldKind::Text, FieldRole::Name, "Name"},
    {Field::Address1, "address1", 34, 30, FieldKind::Text, FieldRole::Address, "Address"},
    {Field::Address2, "address2", 64, 30, FieldKind::Text, FieldRole::Address, "Address"},
    {Field::City, "city", 94, 25, FieldKind::Text, FieldRole::Address, "City"},
    {Field::State, "state", 119, 2, FieldKind::Text, FieldRole::Address, "State"},
    {Field::Zip, "zip", 121, 10, FieldKind::Text, FieldRole::Address, "Zip"},
    {Field::Phone, "phone", 131, 12, FieldKind::Text, FieldRole::Phone, "Phone"},
    {Field::Fax, "fax", 143, 12, FieldKind::Text, FieldRole::Phone, "Fax"},
    {Field::Type, "type", 155, 3, FieldKind::Text, FieldRole::Type, "Type"},
}};

// Bytes of a record: where the last field ends.
constexpr int kRecLen = MailFields.back().offset + MailFields.back().width;

// A kind of record: its length and its fields in record order, end to end,
// then `reserve` bytes that no field holds yet.
struct RecordKind {
    const char* name;
    int length;
    std::span<const RecordField> fields;
    // A phone number that does not fit is written shorter on import
    // (FitPhone, import_rules.h); a kind whose phone fields are wide
    // enough stores them as written.
    bool fitPhones;
    int reserve = 0;
    // The layout's version, kept in the pair's index header with the kind's
    // marker (pair_kind.h); 0 for the classic kind, which has no marker.
    int layoutVersion = 0;
};

// The classic record: an empty name takes the organisation on import, its
// 12-character phone and fax are written to fit.
inline constexpr RecordKind kClassicKind{"classic", kRecLen, MailFields, true};

// The field's place in MailFields (its number in FieldError, Query::set,
// ColumnPlan::direct, ...): for the classic fields (Entry..Type) only; a
// field of another kind is found with FindField.
constexpr int FieldIndex(Field f) { return static_cast<int>(f); }
constexpr const RecordField& FieldOf(Field f) { return MailFields[static_cast<size_t>(f)]; }

// A kind's field, or null when the kind has no such field.
constexpr const RecordField* FindField(const RecordKind& kind, Field f) {
    for (const RecordField& d : kind.fields)
        if (d.id == f) return &d;
    return nullptr;
}

// The bytes of the field from its start that a user index over it keys:
// a unique index the whole field, another the field's keyWidth where it
// has one (the wide name: kWideNameKeyBytes).
constexpr int IndexKeyWidth(const RecordField& f, bool unique) {
    return !unique && f.keyWidth > 0 ? f.keyWidth : f.width;
}

// Whether an index keyed on keyLen bytes at keyOffset is one over the
// field: its whole bytes, or the shorter key IndexKeyWidth gives.
constexpr bool IndexIsOver(const RecordField& f, int keyOffset, int keyLen) {
    return keyOffset == f.offset && (keyLen == f.width || (f.keyWidth > 0 && keyLen == f.keyWidth));
}

// The first field of a kind with the role (its place in kind.fields), or -1.
constexpr int FieldWithRole(const RecordKind& kind, FieldRole role) {
    for (size_t f = 0; f < kind.fields.size(); ++f)
        if (kind.fields[f].role == role) return static_cast<int>(f);
    return -1;
}

// The fields lie end to end in record order from byte 0, and the reserve
// after them up to the length.
constexpr bool FieldsCoverRecord(const RecordKind& kind) {
    int at = 0;
    for (const RecordField& f : kind.fields) {
        if (f.offset != at || f.width <= 0) return false;
        at += f.width;
    }
    return kind.reserve >= 0 && at + kind.reserve == kind.length;
}
static_assert(FieldsCoverRecord(kClassicKind), "the fields must lie end to end over the record");

// MailFields[i] is Field i.
constexpr bool FieldsInEnumOrder() {
    for (size_t i = 0; i < MailFields.size(); ++i)
        if (static_cast<size_t>(MailFields[i].id) != i) return false;
    return true;
}
static_assert(FieldsInEnumOrder(), "MailFields must list the fields in Field order");

// The stored struct is the table's layout: each member where its field is,
// of its field's width.
static_assert(sizeof(NameAddrRec) == kRecLen && alignof(NameAddrRec) == 1);
struct StoredMember {
    size_t offset, size;
};
constexpr std::array<StoredMember, kFieldCount> kNameAddrRecMembers{{
    {offsetof(NameAddrRec, entryNo), sizeof NameAddrRec::entryNo},
    {offsetof(NameAddrRec, name), sizeof NameAddrRec::name},
    {offsetof(NameAddrRec, addr1), sizeof NameAddrRec::addr1},
    {offsetof(NameAddrRec, addr2), sizeof NameAddrRec::addr2},
    {offsetof(NameAddrRec, city), sizeof NameAddrRec::city},
    {offsetof(NameAddrRec, state), sizeof NameAddrRec::state},
    {offsetof(NameAddrRec, zip), sizeof NameAddrRec::zip},
    {offsetof(NameAddrRec, phone), sizeof NameAddrRec::phone},
    {offsetof(NameAddrRec, fax), sizeof NameAddrRec::fax},
    {offsetof(NameAddrRec, type), sizeof NameAddrRec::type},
}};
constexpr bool StructIsTable() {
    for (size_t i = 0; i < MailFields.size(); ++i)
        if (kNameAddrRecMembers[i].offset != static_cast<size_t>(MailFields[i].offset) ||
            kNameAddrRecMembers[i].size != static_cast<size_t>(MailFields[i].width))
            return false;
    return true;
}
static_assert(StructIsTable(), "NameAddrRec's members must be MailFields' fields, in order");

using Record = std::array<uint8_t, kRecLen>;

// ------------------------------------------------------ the wide kind ---
//
// A record of UTF-8 text in fixed byte fields, beside the classic one.  A
// capacity is counted in characters of up to two UTF-8 bytes (every Latin,
// Greek and Cyrillic letter), so each text field is twice its capacity in
// bytes; a text of wider characters fits as long as its bytes do.  Text is
// padded with blanks as in the classic record; the entry number is the
// same stored long.  Layout version 1:
//
//   offset  width  field         capacity
//        0      4  entry         entry number (long)
//        4    120  name          60  the addressee line
//      124     60  given_name    30
//      184     80  family_name   40
//      264    120  organization  60
//      384    120  address1      60
//      504    120  address2      60
//      624    120  address3      60
//      744     80  city          40
//      824     60  region        30  state, province or county
//      884     24  postal_code   12
//      908      2  country        2  ISO 3166-1 alpha-2 (A-Z), or blank
//      910     48  phone         24
//      958     48  mobile        24
//     1006     48  fax           24
//     1054    160  email         80
//     1214      6  type           3
//     1220      1  do_not_mail    1  "Y", or blank
//     1221     10  changed       10  date of the last change, YYYY-MM-DD
//     1231    305  reserve           blanks
//     1536         (length)
//
// The reserve: a later field is placed there under a new layout version,
// not a new kind; it is written as blanks so that a later text field reads
// empty in a record written before it.  1536 bytes is three index blocks;
// the reserve is room for a web address or a few short fields.
constexpr int kWideLayoutVersion = 1;

// Stored bytes of a text field of `chars` characters.
constexpr int WideBytes(int chars) { return 2 * chars; }

// The key of an index over the wide name: its first 30 bytes, as many as
// the classic record's whole name, so that the name's index has the classic
// one's 14 keys a node and its depth, where the whole 120 bytes gave 3 and
// a tree twice as deep.  The key orders and finds by bytes as before: a
// prefix of up to 30 bytes is looked up in the index, a longer one by its
// first 30 and then each record of that run compared whole (as the search
// compares every record it finds); records whose names share their first
// 30 bytes follow each other in the index by record number.  A unique
// index keys the whole name, so that "unique" means the names, and so does
// an index made before the key was shortened: both are an index over the
// name (IndexIsOver).
constexpr int kWideNameKeyBytes = 30;

inline constexpr std::array<RecordField, 19> WideFields{{
    {Field::Entry, "entry", 0, 4, FieldKind::Long, FieldRole::Entry, "Entry Number", TextForm::Stored},
    {Field::Name, "name", 4, WideBytes(60), FieldKind::Text, FieldRole::Name, "Name", TextForm::Utf8,
     kWideNameKeyBytes},
    {Field::GivenName, "given_name", 124, WideBytes(30), FieldKind::Text, FieldRole::Other, "Given Name", TextForm::Utf8},
    {Field::FamilyName, "family_name", 184, WideBytes(40), FieldKind::Text, FieldRole::Other, "Family Name",
     TextForm::Utf8},
    {Field::Organization, "organization", 264, WideBytes(60), FieldKind::Text, FieldRole::Organisation,
     "Organization", TextForm::Utf8},
    {Field::Address1, "address1", 384, WideBytes(60), FieldKind::Text, FieldRole::Address, "Address", TextForm::Utf8},
    {Field::Address2, "address2", 504, WideBytes(60), FieldKind::Text, FieldRole::Address, "Address", TextForm::Utf8},
    {Field::Address3, "address3", 624, WideBytes(60), FieldKind::Text, FieldRole::Address, "Address", TextForm::Utf8},
    {Field::City, "city", 744, WideBytes(40), FieldKind::Text, FieldRole::Address, "City", TextForm::Utf8},
    {Field::Region, "region", 824, WideBytes(30), FieldKind::Text, FieldRole::Address, "Region", TextForm::Utf8},
    {Field::PostalCode, "postal_code", 884, WideBytes(12), FieldKind::Text, FieldRole::Address, "Postal Code",
     TextForm::Utf8},
    {Field::Country, "country", 908, 2, FieldKind::Text, FieldRole::Address, "Country", TextForm::Country},
    {Field::Phone, "phone", 910, WideBytes(24), FieldKind::Text, FieldRole::Phone, "Phone", TextForm::Utf8},
    {Field::Mobile, "mobile", 958, WideBytes(24), FieldKind::Text, FieldRole::Phone, "Mobile", TextForm::Utf8},
    {Field::Fax, "fax", 1006, WideBytes(24), FieldKind::Text, FieldRole::Phone, "Fax", TextForm::Utf8},
    {Field::Email, "email", 1054, WideBytes(80), FieldKind::Text, FieldRole::Other, "E-mail", TextForm::Utf8},
    {Field::Type, "type", 1214, WideBytes(3), FieldKind::Text, FieldRole::Type, "Type", TextForm::Utf8},
    {Field::DoNotMail, "do_not_mail", 1220, 1, FieldKind::Text, FieldRole::Other, "Do Not Mail", TextForm::Flag},
    {Field::Changed, "changed", 1221, 10, FieldKind::Text, FieldRole::Other, "Changed", TextForm::Date},
}};

constexpr int kWideRecLen = 1536;
constexpr int kWideReserve = kWideRecLen - (WideFields.back().offset + WideFields.back().width);

// The wide record: its phone fields hold formatted numbers as written.
inline constexpr RecordKind kWideKind{"wide", kWideRecLen, WideFields, false, kWideReserve, kWideLayoutVersion};

// One wide record's bytes.  Code that takes either kind takes the bytes and
// the kind: (const uint8_t* rec, const RecordKind& kind).
using WideRecord = std::array<uint8_t, kWideRecLen>;

static_assert(FieldsCoverRecord(kWideKind), "the wide fields must lie end to end, the reserve after them");
static_assert(kWideReserve == 305, "layout version 1: 1231 bytes of fields, then the reserve");
static_assert(kWideRecLen != kRecLen, "the kinds are told apart by their record length");

// Each field once, and the fields of both kinds under the same column name
// are the same Field.
constexpr bool FieldsUnique(const RecordKind& kind) {
    for (size_t i = 0; i < kind.fields.size(); ++i)
        for (size_t j = i + 1; j < kind.fields.size(); ++j)
            if (kind.fields[i].id == kind.fields[j].id) return false;
    return true;
}
static_assert(FieldsUnique(kWideKind) && FieldsUnique(kClassicKind));
// Only the wide name has a key shorter than its field, and its key is as
// long as the classic name.
constexpr bool KeysAsDescribed(const RecordKind& kind) {
    for (const RecordField& f : kind.fields)
        if (f.keyWidth != (kind.layoutVersion > 0 && f.id == Field::Name ? FieldOf(Field::Name).width : 0))
            return false;
    return true;
}
static_assert(KeysAsDescribed(kWideKind) && KeysAsDescribed(kClassicKind));
// The capacities of layout version 1, in characters.
static_assert(FindField(kWideKind, Field::Name)->width == WideBytes(60) &&
              FindField(kWideKind, Field::GivenName)->width == WideBytes(30) &&
              FindField(kWideKind, Field::FamilyName)->width == WideBytes(40) &&
              FindField(kWideKind, Field::Organization)->width == WideBytes(60) &&
              FindField(kWideKind, Field::Address3)->width == WideBytes(60) &&
              FindField(kWideKind, Field::City)->width == WideBytes(40) &&
              FindField(kWideKind, Field::Region)->width == WideBytes(30) &&
              FindField(kWideKind, Field::PostalCode)->width == WideBytes(12) &&
              FindField(kWideKind, Field::Mobile)->width == WideBytes(24) &&
              FindField(kWideKind, Field::Email)->width == WideBytes(80) &&
              FindField(kWideKind, Field::Type)->width == WideBytes(3));

// The kinds of record, classic first.
inline constexpr std::array<const RecordKind*, 2> kRecordKinds{&kClassicKind, &kWideKind};

// The kind called `name` ("classic", "wide"), or null.
const RecordKind* KindNamed(std::string_view name);

// True when every byte of the slot is zero: filler, not a record.
bool IsFiller(const uint8_t* slot, int len);

// How bytes outside printable ASCII (0x20..0x7E) are shown.
enum class Unprintable {
    Replace,   // U+FFFD, as UTF-8 (CSV export: the output stays valid UTF-8)
    Escape,    // \xHH, and a backslash as \\ (dumps, for diagnosis)
};

// The text of one field: the entry number as a plain decimal integer (empty
// when empty), a text field without its trailing blanks.
std::string FieldText(const uint8_t* rec, const RecordField& field, Unprintable mode);

// All the fields of a record of the kind, in order.
std::vector<std::string> RecordTexts(const uint8_t* rec, Unprintable mode, const RecordKind& kind = kClassicKind);

// A field value that cannot go into a record: which field and why.
struct FieldError {
    int field = -1;       // its place in the kind's fields, or -1 for the row as a whole
    std::string message;
};

// Which bytes a text field may take from the texts below.
enum class TextBytes {
    PrintableAscii,   // 0x20..0x7E only: raw input whose encoding is unknown
    Stored,           // stored code page 437, as TextToStored gives it, but for
                      // the control bytes (0x00..0x1F, 0x7F)
};

// A control byte: 0x00..0x1F and 0x7F.  None is stored from outside
// input, and none is sent to a terminal as it is (a terminal would act on
// it: ESC starts a command, BEL rings).
constexpr bool IsControlByte(uint8_t c) { return c < 0x20 || c == 0x7F; }

// Makes a record from the ten texts of a CSV row.  Refuses a row without
// exactly ten fields, a text longer than its field (a width counts stored
// bytes, one per character), a byte `bytes` does not allow, and an entry
// number that is not a 32-bit integer or is -2147483648 (the stored form of
// an empty number).  An empty entry number is stored empty.  With
// TextBytes::Stored every other byte of a text is stored as it is.  So no
// record made here is all zero bytes, the mark of a free slot.
bool RecordFromTexts(const std::vector<std::string>& texts, Record& rec, FieldError& err,
                     TextBytes bytes = TextBytes::PrintableAscii);

// A decimal 32-bit integer: an optional sign, then one or more digits and
// nothing else.
bool ParseInt32(const std::string& s, int32_t& out);

// An entry number's text into its 4 stored bytes at `at`: empty for the
// empty number, else a 32-bit integer other than -2147483648 (the stored
// form of the empty number); false with `why` otherwise.
bool EntryFromText(const std::string& text, uint8_t* at, std::string& why);

// The column names, in order: the header row of a CSV file.
std::vector<std::string> HeaderTexts(const RecordKind& kind = kClassicKind);

// The column names for messages: "entry, name, ..., type".
std::string FieldNameList(const RecordKind& kind = kClassicKind);

}  // namespace maillist
