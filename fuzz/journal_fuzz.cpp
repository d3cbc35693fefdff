// journal_fuzz.cpp - arbitrary changes to the slot journal a crash left,
// replayed by the next open.
//
// The leftovers of one crash are made once: a pair of five records with
// the change log on, a session with sync on that updates, adds and deletes
// and is cut off before its close (the data file as it stood before the
// session, the index file, the journal and the marker as the session left
// them).  Input: a script byte, then patches, each three bytes of offset
// (modulo the journal's length), a length byte (its low five bits) and that
// many bytes written over the journal there.  Script bit 0 reseals the
// header's crc and that of every entry with its magic, as a forger who
// knows the layout would, so that the checks behind the crcs are reached;
// bit 1 leaves the marker out; bit 2 puts a log of the session's entries
// beside the pair, cut after its first entry (the rest must come back from
// the journal's copies).  Then the pair is opened: it must open or fail
// cleanly, every slot must read, its index must check whole, and its log
// must read.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

#include "fuzz/require.h"
#include "fuzz/scratch.h"
#include "index/index.h"
#include "isam/change_log.h"
#include "isam/isam.h"

namespace {

constexpr int kRecLen = 158;
constexpr size_t kHead = 512;
constexpr size_t kLogRoom = 2 * kRecLen + 256;
constexpr size_t kEntry = 28 + kRecLen + kLogRoom;

const char* const kDat = "maillst_.DAT";
const char* const kIdx = "maillst_.IDX";
const char* const kLog = "maillst_.LOG";
const char* const kJournal = "maillst_.DAT.slot";
const char* const kMarker = "maillst_.IDX.dirty";

std::vector<uint8_t> Slurp(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Crash {
    std::vector<uint8_t> dat, idx, journal, log;
    long firstEntry = 0;   // the length of the log's first entry
};
Crash g_crash;

std::vector<uint8_t> Record(int i, const char* what) {
    std::vector<uint8_t> r(kRecLen, ' ');
    std::snprintf(reinterpret_cast<char*>(r.data()), 30, "Person %d %s", i, what);
    r[std::strlen(reinterpret_cast<char*>(r.data()))] = ' ';
    return r;
}

void MakeCrash() {
    ISMSetLog(true);
    ISMSetSync(true);
    ISMSetProgram("fuzz");
    int h = ISMCreate("maillst", kRecLen);
    Require(h >= 0 && ISMAddIndex(h, 0, 20, 1) == 4);
    int32_t n = -1;
    for (int i = 0; i < 5; ++i) Require(ISMAddRec(h, Record(i, "").data(), &n) == 0);
    Require(ISMClose(h) == 0);
    g_crash.dat = Slurp(kDat);
    std::filesystem::remove(kLog);
    h = ISMOpen("maillst");
    Require(h >= 0);
    Require(ISMUpdRec(h, Record(1, "one").data(), 1) == 0);
    Require(ISMAddRec(h, Record(5, "new").data(), &n) == 0);
    Require(ISMDelRec(h, 3) == 0);
    Require(ISMUpdRec(h, Record(2, "two").data(), 2) == 0);
    g_crash.idx = Slurp(kIdx);
    g_crash.journal = Slurp(kJournal);
    Require(ISMClose(h) == 0);
    g_crash.log = Slurp(kLog);
    std::string err;
    long whole = 0;
    Require(ISMLogRead(kLog, [](const LogEntry&) { return false; }, &g_crash.firstEntry, err));
    Require(ISMLogRead(kLog, [](const LogEntry&) { return true; }, &whole, err) && whole > g_crash.firstEntry);
    ISMSetSync(false);
}

void EnterScratch() {
    if (!FuzzEnterScratch("journal")) return;
    MakeCrash();
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Reseal(std::vector<uint8_t>& j) {
    Put32(&j[28], static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), j.data(), 28)));
    for (size_t at = kHead; at + kEntry <= j.size(); at += kEntry) {
        if (std::memcmp(&j[at], "TSJE", 4) != 0) continue;
        const size_t crcAt = at + 24 + kRecLen + std::min<size_t>(Get32(&j[at + 20]), kLogRoom);
        uLong crc = crc32(crc32(0L, Z_NULL, 0), &j[4], 8);
        crc = crc32(crc, &j[at], static_cast<uInt>(crcAt - at));
        Put32(&j[crcAt], static_cast<uint32_t>(crc));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    EnterScratch();
    const uint8_t script = data[0];
    std::vector<uint8_t> j = g_crash.journal;
    for (size_t i = 1; i + 4 <= size;) {
        size_t at = (data[i] | size_t{data[i + 1]} << 8 | size_t{data[i + 2]} << 16) % j.size();
        size_t n = std::min<size_t>(data[i + 3] & 0x1F, size - i - 4);
        i += 4;
        n = std::min(n, j.size() - at);
        std::memcpy(&j[at], data + i, n);
        i += n;
    }
    if (script & 1) Reseal(j);
    FuzzWriteFile(kDat, g_crash.dat.data(), g_crash.dat.size());
    FuzzWriteFile(kIdx, g_crash.idx.data(), g_crash.idx.size());
    FuzzWriteFile(kJournal, j.data(), j.size());
    std::filesystem::remove(std::string(kJournal) + ".bad");
    if (script & 2) std::filesystem::remove(kMarker);
    else FuzzWriteFile(kMarker, nullptr, 0);
    if (script & 4) FuzzWriteFile(kLog, g_crash.log.data(), static_cast<size_t>(g_crash.firstEntry));
    else std::filesystem::remove(kLog);

    int h = ISMOpen("maillst");
    if (h >= 0) {
        Require(ISMJournalDamage(h) >= 0);
        std::vector<uint8_t> rec(kRecLen);
        for (int32_t r = 0; r < 8; ++r) ISMReadRec(h, rec.data(), r);
        // The journal as the crash left it gives back every change.
        if (size == 1 && !(script & 2)) {
            Require(ISMJournalDamage(h) == 0);
            Require(ISMReadRec(h, rec.data(), 1) == 0 && rec == Record(1, "one"));
            Require(ISMReadRec(h, rec.data(), 5) == 0 && rec == Record(5, "new"));
            Require(ISMReadRec(h, rec.data(), 3) == 0 && rec == std::vector<uint8_t>(kRecLen, 0));
        }
        IdxCheckReport rep{};
        Require(IDXCheckFile(ISMIndexSlot(h), &rep) == 0);
        Require(ISMClose(h) == 0);
    }
    std::string err;
    long good = -1;
    long entries = 0;
    Require(ISMLogRead(kLog, [&](const LogEntry&) { return ++entries, true; }, &good, err));
    // The log cut after its first entry gets the rest back from the journal.
    if (size == 1 && script == 4) Require(entries == 4);
    return 0;
}
