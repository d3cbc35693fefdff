// idx_delete_test.cpp - deletion: finding the pair among equal keys, the
// position it leaves, an index emptied to nothing, and leaves emptied
// under interior nodes, which are freed so no walk passes over them.
#include "idx_test_util.h"

using namespace idxtest;

namespace {

class IdxDelete : public IdxTest {
protected:
    int slot = -1;
    int index = -1;

    void Fill(uint32_t from, uint32_t to, int unique = 1) {
        if (slot < 0) slot = NewFile(4, unique, &index);
        for (uint32_t v = from; v <= to; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(v).data(), static_cast<int32_t>(v)), 0);
    }

    int Del(uint32_t v) { return IDXDelKey(slot, index, Be32(v).data(), static_cast<int32_t>(v)); }
};

TEST_F(IdxDelete, AnAbsentKeyIsNotFound) {
    Fill(1, 10);
    EXPECT_EQ(Del(11), -1);
    EXPECT_EQ(IDXErr, IDXERR_NOT_FOUND);
    EXPECT_EQ(IDXFindKey(slot, index, 4, Be32(10).data()), 10);
}

// Key X for records 7, 5 and 9, in that order in the leaf.
TEST_F(IdxDelete, TheRecordNumberIsFoundAmongEqualKeys) {
    slot = NewFile(4, 0, &index);
    auto x = Be32(42);
    for (int32_t rec : {9, 5, 7}) ASSERT_EQ(IDXAddKey(slot, index, x.data(), rec), 0);
    ASSERT_EQ(IDXAddKey(slot, index, Be32(43).data(), 1), 0);
    auto buf = x;
    EXPECT_EQ(IDXDelKey(slot, index, buf.data(), 4), -1);
    EXPECT_EQ(IDXErr, IDXERR_NOT_FOUND);
    EXPECT_EQ(buf, Be32(43)) << "the buffer holds the key that ended the run";
    uint8_t key[4];
    EXPECT_EQ(IDXCurKey(slot, index, key), 1) << "the position is where the stepping stopped";
    buf = x;
    ASSERT_EQ(IDXDelKey(slot, index, buf.data(), 9), 0);
    EXPECT_EQ(IDXFirstKey(slot, index, key), 7);
    EXPECT_EQ(IDXNextKey(slot, index, key), 5);
    EXPECT_EQ(IDXNextKey(slot, index, key), 1);
}

TEST_F(IdxDelete, RemovingTheOnlyEntryEmptiesTheIndexAndFreesItsBlock) {
    Fill(1, 1);
    int other = IDXAddIndex(slot, 0, 4, 1);
    ASSERT_EQ(Del(1), 0);
    IndexDesc d = Desc(slot, index);
    EXPECT_EQ(d.root, 0u);
    EXPECT_EQ(d.firstLeaf, 0u);
    EXPECT_EQ(d.lastLeaf, 0u);
    EXPECT_EQ(d.curBlock, 0u) << "no position on a freed block";
    uint8_t key[4];
    EXPECT_EQ(IDXFirstKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    ASSERT_EQ(IDXAddKey(slot, other, Be32(5).data(), 5), 0);
    EXPECT_EQ(Desc(slot, other).root, 1u) << "the freed block is handed out first";
    ExpectWhole(slot);
}

TEST_F(IdxDelete, RemovingFromTheMiddleShiftsTheLaterEntriesDown) {
    Fill(1, 5);
    ASSERT_EQ(Del(3), 0);
    Bytes leaf = Block(slot, 1);
    EXPECT_EQ(IdxDecodeNode(leaf.data()).entryCount, 4);
    const uint32_t want[] = {1, 2, 4, 5};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(IdxGet32(leaf.data() + IDN_ENTRIES + j * 8 + 4), want[j]);
    for (int i = IDN_ENTRIES + 4 * 8; i < 512; ++i) ASSERT_EQ(leaf[static_cast<size_t>(i)], 0) << i;
    uint8_t key[4];
    EXPECT_EQ(IDXCurKey(slot, index, key), 4) << "on the follower";
    EXPECT_EQ(IDXPrevKey(slot, index, key), 2);
}

TEST_F(IdxDelete, RemovingTheLastEntryLeavesThePositionPastTheEnd) {
    Fill(1, 200);
    ASSERT_EQ(Del(200), 0);
    uint8_t key[4];
    EXPECT_EQ(IDXCurKey(slot, index, key), -1);
    EXPECT_EQ(IDXNextKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    EXPECT_EQ(IDXPrevKey(slot, index, key), 199);
}

// The record manager empties an index this way before removing it.
TEST_F(IdxDelete, AlternatingPrevAndDeleteEmptiesTheIndex) {
    Fill(1, 300);
    IDXClearPos(slot, index);
    uint8_t key[4];
    int32_t rec;
    int removed = 0;
    while ((rec = IDXPrevKey(slot, index, key)) != -1) {
        ASSERT_EQ(IDXDelKey(slot, index, key, rec), 0) << rec;
        ASSERT_EQ(rec, 300 - removed++);
    }
    EXPECT_EQ(removed, 300);
    EXPECT_EQ(IDXFirstKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    ExpectWhole(slot);
}

// A leaf emptied in the middle of the chain goes back to the free list, its
// neighbours are linked to each other, and stepping passes from one to the
// other; the next split takes the block again.
TEST_F(IdxDelete, AnEmptiedLeafIsUnlinkedAndFreed) {
    Fill(1, 93);   // leaves 1..30 (block 1), 31..60 (block 2), 61..93 (block 4)
    ASSERT_EQ(Desc(slot, index).lastLeaf, 4u);
    for (uint32_t v = 31; v <= 60; ++v) ASSERT_EQ(Del(v), 0);
    Bytes file = ReadFile(Path());
    EXPECT_EQ(IdxGet32(file.data() + IFH_FREE_HEAD), 2u);
    EXPECT_EQ(IdxDecodeNode(BlockOf(file, 1)).nextBlock, 4u);
    EXPECT_EQ(IdxDecodeNode(BlockOf(file, 4)).prevBlock, 1u);
    IndexNode root = IdxDecodeNode(BlockOf(file, 3));
    EXPECT_EQ(root.entryCount, 1) << "the parent lost the freed leaf's entry";
    uint8_t key[4];
    EXPECT_EQ(IDXPrevKey(slot, index, key), 30) << "from the gap, back to the leaf before";
    EXPECT_EQ(IDXNextKey(slot, index, key), 61);
    IdxCheckReport rep = ExpectWhole(slot);
    EXPECT_EQ(rep.freeBlocks, 1);
    EXPECT_EQ(rep.leaks, 0);
    Fill(94, 130);   // the last leaf splits again
    EXPECT_EQ(IdxGet32(ReadFile(Path()).data() + IFH_FREE_HEAD), 0u);
    ExpectWhole(slot);
}

TEST_F(IdxDelete, FreeingTheFirstLeafLeavesThePositionBeforeTheNextOne) {
    Fill(1, 62);
    for (uint32_t v = 1; v <= 30; ++v) ASSERT_EQ(Del(v), 0);
    EXPECT_EQ(Desc(slot, index).firstLeaf, 2u);
    uint8_t key[4];
    EXPECT_EQ(IDXCurKey(slot, index, key), -1);
    EXPECT_EQ(IDXNextKey(slot, index, key), 31);
    ASSERT_EQ(Del(35), 0);
    for (uint32_t v = 31; v <= 34; ++v) ASSERT_EQ(Del(v), 0);
    EXPECT_EQ(IDXPrevKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    EXPECT_EQ(IDXCurKey(slot, index, key), 36);
    EXPECT_EQ(IDXNextKey(slot, index, key), 37);
    ExpectWhole(slot);
}

// The record manager takes free numbers from the left of its free-number
// index.  Emptied leaves are freed, so the first entry is always one read
// away however many leaves lie emptied behind it.
TEST_F(IdxDelete, TakingEntriesFromTheLeftKeepsTheFirstKeyOneReadAway) {
    Fill(1, 6000);
    uint8_t key[4];
    for (uint32_t v = 1; v <= 5500; ++v) {
        long reads = FaultCount(FaultOp::Read);
        ASSERT_EQ(IDXFirstKey(slot, index, key), static_cast<int32_t>(v));
        ASSERT_EQ(FaultCount(FaultOp::Read) - reads, 1) << v;
        ASSERT_EQ(IDXDelKey(slot, index, key, static_cast<int32_t>(v)), 0);
    }
    IdxCheckReport rep = ExpectWhole(slot);
    EXPECT_EQ(rep.entries, 500);
    EXPECT_EQ(rep.leaks, 0);
    long freed = rep.freeBlocks;
    EXPECT_GT(freed, 150);
    Fill(7000, 7000 + static_cast<uint32_t>(freed) * 30);
    rep = ExpectWhole(slot);
    EXPECT_EQ(rep.freeBlocks, 0) << "the freed blocks were used again";
}

// Every leaf emptied under interior nodes: the index holds nothing but one
// empty leaf below its interior root.
TEST_F(IdxDelete, AnIndexEmptiedUnderAnInteriorRoot) {
    Fill(1, 4000);
    ASSERT_EQ(TreeDepth(slot, index), 3);
    for (uint32_t v = 1; v <= 4000; v += 2) ASSERT_EQ(Del(v), 0);
    for (uint32_t v = 4000; v >= 2; v -= 2) ASSERT_EQ(Del(v), 0);
    IndexDesc d = Desc(slot, index);
    EXPECT_NE(d.root, 0u);
    EXPECT_EQ(d.firstLeaf, d.lastLeaf);
    EXPECT_EQ(d.curBlock, 0u) << "the position is cleared";
    uint8_t key[4];
    EXPECT_EQ(IDXFirstKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    EXPECT_EQ(IDXNextKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    EXPECT_EQ(IDXLastKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, 0);
    EXPECT_EQ(IDXPrevKey(slot, index, key), -1);
    EXPECT_EQ(IDXFindKey(slot, index, 4, Be32(3).data()), -1);
    EXPECT_EQ(IDXErr, IDXERR_NOT_FOUND);
    EXPECT_EQ(IDXFindKey(slot, index, 0, key), -1);
    IdxCheckReport rep = ExpectWhole(slot);
    EXPECT_EQ(rep.entries, 0);
    EXPECT_EQ(rep.nodes, 3) << "the root, one interior node, the leaf";
    EXPECT_EQ(rep.leaks, 0);
    Fill(1, 2000);
    rep = ExpectWhole(slot);
    EXPECT_EQ(rep.entries, 2000);
    EXPECT_EQ(IDXFindKey(slot, index, 4, Be32(1999).data()), 1999);
}


// A deletion of the entry the last search landed on skips its own search,
// and ends exactly as the deletion that searches: the same file, block 0
// (the position) included, whatever came between the two, a change to the
// tree, a step away and back, a first-entry lookup, or a leaf emptied.
TEST(IdxDeleteFound, EndsAsTheDeletionThatSearchesFromFewerReads) {
    struct Case {
        const char* what;
        uint32_t key;
        bool first;                          // found by IDXFirstKey, not IDXFindKey
        void (*between)(int slot, int index);
        bool skips;                          // whether the second search is saved
    };
    const Case cases[] = {
        {"nothing between", 700, false, [](int, int) {}, true},
        {"a key added", 700, false, [](int s, int i) { ASSERT_EQ(IDXAddKey(s, i, Be32(5000).data(), 5000), 0); }, false},
        {"another key deleted", 700, false,
         [](int s, int i) { ASSERT_EQ(IDXDelKey(s, i, Be32(900).data(), 900), 0); }, false},
        {"a step away and back", 700, false,
         [](int s, int i) {
             uint8_t k[4];
             ASSERT_EQ(IDXNextKey(s, i, k), 701);
             ASSERT_EQ(IDXPrevKey(s, i, k), 700);
         },
         true},
        {"the first entry", 1, true, [](int, int) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDir scratch{"idxfound"};
        Bytes ends[2];
        long reads[2] = {0, 0};
        for (int way = 0; way < 2; ++way) {
            std::string path = scratch.path() + "/f" + std::to_string(way) + ".idx";
            int slot = IDXCreate(path.c_str(), 158);
            ASSERT_GE(slot, 0);
            int index = IDXAddIndex(slot, 0, 4, 1);
            ASSERT_GE(index, 0);
            for (uint32_t v = 1; v <= 3000; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(v).data(), static_cast<int32_t>(v)), 0);
            uint8_t key[4];
            int32_t got = c.first ? IDXFirstKey(slot, index, key) : IDXFindKey(slot, index, 4, Be32(c.key).data());
            ASSERT_EQ(got, static_cast<int32_t>(c.key));
            c.between(slot, index);
            // The second way takes the search's answer away: the deletion
            // searches as it always did.
            if (way == 1) IDXClearPos(slot, index);
            long before = FaultCount(FaultOp::Read);
            ASSERT_EQ(IDXDelKey(slot, index, Be32(c.key).data(), static_cast<int32_t>(c.key)), 0);
            reads[way] = FaultCount(FaultOp::Read) - before;
            ASSERT_EQ(IDXFindKey(slot, index, 4, Be32(c.key).data()), -1);
            ASSERT_EQ(IDXClose(slot), 0);
            ends[way] = ReadFile(path);
        }
        EXPECT_TRUE(ends[0] == ends[1]);
        if (c.skips) EXPECT_LT(reads[0], reads[1]);
        else EXPECT_EQ(reads[0], reads[1]);
    }
}

}  // namespace
