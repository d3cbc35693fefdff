// idx_fault_test.cpp - failed block writes and reads inside insertions and
// deletions, made by the platform's fault injector at every position in
// turn.
//
// Each operation is run on a fresh copy of the same file.  A failed write
// or read must give -1 with its code (3 or 5) and the system's error, never
// a success; the file must stay openable and IDXCheckFile must be able to
// tell whether it is whole; a failed read must stop the operation before
// anything more is written.
#include "idx_test_util.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>

using namespace idxtest;

namespace {

struct Scenario {
    const char* name;
    int k;
    uint32_t keys;       // keys 1..keys, inserted in a shuffled order
    bool insert;         // the operation: insert a new key, or delete one
    uint32_t candidates; // the operation's key is the one of these that writes most
};

class IdxFault : public IdxTest {
protected:
    Bytes base;          // the file before the operation
    uint32_t opKey = 0;
    Scenario sc{};

    std::string Copy() const { return Path("copy.idx"); }

    int OpenCopy() {
        WriteFile(Copy(), base);
        int slot = IDXOpen(Copy().c_str());
        EXPECT_GE(slot, 0);
        return slot;
    }

    int Op(int slot, uint32_t v) {
        Bytes key = Key(sc.k, v);
        return sc.insert ? IDXAddKey(slot, 0, key.data(), static_cast<int32_t>(v))
                         : IDXDelKey(slot, 0, key.data(), static_cast<int32_t>(v));
    }

    // Whether the operation's effect is in the tree.
    bool Done(int slot) {
        Bytes key = Key(sc.k, opKey);
        bool present = IDXFindKey(slot, 0, sc.k, key.data()) == static_cast<int32_t>(opKey);
        return sc.insert ? present : !present;
    }

    void Build(const Scenario& s) {
        sc = s;
        int index = -1;
        int slot = NewFile(s.k, 1, &index);
        std::vector<uint32_t> keys(s.keys);
        for (uint32_t v = 0; v < s.keys; ++v) keys[v] = 2 * (v + 1);   // even keys; odd ones are new
        std::shuffle(keys.begin(), keys.end(), std::mt19937(s.keys));
        for (uint32_t v : keys) ASSERT_EQ(IDXAddKey(slot, index, Key(s.k, v).data(), static_cast<int32_t>(v)), 0);
        ASSERT_EQ(IDXClose(slot), 0);
        base = ReadFile(Path());
        // The candidate whose operation writes the most blocks: splits up
        // several levels, or a leaf (K = 242 leaves often hold one entry)
        // freed with its parents.
        long most = -1;
        for (uint32_t c = 0; c < s.candidates; ++c) {
            uint32_t v = s.insert ? 2 * c * (s.keys / s.candidates) + 1 : 2 * (c * (s.keys / s.candidates) + 1);
            int sl = OpenCopy();
            long writes = FaultCount(FaultOp::Write);
            EXPECT_EQ(Op(sl, v), 0);
            if (FaultCount(FaultOp::Write) - writes > most) {
                most = FaultCount(FaultOp::Write) - writes;
                opKey = v;
            }
            IDXClose(sl);
        }
    }

    // After a failure: the check runs, and the file reopens (blockCount
    // never claims blocks the file lacks).
    void ExpectUsable(int slot, const std::string& at) {
        int r = IDXCheckFile(slot, nullptr);
        EXPECT_TRUE(r == 0 || r == 1) << at << ": check " << r;
        IDXWriteHeader(slot);
        ASSERT_EQ(IDXClose(slot), 0) << at;
        int again = IDXOpen(Copy().c_str());
        ASSERT_GE(again, 0) << at << ": reopen, IDXErr " << IDXErr;
        r = IDXCheckFile(again, nullptr);
        EXPECT_TRUE(r == 0 || r == 1) << at << ": check after reopen " << r;
        IDXClose(again);
    }

    void SweepWritesAndReads() {
        int slot = OpenCopy();
        long w0 = FaultCount(FaultOp::Write), r0 = FaultCount(FaultOp::Read);
        ASSERT_EQ(Op(slot, opKey), 0);
        const long writes = FaultCount(FaultOp::Write) - w0, reads = FaultCount(FaultOp::Read) - r0;
        ASSERT_GE(writes, 5) << "an operation with several writes";
        ExpectWhole(slot);
        IDXClose(slot);

        // readsBefore[w]: reads done before write w + 1.
        std::vector<long> readsBefore;
        for (long w = 1; w <= writes; ++w) {
            std::string at = std::string(sc.name) + " write " + std::to_string(w) + "/" + std::to_string(writes);
            slot = OpenCopy();
            long r1 = FaultCount(FaultOp::Read);
            FaultInject(FaultOp::Write, w, EIO);
            EXPECT_EQ(Op(slot, opKey), -1) << at;
            EXPECT_EQ(IDXErr, IDXERR_WRITE) << at;
            EXPECT_EQ(IDXSysErr, EIO) << at;
            readsBefore.push_back(FaultCount(FaultOp::Read) - r1);
            FaultClear();
            if (w == 1) {   // nothing reached the file
                EXPECT_EQ(ReadFile(Copy()), base) << at;
                EXPECT_FALSE(Done(slot)) << at;
                ExpectWhole(slot);
            }
            if (w == writes) {   // only block 0 missed: every node is written
                EXPECT_TRUE(Done(slot)) << at;
                ExpectWhole(slot);
            }
            ExpectUsable(slot, at);
        }

        for (long n = 1; n <= reads; ++n) {
            std::string at = std::string(sc.name) + " read " + std::to_string(n) + "/" + std::to_string(reads);
            slot = OpenCopy();
            long w1 = FaultCount(FaultOp::Write);
            FaultInject(FaultOp::Read, n, EIO);
            EXPECT_EQ(Op(slot, opKey), -1) << at;
            EXPECT_EQ(IDXErr, IDXERR_READ) << at;
            EXPECT_EQ(IDXSysErr, EIO) << at;
            long wrote = FaultCount(FaultOp::Write) - w1;
            FaultClear();
            long before = std::count_if(readsBefore.begin(), readsBefore.end(), [&](long r) { return r < n; });
            EXPECT_EQ(wrote, before) << at << ": a write after the failed read";
            if (wrote == 0) ExpectWhole(slot);
            ExpectUsable(slot, at);
        }
    }
};

// K = 242 holds two entries a node, so one insertion splits up many levels
// and one deletion frees a leaf and interior nodes above it.
TEST_F(IdxFault, EveryFailedWriteOrReadOfADeepInsertion) {
    Build({"insert K 242", 242, 300, true, 60});
    SweepWritesAndReads();
}

TEST_F(IdxFault, EveryFailedWriteOrReadOfADeletionThatFreesNodes) {
    Build({"delete K 242", 242, 300, false, 40});
    SweepWritesAndReads();
}

TEST_F(IdxFault, EveryFailedWriteOrReadOfASplitWithK4) {
    Build({"insert K 4", 4, 3000, true, 200});
    SweepWritesAndReads();
}

// The two ends spelled out for the simplest insertion: the leaf's write
// failing leaves the file as it was; block 0's write failing leaves the
// key in the tree, and the next header write makes the file whole.
TEST_F(IdxFault, AnInsertionWithoutASplitFailsAtEitherWrite) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    for (uint32_t v = 1; v <= 10; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(v * 2).data(), static_cast<int32_t>(v)), 0);
    Bytes before = ReadFile(Path());
    IndexDesc d0 = Desc(slot, index);

    FaultInject(FaultOp::Write, 1, ENOSPC);
    EXPECT_EQ(IDXAddKey(slot, index, Be32(5).data(), 99), -1);
    EXPECT_EQ(IDXErr, IDXERR_WRITE);
    EXPECT_EQ(IDXSysErr, ENOSPC);
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_EQ(Desc(slot, index).curIndex, d0.curIndex) << "the header image is as it was";
    EXPECT_EQ(IDXFindKey(slot, index, 4, Be32(5).data()), -1);

    FaultInject(FaultOp::Write, 2, ENOSPC);
    EXPECT_EQ(IDXAddKey(slot, index, Be32(5).data(), 99), -1);
    EXPECT_EQ(IDXErr, IDXERR_WRITE);
    EXPECT_EQ(IDXFindKey(slot, index, 4, Be32(5).data()), 99);
    ExpectWhole(slot);
}

TEST_F(IdxFault, ADeletionFailsAtEitherWrite) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    for (uint32_t v = 1; v <= 10; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(v).data(), static_cast<int32_t>(v)), 0);
    Bytes before = ReadFile(Path());
    auto key = Be32(4);

    FaultInject(FaultOp::Write, 1, EIO);
    EXPECT_EQ(IDXDelKey(slot, index, key.data(), 4), -1);
    EXPECT_EQ(IDXErr, IDXERR_WRITE);
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_EQ(IDXFindKey(slot, index, 4, key.data()), 4) << "the pair is still there";

    FaultInject(FaultOp::Write, 2, EIO);
    EXPECT_EQ(IDXDelKey(slot, index, key.data(), 4), -1);
    EXPECT_EQ(IDXErr, IDXERR_WRITE);
    EXPECT_EQ(IDXFindKey(slot, index, 4, key.data()), -1) << "the pair is removed";
    ExpectWhole(slot);
}

}  // namespace
