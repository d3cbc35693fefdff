// Label sheets and envelopes as PDF, read back with poppler: page size and
// count, every label's text inside its own cell, skipped labels, text too
// long for its label, accented letters; the custom sheet settings and the
// orders labels are printed in.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "forms/values.h"
#include "maillist/record.h"
#include "maillist/labels.h"
#include "tests/support/pdf_read.h"
#include "tests/support/test_dir.h"

using namespace maillist;

namespace {

constexpr double kMm = 72.0 / 25.4;
constexpr double kIn = 72.0;
constexpr double kPaddingPt = 2 * kMm;   // text keeps at least this far inside its label

void Put(Record& r, int offset, int width, const std::string& text) {
    std::memset(r.data() + offset, ' ', static_cast<size_t>(width));
    std::memcpy(r.data() + offset, text.data(), std::min(text.size(), static_cast<size_t>(width)));
}

Record MakeRecord(int entry, const std::string& name, const std::string& addr1, const std::string& addr2,
                  const std::string& city, const std::string& state, const std::string& zip) {
    Record r{};
    StoreLong(entry, r.data());
    Put(r, 4, 30, name);
    Put(r, 34, 30, addr1);
    Put(r, 64, 30, addr2);
    Put(r, 94, 25, city);
    Put(r, 119, 2, state);
    Put(r, 121, 10, zip);
    Put(r, 131, 27, "");
    return r;
}

// Record i of a test list: a name, a ZIP and an entry number of its own;
// every other one has a second address line.
Record Numbered(int i) {
    char zip[16];
    std::snprintf(zip, sizeof zip, "%05d", 90000 - i * 37 % 1000 * 10 - i);
    return MakeRecord(100 + i, "Person" + std::to_string(i) + " Surname", std::to_string(i) + " Main Street",
                      i % 2 ? "Suite " + std::to_string(i) : "", "Springfield", "IL", zip);
}

// Its label's words; the entry number ("00100") first when it is printed.
std::string Expected(int i, bool number = false) {
    const Record r = Numbered(i);
    std::string s = number ? std::to_string(100 + i).insert(0, 2, '0') + " " : "";
    s += "Person" + std::to_string(i) + " Surname " + std::to_string(i) + " Main Street";
    if (i % 2) s += " Suite " + std::to_string(i);
    return s + " Springfield IL " + LabelFieldsOf(r.data()).zip;
}

// The sheets as the label makers give them, independent of the code's
// table: page, label, grid, top and left margins, pitch across and down.
struct SheetFigures {
    const char* name;
    double pageW, pageH, labelW, labelH;
    int across, down;
    double top, left, pitchX, pitchY;
};
const SheetFigures kSheets[] = {
    {"letter-3x10", 8.5 * kIn, 11 * kIn, 2.625 * kIn, 1 * kIn, 3, 10, 0.5 * kIn, 0.1875 * kIn, 2.75 * kIn, 1 * kIn},
    {"letter-2x10", 8.5 * kIn, 11 * kIn, 4 * kIn, 1 * kIn, 2, 10, 0.5 * kIn, 0.15625 * kIn, 4.1875 * kIn, 1 * kIn},
    {"a4-3x7", 210 * kMm, 297 * kMm, 63.5 * kMm, 38.1 * kMm, 3, 7, 15.15 * kMm, 7.2 * kMm, 66.04 * kMm, 38.1 * kMm},
    {"a4-3x8", 210 * kMm, 297 * kMm, 63.5 * kMm, 33.9 * kMm, 3, 8, 12.9 * kMm, 7.2 * kMm, 66.04 * kMm, 33.9 * kMm},
    {"a4-2x7", 210 * kMm, 297 * kMm, 99.1 * kMm, 38.1 * kMm, 2, 7, 15.15 * kMm, 4.65 * kMm, 101.6 * kMm, 38.1 * kMm},
    {"letter-2x7", 8.5 * kIn, 11 * kIn, 4 * kIn, 4.0 / 3 * kIn, 2, 7, 5.0 / 6 * kIn, 0.15625 * kIn, 4.1875 * kIn,
     4.0 / 3 * kIn},
    {"letter-2x5", 8.5 * kIn, 11 * kIn, 4 * kIn, 2 * kIn, 2, 5, 0.5 * kIn, 0.15625 * kIn, 4.1875 * kIn, 2 * kIn},
    {"letter-2x8", 8.5 * kIn, 11 * kIn, 4 * kIn, 1.25 * kIn, 2, 8, 0.5 * kIn, 0.15625 * kIn, 4.1875 * kIn, 1.25 * kIn},
    {"letter-3x8", 8.5 * kIn, 11 * kIn, 2.625 * kIn, 1.25 * kIn, 3, 8, 0.5 * kIn, 0.1875 * kIn, 2.75 * kIn, 1.25 * kIn},
    {"letter-4x20", 8.5 * kIn, 11 * kIn, 1.75 * kIn, 0.5 * kIn, 4, 20, 0.5 * kIn, 0.3 * kIn, 2.05 * kIn, 0.5 * kIn},
    {"letter-4x10", 8.5 * kIn, 11 * kIn, 1.75 * kIn, 1 * kIn, 4, 10, 0.5 * kIn, 0.3 * kIn, 2.05 * kIn, 1 * kIn},
    {"a4-3x6", 210 * kMm, 297 * kMm, 63.5 * kMm, 46.6 * kMm, 3, 6, 8.7 * kMm, 7.2 * kMm, 66.04 * kMm, 46.6 * kMm},
    {"a4-2x8", 210 * kMm, 297 * kMm, 99.1 * kMm, 33.9 * kMm, 2, 8, 12.9 * kMm, 4.65 * kMm, 101.6 * kMm, 33.9 * kMm},
    {"a4-5x13", 210 * kMm, 297 * kMm, 38.1 * kMm, 21.2 * kMm, 5, 13, 10.7 * kMm, 4.75 * kMm, 40.6 * kMm, 21.2 * kMm},
    {"a4-4x10", 210 * kMm, 297 * kMm, 45.7 * kMm, 25.4 * kMm, 4, 10, 21.5 * kMm, 9.7 * kMm, 48.3 * kMm, 25.4 * kMm},
    {"a4-4x12", 210 * kMm, 297 * kMm, 45.7 * kMm, 21.2 * kMm, 4, 12, 21.3 * kMm, 9.7 * kMm, 48.3 * kMm, 21.2 * kMm},
    {"a4-3x9", 210 * kMm, 297 * kMm, 63.5 * kMm, 29.6 * kMm, 3, 9, 15.3 * kMm, 7.2 * kMm, 66.04 * kMm, 29.6 * kMm},
    {"a4-3x8-70x35", 210 * kMm, 297 * kMm, 70 * kMm, 35 * kMm, 3, 8, 8.5 * kMm, 0, 70 * kMm, 35 * kMm},
    {"a4-3x8-70x36", 210 * kMm, 297 * kMm, 70 * kMm, 36 * kMm, 3, 8, 4.5 * kMm, 0, 70 * kMm, 36 * kMm},
};

// The product codes and the sheets they are (the makers' published
// dimensions of each are those of its sheet above).
const std::pair<const char*, const char*> kCodes[] = {
    {"5160", "letter-3x10"}, {"8160", "letter-3x10"}, {"5161", "letter-2x10"}, {"5162", "letter-2x7"},
    {"5163", "letter-2x5"},  {"5167", "letter-4x20"}, {"L7160", "a4-3x7"},     {"J8160", "a4-3x7"},
    {"L7159", "a4-3x8"},     {"L7161", "a4-3x6"},     {"L7162", "a4-2x8"},     {"L7163", "a4-2x7"},
    {"L7651", "a4-5x13"},    {"L7654", "a4-4x10"},    {"3422", "a4-3x8-70x35"}, {"3475", "a4-3x8-70x36"},
};

// The size the word `text` was set in, from the height of its box (DejaVu
// Sans spans 1.164 em from its ascent, 0.928, to its descent, 0.236); 0
// when no such word is there.
double PointSizeOf(const std::vector<PdfWord>& words, const std::string& text) {
    for (const PdfWord& w : words)
        if (w.text == text) return (w.y1 - w.y0) / 1.164;
    return 0;
}

PdfRect Cell(const SheetFigures& s, int cell) {
    return {s.left + (cell % s.across) * s.pitchX, s.top + (cell / s.across) * s.pitchY, s.labelW, s.labelH};
}

class LabelPdfTest : public ::testing::Test {
protected:
    // Writes the PDF and reads it back.
    PdfRead Read(const std::string& pdf, const char* name = "out.pdf") {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << pdf;
        PdfRead r = ReadPdf(path);
        EXPECT_TRUE(r.ok) << "pdfinfo and pdftotext could not read " << path;
        return r;
    }
    // Every word of the sheet lies inside the padding of one of its labels.
    static void ExpectInsidePadding(const PdfRead& pdf, const SheetFigures& s) {
        for (const PdfWord& w : pdf.words) {
            bool inside = false;
            for (int cell = 0; cell < s.across * s.down && !inside; cell++) inside = Cell(s, cell).Holds(w, kPaddingPt);
            EXPECT_TRUE(inside) << "\"" << w.text << "\" on page " << w.page << " at " << w.x0 << "," << w.y0 << "-"
                                << w.x1 << "," << w.y1 << " is not inside a label's padding";
        }
    }
    // Each word inside a label's padding, and the cells after `skip` hold
    // the labels of `records` in turn, every other cell nothing.
    static void ExpectLabels(const PdfRead& pdf, const SheetFigures& s, int skip, const std::vector<int>& records,
                             bool number = false) {
        ExpectInsidePadding(pdf, s);
        const int perPage = s.across * s.down;
        for (int page = 0; page < pdf.pages; page++) {
            for (int cell = 0; cell < perPage; cell++) {
                const int slot = page * perPage + cell - skip;
                const std::string want =
                    slot >= 0 && slot < static_cast<int>(records.size()) ? Expected(records[slot], number) : "";
                EXPECT_EQ(Joined(WordsIn(pdf, page, Cell(s, cell))), want) << "page " << page << " cell " << cell;
            }
        }
    }

    TestDir dir{"talloway-labels"};
};

TEST_F(LabelPdfTest, EveryBuiltInSheetPutsEachLabelInsideItsOwnCell) {
    for (const SheetFigures& s : kSheets) {
        SCOPED_TRACE(s.name);
        SheetLayout sheet;
        ASSERT_TRUE(FindSheet(s.name, sheet));
        const int perPage = s.across * s.down;
        std::vector<Record> recs;
        std::vector<int> order;
        for (int i = 0; i < perPage + 2; i++) {   // a full sheet and two labels of the next
            recs.push_back(Numbered(i));
            order.push_back(i);
        }
        std::string pdf, err;
        ASSERT_TRUE(LabelSheetPdf(sheet, recs, {}, pdf, err)) << err;
        const PdfRead r = Read(pdf);
        EXPECT_EQ(r.pages, 2);
        EXPECT_NEAR(r.width, s.pageW, 0.01);
        EXPECT_NEAR(r.height, s.pageH, 0.01);
        if (s.labelH >= 15 * kMm) {
            ExpectLabels(r, s, 0, order);
        } else {
            // Return-address labels hold three lines: each keeps its name,
            // its street and its city line (a suite is what gives way),
            // and nothing leaves its label.
            ExpectInsidePadding(r, s);
            for (int i = 0; i < perPage + 2; i++) {
                const std::string text = Joined(WordsIn(r, i / perPage, Cell(s, i % perPage)));
                EXPECT_EQ(text, "Person" + std::to_string(i) + " Surname " + std::to_string(i) +
                                    " Main Street Springfield IL " + LabelFieldsOf(recs[i].data()).zip);
            }
        }
    }
    // Every sheet the code has is one of those above.
    for (const SheetLayout& b : BuiltInSheets()) {
        EXPECT_TRUE(std::any_of(std::begin(kSheets), std::end(kSheets), [&](const SheetFigures& f) {
            return b.name == f.name;
        })) << b.name << " has no figures here";
    }
}

// A product code gives the very pages of its sheet.
TEST_F(LabelPdfTest, ProductCodesGiveThePagesOfTheirSheets) {
    std::vector<Record> recs;
    for (int i = 0; i < 25; i++) recs.push_back(Numbered(i));
    for (const auto& [code, layout] : kCodes) {
        SCOPED_TRACE(code);
        SheetLayout byCode, byName;
        ASSERT_TRUE(FindSheet(code, byCode));
        ASSERT_TRUE(FindSheet(layout, byName));
        EXPECT_EQ(byCode.name, layout);
        std::string a, b, err;
        ASSERT_TRUE(LabelSheetPdf(byCode, recs, {}, a, err)) << err;
        ASSERT_TRUE(LabelSheetPdf(byName, recs, {}, b, err)) << err;
        const PdfRead ra = Read(a, "code.pdf"), rb = Read(b, "name.pdf");
        EXPECT_EQ(ra.pages, rb.pages);
        EXPECT_EQ(ra.width, rb.width);
        EXPECT_EQ(ra.height, rb.height);
        ASSERT_EQ(ra.words.size(), rb.words.size());
        for (size_t i = 0; i < ra.words.size(); i++) {
            EXPECT_EQ(ra.words[i].text, rb.words[i].text);
            EXPECT_EQ(ra.words[i].x0, rb.words[i].x0);
            EXPECT_EQ(ra.words[i].y0, rb.words[i].y0);
        }
    }
    SheetLayout s;
    EXPECT_TRUE(FindSheet("l7160", s)) << "any case";
    EXPECT_FALSE(FindSheet("9999", s));
    for (const SheetCode& c : BuiltInSheetCodes()) EXPECT_TRUE(FindSheet(c.layout, s)) << c.code;
}

TEST_F(LabelPdfTest, SkippedLabelsStayEmptyOnTheFirstSheetOnly) {
    const SheetFigures& s = kSheets[0];
    SheetLayout sheet;
    ASSERT_TRUE(FindSheet(s.name, sheet));
    std::vector<Record> recs;
    std::vector<int> order;
    for (int i = 0; i < 28; i++) {   // 5 skipped + 28 = 33 cells: a second sheet
        recs.push_back(Numbered(i));
        order.push_back(i);
    }
    SheetOptions opt;
    opt.skip = 5;
    opt.number = true;
    std::string pdf, err;
    ASSERT_TRUE(LabelSheetPdf(sheet, recs, opt, pdf, err)) << err;
    const PdfRead r = Read(pdf);
    EXPECT_EQ(r.pages, 2);
    ExpectLabels(r, s, 5, order, true);

    for (int bad : {-1, 30}) {
        opt.skip = bad;
        EXPECT_FALSE(LabelSheetPdf(sheet, recs, opt, pdf, err)) << bad;
        EXPECT_NE(err.find("skip"), std::string::npos);
    }
}

// Entry numbers print whole; the empty number prints nothing (never the
// "-2147" of its stored form's first characters); without `number` no
// label has one.
TEST_F(LabelPdfTest, EntryNumbersAsNumbersOrNotAtAll) {
    const SheetFigures& s = kSheets[0];
    SheetLayout sheet;
    ASSERT_TRUE(FindSheet(s.name, sheet));
    const std::vector<Record> recs = {MakeRecord(EMPTY_LONG, "Ann Empty", "1 A St", "", "Reno", "NV", "89501"),
                                      MakeRecord(123456, "Bob Six", "2 B St", "", "Reno", "NV", "89502"),
                                      MakeRecord(-5, "Cy Minus", "3 C St", "", "Reno", "NV", "89503"),
                                      MakeRecord(42, "Di Small", "4 D St", "", "Reno", "NV", "89504"),
                                      MakeRecord(2147483647, "Ed Large", "5 E St", "", "Reno", "NV", "89505")};
    const char* numbers[] = {"", "123456 ", "-5 ", "00042 ", "2147483647 "};
    const char* rest[] = {"Ann Empty 1 A St Reno NV 89501", "Bob Six 2 B St Reno NV 89502",
                          "Cy Minus 3 C St Reno NV 89503", "Di Small 4 D St Reno NV 89504",
                          "Ed Large 5 E St Reno NV 89505"};
    for (bool number : {true, false}) {
        SCOPED_TRACE(number ? "numbers on" : "numbers off");
        SheetOptions opt;
        opt.number = number;
        std::string pdf, err;
        ASSERT_TRUE(LabelSheetPdf(sheet, recs, opt, pdf, err)) << err;
        const PdfRead r = Read(pdf);
        ExpectInsidePadding(r, s);
        for (int i = 0; i < 5; i++) {
            const std::vector<PdfWord> words = WordsIn(r, 0, Cell(s, i));
            EXPECT_EQ(Joined(words), (number ? numbers[i] : "") + std::string(rest[i])) << i;
            if (number && i > 0) {   // the number at the top right, the name at the left below it
                const PdfRect c = Cell(s, i);
                EXPECT_NEAR(words[0].x1, c.x + c.w - kLabelPaddingMm * kMm, 1.5) << words[0].text;
                EXPECT_LT(words[0].y1, words[1].y1);
            }
        }
        for (const PdfWord& w : r.words) EXPECT_NE(w.text, "-2147");
    }
    // With the number line kept, a label without a number has its name
    // where the others have theirs.
    SheetOptions on;
    on.number = true;
    std::string pdf, err;
    ASSERT_TRUE(LabelSheetPdf(sheet, recs, on, pdf, err)) << err;
    const PdfRead r = Read(pdf, "on.pdf");
    EXPECT_NEAR(WordsIn(r, 0, Cell(s, 0))[0].y0 - Cell(s, 0).y, WordsIn(r, 0, Cell(s, 1))[1].y0 - Cell(s, 1).y, 0.01);
}

// A label narrower than its text: the line is set smaller, then cut, and
// nothing reaches the neighbour or the padding.
TEST_F(LabelPdfTest, TextTooLongForItsLabelStaysInside) {
    SheetLayout narrow;
    std::string err;
    ASSERT_TRUE(SheetFromSettings({"a4", "30x16mm", "6x16", "10mm 5mm", "33mm 17mm"}, narrow, err)) << err;
    const SheetFigures s = {"narrow", 210 * kMm, 297 * kMm, 30 * kMm, 16 * kMm, 6, 16,
                            10 * kMm, 5 * kMm, 33 * kMm, 17 * kMm};
    const std::string longName(30, 'W');
    std::vector<Record> recs;
    for (int i = 0; i < 4; i++)
        recs.push_back(MakeRecord(i, longName, "1234 Extraordinarily Long Road", "Building 77, Floor 12",
                                  "Llanfairpwllgwyngyllgogery", "XX", "1234567890"));
    SheetOptions opt;
    opt.outline = true;
    std::string pdf;
    ASSERT_TRUE(LabelSheetPdf(narrow, recs, opt, pdf, err)) << err;
    const PdfRead r = Read(pdf);
    ASSERT_FALSE(r.words.empty());
    for (const PdfWord& w : r.words) {
        bool inside = false;
        for (int cell = 0; cell < 4; cell++) inside = inside || Cell(s, cell).Holds(w, kPaddingPt);
        EXPECT_TRUE(inside) << w.text << " at " << w.x0 << "," << w.y0 << "-" << w.x1 << "," << w.y1;
    }
    // Thirty W's need about 148 pt even at the smallest size; the label
    // holds 71 pt of text.  Being inside, the line was cut (the PDF's text
    // layer still maps the cut glyphs to the whole name).
    const std::string first = Joined(WordsIn(r, 0, Cell(s, 0)));
    EXPECT_EQ(first.rfind("WWW", 0), 0u) << first;
    // The cut line is set in the smallest size, 5 pt, and no smaller.
    EXPECT_NEAR(PointSizeOf(WordsIn(r, 0, Cell(s, 0)), longName), 5.0, 0.1);

    // On a label wide enough the same name is only set smaller, and whole.
    SheetLayout wide;
    ASSERT_TRUE(FindSheet("a4-3x8", wide));
    ASSERT_TRUE(LabelSheetPdf(wide, recs, {}, pdf, err)) << err;
    const PdfRead w = Read(pdf, "wide.pdf");
    EXPECT_NE(Joined(WordsIn(w, 0, Cell(kSheets[3], 0))).find(longName), std::string::npos);
    // Lines that fit are set in the labels' own size, 10 pt.
    EXPECT_NEAR(PointSizeOf(WordsIn(w, 0, Cell(kSheets[3], 0)), "Extraordinarily"), 10.0, 0.1);
    ExpectInsidePadding(w, kSheets[3]);
}

TEST_F(LabelPdfTest, AccentedLettersAreDrawnAsThemselves) {
    SheetLayout sheet;
    ASSERT_TRUE(FindSheet("a4-3x7", sheet));
    // "José Müller", "Zoë Ångström", "Straße 5", "Nuñez" in code page 437.
    const Record r = MakeRecord(7, "Jos\x82 M\x81ller", "Stra\xE1" "e 5", "Zo\x89 \x8Fngstr\x94m", "Nu\xA4" "ez", "",
                                "");
    std::string pdf, err;
    ASSERT_TRUE(LabelSheetPdf(sheet, {r}, {}, pdf, err)) << err;
    const PdfRead read = Read(pdf);
    EXPECT_EQ(Joined(WordsIn(read, 0, Cell(kSheets[2], 0))), "José Müller Straße 5 Zoë Ångström Nuñez");

    EnvelopeSize dl;
    ASSERT_TRUE(FindEnvelope("dl", dl));
    ASSERT_TRUE(EnvelopePdf(dl, {r}, {"Café Olé", "Rue de l'Église", "\x8Fre"}, pdf, err)) << err;
    const std::string text = Joined(Read(pdf, "envelope.pdf").words);
    EXPECT_NE(text.find("Café Olé Rue de l'Église Åre"), std::string::npos) << text;
    EXPECT_NE(text.find("José Müller Straße 5 Zoë Ångström Nuñez"), std::string::npos) << text;
}

TEST_F(LabelPdfTest, EnvelopesAreLandscapePagesWithTheBlocksInTheirQuarters) {
    const struct {
        const char* name;
        double w, h;
    } sizes[] = {{"dl", 220 * kMm, 110 * kMm}, {"c5", 229 * kMm, 162 * kMm}, {"us10", 9.5 * kIn, 4.125 * kIn}};
    const std::vector<Record> recs = {Numbered(1), Numbered(2), Numbered(3)};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        EnvelopeSize env;
        ASSERT_TRUE(FindEnvelope(size.name, env));
        std::string pdf, err;
        ASSERT_TRUE(EnvelopePdf(env, recs, {"Chess Club", "P.O. Box 9", "Reno, NV 89501"}, pdf, err)) << err;
        const PdfRead r = Read(pdf);
        EXPECT_EQ(r.pages, 3);
        EXPECT_NEAR(r.width, size.w, 0.01);
        EXPECT_NEAR(r.height, size.h, 0.01);
        const PdfRect topLeft = {0, 0, size.w / 2, size.h / 2};
        const PdfRect lowerRight = {size.w / 2, size.h / 2, size.w / 2, size.h / 2};
        for (int page = 0; page < 3; page++) {
            const std::vector<PdfWord> ret = WordsIn(r, page, topLeft);
            const std::vector<PdfWord> to = WordsIn(r, page, lowerRight);
            EXPECT_EQ(Joined(ret), "Chess Club P.O. Box 9 Reno, NV 89501");
            EXPECT_EQ(Joined(to), Expected(page + 1)) << "no entry number on an envelope";
            for (const PdfWord& w : ret) EXPECT_TRUE(topLeft.Holds(w, 0)) << w.text;
            for (const PdfWord& w : to) EXPECT_TRUE(lowerRight.Holds(w, 0)) << w.text;
            EXPECT_EQ(ret.size() + to.size(), WordsIn(r, page, {0, 0, size.w, size.h}).size()) << "nothing else";
        }
    }
}

// ---------------------------------------------------------------- settings

TEST(SheetSettingsTest, ACustomSheetIsReadInAnyUnitAndCheckedAgainstItsPage) {
    SheetLayout s;
    std::string err;
    ASSERT_TRUE(SheetFromSettings({"210x297mm", "63.5 x 38.1 mm", "3x7", "15.15mm 7.2mm", "66.04mm, 38.1mm"}, s, err))
        << err;
    SheetLayout builtIn;
    ASSERT_TRUE(FindSheet("a4-3x7", builtIn));
    for (auto [got, want] : {std::pair{s.pageWidth, builtIn.pageWidth}, {s.pageHeight, builtIn.pageHeight},
                             {s.labelWidth, builtIn.labelWidth}, {s.labelHeight, builtIn.labelHeight},
                             {s.top, builtIn.top}, {s.left, builtIn.left}, {s.pitchAcross, builtIn.pitchAcross},
                             {s.pitchDown, builtIn.pitchDown}})
        EXPECT_NEAR(got, want, 1e-9);
    EXPECT_EQ(s.across, 3);
    EXPECT_EQ(s.down, 7);
    ASSERT_TRUE(SheetFromSettings({"letter", "2.625x1in", "3x10", "0.5 0.1875 in", "2.75in 1in"}, s, err)) << err;
    EXPECT_NEAR(s.left, 13.5, 1e-9);

    struct Refused {
        SheetSettings set;
        const char* setting;   // the message starts with it
    };
    const std::string kEndless(400, '9');
    const Refused refused[] = {
        {{"a4", "63.5x38.1mm", "3x8", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_grid"},     // 8 down: past the foot
        {{"a4", "63.5x38.1mm", "4x7", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_grid"},     // 4 across
        {{"a4", "63.5x38.1mm", "3x7", "15.15mm 7.2mm", "60mm 38.1mm"}, "label_pitch"},       // overlapping
        {{"a4", "220x38.1mm", "1x7", "15.15mm 0mm", "220mm 38.1mm"}, "label_size"},          // wider than the page
        {{"a4", "63.5x38.1mm", "3x7", "280mm 7.2mm", "66.04mm 38.1mm"}, "label_margins"},    // off the page
        {{"a4", "63.5x38.1", "3x7", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_size"},       // no unit
        {{"a4", "63.5x38.1mm", "three", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_grid"},
        {{"a4", "63.5x38.1furlong", "3x7", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_size"},
        {{"a4", "63.5x38.1mm", "3x7", "15.15mm", "66.04mm 38.1mm"}, "label_margins"},        // one length
        {{"", "63.5x38.1mm", "3x7", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_page"},       // not set
        {{"a4", "2x2mm", "3x7", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_size"},           // no room for text
        {{"0x297mm", "63.5x38.1mm", "3x7", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_page"},  // no width
        {{"210x0mm", "63.5x38.1mm", "3x7", "15.15mm 7.2mm", "66.04mm 38.1mm"}, "label_page"},  // no height
        // Digits enough to overflow a double: an endless page, label and
        // pitch would pass every comparison.
        {{kEndless + "x" + kEndless + "pt", kEndless + "x" + kEndless + "pt", "3x7", "0 0 pt",
          kEndless + " " + kEndless + "pt"},
         "label_page"},
        {{"a4", "63.5x38.1mm", "3x7", "15.15mm 7.2mm", kEndless + " 38.1mm"}, "label_pitch"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.set.size + " " + c.set.grid + " " + c.set.margins + " " + c.set.pitch);
        EXPECT_FALSE(SheetFromSettings(c.set, s, err));
        EXPECT_EQ(err.rfind(c.setting, 0), 0u) << err;
    }
    for (const SheetLayout& b : BuiltInSheets()) EXPECT_TRUE(CheckSheet(b, err)) << b.name << ": " << err;
}

TEST(LabelOrderTest, SortsAreStableAndByTheStoredBytes) {
    std::vector<Record> recs = {
        MakeRecord(3, "Carl", "", "", "X", "", "20000"), MakeRecord(1, "Anna", "", "", "X", "", "10000"),
        MakeRecord(2, "\x8F" "sa", "", "", "X", "", "20000"),   // Åsa: 0x8F sorts after ASCII
        MakeRecord(4, "Bert", "", "", "X", "", ""),            // no ZIP: first
        MakeRecord(5, "Anna", "", "", "X", "", "10000"),
    };
    auto order = [&](LabelOrder o) {
        std::vector<Record> r = recs;
        SortForLabels(r, o);
        std::string s;
        for (const Record& x : r) s += LabelFieldsOf(x.data()).entry.back();
        return s;
    };
    EXPECT_EQ(order(LabelOrder::List), "31245");
    EXPECT_EQ(order(LabelOrder::Zip), "41532");
    EXPECT_EQ(order(LabelOrder::Name), "15432");
    EXPECT_EQ(order(LabelOrder::Entry), "12345");
    LabelOrder o;
    EXPECT_TRUE(ParseLabelOrder("ZIP", o, false));
    EXPECT_EQ(o, LabelOrder::Zip);
    EXPECT_FALSE(ParseLabelOrder("entry", o, false));
    EXPECT_TRUE(ParseLabelOrder("entry", o, true));
    EXPECT_FALSE(ParseLabelOrder("city", o, true));
}

}  // namespace

// ------------------------------------------------------------ calibration

namespace {

// Every in-use entry of the PDF's cross-reference table points at its own
// "N 0 obj", and startxref at the table: the offsets are right.
::testing::AssertionResult OffsetsHold(const std::string& pdf) {
    const size_t sx = pdf.rfind("startxref");
    const size_t xref = std::strtoul(pdf.c_str() + sx + 9, nullptr, 10);
    if (pdf.compare(xref, 4, "xref") != 0) return ::testing::AssertionFailure() << "startxref is off";
    size_t at = pdf.find('\n', xref) + 1;
    unsigned long first = 0, count = 0;
    if (std::sscanf(pdf.c_str() + at, "%lu %lu", &first, &count) != 2) return ::testing::AssertionFailure();
    at = pdf.find('\n', at) + 1;
    for (unsigned long k = 0; k < count; k++, at += 20) {
        if (pdf[at + 17] != 'n') continue;
        const size_t offset = std::strtoul(pdf.c_str() + at, nullptr, 10);
        const std::string head = std::to_string(first + k) + " 0 obj";
        if (pdf.compare(offset, head.size(), head) != 0)
            return ::testing::AssertionFailure() << "object " << first + k << " is not at " << offset;
    }
    return ::testing::AssertionSuccess();
}

// The catalogue object's bytes.
std::string Catalogue(const std::string& pdf) {
    const size_t type = pdf.find("/Type /Catalog");
    if (type == std::string::npos) return "";
    const size_t begin = pdf.rfind(" 0 obj", type);
    return pdf.substr(begin, pdf.find("endobj", type) - begin);
}

}  // namespace

TEST_F(LabelPdfTest, ThePdfAsksToBePrintedAtActualSize) {
    SheetLayout sheet;
    ASSERT_TRUE(FindSheet("a4-3x7", sheet));
    EnvelopeSize dl;
    ASSERT_TRUE(FindEnvelope("dl", dl));
    std::string labels, envelope, err;
    ASSERT_TRUE(LabelSheetPdf(sheet, {Numbered(1), Numbered(2)}, {}, labels, err)) << err;
    ASSERT_TRUE(EnvelopePdf(dl, {Numbered(1)}, {"A", "B", "C"}, envelope, err)) << err;
    for (const std::string* pdf : {&labels, &envelope}) {
        EXPECT_NE(Catalogue(*pdf).find("/ViewerPreferences << /PrintScaling /None >>"), std::string::npos)
            << Catalogue(*pdf);
        EXPECT_TRUE(OffsetsHold(*pdf));
        std::string again = *pdf;
        EXPECT_TRUE(AskActualSize(again));
        EXPECT_EQ(again, *pdf) << "asked once only";
        const std::string path = dir.file("actual.pdf");
        std::ofstream(path, std::ios::binary) << *pdf;
        EXPECT_EQ(RunForOutput("pdfinfo '" + path + "' 2>&1 >/dev/null"), "") << "poppler finds nothing wrong";
    }
    const PdfRead r = Read(labels);
    EXPECT_EQ(Joined(WordsIn(r, 0, Cell(kSheets[2], 1))), Expected(2));
    std::string notPdf = "%PDF-1.4\nno table here\n";
    EXPECT_FALSE(AskActualSize(notPdf));
    EXPECT_EQ(notPdf, "%PDF-1.4\nno table here\n");
}

// An offset moves every word of every label by just that much; a scale
// moves each in proportion to its distance from the page's corner.
TEST_F(LabelPdfTest, CalibrationMovesEveryLabel) {
    const SheetFigures& s = kSheets[0];
    SheetLayout sheet;
    ASSERT_TRUE(FindSheet(s.name, sheet));
    std::vector<Record> recs;
    for (int i = 0; i < 45; i++) recs.push_back(Numbered(i));
    std::string pdf, err;
    ASSERT_TRUE(LabelSheetPdf(sheet, recs, {}, pdf, err)) << err;
    const PdfRead plain = Read(pdf, "plain.pdf");

    SheetOptions moved;
    ASSERT_TRUE(ParseOffset("2mm,-1.5mm", moved.calibration, err)) << err;
    ASSERT_TRUE(LabelSheetPdf(sheet, recs, moved, pdf, err)) << err;
    const PdfRead shifted = Read(pdf, "shifted.pdf");
    ASSERT_EQ(shifted.words.size(), plain.words.size());
    ASSERT_GT(plain.words.size(), 45u * 5);
    for (size_t i = 0; i < plain.words.size(); i++) {
        const PdfWord &a = plain.words[i], &b = shifted.words[i];
        ASSERT_EQ(a.text, b.text);
        EXPECT_NEAR(b.x0 - a.x0, 2 * kMm, 0.2 * kMm) << a.text;
        EXPECT_NEAR(b.y0 - a.y0, -1.5 * kMm, 0.2 * kMm) << a.text;
        EXPECT_NEAR(b.x1 - a.x1, 2 * kMm, 0.2 * kMm) << a.text;
        EXPECT_NEAR(b.y1 - a.y1, -1.5 * kMm, 0.2 * kMm) << a.text;
    }

    SheetOptions stretched;
    ASSERT_TRUE(ParseScale("98", stretched.calibration, err)) << err;
    ASSERT_TRUE(LabelSheetPdf(sheet, recs, stretched, pdf, err)) << err;
    const PdfRead scaled = Read(pdf, "scaled.pdf");
    ASSERT_EQ(scaled.words.size(), plain.words.size());
    for (size_t i = 0; i < plain.words.size(); i++) {
        EXPECT_NEAR(scaled.words[i].x0, plain.words[i].x0 * 0.98, 0.2 * kMm) << plain.words[i].text;
        EXPECT_NEAR(scaled.words[i].y0, plain.words[i].y0 * 0.98, 0.2 * kMm) << plain.words[i].text;
    }

    // An envelope moves the same way.
    EnvelopeSize dl;
    ASSERT_TRUE(FindEnvelope("dl", dl));
    ASSERT_TRUE(EnvelopePdf(dl, {Numbered(3)}, {"Club", "", ""}, pdf, err)) << err;
    const PdfRead env = Read(pdf, "env.pdf");
    ASSERT_TRUE(EnvelopePdf(dl, {Numbered(3)}, {"Club", "", ""}, pdf, err, moved.calibration)) << err;
    const PdfRead envMoved = Read(pdf, "env-moved.pdf");
    ASSERT_EQ(env.words.size(), envMoved.words.size());
    for (size_t i = 0; i < env.words.size(); i++) {
        EXPECT_NEAR(envMoved.words[i].x0 - env.words[i].x0, 2 * kMm, 0.2 * kMm);
        EXPECT_NEAR(envMoved.words[i].y0 - env.words[i].y0, -1.5 * kMm, 0.2 * kMm);
    }
}

// The test sheet: rulers whose figures stand at their distance in mm from
// the page's edges (moved by the calibration in force), the calibration
// written out as the settings take it, every outline, no label's text.
TEST_F(LabelPdfTest, TheCalibrationSheetHasRulersAndSaysTheOffset) {
    SheetLayout sheet;
    ASSERT_TRUE(FindSheet("letter-3x10", sheet));
    for (const char* offset : {"0mm,0mm", "2mm,-1.5mm"}) {
        SCOPED_TRACE(offset);
        SheetOptions opt;
        opt.calibrate = true;
        std::string pdf, err;
        ASSERT_TRUE(ParseOffset(offset, opt.calibration, err)) << err;
        ASSERT_TRUE(LabelSheetPdf(sheet, std::vector<LabelText>{}, opt, pdf, err)) << err;
        const PdfRead r = Read(pdf);
        EXPECT_EQ(r.pages, 1);
        const std::string all = Joined(r.words);
        const std::string said =
            std::string("label_offset = ") + (offset[0] == '0' ? "0.00mm,0.00mm" : "2.00mm,-1.50mm") + " label_scale = 100";
        EXPECT_NE(all.find(said), std::string::npos) << all;
        const double dx = offset[0] == '0' ? 0 : 2 * kMm, dy = offset[0] == '0' ? 0 : -1.5 * kMm;
        int across = 0, down = 0;
        for (const PdfWord& w : r.words) {
            if (w.text.find_first_not_of("0123456789") != std::string::npos) continue;
            const int n = std::stoi(w.text);
            const double cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
            if (cy < 12 * kMm + dy) {   // the top ruler: the figure centred under its mark
                across++;
                EXPECT_NEAR(cx, n * kMm + dx, 0.3 * kMm) << n;
            } else if (w.x1 < 14 * kMm + dx) {   // the left ruler: beside its mark
                down++;
                EXPECT_NEAR(cy, n * kMm + dy, 0.5 * kMm) << n;
            }
        }
        EXPECT_EQ(across, 19) << "20 to 200 mm across a Letter page";
        EXPECT_EQ(down, 25) << "20 to 260 mm down it";
    }
}

TEST(CalibrationSettingsTest, OffsetsAndScales) {
    Calibration c;
    std::string err;
    const struct {
        const char* text;
        double dxMm, dyMm;
    } good[] = {{"2mm,-1.5mm", 2, -1.5}, {"2,-1.5 mm", 2, -1.5}, {"-0.05in 0.1in", -1.27, 2.54},
                {"0mm,0mm", 0, 0},       {"+1mm, 1mm", 1, 1},     {"-25mm,25mm", -25, 25}};
    for (const auto& g : good) {
        SCOPED_TRACE(g.text);
        ASSERT_TRUE(ParseOffset(g.text, c, err)) << err;
        EXPECT_NEAR(c.dx, g.dxMm * kMm, 1e-9);
        EXPECT_NEAR(c.dy, g.dyMm * kMm, 1e-9);
    }
    for (const char* bad : {"2", "2mm", "2,3", "a,b", "2mm,-", "1in,0mm", "2mm,3mm,4mm", "2furlong,1mm", ""}) {
        EXPECT_FALSE(ParseOffset(bad, c, err)) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
    for (auto [text, scale] : {std::pair{"95", 0.95}, {"105", 1.05}, {"100.5", 1.005}, {"98%", 0.98}}) {
        ASSERT_TRUE(ParseScale(text, c, err)) << text << ": " << err;
        EXPECT_NEAR(c.scale, scale, 1e-12) << text;
    }
    for (const char* bad : {"94.9", "106", "", "%", "100x", "1.0"}) EXPECT_FALSE(ParseScale(bad, c, err)) << bad;
    c = {2 * kMm, -1.5 * kMm, 0.99};
    EXPECT_EQ(CalibrationText(c), "2.00 mm, -1.50 mm at 99%");
}

// label_font_size, label_align and label_name_bold: the size the text is
// set in, the lines centred in their label, the name in bold; whatever is
// asked, nothing leaves its label's padding.
TEST_F(LabelPdfTest, TypographyKeepsTheTextInsideItsLabel) {
    const SheetFigures& big = *std::find_if(std::begin(kSheets), std::end(kSheets),
                                            [](const SheetFigures& f) { return std::string(f.name) == "letter-2x5"; });
    std::vector<Record> recs;
    for (int i = 0; i < 6; i++) recs.push_back(Numbered(i));
    recs.push_back(MakeRecord(9, "Wolfeschlegelsteinhausenberger W.", "1234 Extraordinarily Long Boulevard",
                              "Building 77, Floor 12", "Llanfairpwllgwyngyll", "XX", "1234567890"));
    auto sheetOf = [&](const SheetFigures& s, double pt, LabelAlign align, bool bold, const char* name) {
        SheetLayout sheet;
        EXPECT_TRUE(FindSheet(s.name, sheet));
        SheetOptions opt;
        opt.fontPt = pt;
        opt.align = align;
        opt.nameBold = bold;
        opt.number = true;
        std::string pdf, err;
        EXPECT_TRUE(LabelSheetPdf(sheet, recs, opt, pdf, err)) << err;
        const PdfRead r = Read(pdf, name);
        ExpectInsidePadding(r, s);
        return r;
    };
    // The largest size, bold and centred, on labels an inch high: set
    // smaller where it must be, never outside.
    sheetOf(kSheets[0], 14, LabelAlign::Center, true, "tight.pdf");
    const PdfRead small = sheetOf(big, 6, LabelAlign::Left, false, "small.pdf");
    const PdfRead large = sheetOf(big, 14, LabelAlign::Left, false, "large.pdf");
    const PdfRead centred = sheetOf(big, 10, LabelAlign::Center, true, "centred.pdf");
    const PdfRead plain = sheetOf(big, 10, LabelAlign::Left, false, "plain.pdf");
    // Cell 1's words: its number, "Person1", "Surname", ...
    const PdfRect c = Cell(big, 1);
    auto words = [&](const PdfRead& r) { return WordsIn(r, 0, c); };
    const double smallH = words(small)[1].y1 - words(small)[1].y0, largeH = words(large)[1].y1 - words(large)[1].y0;
    EXPECT_NEAR(largeH / smallH, 14.0 / 6.0, 0.1) << "the text's height goes with the size asked for";
    for (const PdfRead* r : {&small, &large, &plain})
        EXPECT_NEAR(words(*r)[1].x0, c.x + kLabelPaddingMm * kMm, 0.6) << "at the left";
    // Centred: each line's middle at the label's middle; the number stays
    // at the right.
    const std::vector<PdfWord> w = words(centred);
    EXPECT_NEAR(w[0].x1, c.x + c.w - kLabelPaddingMm * kMm, 1.5) << w[0].text;
    EXPECT_NEAR((w[1].x0 + w[2].x1) / 2, c.x + c.w / 2, 1.0) << "Person1 Surname centred";
    // Bold: the name is wider than the same name set regular, the next
    // line is not.
    EXPECT_GT(w[2].x1 - w[1].x0, (words(plain)[2].x1 - words(plain)[1].x0) * 1.04);
    EXPECT_NEAR(w[4].x1 - w[3].x0, words(plain)[4].x1 - words(plain)[3].x0, 0.3) << "\"1 Main\" as it was";
}
