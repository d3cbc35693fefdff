// idx_search_test.cpp - comparison, search by key and key prefix, and the
// current position as the stepping operations move it.
#include "idx_test_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

using namespace idxtest;

namespace {

class IdxSearch : public IdxTest {
protected:
    int slot = -1;
    int index = -1;

    // Keys 1..n (big-endian) with record number = key, inserted in a
    // shuffled order so the splits fall at random places.
    void Fill(uint32_t n, int unique = 1, uint32_t seed = 1) {
        slot = NewFile(4, unique, &index);
        std::vector<uint32_t> keys(n);
        for (uint32_t v = 0; v < n; ++v) keys[v] = v + 1;
        std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
        for (uint32_t v : keys) ASSERT_EQ(IDXAddKey(slot, index, Be32(v).data(), static_cast<int32_t>(v)), 0);
    }
};

TEST_F(IdxSearch, FindWithLengthZeroGivesTheFirstEntry) {
    Fill(300);
    EXPECT_EQ(IDXFindKey(slot, index, 0, Be32(77).data()), 1);
    EXPECT_EQ(IDXErr, 0);
    uint8_t key[4];
    EXPECT_EQ(IDXNextKey(slot, index, key), 2);
}

TEST_F(IdxSearch, FindComparesAtMostTheKeyLength) {
    Fill(10);
    uint8_t longer[8] = {0, 0, 0, 7, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(IDXFindKey(slot, index, 8, longer), 7);
}

TEST_F(IdxSearch, APrefixFindsTheFirstMatchInKeyOrder) {
    int idx = -1;
    slot = NewFile(3, 1, &idx);
    const char* keys[] = {"ac1", "ab2", "ab1", "b00", "aa9"};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(IDXAddKey(slot, idx, keys[i], i), 0);
    struct Case {
        const char* key;
        int n;
        int32_t rec;
    };
    const Case cases[] = {{"ab", 2, 2}, {"a", 1, 4}, {"b", 1, 3}, {"ac9", 2, 0}, {"ab1", 3, 2}, {"ab3", 3, -1}, {"c", 1, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(IDXFindKey(slot, idx, c.n, c.key), c.rec) << c.key << "/" << c.n;
        EXPECT_EQ(IDXErr, c.rec < 0 ? IDXERR_NOT_FOUND : 0) << c.key;
    }
}

TEST_F(IdxSearch, FindOnAnEmptyIndexFailsAndRewritesBlockZeroUnchanged) {
    slot = NewFile(4, 1, &index);
    Bytes before = ReadFile(Path());
    long writes = FaultCount(FaultOp::Write);
    EXPECT_EQ(IDXFindKey(slot, index, 4, Be32(1).data()), -1);
    EXPECT_EQ(IDXErr, IDXERR_NOT_FOUND);
    EXPECT_EQ(FaultCount(FaultOp::Write) - writes, 1);
    EXPECT_EQ(ReadFile(Path()), before);
}

TEST_F(IdxSearch, KeysCompareAsUnsignedBytes) {
    int idx = -1;
    slot = NewFile(2, 1, &idx);
    // Inserted out of order; the walk must give them in this order.
    const std::array<std::array<uint8_t, 2>, 6> ordered{{{0x00, 0xFF}, {0x41, 0x00}, {0x61, 0x00}, {0x7F, 0xFF}, {0x80, 0x00}, {0xFF, 0x00}}};
    for (int i : {4, 1, 5, 0, 3, 2}) ASSERT_EQ(IDXAddKey(slot, idx, ordered[static_cast<size_t>(i)].data(), i), 0);
    uint8_t key[2];
    IDXClearPos(slot, idx);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(IDXNextKey(slot, idx, key), i);
        EXPECT_EQ(key[0], ordered[static_cast<size_t>(i)][0]);
    }
}

// A walk over several leaves forward and back, and the ends.
TEST_F(IdxSearch, StepsVisitEveryEntryOnceAndStopAtTheEnds) {
    Fill(500);
    ASSERT_GE(TreeDepth(slot, index), 2);
    uint8_t key[4];
    ASSERT_EQ(IDXFirstKey(slot, index, key), 1);
    for (int32_t v = 2; v <= 500; ++v) {
        ASSERT_EQ(IDXNextKey(slot, index, key), v);
        ASSERT_EQ(key[3], static_cast<uint8_t>(v));
    }
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(IDXNextKey(slot, index, key), -1);
        EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    }
    EXPECT_EQ(IDXCurKey(slot, index, key), -1);
    EXPECT_EQ(IDXPrevKey(slot, index, key), 500);
    for (int32_t v = 499; v >= 1; --v) ASSERT_EQ(IDXPrevKey(slot, index, key), v);
    EXPECT_EQ(IDXPrevKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    EXPECT_EQ(IDXCurKey(slot, index, key), 1) << "the position stays on the first entry";
    EXPECT_EQ(IDXNextKey(slot, index, key), 2);
}

// Steps count their leaf-to-leaf moves to end a walk round a ring of leaves
// in a damaged file; on a sound file no pattern of steps ever reaches that
// bound, however often it crosses a boundary.
TEST_F(IdxSearch, SteppingToAndFroAcrossABoundaryNeverWearsOut) {
    Fill(100, 1, 3);
    IndexFileSlot hdr{};
    ASSERT_EQ(IDXGetHeader(slot, &hdr), 0);
    const uint32_t blocks = IdxGet32(hdr.header + IFH_BLOCK_COUNT);
    uint8_t key[4];
    ASSERT_EQ(IDXFirstKey(slot, index, key), 1);
    const uint32_t firstLeaf = Desc(slot, index).curBlock;
    int32_t last = 1;   // the first leaf's last entry
    while (IDXNextKey(slot, index, key) == last + 1 && Desc(slot, index).curBlock == firstLeaf) ++last;
    ASSERT_LT(last, 100) << "two leaves at least";
    for (uint32_t round = 0; round < 3 * blocks; ++round) {
        ASSERT_EQ(IDXPrevKey(slot, index, key), last) << "round " << round << ", IDXErr " << IDXErr;
        ASSERT_EQ(IDXNextKey(slot, index, key), last + 1) << "round " << round << ", IDXErr " << IDXErr;
    }
    for (int pass = 0; pass < 3; ++pass) {   // whole walks to either end and back, never repositioned
        while (IDXNextKey(slot, index, key) != -1) {}
        EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY) << "pass " << pass;
        while (IDXPrevKey(slot, index, key) != -1) {}
        EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY) << "pass " << pass;
        EXPECT_EQ(IDXCurKey(slot, index, key), 1);
    }
}

TEST_F(IdxSearch, WithoutAPositionStepsStartAtTheEnds) {
    Fill(200);
    uint8_t key[4] = {9, 9, 9, 9};
    IDXClearPos(slot, index);
    EXPECT_EQ(IDXCurKey(slot, index, key), -1);
    EXPECT_EQ(key[0], 9) << "the buffer is untouched";
    EXPECT_EQ(IDXNextKey(slot, index, key), 1);
    IDXClearPos(slot, index);
    EXPECT_EQ(IDXPrevKey(slot, index, key), 200);
}

TEST_F(IdxSearch, AnEmptyIndexHasNoFirstOrLastEntry) {
    slot = NewFile(4, 1, &index);
    uint8_t key[4] = {1, 2, 3, 4};
    EXPECT_EQ(IDXFirstKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_ENTRY);
    EXPECT_EQ(IDXLastKey(slot, index, key), -1);
    EXPECT_EQ(IDXErr, 0);
    EXPECT_EQ(key[0], 1);
}

// Deletions never lower the separators above a leaf, so the keys a parent
// promises a leaf may stand only at the start of the next one.  The search
// must find them there.
TEST_F(IdxSearch, KeysLeftOnlyInTheNextLeafAreFound) {
    struct Case {
        const char* what;
        int unique;
        int n;                          // length of the search
        std::array<int32_t, 3> gone;    // the left leaf's last three entries
        int32_t found;                  // the first match left, in the next leaf
    };
    // Equal keys stand newest first: the left leaf ends 62, 61, 60 and the
    // right one starts with 59.
    const Case cases[] = {{"equal keys straddling a split", 0, 4, {62, 61, 60}, 59},
                          {"a prefix", 1, 3, {28, 29, 30}, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int idx = -1;
        int s = NewFile(4, c.unique, &idx, std::string("n") + std::to_string(c.unique));
        // 62 keys split into 30 + 32 with separator = the 30th key.  The
        // keys from the 28th on share the 3-byte prefix "AAA"; for the
        // non-unique case keys 28..62 are all equal.
        auto keyOf = [&](int i) {
            std::array<uint8_t, 4> k{'0', '0', '0', static_cast<uint8_t>(i)};
            if (i >= 28) k = c.unique ? std::array<uint8_t, 4>{'A', 'A', 'A', static_cast<uint8_t>(i)}
                                      : std::array<uint8_t, 4>{'A', 'A', 'A', 'A'};
            return k;
        };
        for (int i = 1; i <= 62; ++i) ASSERT_EQ(IDXAddKey(s, idx, keyOf(i).data(), i), 0);
        IndexDesc d = Desc(s, idx);
        ASSERT_NE(d.firstLeaf, d.lastLeaf);
        // Leave the left leaf only the keys below the prefix.
        for (int32_t rec : c.gone) {
            auto k = keyOf(rec);
            ASSERT_EQ(IDXDelKey(s, idx, k.data(), rec), 0) << rec;
        }
        auto want = keyOf(31);
        int32_t got = IDXFindKey(s, idx, c.n, want.data());
        EXPECT_EQ(IDXErr, 0);
        uint8_t key[4];
        EXPECT_EQ(IDXCurKey(s, idx, key), got);
        EXPECT_EQ(Desc(s, idx).curBlock, d.lastLeaf);
        EXPECT_EQ(got, c.found);
        auto none = keyOf(27);
        none[3] = 0xF0;   // between the leaves' keys, matching nothing
        EXPECT_EQ(IDXFindKey(s, idx, 4, none.data()), -1);
        EXPECT_EQ(IDXErr, IDXERR_NOT_FOUND);
        IDXClose(s);
    }
}

// Every search lands on the first entry, in key order, whose first
// min(n, K) bytes are not below the key's: the answer is taken from a walk
// of the whole index and compared for each key and length, over runs of
// equal keys that straddle splits, four-byte keys and longer ones.
TEST_F(IdxSearch, EverySearchFindsTheFirstEntryNotBelowItsKey) {
    for (int k : {4, 6}) {
        SCOPED_TRACE(k);
        int idx = -1;
        int s = NewFile(k, 0, &idx, "w" + std::to_string(k));
        // 40 distinct keys, each 9 times: each run of equals spans leaves.
        std::vector<Bytes> keys;
        for (uint32_t v = 0; v < 40 * 9; ++v) keys.push_back(Key(k, (v % 40) * 0x01010101u));
        std::vector<int> order(keys.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (int i : order) ASSERT_EQ(IDXAddKey(s, idx, keys[static_cast<size_t>(i)].data(), i), 0);
        std::vector<std::pair<Bytes, int32_t>> walk;
        IDXClearPos(s, idx);
        Bytes got(static_cast<size_t>(k));
        for (int32_t r; (r = IDXNextKey(s, idx, got.data())) >= 0;) walk.emplace_back(got, r);
        ASSERT_EQ(walk.size(), keys.size());
        for (uint32_t probe = 0; probe < 41; ++probe) {
            for (int bump : {0, 1}) {
                Bytes key = Key(k, probe * 0x01010101u + static_cast<uint32_t>(bump));
                for (int n : {1, 2, 4, k}) {
                    size_t m = static_cast<size_t>(std::min(n, k));
                    auto first = std::find_if(walk.begin(), walk.end(), [&](const auto& e) {
                        return std::memcmp(e.first.data(), key.data(), m) >= 0;
                    });
                    bool match = first != walk.end() && std::memcmp(first->first.data(), key.data(), m) == 0;
                    EXPECT_EQ(IDXFindKey(s, idx, n, key.data()), match ? first->second : -1)
                        << "probe " << probe << "+" << bump << " n " << n;
                }
            }
        }
        IDXClose(s);
    }
}

// No result is ever taken from a block that could not be read: every
// search and step fails with 5, leaving the position and the key buffer.
TEST_F(IdxSearch, AFailedReadFailsTheSearchOrStep) {
    Fill(200);
    struct Case {
        const char* op;
        int32_t (*run)(int slot, int index, uint8_t* key);
    };
    const Case cases[] = {
        {"IDXFindKey", [](int s, int i, uint8_t*) { return IDXFindKey(s, i, 4, Be32(150).data()); }},
        {"IDXFirstKey", [](int s, int i, uint8_t* k) { return IDXFirstKey(s, i, k); }},
        {"IDXLastKey", [](int s, int i, uint8_t* k) { return IDXLastKey(s, i, k); }},
        {"IDXNextKey", [](int s, int i, uint8_t* k) { return IDXNextKey(s, i, k); }},
        {"IDXPrevKey", [](int s, int i, uint8_t* k) { return IDXPrevKey(s, i, k); }},
        {"IDXCurKey", [](int s, int i, uint8_t* k) { return IDXCurKey(s, i, k); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(IDXFindKey(slot, index, 4, Be32(100).data()), 100);
        IndexDesc before = Desc(slot, index);
        uint8_t key[4] = {7, 7, 7, 7};
        FaultInject(FaultOp::Read, 1, EIO);
        EXPECT_EQ(c.run(slot, index, key), -1) << c.op;
        EXPECT_EQ(IDXErr, IDXERR_READ) << c.op;
        EXPECT_EQ(IDXSysErr, EIO) << c.op;
        EXPECT_EQ(key[0], 7) << c.op;
        IndexDesc after = Desc(slot, index);
        EXPECT_EQ(after.curBlock, before.curBlock) << c.op;
        EXPECT_EQ(after.curIndex, before.curIndex) << c.op;
        FaultClear();
    }
}

// The I/O a later performance task counts: a search reads one block per
// level, a step one block within a leaf and two across a leaf boundary.
TEST_F(IdxSearch, SearchesAndStepsReadOneBlockPerNodeVisited) {
    Fill(3000);
    int depth = TreeDepth(slot, index);
    ASSERT_EQ(depth, 3);
    long reads = FaultCount(FaultOp::Read);
    ASSERT_EQ(IDXFindKey(slot, index, 4, Be32(1234).data()), 1234);
    EXPECT_EQ(FaultCount(FaultOp::Read) - reads, depth);
    uint8_t key[4];
    ASSERT_EQ(IDXFirstKey(slot, index, key), 1);
    reads = FaultCount(FaultOp::Read);
    ASSERT_EQ(IDXNextKey(slot, index, key), 2);
    EXPECT_EQ(FaultCount(FaultOp::Read) - reads, 1);
    IndexDesc d = Desc(slot, index);
    uint8_t leaf[IDX_BLOCK_SIZE];
    ASSERT_EQ(FileReadAt(IDXFileFd(slot), d.curBlock * 512, leaf, 512), 512);
    IndexNode n = IdxDecodeNode(leaf);
    IDXFindKey(slot, index, 4, leaf + IDN_ENTRIES + (n.entryCount - 1) * 8);   // the leaf's last entry
    reads = FaultCount(FaultOp::Read);
    ASSERT_NE(IDXNextKey(slot, index, key), -1);
    EXPECT_EQ(FaultCount(FaultOp::Read) - reads, 2);
    EXPECT_EQ(Desc(slot, index).curBlock, n.nextBlock);
}

}  // namespace
