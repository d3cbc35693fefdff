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
