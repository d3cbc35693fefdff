// The tool on a pair of wide records: the kind told from the pair, the
// commands that read classic records only refusing it by name, and the
// commands that mend the files keeping its record length and its tag.
#include "tests/tools/tool_fixture.h"
#include "maillist/pair_kind.h"
#include "maillist/utf8_field.h"

namespace {

using maillist::kWideKind;
using maillist::kWideRecLen;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> WideRecord(int i) {
    std::vector<uint8_t> r(kWideRecLen);
    std::vector<std::string> t(kWideKind.fields.size());
    t[0] = std::to_string(i);
    t[1] = "\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87 " + std::to_string(i);   // Łukasz Żółć
    t[8] = "Pozna\xC5\x84";
    t[11] = "PL";
    maillist::FieldError e;
    EXPECT_TRUE(maillist::RecordFromUtf8Texts(kWideKind, t, r.data(), e)) << e.message;
    return r;
}

// A wide pair of `count` records, made through the record manager as the
// tool's create will make it.
void MakeWidePair(int count) {
    int h = ISMCreate("maillst", kWideRecLen, maillist::KindTag(kWideKind));
    ASSERT_GE(h, 0);
    for (int i = 0; i < count; ++i) {
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, WideRecord(i).data(), &n), 0);
    }
    ASSERT_EQ(ISMClose(h), 0);
}

TEST(WidePair, TheKindIsToldFromThePair) {
    ScratchDir dir;
    MakeWidePair(3);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    std::string why;
    EXPECT_EQ(tool::KindOfOpenPair(h, why), &kWideKind) << why;
    ISMClose(h);
    tool::Options opt;
    opt.base = "maillst";
    int err = -1;
    EXPECT_EQ(tool::KindForRepair(opt, &err), &kWideKind);
    EXPECT_EQ(err, 0);

    // The same length without the tag is no wide pair.
    FileBytes idx("maillst_.IDX");
    IdxPut32(idx.at(IFH_KIND_TAG), 0);
    idx.save();
    h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    EXPECT_EQ(tool::KindOfOpenPair(h, why), nullptr);
    EXPECT_EQ(why, "records of 1536 bytes without the wide record's tag");
    ISMClose(h);
    EXPECT_EQ(tool::KindForRepair(opt, &err), &maillist::kClassicKind);
    // No index file at all: the data file tells (its records are wide).
    fs::remove("maillst_.IDX");
    EXPECT_EQ(tool::KindForRepair(opt, &err), &kWideKind);
    EXPECT_EQ(err, 0);
    // ... and a classic data file is classic, as a rebuild has always taken it.
    fs::resize_file("maillst_.DAT", 158 * 3);
    EXPECT_EQ(tool::KindForRepair(opt, &err), &maillist::kClassicKind);
}

// A command that reads classic records only (KindsRead::Classic, the
// default of OpenPair and OpenReader) says so and reads nothing: never a
// 1536-byte record in a 158-byte buffer.
TEST(WidePair, ClassicOnlyOpensRefuseItByName) {
    ScratchDir dir;
    MakeWidePair(3);
    const std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    tool::Options opt;
    for (bool reader : {true, false}) {
        int h = -2;
        ToolRun r = RunWithIo([&](tool::Io& io) {
            h = reader ? tool::OpenReader(io, "demo", opt) : tool::OpenPair(io, "demo", opt, false);
            return h < 0 ? 1 : 0;
        });
        EXPECT_EQ(h, -1) << reader;
        EXPECT_TRUE(Has(r.err, "holds wide records, which demo does not read yet")) << r.err;
        if (h >= 0) ISMClose(h);
        // Either kind: opened.
        r = RunWithIo([&](tool::Io& io) {
            h = reader ? tool::OpenReader(io, "demo", opt, tool::KindsRead::Any)
                       : tool::OpenPair(io, "demo", opt, false, tool::KindsRead::Any);
            return h < 0 ? 1 : 0;
        });
        EXPECT_GE(h, 0) << r.err;
        if (h >= 0) ISMClose(h);
    }
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    EXPECT_EQ(ReadFile("maillst_.IDX"), idx);
}

// check takes the wide record's length; rebuild makes the index again with
// it and keeps the tag, the data file untouched.
TEST(WidePair, CheckAndRebuildKeepItsLengthAndTag) {
    ScratchDir dir;
    MakeWidePair(50);
    ToolRun c = RunTool({"check"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_FALSE(Has(c.out, "record length")) << c.out;

    const std::string dat = ReadFile("maillst_.DAT");
    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "50 live records")) << r.out;
    EXPECT_FALSE(Has(r.out, "record length")) << r.out;
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    FileBytes idx("maillst_.IDX");
    EXPECT_EQ(IdxGet16(idx.at(IFH_REC_LEN)), kWideRecLen);
    EXPECT_EQ(IdxGet32(idx.at(IFH_KIND_TAG)), maillist::KindTag(kWideKind));
    EXPECT_EQ(RunTool({"check"}).status, 0);

    // dump shows the kind and reads the records at their length.
    ToolRun d = RunTool({"dump", "--records"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(Has(d.out, "kindTag     0x00014457 (wide record, layout version 1)")) << d.out;
    EXPECT_TRUE(Has(d.out, "50 slots of 1536 bytes")) << d.out;
    EXPECT_TRUE(Has(d.out, "record 49\n  entry     49\n  name      \\xC5\\x81ukasz")) << d.out;
    EXPECT_TRUE(Has(d.out, "  country   PL\n")) << d.out;
}

// An index whose block 0 names no record length (cut short, or zeros): the
// data file tells the kind, so the open, the reader, check and rebuild take
// a wide pair's records at their length and keep its tag.  79 wide records
// are 768 classic ones long, where only the records' shape tells.
TEST(WidePair, AnIndexThatCannotSayIsMendedFromWhatTheDataFileTells) {
    struct Damage {
        const char* what;
        void (*harm)();
    };
    const Damage damages[] = {
        {"index file empty", [] { fs::resize_file("maillst_.IDX", 0); }},
        {"block 0 cut short", [] { fs::resize_file("maillst_.IDX", 100); }},
        {"block 0 zeros", [] {
             FileBytes idx("maillst_.IDX");
             std::fill(idx.at(0), idx.at(IDX_BLOCK_SIZE), 0);
             idx.save();
         }},
    };
    auto kindOnDisk = [] {
        FileBytes idx("maillst_.IDX");
        return std::make_pair(int{IdxGet16(idx.at(IFH_REC_LEN))}, IdxGet32(idx.at(IFH_KIND_TAG)));
    };
    const auto wide = std::make_pair(int{kWideRecLen}, maillist::KindTag(kWideKind));
    for (const Damage& d : damages) {
        for (int count : {5, 79}) {
            SCOPED_TRACE(std::string(d.what) + ", " + std::to_string(count) + " records");
            ScratchDir dir;
            MakeWidePair(count);
            const std::string dat = ReadFile("maillst_.DAT");
            const std::string idx = ReadFile("maillst_.IDX");

            // check finds the damage, rebuild mends it as a wide pair.
            d.harm();
            ToolRun c = RunTool({"check"});
            EXPECT_EQ(c.status, 1) << c.out << c.err;
            ToolRun r = RunTool({"rebuild"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_TRUE(Has(r.out, std::to_string(count) + " live records")) << r.out;
            EXPECT_EQ(kindOnDisk(), wide);
            EXPECT_EQ(RunTool({"check"}).status, 0);

            // A reader reads the records through an index of its own; the
            // pair is left as it was.
            WriteFile("maillst_.IDX", idx);
            d.harm();
            const std::string harmed = ReadFile("maillst_.IDX");
            ToolRun e = RunTool({"export"});
            EXPECT_EQ(e.status, 0) << e.err;
            EXPECT_TRUE(Has(e.out, "Pozna\xC5\x84")) << e.out;
            EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '\n'), count + 1) << e.out;
            EXPECT_EQ(ReadFile("maillst_.IDX"), harmed);

            // A writer's open mends it.
            ToolRun i = RunTool({"import"}, "name\nAnn\n");
            EXPECT_EQ(i.status, 0) << i.err;
            EXPECT_TRUE(Has(i.err, "index mended from the data file")) << i.err;
            EXPECT_EQ(kindOnDisk(), wide);
            EXPECT_EQ(ReadFile("maillst_.DAT").substr(0, dat.size()), dat);
            EXPECT_EQ(RunTool({"check"}).status, 0);
        }
    }
    // The classic pair as long as 79 wide records stays classic.
    ScratchDir dir;
    MakePair(768);
    const std::string dat = ReadFile("maillst_.DAT");
    ASSERT_EQ(dat.size() % kWideRecLen, 0u);
    damages[2].harm();
    ToolRun r = RunTool({"rebuild"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(kindOnDisk(), std::make_pair(int{maillist::kRecLen}, 0u));
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    EXPECT_EQ(LiveRecords().size(), 768u);
}

// The setting for new pairs, for the length of a test.
struct RecordSetting {
    explicit RecordSetting(const char* value) { setenv("TALLOWAY_RECORD", value, 1); }
    ~RecordSetting() { unsetenv("TALLOWAY_RECORD"); }
};

const std::string kHeader =
    "entry,name,given_name,family_name,organization,address1,address2,address3,city,region,postal_code,country,"
    "phone,mobile,fax,email,type,do_not_mail,changed\r\n";
// Łukasz Żółć of Żabka Polska, ul. Stanisława Żółkiewskiego 12, 61-001 Poznań.
const std::string kPolish =
    "1,\xC5\x81ukasz \xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,\xC5\x81ukasz,\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87,"
    "\xC5\xBB" "abka Polska sp. z o.o.,ul. Stanis\xC5\x82" "awa \xC5\xBB\xC3\xB3\xC5\x82kiewskiego 12,,,"
    "Pozna\xC5\x84,wielkopolskie,61-001,PL,+48 61 123 45 67,+48 600 100 200,,lukasz@example.pl,VIP,Y,2027-01-03\r\n";

TEST(WidePair, ImportCreatesOfTheSettingsKindAndExportGivesItBack) {
    ScratchDir dir;
    {
        RecordSetting wide("wide");
        // Columns in any order and case; those left out stay empty.  A
        // refused row names its line and field, and nothing is added.
        ToolRun r = RunTool({"import", "--create"},
                            "EMAIL,name,Country,city\nann@example.se,Ann Lind,se,G\xC3\xB6teborg\nb@x.no,Bob,Narnia,Oslo\n");
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(Has(r.err, "line 3, field 3 (Country): country: \"Narnia\" is neither an ISO 3166-1 country "
                               "code nor the name of a country; nothing was added")) << r.err;
        EXPECT_FALSE(fs::exists("maillst_.DAT") && fs::file_size("maillst_.DAT") > 0);

        r = RunTool({"import", "--create"}, "EMAIL,name,Country,city\nann@example.se,Ann Lind,se,G\xC3\xB6teborg\n");
        ASSERT_EQ(r.status, 0) << r.err;
        r = RunTool({"import"}, kHeader + kPolish);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    FileBytes idx("maillst_.IDX");
    EXPECT_EQ(IdxGet16(idx.at(IFH_REC_LEN)), kWideRecLen);
    EXPECT_EQ(IdxGet32(idx.at(IFH_KIND_TAG)), maillist::KindTag(kWideKind));
    ToolRun e = RunTool({"export"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, kHeader + ",Ann Lind,,,,,,,G\xC3\xB6teborg,,,SE,,,,ann@example.se,,,\r\n" + kPolish);
    EXPECT_EQ(RunTool({"check"}).status, 0);

    // Exported, then imported into a new wide pair: the same records, byte
    // for byte.
    const std::string dat = ReadFile("maillst_.DAT");
    WriteFile("out.csv", e.out);
    {
        RecordSetting wide("WIDE");
        ASSERT_EQ(RunTool({"import", "--create", "-b", "again", "out.csv"}).status, 0);
    }
    EXPECT_EQ(ReadFile("again___.DAT"), dat);

    // A text too long for its field is refused, naming line and field.
    const std::string before = ReadFile("maillst_.DAT");
    ToolRun r = RunTool({"import"}, "name\n" + std::string(121, 'n') + "\n");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Has(r.err, "line 2, field 1 (name): name: 121 bytes in UTF-8, more than its 120 (--truncate cuts it); "
                           "nothing was added")) << r.err;
    EXPECT_EQ(ReadFile("maillst_.DAT"), before);
    ASSERT_EQ(RunTool({"import", "--truncate"}, "name\n" + std::string(121, 'n') + "\n").status, 0);
}

TEST(WidePair, WithoutTheSettingANewPairIsClassic) {
    ScratchDir dir;
    ASSERT_EQ(RunTool({"import", "--create"}, "name\nAnn\n").status, 0);
    EXPECT_EQ(IdxGet16(FileBytes("maillst_.IDX").at(IFH_REC_LEN)), maillist::kRecLen);
    EXPECT_EQ(IdxGet32(FileBytes("maillst_.IDX").at(IFH_KIND_TAG)), 0u);

    RecordSetting odd("broad");
    ToolRun r = RunTool({"import", "--create", "-b", "other"}, "name\nAnn\n");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Has(r.err, "cannot create the pair: TALLOWAY_RECORD=broad is neither classic nor wide")) << r.err;
    EXPECT_FALSE(fs::exists("other___.DAT"));
}

}  // namespace
