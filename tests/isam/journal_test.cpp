// The slot journal under failure and forgery: a failed entry leaves no gap
// in the chain (a power cut after it keeps every operation acknowledged
// since), and a journal that cannot prove it belongs to the pair as it
// stands (an old copy of the pair brought back, forged or damaged entries,
// no marker, a journal of absurd length) gives nothing past what it proves,
// says why at the open and is kept as NAME.DAT.slot.bad.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <map>

#include "testkit/testkit.h"
#include "tests/isam/isam_fixture.h"

namespace {

namespace fs = std::filesystem;

// The journal's layout (ism_journal.cpp): a 512-byte header, then entries
// 28 + 3 * recLen + 256 bytes apart: a 24-byte head, the slot, the room of
// a change log entry and the checksum.  The checksum follows the log entry
// the entry carries (its length at byte 20).
constexpr size_t kHead = 512;
constexpr size_t kLogRoom = 2 * kRecLen + 256;
constexpr size_t kEntry = 28 + kRecLen + kLogRoom;

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Where entry k's checksum lies.
size_t CrcAt(const std::vector<uint8_t>& j, size_t k) {
    return kHead + k * kEntry + 24 + kRecLen + std::min<size_t>(Get32(&j[kHead + k * kEntry + 20]), kLogRoom);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// An entry's checksum as a forger who knows the layout computes it: the
// header's identity (bytes 4..11), then the entry before its checksum.
void Reseal(std::vector<uint8_t>& j, size_t k) {
    uint8_t* e = &j[kHead + k * kEntry];
    const size_t at = CrcAt(j, k);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, &j[4], 8);
    crc = crc32(crc, e, static_cast<uInt>(at - (kHead + k * kEntry)));
    Put32(&j[at], static_cast<uint32_t>(crc));
}
void ResealHeader(std::vector<uint8_t>& j) { Put32(&j[28], static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), j.data(), 28))); }

class JournalTest : public IsamTest {
protected:
    void SetUp() override {
        IsamTest::SetUp();
        ISMSetSync(true);
    }
    void TearDown() override {
        IsamTest::TearDown();
        ISMSetSync(false);
    }
    std::string Journal() const { return Dat() + ".slot"; }
    std::string Marker() const { return Idx() + ".dirty"; }

    // The live records by number, read through IDX_RECNO.
    static std::map<int32_t, Rec> Live(int h) {
        std::map<int32_t, Rec> out;
        Rec r{};
        ISMClearPos(h, IDX_RECNO);
        for (int32_t n; (n = ISMReadNext(h, IDX_RECNO, r.data())) >= 0;) out[n] = r;
        ISMClearPos(h, IDX_RECNO);
        return out;
    }
};

// The journal's sync fails once, under an update that therefore fails; four
// operations are acknowledged after it; then the power is cut with every
// write since the last sync of each file lost.  The next open has all four.
TEST_F(JournalTest, AFailedSyncLeavesNoGapForThePowerCutAfterIt) {
    int h = CreateWithIndexes();
    for (int i = 0; i < 4; ++i) Add(h, MakeRec("c" + std::to_string(i), "g"));
    ASSERT_EQ(ISMClose(h), 0);
    FileRecordStart(dir_.path().c_str());
    h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    ASSERT_EQ(ISMUpdRec(h, MakeRec("c0", "g", "first").data(), 0), 0);   // the journal is under way
    FaultInject(FaultOp::Sync, 1, EIO);
    EXPECT_EQ(ISMUpdRec(h, MakeRec("c1", "g", "refused").data(), 1), -1);
    FaultClear();
    std::map<int32_t, Rec> want = Live(h);
    int32_t a = Add(h, MakeRec("n1", "g"));
    int32_t b = Add(h, MakeRec("n2", "g"));
    ASSERT_EQ(ISMUpdRec(h, MakeRec("c2", "g", "changed").data(), 2), 0);
    ASSERT_EQ(ISMDelRec(h, 3), 0);
    want[a] = MakeRec("n1", "g");
    want[b] = MakeRec("n2", "g");
    want[2] = MakeRec("c2", "g", "changed");
    want.erase(3);
    ASSERT_EQ(Live(h), want);

    const std::string cut = dir_.file("cut");
    fs::create_directory(cut);
    ASSERT_EQ(FileRecordCut(FileRecordMark(), PowerCut{PowerCut::LoseAll, 0}, cut.c_str()), 0);
    FileRecordStop();
    ASSERT_EQ(ISMClose(h), 0);
    std::vector<char> there(cut.begin(), cut.end());
    there.push_back('\0');
    ISMSetDir(there.data());
    h = ISMOpen("maillst");
    ASSERT_GE(h, 0) << "ISMErr " << ISMErr;
    EXPECT_EQ(ISMJournalDamage(h), 0);
    EXPECT_EQ(Live(h), want);
    EXPECT_EQ(Check(h), 0);
    ASSERT_EQ(ISMClose(h), 0);
}

// A crash's leftovers: the data file as it stood before the session's
// changes (a power cut took the writes the journal held), the index file,
// the marker and the journal as the session left them.
struct CrashDisk {
    std::vector<uint8_t> dat, idx, journal;
};

class ForgedJournalTest : public JournalTest {
protected:
    std::map<int32_t, Rec> before_, after_;

    // A pair of five records; then a session updates record 1, adds record
    // 5 and updates record 2, and is cut off.
    CrashDisk Crash() {
        int h = CreateWithIndexes();
        for (int i = 0; i < 5; ++i) Add(h, MakeRec("c" + std::to_string(i), "g"));
        before_ = Live(h);
        EXPECT_EQ(ISMClose(h), 0);
        CrashDisk d;
        d.dat = FileBytes(Dat());
        h = ISMOpen("maillst");
        EXPECT_GE(h, 0);
        EXPECT_EQ(ISMUpdRec(h, MakeRec("c1", "g", "one").data(), 1), 0);
        Add(h, MakeRec("c5", "g"));
        EXPECT_EQ(ISMUpdRec(h, MakeRec("c2", "g", "two").data(), 2), 0);
        after_ = Live(h);
        d.idx = FileBytes(Idx());
        d.journal = FileBytes(Journal());
        EXPECT_EQ(ISMClose(h), 0);
        return d;
    }
    void LayDown(const CrashDisk& d, bool marker = true) {
        WriteBytes(Dat(), d.dat);
        WriteBytes(Idx(), d.idx);
        WriteBytes(Journal(), d.journal);
        if (marker) WriteBytes(Marker(), {});
        else std::filesystem::remove(Marker());
        std::filesystem::remove(Journal() + ".bad");
    }
};

// The untouched journal gives every change back (what the forgeries below
// are told apart from).
TEST_F(ForgedJournalTest, ASoundJournalGivesBackEveryChange) {
    CrashDisk d = Crash();
    LayDown(d);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMJournalDamage(h), 0);
    EXPECT_EQ(Live(h), after_);
    EXPECT_FALSE(FileExists(Journal() + ".bad"));
    ASSERT_EQ(ISMClose(h), 0);
}

TEST_F(ForgedJournalTest, AnEntryThatFailsACheckEndsTheReplayThere) {
    CrashDisk d = Crash();
    ASSERT_EQ(d.journal.size(), kHead + 512 * kEntry);
    ASSERT_EQ(std::memcmp(&d.journal[kHead], "TSJE", 4), 0);
    // What the replay may keep: the changes of the entries before the
    // forged one (entry 0 updates record 1, entry 1 adds record 5, entry 2
    // updates record 2).
    std::map<int32_t, Rec> firstOnly = before_;
    firstOnly[1] = after_.at(1);
    struct Case {
        const char* what;
        int damage;
        std::map<int32_t, Rec> kept;
        void (*forge)(std::vector<uint8_t>& j);
    };
    const Case cases[] = {
        {"a slot of 27,000,000", ISMJOURNAL_ENTRY_SLOT, before_,
         [](std::vector<uint8_t>& j) {
             Put32(&j[kHead + 12], 27000000);
             Reseal(j, 0);
         }},
        {"a slot past the end the entries before it reach", ISMJOURNAL_ENTRY_SLOT, firstOnly,
         [](std::vector<uint8_t>& j) {
             Put32(&j[kHead + kEntry + 12], 7);
             Reseal(j, 1);
         }},
        {"an entry of 1 byte", ISMJOURNAL_ENTRY_LENGTH, before_,
         [](std::vector<uint8_t>& j) {
             Put32(&j[kHead + 16], 1);
             Reseal(j, 0);
         }},
        {"an entry of 300 bytes", ISMJOURNAL_ENTRY_LENGTH, firstOnly,
         [](std::vector<uint8_t>& j) {
             Put32(&j[kHead + kEntry + 16], 300);
             Reseal(j, 1);
         }},
        {"a change log entry longer than its room", ISMJOURNAL_ENTRY_LENGTH, firstOnly,
         [](std::vector<uint8_t>& j) {
             Put32(&j[kHead + kEntry + 20], static_cast<uint32_t>(kLogRoom + 1));
             Reseal(j, 1);
         }},
        {"a checksum that fails, a sound entry behind it", ISMJOURNAL_ENTRY_CHECKSUM, before_,
         [](std::vector<uint8_t>& j) { j[kHead + 30] ^= 0x20; }},
        {"an entry out of its place", ISMJOURNAL_ENTRY_NUMBER, firstOnly,
         [](std::vector<uint8_t>& j) {
             Put32(&j[kHead + kEntry + 8], 9);
             Reseal(j, 1);
         }},
        {"the identity of another pair", ISMJOURNAL_OTHER_PAIR, before_,
         [](std::vector<uint8_t>& j) {
             Put32(&j[4], Get32(&j[4]) ^ 1);
             ResealHeader(j);
             for (size_t k = 0; k < 3; ++k) Reseal(j, k);
         }},
        {"a header that fails its checksum", ISMJOURNAL_HEADER, before_,
         [](std::vector<uint8_t>& j) { j[12] ^= 1; }},
        {"a journal longer than it is made", ISMJOURNAL_LENGTH, before_,
         [](std::vector<uint8_t>& j) { j.resize(j.size() + kEntry, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CrashDisk forged = d;
        c.forge(forged.journal);
        LayDown(forged);
        int h = ISMOpen("maillst");
        ASSERT_GE(h, 0) << "ISMErr " << ISMErr;
        EXPECT_EQ(ISMJournalDamage(h), c.damage) << ISMJournalText(ISMJournalDamage(h));
        EXPECT_EQ(Live(h), c.kept);
        EXPECT_EQ(Check(h), 0);
        EXPECT_EQ(FileBytes(Journal() + ".bad"), forged.journal);
        ASSERT_EQ(ISMClose(h), 0);
        // The file it was kept as holds the pair's own no longer.
        EXPECT_FALSE(FileExists(Journal()));
    }
}

// No marker: no crash left the journal, so nothing in it counts.
TEST_F(ForgedJournalTest, WithoutTheMarkerNothingIsReplayed) {
    CrashDisk d = Crash();
    LayDown(d, false);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMJournalDamage(h), ISMJOURNAL_NO_MARKER);
    EXPECT_EQ(FileBytes(Dat()), d.dat);
    EXPECT_TRUE(FileExists(Journal() + ".bad"));
    ASSERT_EQ(ISMClose(h), 0);
}

// A 40 GiB journal (sparse: it costs no disk) is refused by its length
// before any of it is read: the open, a reader's and the journal's count
// for a rebuild all finish, the pair as it was.
TEST_F(ForgedJournalTest, AFortyGigabyteJournalIsRefusedUnread) {
    CrashDisk d = Crash();
    LayDown(d);
    ASSERT_EQ(truncate(Journal().c_str(), 40LL << 30), 0);
    int r = ISMOpenRead("maillst");
    ASSERT_GE(r, 0) << "ISMErr " << ISMErr;
    EXPECT_EQ(Live(r), before_);
    ASSERT_EQ(ISMClose(r), 0);
    int fd = FileOpenRead(Dat().c_str());
    ASSERT_GE(fd, 0);
    int damage = 0;
    EXPECT_EQ(ISMJournalPending(fd, "maillst", kRecLen, &damage), 0);
    EXPECT_EQ(damage, ISMJOURNAL_LENGTH);
    FileClose(fd);
    int h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMJournalDamage(h), ISMJOURNAL_LENGTH);
    EXPECT_EQ(Live(h), before_);
    struct stat st{};
    ASSERT_EQ(stat((Journal() + ".bad").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 40LL << 30);
    ASSERT_EQ(ISMClose(h), 0);
}

// Yesterday's copy of the pair brought back over a pair whose session
// crashed, its journal and marker left: the journal names a later run than
// the index, so none of it is taken.
TEST_F(ForgedJournalTest, ABackupCopiedBackTakesNoneOfANewerJournal) {
    int h = CreateWithIndexes();
    for (int i = 0; i < 50; ++i) Add(h, MakeRec("b" + std::to_string(i), "g"));
    std::map<int32_t, Rec> backup = Live(h);
    ASSERT_EQ(ISMClose(h), 0);
    const std::vector<uint8_t> dat = FileBytes(Dat()), idx = FileBytes(Idx());
    h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(ISMDelRec(h, i), 0);
    for (int i = 0; i < 30; ++i) Add(h, MakeRec("n" + std::to_string(i), "g"));
    const std::vector<uint8_t> journal = FileBytes(Journal());
    ASSERT_EQ(ISMClose(h), 0);
    LayDown(CrashDisk{dat, idx, journal});
    h = ISMOpen("maillst");
    ASSERT_GE(h, 0);
    EXPECT_EQ(ISMJournalDamage(h), ISMJOURNAL_OTHER_PAIR);
    EXPECT_NE(std::string(ISMJournalText(ISMJournalDamage(h))).find("backup"), std::string::npos);
    EXPECT_EQ(Live(h), backup);
    ASSERT_EQ(ISMClose(h), 0);
}

}  // namespace

namespace {

// With the journal on, each write and each sync of a run of changes fails
// in turn (one fault a run): every change reports exactly what the files
// then hold (done: the new state; failed: the old one, the delete's slot
// still holding its record), the index passes the full check at once, and
// the pair reopens holding the same.
class FailingTransferTest : public JournalTest {
protected:
    using Model = std::map<int32_t, Rec>;
    std::vector<uint8_t> dat0_, idx0_;
    Model base_;

    void SetUp() override {
        JournalTest::SetUp();
        // Enough records that the group index splits and merges.
        int h = CreateWithIndexes();
        for (int i = 0; i < 40; ++i) base_[Add(h, MakeRec("c" + std::to_string(i), "group-" + std::to_string(i % 2)))] =
                                         MakeRec("c" + std::to_string(i), "group-" + std::to_string(i % 2));
        ASSERT_EQ(ISMClose(h), 0);
        dat0_ = FileBytes(Dat());
        idx0_ = FileBytes(Idx());
    }

    // The run's changes, each applied to `m` when it reports success.
    static void RunChanges(int h, Model& m) {
        for (int i = 0; i < 4; ++i) {
            Rec r = MakeRec("n" + std::to_string(i), "group-" + std::to_string(i % 2));
            int32_t n = -1;
            if (ISMAddRec(h, r.data(), &n) == 0) m[n] = r;
        }
        for (int32_t n : {5, 17}) {
            Rec r = MakeRec("c" + std::to_string(n), "group-moved");
            if (ISMUpdRec(h, r.data(), n) == 0) m[n] = r;
        }
        for (int32_t n : {0, 1, 2, 3, 30, 31, 32, 33})
            if (ISMDelRec(h, n) == 0) m.erase(n);
    }

    // What the data file holds, slot by slot, against the model.
    void ExpectDataIs(const Model& m) {
        const std::vector<uint8_t> dat = FileBytes(Dat());
        for (size_t n = 0; n * kRecLen < dat.size(); ++n) {
            Rec r{};
            std::copy(dat.begin() + static_cast<long>(n * kRecLen), dat.begin() + static_cast<long>((n + 1) * kRecLen), r.begin());
            auto it = m.find(static_cast<int32_t>(n));
            EXPECT_EQ(r, it == m.end() ? Rec{} : it->second) << "slot " << n;
        }
    }

    void Sweep(FaultOp kind, int err) {
        long count = 0;
        for (long k = 0; k <= count; ++k) {
            SCOPED_TRACE("transfer " + std::to_string(k));
            WriteBytes(Dat(), dat0_);
            WriteBytes(Idx(), idx0_);
            std::filesystem::remove(Marker());
            int h = ISMOpen("maillst");
            ASSERT_GE(h, 0);
            FaultClear();
            if (k > 0) FaultInject(kind, k, err);
            Model m = base_;
            RunChanges(h, m);
            if (k == 0) count = FaultCount(kind);
            FaultClear();
            EXPECT_EQ(Live(h), m);
            EXPECT_EQ(Check(h), 0);
            ExpectDataIs(m);
            ASSERT_EQ(ISMClose(h), 0);
            h = ISMOpen("maillst");
            ASSERT_GE(h, 0);
            EXPECT_EQ(Live(h), m);
            EXPECT_EQ(Check(h), 0);
            ASSERT_EQ(ISMClose(h), 0);
            if (HasFailure()) return;
        }
        EXPECT_GT(count, 10);
    }
};

TEST_F(FailingTransferTest, EachWriteInTurn) { Sweep(FaultOp::Write, EIO); }
TEST_F(FailingTransferTest, EachSyncInTurn) { Sweep(FaultOp::Sync, EIO); }

}  // namespace
