// Crashes: a long import runs in a child process (the built tool, which
// reports each row as it takes it) and is killed with SIGKILL at points
// drawn from a fixed seed: after a drawn number of reports, and a drawn
// pause more.  The pause lets the kill land anywhere inside the adds that
// follow, so the exact instant varies from run to run; what is required
// holds for every instant.  An import is all or nothing: afterwards the
// pair holds exactly the records it held before, or those and every row of
// the import under the numbers an import that was never killed gives them.
// The next import clears away what the killed one left.
#include <random>

#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"

namespace {

#ifdef TOOLS_TEST_SMALL
constexpr int kRows = 800;
constexpr int kTrials = 3;
#else
constexpr int kRows = 2500;
constexpr int kTrials = 8;
#endif

constexpr int kFirstSample = 20000;   // row j is SampleRecord(kFirstSample + j)

struct Import {
    std::map<long, int32_t> reported;   // line -> record number
    bool finished = false;              // the child ended before the kill
};

// Runs "import -p rows.csv", kills it once `after` reports have been read
// and `pauseUs` more have passed, and collects every report it had written.
Import KilledImport(long after, int pauseUs) {
    int pipefd[2];
    EXPECT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        close(pipefd[0]);
        execl(TALLOWAY_TOOL, TALLOWAY_TOOL, "import", "-p", "rows.csv", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipefd[1]);
    Import result;
    std::string pending;
    long lines = 0;
    bool killed = false;
    char buf[4096];
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            long l = 0;
            int32_t r = -1;
            if (std::sscanf(line.c_str(), "added line %ld as record %d", &l, &r) == 2) {
                EXPECT_EQ(result.reported.count(l), 0u);
                result.reported[l] = r;
                ++lines;
            }
        }
        if (!killed && lines >= after) {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.finished = WIFEXITED(status);
    if (result.finished) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return result;
}

TEST(Crash, KilledImportLeavesThePairAsItWasOrWithEveryRow) {
    std::string csv = CsvOf(kFirstSample, kRows);
    // The pair before the import: 60 records, every third deleted, so that
    // the import takes free numbers first, then new ones.
    std::vector<int32_t> deleted;
    for (int32_t n = 0; n < 60; n += 3) deleted.push_back(n);
    std::string dat0, idx0;
    std::map<int32_t, tool::Record> before, full;
    {
        ScratchDir dir;
        before = MakePair(60, deleted);
        dat0 = ReadFile("maillst_.DAT");
        idx0 = ReadFile("maillst_.IDX");
        WriteFile("rows.csv", csv);
        ASSERT_EQ(RunTool({"import", "rows.csv"}).status, 0);
        full = LiveRecords();
        ASSERT_EQ(full.size(), before.size() + kRows);
    }
    std::mt19937 rng(7151);
    int untouched = 0, whole = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        long after = 1 + static_cast<long>(rng() % (kRows - 50));
        int pauseUs = static_cast<int>(rng() % 3000);
        std::string where = "trial " + std::to_string(trial) + " (kill after " + std::to_string(after) +
                            " reports and " + std::to_string(pauseUs) + " us)";
        ScratchDir dir;
        WriteFile("maillst_.DAT", dat0);
        WriteFile("maillst_.IDX", idx0);
        WriteFile("rows.csv", csv);

        Import imp = KilledImport(after, pauseUs);
        EXPECT_GE(static_cast<long>(imp.reported.size()), after) << where;

        ToolRun first = RunTool({"check"}, "", 60);
        ASSERT_FALSE(first.timedOut) << where;
        if (first.status != 0) {
            // Killed between the two renames: the new data file beside the
            // old index, which is behind it; rebuild mends it.
            ASSERT_EQ(RunTool({"rebuild"}, "", 60).status, 0) << where;
            ASSERT_EQ(RunTool({"check"}, "", 60).status, 0) << where;
        }
        std::map<int32_t, tool::Record> live = LiveRecords();
        if (live == before) {
            ++untouched;
            EXPECT_FALSE(imp.finished) << where;
        } else {
            ++whole;
            EXPECT_TRUE(live == full) << where << ": " << live.size() << " records, neither the "
                                      << before.size() << " before nor the " << full.size() << " after";
        }
        // The next import goes through and leaves no working directory.
        ASSERT_EQ(RunTool({"import", "-"}, CsvOf(0, 1)).status, 0) << where;
        for (const auto& e : fs::directory_iterator("."))
            EXPECT_EQ(e.path().filename().string().find(".import."), std::string::npos) << where << ": " << e.path();
    }
    std::printf("crash test: %d kills, %d left the pair as it was, %d with every row\n", kTrials, untouched, whole);
}

}  // namespace
