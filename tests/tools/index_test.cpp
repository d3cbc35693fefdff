// "index list|add|drop": the user indexes as list shows them, the program's
// search choosing the index that add made, every refusal with its message,
// and the index file changed only by renaming a whole new one over it:
// each write and each sync failing in turn leaves the old file byte for
// byte, and what the file services see in a run is the new file written
// under its own name, synced, renamed, and the directory synced.
#include "tests/tools/program_search.h"
#include "maillist/record.h"
#include "testkit/testkit.h"

namespace {

const std::vector<std::vector<std::string>> kPeople = {
    {"1", "Ann Lee", "12 Oak St", "", "Austin", "TX", "78701"},
    {"2", "Bo Day", "3 Elm St", "", "Dallas", "TX", "75201"},
    {"3", "Cy Ray", "9 Fir St", "", "Boston", "MA", "02101"},
    {"4", "Di Fox", "1 Ash St", "", "Dallas", "TX", "75201"},
};

const char* const kHeading = "index  field     key length  unique  keys\n";

TEST(ToolIndex, AddListDropAndTheSearchTakesTheIndex) {
    ScratchDir dir;
    MakePairOfTexts(kPeople, {2});
    EXPECT_EQ(RunTool({"index", "list"}).out, "no user indexes\n");
    struct Step {
        std::vector<std::string> args;
        std::string out;
        std::string list;   // index list afterwards
    };
    const Step steps[] = {
        {{"index", "add", "zip"}, "added index 4 over zip\n", "    4  zip               10  no      3\n"},
        {{"index", "add", "--unique", "name"},
         "added index 5 over name (unique)\n",
         "    4  zip               10  no      3\n"
         "    5  name              30  yes     3\n"},
        {{"index", "drop", "zip"}, "dropped index 4 over zip\n", "    5  name              30  yes     3\n"},
        {{"index", "add", "entry"},   // the first free number again
         "added index 4 over entry\n",
         "    4  entry              4  no      3\n"
         "    5  name              30  yes     3\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::PrintToString(s.args));
        ToolRun r = RunTool(s.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.out);
        ToolRun list = RunTool({"index", "list"});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out, kHeading + s.list);
        ToolRun chk = RunTool({"check"});
        EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
    }
    // The search takes the index over a filled-in field, with the prefix up
    // to the first wildcard, and finds the same records as a full scan.
    int index = -1, prefix = -1;
    EXPECT_EQ(ProgramFinds({"name=Di*"}, &index, &prefix), (std::vector<int32_t>{3}));
    EXPECT_EQ(index, 5);
    EXPECT_EQ(prefix, 2);
    EXPECT_EQ(ProgramFinds({"city=Dallas"}, &index, &prefix), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(index, IDX_RECNO);
    EXPECT_EQ(prefix, 0);
    // The program's Add keeps the index: a record added after it is found
    // through it, and a unique name is refused.
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    tool::Record rec{};
    tool::FieldError e;
    std::vector<std::string> texts = {"9", "Ed Kim", "", "", "Dallas", "TX", "75201", "", "", ""};
    ASSERT_TRUE(tool::RecordFromTexts(texts, rec, e)) << e.message;
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    EXPECT_NE(ISMAddRec(h, rec.data(), &n), 0);   // the same name again
    ASSERT_EQ(ISMClose(h), 0);
    EXPECT_EQ(ProgramFinds({"name=Ed Kim"}, &index), (std::vector<int32_t>{2}));
    EXPECT_EQ(index, 5);
}

TEST(ToolIndex, AUniqueIndexOverARepeatedValueIsRefusedNamingTwoRecords) {
    ScratchDir dir;
    MakePairOfTexts(kPeople);
    const std::string before = ReadFile("maillst_.IDX");
    struct Refusal {
        const char* field;
        const char* message;
    };
    const Refusal cases[] = {
        {"zip", "talloway-tool index: a unique index over zip cannot be made: records 1 and 3 both hold zip "
                "\"75201\"; nothing was changed\n"},
        {"address2", "talloway-tool index: a unique index over address2 cannot be made: records 0 and 1 both "
                     "hold an empty address2; nothing was changed\n"},
    };
    for (const Refusal& c : cases) {
        ToolRun r = RunTool({"index", "add", "--unique", c.field});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(ReadFile("maillst_.IDX"), before);
    }
    // Not unique, the same field is fine.
    EXPECT_EQ(RunTool({"index", "add", "zip"}).status, 0);
}

TEST(ToolIndex, EveryRefusalSaysWhy) {
    ScratchDir dir;
    MakePairOfTexts(kPeople);
    ASSERT_EQ(RunTool({"index", "add", "zip"}).status, 0);
    const std::string before = ReadFile("maillst_.IDX");
    struct Refusal {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Refusal cases[] = {
        {{"index"}, 2, "talloway-tool index: say list, add FIELD or drop FIELD\n"},
        {{"index", "show"}, 2, "talloway-tool index: say list, add FIELD or drop FIELD, not show\n"},
        {{"index", "add"}, 2, "talloway-tool index: add needs one field name (name, city, zip, ...)\n"},
        {{"index", "drop"}, 2, "talloway-tool index: drop needs one field name (name, city, zip, ...)\n"},
        {{"index", "list", "zip"}, 2, "talloway-tool index: list takes no field and no --unique\n"},
        {{"index", "list", "--unique"}, 2, "talloway-tool index: list takes no field and no --unique\n"},
        {{"index", "drop", "--unique", "zip"}, 2, "talloway-tool index: --unique goes with add only\n"},
        {{"index", "add", "county"}, 2,
         "talloway-tool index: no field is called \"county\" (the fields: entry, name, address1, address2, city, "
         "state, zip, phone, fax, type)\n"},
        {{"index", "add", "zip"}, 1, "talloway-tool index: the pair already has index 4 over zip\n"},
        {{"index", "drop", "city"}, 1, "talloway-tool index: the pair has no index over city\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
        if (c.status == 2 && std::string(c.message).find("no field is called") == std::string::npos) {
            EXPECT_NE(r.err.find("Try 'talloway-tool index --help'."), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(ReadFile("maillst_.IDX"), before);
}

TEST(ToolIndex, AllTwelveInUseIsRefused) {
    ScratchDir dir;
    MakePairOfTexts(kPeople);
    const char* fields[] = {"entry", "name", "address1", "address2", "city", "state", "zip", "phone", "fax", "type"};
    for (const char* f : fields) ASSERT_EQ(RunTool({"index", "add", f}).status, 0) << f;
    // Two more places, over keys no field name gives.
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ASSERT_GE(ISMAddIndex(h, 4, 60, 0), 0);
    ASSERT_GE(ISMAddIndex(h, 94, 27, 0), 0);
    ASSERT_EQ(ISMClose(h), 0);
    ToolRun list = RunTool({"index", "list"});
    EXPECT_NE(list.out.find("   15  bytes 94..120         27  no      4\n"), std::string::npos) << list.out;
    ASSERT_EQ(RunTool({"index", "drop", "fax"}).status, 0);
    h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ASSERT_GE(ISMAddIndex(h, 34, 60, 0), 0);
    ASSERT_EQ(ISMClose(h), 0);
    const std::string before = ReadFile("maillst_.IDX");
    ToolRun r = RunTool({"index", "add", "fax"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "talloway-tool index: all twelve user indexes (4 to 15) are in use; drop one first\n");
    EXPECT_EQ(ReadFile("maillst_.IDX"), before);
    EXPECT_FALSE(fs::exists("maillst_.IDX.new"));
}

// list reads beside the program; add and drop change the pair and wait
// for nobody: they refuse with the in-use message and change nothing.
TEST(ToolIndex, ListWorksWhileThePairIsOpenAddAndDropRefuse) {
    ScratchDir dir;
    MakePairOfTexts(kPeople);
    ASSERT_EQ(RunTool({"index", "add", "zip"}).status, 0);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    const std::string before = ReadFile("maillst_.IDX");
    ToolRun list = RunTool({"index", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, std::string(kHeading) + "    4  zip               10  no      4\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"index", "add", "city"}, std::vector<std::string>{"index", "drop", "zip"}}) {
        SCOPED_TRACE(args[1]);
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "talloway-tool index: The mailing-list files are in use by another program (process " +
                             std::to_string(getpid()) + ")\n");
    }
    EXPECT_EQ(ReadFile("maillst_.IDX"), before);
    EXPECT_FALSE(fs::exists("maillst_.IDX.new"));
    ISMClose(h);
}

TEST(ToolIndex, TheIndexFileIsReplacedWholeAndNeverWrittenInPlace) {
    for (const char* action : {"add", "drop"}) {
        SCOPED_TRACE(action);
        ScratchDir dir;
        MakePairOfTexts(kPeople);
        if (std::string(action) == "drop") {
            ASSERT_EQ(RunTool({"index", "add", "zip"}).status, 0);
        }
        WriteFile("maillst_.IDX.new", "left by a crash");
        Trail trail;
        FileSetObserver(&trail);
        ToolRun r = RunArgsHere({"index", action, "zip"});
        FileSetObserver(nullptr);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string>& ev = trail.events;
        const size_t rename = Find(ev, "rename maillst_.IDX.new maillst_.IDX");
        ASSERT_LT(rename, ev.size()) << ::testing::PrintToString(ev);
        EXPECT_LT(Find(ev, "write maillst_.IDX.new"), rename);
        // The last write to the new file comes before its sync, and the
        // sync before the rename; the directory is synced after it.
        size_t lastWrite = 0, sync = ev.size();
        for (size_t i = 0; i < rename; ++i) {
            if (ev[i] == "write maillst_.IDX.new") lastWrite = i;
            if (ev[i] == "sync maillst_.IDX.new") sync = i;
        }
        EXPECT_LT(lastWrite, sync);
        EXPECT_LT(sync, rename);
        EXPECT_NE(std::find(ev.begin() + static_cast<long>(rename), ev.end(), "dirsync"), ev.end());
        // Until the rename nothing wrote to the pair's files.
        for (size_t i = 0; i < rename; ++i) {
            EXPECT_NE(ev[i], "write maillst_.IDX") << i;
            EXPECT_NE(ev[i], "write maillst_.DAT") << i;
            EXPECT_NE(ev[i], "truncate maillst_.IDX") << i;
        }
        EXPECT_FALSE(fs::exists("maillst_.IDX.new"));
        ToolRun chk = RunTool({"check"});
        EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
    }
}

// Each write, then each sync, of an add failing in turn: the add reports
// the failure and leaves the index file as it was, or (for a failure past
// the point that matters) it succeeded; either way the pair checks whole
// and no copy is left behind.
TEST(ToolIndex, AFailingWriteOrSyncLeavesTheOldIndexFile) {
    ScratchDir dir;
    MakePairOfTexts(kPeople);
    ASSERT_EQ(RunTool({"index", "add", "city"}).status, 0);
    const std::string before = ReadFile("maillst_.IDX");
    for (FaultOp op : {FaultOp::Write, FaultOp::Sync}) {
        const char* kind = op == FaultOp::Write ? "write " : "sync ";
        // How many there are in a whole add.
        FaultClear();
        ASSERT_EQ(RunArgsHere({"index", "add", "zip"}).status, 0);
        const long count = FaultCount(op);
        WriteFile("maillst_.IDX", before);
        int refused = 0;
        for (long nth = 1; nth <= count; ++nth) {
            SCOPED_TRACE(kind + std::to_string(nth) + " of " + std::to_string(count));
            FaultInject(op, nth, ENOSPC);
            ToolRun r = RunArgsHere({"index", "add", "zip"});
            FaultClear();
            if (r.err.find("is in place, but its directory cannot be synced") != std::string::npos) {
                // Past the rename: the new file stands; only the directory's
                // sync would have made that last.
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(ReadFile("maillst_.IDX"), before);
            } else if (r.status != 0) {
                ++refused;
                EXPECT_EQ(r.status, 1);
                EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
                EXPECT_EQ(ReadFile("maillst_.IDX"), before);
            } else {
                EXPECT_EQ(r.err, "");
            }
            EXPECT_FALSE(fs::exists("maillst_.IDX.new"));
            ToolRun chk = RunTool({"check"});
            EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
            WriteFile("maillst_.IDX", before);
        }
        EXPECT_GE(refused, 1) << kind << "faults: " << count;
    }
}

// Each write and each sync of a drop, and of an add, failing in turn on a
// pair whose indexes span many blocks (so that a failure can come in the
// middle of emptying or filling one, and the record manager mends what it
// was changing): what the command says is what the files hold.  A success
// leaves the index dropped or added; a failure that says "nothing was
// changed" leaves the index file byte for byte as it was.
TEST(ToolIndex, EachFailingTransferOfADropOrAnAddIsReportedAsTheFilesStand) {
    ScratchDir dir;
    MakePair(50);
    ASSERT_EQ(RunTool({"index", "add", "name"}).status, 0);
    const std::string before = ReadFile("maillst_.IDX");
    auto has = [](const char* field) {
        ToolRun list = RunTool({"index", "list"});
        return list.out.find(std::string("  ") + field + " ") != std::string::npos;
    };
    struct Case {
        const char* action;
        const char* field;
        bool thereAfter;   // whether the index is there once the command worked
    };
    for (const Case c : {Case{"drop", "name", false}, Case{"add", "city", true}}) {
        for (FaultOp op : {FaultOp::Write, FaultOp::Sync}) {
            const std::string kind = std::string(c.action) + (op == FaultOp::Write ? ", write " : ", sync ");
            FaultClear();
            ASSERT_EQ(RunArgsHere({"index", c.action, c.field}).status, 0) << kind;
            const long count = FaultCount(op);
            for (long nth = 1; nth <= count; ++nth) {
                SCOPED_TRACE(kind + std::to_string(nth) + " of " + std::to_string(count));
                WriteFile("maillst_.IDX", before);
                fs::remove("maillst_.IDX.dirty");
                FaultInject(op, nth, EIO);
                ToolRun r = RunArgsHere({"index", c.action, c.field});
                FaultClear();
                if (r.status == 0) {
                    EXPECT_EQ(has(c.field), c.thereAfter) << r.out;
                } else if (r.err.find("nothing was changed") != std::string::npos) {
                    EXPECT_EQ(ReadFile("maillst_.IDX"), before) << r.err;
                    EXPECT_EQ(has(c.field), !c.thereAfter) << r.err;
                } else {
                    // Past the rename, only the directory's sync failed.
                    EXPECT_NE(r.err.find("is in place"), std::string::npos) << r.err;
                    EXPECT_EQ(has(c.field), c.thereAfter) << r.err;
                }
                EXPECT_FALSE(fs::exists("maillst_.IDX.new"));
                EXPECT_FALSE(fs::exists("maillst_.IDX.new.bak"));
                ToolRun chk = RunTool({"check"});
                EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
                if (HasFailure()) return;
            }
            WriteFile("maillst_.IDX", before);
        }
    }
}

// The steps before the change itself failing: the copy of the index file
// that cannot be read whole, and the spare index 3 (freed by the program)
// that cannot be put back before an add.  The transfers of the kind are
// failed in turn until the step's own message comes: every run that
// refuses says so in the system's words and leaves the index file as it
// was, and a run without the fault then does what was asked.
TEST(ToolIndex, ACopyThatCannotBeMadeOrASpareThatCannotComeBackChangesNothing) {
    struct Case {
        const char* what;
        bool dropSpare;   // the program freed index 3 first
        FaultOp op;
        const char* action;
        const char* field;
        const char* message;
    };
    const Case cases[] = {
        {"add, the copy unread", false, FaultOp::Read, "add", "city",
         "cannot copy maillst_.IDX: Input/output error; nothing was changed"},
        {"drop, the copy unread", false, FaultOp::Read, "drop", "name",
         "cannot copy maillst_.IDX: Input/output error; nothing was changed"},
        {"add, the spare not written back", true, FaultOp::Write, "add", "city",
         "cannot put the spare index 3 back: Input/output error; nothing was changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MakePair(20);
        ASSERT_EQ(RunTool({"index", "add", "name"}).status, 0);
        if (c.dropSpare) {
            int h = ISMOpen("maillst");
            ASSERT_GE(h, 0);
            ASSERT_EQ(ISMDelIndex(h, IDX_SPARE), 0);
            ASSERT_EQ(ISMClose(h), 0);
        }
        const std::string before = ReadFile("maillst_.IDX");
        bool seen = false;
        for (long nth = 1; nth <= 200 && !seen; ++nth) {
            SCOPED_TRACE("transfer " + std::to_string(nth));
            FaultClear();
            FaultInject(c.op, nth, EIO);
            ToolRun r = RunArgsHere({"index", c.action, c.field});
            FaultClear();
            seen = r.err.find(c.message) != std::string::npos;
            if (r.status == 0) {
                // A read whose failure changes nothing (the tool reads it
                // again): done; put back for the next run.
                WriteFile("maillst_.IDX", before);
                continue;
            }
            EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
            EXPECT_TRUE(ReadFile("maillst_.IDX") == before) << r.err;
            EXPECT_FALSE(fs::exists("maillst_.IDX.new"));
            if (HasFailure()) return;
        }
        EXPECT_TRUE(seen) << "no run said: " << c.message;
        ToolRun r = RunTool({"index", c.action, c.field});
        EXPECT_EQ(r.status, 0) << r.err;
        // The spare back in its place, the new index lands among the user ones.
        if (c.dropSpare) {
            EXPECT_EQ(r.out, "added index 5 over city\n");
        }
        ToolRun chk = RunTool({"check"});
        EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
    }
}

// A power cut at every moment of an add and of a drop, losing all, some or
// none of what had not been synced: the disk holds the data file as it was
// and under the index file's name either the old index file or the new one,
// byte for byte, never a mixture.  With the record manager's own syncs off
// too: the command's promise does not lean on them.
TEST(ToolIndex, APowerCutLeavesTheOldIndexFileOrTheNewOneWhole) {
    const bool syncWas = ISMSyncOn();
    struct Case {
        const char* action;
        bool sync;
    };
    for (const Case& c : {Case{"add", true}, Case{"drop", true}, Case{"add", false}, Case{"drop", false}}) {
        const char* action = c.action;
        SCOPED_TRACE(std::string(action) + (c.sync ? ", sync on" : ", sync off"));
        ISMSetSync(c.sync);
        ScratchDir dir;
        MakePairOfTexts(kPeople);
        ASSERT_EQ(RunTool({"index", "add", "city"}).status, 0);
        if (std::string(action) == "drop") {
            ASSERT_EQ(RunTool({"index", "add", "zip"}).status, 0);
        }
        const std::string dat = ReadFile("maillst_.DAT"), before = ReadFile("maillst_.IDX");
        FileRecordStart(dir.path().c_str());
        ToolRun r = RunArgsHere({"index", action, "zip"});
        struct Stop {
            ~Stop() { FileRecordStop(); }   // the recording builds the cuts below, then goes
        } stop;
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string after = ReadFile("maillst_.IDX");
        ASSERT_NE(after, before);
        const long events = FileRecordMark();
        int old = 0, fresh = 0;
        for (long e = 0; e <= events; ++e) {
            for (PowerCut cut : {PowerCut{PowerCut::LoseAll, 0}, PowerCut{PowerCut::KeepAll, 0},
                                 PowerCut{PowerCut::KeepSome, 1}, PowerCut{PowerCut::KeepSome, 2}}) {
                TestDir image("talloway-tool-cut");
                std::string what;
                ASSERT_EQ(FileRecordCut(e, cut, image.path().c_str(), &what), 0);
                SCOPED_TRACE("cut after event " + std::to_string(e) + " of " + std::to_string(events) + ": " + what);
                EXPECT_EQ(ReadFile(image.file("maillst_.DAT")), dat);
                const std::string idx = ReadFile(image.file("maillst_.IDX"));
                EXPECT_TRUE(idx == before || idx == after) << idx.size() << " bytes, neither index file";
                (idx == before ? old : fresh) += 1;
            }
        }
        // Both outcomes were met: the cuts reached past the rename.
        EXPECT_GT(old, 0);
        EXPECT_GT(fresh, 0);
    }
    ISMSetSync(syncWas);
}

}  // namespace
