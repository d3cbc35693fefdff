// Every byte a text field can hold leaves the pair by export, in UTF-8 by
// default, and comes back by import as the same byte: the letters with
// accents, the Greek and the line-drawing characters of code page 437 alike.
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"

namespace {

// Two records whose text fields hold the bytes 0x21 to 0xFF once each, in
// order, every field full to its last byte (so no blank is trimmed as
// padding), and a blank between letters in the last field.  0x7F, a
// control byte, is left out: import refuses it.
std::vector<tool::Record> RecordsOfEveryByte() {
    std::vector<tool::Record> recs;
    unsigned next = 0x21;
    while (next <= 0xFF) {
        tool::Record rec{};
        rec.fill(' ');
        rec[0] = rec[1] = rec[2] = 0;
        rec[3] = static_cast<uint8_t>(recs.size() + 1);
        for (int f = 1; f < tool::kFieldCount; ++f) {
            const tool::RecordField& field = tool::MailFields[static_cast<size_t>(f)];
            for (int i = 0; i < field.width && next <= 0xFF; ++i) {
                if (next == 0x7F) ++next;
                rec[static_cast<size_t>(field.offset + i)] = static_cast<uint8_t>(next++);
            }
        }
        recs.push_back(rec);
    }
    // A blank inside a field is the field's own, not padding.
    recs.back()[4 + 1] = ' ';
    return recs;
}

TEST(ToolStoredBytes, ExportThenImportGivesBackEveryByte) {
    ScratchDir dir;
    const std::vector<tool::Record> recs = RecordsOfEveryByte();
    ASSERT_EQ(recs.size(), 2u);
    {
        int h = ISMCreate("maillst", tool::kRecLen);
        ASSERT_GE(h, 0);
        for (tool::Record rec : recs) {
            int32_t n = -1;
            ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
        }
        ASSERT_EQ(ISMClose(h), 0);
    }
    ToolRun exp = RunTool({"export", "-o", "all.csv"});
    ASSERT_EQ(exp.status, 0) << exp.err;
    const std::string csv = ReadFile("all.csv");
    // UTF-8 by default: é (0x82), the double-line corner (0xC9), beta (0xE1).
    EXPECT_NE(csv.find("\xC3\xA9"), std::string::npos);
    EXPECT_NE(csv.find("\xE2\x95\x94"), std::string::npos);
    EXPECT_NE(csv.find("\xC3\x9F"), std::string::npos);

    fs::create_directory("back");
    ToolRun imp = RunTool({"-d", "back", "import", "-c", "all.csv"});
    ASSERT_EQ(imp.status, 0) << imp.out << imp.err;
    fs::current_path("back");
    std::map<int32_t, tool::Record> live = LiveRecords();
    fs::current_path("..");
    ASSERT_EQ(live.size(), recs.size());
    size_t i = 0;
    for (const auto& [n, rec] : live) {
        SCOPED_TRACE("record " + std::to_string(n));
        for (int f = 1; f < tool::kFieldCount; ++f) {
            const tool::RecordField& field = tool::MailFields[static_cast<size_t>(f)];
            std::string want(reinterpret_cast<const char*>(recs[i].data()) + field.offset, field.width);
            std::string got(reinterpret_cast<const char*>(rec.data()) + field.offset, field.width);
            EXPECT_EQ(got, want) << field.name;
        }
        ++i;
    }
}

}  // namespace
