// The data-entry screen driven through the real main menu: commands, their
// messages, the form, the current list, the files, failures through the
// fault injector, and printing from the screen.
#include <cerrno>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "tests/app/app_session.h"
#include "tests/app/mail_file.h"
#include "maillist/record.h"

namespace {

// The DataEntryTest cases lay out a mail file, script keys into a Session and compare the screen,
// the current list and the files at the point where the keys run out. Adding keys and calling
// Run() again replays the whole script from a clean start, so every later check in a test depends
// on all the keys before it. The program stays open at that point; the next Run() or TearDown
// closes it. ShowStatusTest stands apart: it builds just the windows it needs and calls ShowStatus
// directly.
const RecText ANN = {"1", "ANN ARBOR", "1 OAK ST", "", "AUSTIN", "TX", "78701", "555-0101", "", "A"};
const RecText BOB = {"2", "BOB BAKER", "2 ELM ST", "SUITE 5", "BOSTON", "MA", "02108", "", "555-0202", "B"};
const RecText CAL = {"3", "CAL CARTER", "", "", "CHICAGO", "IL", "60601", "", "", "C"};
// ANN, BOB and CAL carry entry numbers 1 to 3, which are their record numbers plus one when a file
// is made from them in that order. XAV's 42 has no such tie: added to an empty file he becomes
// record 0, so a check cannot mistake the entry field for the record number.
const RecText XAV = {"42", "XAVIER XU", "9 PINE RD", "", "DALLAS", "TX", "75201", "555-0909", "", "VIP"};

class DataEntryTest : public ::testing::Test {
protected:
    // This runs before the fixture's members are destroyed, so the mail file is closed and the
    // windows are freed while the temporary directory still exists.
    void TearDown() override { ResetProgramState(); }
    // A session at the data-entry screen of a file holding the records.
    Session AtScreen(const std::vector<RecText>& records) {
        // The file must exist before the Session is made, because the constructor copies the two
        // mail files and every Run() puts that copy back. Made the other way round, the first
        // Run() would delete the records.
        MakeMailFile(records);
        Session s(dir);
        s.Type("2");
        return s;
    }
    // Gives the record's raw bytes, to be compared with Bytes(MakeRec(...)). The text for a
    // missing record is shorter than a record, so such a comparison fails instead of matching by
    // chance.
    std::string Stored(int32_t n) {
        for (const auto& [num, bytes] : LiveRecords()) {
            if (num == n) return bytes;
        }
        return "(not live)";
    }

    TempWorkDir dir;
};

TEST_F(DataEntryTest, AddEditsAnEmptyFormAndStoresTheRecord) {
    Session s = AtScreen({});
    s.Type("A").Type("42");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(COMMAND_ROW, COMMAND_COL, AddPrompt, 0x16));
    // A field being edited shows in 0x70, a field at rest in 0x17, so the attribute tells where
    // the edit is. Two characters typed from column 25 leave the cursor at column 27.
    EXPECT_TRUE(TextAt(FieldRow(0), FIELD_COL, "42        ", 0x70));   // being edited
    EXPECT_EQ(Cursor(), (CursorState{FieldRow(0), FIELD_COL + 2, 0x0708}));

    // A new script is used because the keys of the first one stop in the middle of the entry
    // number. Its add was never finished, so the files copied here still hold no record, and XAV
    // becomes record 0.
    Session done(dir);
    FillForm(done.Type("2").Type("A"), XAV);
    EXPECT_FALSE(done.Run());
    EXPECT_TRUE(StatusShows("Record Added"));
    EXPECT_TRUE(FormShows(XAV));
    EXPECT_TRUE(CommandLineShown());
    EXPECT_EQ(Cursor(), (CursorState{COMMAND_ROW, COMMAND_CURSOR_COL, 0x0708}));
    EXPECT_EQ(Stored(0), Bytes(MakeRec(XAV)));
    EXPECT_EQ(ListedNumbers(), std::vector<int32_t>{0});
}

TEST_F(DataEntryTest, EscDuringAddRestoresTheShownRecord) {
    Session s = AtScreen({});
    FillForm(s.Type("A"), XAV);
    // The second add is broken off after two fields have been changed. Esc has to bring back the
    // whole of XAV, and LiveNumbers shows that only the first add reached the file.
    s.Type("A").Type("ZZZ").Key(KEY_TAB).Type("NOT KEPT").Key(KEY_ESC);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Operation Canceled"));
    EXPECT_TRUE(FormShows(XAV));
    EXPECT_EQ(LiveNumbers(), std::vector<int32_t>{0});
}

TEST_F(DataEntryTest, UpdateStoresTheEditedRecord) {
    Session s = AtScreen({});
    FillForm(s.Type("A"), XAV);
    // The edit starts on the entry number, and Tab moves it to the name. The new name is one
    // character shorter than XAVIER XU, so plain overtyping would leave "JANE DOEU"; the later
    // FormShows(jane) requires the old text to be gone.
    s.Type("U").Key(KEY_TAB).Type("JANE DOE");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(COMMAND_ROW, COMMAND_COL, UpdatePrompt, 0x16));

    s.Key(KEY_ENTER);
    EXPECT_FALSE(s.Run());
    RecText jane = XAV;
    jane.name = "JANE DOE";
    EXPECT_TRUE(StatusShows("Record Updated"));
    EXPECT_TRUE(FormShows(jane));
    EXPECT_EQ(Stored(0), Bytes(MakeRec(jane)));

    // Esc in an update changes nothing.
    s.Type("U").Key(KEY_TAB).Type("NOT KEPT").Key(KEY_ESC);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Operation Canceled"));
    EXPECT_TRUE(FormShows(jane));
    EXPECT_EQ(Stored(0), Bytes(MakeRec(jane)));
}

TEST_F(DataEntryTest, DeleteAsksAndOnlyYDeletes) {
    Session s = AtScreen({});
    FillForm(s.Type("A"), XAV);
    s.Type("D");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(COMMAND_ROW, COMMAND_COL, DeletePrompt, 0x16));
    EXPECT_EQ(Cursor(), (CursorState{COMMAND_ROW, FORM_LEFT + 26, 0x0708}));

    s.Type("N");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows(""));
    EXPECT_TRUE(FormShows(XAV));
    EXPECT_TRUE(CommandLineShown());
    EXPECT_EQ(Cursor(), (CursorState{COMMAND_ROW, COMMAND_CURSOR_COL, 0x0708}));
    EXPECT_EQ(LiveNumbers(), std::vector<int32_t>{0});

    s.Type("d").Type("y");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Deleted"));
    EXPECT_TRUE(FormShows(EMPTY_REC));
    EXPECT_TRUE(LiveNumbers().empty());
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.DAT")).substr(0, maillist::kRecLen).find_first_not_of('\0'),
              std::string::npos);   // the slot is free
}

TEST_F(DataEntryTest, ExtendedKeyAtTheDeleteQuestionIsOneKey) {
    // Down is 0 then 0x50 ("P"), Delete 0 then 0x53 ("S"): a scan code left
    // behind would open the print menu or start a search.
    for (uint16_t key : {uint16_t(KEY_DOWN), uint16_t(KEY_DELETE)}) {
        SCOPED_TRACE(key);
        Session s = AtScreen({});
        FillForm(s.Type("A"), XAV);
        s.Type("D").Key(key);
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(CommandLineShown());
        EXPECT_TRUE(StatusShows(""));
        // The cast matters: where char is signed, 0xD6 comes back as -42, which never equals 0xD6,
        // and the check would pass even with the menu open. Row 8, column 29 is the menu's top
        // left corner.
        EXPECT_NE(uint8_t(ScreenChar(8, 29)), 0xD6);   // no print menu
        EXPECT_EQ(LiveNumbers(), std::vector<int32_t>{0});
        // The reset closes the mail file, so it comes before the removal; the next round then lays
        // out its own file. The bare names work because TempWorkDir has made its directory the
        // current one.
        ResetProgramState();
        std::remove("maillst_.DAT");
        std::remove("maillst_.IDX");
    }
}

// D asks about the record the form shows.  When the form shows something
// else than the current record as stored, D first reads it into the form;
// when the form shows it already, D changes nothing but the command line.
TEST_F(DataEntryTest, DeleteShowsTheRecordItAsksAbout) {
    // In "FE2", F moves from ANN to BOB, E leaves the screen and 2 comes back to it, so the form
    // is empty while BOB is still current. "FF" ends on CAL, whom the form already shows.
    const struct {
        const char* name;
        const char* keys;   // after the search of all records; '!' is Enter, '~' Esc
        const RecText* shown;
        bool alreadyShown;
    } cases[] = {
        {"second visit: empty form, BOB current", "FE2", &BOB, false},
        {"typed record not added: ANN current", "A", &ANN, false},   // the add fails (below)
        {"update of BOB cancelled after a second visit", "FE2U~", &BOB, false},
        {"found record shown", "", &ANN, true},
        {"moved to CAL", "FF", &CAL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s = AtScreen({ANN, BOB, CAL});
        s.Type("S").Key(KEY_ENTER);
        for (const char* k = c.keys; *k; ++k) {
            if (*k == '!') s.Key(KEY_ENTER);
            else if (*k == '~') s.Key(KEY_ESC);
            else s.Type(std::string(1, *k).c_str());
        }
        if (std::string(c.keys) == "A") {
            TypeFields(s, XAV);
            // OpsSoFar runs the script as it stands, so it has to be called before Enter is added:
            // the count then ends just short of the add, and count + 1 is the add's first write.
            // Only that one write fails, so the delete further down can still succeed.
            s.FailAt(FaultOp::Write, s.OpsSoFar(FaultOp::Write) + 1, ENOSPC);
            s.Key(KEY_ENTER);
        }
        EXPECT_FALSE(s.Run());
        // The dump is a copy, needed because the next Run() starts the platform afresh and draws
        // into the same video memory.
        const std::string before = ScreenDump();
        s.Type("D");
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(TextAt(COMMAND_ROW, COMMAND_COL, DeletePrompt, 0x16));
        EXPECT_TRUE(FormShows(*c.shown));
        EXPECT_EQ(Cursor(), (CursorState{COMMAND_ROW, FORM_LEFT + 26, 0x0708}));
        if (c.alreadyShown) {
            // Every row but the question's and the status line (cleared
            // before each command) as before.
            const std::string after = ScreenDump();
            for (int row = 0; row < VID_ROWS; ++row) {
                if (row == COMMAND_ROW || row == STATUS_ROW) continue;
                // A screen row takes 160 bytes of the dump, a character and an attribute for each
                // cell, so row 4 is compared from byte 640 on.
                const size_t at = size_t(row * VID_COLS * 2);
                EXPECT_TRUE(before.compare(at, VID_COLS * 2, after, at, VID_COLS * 2) == 0) << "row " << row;
            }
        }
        s.Type("N");
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(FormShows(*c.shown)) << "N keeps the record shown";
        EXPECT_EQ(LiveNumbers(), (std::vector<int32_t>{0, 1, 2}));
        s.Type("D").Type("Y");
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(StatusShows("Record Deleted"));
        // The file was made in the order ANN, BOB, CAL, so the entry number less one is the record
        // number: BOB's "2" gives record 1.
        EXPECT_EQ(Stored(std::stoi(c.shown->entry) - 1), "(not live)") << "the record shown was deleted";
        EXPECT_EQ(LiveNumbers().size(), 2u);
        ResetProgramState();
        std::remove("maillst_.DAT");
        std::remove("maillst_.IDX");
    }
}

// One step through the found list: the key, the record then shown, the
// status message.
struct MoveStep {
    char key;
    const RecText* shown;
    const char* status;
};

// Each step adds its key to the caller's session and replays everything, so a step's result rests
// on the steps before it. The keys stay in the session afterwards.
void RunMoves(Session& s, const std::vector<MoveStep>& steps) {
    int i = 0;
    for (const MoveStep& step : steps) {
        SCOPED_TRACE("step " + std::to_string(i++) + " " + step.key);
        s.Type(std::string(1, step.key).c_str());
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(FormShows(*step.shown));
        EXPECT_TRUE(StatusShows(step.status));
    }
}

constexpr const char* NO_MORE = "No More Rows This in Direction";

TEST_F(DataEntryTest, ForwardAndBackwardThroughTheFoundList) {
    Session s = AtScreen({ANN, BOB, CAL});
    s.Type("S").Key(KEY_ENTER);
    EXPECT_FALSE(s.Run());
    // Written out rather than built with StatusText, so the helper's layout is checked too. The 15
    // characters of the message leave 32 of the 47 columns blank, and the blank after "FN1" makes
    // 33.
    EXPECT_TRUE(TextAt(STATUS_ROW, STATUS_TEXT_COL, "Help = FN1" + std::string(33, ' ') + "3 Records Found", 0x70));
    EXPECT_TRUE(FormShows(ANN));
    // The F that fails at CAL must not move the list: the B after it has to reach BOB, not CAL
    // again. The B that fails at ANN is checked in the same way by the f that follows.
    RunMoves(s, {{'F', &BOB, ""}, {'F', &CAL, ""}, {'F', &CAL, NO_MORE}, {'B', &BOB, ""},
                 {'b', &ANN, ""}, {'B', &ANN, NO_MORE}, {'f', &BOB, ""}});
}

TEST_F(DataEntryTest, MovingAroundADeletedRecord) {
    struct Case {
        const char* what;
        std::vector<MoveStep> steps;
    };
    // Deleting BOB leaves a position between ANN and CAL with no current record, from which F and
    // B still find their neighbours. D and P must refuse without asking anything: a question would
    // swallow the next key of the script as its answer.
    const Case cases[] = {
        {"forward to the next", {{'U', &EMPTY_REC, "No Current Record"}, {'F', &CAL, ""}, {'B', &ANN, ""}}},
        {"backward to the previous", {{'D', &EMPTY_REC, "No Current Record"}, {'B', &ANN, ""}, {'F', &CAL, ""}}},
        {"print has no record", {{'P', &EMPTY_REC, "No Records in Current List"}, {'F', &CAL, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s = AtScreen({ANN, BOB, CAL});
        s.Type("S").Key(KEY_ENTER).Type("F").Type("D").Type("Y");
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(StatusShows("Record Deleted"));
        EXPECT_TRUE(FormShows(EMPTY_REC));
        RunMoves(s, c.steps);
        EXPECT_EQ(LiveNumbers(), (std::vector<int32_t>{0, 2}));
        ResetProgramState();
        std::remove("maillst_.DAT");
        std::remove("maillst_.IDX");
    }
}

TEST_F(DataEntryTest, CommandsOnAnEmptyListSayThereIsNoRecord) {
    const std::pair<char, const char*> cases[] = {
        {'U', "No Current Record"}, {'D', "No Current Record"}, {'P', "No Records in Current List"},
        {'F', NO_MORE}, {'B', NO_MORE}, {'X', ""},
    };
    // One file serves all the cases, since none of these keys changes a record and each session
    // copies the same empty file.
    MakeMailFile({});
    for (const auto& [key, message] : cases) {
        SCOPED_TRACE(key);
        Session s(dir);
        s.Type("2").Type(std::string(1, key).c_str());
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(StatusShows(message));
        EXPECT_TRUE(FormShows(EMPTY_REC));
        EXPECT_TRUE(CommandLineShown());
    }
}

TEST_F(DataEntryTest, HelpWindowAndBack) {
    Session plain = AtScreen({});
    plain.Type("x");   // a key without a command: draws the form
    EXPECT_FALSE(plain.Run());
    const std::string screen = ScreenDump();

    Session s(dir);
    s.Type("2").Key(KEY_F1);
    EXPECT_FALSE(s.Run());
    const int row = 6, col = 15;
    EXPECT_TRUE(TextAt(row, col + 22, " Help ", 0x74));
    EXPECT_EQ(uint8_t(ScreenChar(row, col)), 0xDA);
    EXPECT_EQ(uint8_t(ScreenChar(row + 12, col + 49)), 0xD9);
    // Every row of the window, each on its own row; row 10 stays empty.
    const std::pair<int, std::string> rows[] = {
        {2, "S = Search the file for matching records."},
        {3, "A = Add a record to the file."},
        {4, "U = Update the current record."},
        {5, "F = Move forward in the current list."},
        {6, "B = Move backwards in the current list."},
        {7, "D = Delete the current record."},
        {8, "P = Print mailing labels for the current list."},
        {9, "E = Exit the data entry screen."},
        {10, ""},
        {11, "Press Any Key"},
    };
    for (const auto& [r, text] : rows) {
        if (!text.empty()) {
            EXPECT_TRUE(TextAt(row + r, col + 2, text, 0x70)) << "row " << r;
        }
        const int end = col + 2 + static_cast<int>(text.size());
        EXPECT_TRUE(TextAt(row + r, end, std::string(static_cast<size_t>(col + 49 - end), ' '), 0x74)) << "row " << r;
    }
    EXPECT_TRUE(AttrRun(row + 13, col + 1, 50, 0x08));
    EXPECT_EQ(Cursor(), (CursorState{row + 11, col + 17, 0x0708}));

    // Down (0 then 0x50, "P") is one key: the help goes, nothing else runs.
    s.Key(KEY_DOWN);
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ScreenDump(), screen);
    EXPECT_EQ(Cursor(), (CursorState{COMMAND_ROW, COMMAND_CURSOR_COL, 0x0708}));
}

TEST_F(DataEntryTest, LowerCaseCommandsAndExit) {
    // A session without keys stops at the menu's first wait. Its screen is the picture that
    // leaving the data-entry screen must bring back exactly.
    Session menu(dir);
    menu.Run();
    const std::string menuScreen = ScreenDump();

    Session s = AtScreen({});
    FillForm(s.Type("a"), XAV);
    s.Type("s").Key(KEY_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("1 Records Found"));
    EXPECT_TRUE(FormShows(XAV));
    s.Type("e");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ScreenDump(), menuScreen);
    EXPECT_EQ(Cursor(), (CursorState{21, 53, 0x0708}));
    s.Type("3");
    EXPECT_TRUE(s.Run());
    EXPECT_EQ(s.status(), 0);
    EXPECT_EQ(LiveNumbers(), std::vector<int32_t>{0});   // closed and intact
}

TEST_F(DataEntryTest, CurrentListSurvivesASecondVisit) {
    Session s = AtScreen({ANN, BOB, CAL});
    // BOB is current when E leaves the screen. The F of the second visit shows CAL only if both
    // the list and the place in it were kept; a lost list would give an empty form.
    s.Type("S").Key(KEY_ENTER).Type("F").Type("E").Type("2").Type("F");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(FormShows(CAL));
    EXPECT_EQ(ListedNumbers(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(DataEntryTest, UpdateOnASecondVisitEditsTheStoredRecord) {
    // The form is empty on a second visit while BOB is still current: the
    // update must show and keep BOB, not store the empty form over it.
    Session s = AtScreen({ANN, BOB, CAL});
    s.Type("S").Key(KEY_ENTER).Type("F").Type("E").Type("2").Type("U");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(FieldRow(1), FIELD_COL, "BOB BAKER", 0x17));
    s.Key(KEY_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Updated"));
    EXPECT_TRUE(FormShows(BOB));
    EXPECT_EQ(Stored(1), Bytes(MakeRec(BOB)));
}

TEST_F(DataEntryTest, FailedAddKeepsTheTypedRecordAndChangesNoFile) {
    Session s = AtScreen({ANN, BOB});
    TypeFields(s.Type("S").Key(KEY_ENTER).Type("A"), XAV);
    s.FailAt(FaultOp::Write, s.OpsSoFar(FaultOp::Write) + 1, ENOSPC);   // the Enter's first write
    s.Key(KEY_ENTER);
    // Enter has been added to the script but not yet run. The last run was the one inside
    // OpsSoFar, so this reads the file as it stood just before the add.
    const std::string datBefore = ReadFileBytes(dir.file("maillst_.DAT"));
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Error: Could not Add Record"));
    EXPECT_TRUE(FormShows(XAV));
    EXPECT_EQ(ListedNumbers(), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(ListCurrent(), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.DAT")), datBefore);
    EXPECT_EQ(LiveNumbers(), (std::vector<int32_t>{0, 1}));

    // U then edits the current record as stored, not the record that was
    // not added: Enter leaves ANN as she is and adds nothing.
    s.Type("U");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(FieldRow(1), FIELD_COL, "ANN ARBOR", 0x17));   // the edit is on field 0
    s.Key(KEY_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Updated"));
    EXPECT_TRUE(FormShows(ANN));
    EXPECT_EQ(Stored(0), Bytes(MakeRec(ANN)));
    EXPECT_EQ(LiveNumbers(), (std::vector<int32_t>{0, 1}));
}

// An index copied back from an older backup: the screen says once, on its
// status line, that the index was mended from the data file; the next Add
// says "Record Added" and every record stored since the backup keeps its
// number and bytes.
TEST_F(DataEntryTest, AnOldIndexCopiedBackIsMendedAndAddsKeepEveryStoredRecord) {
    // Record 1 is free when the index is copied. The adds below then put CAL into that slot and
    // BOB into a new one, record 2, and the old index knows of neither.
    MakeMailFile({ANN, BOB}, {1});
    const std::string oldIdx = ReadFileBytes(dir.file("maillst_.IDX"));
    const int h = ISMOpen(MAIL_BASE_NAME);
    ASSERT_NE(h, -1);
    for (const RecText& t : {CAL, BOB}) {
        NameAddrRec r = MakeRec(t);
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, &r, &n), 0);
    }
    // The close must come before the old index is written back, so that the handle has nothing
    // left to write over it.
    ASSERT_EQ(ISMClose(h), 0);
    // The unnamed stream is closed at the end of this statement, so the session made next copies
    // complete files. As every Run() puts the old index back, each replay mends it again.
    std::ofstream(dir.file("maillst_.IDX"), std::ios::binary | std::ios::trunc) << oldIdx;

    Session s(dir);
    s.Type("2");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Index mended from the data file"));
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.IDX.bak")), oldIdx);
    FillForm(s.Type("A"), XAV);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Record Added"));
    EXPECT_EQ(Stored(0), Bytes(MakeRec(ANN)));
    EXPECT_EQ(Stored(1), Bytes(MakeRec(CAL)));
    EXPECT_EQ(Stored(2), Bytes(MakeRec(BOB)));
    EXPECT_EQ(Stored(3), Bytes(MakeRec(XAV)));
    EXPECT_EQ(LiveNumbers(), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(DataEntryTest, FailedUpdateWriteLeavesTheStoredRecord) {
    Session s = AtScreen({ANN});
    s.Type("S").Key(KEY_ENTER).Type("U").Key(KEY_TAB).Type("CHANGED");
    s.FailAt(FaultOp::Write, s.OpsSoFar(FaultOp::Write) + 1, EIO);
    s.Key(KEY_ENTER);
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Error: Could Not Update Record"));
    EXPECT_EQ(Stored(0), Bytes(MakeRec(ANN)));
}

TEST_F(DataEntryTest, UpdateWhoseReadFailsChangesNothing) {
    Session s = AtScreen({ANN, BOB});
    s.Type("S").Key(KEY_ENTER).Type("F");
    s.FailAt(FaultOp::Read, s.OpsSoFar(FaultOp::Read) + 1, EIO);   // U's read of BOB
    s.Type("U");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Error: Could Not Update Record"));
    EXPECT_TRUE(FormShows(BOB));
    EXPECT_TRUE(CommandLineShown());   // no edit was started
    EXPECT_EQ(Stored(1), Bytes(MakeRec(BOB)));
}

TEST_F(DataEntryTest, FailedDeleteKeepsTheRecordAndItsPlace) {
    Session s = AtScreen({ANN, BOB});
    s.Type("S").Key(KEY_ENTER).Type("D");
    // The fault is set between D and Y, so whatever D reads to ask its question is already counted
    // and the failure falls on the delete itself.
    s.FailAt(FaultOp::Read, s.OpsSoFar(FaultOp::Read) + 1, EIO);
    s.Type("Y");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(StatusShows("Error during ISMDelRec"));
    EXPECT_TRUE(FormShows(ANN));
    EXPECT_EQ(ListCurrent(), 0);
    EXPECT_EQ(LiveNumbers(), (std::vector<int32_t>{0, 1}));
}

// Labels of the three records as the printer gets them.
const std::string B30(30, ' ');
// Each label is nine lines long. Empty address lines are left out rather than printed blank, and
// the line ends after the city make up the difference: ANN has five blank lines, BOB four, CAL
// six.
const std::string ANN_LABEL = B30 + "00001\nANN ARBOR\n1 OAK ST\nAUSTIN  TX  78701\n\n\n\n\n\n";
const std::string BOB_LABEL = B30 + "00002\nBOB BAKER\n2 ELM ST\nSUITE 5\nBOSTON  MA  02108\n\n\n\n\n";
const std::string CAL_LABEL = B30 + "00003\nCAL CARTER\nCHICAGO  IL  60601\n\n\n\n\n\n\n";

// The status line's message begins with `start` and ends with `end` (the
// printer file's path, whole when it fits, else its last part).
::testing::AssertionResult StatusSays(const std::string& start, const std::string& end) {
    std::string row = ScreenText(STATUS_ROW, STATUS_TEXT_COL + 11, 47);
    row = row.substr(row.find_first_not_of(' '));
    if (row.rfind(start, 0) == 0 && row.size() >= end.size() && row.compare(row.size() - end.size(), end.size(), end) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "status line: \"" << row << "\"";
}

TEST_F(DataEntryTest, PrintMenuThenOneUpLabelsForTheWholeList) {
    Session s = AtScreen({ANN, BOB, CAL});
    s.Type("S").Key(KEY_ENTER).Type("F").Type("P");
    EXPECT_FALSE(s.Run());
    const int row = 8, col = 29;
    EXPECT_EQ(ScreenText(row, col, 7), "\xD6\xC4\xC4\xC4\xC4\xC4\xC4");   // frame style 2
    EXPECT_EQ(uint8_t(ScreenChar(row + 3, col + 21)), 0xBD);
    EXPECT_TRUE(TextAt(row, col + 7, " Print ", 0x74));
    EXPECT_TRUE(TextAt(row + 1, col + 3, "(O)ne Up Labels", 0x70));
    EXPECT_TRUE(TextAt(row + 2, col + 5, "(E)nvelope", 0x70));
    EXPECT_TRUE(AttrRun(row + 4, col + 1, 22, 0x08));

    s.Type("o");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ReadFileBytes(dir.file("out.prn")), ANN_LABEL + BOB_LABEL + CAL_LABEL);
    EXPECT_TRUE(FormShows(CAL));   // the last one printed
    EXPECT_TRUE(StatusSays("3 labels to ", "out.prn"));
    EXPECT_TRUE(CommandLineShown());
    EXPECT_EQ(ListCurrent(), 2);
}

TEST_F(DataEntryTest, EnvelopeForTheCurrentRecord) {
    ReturnAddress = {};
    std::snprintf(ReturnAddress[0].data(), ReturnAddress[0].size(), "%s", "CLUB");
    std::snprintf(ReturnAddress[1].data(), ReturnAddress[1].size(), "%s", "BOX 1");
    std::snprintf(ReturnAddress[2].data(), ReturnAddress[2].size(), "%s", "RENO NV 89501");
    Session s = AtScreen({ANN, BOB, CAL});
    s.Type("S").Key(KEY_ENTER).Type("F").Type("P").Type("E");
    EXPECT_FALSE(s.Run());
    const std::string b32(32, ' ');
    EXPECT_EQ(ReadFileBytes(dir.file("out.prn")),
              "CLUB\nBOX 1\nRENO NV 89501\n\n\n\n\n\n\n" + b32 + "BOB BAKER\n\n" + b32 + "2 ELM ST\n\n" +
                  std::string(33, ' ') + "SUITE 5\n\n" + b32 + "BOSTON  MA  02108\n\f");
    EXPECT_TRUE(FormShows(BOB));
    EXPECT_TRUE(StatusSays("Envelope to ", "out.prn"));
    EXPECT_EQ(ListCurrent(), 1);
}

TEST_F(DataEntryTest, OtherKeysAtThePrintMenuPrintNothing) {
    // Down is 0 then 0x50 ("P"): left behind it would open the menu again.
    for (uint16_t key : {Ch('x'), uint16_t(KEY_DOWN), uint16_t(KEY_ESC)}) {
        SCOPED_TRACE(key);
        Session s = AtScreen({ANN, BOB});
        s.Type("S").Key(KEY_ENTER).Type("P").Key(key);
        EXPECT_FALSE(s.Run());
        // Run() deletes out.prn before it starts, so a file found here could only come from this
        // script.
        EXPECT_FALSE(FileExists(dir.file("out.prn")));
        EXPECT_NE(uint8_t(ScreenChar(8, 29)), 0xD6);
        EXPECT_TRUE(FormShows(ANN));
        EXPECT_TRUE(CommandLineShown());
        ResetProgramState();
        std::remove("maillst_.DAT");
        std::remove("maillst_.IDX");
    }
}

TEST_F(DataEntryTest, PrinterFailureAnsweredWithFailEndsTheRun) {
    Session s = AtScreen({ANN, BOB, CAL});
    // The printer file fills up part way through the second label.
    const long limit = long(ANN_LABEL.size()) + 40;
    s.LimitFileSize(limit);
    s.Type("S").Key(KEY_ENTER).Type("P").Type("O");
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(TextAt(10, 10 + 30 - 5, "Write fault", 0x70));   // the pop-up asks
    s.Type("F");
    EXPECT_FALSE(s.Run());   // back at the command loop, no third label tried
    EXPECT_EQ(ReadFileBytes(dir.file("out.prn")), (ANN_LABEL + BOB_LABEL).substr(0, limit));
    EXPECT_TRUE(FormShows(BOB));   // the one attempted
    EXPECT_TRUE(StatusShows("Printing stopped after 1 label"));
    EXPECT_TRUE(CommandLineShown());
    EXPECT_EQ(ListCurrent(), 1);
    EXPECT_EQ(CritErrFlag, 0);
}

// A print command that fails is reported when the run ends, with what it
// said; one that succeeds says nothing.
TEST_F(DataEntryTest, AFailingPrintCommandIsReportedWithItsOwnMessage) {
    const std::string failing =
        "pipe:cat > '" + dir.file("piped") + "'; echo 'lp: Error - no default destination available.' >&2; exit 1";
    const std::string line1 = "Printing failed: lp: Error - no default destination available.";
    Session s = AtScreen({ANN, BOB});
    s.PrintTo(failing);
    s.Type("S").Key(KEY_ENTER).Type("P").Type("O");
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(ReadFileBytes(dir.file("piped")), ANN_LABEL + BOB_LABEL) << "every label was sent";
    const int col = (84 - int(line1.size())) / 2 + 2;
    EXPECT_TRUE(TextAt(10, col, line1, 0x70)) << ScreenRow(10);
    EXPECT_TRUE(TextAt(11, col, "(exit status 1)", 0x70)) << ScreenRow(11);
    s.Type("x");   // the box takes one key
    EXPECT_FALSE(s.Run());
    EXPECT_TRUE(CommandLineShown());
    EXPECT_EQ(ScreenRow(10).find("Printing failed"), std::string::npos);

    // A message wider than the screen is cut to the widest box that stays
    // on it: 68 characters between the frame's blanks, at columns 10 to 77.
    ResetProgramState();
    std::remove("maillst_.DAT");
    std::remove("maillst_.IDX");
    const std::string wordy = "lp: " + std::string(90, 'w');
    Session cut = AtScreen({ANN});
    cut.PrintTo("pipe:cat >/dev/null; echo '" + wordy + "' >&2; exit 1");
    cut.Type("S").Key(KEY_ENTER).Type("P").Type("O");
    EXPECT_FALSE(cut.Run());
    EXPECT_TRUE(TextAt(10, 10, ("Printing failed: " + wordy).substr(0, 68), 0x70)) << ScreenRow(10);
    EXPECT_TRUE(TextAt(10, 78, " ", 0x74)) << ScreenRow(10);
    EXPECT_EQ(uint8_t(ScreenChar(10, 79)), 0xB3) << ScreenRow(10);
    cut.Type("x");
    EXPECT_FALSE(cut.Run());

    ResetProgramState();
    std::remove("maillst_.DAT");
    std::remove("maillst_.IDX");
    Session ok = AtScreen({ANN});
    ok.PrintTo("pipe:cat >/dev/null");
    ok.Type("S").Key(KEY_ENTER).Type("P").Type("E");
    EXPECT_FALSE(ok.Run());
    for (int row = 0; row < VID_ROWS; row++) EXPECT_EQ(ScreenRow(row).find("Printing failed"), std::string::npos);
    EXPECT_TRUE(StatusShows("Envelope sent to cat"));
    EXPECT_TRUE(CommandLineShown());
}

TEST(ShowStatusTest, MessageRightAlignedAndCutAt47) {
    ResetProgramState();
    PlatStartHeadless();
    ASSERT_EQ(WinFunc(BaseWin, WF_INIT, 0x17, 0), 0);
    WinFunc(BaseWin, WF_SHOW, 0);
    // The window covers columns 10 to 69 of row 18. The 58 characters of the status text fill
    // columns 11 to 68, which leaves the blank at each end that the loop checks.
    WinFunc(StatusWin, WF_CREATE, 18, 10, 60, 1, 0x70, -1);
    WinFunc(StatusWin, WF_SHOW, 0);
    const std::string longText(60, 'm');
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Record Added", "Record Added"},
        {std::string(47, 'x'), std::string(47, 'x')},
        {longText, longText.substr(0, 47)},
        {std::string(120, 'y'), std::string(47, 'y')},
    };
    for (const auto& [message, shown] : cases) {
        SCOPED_TRACE(message);
        ShowStatus("%s", message.c_str());   // reaches the screen at once
        EXPECT_TRUE(TextAt(STATUS_ROW, STATUS_TEXT_COL, StatusText(shown), 0x70));
        EXPECT_TRUE(TextAt(STATUS_ROW, 10, " ", 0x70));
        EXPECT_TRUE(TextAt(STATUS_ROW, 69, " ", 0x70));
    }
    ShowStatus("%ld Records Found", 1234567L);
    EXPECT_TRUE(TextAt(STATUS_ROW, STATUS_TEXT_COL, StatusText("1234567 Records Found"), 0x70));
    // There is no fixture here to clean up, so the windows are freed by hand for the tests that
    // follow.
    ResetProgramState();
}

// Ctrl-C while a form is filled asks first; any key but Y goes back to the
// form as it was, prompt and typing included.
TEST_F(DataEntryTest, CtrlCInAFormAsksBeforeLeaving) {
    struct Case {
        const char* command;
        const char* prompt;
    } cases[] = {{"A", AddPrompt}, {"S", SearchPrompt}, {"U", UpdatePrompt}};
    MakeMailFile({ANN});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Session s(dir);
        s.Type("2").Type("S").Key(KEY_ENTER).Type(c.command).Type("7").Key(KC_CTRL_C);
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(TextAt(COMMAND_ROW, COMMAND_COL, LeavePrompt, 0x16));
        EXPECT_EQ(Cursor(), (CursorState{COMMAND_ROW, FORM_LEFT + 30, 0x0708}));
        s.Type("N");
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(TextAt(COMMAND_ROW, COMMAND_COL, c.prompt, 0x16));
        EXPECT_TRUE(TextAt(FieldRow(0), FIELD_COL, "7", 0x70));
        EXPECT_EQ(Cursor(), (CursorState{FieldRow(0), FIELD_COL + 1, 0x0708}));
        s.Type("1").Key(KEY_ESC);
        EXPECT_FALSE(s.Run());
        EXPECT_TRUE(StatusShows("Operation Canceled"));
    }
}

// Y, or Ctrl-C again, ends the program at once with status 130 and stores
// nothing of the form.
TEST_F(DataEntryTest, CtrlCThenYOrCtrlCEndsWith130) {
    for (uint16_t second : {Ch('y'), KC_CTRL_C}) {
        MakeMailFile({});
        EXPECT_EXIT(
            {
                ResetProgramState();
                PlatStartHeadless();
                KbdSetEndHandler(EndProgram);
                KbdPushText("2A42\tZED");
                KbdPush(KC_CTRL_C);
                KbdPush(second);
                RunMainMenu();
                std::exit(3);
            },
            ::testing::ExitedWithCode(130), "");
        EXPECT_TRUE(LiveRecords().empty());
        for (const char* f : {"maillst_.DAT", "maillst_.IDX"}) std::remove(dir.file(f).c_str());
    }
}

// A directory that takes no new file (here a read-only bind mount, in a
// mount namespace of a child process): no marker or journal could keep a
// change safe from a crash, so the pair is opened to read only and the
// status line says so; Add, Update and Delete are refused with the same
// words, and nothing is written.
TEST_F(DataEntryTest, AReadOnlyDirectoryOpensThePairToReadOnly) {
    MakeMailFile({ANN, BOB});
    const std::string datBefore = ReadFileBytes(dir.file("maillst_.DAT"));
    const pid_t pid = fork();
    if (pid == 0) {
        const char* d = dir.path().c_str();
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(d, d, nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, d, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 || chdir(d) != 0)
            _exit(77);   // chdir: into the mount, not the directory under it
        int failed = 0;
        Session s(dir);
        s.Type("2");
        s.Run();
        if (!StatusShows(kReadOnlyText)) failed |= 1;
        s.Type("S").Key(KEY_ENTER);
        s.Run();
        if (!StatusShows("2 Records Found")) failed |= 2;
        for (const char* cmd : {"A", "U", "D"}) {
            s.Type(cmd);
            s.Run();
            if (!StatusShows(kReadOnlyText)) failed |= 4;
        }
        if (FileExists(dir.file("maillst_.IDX.dirty"))) failed |= 8;
        _exit(failed);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no read-only bind mount here (unshare -m needs root)";
    EXPECT_EQ(WEXITSTATUS(st) & 1, 0) << "the status line does not say read-only";
    EXPECT_EQ(WEXITSTATUS(st) & 2, 0) << "the search did not work";
    EXPECT_EQ(WEXITSTATUS(st) & 4, 0) << "a change was not refused as read-only";
    EXPECT_EQ(WEXITSTATUS(st) & 8, 0) << "a marker was made";
    EXPECT_EQ(ReadFileBytes(dir.file("maillst_.DAT")), datBefore);
}

}  // namespace
