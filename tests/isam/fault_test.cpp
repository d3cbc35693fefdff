// Fault sweep: a workload of adds, updates and deletes, with node splits in
// it, run again and again from the same files with the Nth write (then the
// Nth read) made to fail, for every N the workload reaches.
//
// After each run: the operation that held the failing transfer reports -1
// with the codes that transfer calls for (or, for the few transfers whose
// failure changes nothing, nothing fails and the pair holds exactly what the
// model says); every record stored before it still reads back by its
// number; and either IDXCheckFile names damage (only where the failing
// operation changed the shape of a tree) or the pair is whole and agrees
// with the model, before and after reopening, and the rest of the workload
// still runs as the model says.
#include <cerrno>

#include "model.h"

namespace {

#ifdef ISAM_TEST_SMALL
constexpr int kBaseRecords = 56, kWorkload = 16;
#else
constexpr int kBaseRecords = 56, kWorkload = 30;
#endif

struct Workload {
    std::vector<Op> ops;
    // Transfers of each kind done before op i (i = 0..ops.size()), counted
    // from just after the open.
    std::vector<long> writesBefore, readsBefore;
    // Whether op i allocated or freed index blocks (a split, a new root, an
    // emptied leaf) in the run without faults.
    std::vector<bool> reshapes;
};

class FaultTest : public IsamTest {
protected:
    std::vector<uint8_t> baseDat_, baseIdx_;
    Model base_;
    Workload w_;

    void SetUp() override {
        IsamTest::SetUp();
        BuildBase();
        BuildWorkload();
    }

    // The starting pair: records whose groups repeat (so the group index
    // holds long runs of equal keys across several leaves) and a few free
    // numbers.  Near the 61 entries of one IDX_RECNO leaf, so the workload
    // splits it.
    void BuildBase() {
        int h = CreateWithIndexes();
        OpMaker maker(7, 100000);
        for (int i = 0; i < kBaseRecords; ++i) {
            Op op{OpKind::Add, -1, maker.RandomRec()};
            ASSERT_EQ(base_.Apply(op).result, 0);
            int32_t n;
            ASSERT_EQ(RunOp(h, op, &n), 0);
        }
        for (int32_t n : {3, 17, 30, 31, 44}) {
            Op op{OpKind::Delete, n, {}};
            ASSERT_EQ(base_.Apply(op).result, 0);
            int32_t unused;
            ASSERT_EQ(RunOp(h, op, &unused), 0);
        }
        ASSERT_EQ(ISMClose(h), 0);
        baseDat_ = FileBytes(Dat());
        baseIdx_ = FileBytes(Idx());
    }

    // Operations that all succeed from the base, measured in a run without
    // faults.
    void BuildWorkload() {
        Model m = base_;
        OpMaker maker(8, 100000);
        while (static_cast<int>(w_.ops.size()) < kWorkload) {
            Model trial = m;
            Op op = maker.Next(m, 5);
            if (trial.Apply(op).result != 0) continue;
            m = trial;
            w_.ops.push_back(op);
        }
        int h = OpenBase();
        ASSERT_GE(h, 0);
        for (const Op& op : w_.ops) {
            w_.writesBefore.push_back(FaultCount(FaultOp::Write));
            w_.readsBefore.push_back(FaultCount(FaultOp::Read));
            IndexFileHeader before = Header(h);
            int32_t n;
            ASSERT_EQ(RunOp(h, op, &n), 0);
            IndexFileHeader after = Header(h);
            w_.reshapes.push_back(before.blockCount != after.blockCount || before.freeHead != after.freeHead);
        }
        w_.writesBefore.push_back(FaultCount(FaultOp::Write));
        w_.readsBefore.push_back(FaultCount(FaultOp::Read));
        ASSERT_EQ(ISMClose(h), 0);
    }

    // Puts the base files back and opens them; the transfer counts start
    // from here.
    int OpenBase() {
        auto put = [](const std::string& path, const std::vector<uint8_t>& bytes) {
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        };
        put(Dat(), baseDat_);
        put(Idx(), baseIdx_);
        // The base was closed cleanly: no marker (a run whose last change
        // failed leaves one, for its next open to mend from).
        std::filesystem::remove(Idx() + ".dirty");
        int h = ISMOpen("maillst");
        FaultClear();
        return h;
    }

    static bool RightCodes(OpKind op, FaultOp fault, const Errs& e) {
        const Errs dataWrite{ISMERR_WRITE, 0, EIO}, indexWrite{ISMERR_INDEX, IDXERR_WRITE, EIO};
        const Errs indexRead{ISMERR_INDEX, IDXERR_READ, EIO};
        if (fault == FaultOp::Write) return e == dataWrite || e == indexWrite;
        if (e == indexRead) return true;
        // The data file is read by an update (the stored record, through
        // ISMReadRec: ISMErr 0), by a delete (11) and by an add, which reads
        // the slot it is about to write (11).
        if (op == OpKind::Update) return e == Errs{0, 0, EIO};
        if (op == OpKind::Delete || op == OpKind::Add) return e == Errs{ISMERR_READ, 0, EIO};
        return false;
    }

    static bool Holds(int h, int index, int32_t n) {
        for (auto& e : KeyedEntries(h, index))
            if (e.second == n) return true;
        return false;
    }

    // Brings the model in line with a failed operation as the files show
    // it.  A failed add or update leaves the records as they were; only the
    // number of a failed add may have moved into IDX_FREE (once its slot was
    // written).  A failed delete may have gone through, its number filed as
    // free or left unused.
    static void Settle(int h, Model& m, const Op& op) {
        int slot = ISMIndexSlot(h);
        if (op.kind == OpKind::Add && IDXNextRecNo(slot) == m.next + 1) m.free.insert(m.next++);
        if (op.kind == OpKind::Delete && !Holds(h, IDX_RECNO, op.recNo)) {
            m.live.erase(op.recNo);
            if (Holds(h, IDX_FREE, op.recNo)) m.free.insert(op.recNo);
        }
    }

    // Every record stored before the failed op reads back by its number;
    // the op's own record is the old one, the new one (update) or zeros
    // (delete).
    static void ExpectRecordsReadBack(int h, const Model& before, const Op& op) {
        for (const auto& [n, rec] : before.live) {
            Rec got{};
            ASSERT_EQ(ISMReadRec(h, got.data(), n), 0) << "record " << n;
            bool target = op.kind != OpKind::Add && n == op.recNo;
            bool ok = got == rec || (target && (got == op.rec || (op.kind == OpKind::Delete && got == Rec{})));
            ASSERT_TRUE(ok) << "record " << n << " [" << TextAt(got, 0, kRecLen) << "]";
        }
    }

    struct Tally {
        long positions = 0, failed = 0, silent = 0, damaged = 0;
    };

    // One run with the kth transfer of `fault` failing.
    void RunWithFault(FaultOp fault, long k, Tally& t) {
        const std::vector<long>& before = fault == FaultOp::Write ? w_.writesBefore : w_.readsBefore;
        size_t holder = 0;   // the op that performs the kth transfer
        while (before[holder + 1] < k) ++holder;
        int h = OpenBase();
        ASSERT_GE(h, 0);
        FaultInject(fault, k, EIO);
        Model m = base_;
        size_t failedAt = w_.ops.size();
        for (size_t i = 0; i < w_.ops.size(); ++i) {
            Model prior = m;
            Outcome want = m.Apply(w_.ops[i]);
            int32_t n;
            int got = RunOp(h, w_.ops[i], &n);
            Errs errs = Now();
            if (got == want.result && errs == want.errs && n == want.recNo) continue;
            ASSERT_EQ(i, holder) << "a failure away from the failing transfer";
            ASSERT_EQ(got, -1) << "a wrong success";
            ASSERT_TRUE(RightCodes(w_.ops[i].kind, fault, errs)) << KindName(w_.ops[i].kind) << " " << errs;
            ASSERT_EQ(n, -1);   // a failed add hands out no number
            m = prior;
            failedAt = i;
            break;
        }
        FaultClear();
        ++t.positions;
        if (failedAt == w_.ops.size()) {
            // The failing transfer changed nothing (the rewrite of an
            // unchanged header after a search that found nothing).
            ++t.silent;
            ASSERT_EQ(Check(h), 0);
            ExpectPairMatches(h, m);
            ASSERT_EQ(ISMClose(h), 0);
            h = ISMOpen("maillst");
            ASSERT_GE(h, 0);
            ExpectPairMatches(h, m);
            ASSERT_EQ(ISMClose(h), 0);
            return;
        }
        ++t.failed;
        const Op& op = w_.ops[failedAt];
        ExpectRecordsReadBack(h, m, op);
        IdxCheckReport rep{};
        int check = Check(h, &rep);
        if (check != 0) {
            ++t.damaged;
            EXPECT_TRUE(w_.reshapes[failedAt]) << "damage outside a split: " << rep.firstDamage;
            ISMClose(h);
            return;
        }
        Settle(h, m, op);
        ExpectPairMatches(h, m);
        // The counters reached the file: the reopened pair agrees too.
        ASSERT_EQ(ISMClose(h), 0);
        h = ISMOpen("maillst");
        ASSERT_GE(h, 0);
        ExpectPairMatches(h, m);
        for (size_t i = failedAt + 1; i < w_.ops.size(); ++i) {
            Outcome want = m.Apply(w_.ops[i]);
            int32_t n;
            ASSERT_EQ(RunOp(h, w_.ops[i], &n), want.result) << "op " << i << " " << Now();
            ASSERT_EQ(Now(), want.errs);
            ASSERT_EQ(n, want.recNo);
        }
        EXPECT_EQ(Check(h), 0);
        ExpectPairMatches(h, m);
        ASSERT_EQ(ISMClose(h), 0);
    }

    void Sweep(FaultOp fault) {
        const std::vector<long>& counts = fault == FaultOp::Write ? w_.writesBefore : w_.readsBefore;
        Tally t;
        for (long k = counts.front() + 1; k <= counts.back(); ++k) {
            SCOPED_TRACE("transfer " + std::to_string(k));
            RunWithFault(fault, k, t);
            if (HasFailure()) break;
        }
        EXPECT_EQ(t.positions, counts.back() - counts.front());
        EXPECT_GT(t.failed, 0);
        RecordProperty("positions", static_cast<int>(t.positions));
        RecordProperty("silent", static_cast<int>(t.silent));
        RecordProperty("damaged", static_cast<int>(t.damaged));
    }
};

TEST_F(FaultTest, WorkloadReachesSplits) {
    long reshaping = std::count(w_.reshapes.begin(), w_.reshapes.end(), true);
    EXPECT_GT(reshaping, 0);
    bool anyOf[3] = {};
    for (const Op& op : w_.ops) anyOf[static_cast<int>(op.kind)] = true;
    EXPECT_TRUE(anyOf[0] && anyOf[1] && anyOf[2]);
}

TEST_F(FaultTest, EveryWriteFailingInTurn) { Sweep(FaultOp::Write); }

TEST_F(FaultTest, EveryReadFailingInTurn) { Sweep(FaultOp::Read); }

}  // namespace
