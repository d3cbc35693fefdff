// rebuild: the new index made from the data file alone.
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"

namespace {

constexpr size_t kLen = maillist::kRecLen;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The descriptor is zeroed first and the call's result is not looked at, so an index number the
// call fills nothing in for reads as key length 0, which the tests below take to mean that no
// index is there.
IndexDesc DescAfter(int h, int i) {
    IndexDesc d{};
    ISMGetIndexDesc(h, i, &d);
    return d;
}

TEST(Rebuild, EveryRecordKeepsItsNumberAndFreeSlotsBecomeFreeNumbers) {
    ScratchDir dir;
    // The deleted numbers include both ends of the file. The highest live record is 398, so the
    // nextRecNo of 400 has to come from the count of slots, not from the last live record.
    auto live = MakePair(400, {0, 1, 256, 300, 399});
    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "rebuilt maillst_.IDX: 395 live records, 5 free numbers, nextRecNo 400")) << r.out;
    EXPECT_EQ(LiveRecords(), live);
    EXPECT_EQ(RunTool({"check"}).status, 0);

    // The counters and the free list work as the record manager expects:
    // free numbers by their keys, the number's bytes least significant first
    // (0, 256 = 00 01, 1 = 01 00, 300 = 2C 01, 399 = 8F 01), then new ones.
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    IndexFileSlot hdr{};
    ISMGetHeader(h, &hdr);
    EXPECT_EQ(IdxGet16(hdr.header + IFH_REC_COUNT), 395);
    EXPECT_EQ(IdxGet32(hdr.header + IFH_NEXT_REC_NO), 400u);
    // The five free numbers are used up first; the sixth add finds none left and takes nextRecNo,
    // 400.
    for (int32_t want : {0, 256, 1, 300, 399, 400}) {
        tool::Record rec = SampleRecord(want + 7000);
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
        EXPECT_EQ(n, want);
    }
    ISMClose(h);
    EXPECT_EQ(RunTool({"check"}).status, 0);
}

TEST(Rebuild, RemakesTheUserIndexesAtTheirNumbersAndFillsThem) {
    ScratchDir dir;
    auto live = MakePair(120, {5});
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    // 3 removed and given to a user index, 4 unique over the name, 5 made
    // and removed again (a gap), 6 over city and state, not unique.
    ASSERT_EQ(ISMDelIndex(h, IDX_SPARE), 0);
    // ISMAddIndex returns the number it gave the index, and the checks below depend on these exact
    // numbers: the 3 just freed is used before 4.
    ASSERT_EQ(ISMAddIndex(h, 143, 12, 0), 3);
    ASSERT_EQ(ISMAddIndex(h, 4, 30, 1), 4);
    ASSERT_EQ(ISMAddIndex(h, 131, 12, 0), 5);
    ASSERT_EQ(ISMAddIndex(h, 94, 27, 0), 6);
    ASSERT_EQ(ISMDelIndex(h, 5), 0);
    IndexDesc before[IDX_MAX_INDEXES];
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) before[i] = DescAfter(h, i);
    // The handle has to be closed before the tool runs, because rebuild refuses a pair that is in
    // use.
    ISMClose(h);

    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ToolRun c = RunTool({"check"});
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_FALSE(Has(c.out, "leak:")) << c.out;

    h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    // Every number is compared, the unused ones too, so the gap at 5 must still be a gap and index
    // 6 must not have moved down into it.
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        IndexDesc d = DescAfter(h, i);
        EXPECT_EQ(d.keyLen, before[i].keyLen) << i;
        EXPECT_EQ(d.keyOffset, before[i].keyOffset) << i;
        EXPECT_EQ(d.unique != 0, before[i].unique != 0) << i;
    }
    // Keyed reads find the records through the remade indexes.
    tool::Record probe = live.at(77);
    EXPECT_EQ(ISMReadKey(h, 4, 30, probe.data()), 77);
    EXPECT_EQ(probe, live.at(77));
    tool::Record city{};
    // Only the first 11 bytes of the 27-byte key are given, so the read lands on the first entry
    // of the run of keys that begin with Springfield, whatever follows in the key.
    std::memcpy(city.data() + 94, "Springfield", 11);
    int32_t n = ISMReadKey(h, 6, 11, city.data());
    long count = 0;
    for (; n >= 0; n = ISMReadNext(h, 6, city.data())) {
        // The index goes on past the run into other cities, so the walk stops at the first record
        // whose city differs, or when ISMReadNext returns a negative number at the end.
        if (std::memcmp(city.data() + 94, "Springfield", 11) != 0) break;
        EXPECT_EQ(city, live.at(n));
        ++count;
    }
    EXPECT_EQ(count, 59);   // the odd numbers 1..119 but the deleted 5
    ISMClose(h);
}

TEST(Rebuild, LeavesOutAUniqueIndexWhoseKeyTheRecordsRepeat) {
    ScratchDir dir;
    MakePair(20);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ASSERT_EQ(ISMAddIndex(h, 4, 30, 1), 4);
    ISMClose(h);
    // Record 9 gets record 3's name behind the record manager's back.
    FileBytes dat("maillst_.DAT");
    std::memcpy(dat.at(9 * kLen + 4), dat.at(3 * kLen + 4), 30);
    dat.save();
    EXPECT_EQ(RunTool({"check"}).status, 1);

    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "index 4 is unique, but records 3 and 9 share its key; it is not made again")) << r.out;
    EXPECT_EQ(RunTool({"check"}).status, 0);
    h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    EXPECT_EQ(DescAfter(h, 4).keyLen, 0);
    ISMClose(h);
}

TEST(Rebuild, KeepsTheOldIndexAndReplacesAnOlderBackup) {
    ScratchDir dir;
    MakePair(30);
    WriteFile("maillst_.IDX.bak", "an older backup");
    WriteFile("maillst_.IDX.new", "left by a rebuild that was cut short");
    // Read before the rebuild, since afterwards these bytes should be found only under the .bak
    // name.
    std::string old = ReadFile("maillst_.IDX");
    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "the old index is kept as maillst_.IDX.bak")) << r.out;
    EXPECT_EQ(ReadFile("maillst_.IDX.bak"), old);
    EXPECT_FALSE(fs::exists("maillst_.IDX.new"));
    // The mask leaves the nine read, write and execute bits, so the mode must be exactly 0600,
    // with nothing for group or others.
    EXPECT_EQ(fs::status("maillst_.IDX").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Rebuild, MakesAMissingIndexFile) {
    ScratchDir dir;
    // With the index gone, only the slot in the data file can show that record 3 was deleted.
    auto live = MakePair(70, {3});
    fs::remove("maillst_.IDX");
    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Has(r.out, "backup"));
    EXPECT_FALSE(fs::exists("maillst_.IDX.bak"));
    EXPECT_EQ(RunTool({"check"}).status, 0);
    EXPECT_EQ(LiveRecords(), live);
}

TEST(Rebuild, KeepsAnIncompleteLastRecordOutAndItsBytesAside) {
    ScratchDir dir;
    auto live = MakePair(10);
    std::string dat = ReadFile("maillst_.DAT");
    std::string tail = "half a record";
    WriteFile("maillst_.DAT", dat + tail);
    // One such file is kept, the newest: the earlier one goes once the new
    // one is on the disk.
    WriteFile("maillst_.DAT.partial", "from an earlier rebuild");
    WriteFile("maillst_.DAT.partial.1", "from an older version");
    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "13 bytes of an incomplete record; they are kept in maillst_.DAT.partial\n")) << r.out;
    EXPECT_EQ(ReadFile("maillst_.DAT.partial"), tail);
    EXPECT_FALSE(fs::exists("maillst_.DAT.partial.1"));
    EXPECT_FALSE(fs::exists("maillst_.DAT.partial.new"));
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    EXPECT_EQ(RunTool({"check"}).status, 0);
    EXPECT_EQ(LiveRecords(), live);
}

// A slot of all zero bytes is taken for a free slot, whatever the old
// index said: the program never stores such a record.
TEST(Rebuild, CountsAllZeroSlotsAsFree) {
    ScratchDir dir;
    auto live = MakePair(8);
    FileBytes dat("maillst_.DAT");
    std::memset(dat.at(4 * kLen), 0, kLen);
    dat.save();
    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "record 4 was live in the old index, but the data file holds no record for it")) << r.out;
    live.erase(4);
    EXPECT_EQ(LiveRecords(), live);
    ToolRun c = RunTool({"check"});
    EXPECT_TRUE(Has(c.out, "whole: 7 live records, 1 free numbers")) << c.out;
}

// recCount is 16 bits wide: 65,537 live records give 1, and check compares
// modulo 65,536.
TEST(Rebuild, RecCountWrapsPast65535) {
    ScratchDir dir;
    tool::Record rec = SampleRecord(1);
    std::string one(reinterpret_cast<const char*>(rec.data()), kLen), all;
    for (int i = 0; i < 65537; ++i) all += one;
    WriteFile("maillst_.DAT", all);
    ToolRun r = RunTool({"rebuild"});
    ASSERT_EQ(r.status, 0) << r.err;
    FileBytes idx("maillst_.IDX");
    EXPECT_EQ(IdxGet16(idx.at(IFH_REC_COUNT)), 1);
    EXPECT_EQ(IdxGet32(idx.at(IFH_NEXT_REC_NO)), 65537u);
    ToolRun c = RunTool({"check"});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_TRUE(Has(c.out, "whole: 65537 live records")) << c.out;

    IdxPut16(idx.at(IFH_REC_COUNT), 65535);
    idx.save();
    c = RunTool({"check"});
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(Has(c.out, "damage: recCount is 65535, but 65537 records are live (1 modulo 65536)")) << c.out;
}

}  // namespace
