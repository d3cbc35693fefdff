// Power cuts under the mailing-list pair.  A random sequence of operations
// (add, update, delete, add and drop a user index through the record manager
// and through talloway-tool index, import, close and open again) runs on a
// pair while the recorder (testkit.h, FileRecordStart) keeps every change
// the file services make; one change a third of the way in has its first
// sync fail (and fails).  Then the power is cut after every event of a
// short sequence, and at drawn events of a long one: the disk the cut
// leaves is built in a directory of its own and opened the normal way
// (ISMOpen, which mends what it must).  With sync on, there
//   - the pair opens;
//   - it holds exactly what the sequence had acknowledged before the cut
//     (every live record with its number and contents, every user index),
//     or that and the operation in flight at the cut, nothing else;
//   - the change log (NAME.LOG, on as by default) holds an entry for every
//     acknowledged add, update, delete and import, each with the sequence
//     number, record number and bytes before and after it was written
//     with, and nothing more but the entry of the operation in flight
//     (which must be there when that operation is found done);
//   - talloway-tool check finds it whole;
//   - the next 100 operations (the same list of operations, reads by key
//     and walks in key order among them) give exactly what they give on a
//     twin: the pair as it stood after the same acknowledged operations,
//     closed cleanly, never cut.
// With sync off, the pair opens, holds only records and indexes it really
// had, checks whole (after talloway-tool rebuild, when check finds damage)
// and goes on soundly (BehavesSoundly).
// A cut that breaks one of these is written out with what reproduces it:
// the sequence's seed, the cut's event and mode and seed, the last event
// kept and what the cut chose.  Faults already known are counted by name
// (KnownFault): they fail, named, unless TALLOWAY_POWERCUT_STRICT=0.
//
// Sizes: a short sequence of kShortOps cut at every event (three ways: all
// unsynced changes lost, all kept, a drawn mix), and a long one of
// kLongOps cut at kLongCuts drawn events.  TALLOWAY_POWERCUT_LONG=1 runs
// more seeds and longer sequences; TALLOWAY_POWERCUT_SEED=N runs that seed
// only; TALLOWAY_POWERCUT_REPORT=FILE writes every failing cut there;
// TALLOWAY_POWERCUT_EVENTS=1 lists each recording's operations and events.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "isam/change_log.h"
#include "isam/isam.h"
#include "maillist/convert.h"
#include "maillist/pair_kind.h"
#include "maillist/record.h"
#include "maillist/csv.h"
#include "platform/platform.h"
#include "testkit/testkit.h"
#include "tests/crash/crash_fixture.h"
#include "tests/tools/tool_fixture.h"
#include "tools/tool.h"

namespace {

// Built twice: over a pair of classic records, and (CRASH_WIDE_PAIR, the
// binary crash_wide_tests) over a pair of wide ones, with the same
// operations, cuts and demands.
#ifdef CRASH_WIDE_PAIR
using Record = maillist::WideRecord;
constexpr int kRecLen = maillist::kWideRecLen;
constexpr const maillist::RecordKind& kKind = maillist::kWideKind;
constexpr maillist::Field kPostal = maillist::Field::PostalCode;
// The tool's index command reads classic pairs only, so the wide run
// changes its user indexes through the record manager alone.
constexpr bool kIndexViaTool = false;
#else
using maillist::Record;
using maillist::kRecLen;
constexpr const maillist::RecordKind& kKind = maillist::kClassicKind;
constexpr maillist::Field kPostal = maillist::Field::Zip;
constexpr bool kIndexViaTool = true;
#endif
constexpr uint32_t kKindTag = maillist::KindTag(kKind);
using crash::InDir;
using crash::ScratchDir;

// The wide run's cuts cost some three times a classic one's (its files are
// larger), so it runs the sequences of the sanitizer builds.
#if defined(CRASH_TEST_SMALL) || defined(CRASH_WIDE_PAIR)
constexpr int kShortOps = 14;
constexpr int kLongOps = 120;
constexpr int kLongCuts = 20;
#else
constexpr int kShortOps = 30;
constexpr int kLongOps = 300;
constexpr int kLongCuts = 60;
#endif
constexpr int kNextOps = 100;
constexpr int kMaxDetailed = 12;   // failures told in full; the rest are counted

bool LongRun() {
    const char* v = std::getenv("TALLOWAY_POWERCUT_LONG");
    return v && *v && std::string(v) != "0";
}

// ------------------------------------------------------------ records ---

// User indexes the sequences add and drop: two that repeat, two unique.
struct KeyField {
    int offset, length, unique;
    const char* name;
};
constexpr KeyField KeyOf(maillist::Field field, int unique) {
    const maillist::RecordField* f = maillist::FindField(kKind, field);
    return {f->offset, f->width, unique, f->name};
}
constexpr KeyField kKeys[] = {
    KeyOf(maillist::Field::Name, 0),
    KeyOf(maillist::Field::City, 0),
    KeyOf(kPostal, 1),
    KeyOf(maillist::Field::Phone, 1),
};

// A record drawn from rng: few names and cities (keys repeat), zip codes
// from a few hundred (a unique index on them refuses now and then).
Record DrawRecord(std::mt19937_64& rng) {
    static const char* const kCities[] = {"Springfield", "Shelbyville", "Ogdenville", "North Haverbrook", "Capital"};
    char buf[64];
    std::vector<std::string> t(maillist::kFieldCount);
    t[0] = rng() % 4 ? std::to_string(rng() % 100000) : "";
    std::snprintf(buf, sizeof buf, "Person %02d", static_cast<int>(rng() % 30));
    t[1] = buf;
    std::snprintf(buf, sizeof buf, "%d Elm Street", static_cast<int>(rng() % 997));
    t[2] = buf;
    t[3] = rng() % 3 ? "" : "Suite " + std::to_string(rng() % 50);
    t[4] = kCities[rng() % 5];
    t[5] = "IL";
    std::snprintf(buf, sizeof buf, "6%04d", static_cast<int>(rng() % 400));
    t[6] = buf;
    std::snprintf(buf, sizeof buf, "555-%04d", static_cast<int>(rng() % 3000));
    t[7] = buf;
    t[8] = "";
    t[9] = rng() % 5 ? "A" : "VIP";
    maillist::Record rec{};
    maillist::FieldError err;
    EXPECT_TRUE(maillist::RecordFromTexts(t, rec, err)) << err.message;
#ifdef CRASH_WIDE_PAIR
    Record wide{};
    EXPECT_TRUE(maillist::ConvertRecord(maillist::kClassicKind, rec.data(), kKind, wide.data(),
                                        maillist::FitRule::Refuse, false, err))
        << err.message;
    return wide;
#else
    return rec;
#endif
}

std::string Shown(const Record& r) {
    std::string s;
    for (const std::string& f : maillist::RecordTexts(r.data(), maillist::Unprintable::Escape, kKind)) s += f + "|";
    return s;
}

// ------------------------------------------------------------- states ---

// What a pair holds, as its user sees it: the live records by number and
// the index descriptors in use above the three standard ones.
struct State {
    std::map<int32_t, Record> live;
    std::map<int, std::array<int, 3>> indexes;   // number -> offset, length, unique
    bool operator==(const State&) const = default;
};

State Snapshot(int h) {
    State s;
    ISMClearPos(h, IDX_RECNO);
    Record rec{};
    int32_t n;
    while ((n = ISMReadNext(h, IDX_RECNO, rec.data())) >= 0) s.live[n] = rec;
    ISMClearPos(h, IDX_RECNO);
    for (int i = IDX_SPARE; i <= LAST_USER_INDEX; ++i) {
        IndexDesc d{};
        if (ISMGetIndexDesc(h, i, &d) == 0 && d.keyLen != 0) s.indexes[i] = {d.keyOffset, d.keyLen, d.unique != 0};
    }
    return s;
}

// How `got` differs from `want`, in a few words.
std::string Difference(const State& want, const State& got) {
    std::ostringstream o;
    int told = 0;
    for (const auto& [n, r] : want.live) {
        auto it = got.live.find(n);
        if (it == got.live.end()) o << (told++ < 6 ? " lost " + std::to_string(n) : "");
        else if (it->second != r) o << (told++ < 6 ? " changed " + std::to_string(n) + " (" + Shown(it->second) + ")" : "");
    }
    for (const auto& [n, r] : got.live)
        if (!want.live.count(n)) o << (told++ < 6 ? " extra " + std::to_string(n) : "");
    if (want.indexes != got.indexes) {
        o << " indexes want";
        for (const auto& [i, d] : want.indexes) o << " " << i << ":" << d[0] << "/" << d[1];
        o << " got";
        for (const auto& [i, d] : got.indexes) o << " " << i << ":" << d[0] << "/" << d[1];
    }
    if (told > 6) o << " (" << told << " records in all)";
    return o.str();
}

// ---------------------------------------------------------- operations ---

enum class OpKind { Add, Update, Delete, AddIndex, DropIndex, Import, Reopen, ReadKey, ReadKeyLast, Walk };

struct Op {
    OpKind kind = OpKind::Add;
    Record rec{};
    int32_t recNo = -1;
    int key = 0;                 // AddIndex: entry of kKeys
    int index = 0;               // DropIndex, ReadKey, Walk: the index number
    int prefix = 0;              // ReadKey: bytes of the key compared
    std::vector<Record> rows;    // Import
    bool viaTool = false;        // AddIndex, DropIndex: talloway-tool index add / drop on the closed pair
    bool syncFails = false;      // Add, Update, Delete: its first sync fails (EIO)

    std::string Text() const { return What() + (syncFails ? " (its first sync fails)" : ""); }
    std::string What() const {
        switch (kind) {
        case OpKind::Add: return "add " + Shown(rec);
        case OpKind::Update: return "update " + std::to_string(recNo) + " to " + Shown(rec);
        case OpKind::Delete: return "delete " + std::to_string(recNo);
        case OpKind::AddIndex:
            return std::string(viaTool ? "index add " : "add index on ") + kKeys[key].name +
                   (kKeys[key].unique ? " (unique)" : "");
        case OpKind::DropIndex:
            return viaTool ? std::string("index drop ") + kKeys[key].name : "drop index " + std::to_string(index);
        case OpKind::Import: return "import of " + std::to_string(rows.size()) + " rows";
        case OpKind::Reopen: return "close and open";
        case OpKind::ReadKey: return "read by key on index " + std::to_string(index);
        case OpKind::ReadKeyLast: return "read last by key on index " + std::to_string(index);
        case OpKind::Walk: return "walk index " + std::to_string(index);
        }
        return "?";
    }
};

// What an operation gave back, all of it compared between two pairs.
struct Outcome {
    int rc = 0;
    int err = 0, idxErr = 0;
    std::vector<int32_t> numbers;   // the record number, or a walk's
    Record rec{};
    bool operator==(const Outcome&) const = default;
    std::string Text() const {
        std::string s = "rc " + std::to_string(rc) + " err " + std::to_string(err) + "/" + std::to_string(idxErr);
        for (size_t i = 0; i < numbers.size() && i < 8; ++i) s += (i ? "," : " numbers ") + std::to_string(numbers[i]);
        return s;
    }
};

// A pair open in a directory of its own.
struct Pair {
    std::string dir;
    int h = -1;

    bool Open() {
        InDir in(dir);
        h = ISMOpen("maillst");
        return h >= 0;
    }
    void Close() {
        InDir in(dir);   // the marker beside the pair goes by a relative name
        if (h >= 0) ISMClose(h);
        h = -1;
    }
};

ToolRun Check(const std::string& dir) {
    InDir in(dir);
    return RunHere(tool::RunCheck);
}

// The record with everything but the index's key zeroed.
Record KeyOnly(const Record& r, const IndexDesc& d) {
    Record k{};
    size_t at = std::min<size_t>(d.keyOffset, kRecLen), len = std::min<size_t>(d.keyLen, kRecLen - at);
    std::copy_n(r.begin() + static_cast<long>(at), len, k.begin() + static_cast<long>(at));
    return k;
}

// Runs one operation on an open pair.  An import closes the pair, runs the
// tool's import on it (the rows from a file in `inputDir`) and opens it
// again; its outcome is the import's.
Outcome Run(Pair& p, const Op& op, const std::string& inputDir) {
    Outcome o;
    auto done = [&](int rc) {
        o.rc = rc;
        o.err = ISMErr;
        o.idxErr = ISMIdxErr;
        return o;
    };
    switch (op.kind) {
    case OpKind::Add: {
        int32_t n = -1;
        int rc = ISMAddRec(p.h, op.rec.data(), &n);
        o.numbers = {n};
        return done(rc);
    }
    case OpKind::Update: return done(ISMUpdRec(p.h, op.rec.data(), op.recNo));
    case OpKind::Delete: return done(ISMDelRec(p.h, op.recNo));
    case OpKind::AddIndex:
    case OpKind::DropIndex:
        if (op.viaTool) {
            // The tool changes a copy of the index file and renames it into
            // place; it refuses a pair that is open.
            p.Close();
            tool::Options opt;
            opt.operands = {op.kind == OpKind::AddIndex ? "add" : "drop", kKeys[op.key].name};
            opt.unique = op.kind == OpKind::AddIndex && kKeys[op.key].unique;
            InDir in(p.dir);
            o.rc = RunHere(tool::RunIndex, opt).status;
            return o;
        }
        if (op.kind == OpKind::DropIndex) return done(ISMDelIndex(p.h, op.index));
        return done(ISMAddIndex(p.h, kKeys[op.key].offset, kKeys[op.key].length, kKeys[op.key].unique));
    case OpKind::Reopen: {
        p.Close();
        return done(p.Open() ? 0 : -1);
    }
    case OpKind::Import: {
        std::string csv = maillist::CsvFormatRow(maillist::HeaderTexts(kKind));
        for (const Record& r : op.rows)
            csv += maillist::CsvFormatRow(maillist::RecordTexts(r.data(), maillist::Unprintable::Escape, kKind));
        std::string path = inputDir + "/rows.csv";
        crash::PutBytes(path, std::vector<uint8_t>(csv.begin(), csv.end()));
        p.Close();
        tool::Options opt;
        opt.input = path;
        ToolRun r;
        {
            InDir in(p.dir);
            r = RunHere(tool::RunImport, opt);
        }
        // The import renames its finished copy into place with plain system
        // calls; the recorder learns of them now rather than at the next open.
        FileRecordLook();
        o.rc = r.status;
        return o;
    }
    case OpKind::ReadKey:
    case OpKind::ReadKeyLast: {
        Record buf = op.rec;
        int32_t n = op.kind == OpKind::ReadKey ? ISMReadKey(p.h, op.index, op.prefix, buf.data())
                                               : ISMReadKeyLast(p.h, op.index, op.prefix, buf.data());
        o.numbers = {n};
        o.rec = buf;
        IndexDesc d{};
        if (n >= 0 && ISMGetIndexDesc(p.h, op.index, &d) == 0 && !d.unique) {
            // Of records with equal keys either may come first: only the
            // key found counts.
            o.numbers.clear();
            o.rec = KeyOnly(buf, d);
        }
        return done(n >= 0 ? 0 : -1);
    }
    case OpKind::Walk: {
        ISMClearPos(p.h, op.index);
        Record buf{};
        int32_t n;
        IndexDesc d{};
        ISMGetIndexDesc(p.h, op.index, &d);
        std::vector<std::pair<Record, int32_t>> seen;
        while ((n = ISMReadNext(p.h, op.index, buf.data())) >= 0) seen.push_back({KeyOnly(buf, d), n});
        ISMClearPos(p.h, op.index);
        if (!d.unique) {
            // Within a run of equal keys the order is the index's history,
            // which a mended index does not have: the numbers of each run
            // are compared as a set.
            for (size_t a = 0, b; a < seen.size(); a = b) {
                for (b = a; b < seen.size() && seen[b].first == seen[a].first; ++b) {
                }
                std::sort(seen.begin() + static_cast<long>(a), seen.begin() + static_cast<long>(b));
            }
        }
        for (const auto& [key, num] : seen) o.numbers.push_back(num);
        return done(0);
    }
    }
    return o;
}

// Draws the next operation from what the pair holds (`s`).  `reads` adds
// the keyed reads and walks; `imports` allows the tool's commands (an
// import, index add and drop), which close the pair.
Op Draw(std::mt19937_64& rng, const State& s, bool reads, bool imports) {
    Op op;
    std::vector<int> users;
    for (const auto& [i, d] : s.indexes)
        if (i >= FIRST_USER_INDEX) users.push_back(i);
    auto anyLive = [&]() {
        auto it = s.live.begin();
        std::advance(it, static_cast<long>(rng() % s.live.size()));
        return it;
    };
    unsigned r = static_cast<unsigned>(rng() % 100);
    if (reads && r >= 80 && !users.empty() && !s.live.empty()) {
        op.kind = r < 87 ? OpKind::ReadKey : r < 93 ? OpKind::ReadKeyLast : OpKind::Walk;
        op.index = users[rng() % users.size()];
        op.rec = rng() % 4 ? anyLive()->second : DrawRecord(rng);
        op.prefix = static_cast<int>(rng() % 12);
        return op;
    }
    if (reads) r = r * 80 / 100;
    if (r < 40 || s.live.empty()) {
        op.kind = OpKind::Add;
        op.rec = DrawRecord(rng);
        // Now and then the very record of another: a refused add in a
        // unique index, a repeated key in another.
        if (!s.live.empty() && rng() % 6 == 0) op.rec = anyLive()->second;
    } else if (r < 58) {
        op.kind = OpKind::Update;
        auto it = anyLive();
        op.recNo = it->first;
        op.rec = it->second;
        Record other = DrawRecord(rng);
        // Change some fields only: some updates touch no key.
        for (const maillist::RecordField& f : kKind.fields)
            if (rng() % 3 == 0) std::copy_n(other.begin() + f.offset, f.width, op.rec.begin() + f.offset);
    } else if (r < 72) {
        op.kind = OpKind::Delete;
        op.recNo = anyLive()->first;
    } else if (r < 80 && users.size() < 4) {
        op.kind = OpKind::AddIndex;
        std::vector<int> free;
        for (int k = 0; k < 4; ++k) {
            bool there = false;
            for (int i : users)
                if (s.indexes.at(i)[0] == kKeys[k].offset) there = true;
            if (!there) free.push_back(k);
        }
        op.key = free[rng() % free.size()];
        op.viaTool = imports && rng() % 2 && kIndexViaTool;
    } else if (r < 86 && !users.empty()) {
        op.kind = OpKind::DropIndex;
        op.index = users[rng() % users.size()];
        for (int k = 0; k < 4; ++k)
            if (s.indexes.at(op.index)[0] == kKeys[k].offset) op.key = k;
        op.viaTool = imports && rng() % 2 && kIndexViaTool;
    } else if (r < 92 && imports) {
        op.kind = OpKind::Import;
        size_t rows = 2 + rng() % 7;
        for (size_t i = 0; i < rows; ++i) op.rows.push_back(DrawRecord(rng));
    } else {
        op.kind = OpKind::Reopen;
    }
    return op;
}

// ------------------------------------------------------------ the run ---

// One recorded sequence: its operations, the event marks around each, the
// state after each count of finished operations, and the twin's files.
struct PairFiles {
    std::vector<uint8_t> dat, idx;
};

struct Recording {
    uint64_t seed = 0;
    bool sync = true;               // the sync setting the sequence ran with
    std::vector<Op> ops;            // ops[0] is the first open
    std::vector<long> start, end;   // events before and after ops[i]
    std::vector<State> after;       // after[c]: c operations done
    std::vector<PairFiles> twin;    // the files after c operations
    std::vector<bool> refused;      // refused[i]: ops[i] was an add that failed
    std::vector<LogEntry> log;      // the change log when the sequence ended
    std::vector<size_t> logCount;   // logCount[c]: its entries after c operations
};

// The change log's entries in `dir`, as far as they are sound.
std::vector<LogEntry> LogOf(const std::string& dir) {
    std::vector<LogEntry> out;
    std::string err;
    ISMLogRead(dir + "/maillst_.LOG", [&](const LogEntry& e) { return out.push_back(e), true; }, nullptr, err);
    return out;
}

// The log entry's operation for an operation of the sequence (0: none).
char LogOp(OpKind k) {
    return k == OpKind::Add ? 'A' : k == OpKind::Update ? 'U' : k == OpKind::Delete ? 'D' : k == OpKind::Import ? 'I' : 0;
}

bool SameEntry(const LogEntry& a, const LogEntry& b) {
    return a.seq == b.seq && a.op == b.op && a.recNo == b.recNo && a.before == b.before && a.after == b.after &&
           a.user == b.user && a.program == b.program && a.note == b.note && a.time == b.time;
}

std::string EntryText(const LogEntry& e) {
    return "entry " + std::to_string(e.seq) + " " + std::string(1, e.op) + " of record " + std::to_string(e.recNo);
}

// With sync on, the change log after the first open: the entries of the
// `done` acknowledged operations, each as the sequence wrote it (number,
// record, bytes before and after), then at most one more, which must name
// the operation in flight; when that operation is found done (`happened`)
// and it logs, its entry must be there.  "" or what is wrong.
std::string LogHolds(const Recording& rec, size_t done, bool inFlight, bool happened, const std::vector<LogEntry>& got) {
    const size_t want = rec.logCount[done];
    for (size_t i = 0; i < want; ++i) {
        if (i >= got.size()) return "the change log lacks the " + EntryText(rec.log[i]) + " of an acknowledged operation";
        if (!SameEntry(got[i], rec.log[i]))
            return "the change log's " + EntryText(got[i]) + " is not the " + EntryText(rec.log[i]) + " written";
    }
    const bool logs = done + 1 < rec.logCount.size() && rec.logCount[done + 1] > want;
    if (happened && logs && got.size() == want) return "the operation found done has no entry in the change log";
    if (got.size() == want) return "";
    if (got.size() > want + 1) return "the change log holds " + std::to_string(got.size() - want) + " entries past the acknowledged";
    const LogEntry& x = got[want];
    if (logs && SameEntry(x, rec.log[want])) return "";
    const Op* op = inFlight ? &rec.ops[done] : nullptr;
    const uint32_t seq = want ? rec.log[want - 1].seq + 1 : 1;
    const std::vector<uint8_t> bytes = op ? std::vector<uint8_t>(op->rec.begin(), op->rec.end()) : std::vector<uint8_t>{};
    bool names = op && x.seq == seq && x.op == LogOp(op->kind);
    if (names && (op->kind == OpKind::Update || op->kind == OpKind::Delete)) names = x.recNo == op->recNo;
    if (names && (op->kind == OpKind::Add || op->kind == OpKind::Update)) names = x.after == bytes;
    if (!names) return "the change log's " + EntryText(x) + " names no operation that was in flight";
    return "";
}

// The pair's files as they stand.  With the index written behind, the
// index file of an open pair lags its data file (the marker covers that):
// the index is then taken as the writer sees it, through its own
// descriptor, which reads the blocks it holds back too.
PairFiles FilesOf(const std::string& dir, int h = -1) {
    PairFiles files{crash::Bytes(dir + "/maillst_.DAT"), crash::Bytes(dir + "/maillst_.IDX")};
    if (h < 0 || ISMIndexSlot(h) < 0) return files;
    int fd = IDXFileFd(ISMIndexSlot(h));
    if (!FileDeferring(fd)) return files;
    files.idx.assign(static_cast<size_t>(FileSize(fd)), 0);
    EXPECT_EQ(FileReadAt(fd, 0, files.idx.data(), static_cast<int>(files.idx.size())), static_cast<int>(files.idx.size()));
    return files;
}

// Creates a pair with a few records in `dir`, starts the recorder and runs
// `count` drawn operations.
// `stale`: the index file is put back as it stood after the second of the
// first records (an old copy brought back), so that the first open, itself
// recorded and cut, mends it from the data file.
Recording RecordRun(uint64_t seed, int count, bool sync, const std::string& dir, const std::string& inputDir,
                    bool stale = false) {
    Recording rec;
    rec.seed = seed;
    rec.sync = sync;
    ISMSetSync(sync);
    std::mt19937_64 rng(seed);
    State made;
    {
        InDir in(dir);
        int h = ISMCreate("maillst", kRecLen, kKindTag);
        EXPECT_GE(h, 0) << "ISMErr " << ISMErr;
        if (stale) {
            EXPECT_GE(ISMAddIndex(h, kKeys[1].offset, kKeys[1].length, kKeys[1].unique), 0);
        }
        std::vector<uint8_t> oldIndex;
        for (int i = 0; i < 6; ++i) {
            Record r = DrawRecord(rng);
            int32_t n;
            EXPECT_EQ(ISMAddRec(h, r.data(), &n), 0);
            if (i == 1) oldIndex = crash::Bytes(dir + "/maillst_.IDX");
        }
        made = Snapshot(h);
        EXPECT_EQ(ISMClose(h), 0);
        if (stale) crash::PutBytes(dir + "/maillst_.IDX", oldIndex);
    }
    Pair p{dir};
    rec.twin.push_back(FilesOf(dir));
    FileRecordStart(dir.c_str());
    Op open;
    open.kind = OpKind::Reopen;
    rec.ops.push_back(open);
    rec.start.push_back(FileRecordMark());
    EXPECT_TRUE(p.Open());
    rec.end.push_back(FileRecordMark());
    rec.after.push_back(Snapshot(p.h));   // nothing done yet: the same state
    EXPECT_EQ(rec.after.back(), made) << "seed " << seed << ": the first open" << Difference(made, rec.after.back());
    rec.after.push_back(rec.after.back());
    rec.twin.push_back(FilesOf(dir, p.h));
    rec.logCount.assign(2, LogOf(dir).size());
    // One change a third of the way in has its first sync fail (with sync
    // on, the journal's): it fails, and nothing acknowledged after it may
    // be lost at a later cut.
    bool syncFailed = false;
    for (int i = 0; i < count; ++i) {
        Op op = Draw(rng, rec.after.back(), false, true);
        op.syncFails = !syncFailed && i >= count / 3 &&
                       (op.kind == OpKind::Add || op.kind == OpKind::Update || op.kind == OpKind::Delete);
        syncFailed = syncFailed || op.syncFails;
        rec.ops.push_back(op);
        rec.start.push_back(FileRecordMark());
        if (op.syncFails) FaultInject(FaultOp::Sync, 1, EIO);
        Outcome o = Run(p, op, inputDir);
        FaultClear();
        rec.end.push_back(FileRecordMark());
        rec.refused.resize(rec.ops.size());
        rec.refused.back() = op.kind == OpKind::Add && o.rc != 0;
        if (op.kind == OpKind::Import || op.viaTool) {
            // A tool command is acknowledged when it returns: the twin is
            // the pair as it left it.  The open that follows is an
            // operation of its own.
            rec.twin.push_back(FilesOf(dir));
            Op reopen;
            reopen.kind = OpKind::Reopen;
            rec.ops.push_back(reopen);
            rec.start.push_back(FileRecordMark());
            EXPECT_TRUE(p.Open()) << "seed " << seed << ": the pair does not open after " << op.Text();
            rec.end.push_back(FileRecordMark());
            rec.after.push_back(Snapshot(p.h));
            rec.after.push_back(rec.after.back());
            rec.twin.push_back(rec.twin.back());
            rec.logCount.insert(rec.logCount.end(), 2, LogOf(dir).size());
        } else {
            EXPECT_GE(p.h, 0) << "seed " << seed << ": " << op.Text();
            rec.after.push_back(Snapshot(p.h));
            rec.twin.push_back(FilesOf(dir, p.h));
            rec.logCount.push_back(LogOf(dir).size());
        }
        if (p.h < 0) break;
    }
    p.Close();
    rec.refused.resize(rec.ops.size());
    rec.log = LogOf(dir);
    // The log only grows while the sequence runs (an entry taken back was
    // never counted): each count is a prefix of the last log.
    for (size_t c = 0; c < rec.logCount.size(); ++c)
        EXPECT_LE(rec.logCount[c], rec.log.size()) << "seed " << seed << " after " << c << " operations";
    if (const char* v = std::getenv("TALLOWAY_POWERCUT_EVENTS"); v && *v && std::string(v) != "0") {
        // The recording, operation by operation, for a reproducer.
        for (size_t i = 0; i < rec.ops.size(); ++i) {
            std::fprintf(stderr, "op %zu, events %ld to %ld: %s\n", i, rec.start[i], rec.end[i],
                         rec.ops[i].Text().c_str());
            for (long e = rec.start[i]; e < rec.end[i]; ++e) std::fprintf(stderr, "  %ld %s\n", e, FileRecordDescribe(e).c_str());
        }
    }
    return rec;
}

struct Failure {
    std::string text;
};

struct CutPoint {
    long event;
    PowerCut cut;
};

std::string ModeName(PowerCut::Mode m) {
    return m == PowerCut::LoseAll ? "lose-all" : m == PowerCut::KeepAll ? "keep-all" : "keep-some";
}

// The next kNextOps operations on the cut pair and its twin, side by side.
// "" when they behave the same, else what differed.
std::string Continue(Pair& cut, Pair& twin, uint64_t seed, const std::string& inputDir) {
    std::mt19937_64 rng(seed);
    State model = Snapshot(twin.h);
    for (int i = 0; i < kNextOps; ++i) {
        Op op = Draw(rng, model, true, false);
        Outcome want = Run(twin, op, inputDir);
        Outcome got = Run(cut, op, inputDir);
        if (!(want == got))
            return "operation " + std::to_string(i + 1) + " after the cut, " + op.Text() + ": the twin gave " +
                   want.Text() + ", the cut pair " + got.Text();
        if (twin.h < 0 || cut.h < 0) return "operation " + std::to_string(i + 1) + ": a pair does not open";
        if (op.kind != OpKind::ReadKey && op.kind != OpKind::ReadKeyLast && op.kind != OpKind::Walk)
            model = Snapshot(twin.h);
    }
    State a = Snapshot(twin.h), b = Snapshot(cut.h);
    if (!(a == b)) return "after the next operations:" + Difference(a, b);
    return "";
}

// ------------------------------------------------------- torn slots ---

constexpr size_t kSlot = kRecLen;

// True when `got`, slot n's bytes after a cut, holds in each FILE_PAGE_SIZE
// block of the data file the bytes of one of `versions` (a disk writes a
// block whole, but the blocks of one slot separately).
bool BlockMix(const Record& got, int32_t n, const std::vector<Record>& versions) {
    size_t base = static_cast<size_t>(n) * kSlot;
    for (size_t i = 0; i < kSlot;) {
        size_t end = std::min(kSlot, (base + i) / FILE_PAGE_SIZE * FILE_PAGE_SIZE + FILE_PAGE_SIZE - base);
        bool any = false;
        for (const Record& v : versions)
            if (std::equal(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(end),
                           v.begin() + static_cast<long>(i)))
                any = true;
        if (!any) return false;
        i = end;
    }
    return true;
}

// The slot's bytes in a state: the record, or zeros when it is not live.
Record SlotIn(const State& s, int32_t n) {
    auto it = s.live.find(n);
    return it == s.live.end() ? Record{} : it->second;
}

// Faults of the record manager the simulator knows and names.  A cut that
// shows one is counted under its name and fails, named, unless
// TALLOWAY_POWERCUT_STRICT=0.  "" when the cut shows none of them.
//   torn slot      the one slot that the operation in flight was writing
//                  is back part old, part new, at a block boundary, and
//                  the mend took it as a live record (an update: the
//                  acknowledged record is damaged).
//   unique dropped an add in flight that a unique user index would refuse
//                  had its record in the data file at the cut; the mend
//                  found two records with one key and left the
//                  acknowledged unique index out.
//   refused add back
//                  an add that a unique index refused had written its
//                  record and taken it back (zeros) without a sync; the
//                  cut kept the record, the mend took it as live (and,
//                  its key repeating, left that unique index out).
// With sync off, an index that check finds damaged after the open is what
// that mode allows; Verify counts it and goes on after talloway-tool
// rebuild.
std::string KnownFault(const Recording& rec, size_t done, bool inFlight, const State& got) {
    const Op* flying = inFlight && done < rec.ops.size() ? &rec.ops[done] : nullptr;
    std::vector<size_t> bases{done};
    if (flying && done + 1 < rec.after.size()) bases.push_back(done + 1);
    for (size_t c : bases) {
        const State& base = rec.after[c];
        // Only unique user indexes may be missing; nothing else may differ.
        bool dropped = false, other = false;
        for (const auto& [i, d] : got.indexes)
            if (!base.indexes.count(i) || base.indexes.at(i) != d) other = true;
        for (const auto& [i, d] : base.indexes)
            if (!got.indexes.count(i)) (i >= FIRST_USER_INDEX && d[2] ? dropped : other) = true;
        if (other) continue;
        bool torn = false, back = false, unknown = false;
        auto slot = [&](int32_t n) {
            Record now = SlotIn(got, n), was = SlotIn(base, n);
            if (flying && (flying->kind == OpKind::Add || flying->kind == OpKind::Update ||
                           flying->kind == OpKind::Delete) &&
                (flying->kind == OpKind::Add || n == flying->recNo) &&
                BlockMix(now, n, {was, flying->kind == OpKind::Delete ? Record{} : flying->rec})) {
                torn = true;
                return;
            }
            for (size_t i = 0; i < done && i < rec.ops.size(); ++i)
                if (rec.refused[i] && was == Record{} && BlockMix(now, n, {Record{}, rec.ops[i].rec})) {
                    back = true;
                    return;
                }
            unknown = true;
        };
        for (const auto& [n, r] : got.live)
            if (SlotIn(base, n) != r) slot(n);
        for (const auto& [n, r] : base.live)
            if (!got.live.count(n)) slot(n);
        if (unknown) continue;
        if (back) return "refused add back";
        if (dropped) return flying && flying->kind == OpKind::Add ? "unique dropped" : "";
        if (torn) return "torn slot";
    }
    return "";
}

// The record manager's slot journal mends all three; TALLOWAY_POWERCUT_STRICT=0
// counts them without failing, to see how often a build without it meets them.
bool Strict() {
    const char* v = std::getenv("TALLOWAY_POWERCUT_STRICT");
    return !(v && std::string(v) == "0");
}

// Whether `got` is `base` with the change `op` made as if it had worked:
// a change whose sync fails reports failure and undoes itself, but a cut
// before it returns may find it done (its journal entry reached the disk),
// which no report contradicts.
bool DoneAnyway(const State& base, const Op& op, const State& got) {
    if (!op.syncFails || got.indexes != base.indexes) return false;
    State want = base;
    switch (op.kind) {
    case OpKind::Add:
        for (const auto& [n, r] : got.live)
            if (!base.live.count(n)) want.live[n] = op.rec;
        return want.live.size() == base.live.size() + 1 && want == got;
    case OpKind::Update: want.live[op.recNo] = op.rec; return want == got;
    case OpKind::Delete: want.live.erase(op.recNo); return want == got;
    default: return false;
    }
}

// -------------------------------------------------------- sync off ---

// With sync off a cut may lose any operation not yet written out by the
// system, in any order: the pair must still open whole, every live record
// must be one the number really held (block by block: a slot may be torn
// between its versions), every index one the pair really had or was asked
// to have.
std::string Plausible(const Recording& rec, size_t upTo, const State& got) {
    for (const auto& [n, r] : got.live) {
        std::vector<Record> versions{Record{}};
        for (size_t c = 0; c <= upTo && c < rec.after.size(); ++c)
            if (auto it = rec.after[c].live.find(n); it != rec.after[c].live.end()) versions.push_back(it->second);
        for (size_t c = 0; c <= upTo && c < rec.ops.size(); ++c)
            if (rec.ops[c].kind == OpKind::Add || rec.ops[c].kind == OpKind::Update) versions.push_back(rec.ops[c].rec);
        if (!BlockMix(r, n, versions)) return "record " + std::to_string(n) + " holds bytes it never had: " + Shown(r);
    }
    for (const auto& [i, d] : got.indexes) {
        bool had = false;
        for (size_t c = 0; c <= upTo && c < rec.after.size(); ++c)
            if (auto it = rec.after[c].indexes.find(i); it != rec.after[c].indexes.end() && it->second == d) had = true;
        // An index asked for that was refused (a unique key repeating) may
        // stand once the record that repeated it is lost.
        for (size_t c = 0; c <= upTo && c < rec.ops.size(); ++c) {
            const Op& op = rec.ops[c];
            const KeyField& k = kKeys[op.key];
            if (op.kind == OpKind::AddIndex && d == std::array<int, 3>{k.offset, k.length, k.unique}) had = true;
        }
        if (!had) return "index " + std::to_string(i) + " was never there";
    }
    return "";
}

// Whether one unique user index of `s` holds rec's key under a number other
// than `self`.
bool UniqueTaken(const State& s, const Record& rec, int32_t self) {
    for (const auto& [i, d] : s.indexes) {
        if (i < FIRST_USER_INDEX || !d[2]) continue;
        for (const auto& [n, r] : s.live)
            if (n != self && std::equal(r.begin() + d[0], r.begin() + d[0] + d[1], rec.begin() + d[0])) return true;
    }
    return false;
}

// The next operations on a pair after a cut with sync off, against what a
// sound pair must do from the state it has: an add takes a number not live
// and stores the record, unless a unique index holds its key; an update and
// a delete of a live number work; a failure changes nothing.  "" or what
// went wrong.
std::string BehavesSoundly(Pair& p, uint64_t seed, const std::string& inputDir) {
    std::mt19937_64 rng(seed);
    State model = Snapshot(p.h);
    for (int i = 0; i < kNextOps; ++i) {
        Op op = Draw(rng, model, false, false);
        Outcome o = Run(p, op, inputDir);
        if (p.h < 0) return "operation " + std::to_string(i + 1) + " after the cut, " + op.Text() + ": the pair does not open";
        State now = Snapshot(p.h);
        State want = model;
        std::string what = "operation " + std::to_string(i + 1) + " after the cut, " + op.Text() + " (" + o.Text() + ")";
        switch (op.kind) {
        case OpKind::Add:
            if (o.rc == 0) {
                if (model.live.count(o.numbers[0])) return what + ": took a live number";
                want.live[o.numbers[0]] = op.rec;
            } else if (!UniqueTaken(model, op.rec, -1)) {
                return what + ": refused";
            }
            break;
        case OpKind::Update:
            if (o.rc == 0) want.live[op.recNo] = op.rec;
            else if (!UniqueTaken(model, op.rec, op.recNo)) return what + ": refused";
            break;
        case OpKind::Delete:
            if (o.rc != 0) return what + ": refused";
            want.live.erase(op.recNo);
            break;
        default: want.indexes = now.indexes; break;   // index changes and reopens keep the records
        }
        if (!(now == want)) return what + ":" + Difference(want, now);
        model = now;
    }
    return "";
}

class PairPowerCut : public ::testing::Test {
protected:
    ScratchDir root_{"powercut-pair"};
    ScratchDir image_{"powercut-cut"};
    ScratchDir twin_{"powercut-twin"};
    ScratchDir input_{"powercut-input"};
    std::vector<Failure> failures_;
    std::map<std::string, long> known_;   // cuts that showed a known fault, by name
    long cuts_ = 0, inFlight_ = 0;

    void TearDown() override {
        FileRecordStop();
        ISMSetSync(true);
        if (const char* path = std::getenv("TALLOWAY_POWERCUT_REPORT"); path && *path) {
            std::FILE* f = std::fopen(path, "a");
            if (f) {
                for (const Failure& x : failures_) std::fprintf(f, "%s\n\n", x.text.c_str());
                std::fclose(f);
            }
        }
        std::printf("%ld cuts, %ld of them inside an operation, %zu failed", cuts_, inFlight_, failures_.size());
        for (const auto& [name, count] : known_) std::printf("; %s: %ld", name.c_str(), count);
        std::printf("\n");
        for (size_t i = 0; i < failures_.size() && i < kMaxDetailed; ++i) ADD_FAILURE() << failures_[i].text;
        if (failures_.size() > kMaxDetailed)
            ADD_FAILURE() << failures_.size() << " of " << cuts_ << " cuts failed in all ("
                          << failures_.size() - kMaxDetailed << " more not shown)";
    }

    // Cuts the recording at one point and holds the result against it.
    void Verify(const Recording& rec, const CutPoint& at) {
        ++cuts_;
        image_.Clear();
        std::string what;
        ASSERT_EQ(FileRecordCut(at.event, at.cut, image_.path().c_str(), &what), 0);
        size_t done = 0;   // operations finished before the cut
        while (done < rec.ops.size() && rec.end[done] <= at.event) ++done;
        bool inFlight = done < rec.ops.size() && rec.start[done] < at.event;
        inFlight_ += inFlight;

        std::ostringstream head;
        head << "seed " << rec.seed << (rec.sync ? "" : " (sync off)") << ", cut after event " << at.event << " ("
             << (at.event > 0 ? FileRecordDescribe(at.event - 1) : std::string("none")) << "), "
             << ModeName(at.cut.mode) << " seed " << at.cut.seed << ": " << what << "\n  " << done - 1
             << " operations acknowledged";
        if (inFlight) head << ", in flight: " << rec.ops[done].Text();
        auto fail = [&](const std::string& why) { failures_.push_back({head.str() + "\n  " + why}); };

        // With sync on, a reader that comes before any writer (a nightly
        // export after the power is back) sees what the first writer's
        // open will make of the pair, and changes none of its files.
        State viewed;
        if (rec.sync) {
            const std::vector<std::string> names = {"maillst_.DAT", "maillst_.IDX", "maillst_.DAT.slot",
                                                    "maillst_.IDX.dirty"};
            std::vector<std::vector<uint8_t>> before;
            for (const std::string& n : names) before.push_back(crash::Bytes(image_.file(n)));
            InDir in(image_.path());
            int r = ISMOpenRead("maillst");
            if (r < 0) return fail("a reader does not open the pair: ISMErr " + std::to_string(ISMErr) + "/" +
                                   std::to_string(ISMIdxErr) + " errno " + std::to_string(ISMSysErr));
            viewed = Snapshot(r);
            ISMClose(r);
            for (size_t i = 0; i < names.size(); ++i)
                if (crash::Bytes(image_.file(names[i])) != before[i]) return fail("the reader changed " + names[i]);
        }
        // And at every fifth cut the file keeper runs rebuild before anyone
        // opens the pair: it must bring back what the open would.
        long rebuiltLive = -1;
        if (rec.sync && at.event % 5 == 0) {
            ToolRun rebuilt;
            {
                InDir in(image_.path());
                rebuilt = RunHere(tool::RunRebuild);
            }
            if (rebuilt.status != tool::kExitOk) return fail("rebuild before the first open: " + rebuilt.out + rebuilt.err);
            size_t at = rebuilt.out.find("rebuilt ");
            size_t colon = at == std::string::npos ? at : rebuilt.out.find(": ", at);
            if (colon == std::string::npos) return fail("rebuild said no count: " + rebuilt.out);
            rebuiltLive = std::strtol(rebuilt.out.c_str() + colon + 2, nullptr, 10);
        }
        Pair cut{image_.path()};
        if (!cut.Open()) return fail("the pair does not open: ISMErr " + std::to_string(ISMErr) + "/" +
                                     std::to_string(ISMIdxErr) + " errno " + std::to_string(ISMSysErr));
        State got = Snapshot(cut.h);
        if (rec.sync && !(viewed == got))
            return fail("a reader before the first open saw another pair than the open makes:" +
                        Difference(got, viewed));
        if (rebuiltLive >= 0 && rebuiltLive != static_cast<long>(got.live.size()))
            return fail("rebuild before the first open counted " + std::to_string(rebuiltLive) +
                        " live records, the open then holds " + std::to_string(got.live.size()));
        if (!rec.sync) {
            std::string wrong = Plausible(rec, inFlight ? done + 1 : done, got);
            if (!wrong.empty()) {
                cut.Close();
                return fail(wrong);
            }
            cut.Close();
            ToolRun check = Check(image_.path());
            if (check.status != tool::kExitOk) {
                // Sync off promises no more: the marker's name need not have
                // reached the disk, and the open may keep an index that
                // disagrees with the data file.  check finds it and rebuild
                // mends it, from the data file, inventing nothing.
                ++known_["damage found by check, mended by rebuild"];
                ToolRun rebuilt;
                {
                    InDir in(image_.path());
                    rebuilt = RunHere(tool::RunRebuild);
                }
                if (rebuilt.status != tool::kExitOk) return fail("rebuild: " + rebuilt.out + rebuilt.err);
                check = Check(image_.path());
                if (check.status != tool::kExitOk) return fail("check after rebuild: " + check.out + check.err);
                if (!cut.Open()) return fail("the pair does not open after rebuild");
                wrong = Plausible(rec, inFlight ? done + 1 : done, Snapshot(cut.h));
                cut.Close();
                if (!wrong.empty()) return fail("after rebuild: " + wrong);
            }
            if (!cut.Open()) return fail("the pair does not open a second time");
            std::string unsound = BehavesSoundly(cut, rec.seed ^ static_cast<uint64_t>(at.event), input_.path());
            cut.Close();
            if (!unsound.empty()) return fail(unsound);
            check = Check(image_.path());
            if (check.status != tool::kExitOk) return fail("check after the next operations: " + check.out + check.err);
            return;
        }
        size_t match;
        // The change log as the open left it, against the operations.
        auto logWrong = [&](bool happened) { return LogHolds(rec, done, inFlight, happened, LogOf(image_.path())); };
        if (got == rec.after[done]) match = done;
        else if (inFlight && got == rec.after[done + 1]) match = done + 1;
        else if (inFlight && DoneAnyway(rec.after[done], rec.ops[done], got)) {
            if (std::string wrong = logWrong(true); !wrong.empty()) {
                cut.Close();
                return fail(wrong);
            }
            // No twin holds that state: the pair is checked whole, and the
            // next operations run as after a cut with sync off.
            ++known_["a change whose sync failed, cut before it returned, found done"];
            cut.Close();
            ToolRun check = Check(image_.path());
            if (check.status != tool::kExitOk) return fail("check: " + check.out + check.err);
            if (!cut.Open()) return fail("the pair does not open a second time");
            std::string unsound = BehavesSoundly(cut, rec.seed ^ static_cast<uint64_t>(at.event), input_.path());
            cut.Close();
            if (!unsound.empty()) return fail(unsound);
            return;
        } else {
            cut.Close();
            std::string known = KnownFault(rec, done, inFlight, got);
            if (!known.empty()) ++known_[known];
            if (known.empty() || Strict())
                return fail("it does not hold what was acknowledged:" + Difference(rec.after[done], got) +
                            (known.empty() ? "" : " (" + known + ")"));
            return;
        }
        if (std::string wrong = logWrong(match == done + 1 && !(rec.after[done] == rec.after[done + 1]));
            !wrong.empty()) {
            cut.Close();
            return fail(wrong);
        }
        cut.Close();
        ToolRun check = Check(image_.path());
        if (check.status != tool::kExitOk) return fail("check: " + check.out + check.err);

        twin_.Clear();
        crash::PutBytes(twin_.file("maillst_.DAT"), rec.twin[match].dat);
        crash::PutBytes(twin_.file("maillst_.IDX"), rec.twin[match].idx);
        Pair twin{twin_.path()};
        if (!twin.Open()) return fail("the twin does not open (a fault of the test)");
        if (!cut.Open()) {
            twin.Close();
            return fail("the pair does not open a second time");
        }
        std::string differs = Continue(cut, twin, rec.seed ^ static_cast<uint64_t>(at.event), input_.path());
        cut.Close();
        twin.Close();
        if (!differs.empty()) return fail(differs);
        check = Check(image_.path());
        if (check.status != tool::kExitOk) return fail("check after the next operations: " + check.out + check.err);
    }

    // Every event of a short sequence, three ways.
    void EveryEvent(uint64_t seed, int ops, bool sync, bool stale = false) {
        Recording rec = RecordRun(seed, ops, sync, root_.path(), input_.path(), stale);
        ASSERT_FALSE(HasFailure());
        long last = rec.end.back();
        for (long k = 0; k <= last; ++k) {
            for (PowerCut::Mode m : {PowerCut::LoseAll, PowerCut::KeepAll, PowerCut::KeepSome}) {
                CutPoint at{k, {}};
                at.cut.mode = m;
                at.cut.seed = seed * 7919 + static_cast<uint64_t>(k);
                Verify(rec, at);
            }
        }
    }

    // Drawn events of a long sequence, each a drawn mix.
    void DrawnEvents(uint64_t seed, int ops, int cuts, bool sync) {
        Recording rec = RecordRun(seed, ops, sync, root_.path(), input_.path());
        ASSERT_FALSE(HasFailure());
        std::mt19937_64 rng(seed + 1);
        long last = rec.end.back();
        for (int i = 0; i < cuts; ++i) {
            CutPoint at{static_cast<long>(rng() % static_cast<uint64_t>(last + 1)), {}};
            at.cut.mode = rng() % 4 ? PowerCut::KeepSome : PowerCut::LoseAll;
            at.cut.seed = rng();
            Verify(rec, at);
        }
    }

    static std::vector<uint64_t> Seeds(std::vector<uint64_t> usual, int longCount) {
        if (const char* s = std::getenv("TALLOWAY_POWERCUT_SEED"); s && *s) return {std::strtoull(s, nullptr, 10)};
        if (LongRun())
            for (int i = 0; i < longCount; ++i) usual.push_back(1000 + static_cast<uint64_t>(i));
        return usual;
    }
};

// With sync on: every acknowledged add, update, delete, index change and
// import survives a cut anywhere.
TEST_F(PairPowerCut, ACutAtEveryEventOfAShortSequence) {
    for (uint64_t seed : Seeds({1, 2}, 20)) {
        EveryEvent(seed, LongRun() ? 2 * kShortOps : kShortOps, true);
        root_.Clear();
    }
}

// An old index brought back: the first open mends it, and a cut anywhere
// in the mend (the new index written and synced, the old one kept as .bak,
// the rename, the directory sync) or after it loses none of the records the
// data file held.
TEST_F(PairPowerCut, ACutAtEveryEventOfTheMendOfAnOldIndex) {
    for (uint64_t seed : Seeds({5}, 10)) {
        EveryEvent(seed, LongRun() ? kShortOps : kShortOps / 3, true, true);
        root_.Clear();
    }
}

TEST_F(PairPowerCut, CutsAtDrawnEventsOfALongSequence) {
    for (uint64_t seed : Seeds({11}, 6)) {
        DrawnEvents(seed, LongRun() ? 10 * kLongOps : kLongOps, LongRun() ? 10 * kLongCuts : kLongCuts, true);
        root_.Clear();
    }
}

// With sync off: what survives is up to the system, but the pair opens,
// holds only what it really held, checks whole and goes on soundly.
TEST_F(PairPowerCut, WithSyncOffACutAtEveryEventLeavesASoundPair) {
    for (uint64_t seed : Seeds({3}, 10)) {
        EveryEvent(seed, LongRun() ? 2 * kShortOps : kShortOps, false);
        root_.Clear();
    }
}

TEST_F(PairPowerCut, WithSyncOffCutsAtDrawnEventsOfALongSequence) {
    for (uint64_t seed : Seeds({13}, 4)) {
        DrawnEvents(seed, LongRun() ? 10 * kLongOps : kLongOps, LongRun() ? 10 * kLongCuts : kLongCuts, false);
        root_.Clear();
    }
}

// A session long enough for the journal to fill (512 entries) and be
// checkpointed: the log entries it carried must be in NAME.LOG before it
// lets them go.  A cut at every event around the checkpoint, losing every
// write not synced, leaves every acknowledged add's entry in the log, as it
// was written, and nothing more but the add in flight's.
TEST(PairPowerCutLog, ACutAroundTheJournalsCheckpointKeepsEveryAcknowledgedEntry) {
    ScratchDir root{"powercut-checkpoint"}, image{"powercut-checkpoint-cut"};
    ISMSetSync(true);
    {
        InDir in(root.path());
        int h = ISMCreate("maillst", kRecLen, kKindTag);
        ASSERT_GE(h, 0) << "ISMErr " << ISMErr;
        ASSERT_EQ(ISMClose(h), 0);
    }
    std::mt19937_64 rng(21);
    FileRecordStart(root.path().c_str());
    Pair p{root.path()};
    ASSERT_TRUE(p.Open());
    constexpr int kAdds = 530, kFrom = 505, kTo = 520;   // the checkpoint comes with the 513th
    std::vector<Record> added;
    std::vector<long> acked;   // the event mark when each add returned
    for (int i = 0; i < kAdds; ++i) {
        added.push_back(DrawRecord(rng));
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(p.h, added.back().data(), &n), 0) << "add " << i;
        acked.push_back(FileRecordMark());
    }
    p.Close();
    const std::vector<LogEntry> written = LogOf(root.path());
    ASSERT_EQ(written.size(), static_cast<size_t>(kAdds));
    for (long k = acked[kFrom]; k <= acked[kTo]; ++k) {
        image.Clear();
        PowerCut cut;
        cut.mode = PowerCut::LoseAll;
        cut.seed = static_cast<uint64_t>(k);
        std::string what;
        ASSERT_EQ(FileRecordCut(k, cut, image.path().c_str(), &what), 0);
        const size_t done = static_cast<size_t>(std::upper_bound(acked.begin(), acked.end(), k) - acked.begin());
        Pair c{image.path()};
        ASSERT_TRUE(c.Open()) << "cut after event " << k << ": ISMErr " << ISMErr;
        const std::vector<LogEntry> log = LogOf(image.path());
        c.Close();
        SCOPED_TRACE("cut after event " + std::to_string(k) + " (" + FileRecordDescribe(k - 1) + "), " +
                     std::to_string(done) + " adds acknowledged");
        ASSERT_GE(log.size(), done);
        EXPECT_LE(log.size(), done + 1);
        for (size_t i = 0; i < log.size() && i < written.size(); ++i)
            EXPECT_TRUE(SameEntry(log[i], written[i])) << EntryText(log[i]) << " is not the " << EntryText(written[i]);
    }
    FileRecordStop();
}

// A log that the open makes (the pair had none): its name reaches the disk
// before any entry counts on it, so a cut that loses every unsynced change
// keeps the entries of the adds acknowledged, also past the journal's
// checkpoint (the 513th add), after which only the log holds the first.
TEST(PairPowerCutLog, ALogTheOpenMadeKeepsItsEntriesAtACut) {
    ScratchDir root{"powercut-newlog"}, image{"powercut-newlog-cut"};
    ISMSetSync(true);
    ISMSetLog(false);
    {
        InDir in(root.path());
        int h = ISMCreate("maillst", kRecLen, kKindTag);
        ASSERT_GE(h, 0) << "ISMErr " << ISMErr;
        ASSERT_EQ(ISMClose(h), 0);
    }
    ISMSetLog(true);
    ASSERT_FALSE(crash::Exists(root.file("maillst_.LOG")));
    std::mt19937_64 rng(22);
    FileRecordStart(root.path().c_str());
    Pair p{root.path()};
    ASSERT_TRUE(p.Open());
    constexpr int kAdds = 520;
    for (int i = 0; i < kAdds; ++i) {
        Record r = DrawRecord(rng);
        int32_t n = -1;
        ASSERT_EQ(ISMAddRec(p.h, r.data(), &n), 0);
    }
    const long end = FileRecordMark();
    image.Clear();
    PowerCut cut;
    cut.mode = PowerCut::LoseAll;
    std::string what;
    ASSERT_EQ(FileRecordCut(end, cut, image.path().c_str(), &what), 0);
    p.Close();
    FileRecordStop();
    Pair c{image.path()};
    ASSERT_TRUE(c.Open()) << "ISMErr " << ISMErr;
    EXPECT_EQ(Snapshot(c.h).live.size(), static_cast<size_t>(kAdds));
    c.Close();
    EXPECT_EQ(LogOf(image.path()).size(), static_cast<size_t>(kAdds)) << what;
}

}  // namespace

namespace {

// The same with the index written behind (ISMSetWriteBehind): the index
// file of the open pair lags its data file by the operations since its
// blocks were last written out, and a cut loses those blocks.  The marker
// has the open mend the index from the data file, so nothing acknowledged
// is lost all the same.
class PairPowerCutBehind : public PairPowerCut {
protected:
    void SetUp() override { ISMSetWriteBehind(true); }
    void TearDown() override {
        ISMSetWriteBehind(false);
        PairPowerCut::TearDown();
    }
};

TEST_F(PairPowerCutBehind, ACutAtEveryEventOfAShortSequence) {
    for (uint64_t seed : Seeds({21}, 10)) {
        EveryEvent(seed, LongRun() ? 2 * kShortOps : kShortOps, true);
        root_.Clear();
    }
}

TEST_F(PairPowerCutBehind, CutsAtDrawnEventsOfALongSequence) {
    for (uint64_t seed : Seeds({23}, 6)) {
        DrawnEvents(seed, LongRun() ? 10 * kLongOps : kLongOps, LongRun() ? 10 * kLongCuts : kLongCuts, true);
        root_.Clear();
    }
}

TEST_F(PairPowerCutBehind, WithSyncOffCutsAtDrawnEventsOfALongSequence) {
    for (uint64_t seed : Seeds({25}, 4)) {
        DrawnEvents(seed, LongRun() ? 10 * kLongOps : kLongOps, LongRun() ? 10 * kLongCuts : kLongCuts, false);
        root_.Clear();
    }
}

}  // namespace
