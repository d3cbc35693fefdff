// The change log: every add, update and delete, entry by entry, with the
// record's bytes before and after; an operation whose entry cannot be
// written (or whose log cannot be opened) does not happen; a failed
// operation leaves no entry; a torn tail is cut at the next open; a log
// rewritten while the pair is open is written on in its new place; a long
// record's images are packed without their runs of blanks, and entries of
// either form read back whole.  The appends leave zeros past the last entry
// while a writer has the log open (and after a kill): readers, the opener
// and the mend take them for the end, and an entry taken back is never
// read again.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <map>
#include <random>

#include "isam/change_log.h"
#include "testkit/testkit.h"
#include "tests/isam/isam_fixture.h"

namespace {

class LogTest : public IsamTest {
protected:
    void SetUp() override {
        IsamTest::SetUp();
        ISMSetLog(true);
        ISMSetSync(false);
        ISMSetProgram("log test");
    }
    void TearDown() override {
        ISMSetLog(false);
        IsamTest::TearDown();
    }
    std::string Log() const { return ISMLogName("pair"); }
    std::vector<LogEntry> Entries(long* good = nullptr) const {
        std::vector<LogEntry> out;
        std::string err;
        EXPECT_TRUE(ISMLogRead(Log(), [&](const LogEntry& e) { return out.push_back(e), true; }, good, err)) << err;
        return out;
    }
    int Create() {
        int h = ISMCreate("pair", kRecLen);
        EXPECT_GE(h, 0);
        return h;
    }
    static std::vector<uint8_t> Bytes(const Rec& r) { return {r.begin(), r.end()}; }
};

// 2,000 random operations: the log holds one entry for each that
// succeeded, in order, with the record's bytes before and after, and none
// for a refused one (a duplicate unique key, a number that is not live).
TEST_F(LogTest, EveryOperationIsThereWithItsBytesBeforeAndAfter) {
    int h = Create();
    ASSERT_EQ(ISMAddIndex(h, kCodeOff, kCodeLen, 1), FIRST_USER_INDEX);
    std::mt19937 rng(7);
    std::map<int32_t, Rec> live;
    struct Want {
        char op;
        int32_t recNo;
        std::vector<uint8_t> before, after;
    };
    std::vector<Want> want;
    for (int i = 0; i < 2000; ++i) {
        const int what = static_cast<int>(rng() % 10);
        // Codes from a small set, so that some adds and updates are refused.
        const Rec r = MakeRec("c" + std::to_string(rng() % 400), "g" + std::to_string(i % 7), std::to_string(i));
        if (what < 5 || live.empty()) {
            int32_t n = -1;
            if (ISMAddRec(h, r.data(), &n) == 0) {
                live[n] = r;
                want.push_back({'A', n, {}, Bytes(r)});
            }
        } else {
            auto it = live.begin();
            std::advance(it, static_cast<long>(rng() % live.size()));
            const int32_t n = what == 9 ? it->first + 100000 : it->first;   // 9: not a live number
            if (what < 8) {
                if (ISMUpdRec(h, r.data(), n) == 0) {
                    want.push_back({'U', n, Bytes(it->second), Bytes(r)});
                    it->second = r;
                }
            } else if (ISMDelRec(h, n) == 0) {
                want.push_back({'D', n, Bytes(it->second), {}});
                live.erase(it);
            }
        }
    }
    ASSERT_EQ(ISMClose(h), 0);
    const std::vector<LogEntry> got = Entries();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].seq, i + 1);
        EXPECT_EQ(got[i].op, want[i].op);
        EXPECT_EQ(got[i].recNo, want[i].recNo);
        EXPECT_EQ(got[i].before, want[i].before);
        EXPECT_EQ(got[i].after, want[i].after);
        EXPECT_EQ(got[i].program, "log test");
        EXPECT_FALSE(got[i].user.empty());
    }
    EXPECT_EQ(FileLen(Log()) > 0, true);
    EXPECT_EQ(std::filesystem::status(Log()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A write of the log that fails (each write and sync of each operation in
// turn, with sync on) fails the operation and leaves the pair and the log
// as they were.
TEST_F(LogTest, AFailingWriteOfTheLogFailsTheOperationAndChangesNothing) {
    ISMSetSync(true);
    int h = Create();
    const Rec a = MakeRec("a", "x"), b = MakeRec("b", "y");
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, a.data(), &n), 0);
    ASSERT_EQ(ISMClose(h), 0);
    const std::string dat = dir_.path() + "/pair____.DAT";
    const auto datBefore = FileBytes(dat), logBefore = FileBytes(Log());
    const struct {
        const char* name;
        std::function<int(int)> op;
    } ops[] = {
        {"add", [&](int hh) { int32_t m; return ISMAddRec(hh, b.data(), &m); }},
        {"update", [&](int hh) { return ISMUpdRec(hh, b.data(), n); }},
        {"delete", [&](int hh) { return ISMDelRec(hh, n); }},
    };
    // The log that cannot be opened at all: a directory in its place.
    const std::string aside = Log() + ".aside";
    for (const auto& op : ops) {
        for (const char* kind : {"write", "sync", "open"}) {
            SCOPED_TRACE(std::string(op.name) + " " + kind);
            const bool unopened = std::string(kind) == "open";
            if (unopened) {
                std::filesystem::rename(Log(), aside);
                std::filesystem::create_directory(Log());
            }
            h = ISMOpen("pair");
            ASSERT_GE(h, 0);
            // The log's write (or sync) is the operation's first.
            if (!unopened) FaultInject(std::string(kind) == "write" ? FaultOp::Write : FaultOp::Sync, 1, EIO);
            EXPECT_EQ(op.op(h), -1);
            EXPECT_EQ(ISMErr, ISMERR_WRITE);
            FaultClear();
            Rec got{};
            EXPECT_EQ(ISMReadRec(h, got.data(), n), 0);
            EXPECT_EQ(got, a);
            ASSERT_EQ(ISMClose(h), 0);
            if (unopened) {
                std::filesystem::remove(Log());
                std::filesystem::rename(aside, Log());
            }
            EXPECT_EQ(FileBytes(dat), datBefore);
            EXPECT_EQ(FileBytes(Log()), logBefore);
        }
    }
}

// An operation that fails after its entry was written (here, the data
// file's write) takes the entry back.
TEST_F(LogTest, AnOperationThatFailsLaterTakesItsEntryBack) {
    int h = Create();
    const Rec a = MakeRec("a", "x");
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, a.data(), &n), 0);
    const auto logBefore = FileBytes(Log());
    FaultInject(FaultOp::Write, 2, ENOSPC);   // 1: the log's entry, 2: the slot
    int32_t m = -1;
    EXPECT_EQ(ISMAddRec(h, MakeRec("b", "y").data(), &m), -1);
    FaultClear();
    EXPECT_EQ(FileBytes(Log()), logBefore);
    ASSERT_EQ(ISMAddRec(h, MakeRec("c", "z").data(), &m), 0);
    ASSERT_EQ(ISMClose(h), 0);
    const auto got = Entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].seq, 2u);
    EXPECT_EQ(got[1].after, Bytes(MakeRec("c", "z")));
}

// A torn tail (an entry cut short, garbage after the last whole entry) is
// cut by the next writer's open, and the log goes on after the sound
// entries; so is a last entry whose operation never reached the data file.
TEST_F(LogTest, ATornTailAndAnEntryWithoutItsOperationAreCutAtTheNextOpen) {
    int h = Create();
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, MakeRec("a", "x").data(), &n), 0);
    ASSERT_EQ(ISMClose(h), 0);
    long good = 0;
    ASSERT_EQ(Entries(&good).size(), 1u);
    const struct {
        const char* name;
        std::function<std::vector<uint8_t>()> tail;
    } tails[] = {
        {"half an entry", [&] {
             LogEntry e;
             e.op = 'A', e.seq = 2, e.recNo = 1, e.after.assign(kRecLen, 'q');
             auto f = ISMLogFrame(e);
             f.resize(f.size() / 2);
             return f;
         }},
        {"garbage", [] { return std::vector<uint8_t>(37, 0xAB); }},
        {"an add that never reached the data file", [&] {
             LogEntry e;
             e.op = 'A', e.seq = 2, e.recNo = 1, e.user = "u", e.program = "p";
             e.after.assign(kRecLen, 'q');
             return ISMLogFrame(e);
         }},
    };
    for (const auto& t : tails) {
        SCOPED_TRACE(t.name);
        {
            std::ofstream out(Log(), std::ios::binary | std::ios::app);
            const auto bytes = t.tail();
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        }
        h = ISMOpen("pair");
        ASSERT_GE(h, 0);
        EXPECT_EQ(FileLen(Log()), good);
        ASSERT_EQ(ISMClose(h), 0);
    }
    h = ISMOpen("pair");
    ASSERT_EQ(ISMUpdRec(h, MakeRec("b", "x").data(), n), 0);
    ASSERT_EQ(ISMClose(h), 0);
    const auto got = Entries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].op, 'U');
    EXPECT_EQ(got[1].seq, 2u);
}

// A rewrite of the log while the pair is open (a compaction by the tool):
// the writer's next entry goes into the new file, after what it kept.
TEST_F(LogTest, ALogRewrittenWhileThePairIsOpenIsWrittenOnInItsNewPlace) {
    int h = Create();
    int32_t n = -1;
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ISMAddRec(h, MakeRec("k" + std::to_string(i), "g").data(), &n), 0);
    // As another process would: its own descriptor of the data file.
    const std::string dat = dir_.path() + "/pair____.DAT";
    int lockFd = FileOpen(dat.c_str());
    ASSERT_GE(lockFd, 0);
    std::string err;
    ASSERT_TRUE(ISMLogRewrite(Log(), lockFd, [](LogEntry& e) { return e.seq > 3; }, err)) << err;
    FileClose(lockFd);
    // Past the lingering lock, so that the next operation takes it anew.
    usleep(100000);
    ASSERT_EQ(ISMAddRec(h, MakeRec("k9", "g").data(), &n), 0);
    ASSERT_EQ(ISMClose(h), 0);
    const auto got = Entries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].seq, 4u);
    EXPECT_EQ(got[2].seq, 6u);
    EXPECT_EQ(got[2].recNo, n);
    EXPECT_FALSE(FileExists(Log() + ".new"));
}

// A long record's images are stored packed, without their runs of blanks
// (change_log.h, PACKED IMAGES), and read back whole: runs at the start,
// the middle and the end, runs on either side of the shortest one worth a
// token and of a token's 128, a record all blanks, a record without a run
// (which packing would make longer: stored as it is), and long literals.
// An entry of a long record stored as it is (a log written before its
// images were packed) reads back too, and one with an unknown flag or
// tokens that overrun their bytes is no sound entry.
TEST_F(LogTest, ALongRecordsImagesArePackedAndReadBackWhole) {
    constexpr int kLong = 1536;
    using Long = std::vector<uint8_t>;
    auto blanksWith = [](std::initializer_list<std::pair<int, std::string>> texts) {
        Long r(kLong, ' ');
        for (const auto& [at, text] : texts) std::memcpy(r.data() + at, text.data(), text.size());
        return r;
    };
    Long noRun(kLong);
    for (int i = 0; i < kLong; ++i) noRun[static_cast<size_t>(i)] = static_cast<uint8_t>('a' + i % 26);
    Long shortRuns = noRun;   // blanks in runs of 1 and 2 only: "abc efg  j" over and over
    for (int i = 0; i < kLong; ++i)
        if (i % 10 == 3 || i % 10 == 7 || i % 10 == 8) shortRuns[static_cast<size_t>(i)] = ' ';
    const struct {
        const char* name;
        Long rec;
    } cases[] = {
        {"all blanks", Long(kLong, ' ')},
        {"text at both ends", blanksWith({{0, "\x80\x01\x02\x03Name"}, {kLong - 3, "end"}})},
        {"runs of 2, 3, 4, 127, 128, 129", blanksWith({{0, "a"}, {3, "b"}, {7, "c"}, {12, "d"}, {140, "e"},
                                                   {269, "f"}, {399, std::string(900, 'x')}})},
        {"a literal of 300 bytes", blanksWith({{100, std::string(300, 'L')}})},
        {"zeros and bytes over 0x7F", blanksWith({{4, std::string(40, '\0')}, {200, "\xC5\x81uk\xC3\xB3"}})},
        {"no run of blanks", noRun},
        {"only runs too short to pack", shortRuns},
    };
    int h = ISMCreate("pair", kLong);
    ASSERT_GE(h, 0);
    std::vector<std::tuple<char, int32_t, Long, Long>> want;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Long& next = cases[(i + 1) % std::size(cases)].rec;
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, cases[i].rec.data(), &n), 0);
        ASSERT_EQ(ISMUpdRec(h, next.data(), n), 0);
        ASSERT_EQ(ISMDelRec(h, n), 0);
        want.push_back({'A', n, {}, cases[i].rec});
        want.push_back({'U', n, cases[i].rec, next});
        want.push_back({'D', n, next, {}});
    }
    ASSERT_EQ(ISMClose(h), 0);
    const std::vector<LogEntry> got = Entries();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i / 3].name) + ", entry " + std::to_string(i + 1));
        EXPECT_EQ(got[i].op, std::get<0>(want[i]));
        EXPECT_EQ(got[i].recNo, std::get<1>(want[i]));
        EXPECT_EQ(got[i].before, std::get<2>(want[i]));
        EXPECT_EQ(got[i].after, std::get<3>(want[i]));
    }
    // The frames themselves: packed where it pays, as they are where not.
    const Long file = FileBytes(Log());
    std::vector<std::pair<uint8_t, uint32_t>> flagsAndLength;   // of each frame
    for (size_t at = 0; at + 8 <= file.size();) {
        uint32_t len = 0;
        std::memcpy(&len, file.data() + at + 4, 4);
        flagsAndLength.push_back({file[at + 8 + 15], len});
        at += 8 + len + 8;
    }
    ASSERT_EQ(flagsAndLength.size(), want.size());
    // Packed unless an image has no run worth a token (no run at all, or
    // only runs of one or two blanks), which packing would make longer.
    auto packs = [&](const Long& image) { return image != noRun && image != shortRuns; };
    for (size_t i = 0; i < want.size(); ++i) {
        const bool packed = packs(std::get<2>(want[i])) && packs(std::get<3>(want[i]));
        EXPECT_EQ(flagsAndLength[i].first, packed ? 0x01 : 0x00) << "entry " << i + 1;
    }
    // The add of a record all blanks: 12 run tokens besides the head, the
    // user and the program.
    EXPECT_EQ(flagsAndLength[0].second, 28 + Entries()[0].user.size() + std::string("log test").size() + 12);

    // A log of the form before packing, and damaged packed entries.
    auto frame = [](uint8_t flags, const Long& after) {
        Long body(28, 0);
        body[8] = 1;      // sequence 1
        body[12] = 'A';
        body[15] = flags;
        body[20 + 2] = static_cast<uint8_t>(after.size());
        body[20 + 3] = static_cast<uint8_t>(after.size() >> 8);
        body.insert(body.end(), after.begin(), after.end());
        const uint32_t len = static_cast<uint32_t>(body.size());
        Long f(8 + len + 8);
        std::memcpy(f.data(), "TLG1", 4);
        std::memcpy(f.data() + 4, &len, 4);
        std::memcpy(f.data() + 8, body.data(), len);
        const uint32_t crc = static_cast<uint32_t>(crc32(0L, f.data(), 8 + len));
        const uint32_t whole = static_cast<uint32_t>(f.size());
        std::memcpy(f.data() + 8 + len, &crc, 4);
        std::memcpy(f.data() + 12 + len, &whole, 4);
        return f;
    };
    const Long record = cases[2].rec;
    const struct {
        const char* name;
        Long frame;
        bool sound;
        Long after;
    } stored[] = {
        {"a long record as it is", frame(0, record), true, record},
        {"packed by hand: 'ab' and 1534 blanks", frame(1, {0x01, 'a', 'b', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFD}),
         true, blanksWith({{0, "ab"}})},
        {"an unknown flag", frame(3, {0x01, 'a', 'b'}), false, {}},
        {"a literal that overruns its bytes", frame(1, {0x05, 'a', 'b'}), false, {}},
    };
    for (const auto& c : stored) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.path() + "/stored.LOG";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.frame.data()), static_cast<long>(c.frame.size()));
        }
        std::vector<LogEntry> read;
        long good = -1;
        std::string err;
        ASSERT_TRUE(ISMLogRead(path, [&](const LogEntry& e) { return read.push_back(e), true; }, &good, err)) << err;
        ASSERT_EQ(read.size(), c.sound ? 1u : 0u);
        EXPECT_EQ(good, c.sound ? static_cast<long>(c.frame.size()) : 0);
        if (c.sound) {
            EXPECT_EQ(read[0].after, c.after);
        }
    }
}

// An import's note (no record, so its operation always happened) whose
// frame is `frameLen` bytes long.
std::vector<uint8_t> NoteFrame(uint32_t seq, size_t frameLen) {
    LogEntry e;
    e.op = 'I', e.seq = seq, e.user = "u", e.program = "p";
    e.note.assign(frameLen - 46, 'n');   // 8 + 28 + 1 + 1 + 8 around the note
    auto f = ISMLogFrame(e);
    EXPECT_EQ(f.size(), frameLen);
    return f;
}

// A log ending in zeros past its last entry, as a writer killed with the
// log open leaves it: read to its last entry, the last entry found from the
// end (whose length's last bytes are zeros themselves), the zeros cut by the
// next writer's open, and the next entry written right after the last.
TEST_F(LogTest, ALogEndingInZerosIsReadToItsLastEntryAndWrittenOnAfterIt) {
    int h = Create();
    ASSERT_EQ(ISMClose(h), 0);
    const struct {
        const char* name;
        size_t lastLen;    // the last frame's length: its low bytes 0x38; 0x00 0x01; 0x00 0x00 0x01
        size_t zeros;
        size_t torn;       // bytes of a third frame before the zeros
    } cases[] = {
        {"one zero", 56, 1, 0},           {"a page of zeros", 56, 4096, 0},
        {"a length of 256", 256, 3, 0},   {"a length of 256, a step of zeros", 256, 1 << 20, 0},
        {"a length of 65536", 65536, 2, 0}, {"a length of 65536, zeros", 65536, 70000, 0},
        {"half an entry, then zeros", 256, 5000, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 200 entries before the last: the open must not read them all.
        std::vector<uint8_t> log;
        for (uint32_t seq = 1; seq <= 200; ++seq) {
            const auto f = NoteFrame(seq, 56);
            log.insert(log.end(), f.begin(), f.end());
        }
        const auto last = NoteFrame(201, c.lastLen);
        log.insert(log.end(), last.begin(), last.end());
        const long sound = static_cast<long>(log.size());
        if (c.torn) {
            const auto f = NoteFrame(202, 56);
            log.insert(log.end(), f.begin(), f.begin() + static_cast<long>(c.torn));
        }
        log.resize(log.size() + c.zeros, 0);
        {
            std::ofstream out(Log(), std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(log.data()), static_cast<long>(log.size()));
        }
        long good = -1;
        const auto read = Entries(&good);
        ASSERT_EQ(read.size(), 201u);
        EXPECT_EQ(read.back().seq, 201u);
        EXPECT_EQ(good, sound);

        FileStatsReset();
        h = ISMOpen("pair");
        ASSERT_GE(h, 0);
        // From the end: a few reads, not one per entry (a torn tail is the
        // exception: the sound entries are then read from the start).
        if (!c.torn) {
            EXPECT_LT(FileStatsGet().reads, 40);
        }
        EXPECT_EQ(FileLen(Log()), sound);
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(h, MakeRec("a", "x").data(), &n), 0);
        ASSERT_EQ(ISMClose(h), 0);
        const auto got = Entries(&good);
        ASSERT_EQ(got.size(), 202u);
        EXPECT_EQ(got.back().seq, 202u);
        EXPECT_EQ(got.back().recNo, n);
        EXPECT_EQ(good, FileLen(Log()));
    }
}

// While a writer holds the write lock its log may end in zeros past the
// last entry (the room its appends go into); once the lock goes (here let
// go by the helper after the lingering), the file ends at its last entry
// again, as a reader that looks then finds it, with the pair still open.
TEST_F(LogTest, WhenTheWriteLockGoesTheLogEndsAtItsLastEntry) {
    int h = Create();
    ASSERT_EQ(ISMHoldWrites(h), 0);
    int32_t n = -1;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(ISMAddRec(h, MakeRec("k" + std::to_string(i), "g").data(), &n), 0);
    long good = 0;
    ASSERT_EQ(Entries(&good).size(), 50u);
    if (FileMapping()) {
        EXPECT_GT(FileLen(Log()), good) << "the room past the last entry";
    }
    ASSERT_EQ(ISMReleaseWrites(h), 0);
    // Polled, not slept: the helper lets a lingering lock go a few
    // milliseconds after the last operation.
    for (int tries = 0; tries < 2000 && FileLen(Log()) != good; ++tries) usleep(1000);
    EXPECT_EQ(FileLen(Log()), good);
    ASSERT_EQ(ISMAddRec(h, MakeRec("last", "g").data(), &n), 0);
    ASSERT_EQ(ISMClose(h), 0);
    const auto got = Entries(&good);
    ASSERT_EQ(got.size(), 51u);
    EXPECT_EQ(got.back().seq, 51u);
    EXPECT_EQ(FileLen(Log()), good);
}

// A writer killed with its log open (the write lock held, so nothing let
// the file end): the entry of an operation that failed after writing it is
// not read back, whether or not entries were written over it, and every
// acknowledged one is.  With mapped appends the log of a writer killed
// after a few appends ends in zeros.
TEST_F(LogTest, AnEntryTakenBackIsNotReadAfterAKill) {
    for (bool after : {false, true}) {
        SCOPED_TRACE(after ? "an add after the one taken back" : "killed right after the take-back");
        std::filesystem::remove(Log());
        std::filesystem::remove(dir_.path() + "/pair____.DAT");
        std::filesystem::remove(dir_.path() + "/pair____.IDX");
        ASSERT_EQ(ISMClose(Create()), 0);
        pid_t pid = fork();
        if (pid == 0) {
            int h = ISMOpen("pair");
            if (h < 0 || ISMHoldWrites(h) != 0) _exit(3);
            int32_t n = -1;
            for (const char* code : {"a", "b", "c"})
                if (ISMAddRec(h, MakeRec(code, "x").data(), &n) != 0) _exit(4);
            FaultInject(FaultOp::Write, 2, ENOSPC);   // 1: the log's entry, 2: the slot
            if (ISMAddRec(h, MakeRec("lost", "x").data(), &n) == 0) _exit(5);
            FaultClear();
            for (const char* code : {"d", "e"})
                if (after && ISMAddRec(h, MakeRec(code, "x").data(), &n) != 0) _exit(6);
            raise(SIGKILL);
            _exit(7);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        long good = 0;
        auto got = Entries(&good);
        std::vector<std::string> want = {"a", "b", "c"};
        if (after) want.insert(want.end(), {"d", "e"});
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].seq, i + 1);
            EXPECT_EQ(got[i].after, Bytes(MakeRec(want[i], "x"))) << i;
        }
        if (after && FileMapping()) {
            EXPECT_GT(FileLen(Log()), good) << "the zeros past the last entry";
        }
        int h = ISMOpen("pair");
        ASSERT_GE(h, 0);
        EXPECT_EQ(FileLen(Log()), good);
        ASSERT_EQ(ISMClose(h), 0);
    }
}

// A reader of the log beside a writer (a child process adding with the
// lingering lock and its pauses, the log's file growing in steps and let
// end when the lock goes) never reads a half entry: every look gives the
// entries 1..k, each with the record its add wrote, k never shrinking.
TEST_F(LogTest, AReaderBesideAWriterReadsOnlyWholeEntries) {
    ASSERT_EQ(ISMClose(Create()), 0);
#ifdef ISAM_TEST_SMALL
    constexpr int kAdds = 3000;
#else
    constexpr int kAdds = 20000;
#endif
    auto rec = [](int i) { return MakeRec("k" + std::to_string(i), "g", std::to_string(i * 7919)); };
    pid_t pid = fork();
    if (pid == 0) {
        int h = ISMOpen("pair");
        if (h < 0) _exit(3);
        for (int i = 0; i < kAdds; ++i) {
            int32_t n = -1;
            if (ISMAddRec(h, rec(i).data(), &n) != 0) _exit(4);
            if (i % 1000 == 999) usleep(3000);   // the helper lets the lock go
        }
        _exit(ISMClose(h) == 0 ? 0 : 5);
    }
    size_t last = 0;
    int looks = 0;
    bool done = false;
    int status = 0;
    while (!done) {
        done = waitpid(pid, &status, WNOHANG) == pid;
        size_t k = 0;
        bool whole = true;
        std::string err;
        ASSERT_TRUE(ISMLogRead(Log(), [&](const LogEntry& e) {
            whole = whole && e.seq == k + 1 && e.op == 'A' && e.after == Bytes(rec(static_cast<int>(k)));
            ++k;
            return whole;
        }, nullptr, err)) << err;
        ++looks;
        ASSERT_TRUE(whole) << "entry " << k << " at look " << looks;
        ASSERT_GE(k, last);
        last = k;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(last, static_cast<size_t>(kAdds));
    EXPECT_EQ(Entries().size(), static_cast<size_t>(kAdds));
}

// With the log off nothing is written beside the pair.
TEST_F(LogTest, WithTheLogOffNoLogIsMade) {
    ISMSetLog(false);
    int h = Create();
    int32_t n = -1;
    ASSERT_EQ(ISMAddRec(h, MakeRec("a", "x").data(), &n), 0);
    ASSERT_EQ(ISMClose(h), 0);
    EXPECT_FALSE(FileExists(Log()));
}

}  // namespace
