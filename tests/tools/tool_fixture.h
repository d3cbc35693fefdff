// tool_fixture.h - helpers for the companion tool's tests: a scratch
// directory to work in, the built tool run as a child process with a time
// limit, a pair filled with known records, and byte-level access to the
// files for damaging them.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "index/index.h"
#include "isam/change_log.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "maillist/encoding.h"
#include "maillist/csv.h"
#include "tools/tool.h"
#include "tests/support/test_dir.h"

namespace fs = std::filesystem;

// The work of one test happens in a fresh directory, which is also the
// current directory while the test runs.
struct ScratchDir : TestDir {
    ScratchDir() : TestDir("talloway-tool-test", TestDir::Enter) {}
};

inline std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

struct ToolRun {
    int status = -1;      // exit status; 128 + signal when it was killed
    bool timedOut = false;
    std::string out, err;
    long maxRssKb = 0;    // RunTool: the child's peak resident memory
};

// Runs the built tool with `args` in the current directory, standard input
// from `input`; a run that takes longer than `limitSeconds` is killed and
// marked as a hang.
inline ToolRun RunTool(const std::vector<std::string>& args, const std::string& input = "", int limitSeconds = 60) {
    static int serial = 0;
    std::string stem = "/tmp/talloway-tool-io-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    WriteFile(stem + ".in", input);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open((stem + ".in").c_str(), O_RDONLY);
        int out = open((stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open((stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        std::string prog = TALLOWAY_TOOL;
        argv.push_back(prog.data());
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    ToolRun run;
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    struct rusage usage {};
    while (wait4(pid, &wstatus, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &wstatus, 0, &usage);
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.maxRssKb = usage.ru_maxrss;
    run.out = ReadFile(stem + ".out");
    run.err = ReadFile(stem + ".err");
    for (const char* ext : {".in", ".out", ".err"}) unlink((stem + ext).c_str());
    return run;
}

// Something run inside the test process with its own Io, standard input
// from `input`, its output caught in memory.
template <typename Fn>
ToolRun RunWithIo(Fn fn, const std::string& input = "") {
    std::FILE* in = tmpfile();
    std::FILE* out = tmpfile();
    std::FILE* err = tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    tool::Io io{out, err, in};
    ToolRun run;
    run.status = fn(io);
    auto slurp = [](std::FILE* f) {
        std::string s;
        std::rewind(f);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
        return s;
    };
    run.out = slurp(out);
    run.err = slurp(err);
    std::fclose(in);
    return run;
}

// A command run inside the test process, its output caught in memory.
inline ToolRun RunHere(int (*cmd)(const tool::Options&, tool::Io&), const tool::Options& opt = {},
                       const std::string& input = "") {
    return RunWithIo([&](tool::Io& io) { return cmd(opt, io); }, input);
}

// The whole command line (after the program's name) run inside the test
// process.
inline ToolRun RunArgsHere(std::vector<std::string> args, const std::string& input = "") {
    std::vector<char*> argv = {const_cast<char*>("talloway-tool")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunWithIo([&](tool::Io& io) { return tool::ToolMain(static_cast<int>(argv.size() - 1), argv.data(), io); },
                     input);
}

// The record the tests store as number i of a sequence: every field filled
// from i, so two records of a sequence differ.
inline tool::Record SampleRecord(int i) {
    char buf[64];
    std::vector<std::string> t(tool::kFieldCount);
    t[0] = std::to_string(1000 + i);
    std::snprintf(buf, sizeof buf, "Person %05d", i);
    t[1] = buf;
    std::snprintf(buf, sizeof buf, "%d Elm Street", i % 997);
    t[2] = buf;
    t[3] = i % 3 ? "" : "Suite " + std::to_string(i % 50);
    t[4] = i % 2 ? "Springfield" : "Shelbyville";
    t[5] = "IL";
    t[6] = std::to_string(60000 + i % 1000);
    t[7] = "555-" + std::to_string(1000 + i % 9000);
    t[8] = "";
    t[9] = i % 5 ? "A" : "VIP";
    tool::Record rec{};
    tool::FieldError e;
    EXPECT_TRUE(tool::RecordFromTexts(t, rec, e)) << e.message;
    return rec;
}

inline std::string CsvOf(int first, int count) {
    std::string s = tool::CsvFormatRow(tool::HeaderTexts());
    for (int i = first; i < first + count; ++i) {
        tool::Record r = SampleRecord(i);
        s += tool::CsvFormatRow(tool::RecordTexts(r.data(), tool::Unprintable::Replace));
    }
    return s;
}

// Live records of the pair in the current directory, by number, read
// through the record manager.
inline std::map<int32_t, tool::Record> LiveRecords(const char* base = "maillst") {
    std::map<int32_t, tool::Record> out;
    int h = ISMOpen(base);
    EXPECT_GE(h, 0) << "ISMErr " << ISMErr;
    if (h < 0) return out;
    ISMClearPos(h, IDX_RECNO);
    tool::Record rec{};
    int32_t n;
    while ((n = ISMReadNext(h, IDX_RECNO, rec.data())) >= 0) out[n] = rec;
    EXPECT_EQ(ISMIdxErr, IDXERR_NO_ENTRY);
    ISMClose(h);
    return out;
}

// Creates the pair "maillst" holding SampleRecord(0..count-1) under numbers
// 0..count-1, then deletes the numbers in `deleted`.
inline std::map<int32_t, tool::Record> MakePair(int count, const std::vector<int32_t>& deleted = {}) {
    std::map<int32_t, tool::Record> live;
    int h = ISMCreate("maillst", tool::kRecLen);
    EXPECT_GE(h, 0);
    for (int i = 0; i < count; ++i) {
        tool::Record r = SampleRecord(i);
        int32_t n = -1;
        EXPECT_EQ(ISMAddRec(h, r.data(), &n), 0);
        live[n] = r;
    }
    for (int32_t n : deleted) {
        EXPECT_EQ(ISMDelRec(h, n), 0);
        live.erase(n);
    }
    EXPECT_EQ(ISMClose(h), 0);
    return live;
}

// Byte access to a file for damaging it.
struct FileBytes {
    fs::path path;
    std::string bytes;
    explicit FileBytes(fs::path p) : path(std::move(p)), bytes(ReadFile(path)) {}
    uint8_t* at(size_t off) { return reinterpret_cast<uint8_t*>(bytes.data()) + off; }
    uint8_t* block(uint32_t n) { return at(size_t{n} * IDX_BLOCK_SIZE); }
    void save() const { WriteFile(path, bytes); }
};

inline uint8_t* DescOf(FileBytes& idx, int i) { return idx.at(IFH_DESCS + IDX_DESC_SIZE * i); }

// Creates the pair "maillst" from rows of ten UTF-8 texts (entry, name,
// address1, address2, city, state, zip, phone, fax, type; missing ones
// empty), row i under number i, then deletes the numbers in `deleted`.
inline void MakePairOfTexts(const std::vector<std::vector<std::string>>& rows,
                            const std::vector<int32_t>& deleted = {}) {
    int h = ISMCreate("maillst", tool::kRecLen);
    ASSERT_GE(h, 0);
    for (const std::vector<std::string>& row : rows) {
        std::vector<std::string> texts = row;
        texts.resize(tool::kFieldCount);
        tool::Record rec{};
        tool::FieldError e;
        ASSERT_TRUE(tool::RecordFromEncodedTexts(texts, tool::TextEncoding::Utf8, false, rec, e)) << e.message;
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    }
    for (int32_t n : deleted) ASSERT_EQ(ISMDelRec(h, n), 0);
    ASSERT_EQ(ISMClose(h), 0);
}

// What the file services did during one run, in order.
struct Trail : FileObserver {
    std::map<int, std::string> names;   // open descriptors by the name they were opened under
    std::vector<std::string> events;    // "write maillst_.IDX.new", "rename A B", ...
    static std::string Base(const char* p) { return fs::path(p).filename().string(); }
    void Opened(const char* path, int fd, bool) override { names[fd] = Base(path); }
    void Closed(int fd) override { names.erase(fd); }
    void Written(int fd, uint32_t, const void*, int) override { events.push_back("write " + names[fd]); }
    void Synced(int fd) override { events.push_back("sync " + names[fd]); }
    void Truncated(int fd, long) override { events.push_back("truncate " + names[fd]); }
    void Renamed(const char* from, const char* to) override {
        events.push_back("rename " + Base(from) + " " + Base(to));
    }
    void Linked(const char* from, const char* to) override { events.push_back("link " + Base(from) + " " + Base(to)); }
    void Deleted(const char* path) override { events.push_back("delete " + Base(path)); }
    void DirSynced(const char*) override { events.push_back("dirsync"); }
};

inline size_t Find(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

// The record numbers of each group block "duplicates" printed.
using GroupsOfRecords = std::vector<std::vector<int32_t>>;
inline GroupsOfRecords GroupsShown(const std::string& out) {
    GroupsOfRecords groups;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("group ", 0) == 0) groups.emplace_back();
        int32_t n = -1;
        if (!groups.empty() && std::sscanf(line.c_str(), "  record %d,", &n) == 1) groups.back().push_back(n);
    }
    return groups;
}

// The change log kept, for the length of a test.
// The record manager's sync setting for the length of a test, then back.
struct SyncSetting {
    bool was = ISMSyncOn();
    explicit SyncSetting(bool on) { ISMSetSync(on); }
    ~SyncSetting() { ISMSetSync(was); }
    SyncSetting(const SyncSetting&) = delete;
    SyncSetting& operator=(const SyncSetting&) = delete;
};

// The switch goes back to what it was, not to off: a test after this one
// in the same process (the binary run by hand) makes its pairs with the
// log as the environment says, as it does run alone.
struct LogOn {
    bool was = ISMLogOn();
    LogOn() { ISMSetLog(true); }
    ~LogOn() { ISMSetLog(was); }
};
