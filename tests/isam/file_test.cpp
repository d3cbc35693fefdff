// The pair: naming, create, open, close, remove, the lock and the table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "isam_fixture.h"

namespace {

using FileTest = IsamTest;

TEST(FileName, BaseNamePaddedOrCutAndPrefixJoinedWithSlash) {
    struct Case {
        const char* prefix;
        const char* base;
        const char* ext;
        const char* want;
    };
    const Case cases[] = {
        {nullptr, "maillst", "DAT", "maillst_.DAT"},
        {nullptr, "maillst", "IDX", "maillst_.IDX"},
        {nullptr, "ab", "DAT", "ab______.DAT"},
        {nullptr, "abcdefghij", "DAT", "abcdefgh.DAT"},
        {nullptr, "", "DAT", "________.DAT"},
        {"/data", "maillst", "DAT", "/data/maillst_.DAT"},
        {"/data", "maillst", "IDX", "/data/maillst_.IDX"},
    };
    for (const Case& c : cases) {
        std::string prefix = c.prefix ? c.prefix : "";
        ISMSetDir(c.prefix ? prefix.data() : nullptr);
        char out[ISM_NAME_SIZE];
        ISMFileName(out, c.base, c.ext);
        EXPECT_STREQ(out, c.want) << c.base;
    }
    ISMSetDir(nullptr);
}

TEST(FileName, LongPrefixIsCutInPlaceAndNameFitsItsBuffer) {
    std::string dir(100, 'd');
    dir[0] = '/';
    ISMErr = ISMERR_OPEN;   // left by an earlier failure
    ISMIdxErr = IDXERR_READ;
    ISMSysErr = ENOENT;
    EXPECT_EQ(ISMSetDir(dir.data()), 100);
    EXPECT_EQ(Now(), (Errs{0, 0, 0})) << "like every operation, it starts by clearing the error globals";
    EXPECT_EQ(std::strlen(dir.c_str()), 70u);   // the caller's string is cut
    char out[ISM_NAME_SIZE];
    ISMFileName(out, "abcdefghijkl", "IDX");
    EXPECT_EQ(std::strlen(out), 83u);
    EXPECT_EQ(std::string(out).substr(70), "/abcdefgh.IDX");
    // The pointer is kept, not the text: a later change shows.
    dir[1] = 'X';
    ISMFileName(out, "m", "DAT");
    EXPECT_EQ(out[1], 'X');
    ISMSetDir(nullptr);
}

TEST_F(FileTest, CreateMakesEmptyDataFileAndIndexFileWithFourStandardIndexes) {
    int h = ISMCreate("maillst", 158);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(Now(), (Errs{0, 0, 0}));
    EXPECT_EQ(FileLen(Dat()), 0);
    ASSERT_EQ(FileLen(Idx()), 512);

    std::vector<uint8_t> b = FileBytes(Idx());
    EXPECT_EQ(IdxGet32(&b[IFH_FREE_HEAD]), 0u);
    EXPECT_EQ(IdxGet32(&b[IFH_BLOCK_COUNT]), 1u);
    EXPECT_EQ(IdxGet16(&b[IFH_REC_LEN]), 158);
    EXPECT_EQ(IdxGet16(&b[IFH_REC_COUNT]), 0);
    EXPECT_EQ(IdxGet32(&b[IFH_NEXT_REC_NO]), 0u);
    for (int i = 0; i < 16; ++i) {
        const uint8_t* d = &b[IFH_DESCS + 30 * i];
        std::vector<uint8_t> want(30, 0);
        if (i < 4) {
            IdxPut16(&want[IDD_KEY_LEN], 4);
            IdxPut16(&want[IDD_MAX_KEYS], 61);
            IdxPut16(&want[IDD_UNIQUE], 1);
        }
        EXPECT_EQ(std::vector<uint8_t>(d, d + 30), want) << "descriptor " << i;
    }
    // People's names and addresses: owner read and write only.
    struct stat st{};
    ASSERT_EQ(stat(Dat().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(Idx().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(ISMClose(h), 0);
    EXPECT_EQ(ISMDataFd(h), -1);
    EXPECT_EQ(ISMOpen("maillst"), h);   // the same entry again
    EXPECT_EQ(IDXRecLen(ISMIndexSlot(h)), 158);
}

TEST_F(FileTest, CreateNamesFilesAfterTheBaseName) {
    int h1 = ISMCreate("ab", 10);
    int h2 = ISMCreate("abcdefghij", 10);
    ASSERT_GE(h1, 0);
    ASSERT_GE(h2, 0);
    EXPECT_TRUE(FileExists(Path("ab______.DAT")));
    EXPECT_TRUE(FileExists(Path("ab______.IDX")));
    EXPECT_TRUE(FileExists(Path("abcdefgh.DAT")));
    EXPECT_TRUE(FileExists(Path("abcdefgh.IDX")));
}

TEST_F(FileTest, CreateOverExistingFilesLeavesThemUntouched) {
    int h = ISMCreate("maillst", kRecLen);
    ASSERT_GE(h, 0);
    Add(h, MakeRec("A", "G"));
    ASSERT_EQ(ISMClose(h), 0);
    std::vector<uint8_t> dat = FileBytes(Dat()), idx = FileBytes(Idx());

    EXPECT_EQ(ISMCreate("maillst", kRecLen), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_CREATE, 0, EEXIST}));
    EXPECT_EQ(FileBytes(Dat()), dat);
    EXPECT_EQ(FileBytes(Idx()), idx);

    // Only the index file there: the data file just made is deleted again,
    // the existing index file is not touched.
    ASSERT_EQ(std::remove(Dat().c_str()), 0);
    EXPECT_EQ(ISMCreate("maillst", kRecLen), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_CREATE, EEXIST}));
    EXPECT_FALSE(FileExists(Dat()));
    EXPECT_EQ(FileBytes(Idx()), idx);
    for (int i = 0; i < MAX_ISM_FILES; ++i) EXPECT_EQ(ISMDataFd(i), -1);
}

TEST_F(FileTest, CreateRefusesARecordLengthTheFileCannotHold) {
    for (int len : {0, -1, 65536}) {
        EXPECT_EQ(ISMCreate("maillst", len), -1) << len;
        EXPECT_EQ(Now(), (Errs{ISMERR_CREATE, 0, EINVAL}));
        EXPECT_FALSE(FileExists(Dat()));
        EXPECT_FALSE(FileExists(Idx()));
    }
}

// A failed write at each step of the create: the header of IDXCreate (the
// index file exists by then and must go again), then each of the four
// IDXAddIndex calls.
TEST_F(FileTest, CreateWhoseIndexFileFailsLeavesNoFileBehind) {
    for (long nth = 1; nth <= 5; ++nth) {
        SCOPED_TRACE(nth);
        FaultInject(FaultOp::Write, nth, ENOSPC);
        EXPECT_EQ(ISMCreate("maillst", kRecLen), -1);
        EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_WRITE, ENOSPC}));
        EXPECT_FALSE(FileExists(Dat()));
        EXPECT_FALSE(FileExists(Idx()));
        for (int i = 0; i < MAX_ISM_FILES; ++i) EXPECT_EQ(ISMDataFd(i), -1);
        FaultClear();
    }
    // Nothing stands in the way of the next create.
    int h = ISMCreate("maillst", kRecLen);
    EXPECT_EQ(h, 0);
}

TEST_F(FileTest, SixthOpenOrCreateFindsNoFreeEntry) {
    const char* names[] = {"f0", "f1", "f2", "f3", "f4"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ISMCreate(names[i], 8), i);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ISMClose(i), 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ISMOpen(names[i]), i);
    ASSERT_EQ(ISMCreate("f5", 8), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_NO_ENTRY, 0, 0}));
    EXPECT_FALSE(FileExists(Dat("f5")));
    EXPECT_EQ(ISMOpen("f0"), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_NO_ENTRY, 0, 0}));
    // Closing the middle entry frees exactly that one.
    ASSERT_EQ(ISMClose(2), 0);
    EXPECT_EQ(ISMOpen("f2"), 2);
}

TEST_F(FileTest, OpenPairIsLockedAgainstASecondOpener) {
    int h = ISMCreate("maillst", kRecLen);
    ASSERT_EQ(h, 0);
    EXPECT_EQ(ISMOpen("maillst"), -1);   // held since the create
    EXPECT_EQ(Now(), (Errs{ISMERR_OPEN, 0, EWOULDBLOCK}));
    EXPECT_EQ(ISMDataFd(1), -1);
    Add(h, MakeRec("A", "G"));
    ASSERT_EQ(ISMClose(h), 0);

    std::vector<uint8_t> idx = FileBytes(Idx());
    h = ISMOpen("maillst");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(ISMOpen("maillst"), -1);
    EXPECT_EQ(ISMErr, ISMERR_OPEN);
    // The refused opener changed nothing and took nothing.
    EXPECT_EQ(FileBytes(Idx()), idx);
    EXPECT_EQ(Read(h, 0), MakeRec("A", "G"));
    for (int i = 1; i < MAX_ISM_FILES; ++i) EXPECT_EQ(ISMDataFd(i), -1);
}

TEST_F(FileTest, OpenOfMissingFilesFailsAndLeavesTheEntryFree) {
    EXPECT_EQ(ISMOpen("maillst"), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_OPEN, 0, ENOENT}));

    int h = ISMCreate("maillst", kRecLen);
    ASSERT_EQ(ISMClose(h), 0);
    ASSERT_EQ(std::remove(Idx().c_str()), 0);
    EXPECT_EQ(ISMOpen("maillst"), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_OPEN, ENOENT}));
    EXPECT_EQ(ISMDataFd(0), -1);
    // The data file was closed again: its lock is free.
    int fd = open(Dat().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(FileLock(fd), 0);
    close(fd);
}

// Index files that are sound for the index layer but cannot be a pair's
// are damage: the open mends the index from the data file (the records
// keep their numbers and the user indexes that fit come back), keeps the
// bad file as NAME.IDX.bak and says so through ISMMended.  Only a header
// that gives no record length, when the caller has set none, is refused:
// both files are shut and the entry stays free.
TEST_F(FileTest, OpenMendsAnIndexFileThatIsNotAPairs) {
    struct Patch {
        const char* what;
        int offset;
        uint16_t value;
        bool userIndex4Back;   // whether the mend makes index 4 again
    };
    auto descAt = [](int i, int field) { return IFH_DESCS + 30 * i + field; };
    const Patch patches[] = {
        {"recLen 0", IFH_REC_LEN, 0, false},
        {"free list unique flag clear", descAt(IDX_FREE, IDD_UNIQUE), 0, true},
        {"locked list key offset 2", descAt(IDX_LOCKED, IDD_KEY_OFFSET), 2, true},
        {"record numbers with key length 8", descAt(IDX_RECNO, IDD_KEY_LEN), 8, true},
        {"spare with key offset past the record", descAt(IDX_SPARE, IDD_KEY_OFFSET), kRecLen, true},
        {"user key past the record", descAt(4, IDD_KEY_OFFSET), kRecLen - kCodeLen + 1, false},
    };
    int h = CreateWithIndexes();
    Add(h, MakeRec("c0", "g"));
    Add(h, MakeRec("c1", "g"));
    ASSERT_EQ(ISMDelRec(h, 0), 0);
    ASSERT_EQ(ISMClose(h), 0);
    const std::vector<uint8_t> good = FileBytes(Idx());
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<uint8_t> bad = good;
        IdxPut16(&bad[p.offset], p.value);
        // Keep maxKeys right for a changed key length, so that only the
        // record manager's own test can refuse it.
        for (int i = 0; i < 16; ++i) {
            int k = IdxGet16(&bad[descAt(i, IDD_KEY_LEN)]);
            if (k) IdxPut16(&bad[descAt(i, IDD_MAX_KEYS)], static_cast<uint16_t>(IdxMaxKeysFor(k)));
        }
        std::ofstream(Idx(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
        std::filesystem::remove(Idx() + ".bak");
        int got = ISMOpen("maillst");
        if (IdxGet16(&bad[IFH_REC_LEN]) == 0) {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_READ, 0}));
            EXPECT_EQ(ISMDataFd(0), -1);
            for (int s = 0; s < MAX_IDX_FILES; ++s) EXPECT_EQ(IDXFileFd(s), -1);
            continue;
        }
        ASSERT_EQ(got, 0);
        EXPECT_EQ(ISMMended(got), ISMBEHIND_DAMAGED);
        EXPECT_EQ(FileBytes(Idx() + ".bak"), bad);
        EXPECT_EQ(Check(got), 0);
        EXPECT_EQ(Entries(got, IDX_RECNO), std::vector<int32_t>{1});
        EXPECT_EQ(Entries(got, IDX_FREE), std::vector<int32_t>{0});
        IndexDesc d{};
        ISMGetIndexDesc(got, 4, &d);
        EXPECT_EQ(d.keyLen != 0, p.userIndex4Back);
        EXPECT_EQ(Add(got, MakeRec("c2", "g")), 0);   // the free number first
        ASSERT_EQ(ISMClose(got), 0);
        // Put the pair back as it was for the next patch.
        ASSERT_EQ((ISMOpen("maillst")), 0);
        ASSERT_EQ(ISMDelRec(0, 0), 0);
        ASSERT_EQ(ISMClose(0), 0);
    }
}

// ISMDelIndex may remove index 3 and ISMAddIndex may reuse its number; the
// pair must still open afterwards.
TEST_F(FileTest, OpenAcceptsDescriptorThreeRemovedOrReused) {
    int h = ISMCreate("maillst", kRecLen);
    ASSERT_EQ(ISMDelIndex(h, IDX_SPARE), 0);
    ASSERT_EQ(ISMClose(h), 0);
    h = ISMOpen("maillst");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(ISMAddIndex(h, kGroupOff, kGroupLen, 0), IDX_SPARE);
    ASSERT_EQ(ISMClose(h), 0);
    EXPECT_EQ(ISMOpen("maillst"), 0);
}

TEST_F(FileTest, CloseFreesTheEntryEvenWhenACloseFails) {
    struct Case {
        long nth;   // which close fails: 1 the data file, 2 the index file
        Errs want;
    };
    const Case cases[] = {
        {1, {ISMERR_CLOSE, 0, EIO}},
        {2, {ISMERR_INDEX, IDXERR_CLOSE, EIO}},
    };
    int h = ISMCreate("maillst", kRecLen);
    ASSERT_EQ(ISMClose(h), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nth);
        h = ISMOpen("maillst");
        ASSERT_EQ(h, 0);
        FaultInject(FaultOp::Close, c.nth, EIO);
        EXPECT_EQ(ISMClose(h), -1);
        EXPECT_EQ(Now(), c.want);
        EXPECT_EQ(ISMDataFd(h), -1);
        for (int s = 0; s < MAX_IDX_FILES; ++s) EXPECT_EQ(IDXFileFd(s), -1);
        // A retried close must not shut anything: the entry is free.
        EXPECT_EQ(ISMClose(h), -1);
        EXPECT_EQ(ISMErr, ISMERR_NOT_OPEN);
    }
    // The lock went with the descriptor.
    EXPECT_EQ(ISMOpen("maillst"), 0);
}

TEST_F(FileTest, OperationsOnAHandleThatIsNotOpenFailWithoutTouchingOthers) {
    int h = ISMCreate("maillst", kRecLen);
    ASSERT_EQ(h, 0);
    Rec r = MakeRec("A", "G");
    int32_t n = 7;
    for (int bad : {-1, 1, 5}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(ISMAddRec(bad, r.data(), &n), -1);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(ISMErr, ISMERR_NOT_OPEN);
        EXPECT_EQ(ISMReadRec(bad, r.data(), 0), -1);
        EXPECT_EQ(ISMUpdRec(bad, r.data(), 0), -1);
        EXPECT_EQ(ISMDelRec(bad, 0), -1);
        EXPECT_EQ(ISMReadNext(bad, IDX_RECNO, r.data()), -1);
        EXPECT_EQ(ISMAddIndex(bad, 0, 4, 0), -1);
        EXPECT_EQ(ISMClose(bad), -1);
        EXPECT_EQ(ISMDelIndex(bad, 4), ISM_CLOSED_HANDLE);
        EXPECT_EQ(ISMErr, 0);
    }
    EXPECT_NE(ISMDataFd(h), -1);
    EXPECT_EQ(Add(h, r), 0);
}

TEST_F(FileTest, DataFileNeverGetsDescriptorZero) {
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);
    int h = ISMCreate("maillst", kRecLen);
    int fd = h >= 0 ? ISMDataFd(h) : -1;
    int closed = h >= 0 ? ISMClose(h) : -1;
    dup2(saved, 0);
    close(saved);
    ASSERT_GE(h, 0);
    EXPECT_GT(fd, 2);
    EXPECT_EQ(closed, 0);
}

TEST_F(FileTest, RemoveTriesBothFiles) {
    int h = ISMCreate("maillst", kRecLen);
    ASSERT_EQ(ISMClose(h), 0);
    EXPECT_EQ(ISMRemove("maillst"), 0);
    EXPECT_EQ(Now(), (Errs{0, 0, 0}));
    EXPECT_FALSE(FileExists(Dat()));
    EXPECT_FALSE(FileExists(Idx()));

    // Only the index file: it is deleted, and the missing data file reported.
    h = ISMCreate("maillst", kRecLen);
    ASSERT_EQ(ISMClose(h), 0);
    ASSERT_EQ(std::remove(Dat().c_str()), 0);
    EXPECT_EQ(ISMRemove("maillst"), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_DEL_DATA, 0, ENOENT}));
    EXPECT_FALSE(FileExists(Idx()));

    // Neither: the index file's failure is the one reported.
    EXPECT_EQ(ISMRemove("maillst"), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_DEL_INDEX, 0, ENOENT}));
}

}  // namespace
