// Deferred writes: a file written through FileDeferWrites ends up with the
// same bytes as one written directly, its own reads and size see the kept
// writes at every step, and a failure while writing out is reported.
#include "tests/platform/platform_fixture.h"
#include "testkit/testkit.h"

#include <cerrno>
#include <random>
#include <thread>
#include <vector>

namespace {

using DeferredWritesTest = ScratchDirTest;

// Once as written out with pwritev, once over a writable mapping
// (FileMapWrites), where the runs inside the file are copied into it.
TEST_F(DeferredWritesTest, SameBytesAsDirectWritesAndReadsSeeThemAtEveryStep) {
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped writes" : "pwritev");
        const char* directName = mapped ? "direct-m" : "direct";
        const char* deferredName = mapped ? "deferred-m" : "deferred";
        std::string start(9000, 'x');   // a file that already holds something
        WriteFile(Path(directName), start);
        WriteFile(Path(deferredName), start);
        int direct = FileOpen(Path(directName).c_str());
        int deferred = FileOpen(Path(deferredName).c_str());
        ASSERT_GE(direct, 3);
        ASSERT_GE(deferred, 3);
        if (mapped) {
            ASSERT_TRUE(FileMapWrites(deferred, true));
        }
        // A small bound, so that the pages are written out many times over.
        ASSERT_EQ(FileDeferWrites(deferred, 64 * 1024), 0);
        std::mt19937 rng(4111);
        std::vector<uint8_t> buf(600 * 1024), a(3000), b(3000);
        for (int step = 0; step < 3000; ++step) {
            // Writes that straddle pages, land past the end (leaving a hole) and
            // overwrite earlier ones; appends as an import makes them.
            long size = FileSize(direct);
            uint32_t at = step % 3 == 0 ? static_cast<uint32_t>(size)
                                        : static_cast<uint32_t>(rng() % static_cast<uint32_t>(size + 20000));
            // Now and then one write larger than the bound: it is written out
            // on its way, page by page, and must still come out whole.
            int n = 1 + static_cast<int>(rng() % (step % 250 == 7 ? buf.size() : 3000));
            for (int i = 0; i < n; ++i) buf[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
            ASSERT_EQ(FileWriteAt(direct, at, buf.data(), n), n);
            ASSERT_EQ(FileWriteAt(deferred, at, buf.data(), n), n) << "step " << step;
            ASSERT_EQ(FileSize(deferred), FileSize(direct)) << "step " << step;
            uint32_t from = static_cast<uint32_t>(rng() % static_cast<uint32_t>(FileSize(direct) + 100));
            int want = 1 + static_cast<int>(rng() % a.size());
            int gotA = FileReadAt(direct, from, a.data(), want);
            int gotB = FileReadAt(deferred, from, b.data(), want);
            ASSERT_EQ(gotB, gotA) << "step " << step;
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + std::max(gotA, 0), b.begin())) << "step " << step;
            if (step == 1500) {
                ASSERT_EQ(FileFlush(deferred), 0);
            }
        }
        EXPECT_EQ(FileClose(direct), 0);
        EXPECT_EQ(FileClose(deferred), 0);   // writes out what is left
        EXPECT_EQ(Contents(Path(deferredName)), Contents(Path(directName)));
    }
}

// Over a writable mapping, the writing out of pages the file holds makes
// no system write; pages that lengthen the file are one pwritev; a writing
// out from another thread than the one that defers uses pwritev for all;
// the fault injector fails a copied run as it fails a pwritev.
TEST_F(DeferredWritesTest, AWritingOutInsideTheFileIsCopiedIntoItsMapping) {
    constexpr int kPage = 4096;
    std::string model(5 * kPage, 'x');
    WriteFile(Path("m"), model);
    int fd = FileOpen(Path("m").c_str());
    ASSERT_GE(fd, 3);
    ASSERT_TRUE(FileMapWrites(fd, true));
    ASSERT_EQ(FileDeferWrites(fd, 1 << 20, false), 0);
    auto put = [&](uint32_t at, char c, int n) {
        std::string bytes(static_cast<size_t>(n), c);
        ASSERT_EQ(FileWriteAt(fd, at, bytes.data(), n), n);
        if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
        model.replace(at, bytes.size(), bytes);
    };
    put(kPage + 10, 'a', 100);
    put(3 * kPage - 5, 'b', 10);   // across two pages, one run
    put(7 * kPage, 'c', 50);       // past the end
    long sys = FileStatsOf(fd).sysWrites;
    ASSERT_EQ(FileFlush(fd), 0);
    EXPECT_EQ(FileStatsOf(fd).sysWrites - sys, 1);   // the pages that lengthen the file
    EXPECT_EQ(Contents(Path("m")), model);

    put(2 * kPage, 'd', 20);
    sys = FileStatsOf(fd).sysWrites;
    int flushed = -1;
    std::thread([&] { flushed = FileFlush(fd); }).join();
    EXPECT_EQ(flushed, 0);
    EXPECT_EQ(FileStatsOf(fd).sysWrites - sys, 1);
    EXPECT_EQ(Contents(Path("m")), model);

    put(4 * kPage, 'e', 20);
    FaultInject(FaultOp::Write, 1, EIO);
    EXPECT_EQ(FileFlush(fd), -1);
    FaultClear();
    EXPECT_EQ(FileFlush(fd), 0);   // what failed is still kept, and goes now
    EXPECT_EQ(Contents(Path("m")), model);
    EXPECT_EQ(FileClose(fd), 0);
    EXPECT_EQ(Contents(Path("m")), model);
}

TEST_F(DeferredWritesTest, AFailedWriteOutIsReported) {
    WriteFile(Path("f"), "");
    int fd = FileOpen(Path("f").c_str());
    ASSERT_GE(fd, 3);
    ASSERT_EQ(FileDeferWrites(fd, 1 << 20), 0);
    std::string data(10000, 'd');
    ASSERT_EQ(FileWriteAt(fd, 0, data.data(), static_cast<int>(data.size())), 10000);
    EXPECT_EQ(Contents(Path("f")), "") << "nothing reaches the file before it is written out";
    FaultClear();
    FaultInject(FaultOp::Write, 1, ENOSPC);
    EXPECT_EQ(FileFlush(fd), -1);
    EXPECT_EQ(FileLastError(), ENOSPC);
    FaultClear();
    EXPECT_EQ(FileFlush(fd), 0);   // the pages were kept: a retry writes them
    EXPECT_EQ(Contents(Path("f")), data);
    EXPECT_EQ(FileClose(fd), 0);

    // Past the bound, the room a write needs is made by writing out: a
    // failure there fails the write itself.
    WriteFile(Path("g"), "");
    fd = FileOpen(Path("g").c_str());
    ASSERT_GE(fd, 3);
    ASSERT_EQ(FileDeferWrites(fd, 64 * 1024), 0);
    std::string big(200 * 1024, 'b');
    FaultInject(FaultOp::Write, 2, ENOSPC);   // the first is FileWriteAt's own
    EXPECT_EQ(FileWriteAt(fd, 0, big.data(), static_cast<int>(big.size())), -1);
    EXPECT_EQ(FileLastError(), ENOSPC);
    FaultClear();
    FileClose(fd);
}

// Whether a descriptor defers is looked up by its number: once a deferring
// one is closed, the next file given that number writes straight through.
TEST_F(DeferredWritesTest, ADescriptorNumberUsedAgainAfterTheCloseWritesThrough) {
    WriteFile(Path("first"), "");
    WriteFile(Path("second"), "");
    int fd = FileOpen(Path("first").c_str());
    ASSERT_GE(fd, 3);
    ASSERT_EQ(FileDeferWrites(fd, 1 << 20), 0);
    ASSERT_TRUE(FileDeferring(fd));
    ASSERT_EQ(FileWriteAt(fd, 0, "held", 4), 4);
    ASSERT_EQ(FileClose(fd), 0);
    EXPECT_EQ(Contents(Path("first")), "held");
    int again = FileOpen(Path("second").c_str());
    ASSERT_EQ(again, fd) << "the system hands out the lowest free number";
    EXPECT_FALSE(FileDeferring(again));
    ASSERT_EQ(FileWriteAt(again, 0, "through", 7), 7);
    EXPECT_EQ(Contents(Path("second")), "through") << "in the file before any flush or close";
    EXPECT_EQ(FileClose(again), 0);
}

}  // namespace
