// Keyed reads, and adding and removing user indexes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "isam_fixture.h"

namespace {

class KeyedTest : public OpenPairTest {
protected:
    // Records 0..n-1 with codes "c<i>" and groups cycling through `groups`.
    void Fill(int n, const std::vector<std::string>& groups) {
        for (int i = 0; i < n; ++i) Add(h_, MakeRec("c" + std::to_string(i), groups[i % groups.size()]));
    }
    // A unique index over `n` records whose group repeats is refused with
    // the insertion's codes and leaves no index, no block and no count
    // changed; the number is free again.
    void ExpectRepeatRefused(int n, const std::vector<std::string>& groups) {
        Fill(n, groups);
        IndexFileHeader before = Header(h_);
        EXPECT_EQ(ISMAddIndex(h_, kGroupOff, kGroupLen, 1), -1);
        EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_DUPLICATE, 0}));
        IndexDesc d{};
        ASSERT_EQ(ISMGetIndexDesc(h_, 6, &d), 0);
        EXPECT_EQ(d.keyLen, 0);
        EXPECT_EQ(Check(h_), 0);
        EXPECT_EQ(Header(h_).recCount, before.recCount);
        if (n >= 2000) {
            EXPECT_EQ(Header(h_).blockCount, before.blockCount);   // the bulk tree was never made
        }
        EXPECT_EQ(ISMAddIndex(h_, kGroupOff, kGroupLen, 0), 6);   // the number is free again
        EXPECT_EQ(Scan(6).size(), static_cast<size_t>(n));
    }
    // The records of an index in key order through ISMReadNext.
    std::vector<int32_t> Scan(int index) {
        std::vector<int32_t> out;
        ISMClearPos(h_, index);
        Rec r{};
        for (int32_t n; (n = ISMReadNext(h_, index, r.data())) >= 0;) out.push_back(n);
        return out;
    }
};

TEST_F(KeyedTest, ScanForwardAndBackwardWithTheirEndCodes) {
    Fill(3, {"g"});
    Rec r{};
    EXPECT_EQ(ISMReadKey(h_, IDX_RECNO, 0, r.data()), 0);   // n = 0: the first
    EXPECT_EQ(r, MakeRec("c0", "g"));
    EXPECT_EQ(ISMReadNext(h_, IDX_RECNO, r.data()), 1);
    EXPECT_EQ(ISMReadNext(h_, IDX_RECNO, r.data()), 2);
    EXPECT_EQ(r, MakeRec("c2", "g"));
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(ISMReadNext(h_, IDX_RECNO, r.data()), -1);
        EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_NO_ENTRY, 0}));
    }
    EXPECT_EQ(ISMReadPrev(h_, IDX_RECNO, r.data()), 2);
    EXPECT_EQ(ISMReadPrev(h_, IDX_RECNO, r.data()), 1);
    EXPECT_EQ(ISMReadPrev(h_, IDX_RECNO, r.data()), 0);
    EXPECT_EQ(ISMReadPrev(h_, IDX_RECNO, r.data()), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_READ, IDXERR_NO_ENTRY, 0}));
    EXPECT_EQ(ISMReadCur(h_, IDX_RECNO, r.data()), 0);   // the position stayed
    EXPECT_EQ(r, MakeRec("c0", "g"));

    ISMClearPos(h_, IDX_RECNO);
    EXPECT_EQ(ISMReadCur(h_, IDX_RECNO, r.data()), -1);
    EXPECT_EQ(ISMErr, ISMERR_INDEX);
    EXPECT_EQ(ISMReadPrev(h_, IDX_RECNO, r.data()), 2);   // no position: the last
}

TEST_F(KeyedTest, PrefixReadsFindTheFirstAndLastMatch) {
    // Group order: alpha(0,3) beta(1,4) betamax(2); newest first among equals.
    Fill(5, {"alpha", "beta", "betamax"});
    struct Case {
        std::string probe;
        int n;
        int32_t first, last;
    };
    const Case cases[] = {
        {"beta", 4, 4, 2},                  // beta and betamax share "beta"
        {"beta", kGroupLen, 4, 1},          // the whole key: beta only
        {"beta", 500, 4, 1},                // n past the key length
        {"alpha", 1, 3, 0},
        {"betamax", 7, 2, 2},               // the last key of the index
        {"", 0, 3, 2},                      // n = 0: everything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe + "/" + std::to_string(c.n));
        Rec r = MakeRec("", c.probe);
        EXPECT_EQ(ISMReadKey(h_, 5, c.n, r.data()), c.first);
        r = MakeRec("", c.probe);
        EXPECT_EQ(ISMReadKeyLast(h_, 5, c.n, r.data()), c.last);
        EXPECT_EQ(r, Read(h_, c.last));
    }
    Rec r = MakeRec("", "gamma");
    for (auto read : {ISMReadKey, ISMReadKeyLast}) {
        EXPECT_EQ(read(h_, 5, 5, r.data()), -1);
        EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_NOT_FOUND, 0}));
        EXPECT_EQ(r, MakeRec("", "gamma"));
    }
    // On a unique index the whole key gives the same record both ways.
    r = MakeRec("c3", "");
    EXPECT_EQ(ISMReadKeyLast(h_, 4, kCodeLen, r.data()), 3);
    r = MakeRec("c3", "");
    EXPECT_EQ(ISMReadKey(h_, 4, kCodeLen, r.data()), 3);
}

// Code 11 of a keyed read carries the index layer's values, which its
// successful lookup or step left at 0, never the data file's error.
TEST_F(KeyedTest, KeyedReadWhoseRecordCannotBeReadReportsCodeEleven) {
    Fill(2, {"g"});
    // An entry whose record number has no slot in the data file.
    Rec key = MakeRec("zz", "");
    ASSERT_EQ(IDXAddKey(Slot(), 4, key.data() + kCodeOff, 40), 0);

    Rec r = MakeRec("zz", "keep");
    EXPECT_EQ(ISMReadKey(h_, 4, kCodeLen, r.data()), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_READ, 0, 0}));
    EXPECT_EQ(r, MakeRec("zz", "keep"));

    r = MakeRec("", "keep");
    EXPECT_EQ(ISMReadCur(h_, 4, r.data()), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_READ, 0, 0}));
    EXPECT_EQ(r, MakeRec("", "keep"));   // ISMReadCur never writes the key

    // ISMReadPrev from there reaches c1; ISMReadNext back onto zz writes its
    // key into the buffer before the read fails.
    ASSERT_EQ(ISMReadPrev(h_, 4, r.data()), 1);
    r = MakeRec("", "keep");
    EXPECT_EQ(ISMReadNext(h_, 4, r.data()), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_READ, 0, 0}));
    EXPECT_EQ(r, MakeRec("zz", "keep"));

    r = MakeRec("zz", "keep");
    EXPECT_EQ(ISMReadKeyLast(h_, 4, kCodeLen, r.data()), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_READ, 0, 0}));
    EXPECT_EQ(r, MakeRec("zz", "keep"));
}

// The same when the system refuses the data read of a live record: the
// system's error does not reach ISMSysErr.
TEST_F(KeyedTest, KeyedReadWhoseDataReadFailsCarriesTheIndexLayersValues) {
    Fill(3, {"g"});
    struct Case {
        const char* op;
        int32_t (*run)(int h, uint8_t* buf);
    };
    const Case cases[] = {
        {"ISMReadKey", [](int h, uint8_t* b) { return ISMReadKey(h, 4, kCodeLen, b); }},
        {"ISMReadKeyLast", [](int h, uint8_t* b) { return ISMReadKeyLast(h, 4, kCodeLen, b); }},
        {"ISMReadNext", [](int h, uint8_t* b) { return ISMReadNext(h, 4, b); }},
        {"ISMReadPrev", [](int h, uint8_t* b) { return ISMReadPrev(h, 4, b); }},
        {"ISMReadCur", [](int h, uint8_t* b) { return ISMReadCur(h, 4, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // A clean run counts the reads; the data read is the last of them.
        Rec r = MakeRec("c1", "");
        ASSERT_EQ(ISMReadKey(h_, 4, kCodeLen, r.data()), 1);
        long before = FaultCount(FaultOp::Read);
        ASSERT_GE(c.run(h_, r.data()), 0);
        long reads = FaultCount(FaultOp::Read) - before;

        r = MakeRec("c1", "");
        ASSERT_EQ(ISMReadKey(h_, 4, kCodeLen, r.data()), 1);
        FaultInject(FaultOp::Read, reads, EIO);
        EXPECT_EQ(c.run(h_, r.data()), -1);
        EXPECT_EQ(Now(), (Errs{ISMERR_READ, 0, 0}));
        FaultClear();
    }
}

TEST_F(KeyedTest, AddIndexFillsFromExistingRecords) {
    // Enough records for the new index (K 30, 14 keys a node) to split.
    std::vector<std::string> groups;
    for (int i = 0; i < 40; ++i) groups.push_back("g" + std::to_string(100 + (i * 7) % 40));
    Fill(40, groups);
    ASSERT_EQ(ISMDelRec(h_, 5), 0);
    // A third index over the same field, filled from the 39 live records.
    int index = ISMAddIndex(h_, kGroupOff, kGroupLen, 1);
    ASSERT_EQ(index, 6);
    std::vector<int32_t> got = Scan(index);
    EXPECT_EQ(got.size(), 39u);
    EXPECT_EQ(got, Scan(5));   // the same key order as the index kept all along
    EXPECT_EQ(Check(h_), 0);
    IndexDesc d{};
    ASSERT_EQ(ISMGetIndexDesc(h_, index, &d), 0);
    EXPECT_EQ(d.keyOffset, kGroupOff);
    EXPECT_EQ(d.keyLen, kGroupLen);
    EXPECT_NE(d.unique, 0);
    EXPECT_NE(d.root, d.firstLeaf);   // it did split
    // And the record operations keep it up to date from now on.
    Add(h_, MakeRec("new", "g000"));
    Rec r = MakeRec("", "g000");
    EXPECT_EQ(ISMReadKey(h_, index, kGroupLen, r.data()), 5);
}

TEST_F(KeyedTest, AddIndexOnRepeatingKeyLeavesNoIndexBehind) { ExpectRepeatRefused(40, {"same", "other"}); }

// The pairs of an index in key order, key bytes and number, walked by the
// index layer (forward, or backward from the end).
std::vector<std::pair<std::string, int32_t>> Walk(int slot, int index, int keyLen, bool forward = true) {
    std::vector<std::pair<std::string, int32_t>> out;
    uint8_t key[IDX_MAX_KEY_LEN];
    IDXClearPos(slot, index);
    for (int32_t r = forward ? IDXFirstKey(slot, index, key) : IDXLastKey(slot, index, key); r >= 0;
         r = forward ? IDXNextKey(slot, index, key) : IDXPrevKey(slot, index, key))
        out.emplace_back(std::string(reinterpret_cast<char*>(key), static_cast<size_t>(keyLen)), r);
    IDXClearPos(slot, index);
    return out;
}

// A pair that has used thousands of numbers gets a new index built in bulk
// (a tree of fuller leaves than insertions make): every walk, both ways,
// and every lookup give what the index of one insertion per live record in
// IDX_RECNO's order gives (made here beside it in an index file of its
// own), the file checks whole, and the index goes on with the changes.
TEST_F(KeyedTest, AddIndexOverManyRecordsReadsAsTheInsertedOne) {
    std::vector<std::string> groups;
    for (int i = 0; i < 37; ++i) groups.push_back("g" + std::to_string((i * 11) % 37));
    Fill(3000, groups);
    for (int32_t n = 0; n < 3000; n += 7) ASSERT_EQ(ISMDelRec(h_, n), 0);
    for (int i = 0; i < 200; ++i) Add(h_, MakeRec("r" + std::to_string(i), groups[i % 5]));   // numbers taken again

    const int ref = IDXCreate(Path("inserted.IDX").c_str(), kRecLen);
    ASSERT_GE(ref, 0);
    struct Kind {
        int off, len, unique;
    };
    for (Kind k : {Kind{kGroupOff, kGroupLen, 0}, Kind{kCodeOff, kCodeLen, 1}}) {
        SCOPED_TRACE(k.off);
        const int mine = ISMAddIndex(h_, k.off, k.len, k.unique);
        ASSERT_GE(mine, 6);
        const int theirs = IDXAddIndex(ref, k.off, k.len, k.unique);
        ASSERT_GE(theirs, 0);
        for (const auto& [num, n] : Walk(Slot(), IDX_RECNO, 4)) {
            Rec r = Read(h_, n);
            ASSERT_EQ(IDXAddKey(ref, theirs, r.data() + k.off, n), 0);
        }
        EXPECT_EQ(Walk(Slot(), mine, k.len), Walk(ref, theirs, k.len));
        EXPECT_EQ(Walk(Slot(), mine, k.len, false), Walk(ref, theirs, k.len, false));
        for (int i = 0; i < 3000; i += 97) {
            Rec probe = MakeRec("c" + std::to_string(i), groups[static_cast<size_t>(i) % groups.size()]);
            EXPECT_EQ(IDXFindKey(Slot(), mine, k.len, probe.data() + k.off), IDXFindKey(ref, theirs, k.len, probe.data() + k.off));
        }
        EXPECT_EQ(Check(h_), 0);
        IndexDesc d{};
        ASSERT_EQ(ISMGetIndexDesc(h_, mine, &d), 0);
        EXPECT_EQ(d.keyOffset, k.off);
        EXPECT_EQ(d.unique != 0, k.unique != 0);
        if (k.unique) {
            EXPECT_EQ(Entries(h_, mine), Entries(h_, 4));   // the same order as the code's index kept all along
        }
    }
    // The changes that follow keep it up to date.
    int32_t n = Add(h_, MakeRec("later", "g0"));
    ASSERT_EQ(ISMDelRec(h_, 10), 0);
    Rec r = MakeRec("", "g0");
    EXPECT_EQ(ISMReadKey(h_, 6, kGroupLen, r.data()), n);   // the newest of its key first
    EXPECT_EQ(Check(h_), 0);
    EXPECT_EQ(Entries(h_, 6).size(), Entries(h_, IDX_RECNO).size());
    IDXClose(ref);
}

// A unique index over thousands of records whose key repeats is refused as
// the insertions refuse it, and leaves nothing behind.
TEST_F(KeyedTest, AddIndexInBulkOnRepeatingKeyLeavesNoIndexBehind) {
    ExpectRepeatRefused(2500, {"same", "other", "third"});
}

TEST_F(KeyedTest, AddIndexRefusesKeysOutsideTheRecordAndFullTables) {
    struct Case {
        int offset, len;
        Errs want;
    };
    const Case cases[] = {
        {0, 0, {ISMERR_KEY_PLACE, 0, 0}},
        {-1, 4, {ISMERR_KEY_PLACE, 0, 0}},
        {kRecLen - 3, 4, {ISMERR_KEY_PLACE, 0, 0}},
        {40, 1000, {ISMERR_KEY_PLACE, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ISMAddIndex(h_, c.offset, c.len, 0), -1) << c.offset << "/" << c.len;
        EXPECT_EQ(Now(), c.want);
    }
    EXPECT_EQ(ISMAddIndex(h_, kRecLen - 4, 4, 0), 6);   // the last 4 bytes fit

    // A key the index layer cannot hold, though it lies in the record.
    int big = ISMCreate("big", 300);
    ASSERT_GE(big, 0);
    EXPECT_EQ(ISMAddIndex(big, 0, 243, 0), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_KEY_LEN, 0}));
    EXPECT_EQ(ISMAddIndex(big, 0, 242, 0), 4);
    for (int i = 5; i < 16; ++i) ASSERT_EQ(ISMAddIndex(big, i, 1, 0), i);
    EXPECT_EQ(ISMAddIndex(big, 0, 1, 0), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_NO_DESC, 0}));
}

TEST_F(KeyedTest, DelIndexRefusalsAndRemoval) {
    Fill(30, {"a", "b", "c"});
    EXPECT_EQ(ISMDelIndex(h_, IDX_RECNO), -1);
    EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_NO_DELETE, 0}));
    EXPECT_EQ(Entries(h_, IDX_RECNO).size(), 30u);
    for (int bad : {0, 1, 9, 16, -1}) {
        EXPECT_EQ(ISMDelIndex(h_, bad), -1) << bad;
        EXPECT_EQ(Now(), (Errs{ISMERR_INDEX, IDXERR_NO_DELETE, 0}));
    }
    EXPECT_EQ(ISMDelIndex(4, 5), ISM_CLOSED_HANDLE);
    EXPECT_EQ(ISMErr, 0);

    ASSERT_EQ(ISMDelIndex(h_, 5), 0);
    IndexDesc d{};
    ASSERT_EQ(ISMGetIndexDesc(h_, 5, &d), 0);
    EXPECT_EQ(d.keyLen, 0);
    EXPECT_EQ(Check(h_), 0);
    // Records carry on without it; index 3 can go too and its number return.
    Add(h_, MakeRec("x", "a"));
    ASSERT_EQ(ISMDelIndex(h_, IDX_SPARE), 0);
    EXPECT_EQ(ISMAddIndex(h_, kGroupOff, kGroupLen, 0), IDX_SPARE);
    EXPECT_EQ(ISMAddIndex(h_, kGroupOff, kGroupLen, 0), 5);
    EXPECT_EQ(Scan(5).size(), 31u);
    // ISMRestoreSpare puts index 3 back (the tool's index add does so
    // first), so that the next index added is a user index; with the spare
    // there it changes nothing.
    ASSERT_EQ(ISMDelIndex(h_, 5), 0);
    ASSERT_EQ(ISMDelIndex(h_, IDX_SPARE), 0);
    ASSERT_EQ(ISMRestoreSpare(h_), 0);
    ASSERT_EQ(ISMGetIndexDesc(h_, IDX_SPARE, &d), 0);
    EXPECT_EQ(d.keyLen, 4);
    EXPECT_EQ(ISMRestoreSpare(h_), 0);
    EXPECT_EQ(ISMAddIndex(h_, kGroupOff, kGroupLen, 0), 5);
    EXPECT_EQ(Check(h_), 0);
    ASSERT_EQ(ISMClose(h_), 0);
    EXPECT_EQ(ISMDelIndex(h_, 5), ISM_CLOSED_HANDLE);
    EXPECT_EQ(ISMRestoreSpare(h_), -1);
    EXPECT_EQ(ISMErr, ISMERR_NOT_OPEN);
}

// When every write of the index file fails, the emptying loop stops at the
// first failed deletion instead of retrying it for ever.
TEST_F(KeyedTest, DelIndexStopsWhenDeletionsKeepFailing) {
    Fill(20, {"a", "b"});
    int fd = IDXFileFd(Slot());
    int readOnly = open(Idx().c_str(), O_RDONLY);
    int readWrite = dup(fd);
    ASSERT_GE(readOnly, 0);
    ASSERT_EQ(dup2(readOnly, fd), fd);   // the slot's descriptor now refuses writes
    EXPECT_EQ(ISMDelIndex(h_, 5), -1);
    Errs got = Now();
    EXPECT_EQ(got, (Errs{ISMERR_INDEX, IDXERR_WRITE, EBADF}));
    // The partly emptied index was mended from the data file into a new
    // index file, opened on a descriptor of its own: the test's stand-in is
    // not put back over it.
    EXPECT_EQ(ISMMended(h_), ISMBEHIND_DAMAGED);
    close(readOnly);
    close(readWrite);
    EXPECT_EQ(Check(h_), 0);
    EXPECT_EQ(Read(h_, 3), MakeRec("c3", "b"));
    EXPECT_EQ(Entries(h_, 5).size(), 20u);   // the index is whole again
}

// Keys as long as the index layer takes (242 bytes), and a record shorter
// than the 4-byte keys of the standard indexes: no key copy may reach past
// a key buffer or a record buffer (the sanitizer build checks).
TEST_F(KeyedTest, LongestKeysAndShortRecordsStayInsideTheirBuffers) {
    constexpr int kLen = 300, kOff = 50, kK = IDX_MAX_KEY_LEN;
    int h = ISMCreate("long", kLen);
    ASSERT_GE(h, 0);
    ASSERT_EQ(ISMAddIndex(h, kOff, kK, 0), 4);
    std::vector<std::vector<uint8_t>> recs;
    for (char c : {'b', 'a', 'c'}) {
        std::vector<uint8_t> r(kLen, ' ');
        std::fill_n(r.begin() + kOff, kK, c);
        int32_t n;
        ASSERT_EQ(ISMAddRec(h, r.data(), &n), 0);
        recs.push_back(r);
    }
    std::vector<uint8_t> buf = recs[0];
    EXPECT_EQ(ISMReadKeyLast(h, 4, 1000, buf.data()), 0);
    EXPECT_EQ(ISMReadKey(h, 4, kK, buf.data()), 0);
    EXPECT_EQ(ISMReadNext(h, 4, buf.data()), 2);
    EXPECT_EQ(buf, recs[2]);
    EXPECT_EQ(ISMReadPrev(h, 4, buf.data()), 0);
    EXPECT_EQ(ISMReadPrev(h, 4, buf.data()), 1);
    EXPECT_EQ(ISMReadCur(h, 4, buf.data()), 1);
    std::vector<uint8_t> moved = recs[1];
    std::fill_n(moved.begin() + kOff, kK, 'z');
    EXPECT_EQ(ISMUpdRec(h, moved.data(), 1), 0);
    EXPECT_EQ(ISMDelRec(h, 0), 0);
    ISMClearPos(h, 4);
    EXPECT_EQ(ISMReadPrev(h, 4, buf.data()), 1);
    EXPECT_EQ(buf, moved);
    ASSERT_EQ(ISMDelIndex(h, 4), 0);

    int s = ISMCreate("short", 2);
    ASSERT_GE(s, 0);
    std::array<uint8_t, 2> tiny{'x', 'y'};
    int32_t n;
    ASSERT_EQ(ISMAddRec(s, tiny.data(), &n), 0);
    ASSERT_EQ(ISMAddRec(s, tiny.data(), &n), 0);
    std::array<uint8_t, 2> out{};
    ISMClearPos(s, IDX_RECNO);
    EXPECT_EQ(ISMReadNext(s, IDX_RECNO, out.data()), 0);
    EXPECT_EQ(out, tiny);
    out = {1, 0};   // the low bytes of record number 1; the other two are 0
    EXPECT_EQ(ISMReadKey(s, IDX_RECNO, 4, out.data()), 1);
    EXPECT_EQ(ISMReadCur(s, IDX_RECNO, out.data()), 1);
    out = {1, 0};
    EXPECT_EQ(ISMReadKeyLast(s, IDX_RECNO, 4, out.data()), 1);
}

TEST_F(KeyedTest, HeaderAndDescriptorCopies) {
    Fill(2, {"g"});
    IndexFileSlot s{};
    ASSERT_EQ(ISMGetHeader(h_, &s), 0);
    EXPECT_EQ(s.handle, IDXFileFd(Slot()));
    EXPECT_EQ(IdxGet16(s.header + IFH_REC_LEN), kRecLen);
    EXPECT_EQ(IdxGet16(s.header + IFH_REC_COUNT), 2);
    IndexDesc d{};
    ASSERT_EQ(ISMGetIndexDesc(h_, 4, &d), 0);
    EXPECT_EQ(d.keyLen, kCodeLen);
    EXPECT_EQ(d.maxKeys, IdxMaxKeysFor(kCodeLen));
    EXPECT_EQ(ISMGetHeader(3, &s), -1);
    EXPECT_EQ(ISMGetIndexDesc(h_, 16, &d), -1);
}

}  // namespace
