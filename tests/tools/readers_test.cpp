// Readers beside the program: while the pair is open for changes (here by
// this process, as the main program holds it), the commands that only read
// work and see the pair as the last change left it, the commands that write
// refuse, and the write lock makes a change and a reader wait for each
// other instead of meeting half way.
#include "tests/tools/tool_fixture.h"
#include "maillist/record.h"
#include "maillist/csv.h"
#include "tests/support/scoped_env.h"

#include <sys/ioctl.h>
#include "testkit/testkit.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string ExportOf(const std::map<int32_t, tool::Record>& live) {
    std::string want = tool::CsvFormatRow(tool::HeaderTexts());
    for (const auto& [n, rec] : live)
        want += tool::CsvFormatRow(tool::RecordTexts(rec.data(), tool::Unprintable::Replace));
    return want;
}

TEST(ToolReaders, ReadersWorkAndWritersRefuseWhileThePairIsOpen) {
    ScratchDir dir;
    auto live = MakePair(5);
    std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ToolRun exp = RunTool({"export"});
    EXPECT_EQ(exp.status, 0) << exp.err;
    EXPECT_EQ(exp.out, ExportOf(live));
    ToolRun chk = RunTool({"check"});
    EXPECT_EQ(chk.status, 0) << chk.err;
    EXPECT_TRUE(Has(chk.out, "whole: 5 live records")) << chk.out;
    ToolRun dmp = RunTool({"dump", "-r"});
    EXPECT_EQ(dmp.status, 0) << dmp.err;
    EXPECT_TRUE(Has(dmp.out, "Person 00004")) << dmp.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"import"}, {"rebuild"}}) {
        ToolRun r = RunTool(args, CsvOf(10, 2));
        EXPECT_NE(r.status, 0) << args[0];
        EXPECT_TRUE(Has(r.err, "in use")) << args[0] << ": " << r.err;
    }
    ISMClose(h);
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    EXPECT_EQ(ReadFile("maillst_.IDX"), idx);
    EXPECT_FALSE(fs::exists("maillst_.IDX.new"));
    EXPECT_FALSE(fs::exists("maillst_.IDX.bak"));
}

// A reader's handle cannot change the files, whatever is asked of it.
TEST(ToolReaders, AReadersHandleChangesNothing) {
    ScratchDir dir;
    MakePair(4);
    std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    int r = ISMOpenRead("maillst");
    ASSERT_GE(r, 0) << ISMErr;
    tool::Record rec = SampleRecord(50);
    int32_t n = -1;
    EXPECT_EQ(ISMAddRec(r, rec.data(), &n), -1);
    EXPECT_EQ(ISMUpdRec(r, rec.data(), 1), -1);
    EXPECT_EQ(ISMDelRec(r, 2), -1);
    EXPECT_EQ(ISMAddIndex(r, 4, 30, 0), -1);
    // A keyed read that finds nothing writes block 0 back on a writer's
    // handle; on a reader's it cannot.
    tool::Record probe{};
    std::memcpy(probe.data(), "zzzz", 4);
    EXPECT_EQ(ISMReadKey(r, IDX_RECNO, 4, probe.data()), -1);
    EXPECT_EQ(ISMReadRec(r, rec.data(), 3), 0);
    EXPECT_EQ(rec, SampleRecord(3));
    EXPECT_EQ(ISMClose(r), 0);
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    EXPECT_EQ(ReadFile("maillst_.IDX"), idx);
}

// A child process that plays the other side; the pipes carry one byte at
// a time each way.
struct Peer {
    pid_t pid = -1;
    int toChild[2]{-1, -1};
    int fromChild[2]{-1, -1};
    template <typename Fn>
    explicit Peer(Fn body) {
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(fromChild), 0);
        pid = fork();
        if (pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            // A copy of this process's page cache would hold pages the
            // parent changes after the fork; a reader of its own starts
            // with none.
            FileCacheSetPages(FileCachePages());
            _exit(body(*this));
        }
        close(toChild[0]);
        close(fromChild[1]);
    }
    // Child side.
    void Say(char c) const { EXPECT_EQ(write(fromChild[1], &c, 1), 1); }
    // The parent's next byte; 0 when none came within ten seconds (so that
    // a lock that does not work fails the test instead of hanging it).
    char Hear() const {
        pollfd p{toChild[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, 10000) == 1 && read(toChild[0], &c, 1) == 1) return c;
        return 0;
    }
    // Parent side.
    void Tell(char c) const { EXPECT_EQ(write(toChild[1], &c, 1), 1); }
    // The child's next byte; 0 when none came within `ms` milliseconds.
    char Next(int ms = 20000) const {
        pollfd p{fromChild[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, ms) == 1 && read(fromChild[0], &c, 1) == 1) return c;
        return 0;
    }
    int Status() {
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    ~Peer() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {toChild[1], fromChild[0]}) close(fd);
    }
};

long LiveCount(int h) {
    long n = 0;
    tool::Record rec{};
    ISMClearPos(h, IDX_RECNO);
    while (ISMReadNext(h, IDX_RECNO, rec.data()) >= 0) ++n;
    return n;
}

// What the program's Add does while a reader (a child here) holds the lock:
// it waits, says so through the hook after half a second, and succeeds once
// the reader is done.
struct HookLog {
    static inline std::vector<bool> calls;
    static inline Peer* peer = nullptr;
    static void Note(bool waiting) {
        calls.push_back(waiting);
        if (waiting && peer) peer->Tell('g');   // the reader may go now
    }
};

TEST(ToolReaders, AnAddWaitsForAReaderThenSucceeds) {
    ScratchDir dir;
    MakePair(3);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    Peer reader([](Peer& self) {
        int r = ISMOpenRead("maillst");
        if (r < 0) return 1;
        self.Say(static_cast<char>('0' + LiveCount(r)));
        self.Hear();   // hold the lock until told
        long seen = LiveCount(r);
        ISMClose(r);
        return seen == 3 ? 0 : 2;   // still the pair it opened: nothing changed under it
    });
    ASSERT_EQ(reader.Next(), '3');
    HookLog::calls.clear();
    HookLog::peer = &reader;
    ISMSetWaitHook(HookLog::Note);
    tool::Record rec = SampleRecord(77);
    int32_t n = -1;
    EXPECT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    ISMSetWaitHook(nullptr);
    HookLog::peer = nullptr;
    EXPECT_EQ(n, 3);
    EXPECT_EQ(HookLog::calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(reader.Status(), 0);
    EXPECT_EQ(LiveCount(h), 4);
    ISMClose(h);
    EXPECT_EQ(LiveRecords().at(3), rec);
}

// A reader that comes while a writer holds the lock over several changes
// waits for all of them and sees them all.
TEST(ToolReaders, AReaderWaitsForTheChangesUnderWay) {
    ScratchDir dir;
    MakePair(3);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ASSERT_EQ(ISMHoldWrites(h), 0);
    tool::Record a = SampleRecord(40), b = SampleRecord(41);
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, a.data(), &n), 0);
    Peer reader([](Peer& self) {
        self.Say('t');   // about to open
        int r = ISMOpenRead("maillst");
        if (r < 0) return 1;
        self.Say(static_cast<char>('0' + LiveCount(r)));
        ISMClose(r);
        return 0;
    });
    ASSERT_EQ(reader.Next(), 't');
    EXPECT_EQ(reader.Next(300), 0) << "the reader opened the pair in the middle of the changes";
    ASSERT_EQ(ISMAddRec(h, b.data(), &n), 0);
    ASSERT_EQ(ISMReleaseWrites(h), 0);
    EXPECT_EQ(reader.Next(), '5');
    EXPECT_EQ(reader.Status(), 0);
    ISMClose(h);
}

// The tool's export is such a reader, and its wait is told on its standard
// error, once; so is the wait of the tool's writers (index add here) for a
// reader of the pair that is still reading.
TEST(ToolReaders, ExportWaitsForAChangeAndSaysSo) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool reader;   // the pair is held by a reader here (else by a change under way)
        const char* notice;
        const char* done;   // what the command shows once the wait is over
    };
    const Case cases[] = {
        {"export, a change under way", {"export"}, false,
         "talloway-tool export: waiting for the program that has the pair open to finish a change...\n", "Person 00009"},
        {"index add, a reader reading", {"index", "add", "city"}, true,
         "talloway-tool index: waiting for a reader of the pair (export, check, ...) to finish...\n",
         "added index 4 over city"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        MakePair(2);
        const std::vector<std::string> args = c.args;
        Peer tool([args](Peer& self) {
            self.Say('s');
            self.Hear();   // the pair is held now
            ToolRun r = RunTool(args);
            std::string seen = r.out + "\n--\n" + r.err;
            WriteFile("tool.txt", seen);
            return r.status;
        });
        // Held after the fork: the peer shares none of this process's
        // open files, and so none of their locks.
        ASSERT_EQ(tool.Next(), 's');
        int h = c.reader ? ISMOpenRead("maillst") : ISMOpen("maillst");
        ASSERT_GE(h, 0);
        if (!c.reader) {
            ASSERT_EQ(ISMHoldWrites(h), 0);
        }
        // The notice comes after half a second of waiting; the command is
        // given well over that once it has started, however slow the machine.
        tool.Tell('g');
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        if (!c.reader) {
            tool::Record rec = SampleRecord(9);
            int32_t n = -1;
            ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
            ASSERT_EQ(ISMReleaseWrites(h), 0);
        } else {
            ASSERT_EQ(ISMClose(h), 0);
        }
        EXPECT_EQ(tool.Status(), 0);
        std::string seen = ReadFile("tool.txt");
        EXPECT_TRUE(Has(seen, c.done)) << seen;
        EXPECT_TRUE(Has(seen, c.notice)) << seen;
        EXPECT_EQ(seen.find("waiting"), seen.rfind("waiting")) << "told more than once: " << seen;
        if (!c.reader) ISMClose(h);
    }
}

}  // namespace

// After a power cut that took the data file's unsynced writes but not the
// journal's synced entries (the pair copied while open, its data file put
// back as it was before the changes): check says what the journal holds,
// a reader sees every acknowledged change and changes no file, and rebuild
// writes the changes in before it derives the index.
TEST(ToolReaders, AfterACutTheJournalsChangesAreSeenAndRebuildWritesThem) {
    ScratchDir dir;
    auto live = MakePair(3);
    const std::string before = ReadFile("maillst_.DAT");
    const bool wasOn = ISMSyncOn();
    ISMSetSync(true);   // the journal is kept with sync on only
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    tool::Record added = SampleRecord(10), updated = SampleRecord(11);
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, added.data(), &n), 0);
    ASSERT_EQ(ISMUpdRec(h, updated.data(), 1), 0);
    live[n] = added;
    live[1] = updated;
    fs::create_directory("cut");
    for (const char* name : {"maillst_.IDX", "maillst_.DAT.slot", "maillst_.IDX.dirty"})
        fs::copy_file(name, fs::path("cut") / name);
    WriteFile("cut/maillst_.DAT", before);
    ISMClose(h);
    ISMSetSync(wasOn);

    auto files = [] {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator("cut")) m[e.path().filename().string()] = ReadFile(e.path());
        return m;
    };
    const auto cut = files();
    ToolRun chk = RunTool({"-d", "cut", "check"});
    EXPECT_TRUE(Has(chk.out, "maillst_.DAT.slot holds 2 acknowledged changes")) << chk.out;
    ToolRun exp = RunTool({"-d", "cut", "export"});
    EXPECT_EQ(exp.status, 0) << exp.err;
    EXPECT_EQ(exp.out, ExportOf(live));
    ToolRun dup = RunTool({"-d", "cut", "duplicates"});
    EXPECT_EQ(dup.status, 0) << dup.out << dup.err;
    EXPECT_EQ(files(), cut) << "a reader changed a file";

    ToolRun reb = RunTool({"-d", "cut", "rebuild"});
    EXPECT_EQ(reb.status, 0) << reb.err;
    EXPECT_TRUE(Has(reb.out, "2 changes that cut/maillst_.DAT.slot held were written")) << reb.out;
    EXPECT_TRUE(Has(reb.out, "4 live records")) << reb.out;
    EXPECT_FALSE(fs::exists("cut/maillst_.DAT.slot"));
    ToolRun again = RunTool({"-d", "cut", "export"});
    EXPECT_EQ(again.out, ExportOf(live));
}

// After a plain kill the data file holds every write, and entries that a
// later one of the same slot supersedes are no pending change; the index,
// put back as it stood before the changes, lags, and check says the next
// open mends it rather than calling the pair damaged.  A journal that
// cannot be taken whole is named by check, refused by the next writer
// (kept as .slot.bad) and named by check again after that.
TEST(ToolReaders, AfterAKillCheckSaysWhatTheNextOpenMendsAndTakes) {
    ScratchDir dir;
    auto live = MakePair(3);
    const std::string oldIndex = ReadFile("maillst_.IDX");
    const bool wasOn = ISMSyncOn();
    ISMSetSync(true);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, SampleRecord(10).data(), &n), 0);
    ASSERT_EQ(ISMUpdRec(h, SampleRecord(11).data(), 1), 0);
    ASSERT_EQ(ISMUpdRec(h, SampleRecord(12).data(), 1), 0);
    live[n] = SampleRecord(10);
    live[1] = SampleRecord(12);
    for (const char* sub : {"kill", "forged"}) {
        fs::create_directory(sub);
        for (const char* name : {"maillst_.DAT", "maillst_.DAT.slot", "maillst_.IDX.dirty"})
            fs::copy_file(name, fs::path(sub) / name);
        WriteFile(std::string(sub) + "/maillst_.IDX", oldIndex);
    }
    ISMClose(h);
    ISMSetSync(wasOn);

    ToolRun chk = RunTool({"-d", "kill", "check"});
    EXPECT_EQ(chk.status, 0) << chk.out << chk.err;
    EXPECT_FALSE(Has(chk.out, "acknowledged change")) << chk.out;
    EXPECT_FALSE(Has(chk.out, "DAMAGED")) << chk.out;
    EXPECT_TRUE(Has(chk.out, "maillst: will be mended at the next open")) << chk.out;
    ToolRun add = RunTool({"-d", "kill", "index", "add", "city"});
    EXPECT_EQ(add.status, 0) << add.err;
    ToolRun after = RunTool({"-d", "kill", "check"});
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_TRUE(Has(after.out, "maillst: whole: 4 live records")) << after.out;
    EXPECT_EQ(RunTool({"-d", "kill", "export"}).out, ExportOf(live));

    fs::resize_file("forged/maillst_.DAT.slot", 1000);
    ToolRun bad = RunTool({"-d", "forged", "check"});
    EXPECT_TRUE(Has(bad.out, "maillst_.DAT.slot cannot be taken whole: it is not of the length")) << bad.out;
    ToolRun reb = RunTool({"-d", "forged", "rebuild"});
    EXPECT_EQ(reb.status, 0) << reb.err;
    EXPECT_TRUE(Has(reb.err, "was not taken whole")) << reb.err;
    EXPECT_TRUE(fs::exists("forged/maillst_.DAT.slot.bad"));
    ToolRun noted = RunTool({"-d", "forged", "check"});
    EXPECT_EQ(noted.status, 0) << noted.out;
    EXPECT_TRUE(Has(noted.out, "maillst_.DAT.slot.bad is a journal")) << noted.out;
    EXPECT_EQ(RunTool({"-d", "forged", "export"}).out, ExportOf(live));
}

// The write lock an operation lets go of may stay taken for a moment, so
// that the next operation need not take it again; a writer that then sits
// idle (the program on its menu, this process here) must not keep a reader
// out.  The export runs while the pair stays open, straight after changes.
TEST(ToolReaders, AReaderIsNotKeptOutByAWriterThatSitsIdle) {
    ScratchDir dir;
    auto live = MakePair(3);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    for (int round = 0; round < 3; ++round) {
        tool::Record added = SampleRecord(20 + round);
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, added.data(), &n), 0);
        live[n] = added;
        tool::Record changed = SampleRecord(30 + round);
        ASSERT_EQ(ISMUpdRec(h, changed.data(), 0), 0);
        live[0] = changed;
        ToolRun exp = RunTool({"export"}, "", 30);
        EXPECT_FALSE(exp.timedOut) << "round " << round << ": the export waited for the idle writer";
        EXPECT_EQ(exp.status, 0) << exp.err;
        EXPECT_EQ(exp.out, ExportOf(live)) << "round " << round;
    }
    // And the writer's next change, after the reader, goes through.
    tool::Record last = SampleRecord(40);
    int32_t n = -1;
    EXPECT_EQ(ISMAddRec(h, last.data(), &n), 0);
    EXPECT_EQ(ISMClose(h), 0);
}

// A reader after a crash copies the data file (and derives an index) under
// TMPDIR; killed during that, by any signal, it leaves nothing there, and
// with TMPDIR missing it names that as the cause.
TEST(ToolReaders, AReaderKilledDuringItsCopyLeavesNothingBehind) {
    ScratchDir dir;
    MakePair(3);
    const std::string before = ReadFile("maillst_.DAT");
    const bool wasOn = ISMSyncOn();
    ISMSetSync(true);   // the journal is kept with sync on only
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    tool::Record added = SampleRecord(10);
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, added.data(), &n), 0);
    for (const char* name : {"maillst_.IDX.dirty", "maillst_.DAT.slot"}) fs::copy_file(name, std::string("cut.") + name);
    ISMClose(h);
    ISMSetSync(wasOn);
    // The cut: the data file without the add, many records long so that the
    // copy takes a while; the marker and the journal left behind.
    std::string dat = before;
    for (int i = 0; dat.size() < 12u << 20; ++i) {
        tool::Record r = SampleRecord(100 + i);
        dat.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    dat.replace(static_cast<size_t>(n) * tool::kRecLen, tool::kRecLen, tool::kRecLen, '\0');
    WriteFile("maillst_.DAT", dat);
    for (const char* name : {"maillst_.IDX.dirty", "maillst_.DAT.slot"}) fs::rename(std::string("cut.") + name, name);
    fs::create_directory("tmp");
    ScopedEnv tmp("TMPDIR", (fs::current_path() / "tmp").c_str());

    // It works, and leaves nothing.
    ToolRun whole = RunTool({"export"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_TRUE(Has(whole.out, "Person 00010")) << "the journal's add is seen through the copy";
    ASSERT_TRUE(fs::is_empty("tmp"));

    const int signals[] = {SIGKILL, SIGTERM, SIGHUP};
    int killedWhileRunning = 0;
    for (int k = 0; k < 30; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execl(TALLOWAY_TOOL, TALLOWAY_TOOL, "export", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 1500 * (k % 10)));
        kill(pid, signals[k % 3]);
        int st = 0;
        waitpid(pid, &st, 0);
        if (WIFSIGNALED(st)) ++killedWhileRunning;
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator("tmp")) left.push_back(e.path().string());
        EXPECT_TRUE(left.empty()) << "kill " << k << " (signal " << signals[k % 3] << ") left " << left.front();
        fs::remove_all("tmp");
        fs::create_directory("tmp");
    }
    EXPECT_GT(killedWhileRunning, 15) << "the readers ended before the kills: nothing was shown";

    fs::remove_all("tmp");
    ToolRun missing = RunTool({"export"});
    EXPECT_EQ(missing.status, tool::kExitCannot);
    EXPECT_FALSE(Has(missing.err, "the data file cannot be opened")) << missing.err;
    EXPECT_TRUE(Has(missing.err, "no private copy can be made in " + (fs::current_path() / "tmp").string() +
                                     " (TMPDIR): No such file or directory"))
        << missing.err;
}

namespace {

// A guard against a wait that never ends: the write's wait for a reader is
// cut short after `seconds` (the wait is then a failure of the test, not a
// hang).
long g_waitDeadlineMs = 0;
long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
bool PastDeadline() { return NowMs() > g_waitDeadlineMs; }
void QuietNotice(bool) {}

}  // namespace

// `export | sleep 15`: the export's output is not read, and its pipe fills.
// The program's next change must not wait for it: the export holds the
// pair only while it reads it.
TEST(ToolReaders, AnExportIntoAPipeNobodyReadsHoldsNoWrite) {
    ScratchDir dir;
    auto live = MakePair(2000);   // far more CSV than a pipe holds
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        execl(TALLOWAY_TOOL, TALLOWAY_TOOL, "export", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    // Until the pipe is full: the export is stuck writing.
    int capacity = fcntl(ends[0], F_GETPIPE_SZ);
    int held = 0;
    for (int i = 0; i < 10000 && held < capacity; ++i) {
        ioctl(ends[0], FIONREAD, &held);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(held, capacity) << "the export never filled its pipe";

    ISMSetWaitHook(QuietNotice);
    g_waitDeadlineMs = NowMs() + 10000;
    FileSetWaitCancel(PastDeadline);
    tool::Record added = SampleRecord(5000);
    int32_t n = -1;
    const int got = ISMAddRec(h, added.data(), &n);
    FileSetWaitCancel(nullptr);
    ISMSetWaitHook(nullptr);
    EXPECT_EQ(got, 0) << "the add waited for the stalled export (ISMSysErr " << ISMSysErr << ")";
    EXPECT_EQ(ISMClose(h), 0);

    std::string out;
    char buf[1 << 16];
    for (ssize_t r; (r = read(ends[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(r));
    close(ends[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(out, ExportOf(live)) << "the export is the pair as it read it";
}

// A write waiting for a reader that the user gives up on (the program's
// Esc, FileSetWaitCancel): it fails as cancelled and changes nothing; once
// the reader is gone the same write goes through.
TEST(ToolReaders, AWriteWaitingForAReaderCanBeCancelled) {
    ScratchDir dir;
    MakePair(3);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    Peer reader([](Peer& self) {
        int r = ISMOpenRead("maillst");
        if (r < 0) return 1;
        self.Say('r');
        self.Hear();   // hold the lock until told
        ISMClose(r);
        return 0;
    });
    ASSERT_EQ(reader.Next(), 'r');
    const std::string dat = ReadFile("maillst_.DAT"), idx = ReadFile("maillst_.IDX");
    ISMSetWaitHook(QuietNotice);
    FileSetWaitCancel([] { return true; });
    tool::Record rec = SampleRecord(77);
    int32_t n = -1;
    EXPECT_EQ(ISMAddRec(h, rec.data(), &n), -1);
    EXPECT_EQ(ISMErr, ISMERR_WRITE);
    EXPECT_EQ(ISMSysErr, ECANCELED);
    EXPECT_EQ(ISMUpdRec(h, rec.data(), 0), -1);
    EXPECT_EQ(ISMSysErr, ECANCELED);
    EXPECT_EQ(ISMDelRec(h, 1), -1);
    EXPECT_EQ(ISMSysErr, ECANCELED);
    EXPECT_EQ(ReadFile("maillst_.DAT"), dat);
    EXPECT_EQ(ReadFile("maillst_.IDX"), idx);
    FileSetWaitCancel(nullptr);
    reader.Tell('g');
    EXPECT_EQ(reader.Status(), 0);
    EXPECT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    ISMSetWaitHook(nullptr);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(ISMClose(h), 0);
}
