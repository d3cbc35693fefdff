// Random adds, updates, deletes and reads against the in-memory model, on a
// pair with a unique and a non-unique user index.
#include "model.h"

namespace {

#ifdef ISAM_TEST_SMALL
constexpr int kBatches = 6, kOpsPerBatch = 150;
constexpr uint32_t kSeeds[] = {11};
#else
constexpr int kBatches = 12, kOpsPerBatch = 300;
constexpr uint32_t kSeeds[] = {11, 22, 33};
#endif

std::string Describe(const Op& op) {
    return std::string(KindName(op.kind)) + " " + std::to_string(op.recNo) + " [" +
           TextAt(op.rec, 0, kRecLen) + "]";
}

// Levels of index `index` in the bytes of an index file.
int TreeDepth(const std::vector<uint8_t>& file, int index) {
    IndexFileHeader hdr{};
    IdxDecodeHeader(file.data(), &hdr);
    uint32_t block = hdr.descs[index].root;
    int depth = 0;
    while (block != 0 && (block + 1) * 512u <= file.size() && depth < 64) {
        ++depth;
        IndexNode node = IdxDecodeNode(&file[block * 512u]);
        block = node.kind == IDX_KIND_INTERIOR ? node.firstChild : 0;
    }
    return depth;
}

class ModelTest : public IsamTest {
protected:
    void ExpectWhole(int h) {
        IdxCheckReport rep{};
        EXPECT_EQ(Check(h, &rep), 0) << rep.firstDamage;
    }
};

TEST_F(ModelTest, RandomOperationsMatchTheModel) {
    for (uint32_t seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string base = "m" + std::to_string(seed);
        int h = CreateWithIndexes(base);
        Model m;
        OpMaker maker(seed);
        for (int batch = 0; batch < kBatches; ++batch) {
            // Grow for the first two thirds, then shrink: the free list fills
            // and splits, and deletions empty whole leaves.
            int addWeight = batch < kBatches * 2 / 3 ? 6 : 2;
            for (int i = 0; i < kOpsPerBatch; ++i) {
                Op op = maker.Next(m, addWeight);
                Outcome want = m.Apply(op);
                int32_t n = -2;
                int got = RunOp(h, op, &n);
                ASSERT_EQ(got, want.result) << Describe(op) << " " << Now();
                ASSERT_EQ(Now(), want.errs) << Describe(op);
                if (op.kind == OpKind::Add) {
                    ASSERT_EQ(n, want.recNo) << Describe(op);
                }
                // Now and then a record is looked up by its unique key.
                if (i % 25 == 0 && !m.live.empty()) {
                    int32_t any = maker.SomeNumber(m);
                    if (!m.live.count(any)) continue;
                    Rec probe = MakeRec(TextAt(m.live[any], kCodeOff, kCodeLen), "");
                    ASSERT_EQ(ISMReadKey(h, 4, kCodeLen, probe.data()), any);
                    ASSERT_EQ(probe, m.live[any]);
                }
            }
            ExpectWhole(h);
            ExpectPairMatches(h, m);
            if (HasFailure()) return;
            if (batch % 4 == 3) {
                ASSERT_EQ(ISMClose(h), 0);
                h = ISMOpen(base.c_str());
                ASSERT_GE(h, 0);
            }
        }
        ASSERT_EQ(ISMClose(h), 0);
        h = ISMOpen(base.c_str());
        ASSERT_GE(h, 0);
        ExpectWhole(h);
        ExpectPairMatches(h, m);
        ASSERT_EQ(ISMClose(h), 0);
        // The workload reached what it is meant to exercise: a group index
        // (14 keys a node) of three levels, a free list past one leaf.
        EXPECT_GE(TreeDepth(FileBytes(Idx(base)), 5), 3);
        EXPECT_GT(m.free.size(), 61u);
    }
}

}  // namespace
