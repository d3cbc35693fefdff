// Cursor bookkeeping, display pages, the video mode, starting and ending.
#include "win_fixture.h"

namespace {

// Used for its address: the tests compare it with the installed vector to see whether the library
// replaced it or put it back.
int DummyVector(int, int, int) { return CE_FAIL; }

struct CursorSeen {
    int row, col, shape;
};

// Reads the library's cursor through handle -1, since the absolute form needs no window. The -99
// values would show up in a check if the call left a result unwritten.
CursorSeen AbsCursor() {
    CursorSeen s{-99, -99, -99};
    int h = -1;
    WinFunc(h, WF_GETCURSORABS, &s.row, &s.col, &s.shape);
    return s;
}

TEST_F(WinTest, SetCursorIsRelativeToTheWindowCorner) {
    int w = Create(9, 10, 30, 8, 0x70, 0);
    WinFunc(w, WF_SETSHAPE, 0x0708);
    WinFunc(w, WF_SETCURSOR, 2, 5);
    int row, col;
    VidCursorPos(1, &row, &col);
    EXPECT_EQ(row, 11);
    EXPECT_EQ(col, 15);
    // Window corner (9, 10) plus (2, 5) gives (11, 15), in the hardware and in the library's
    // record alike. The window is never shown, so the cursor does not depend on that.
    CursorSeen abs = AbsCursor();
    EXPECT_EQ(abs.row, 11);
    EXPECT_EQ(abs.col, 15);

    int r = 0, c = 0, shape = 0;
    WinFunc(w, WF_GETCURSOR, &r, &c, &shape);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 5);
    EXPECT_EQ(shape, 0x0708);

    // A window lying below and right of the cursor gives negative values.
    int other = Create(20, 40, 10, 4, 0x70, 0);
    WinFunc(other, WF_GETCURSOR, &r, &c, &shape);
    // The cursor is still at (11, 15), so the row is 11 - 20 = -9 and the column 15 - 40 = -25;
    // neither is clamped to 0.
    EXPECT_EQ(r, -9);
    EXPECT_EQ(c, -25);
}

TEST_F(WinTest, CursorReadsGiveTheLibrarysValuesNotTheHardwares) {
    WinFunc(base, WF_SETCURSORABS, 4, 7, 0x0708);
    // Moves and reshapes the hardware cursor behind the library's back; the reads below must still
    // give the values last set through WinFunc.
    VidSetCursor(1, 20, 60);
    VidSetShape(0x06, 0x07);
    CursorSeen abs = AbsCursor();
    EXPECT_EQ(abs.row, 4);
    EXPECT_EQ(abs.col, 7);
    EXPECT_EQ(abs.shape, 0x0708);
}

TEST_F(WinTest, SetCursorAbsPlacesAndShapesInOneCall) {
    WinFunc(base, WF_SETCURSORABS, 12, 34, 0x0708);
    int row, col;
    VidCursorPos(1, &row, &col);
    EXPECT_EQ(row, 12);
    EXPECT_EQ(col, 34);
    EXPECT_EQ(VidCursorShape(), 0x0708);
    WinFunc(base, WF_SETCURSORABS, 1, 2, 0x1700);
    EXPECT_EQ(VidCursorShape(), 0x1700);
    CursorSeen abs = AbsCursor();
    EXPECT_EQ(abs.shape, 0x1700);
    // Changing the shape alone must also reach both the hardware and the library's record.
    WinFunc(base, WF_SETSHAPE, 0x0607);
    EXPECT_EQ(VidCursorShape(), 0x0607);
    EXPECT_EQ(AbsCursor().shape, 0x0607);
}

TEST_F(WinTest, WindowCursorOperationsOnNoWindowDoNothing) {
    int w = Create(9, 10, 30, 8, 0x70, 0);
    WinFunc(w, WF_SETCURSOR, 1, 1);
    int freed = Create(2, 2, 5, 5, 0x70, 0);
    WinFunc(freed, WF_FREE);
    // Handles below the table, past it, and of a slot already freed. The results must keep their
    // -7, and the cursor must stay at (9 + 1, 10 + 1), where the valid window put it.
    for (int h : {-1, 128, freed, 5000}) {
        SCOPED_TRACE(h);
        int r = -7, c = -7, shape = -7;
        WinFunc(h, WF_GETCURSOR, &r, &c, &shape);
        EXPECT_EQ(r, -7);
        EXPECT_EQ(c, -7);
        EXPECT_EQ(shape, -7);
        WinFunc(h, WF_SETCURSOR, 3, 3);
        CursorSeen abs = AbsCursor();
        EXPECT_EQ(abs.row, 10);
        EXPECT_EQ(abs.col, 11);
    }
}

TEST_F(WinTest, PagesAreSelectedClearedAndDrawnOn) {
    EXPECT_EQ(WinFunc(base, WF_GETPAGE), 1);
    EXPECT_EQ(VidDisplayedPage(), 1);

    auto shown = PageBytes(1);
    // Clearing a page neither displays it nor makes it the active one.
    WinFunc(base, WF_CLEARPAGE, 3, 0x4E);
    EXPECT_EQ(PageBytes(1), shown);
    EXPECT_EQ(VidDisplayedPage(), 1);
    EXPECT_EQ(WinFunc(base, WF_GETPAGE), 1);
    auto page3 = PageBytes(3);
    // 80 * 25 = 2000 cells take 4000 bytes; the rest of the page is not part of the screen and
    // keeps its zeros.
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(page3[i * 2], ' ') << i;
        ASSERT_EQ(page3[i * 2 + 1], 0x4E) << i;
    }
    EXPECT_EQ(page3[4000], 0);   // past the 2000 cells

    WinFunc(base, WF_SETPAGE, 3);
    EXPECT_EQ(VidDisplayedPage(), 3);
    EXPECT_EQ(WinFunc(base, WF_GETPAGE), 3);
    WinFunc(base, WF_SHOW, 0);          // drawing goes to the active page
    EXPECT_EQ(ScreenAt(3, 0, 0), (Cell{' ', 0x17}));
    EXPECT_EQ(PageBytes(1), shown);
    // The base window's corner is (0, 0), so the position is the same on the screen; it must go to
    // page 3, the page now active.
    WinFunc(base, WF_SETCURSOR, 4, 4);
    int row, col;
    VidCursorPos(3, &row, &col);
    EXPECT_EQ(row, 4);
    EXPECT_EQ(col, 4);
}

TEST_F(WinTest, PagesOutsideZeroToSevenAreIgnored) {
    auto video = AllVideo();
    // Just outside both ends of the range, then far beyond it.
    for (int page : {-1, 8, 255, 100000}) {
        WinFunc(base, WF_CLEARPAGE, page, 0x4E);
        WinFunc(base, WF_SETPAGE, page);
    }
    EXPECT_EQ(AllVideo(), video);
    EXPECT_EQ(WinFunc(base, WF_GETPAGE), 1);
    EXPECT_EQ(VidDisplayedPage(), 1);
}

TEST(WinInit, ColourAndMonochromeTextModesStartTheLibrary) {
    for (int mode : {VID_MODE_COLOR, VID_MODE_MONO}) {
        SCOPED_TRACE(mode);
        PlatStartHeadless(mode);
        PlatSetCritErrVector(DummyVector);
        // The vector and the cursor on page 0 are set before WF_INIT, so the checks can tell what
        // it replaces and what it carries over.
        VidSetCursor(0, 5, 7);
        int h = -1;
        // The mode can be asked for before the library is started.
        EXPECT_EQ(WinFunc(h, WF_GETMODE), mode);
        EXPECT_EQ(WinFunc(h, WF_INIT, 0x17, 1), 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(PlatGetCritErrVector(), &CritErrHandler);
        EXPECT_EQ(VidDisplayedPage(), 1);
        EXPECT_EQ(WinFunc(h, WF_GETPAGE), 1);
        EXPECT_EQ(VidCursorShape(), 0x1700);
        CursorSeen abs = AbsCursor();
        // The position was read from page 0 and carried over, while the shape is the library's
        // own.
        EXPECT_EQ(abs.row, 5);
        EXPECT_EQ(abs.col, 7);
        EXPECT_EQ(abs.shape, 0x1700);
        // Page 1 is cleared and the base window made but not shown.
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) ASSERT_EQ(ScreenAt(r, c), (Cell{' ', 0x07}));
        EXPECT_EQ(WinList.head, nullptr);
        const WinRec& b = WinTable[0];
        EXPECT_EQ(b.row, 0);
        EXPECT_EQ(b.col, 0);
        EXPECT_EQ(b.width, 80);
        EXPECT_EQ(b.height, 24);
        EXPECT_EQ(b.attr, 0x17);
        // Opposite corners of a double-line frame; the base window is 24 rows high, so its last
        // row is 23 and screen row 24 lies outside it.
        EXPECT_EQ(BufAt(0, 0, 0), (Cell{0xC9, 0x17}));
        EXPECT_EQ(BufAt(0, 23, 79), (Cell{0xBC, 0x17}));
        WinFunc(h, WF_TERM);
    }
}

TEST(WinInit, OtherModePrintsTheMessageAndChangesNothing) {
    PlatStartHeadless(VID_MODE_NONE);
    PlatSetCritErrVector(DummyVector);
    // Neither a valid first handle nor -1, so any write to it by the failed start is noticed.
    int h = 33;
    testing::internal::CaptureStdout();
    int result = WinFunc(h, WF_INIT, 0x17, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "Video must be in 80 column text mode\n");
    EXPECT_EQ(h, 33);
    EXPECT_EQ(PlatGetCritErrVector(), &DummyVector);
    EXPECT_EQ(VidDisplayedPage(), 0);
    EXPECT_EQ(VidCursorShape(), 0x0607);
    // Compared with the whole of video memory: a refused start must not clear or draw on any page.
    std::vector<uint8_t> zero(VID_PAGES * VID_PAGE_SIZE, 0);
    EXPECT_EQ(AllVideo(), zero);
}

TEST(WinInit, StartingAgainGivesAFreshTable) {
    PlatStartHeadless(VID_MODE_COLOR);
    int h = -1;
    ASSERT_EQ(WinFunc(h, WF_INIT, 0x17, 1), 0);
    int a = -1;
    // Leaves slot 1 in use and, with the next call, a window in the list. Ending the library does
    // not free them, so the second start has to reset both.
    WinFunc(a, WF_CREATE, 1, 1, 5, 5, 0x70, 0);
    WinFunc(h, WF_SHOW, 0);
    WinFunc(h, WF_TERM);
    ASSERT_EQ(WinFunc(h, WF_INIT, 0x17, 1), 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(WinTable[1].buffer, nullptr);
    EXPECT_EQ(WinList.head, nullptr);
    WinFunc(h, WF_TERM);
}

TEST_F(WinTest, TermGivesBackPageZeroTheCursorAndTheVector) {
    // A fresh start with a vector of the program's own and a start-up cursor.
    PlatStartHeadless(VID_MODE_COLOR);
    PlatSetCritErrVector(DummyVector);
    // Page 0 is on display before the start, so this is the position that WF_TERM must bring back.
    VidSetCursor(0, 17, 42);
    ASSERT_EQ(WinFunc(base, WF_INIT, 0x17, 1), 0);
    WinFunc(base, WF_SHOW, 0);
    int w = Create(5, 5, 10, 5, 0x70, 0);
    WinFunc(w, WF_SHOW, 1);
    WinFunc(w, WF_SETCURSOR, 1, 1);
    // Taken with both windows drawn, to show below that ending the library does not wipe page 1.
    auto page1 = PageBytes(1);

    EXPECT_EQ(WinFunc(base, WF_TERM), 0);
    EXPECT_EQ(PlatGetCritErrVector(), &DummyVector);
    EXPECT_EQ(VidDisplayedPage(), 0);
    EXPECT_EQ(WinFunc(base, WF_GETPAGE), 0);
    int row, col;
    VidCursorPos(0, &row, &col);
    EXPECT_EQ(row, 17);
    EXPECT_EQ(col, 42);
    EXPECT_EQ(VidCursorShape(), 0x0708);
    // Windows are left as they were; page 1 keeps its contents.
    EXPECT_EQ(PageBytes(1), page1);
    EXPECT_EQ(WinList.tail, &WinTable[w]);
    EXPECT_NE(WinTable[w].buffer, nullptr);
}

}  // namespace
