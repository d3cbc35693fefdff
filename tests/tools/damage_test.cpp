// Hand-damaged files: for each kind of damage, check names it (status 1),
// dump and check end without a crash or a hang, and rebuild gives a pair
// that checks whole and holds every record the damage did not destroy,
// under its own number and with its bytes.
#include <functional>

#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"

namespace {

// The leaves of an index, in chain order, read from the file's bytes.
std::vector<uint32_t> LeafChain(FileBytes& idx, int index) {
    std::vector<uint32_t> out;
    // Block number 0 ends the chain. The cap of 1000 leaves ends the walk even where the links
    // loop.
    for (uint32_t b = IdxGet32(DescOf(idx, index) + IDD_FIRST_LEAF); b != 0 && out.size() < 1000;
         b = IdxGet32(idx.block(b) + IDN_NEXT))
        out.push_back(b);
    return out;
}

// Reads entries of 8 bytes, a 4-byte key and then the record number, so it fits only an index
// whose keys are 4 bytes long. Entry 2, for example, has its number 2 * 8 + 4 = 20 bytes past
// IDN_ENTRIES.
std::vector<int32_t> LeafNumbers(FileBytes& idx, uint32_t leaf) {
    std::vector<int32_t> out;
    int count = IdxGet16(idx.block(leaf) + IDN_COUNT);
    for (int j = 0; j < count; ++j)
        out.push_back(static_cast<int32_t>(IdxGet32(idx.block(leaf) + IDN_ENTRIES + j * 8 + 4)));
    return out;
}

// The pair every case starts from: 300 records; number 10 and every number
// of one whole leaf of IDX_RECNO deleted, so that IDX_FREE holds numbers and
// the emptied leaf lies on the free list of blocks.
struct Fixture {
    // Both files' whole contents, taken after the deletions; each test writes them into a scratch
    // directory of its own.
    std::string dat, idx;
    std::map<int32_t, tool::Record> live;
    std::vector<int32_t> freeNums;
    // Head of the free list in idx, and the block that held the emptied leaf.
    uint32_t freeBlock = 0;
};

// Built once, on the first call, and shared by the tests as const. The scratch directory lasts
// only as long as the lambda, which is why the files are kept as strings.
const Fixture& TheFixture() {
    static const Fixture f = [] {
        ScratchDir dir;
        Fixture fx;
        fx.live = MakePair(300, {10});
        FileBytes idx("maillst_.IDX");
        std::vector<uint32_t> leaves = LeafChain(idx, IDX_RECNO);
        // Cases below index the chain up to [2] after one leaf has been emptied, so fewer than
        // four leaves here would not be enough.
        EXPECT_GE(leaves.size(), 4u);
        std::vector<int32_t> gone = LeafNumbers(idx, leaves[1]);
        int h = ISMOpen("maillst");
        for (int32_t n : gone) {
            EXPECT_EQ(ISMDelRec(h, n), 0);
            fx.live.erase(n);
        }
        // The pair is closed before its files are read back, so the bytes kept are those of a
        // finished update.
        ISMClose(h);
        fx.freeNums = gone;
        fx.freeNums.push_back(10);
        FileBytes after("maillst_.IDX");
        fx.freeBlock = IdxGet32(after.at(IFH_FREE_HEAD));
        // Shows that deleting the numbers really released the whole leaf; the case that loops the
        // free list writes into this block.
        EXPECT_EQ(fx.freeBlock, leaves[1]);
        fx.dat = ReadFile("maillst_.DAT");
        fx.idx = ReadFile("maillst_.IDX");
        return fx;
    }();
    return f;
}

struct Damage {
    const char* name;
    // Edits the two images in memory only; the test saves them afterwards.
    std::function<void(FileBytes& idx, FileBytes& dat, const Fixture& fx)> apply;
    const char* complaint;   // a part of check's output
    // What the damage destroys or brings, for the records after rebuild.
    std::function<void(std::map<int32_t, tool::Record>& live, const Fixture& fx)> outcome = nullptr;
};

uint32_t BlockCount(FileBytes& idx) { return IdxGet32(idx.at(IFH_BLOCK_COUNT)); }

// Counts k from 0 in ascending order of number, and needs k below live.size(). The deletions leave
// gaps, so the result can be larger than k.
int32_t LiveNumber(const Fixture& fx, size_t k) {
    auto it = fx.live.begin();
    std::advance(it, static_cast<long>(k));
    return it->first;
}

// Drops `first` and everything above it; `first` itself need not be live.
void LoseFrom(std::map<int32_t, tool::Record>& live, int32_t first) {
    live.erase(live.lower_bound(first), live.end());
}

constexpr size_t kLen = maillist::kRecLen;
// Must stand before kDamages, which keeps a pointer into this string: objects in one source file
// are initialised in order of definition.
const std::string kNotWhole = "not a whole number of " + std::to_string(kLen) + "-byte records";

// Each row is applied to a fresh copy of the fixture, so rows don't affect one another. Names must
// still differ once CaseName has turned them into test names.
const Damage kDamages[] = {
    {"index file cut to half its blocks", [](FileBytes& idx, FileBytes&, const Fixture&) {
         // Dividing first keeps the length a whole number of blocks: a count of 9 leaves 4. The
         // header still claims the old count.
         idx.bytes.resize(BlockCount(idx) / 2 * IDX_BLOCK_SIZE);
     }, "shorter than its blockCount"},
    {"index file cut inside its header", [](FileBytes& idx, FileBytes&, const Fixture&) { idx.bytes.resize(100); },
     "too short for its header block"},
    {"index file empty", [](FileBytes& idx, FileBytes&, const Fixture&) { idx.bytes.clear(); },
     "the index file is 0 bytes long"},
    {"blockCount beyond the file", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut32(idx.at(IFH_BLOCK_COUNT), BlockCount(idx) + 5);
     }, "shorter than its blockCount"},
    // The largest blockCount offsets reach is a file too short for it; one
    // more lies beyond them.
    {"blockCount at the largest", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut32(idx.at(IFH_BLOCK_COUNT), IDX_MAX_BLOCKS);
     }, "shorter than its blockCount of 8388608 blocks"},
    {"blockCount past the largest", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut32(idx.at(IFH_BLOCK_COUNT), IDX_MAX_BLOCKS + 1);
     }, "blockCount 8388609 lies beyond what 32-bit offsets reach"},
    {"blockCount below the blocks in use", [](FileBytes& idx, FileBytes&, const Fixture&) {
         // With a count of 2 only blocks 0 and 1 are in range, so links to higher blocks break the
         // rule.
         IdxPut32(idx.at(IFH_BLOCK_COUNT), 2);
     }, "is not below blockCount 2"},
    {"a cycle in the leaf chain", [](FileBytes& idx, FileBytes&, const Fixture&) {
         auto leaves = LeafChain(idx, IDX_RECNO);
         // The last leaf's next link, normally 0, now leads back to the first, so a walk that
         // trusts the links alone would never end.
         IdxPut32(idx.block(leaves.back()) + IDN_NEXT, leaves.front());
     }, "the tree puts it between"},
    {"entryCount beyond maxKeys", [](FileBytes& idx, FileBytes&, const Fixture&) {
         // One more than the 61 entries that a key length of 4 allows.
         IdxPut16(idx.block(LeafChain(idx, IDX_RECNO)[2]) + IDN_COUNT, 62);
     }, "is not a node (kind 0, 62 entries)"},
    {"entryCount above the entries stored", [](FileBytes& idx, FileBytes&, const Fixture&) {
         uint8_t* leaf = idx.block(LeafChain(idx, IDX_RECNO)[2]);
         // Brings three slots past the real entries into the count. The sum has to stay within 61,
         // or the leaf would fall under the case above.
         IdxPut16(leaf + IDN_COUNT, static_cast<uint16_t>(IdxGet16(leaf + IDN_COUNT) + 3));
     }, "out of order"},
    {"two keys swapped in a leaf", [](FileBytes& idx, FileBytes&, const Fixture&) {
         uint8_t* e = idx.block(LeafChain(idx, IDX_RECNO)[0]) + IDN_ENTRIES;
         // Swaps whole 8-byte entries, so each key keeps its record number and only the order is
         // wrong.
         std::swap_ranges(e, e + 8, e + 8);
     }, "out of order"},
    {"a leaf naming the wrong parent", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut32(idx.block(LeafChain(idx, IDX_RECNO)[0]) + IDN_PARENT, LeafChain(idx, IDX_RECNO)[1]);
     }, "but is reached through"},
    {"the free list pointing at a live leaf", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut32(idx.at(IFH_FREE_HEAD), LeafChain(idx, IDX_RECNO)[0]);
     }, "reached twice"},
    {"a loop in the free list", [](FileBytes& idx, FileBytes&, const Fixture& fx) {
         // In a free block the IDN_PARENT field holds the link to the next free block, so this one
         // now follows itself.
         IdxPut32(idx.block(fx.freeBlock) + IDN_PARENT, fx.freeBlock);
     }, "reached twice (the free list)"},
    {"root beyond blockCount", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut32(DescOf(idx, IDX_RECNO) + IDD_ROOT, BlockCount(idx) + 3);
     }, "descriptor 2: root"},
    {"maxKeys that the key length does not give", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut16(DescOf(idx, IDX_RECNO) + IDD_MAX_KEYS, 10);
     }, "maxKeys 10, but key length 4 gives 61"},
    {"descriptor 2 not a standard index", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut16(DescOf(idx, IDX_RECNO) + IDD_KEY_OFFSET, 5);
     }, "descriptor 2 is not a standard index"},
    {"record length 0", [](FileBytes& idx, FileBytes&, const Fixture&) { IdxPut16(idx.at(IFH_REC_LEN), 0); },
     "record length of 0"},
    {"recCount one too high", [](FileBytes& idx, FileBytes&, const Fixture& fx) {
         IdxPut16(idx.at(IFH_REC_COUNT), static_cast<uint16_t>(fx.live.size() + 1));
     }, "recCount is"},
    {"nextRecNo below live numbers", [](FileBytes& idx, FileBytes&, const Fixture&) {
         IdxPut32(idx.at(IFH_NEXT_REC_NO), 250);
     }, "is live but nextRecNo is 250"},
    {"data file shorter than its numbers", [](FileBytes&, FileBytes& dat, const Fixture&) {
         // Slots count from 0, so numbers 0 to 199 survive while the index still lists higher
         // ones.
         dat.bytes.resize(200 * kLen);
     }, "is live but the data file has only 200 slots",
     [](std::map<int32_t, tool::Record>& live, const Fixture&) { LoseFrom(live, 200); }},
    {"data file ending in part of a record", [](FileBytes&, FileBytes& dat, const Fixture&) {
         // The 50 bytes left of slot 200 are no whole record, so the loss is the same as in the
         // case above.
         dat.bytes.resize(200 * kLen + 50);
     }, kNotWhole.c_str(),
     [](std::map<int32_t, tool::Record>& live, const Fixture&) { LoseFrom(live, 200); }},
    {"a live record's slot zeroed", [](FileBytes&, FileBytes& dat, const Fixture& fx) {
         std::memset(dat.at(size_t(LiveNumber(fx, 20)) * kLen), 0, kLen);
     }, "its slot holds filler",
     [](std::map<int32_t, tool::Record>& live, const Fixture& fx) { live.erase(LiveNumber(fx, 20)); }},
    {"a free number's slot holding a record", [](FileBytes&, FileBytes& dat, const Fixture&) {
         // Only the slot is written; the index still has 10 as free. Rebuild goes by what the data
         // file holds, so number 10 comes back as a live record.
         tool::Record r = SampleRecord(999);
         std::memcpy(dat.at(10 * kLen), r.data(), kLen);
     }, "free number 10 has a slot that holds a record",
     [](std::map<int32_t, tool::Record>& live, const Fixture&) { live[10] = SampleRecord(999); }},
};

class DamagedFiles : public ::testing::TestWithParam<size_t> {};

TEST_P(DamagedFiles, CheckNamesItAndRebuildMendsIt) {
    const Damage& d = kDamages[GetParam()];
    const Fixture& fx = TheFixture();
    ScratchDir dir;
    WriteFile("maillst_.DAT", fx.dat);
    WriteFile("maillst_.IDX", fx.idx);
    FileBytes idx("maillst_.IDX"), dat("maillst_.DAT");
    d.apply(idx, dat, fx);
    idx.save();
    dat.save();

    ToolRun check = RunTool({"check"}, "", 30);
    EXPECT_FALSE(check.timedOut) << d.name;
    EXPECT_EQ(check.status, 1) << d.name << "\n" << check.out << check.err;
    EXPECT_NE(check.out.find(std::string("damage: ")), std::string::npos) << d.name;
    EXPECT_NE(check.out.find(d.complaint), std::string::npos) << d.name << ": wanted \"" << d.complaint << "\" in\n"
                                                               << check.out;
    ToolRun dump = RunTool({"dump", "-r"}, "", 30);
    EXPECT_FALSE(dump.timedOut) << d.name;
    // Dump need only end in time with a status of at most 1; its output is not compared.
    EXPECT_LE(dump.status, 1) << d.name << ": " << dump.err;

    // Read just before rebuild, which must keep the index it found, byte for byte, as the .bak
    // file.
    std::string damagedIdx = ReadFile("maillst_.IDX");
    ToolRun rebuild = RunTool({"rebuild"}, "", 30);
    ASSERT_EQ(rebuild.status, 0) << d.name << ": " << rebuild.out << rebuild.err;
    EXPECT_EQ(ReadFile("maillst_.IDX.bak"), damagedIdx) << d.name;
    ToolRun again = RunTool({"check"}, "", 30);
    EXPECT_EQ(again.status, 0) << d.name << ":\n" << again.out;
    EXPECT_EQ(again.out.find("leak:"), std::string::npos) << d.name << ":\n" << again.out;

    // A copy, since the fixture is shared. Damage to the index alone has no outcome function,
    // because the records lie in the data file and all must come back.
    std::map<int32_t, tool::Record> want = fx.live;
    if (d.outcome) d.outcome(want, fx);
    EXPECT_EQ(LiveRecords(), want) << d.name;
}

std::string CaseName(const ::testing::TestParamInfo<size_t>& info) {
    std::string n;
    // Googletest names take only letters, digits and underscores: "record length 0" becomes
    // "record_length_0". The cast is needed because isalnum is undefined for negative char values.
    for (const char* c = kDamages[info.param].name; *c; ++c) n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

// The end of Range is exclusive, so the parameters are exactly the table's indices, and a new row
// is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(Table, DamagedFiles, ::testing::Range<size_t>(0, std::size(kDamages)), CaseName);

// The undamaged fixture itself checks whole, so that every complaint above
// comes from its damage.
TEST(DamagedFilesFixture, ChecksWhole) {
    const Fixture& fx = TheFixture();
    ScratchDir dir;
    WriteFile("maillst_.DAT", fx.dat);
    WriteFile("maillst_.IDX", fx.idx);
    ToolRun r = RunTool({"check"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("leak:"), std::string::npos) << r.out;
}

}  // namespace
