// Crashes: a long import runs in a child process (the built tool, which
// reports each record as soon as it is added) and is killed with SIGKILL at
// points drawn from a fixed seed: after a drawn number of reports, and a
// drawn pause more.  The pause lets the kill land anywhere inside the adds
// that follow, so the exact instant varies from run to run; what is required
// holds for every instant.  Afterwards check either passes or names the
// damage; after rebuild check passes, the records that were there before are
// untouched, every add that was reported is there under its number with its
// bytes, and at most one more (the add under way) came through whole.
#include <random>

#include "tests/tools/tool_fixture.h"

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

TEST(Crash, KilledImportLosesNoReportedRecord) {
    std::string csv = CsvOf(kFirstSample, kRows);
    // The pair before the import: 60 records, every third deleted, so that
    // the import takes free numbers first, then new ones.
    std::vector<int32_t> deleted;
    for (int32_t n = 0; n < 60; n += 3) deleted.push_back(n);
    std::string dat0, idx0;
    std::map<int32_t, tool::Record> before;
    {
        ScratchDir dir;
        before = MakePair(60, deleted);
        dat0 = ReadFile("maillst_.DAT");
        idx0 = ReadFile("maillst_.IDX");
    }
    std::mt19937 rng(7151);
    long damaged = 0;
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
        ASSERT_TRUE(first.status == 0 || first.status == 1) << where << "\n" << first.out << first.err;
        if (first.status == 1) {
            ++damaged;
            EXPECT_NE(first.out.find("damage: "), std::string::npos) << where;
        }
        if (imp.finished) {
            EXPECT_EQ(first.status, 0) << where;
        }

        ToolRun rebuild = RunTool({"rebuild"}, "", 60);
        ASSERT_EQ(rebuild.status, 0) << where << "\n" << rebuild.out << rebuild.err;
        ToolRun second = RunTool({"check"}, "", 60);
        ASSERT_EQ(second.status, 0) << where << "\n" << second.out;

        std::map<int32_t, tool::Record> live = LiveRecords();
        for (const auto& [n, rec] : before) EXPECT_EQ(live[n], rec) << where << ": record " << n;
        long reportedRows = static_cast<long>(imp.reported.size());
        for (const auto& [line, n] : imp.reported) {
            ASSERT_EQ(before.count(n), 0u) << where << ": line " << line << " reused live number " << n;
            ASSERT_TRUE(live.count(n)) << where << ": line " << line << ", record " << n << " is gone";
            EXPECT_EQ(live[n], SampleRecord(kFirstSample + static_cast<int>(line) - 2)) << where << ": record " << n;
        }
        // Rows were added in order: the reports are lines 2 .. reportedRows + 1,
        // and the only record beyond them can be the next row's.
        EXPECT_EQ(imp.reported.rbegin()->first, reportedRows + 1) << where;
        long extra = static_cast<long>(live.size()) - static_cast<long>(before.size()) - reportedRows;
        EXPECT_TRUE(extra == 0 || extra == 1) << where << ": " << extra << " records beyond the reports";
        if (extra == 1) {
            bool found = false;
            for (const auto& [n, rec] : live)
                found |= !before.count(n) && rec == SampleRecord(kFirstSample + static_cast<int>(reportedRows));
            EXPECT_TRUE(found) << where << ": the extra record is not the next row";
        }
    }
    std::printf("crash test: %d kills, %ld left damage that check named\n", kTrials, damaged);
}

}  // namespace
