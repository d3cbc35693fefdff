// The undo paths of add and update under a second failure: an operation
// that is being undone (an add refused by a unique index, an add or an
// update whose fdatasync failed) meets a failing write at each write of its
// undo in turn.  Whatever write fails, the pair afterwards says exactly what
// its data file says: the records stored before are there under their
// numbers (an update whose old record cannot be written back stays done), every number is live or free, every key of every user index
// names a record that holds that key, and the next adds (which reuse the
// number the undone add had taken) are found by their keys and by nothing
// else's.  And an add that a full disk cuts short leaves no part of its
// record behind.
#include <csignal>
#include <map>
#include <sys/resource.h>

#include "tests/isam/isam_fixture.h"

namespace {

// The pair's user indexes for these cases: 4 over the group (not unique),
// 5 over the code (unique), so that a refusal by 5 comes after 4 took the
// new record's key.
constexpr int kGroupIndex = 4, kCodeIndex = 5;

using Stored = std::map<int32_t, Rec>;

class UndoTest : public IsamTest {
protected:
    void TearDown() override {
        ISMSetSync(false);
        IsamTest::TearDown();
    }

    int CreateGroupThenCode() {
        int h = ISMCreate("maillst", kRecLen);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(ISMAddIndex(h, kGroupOff, kGroupLen, 0), kGroupIndex);
        EXPECT_EQ(ISMAddIndex(h, kCodeOff, kCodeLen, 1), kCodeIndex);
        return h;
    }

    // Every (key, number) of user index i, in key order.
    static std::vector<std::pair<std::string, int32_t>> KeysOf(int h, int i, int len) {
        std::vector<std::pair<std::string, int32_t>> out;
        uint8_t key[IDX_MAX_KEY_LEN];
        int slot = ISMIndexSlot(h);
        for (int32_t r = IDXFirstKey(slot, i, key); r >= 0; r = IDXNextKey(slot, i, key))
            out.emplace_back(std::string(reinterpret_cast<char*>(key), static_cast<size_t>(len)), r);
        IDXClearPos(slot, i);
        return out;
    }

    // The pair holds `stored` and nothing else, in its data file and in
    // every index.
    static void ExpectHolds(int h, const Stored& stored) {
        ASSERT_GE(ISMIndexSlot(h), 0);
        EXPECT_EQ(Check(h), 0);
        IndexFileHeader hdr = Header(h);
        std::vector<int32_t> live, freeNums;
        for (int32_t n = 0; n < static_cast<int32_t>(hdr.nextRecNo); ++n) {
            Rec r{};
            bool read = ISMReadSlot(ISMDataFd(h), r.data(), n, kRecLen) == 0;
            auto it = stored.find(n);
            if (it != stored.end()) {
                EXPECT_TRUE(read) << "record " << n;
                EXPECT_EQ(r, it->second) << "record " << n;
                live.push_back(n);
            } else {
                EXPECT_TRUE(!read || r == Rec{}) << "slot " << n << " holds a record nobody stored";
                freeNums.push_back(n);
            }
        }
        EXPECT_EQ(Entries(h, IDX_RECNO), live);
        std::vector<int32_t> f = Entries(h, IDX_FREE);
        std::sort(f.begin(), f.end());
        EXPECT_EQ(f, freeNums);
        EXPECT_EQ(hdr.recCount, stored.size());
        for (auto [index, off, len] : {std::tuple{kGroupIndex, kGroupOff, kGroupLen}, {kCodeIndex, kCodeOff, kCodeLen}}) {
            std::vector<std::pair<std::string, int32_t>> want;
            for (const auto& [n, r] : stored) want.emplace_back(TextAt(r, off, len), n);
            auto got = KeysOf(h, index, len);
            std::sort(want.begin(), want.end());
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << "index " << index;
        }
    }
};

// One case: what is stored first, then the operation that is undone, with
// the faults that make it undo.
struct UndoCase {
    const char* what;
    bool viaSync;   // the undo follows a failed fdatasync (else a refusal)
    bool update;    // the operation is an update of record 3 (else an add)
};

TEST_F(UndoTest, AFailingWriteAtAnyPointOfAnUndoLeavesThePairAsItsDataFileSays) {
    const UndoCase cases[] = {
        {"add refused by the unique index", false, false},
        {"add whose sync failed", true, false},
        {"update whose sync failed", true, true},
    };
    // Enough records that the group index has several levels; record 4 is
    // deleted so that the add reuses a free number.
    int h = CreateGroupThenCode();
    Stored before;
    for (int i = 0; i < 40; ++i) {
        Rec r = MakeRec("c" + std::to_string(i), "group-" + std::to_string(i % 3));
        before[Add(h, r)] = r;
    }
    ASSERT_EQ(ISMDelRec(h, 4), 0);
    before.erase(4);
    ASSERT_EQ(ISMClose(h), 0);
    const FileSnapshot files({Dat(), Idx(), Idx() + ".bak"});
    auto restore = [&] { files.Restore(); };

    for (const UndoCase& c : cases) {
        // The refused add duplicates record 7's code in a new group; the
        // other cases change or add a record in a group of its own.
        const Rec op = c.viaSync ? MakeRec(c.update ? "c3" : "new", "group-undone")
                                 : MakeRec("c7", "group-undone");
        // Run 0 has no failing write and counts the writes of the operation
        // and its undo; run k fails the k-th of them.
        long writes = 0;
        for (long nth = 0; nth <= writes; ++nth) {
            SCOPED_TRACE(std::string(c.what) + ", write " + std::to_string(nth) + " fails");
            restore();
            h = ISMOpen("maillst");
            ASSERT_EQ(h, 0);
            ISMSetSync(c.viaSync);
            FaultClear();
            if (c.viaSync) FaultInject(FaultOp::Sync, 1, EIO);
            if (nth > 0) FaultInject(FaultOp::Write, nth, ENOSPC);
            int32_t n = -2;
            int rc = c.update ? ISMUpdRec(h, op.data(), 3) : ISMAddRec(h, op.data(), &n);
            if (nth == 0) writes = FaultCount(FaultOp::Write);
            FaultClear();
            ISMSetSync(false);
            EXPECT_EQ(rc, -1);
            // An update whose old record could not be written back stays
            // done, in the data file and so in every index: the pair is in
            // one state or the other, never between.
            Stored now = before;
            Rec three{};
            if (c.update && ISMReadSlot(ISMDataFd(h), three.data(), 3, kRecLen) == 0 && three == op)
                now[3] = op;
            ExpectHolds(h, now);

            // The next add takes a free number (the undone add's, when it
            // had one) and is found by its keys alone.
            Stored after = now;
            Rec next = MakeRec("next", "group-undone");
            int32_t m = Add(h, next);
            after[m] = next;
            ExpectHolds(h, after);
            Rec probe = MakeRec("", "group-undone");
            EXPECT_EQ(ISMReadKey(h, kGroupIndex, kGroupLen, probe.data()), m);
            EXPECT_EQ(probe, next);
            ASSERT_EQ(ISMClose(h), 0);
            h = ISMOpen("maillst");
            ASSERT_EQ(h, 0);
            ExpectHolds(h, after);
            ASSERT_EQ(ISMClose(h), 0);
            if (HasFatalFailure()) return;
        }
        EXPECT_GT(writes, 2) << c.what << ": the undo wrote nothing";
    }
}

// A disk that fills in the middle of an add's record (here a limit on the
// size of files, which lets the write put part of the record down and
// refuses the rest, as a full disk does): the add fails with the write's
// code, the data file is cut back to where it ended, the index file is as
// it was, and the next add, with room again, takes the same number.
TEST_F(UndoTest, AnAddCutShortByAFullDiskLeavesNoPartOfItsRecord) {
    constexpr int kBig = 4096;   // a big record beside a small index file
    int h = ISMCreate("big", kBig);
    ASSERT_EQ(h, 0);
    std::vector<uint8_t> rec(kBig, 'x');
    int32_t n = -2;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    const std::vector<uint8_t> dat0 = FileBytes(Dat("big")), idx0 = FileBytes(Idx("big"));
    ASSERT_LT(idx0.size() + IDX_BLOCK_SIZE, dat0.size() + kBig / 2);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = old;
    full.rlim_cur = dat0.size() + kBig / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    rec[0] = 'y';
    int rc = ISMAddRec(h, rec.data(), &n);
    Errs errs = Now();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(rc, -1);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errs, (Errs{ISMERR_WRITE, 0, EFBIG}));
    EXPECT_EQ(FileBytes(Dat("big")), dat0);
    EXPECT_EQ(FileBytes(Idx("big")), idx0);
    EXPECT_EQ(Check(h), 0);
    ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    EXPECT_EQ(n, 4);
    ASSERT_EQ(ISMClose(h), 0);
    h = ISMOpen("big");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(ISMMended(h), 0);
    std::vector<uint8_t> back(kBig);
    ASSERT_EQ(ISMReadRec(h, back.data(), 4), 0);
    EXPECT_EQ(back, rec);
}

}  // namespace
