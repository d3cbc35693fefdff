// The change log read and used by the tool: history in its three forms,
// undelete and restore; backups that rotate and check whole while records
// are added beside them; restore-backup; forget, after which no file
// beside the pair holds a byte of the person.
#include <atomic>
#include <thread>

#include "isam/change_log.h"
#include "tests/tools/tool_fixture.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

tool::Record WithCity(tool::Record r, const std::string& city) {
    const tool::RecordField& f = tool::MailFields[static_cast<size_t>(tool::Field::City)];
    std::memset(r.data() + f.offset, ' ', static_cast<size_t>(f.width));
    std::memcpy(r.data() + f.offset, city.data(), city.size());
    return r;
}

// Every file of the directory, and of the directories in it.
std::string AllBytes() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator("."))
        if (e.is_regular_file()) all += ReadFile(e.path());
    return all;
}

// Five records, record 2 moved to Dallas, record 3 deleted, all logged.
void MakeLoggedPair() {
    MakePair(5);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ASSERT_EQ(ISMUpdRec(h, WithCity(SampleRecord(2), "Dallas").data(), 2), 0);
    ASSERT_EQ(ISMDelRec(h, 3), 0);
    ASSERT_EQ(ISMClose(h), 0);
}

TEST(History, ListsEachChangeAndUndeleteAndRestoreBringVersionsBack) {
    ScratchDir dir;
    LogOn log;
    MakeLoggedPair();
    if (HasFatalFailure()) return;

    ToolRun text = RunTool({"history"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out, "add record 4\n    entry: \"1004\"\n    name: \"Person 00004\"")) << text.out;
    EXPECT_TRUE(Has(text.out, "update record 2\n    city: \"Shelbyville\" \u2192 \"Dallas\"\n")) << text.out;
    EXPECT_TRUE(Has(text.out, "delete record 3\n    entry: \"1003\" (deleted)")) << text.out;

    ToolRun csv = RunTool({"history", "--record", "2", "--format", "csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_TRUE(Has(csv.out, ",update,2,city,Shelbyville,Dallas\n")) << csv.out;
    EXPECT_FALSE(Has(csv.out, ",delete,")) << csv.out;
    ToolRun json = RunTool({"history", "--where", "city=Dallas", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\"operation\": \"update\", \"record\": 2")) << json.out;
    EXPECT_FALSE(Has(json.out, "\"operation\": \"add\"")) << json.out;
    EXPECT_EQ(RunTool({"history", "--since", "2999-01-01"}).out, "");

    ToolRun undelete = RunTool({"undelete", "3"});
    ASSERT_EQ(undelete.status, 0) << undelete.err;
    EXPECT_TRUE(Has(undelete.out, "record 3, deleted on ")) << undelete.out;
    auto live = LiveRecords();
    ASSERT_EQ(live.count(3), 1u) << "the freed number is taken again";
    EXPECT_EQ(live[3], SampleRecord(3));
    EXPECT_EQ(RunTool({"undelete", "--entry", "1004"}).status, 1) << "record 4 was never deleted";

    // The adds an hour earlier: restore --at half an hour ago gives the
    // record as added, before the update.
    std::string err;
    ASSERT_TRUE(ISMLogRewrite(ISMLogName("maillst"), -1, [](LogEntry& e) {
        if (e.op == 'A' && e.seq <= 5) e.time -= 3600;
        return true;
    }, err)) << err;
    const std::string halfAnHourAgo = std::to_string(std::time(nullptr) - 1800);
    ToolRun restore = RunTool({"restore", "2", "--at", halfAnHourAgo});
    ASSERT_EQ(restore.status, 0) << restore.err;
    EXPECT_EQ(LiveRecords()[2], SampleRecord(2));
    ToolRun later = RunTool({"history", "--record", "2"});
    EXPECT_TRUE(Has(later.out, "talloway-tool restore  update record 2\n    city: \"Dallas\" \u2192 \"Shelbyville\""))
        << later.out;

    // Usage errors say what is wanted.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"history", "--format", "xml"}, {"history", "--since", "yesterday"}, {"restore", "2"}, {"undelete"}})
        EXPECT_EQ(RunTool(args).status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
}

// Five backups with --keep 3 while records are added beside them: three
// are left, the newest, and each is a whole pair.
// What history, undelete, restore, person and forget refuse: a usage they
// do not take (status 2) and a version the log does not hold (status 1),
// each with its reason, and no file changed.
TEST(History, EveryRefusalSaysWhyAndChangesNothing) {
    ScratchDir dir;
    LogOn log;
    MakeLoggedPair();
    if (HasFatalFailure()) return;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"history", "--format", "xml"}, 2, "history: --format must be text, csv or json, not xml\n"},
        {{"history", "--record", "two"}, 2, "history: --record takes a record number\n"},
        {{"history", "--since", "yesterday"}, 2, "history: --since takes a date (2027-01-31 or 2027-01-31 14:05)\n"},
        {{"history", "--compact", "--keep", "a year"}, 2, "history: --keep takes a number of days\n"},
        {{"undelete", "three"}, 2, "undelete: the record number must be a number\n"},
        {{"undelete", "--entry", "x"}, 2, "undelete: --entry takes an entry number\n"},
        {{"undelete"}, 2, "undelete: name the record: a record number, --entry E or --where FIELD=PATTERN\n"},
        {{"undelete", "3", "--entry", "1003"}, 2,
         "undelete: name the record: a record number, --entry E or --where FIELD=PATTERN\n"},
        {{"undelete", "4"}, 1, "undelete: the change log holds no deleted record of that number\n"},
        {{"restore"}, 2, "restore: name the record number to restore\n"},
        {{"restore", "2"}, 2, "restore: --at takes the date and time of the version wanted (2027-01-31 14:05)\n"},
        {{"restore", "2", "--at", "2000-01-01 00:00"}, 1,
         "restore: the change log holds no version of record 2 from before 2000-01-01 00:00"},
        {{"restore", "3", "--at", "2999-01-01 00:00"}, 1, "before that time: undelete brings it back\n"},
        {{"person"}, 2, "person: --where FIELD=PATTERN names the person\n"},
        {{"forget"}, 2, "forget: --where FIELD=PATTERN names the person\n"},
    };
    const std::string before = AllBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(Has(r.err, c.says)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(AllBytes() == before) << "a file changed";
    }
}

TEST(Backup, RotatesAndEachBackupIsAWholePairWhileRecordsAreAdded) {
    ScratchDir dir;
    LogOn log;
    MakePair(50);
    fs::create_directory("bk");
    std::atomic<bool> stop{false};
    std::atomic<int> added{0};
    std::atomic<int> openErr{0};
    std::thread writer([&] {
        int h = ISMOpen("maillst");
        if (h < 0) {
            openErr = ISMErr ? ISMErr : -1;
            stop = true;
            return;
        }
        for (int i = 100; !stop; ++i) {
            int32_t n = -1;
            if (ISMAddRec(h, SampleRecord(i).data(), &n) == 0) ++added;
        }
        ISMClose(h);
    });
    // The backups begin once the writer is under way.
    for (int waited = 0; added == 0 && !stop && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> made;
    for (int i = 0; i < 5 && !stop; ++i) {
        ToolRun r = RunTool({"backup", "bk", "--keep", "3"});
        EXPECT_EQ(r.status, 0) << r.err;
        if (r.status != 0) break;
        made.push_back(r.out.substr(std::string("backup made: ").size(), r.out.find('\n') - 13));
    }
    stop = true;
    writer.join();
    ASSERT_EQ(openErr.load(), 0) << "the writer beside the backups could not open the pair";
    ASSERT_EQ(made.size(), 5u);
    EXPECT_GT(added.load(), 0);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator("bk")) left.push_back(e.path().string());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left, std::vector<std::string>(made.begin() + 2, made.end()));
    for (const std::string& b : left) {
        ToolRun check = RunTool({"-d", b, "check"});
        EXPECT_EQ(check.status, 0) << b << "\n" << check.out << check.err;
        EXPECT_TRUE(fs::exists(b + "/maillst_.LOG")) << b;
    }

    // Put back: refused while the pair is open, then the backup's records,
    // the pair it replaced kept as .bak.
    const std::string pick = left.front();
    {
        int h = ISMOpen("maillst");
        ASSERT_GE(h, 0);
        EXPECT_EQ(RunTool({"restore-backup", pick}).status, 3);
        ISMClose(h);
    }
    const std::string before = ReadFile("maillst_.DAT");
    ToolRun put = RunTool({"restore-backup", pick});
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_EQ(ReadFile("maillst_.DAT"), ReadFile(pick + "/maillst_.DAT"));
    EXPECT_EQ(ReadFile("maillst_.DAT.bak"), before);
    EXPECT_EQ(RunTool({"check"}).status, 0);
}

// After forget no file beside the pair holds the person's name: not the
// data file, not the index (whose nodes keep a deleted key's bytes), not
// the log, not a side copy.
TEST(Forget, LeavesNoByteOfThePersonAnywhere) {
    ScratchDir dir;
    LogOn log;
    MakePair(20);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    const tool::RecordField& name = tool::MailFields[static_cast<size_t>(tool::Field::Name)];
    ASSERT_GE(ISMAddIndex(h, name.offset, name.width, 0), FIRST_USER_INDEX);
    tool::Record ann = SampleRecord(99);
    std::memset(ann.data() + name.offset, ' ', static_cast<size_t>(name.width));
    std::memcpy(ann.data() + name.offset, "Ann Archer", 10);
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, ann.data(), &n), 0);
    ASSERT_EQ(ISMUpdRec(h, WithCity(ann, "Austin").data(), n), 0);
    ASSERT_EQ(ISMClose(h), 0);
    WriteFile("more.csv", CsvOf(200, 3));
    ASSERT_EQ(RunTool({"import", "more.csv"}).status, 0);   // leaves a .bak that holds her
    ASSERT_TRUE(Has(AllBytes(), "Ann Archer"));

    ToolRun person = RunTool({"person", "--where", "name=Ann Archer"});
    ASSERT_EQ(person.status, 0) << person.err;
    EXPECT_TRUE(Has(person.out, "\"name\": \"Ann Archer\"")) << person.out;
    EXPECT_TRUE(Has(person.out, "\"operation\": \"update\"")) << person.out;

    // A backup elsewhere holds her, and forget says so.
    TestDir elsewhere("history_backups");
    ASSERT_EQ(RunTool({"backup", elsewhere.path()}).status, 0);

    ToolRun forget = RunTool({"forget", "--where", "name=Ann Archer"});
    ASSERT_EQ(forget.status, 0) << forget.err;
    EXPECT_TRUE(Has(forget.out, "1 record deleted")) << forget.out;
    EXPECT_TRUE(Has(forget.out, "these backups still hold them")) << forget.out;
    EXPECT_TRUE(Has(forget.out, elsewhere.path() + "/maillst-")) << forget.out;
    EXPECT_FALSE(Has(AllBytes(), "Ann Archer"));
    EXPECT_EQ(RunTool({"check"}).status, 0);
    EXPECT_EQ(LiveRecords().size(), 23u);
    EXPECT_TRUE(Has(RunTool({"history"}).out, "import")) << "the rest of the log stays";
}

}  // namespace
