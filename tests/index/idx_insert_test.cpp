// idx_insert_test.cpp - insertion: the first root leaf, leaf and interior
// splits with their bytes, duplicates, the position, and the I/O counts.
#include "idx_test_util.h"

using namespace idxtest;

namespace {

class IdxInsert : public IdxTest {};

// The 8-byte entry j of a K = 4 node.
Bytes Entry4(const uint8_t* block, int j) {
    const uint8_t* p = block + IDN_ENTRIES + j * 8;
    return Bytes(p, p + 8);
}

Bytes Pair(uint32_t key, uint32_t rec) {
    auto k = Be32(key);
    Bytes e(k.begin(), k.end());
    e.resize(8);
    IdxPut32(e.data() + 4, rec);
    return e;
}

bool ZeroFrom(const uint8_t* block, int offset) {
    for (int i = offset; i < IDX_BLOCK_SIZE; ++i)
        if (block[i] != 0) return false;
    return true;
}

TEST_F(IdxInsert, TheFirstKeyMakesARootLeafInBlockOne) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    ASSERT_EQ(IDXAddKey(slot, index, Be32(0x11223344).data(), 0x55667788), 0);
    Bytes file = ReadFile(Path());
    ASSERT_EQ(file.size(), 1024u);
    Bytes want(512, 0);
    want[IDN_COUNT] = 1;
    Bytes e = Pair(0x11223344, 0x55667788);
    std::copy(e.begin(), e.end(), want.begin() + IDN_ENTRIES);
    EXPECT_EQ(Bytes(file.begin() + 512, file.end()), want);
    IndexDesc d = Desc(slot, index);
    EXPECT_EQ(d.root, 1u);
    EXPECT_EQ(d.firstLeaf, 1u);
    EXPECT_EQ(d.lastLeaf, 1u);
    EXPECT_EQ(d.curBlock, 1u);
    EXPECT_EQ(d.curIndex, 0);
    EXPECT_EQ(IdxGet32(file.data() + IFH_BLOCK_COUNT), 2u);
}

// With K = 4 (61 entries a node) the 62nd key splits the leaf 30/32 under a
// new interior root whose one entry is the 30th key.
TEST_F(IdxInsert, The62ndKeySplitsTheLeafUnderANewRoot) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    for (uint32_t v = 1; v <= 62; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(v).data(), 100 + v), 0);
    Bytes file = ReadFile(Path());
    ASSERT_EQ(file.size(), 4u * 512);
    const uint8_t* left = BlockOf(file, 1);
    const uint8_t* right = BlockOf(file, 2);
    const uint8_t* root = BlockOf(file, 3);

    IndexNode l = IdxDecodeNode(left), r = IdxDecodeNode(right);
    EXPECT_EQ(l.kind, 0);
    EXPECT_EQ(l.entryCount, 30);
    EXPECT_EQ(l.parentBlock, 3u);
    EXPECT_EQ(l.prevBlock, 0u);
    EXPECT_EQ(l.nextBlock, 2u);
    EXPECT_EQ(Entry4(left, 0), Pair(1, 101));
    EXPECT_EQ(Entry4(left, 29), Pair(30, 130));
    EXPECT_TRUE(ZeroFrom(left, IDN_ENTRIES + 30 * 8)) << "the vacated entries are cleared";

    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.entryCount, 32);
    EXPECT_EQ(r.parentBlock, 3u);
    EXPECT_EQ(r.prevBlock, 1u);
    EXPECT_EQ(r.nextBlock, 0u);
    EXPECT_EQ(r.firstChild, 130u) << "a split leaf carries its left neighbour's last value";
    EXPECT_EQ(Entry4(right, 0), Pair(31, 131));
    EXPECT_EQ(Entry4(right, 31), Pair(62, 162));
    EXPECT_TRUE(ZeroFrom(right, IDN_ENTRIES + 32 * 8));

    Bytes wantRoot(512, 0);
    wantRoot[IDN_KIND] = 1;
    wantRoot[IDN_COUNT] = 1;
    wantRoot[IDN_FIRST_CHILD] = 1;
    Bytes sep = Pair(30, 2);
    std::copy(sep.begin(), sep.end(), wantRoot.begin() + IDN_ENTRIES);
    EXPECT_EQ(Bytes(root, root + 512), wantRoot);

    IndexDesc d = Desc(slot, index);
    EXPECT_EQ(d.root, 3u);
    EXPECT_EQ(d.firstLeaf, 1u);
    EXPECT_EQ(d.lastLeaf, 2u);
    EXPECT_EQ(d.curBlock, 2u);
    EXPECT_EQ(d.curIndex, 31);
    EXPECT_EQ(Bytes(file.begin() + IFH_DESCS, file.begin() + IFH_DESCS + 30), [&] {
        Bytes b(30);
        IdxEncodeDesc(d, b.data());
        return b;
    }()) << "block 0 written last, with the new root and position";
}

// The inserted entry is the position whether it lands in the left or the
// right half of the split.
TEST_F(IdxInsert, ThePositionFollowsTheNewEntryThroughASplit) {
    struct Case {
        uint32_t key;   // the 62nd key, among the even keys 2..122
        uint32_t block;
    };
    for (Case c : {Case{5, 1}, Case{59, 1}, Case{61, 2}, Case{200, 2}}) {
        int index = -1;
        int slot = NewFile(4, 1, &index, "p" + std::to_string(c.key));
        for (uint32_t v = 1; v <= 61; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(2 * v).data(), static_cast<int32_t>(v)), 0);
        ASSERT_EQ(IDXAddKey(slot, index, Be32(c.key).data(), 999), 0);
        EXPECT_EQ(Desc(slot, index).curBlock, c.block) << c.key;
        uint8_t key[4];
        EXPECT_EQ(IDXCurKey(slot, index, key), 999) << c.key;
        EXPECT_EQ(key[3], static_cast<uint8_t>(c.key));
        IDXClose(slot);
    }
}

TEST_F(IdxInsert, EqualKeysStandNewestFirstAndAUniqueIndexRefusesThem) {
    int nonUnique = -1;
    int slot = NewFile(4, 0, &nonUnique);
    int unique = IDXAddIndex(slot, 0, 4, 1);
    auto x = Be32(77);
    for (int32_t rec : {1, 2, 3}) {
        ASSERT_EQ(IDXAddKey(slot, nonUnique, x.data(), rec), 0);
        ASSERT_EQ(IDXAddKey(slot, unique, Be32(static_cast<uint32_t>(rec)).data(), rec), 0);
    }
    uint8_t key[4];
    EXPECT_EQ(IDXFirstKey(slot, nonUnique, key), 3);
    EXPECT_EQ(IDXNextKey(slot, nonUnique, key), 2);
    EXPECT_EQ(IDXNextKey(slot, nonUnique, key), 1);

    ASSERT_EQ(IDXFindKey(slot, unique, 4, Be32(1).data()), 1);
    IndexDesc before = Desc(slot, unique);
    Bytes file = ReadFile(Path());
    long writes = FaultCount(FaultOp::Write);
    EXPECT_EQ(IDXAddKey(slot, unique, Be32(2).data(), 50), -1);
    EXPECT_EQ(IDXErr, IDXERR_DUPLICATE);
    EXPECT_EQ(FaultCount(FaultOp::Write), writes);
    EXPECT_EQ(ReadFile(Path()), file);
    EXPECT_EQ(Desc(slot, unique).curIndex, before.curIndex) << "the position stays";
}

TEST_F(IdxInsert, AKeyAboveAllGoesAfterTheLastEntryOfTheLastLeaf) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    for (uint32_t v = 1; v <= 100; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(v).data(), static_cast<int32_t>(v)), 0);
    ASSERT_EQ(IDXAddKey(slot, index, Be32(5000).data(), 5000), 0);
    uint8_t key[4];
    EXPECT_EQ(IDXLastKey(slot, index, key), 5000);
    EXPECT_EQ(Desc(slot, index).curBlock, Desc(slot, index).lastLeaf);
}

// The record manager keys its record-number index by the number's 4-byte
// image, least significant byte first, so numbers handed out in sequence
// land all over the tree and left nodes of interior splits split again.
// Each interior split leaves the left node a pointer to the child that
// became the right node's firstChild; if the left node's next split made
// that child name the wrong parent, the child's own next split would insert
// into the wrong node and keys would end out of order and unreachable
// (with K = 4 after about 8,000 numbers).
TEST_F(IdxInsert, RecordNumbersInSequenceKeepEveryChildWithItsParent) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    const int32_t n = 12000;
    for (int32_t rec = 0; rec < n; ++rec) {
        uint8_t image[4];
        IdxPut32(image, static_cast<uint32_t>(rec));
        ASSERT_EQ(IDXAddKey(slot, index, image, rec), 0) << rec;
    }
    EXPECT_EQ(TreeDepth(slot, index), 3);
    IdxCheckReport rep = ExpectWhole(slot);
    EXPECT_EQ(rep.entries, n);
    EXPECT_EQ(rep.leaks, 0);
    for (int32_t rec = 0; rec < n; rec += 7) {
        uint8_t image[4];
        IdxPut32(image, static_cast<uint32_t>(rec));
        ASSERT_EQ(IDXFindKey(slot, index, 4, image), rec) << rec;
    }
}

// The counts a later performance task compares with: an insertion without
// a split reads one block per level and writes the leaf and block 0.
TEST_F(IdxInsert, AnInsertionWithoutASplitReadsEachLevelAndWritesTwoBlocks) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    for (uint32_t v = 1; v <= 3000; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(v * 2).data(), static_cast<int32_t>(v)), 0);
    int depth = TreeDepth(slot, index);
    ASSERT_EQ(depth, 3);
    long reads = FaultCount(FaultOp::Read), writes = FaultCount(FaultOp::Write);
    ASSERT_EQ(IDXAddKey(slot, index, Be32(3).data(), 1), 0);   // into a leaf holding 30 of 61
    EXPECT_EQ(FaultCount(FaultOp::Read) - reads, depth);
    EXPECT_EQ(FaultCount(FaultOp::Write) - writes, 2);
}

}  // namespace
