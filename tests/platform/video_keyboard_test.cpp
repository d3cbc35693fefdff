// Headless video state and the key queue with its three readers.
#include "tests/platform/platform_fixture.h"

#include <cstring>

namespace {

using VideoTest = HeadlessTest;
using KeyboardTest = HeadlessTest;

// Pages run from 0 to 7. A cursor set on page 8 or -1 is dropped without touching a valid page,
// and a read of such a page gives 0, 0, as does a page never set.
TEST_F(VideoTest, EachPageKeepsItsOwnCursorAndBadPagesAreIgnored) {
    VidSetCursor(0, 3, 4);
    VidSetCursor(1, 11, 15);
    VidSetCursor(7, 24, 79);
    VidSetCursor(8, 1, 1);    // no such page
    VidSetCursor(-1, 1, 1);
    int row = -1, col = -1;
    const struct {
        int page, row, col;
    } expected[] = {{0, 3, 4}, {1, 11, 15}, {7, 24, 79}, {2, 0, 0}, {8, 0, 0}, {-1, 0, 0}};
    for (const auto& e : expected) {
        VidGetCursor(e.page, &row, &col);
        EXPECT_EQ(row, e.row) << "page " << e.page;
        EXPECT_EQ(col, e.col) << "page " << e.page;
    }
    // The service takes bytes: a row of 256 + 2 arrives as 2.
    VidSetCursor(2, 256 + 2, 512 + 9);
    // The column wraps like the row: 512 + 9 is 521, whose low byte is 9.
    VidCursorPos(2, &row, &col);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 9);
}

TEST_F(VideoTest, PageSelectionAndShape) {
    EXPECT_EQ(VidDisplayedPage(), 0);
    VidSelectPage(1);
    EXPECT_EQ(VidDisplayedPage(), 1);
    VidSelectPage(8);
    VidSelectPage(-1);
    EXPECT_EQ(VidDisplayedPage(), 1) << "a page outside 0-7 is ignored";
    EXPECT_EQ(VidCursorShape(), 0x0607) << "the shape after start";
    // The first argument lands in the high byte and the second in the low byte, so 0x17 and 0x00
    // read back as 0x1700.
    VidSetShape(0x17, 0x00);
    EXPECT_EQ(VidCursorShape(), 0x1700);
    // Only the low byte of each argument survives: 0x107 becomes 0x07 and 0x208 becomes 0x08.
    VidSetShape(0x107, 0x208);
    EXPECT_EQ(VidCursorShape(), 0x0708) << "scan lines are bytes";
}

TEST_F(VideoTest, HeadlessStartResetsTheWholeMachine) {
    // Leaves state behind in the mode, memory, page, cursor, shape, key queue and error vector, so
    // that the second start has something to clear.
    PlatStartHeadless(VID_MODE_MONO);
    EXPECT_EQ(VidGetMode(), VID_MODE_MONO);
    VidMemory()[0] = 'X';
    VidMemory()[VID_PAGES * VID_PAGE_SIZE - 1] = 0x70;
    VidSelectPage(3);
    VidSetCursor(0, 5, 5);
    VidSetShape(0x17, 0);
    KbdPush(KC_ESC);
    PlatSetCritErrVector([](int, int, int) { return CE_RETRY; });
    FaultInject(FaultOp::Read, 1, 5);

    PlatStartHeadless();
    EXPECT_EQ(VidGetMode(), VID_MODE_COLOR);
    EXPECT_EQ(VidMemory()[0], 0);
    EXPECT_EQ(VidMemory()[VID_PAGES * VID_PAGE_SIZE - 1], 0);
    EXPECT_EQ(VidDisplayedPage(), 0);
    int row, col;
    VidGetCursor(0, &row, &col);
    // One check covers both values: a leftover cursor at 5, 5 would give 505.
    EXPECT_EQ(row * 100 + col, 0);
    EXPECT_EQ(VidCursorShape(), 0x0607);
    EXPECT_EQ(KbdPending(), 0u);
    EXPECT_EQ(PlatGetCritErrVector(), nullptr);
    EXPECT_EQ(FaultCount(FaultOp::Read), 0);
    VidPresent();   // headless: nothing to do, and safe
}

// A code whose low byte is zero takes two reads, the zero and then the high byte, while 'a' takes
// one. Three keys thus give five values, and the sixth read meets the end of input.
TEST_F(KeyboardTest, GetchSplitsExtendedKeysIntoZeroAndScanCode) {
    KbdPush(KC_F1);
    KbdPush(KbdCodeFor('a'));
    KbdPush(KbdAltCodeFor('n'));
    EXPECT_EQ(KbdGetch(), 0);
    EXPECT_EQ(KbdGetch(), 0x3B);
    EXPECT_EQ(KbdGetch(), 'a');
    EXPECT_EQ(KbdGetch(), 0);
    EXPECT_EQ(KbdGetch(), 0x31) << "Alt+N's scan code is the character '1'";
    EXPECT_THROW(KbdGetch(), EndOfInput);
}

TEST_F(KeyboardTest, WholeKeyReadsConsumeBothHalves) {
    KbdPush(KbdAltCodeFor('n'));
    KbdPush(KbdCodeFor('1'));
    EXPECT_EQ(KbdGetKeyWhole(), 0);
    EXPECT_EQ(KbdGetKeyWhole(), '1') << "the scan code 0x31 did not stay behind";

    // A key half read by getch is finished by a whole-key read, which
    // starts on the next key.
    KbdPush(KC_UP);
    KbdPush(KbdCodeFor('x'));
    KbdPush(KC_DOWN);
    KbdPush(KbdCodeFor('y'));
    // This takes only the zero of the Up key. Its scan code stays pending, and the next whole-key
    // read must discard it rather than return it as a character.
    EXPECT_EQ(KbdGetch(), 0);
    EXPECT_EQ(KbdGetKeyWhole(), 'x');
    EXPECT_EQ(KbdGetch(), 0);
    // KbdReadKey drops the pending half of Down in the same way, but returns the full 16-bit code.
    EXPECT_EQ(KbdReadKey(), KbdCodeFor('y'));

    KbdPush(KC_DELETE);
    EXPECT_EQ(KbdReadKey(), KC_DELETE);
    EXPECT_EQ(KbdPending(), 0u);
}

// The high byte is the key's scan code and the low byte the character, so 'a' and 'A' share 0x1E
// and differ in 0x61 and 0x41. Characters the table gives no key for yield 0.
TEST_F(KeyboardTest, UsLayoutScanCodes) {
    const struct {
        char ch;
        uint16_t code;
    } cases[] = {
        {'a', 0x1E61}, {'A', 0x1E41}, {'q', 0x1071}, {'p', 0x1970}, {'l', 0x266C}, {'z', 0x2C7A},
        {'m', 0x326D}, {'1', 0x0231}, {'!', 0x0221}, {'9', 0x0A39}, {'0', 0x0B30}, {')', 0x0B29},
        {'-', 0x0C2D}, {'_', 0x0C5F}, {'=', 0x0D3D}, {'+', 0x0D2B}, {'[', 0x1A5B}, {'}', 0x1B7D},
        {';', 0x273B}, {'"', 0x2822}, {'`', 0x2960}, {'~', 0x297E}, {'\\', 0x2B5C}, {'|', 0x2B7C},
        {',', 0x332C}, {'>', 0x343E}, {'/', 0x352F}, {'?', 0x353F}, {' ', 0x3920},
        {'\n', 0}, {'\x1b', 0}, {'\x7f', 0}, {static_cast<char>(0x82), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(KbdCodeFor(c.ch), c.code) << "character " << int(c.ch);
}

// Letters keep their scan code over a zero low byte, whatever their case. The digit row has codes
// of its own: '1' is 0x02 when typed plainly but 0x78 with Alt.
TEST_F(KeyboardTest, AltCodes) {
    const struct {
        char ch;
        uint16_t code;
    } cases[] = {{'n', 0x3100}, {'N', 0x3100}, {'a', 0x1E00}, {'x', 0x2D00}, {'1', 0x7800},
                 {'!', 0x7800}, {'0', 0x8100}, {'-', 0x8200}, {'=', 0x8300}, {' ', 0},
                 {'\t', 0}};
    for (const auto& c : cases) EXPECT_EQ(KbdAltCodeFor(c.ch), c.code) << "Alt+" << c.ch;
}

// Newline and escape have no code from KbdCodeFor, yet pushed text turns them into named keys. The
// control character 0x01 goes in with a zero scan code.
TEST_F(KeyboardTest, PushTextGivesScanCodesAndNamedKeys) {
    KbdPushText("Hi 5\n\t\b\x1b\x01");
    const uint16_t expected[] = {0x2348, 0x1769, 0x3920, 0x0635, KC_ENTER, KC_TAB, KC_BACKSPACE, KC_ESC, 0x0001};
    // Stops the test on a short queue, since the loop would otherwise run into EndOfInput.
    ASSERT_EQ(KbdPending(), std::size(expected));
    for (uint16_t code : expected) EXPECT_EQ(KbdReadKey(), code);
}

TEST_F(KeyboardTest, EmptyQueueIsTheEndOfInputForEveryReader) {
    EXPECT_THROW(KbdReadKey(), EndOfInput);
    EXPECT_THROW(KbdGetch(), EndOfInput);
    EXPECT_THROW(KbdGetKeyWhole(), EndOfInput);
    // The handler runs again at the next end (it is not spent by a throw).
    EXPECT_THROW(KbdReadKey(), EndOfInput);
}

// An end handler that calls a reader while the queue is still empty, so the end is reached again
// from inside the handler.
void WaitAgain() { KbdReadKey(); }

TEST(KeyboardEndTest, WithoutAHandlerOrWhenItDoesNotEndTheProgramExitsWithZero) {
    PlatStartHeadless();
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run.
    EXPECT_EXIT(KbdReadKey(), ::testing::ExitedWithCode(0), "");
    // Set in the parent, outside EXPECT_EXIT, so the child starts with the handler in place.
    KbdSetEndHandler([] {});   // returns
    EXPECT_EXIT(KbdGetch(), ::testing::ExitedWithCode(0), "");
    KbdSetEndHandler(WaitAgain);   // waits for a key again
    EXPECT_EXIT(KbdGetKeyWhole(), ::testing::ExitedWithCode(0), "");
    PlatStartHeadless();
}

}  // namespace
