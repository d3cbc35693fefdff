// The main menu, the file-creation dialog and the error box, driven through
// the real main menu with scripted keys.
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/app/app_session.h"
#include "maillist/record.h"
#include "maillist/pair_kind.h"

namespace {

constexpr int MENU = 0x17;

class MenuTest : public ::testing::Test {
protected:
    void TearDown() override { ResetProgramState(); }

    // The menu as it stands after start-up, for comparisons.
    std::string MenuScreen() {
        Session s(dir);
        s.Run();
        return ScreenDump();
    }

    TempWorkDir dir;
};

TEST_F(MenuTest, StartUpDrawsTheMenuInAFramedBaseWindow) {
    Session s(dir);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(VidDisplayedPage(), 1);
    EXPECT_TRUE(TextAt(3, 32, "TALLOWAY DATABASE", MENU));
    EXPECT_TRUE(TextAt(7, 24, "1. INITIALIZE MAILING LIST FILES", MENU));
    EXPECT_TRUE(TextAt(9, 24, "2. ENTER NAMES AND ADDRESSES", MENU));
    EXPECT_TRUE(TextAt(11, 24, "3. EXIT", MENU));
    EXPECT_TRUE(TextAt(21, 27, "Enter Selection ( 1 - 3 )", MENU));
    // Frame style 0 round rows 0 to 23; row 24 belongs to no window.
    EXPECT_EQ(ScreenText(0, 0, 3), "\xDA\xC4\xC4");
    EXPECT_EQ(uint8_t(ScreenChar(0, 79)), 0xBF);
    EXPECT_EQ(uint8_t(ScreenChar(12, 0)), 0xB3);
    EXPECT_EQ(uint8_t(ScreenChar(23, 0)), 0xC0);
    EXPECT_EQ(uint8_t(ScreenChar(23, 79)), 0xD9);
    EXPECT_TRUE(AttrRun(23, 0, 80, MENU));
    EXPECT_EQ(ScreenRow(24), std::string(80, ' '));
    EXPECT_TRUE(AttrRun(24, 0, 80, 0x07));
    EXPECT_EQ(Cursor(), (CursorState{21, 53, 0x0708}));
}

TEST_F(MenuTest, OtherKeysChangeNothingExtendedKeysIncluded) {
    const std::string before = MenuScreen();
    Session s(dir);
    // Alt+N is 0 then 0x31: read one character at a time it would be "1".
    s.Keys({ALT_N, Ch('x'), Ch('4'), Ch('0'), KEY_F1, KEY_DOWN, KEY_ENTER, KEY_ESC, 0x3200 /* Alt+M: "2" */,
            0x3300 /* Alt+, : "3" */});
    EXPECT_FALSE(s.Run());   // still waiting at the menu
    EXPECT_EQ(ScreenDump(), before);
    EXPECT_EQ(Cursor(), (CursorState{21, 53, 0x0708}));
    EXPECT_FALSE(FileExists(dir.file("maillst_.DAT")));
}

TEST_F(MenuTest, ThreeEndsWithStatusZeroAndPageZeroBack) {
    Session s(dir);
    s.Type("3");
    ASSERT_TRUE(s.Run());
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(VidDisplayedPage(), 0);
    EXPECT_EQ(Cursor(), (CursorState{0, 0, 0x0708}));   // the headless start-up cursor
}

TEST_F(MenuTest, VideoModeThatIsNotTextEndsWithStatusOne) {
    ResetProgramState();
    PlatStartHeadless(VID_MODE_NONE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunMainMenu(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Video must be in 80 column text mode\n");
}

// The creation dialog: screen row 4, column 5, 47 x 13, text from column 7.
constexpr int DLG_ROW = 4, DLG_COL = 5;
constexpr int TEXT_COL = DLG_COL + 2;

void ExpectDialogFrame() {
    EXPECT_TRUE(TextAt(DLG_ROW, DLG_COL + 9, " Create Name And Address File ", 0x74));
    EXPECT_TRUE(TextAt(DLG_ROW + 1, TEXT_COL, "Creating Name and Address File.......", 0x70));
    EXPECT_EQ(uint8_t(ScreenChar(DLG_ROW, DLG_COL)), 0xDA);
    EXPECT_EQ(uint8_t(ScreenChar(DLG_ROW + 12, DLG_COL + 46)), 0xD9);
    // Drop shadow: one column right and one row below, in 0x08.
    EXPECT_TRUE(AttrRun(DLG_ROW + 13, DLG_COL + 1, 47, 0x08));
    for (int r = DLG_ROW + 1; r <= DLG_ROW + 13; r++) EXPECT_EQ(ScreenAttr(r, DLG_COL + 47), 0x08) << r;
}

TEST_F(MenuTest, CreatingTheFilesThenTryingAgain) {
    const std::string menu = MenuScreen();
    Session s(dir);
    s.Type("1");
    EXPECT_FALSE(s.Run());
    ExpectDialogFrame();
    EXPECT_TRUE(TextAt(DLG_ROW + 3, TEXT_COL, "ISAM File Creation succesful.", 0x70));
    EXPECT_TRUE(TextAt(DLG_ROW + 5, TEXT_COL, "Press Any Key To Continue", 0x70));
    EXPECT_EQ(Cursor(), (CursorState{DLG_ROW + 5, DLG_COL + 29, 0x0708}));
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.DAT")), "");
    ASSERT_TRUE(FileExists(dir.file("maillst_.IDX")));
    const std::string idx = ReadFileBytes(dir.file("maillst_.IDX"));

    // Any key closes it: the menu as it was, cursor after the prompt.  An
    // extended key is taken whole (Down's scan code 0x50 left behind would
    // be nothing at the menu, but Alt+N's would be "1").
    s.Key(ALT_N);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ScreenDump(), menu);
    EXPECT_EQ(Cursor(), (CursorState{21, 53, 0x0708}));
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.IDX")), idx);

    // A second "1" finds the files there and leaves them as they are.
    s.Type("1");
    EXPECT_FALSE(s.Run());
    ExpectDialogFrame();
    EXPECT_TRUE(TextAt(DLG_ROW + 3, TEXT_COL, "ERROR: Could not create ISAM file \"maillst\".", 0x70));
    EXPECT_TRUE(TextAt(DLG_ROW + 4, TEXT_COL, "This may be because it already exists.", 0x70));
    EXPECT_TRUE(TextAt(DLG_ROW + 6, TEXT_COL, "Press Any Key To Continue", 0x70));
    EXPECT_EQ(Cursor(), (CursorState{DLG_ROW + 6, DLG_COL + 29, 0x0708}));
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.DAT")), "");
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.IDX")), idx);

    s.Type(" 3");
    EXPECT_TRUE(s.Run());
}

// Choice 1 makes the kind of pair the setting `record` names.
TEST_F(MenuTest, CreatingTheKindTheSettingNames) {
    struct Case {
        const char* value;
        int recLen;   // 0: nothing made
    };
    for (const Case& c : {Case{"wide", maillist::kWideRecLen}, Case{"classic", maillist::kRecLen}, Case{"broad", 0}}) {
        SCOPED_TRACE(c.value);
        setenv("TALLOWAY_RECORD", c.value, 1);
        Session s(dir);
        s.Type("1");
        EXPECT_FALSE(s.Run());
        unsetenv("TALLOWAY_RECORD");
        ExpectDialogFrame();
        if (c.recLen) {
            EXPECT_TRUE(TextAt(DLG_ROW + 3, TEXT_COL, "ISAM File Creation succesful.", 0x70));
            const std::string idx = ReadFileBytes(dir.file("maillst_.IDX"));
            ASSERT_GE(idx.size(), size_t{IDX_BLOCK_SIZE});
            const auto* b = reinterpret_cast<const uint8_t*>(idx.data());
            EXPECT_EQ(IdxGet16(b + IFH_REC_LEN), c.recLen);
            EXPECT_EQ(IdxGet32(b + IFH_KIND_TAG), c.recLen == maillist::kWideRecLen ? maillist::KindTag(maillist::kWideKind) : 0u);
        } else {
            EXPECT_TRUE(TextAt(DLG_ROW + 3, TEXT_COL, "ERROR: Unknown record kind in the settings.", 0x70));
            EXPECT_TRUE(TextAt(DLG_ROW + 4, TEXT_COL, "The record setting must be classic or wide.", 0x70));
            EXPECT_FALSE(FileExists(dir.file("maillst_.DAT")));
            EXPECT_FALSE(FileExists(dir.file("maillst_.IDX")));
        }
        for (const char* f : {"maillst_.DAT", "maillst_.IDX"}) std::remove(dir.file(f).c_str());
    }
}

TEST_F(MenuTest, FailedCloseAfterCreationReportsTheSystemError) {
    Session s(dir);
    // Creating the pair closes nothing; the first close is ISMClose's of
    // the new data file.
    s.FailAt(FaultOp::Close, 1, EIO);
    s.Type("1");
    EXPECT_FALSE(s.Run());
    ExpectDialogFrame();
    EXPECT_TRUE(TextAt(DLG_ROW + 3, TEXT_COL, "ISAM File Creation succesful.", 0x70));
    EXPECT_TRUE(TextAt(DLG_ROW + 5, TEXT_COL, "A system error has occurred while attempting", 0x70));
    EXPECT_TRUE(TextAt(DLG_ROW + 7, TEXT_COL, "to close the ISAM file.", 0x07));
    EXPECT_TRUE(TextAt(DLG_ROW + 9, TEXT_COL, "System Error = " + std::to_string(EIO), 0x70));
    EXPECT_TRUE(TextAt(DLG_ROW + 11, TEXT_COL, "Press Any Key To Continue", 0x70));
    EXPECT_EQ(Cursor(), (CursorState{DLG_ROW + 11, DLG_COL + 29, 0x0708}));
    EXPECT_TRUE(FileExists(dir.file("maillst_.DAT")));
    EXPECT_TRUE(FileExists(dir.file("maillst_.IDX")));
}

TEST_F(MenuTest, OpeningBeforeAnyFileExistsShowsTheErrorBox) {
    const std::string menu = MenuScreen();
    Session s(dir);
    s.Type("2");
    EXPECT_FALSE(s.Run());
    // "Error while attempting to open ISAM file." is 41 characters, and so
    // is the line below it that says why: the box is 45 wide at column 21,
    // 7 high at row 8, its title at box column 19.
    const int row = 8, col = 21, width = 45;
    EXPECT_TRUE(TextAt(row, col + 19, " Error ", 0x74));
    EXPECT_EQ(uint8_t(ScreenChar(row, col)), 0xDA);
    EXPECT_EQ(uint8_t(ScreenChar(row, col + width - 1)), 0xBF);
    EXPECT_EQ(uint8_t(ScreenChar(row + 6, col)), 0xC0);
    EXPECT_EQ(uint8_t(ScreenChar(row + 6, col + width - 1)), 0xD9);
    EXPECT_EQ(ScreenAttr(row + 1, col + 1), 0x74);
    EXPECT_TRUE(TextAt(row + 2, col + 2, "Error while attempting to open ISAM file.", 0x70));
    EXPECT_TRUE(TextAt(row + 3, col + 2, "No files here yet; choice 1 creates them.", 0x70));
    EXPECT_TRUE(TextAt(row + 5, col + 2, "Press Any Key.", 0x70));
    EXPECT_EQ(Cursor(), (CursorState{row + 5, col + 17, 0x0708}));
    EXPECT_TRUE(AttrRun(row + 7, col + 1, width, 0x08));
    // The shadow's two outer corners keep the data-entry window's colours.
    EXPECT_EQ(ScreenAttr(row + 7, col), 0x17);
    EXPECT_EQ(ScreenAttr(row, col + width), 0x17);
    // Under it, the empty data-entry window and its status line.
    EXPECT_TRUE(TextAt(5, 11, "(S)earch  (A)dd  (U)pdate  (D)elete  (P)rint  (E)xit", 0x17));
    EXPECT_TRUE(TextAt(7, 11, "Entry Number:", 0x17));
    EXPECT_TRUE(TextAt(18, 11, "Help = FN1", 0x70));

    // A key (taken whole) brings the menu back exactly.
    s.Key(KEY_DOWN);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ScreenDump(), menu);
    EXPECT_EQ(Cursor(), (CursorState{21, 53, 0x0708}));
}

// Below the fixed first line, the file that could not be opened and the
// system's word for why.
TEST_F(MenuTest, OpenErrorNamesTheFileAndWhy) {
    struct Case {
        const char* what;
        const char* remove;   // the file of a fresh pair taken away
        mode_t datMode;       // the data file's mode
        std::string second;
    } cases[] = {
        {"no index file", "maillst_.IDX", 0600, "maillst_.IDX: No such file or directory"},
        {"no data file", "maillst_.DAT", 0600, "maillst_.DAT: No such file or directory"},
        {"a data file not ours to write", nullptr, 0400, "maillst_.DAT: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.datMode != 0600 && geteuid() == 0) continue;   // root may write any file
        ASSERT_NE(ISMClose(ISMCreate(MAIL_BASE_NAME, maillist::kRecLen)), -1);
        if (c.remove) ASSERT_EQ(std::remove(dir.file(c.remove).c_str()), 0);
        else ASSERT_EQ(chmod(dir.file("maillst_.DAT").c_str(), c.datMode), 0);
        Session s(dir);
        s.Type("2");
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(TextAt(10, 23, "Error while attempting to open ISAM file.", 0x70));
        EXPECT_TRUE(TextAt(11, 23, c.second, 0x70));
        for (const char* f : {"maillst_.DAT", "maillst_.IDX"}) std::remove(dir.file(f).c_str());
    }
}

TEST_F(MenuTest, PairOfAnotherRecordLengthIsNotOpened) {
    // Its records would not fit the program's record buffers.
    ASSERT_NE(ISMClose(ISMCreate(MAIL_BASE_NAME, 200)), -1);
    const std::string idx = ReadFileBytes(dir.file("maillst_.IDX"));
    Session s(dir);
    s.Type("2");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(10, 23, "Error while attempting to open ISAM file.", 0x70));
    EXPECT_TRUE(TextAt(11, 23, "Its records are 200 bytes, not " + std::to_string(maillist::kRecLen) + ".", 0x70));
    EXPECT_EQ(MailFile, -1);
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.IDX")), idx);
}

// A wide pair opens in the wide form (wide_entry_test.cpp) in place of
// the classic one, which it never shows; opening it changes no file.
TEST_F(MenuTest, AWidePairOpensInTheWideForm) {
    ASSERT_NE(ISMClose(ISMCreate(MAIL_BASE_NAME, maillist::kWideRecLen, maillist::KindTag(maillist::kWideKind))), -1);
    const std::string idx = ReadFileBytes(dir.file("maillst_.IDX"));
    Session s(dir);
    s.Type("2");
    EXPECT_FALSE(s.Run());
    EXPECT_NE(MailFile, -1);
    EXPECT_TRUE(TextAt(1, 2, CommandLine, 0x17));
    EXPECT_TRUE(TextAt(5, 2, "Given Name  :", 0x17));
    EXPECT_FALSE(TextAt(5, 11, CommandLine, 0x17));
    s.Type("E");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(MailFile, -1);
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.IDX")), idx);
}

// A directory left under the name of the mend's new index, with a stale
// marker that asks for a mend: the box keeps its first line and names the
// directory on its second; nothing is changed.
TEST_F(MenuTest, APlantedMendFileIsNamedInTheErrorBox) {
    ASSERT_NE(ISMClose(ISMCreate(MAIL_BASE_NAME, maillist::kRecLen)), -1);
    ASSERT_EQ(mkdir(dir.file("maillst_.IDX.new").c_str(), 0700), 0);
    std::ofstream(dir.file("maillst_.IDX.dirty"));
    const std::string idx = ReadFileBytes(dir.file("maillst_.IDX"));
    Session s(dir);
    s.Type("2");
    EXPECT_FALSE(s.Run());
    const std::string second = "maillst_.IDX.new is a directory, not a regular file";
    const int col = (84 - static_cast<int>(second.size())) / 2 + 2;
    EXPECT_TRUE(TextAt(10, col, "Error while attempting to open ISAM file.", 0x70));
    EXPECT_TRUE(TextAt(11, col, second, 0x70));
    EXPECT_EQ(MailFile, -1);
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.IDX")), idx);
    EXPECT_TRUE(FileExists(dir.file("maillst_.IDX.dirty")));
}

TEST_F(MenuTest, EndOfInputEndsTheProgramAsChoiceThreeWould) {
    // The program's own end handler: with the data-entry screen open and a
    // record just added, the input ends.  The program closes the file and
    // ends with status 0; the file pair is whole afterwards.
    ASSERT_NE(ISMClose(ISMCreate(MAIL_BASE_NAME, maillist::kRecLen)), -1);
    EXPECT_EXIT(
        {
            ResetProgramState();
            PlatStartHeadless();
            KbdSetEndHandler(EndProgram);
            KbdPushText("2A42\tZED\r");
            RunMainMenu();
            std::exit(3);   // not reached: the menu never returns without 3
        },
        ::testing::ExitedWithCode(0), "");
    const int h = ISMOpen(MAIL_BASE_NAME);
    ASSERT_NE(h, -1);
    NameAddrRec r;
    EXPECT_EQ(ISMReadKey(h, IDX_RECNO, 0, &r), 0);
    EXPECT_EQ(std::string(r.name, 3), "ZED");
    ISMClose(h);
}

}  // namespace
