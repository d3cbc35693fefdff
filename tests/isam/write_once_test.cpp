// Block 0 written once per record operation: random sequences of adds,
// updates, deletes (some of numbers that are not live, some refused by the
// unique index) and keyed reads that find nothing, run on two pairs side by
// side, one holding back the rewrite of an unchanged block 0 and one
// writing every rewrite where it happens.  After every operation both files
// of both pairs are byte for byte the same and so are the results and
// error globals; the held-back pair makes fewer writes, and never more, and
// writes block 0 once in every add and delete that succeeds.
#include "model.h"
#include "testkit/testkit.h"

#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Counts the writes of one operation by place (descriptor and offset).
struct WritesByPlace : FileObserver {
    std::map<std::pair<int, uint32_t>, int> count;
    void Opened(const char*, int, bool) override {}
    void Closed(int) override {}
    void Written(int fd, uint32_t offset, const void*, int) override { ++count[{fd, offset}]; }
    void Synced(int) override {}
    void Truncated(int, long) override {}
    void Renamed(const char*, const char*) override {}
    void Linked(const char*, const char*) override {}
    void Deleted(const char*) override {}
    void DirSynced(const char*) override {}
    // Block 0 of the index (or the data file's first record).
    int MostAtOffsetZero() const {
        int most = 0;
        for (const auto& [place, n] : count)
            if (place.second == 0) most = std::max(most, n);
        return most;
    }
};

class WriteOnceTest : public IsamTest {
protected:
    void TearDown() override {
        FileSetObserver(nullptr);
        IsamTest::TearDown();
    }
};

TEST_F(WriteOnceTest, SameFilesAfterEveryOperationWithFewerWrites) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string bases[2] = {"held" + std::to_string(seed), "plain" + std::to_string(seed)};
        int h[2] = {CreateWithIndexes(bases[0]), CreateWithIndexes(bases[1])};
        ASSERT_GE(h[0], 0);
        ASSERT_GE(h[1], 0);
        Model m;
        OpMaker maker(seed, 300);
        long writes[2] = {0, 0};
        for (int i = 0; i < 1500; ++i) {
            Op op = maker.Next(m, i < 400 ? 8 : 4);
            m.Apply(op);
            int result[2];
            int32_t n[2];
            Errs errs[2];
            WritesByPlace places;
            for (int side = 0; side < 2; ++side) {
                IDXSetHoldBack(side == 0);
                long before = FaultCount(FaultOp::Write);
                if (i % 7 == 3) {
                    // A keyed read of a code nobody has: a lookup that finds
                    // nothing, outside any change.
                    Rec probe = MakeRec("nobody", "", "");
                    result[side] = ISMReadKey(h[side], 4, kCodeLen, probe.data());
                    n[side] = result[side];
                }
                FileSetObserver(side == 0 ? &places : nullptr);
                result[side] = RunOp(h[side], op, &n[side]);
                FileSetObserver(nullptr);
                errs[side] = Now();
                writes[side] += FaultCount(FaultOp::Write) - before;
            }
            IDXSetHoldBack(true);
            // An add or a delete that succeeds writes block 0 once, however
            // many trees it changed.  (A leaf may be written twice, by a
            // split that rewrites a child's parent; an update that moves a
            // key writes block 0 for its deletion and for its insertion; a
            // refused or failed operation puts back what it wrote.)
            if (result[0] == 0 && op.kind != OpKind::Update) {
                ASSERT_LE(places.MostAtOffsetZero(), 1) << KindName(op.kind) << ", op " << i;
            }
            ASSERT_EQ(result[0], result[1]) << "op " << i;
            ASSERT_EQ(n[0], n[1]) << "op " << i;
            ASSERT_EQ(errs[0], errs[1]) << "op " << i;
            ASSERT_LE(writes[0], writes[1]) << "op " << i;
            ASSERT_TRUE(Contents(Dat(bases[0])) == Contents(Dat(bases[1]))) << "op " << i;
            ASSERT_TRUE(Contents(Idx(bases[0])) == Contents(Idx(bases[1]))) << "op " << i;
        }
        EXPECT_LT(writes[0], writes[1]);
        ASSERT_EQ(ISMClose(h[0]), 0);
        ASSERT_EQ(ISMClose(h[1]), 0);
        EXPECT_TRUE(Contents(Idx(bases[0])) == Contents(Idx(bases[1])));
    }
}

}  // namespace

namespace {

// The program's page cache in use (TALLOWAY_CACHE=pages): the index is
// then written through whatever the setting says.
bool PageCacheOn() { return !FileMapping() && FileCachePages() > 0; }

// The index as the writer of an open pair reads it: through its own
// descriptor, which sees the blocks held back as well as the file.
std::string IndexAsSeen(int h) {
    int fd = IDXFileFd(ISMIndexSlot(h));
    std::string bytes(static_cast<size_t>(FileSize(fd)), '\0');
    EXPECT_EQ(FileReadAt(fd, 0, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    return bytes;
}

// The index written behind (ISMSetWriteBehind) changes when its blocks
// reach the file, never what they hold: the same random sequences on a pair
// written behind and on one written through give the same results and
// error globals, the same index as each writer sees it after every
// operation, and the same files once closed, from far fewer writes.
TEST_F(WriteOnceTest, TheIndexWrittenBehindEndsTheSameFromFewerWrites) {
    if (PageCacheOn()) GTEST_SKIP() << "the index is written through with the page cache";
    for (uint32_t seed = 5; seed <= 7; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string bases[2] = {"behind" + std::to_string(seed), "through" + std::to_string(seed)};
        ISMSetWriteBehind(true);
        int h[2] = {CreateWithIndexes(bases[0]), -1};
        ISMSetWriteBehind(false);
        h[1] = CreateWithIndexes(bases[1]);
        ASSERT_GE(h[0], 0);
        ASSERT_GE(h[1], 0);
        Model m;
        OpMaker maker(seed, 300);
        // The behind pair's write lock held for the whole sequence: its
        // index is written out at the close only (no lingering lock is let
        // go by the helper thread in between).
        ASSERT_EQ(ISMHoldWrites(h[0]), 0);
        for (int i = 0; i < 1500; ++i) {
            Op op = maker.Next(m, i < 400 ? 8 : 4);
            m.Apply(op);
            int result[2];
            int32_t n[2];
            Errs errs[2];
            for (int side = 0; side < 2; ++side) {
                result[side] = RunOp(h[side], op, &n[side]);
                errs[side] = Now();
            }
            ASSERT_EQ(result[0], result[1]) << "op " << i;
            ASSERT_EQ(n[0], n[1]) << "op " << i;
            ASSERT_EQ(errs[0], errs[1]) << "op " << i;
            ASSERT_TRUE(Contents(Dat(bases[0])) == Contents(Dat(bases[1]))) << "op " << i;
            if (i % 50 == 0) {
                ASSERT_TRUE(IndexAsSeen(h[0]) == Contents(Idx(bases[1]))) << "op " << i;
            }
        }
        // The system's writes of each pair, its close included.
        long writes[2];
        for (int side = 0; side < 2; ++side) {
            writes[side] = FileStatsOf(ISMDataFd(h[side])).sysWrites + FileStatsOf(IDXFileFd(ISMIndexSlot(h[side]))).sysWrites;
            long before = FileStatsGet().sysWrites;
            ASSERT_EQ(ISMClose(h[side]), 0);
            writes[side] += FileStatsGet().sysWrites - before;
        }
        EXPECT_LT(writes[0] * 2, writes[1]);
        EXPECT_TRUE(Contents(Idx(bases[0])) == Contents(Idx(bases[1])));
        EXPECT_TRUE(Contents(Dat(bases[0])) == Contents(Dat(bases[1])));
    }
}

// A writing out that fails (a full disk at the close) loses nothing: the
// marker stays, and the next open mends the index from the data file.
TEST_F(WriteOnceTest, AFailedWritingOutKeepsTheMarker) {
    if (PageCacheOn()) GTEST_SKIP() << "the index is written through with the page cache";
    ISMSetWriteBehind(true);
    int h = CreateWithIndexes("full");
    ISMSetWriteBehind(false);
    ASSERT_GE(h, 0);
    // Held to the close: no lingering lock is let go (and the index written
    // out) before the fault is in place.
    ASSERT_EQ(ISMHoldWrites(h), 0);
    std::map<int32_t, Rec> stored;
    for (int i = 0; i < 40; ++i) {
        Rec r = MakeRec("c" + std::to_string(i), "group " + std::to_string(i % 3), "x");
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, r.data(), &n), 0);
        stored[n] = r;
    }
    FaultInject(FaultOp::Write, 1, ENOSPC);   // the first write of the close: the index's writing out
    ISMClose(h);
    FaultClear();
    char marker[ISM_MARKER_NAME_SIZE];
    ISMMarkerName(marker, "full");
    EXPECT_TRUE(FileExists(marker));
    h = ISMOpen("full");
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMMended(h), ISMBEHIND_MARKER);
    EXPECT_EQ(Check(h), 0);
    for (const auto& [n, r] : stored) {
        Rec got{};
        ASSERT_EQ(ISMReadRec(h, got.data(), n), 0);
        EXPECT_EQ(got, r);
        Rec probe = r;
        EXPECT_EQ(ISMReadKey(h, 4, kCodeLen, probe.data()), n);
    }
    EXPECT_EQ(ISMClose(h), 0);
}

}  // namespace
