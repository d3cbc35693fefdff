// talloway-tool run as a program: help, usage errors, where it finds the
// files, the lock it shares with the main program, export and import.
#include "tests/support/scoped_env.h"
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"
#include "maillist/csv.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ToolCli, HelpForTheToolAndEachCommand) {
    ScratchDir dir;
    ToolRun top = RunTool({"--help"});
    EXPECT_EQ(top.status, 0);
    for (const char* cmd :
         {"check", "dump", "export", "import", "rebuild", "duplicates", "index", "labels", "envelopes"}) {
        EXPECT_TRUE(Has(top.out, std::string("  ") + cmd + " ")) << cmd;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{cmd, "--help"}, {cmd, "-h"}, {"help", cmd}, {"--help", cmd}}) {
            ToolRun r = RunTool(args);
            EXPECT_EQ(r.status, 0) << args[0] << " " << args[1];
            EXPECT_EQ(r.out.rfind(std::string("Usage: talloway-tool ") + cmd, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    // The help of rebuild warns that all-zero slots count as free.
    EXPECT_TRUE(Has(RunTool({"rebuild", "--help"}).out, "all zero counts as free"));
    EXPECT_EQ(RunTool({"--version"}).status, 0);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "help touched the directory";
}

TEST(ToolCli, UsageErrorsGoToStandardErrorWithStatus2) {
    ScratchDir dir;
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "Usage:"},
        {{"frobnicate"}, "no command named frobnicate"},
        {{"check", "--frob"}, "unknown option --frob"},
        {{"check", "-q"}, "unknown option -q"},
        {{"check", "--records"}, "--records is not accepted by check"},
        {{"export", "-o"}, "-o needs a value"},
        {{"export", "--output"}, "--output needs a value"},
        {{"dump", "--records=yes"}, "--records takes no value"},
        {{"check", "extra"}, "too many operands"},
        {{"import", "a.csv", "b.csv"}, "too many operands"},
        {{"--output=x", "export"}, "not accepted before the command"},
        {{"-b", "a/b", "check"}, "plain name"},
        {{"-b", "", "check"}, "plain name"},
        {{"help", "nothing"}, "no command named nothing"},
    };
    for (const auto& [args, message] : cases) {
        ToolRun r = RunTool(args);
        std::string shown = args.empty() ? "(none)" : args[0];
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_TRUE(Has(r.err, message)) << shown << ": " << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST(ToolCli, MissingFilesCannotBeRead) {
    ScratchDir dir;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"check"}, {"dump"}, {"export"}, {"rebuild"}, {"duplicates"}, {"duplicates", "--delete-later", "--yes"},
             {"index", "list"}, {"index", "add", "zip"}, {"index", "drop", "zip"}}) {
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_TRUE(Has(r.err, "maillst_.")) << args[0] << ": " << r.err;
    }
    ToolRun imp = RunTool({"import"}, CsvOf(0, 1));
    EXPECT_EQ(imp.status, 2);
    EXPECT_TRUE(Has(imp.err, "maillst_.DAT")) << imp.err;
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ToolCli, DirectoryAndBaseNameOptions) {
    ScratchDir dir;
    fs::create_directory("elsewhere");
    ToolRun imp = RunTool({"-d", "elsewhere", "import", "--base=club", "-c"}, CsvOf(0, 3));
    ASSERT_EQ(imp.status, 0) << imp.err;
    EXPECT_TRUE(fs::exists("elsewhere/club____.DAT"));
    EXPECT_TRUE(fs::exists("elsewhere/club____.IDX"));
    EXPECT_EQ(fs::file_size("elsewhere/club____.DAT"), 3u * maillist::kRecLen);

    ToolRun chk = RunTool({"check", "--dir", "elsewhere", "-bclub"});
    EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
    EXPECT_TRUE(Has(chk.out, "3 live records")) << chk.out;
    ToolRun other = RunTool({"check", "-d", "elsewhere"});
    EXPECT_EQ(other.status, 2);
    EXPECT_TRUE(Has(other.err, "elsewhere/maillst_.DAT")) << other.err;
    ToolRun nodir = RunTool({"check", "-d", "nowhere"});
    EXPECT_EQ(nodir.status, 2);
    EXPECT_TRUE(Has(nodir.err, "cannot use the directory nowhere")) << nodir.err;
}

TEST(ToolCli, ExportWritesTheLiveRecordsInNumberOrder) {
    ScratchDir dir;
    // Numbers 256 and 1 sort 256 first in the index (their keys are the
    // numbers' bytes, least significant first); the export goes by number.
    auto live = MakePair(300, {2, 5, 299});
    ToolRun r = RunTool({"export"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = tool::CsvFormatRow(tool::HeaderTexts());
    for (const auto& [n, rec] : live) want += tool::CsvFormatRow(tool::RecordTexts(rec.data(), tool::Unprintable::Replace));
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");

    ToolRun toFile = RunTool({"export", "-o", "list.csv"});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(ReadFile("list.csv"), want);
    EXPECT_EQ(fs::status("list.csv").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ToolCli, ExportToAFullDeviceFailsAndLeavesItAlone) {
    ScratchDir dir;
    MakePair(3);
    ToolRun r = RunTool({"export", "-o", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "cannot write /dev/full: No space left on device")) << r.err;
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(ToolCli, ExportAndImportCarryEveryFieldExactly) {
    ScratchDir dir;
    const std::string csv =
        "entry,name,address1,address2,city,state,zip,phone,fax,type\r\n"
        "2147483647,\"O'Hara, \"\"Red\"\"\",  indented,,Springfield,IL,62701-1234,555-0100,555-0101,VIP\r\n"
        ",Nobody,,,,,,,,\r\n"
        "-2147483647,123456789012345678901234567890,a,b,c,d,e,f,g,h\r\n";
    ToolRun imp = RunTool({"import", "--create", "-"}, csv);
    ASSERT_EQ(imp.status, 0) << imp.err;
    EXPECT_TRUE(Has(imp.out, "imported 3 records")) << imp.out;
    ToolRun exp = RunTool({"export"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    EXPECT_EQ(exp.out, csv);
    // The second row went in as the form would have stored it.
    tool::Record empty{};
    std::memset(empty.data() + 4, ' ', 154);
    std::memcpy(empty.data() + 4, "Nobody", 6);
    EXPECT_EQ(LiveRecords()[1], empty);
}

TEST(ToolCli, ExportWritesStoredBytesAsTheirCharacters) {
    ScratchDir dir;
    MakePair(1);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    tool::Record rec = SampleRecord(0);
    const uint8_t odd[] = {'M', 0x81, 'l', 'l', 'e', 'r', 0x00, 0xFF};
    std::memcpy(rec.data() + 4, odd, sizeof odd);
    ASSERT_EQ(ISMUpdRec(h, rec.data(), 0), 0);
    ISMClose(h);
    ToolRun exp = RunTool({"export"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    // 0x81 is u with diaeresis, 0xFF the no-break space; 0x00 stays U+0000.
    EXPECT_TRUE(Has(exp.out, std::string("\r\n1000,M\xC3\xBCller") + '\0' + "\xC2\xA0" "0000,")) << exp.out;
    ToolRun raw = RunTool({"export", "--encoding", "cp437"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_TRUE(Has(raw.out, std::string("\r\n1000,M\x81ller") + '\0' + "\xFF" "0000,")) << raw.out;
}

// Every byte value a DOS-era list may hold comes back from export through
// import unchanged in UTF-8 (the default), and as raw code page 437 every
// byte but CR and LF (which there stand for themselves, and import takes
// no line break inside a field).
TEST(ToolCli, ExportThenImportKeepsEveryStoredByte) {
    for (const char* encoding : {"utf-8", "cp437"}) {
        ScratchDir dir;
        int h = ISMCreate("maillst", tool::kRecLen);
        ASSERT_GE(h, 0);
        std::map<int32_t, tool::Record> want;
        // Nine text fields of 146 bytes in all: two records carry the 256
        // values (a blank fills what is left, as the form would), but for
        // the control bytes, which import refuses.
        for (int part = 0; part < 2; ++part) {
            tool::Record rec = SampleRecord(part);
            for (int i = 4; i < tool::kRecLen; ++i) {
                auto b = static_cast<uint8_t>(part * 146 + i - 4);
                if (tool::IsControlByte(b)) b = 'x';
                rec[static_cast<size_t>(i)] = b;
            }
            // A trailing blank is not kept by the text form: end each field on
            // something else.
            for (const tool::RecordField& f : tool::MailFields)
                if (f.kind == tool::FieldKind::Text && rec[static_cast<size_t>(f.offset + f.width - 1)] == ' ')
                    rec[static_cast<size_t>(f.offset + f.width - 1)] = 'x';
            int32_t n = -1;
            ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
            want[n] = rec;
        }
        ISMClose(h);
        ToolRun exp = RunTool({"export", "--encoding", encoding, "-o", "all.csv"});
        ASSERT_EQ(exp.status, 0) << exp.err;
        fs::create_directory("back");
        ToolRun imp = RunTool({"-d", "back", "import", "-c", "--encoding", encoding, fs::absolute("all.csv").string()});
        ASSERT_EQ(imp.status, 0) << encoding << ": " << imp.err;
        fs::current_path("back");
        EXPECT_EQ(LiveRecords(), want) << encoding;
        fs::current_path("..");
    }
}

TEST(ToolCli, ImportChecksTheWholeInputBeforeAddingAnything) {
    ScratchDir dir;
    MakePair(2);
    std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    std::string good = CsvOf(10, 3);
    const std::pair<std::string, const char*> cases[] = {
        {good + "1,x,y\r\n", "line 5: 3 fields, not 10"},
        {good + "1,x," + std::string(31, 'a') + ",,,,,,,\r\n", "line 5, field 3 (address1): 31 characters"},
        {good + "1,x,,,,N\xC3,,,,\r\n", "line 5, field 6 (state): invalid UTF-8 (byte 0xC3)"},
        {good + "12.5,x,,,,,,,,\r\n", "line 5, field 1 (entry): \"12.5\" is not a 32-bit integer"},
        {good + "-2147483648,x,,,,,,,,\r\n", "line 5, field 1 (entry): -2147483648 cannot be stored"},
        {good + "1,\"unclosed,,,,,,,,\r\n", "line 5, field 2: quoted field not closed"},
        {"E-mail,Notes\r\nx@y,z\r\n", "line 1: no column of the header names a field"},
        {"", "the input is empty"},
    };
    for (const auto& [input, message] : cases) {
        ToolRun r = RunTool({"import"}, input);
        EXPECT_EQ(r.status, 1) << message;
        EXPECT_TRUE(Has(r.err, message)) << r.err;
        EXPECT_TRUE(Has(r.err, "nothing was added")) << r.err;
    }
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    EXPECT_EQ(ReadFile("maillst_.IDX"), idx);
}

// A write that fails part way through an import (a full disk), at each
// write the import makes in turn (the adds into its copy of the pair and the
// writing out of that copy): nothing is added and the pair keeps its bytes.
TEST(ToolCli, ImportStoppedByAFullDiskAddsNothing) {
    // The import's own writes: with sync on the first writes would be the
    // slot journal's, which a writer does without (syncing each change
    // instead), so their failure is no failure of the import.
    const SyncSetting noJournal(false);
    ScratchDir dir;
    MakePair(12, {2, 5, 9});   // the import takes free numbers, then new ones
    const std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    WriteFile("rows.csv", CsvOf(100, 10));
    tool::Options opt;
    opt.input = "rows.csv";
    long failures = 0, addFailures = 0, flushFailures = 0, logFailures = 0;
    for (long nth = 1;; ++nth) {
        FaultClear();
        FaultInject(FaultOp::Write, nth, ENOSPC);
        ToolRun r = RunHere(tool::RunImport, opt);
        bool fired = FaultCount(FaultOp::Write) >= nth;
        FaultClear();
        if (!fired) {
            ASSERT_EQ(r.status, 0) << r.err;   // past the last write: the import goes through
            break;
        }
        ++failures;
        EXPECT_EQ(r.status, 1) << "write " << nth;
        EXPECT_TRUE(Has(r.err, "No space left on device; nothing was added")) << "write " << nth << ": " << r.err;
        addFailures += Has(r.err, "cannot be added") ? 1 : 0;
        flushFailures += Has(r.err, "cannot write the new records") ? 1 : 0;
        logFailures += Has(r.err, "the change log cannot be written") ? 1 : 0;
        ASSERT_EQ(ReadFile("maillst_.DAT"), dat) << "write " << nth;
        ASSERT_EQ(ReadFile("maillst_.IDX"), idx) << "write " << nth;
    }
    // Each kind of write was failed in turn: an add's, the writing out of
    // the copy at the end, and the change log's entry of the import.
    EXPECT_GE(addFailures, 10);
    EXPECT_GE(flushFailures, 1);
    EXPECT_EQ(logFailures, 1);
    EXPECT_EQ(failures, addFailures + flushFailures + logFailures);
    auto live = LiveRecords();
    EXPECT_EQ(live.size(), 19u);
    EXPECT_EQ(live[2], SampleRecord(100));   // the first free number went first
    EXPECT_EQ(RunHere(tool::RunCheck).status, 0);
    for (const auto& e : fs::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().find(".maillst_.DAT.import."), std::string::npos) << e.path();
}

// An absurd live count is damage.  export, a reader, mends nothing: it reads
// through an index made afresh from the data file, says so, and leaves every
// file as it was; import, a writer, mends the index from the data file
// first (keeping the old one as the backup), says so, and then adds.
TEST(ToolCli, ExportReadsPastADamagedIndexAndImportMendsItFirst) {
    ScratchDir dir;
    MakePair(3);
    FileBytes idx("maillst_.IDX");
    IdxPut16(idx.at(IFH_REC_COUNT), 7);
    idx.save();
    std::string before = ReadFile("maillst_.IDX");
    ToolRun r = RunTool({"export"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "the index maillst_.IDX cannot be trusted (the index's live-record count is more than "
                           "the data file holds); reading from the data file instead")) << r.err;
    EXPECT_EQ(r.out, CsvOf(0, 3));
    EXPECT_EQ(ReadFile("maillst_.IDX"), before);
    EXPECT_FALSE(fs::exists("maillst_.IDX.dirty"));
    EXPECT_FALSE(fs::exists("maillst_.IDX.bak"));

    r = RunTool({"import"}, CsvOf(3, 1));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "index mended from the data file (the index's live-record count is more than the data "
                           "file holds); the old index is kept as maillst_.IDX.bak")) << r.err;
    EXPECT_EQ(ReadFile("maillst_.IDX.bak"), before);
    EXPECT_EQ(LiveRecords().size(), 4u);
    EXPECT_EQ(RunHere(tool::RunCheck).status, 0);
    EXPECT_FALSE(fs::exists("maillst_.IDX.dirty"));
}

// Readers read every stored record when the index lags behind the data
// file, without writing anything: an index copied back from before the last
// adds, and a marker left by a writer that did not end.  The index they read
// through lives in a private directory under TMPDIR and is gone afterwards.
TEST(ToolCli, ReadersReadFromTheDataFileWhenTheIndexIsBehind) {
    ScratchDir dir;
    fs::create_directory("tmp");
    ScopedEnv tmp("TMPDIR", (fs::current_path() / "tmp").c_str());
    MakePair(5);
    const std::string old = ReadFile("maillst_.IDX");
    ASSERT_EQ(RunTool({"import"}, CsvOf(5, 2)).status, 0);
    const std::string current = ReadFile("maillst_.IDX");
    struct Case {
        const char* what;
        std::string idx;
        bool marker;
        const char* reason;
    };
    const Case cases[] = {
        {"old index", old, false, "the data file holds records past the index's next record number"},
        {"marker", current, true, "the program or the tool that last changed the pair did not end cleanly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("maillst_.IDX", c.idx);
        if (c.marker) WriteFile("maillst_.IDX.dirty", "");
        const std::string dat = ReadFile("maillst_.DAT");
        ToolRun r = RunTool({"export"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, CsvOf(0, 7));
        EXPECT_TRUE(Has(r.err, std::string("the index maillst_.IDX cannot be trusted (") + c.reason +
                                   "); reading from the data file instead")) << r.err;
        r = RunTool({"duplicates"});
        EXPECT_TRUE(Has(r.err, "reading from the data file instead")) << r.err;
        EXPECT_EQ(ReadFile("maillst_.IDX"), c.idx);
        EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
        EXPECT_FALSE(fs::exists("maillst_.IDX.bak"));
        EXPECT_EQ(fs::exists("maillst_.IDX.dirty"), c.marker);
        EXPECT_TRUE(fs::is_empty("tmp"));
        FileDelete("maillst_.IDX.dirty");
    }
    // A sound pair: not a word.
    WriteFile("maillst_.IDX", current);
    ToolRun r = RunTool({"export"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, CsvOf(0, 7));
}

// An index copied back from before the last adds, and a marker left by a
// writer that did not end: check names each for what it is and what mends
// it, changes nothing, and finds the pair whole once rebuild has run.
TEST(ToolCli, CheckReportsAnIndexBehindItsDataFileAndAStaleMarker) {
    ScratchDir dir;
    MakePair(5);
    const std::string old = ReadFile("maillst_.IDX");
    ASSERT_EQ(RunTool({"import"}, CsvOf(5, 2)).status, 0);
    WriteFile("maillst_.IDX", old);
    const std::string dat = ReadFile("maillst_.DAT");
    ToolRun r = RunTool({"check"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "damage: the index is behind its data file (the data file holds records past the index's "
                           "next record number); \"talloway-tool rebuild\" mends it, and so does the next open by "
                           "the program or by a command that writes")) << r.out;
    EXPECT_FALSE(Has(r.out, "note:")) << r.out;
    EXPECT_EQ(ReadFile("maillst_.IDX"), old);
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);

    ASSERT_EQ(RunTool({"rebuild"}).status, 0);
    WriteFile("maillst_.IDX.dirty", "");
    r = RunTool({"check"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "note: maillst_.IDX.dirty is there: the program or the tool that last changed the pair "
                           "did not end cleanly, so the next open mends the index from the data file")) << r.out;
    EXPECT_TRUE(Has(r.out, "whole: 7 live records")) << r.out;
}

TEST(ToolCli, DumpShowsHeaderDescriptorsShapesAndRecords) {
    ScratchDir dir;
    MakePair(200, {7});
    const int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ASSERT_EQ(ISMAddIndex(h, 131, 12, 1), 4);   // a unique index over the phone, in slot 4
    ASSERT_EQ(ISMClose(h), 0);
    ToolRun r = RunTool({"dump", "--records"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The descriptor table: a row a descriptor, a free one said to be free.
    EXPECT_TRUE(Has(r.out,
                    " idx keyLen keyOffset maxKeys unique      root firstLeaf  lastLeaf  curBlock curIndex\n"
                    "   0      4         0      61      1         8         8         8         0        0\n"
                    "   1      4         0      61      1         0         0         0         0        0\n"
                    "   2      4         0      61      1         3         1         7         7       49\n"
                    "   3      4         0      61      1         0         0         0         0        0\n"
                    "   4     12       131      30      1 "))
        << r.out;
    EXPECT_TRUE(Has(r.out, "\n   5  (free)\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "\n  15  (free)\n\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "recLen      " + std::to_string(maillist::kRecLen) + "\nrecCount    199\nnextRecNo   200\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "index 2 (live records): 2 levels")) << r.out;
    EXPECT_TRUE(Has(r.out, "199 entries (leaves)")) << r.out;
    EXPECT_TRUE(Has(r.out, "index 0 (free numbers): 1 level, 1 node, 1 entry in the leaves")) << r.out;
    EXPECT_TRUE(Has(r.out, "live records (199)\nrecord 0\n  entry     1000\n  name      Person 00000\n")) << r.out;
    EXPECT_FALSE(Has(r.out, "record 7\n"));
    EXPECT_TRUE(Has(r.out, "record 199\n")) << r.out;
}

// Blocks that nothing reaches and numbers that are neither live nor free
// are leaks: reported, but the pair is whole.
TEST(ToolCli, CheckReportsLeaksWithoutCallingThemDamage) {
    ScratchDir dir;
    MakePair(150, {4});
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    int ui = ISMAddIndex(h, 4, 30, 0);
    ASSERT_GE(ui, 4);
    ASSERT_EQ(ISMDelIndex(h, ui), 0);   // its emptied nodes stay behind
    int slot = ISMIndexSlot(h);
    auto key = tool::RecNoImage(4);
    ASSERT_EQ(IDXDelKey(slot, IDX_FREE, key.data(), 4), 0);   // number 4 is lost to reuse
    ISMClose(h);
    ToolRun r = RunTool({"check"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "leak: record number 4 is neither live nor free")) << r.out;
    EXPECT_TRUE(Has(r.out, "is reached by nothing")) << r.out;
    EXPECT_FALSE(Has(r.out, "damage:")) << r.out;
    EXPECT_TRUE(Has(r.out, "whole: 149 live records")) << r.out;
}

}  // namespace
