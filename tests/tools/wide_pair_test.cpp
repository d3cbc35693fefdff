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
    // No index file at all: classic, as a rebuild has always made it.
    fs::remove("maillst_.IDX");
    EXPECT_EQ(tool::KindForRepair(opt, &err), &maillist::kClassicKind);
    EXPECT_EQ(err, 0);
}

// A command that reads classic records only says so and reads nothing:
// never a 1536-byte record in a 158-byte buffer.
TEST(WidePair, ClassicOnlyCommandsRefuseItByName) {
    ScratchDir dir;
    MakeWidePair(3);
    const std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export"}, {"duplicates"}, {"labels"}, {"index", "list"}}) {
        ToolRun r = RunTool(args);
        EXPECT_NE(r.status, 0) << args[0];
        EXPECT_TRUE(Has(r.err, "holds wide records, which " + args[0] + " does not read yet")) << r.err;
        EXPECT_EQ(r.out, "") << args[0];
    }
    ToolRun r = RunTool({"import"}, "name\nAnn\n");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(Has(r.err, "holds wide records, which import does not read yet")) << r.err;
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
}

}  // namespace
