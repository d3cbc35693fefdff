// Recovery of the index from the data file: what the new index holds, the
// ways an index can fall behind its data file and be mended at open or in
// the middle of a session, and that the next operations then behave as on a
// pair that never fell behind.
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

#include "tests/isam/isam_fixture.h"

namespace {

using KeyedEntry = std::pair<std::string, int32_t>;

// Every (key, record number) of an index in key order.
std::vector<KeyedEntry> Walk(int h, int index) {
    std::vector<KeyedEntry> out;
    IndexDesc d{};
    ISMGetIndexDesc(h, index, &d);
    uint8_t key[IDX_MAX_KEY_LEN];
    int slot = ISMIndexSlot(h);
    for (int32_t r = IDXFirstKey(slot, index, key); r >= 0; r = IDXNextKey(slot, index, key))
        out.emplace_back(std::string(reinterpret_cast<char*>(key), d.keyLen), r);
    IDXClearPos(slot, index);
    return out;
}

// What a pair holds, as far as any later operation can tell: the counters,
// the live and free numbers in order, and each user index as a set (the
// order of equal keys in a non-unique index follows the history of the
// insertions, which the data file does not keep).
struct Contents {
    int recCount;
    int32_t nextRecNo;
    std::vector<KeyedEntry> live, free;
    std::vector<std::vector<KeyedEntry>> user;
    bool operator==(const Contents&) const = default;
};

Contents ContentsOf(int h) {
    Contents c{};
    IndexFileSlot s{};
    ISMGetHeader(h, &s);
    c.recCount = IdxGet16(s.header + IFH_REC_COUNT);
    c.nextRecNo = static_cast<int32_t>(IdxGet32(s.header + IFH_NEXT_REC_NO));
    c.live = Walk(h, IDX_RECNO);
    c.free = Walk(h, IDX_FREE);
    for (int i = IDX_SPARE; i <= LAST_USER_INDEX; ++i) {
        IndexDesc d{};
        ISMGetIndexDesc(h, i, &d);
        std::vector<KeyedEntry> e;
        if (d.keyLen && (i > IDX_SPARE || d.keyLen != 4 || d.keyOffset != 0)) e = Walk(h, i);
        std::sort(e.begin(), e.end());
        c.user.push_back(e);
    }
    return c;
}

// Changes the bytes of a closed file in place.
template <typename Fn>
void Rewrite(const std::string& path, Fn change) {
    std::vector<uint8_t> b = FileBytes(path);
    change(b);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

class RecoverTest : public IsamTest {
protected:
    // A pair with both user indexes, `n` adds and every third one deleted
    // again, so that the free list and both trees have several levels.  The
    // groups agree in their first eight bytes and differ after them, and
    // each is shared by many records.
    int Populated(int n) {
        int h = CreateWithIndexes();
        for (int i = 0; i < n; ++i) Add(h, MakeRec("k" + std::to_string(i), "group-of-" + std::to_string((i * 5) % 7)));
        for (int i = 0; i < n; i += 3) EXPECT_EQ(ISMDelRec(h, i), 0);
        return h;
    }

    std::string Copy(const std::string& from) {
        std::string to = from + ".copy";
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }
};

// The index made from the data file holds what the index that was kept up
// to date holds, checks whole with no leaks, keeps the old one as .bak,
// and the next operations (adds that reuse free numbers, then fresh ones,
// updates, deletes and keyed reads) give the same numbers and results as
// on the pair that was never rebuilt.
TEST_F(RecoverTest, MadeFromTheDataFileTheIndexBehavesAsTheKeptOne) {
    for (int n : {0, 1, 2, 61, 62, 500, 4000}) {
        SCOPED_TRACE("records " + std::to_string(n));
        int h = Populated(n);
        Contents kept = ContentsOf(h);
        ASSERT_EQ(ISMClose(h), 0);
        std::string keptIdx = Copy(Idx());
        const std::vector<uint8_t> oldBytes = FileBytes(Idx());

        int fd = FileOpen(Dat().c_str());
        ASSERT_GE(fd, 0);
        IsmRecoverResult res;
        ASSERT_EQ(ISMRecoverIndex(fd, Dat().c_str(), Idx().c_str(), kRecLen, &res), 0) << res.stage;
        FileClose(fd);
        EXPECT_EQ(res.slots, n);
        EXPECT_EQ(res.live, n - (n + 2) / 3);
        EXPECT_TRUE(res.backupKept);
        EXPECT_EQ(FileBytes(Idx() + ".bak"), oldBytes);

        h = ISMOpen("maillst");
        ASSERT_EQ(h, 0);
        EXPECT_EQ(ISMMended(h), 0);
        EXPECT_EQ(Check(h), 0);
        IdxCheckReport rep{};
        Check(h, &rep);
        EXPECT_EQ(rep.leaks, 0);
        EXPECT_EQ(ContentsOf(h), kept);

        // The same operations on the kept pair, under another name.
        std::filesystem::copy_file(Dat(), Dat("kept"));
        std::filesystem::copy_file(keptIdx, Idx("kept"));
        int k = ISMOpen("kept");
        ASSERT_EQ(k, 1);
        std::mt19937 rng(static_cast<unsigned>(n));
        for (int step = 0; step < 300; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            int what = static_cast<int>(rng() % 4);
            int32_t target = n ? static_cast<int32_t>(rng() % static_cast<unsigned>(n + step)) : 0;
            Rec r = MakeRec("s" + std::to_string(step), "group-" + std::to_string(step % 5));
            if (what <= 1) {
                int32_t a = -2, b = -2;
                ASSERT_EQ(ISMAddRec(h, r.data(), &a), ISMAddRec(k, r.data(), &b));
                ASSERT_EQ(a, b);
            } else if (what == 2) {
                ASSERT_EQ(ISMUpdRec(h, r.data(), target), ISMUpdRec(k, r.data(), target));
                ASSERT_EQ(ISMErr, ISMErr);
            } else {
                ASSERT_EQ(ISMDelRec(h, target), ISMDelRec(k, target));
            }
            Rec probe = MakeRec("s" + std::to_string(step / 2), "");
            ASSERT_EQ(ISMReadKey(h, 4, kCodeLen, probe.data()), ISMReadKey(k, 4, kCodeLen, probe.data()));
        }
        EXPECT_EQ(ContentsOf(h), ContentsOf(k));
        ASSERT_EQ(ISMClose(k), 0);
        ASSERT_EQ(ISMClose(h), 0);
        for (const char* base : {"maillst", "kept"}) {
            std::filesystem::remove(Dat(base));
            std::filesystem::remove(Idx(base));
        }
        std::filesystem::remove(Idx() + ".bak");
    }
}

// The ways an index falls behind its data file or stops being trusted, each
// mended by the next open: the reason is told, every stored record keeps its
// number and bytes, the pair checks whole, and the next add takes a number
// that holds no record.
TEST_F(RecoverTest, OpenMendsAnIndexBehindItsDataFile) {
    struct Case {
        const char* what;
        int reason;
        // Changes the closed pair; `oldIdx` is the index as it stood before
        // the last adds (30 reusing free numbers, 10 new) and a delete.
        void (*damage)(const std::string& dat, const std::string& idx, const std::string& oldIdx);
    };
    const Case cases[] = {
        {"an old index copied back", ISMBEHIND_NEXT_BEHIND,
         [](const std::string&, const std::string& idx, const std::string& oldIdx) { std::filesystem::copy_file(oldIdx, idx, std::filesystem::copy_options::overwrite_existing); }},
        {"block 0 of the index not on the disk", ISMBEHIND_NEXT_BEHIND,
         [](const std::string&, const std::string& idx, const std::string& oldIdx) {
             std::vector<uint8_t> before = FileBytes(oldIdx);
             Rewrite(idx, [&](std::vector<uint8_t>& now) {
                 std::copy(before.begin(), before.begin() + IDX_BLOCK_SIZE, now.begin());
             });
         }},
        {"a writer that did not end cleanly", ISMBEHIND_MARKER,
         [](const std::string&, const std::string& idx, const std::string&) { std::ofstream(idx + ".dirty").put('\n'); }},
        {"the end of a record cut short", ISMBEHIND_PARTIAL_SLOT,
         [](const std::string& dat, const std::string&, const std::string&) {
             std::ofstream(dat, std::ios::binary | std::ios::app).write("partial", 7);
         }},
        {"nextRecNo far past the data file", ISMBEHIND_NEXT_PAST_END,
         [](const std::string&, const std::string& idx, const std::string&) {
             Rewrite(idx, [](std::vector<uint8_t>& b) { IdxPut32(&b[IFH_NEXT_REC_NO], 1000000); });
         }},
        {"a live count above the slots", ISMBEHIND_COUNT_ABSURD,
         [](const std::string&, const std::string& idx, const std::string&) {
             Rewrite(idx, [](std::vector<uint8_t>& b) { IdxPut16(&b[IFH_REC_COUNT], 0xFFFF); });
         }},
        {"a tree beyond reading", ISMBEHIND_DAMAGED,
         [](const std::string&, const std::string& idx, const std::string&) {
             Rewrite(idx, [](std::vector<uint8_t>& b) { IdxPut32(&b[IFH_DESCS + IDX_DESC_SIZE * IDX_RECNO + IDD_ROOT], 0x7FFFFF); });
         }},
        // Block 0 reads and names a root inside the file, but that block is
        // no node: a lookup, not a system error, finds the damage.
        {"the free numbers' root no node", ISMBEHIND_DAMAGED,
         [](const std::string&, const std::string& idx, const std::string&) {
             Rewrite(idx, [](std::vector<uint8_t>& b) {
                 const uint32_t root = IdxGet32(&b[IFH_DESCS + IDX_DESC_SIZE * IDX_FREE + IDD_ROOT]);
                 std::fill_n(b.begin() + static_cast<long>(root) * IDX_BLOCK_SIZE, IDX_BLOCK_SIZE, 0xFF);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int h = Populated(90);
        ASSERT_EQ(ISMClose(h), 0);
        std::string oldIdx = Copy(Idx());
        h = ISMOpen("maillst");
        ASSERT_EQ(h, 0);
        for (int i = 0; i < 40; ++i) Add(h, MakeRec("late" + std::to_string(i), "late"));
        ASSERT_EQ(ISMDelRec(h, 1), 0);
        ASSERT_EQ(ISMClose(h), 0);
        EXPECT_FALSE(FileExists(Idx() + ".dirty"));
        std::vector<uint8_t> dat = FileBytes(Dat());
        long slots = static_cast<long>(dat.size()) / kRecLen;
        c.damage(Dat(), Idx(), oldIdx);

        h = ISMOpen("maillst");
        ASSERT_EQ(h, 0) << Now();
        EXPECT_EQ(ISMMended(h), c.reason);
        EXPECT_TRUE(FileExists(Idx() + ".bak"));
        EXPECT_EQ(Check(h), 0);
        // Every whole slot as it was: live where it holds a record.
        std::vector<int32_t> live;
        for (long n = 0; n < slots; ++n) {
            Rec want{}, got{};
            std::memcpy(want.data(), dat.data() + n * kRecLen, kRecLen);
            ASSERT_EQ(ISMReadRec(h, got.data(), static_cast<int32_t>(n)), 0);
            EXPECT_EQ(got, want) << "slot " << n;
            if (want != Rec{}) live.push_back(static_cast<int32_t>(n));
        }
        EXPECT_EQ(Entries(h, IDX_RECNO).size(), live.size());
        EXPECT_EQ(FileLen(Dat()), slots * kRecLen);   // a piece of a record is cut off (and kept)
        int32_t n = Add(h, MakeRec("after", "after"));
        EXPECT_EQ(n, 1);   // the only free number: slot 1 was deleted last
        ASSERT_EQ(ISMClose(h), 0);
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(e.path());
    }
}

// An index behind its data file in a way the checks at open do not see
// (the first free number's slot is zeros, the second's holds a record the
// index lost): the add that takes the second does not write over it, mends
// the index and takes a number again; "added" holds, nothing stored changed.
TEST_F(RecoverTest, AnAddNeverWritesOverARecord) {
    int h = Populated(30);   // 0, 3, 6, ... are free
    ASSERT_EQ(ISMClose(h), 0);
    Rec intruder = MakeRec("intruder", "x");
    {
        int fd = open(Dat().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, intruder.data(), kRecLen, 3 * kRecLen), kRecLen);
        close(fd);
    }
    h = ISMOpen("maillst");
    ASSERT_EQ(h, 0);
    EXPECT_EQ(ISMMended(h), 0);
    Rec first = MakeRec("first", "y"), second = MakeRec("second", "y");
    EXPECT_EQ(Add(h, first), 0);
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, second.data(), &n), 0) << Now();
    EXPECT_EQ(n, 6);   // 3 holds a record: it is live now, and 6 is the next free number
    EXPECT_EQ(ISMMended(h), ISMBEHIND_FREE_NOT_FREE);
    EXPECT_EQ(Read(h, 3), intruder);
    EXPECT_EQ(Read(h, 0), first);
    EXPECT_EQ(Read(h, 6), second);
    EXPECT_EQ(Check(h), 0);
    Rec probe = MakeRec("intruder", "");
    EXPECT_EQ(ISMReadKey(h, 4, kCodeLen, probe.data()), 3);
}

// The mend an add starts (its number's slot holds a record) failing at
// each of its reads in turn: the add fails or is done, and the next add
// mends what is left (with the record length the open kept, when the
// mended index could not be opened again) and is done, the record the
// index had lost untouched.
TEST_F(RecoverTest, AMendInsideAnAddThatFailsIsMadeByTheNextAdd) {
    ASSERT_EQ(ISMClose(Populated(30)), 0);   // 0, 3, 6, ... are free
    const Rec intruder = MakeRec("intruder", "x");
    {
        int fd = open(Dat().c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, intruder.data(), kRecLen, 3 * kRecLen), kRecLen);
        close(fd);
    }
    const FileSnapshot files({Dat(), Idx(), Idx() + ".bak"});
    auto restore = [&] { files.Restore(); };
    const Rec first = MakeRec("first", "y"), second = MakeRec("second", "y"), third = MakeRec("third", "y");
    long reads = 0;
    for (long k = 0; k == 0 || k <= reads; ++k) {
        SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(reads));
        restore();
        int h = ISMOpen("maillst");
        ASSERT_EQ(h, 0);
        ASSERT_EQ(Add(h, first), 0);
        FaultClear();
        if (k > 0) FaultInject(FaultOp::Read, k, EIO);
        int32_t n = -2;
        const int rc = ISMAddRec(h, second.data(), &n);
        if (k == 0) reads = FaultCount(FaultOp::Read);
        FaultClear();
        if (k == 0) {
            ASSERT_EQ(ISMMended(h), ISMBEHIND_FREE_NOT_FREE);
        }
        if (rc == 0) {
            EXPECT_EQ(Read(h, n), second);
        }
        const int32_t m = Add(h, third);
        EXPECT_GE(m, 0) << Now();
        EXPECT_NE(m, 3);
        EXPECT_EQ(Read(h, 3), intruder);
        EXPECT_EQ(Check(h), 0);
        ASSERT_EQ(ISMClose(h), 0);
        if (HasFailure()) return;
    }
    EXPECT_GT(reads, 3);
}

// The check before an add that reuses a free number reads that number's
// slot; a read the system refuses stops the add (a read error, the
// system's code) rather than being taken for an empty slot.  Each read of
// the add fails in turn: an add that fails hands out no number and writes
// nothing, and exactly one of the reads (the slot's) fails it as a read.
TEST_F(RecoverTest, AnAddWhoseSlotCannotBeReadFailsAndWritesNothing) {
    ASSERT_EQ(ISMClose(Populated(30)), 0);   // 0, 3, 6, ... are free
    const std::vector<uint8_t> dat0 = FileBytes(Dat()), idx0 = FileBytes(Idx());
    auto restore = [&] {
        for (auto [path, bytes] : {std::pair{Dat(), &dat0}, {Idx(), &idx0}})
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    };
    const Rec rec = MakeRec("new", "g");
    int h = ISMOpen("maillst");
    ASSERT_EQ(h, 0);
    FaultClear();
    EXPECT_EQ(Add(h, rec), 0);
    const long reads = FaultCount(FaultOp::Read);
    ASSERT_EQ(ISMClose(h), 0);
    int slotReads = 0;
    for (long k = 1; k <= reads; ++k) {
        SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(reads));
        restore();
        h = ISMOpen("maillst");
        ASSERT_EQ(h, 0);
        FaultInject(FaultOp::Read, k, EIO);
        int32_t n = -2;
        const int rc = ISMAddRec(h, rec.data(), &n);
        const Errs errs = Now();
        FaultClear();
        if (rc != 0) {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(FileBytes(Dat()), dat0);
            if (errs == Errs{ISMERR_READ, 0, EIO}) ++slotReads;
        }
        ASSERT_EQ(ISMClose(h), 0);
    }
    EXPECT_EQ(slotReads, 1);
}

// A read the system refuses while the open checks the index against the
// data file (a lookup of the free or the live numbers, a slot read) fails
// the open with the system's code; it is no sign of damage, so nothing is
// mended: no .bak, the index file as it was, and the next open finds
// nothing to mend.  Each read of the open fails in turn.
TEST_F(RecoverTest, AReadTheSystemRefusesAtTheOpenMendsNothing) {
    ASSERT_EQ(ISMClose(Populated(200)), 0);
    const std::vector<uint8_t> idx0 = FileBytes(Idx());
    FaultClear();
    int h = ISMOpen("maillst");
    const long reads = FaultCount(FaultOp::Read);
    ASSERT_EQ(h, 0);
    ASSERT_EQ(ISMClose(h), 0);
    ASSERT_GT(reads, 3);   // block 0, the two lookups, the slots they name
    for (long k = 1; k <= reads; ++k) {
        SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(reads));
        FaultInject(FaultOp::Read, k, EIO);
        h = ISMOpen("maillst");
        const Errs errs = Now();
        FaultClear();
        if (h >= 0) {
            EXPECT_EQ(ISMMended(h), 0);
            ASSERT_EQ(ISMClose(h), 0);
        } else {
            EXPECT_EQ(errs.sys, EIO) << errs;
        }
        EXPECT_FALSE(FileExists(Idx() + ".bak"));
        EXPECT_EQ(FileBytes(Idx()), idx0);
        h = ISMOpen("maillst");
        ASSERT_EQ(h, 0);
        EXPECT_EQ(ISMMended(h), 0);
        ASSERT_EQ(ISMClose(h), 0);
        if (HasFailure()) return;
    }
}

}  // namespace

// A power cut in the middle of a slot write (sync on): the slot holds part
// of what was written and part of what it held.  The pair's files are taken
// as they stand at that moment (the journal and the marker beside them),
// the slot is torn by hand, and the next open writes the slot again from the
// journal, whose entry was synced before the slot was written: the slot
// holds what was written, a slot past the end included.  A journal whose
// last entry was itself cut short never let its slot write begin: the slot
// gets the bytes of the last write the journal holds whole.
TEST_F(RecoverTest, OpenMakesASlotWriteThatAPowerCutToreAgain) {
    const Rec oldRec = MakeRec("c1", "group-old", "before"), newRec = MakeRec("c1", "group-new", "after");
    struct Case {
        const char* what;
        int32_t slot;                           // the slot the operation writes
        bool (*op)(int h, const Rec& rec);      // the operation, acknowledged
        bool tear;                              // the slot torn (else whole)
        bool tornJournal;                       // the journal's entry cut short
        bool expectOld;                         // afterwards the slot holds the old bytes (else those written)
    };
    auto update = [](int h, const Rec& r) { return ISMUpdRec(h, r.data(), 1) == 0; };
    auto add = [](int h, const Rec& r) {
        int32_t n = -2;
        return ISMAddRec(h, r.data(), &n) == 0 && n == 3;
    };
    auto del = [](int h, const Rec&) { return ISMDelRec(h, 1) == 0; };
    const Case cases[] = {
        {"an update torn", 1, update, true, false, false},
        {"an update whole", 1, update, false, false, false},
        {"a delete torn", 1, del, true, false, false},
        {"an add past the end torn", 3, add, true, false, false},
        {"an update torn whose journal entry was cut short", 1, update, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ISMSetSync(true);
        int h = CreateWithIndexes();
        Add(h, MakeRec("c0", "g"));
        Add(h, oldRec);
        Add(h, MakeRec("c2", "g"));
        const long sizeBefore = FileLen(Dat());
        ASSERT_TRUE(c.op(h, c.slot == 3 ? MakeRec("c3", "g", "added") : newRec));
        ASSERT_TRUE(FileExists(Dat() + ".slot"));
        // The disk at the cut: every file as it stands now.
        std::vector<std::pair<std::string, std::vector<uint8_t>>> disk;
        for (const std::string& p : {Dat(), Idx(), Dat() + ".slot", Idx() + ".dirty"}) disk.emplace_back(p, FileBytes(p));
        const std::vector<uint8_t> written(disk[0].second.begin() + c.slot * kRecLen,
                                           disk[0].second.begin() + (c.slot + 1) * kRecLen);
        ASSERT_EQ(ISMClose(h), 0);
        ISMSetSync(false);
        std::vector<uint8_t>& dat = disk[0].second;
        if (c.tear) {
            // The first half as written, the rest as it was (zeros for a
            // delete's and an add's).
            const Rec& was = c.slot == 1 ? oldRec : Rec{};
            std::copy(was.begin() + kRecLen / 2, was.end(), dat.begin() + c.slot * kRecLen + kRecLen / 2);
        }
        if (c.tornJournal) {
            // The end of the journal's last entry, the operation's, never
            // reached the disk.
            std::vector<uint8_t>& j = disk[2].second;
            // (Entries lie 28 + 3 * recLen + 256 bytes apart; an entry
            // ends with its checksum, after the change log entry it carries,
            // whose length is at byte 20.)
            const size_t head = 512, entry = 28 + 3 * kRecLen + 256;
            size_t k = 0;
            while (head + (k + 1) * entry <= j.size() && std::memcmp(&j[head + k * entry], "TSJE", 4) == 0) ++k;
            ASSERT_GE(k, 1u);
            const size_t last = head + (k - 1) * entry;
            const size_t end = last + 24 + kRecLen + (j[last + 20] | j[last + 21] << 8) + 4;
            std::fill(j.begin() + static_cast<long>(end - 3), j.begin() + static_cast<long>(end), 0);
        }
        for (const auto& [p, bytes] : disk)
            std::ofstream(p, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const std::vector<uint8_t> torn(dat.begin() + c.slot * kRecLen, dat.begin() + (c.slot + 1) * kRecLen);

        h = ISMOpen("maillst");
        ASSERT_EQ(h, 0) << Now();
        EXPECT_EQ(ISMMended(h), ISMBEHIND_MARKER);
        EXPECT_EQ(Check(h), 0);
        if (c.slot == 3) {
            EXPECT_EQ(FileLen(Dat()), sizeBefore + kRecLen);
            EXPECT_EQ(Entries(h, IDX_RECNO), (std::vector<int32_t>{0, 1, 2, 3}));
        }
        Rec got{};
        ASSERT_EQ(ISMReadRec(h, got.data(), c.slot), 0);
        const std::vector<uint8_t> want = c.expectOld ? std::vector<uint8_t>(oldRec.begin(), oldRec.end()) : written;
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), want);
        if (c.tear) {
            EXPECT_NE(want, torn);
        }
        ASSERT_EQ(ISMClose(h), 0);
        EXPECT_FALSE(FileExists(Dat() + ".slot"));
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(e.path());
    }
}

// After a crash the open takes back the journal's last record only when it
// repeats a unique key (a refused add cut short); a read of that record
// that fails is no proof of a repeat: at whichever read the open fails, the
// acknowledged add is there at the next open.
TEST_F(RecoverTest, AFailedReadOfTheLastRecordNeverTakesAnAcknowledgedAddBack) {
    ISMSetSync(true);
    int h = CreateWithIndexes();
    Add(h, MakeRec("c0", "g"));
    Add(h, MakeRec("c1", "g"));
    const Rec added = MakeRec("c2", "g", "added");
    Add(h, added);
    // The disk at the cut: every file as it stands now.
    const FileSnapshot disk({Dat(), Idx(), Dat() + ".slot", Idx() + ".dirty"});
    ASSERT_EQ(ISMClose(h), 0);
    auto putBack = [&] {
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) std::filesystem::remove(e.path());
        disk.Restore();
    };
    putBack();
    FaultClear();
    h = ISMOpen("maillst");
    const long reads = FaultCount(FaultOp::Read);
    ASSERT_EQ(h, 0) << Now();
    ASSERT_EQ(ISMClose(h), 0);
    ISMSetSync(false);
    ASSERT_GT(reads, 0);
    for (long k = 1; k <= reads; ++k) {
        SCOPED_TRACE("read " + std::to_string(k) + " of " + std::to_string(reads));
        putBack();
        FaultInject(FaultOp::Read, k, EIO);
        h = ISMOpen("maillst");
        FaultClear();
        if (h >= 0) {
            ASSERT_EQ(ISMClose(h), 0);
        }
        h = ISMOpen("maillst");
        ASSERT_EQ(h, 0) << Now();
        Rec got{};
        EXPECT_EQ(ISMReadRec(h, got.data(), 2), 0);
        EXPECT_EQ(got, added);
        ASSERT_EQ(ISMClose(h), 0);
        if (HasFailure()) return;
    }
}

// Each open after a crash that cut a slot short keeps the cut-off bytes in
// NAME.DAT.partial: one such file, the newest, however many crashes came
// before; the numbered ones an older version piled up (.partial.1 to
// .partial.99, with which every open failed) go once the new one is kept.
TEST_F(RecoverTest, OnePartialFileIsKeptTheNewest) {
    int h = Populated(10);
    ASSERT_EQ(ISMClose(h), 0);
    const std::string partial = Dat() + ".partial";
    std::ofstream(partial) << "oldest";
    for (int k = 1; k < 100; ++k) std::ofstream(partial + "." + std::to_string(k)) << "old " << k;
    for (const std::string tail : {"first cut", "second"}) {
        SCOPED_TRACE(tail);
        Rewrite(Dat(), [&](std::vector<uint8_t>& b) { b.insert(b.end(), tail.begin(), tail.end()); });
        h = ISMOpen("maillst");
        ASSERT_GE(h, 0) << "ISMErr " << ISMErr << " sys " << ISMSysErr;
        EXPECT_NE(ISMMended(h), 0);
        ASSERT_EQ(ISMClose(h), 0);
        std::vector<std::string> sides;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
            if (e.path().filename().string().find(".partial") != std::string::npos)
                sides.push_back(e.path().filename().string());
        EXPECT_EQ(sides, std::vector<std::string>{"maillst_.DAT.partial"});
        const std::vector<uint8_t> kept = FileBytes(partial);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), tail);
    }
}

// A directory or a link planted under the name of a file the mend writes
// (its new index, the old one kept, the cut-off bytes) is refused at the
// open, even before a mend needs it, and nothing is changed.
TEST_F(RecoverTest, APlantedMendFileIsRefusedAtTheOpen) {
    int h = Populated(5);
    ASSERT_EQ(ISMClose(h), 0);
    const std::vector<uint8_t> dat = FileBytes(Dat()), idx = FileBytes(Idx());
    for (int which = 0; which < ISM_SIDE_FILES; ++which) {
        for (bool asDir : {true, false}) {
            const std::string side = ISMSideName("maillst", which);   // with the directory set
            SCOPED_TRACE(side + (asDir ? " as a directory" : " as a link"));
            if (asDir) ASSERT_EQ(mkdir(side.c_str(), 0700), 0);
            else ASSERT_EQ(symlink("victim", side.c_str()), 0);
            EXPECT_EQ(ISMOpen("maillst"), -1);
            EXPECT_EQ(ISMErr, ISMERR_OPEN);
            EXPECT_EQ(ISMSysErr, EINVAL);
            EXPECT_NE(FileKindProblem(side.c_str()), nullptr);
            EXPECT_EQ(FileBytes(Dat()), dat);
            EXPECT_EQ(FileBytes(Idx()), idx);
            EXPECT_FALSE(std::filesystem::exists(Path("victim")));
            std::filesystem::remove(side);
        }
    }
    h = ISMOpen("maillst");
    EXPECT_GE(h, 0);
}
