// Records appended to an empty pair in bulk (ISMAppendBegin, ISMAppendRec,
// ISMAppendEnd): the pair they leave is the one the mend makes from the
// same data file, block for block, and a pair that does not qualify gets
// the usual adds.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <numeric>

#include "tests/isam/isam_fixture.h"

namespace {

class AppendTest : public IsamTest {
protected:
    static Rec Numbered(int i) { return MakeRec("k" + std::to_string(i), "group-" + std::to_string(i % 7), "p"); }

    // n records appended to a new pair, the tree made, the pair closed.
    void AppendAndClose(int n) {
        int h = ISMCreate("maillst", kRecLen);
        ASSERT_GE(h, 0);
        ASSERT_EQ(ISMAppendBegin(h), 1);
        for (int i = 0; i < n; ++i) {
            int32_t got = -2;
            ASSERT_EQ(ISMAppendRec(h, Numbered(i).data(), &got), 0) << "record " << i;
            ASSERT_EQ(got, i);
        }
        ASSERT_EQ(ISMAppendEnd(h), 0) << "ISMErr " << ISMErr << " ISMIdxErr " << ISMIdxErr;
        ASSERT_EQ(ISMClose(h), 0);
    }
};

// Counts chosen at the tree's edges: none, one leaf, a leaf full (61 keys)
// and one more, a number past the first key byte's 256 and the second's
// 65,536 (the order of the keys), two levels full (62 x 61 leaves) and one
// more key, which makes a third.
TEST_F(AppendTest, ThePairIsTheOneTheMendMakesFromItsDataFile) {
    std::vector<int> counts = {0, 1, 61, 62, 257, 3783, 65537};
#ifndef ISAM_TEST_SMALL
    counts.push_back(62 * 61 * 61 + 1);
#endif
    for (int n : counts) {
        SCOPED_TRACE("records " + std::to_string(n));
        ISMRemove("maillst");
        std::filesystem::remove(Idx() + ".bak");
        AppendAndClose(n);
        const std::vector<uint8_t> appended = FileBytes(Idx());

        int h = ISMOpen("maillst");
        ASSERT_EQ(h, 0);
        EXPECT_EQ(ISMMended(h), 0);
        IdxCheckReport rep{};
        EXPECT_EQ(Check(h, &rep), 0) << rep.firstDamage;
        EXPECT_EQ(rep.leaks, 0);
        IndexFileHeader hdr = Header(h);
        EXPECT_EQ(hdr.recCount, static_cast<uint16_t>(n));
        EXPECT_EQ(hdr.nextRecNo, n);
        std::vector<int32_t> live = Entries(h, IDX_RECNO);
        ASSERT_EQ(live.size(), static_cast<size_t>(n));
        EXPECT_TRUE(std::is_sorted(live.begin(), live.end(), [](int32_t a, int32_t b) {
            return __builtin_bswap32(static_cast<uint32_t>(a)) < __builtin_bswap32(static_cast<uint32_t>(b));
        }));
        std::sort(live.begin(), live.end());
        std::vector<int32_t> want(static_cast<size_t>(n));
        std::iota(want.begin(), want.end(), 0);
        EXPECT_EQ(live, want);
        for (int i : {0, n / 2, n - 1}) {
            if (i >= 0 && i < n) {
                EXPECT_EQ(Read(h, i), Numbered(i));
            }
        }
        // The next add takes the next number, and the one after a delete
        // takes the deleted one back.
        EXPECT_EQ(Add(h, Numbered(n)), n);
        if (n > 0) {
            EXPECT_EQ(ISMDelRec(h, n / 2), 0);
            EXPECT_EQ(Add(h, Numbered(n + 1)), n / 2);
        }
        EXPECT_EQ(Check(h), 0);
        ASSERT_EQ(ISMClose(h), 0);

        // The mend's index from the same records, before the adds above.
        ISMRemove("maillst");
        AppendAndClose(n);
        int fd = FileOpen(Dat().c_str());
        ASSERT_GE(fd, 0);
        IsmRecoverResult res;
        ASSERT_EQ(ISMRecoverIndex(fd, Dat().c_str(), Idx().c_str(), kRecLen, &res), 0) << res.stage;
        FileClose(fd);
        // A pair made again draws its own identifier (with sync on, when a
        // writer first keeps a journal for it): the one field told apart.
        std::vector<uint8_t> mended = FileBytes(Idx());
        ASSERT_GE(mended.size(), static_cast<size_t>(ISM_IFH_PAIR_ID + 4));
        ASSERT_EQ(mended.size(), appended.size());
        std::copy_n(appended.begin() + ISM_IFH_PAIR_ID, 4, mended.begin() + ISM_IFH_PAIR_ID);
        EXPECT_EQ(mended, appended);
    }
}

// A pair that is not empty, or has a user index, gets the usual adds: each
// record is in the index at once, free numbers are taken again, and the end
// changes nothing.
TEST_F(AppendTest, APairThatDoesNotQualifyGetsTheUsualAdds) {
    struct Case {
        const char* what;
        void (*make)(int h);
        int32_t firstNumber;   // what the first add takes
    };
    const Case cases[] = {
        {"a user index", [](int h) { EXPECT_EQ(ISMAddIndex(h, kCodeOff, kCodeLen, 1), 4); }, 0},
        {"records", [](int h) {
             Add(h, Numbered(100));
             Add(h, Numbered(101));
         }, 2},
        {"a free number", [](int h) {
             Add(h, Numbered(100));
             EXPECT_EQ(ISMDelRec(h, 0), 0);
         }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ISMRemove("maillst");
        int h = ISMCreate("maillst", kRecLen);
        ASSERT_GE(h, 0);
        c.make(h);
        const size_t before = Entries(h, IDX_RECNO).size();
        EXPECT_EQ(ISMAppendBegin(h), 0);
        int32_t got = -2;
        ASSERT_EQ(ISMAppendRec(h, Numbered(0).data(), &got), 0);
        EXPECT_EQ(got, c.firstNumber);
        EXPECT_EQ(Entries(h, IDX_RECNO).size(), before + 1);
        const std::vector<uint8_t> idx = FileBytes(Idx());
        EXPECT_EQ(ISMAppendEnd(h), 0);
        EXPECT_EQ(FileBytes(Idx()), idx);
        EXPECT_EQ(Check(h), 0);
        ASSERT_EQ(ISMClose(h), 0);
    }
}

// A write of the tree that fails ends the append with ISMERR_INDEX (the
// caller throws the pair away), at whichever of its writes it fails.
TEST_F(AppendTest, AFailedWriteOfTheTreeIsReported) {
    for (long nth : {1L, 2L, 5L}) {
        SCOPED_TRACE("write " + std::to_string(nth));
        ISMRemove("maillst");
        int h = ISMCreate("maillst", kRecLen);
        ASSERT_GE(h, 0);
        ASSERT_EQ(ISMAppendBegin(h), 1);
        // 2,049 leaves: the leaves take two pieces (2,048 blocks, then
        // one), then each level above one, then block 0 (the fifth).
        const int n = 61 * 2048 + 1;
        for (int i = 0; i < n; ++i) {
            int32_t got = -2;
            ASSERT_EQ(ISMAppendRec(h, Numbered(i).data(), &got), 0);
        }
        FaultInject(FaultOp::Write, nth, ENOSPC);
        EXPECT_EQ(ISMAppendEnd(h), -1);
        EXPECT_EQ(ISMErr, ISMERR_INDEX);
        EXPECT_EQ(ISMIdxErr, IDXERR_WRITE);
        FaultClear();
        ISMClose(h);
    }
}

}  // namespace
