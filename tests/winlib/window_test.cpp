// Window table, frames, drawing, shadows and hiding.
#include "win_fixture.h"

#include <array>

namespace {

// ---------------------------------------------------------------- frames ---

struct FrameCase {
    int style;
    // bottom-left, bottom, bottom-right, left, right, top-left, top, top-right
    std::array<uint8_t, 8> chars;
};

// The array order matches the indexes k[0] to k[7] used below. In styles 2 and 3 the two
// directions differ: style 2 has single horizontals (0xC4) with double verticals (0xBA), style 3
// double horizontals (0xCD) with single verticals (0xB3), so a mix-up of the two shows in either
// one.
const FrameCase kFrames[] = {
    {0, {0xC0, 0xC4, 0xD9, 0xB3, 0xB3, 0xDA, 0xC4, 0xBF}},
    {1, {0xC8, 0xCD, 0xBC, 0xBA, 0xBA, 0xC9, 0xCD, 0xBB}},
    {2, {0xD3, 0xC4, 0xBD, 0xBA, 0xBA, 0xD6, 0xC4, 0xB7}},
    {3, {0xD4, 0xCD, 0xBE, 0xB3, 0xB3, 0xD5, 0xCD, 0xB8}},
};

TEST_F(WinTest, FrameOfEveryStyleIsDrawnOnTheScreen) {
    for (const FrameCase& f : kFrames) {
        SCOPED_TRACE("style " + std::to_string(f.style));
        const auto& k = f.chars;
        // The whole expected 5 by 4 picture is built from the eight characters: k[5] and k[7]
        // close the top row, k[0] and k[2] the bottom one, and the inside is blank.
        const uint8_t rows[4][5] = {
            {k[5], k[6], k[6], k[6], k[7]},
            {k[3], ' ', ' ', ' ', k[4]},
            {k[3], ' ', ' ', ' ', k[4]},
            {k[0], k[1], k[1], k[1], k[2]},
        };
        // Each pass frees its window at the end, so every style is drawn from the same slot onto
        // the same screen cells and must overwrite the frame of the style before it.
        int w = Create(2, 3, 5, 4, 0x1E, f.style);
        WinFunc(w, WF_SHOW, 0);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(ScreenAt(2 + r, 3 + c), (Cell{rows[r][c], 0x1E})) << r << "," << c;
        WinFunc(w, WF_HIDE);
        WinFunc(w, WF_FREE);
    }
}

TEST_F(WinTest, SmallAndFramelessWindows) {
    struct Case {
        const char* name;
        int width, height, style;
        std::vector<std::vector<uint8_t>> rows;
    };
    // Where edges fall together, the top wins over the bottom and the left over the right: one row
    // high gives only the top edge, one column wide only 0xDA, 0xB3, 0xC0. Styles -1 and 4 lie
    // just outside 0..3 and give blanks instead of a frame.
    const Case cases[] = {
        {"3x3 single", 3, 3, 0, {{0xDA, 0xC4, 0xBF}, {0xB3, 0x20, 0xB3}, {0xC0, 0xC4, 0xD9}}},
        {"one row high shows only the top edge", 4, 1, 1, {{0xC9, 0xCD, 0xCD, 0xBB}}},
        {"two rows high", 3, 2, 0, {{0xDA, 0xC4, 0xBF}, {0xC0, 0xC4, 0xD9}}},
        {"one column wide", 1, 3, 0, {{0xDA}, {0xB3}, {0xC0}}},
        {"style -1 is blank", 3, 2, -1, {{' ', ' ', ' '}, {' ', ' ', ' '}}},
        {"style 4 is blank", 3, 2, 4, {{' ', ' ', ' '}, {' ', ' ', ' '}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The window is never shown; the cells are compared in the buffer, which creation alone
        // must have filled.
        int w = Create(5, 5, tc.width, tc.height, 0x70, tc.style);
        for (int r = 0; r < tc.height; ++r)
            for (int c = 0; c < tc.width; ++c)
                EXPECT_EQ(BufAt(w, r, c), (Cell{tc.rows[r][c], 0x70})) << r << "," << c;
        // Shadow cells carry the attribute too.
        for (int r = 0; r <= tc.height; ++r) EXPECT_EQ(BufAt(w, r, tc.width).attr, 0x70);
        // The buffer has one column and one row more than the window. A 3 by 2 window owns 4 by 3
        // cells, and column 3 and row 2 are the shadow cells checked here.
        for (int c = 0; c <= tc.width; ++c) EXPECT_EQ(BufAt(w, tc.height, c).attr, 0x70);
        WinFunc(w, WF_FREE);
    }
}

// ----------------------------------------------------------------- table ---

TEST_F(WinTest, CreateTakesLowestFreeSlotAndDoesNotDrawOrList) {
    // The page is compared after both creations, so a frame drawn too early would show up as a
    // difference.
    auto before = PageBytes(1);
    int a = Create(1, 1, 10, 5, 0x70, 0);
    int b = Create(2, 2, 10, 5, 0x70, 0);
    EXPECT_EQ(a, 1);   // the base window has slot 0
    EXPECT_EQ(b, 2);
    EXPECT_EQ(PageBytes(1), before);
    EXPECT_EQ(WinList.head, nullptr);
    EXPECT_EQ(WinTable[a].shadow, 0);
    // Slot 1 is freed while slot 2 stays in use. A null buffer is the mark of a free slot, and the
    // next creation must fill this hole rather than go on to slot 3.
    WinFunc(a, WF_FREE);
    EXPECT_EQ(WinTable[1].buffer, nullptr);
    int c = Create(3, 3, 4, 4, 0x70, 0);
    EXPECT_EQ(c, 1);
}

TEST_F(WinTest, The129thWindowGetsMinusOneAndOperationsOnItDoNothing) {
    std::vector<int> handles;
    // The count starts at 1 because the base window holds slot 0. Slots 1 to 127 are taken here,
    // which fills the table, and handles[i - 1] is slot i.
    for (int i = 1; i < WIN_SLOTS; ++i) handles.push_back(Create(i % 20, i % 60, 5, 3, 0x70, 0));
    EXPECT_EQ(handles.back(), 127);
    ShowPatternedBase();
    auto video = AllVideo();

    // The start value 42 differs from -1, so the -1 found afterwards can only have been stored by
    // the failed creation.
    int extra = 42;
    EXPECT_EQ(WinFunc(extra, WF_CREATE, 0, 0, 5, 3, 0x70, 0), -1);
    EXPECT_EQ(extra, -1);
    WinFunc(extra, WF_PRINT, 0, 0, "XYZ", 0x70);
    WinFunc(extra, WF_PUTCHAR, 0, 0, 'Q', 0x70);
    WinFunc(extra, WF_SETATTR, 0x4F);
    WinFunc(extra, WF_SHOW, 1);
    WinFunc(extra, WF_REFRESH, 0, 0, 80, 25);
    WinFunc(extra, WF_REPAINT, 0, 0, 80, 25);
    WinFunc(extra, WF_HIDE);
    WinFunc(extra, WF_FREE);
    EXPECT_EQ(AllVideo(), video);
    // Head and tail both at slot 0 mean the base window is still the only one listed, so the show
    // with handle -1 linked nothing in.
    EXPECT_EQ(WinList.head, &WinTable[0]);
    EXPECT_EQ(WinList.tail, &WinTable[0]);

    // Releasing one slot makes room again, in that slot.
    int h = handles[49];
    // handles[49] is slot 50, since the vector begins with slot 1. The table is full apart from
    // it, so the next creation has no other choice.
    WinFunc(h, WF_FREE);
    int again = -1;
    EXPECT_EQ(WinFunc(again, WF_CREATE, 0, 0, 5, 3, 0x70, 0), 0);
    EXPECT_EQ(again, 50);
}

TEST_F(WinTest, NoMemoryLeavesHandleAndSlotAsTheyWere) {
    // Unlike a full table, which stores -1 in the handle, a failed allocation must leave the
    // caller's value alone; 77 makes that visible.
    int h = 77;
    // A side of 1 << 20 asks for more than 2^40 cells, a product that does not fit in 32 bits. A
    // size computed in an int could wrap to something small and let the creation succeed.
    EXPECT_EQ(WinFunc(h, WF_CREATE, 0, 0, 1 << 20, 1 << 20, 0x70, 0), -1);
    EXPECT_EQ(h, 77);
    EXPECT_EQ(WinFunc(h, WF_CREATE, 0, 0, -5, 3, 0x70, 0), -1);
    EXPECT_EQ(h, 77);
    // A failed creation must not keep the slot it was about to use: slot 1 has no buffer, and the
    // next good creation gets it.
    EXPECT_EQ(WinTable[1].buffer, nullptr);
    EXPECT_EQ(Create(0, 0, 3, 3, 0x70, 0), 1);
}

TEST_F(WinTest, OperationOnFreeOrOutOfRangeSlotDoesNothing) {
    ShowPatternedBase();
    auto video = AllVideo();
    // Slot 5 is inside the table but unused, -1 and 128 are the nearest values outside it, and the
    // large ones would reach far from the table if they were used as an index.
    for (int slot : {5, -1, 128, 100000, -100000}) {
        SCOPED_TRACE(slot);
        // WinFunc can change the handle passed to it, so each pass works on a variable of its own
        // and checks at the end that the number is still the same.
        int h = slot;
        WinFunc(h, WF_PRINT, 0, 0, "XYZ", 0x70);
        WinFunc(h, WF_SHOW, 1);
        WinFunc(h, WF_HIDE);
        WinFunc(h, WF_SETRECT, 0, 0, 80, 25);
        WinFunc(h, WF_REFRESH, 0, 0, 80, 25);
        WinFunc(h, WF_FREE);
        EXPECT_EQ(h, slot);
    }
    EXPECT_EQ(AllVideo(), video);
    EXPECT_EQ(WinList.head, WinList.tail);
}

TEST_F(WinTest, UnknownOperationCodesReturnZeroAndChangeNothing) {
    ShowPatternedBase();
    auto video = AllVideo();
    for (int op : {0, 22, -1, 1000}) {
        // A copy of the handle is passed, so a code that wrongly stored a new handle would be
        // caught here without losing base for the later calls.
        int h = base;
        EXPECT_EQ(WinFunc(h, op, 1, 2, 3, 4, 5, 6), 0);
        EXPECT_EQ(h, base);
    }
    EXPECT_EQ(AllVideo(), video);
    // Page 1 is still the one in use, which is also the page that the two-argument ScreenAt reads.
    EXPECT_EQ(WinFunc(base, WF_GETPAGE), 1);
}

// ------------------------------------------------------- show and shadow ---

TEST_F(WinTest, ShadowCellsTakeScreenCharactersInDarkGrey) {
    ShowPatternedBase();
    auto before = PageBytes(1);
    auto beforeAt = [&](int r, int c) {
        return Cell{before[r * 160 + c * 2], before[r * 160 + c * 2 + 1]};
    };
    // With these numbers the window covers rows 5 to 7 and columns 10 to 15. Its shadow is column
    // 16 on rows 6 to 8 and row 8 on columns 11 to 16, one cell down and one to the right.
    const int R = 5, C = 10, W = 6, H = 3;
    int w = Create(R, C, W, H, 0x70, 0);
    WinFunc(w, WF_PRINT, 1, 1, "Hi", 0);
    WinFunc(w, WF_SHOW, 1);
    EXPECT_NE(WinTable[w].shadow, 0);

    // All 2000 screen cells are sorted into window, shadow or untouched, so a stray write anywhere
    // on the page fails the test and not just one near the window.
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            bool inWindow = r >= R && r < R + H && c >= C && c < C + W;
            bool shadowCol = c == C + W && r >= R + 1 && r <= R + H;
            bool shadowRow = r == R + H && c >= C + 1 && c <= C + W;
            if (inWindow)
                EXPECT_EQ(ScreenAt(r, c), BufAt(w, r - R, c - C));
            else if (shadowCol || shadowRow)
                EXPECT_EQ(ScreenAt(r, c), (Cell{beforeAt(r, c).ch, 0x08}));
            else
                EXPECT_EQ(ScreenAt(r, c), beforeAt(r, c));
        }
    }
    // The two corner cells of the shadow keep the screen, attribute too.
    EXPECT_NE(beforeAt(R, C + W).attr, 0x08);
    // These are cells (5, 16) and (8, 10). Row 5 of the pattern has attribute 0x1E, so a shadow
    // attribute put there by mistake would differ from it.
    EXPECT_EQ(ScreenAt(R, C + W), beforeAt(R, C + W));
    EXPECT_EQ(ScreenAt(R + H, C), beforeAt(R + H, C));
    // The text was printed with attribute 0 and comes out in 0x70, the attribute the window was
    // created with.
    EXPECT_EQ(ScreenAt(R + 1, C + 1), (Cell{'H', 0x70}));
}

TEST_F(WinTest, ShowAppendsAtTheTailOfWinList) {
    // The list runs in the order of showing, from the bottom window at the head to the top one at
    // the tail. Both directions are checked, because a wrong prev would only be noticed when a
    // window is hidden later.
    auto [a, b] = ShowBaseAndTwo(1);
    EXPECT_EQ(WinList.head, &WinTable[base]);
    EXPECT_EQ(WinList.tail, &WinTable[b]);
    EXPECT_EQ(WinTable[base].prev, nullptr);
    EXPECT_EQ(WinTable[base].next, &WinTable[a]);
    EXPECT_EQ(WinTable[a].prev, &WinTable[base]);
    EXPECT_EQ(WinTable[a].next, &WinTable[b]);
    EXPECT_EQ(WinTable[b].prev, &WinTable[a]);
    EXPECT_EQ(WinTable[b].next, nullptr);
}

TEST_F(WinTest, DrawingIsClippedAtTheScreenEdges) {
    ShowPatternedBase();
    // Pages 0 and 2 lie directly before and after page 1 in video memory, so a row above 0 or
    // below 24 that was not clipped would be written into them.
    auto page0 = PageBytes(0);
    auto page2 = PageBytes(2);
    auto page1 = PageBytes(1);

    int low = Create(22, 75, 10, 5, 0x70, 0);      // past the bottom and right
    WinFunc(low, WF_SHOW, 1);
    // Only rows 0 and 1 and columns 0 to 2 of this window are on the screen. Its shadow column is
    // -3 + 6 = 3 and its shadow row is -2 + 4 = 2.
    int high = Create(-2, -3, 6, 4, 0x4F, 1);      // above and left of the screen
    WinFunc(high, WF_SHOW, 1);

    EXPECT_EQ(PageBytes(0), page0);
    EXPECT_EQ(PageBytes(2), page2);
    // The bytes between the page's 4000 and 4096 belong to no cell.
    EXPECT_TRUE(std::equal(page1.begin() + 4000, page1.end(), VidMemory() + VID_PAGE_SIZE + 4000));
    EXPECT_EQ(ScreenAt(22, 75), (Cell{0xDA, 0x70}));
    EXPECT_EQ(ScreenAt(24, 79), (Cell{' ', 0x70}));
    // The upper-left window's cell (r, c) is at screen (r - 2, c - 3).
    EXPECT_EQ(ScreenAt(0, 0), (Cell{' ', 0x4F}));
    // By the offset above, screen cell (1, 0) is window cell (3, 3), in the last of its four rows.
    EXPECT_EQ(ScreenAt(1, 0), (Cell{0xCD, 0x4F}));              // bottom edge
    EXPECT_EQ(ScreenAt(1, 2), (Cell{0xBC, 0x4F}));              // bottom-right
    EXPECT_EQ(ScreenAt(1, 3), (Cell{page1[1 * 160 + 6], 0x08}));  // shadow column
    EXPECT_EQ(ScreenAt(2, 0), (Cell{page1[2 * 160], 0x08}));      // shadow row
    EXPECT_EQ(ScreenAt(3, 0), (Cell{page1[3 * 160], page1[3 * 160 + 1]}));

    // Hiding them repaints what the base window holds again.
    WinFunc(high, WF_HIDE);
    // Row 0 alone is compared, on which the upper window had covered columns 0 to 2.
    WinFunc(low, WF_HIDE);
    for (int c = 0; c < 80; ++c) EXPECT_EQ(ScreenAt(0, c), (Cell{page1[c * 2], page1[c * 2 + 1]}));
}

// ----------------------------------------------------- repaint, refresh ---

TEST_F(WinTest, BufferWritesReachTheScreenOnlyThroughRefreshOrRepaint) {
    ShowPatternedBase();
    int w = Create(3, 4, 20, 6, 0x70, 0);
    WinFunc(w, WF_SHOW, 0);
    auto shown = PageBytes(1);

    WinFunc(w, WF_PRINT, 2, 3, "hello", 0x74);
    EXPECT_EQ(PageBytes(1), shown);

    // Refresh counts from the window's corner: row 2, column 3 of a window at (3, 4) is screen
    // cell (5, 7). A width of 2 stops after "he", so "llo" stays in the buffer.
    WinFunc(w, WF_REFRESH, 2, 3, 2, 1);   // the first two letters only
    EXPECT_EQ(ScreenText(5, 7, 5), std::string("he") + "   ");
    EXPECT_EQ(ScreenAt(5, 7), (Cell{'h', 0x74}));
    EXPECT_EQ(ScreenAt(5, 9), (Cell{' ', 0x70}));

    // The same line addressed from the screen's corner: columns 9 to 11 are the three letters left
    // out before.
    WinFunc(w, WF_REPAINT, 5, 9, 3, 1);   // screen coordinates
    EXPECT_EQ(ScreenText(5, 7, 5), "hello");
}

TEST_F(WinTest, RefreshOfWholeWindowDrawsAsShowDidWithoutListing) {
    ShowPatternedBase();
    int w = Create(3, 4, 20, 6, 0x70, 2);
    WinFunc(w, WF_PRINT, 1, 1, "text", 0);
    auto before = PageBytes(1);
    WinFunc(w, WF_SHOW, 0);
    auto shown = PageBytes(1);
    WinFunc(w, WF_HIDE);
    // Hiding must bring the old screen back first; otherwise the comparison after the refresh
    // could pass on cells left over from the show.
    EXPECT_EQ(PageBytes(1), before);

    WinFunc(w, WF_REFRESH, 0, 0, 20, 6);
    EXPECT_EQ(PageBytes(1), shown);
    // The refresh drew the window but did not link it in: the base window is still the tail.
    EXPECT_EQ(WinList.tail, &WinTable[base]);
    EXPECT_EQ(WinTable[w].prev, nullptr);
}

TEST_F(WinTest, RectangleMissingTheWindowDrawsNothing) {
    ShowPatternedBase();
    int w = Create(3, 4, 20, 6, 0x70, 0);
    auto before = PageBytes(1);
    // Each entry is row, column, width, height. The window covers rows 3 to 8 and columns 4 to 23,
    // and the first three rectangles end or begin right beside it, so a bound wrong by one would
    // draw part of its frame.
    const int rects[][4] = {
        {0, 0, 4, 25},     // left of it
        {9, 0, 80, 10},    // below it
        {3, 24, 10, 6},    // right of it
        {3, 4, 0, 6},      // zero width
        {3, 4, 20, 0},     // zero height
        {3, 4, -5, 6},     // negative width
    };
    for (const auto& r : rects) WinFunc(w, WF_REPAINT, r[0], r[1], r[2], r[3]);
    EXPECT_EQ(PageBytes(1), before);
}

TEST_F(WinTest, SetRectLargerThanTheBufferNeverReadsOrDrawsPastIt) {
    ShowPatternedBase();
    auto before = PageBytes(1);
    int w = Create(2, 2, 4, 3, 0x70, 0);       // 5 x 4 = 20 buffer cells
    // The buffer keeps its 20 cells while a row becomes 30 + 1 cells long. Cell 19 is then still
    // in row 0, and every later row starts beyond the buffer's end.
    WinFunc(w, WF_SETRECT, 2, 2, 30, 20);
    EXPECT_EQ(WinTable[w].width, 30);
    EXPECT_EQ(PageBytes(1), before);           // nothing drawn by SETRECT
    WinFunc(w, WF_SHOW, 1);
    // The text has 31 characters, more than the 20 cells that exist, so the print must stop at the
    // buffer's end and not at the window's width.
    WinFunc(w, WF_PRINT, 0, 0, "0123456789012345678901234567890", 0x4F);
    WinFunc(w, WF_SETATTR, 0x2F);
    WinFunc(w, WF_REFRESH, 0, 0, 31, 21);
    // Only buffer cells 0..19 exist: row 0, columns 0..19 of the new shape.
    for (int r = 2; r < 23; ++r)
        for (int c = 2; c < 33; ++c)
            if (r > 2 || c >= 22) {
                EXPECT_EQ(ScreenAt(r, c), (Cell{before[r * 160 + c * 2], before[r * 160 + c * 2 + 1]}))
                    << r << "," << c;
            }
    EXPECT_EQ(ScreenAt(2, 2), (Cell{'0', 0x2F}));
    WinFunc(w, WF_HIDE);
    EXPECT_EQ(PageBytes(1), before);

    // A size far beyond the buffer: SETATTR still ends at once, having set
    // exactly the 20 cells that exist (row 0 of the new shape).
    WinFunc(w, WF_SETRECT, 2, 2, 0x7FFFFFFF, 0x7FFFFFFF);
    WinFunc(w, WF_SETATTR, 0x3E);
    // The cells are read by plain index, because BufAt would compute width + 1, which overflows an
    // int at this width.
    const uint8_t* buf = WinTable[w].buffer;
    for (int cell = 0; cell < 20; ++cell) EXPECT_EQ(buf[cell * 2 + 1], 0x3E) << cell;
    // With a negative width SETATTR must change nothing, so the 0x3E from the step before is still
    // expected and not 0x4F.
    WinFunc(w, WF_SETRECT, 2, 2, -7, 0x7FFFFFFF);
    WinFunc(w, WF_SETATTR, 0x4F);
    for (int cell = 0; cell < 20; ++cell) EXPECT_EQ(buf[cell * 2 + 1], 0x3E) << cell;
}

TEST_F(WinTest, ShowingAShownWindowAgainKeepsTheListSound) {
    WinFunc(base, WF_SHOW, 0);
    int w = Create(2, 2, 10, 4, 0x70, 0);
    WinFunc(w, WF_SHOW, 0);
    // Appending a node that is already the tail would make it its own neighbour, and any walk
    // along next would never end.
    WinFunc(w, WF_SHOW, 0);
    EXPECT_EQ(WinTable[base].next, &WinTable[w]);
    EXPECT_EQ(WinTable[w].next, nullptr);
    EXPECT_EQ(WinList.tail, &WinTable[w]);
    WinFunc(w, WF_HIDE);
    EXPECT_EQ(WinList.tail, &WinTable[base]);
    EXPECT_EQ(WinTable[base].next, nullptr);
}

TEST_F(WinTest, FreeingAShownWindowTakesItOutOfTheList) {
    auto [a, b] = ShowBaseAndTwo(0);
    WinFunc(a, WF_FREE);
    // Freeing releases the buffer, so a window left in the list would be repainted from memory it
    // no longer owns. Its two neighbours must be joined first.
    EXPECT_EQ(WinTable[base].next, &WinTable[b]);
    EXPECT_EQ(WinTable[b].prev, &WinTable[base]);
    // The slot is reused and shown again without looping the list.
    int c = Create(6, 6, 10, 4, 0x70, 0);
    EXPECT_EQ(c, a);
    WinFunc(c, WF_SHOW, 0);
    WinFunc(b, WF_HIDE);
    EXPECT_EQ(WinTable[base].next, &WinTable[c]);
    EXPECT_EQ(WinList.tail, &WinTable[c]);
}

// ----------------------------------------------------------------- hide ----

TEST_F(WinTest, HidingTheTopWindowRestoresTheScreenUnderItAndItsShadow) {
    ShowPatternedBase();
    int mid = Create(4, 20, 30, 10, 0x1F, 1);
    WinFunc(mid, WF_PRINT, 2, 2, "middle window", 0);
    WinFunc(mid, WF_SHOW, 1);
    auto before = PageBytes(1);

    // The top window covers rows 8 to 15 and columns 40 to 64. Below it lie mid's right edge in
    // column 49, its shadow column 50 and its shadow row 14.
    int top = Create(8, 40, 25, 8, 0x70, 0);   // over mid's edge and shadow
    WinFunc(top, WF_PRINT, 1, 1, "top", 0);
    WinFunc(top, WF_SHOW, 1);
    // Without this check the test would also pass if showing the window had drawn nothing at all.
    ASSERT_NE(PageBytes(1), before);
    WinFunc(top, WF_HIDE);
    EXPECT_EQ(PageBytes(1), before);
    EXPECT_NE(WinTable[top].shadow, 0);         // keeps its value
    EXPECT_EQ(WinTable[top].prev, nullptr);
    EXPECT_EQ(WinList.tail, &WinTable[mid]);
    EXPECT_EQ(WinTable[mid].next, nullptr);
}

// The scene base, A, [B], C; B is hidden or never shown.  C's shadow falls
// on B's area, and B lies over A's area and shadow.
static std::vector<uint8_t> Scene(int& base, bool withB) {
    // The machine is started anew for each scene, so both begin with the same video memory and
    // neither sees what the other left.
    PlatStartHeadless(VID_MODE_COLOR);
    EXPECT_EQ(WinFunc(base, WF_INIT, 0x17, 0), 0);
    FillWithPattern(base, 80, 24);
    WinFunc(base, WF_SHOW, 0);
    int a = -1, b = -1, c = -1;
    WinFunc(a, WF_CREATE, 2, 5, 30, 12, 0x2F, 0);
    WinFunc(a, WF_PRINT, 3, 3, "window A text", 0);
    // B is created in both variants and only its showing depends on withB, so C gets the same slot
    // and the two runs differ in nothing else.
    WinFunc(b, WF_CREATE, 6, 20, 30, 10, 0x4E, 1);
    WinFunc(b, WF_PRINT, 2, 2, "window B text", 0);
    WinFunc(c, WF_CREATE, 10, 30, 25, 6, 0x70, 3);
    WinFunc(c, WF_PRINT, 1, 1, "window C text", 0);
    WinFunc(a, WF_SHOW, 1);
    if (withB) WinFunc(b, WF_SHOW, 1);
    WinFunc(c, WF_SHOW, 1);
    if (withB) {
        WinFunc(b, WF_HIDE);
        // Hiding a window in the middle has to join its neighbours in both directions.
        EXPECT_EQ(WinTable[a].next, &WinTable[c]);
        EXPECT_EQ(WinTable[c].prev, &WinTable[a]);
    }
    return PageBytes(1);
}

TEST_F(WinTest, HidingAMiddleWindowRepaintsBottomToTop) {
    auto hidden = Scene(base, true);
    auto never = Scene(base, false);
    // A and C overlap on rows 10 to 13 and columns 30 to 34. Repainting from top to bottom would
    // leave A in front there, and the pages would differ.
    EXPECT_EQ(hidden, never);
}

TEST_F(WinTest, HidingTheBottomWindowMakesTheNextOneTheHead) {
    ShowPatternedBase();
    int a = Create(5, 5, 20, 8, 0x70, 0);
    WinFunc(a, WF_SHOW, 1);
    auto before = PageBytes(1);
    // The head itself is removed here, so the list must get a new head whose prev is null.
    WinFunc(base, WF_HIDE);
    EXPECT_EQ(WinList.head, &WinTable[a]);
    EXPECT_EQ(WinTable[a].prev, nullptr);
    EXPECT_EQ(WinTable[base].next, nullptr);
    // No remaining window covers the rest of the screen: it keeps what it
    // showed, and the window's own cells are drawn again unchanged.
    EXPECT_EQ(PageBytes(1), before);
}

TEST_F(WinTest, ShadowOnTheRowNoWindowCoversStaysAfterHiding) {
    ShowPatternedBase();
    int w = Create(20, 10, 10, 4, 0x70, 0);   // its shadow falls on row 24
    WinFunc(w, WF_SHOW, 1);
    WinFunc(w, WF_HIDE);
    EXPECT_EQ(ScreenAt(24, 10), (Cell{' ', 0x07}));   // (H, 0) kept the screen
    // The base window is 24 rows high and ends at row 23, so no repaint reaches row 24 and the ten
    // shadow cells, columns 11 to 20, remain.
    for (int c = 11; c <= 20; ++c) EXPECT_EQ(ScreenAt(24, c), (Cell{' ', 0x08})) << c;
    // This cell was in the shadow column. Its row is odd, and the pattern gives odd rows 0x1E.
    EXPECT_EQ(ScreenAt(21, 20).attr, 0x1E);             // base repainted
}

}  // namespace
