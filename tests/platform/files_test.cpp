// File services: exclusive creation, descriptors above 2, transfers at
// offsets, and the fault injector.
#include "tests/platform/platform_fixture.h"

#include <cerrno>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using FilesTest = ScratchDirTest;

TEST_F(FilesTest, CreateIsExclusiveWithMode0600AndCloseOnExec) {
    std::string p = Path("new.dat");
    mode_t old = umask(0);   // the mode must come from the call itself
    int fd = FileCreate(p.c_str());
    umask(old);
    ASSERT_GE(fd, 3);
    struct stat st{};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(FileWriteAt(fd, 0, "keep", 4), 4);
    EXPECT_EQ(FileClose(fd), 0);

    EXPECT_EQ(FileCreate(p.c_str()), -1);
    EXPECT_EQ(FileLastError(), EEXIST);
    EXPECT_EQ(Contents(p), "keep") << "an existing file is never touched";
}

TEST_F(FilesTest, OpenAndDeleteReportTheSystemError) {
    std::string p = Path("missing.dat");
    EXPECT_EQ(FileOpen(p.c_str()), -1);
    EXPECT_EQ(FileLastError(), ENOENT);
    EXPECT_EQ(FileDelete(p.c_str()), -1);
    EXPECT_EQ(FileLastError(), ENOENT);
    WriteFile(p, "x");
    int fd = FileOpen(p.c_str());
    ASSERT_GE(fd, 3);
    EXPECT_EQ(FileClose(fd), 0);
    EXPECT_EQ(FileDelete(p.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(p));
}

// With standard input, output and error closed, a plain open would hand
// out 0: the tables above read 0 as "no file", and a stray write to "the
// terminal" would land in the data.
TEST_F(FilesTest, DescriptorsAreNeverZeroToTwoEvenWithThemClosed) {
    std::string made = Path("made.dat");
    std::string existing = Path("existing.dat");
    WriteFile(existing, "data");
    EXPECT_EXIT(
        {
            close(0);
            close(1);
            close(2);
            int a = FileCreate(made.c_str());
            int b = FileOpen(existing.c_str());
            bool lowStillClosed = fcntl(0, F_GETFD) == -1 && fcntl(1, F_GETFD) == -1 && fcntl(2, F_GETFD) == -1;
            _exit(a >= 3 && b >= 3 && lowStillClosed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FilesTest, DescriptorsZeroToTwoAreRefused) {
    char buf[4];
    EXPECT_EQ(FileReadAt(0, 0, buf, 1), -1);
    EXPECT_EQ(FileLastError(), EBADF);
    EXPECT_EQ(FileWriteAt(1, 0, "x", 1), -1);
    EXPECT_EQ(FileClose(0), -1);
    EXPECT_EQ(FileLastError(), EBADF);
    EXPECT_EQ(FileSize(2), -1);
}

TEST_F(FilesTest, TransfersAtOffsetsAndShortReads) {
    int fd = FileCreate(Path("blocks.dat").c_str());
    ASSERT_GE(fd, 3);
    EXPECT_EQ(FileWriteAt(fd, 10, "hello", 5), 5);
    EXPECT_EQ(FileSize(fd), 15);
    char buf[16] = {};
    EXPECT_EQ(FileReadAt(fd, 0, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), std::string(10, '\0')) << "the gap reads as zeros";
    EXPECT_EQ(FileReadAt(fd, 12, buf, 10), 3) << "short read at the end of the file";
    EXPECT_EQ(std::string(buf, 3), "llo");
    EXPECT_EQ(FileReadAt(fd, 100, buf, 10), 0);
    EXPECT_EQ(FileReadAt(fd, 0, buf, -1), -1);
    EXPECT_EQ(FileLastError(), EINVAL);
    EXPECT_EQ(FileClose(fd), 0);
}

// The reason of the last failure is each thread's own: a writing out that
// fails on the record manager's helper thread must not change the reason
// the operations' thread is about to report, nor the other way round.
TEST_F(FilesTest, TheLastErrorIsEachThreadsOwn) {
    char buf[4];
    ASSERT_EQ(FileReadAt(0, 0, buf, 1), -1);
    ASSERT_EQ(FileLastError(), EBADF);
    int other = 0;
    std::thread([&] {
        if (FileOpen(Path("missing").c_str()) == -1) other = FileLastError();
    }).join();
    EXPECT_EQ(other, ENOENT);
    EXPECT_EQ(FileLastError(), EBADF);
}

// Offsets are unsigned 32-bit: one past 2 GiB is not a negative offset.
TEST_F(FilesTest, OffsetsBeyondTwoGigabytes) {
    int fd = FileCreate(Path("big.dat").c_str());
    ASSERT_GE(fd, 3);
    const uint32_t far = 0x80000010u;
    int put = FileWriteAt(fd, far, "far", 3);
    if (put == -1 && (FileLastError() == EFBIG || FileLastError() == ENOSPC)) {
        FileClose(fd);
        GTEST_SKIP() << "this file system takes no file of over 2 GiB";
    }
    EXPECT_EQ(put, 3);
    EXPECT_EQ(FileSize(fd), static_cast<long>(far) + 3);
    char buf[3];
    EXPECT_EQ(FileReadAt(fd, far, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "far");
    EXPECT_EQ(FileClose(fd), 0);
}

TEST_F(FilesTest, LockIsExclusive) {
    std::string p = Path("locked.dat");
    WriteFile(p, "x");
    int a = FileOpen(p.c_str());
    int b = FileOpen(p.c_str());
    ASSERT_GE(a, 3);
    ASSERT_GE(b, 3);
    EXPECT_EQ(FileLock(a), 0);
    EXPECT_EQ(FileLock(b), -1);
    EXPECT_EQ(FileLastError(), EWOULDBLOCK);
    FileClose(a);
    EXPECT_EQ(FileLock(b), 0) << "the lock goes with the descriptor";
    FileClose(b);
}

// A lock held for a moment (here by a child that lets it go 30 ms after it
// is told) is waited out; one that stays held is still refused, as in use.
TEST_F(FilesTest, LockWithinWaitsOutAMomentaryHolderOnly) {
    std::string p = Path("moment.dat");
    WriteFile(p, "x");
    int b = FileOpen(p.c_str());
    ASSERT_GE(b, 3);
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        int a = open(p.c_str(), O_RDWR);
        char c = flock(a, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
        usleep(30000);
        _exit(0);   // and the lock goes with the process
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(FileLockWithin(b, 50), -1);
    EXPECT_EQ(FileLastError(), EWOULDBLOCK);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_EQ(FileLockWithin(b, 10000), 0);
    int st = 0;
    waitpid(child, &st, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    FileClose(b);
}

// The nth operation of a kind fails with the chosen error, without
// reaching the file; the others are untouched and counted.
TEST_F(FilesTest, FaultInjectorFailsTheNthOperationOnly) {
    std::string p = Path("faults.dat");
    WriteFile(p, "0123456789");
    int fd = FileOpen(p.c_str());
    ASSERT_GE(fd, 3);
    char buf[4];

    FaultClear();
    FaultInject(FaultOp::Read, 2, EIO);
    EXPECT_EQ(FileReadAt(fd, 0, buf, 4), 4);
    EXPECT_EQ(FileReadAt(fd, 0, buf, 4), -1);
    EXPECT_EQ(FileLastError(), EIO);
    EXPECT_EQ(FileReadAt(fd, 4, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "4567");
    EXPECT_EQ(FaultCount(FaultOp::Read), 3);

    FaultInject(FaultOp::Write, 1, ENOSPC);   // counted from this call
    EXPECT_EQ(FileWriteAt(fd, 0, "ABCD", 4), -1);
    EXPECT_EQ(FileLastError(), ENOSPC);
    EXPECT_EQ(Contents(p), "0123456789") << "a failed write changes nothing";
    EXPECT_EQ(FileWriteAt(fd, 0, "ABCD", 4), 4);
    EXPECT_EQ(Contents(p), "ABCD456789");
    EXPECT_EQ(FaultCount(FaultOp::Write), 2);

    FaultInject(FaultOp::Close, 1, EIO);
    EXPECT_EQ(FileClose(fd), -1);
    EXPECT_EQ(FileLastError(), EIO);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is released all the same";

    FaultInject(FaultOp::Read, 1, EIO);
    FaultClear();
    EXPECT_EQ(FaultCount(FaultOp::Read), 0);
    fd = FileOpen(p.c_str());
    EXPECT_EQ(FileReadAt(fd, 0, buf, 4), 4) << "cleared faults do not fire";
    FileClose(fd);
}

}  // namespace

namespace {

// What may stand under a name of the pair in a shared directory, and what
// the opens make of it: refused with its own error, never followed, never
// blocked on.
TEST_F(FilesTest, OpensRefuseWhatIsNoRegularFileUnderTheName) {
    std::string victim = Path("victim");
    WriteFile(victim, "the user's own");
    struct Case {
        const char* what;
        int (*plant)(const std::string& at, const std::string& victim);
        int err;
        const char* words;
    };
    const Case cases[] = {
        {"link", [](const std::string& at, const std::string& v) { return symlink(v.c_str(), at.c_str()); }, ELOOP,
         "a symbolic link"},
        {"fifo", [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0600); }, EINVAL, "a FIFO"},
        {"dir", [](const std::string& at, const std::string&) { return mkdir(at.c_str(), 0700); }, EISDIR,
         "a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string at = Path((std::string(c.what) + ".DAT").c_str());
        ASSERT_EQ(c.plant(at, victim), 0) << std::strerror(errno);
        EXPECT_EQ(FileOpen(at.c_str()), -1);
        EXPECT_EQ(FileLastError(), c.err);
        EXPECT_EQ(FileOpenRead(at.c_str()), -1);
        EXPECT_EQ(FileLastError(), c.err);
        EXPECT_EQ(FileCreate(at.c_str()), -1);
        EXPECT_EQ(FileLastError(), EEXIST);
        ASSERT_NE(FileKindProblem(at.c_str()), nullptr);
        EXPECT_STREQ(FileKindProblem(at.c_str()), c.words);
    }
    EXPECT_EQ(Contents(victim), "the user's own");
    EXPECT_EQ(FileKindProblem(victim.c_str()), nullptr);
    EXPECT_EQ(FileKindProblem(Path("not-there").c_str()), nullptr);
    // A link to a directory is a link, not a directory.
    ASSERT_EQ(symlink(Path("dir.DAT").c_str(), Path("dirlink").c_str()), 0);
    EXPECT_EQ(FileOpen(Path("dirlink").c_str()), -1);
    EXPECT_EQ(FileLastError(), ELOOP);
}

TEST_F(FilesTest, LockHolderIsTheProcessThatHoldsTheLock) {
    std::string p = Path("held.DAT");
    WriteFile(p, "x");
    EXPECT_EQ(FileLockHolder(p.c_str()), 0) << "nobody holds it yet";
    int fd = FileOpen(p.c_str());
    ASSERT_GE(fd, 3);
    ASSERT_EQ(FileLock(fd), 0);
    if (access("/proc/locks", R_OK) == 0) {
        EXPECT_EQ(FileLockHolder(p.c_str()), getpid());
    }
    EXPECT_EQ(FileClose(fd), 0);
    EXPECT_EQ(FileLockHolder(p.c_str()), 0);
    EXPECT_EQ(FileLockHolder(Path("not-there").c_str()), 0);
}

}  // namespace
