// log_fuzz.cpp - arbitrary bytes as a pair's change log.
//
// Input: a script byte, a byte that shapes the file, then the log's bytes.
// Script bit 0 takes the bytes for bodies rather than a whole file: each a
// two-byte length and that many bytes, framed here as a writer frames an
// entry (magic, length, crc, the length again), so that the body decoding
// (the packed images among it) is reached behind a sound crc.  The second
// byte's low seven bits times 7 are zeros put after the last byte (the room
// a killed writer leaves); its bit 7 cuts the last (script >> 4) bytes
// before them (a torn append).
//
// The file is read entry by entry (ISMLogRead), every entry read is framed
// again and must read back as the same entry; then a pair (classic, or a
// wide record with script bit 1) is opened with the file as its log, which
// looks for the last entry from the end, cuts a torn tail, and with script
// bit 2 adds a record, whose entry must then follow the entries the log
// held.  The companion tool's history shows the entries first; with
// script bit 5 the log is rewritten keeping every entry before the open.  Nothing
// may crash, hang or touch memory it does not own.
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
#include "isam/change_log.h"
#include "fuzz/scratch.h"
#include "isam/isam.h"
#include "maillist/pair_kind.h"
#include "tools/tool.h"

namespace {

constexpr int kClassic = 158;
constexpr int kLong = maillist::kWideRecLen;

std::string Slurp(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A pair of each record length with a few records, made once; every input
// starts again from its files.
struct Pair {
    std::string dat, idx;
};
Pair g_pairs[2];

void MakePair(int which, int recLen, uint32_t kindTag) {
    std::filesystem::remove("pair____.DAT");
    std::filesystem::remove("pair____.IDX");
    std::filesystem::remove("pair____.LOG");
    ISMSetLog(false);
    int h = ISMCreate("pair", recLen, kindTag);
    Require(h >= 0);
    std::vector<uint8_t> rec(static_cast<size_t>(recLen), ' ');
    for (int i = 0; i < 4; ++i) {
        rec[0] = static_cast<uint8_t>('a' + i);
        int32_t n = -1;
        Require(ISMAddRec(h, rec.data(), &n) == 0);
    }
    Require(ISMClose(h) == 0);
    g_pairs[which] = {Slurp("pair____.DAT"), Slurp("pair____.IDX")};
}

void EnterScratch() {
    if (!FuzzEnterScratch("log")) return;
    ISMSetSync(false);
    ISMSetProgram("fuzz");
    MakePair(0, kClassic, 0);
    MakePair(1, kLong, maillist::KindTag(maillist::kWideKind));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The bodies of the input framed one after the other.
std::vector<uint8_t> Frames(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    while (n >= 2) {
        size_t len = std::min<size_t>(p[0] | size_t{p[1]} << 8, n - 2);
        p += 2, n -= 2;
        const size_t start = out.size();
        out.insert(out.end(), {'T', 'L', 'G', '1'});
        Put32(out, static_cast<uint32_t>(len));
        out.insert(out.end(), p, p + len);
        Put32(out, static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), out.data() + start,
                                               static_cast<uInt>(out.size() - start))));
        Put32(out, static_cast<uint32_t>(len + 16));
        p += len, n -= len;
    }
    return out;
}

bool Same(const LogEntry& a, const LogEntry& b) {
    return a.time == b.time && a.seq == b.seq && a.op == b.op && a.user == b.user && a.program == b.program &&
           a.recNo == b.recNo && a.before == b.before && a.after == b.after && a.note == b.note;
}

std::vector<LogEntry> ReadLog(long* good) {
    std::vector<LogEntry> out;
    std::string err;
    Require(ISMLogRead("pair____.LOG", [&](const LogEntry& e) { return out.push_back(e), true; }, good, err));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    EnterScratch();
    const uint8_t script = data[0], shape = data[1];
    std::vector<uint8_t> log = script & 1 ? Frames(data + 2, size - 2) : std::vector<uint8_t>(data + 2, data + size);
    if (shape & 0x80) log.resize(log.size() - std::min<size_t>(log.size(), script >> 4));
    log.resize(log.size() + size_t{shape & 0x7Fu} * 7, 0);

    const Pair& pair = g_pairs[(script >> 1) & 1];
    const int recLen = script & 2 ? kLong : kClassic;
    FuzzWriteFile("pair____.DAT", pair.dat.data(), pair.dat.size());
    FuzzWriteFile("pair____.IDX", pair.idx.data(), pair.idx.size());
    FuzzWriteFile("pair____.LOG", log.data(), log.size());

    long good = -1;
    const std::vector<LogEntry> entries = ReadLog(&good);
    Require(good >= 0 && static_cast<size_t>(good) <= log.size());
    for (const LogEntry& e : entries) {
        const std::vector<uint8_t> frame = ISMLogFrame(e);
        FuzzWriteFile("again.LOG", frame.data(), frame.size());
        std::vector<LogEntry> back;
        std::string err;
        long whole = -1;
        Require(ISMLogRead("again.LOG", [&](const LogEntry& b) { return back.push_back(b), true; }, &whole, err));
        Require(back.size() == 1 && Same(back[0], e) && whole == static_cast<long>(frame.size()));
    }
    // The companion tool's history shows every entry read, in the format
    // of script bits 3-4, the images as records of the pair's kind.
    static std::FILE* sink = std::fopen("/dev/null", "w");
    tool::Io io{sink, sink, nullptr};
    tool::Options opt;
    opt.base = "pair";
    static const char* const kFormats[] = {"text", "csv", "json", "text"};
    opt.historyFormat = kFormats[(script >> 3) & 3];
    Require(tool::RunHistory(opt, io) == 0);

    // Script bit 5: the log rewritten keeping every entry (a compaction
    // that drops none) is a whole log of the same entries.
    if (script & 0x20) {
        std::string err;
        Require(ISMLogRewrite("pair____.LOG", -1, [](LogEntry&) { return true; }, err));
        const std::vector<LogEntry> again = ReadLog(&good);
        Require(again.size() == entries.size());
        for (size_t i = 0; i < again.size(); ++i) Require(Same(again[i], entries[i]));
        Require(good == static_cast<long>(std::filesystem::file_size("pair____.LOG")));
        log.resize(static_cast<size_t>(good));
    }

    // Whether the log was whole: its entries up to where only zeros follow.
    bool whole = true;
    for (size_t i = static_cast<size_t>(good); i < log.size() && whole; ++i) whole = log[i] == 0;

    ISMSetLog(true);
    int h = ISMOpen("pair");
    if (h >= 0) {
        if (script & 4) {
            std::vector<uint8_t> rec(static_cast<size_t>(recLen), 'z');
            int32_t n = -1;
            const bool added = ISMAddRec(h, rec.data(), &n) == 0;
            Require(ISMClose(h) == 0);
            const std::vector<LogEntry> after = ReadLog(&good);
            // The open keeps the sound entries (all but a last one whose
            // operation the data file does not show) and the add's follows.
            if (whole && added) {
                Require(after.size() == entries.size() + 1 || (!entries.empty() && after.size() == entries.size()));
                const LogEntry& last = after.back();
                Require(last.op == 'A' && last.recNo == n && last.after == rec);
                for (size_t i = 0; i + 1 < after.size(); ++i) Require(Same(after[i], entries[i]));
                // Its number follows the last kept entry's; a last entry
                // taken back gives its number to the add.
                const uint32_t want = after.size() == entries.size() + 1 ? (entries.empty() ? 0 : entries.back().seq) + 1
                                                                         : entries.back().seq;
                Require(last.seq == want);
                Require(good == static_cast<long>(std::filesystem::file_size("pair____.LOG")));
            }
        } else {
            Require(ISMClose(h) == 0);
        }
    }
    ISMSetLog(false);
    return 0;
}
