// idx_kept_nodes_test.cpp - a slot that keeps its nodes in memory
// (IDXKeepNodes) against one that reads every block from the file: the same
// answers and the same file bytes after every operation, from fewer reads;
// after a failed write, and after its header was replaced, what it answers
// is what the file holds.
#include "idx_test_util.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

using namespace idxtest;

namespace {

// Every (key, number) of the index front to back, and the code the walk
// ended with.
std::pair<std::vector<std::pair<Bytes, int32_t>>, int> Walk(int slot, int index, int k) {
    std::vector<std::pair<Bytes, int32_t>> all;
    IDXClearPos(slot, index);
    Bytes key(static_cast<size_t>(k));
    for (int32_t r = IDXFirstKey(slot, index, key.data()); r != -1 && all.size() < 100000;
         r = IDXNextKey(slot, index, key.data()))
        all.emplace_back(key, r);
    return {all, IDXErr};
}

using KeptNodes = IdxTest;

TEST_F(KeptNodes, SameAnswersAndBytesAsReadingTheFileFromFewerReads) {
    // Short keys (many to a node, splits and merges of wide nodes) and the
    // longest (two to a node, deep trees, leaves freed with their parents).
    for (int k : {4, 242}) {
        SCOPED_TRACE("K " + std::to_string(k));
        int index[2] = {-1, -1};
        const std::string kept = "kept" + std::to_string(k) + ".idx", plain = "plain" + std::to_string(k) + ".idx";
        int slot[2] = {NewFile(k, 0, &index[0], kept), NewFile(k, 0, &index[1], plain)};
        ASSERT_EQ(IDXKeepNodes(slot[0], true), 0);
        std::mt19937 rng(static_cast<uint32_t>(k));
        const uint32_t range = k == 4 ? 4000 : 300;
        long reads[2] = {0, 0};
        for (int op = 0; op < 6000; ++op) {
            const uint32_t v = rng() % range;
            const int what = static_cast<int>(rng() % 10);
            int32_t got[2];
            int err[2];
            Bytes out[2] = {Key(k, v), Key(k, v)};
            for (int s = 0; s < 2; ++s) {
                long before = FaultCount(FaultOp::Read);
                Bytes key = Key(k, v);
                if (what < 4)
                    got[s] = IDXAddKey(slot[s], index[s], key.data(), static_cast<int32_t>(v % 97));
                else if (what < 8)
                    got[s] = IDXDelKey(slot[s], index[s], key.data(), static_cast<int32_t>(v % 97));
                else if (what == 8)
                    got[s] = IDXFindKey(slot[s], index[s], 2, key.data());
                else
                    got[s] = IDXNextKey(slot[s], index[s], out[s].data());
                err[s] = IDXErr;
                reads[s] += FaultCount(FaultOp::Read) - before;
            }
            ASSERT_EQ(got[0], got[1]) << "op " << op;
            ASSERT_EQ(err[0], err[1]) << "op " << op;
            ASSERT_EQ(out[0], out[1]) << "op " << op;
            if (op % 500 == 0) {
                ASSERT_EQ(ReadFile(Path(kept)), ReadFile(Path(plain))) << "op " << op;
            }
        }
        ASSERT_EQ(Walk(slot[0], index[0], k), Walk(slot[1], index[1], k));
        ExpectWhole(slot[0]);
        EXPECT_LT(reads[0], reads[1] / 4) << "the kept slot reads again the nodes it met";
        ASSERT_EQ(IDXClose(slot[0]), 0);
        ASSERT_EQ(IDXClose(slot[1]), 0);
        EXPECT_EQ(ReadFile(Path(kept)), ReadFile(Path(plain)));
    }
}

// A write that fails leaves the file's block as it was (the injector fails
// it before it reaches the file): the slot must not answer from the bytes
// it meant to write.  Every write of a deep insertion and of a deletion that
// frees nodes fails in turn; afterwards the slot's walk with its kept nodes
// is the walk of the same slot reading the file.
TEST_F(KeptNodes, AfterAFailedWriteTheSlotAnswersWhatTheFileHolds) {
    for (bool insert : {true, false}) {
        SCOPED_TRACE(insert ? "insert" : "delete");
        int index = -1;
        const std::string baseName = insert ? "base-insert.idx" : "base-delete.idx";
        int slot = NewFile(242, 1, &index, baseName);
        std::vector<uint32_t> keys(200);
        for (uint32_t v = 0; v < 200; ++v) keys[v] = 2 * (v + 1);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(200));
        for (uint32_t v : keys) ASSERT_EQ(IDXAddKey(slot, index, Key(242, v).data(), static_cast<int32_t>(v)), 0);
        ASSERT_EQ(IDXClose(slot), 0);
        const Bytes base = ReadFile(Path(baseName));
        // The key whose operation writes the most blocks (splits up several
        // levels, or a leaf freed with its parents).
        auto op = [&](int s, uint32_t v) {
            return insert ? IDXAddKey(s, index, Key(242, v).data(), 999) : IDXDelKey(s, index, Key(242, v).data(), static_cast<int32_t>(v));
        };
        uint32_t target = 0;
        long most = -1;
        for (uint32_t c = 1; c <= 400; c += 2) {
            const uint32_t v = insert ? c : c + 1;
            WriteFile(Path("copy.idx"), base);
            int s = IDXOpen(Path("copy.idx").c_str());
            ASSERT_GE(s, 0);
            long before = FaultCount(FaultOp::Write);
            ASSERT_EQ(op(s, v), 0);
            if (FaultCount(FaultOp::Write) - before > most) {
                most = FaultCount(FaultOp::Write) - before;
                target = v;
            }
            IDXClose(s);
        }
        ASSERT_GE(most, 5) << "an operation with several writes";
        for (long w = 1;; ++w) {
            SCOPED_TRACE("write " + std::to_string(w));
            WriteFile(Path("copy.idx"), base);
            slot = IDXOpen(Path("copy.idx").c_str());
            ASSERT_GE(slot, 0);
            ASSERT_EQ(IDXKeepNodes(slot, true), 0);
            // Every node met once, so that the table holds the old bytes.
            ASSERT_EQ(Walk(slot, index, 242).first.size(), 200u);
            for (uint32_t v = 1; v <= 200; v += 7) IDXFindKey(slot, index, 242, Key(242, 2 * v).data());
            FaultInject(FaultOp::Write, w, EIO);
            int r = op(slot, target);
            FaultClear();
            if (r == 0) {   // past the operation's last write
                IDXClose(slot);
                break;
            }
            auto kept = Walk(slot, index, 242);
            ASSERT_EQ(IDXKeepNodes(slot, false), 0);
            auto plain = Walk(slot, index, 242);
            ASSERT_EQ(kept, plain);
            IDXClose(slot);
        }
    }
}

// A tree written past the slot's back (as a bulk build writes one) comes
// with a new header: the nodes kept before are forgotten.
TEST_F(KeptNodes, AReplacedHeaderForgetsTheKeptNodes) {
    int index = -1;
    int slot = NewFile(4, 0, &index);
    for (uint32_t v = 1; v <= 50; ++v) ASSERT_EQ(IDXAddKey(slot, index, Key(4, v).data(), static_cast<int32_t>(v)), 0);
    ASSERT_EQ(IDXKeepNodes(slot, true), 0);
    ASSERT_EQ(IDXFindKey(slot, index, 4, Key(4, 7).data()), 7);   // the root leaf, kept
    IndexDesc d = Desc(slot, index);
    // The leaf's entry for key 7 now names record 70, written straight to
    // the file.
    Bytes leaf = Block(slot, d.root);
    IndexNode node = IdxDecodeNode(leaf.data());
    ASSERT_EQ(node.kind, IDX_KIND_LEAF);
    const size_t at = 20 + 6 * 8 + 4;   // entry 6 (key 7): its 4-byte value after the key
    leaf[at] = 70;
    ASSERT_EQ(FileWriteAt(IDXFileFd(slot), d.root * IDX_BLOCK_SIZE, leaf.data(), IDX_BLOCK_SIZE), IDX_BLOCK_SIZE);
    IndexFileSlot hdr{};
    ASSERT_EQ(IDXGetHeader(slot, &hdr), 0);
    ASSERT_EQ(IDXPutHeader(slot, &hdr), 0);
    EXPECT_EQ(IDXFindKey(slot, index, 4, Key(4, 7).data()), 70);
}

}  // namespace
