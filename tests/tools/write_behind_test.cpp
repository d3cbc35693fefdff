// The index written behind (ISMSetWriteBehind) beside readers and under
// kill -9.  A writer (a child process) adds, updates and deletes while its
// index blocks wait in memory; a reader that looks between its operations
// must never find an index that disagrees with the data file, and a writer
// killed at any point must leave a pair whose next open (mending from the
// data file, as the marker says) holds every operation it acknowledged.
#include <sys/wait.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "isam/change_log.h"
#include "maillist/convert.h"
#include "maillist/pair_kind.h"
#include "tests/tools/tool_fixture.h"

namespace {

#ifdef TOOLS_TEST_SMALL
constexpr int kAdds = 20000;
#else
constexpr int kAdds = 100000;
#endif

// The writer's operations, from their index alone: mostly adds, every
// seventh an update of an earlier record, every fifth a delete of one.
struct WriterOp {
    enum Kind { Add, Update, Delete } kind;
    int32_t target;   // the number an update or delete names (the writer's own adds took 0, 1, ...)
};

WriterOp OpAt(int i) {
    if (i % 5 == 4) return {WriterOp::Delete, static_cast<int32_t>(i / 5 * 3)};
    if (i % 7 == 3) return {WriterOp::Update, static_cast<int32_t>(i / 7)};
    return {WriterOp::Add, -1};
}

// The count of operations of the plan that holds `adds` adds.
int OpsForAdds(int adds) {
    int i = 0;
    for (int made = 0; made < adds; ++i) made += OpAt(i).kind == WriterOp::Add;
    return i;
}

using maillist::RecordKind;
using Bytes = std::vector<uint8_t>;

// SampleRecord(i) as a record of the kind.
Bytes SampleOf(const RecordKind& kind, int i) {
    const tool::Record classic = SampleRecord(i);
    if (&kind == &maillist::kClassicKind) return Bytes(classic.begin(), classic.end());
    Bytes out(static_cast<size_t>(kind.length));
    maillist::FieldError err;
    EXPECT_TRUE(maillist::ConvertRecord(maillist::kClassicKind, classic.data(), kind, out.data(),
                                        maillist::FitRule::Refuse, false, err))
        << err.message;
    return out;
}

// An empty pair of the kind.
void MakeEmptyPair(const RecordKind& kind) {
    int h = ISMCreate("maillst", kind.length, maillist::KindTag(kind));
    ASSERT_GE(h, 0) << ISMErr;
    ASSERT_EQ(ISMClose(h), 0);
}

// The live records of the pair, by number, through the record manager.
std::map<int32_t, Bytes> LiveOf(const RecordKind& kind) {
    std::map<int32_t, Bytes> out;
    int h = ISMOpen("maillst");
    EXPECT_GE(h, 0) << "ISMErr " << ISMErr;
    if (h < 0) return out;
    ISMClearPos(h, IDX_RECNO);
    Bytes rec(static_cast<size_t>(kind.length));
    int32_t n;
    while ((n = ISMReadNext(h, IDX_RECNO, rec.data())) >= 0) out[n] = rec;
    EXPECT_EQ(ISMIdxErr, IDXERR_NO_ENTRY);
    ISMClose(h);
    return out;
}

// Runs ops [0, count) on the open pair h; after each that succeeds, `told`
// (when >= 0) gets four bytes: the number it took or named.  With
// `pauses`, the writer stops for a few milliseconds every 500 operations,
// as a user between two changes: its lingering lock is then let go by the
// helper thread, not by an operation.  0 when every operation did what the
// plan says.
int RunWriter(int h, int count, int told, bool pauses = false, const RecordKind& kind = maillist::kClassicKind) {
    for (int i = 0; i < count; ++i) {
        if (pauses && i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(4));
        WriterOp op = OpAt(i);
        Bytes rec = SampleOf(kind, i);
        int32_t n = op.target;
        int rc = op.kind == WriterOp::Add      ? ISMAddRec(h, rec.data(), &n)
                 : op.kind == WriterOp::Update ? ISMUpdRec(h, rec.data(), n)
                                               : ISMDelRec(h, n);
        // A delete or update of a number an earlier delete freed is
        // refused: that is part of the plan, not a failure.
        if (rc != 0 && op.kind == WriterOp::Add) return 1;
        if (rc != 0) n = -1 - n;
        if (told >= 0 && write(told, &n, sizeof n) != sizeof n) return 2;
    }
    return 0;
}

// The pair as the acknowledged operations left it: the reports, in order.
std::map<int32_t, Bytes> Expected(const std::vector<int32_t>& reports, const RecordKind& kind) {
    std::map<int32_t, Bytes> live;
    for (size_t i = 0; i < reports.size(); ++i) {
        WriterOp op = OpAt(static_cast<int>(i));
        int32_t n = reports[i];
        if (n < 0) continue;   // refused: nothing changed
        if (op.kind == WriterOp::Delete) live.erase(n);
        else live[n] = SampleOf(kind, static_cast<int>(i));
    }
    return live;
}

// The count of "whole: N live records" in check's output; -1 when absent.
long WholeCount(const std::string& out) {
    size_t at = out.find("whole: ");
    return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + 7, nullptr, 10);
}

// A reader runs check in a loop while a writer makes kAdds adds (with the
// updates and deletes of the plan among them): every check finds the pair
// whole, the index agreeing with the data file record for record, and
// sees no fewer records than the one before it.  The writer pauses now and
// then, so that the readers come in both where an operation let the lock
// go and where the helper did.
TEST(WriteBehind, ACheckBesideAWriterAlwaysFindsThePairWhole) {
    ScratchDir dir;
    MakePair(0);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(3);
        ISMSetWriteBehind(true);
        ISMSetSync(false);
        int h = ISMOpen("maillst");
        if (h < 0) _exit(4);
        int rc = RunWriter(h, OpsForAdds(kAdds), -1, true);
        _exit(ISMClose(h) == 0 ? rc : 5);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    int checks = 0, during = 0, status = 0;
    long last = 0;
    bool done = false;
    while (!done) {
        done = waitpid(pid, &status, WNOHANG) == pid;
        ToolRun chk = RunArgsHere({"check"});
        ++checks;
        ASSERT_EQ(chk.status, 0) << "check " << checks << ":\n" << chk.out << chk.err;
        long seen = WholeCount(chk.out);
        ASSERT_GE(seen, last) << chk.out;
        if (!done && seen > 0) ++during;
        last = seen;
        // Room for the writer between two looks (a reader that never lets
        // go would hold it up for as long).
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(LiveRecords().size(), static_cast<size_t>(last));
    // Not a figure of speed: only that the loop met the writer at work.
    EXPECT_GT(during, 0) << checks << " checks";
}

// A writer killed with SIGKILL after k acknowledged operations, for k
// across the run: its index blocks held back are lost with it, and the
// next open mends the index from the data file and holds exactly the
// acknowledged operations (and perhaps the one in flight), and the change
// log an entry for each of them; for a pair of either kind.
TEST(WriteBehind, AKilledWriterLosesNothingAcknowledged) {
    LogOn logOn;
    for (const RecordKind* kind : maillist::kRecordKinds)
    for (bool sync : {false, true}) {
        // Synced, each operation waits for the disk: fewer and earlier kills.
        for (int k : sync ? std::vector<int>{1, 9, 130, 611} : std::vector<int>{1, 9, 130, 611, 2048, 4999}) {
            SCOPED_TRACE(std::string(kind->name) + ", sync " + std::to_string(sync) + ", killed after " +
                         std::to_string(k));
            ScratchDir dir;
            MakeEmptyPair(*kind);
            int rep[2];
            ASSERT_EQ(pipe(rep), 0);
            pid_t pid = fork();
            if (pid == 0) {
                close(rep[0]);
                ISMSetWriteBehind(true);
                ISMSetSync(sync);
                int h = ISMOpen("maillst");
                if (h < 0) _exit(4);
                _exit(RunWriter(h, 6000, rep[1], false, *kind));
            }
            close(rep[1]);
            std::vector<int32_t> reports;
            int32_t n;
            while (reports.size() < static_cast<size_t>(k) && read(rep[0], &n, sizeof n) == sizeof n)
                reports.push_back(n);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            // Reports written before the kill and not yet read are
            // acknowledged too.
            while (read(rep[0], &n, sizeof n) == sizeof n) reports.push_back(n);
            close(rep[0]);
            ASSERT_GE(reports.size(), static_cast<size_t>(k));

            // The change log, as the kill left it (its appends copied into a
            // mapping, the file perhaps ending in zeros): an entry for every
            // acknowledged change, in order, and at most one more.
            std::vector<LogEntry> log;
            std::string err;
            ASSERT_TRUE(ISMLogRead(ISMLogName("maillst"), [&](const LogEntry& e) { return log.push_back(e), true; },
                                   nullptr, err))
                << err;
            size_t acked = 0;
            for (size_t i = 0; i < reports.size(); ++i) {
                if (reports[i] < 0) continue;
                const WriterOp::Kind kindOf = OpAt(static_cast<int>(i)).kind;
                const char op = kindOf == WriterOp::Add ? 'A' : kindOf == WriterOp::Update ? 'U' : 'D';
                ASSERT_LT(acked, log.size()) << "no entry for acknowledged operation " << i;
                EXPECT_EQ(log[acked].seq, acked + 1);
                EXPECT_EQ(log[acked].op, op) << i;
                EXPECT_EQ(log[acked].recNo, reports[i]) << i;
                ++acked;
            }
            EXPECT_LE(log.size(), acked + 1);

            int h = ISMOpen("maillst");
            ASSERT_GE(h, 0) << ISMErr;
            EXPECT_NE(ISMMended(h), 0) << "the marker left by the killed writer";
            ASSERT_EQ(ISMClose(h), 0);
            std::map<int32_t, Bytes> got = LiveOf(*kind);
            std::map<int32_t, Bytes> want = Expected(reports, *kind);
            // The operation in flight at the kill may have reached the data
            // file (its slot is written before it returns): its slot holds
            // the old state or the new.  With sync off it may even hold a
            // mix, a write the kill cut at a page boundary (the journal of
            // sync on puts that right at the open); nothing else may differ.
            const WriterOp next = OpAt(static_cast<int>(reports.size()));
            int32_t inFlight = next.target;
            if (next.kind == WriterOp::Add)
                for (const auto& [num, rec] : got)
                    if (!want.count(num)) inFlight = num;
            std::vector<int32_t> more = reports;
            more.push_back(inFlight);
            const std::map<int32_t, Bytes> done = Expected(more, *kind);
            auto state = [](const std::map<int32_t, Bytes>& m, int32_t num) {
                auto it = m.find(num);
                return it == m.end() ? std::optional<Bytes>() : std::optional<Bytes>(it->second);
            };
            std::set<int32_t> nums;
            for (const auto* m : {&got, &want})
                for (const auto& [num, rec] : *m) nums.insert(num);
            for (int32_t num : nums) {
                if (num == inFlight) {
                    bool whole = state(got, num) == state(want, num) || state(got, num) == state(done, num);
                    EXPECT_TRUE(whole || !sync) << "the slot of the operation in flight, " << num;
                } else {
                    EXPECT_TRUE(state(got, num) == state(want, num)) << "record " << num << " of " << reports.size()
                                                                      << " acknowledged operations";
                }
            }
            ToolRun chk = RunArgsHere({"check"});
            EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
        }
    }
}

}  // namespace
