// record.h - the 158-byte name-and-address record of the mailing-list file:
// its stored layout, its fields by name, and its fields as texts both ways.
// Everything that reads or writes a record's bytes goes through here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The 158-byte record of the mailing-list file, stored exactly as it lies
// in memory: the entry number in its stored long form, then blank-padded
// text fields without terminators.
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
constexpr int NAME_ADDR_REC_LEN = 158;
static_assert(sizeof(NameAddrRec) == NAME_ADDR_REC_LEN);
static_assert(alignof(NameAddrRec) == 1);
static_assert(offsetof(NameAddrRec, name) == 4);
static_assert(offsetof(NameAddrRec, addr1) == 34);
static_assert(offsetof(NameAddrRec, addr2) == 64);
static_assert(offsetof(NameAddrRec, city) == 94);
static_assert(offsetof(NameAddrRec, state) == 119);
static_assert(offsetof(NameAddrRec, zip) == 121);
static_assert(offsetof(NameAddrRec, phone) == 131);
static_assert(offsetof(NameAddrRec, fax) == 143);
static_assert(offsetof(NameAddrRec, type) == 155);

inline constexpr const char* MAIL_BASE_NAME = "maillst";

namespace maillist {

// The same record as a table of fields, for code that goes by field name
// (the companion tool's CSV columns and dumps, FIELD=PATTERN queries): ten
// fields laid end to end, the entry number
// first (a long in its stored form: big-endian, sign bit inverted, all zero
// bytes when empty), then nine text fields padded with blanks.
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

enum class FieldKind { Long, Text };

struct RecordField {
    const char* name;   // column name in CSV files and dumps
    int offset;
    int width;
    FieldKind kind;
};

constexpr int kRecLen = 158;
constexpr int kFieldCount = 10;

constexpr std::array<RecordField, kFieldCount> MailFields{{
    {"entry", 0, 4, FieldKind::Long},
    {"name", 4, 30, FieldKind::Text},
    {"address1", 34, 30, FieldKind::Text},
    {"address2", 64, 30, FieldKind::Text},
    {"city", 94, 25, FieldKind::Text},
    {"state", 119, 2, FieldKind::Text},
    {"zip", 121, 10, FieldKind::Text},
    {"phone", 131, 12, FieldKind::Text},
    {"fax", 143, 12, FieldKind::Text},
    {"type", 155, 3, FieldKind::Text},
}};

constexpr bool FieldsCoverRecord() {
    int at = 0;
    for (const RecordField& f : MailFields) {
        if (f.offset != at) return false;
        at += f.width;
    }
    return at == kRecLen;
}
static_assert(FieldsCoverRecord(), "the ten fields must lie end to end over 158 bytes");

using Record = std::array<uint8_t, kRecLen>;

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

// All ten fields of a record, in order.
std::vector<std::string> RecordTexts(const uint8_t* rec, Unprintable mode);

// A field value that cannot go into a record: which field and why.
struct FieldError {
    int field = -1;       // 0..9, or -1 for the row as a whole
    std::string message;
};

// Which bytes a text field may take from the texts below.
enum class TextBytes {
    PrintableAscii,   // 0x20..0x7E only: raw input whose encoding is unknown
    Stored,           // any byte: stored code page 437, as TextToStored gives it
};

// Makes a record from the ten texts of a CSV row.  Refuses a row without
// exactly ten fields, a text longer than its field (a width counts stored
// bytes, one per character), a byte `bytes` does not allow, and an entry
// number that is not a 32-bit integer or is -2147483648 (the stored form of
// an empty number).  An empty entry number is stored empty.  With
// TextBytes::Stored every byte of a text is stored as it is, 0x00 included.
bool RecordFromTexts(const std::vector<std::string>& texts, Record& rec, FieldError& err,
                     TextBytes bytes = TextBytes::PrintableAscii);

// The column names, in order: the header row of a CSV file.
std::vector<std::string> HeaderTexts();

static_assert(kRecLen == NAME_ADDR_REC_LEN);

}  // namespace maillist
