// Record operations: where records land, number reuse, the refusals, and
// the counters as they stand in the index file.
#include <cerrno>

#include "isam_fixture.h"

namespace {

class RecordTest : public OpenPairTest {
protected:
    // recCount and nextRecNo as the index file on disk holds them.
    std::pair<int, uint32_t> DiskCounters() const {
        std::vector<uint8_t> b = FileBytes(Idx());
        return {IdxGet16(&b[IFH_REC_COUNT]), IdxGet32(&b[IFH_NEXT_REC_NO])};
    }
    std::vector<uint8_t> SlotBytes(int32_t n) const {
        std::vector<uint8_t> b = FileBytes(Dat());
        auto at = b.begin() + static_cast<long>(n) * kRecLen;
        return std::vector<uint8_t>(at, at + kRecLen);
    }
    static std::vector<uint8_t> Bytes(const Rec& r) { return std::vector<uint8_t>(r.begin(), r.end()); }
};

TEST_F(RecordTest, RecordsLandAtNumberTimesLengthAndCountersReachTheFile) {
    Rec a = MakeRec("A", "north", "one"), b = MakeRec("B", "south", "two");
    EXPECT_EQ(Add(h_, a), 0);
    EXPECT_EQ(FileLen(Dat()), kRecLen);
    EXPECT_EQ(SlotBytes(0), Bytes(a));
    EXPECT_EQ(DiskCounters(), (std::pair<int, uint32_t>{1, 1}));
    EXPECT_EQ(Add(h_, b), 1);
    EXPECT_EQ(FileLen(Dat()), 2 * kRecLen);
    EXPECT_EQ(SlotBytes(1), Bytes(b));
    EXPECT_EQ(DiskCounters(), (std::pair<int, uint32_t>{2, 2}));
    EXPECT_EQ(Read(h_, 1), b);
    EXPECT_EQ(Entries(h_, IDX_RECNO), (std::vector<int32_t>{0, 1}));
}

TEST_F(RecordTest, DeletedNumberIsReusedInPlaceAndItsSlotHoldsZeros) {
    for (const char* c : {"A", "B", "C"}) Add(h_, MakeRec(c, "g"));
    ASSERT_EQ(ISMDelRec(h_, 0), 0);
    EXPECT_EQ(SlotBytes(0), std::vector<uint8_t>(kRecLen, 0));
    EXPECT_EQ(Read(h_, 0), Rec{});   // the filler, read back as it stands
    // The count is down in the file itself, not only in memory.
    EXPECT_EQ(DiskCounters(), (std::pair<int, uint32_t>{2, 3}));
    EXPECT_EQ(Entries(h_, IDX_FREE), (std::vector<int32_t>{0}));
    EXPECT_EQ(Entries(h_, IDX_RECNO), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Entries(h_, 4), (std::vector<int32_t>{1, 2}));

    Rec d = MakeRec("D", "g");
    EXPECT_EQ(Add(h_, d), 0);
    EXPECT_EQ(FileLen(Dat()), 3 * kRecLen);   // written over slot 0
    EXPECT_EQ(SlotBytes(0), Bytes(d));
    EXPECT_TRUE(Entries(h_, IDX_FREE).empty());
    EXPECT_EQ(Add(h_, MakeRec("E", "g")), 3);
    EXPECT_EQ(DiskCounters(), (std::pair<int, uint32_t>{4, 4}));
}

TEST_F(RecordTest, FreeNumberWithSmallestByteImageIsReusedFirst) {
    for (int i = 0; i <= 256; ++i) Add(h_, MakeRec("c" + std::to_string(i), "g"));
    ASSERT_EQ(ISMDelRec(h_, 1), 0);
    ASSERT_EQ(ISMDelRec(h_, 256), 0);
    // 256 is 00 01 00 00, which sorts before 1's 01 00 00 00.
    EXPECT_EQ(Add(h_, MakeRec("x", "g")), 256);
    EXPECT_EQ(Add(h_, MakeRec("y", "g")), 1);
    EXPECT_EQ(Add(h_, MakeRec("z", "g")), 257);
}

TEST_F(RecordTest, LockedNumberIsNotDeletedAndNothingChanges) {
    Add(h_, MakeRec("A", "g"));
    Add(h_, MakeRec("B", "g"));
    uint8_t key[4];
    IdxPut32(key, 1);
    ASSERT_EQ(IDXAddKey(ISMIndexSlot(h_), IDX_LOCKED, key, 1), 0);
    std::vector<uint8_t> dat = FileBytes(Dat()), idx = FileBytes(Idx());
    EXPECT_EQ(ISMDelRec(h_, 1), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_LOCKED, 0, 0}));
    EXPECT_EQ(FileBytes(Dat()), dat);
    EXPECT_EQ(FileBytes(Idx()), idx);
    EXPECT_EQ(Entries(h_, 4), (std::vector<int32_t>{0, 1}));
    EXPECT_TRUE(Entries(h_, IDX_FREE).empty());
    EXPECT_EQ(ISMDelRec(h_, 0), 0);   // its neighbour is not locked
}

// Numbers that are not live: never used, past the end, negative, deleted
// already.  Delete and update refuse them with 11 and change nothing.
TEST_F(RecordTest, DeleteAndUpdateOfANumberThatIsNotLiveChangeNothing) {
    Add(h_, MakeRec("A", "g"));
    Add(h_, MakeRec("B", "g"));
    Add(h_, MakeRec("C", "g"));
    ASSERT_EQ(ISMDelRec(h_, 1), 0);
    std::vector<uint8_t> dat = FileBytes(Dat()), idx = FileBytes(Idx());
    struct Case {
        int32_t n;
        Errs del;   // a slot that cannot be read fails as the read
    };
    const Case cases[] = {{1, {ISMERR_READ, IDXERR_NOT_FOUND, 0}},
                          {3, {ISMERR_READ, 0, ENODATA}},
                          {1000, {ISMERR_READ, 0, ENODATA}},
                          {-1, {ISMERR_READ, 0, EINVAL}}};
    for (const Case& c : cases) {
        const int32_t n = c.n;
        SCOPED_TRACE(n);
        EXPECT_EQ(ISMDelRec(h_, n), -1);
        EXPECT_EQ(Now(), c.del);
        Rec r = MakeRec("Z", "z");
        EXPECT_EQ(ISMUpdRec(h_, r.data(), n), -1);
        EXPECT_EQ(Now(), (Errs{ISMERR_READ, IDXERR_NOT_FOUND, 0}));
        EXPECT_EQ(FileBytes(Dat()), dat);
        EXPECT_EQ(FileBytes(Idx()), idx);
    }
    EXPECT_EQ(Header(h_).recCount, 2);
    // The freed number is handed out once, not twice.
    EXPECT_EQ(Add(h_, MakeRec("D", "g")), 1);
    EXPECT_EQ(Add(h_, MakeRec("E", "g")), 3);
}

// The stored record is the first thing a delete or an update reads (an
// empty IDX_LOCKED takes no read): when the system refuses that read, the
// delete fails with 11 and the update with ISMErr 0, both with the system's
// error, and nothing changes.
TEST_F(RecordTest, DeleteAndUpdateWhoseRecordReadFailsReportTheRead) {
    Add(h_, MakeRec("A", "g"));
    Add(h_, MakeRec("B", "g"));
    std::vector<uint8_t> dat = FileBytes(Dat());
    FaultInject(FaultOp::Read, 1, EIO);
    EXPECT_EQ(ISMDelRec(h_, 1), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_READ, 0, EIO}));
    FaultInject(FaultOp::Read, 1, EIO);
    Rec r = MakeRec("C", "h");
    EXPECT_EQ(ISMUpdRec(h_, r.data(), 1), -1);
    EXPECT_EQ(Now(), (Errs{0, 0, EIO}));
    FaultClear();
    EXPECT_EQ(FileBytes(Dat()), dat);
    EXPECT_EQ(Entries(h_, IDX_RECNO), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Entries(h_, 4), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Header(h_).recCount, 2);
}

TEST_F(RecordTest, ReadOfANumberWithoutASlotFailsAndLeavesTheBuffer) {
    Add(h_, MakeRec("A", "g"));
    struct Case {
        int32_t n;
        int sysErr;
    };
    const Case cases[] = {{1, ENODATA}, {5000, ENODATA}, {-1, EINVAL}, {0x7FFFFFFF, EINVAL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        Rec buf = MakeRec("keep", "keep");
        EXPECT_EQ(ISMReadRec(h_, buf.data(), c.n), -1);
        EXPECT_EQ(Now(), (Errs{0, 0, c.sysErr}));
        EXPECT_EQ(buf, MakeRec("keep", "keep"));
    }
}

// With 16-byte records, number 2^28 would start at byte 2^32: a 32-bit
// offset would wrap to record 0's place.
TEST_F(RecordTest, NumberWhoseOffsetPassesFourGigabytesDoesNotWrap) {
    int h = ISMCreate("short", 16);
    ASSERT_GE(h, 0);
    std::array<uint8_t, 16> rec;
    rec.fill('r');
    int32_t n = -2;
    ASSERT_EQ(ISMAddRec(h, rec.data(), &n), 0);
    std::array<uint8_t, 16> buf{};
    EXPECT_EQ(ISMReadRec(h, buf.data(), 1 << 28), -1);
    EXPECT_EQ(ISMSysErr, EINVAL);
    EXPECT_EQ(buf, (std::array<uint8_t, 16>{}));

    // A nextRecNo past the reach fails the add cleanly and keeps the number.
    int slot = ISMIndexSlot(h);
    IDXSetNextRecNo(slot, 1 << 28);
    EXPECT_EQ(ISMAddRec(h, rec.data(), &n), -1);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_WRITE, 0, EFBIG}));
    EXPECT_EQ(IDXNextRecNo(slot), 1 << 28);
    EXPECT_EQ(IDXRecCount(slot), 1);
    EXPECT_EQ(FileLen(Dat("short")), 16);
}

TEST_F(RecordTest, UpdateMovesOnlyChangedKeys) {
    Add(h_, MakeRec("A", "north", "1"));
    Add(h_, MakeRec("B", "south", "2"));
    std::vector<uint8_t> idx = FileBytes(Idx());

    // No key field changes: the record is written, no index is touched.
    Rec same = MakeRec("A", "north", "changed");
    EXPECT_EQ(ISMUpdRec(h_, same.data(), 0), 0);
    EXPECT_EQ(Read(h_, 0), same);
    EXPECT_EQ(FileBytes(Idx()), idx);

    Rec moved = MakeRec("C", "east", "x");
    EXPECT_EQ(ISMUpdRec(h_, moved.data(), 0), 0);
    EXPECT_EQ(Read(h_, 0), moved);
    Rec probe = MakeRec("C", "");
    EXPECT_EQ(ISMReadKey(h_, 4, kCodeLen, probe.data()), 0);
    probe = MakeRec("A", "");
    EXPECT_EQ(ISMReadKey(h_, 4, kCodeLen, probe.data()), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_NOT_FOUND, 0}));
    // Group order: east (0) before south (1).
    EXPECT_EQ(Entries(h_, 5), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Check(h_), 0);
}

// An update that moves a key makes the index layer's deletion (the leaf
// and block 0) and insertion (the same two), then writes the record: a
// failure of that fifth write is the data write's, code 9, and the keys go
// back to the stored record.
TEST_F(RecordTest, UpdateMovesAKeyWithOneDeletionAndOneInsertion) {
    Add(h_, MakeRec("A", "north", "1"));
    Add(h_, MakeRec("B", "south", "2"));
    Rec moved = MakeRec("A", "east", "x");
    long writes = FaultCount(FaultOp::Write);
    ASSERT_EQ(ISMUpdRec(h_, moved.data(), 0), 0);
    EXPECT_EQ(FaultCount(FaultOp::Write) - writes, 5);

    Rec back = MakeRec("A", "north", "1");
    FaultInject(FaultOp::Write, 5, ENOSPC);
    EXPECT_EQ(ISMUpdRec(h_, back.data(), 0), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_WRITE, 0, ENOSPC}));
    FaultClear();
    EXPECT_EQ(Read(h_, 0), moved);
    EXPECT_EQ(Entries(h_, 5), (std::vector<int32_t>{0, 1}));   // east before south
    EXPECT_EQ(Check(h_), 0);
}

TEST_F(RecordTest, UpdateWhoseUniqueKeyCollidesChangesNothing) {
    Add(h_, MakeRec("A", "north"));
    Add(h_, MakeRec("B", "south"));
    std::vector<uint8_t> dat = FileBytes(Dat()), idx = FileBytes(Idx());
    Rec clash = MakeRec("B", "west");
    const Rec mine = clash;
    EXPECT_EQ(ISMUpdRec(h_, clash.data(), 0), -1);
    EXPECT_EQ(Now(), (Errs{0, 0, 0}));
    EXPECT_EQ(clash, mine);
    EXPECT_EQ(FileBytes(Dat()), dat);
    EXPECT_EQ(FileBytes(Idx()), idx);
    EXPECT_EQ(Read(h_, 0), MakeRec("A", "north"));
    EXPECT_EQ(Read(h_, 1), MakeRec("B", "south"));
}

TEST_F(RecordTest, AddWithDuplicateUniqueKeyGivesItsNumberBackOnce) {
    Add(h_, MakeRec("A", "g"));
    Add(h_, MakeRec("B", "g"));
    int32_t n = 99;
    Rec dup = MakeRec("A", "other");
    EXPECT_EQ(ISMAddRec(h_, dup.data(), &n), -1);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_DUPLICATE, 0}));
    EXPECT_EQ(Header(h_).recCount, 2);
    EXPECT_EQ(Entries(h_, IDX_RECNO), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Entries(h_, 5), (std::vector<int32_t>{1, 0}));   // newest first
    EXPECT_EQ(Check(h_), 0);
    EXPECT_EQ(Add(h_, MakeRec("C", "g")), 2);
    EXPECT_EQ(Add(h_, MakeRec("D", "g")), 3);
    EXPECT_EQ(Header(h_).recCount, 4);
}

// A live number that a damaged file also lists as free: the delete files
// it once, and its lowered count still reaches the file.
TEST_F(RecordTest, DeleteOfANumberAlreadyFiledAsFreeStillWritesTheCount) {
    Add(h_, MakeRec("A", "g"));
    Add(h_, MakeRec("B", "g"));
    uint8_t key[4];
    IdxPut32(key, 1);
    ASSERT_EQ(IDXAddKey(Slot(), IDX_FREE, key, 1), 0);
    ASSERT_EQ(DiskCounters().first, 2);
    EXPECT_EQ(ISMDelRec(h_, 1), 0);
    EXPECT_EQ(DiskCounters().first, 1);
    EXPECT_EQ(Entries(h_, IDX_FREE), (std::vector<int32_t>{1}));
}

TEST_F(RecordTest, RecordCountIsSixteenBitsAndWraps) {
    int slot = ISMIndexSlot(h_);
    IDXSetRecCount(slot, 65535);
    ASSERT_EQ(IDXWriteHeader(slot), 0);
    EXPECT_EQ(Add(h_, MakeRec("A", "g")), 0);
    EXPECT_EQ(DiskCounters().first, 0);
    EXPECT_EQ(Add(h_, MakeRec("B", "g")), 1);
    EXPECT_EQ(DiskCounters().first, 1);
    EXPECT_EQ(ISMDelRec(h_, 0), 0);
    EXPECT_EQ(ISMDelRec(h_, 1), 0);
    EXPECT_EQ(DiskCounters().first, 65535);
    // Nothing takes the count for the number of records.
    EXPECT_EQ(Add(h_, MakeRec("C", "g")), 0);
    ASSERT_EQ(ISMClose(h_), 0);
    h_ = ISMOpen("maillst");
    ASSERT_EQ(h_, 0);
    EXPECT_EQ(Header(h_).recCount, 0);
    Rec r{};
    ISMClearPos(h_, IDX_RECNO);   // the position was stored with the last add
    EXPECT_EQ(ISMReadNext(h_, IDX_RECNO, r.data()), 0);
    EXPECT_EQ(r, MakeRec("C", "g"));
}

}  // namespace
