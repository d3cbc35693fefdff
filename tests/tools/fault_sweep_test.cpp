// The sweep of failing writes: a workload of adds, updates and deletes that
// splits nodes (a leaf split and a new root in IDX_RECNO, splits on several
// levels of a user index whose nodes hold seven keys) is run once for each
// write position, with that write failing (a full disk) through the fault
// injector.  The workload stops at the first operation that reports the
// failure.  Then:
//   - check either passes or names the damage (never "cannot read");
//   - a run in which no operation reported a failure left the pair whole
//     and exactly as the operations said (no failure is silent);
//   - after rebuild, check passes, and every record whose add (or last
//     update) was reported done is there under its number with its bytes;
//     only the operation that failed may have gone either way;
//   - the rest of the workload, run on the rebuilt pair, succeeds and
//     leaves it whole.
#include <random>

#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"

namespace {

#ifdef TOOLS_TEST_SMALL
constexpr long kStride = 3;   // every third write position under the sanitizers
#else
constexpr long kStride = 1;
#endif

constexpr int kUserKeyOffset = 4;   // name and first address line
constexpr int kUserKeyLen = 60;     // 492 / 64: seven keys to a node

using Live = std::map<int32_t, tool::Record>;

struct Op {
    enum Kind { Add, Update, Delete } kind;
    uint32_t pick;   // chooses the target among the live numbers
    int serial;
};

std::vector<Op> Workload() {
    std::mt19937 rng(20240611);
    std::vector<Op> ops;
    for (int k = 0; k < 90; ++k) {
        uint32_t r = rng() % 8;
        Op::Kind kind = r < 5 ? Op::Add : r < 7 ? Op::Update : Op::Delete;
        ops.push_back({kind, static_cast<uint32_t>(rng()), k});
    }
    return ops;
}

struct Pending {
    bool any = false;
    Op::Kind kind = Op::Add;
    int32_t n = -1;
    tool::Record before{}, after{};
};

int32_t Target(const Live& live, uint32_t pick) {
    auto it = live.begin();
    std::advance(it, static_cast<long>(pick % live.size()));
    return it->first;
}

// Runs one operation; on success the model follows it, on failure the
// operation's two possible outcomes are kept in `p`.
bool RunOp(int h, const Op& op, Live& live, Pending& p) {
    if (op.kind != Op::Add && live.empty()) return true;
    p = Pending{true, op.kind, -1, {}, {}};
    if (op.kind == Op::Add) {
        p.after = SampleRecord(1000 + op.serial);
        int32_t n = -1;
        if (ISMAddRec(h, p.after.data(), &n) != 0) return false;
        EXPECT_EQ(live.count(n), 0u) << "number " << n << " handed out while live";
        live[n] = p.after;
    } else if (op.kind == Op::Update) {
        p.n = Target(live, op.pick);
        p.before = live[p.n];
        p.after = SampleRecord(5000 + op.serial);
        if (ISMUpdRec(h, p.after.data(), p.n) != 0) return false;
        live[p.n] = p.after;
    } else {
        p.n = Target(live, op.pick);
        p.before = live[p.n];
        if (ISMDelRec(h, p.n) != 0) return false;
        live.erase(p.n);
    }
    p.any = false;
    return true;
}

// Takes the outcome of the failed operation from what the pair holds, then
// requires the pair to hold exactly the model.
void Resolve(Live& live, const Pending& p, const std::string& where) {
    Live actual = LiveRecords();
    if (p.any && p.kind == Op::Add) {
        for (const auto& [n, rec] : actual)
            if (!live.count(n) && rec == p.after) live[n] = rec;
    } else if (p.any) {
        auto it = actual.find(p.n);
        if (it == actual.end() && p.kind == Op::Delete) live.erase(p.n);
        else if (it != actual.end() && (it->second == p.before || it->second == p.after)) live[p.n] = it->second;
    }
    EXPECT_EQ(actual, live) << where;
}

int Levels(int h, int index) {
    IndexDesc d{};
    ISMGetIndexDesc(h, index, &d);
    int fd = IDXFileFd(ISMIndexSlot(h));
    int levels = 0;
    std::array<uint8_t, IDX_BLOCK_SIZE> b{};
    for (uint32_t at = d.root; at != 0 && levels < 64; ++levels) {
        if (FileReadAt(fd, at * IDX_BLOCK_SIZE, b.data(), IDX_BLOCK_SIZE) != IDX_BLOCK_SIZE) break;
        at = IdxGet16(b.data() + IDN_KIND) == IDX_KIND_LEAF ? 0 : IdxGet32(b.data() + IDN_FIRST_CHILD);
    }
    return levels;
}

struct Base {
    std::string dat, idx;
    Live live;
};

// 40 records with a user index over name and address, numbers 3 and 17
// deleted so that the free list has numbers to hand out.
const Base& TheBase() {
    static const Base base = [] {
        ScratchDir dir;
        Base b;
        b.live = MakePair(40, {3, 17});
        int h = ISMOpen("maillst");
        EXPECT_EQ(ISMAddIndex(h, kUserKeyOffset, kUserKeyLen, 0), 4);
        ISMClose(h);
        b.dat = ReadFile("maillst_.DAT");
        b.idx = ReadFile("maillst_.IDX");
        return b;
    }();
    return base;
}

void LayBase(const Base& base) {
    WriteFile("maillst_.DAT", base.dat);
    WriteFile("maillst_.IDX", base.idx);
}

TEST(FaultSweep, TheWorkloadSplitsNodesOnSeveralLevels) {
    const Base& base = TheBase();
    ScratchDir dir;
    LayBase(base);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    int recnoBefore = Levels(h, IDX_RECNO), userBefore = Levels(h, 4);
    Live live = base.live;
    Pending p;
    for (const Op& op : Workload()) ASSERT_TRUE(RunOp(h, op, live, p));
    EXPECT_EQ(recnoBefore, 1);
    EXPECT_EQ(Levels(h, IDX_RECNO), 2);   // a leaf split under a new root
    EXPECT_GE(userBefore, 3);
    EXPECT_GT(Levels(h, 4), userBefore);  // the root split, interior splits below it
    ISMClose(h);
    EXPECT_EQ(RunHere(tool::RunCheck).status, 0);
    EXPECT_EQ(LiveRecords(), live);
}

TEST(FaultSweep, EachWriteInTurnFails) {
    const Base& base = TheBase();
    const std::vector<Op> ops = Workload();
    long damaged = 0, failedOps = 0, positions = 0;
    for (long nth = 1;; nth += kStride) {
        ScratchDir dir;
        LayBase(base);
        std::string where = "write " + std::to_string(nth);
        Live live = base.live;
        int h = ISMOpen("maillst");
        ASSERT_GE(h, 0) << where;
        FaultClear();
        FaultInject(FaultOp::Write, nth, ENOSPC);
        Pending p;
        size_t i = 0;
        bool failed = false;
        for (; i < ops.size(); ++i) {
            if (!RunOp(h, ops[i], live, p)) {
                failed = true;
                EXPECT_NE(ISMErr, 0) << where << ": a failed operation gave no code";
                break;
            }
        }
        bool fired = FaultCount(FaultOp::Write) >= nth;
        ISMClose(h);
        FaultClear();
        if (!fired) break;   // past the workload's last write
        ++positions;

        ToolRun first = RunHere(tool::RunCheck);
        ASSERT_NE(first.status, tool::kExitCannot) << where << "\n" << first.out << first.err;
        if (!failed) {
            EXPECT_EQ(first.status, 0) << where << ": every operation reported success\n" << first.out;
            EXPECT_EQ(LiveRecords(), live) << where;
            continue;
        }
        ++failedOps;
        if (first.status != 0) {
            ++damaged;
            EXPECT_NE(first.out.find("damage: "), std::string::npos) << where;
        } else {
            Resolve(live, p, where + ", before rebuild");
        }

        ToolRun rebuild = RunHere(tool::RunRebuild);
        ASSERT_EQ(rebuild.status, 0) << where << "\n" << rebuild.out << rebuild.err;
        ToolRun second = RunHere(tool::RunCheck);
        ASSERT_EQ(second.status, 0) << where << "\n" << second.out;
        Resolve(live, p, where + ", after rebuild");

        h = ISMOpen("maillst");
        ASSERT_GE(h, 0) << where;
        for (++i; i < ops.size(); ++i) ASSERT_TRUE(RunOp(h, ops[i], live, p)) << where << ", op " << i;
        ISMClose(h);
        EXPECT_EQ(RunHere(tool::RunCheck).status, 0) << where << ", after the rest of the workload";
        EXPECT_EQ(LiveRecords(), live) << where << ", after the rest of the workload";
        if (HasFailure()) break;
    }
    std::printf("fault sweep: %ld write positions, %ld failed operations, %ld left damage that check named\n",
                positions, failedOps, damaged);
    EXPECT_GT(failedOps, 0);
}

}  // namespace

namespace {

// A read that the system refuses is never taken for damage: check says it
// could not read the files, and rebuild and export stop with nothing
// changed and nothing half written (an export's output file keeps what it
// held), for each read in turn.
TEST(FaultSweep, EachReadOfTheToolInTurnFails) {
    const Base& base = TheBase();
    struct Command {
        const char* name;
        int (*run)(const tool::Options&, tool::Io&);
        tool::Options opt;
    };
    tool::Options toFile;
    toFile.output = "out.csv";
    const Command commands[] = {
        {"check", tool::RunCheck, {}}, {"rebuild", tool::RunRebuild, {}}, {"export", tool::RunExport, toFile}};
    for (const Command& c : commands) {
        long reads = 0;
        {
            ScratchDir dir;
            LayBase(base);
            FaultClear();
            ASSERT_EQ(RunHere(c.run, c.opt).status, 0) << c.name;
            reads = FaultCount(FaultOp::Read);
        }
        for (long nth = 1; nth <= reads; nth += kStride) {
            ScratchDir dir;
            LayBase(base);
            std::string where = std::string(c.name) + ", read " + std::to_string(nth);
            WriteFile("out.csv", "what stood here before");
            FaultClear();
            FaultInject(FaultOp::Read, nth, EIO);
            ToolRun r = RunHere(c.run, c.opt);
            FaultClear();
            EXPECT_NE(r.status, 0) << where;
            EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << where << ": " << r.err;
            EXPECT_EQ(r.out.find("damage:"), std::string::npos) << where << ": " << r.out;
            EXPECT_TRUE(ReadFile("maillst_.IDX") == base.idx) << where << ": the index file changed";
            EXPECT_TRUE(ReadFile("maillst_.DAT") == base.dat) << where << ": the data file changed";
            EXPECT_EQ(ReadFile("out.csv"), "what stood here before") << where;
            long files = std::distance(fs::directory_iterator("."), fs::directory_iterator());
            EXPECT_EQ(files, 3) << where << ": a file was left behind";
            if (HasFailure()) return;
        }
    }
}

}  // namespace
