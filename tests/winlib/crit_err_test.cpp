// The critical-error pop-up.
#include "win_fixture.h"

namespace {

// What was on the screen while the pop-up waited for its key.
struct Seen {
    // A copy of display page 1: character and attribute bytes alternate, 160 bytes to a row of 80
    // cells.
    std::vector<uint8_t> page;
    int cursorRow = -1, cursorCol = -1, shape = -1;
};
// Global because the keyboard's end handler takes no arguments. Each capture overwrites the one
// before, so checks must come before the next ShowOnly.
Seen g_seen;

// Serves as the keyboard's end handler, called when the pop-up asks for a key and none is queued.
// The pop-up is complete on the screen by then, so the page and cursor are copied first; the
// exception then leaves a wait that no key would end.
[[noreturn]] void CaptureAndStop() {
    g_seen.page = PageBytes(1);
    VidCursorPos(1, &g_seen.cursorRow, &g_seen.cursorCol);
    g_seen.shape = VidCursorShape();
    throw EndOfKeys{};
}

// Pop-up rows on the screen: window row r is screen row 9 + r, window
// column c is screen column 10 + c.
Cell SeenAt(int r, int c) {
    // Window cell (2, 25) is screen cell (11, 35), found at byte 11 * 160 + 35 * 2 = 1830.
    const uint8_t* p = g_seen.page.data() + (9 + r) * 160 + (10 + c) * 2;
    return Cell{p[0], p[1]};
}
// Compares characters only; attributes need checks of their own through SeenAt.
std::string SeenText(int r, int c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(SeenAt(r, c + i).ch);
    return s;
}

class CritErrTest : public WinTest {
protected:
    void SetUp() override {
        WinTest::SetUp();
        ShowPatternedBase();
        // A known cursor position and shape, which the test with every slot in use reads back at
        // its end.
        WinFunc(base, WF_SETCURSORABS, 3, 4, 0x1700);
    }

    // Runs the handler with no key to read: the screen is captured at the
    // wait, then the pop-up is taken away by hand.
    void ShowOnly(int code, int drive, int allowed) {
        // The key queue must be empty here, or the handler would take a key and return instead of
        // reaching the capture.
        KbdSetEndHandler(CaptureAndStop);
        EXPECT_THROW(CritErrHandler(code, drive, allowed), EndOfKeys);
        // Put back at once, so that a later read without a key cannot overwrite g_seen.
        KbdSetEndHandler(ThrowEndOfKeys);
        // The exception skipped the handler's own clean-up, so the pop-up is still the last window
        // in the list. If the tail were the base window, the calls below would hide and free that
        // instead.
        ASSERT_NE(WinList.tail, &WinTable[base]);
        int popup = static_cast<int>(WinList.tail - WinTable.data());
        WinFunc(popup, WF_HIDE);
        WinFunc(popup, WF_FREE);
    }

    // The key is queued before the call because the handler reads it before returning; the screen
    // is not captured on this path.
    int Answer(int code, int drive, int allowed, uint16_t key) {
        KbdPush(key);
        return CritErrHandler(code, drive, allowed);
    }
};

TEST_F(CritErrTest, PopUpShowsFrameTitleMessageAndShadow) {
    ShowOnly(9, 0, CE_ALLOW_RETRY | CE_ALLOW_FAIL);
    EXPECT_EQ(SeenAt(0, 0), (Cell{0xDA, 0x74}));
    EXPECT_EQ(SeenAt(0, 59), (Cell{0xBF, 0x74}));
    EXPECT_EQ(SeenAt(3, 0), (Cell{0xC0, 0x74}));
    EXPECT_EQ(SeenAt(3, 59), (Cell{0xD9, 0x74}));
    EXPECT_EQ(SeenAt(1, 0), (Cell{0xB3, 0x74}));
    EXPECT_EQ(SeenText(0, 25, 9), "\xC4 Error \xC4");
    EXPECT_EQ(SeenAt(0, 26).attr, 0x74);
    // The 20 characters fill columns 20 to 39. The blanks on either side, at 19 and 40, keep the
    // window's attribute 0x74, which shows that the highlight is no wider than the message.
    EXPECT_EQ(SeenText(1, 19, 22), " Printer out of paper ");
    EXPECT_EQ(SeenAt(1, 20).attr, 0x70);
    EXPECT_EQ(SeenAt(1, 19).attr, 0x74);
    EXPECT_EQ(SeenAt(1, 40).attr, 0x74);
    // Shadow: column 70 of rows 10..13 and row 13 from column 11, over the
    // base window's characters.
    const uint8_t* base13 = VidMemory() + VID_PAGE_SIZE + 13 * 160;
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(SeenAt(r, 60).attr, 0x08) << r;
    // The shadow changes the attribute and keeps the character beneath. The expected characters
    // come from video memory after ShowOnly has removed the pop-up, so they are the base window's
    // own; c = 1 is screen column 11.
    for (int c = 1; c <= 60; ++c) {
        EXPECT_EQ(SeenAt(4, c), (Cell{base13[(10 + c) * 2], 0x08})) << c;
    }
    EXPECT_EQ(SeenAt(0, 60).attr, 0x1E);   // (0, W) keeps the screen
    EXPECT_EQ(SeenAt(4, 0).attr, 0x1E);
}

TEST_F(CritErrTest, ChoiceLineAndCursorForEverySetOfAllowedActions) {
    struct Case {
        int allowed;
        const char* line;
        int start, cursor;
    };
    // With n the length of the line, start is 30 - n / 2 and cursor is 31 + n / 2, in whole
    // numbers. For n = 20 that gives 20 and 41, one blank past the line; for n = 19 it gives 21
    // and 40, directly after it.
    const Case cases[] = {
        {0, "(A)bort ? ", 25, 36},
        {CE_ALLOW_IGNORE, "(A)bort, (I)gnore ? ", 20, 41},
        {CE_ALLOW_RETRY, "(A)bort, (R)etry ? ", 21, 40},
        {CE_ALLOW_FAIL, "(A)bort, (F)ail ? ", 21, 40},
        {CE_ALLOW_IGNORE | CE_ALLOW_RETRY, "(A)bort, (I)gnore, (R)etry ? ", 16, 45},
        {CE_ALLOW_IGNORE | CE_ALLOW_FAIL, "(A)bort, (I)gnore, (F)ail ? ", 16, 45},
        {CE_ALLOW_RETRY | CE_ALLOW_FAIL, "(A)bort, (R)etry, (F)ail ? ", 17, 44},
        {CE_ALLOW_IGNORE | CE_ALLOW_RETRY | CE_ALLOW_FAIL,
         "(A)bort, (I)gnore, (R)etry, (F)ail ? ", 12, 49},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.line);
        ShowOnly(10, 0, tc.allowed);
        int n = static_cast<int>(std::strlen(tc.line));
        EXPECT_EQ(SeenText(2, tc.start, n), tc.line);
        for (int i = 0; i < n; ++i) EXPECT_EQ(SeenAt(2, tc.start + i).attr, 0x70);
        // The neighbouring cells must be plain window background, so a line that is too long or
        // shifted is noticed.
        EXPECT_EQ(SeenAt(2, tc.start - 1), (Cell{' ', 0x74}));
        EXPECT_EQ(SeenAt(2, tc.start + n), (Cell{' ', 0x74}));
        EXPECT_EQ(g_seen.cursorRow, 11);
        // The table holds window columns, so the pop-up's left edge at screen column 10 is added;
        // row 11 above is 9 + 2 in the same way.
        EXPECT_EQ(g_seen.cursorCol, 10 + tc.cursor);
        EXPECT_EQ(g_seen.shape, 0x0708);
    }
}

TEST_F(CritErrTest, MessagesAreCentredAndCodes13And14LeaveTheLineBlank) {
    struct Case {
        int code;
        const char* message;
        int start;
    };
    // Centred by the same rule as the choice line: 19 characters start at 30 - 9 = 21. For the
    // empty messages n is 0, so no column counts as message and the whole line must be blank.
    const Case cases[] = {
        {0, "Attempt to write on write protected diskette", 8},
        {1, "Unknown unit", 24},
        {5, "Bad request strycture length", 16},
        {9, "Printer out of paper", 20},
        {15, "Invalid disk change", 21},
        {13, "", 0},
        {14, "", 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.code);
        ShowOnly(tc.code, 0, CE_ALLOW_FAIL);
        int n = static_cast<int>(std::strlen(tc.message));
        // Columns 0 and 59 belong to the frame and are left out.
        for (int c = 1; c < 59; ++c) {
            bool inMessage = c >= tc.start && c < tc.start + n;
            Cell want = inMessage ? Cell{static_cast<uint8_t>(tc.message[c - tc.start]), 0x70}
                                  : Cell{' ', 0x74};
            EXPECT_EQ(SeenAt(1, c), want) << c;
        }
    }
}

// Drives count from 0 for A. The letter is written into the shared message text itself, which is
// why it outlasts the call that set it.
TEST_F(CritErrTest, DriveLetterIsReplacedAndKept) {
    ShowOnly(2, 1, CE_ALLOW_RETRY);
    EXPECT_EQ(SeenText(1, 21, 18), "Drive B: not ready");
    EXPECT_STREQ(CritErrMsgs[2], "Drive B: not ready");
    // Another error leaves the letter as it is...
    EXPECT_EQ(Answer(9, 3, CE_ALLOW_RETRY, KbdCodeFor('r')), CE_RETRY);
    EXPECT_STREQ(CritErrMsgs[2], "Drive B: not ready");
    // ...until the next drive error.
    ShowOnly(2, 0, CE_ALLOW_RETRY);
    EXPECT_EQ(SeenText(1, 21, 18), "Drive A: not ready");
    EXPECT_EQ(Answer(2, 3, CE_ALLOW_RETRY, KbdCodeFor('R')), CE_RETRY);
    EXPECT_STREQ(CritErrMsgs[2], "Drive D: not ready");
    // The message table outlives this test, so a last drive error changes the letter from D to A.
    Answer(2, 0, CE_ALLOW_RETRY, KbdCodeFor('R'));
}

TEST_F(CritErrTest, EachKeyGivesItsAnswerAndTheFlag) {
    struct Case {
        uint16_t key;
        int answer;
        int flag;
    };
    const Case cases[] = {
        {KbdCodeFor('A'), CE_ABORT, 1}, {KbdCodeFor('a'), CE_ABORT, 1},
        {KbdCodeFor('I'), CE_IGNORE, 1}, {KbdCodeFor('i'), CE_IGNORE, 1},
        {KbdCodeFor('R'), CE_RETRY, 0}, {KbdCodeFor('r'), CE_RETRY, 0},
        {KbdCodeFor('F'), CE_FAIL, 1}, {KbdCodeFor('f'), CE_FAIL, 1},
        // None of the four: answered Fail.
        {KbdCodeFor('x'), CE_FAIL, 1}, {KC_ENTER, CE_FAIL, 1},
        {KC_ESC, CE_FAIL, 1}, {KC_F1, CE_FAIL, 1},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.key);
        // Retry does not clear the flag, so without this reset its rows would see the 1 left by an
        // earlier key.
        CritErrFlag = 0;
        // Ignore and Fail are offered neither: the key is taken anyway.
        EXPECT_EQ(Answer(9, 0, CE_ALLOW_RETRY, tc.key), tc.answer);
        EXPECT_EQ(CritErrFlag, tc.flag);
        // One key was queued and one must be taken, even when it is none of the four letters.
        EXPECT_EQ(KbdPending(), 0u);
    }
    // R leaves a flag that is already set as it is.
    CritErrFlag = 1;
    EXPECT_EQ(Answer(9, 0, CE_ALLOW_RETRY, KbdCodeFor('R')), CE_RETRY);
    EXPECT_EQ(CritErrFlag, 1);
}

TEST_F(CritErrTest, ScreenCursorAndWindowsAreAsBeforeAfterTheKey) {
    // A shadowed window under part of the pop-up and its shadow.
    int w = Create(6, 30, 30, 9, 0x1F, 1);
    WinFunc(w, WF_PRINT, 5, 2, "under the pop-up", 0);
    WinFunc(w, WF_SHOW, 1);
    WinFunc(w, WF_SETCURSOR, 2, 3);
    WinFunc(w, WF_SETSHAPE, 0x1700);
    // Taken after the window and its cursor are set up, and covering all pages, so a stray write
    // to a page not on display also counts as a difference.
    auto video = AllVideo();
    int row, col;
    VidCursorPos(1, &row, &col);

    // The shortest and the longest choice line.
    for (int allowed : {0, CE_ALLOW_IGNORE | CE_ALLOW_RETRY | CE_ALLOW_FAIL}) {
        Answer(13, 0, allowed, KbdCodeFor('f'));
        EXPECT_EQ(AllVideo(), video);
        int r2, c2;
        VidCursorPos(1, &r2, &c2);
        EXPECT_EQ(r2, row);
        EXPECT_EQ(c2, col);
        EXPECT_EQ(VidCursorShape(), 0x1700);
        int ar = 0, ac = 0, as = 0;
        // The pop-up moves the cursor for its prompt, so the library's own record must be put back
        // as well as the hardware cursor checked above.
        WinFunc(w, WF_GETCURSOR, &ar, &ac, &as);
        EXPECT_EQ(ar, 2);
        EXPECT_EQ(ac, 3);
        EXPECT_EQ(as, 0x1700);
        EXPECT_EQ(WinList.tail, &WinTable[w]);
        EXPECT_EQ(WinTable[w].next, nullptr);
        // An empty buffer pointer marks a free slot; one still set here would be a pop-up that was
        // hidden but not freed.
        for (int s = w + 1; s < WIN_SLOTS; ++s) ASSERT_EQ(WinTable[s].buffer, nullptr) << s;
    }
}

// The base window and these fillers take the whole table, leaving the pop-up no slot. The handler
// must then answer from the key alone and leave the screen untouched.
TEST_F(CritErrTest, WithEverySlotInUseItStillReadsOneKey) {
    for (int i = 1; i < WIN_SLOTS; ++i) Create(0, 0, 2, 2, 0x70, 0);
    auto video = AllVideo();
    KbdPush(KbdCodeFor('i'));
    KbdPush(KbdCodeFor('x'));
    EXPECT_EQ(CritErrHandler(2, 4, CE_ALLOW_IGNORE), CE_IGNORE);
    // Two keys went in, so one left over proves that exactly one was read.
    EXPECT_EQ(KbdPending(), 1u);
    EXPECT_EQ(CritErrFlag, 1);
    EXPECT_EQ(AllVideo(), video);
    // The fillers were never shown, so the base window is still the last in the list.
    EXPECT_EQ(WinList.tail, &WinTable[base]);
    int r = 0, c = 0, shape = 0;
    WinFunc(base, WF_GETCURSORABS, &r, &c, &shape);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 4);
    EXPECT_EQ(shape, 0x1700);
    EXPECT_EQ(VidCursorShape(), 0x1700);
}

TEST_F(CritErrTest, InstalledVectorAnswersThroughThePlatform) {
    EXPECT_EQ(PlatGetCritErrVector(), &CritErrHandler);
    KbdPush(KbdCodeFor('f'));
    EXPECT_EQ(PlatRaiseCritErr(CE_PRINTER_OUT_OF_PAPER, 0, CE_ALLOW_RETRY | CE_ALLOW_FAIL), CE_FAIL);
    EXPECT_EQ(CritErrFlag, 1);
    // Cleared by hand, because the Retry below would leave the 1 from the Fail above.
    CritErrFlag = 0;
    KbdPush(KbdCodeFor('r'));
    EXPECT_EQ(PlatRaiseCritErr(CE_WRITE_FAULT, 0, CE_ALLOW_RETRY | CE_ALLOW_FAIL), CE_RETRY);
    EXPECT_EQ(CritErrFlag, 0);
}

}  // namespace
