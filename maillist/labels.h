// labels.h - what a label and an envelope say, as text for the printer and
// as PDF sheets and envelopes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maillist/encoding.h"
#include "maillist/record.h"

namespace maillist {

// What a label and an envelope say, as text and as PDF.  All text here is
// stored text (code page 437 bytes) unless it says UTF-8; the PDF draws
// every stored character as itself.
//
// One-up label (nine lines, no form feed), n = address lines left out:
//   30 blanks + entry number LF  (five blanks for no number, see below)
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
// lines of the one-up label (the entry number when asked for, name, the
// address lines that are not empty, the city line) set inside a padding of kLabelPaddingMm:
// a line too wide is set smaller down to kLabelFloorPt, then cut; lines
// that do not fit below each other at that size are left out.  Nothing is
// drawn outside its label.  So that the lines left out are never the ones
// the post needs, a label is made to fit first (SheetLabelLines, and
// SheetLabelOf's maxLines): a classic label leaves out the entry number,
// then the second address line, then puts the name on the first address
// line's, then leaves that line out, never the city line.

// The entry number as printed: 0 to 99999 zero-padded to 5 digits, any
// other number whole ("123456", "-5"), the empty number as "".
std::string EntryNumberText(int32_t value);

// The printed fields of a record without trailing blanks; the entry number
// as EntryNumberText gives it.
struct LabelFields {
    std::string entry, name, addr1, addr2, city, state, zip;
};
LabelFields LabelFieldsOf(const uint8_t* rec);

// One write to the printer.  `verbatim` bytes are the settings' own text
// (the return address), not stored text, and are never re-encoded.
struct PrintPiece {
    std::string bytes;
    bool verbatim = false;
    bool utf8 = false;   // UTF-8 text (a wide record's), not stored text
};
using ReturnLines = std::array<std::string, 3>;
// The return address when no setting gives one; a line is cut to
// kReturnLineMax bytes.
constexpr const char* kDefaultReturnAddress[3] = {"Talloway Mailing List", "P.O. Box 100", "Springfield, ST 00000"};
constexpr int kReturnLineMax = 80;

// The one-up label and the text envelope as the writes that make them up,
// in order; the last piece of a label may be empty (nothing left out).  A
// label without its number (`number` false, or the empty number) has five
// blanks in its place, so that its first line is as long as ever.
std::vector<PrintPiece> OneUpLabelPieces(const uint8_t* rec, bool number = true);
std::vector<PrintPiece> TextEnvelopePieces(const uint8_t* rec, const ReturnLines& ret);

// A piece in a printer's encoding: its stored text translated
// (StoredToEncoding), its line feeds and form feeds as they are (the
// translation would give them their code page 437 pictures); verbatim and
// code page 437 pieces unchanged.  A UTF-8 piece goes through
// Utf8ToEncoding (unchanged for UTF-8).
std::string EncodedPiece(const PrintPiece& piece, TextEncoding enc);

// Text output on its way to a terminal: each control byte (IsControlByte)
// but the layout's own line feeds, carriage returns and form feeds becomes
// kTerminalMark, so that a stored ESC or BEL (from a list of old) is shown,
// never acted on.  To a printer or a file the bytes go as stored.
constexpr char kTerminalMark = '?';
std::string ForTerminal(std::string_view bytes);

// The lines of a sheet label: with `number` the entry number (an empty
// line for the empty number), then RecipientLines.
std::vector<std::string> LabelLines(const uint8_t* rec, bool number);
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

// letter-3x10, letter-2x10, a4-3x7, a4-3x8, a4-2x7 and more: every sheet
// and where its figures come from is in labels.cpp.
const std::vector<SheetLayout>& BuiltInSheets();
// A maker's product code ("5160", "L7160") of a sheet a built-in layout is.
struct SheetCode {
    const char* code;
    const char* layout;
};
const std::vector<SheetCode>& BuiltInSheetCodes();
// A built-in sheet by name or by product code (any case); the layout's
// own name in `out` either way.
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

// "on" or "off" (any case).
bool ParseOnOff(std::string_view text, bool& on);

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

// A printer's correction, applied to everything a sheet or a PDF envelope
// draws: each position (x, y) on the page goes to (dx + scale * x,
// dy + scale * y), in points, y down.  label_offset gives dx and dy,
// label_scale the percent.
struct Calibration {
    double dx = 0, dy = 0;
    double scale = 1;
};
constexpr double kOffsetMaxMm = 25;            // further is a mistyped unit, not a printer
constexpr double kScaleMinPercent = 95, kScaleMaxPercent = 105;
// "2mm,-1.5mm", "0.08in 0in", "2,-1.5 mm": across (right) and down, each
// may be negative, mm, cm, in or pt.  False with a message.
bool ParseOffset(std::string_view text, Calibration& cal, std::string& err);
// "98", "100.5", "101%": kScaleMinPercent to kScaleMaxPercent.
bool ParseScale(std::string_view text, Calibration& cal, std::string& err);
// "2.00 mm, -1.50 mm at 100%": the calibration as its settings read.
std::string CalibrationText(const Calibration& cal);

enum class LabelAlign { Left, Center };
constexpr int kCopiesMax = 1000;   // label_copies
constexpr double kLabelTextMinPt = 6, kLabelTextMaxPt = 14;   // label_font_size

struct SheetOptions {
    int skip = 0;           // labels left empty at the start of the first sheet
    bool outline = false;   // draw every label's outline (an alignment test)
    bool number = false;    // the entry number at the top right of each label
    int copies = 1;         // labels of each record, one after the other
    Calibration calibration;
    // A test sheet: every outline, a ruler in mm along the top and the left
    // edge and the calibration in force, drawn as the labels would be.
    bool calibrate = false;
    double fontPt = kLabelTextPt;   // the size the lines are set in when they fit
    LabelAlign align = LabelAlign::Left;
    bool nameBold = false;          // the first line (the name) in bold
};

// What one sheet label says, as UTF-8: the entry number (on a line of its
// own at the top right, when `numbered`), then its lines, the name first.
struct LabelText {
    bool numbered = false;
    std::string number;
    std::vector<std::string> lines;
    bool shortened = false;   // made to fit its label by leaving a part out (SheetLabelOf's maxLines)
};
LabelText SheetLabelOf(const uint8_t* rec, bool number);
// The return address as a label: its lines that are not empty (UTF-8, or
// code page 437 where they are not UTF-8).
LabelText ReturnAddressLabel(const ReturnLines& lines);

// Why a record's label would say nothing useful: no name, or no address
// at all (both address lines, city, state and ZIP empty).  A sheet leaves
// such a record out; the one-up run prints it as it stands.
enum class LabelGap { None, NoName, NoAddress, DoNotMail };
LabelGap LabelGapOf(const uint8_t* rec);
// The same for a record of either kind; a wide record marked do not mail
// is DoNotMail whatever else it holds, one with neither name nor
// organisation has NoName, one with no address line, city, region or
// postal code NoAddress.
LabelGap LabelGapOf(const uint8_t* rec, const RecordKind& kind);
// Why records were left out, for a confirmation: "no name", "no address",
// "no name or address", "do not mail", "no address, do not mail".
std::string LeftOutWhy(int noName, int noAddress, int doNotMail);

// ---- records of either kind ----
//
// A classic record's label and envelope are the ones above, byte for
// byte.  A wide record's address block is AddressBlock's
// (address_format.h): its lines in the recipient's country's order and the
// country line when `sender` (the sender's country, alpha-2, or empty for
// none known) is another.  Its one-up label has the classic label's shape
// in UTF-8 pieces: the entry number line, then the block folded to eight
// lines, then line feeds to nine lines.  Its text envelope: the return
// lines, six line feeds, each line of the block after 32 blanks (single
// spaced: a block may have eight lines), then a form feed.
constexpr int kOneUpLines = 9;
std::vector<std::string> RecipientUtf8(const uint8_t* rec, const RecordKind& kind, std::string_view sender,
                                       int maxLines = 0, bool* shortened = nullptr);
// With `maxLines` above 0 the label is made to fit that many lines: the
// block folded first (AddressBlock); where that is not enough the entry
// number is left out before any part of the address, then the block cut
// (AddressBlock's order; a classic label's as above); `shortened` says so.
LabelText SheetLabelOf(const uint8_t* rec, const RecordKind& kind, bool number, std::string_view sender,
                       int maxLines = 0);
// "2 labels shortened to the 3 lines a label holds: the entry number or
// the lines the post needs least left out", for a warning.
std::string ShortenedText(int labels, int lines);
// The lines one label of the sheet holds at the smallest size
// (kLabelFloorPt), inside its padding; at least 1.
int SheetLabelLines(const SheetLayout& sheet);
std::vector<PrintPiece> OneUpLabelPieces(const uint8_t* rec, const RecordKind& kind, bool number,
                                         std::string_view sender);
std::vector<PrintPiece> TextEnvelopePieces(const uint8_t* rec, const RecordKind& kind, const ReturnLines& ret,
                                           std::string_view sender);
// Records of the kind, kind.length bytes each, in the order given; a wide
// record's name in the collator's order (select.h), the rest bytewise.
void SortForLabels(std::vector<uint8_t>& recs, const RecordKind& kind, LabelOrder order);
// Records of `len` bytes each put in the order of their places.
void ReorderRecords(std::vector<uint8_t>& recs, size_t len, const std::vector<size_t>& places);
// The sender's country when no setting gives one: the country the last
// return line that is not empty names (CountryNamedIn), else "".
std::string SenderCountryOfReturn(const ReturnLines& ret);

// One PDF of the labels in the order given (each `copies` times), as many
// pages as they take; with no label, one page (of outlines only, or
// empty).  False with a message when the PDF cannot be made.  The PDF asks
// viewers to print it at its actual size.
bool LabelSheetPdf(const SheetLayout& sheet, const std::vector<LabelText>& labels, const SheetOptions& opt,
                   std::string& pdf, std::string& err);
// The records' labels (SheetLabelOf with opt.number, made to fit the
// sheet's labels).
bool LabelSheetPdf(const SheetLayout& sheet, const std::vector<Record>& recs, const SheetOptions& opt,
                   std::string& pdf, std::string& err);

// One page per record: the return address (UTF-8 text) at the top left,
// the recipient block in the lower right quarter.
bool EnvelopePdf(const EnvelopeSize& size, const std::vector<Record>& recs, const ReturnLines& returnUtf8,
                 std::string& pdf, std::string& err, const Calibration& cal = {});
// The same from each recipient's lines (UTF-8), one page each.
bool EnvelopePdf(const EnvelopeSize& size, const std::vector<std::vector<std::string>>& recipients,
                 const ReturnLines& returnUtf8, std::string& pdf, std::string& err, const Calibration& cal = {});

// Adds /ViewerPreferences << /PrintScaling /None >> to the catalogue of a
// PDF as cairo writes it (a classic cross-reference table), moving the
// offsets behind it; false, the PDF unchanged, when it is not laid out so.
bool AskActualSize(std::string& pdf);

}  // namespace maillist
