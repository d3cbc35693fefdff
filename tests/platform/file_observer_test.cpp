// File services for durability: sync, truncation, names, and the observer
// that a power-cut simulation builds on.  The observer must see exactly the
// changes that reached the files, in order, or a simulated cut keeps bytes
// the disk never had.
#include "tests/platform/platform_fixture.h"
#include "testkit/testkit.h"

#include <cerrno>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Writes each event as one line: "open <name> new", "write <fd>@<off>:<bytes>", ...
struct Log : FileObserver {
    // One string per event, in call order, so a test can compare the whole history with a single
    // equality.
    std::vector<std::string> lines;
    std::string dir;
    // Cuts the scratch directory and the separator after it, so "<dir>/a.dat" is logged as
    // "a.dat"; a path that does not start with dir is logged whole. dir must be set before the
    // first event: an empty one matches every path, and the cut would then take the first
    // character.
    std::string Name(const char* path) const {
        std::string p = path;
        return p.rfind(dir, 0) == 0 ? p.substr(dir.size() + 1) : p;
    }
    void Opened(const char* path, int fd, bool created) override {
        lines.push_back("open " + Name(path) + (created ? " new" : "") + " #" + std::to_string(fd));
    }
    void Closed(int fd) override { lines.push_back("close #" + std::to_string(fd)); }
    // The text is built from n, not from a terminator, so zero bytes in the data are kept.
    void Written(int fd, uint32_t offset, const void* buf, int n) override {
        lines.push_back("write #" + std::to_string(fd) + "@" + std::to_string(offset) + ":" +
                        std::string(static_cast<const char*>(buf), static_cast<size_t>(n)));
    }
    void Synced(int fd) override { lines.push_back("sync #" + std::to_string(fd)); }
    void Truncated(int fd, long size) override {
        lines.push_back("truncate #" + std::to_string(fd) + " " + std::to_string(size));
    }
    void Renamed(const char* from, const char* to) override {
        lines.push_back("rename " + Name(from) + " " + Name(to));
    }
    void Linked(const char* from, const char* to) override { lines.push_back("link " + Name(from) + " " + Name(to)); }
    void Deleted(const char* path) override { lines.push_back("delete " + Name(path)); }
    void DirSynced(const char* path) override { lines.push_back("syncdir " + Name(path)); }
};

class FileObserverTest : public ScratchDirTest {
protected:
    Log log;
    void SetUp() override {
        ScratchDirTest::SetUp();
        // Set before the observer is installed, since Name() depends on it.
        log.dir = dir.string();
        FileSetObserver(&log);
    }
    void TearDown() override {
        // Detached first: log is a member of the fixture and dies with it, so no file call after
        // this may still reach it. Clearing the faults keeps one armed here from firing in a later
        // test.
        FileSetObserver(nullptr);
        FaultClear();
        ScratchDirTest::TearDown();
    }
};

TEST_F(FileObserverTest, SeesEveryChangeInOrderAndNothingThatFailed) {
    std::string a = Path("a.dat"), b = Path("b.dat"), c = Path("c.dat");
    int fd = FileCreate(a.c_str());
    ASSERT_GE(fd, 3);
    // The descriptor number varies between runs, so the expected lines are built from the one
    // handed out.
    std::string id = "#" + std::to_string(fd);
    // Starting at offset 2 leaves two zero bytes in front: the file is "\0\0xyz", 5 bytes long,
    // and the cut to 4 below drops only the 'z'.
    ASSERT_EQ(FileWriteAt(fd, 2, "xyz", 3), 3);
    ASSERT_EQ(FileSync(fd), 0);
    ASSERT_EQ(FileTruncate(fd, 4), 0);
    ASSERT_EQ(FileClose(fd), 0);
    ASSERT_EQ(FileRename(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(FileLink(b.c_str(), c.c_str()), 0);
    ASSERT_EQ(FileSyncDir(b.c_str()), 0);
    ASSERT_EQ(FileDelete(c.c_str()), 0);
    // Failures are not changes: none of these may appear.
    EXPECT_EQ(FileRename(a.c_str(), c.c_str()), -1);
    EXPECT_EQ(FileLastError(), ENOENT);
    // b.dat still stands after the rename, so its name is taken; a.dat went with the rename and
    // c.dat with the delete, which is why the other calls fail.
    EXPECT_EQ(FileLink(b.c_str(), b.c_str()), -1);
    EXPECT_EQ(FileLastError(), EEXIST);
    EXPECT_EQ(FileDelete(c.c_str()), -1);
    EXPECT_EQ(FileOpen(a.c_str()), -1);

    std::vector<std::string> want = {
        "open a.dat new " + id, "write " + id + "@2:xyz", "sync " + id, "truncate " + id + " 4",
        "close " + id,          "rename a.dat b.dat",     "link b.dat c.dat", "syncdir b.dat",
        "delete c.dat"};
    EXPECT_EQ(log.lines, want);
    // The length 4 is needed: without it the string would end at its leading zero byte and be
    // empty.
    EXPECT_EQ(Contents(b), std::string("\0\0xy", 4)) << "the cut is real, and reads see it";
}

TEST_F(FileObserverTest, TruncateDropsCachedPagesPastTheNewEnd) {
    int fd = FileCreate(Path("t.dat").c_str());
    ASSERT_GE(fd, 3);
    std::string block(600, 'r');
    ASSERT_EQ(FileWriteAt(fd, 0, block.data(), 600), 600);
    char buf[600];
    ASSERT_EQ(FileReadAt(fd, 0, buf, 600), 600);   // now in the cache, if it is on
    ASSERT_EQ(FileTruncate(fd, 100), 0);
    EXPECT_EQ(FileSize(fd), 100);
    // Asks for 600 but must get 100; a page left over from the read above would still supply the
    // old bytes.
    EXPECT_EQ(FileReadAt(fd, 0, buf, 600), 100);
    ASSERT_EQ(FileTruncate(fd, 300), 0);   // extending fills with zeros
    ASSERT_EQ(FileReadAt(fd, 0, buf, 600), 300);
    // Bytes 99 and 100 lie on either side of the cut. buf[100] held 'r' from the first read, so a
    // zero there must come from this one.
    EXPECT_EQ(buf[99], 'r');
    EXPECT_EQ(buf[100], '\0');
    EXPECT_EQ(FileTruncate(fd, -1), -1);
    EXPECT_EQ(FileLastError(), EINVAL);
    EXPECT_EQ(FileClose(fd), 0);
}

// Deferred writes reach the file only when written out; the observer must
// see them then (not at FileWriteAt), and a sync must write them out first.
TEST_F(FileObserverTest, DeferredWritesAreSeenWhenWrittenOutAndSyncWritesThemOut) {
    std::string p = Path("d.dat");
    int fd = FileCreate(p.c_str());
    ASSERT_GE(fd, 3);
    std::string id = "#" + std::to_string(fd);
    ASSERT_EQ(FileDeferWrites(fd, 0), 0);
    ASSERT_EQ(FileWriteAt(fd, 0, "held", 4), 4);
    // The single line is the open.
    EXPECT_EQ(log.lines.size(), 1u) << "nothing reached the file yet";
    // Contents() reads through a stream of its own, so it shows what is in the file and not what
    // is held back.
    EXPECT_EQ(Contents(p), "");
    EXPECT_EQ(FileTruncate(fd, 0), -1) << "cutting under held pages is refused";
    ASSERT_EQ(FileSync(fd), 0);
    EXPECT_EQ(Contents(p), "held");
    std::vector<std::string> want = {"open d.dat new " + id, "write " + id + "@0:held", "sync " + id};
    EXPECT_EQ(log.lines, want);
    EXPECT_EQ(FileClose(fd), 0);
}

TEST_F(FileObserverTest, SyncFaultFailsSyncAndDirectorySyncOnce) {
    int fd = FileCreate(Path("s.dat").c_str());
    ASSERT_GE(fd, 3);
    long before = FaultCount(FaultOp::Sync);
    FaultInject(FaultOp::Sync, 1, EIO);
    EXPECT_EQ(FileSync(fd), -1);
    EXPECT_EQ(FileLastError(), EIO);
    EXPECT_EQ(FileSync(fd), 0) << "a fault fires once";
    // Counted from this call, and file and directory syncs share the count: the first FileSyncDir
    // passes and the second fails.
    FaultInject(FaultOp::Sync, 2, ENOSPC);
    EXPECT_EQ(FileSyncDir(Path("s.dat").c_str()), 0);
    EXPECT_EQ(FileSyncDir(Path("s.dat").c_str()), -1);
    EXPECT_EQ(FileLastError(), ENOSPC);
    // Two file syncs and two directory syncs, the failed ones included.
    EXPECT_EQ(FaultCount(FaultOp::Sync), before + 4);
    EXPECT_EQ(FileSyncDir("no-such-dir/x"), -1);
    EXPECT_EQ(FileClose(fd), 0);
    // The failed syncs are not reported as syncs.
    int syncs = 0;
    // The prefix "sync" also matches "syncdir", so both kinds are counted: the second FileSync and
    // the first FileSyncDir make 2.
    for (const auto& l : log.lines) syncs += l.rfind("sync", 0) == 0;
    EXPECT_EQ(syncs, 2);
}

// The file as the observer's writes and truncations build it (what a
// power-cut recorder replays).
struct Image : FileObserver {
    std::string bytes;
    int writes = 0, truncations = 0;
    void Opened(const char*, int, bool) override {}
    void Closed(int) override {}
    void Written(int, uint32_t offset, const void* buf, int n) override {
        ++writes;
        if (bytes.size() < offset + static_cast<size_t>(n)) bytes.resize(offset + static_cast<size_t>(n), '\0');
        bytes.replace(offset, static_cast<size_t>(n), static_cast<const char*>(buf), static_cast<size_t>(n));
    }
    void Synced(int) override {}
    void Truncated(int, long size) override {
        ++truncations;
        bytes.resize(static_cast<size_t>(size), '\0');
    }
    void Renamed(const char*, const char*) override {}
    void Linked(const char*, const char*) override {}
    void Deleted(const char*) override {}
    void DirSynced(const char*) override {}
};

// Appends copied into the file's mapping (FileAppendMapped), with reads
// mapped and without: every byte is in the file and read back through
// another descriptor, the observer sees each append as a write and each
// lengthening as a truncation (its image is the file, zeros past the last
// append included), the injector fails an append before it changes
// anything, and FileEndAt lets the file end after the last append, a
// second time with no change at all.
TEST_F(FileObserverTest, AppendsCopiedIntoTheMappingAreSeenAndTheFileIsLetEnd) {
    FileSetObserver(nullptr);
    for (bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "plain reads");
        FileSetMapping(mapped);
        Image image;
        FileSetObserver(&image);
        const std::string path = Path(mapped ? "m.log" : "p.log");
        int fd = FileCreate(path.c_str());
        ASSERT_GE(fd, 3);
        std::string all;
        // 1,200 appends of 1,000 bytes: past the first step of 1 MiB.
        for (int i = 0; i < 1200; ++i) {
            std::string chunk(1000, static_cast<char>('a' + i % 26));
            chunk.replace(0, 4, std::to_string(1000 + i));
            ASSERT_EQ(FileAppendMapped(fd, static_cast<uint32_t>(all.size()), chunk.data(), 1000), 1000) << i;
            all += chunk;
        }
        const long size = FileSize(fd);
        if (mapped) {
            EXPECT_GT(size, static_cast<long>(all.size())) << "lengthened ahead of the appends";
            EXPECT_LT(FileStatsOf(fd).sysWrites, 3);
        } else {
            EXPECT_EQ(size, static_cast<long>(all.size()));
            EXPECT_EQ(FileStatsOf(fd).sysWrites, 1200);
        }
        int other = FileOpenRead(path.c_str());
        ASSERT_GE(other, 3);
        std::string back(static_cast<size_t>(size), 'x');
        ASSERT_EQ(FileReadAt(other, 0, back.data(), static_cast<int>(size)), size);
        EXPECT_TRUE(back.compare(0, all.size(), all) == 0);
        EXPECT_EQ(back.find_first_not_of('\0', all.size()), std::string::npos) << "zeros past the last append";
        EXPECT_EQ(image.bytes, back);
        EXPECT_EQ(image.writes, 1200);

        const int truncations = image.truncations;
        FaultInject(FaultOp::Write, 1, ENOSPC);
        EXPECT_EQ(FileAppendMapped(fd, static_cast<uint32_t>(all.size()), "lost", 4), -1);
        EXPECT_EQ(FileLastError(), ENOSPC);
        EXPECT_EQ(image.bytes, back);

        // An append let end before (taken back): zeroed and cut.
        ASSERT_EQ(FileAppendMapped(fd, static_cast<uint32_t>(all.size()), "gone", 4), 4);
        ASSERT_EQ(FileEndAt(fd, static_cast<long>(all.size())), 0);
        EXPECT_EQ(FileSize(fd), static_cast<long>(all.size()));
        EXPECT_EQ(image.bytes, all);
        EXPECT_EQ(image.truncations, truncations + 1);
        ASSERT_EQ(FileEndAt(fd, static_cast<long>(all.size())), 0);
        EXPECT_EQ(image.truncations, truncations + 1) << "no second cut";
        EXPECT_EQ(Contents(path), all);
        FileClose(other);
        FileClose(fd);
        FileSetObserver(nullptr);
    }
    FileSetMapping(true);
}

TEST_F(FileObserverTest, MakeEmptyCreatesOnlyANewFileAndNeverThroughALink) {
    std::string p = Path("m.dat"), target = Path("target"), ln = Path("ln");
    ASSERT_EQ(FileMakeEmpty(p.c_str()), 0);
    EXPECT_TRUE(FileExists(p.c_str()));
    EXPECT_EQ(Contents(p), "");
    // Gives the file contents, so that the refused second call can be seen to have left them
    // alone.
    WriteFile(p, "kept");
    EXPECT_EQ(FileMakeEmpty(p.c_str()), -1);
    EXPECT_EQ(Contents(p), "kept");
    ASSERT_EQ(symlink(target.c_str(), ln.c_str()), 0);
    EXPECT_TRUE(FileExists(ln.c_str())) << "a dangling link is a name that exists";
    EXPECT_EQ(FileMakeEmpty(ln.c_str()), -1);
    // Creating through the link would have made this file.
    EXPECT_FALSE(FileExists(target.c_str()));
    EXPECT_FALSE(FileExists(Path("none").c_str()));
}

}  // namespace
