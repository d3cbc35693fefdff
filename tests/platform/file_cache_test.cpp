// The page cache of the file services and the transfer counters: reads
// agree with the file after every kind of write, in every read mode; failed
// and short writes leave nothing in the cache that the file does not hold;
// a full cache evicts; closing drops a file's pages; the fault injector
// fails the same reads in both modes.
#include "tests/platform/platform_fixture.h"
#include "testkit/testkit.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

constexpr int kPage = FILE_PAGE_SIZE;

// Restores the cache size and the mapping choice the environment gave,
// whatever a test set (a size set at run time turns the mapping off).
class CacheTest : public ScratchDirTest {
protected:
    int saved = 0;
    bool savedMapping = false;
    void SetUp() override {
        ScratchDirTest::SetUp();
        saved = FileCachePages();
        savedMapping = FileMapping();
    }
    void TearDown() override {
        FileCacheSetPages(saved);
        FileSetMapping(savedMapping);
        ScratchDirTest::TearDown();
    }

    // What the file holds, read past the file services.
    std::string Raw(const std::string& path) { return Contents(path); }

    // n bytes at offset through the file services (fewer at the end).
    static std::string ReadAt(int fd, uint32_t offset, int n) {
        std::string buf(static_cast<size_t>(n), '\0');
        int got = FileReadAt(fd, offset, buf.data(), n);
        return got < 0 ? std::string("<failed>") : buf.substr(0, static_cast<size_t>(got));
    }

    static long SysReads(int fd) { return FileStatsOf(fd).sysReads; }
};

// ------------------------------------------------------------ coherence ---

struct Step {
    bool write;          // else a read
    uint32_t offset;
    std::string bytes;   // write: the bytes
    int n;               // read: the count
};

std::string Fill(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Each read is compared with a model of the file and with the file itself.
// The script caches pages and then writes over, across, beyond and short
// of them, so that a cache that kept a stale byte or a wrong length fails.
const std::vector<Step> kScript = {
    {true, 0, Fill('a', 3 * kPage), 0},
    {false, 0, "", 3 * kPage},                       // pages 0..2 cached
    {true, 100, "BCD", 0},                           // inside a cached page
    {false, 90, "", 20},
    {true, kPage - 2, "xyzw", 0},                    // across pages 0 and 1
    {false, kPage - 4, "", 8},
    {true, kPage * 2, Fill('P', kPage), 0},          // a whole cached page
    {false, kPage * 2 - 1, "", kPage + 1},
    {true, 3 * kPage + 10, "tail", 0},               // past the end: a hole
    {false, 3 * kPage, "", 64},                      // the hole reads as zeros
    {false, 3 * kPage + 12, "", 100},                // short read at the end
    {true, 3 * kPage + 14, Fill('g', 600), 0},       // grows the short page
    {false, 3 * kPage, "", 2 * kPage},
    {true, 6 * kPage, Fill('w', kPage), 0},          // a whole new page, far out
    {false, 4 * kPage, "", 3 * kPage},
    {false, 10 * kPage, "", 10},                     // beyond the end: nothing
};

// The parameter: a page cache size (0: plain reads), -1 for mapped reads,
// or -2 for mapped reads and writes (FileMapWrites on every descriptor).
class CacheModes : public CacheTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        FileCacheSetPages(GetParam() < 0 ? FILE_CACHE_DEFAULT_PAGES : GetParam());
        FileSetMapping(GetParam() < 0);
    }
    // A descriptor opened for writing, its writes mapped in the last mode.
    int Writable(int fd) {
        if (GetParam() == -2) {
            EXPECT_TRUE(FileMapWrites(fd, true));
        }
        return fd;
    }
};

TEST_P(CacheModes, ReadsAgreeWithTheFileAfterEveryWrite) {
    std::string p = Path("coherent.dat");
    int fd = Writable(FileCreate(p.c_str()));
    ASSERT_GE(fd, 3);
    std::string model;
    for (size_t i = 0; i < kScript.size(); i++) {
        const Step& s = kScript[i];
        if (s.write) {
            int n = static_cast<int>(s.bytes.size());
            ASSERT_EQ(FileWriteAt(fd, s.offset, s.bytes.data(), n), n) << "step " << i;
            if (model.size() < s.offset + s.bytes.size()) model.resize(s.offset + s.bytes.size(), '\0');
            model.replace(s.offset, s.bytes.size(), s.bytes);
            continue;
        }
        std::string want = s.offset < model.size() ? model.substr(s.offset, static_cast<size_t>(s.n)) : "";
        EXPECT_EQ(ReadAt(fd, s.offset, s.n), want) << "step " << i;
        EXPECT_EQ(Raw(p), model) << "step " << i;
    }
    EXPECT_EQ(FileClose(fd), 0);
}

// Off, the default size, a cache smaller than one read's pages, and mapped
// reads (-1).
INSTANTIATE_TEST_SUITE_P(Sizes, CacheModes, ::testing::Values(0, FILE_CACHE_DEFAULT_PAGES, 2, 3, -1, -2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0    ? std::string("off")
                                    : info.param == -1 ? std::string("mapped")
                                    : info.param == -2 ? std::string("mapped_writes")
                                                       : "pages" + std::to_string(info.param);
                         });

// Every read mode against a model of the file over a long random run of
// writes (over, across and past the end, sometimes far past it), cuts and
// extensions through FileTruncate, and reads through the writing descriptor
// and a second one on the same file: each read gives what the model holds,
// short at the end, in every mode alike.
TEST_P(CacheModes, RandomWritesCutsAndReadsAgreeWithAModel) {
    std::string p = Path("random.dat");
    int fd = Writable(FileCreate(p.c_str()));
    ASSERT_GE(fd, 3);
    int other = Writable(FileOpen(p.c_str()));
    ASSERT_GE(other, 3);
    std::string model;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    for (int i = 0; i < 3000; i++) {
        const uint32_t room = static_cast<uint32_t>(model.size()) + 3 * kPage;
        switch (next(10)) {
        case 0: {   // cut or extend
            const uint32_t size = next(room);
            ASSERT_EQ(FileTruncate(next(2) ? fd : other, size), 0) << "step " << i;
            model.resize(size, '\0');
            break;
        }
        case 1:
        case 2:
        case 3: {   // write, now and then far out
            const uint32_t at = next(20) == 0 ? (next(64) + 1) * (1u << 16) : next(room);
            const std::string bytes = Fill(static_cast<char>('a' + next(26)), static_cast<int>(next(3 * kPage) + 1));
            const int n = static_cast<int>(bytes.size());
            ASSERT_EQ(FileWriteAt(next(2) ? fd : other, at, bytes.data(), n), n) << "step " << i;
            if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
            model.replace(at, bytes.size(), bytes);
            break;
        }
        default: {   // read, sometimes past the end
            const uint32_t at = next(room + kPage);
            const int n = static_cast<int>(next(4 * kPage) + 1);
            const std::string want = at < model.size() ? model.substr(at, static_cast<size_t>(n)) : "";
            ASSERT_EQ(ReadAt(next(2) ? fd : other, at, n), want) << "step " << i << " at " << at << " n " << n;
        }
        }
    }
    EXPECT_EQ(Raw(p), model);
    EXPECT_EQ(FileClose(other), 0);
    EXPECT_EQ(FileClose(fd), 0);
}

// Mapped reads: a file that outgrows its mapping is mapped again, a reader's
// descriptor sees what a writer's added, and a file cut short behind the
// services' back reads short instead of ending the program.
TEST_F(CacheTest, MappedReadsFollowGrowthAndSurviveACutFile) {
    FileSetMapping(true);
    std::string p = Path("mapped.dat");
    int fd = FileCreate(p.c_str());
    ASSERT_GE(fd, 3);
    int reader = FileOpenRead(p.c_str());
    ASSERT_GE(reader, 3);
    const std::string a = Fill('a', 3 * kPage);
    ASSERT_EQ(FileWriteAt(fd, 0, a.data(), 3 * kPage), 3 * kPage);
    EXPECT_EQ(ReadAt(fd, kPage, 10), Fill('a', 10));
    EXPECT_EQ(ReadAt(reader, 3 * kPage - 5, 10), Fill('a', 5));   // short at the end
    // Far past the first mapping's room.
    const uint32_t far = 40u << 20;
    ASSERT_EQ(FileWriteAt(fd, far, "far", 3), 3);
    EXPECT_EQ(ReadAt(fd, far, 3), "far");   // inside the file: from the mapping
    EXPECT_EQ(ReadAt(fd, far - 2, 10), std::string(2, '\0') + "far");
    EXPECT_EQ(ReadAt(reader, far, 3), "far");
    EXPECT_EQ(FileStatsOf(fd).sysReads, 0);   // every read from the mapping
    // Cut behind the services' back to one page: reads past it fault in the
    // mapping and are answered by the file.
    ASSERT_EQ(ftruncate(fd, kPage * 8), 0);   // 4 KiB: whole system pages
    EXPECT_EQ(ReadAt(fd, 16 * kPage, 10), "");
    EXPECT_EQ(ReadAt(reader, far, 3), "");
    EXPECT_EQ(ReadAt(fd, 0, 4), "aaaa");
    EXPECT_EQ(FileClose(reader), 0);
    EXPECT_EQ(FileClose(fd), 0);
}

// A look at mapped bytes in place: what it sees is what a read gives (short
// at the end, nothing past it), with no system read; where no mapping serves
// (plain reads, the page cache, writes held back) it looks at nothing and
// says so; an injected fault and a file cut behind the services' back fail
// it, and the next read of the same bytes is answered by the file.
TEST_F(CacheTest, LookAtSeesTheMappedBytesInPlace) {
    // Three system pages (4 KiB each), so that a cut can take whole ones.
    constexpr int kSize = 24 * kPage;
    // A look copies what it sees into plain memory: a fault in the middle
    // of a string's growth would leave the string's new room behind.
    struct Seen {
        std::array<char, kSize> copy{};
        int n = 0;
        int calls = 0;
        std::string bytes;
    };
    auto look = [](const uint8_t* b, int n, void* context) {
        auto* seen = static_cast<Seen*>(context);
        seen->n = 0;
        for (int i = 0; i < n && i < kSize; i++, seen->n++) seen->copy[static_cast<size_t>(i)] = static_cast<char>(b[i]);
        seen->calls++;
    };
    auto lookAt = [&](int fd, uint32_t offset, int n, Seen* seen) {
        int got = FileLookAt(fd, offset, n, look, seen);
        seen->bytes.assign(seen->copy.data(), static_cast<size_t>(seen->n));
        return got;
    };
    std::string p = Path("look.dat");
    std::string text;
    for (int i = 0; i < kSize; i++) text += static_cast<char>('a' + i % 26);
    WriteFile(p, text);

    FileSetMapping(true);
    int fd = FileOpen(p.c_str());
    ASSERT_GE(fd, 3);
    FileStatsReset();
    struct Case {
        uint32_t offset;
        int n;
        int got;
    } cases[] = {{0, kSize, kSize}, {100, 7, 7}, {kSize - 5, 10, 5}, {kSize, 4, 0}, {3 * kSize, 4, 0}};
    for (const Case& c : cases) {
        Seen seen;
        EXPECT_EQ(lookAt(fd, c.offset, c.n, &seen), c.got) << c.offset;
        EXPECT_EQ(seen.bytes, ReadAt(fd, c.offset, c.n)) << c.offset;
        EXPECT_EQ(seen.calls, c.got > 0 ? 1 : 0) << c.offset;
    }
    EXPECT_EQ(FileStatsOf(fd).sysReads, 0);
    EXPECT_EQ(FileStatsOf(fd).reads, 10);   // each look counts as one read

    FaultClear();
    FaultInject(FaultOp::Read, 1, EIO);
    Seen failed;
    EXPECT_EQ(lookAt(fd, 0, 8, &failed), -2);
    EXPECT_EQ(FileLastError(), EIO);
    EXPECT_EQ(failed.calls, 0);
    FaultClear();

    // Cut to one system page behind the services' back: the look faults in
    // the bytes that went, and the file answers the read.
    ASSERT_EQ(ftruncate(fd, 8 * kPage), 0);
    Seen cut;
    EXPECT_EQ(lookAt(fd, 0, kSize, &cut), -2);
    EXPECT_EQ(ReadAt(fd, 0, kSize), text.substr(0, 8 * kPage));
    Seen after;
    EXPECT_EQ(lookAt(fd, 0, kSize, &after), 8 * kPage);
    EXPECT_EQ(after.bytes, text.substr(0, 8 * kPage));
    EXPECT_EQ(FileClose(fd), 0);

    // Nothing looked at where no mapping serves the reads.
    WriteFile(p, text);
    for (int way = 0; way < 3; way++) {
        SCOPED_TRACE("way " + std::to_string(way));
        if (way == 0) FileSetMapping(false);
        if (way == 1) FileCacheSetPages(16);
        if (way == 2) FileSetMapping(true);
        fd = FileOpen(p.c_str());
        ASSERT_GE(fd, 3);
        if (way == 2) {
            ASSERT_EQ(FileDeferWrites(fd, 64 * 1024), 0);
        }
        Seen none;
        EXPECT_EQ(lookAt(fd, 0, 8, &none), -1);
        EXPECT_EQ(none.calls, 0);
        EXPECT_EQ(FileClose(fd), 0);
    }
}

// The fault guard is each thread's own: a look on one thread that faults
// on a file cut behind the services' back is caught even though another
// thread made (and finished) a mapped copy while the look was under way.
// With one guard for the process the second copy's end took the guard
// down, and the fault killed the process.
TEST_F(CacheTest, AFaultInOneThreadsLookIsCaughtWhileAnotherThreadCopies) {
    constexpr int kSize = 24 * kPage;
    std::string text(kSize, 'x');
    WriteFile(Path("cut.dat"), text);
    WriteFile(Path("other.dat"), text);
    FileSetMapping(true);
    int cut = FileOpen(Path("cut.dat").c_str());
    int other = FileOpen(Path("other.dat").c_str());
    ASSERT_GE(cut, 3);
    ASSERT_GE(other, 3);
    ASSERT_EQ(ReadAt(other, 0, 4), "xxxx");   // the mapping serves it

    struct Shared {
        std::atomic<int> step{0};   // 1: the look is under way; 2: go on
        volatile uint8_t sink = 0;
    } shared;
    auto look = [](const uint8_t* b, int n, void* context) {
        auto* sh = static_cast<Shared*>(context);
        sh->step.store(1);
        while (sh->step.load() != 2) std::this_thread::yield();
        sh->sink = b[n - 1];   // in a page the cut took
    };
    int got = 0;
    std::thread looker([&] { got = FileLookAt(cut, 0, kSize, look, &shared); });
    while (shared.step.load() != 1) std::this_thread::yield();
    ASSERT_EQ(ftruncate(cut, 8 * kPage), 0);   // one system page left
    EXPECT_EQ(ReadAt(other, 100, 4), "xxxx");  // a mapped copy on this thread
    shared.step.store(2);
    looker.join();
    EXPECT_EQ(got, -2);
    EXPECT_EQ(ReadAt(cut, 0, kSize), text.substr(0, 8 * kPage));
    EXPECT_EQ(FileClose(cut), 0);
    EXPECT_EQ(FileClose(other), 0);
}

// A cut through one descriptor of a file (the lingering lock's helper
// cutting the change log) while another thread looks through another
// descriptor's mapping of it: the look's mapping stays where it is, even
// when the cut lengthens the file past it, and the reads after the cut
// see the file's new length.  Mapping the looker's file again under it
// left the look reading unmapped memory.
TEST_F(CacheTest, ACutThroughAnotherDescriptorLeavesALookItsMapping) {
    constexpr int kSize = 8 * kPage;
    std::string text(kSize, 'x');
    WriteFile(Path("log.dat"), text);
    FileSetMapping(true);
    int reader = FileOpen(Path("log.dat").c_str());
    int cutter = FileOpen(Path("log.dat").c_str());
    ASSERT_GE(reader, 3);
    ASSERT_GE(cutter, 3);
    ASSERT_EQ(ReadAt(reader, 0, 4), "xxxx");   // the mapping serves it
    struct Look {
        int cutter;
        long to;
        bool same;
    };
    auto lookAndCut = [&] {
        Look look{cutter, 64L << 20, true};   // past any mapping of the file's first size
        int got = FileLookAt(reader, 0, kSize, [](const uint8_t* b, int n, void* context) {
            auto* l = static_cast<Look*>(context);
            if (FileEndAt(l->cutter, l->to) != 0) _exit(2);
            for (int i = 0; i < n; ++i) l->same = l->same && b[i] == 'x';
        }, &look);
        return got == kSize && look.same ? 0 : 1;
    };
    EXPECT_EXIT(_exit(lookAndCut()),
        ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(FileEndAt(cutter, 64L << 20), 0);
    EXPECT_EQ(ReadAt(reader, (64 << 20) - 4, 4), std::string(4, '\0'));
    EXPECT_EQ(FileEndAt(cutter, kSize / 2), 0);
    EXPECT_EQ(ReadAt(reader, 0, kSize), text.substr(0, kSize / 2));
    EXPECT_EQ(FileClose(reader), 0);
    EXPECT_EQ(FileClose(cutter), 0);
}

// Mapped writes: a write inside the file is a copy into the mapping (no
// system call), in the file at once for a reader past the services; one
// that lengthens the file is a pwrite; the fault injector fails them as
// any write; a file cut behind the services' back makes the copy fault,
// and the write is then a pwrite that lengthens the file again; a
// descriptor open for reading only cannot have them.
TEST_F(CacheTest, MappedWritesInsideTheFileNeedNoSystemCall) {
    FileSetMapping(true);
    const int page = 8 * kPage;   // 4 KiB: whole system pages
    std::string p = Path("mapwrite.dat");
    int fd = FileCreate(p.c_str());
    ASSERT_GE(fd, 3);
    ASSERT_TRUE(FileMapWrites(fd, true));
    const std::string a = Fill('a', 3 * page);
    ASSERT_EQ(FileWriteAt(fd, 0, a.data(), 3 * page), 3 * page);   // lengthens: a pwrite
    long sys = FileStatsOf(fd).sysWrites;
    EXPECT_GE(sys, 1);
    ASSERT_EQ(FileWriteAt(fd, page - 2, "bcdef", 5), 5);        // across a page boundary
    ASSERT_EQ(FileWriteAt(fd, 3 * page - 3, "xyz", 3), 3);      // up to the very end
    EXPECT_EQ(FileStatsOf(fd).sysWrites, sys);
    std::string want = a;
    want.replace(page - 2, 5, "bcdef");
    want.replace(3 * page - 3, 3, "xyz");
    EXPECT_EQ(Raw(p), want);
    ASSERT_EQ(FileWriteAt(fd, 3 * page - 1, "12", 2), 2);   // one byte past: a pwrite
    EXPECT_EQ(FileStatsOf(fd).sysWrites, sys + 1);
    want.replace(3 * page - 1, 1, "12");
    EXPECT_EQ(Raw(p), want);

    FaultInject(FaultOp::Write, 1, EIO);
    EXPECT_EQ(FileWriteAt(fd, 10, "zz", 2), -1);
    EXPECT_EQ(FileLastError(), EIO);
    FaultClear();
    EXPECT_EQ(Raw(p), want);

    ASSERT_EQ(ftruncate(fd, page), 0);
    ASSERT_EQ(FileWriteAt(fd, 2 * page, "cut", 3), 3);
    EXPECT_EQ(Raw(p), want.substr(0, static_cast<size_t>(page)) + std::string(static_cast<size_t>(page), '\0') + "cut");
    EXPECT_EQ(ReadAt(fd, 2 * page, 3), "cut");

    int reader = FileOpenRead(p.c_str());
    ASSERT_GE(reader, 3);
    EXPECT_FALSE(FileMapWrites(reader, true));
    EXPECT_EQ(ReadAt(reader, 2 * page, 3), "cut");   // still mapped for reading
    EXPECT_EQ(FileClose(reader), 0);
    EXPECT_EQ(FileClose(fd), 0);
}

// Two descriptors on one file share its pages: a write through one is seen
// by a read through the other.
TEST_F(CacheTest, TwoDescriptorsOnOneFileSeeEachOthersWrites) {
    FileCacheSetPages(16);
    std::string p = Path("shared.dat");
    WriteFile(p, Fill('o', kPage));
    int a = FileOpen(p.c_str());
    int b = FileOpen(p.c_str());
    ASSERT_GE(a, 3);
    ASSERT_GE(b, 3);
    EXPECT_EQ(ReadAt(b, 0, 8), "oooooooo");
    ASSERT_EQ(FileWriteAt(a, 2, "NEW", 3), 3);
    EXPECT_EQ(ReadAt(b, 0, 8), "ooNEWooo");
    FileClose(a);
    EXPECT_EQ(ReadAt(b, 0, 8), "ooNEWooo");
    FileClose(b);
}

// Closing drops the pages, and an open of a file no descriptor holds does
// not trust what was cached of it before: what changed in between is read.
TEST_F(CacheTest, CloseDropsTheFilesPages) {
    FileCacheSetPages(16);
    std::string p = Path("reopen.dat");
    WriteFile(p, "before");
    int fd = FileOpen(p.c_str());
    ASSERT_GE(fd, 3);
    EXPECT_EQ(ReadAt(fd, 0, 6), "before");
    FileClose(fd);
    WriteFile(p, "after!");
    fd = FileOpen(p.c_str());
    ASSERT_GE(fd, 3);
    EXPECT_EQ(ReadAt(fd, 0, 6), "after!");
    FileClose(fd);
}

// ------------------------------------------------------- failed writes ---

// A write the injector fails changes neither the file nor the cached page;
// one that the system stops part way (the file size limit here) leaves in
// the cache exactly the bytes it wrote.
TEST_F(CacheTest, FailedAndShortWritesLeaveOnlyWhatTheFileHolds) {
    FileCacheSetPages(16);
    std::string p = Path("fail.dat");
    WriteFile(p, Fill('.', 3 * kPage));
    int fd = FileOpen(p.c_str());
    ASSERT_GE(fd, 3);
    ASSERT_EQ(ReadAt(fd, 0, 3 * kPage), Fill('.', 3 * kPage));   // every page cached

    FaultInject(FaultOp::Write, 1, ENOSPC);
    EXPECT_EQ(FileWriteAt(fd, 10, "lost", 4), -1);
    EXPECT_EQ(ReadAt(fd, 0, 3 * kPage), Raw(p));
    EXPECT_EQ(ReadAt(fd, 10, 4), "....");

    // The size limit lets the write move 24 bytes of its 40, up to the end of
    // page 1; the rest, in page 2, is refused (EFBIG, its signal ignored).
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = 2 * kPage;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::string big = Fill('S', 40);
    int put = FileWriteAt(fd, 2 * kPage - 24, big.data(), 40);
    int err = FileLastError();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(put, 24);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(ReadAt(fd, 0, 3 * kPage), Raw(p));
    EXPECT_EQ(ReadAt(fd, 2 * kPage - 30, 40), Fill('.', 6) + Fill('S', 24) + Fill('.', 10));
    FileClose(fd);
}

// ------------------------------------------------------------ eviction ---

TEST_F(CacheTest, AFullCacheEvictsAndGivesSecondChances) {
    FileCacheSetPages(4);
    std::string p = Path("evict.dat");
    std::string content;
    for (int i = 0; i < 64; i++) content += Fill(static_cast<char>('A' + i % 26), kPage);
    WriteFile(p, content);
    int fd = FileOpen(p.c_str());
    ASSERT_GE(fd, 3);
    auto readPage = [&](int page) {
        long before = SysReads(fd);
        EXPECT_EQ(ReadAt(fd, static_cast<uint32_t>(page * kPage), kPage),
                  content.substr(static_cast<size_t>(page * kPage), kPage));
        return SysReads(fd) - before;   // 0: a hit
    };
    for (int page = 0; page < 4; page++) EXPECT_EQ(readPage(page), 1) << page;
    EXPECT_EQ(readPage(0), 0) << "page 0 is held and now read again";
    EXPECT_EQ(readPage(4), 1);
    EXPECT_EQ(readPage(0), 0) << "a page read again survives the next eviction";

    // Memory stays bounded: of 64 pages read, at most 4 are held.
    for (int page = 0; page < 64; page++) readPage(page);
    long hits = 0;
    for (int page = 0; page < 64; page++) hits += readPage(page) == 0;
    EXPECT_LE(hits, 4);
    FileClose(fd);
}

// ---------------------------------------------------- modes and counters ---

// Off: one system call for every block read.  On: a block read again costs
// none.  Writes are one system call each in both modes.
TEST_F(CacheTest, SystemCallsPerBlockInBothModes) {
    std::string p = Path("count.dat");
    WriteFile(p, Fill('c', 8 * kPage));
    char block[kPage];
    for (int pages : {0, 16}) {
        FileCacheSetPages(pages);
        int fd = FileOpen(p.c_str());
        ASSERT_GE(fd, 3);
        FileStatsReset();
        for (int round = 0; round < 3; round++) {
            for (uint32_t b = 0; b < 8; b++) ASSERT_EQ(FileReadAt(fd, b * kPage, block, kPage), kPage);
        }
        ASSERT_EQ(FileWriteAt(fd, 0, block, kPage), kPage);
        FileStats s = FileStatsOf(fd);
        EXPECT_EQ(s.reads, 24);
        EXPECT_EQ(s.writes, 1);
        EXPECT_EQ(s.sysWrites, 1);
        EXPECT_EQ(s.sysReads, pages ? 8 : 24) << "pages " << pages;
        EXPECT_EQ(s.cacheHits, pages ? 16 : 0) << "pages " << pages;
        EXPECT_EQ(FileStatsGet().reads, 24) << "the totals count the same calls";
        FileClose(fd);
    }
}

// The injector counts and fails FileReadAt calls before the cache: the nth
// read fails in both modes, a would-be hit included, and the next one
// reads the right bytes.
TEST_F(CacheTest, FaultInjectorReachesEveryReadInBothModes) {
    std::string p = Path("inject.dat");
    WriteFile(p, Fill('i', kPage));
    for (int pages : {0, 16}) {
        FileCacheSetPages(pages);
        int fd = FileOpen(p.c_str());
        ASSERT_GE(fd, 3);
        FaultClear();
        FaultInject(FaultOp::Read, 3, EIO);
        char buf[4];
        EXPECT_EQ(FileReadAt(fd, 0, buf, 4), 4);
        EXPECT_EQ(FileReadAt(fd, 0, buf, 4), 4);   // a hit when the cache is on
        EXPECT_EQ(FileReadAt(fd, 0, buf, 4), -1) << "pages " << pages;
        EXPECT_EQ(FileLastError(), EIO);
        EXPECT_EQ(ReadAt(fd, 0, 4), "iiii");
        EXPECT_EQ(FaultCount(FaultOp::Read), 4);
        FileClose(fd);
    }
}

// The size comes from the environment at the first file operation.
TEST_F(CacheTest, SizeComesFromTheEnvironment) {
    struct Case {
        const char* mode;    // TALLOWAY_CACHE, null for unset
        const char* pages;   // TALLOWAY_CACHE_PAGES, null for unset
        int want;
        int mapped;          // reads through mappings
    };
    const std::array<Case, 8> cases = {{
        {nullptr, nullptr, FILE_CACHE_DEFAULT_PAGES, 1},
        {"off", nullptr, 0, 0},
        {"0", "100", 0, 0},
        {nullptr, "100", 100, 0},
        {nullptr, "0", 0, 0},
        {"on", "lots", FILE_CACHE_DEFAULT_PAGES, 0},
        {"pages", nullptr, FILE_CACHE_DEFAULT_PAGES, 0},
        {"map", nullptr, FILE_CACHE_DEFAULT_PAGES, 1},
    }};
    for (const Case& c : cases) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            dup2(pipeFds[1], STDOUT_FILENO);
            c.mode ? setenv("TALLOWAY_CACHE", c.mode, 1) : unsetenv("TALLOWAY_CACHE");
            c.pages ? setenv("TALLOWAY_CACHE_PAGES", c.pages, 1) : unsetenv("TALLOWAY_CACHE_PAGES");
            execl(CACHE_PROBE, CACHE_PROBE, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        char out[32] = {};
        ssize_t got = read(pipeFds[0], out, sizeof out - 1);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_GT(got, 0);
        int pages = -1, mapped = -1;
        ASSERT_EQ(std::sscanf(out, "%d %d", &pages, &mapped), 2) << out;
        EXPECT_EQ(pages, c.want) << (c.mode ? c.mode : "-") << " " << (c.pages ? c.pages : "-");
        EXPECT_EQ(mapped, c.mapped) << (c.mode ? c.mode : "-") << " " << (c.pages ? c.pages : "-");
    }
}

}  // namespace
