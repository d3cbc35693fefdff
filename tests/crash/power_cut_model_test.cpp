// The power-cut recorder itself: what a cut keeps of the contents (synced
// bytes always; of the rest, whole blocks in versions they really went
// through, and a size the file really had) and of the names (only what the
// directory sync covers, then a prefix in order), and the changes it learns
// of although they were made past the file services.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "platform/platform.h"
#include "testkit/testkit.h"
#include "tests/crash/crash_fixture.h"

namespace {

using crash::Bytes;
using crash::Exists;
using crash::ScratchDir;

std::vector<uint8_t> Filled(size_t n, uint8_t c) { return std::vector<uint8_t>(n, c); }

int Write(int fd, uint32_t at, const std::vector<uint8_t>& b) {
    return FileWriteAt(fd, at, b.data(), static_cast<int>(b.size()));
}

class PowerCutModel : public ::testing::Test {
protected:
    ScratchDir dir_{"powercut-model"};
    ScratchDir out_{"powercut-image"};

    void TearDown() override { FileRecordStop(); }

    // The image of `name` after a cut at `events` (missing: nullopt-like,
    // reported through *present).
    std::vector<uint8_t> Cut(long events, PowerCut::Mode mode, uint64_t seed, const std::string& name,
                             bool* present = nullptr) {
        out_.Clear();
        PowerCut cut;
        cut.mode = mode;
        cut.seed = seed;
        std::string what;
        EXPECT_EQ(FileRecordCut(events, cut, out_.path().c_str(), &what), 0);
        bool there = Exists(out_.file(name));
        if (present) *present = there;
        return there ? Bytes(out_.file(name)) : std::vector<uint8_t>{};
    }

    // A file that is on the disk before the recording starts.
    void Existing(const std::string& name, const std::vector<uint8_t>& bytes) { crash::PutBytes(dir_.file(name), bytes); }
};

TEST_F(PowerCutModel, SyncedBytesStayAndEachBlockHoldsAVersionItWentThrough) {
    // Three blocks; block 1 is written twice after the sync, block 2 once,
    // and one write spans blocks 0 and 1.
    Existing("f", Filled(3 * FILE_PAGE_SIZE, 'a'));
    FileRecordStart(dir_.path().c_str());
    int fd = FileOpen(dir_.file("f").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Write(fd, 0, Filled(10, 's')), 10);
    ASSERT_EQ(FileSync(fd), 0);
    long synced = FileRecordMark();
    ASSERT_EQ(Write(fd, FILE_PAGE_SIZE - 4, Filled(8, 'b')), 8);        // blocks 0 and 1
    ASSERT_EQ(Write(fd, FILE_PAGE_SIZE + 100, Filled(4, 'c')), 4);      // block 1 again
    ASSERT_EQ(Write(fd, 2 * FILE_PAGE_SIZE, Filled(FILE_PAGE_SIZE, 'd')), FILE_PAGE_SIZE);
    long end = FileRecordMark();
    ASSERT_EQ(FileClose(fd), 0);

    std::vector<uint8_t> base = Filled(3 * FILE_PAGE_SIZE, 'a');
    std::memset(base.data(), 's', 10);
    std::vector<uint8_t> last = base;
    std::memset(last.data() + FILE_PAGE_SIZE - 4, 'b', 8);
    std::memset(last.data() + FILE_PAGE_SIZE + 100, 'c', 4);
    std::memset(last.data() + 2 * FILE_PAGE_SIZE, 'd', FILE_PAGE_SIZE);

    EXPECT_EQ(Cut(end, PowerCut::LoseAll, 0, "f"), base);
    EXPECT_EQ(Cut(synced, PowerCut::KeepAll, 0, "f"), base);
    EXPECT_EQ(Cut(end, PowerCut::KeepAll, 0, "f"), last);

    // The versions each block went through: block 0 before and after the
    // spanning write; block 1 before, after it, after the second write.
    auto block = [](const std::vector<uint8_t>& img, int b) {
        return std::vector<uint8_t>(img.begin() + b * FILE_PAGE_SIZE, img.begin() + (b + 1) * FILE_PAGE_SIZE);
    };
    std::vector<uint8_t> mid = base;
    std::memset(mid.data() + FILE_PAGE_SIZE - 4, 'b', 8);
    std::vector<std::set<std::vector<uint8_t>>> allowed(3);
    allowed[0] = {block(base, 0), block(last, 0)};
    allowed[1] = {block(base, 1), block(mid, 1), block(last, 1)};
    allowed[2] = {block(base, 2), block(last, 2)};
    std::vector<std::set<std::vector<uint8_t>>> seen(3);
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        std::vector<uint8_t> img = Cut(end, PowerCut::KeepSome, seed, "f");
        ASSERT_EQ(img.size(), base.size()) << "seed " << seed;
        for (int b = 0; b < 3; ++b) {
            EXPECT_TRUE(allowed[static_cast<size_t>(b)].count(block(img, b))) << "seed " << seed << " block " << b;
            seen[static_cast<size_t>(b)].insert(block(img, b));
        }
    }
    // Every version turns up, so the spanning write is seen torn too.
    for (int b = 0; b < 3; ++b) EXPECT_EQ(seen[static_cast<size_t>(b)], allowed[static_cast<size_t>(b)]) << b;
}

TEST_F(PowerCutModel, TheSizeIsOneTheFileHadSinceItsSync) {
    Existing("f", Filled(100, 'a'));
    FileRecordStart(dir_.path().c_str());
    int fd = FileOpen(dir_.file("f").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Write(fd, 100, Filled(58, 'b')), 58);   // grows to 158
    ASSERT_EQ(FileTruncate(fd, 40), 0);                // cut to 40
    ASSERT_EQ(Write(fd, 300, Filled(16, 'c')), 16);   // grows to 316, a hole of zeros
    long end = FileRecordMark();
    ASSERT_EQ(FileClose(fd), 0);

    EXPECT_EQ(Cut(end, PowerCut::LoseAll, 0, "f"), Filled(100, 'a'));
    std::vector<uint8_t> last = Filled(316, 0);
    std::memset(last.data(), 'a', 40);
    std::memset(last.data() + 300, 'c', 16);
    EXPECT_EQ(Cut(end, PowerCut::KeepAll, 0, "f"), last);
    std::set<size_t> sizes;
    for (uint64_t seed = 1; seed <= 100; ++seed) {
        std::vector<uint8_t> img = Cut(end, PowerCut::KeepSome, seed, "f");
        sizes.insert(img.size());
        // Whatever survives of the first 40 bytes is the old text.
        for (size_t i = 0; i < std::min<size_t>(40, img.size()); ++i) ASSERT_EQ(img[i], 'a') << seed;
    }
    EXPECT_EQ(sizes, (std::set<size_t>{100, 158, 40, 316}));
}

TEST_F(PowerCutModel, NamesCountOnlyOnceTheDirectoryIsSyncedAndThenInOrder) {
    Existing("old", Filled(8, 'o'));
    FileRecordStart(dir_.path().c_str());
    int fd = FileCreate(dir_.file("new").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Write(fd, 0, Filled(8, 'n')), 8);
    ASSERT_EQ(FileSync(fd), 0);
    ASSERT_EQ(FileClose(fd), 0);
    long created = FileRecordMark();
    ASSERT_EQ(FileSyncDir(dir_.file("new").c_str()), 0);
    long dirSynced = FileRecordMark();
    ASSERT_EQ(FileRename(dir_.file("old").c_str(), dir_.file("kept").c_str()), 0);
    ASSERT_EQ(FileRename(dir_.file("new").c_str(), dir_.file("old").c_str()), 0);
    long renamed = FileRecordMark();

    bool there = false;
    // Synced contents but an unsynced name: gone in a cut that keeps nothing.
    Cut(created, PowerCut::LoseAll, 0, "new", &there);
    EXPECT_FALSE(there);
    EXPECT_EQ(Cut(created, PowerCut::KeepAll, 0, "new", &there), Filled(8, 'n'));
    EXPECT_EQ(Cut(dirSynced, PowerCut::LoseAll, 0, "new", &there), Filled(8, 'n'));

    EXPECT_EQ(Cut(renamed, PowerCut::LoseAll, 0, "old"), Filled(8, 'o'));
    EXPECT_EQ(Cut(renamed, PowerCut::KeepAll, 0, "old"), Filled(8, 'n'));
    // Of the two renames a prefix: "old" holds the new file only once the
    // first rename has kept the old one as "kept".
    std::set<std::string> states;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        bool kept = false, neu = false;
        std::vector<uint8_t> old = Cut(renamed, PowerCut::KeepSome, seed, "old");
        Cut(renamed, PowerCut::KeepSome, seed, "kept", &kept);
        Cut(renamed, PowerCut::KeepSome, seed, "new", &neu);
        std::string s = std::string(old.empty() ? "-" : std::string(1, static_cast<char>(old[0]))) +
                        (kept ? "k" : "-") + (neu ? "n" : "-");
        states.insert(s);
    }
    // none kept / the first only / both
    EXPECT_EQ(states, (std::set<std::string>{"o-n", "-kn", "nk-"}));
}

// A private directory beside the files (made past the services, as
// mkdtemp makes it): its names count once it is synced, its rename takes
// them along, and a file moved out of it is there with the contents it
// had synced.
TEST_F(PowerCutModel, AFilesOwnDirectoryIsSyncedRenamedAndEmptiedInOrder) {
    Existing("f", Filled(8, 'o'));
    ASSERT_EQ(mkdir(dir_.file("work").c_str(), 0700), 0);
    FileRecordStart(dir_.path().c_str());
    int fd = FileCreate(dir_.file("work/f").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Write(fd, 0, Filled(8, 'n')), 8);
    ASSERT_EQ(FileSync(fd), 0);
    ASSERT_EQ(Write(fd, 0, Filled(4, 'x')), 4);   // never synced
    ASSERT_EQ(FileClose(fd), 0);
    long created = FileRecordMark();
    ASSERT_EQ(FileSyncDir(dir_.file("work/f").c_str()), 0);
    ASSERT_EQ(FileRename(dir_.file("work").c_str(), dir_.file("done").c_str()), 0);
    long moved = FileRecordMark();
    ASSERT_EQ(FileSyncDir(dir_.file("f").c_str()), 0);
    ASSERT_EQ(FileRename(dir_.file("done/f").c_str(), dir_.file("f").c_str()), 0);
    long out = FileRecordMark();
    EXPECT_EQ(FileRecordKind(moved - 1), FileEventKind::DirRenamed);

    bool there = false;
    Cut(created, PowerCut::LoseAll, 0, "work/f", &there);
    EXPECT_FALSE(there) << "the name in the directory before its sync";
    EXPECT_EQ(Cut(created + 1, PowerCut::LoseAll, 0, "work/f", &there), Filled(8, 'n'));
    EXPECT_EQ(Cut(moved, PowerCut::KeepAll, 0, "done/f", &there), (std::vector<uint8_t>{'x', 'x', 'x', 'x', 'n', 'n', 'n', 'n'}));
    Cut(moved, PowerCut::KeepAll, 0, "work/f", &there);
    EXPECT_FALSE(there) << "the rename took the name along";
    EXPECT_EQ(Cut(moved, PowerCut::LoseAll, 0, "work/f"), Filled(8, 'n')) << "the rename not on the disk";
    // Out of the directory: the old file until the rename is kept, then the
    // new one as synced (or as last written), never both names at once.
    EXPECT_EQ(Cut(out, PowerCut::LoseAll, 0, "f"), Filled(8, 'o'));
    EXPECT_EQ(Cut(out, PowerCut::KeepAll, 0, "f"), (std::vector<uint8_t>{'x', 'x', 'x', 'x', 'n', 'n', 'n', 'n'}));
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        bool inDone = false;
        const std::vector<uint8_t> f = Cut(out, PowerCut::KeepSome, seed, "f");
        Cut(out, PowerCut::KeepSome, seed, "done/f", &inDone);
        EXPECT_EQ(f == Filled(8, 'o'), inDone) << seed;
    }
}

TEST_F(PowerCutModel, AFileReplacedPastTheServicesIsFoundAtItsNextOpen) {
    Existing("f", Filled(4, 'a'));
    FileRecordStart(dir_.path().c_str());
    int fd = FileOpen(dir_.file("f").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(FileClose(fd), 0);
    long before = FileRecordMark();
    // A plain copy and rename, as a command that stages its work elsewhere.
    crash::PutBytes(dir_.file("f.tmp"), Filled(6, 'b'));
    ASSERT_EQ(std::rename(dir_.file("f.tmp").c_str(), dir_.file("f").c_str()), 0);
    fd = FileOpen(dir_.file("f").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(FileRecordKind(FileRecordMark() - 1), FileEventKind::Adopted);
    ASSERT_EQ(Write(fd, 0, Filled(2, 'c')), 2);
    long end = FileRecordMark();
    ASSERT_EQ(FileClose(fd), 0);

    EXPECT_EQ(Cut(before, PowerCut::KeepAll, 0, "f"), Filled(4, 'a'));
    EXPECT_EQ(Cut(end, PowerCut::LoseAll, 0, "f"), Filled(6, 'b'));
    EXPECT_EQ(Cut(end, PowerCut::KeepAll, 0, "f"), (std::vector<uint8_t>{'c', 'c', 'b', 'b', 'b', 'b'}));

    // A look finds such a change before any open; a file it knows is left be.
    crash::PutBytes(dir_.file("g.tmp"), Filled(3, 'g'));
    ASSERT_EQ(std::rename(dir_.file("g.tmp").c_str(), dir_.file("f").c_str()), 0);
    FileRecordLook();
    long looked = FileRecordMark();
    ASSERT_EQ(looked, end + 1);
    EXPECT_EQ(FileRecordDescribe(end), "found f");
    FileRecordLook();
    EXPECT_EQ(FileRecordMark(), looked);
    EXPECT_EQ(Cut(looked, PowerCut::LoseAll, 0, "f"), Filled(3, 'g'));
}

TEST_F(PowerCutModel, RelativeNamesAreTheWatchedDirectorysAndOtherDirectoriesAreLeftOut) {
    Existing("f", Filled(4, 'a'));
    ScratchDir other("powercut-other");
    FileRecordStart(dir_.path().c_str());
    {
        crash::InDir here(dir_.path());
        int fd = FileOpen("./f");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(Write(fd, 0, Filled(4, 'r')), 4);
        ASSERT_EQ(FileClose(fd), 0);
    }
    int fd = FileCreate(other.file("elsewhere").c_str());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Write(fd, 0, Filled(4, 'e')), 4);
    ASSERT_EQ(FileClose(fd), 0);
    long end = FileRecordMark();
    EXPECT_EQ(FileRecordDescribe(end - 1), "write f @0 +4");
    EXPECT_EQ(Cut(end, PowerCut::KeepAll, 0, "f"), Filled(4, 'r'));
    bool there = true;
    Cut(end, PowerCut::KeepAll, 0, "elsewhere", &there);
    EXPECT_FALSE(there);
    // A cut past the last event is refused.
    PowerCut cut;
    EXPECT_EQ(FileRecordCut(end + 1, cut, out_.path().c_str()), -1);
}

}  // namespace
