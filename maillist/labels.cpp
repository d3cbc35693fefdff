// labels.cpp - what a label and an envelope say, the sheets labels are
// printed on, and the orders they are printed in.
//
// The one-up label and the text envelope are fixed byte for byte: they are
// given as the pieces the printer is sent, one write each, so that a
// printer error stops the output between two pieces exactly where the
// printing code tests for it.  The label sheets and envelope sizes of the
// PDF output are in points (1/72 in), y growing downward from the page's
// top edge:
//
//      left
//     |<-->|
//     +-----------------------------------------+  ---
//     |                                          |   | top
//     |    +---------+   +---------+             |  ---
//     |    |  label  |   |         |             |
//     |    +---------+   +---------+             |
//     |    |<-pitch across->|                    |
//     +-----------------------------------------+
//
// Invariant of a usable sheet (CheckSheet): the labels do not overlap
// (pitch >= label size) and the last label of each row and column ends
// inside the page.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/labels.h"
#include "maillist/address_format.h"
#include "maillist/select.h"
#include "maillist/utf8_field.h"
#include "forms/values.h"

namespace maillist {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kPointsPerMm = 72.0 / 25.4;
// A size and a pitch that are equal on paper, such as 1.5 in and 38.1 mm, can differ in the last
// bits once both are points. Without this allowance CheckSheet could refuse a grid that fits
// exactly.
constexpr double kFitSlack = 0.01;   // points: rounding in the figures given

// The text of a blank-padded stored field without its trailing blanks.
std::string Trimmed(const uint8_t* rec, Field field) {
    const RecordField& f = FieldOf(field);
    const char* text = reinterpret_cast<const char*>(rec) + f.offset;
    size_t n = static_cast<size_t>(f.width);
    while (n > 0 && text[n - 1] == ' ') n--;
    return std::string(text, n);
}

std::string CityLine(const LabelFields& f) { return f.city + "  " + f.state + "  " + f.zip; }

double In(double v) { return v * kPointsPerInch; }
double Mm(double v) { return v * kPointsPerMm; }

// The sheets, each from its maker's published sheet dimensions (label
// size, labels across and down, top and side margin, pitch), as the
// comment before it names them.  A sheet no maker's code is given for is a
// common size laid out as its family is (the same columns, centred down
// the page), and says so.
const std::vector<SheetLayout> kSheets = {
    // Avery 5160 / 8160 template: 2 5/8 x 1 in, 3 x 10, top 1/2 in, side
    // 3/16 in, pitch 2 3/4 x 1 in.
    {"letter-3x10", In(8.5), In(11), In(2.625), In(1), 3, 10, In(0.5), In(0.1875), In(2.75), In(1)},
    // Avery 5161 / 8161 template: 4 x 1 in, 2 x 10, top 1/2 in, side 5/32 in,
    // pitch 4 3/16 x 1 in.
    {"letter-2x10", In(8.5), In(11), In(4), In(1), 2, 10, In(0.5), In(0.15625), In(4.1875), In(1)},
    // Avery L7160 / J8160 template: 63.5 x 38.1 mm, 3 x 7, top 15.15 mm,
    // side 7.2 mm, pitch 66.04 x 38.1 mm.
    {"a4-3x7", Mm(210), Mm(297), Mm(63.5), Mm(38.1), 3, 7, Mm(15.15), Mm(7.2), Mm(66.04), Mm(38.1)},
    // Avery L7159 / J8159 template: 63.5 x 33.9 mm, 3 x 8, top 12.9 mm,
    // side 7.2 mm, pitch 66.04 x 33.9 mm.
    {"a4-3x8", Mm(210), Mm(297), Mm(63.5), Mm(33.9), 3, 8, Mm(12.9), Mm(7.2), Mm(66.04), Mm(33.9)},
    // Avery L7163 / J8163 template: 99.1 x 38.1 mm, 2 x 7, top 15.15 mm,
    // side 4.65 mm, pitch 101.6 x 38.1 mm.
    {"a4-2x7", Mm(210), Mm(297), Mm(99.1), Mm(38.1), 2, 7, Mm(15.15), Mm(4.65), Mm(101.6), Mm(38.1)},
    // Avery 5162 / 8162 template: 4 x 1 1/3 in, 2 x 7, top 5/6 in (0.83),
    // side 5/32 in, pitch 4 3/16 x 1 1/3 in.
    {"letter-2x7", In(8.5), In(11), In(4), In(4.0 / 3), 2, 7, In(5.0 / 6), In(0.15625), In(4.1875), In(4.0 / 3)},
    // Avery 5163 / 8163 template: 4 x 2 in, 2 x 5, top 1/2 in, side 5/32 in,
    // pitch 4 3/16 x 2 in.
    {"letter-2x5", In(8.5), In(11), In(4), In(2), 2, 5, In(0.5), In(0.15625), In(4.1875), In(2)},
    // No maker's code: 4 x 1 1/4 in, the columns of the 2 x 10 sheet, 8 down
    // from 1/2 in.
    {"letter-2x8", In(8.5), In(11), In(4), In(1.25), 2, 8, In(0.5), In(0.15625), In(4.1875), In(1.25)},
    // No maker's code: 2 5/8 x 1 1/4 in, the columns of the 3 x 10 sheet, 8
    // down from 1/2 in.
    {"letter-3x8", In(8.5), In(11), In(2.625), In(1.25), 3, 8, In(0.5), In(0.1875), In(2.75), In(1.25)},
    // Avery 5167 / 8167 template (return address): 1 3/4 x 1/2 in, 4 x 20,
    // top 1/2 in, side 0.3 in, pitch 2.05 x 1/2 in.
    {"letter-4x20", In(8.5), In(11), In(1.75), In(0.5), 4, 20, In(0.5), In(0.3), In(2.05), In(0.5)},
    // No maker's code: return-address labels of 1 3/4 x 1 in, the columns of
    // the 4 x 20 sheet, 10 down from 1/2 in.
    {"letter-4x10", In(8.5), In(11), In(1.75), In(1), 4, 10, In(0.5), In(0.3), In(2.05), In(1)},
    // Avery L7161 / J8161 template: 63.5 x 46.6 mm, 3 x 6, top 8.7 mm, side
    // 7.2 mm, pitch 66.04 x 46.6 mm.
    {"a4-3x6", Mm(210), Mm(297), Mm(63.5), Mm(46.6), 3, 6, Mm(8.7), Mm(7.2), Mm(66.04), Mm(46.6)},
    // Avery L7162 / J8162 template: 99.1 x 33.9 mm, 2 x 8, top 12.9 mm, side
    // 4.65 mm, pitch 101.6 x 33.9 mm.
    {"a4-2x8", Mm(210), Mm(297), Mm(99.1), Mm(33.9), 2, 8, Mm(12.9), Mm(4.65), Mm(101.6), Mm(33.9)},
    // Avery L7651 / J8651 template: 38.1 x 21.2 mm, 5 x 13, top 10.7 mm,
    // side 4.75 mm, pitch 40.6 x 21.2 mm.
    {"a4-5x13", Mm(210), Mm(297), Mm(38.1), Mm(21.2), 5, 13, Mm(10.7), Mm(4.75), Mm(40.6), Mm(21.2)},
    // Avery L7654 template: 45.7 x 25.4 mm, 4 x 10, top 21.5 mm, side
    // 9.7 mm, pitch 48.3 x 25.4 mm.
    {"a4-4x10", Mm(210), Mm(297), Mm(45.7), Mm(25.4), 4, 10, Mm(21.5), Mm(9.7), Mm(48.3), Mm(25.4)},
    // No maker's code: 45.7 x 21.2 mm, the columns of the 4 x 10 sheet, 12
    // down, centred (top 21.3 mm).
    {"a4-4x12", Mm(210), Mm(297), Mm(45.7), Mm(21.2), 4, 12, Mm(21.3), Mm(9.7), Mm(48.3), Mm(21.2)},
    // No maker's code: 63.5 x 29.6 mm, the columns of the 3 x 7 sheet, 9
    // down, centred (top 15.3 mm).
    {"a4-3x9", Mm(210), Mm(297), Mm(63.5), Mm(29.6), 3, 9, Mm(15.3), Mm(7.2), Mm(66.04), Mm(29.6)},
    // Avery Zweckform 3422 template: 70 x 35 mm, 3 x 8 edge to edge, top
    // 8.5 mm, side 0.
    {"a4-3x8-70x35", Mm(210), Mm(297), Mm(70), Mm(35), 3, 8, Mm(8.5), 0, Mm(70), Mm(35)},
    // Avery Zweckform 3475 template: 70 x 36 mm, 3 x 8 edge to edge, top
    // 4.5 mm, side 0.
    {"a4-3x8-70x36", Mm(210), Mm(297), Mm(70), Mm(36), 3, 8, Mm(4.5), 0, Mm(70), Mm(36)},
};

// The product codes the sheets answer to: the maker's code of a sheet
// whose published dimensions are the layout's.
const std::vector<SheetCode> kSheetCodes = {
    {"5160", "letter-3x10"}, {"5260", "letter-3x10"}, {"5960", "letter-3x10"}, {"8160", "letter-3x10"},
    {"8460", "letter-3x10"}, {"5161", "letter-2x10"}, {"5261", "letter-2x10"}, {"8161", "letter-2x10"},
    {"5162", "letter-2x7"},  {"5262", "letter-2x7"},  {"8162", "letter-2x7"},  {"5163", "letter-2x5"},
    {"5263", "letter-2x5"},  {"8163", "letter-2x5"},  {"5167", "letter-4x20"}, {"5267", "letter-4x20"},
    {"8167", "letter-4x20"}, {"L7160", "a4-3x7"},     {"J8160", "a4-3x7"},     {"L7159", "a4-3x8"},
    {"J8159", "a4-3x8"},     {"L7163", "a4-2x7"},     {"J8163", "a4-2x7"},     {"L7161", "a4-3x6"},
    {"J8161", "a4-3x6"},     {"L7162", "a4-2x8"},     {"J8162", "a4-2x8"},     {"L7651", "a4-5x13"},
    {"J8651", "a4-5x13"},    {"L7654", "a4-4x10"},    {"3422", "a4-3x8-70x35"}, {"3475", "a4-3x8-70x36"},
};

const std::vector<EnvelopeSize> kEnvelopes = {
    {"dl", Mm(220), Mm(110)},
    {"c5", Mm(229), Mm(162)},
    {"us10", In(9.5), In(4.125)},
};

bool Same(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is defined only for values of an unsigned char and EOF, so a character
               // above 0x7F has to be cast before the call.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An entry of a table by its name, in any case.
template <typename T>
bool FindNamed(const std::vector<T>& table, std::string_view name, T& out) {
    for (const T& entry : table) {
        if (Same(name, entry.name)) {
            // The entry is copied out, so a caller may change its own without touching the table.
            // When no name matches, out keeps what it held.
            out = entry;
            return true;
        }
    }
    return false;
}

// "210x297mm", "8.5 x 11 in", "15.15mm 7.2mm", "0.5in, 0.1875in": exactly
// `count` lengths in points.  A number without a unit takes the unit
// written after it (or, for the last ones, the one before them); mm, cm,
// in and pt are known.
bool ParseLengths(std::string_view text, int count, double* out, std::string& err) {
    std::vector<double> values;
    std::vector<double> scale;   // 0: no unit yet
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ',' ||
                                   text[i] == 'x' || text[i] == 'X' || text[i] == '*'))
            i++;
    };
    skip();
    while (i < text.size()) {
        std::string number;
        if (text[i] == '-' || text[i] == '+') number += text[i++];   // a sign: CheckSheet refuses it on a sheet
        while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
            number += text[i++];
        if (number.empty() || number.find_first_of("0123456789") == std::string::npos) {
            err = "\"" + std::string(text) + "\" is not a list of lengths";
            return false;
        }
        values.push_back(std::strtod(number.c_str(), nullptr));
        scale.push_back(0);
        while (i < text.size() && text[i] == ' ') i++;
        std::string unit;
        while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])) && text[i] != 'x' &&
               text[i] != 'X')
            unit += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
        if (!unit.empty()) {
            double s = unit == "mm" ? kPointsPerMm : unit == "cm" ? 10 * kPointsPerMm
                     : unit == "in" ? kPointsPerInch : unit == "pt" ? 1.0 : 0.0;
            if (s == 0) {
                err = "unknown unit \"" + unit + "\" (mm, cm, in or pt)";
                return false;
            }
            for (size_t k = scale.size(); k-- > 0 && scale[k] == 0;) scale[k] = s;
        }
        skip();
    }
    if (static_cast<int>(values.size()) != count) {
        err = "\"" + std::string(text) + "\" needs " + std::to_string(count) + " length" + (count == 1 ? "" : "s");
        return false;
    }
    for (size_t k = 0; k < values.size(); k++) {
        if (scale[k] == 0) {
            // No unit after the last numbers: the one written before them.
            for (size_t b = k; b-- > 0;)
                if (scale[b] != 0) {
                    scale[k] = scale[b];
                    break;
                }
        }
        if (scale[k] == 0) {
            err = "\"" + std::string(text) + "\" needs a unit (mm or in)";
            return false;
        }
        out[k] = values[k] * scale[k];
        // Digits enough to overflow: an endless length passes every
        // comparison a sheet is checked with.
        if (!std::isfinite(out[k])) {
            err = "\"" + std::string(text) + "\" is longer than any length";
            return false;
        }
    }
    return true;
}

std::string MmText(double points) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f mm", points / kPointsPerMm);
    return buf;
}

}  // namespace

std::string EntryNumberText(int32_t value) {
    if (value == EMPTY_LONG) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, value >= 0 && value <= 99999 ? "%05d" : "%d", static_cast<int>(value));
    return buf;
}

LabelFields LabelFieldsOf(const uint8_t* rec) {
    LabelFields f;
    f.entry = EntryNumberText(LoadLong(rec + FieldOf(Field::Entry).offset));
    f.name = Trimmed(rec, Field::Name);
    f.addr1 = Trimmed(rec, Field::Address1);
    f.addr2 = Trimmed(rec, Field::Address2);
    f.city = Trimmed(rec, Field::City);
    f.state = Trimmed(rec, Field::State);
    f.zip = Trimmed(rec, Field::Zip);
    return f;
}

std::vector<PrintPiece> OneUpLabelPieces(const uint8_t* rec, bool number) {
    const LabelFields f = LabelFieldsOf(rec);
    std::vector<PrintPiece> p;
    int left = 0;   // address lines left out, each made up by a line feed
    // No number, or none to print: five blanks hold its place, so that the
    // line and the nine-line pitch stay as they are.
    p.push_back({std::string(30, ' ') + (number && !f.entry.empty() ? f.entry : std::string(5, ' ')) + "\n"});
    p.push_back({f.name + "\n"});
    for (const std::string* line : {&f.addr1, &f.addr2}) {
        if (line->empty()) left++;
        else p.push_back({*line + "\n"});
    }
    p.push_back({CityLine(f) + "\n\n\n\n\n"});
    p.push_back({std::string(static_cast<size_t>(left), '\n')});
    return p;
}

std::vector<PrintPiece> TextEnvelopePieces(const uint8_t* rec, const ReturnLines& ret) {
    const LabelFields f = LabelFieldsOf(rec);
    const std::string b32(32, ' ');
    std::vector<PrintPiece> p;
    for (const std::string& line : ret) {
        // Marked verbatim, so EncodedPiece passes the return address through as it was given,
        // while the record's own lines are converted.
        p.push_back({line, true});
        p.push_back({"\n"});
    }
    p.push_back({"\n\n\n\n\n\n"});
    p.push_back({b32 + f.name + "\n\n"});
    // The tests here are by length, not for emptiness as on the one-up label: a first address line
    // needs three characters and a second needs two. An addr1 of "12" is dropped, "12A" is
    // printed. Nothing makes up for a dropped line; the city moves up, and the form feed after it
    // ends the page.
    if (f.addr1.size() > 2) p.push_back({b32 + f.addr1 + "\n\n"});
    if (f.addr2.size() > 1) p.push_back({b32 + " " + f.addr2 + "\n\n"});
    p.push_back({b32 + CityLine(f) + "\n\f"});
    return p;
}

std::string EncodedPiece(const PrintPiece& piece, TextEncoding enc) {
    if (piece.utf8) return Utf8ToEncoding(piece.bytes, enc);   // line and form feeds are themselves in every one
    if (piece.verbatim || enc == TextEncoding::Cp437) return piece.bytes;
    std::string out;
    for (size_t at = 0; at < piece.bytes.size();) {
        const size_t end = std::min(piece.bytes.find_first_of("\n\f", at), piece.bytes.size());
        out += StoredToEncoding(std::string_view(piece.bytes).substr(at, end - at), enc);
        if (end < piece.bytes.size()) out += piece.bytes[end];
        at = end + 1;
    }
    return out;
}

std::string ForTerminal(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) {
        const auto b = static_cast<uint8_t>(c);
        if (IsControlByte(b) && c != '\n' && c != '\r' && c != '\f') c = kTerminalMark;
    }
    return out;
}

std::vector<std::string> LabelLines(const uint8_t* rec, bool number) {
    const LabelFields f = LabelFieldsOf(rec);
    // With the number asked for, its line is kept even when there is none
    // to print, so that every name of the sheet stands at the same height.
    std::vector<std::string> lines;
    if (number) lines.push_back(f.entry);
    for (const std::string& l : RecipientLines(rec)) lines.push_back(l);
    return lines;
}

std::vector<std::string> RecipientLines(const uint8_t* rec) {
    const LabelFields f = LabelFieldsOf(rec);
    // The name and the city line are present even when blank, so there are two to four lines; only
    // empty address lines are dropped, and the lines below them close up.
    std::vector<std::string> lines = {f.name};
    if (!f.addr1.empty()) lines.push_back(f.addr1);
    if (!f.addr2.empty()) lines.push_back(f.addr2);
    lines.push_back(CityLine(f));
    return lines;
}

const std::vector<SheetLayout>& BuiltInSheets() { return kSheets; }

bool FindSheet(std::string_view name, SheetLayout& out) {
    if (FindNamed(kSheets, name, out)) return true;
    for (const SheetCode& c : kSheetCodes)
        if (Same(name, c.code)) return FindNamed(kSheets, c.layout, out);
    return false;
}

const std::vector<SheetCode>& BuiltInSheetCodes() { return kSheetCodes; }

const std::vector<EnvelopeSize>& BuiltInEnvelopes() { return kEnvelopes; }

bool FindEnvelope(std::string_view name, EnvelopeSize& out) { return FindNamed(kEnvelopes, name, out); }

// Each message starts with the setting to correct. LabelSheetPdf calls this before it divides by
// across and by the labels on a page, so it relies on both counts being at least 1 afterwards.
bool CheckSheet(const SheetLayout& s, std::string& err) {
    if (s.pageWidth <= 0 || s.pageHeight <= 0) {
        err = "label_page: the page has no size";
        return false;
    }
    // The padding is taken off on both sides, which leaves at least 4 pt for text in each
    // direction.
    const double least = 2 * Mm(kLabelPaddingMm) + 4;   // room for a line of the smallest text
    if (s.labelWidth < least || s.labelHeight < least) {
        err = "label_size: a label must be more than " + MmText(least) + " each way";
        return false;
    }
    if (s.labelWidth > s.pageWidth + kFitSlack || s.labelHeight > s.pageHeight + kFitSlack) {
        err = "label_size: a label of " + MmText(s.labelWidth) + " x " + MmText(s.labelHeight) +
              " does not fit the page of " + MmText(s.pageWidth) + " x " + MmText(s.pageHeight);
        return false;
    }
    if (s.across < 1 || s.down < 1 || s.across > 50 || s.down > 100) {
        err = "label_grid: labels across and down must be 1 to 50 and 1 to 100";
        return false;
    }
    // The pitch matters only between two labels, so with a single column or row any value passes.
    if ((s.across > 1 && s.pitchAcross + kFitSlack < s.labelWidth) ||
        (s.down > 1 && s.pitchDown + kFitSlack < s.labelHeight)) {
        err = "label_pitch: a pitch smaller than the label makes the labels overlap";
        return false;
    }
    if (s.left < 0 || s.top < 0 || s.left + s.labelWidth > s.pageWidth + kFitSlack ||
        s.top + s.labelHeight > s.pageHeight + kFitSlack) {
        err = "label_margins: the first label does not lie on the page";
        return false;
    }
    // The last label starts across - 1 pitches after the first. For letter-3x10 that is 13.5 + 2 *
    // 198 + 189 = 598.5 pt, inside the page's 612.
    const double right = s.left + (s.across - 1) * s.pitchAcross + s.labelWidth;
    const double bottom = s.top + (s.down - 1) * s.pitchDown + s.labelHeight;
    if (right > s.pageWidth + kFitSlack) {
        err = "label_grid: " + std::to_string(s.across) + " labels across end at " + MmText(right) +
              ", past the page's width of " + MmText(s.pageWidth);
        return false;
    }
    if (bottom > s.pageHeight + kFitSlack) {
        err = "label_grid: " + std::to_string(s.down) + " labels down end at " + MmText(bottom) +
              ", past the page's height of " + MmText(s.pageHeight);
        return false;
    }
    return true;
}

bool SheetFromSettings(const SheetSettings& set, SheetLayout& out, std::string& err) {
    // Filled in apart from out, which is assigned only once every setting has been read and the
    // sheet checked; a failure leaves the caller's layout as it was.
    SheetLayout s;
    s.name = "custom";
    const struct {
        const char* key;
        const std::string& value;
    } all[] = {{"label_page", set.page}, {"label_size", set.size}, {"label_grid", set.grid},
               {"label_margins", set.margins}, {"label_pitch", set.pitch}};
    for (const auto& a : all) {
        if (a.value.empty()) {
            err = std::string(a.key) + ": not set (a custom sheet needs label_page, label_size, label_grid, "
                                       "label_margins and label_pitch)";
            return false;
        }
    }
    // ParseLengths does not know which setting it was reading, so the key is put before its
    // message here. The messages for the grid and from CheckSheet already carry theirs.
    auto fail = [&](const char* key) {
        err = std::string(key) + ": " + err;
        return false;
    };
    double v[2];
    if (Same(set.page, "letter")) {
        s.pageWidth = In(8.5), s.pageHeight = In(11);
    } else if (Same(set.page, "a4")) {
        s.pageWidth = Mm(210), s.pageHeight = Mm(297);
    } else if (ParseLengths(set.page, 2, v, err)) {
        s.pageWidth = v[0], s.pageHeight = v[1];
    } else {
        return fail("label_page");
    }
    if (!ParseLengths(set.size, 2, v, err)) return fail("label_size");
    s.labelWidth = v[0], s.labelHeight = v[1];
    int across = 0, down = 0;
    char extra = 0;
    // The x is matched but not counted, so a good grid gives exactly 2. The last %c is there to
    // catch anything left over: "3x10" gives 2, "3x10mm" gives 3 and is refused. Zero and negative
    // counts get through here and are stopped by CheckSheet.
    if (std::sscanf(set.grid.c_str(), "%d %*[xX] %d %c", &across, &down, &extra) != 2) {
        err = "label_grid: \"" + set.grid + "\" is not ACROSSxDOWN (such as 3x10)";
        return false;
    }
    s.across = across, s.down = down;
    if (!ParseLengths(set.margins, 2, v, err)) return fail("label_margins");
    // Margins are read top first, then left, whereas size and pitch give the horizontal figure
    // first.
    s.top = v[0], s.left = v[1];
    if (!ParseLengths(set.pitch, 2, v, err)) return fail("label_pitch");
    s.pitchAcross = v[0], s.pitchDown = v[1];
    if (!CheckSheet(s, err)) return false;
    out = s;
    return true;
}

bool ParseOffset(std::string_view text, Calibration& cal, std::string& err) {
    double v[2];
    if (!ParseLengths(text, 2, v, err)) return false;
    for (double d : v) {
        if (std::fabs(d) > Mm(kOffsetMaxMm) + kFitSlack) {
            err = "\"" + std::string(text) + "\" moves more than " + MmText(Mm(kOffsetMaxMm)) + " (X,Y such as 2mm,-1.5mm)";
            return false;
        }
    }
    cal.dx = v[0], cal.dy = v[1];
    return true;
}

bool ParseScale(std::string_view text, Calibration& cal, std::string& err) {
    std::string t(text);
    if (!t.empty() && t.back() == '%') t.pop_back();
    char* end = nullptr;
    const double percent = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != '\0' || !(percent >= kScaleMinPercent && percent <= kScaleMaxPercent)) {
        err = "\"" + std::string(text) + "\" is not a percent from 95 to 105";
        return false;
    }
    cal.scale = percent / 100;
    return true;
}

std::string CalibrationText(const Calibration& cal) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f mm, %.2f mm at %g%%", cal.dx / kPointsPerMm, cal.dy / kPointsPerMm,
                  cal.scale * 100);
    return buf;
}

LabelGap LabelGapOf(const uint8_t* rec) {
    const LabelFields f = LabelFieldsOf(rec);
    if (f.name.empty()) return LabelGap::NoName;
    if (f.addr1.empty() && f.addr2.empty() && f.city.empty() && f.state.empty() && f.zip.empty())
        return LabelGap::NoAddress;
    return LabelGap::None;
}

namespace {

// A text field of the kind as UTF-8, "" when the kind has no such field.
std::string TextOf(const uint8_t* rec, const RecordKind& kind, Field id) {
    const RecordField* f = FindField(kind, id);
    return f ? LoadFieldText(rec, *f) : std::string();
}

// A text field's stored bytes without trailing blanks: the key a label
// order compares (bytewise: code page 437 or UTF-8 order).
std::string KeyOf(const uint8_t* rec, const RecordKind& kind, Field id) {
    const RecordField* f = FindField(kind, id);
    if (!f) return "";
    const char* text = reinterpret_cast<const char*>(rec) + f->offset;
    size_t n = static_cast<size_t>(f->width);
    while (n > 0 && text[n - 1] == ' ') n--;
    return std::string(text, n);
}

bool IsWide(const RecordKind& kind) { return &kind != &kClassicKind; }

}  // namespace

LabelGap LabelGapOf(const uint8_t* rec, const RecordKind& kind) {
    if (!IsWide(kind)) return LabelGapOf(rec);
    if (TextOf(rec, kind, Field::DoNotMail) == "Y") return LabelGap::DoNotMail;
    const AddressParts p = AddressPartsOf(rec, kind);
    if (p.name.empty() && p.organization.empty()) return LabelGap::NoName;
    if (p.lines[0].empty() && p.lines[1].empty() && p.lines[2].empty() && p.city.empty() && p.region.empty() &&
        p.postalCode.empty())
        return LabelGap::NoAddress;
    return LabelGap::None;
}

std::string LeftOutWhy(int noName, int noAddress, int doNotMail) {
    std::string why = noName == 0 ? (noAddress == 0 ? "" : "no address") : noAddress == 0 ? "no name" : "no name or address";
    if (doNotMail > 0) why += why.empty() ? "do not mail" : ", do not mail";
    return why;
}

std::string ShortenedText(int labels, int lines) {
    return std::to_string(labels) + (labels == 1 ? " label" : " labels") + " shortened to the " +
           std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " a label holds: the entry number or the lines the post needs least left out";
}

std::vector<std::string> RecipientUtf8(const uint8_t* rec, const RecordKind& kind, std::string_view sender,
                                       int maxLines, bool* shortened) {
    if (IsWide(kind)) return AddressBlock(rec, kind, sender, maxLines, shortened);
    // name, [address 1], [address 2], city line.  The city line (town,
    // state, ZIP) is what the post sorts by and stays; the second address
    // line (a suite, a building) goes first, then the name goes onto the
    // first address line, then that line, as a wide block is cut.
    const LabelFields f = LabelFieldsOf(rec);
    std::vector<std::string> lines;
    for (const std::string& l : RecipientLines(rec)) lines.push_back(StoredToUtf8(l));
    bool lost = false;
    auto fits = [&] { return maxLines <= 0 || static_cast<int>(lines.size()) <= maxLines; };
    if (!fits() && !f.addr1.empty() && !f.addr2.empty()) {
        lines.erase(lines.begin() + 2);
        lost = true;
    }
    if (!fits() && lines.size() > 2) {
        lines[1] = lines[0] + ", " + lines[1];
        lines.erase(lines.begin());
    }
    if (!fits() && lines.size() > 1) {
        lines.erase(lines.begin(), lines.end() - 1);
        lost = true;
    }
    if (shortened) *shortened = lost;
    return lines;
}

std::vector<PrintPiece> OneUpLabelPieces(const uint8_t* rec, const RecordKind& kind, bool number,
                                         std::string_view sender) {
    if (!IsWide(kind)) return OneUpLabelPieces(rec, number);
    const std::string entry = EntryNumberText(LoadLong(rec));
    std::vector<PrintPiece> p;
    p.push_back({std::string(30, ' ') + (number && !entry.empty() ? entry : std::string(5, ' ')) + "\n", false, true});
    const std::vector<std::string> block = AddressBlock(rec, kind, sender, kOneUpLines - 1);
    for (const std::string& line : block) p.push_back({line + "\n", false, true});
    p.push_back({std::string(static_cast<size_t>(std::max(0, kOneUpLines - 1 - static_cast<int>(block.size()))), '\n'),
                 false, true});
    return p;
}

std::vector<PrintPiece> TextEnvelopePieces(const uint8_t* rec, const RecordKind& kind, const ReturnLines& ret,
                                           std::string_view sender) {
    if (!IsWide(kind)) return TextEnvelopePieces(rec, ret);
    std::vector<PrintPiece> p;
    for (const std::string& line : ret) {
        p.push_back({line, true});
        p.push_back({"\n"});
    }
    p.push_back({"\n\n\n\n\n\n"});
    for (const std::string& line : AddressBlock(rec, kind, sender, kOneUpLines - 1))
        p.push_back({std::string(32, ' ') + line + "\n", false, true});
    p.push_back({"\f"});
    return p;
}

void SortForLabels(std::vector<uint8_t>& recs, const RecordKind& kind, LabelOrder order) {
    const size_t len = static_cast<size_t>(kind.length);
    const size_t count = recs.size() / len;
    auto key = [&](size_t i) {
        const uint8_t* r = recs.data() + i * len;
        switch (order) {
        case LabelOrder::Zip: return KeyOf(r, kind, FindField(kind, Field::PostalCode) ? Field::PostalCode : Field::Zip);
        case LabelOrder::Name: return KeyOf(r, kind, Field::Name);
        // The stored form of a number compares bytewise in numeric order.
        case LabelOrder::Entry: return std::string(reinterpret_cast<const char*>(r), 4);
        case LabelOrder::List: break;
        }
        return std::string();
    };
    if (order == LabelOrder::List) return;
    std::vector<size_t> places;
    SortOrder byName;
    std::string err;
    if (IsWide(kind) && order == LabelOrder::Name && SortOrderFor(kind, "name", byName, err)) {
        // UTF-8 names in the collator's order, as --sort name gives them
        // elsewhere (select.h): "Żółć" among the Z's.
        places = SortedPlaces(byName, recs.data(), count);
    } else {
        std::vector<std::pair<std::string, size_t>> keys;
        for (size_t i = 0; i < count; i++) keys.emplace_back(key(i), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& k : keys) places.push_back(k.second);
    }
    ReorderRecords(recs, len, places);
}

void ReorderRecords(std::vector<uint8_t>& recs, size_t len, const std::vector<size_t>& places) {
    std::vector<uint8_t> sorted;
    sorted.reserve(recs.size());
    for (size_t p : places) sorted.insert(sorted.end(), recs.begin() + p * len, recs.begin() + (p + 1) * len);
    recs = std::move(sorted);
}

std::string SenderCountryOfReturn(const ReturnLines& ret) {
    for (size_t i = ret.size(); i-- > 0;)
        if (ret[i].find_first_not_of(" \t") != std::string::npos) return CountryNamedIn(ret[i]);
    return "";
}

bool ParseOnOff(std::string_view text, bool& on) {
    if (Same(text, "on")) on = true;
    else if (Same(text, "off")) on = false;
    else return false;
    return true;
}

// With allowEntry false, "entry" is refused like an unknown name. On false, order is left
// unchanged.
bool ParseLabelOrder(std::string_view name, LabelOrder& order, bool allowEntry) {
    if (Same(name, "list")) order = LabelOrder::List;
    else if (Same(name, "zip")) order = LabelOrder::Zip;
    else if (Same(name, "name")) order = LabelOrder::Name;
    else if (allowEntry && Same(name, "entry")) order = LabelOrder::Entry;
    else return false;
    return true;
}

void SortForLabels(std::vector<Record>& recs, LabelOrder order) {
    // std::string compares its bytes as unsigned: code page 437 order.
    auto by = [&](auto key) {
        // Stable, so records with the same key, such as one zip, keep the order they came in.
        std::stable_sort(recs.begin(), recs.end(),
                         [&](const Record& a, const Record& b) { return key(a) < key(b); });
    };
    switch (order) {
    case LabelOrder::List: break;
    // The zip is compared as text, not as a number: "10001" comes before "9999", and a blank zip
    // before both.
    case LabelOrder::Zip: by([](const Record& r) { return LabelFieldsOf(r.data()).zip; }); break;
    // Case counts in this order: "adams" comes after "Young", since small letters have the higher
    // bytes.
    case LabelOrder::Name: by([](const Record& r) { return LabelFieldsOf(r.data()).name; }); break;
    case LabelOrder::Entry:
        // The stored form of a number compares bytewise in numeric order.
        by([](const Record& r) { return std::string(reinterpret_cast<const char*>(r.data()), 4); });
        break;
    }
}

}  // namespace maillist
