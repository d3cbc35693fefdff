// Writing text and attributes into window buffers.
#include "win_fixture.h"

namespace {

struct At {
    int r, c;
};

// One WF_PRINT call and its expected effect. Characters of text beyond the end of written must be
// dropped, and a negative row in written marks a character that falls before the buffer.
struct PrintCase {
    const char* name;
    int width, height, winAttr;
    int row, col;
    const char* text;
    int attr;
    uint8_t wantAttr;
    std::vector<At> written;   // buffer cells receiving text[0], text[1], ...
};

// The buffer has W + 1 columns and H + 1 rows, and text runs through it cell by cell. With W = 10,
// printing at (1, 5) starts at cell 11 + 5 = 16, so the seventh character lands in cell 22, which
// is (2, 0). Starting at (-1, 9) gives cell -2, so only the third character is stored. At most W
// characters are taken.
const PrintCase kPrintCases[] = {
    {"two characters", 10, 4, 0x17, 1, 2, "AB", 0x70, 0x70, {{1, 2}, {1, 3}}},
    {"attribute 0 takes the window's", 10, 4, 0x74, 1, 1, "xy", 0, 0x74, {{1, 1}, {1, 2}}},
    {"only the low byte of attr", 10, 4, 0x74, 1, 1, "x", 0x170, 0x70, {{1, 1}}},
    {"low byte 0 takes the window's", 10, 4, 0x74, 1, 1, "x", 0x100, 0x74, {{1, 1}}},
    {"empty text writes nothing", 10, 4, 0x17, 1, 1, "", 0x70, 0x70, {}},
    {"longer than W: first W characters", 10, 4, 0x17, 1, 0, "0123456789ABCDE", 0x70, 0x70,
     {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}}},
    {"wraps into the shadow column and the next row", 10, 4, 0x17, 1, 5, "abcdefgh", 0x70, 0x70,
     {{1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10}, {2, 0}, {2, 1}}},
    {"control bytes are stored", 10, 4, 0x17, 2, 1, "\n\t\r", 0x70, 0x70, {{2, 1}, {2, 2}, {2, 3}}},
    {"shadow row, dropped past the buffer's end", 10, 3, 0x17, 3, 8, "PQRSTUVWXY", 0x70, 0x70,
     {{3, 8}, {3, 9}, {3, 10}}},
    {"start row far below the buffer", 10, 3, 0x17, 50, 0, "abc", 0x70, 0x70, {}},
    {"start before the buffer: only cells inside", 10, 3, 0x17, -1, 9, "XYZ", 0x70, 0x70,
     {{-1, -1}, {-1, -1}, {0, 0}}},
    {"huge row and column", 10, 3, 0x17, 0x7FFFFFFF, 0x7FFFFFFF, "abc", 0x70, 0x70, {}},
};

TEST_F(WinTest, PrintWritesExactlyTheCellsItShould) {
    for (const PrintCase& tc : kPrintCases) {
        SCOPED_TRACE(tc.name);
        int w = Create(3, 3, tc.width, tc.height, tc.winAttr, 0);
        // The expected buffer is the real one with just the listed cells changed, so comparing all
        // of it also catches writes elsewhere.
        auto want = BufBytes(w);
        for (size_t i = 0; i < tc.written.size(); ++i) {
            At at = tc.written[i];
            if (at.r < 0) continue;   // falls outside the buffer
            size_t off = ((tc.width + 1) * at.r + at.c) * 2;
            want[off] = static_cast<uint8_t>(tc.text[i]);
            want[off + 1] = tc.wantAttr;
        }
        EXPECT_EQ(WinFunc(w, WF_PRINT, tc.row, tc.col, tc.text, tc.attr), 0);
        EXPECT_EQ(BufBytes(w), want);
        WinFunc(w, WF_FREE);
    }
}

TEST_F(WinTest, PutCharStoresCharacterAndAttributeAsGiven) {
    int w = Create(3, 3, 6, 3, 0x74, 0);
    auto want = BufBytes(w);
    // Unlike in WF_PRINT, attribute 0 is stored as it is and does not stand for the window's own.
    WinFunc(w, WF_PUTCHAR, 1, 2, 0x141, 0);            // low bytes: 'A', black on black
    want[(7 * 1 + 2) * 2] = 'A';
    want[(7 * 1 + 2) * 2 + 1] = 0;
    // The last cell of the buffer: 7 * 3 + 6 = 27 of cells 0 to 27. The next call's (4, 0) would
    // be cell 28, one past the end.
    WinFunc(w, WF_PUTCHAR, 3, 6, '#', 0x1F);            // the shadow corner cell
    want[(7 * 3 + 6) * 2] = '#';
    want[(7 * 3 + 6) * 2 + 1] = 0x1F;
    // Outside the buffer: dropped.
    WinFunc(w, WF_PUTCHAR, 4, 0, 'x', 0x1F);
    WinFunc(w, WF_PUTCHAR, 0, -1, 'x', 0x1F);
    WinFunc(w, WF_PUTCHAR, -100, 3, 'x', 0x1F);
    WinFunc(w, WF_PUTCHAR, 1000000, 1000000, 'x', 0x1F);
    EXPECT_EQ(BufBytes(w), want);
}

TEST_F(WinTest, SetAttrChangesWindowCellsOnlyAndNotThePrintDefault) {
    int w = Create(3, 3, 6, 3, 0x74, 0);
    WinFunc(w, WF_PRINT, 1, 1, "abc", 0x1E);
    auto before = BufBytes(w);
    WinFunc(w, WF_SETATTR, 0x2F);
    for (int r = 0; r <= 3; ++r) {
        for (int c = 0; c <= 6; ++c) {
            size_t off = (7 * r + c) * 2;
            EXPECT_EQ(BufAt(w, r, c).ch, before[off]) << r << "," << c;
            // The extra row and column hold the shadow and must keep the attribute they were
            // created with.
            bool own = r < 3 && c < 6;
            EXPECT_EQ(BufAt(w, r, c).attr, own ? 0x2F : 0x74) << r << "," << c;
        }
    }
    EXPECT_EQ(WinTable[w].attr, 0x74);
    // Attribute 0 picks up the window's stored 0x74, not the 0x2F just painted over its cells.
    WinFunc(w, WF_PRINT, 1, 4, "d", 0);
    EXPECT_EQ(BufAt(w, 1, 4), (Cell{'d', 0x74}));
}

}  // namespace

// Characters beyond code page 437: the buffer takes the stand-in and the
// character is shown over the cell whenever the window draws it, also
// after a window over it has gone; a later write over the cell lets it go,
// even one of the stand-in itself in the same attribute, which the cell's
// bytes alone could not tell.
TEST_F(WinTest, GlyphsAreShownWhereverTheWindowDrawsThem) {
    int w = -1;
    ASSERT_EQ(WinFunc(w, WF_CREATE, 2, 2, 20, 5, 0x17, 0), 0);
    WinFunc(w, WF_PUTGLYPH, 1, 1, int{U'Ł'}, 0x70);
    WinFunc(w, WF_PUTGLYPH, 1, 2, int{U'é'}, 0x70);   // code page 437 has it: its byte
    WinFunc(w, WF_PUTGLYPH, 1, 3, int{U'Ж'}, 0x70);
    EXPECT_EQ(BufAt(w, 1, 1), (Cell{WIN_GLYPH_STAND_IN, 0x70}));
    EXPECT_EQ(BufAt(w, 1, 2), (Cell{0x82, 0x70}));
    EXPECT_EQ(VidCharShown(3, 3), 0U);   // nothing drawn yet
    WinFunc(w, WF_SHOW, 0);
    EXPECT_EQ(VidCharShown(3, 3), U'Ł');
    EXPECT_EQ(VidCharShown(3, 4), 0U);
    EXPECT_EQ(VidCharShown(3, 5), U'Ж');

    int over = -1;
    ASSERT_EQ(WinFunc(over, WF_CREATE, 1, 1, 10, 4, 0x74, 0), 0);
    WinFunc(over, WF_SHOW, 0);
    EXPECT_EQ(VidCharShown(3, 3), 0U);
    WinFunc(over, WF_HIDE);
    WinFunc(over, WF_FREE);
    EXPECT_EQ(VidCharShown(3, 3), U'Ł');

    WinFunc(w, WF_PUTCHAR, 1, 1, int{WIN_GLYPH_STAND_IN}, 0x70);
    WinFunc(w, WF_PRINT, 1, 3, "x", 0x70);
    WinFunc(w, WF_REFRESH, 1, 1, 3, 1);
    EXPECT_EQ(VidCharShown(3, 3), 0U);
    EXPECT_EQ(VidCharShown(3, 5), 0U);

    // A window made anew in a freed slot has no characters of the old one.
    WinFunc(w, WF_PUTGLYPH, 1, 1, int{U'Ł'}, 0x70);
    WinFunc(w, WF_HIDE);
    WinFunc(w, WF_FREE);
    ASSERT_EQ(WinFunc(w, WF_CREATE, 2, 2, 20, 5, 0x17, 0), 0);
    WinFunc(w, WF_PUTCHAR, 1, 1, int{WIN_GLYPH_STAND_IN}, 0x70);
    WinFunc(w, WF_SHOW, 0);
    EXPECT_EQ(VidCharShown(3, 3), 0U);
}

// Which characters one cell shows: letters of one column with their
// accents, not wide characters, combining marks alone, controls or
// characters of no width.
TEST(CellChar, OneColumnCharactersOnly) {
    PlatStartHeadless(VID_MODE_COLOR);
    for (char32_t ch : {U'A', U'Ł', U'ż', U'Ω', U'ά', U'Ж', U'ё', U'€', U'ß', U' ', U'Ǆ'})
        EXPECT_TRUE(VidCellChar(ch)) << std::hex << static_cast<unsigned>(ch);
    for (char32_t ch : {U'日', U'한', U'Ａ', U'😀', U'\u0301', U'\u200B', U'\u00AD', U'\x1B', U'\x7F', U'\uE000',
                        char32_t{0xD800}, char32_t{0x110000}})
        EXPECT_FALSE(VidCellChar(ch)) << std::hex << static_cast<unsigned>(ch);
}
