// record_layout.h - the mailing-list record as the companion tool sees it.
//
// The tool reads and writes the files of the main program without linking
// the program itself, so it keeps its own description of the 158-byte
// name-and-address record: ten fields laid end to end, the entry number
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
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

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

// Makes a record from the ten texts of a CSV row.  Refuses a row without
// exactly ten fields, a text longer than its field, a character outside
// printable ASCII, and an entry number that is not a 32-bit integer or is
// -2147483648 (the stored form of an empty number).  An empty entry number
// is stored empty.
bool RecordFromTexts(const std::vector<std::string>& texts, Record& rec, FieldError& err);

// The column names, in order: the header row of a CSV file.
std::vector<std::string> HeaderTexts();

}  // namespace tool
