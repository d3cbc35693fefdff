// maillist.h - the mailing list's own rules, shared by the program and the
// companion tool: the layout of the 158-byte name-and-address record and its
// field names, the search's matching of a query against a stored record, and
// comma-separated values.
//
// Below app/ and tools/, above isam/ and forms/; nothing here draws on the
// screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/forms.h"

// ------------------------------------------------------------ record ------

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

namespace maillist {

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

enum class TextEncoding;

// The same from texts in `enc`: each text goes through TextToStored first
// (below), so a width counts letters, not bytes of UTF-8.  A text that
// cannot be stored is refused naming its field and the character
// ("Ł cannot be stored"), or the bad byte of invalid input.
bool RecordFromEncodedTexts(const std::vector<std::string>& texts, TextEncoding enc, bool transliterate,
                            Record& rec, FieldError& err);

// The column names, in order: the header row of a CSV file.
std::vector<std::string> HeaderTexts();

static_assert(kRecLen == NAME_ADDR_REC_LEN);

// ------------------------------------------------------------ encodings ---
//
// Stored text is code page 437: one byte per character, the characters the
// screen shows for them (Cp437Char in platform/platform.h is the one table),
// except that 0x00 is U+0000 here (an empty cell on the screen) so that all
// 256 bytes survive a trip out and back.  Conversions between encodings go
// through iconv, transliteration through ICU ("Any-Latin; Latin-ASCII").

enum class TextEncoding { Utf8, Cp437, Latin1, Windows1252 };

// "utf-8"/"utf8", "cp437", "latin1"/"iso-8859-1", "windows-1252"/"cp1252"
// (any case); false when unknown, `enc` unchanged.
bool ParseEncoding(std::string_view name, TextEncoding& enc);

// Stored code page 437 bytes as UTF-8; every byte 0x00..0xFF has its
// character (the screen's table).
std::string StoredToUtf8(std::string_view stored);

struct EncodingError {
    size_t offset = 0;       // byte offset in the input of what was refused
    std::string character;   // the character as UTF-8, or the bad byte ("0xC3")
    std::string message;     // "Ł cannot be stored", "invalid UTF-8 (byte 0xC3)"
};

// Text in `enc` to stored code page 437 bytes.  Refuses invalid input (bad
// UTF-8, a byte Windows-1252 does not define) and a character code page 437
// lacks, naming it; with `transliterate` a word holding such a character
// becomes its nearest letters (ICU "Any-Latin; Latin-ASCII": Dvořák is
// Dvorak), while a word of characters code page 437 holds is kept (José).
// A combining accent after its letter is composed with it first.  Cp437
// input is taken as it is.  On failure `stored` is unchanged.
bool TextToStored(std::string_view text, TextEncoding enc, bool transliterate, std::string& stored,
                  EncodingError& err);

// Stored bytes for output in `enc`: Cp437 unchanged, Utf8 as StoredToUtf8,
// Latin1 and Windows1252 through iconv with what they lack transliterated
// (a box-drawing line it cannot transliterate becomes "?").
std::string StoredToEncoding(std::string_view stored, TextEncoding enc);

// The text of one field for output in `enc` (output.cpp): the entry number
// in decimal (empty when empty), a text field's stored bytes without their
// trailing blanks, through StoredToEncoding.  With Cp437 the stored bytes
// themselves; with Utf8 every byte has its character, so importing the text
// back gives the same bytes.
std::string FieldTextIn(const uint8_t* rec, const RecordField& field, TextEncoding enc);
std::vector<std::string> RecordTextsIn(const uint8_t* rec, TextEncoding enc);

// ------------------------------------------------------------ matching ----
//
// A query is a record of values: a field holding a value is a condition, an
// empty one (all blanks or zeros in a text field, the empty number) is none.
// In a text field '*' ends the comparison (the rest of the stored field
// matches anything) and '?' matches any one stored character; every other
// character must equal the stored one, byte for byte, case included.
// Numbers match on equality of their stored form.

// True when a query text field of `width` bytes matches the stored field.
bool TextPatternMatches(const uint8_t* pattern, const uint8_t* stored, int width);

// A query over the mailing-list fields, built from FIELD=PATTERN texts.
struct Query {
    Record rec{};
    std::array<bool, kFieldCount> set{};
};

// The field of a name ("name", "city", ...), or -1.
int FieldByName(std::string_view name);

// Adds the condition "FIELD=PATTERN" to q; PATTERN is UTF-8 (an accented
// letter is one stored character, so "?" matches it).  False with a message
// when the text has no '=', names no field, or holds a pattern that does
// not fit the field (too long, a character code page 437 lacks, invalid
// UTF-8, or an entry number that is not one).  An empty pattern
// is no condition, as an empty field of the form is none.
bool QueryAddWhere(Query& q, std::string_view where, std::string& err);

// True when the record meets every condition of q.
bool QueryMatches(const Query& q, const uint8_t* rec);

}  // namespace maillist

// The search's matching over a form: FieldHasValue is -1 (true) when the
// field holds a condition, FieldMatches 0 when the stored bytes meet it,
// RecordMatches 1 when every condition of the form holds.  The fields lie
// in record order without gaps, the first at the record's start.
int RecordMatches(const FormField* fields, const uint8_t* rec);
int FieldMatches(const FormField& field, const uint8_t* stored);
int FieldHasValue(const FormField& field);
// Bytes a field takes in a record: its width for text, 2 for an int, 4 for
// a long, money or date, 0 for any other type.
int FieldStoredSize(const FormField& field);

// ------------------------------------------------------------ CSV ---------

//
// Reading: fields are separated by commas and rows end with CRLF or a bare
// LF (a file may also end without one).  A field that starts with a double
// quote runs to the next lone double quote; inside it "" stands for one
// quote, and commas, CR and LF are ordinary characters.  A quote inside an
// unquoted field, anything but a comma or a line end after a closing quote,
// and a quoted field still open at the end of the input are errors.  A line
// with nothing on it is no row.  A UTF-8 byte-order mark at the very start is
// passed over.
//
// Writing: a field is quoted when it holds a comma, a quote, CR or LF, or
// when it is the only field of its row and empty (so that the row is not an
// empty line), or when it starts with a byte-order mark; rows end with CRLF.
//
// The reader works on bytes: it accepts any byte in a field and leaves their
// meaning to the caller.

namespace maillist {

struct CsvRow {
    long line = 0;                     // line on which the row starts (from 1)
    std::vector<std::string> fields;
};

struct CsvError {
    long line = 0;
    int field = 0;                     // 1-based field number in its row
    std::string message;
};

// Reads rows one at a time out of a whole input held in memory.
struct CsvReader {
    std::string_view text;
    size_t pos = 0;
    long line = 1;
};

CsvReader CsvOpen(std::string_view text);

// 1: a row was read into `row`; 0: the input is used up; -1: `err` says
// what is wrong (the reader then stops).
int CsvNext(CsvReader& reader, CsvRow& row, CsvError& err);

// One row as CSV text, CRLF included.
std::string CsvFormatRow(const std::vector<std::string>& fields);

}  // namespace maillist

// ------------------------------------------------------ CSV from a stream --
//
// The same rows as CsvNext, read from a file a piece at a time, so that an
// input of any length is read in bounded memory; fields are separated by
// `delimiter`.  A row may span at most kCsvMaxRow bytes (a quoted field left
// open by mistake would otherwise swallow the rest of the input).

namespace maillist {

constexpr size_t kCsvMaxRow = size_t{1} << 20;

struct CsvStream {
    std::FILE* file = nullptr;
    char delimiter = ',';
    std::string buf;       // unread input; the next row starts at pos
    size_t pos = 0;
    long line = 1;
    bool end = false;      // the file is read to its end
    bool failed = false;   // a read failed (errno says why)
    bool started = false;  // the byte-order mark has been looked for
};

// Starts reading `file`.
void CsvStreamOpen(CsvStream& s, std::FILE* file, char delimiter = ',');

// The delimiter the first row uses: whichever of comma, semicolon and tab
// occurs most often in it outside quotes (a comma when none does).  Reads
// ahead without consuming anything.
char CsvGuessDelimiter(CsvStream& s);

// As CsvNext; a failed read gives -1 with s.failed set.
int CsvStreamNext(CsvStream& s, CsvRow& row, CsvError& err);

// ------------------------------------------------------------ columns -----
//
// How the columns of an input file fill the ten fields.  Header names are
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
// columns (Home Phone before Business Phone, Business Fax before Home Fax).  A mapping "Column Name=field" (the column compared the same way)
// makes that column the field's only source (for an address field: the
// first group's); "Column Name=" leaves the column out without a notice.

enum class ColumnUse : uint8_t { Unused, Field, NamePart, Address, Phone, Fax, Ignored };

// One group of address columns: street, second line, city, state, zip
// (column numbers from 0, -1 for none).
struct AddressGroup {
    std::array<int, 5> column{-1, -1, -1, -1, -1};
};

// A phone number with the column that says what kind it is, if any.
struct TypedPhone {
    int value = -1;
    int kind = -1;
};

struct ColumnPlan {
    std::vector<std::string> header;                // as written, for messages
    std::array<std::vector<int>, kFieldCount> direct;   // entry, name, phone, fax, type
    std::array<int, 3> nameParts{-1, -1, -1};       // first, middle, last
    std::vector<AddressGroup> addresses;            // in order of preference
    std::vector<TypedPhone> phones;                 // after direct[phone]
    std::vector<int> unmatched;                     // columns left out, with a notice
};

// The plan for a header row and the --map texts.  False with `err` set when
// a mapping is not "Column=field", names a column the header lacks or a
// field that does not exist, or when no column of the header names a field.
bool PlanColumns(const std::vector<std::string>& header, const std::vector<std::string>& maps, ColumnPlan& plan,
                 std::string& err);

// The plan of the standard column order (entry, name, ... type), for input
// without a header row.
ColumnPlan StandardPlan();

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
void ApplyPlan(const ColumnPlan& plan, const std::vector<std::string>& row, std::array<FieldValue, kFieldCount>& out);

// The name in the plan's header of a column, made printable.
std::string ColumnLabel(const ColumnPlan& plan, int column);

// ---------------------------------------------------------- vCard input ---
//
// vCard 2.1, 3.0 and 4.0 cards read one at a time from a stream: folded
// lines joined, quoted-printable values decoded (soft line breaks too),
// backslash escapes undone, group prefixes ("item1.") passed over.  A card
// gives FN (or else N as "Given Middle Family"), its first ADR (street,
// extended address, city, region, postal code), its first voice TEL (a TEL
// that is not a fax) and its first fax TEL, with the line each came from.
// Values stay in the bytes of the file (UTF-8 as the formats ask, unless
// CHARSET says ISO-8859-1, which is turned into UTF-8).

struct VcardStream {
    std::FILE* file = nullptr;
    long line = 0;             // physical lines read so far
    std::string pending;       // a line read ahead (the next one's start)
    bool havePending = false;
    long pendingLine = 0;
    bool failed = false;       // a read failed (errno says why)
};

struct VcardCard {
    long line = 0;                                // the BEGIN:VCARD line
    std::array<FieldValue, kFieldCount> fields;   // column -1; label the property; text the value
    std::array<long, kFieldCount> lines{};        // line of each field's property
};

void VcardOpen(VcardStream& s, std::FILE* file);

// 1: a card was read; 0: the input is used up; -1: `err` says what is
// wrong (a property outside a card, a card without END, a line longer than
// kCsvMaxRow), or s.failed.
int VcardNext(VcardStream& s, VcardCard& card, CsvError& err);

// ------------------------------------------------------ duplicates ------
//
// Records that are probably the same addressee (dedupe.cpp): names agree
// after folding case, accents and punctuation (two-word names in either
// order, "Family, Given" as "Given Family"), and addresses agree after
// folding and writing out the street abbreviations, or the ZIPs agree on
// their first five characters and the addresses are close.

struct DedupeKey {
    std::string name;      // folded words; "" for an empty name
    std::string address;   // address1 and address2, folded, abbreviations written out
    std::string zip;       // the first five characters
};

DedupeKey DedupeKeyOf(const uint8_t* rec);
// Folded addresses that differ by little: the same numbers in the same
// order and at most two letters apart otherwise, or one the other's start.
bool AddressesClose(const std::string& a, const std::string& b);
bool ProbablySame(const DedupeKey& a, const DedupeKey& b);
// The groups of keys that pair, directly or through others: each a list of
// positions in `keys`, ascending; groups in the order of their first.
std::vector<std::vector<size_t>> DuplicateGroups(const std::vector<DedupeKey>& keys);

// --------------------------------------------------------- vCard output ---
//
// One record as a vCard 4.0 card (RFC 6350), CRLF lines, folded: FN and N
// from the name, ADR (extended address = address2, street = address1, city,
// region = state, postal code = zip), TEL typed voice (phone) and fax, and
// CATEGORIES (type).  UTF-8, from the stored code page 437 bytes.
std::string VcardFromRecord(const uint8_t* rec);

}  // namespace maillist

// ---------------------------------------------------------- in use ---

// What the program's error box and the tool's stderr say when another
// program has the pair open: "The mailing-list files are in use by another
// program (process N)", or without the process when `pid` is 0 (the system
// does not tell).
namespace maillist {
std::string PairInUseText(int pid);
// "SHOWN is KIND, not a regular file", KIND as FileKindProblem words it
// ("a symbolic link", "a FIFO", ...): a file of the pair refused unopened.
std::string NotRegularText(const std::string& shown, const char* kind);
}  // namespace maillist

// ------------------------------------------------------- settings file ---

namespace maillist {

// The settings file: the one TALLOWAY_CONFIG names, else talloway.cfg in the
// current directory.
const char* SettingsFilePath();

// Its "key = value" lines in file order, key and value trimmed ("#" starts a
// comment line), and whether it may set what runs commands: the user's own
// file that nobody else can write.
struct SettingsFile {
    std::vector<std::pair<std::string, std::string>> values;
    bool trusted = false;
    std::string distrust;   // why not, for a notice
    std::string problem;    // "Settings file ignored: ..." when it is there but unusable
    // The value of the key's last line, if there is one.
    std::optional<std::string> Last(std::string_view key) const;
};
// False when there is no such file or it cannot be used (problem says why).
bool ReadSettingsFile(const char* path, SettingsFile& out);

}  // namespace maillist

// ------------------------------------------------------------ labels ------
//
// What a label and an envelope say, as text and as PDF.  All text here is
// stored text (code page 437 bytes) unless it says UTF-8; the PDF draws
// every stored character as itself.
//
// One-up label (nine lines, no form feed), n = address lines left out:
//   30 blanks + entry number (5 characters) LF
//   name LF
//   first address line LF        only when not empty
//   second address line LF       only when not empty
//   city "  " state "  " ZIP LF LF LF LF LF
//   n more LF
// Text envelope (ends with a form feed):
//   the three return lines verbatim, each + LF, then 6 LF
//   32 blanks + name LF LF
//   32 blanks + first address line LF LF    only when longer than 2
//   33 blanks + second address line LF LF   only when longer than 1
//   32 blanks + city "  " state "  " ZIP LF FF
//
// Label sheets: a page of `across` x `down` labels; each label holds the
// lines of the one-up label (entry number, name, the address lines that
// are not empty, the city line) set inside a padding of kLabelPaddingMm:
// a line too wide is set smaller down to kLabelFloorPt, then cut; lines
// that do not fit below each other at that size are left out.  Nothing is
// drawn outside its label.

namespace maillist {

// The printed fields of a record without trailing blanks; the entry number
// as the first 5 characters of its decimal form, zero-padded (the empty
// number gives "-2147").
struct LabelFields {
    std::string entry, name, addr1, addr2, city, state, zip;
};
LabelFields LabelFieldsOf(const uint8_t* rec);

// One write to the printer.  `verbatim` bytes are the settings' own text
// (the return address), not stored text, and are never re-encoded.
struct PrintPiece {
    std::string bytes;
    bool verbatim = false;
};
using ReturnLines = std::array<std::string, 3>;
// The return address when no setting gives one; a line is cut to
// kReturnLineMax bytes.
constexpr const char* kDefaultReturnAddress[3] = {"Talloway Mailing List", "P.O. Box 100", "Springfield, ST 00000"};
constexpr int kReturnLineMax = 80;

// The one-up label and the text envelope as the writes that make them up,
// in order; the last piece of a label may be empty (nothing left out).
std::vector<PrintPiece> OneUpLabelPieces(const uint8_t* rec);
std::vector<PrintPiece> TextEnvelopePieces(const uint8_t* rec, const ReturnLines& ret);

// A piece in a printer's encoding: its stored text translated
// (StoredToEncoding), its line feeds and form feeds as they are (the
// translation would give them their code page 437 pictures); verbatim and
// code page 437 pieces unchanged.
std::string EncodedPiece(const PrintPiece& piece, TextEncoding enc);

// The lines of a sheet label: entry number, then RecipientLines.
std::vector<std::string> LabelLines(const uint8_t* rec);
// Name, the address lines that are not empty, city "  " state "  " ZIP.
std::vector<std::string> RecipientLines(const uint8_t* rec);

constexpr double kLabelPaddingMm = 2.5;   // text keeps this far inside its label
constexpr double kLabelTextPt = 10;       // the size text is set in when it fits
constexpr double kLabelFloorPt = 5;       // the smallest size before a line is cut

// A sheet of labels, lengths in points (1/72 in): page, one label, the
// grid, the first label's top-left corner from the page's, and the pitch
// from one label's corner to the next.
struct SheetLayout {
    std::string name;
    double pageWidth = 0, pageHeight = 0;
    double labelWidth = 0, labelHeight = 0;
    int across = 0, down = 0;
    double top = 0, left = 0;
    double pitchAcross = 0, pitchDown = 0;
};

// letter-3x10, letter-2x10, a4-3x7, a4-3x8, a4-2x7.
const std::vector<SheetLayout>& BuiltInSheets();
// A built-in sheet by name (any case).
bool FindSheet(std::string_view name, SheetLayout& out);

// A custom sheet from the five settings' texts:
//   label_page     letter, a4, or WIDTH x HEIGHT ("210x297mm", "8.5x11in")
//   label_size     WIDTH x HEIGHT of one label
//   label_grid     ACROSS x DOWN ("3x10")
//   label_margins  TOP LEFT to the first label's top-left corner
//   label_pitch    ACROSS DOWN from one label's corner to the next
// Lengths take mm, cm, in or pt ("15.15mm 7.2mm", "0.5 0.1875 in").  False,
// with a message that starts with the setting's name, when one is missing
// or unreadable or the labels do not fit the page.
struct SheetSettings {
    std::string page, size, grid, margins, pitch;
};
bool SheetFromSettings(const SheetSettings& settings, SheetLayout& out, std::string& err);
// The labels lie on the page without overlapping; else a message naming
// the setting at fault.
bool CheckSheet(const SheetLayout& sheet, std::string& err);

// The order labels are printed in: as given (the current list, or record
// numbers), ascending ZIP code, name (bytewise), entry number.  Stable.
enum class LabelOrder { List, Zip, Name, Entry };
// "list", "zip", "name", and with allowEntry "entry" (any case).
bool ParseLabelOrder(std::string_view name, LabelOrder& order, bool allowEntry);
void SortForLabels(std::vector<Record>& recs, LabelOrder order);

// Envelope sizes, landscape: dl 220x110 mm, c5 229x162 mm, us10 9.5x4.125 in.
struct EnvelopeSize {
    std::string name;
    double width = 0, height = 0;   // points, width > height
};
const std::vector<EnvelopeSize>& BuiltInEnvelopes();
bool FindEnvelope(std::string_view name, EnvelopeSize& out);

struct SheetOptions {
    int skip = 0;           // labels left empty at the start of the first sheet
    bool outline = false;   // draw every label's outline (an alignment test)
};

// One PDF of the records' labels in the order given, as many pages as they
// take; with no record, one page (of outlines only, or empty).  False with a
// message when the PDF cannot be made.
bool LabelSheetPdf(const SheetLayout& sheet, const std::vector<Record>& recs, const SheetOptions& opt,
                   std::string& pdf, std::string& err);

// One page per record: the return address (UTF-8 text) at the top left,
// the recipient block in the lower right quarter.
bool EnvelopePdf(const EnvelopeSize& size, const std::vector<Record>& recs, const ReturnLines& returnUtf8,
                 std::string& pdf, std::string& err);

}  // namespace maillist
