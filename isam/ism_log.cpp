// ism_log.cpp - the change log (change_log.h): its entries framed and read
// back, written by the record operations, and rewritten whole.
//
// A writer opens the log with the pair (Register) and keeps where its next
// entry goes and the last sequence number.  An operation writes its entry
// (LogScope::Write) before it changes the pair; with sync on the slot
// journal's entry for the operation carries a copy and its sync makes the
// entry durable (else the log is synced itself); if the operation then
// fails, LogScope's destructor cuts the file back.  The entries are copied
// into a shared mapping of the file (FileAppendMapped: no system call for
// most), which leaves zeros past the last entry until the writer lets the
// file end there (LogLetEnd, from the lock's letting go, the checkpoint
// and the close).  The log goes through the file services like the pair's
// own files, so the power-cut recorder and the fault injector see it.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <zlib.h>

#include "isam/change_log.h"
#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

constexpr char kMagic[4] = {'T', 'L', 'G', '1'};
constexpr size_t kFrame = 8;    // magic and length
constexpr size_t kBodyHead = 28;

// Byte 15 of the body: its flags (change_log.h).  kPacked: the record
// images are stored without their runs of blanks.  The other bits are
// kept at zero; a body with one of them set is not one this program reads.
constexpr uint8_t kPacked = 0x01;
// Records from this length on have their images packed: a long record
// (the wide kind's 1536 bytes) is mostly the blanks of its padded fields,
// which would make most of each entry, of its crc and of the log's growth.
// Shorter records' images are stored as they are, so that the entries of
// a classic pair keep the bytes they always had.
constexpr size_t kPackFrom = 512;
// A run of blanks shorter than this stays in the literal bytes around it
// (a run costs a byte, and parts the literal bytes in two).
constexpr size_t kMinRun = 3;
constexpr size_t kMaxImage = 0xFFFF;   // b and a are 16-bit

int g_log = -1;   // -1 until set or read from the environment
std::string g_program = "talloway";

uint64_t Get(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint32_t Crc(const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), p, static_cast<uInt>(n)));
}

const std::string& UserName() {
    static const std::string name = [] {
        if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return std::string(pw->pw_name);
        return "uid " + std::to_string(geteuid());
    }();
    return name;
}

// A packed image (change_log.h, PACKED IMAGES) of n bytes at `in` into
// `out`; false when the tokens overrun their bytes or the image would be
// longer than an image can be.
bool Unpack(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
    size_t length = 0;
    for (size_t i = 0; i < n;) {
        const uint8_t t = in[i++];
        const size_t k = (t & 0x7F) + 1u;
        if (!(t & 0x80)) {
            if (k > n - i) return false;
            i += k;
        }
        length += k;
    }
    if (length > kMaxImage) return false;
    out.resize(length);
    uint8_t* o = out.data();
    for (size_t i = 0; i < n;) {
        const uint8_t t = in[i++];
        const size_t k = (t & 0x7F) + 1u;
        if (t & 0x80) {
            std::memset(o, ' ', k);
        } else {
            std::memcpy(o, in + i, k);
            i += k;
        }
        o += k;
    }
    return true;
}

// The body of a frame, checked; false when it is not a sound entry.
bool Decode(const uint8_t* body, uint32_t len, LogEntry& e) {
    if (len < kBodyHead) return false;
    e.time = static_cast<int64_t>(Get(body, 8));
    e.seq = static_cast<uint32_t>(Get(body + 8, 4));
    e.op = static_cast<char>(body[12]);
    const size_t u = body[13], p = body[14];
    const uint8_t flags = body[15];
    e.recNo = static_cast<int32_t>(Get(body + 16, 4));
    const size_t b = Get(body + 20, 2), a = Get(body + 22, 2), n = Get(body + 24, 4);
    if (kBodyHead + u + p + b + a + n != len) return false;
    if (std::strchr("AUDI", e.op) == nullptr || e.op == 0) return false;
    if (flags & ~kPacked) return false;
    const char* at = reinterpret_cast<const char*>(body + kBodyHead);
    e.user.assign(at, u), at += u;
    e.program.assign(at, p), at += p;
    const auto* image = reinterpret_cast<const uint8_t*>(at);
    if (flags & kPacked) {
        if (!Unpack(image, b, e.before) || !Unpack(image + b, a, e.after)) return false;
    } else {
        e.before.assign(image, image + b);
        e.after.assign(image + b, image + b + a);
    }
    at += b + a;
    e.note.assign(at, n);
    return true;
}

// Whether `f` is one whole, sound frame (its entry decoded into e).
bool SoundFrame(const std::vector<uint8_t>& f, LogEntry& e) {
    if (f.size() < kFrame + 4 || std::memcmp(f.data(), kMagic, 4) != 0) return false;
    const uint32_t len = static_cast<uint32_t>(Get(f.data() + 4, 4));
    if (len > kLogBodyMax || f.size() != kFrame + len + 8) return false;
    if (Get(f.data() + kFrame + len, 4) != Crc(f.data(), kFrame + len)) return false;
    if (Get(f.data() + kFrame + len + 4, 4) != f.size()) return false;
    return Decode(f.data() + kFrame, len, e);
}

// The bytes of fd read backwards from `end` in pieces: `each` gets the
// piece's offset and bytes and returns false to stop.  A file cut shorter
// meanwhile (its writer let it end after its last entry) is read from its
// new end.  False for a failed read.
constexpr long kPiece = 64 * 1024;
template <typename Each>
bool Backwards(int fd, long from, long end, Each each) {
    static thread_local std::vector<uint8_t> buf(kPiece);
    while (end > from) {
        const long at = std::max(from, end - kPiece);
        const int n = static_cast<int>(end - at);
        const int got = FileReadAt(fd, static_cast<uint32_t>(at), buf.data(), n);
        if (got < 0) return false;
        if (got < n) {
            end = at + got;
            continue;
        }
        if (!each(at, buf.data(), n)) return true;
        end = at;
    }
    return true;
}

// The end of fd's bytes before the run of zeros it ends in (a log a writer
// has open, or left at a crash, ends in zeros past its last entry: the
// room its appends go into), or -1 for a failed read.
long BeforeZeros(int fd, long size) {
    long end = 0;
    const bool read = Backwards(fd, 0, size, [&](long at, const uint8_t* p, int n) {
        for (int i = n; i-- > 0;)
            if (p[i] != 0) return end = at + i + 1, false;
        return true;
    });
    return read ? end : -1;
}

// Reads the frame at `offset` of fd: 1 with the entry and its length, 0 at
// a clean end (the file's end, or nothing but zeros up to it), -1 for a
// torn or damaged frame, -2 for a failed read.
int ReadFrame(int fd, long size, long offset, LogEntry& e, long& length) {
    if (offset == size) return 0;
    uint8_t head[kFrame] = {};
    const int want = static_cast<int>(std::min<long>(size - offset, kFrame));
    const int got = FileReadAt(fd, static_cast<uint32_t>(offset), head, want);
    // Nothing there: the file was cut to end here while it was read.
    if (got == 0) return 0;
    if (got != want) return got < 0 ? -2 : -1;
    if (ism::AllZero(head, static_cast<int>(kFrame))) {
        const long zerosFrom = BeforeZeros(fd, size);
        return zerosFrom < 0 ? -2 : zerosFrom <= offset ? 0 : -1;
    }
    if (want < static_cast<int>(kFrame)) return -1;
    const uint32_t len = static_cast<uint32_t>(Get(head + 4, 4));
    if (std::memcmp(head, kMagic, 4) != 0 || len > kLogBodyMax) return -1;
    length = static_cast<long>(kFrame + len + 8);
    if (size - offset < length) return -1;
    std::vector<uint8_t> buf(static_cast<size_t>(length));
    const int whole = FileReadAt(fd, static_cast<uint32_t>(offset), buf.data(), static_cast<int>(length));
    if (whole != length) return whole < 0 ? -2 : -1;
    return SoundFrame(buf, e) ? 1 : -1;
}

}  // namespace

void ISMSetLog(bool on) { g_log = on ? 1 : 0; }

bool ISMLogOn() {
    if (g_log < 0) {
        const char* v = std::getenv("TALLOWAY_LOG");
        bool on = true;
        if (v && !ISMParseSync(v, &on)) on = true;   // the same words as sync
        g_log = on ? 1 : 0;
    }
    return g_log == 1;
}

void ISMSetProgram(const char* program) { g_program = program ? program : ""; }

std::string ISMLogName(const char* base) {
    char name[ISM_NAME_SIZE];
    ISMFileName(name, base, "LOG");
    return name;
}

namespace {

void PutAt(uint8_t*& p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}
void CopyAt(uint8_t*& p, const void* from, size_t n) {
    if (n) std::memcpy(p, from, n);
    p += n;
}

// The fields of one entry, as the record operations have them at hand.
struct FrameOf {
    int64_t time;
    uint32_t seq;
    char op;
    const std::string& user;
    const std::string& program;
    int32_t recNo;
    const uint8_t* before;
    size_t beforeLen;
    const uint8_t* after;
    size_t afterLen;
    const std::string& note;
};

// Literal bytes as tokens of at most 128.
void PutLiteral(uint8_t*& p, const uint8_t* from, size_t n) {
    while (n > 0) {
        const size_t k = std::min<size_t>(n, 128);
        *p++ = static_cast<uint8_t>(k - 1);
        CopyAt(p, from, k);
        from += k;
        n -= k;
    }
}

// The end of the run of blanks that begins at `at`, 32 and then eight
// bytes at a time while it lasts (the padding of a field is a long run).
size_t BlanksEnd(const uint8_t* in, size_t at, size_t n) {
    static constexpr char kBlanks32[] = "                                ";
    while (n - at >= 32 && std::memcmp(in + at, kBlanks32, 32) == 0) at += 32;
    while (n - at >= 8 && std::memcmp(in + at, kBlanks32, 8) == 0) at += 8;
    while (at < n && in[at] == ' ') ++at;
    return at;
}

// The image of n bytes at `in` packed into `p` (change_log.h, PACKED
// IMAGES), if it takes no more than `room` bytes; false (p where it was)
// when it would take more.
bool PackImage(uint8_t*& p, const uint8_t* in, size_t n, size_t room) {
    uint8_t* const start = p;
    for (size_t i = 0; i < n;) {
        // The next run of blanks worth a token (or one the image ends in).
        size_t at = n, end = n;
        for (size_t from = i; from < n;) {
            const void* blank = std::memchr(in + from, ' ', n - from);
            if (!blank) break;
            const size_t b = static_cast<size_t>(static_cast<const uint8_t*>(blank) - in);
            const size_t e = BlanksEnd(in, b, n);
            if (e - b >= kMinRun || e == n) {
                at = b, end = e;
                break;
            }
            from = e;
        }
        PutLiteral(p, in + i, at - i);
        for (size_t k = end - at; k > 0;) {
            const size_t run = std::min<size_t>(k, 128);
            *p++ = static_cast<uint8_t>(0x80 | (run - 1));
            k -= run;
        }
        if (static_cast<size_t>(p - start) > room) {
            p = start;
            return false;
        }
        i = end;
    }
    return true;
}

// Both images of the entry packed into a buffer kept from one entry to
// the next, pointed to by before/after with their packed lengths; false
// (nothing changed) when packing would make either longer than it is.
[[gnu::noinline]] bool PackImages(const FrameOf& f, const uint8_t*& before, size_t& b, const uint8_t*& after,
                                  size_t& a) {
    // Room for a packing that overruns before it gives up: at any point an
    // image's tokens exceed the bytes they stand for by at most n / 128 + 3
    // (a literal token per 128 bytes and per piece of literals, each piece
    // but the last followed by a run token that saves two or more).
    thread_local std::vector<uint8_t> packed;
    const size_t room = f.beforeLen + f.afterLen + f.beforeLen / 128 + f.afterLen / 128 + 8;
    if (packed.size() < room) packed.resize(room);
    uint8_t* p = packed.data();
    if (!PackImage(p, f.before, f.beforeLen, f.beforeLen)) return false;
    uint8_t* const mid = p;
    if (!PackImage(p, f.after, f.afterLen, f.afterLen)) return false;
    before = packed.data(), b = static_cast<size_t>(mid - packed.data());
    after = mid, a = static_cast<size_t>(p - mid);
    return true;
}

// The frame of an entry made in `out` (its bytes replaced), in one piece:
// every operation writes one, and building it from an entry's strings and
// vectors cost more than the crc.  Images of a long record are packed
// (kPackFrom) unless packing would make either longer than it is; they are
// packed into a buffer kept from one entry to the next, so that `out` is
// only ever made as long as the frame (a vector made longer is zero-filled).
void MakeFrame(const FrameOf& f, std::vector<uint8_t>& out) {
    const size_t u = std::min<size_t>(f.user.size(), 255), pr = std::min<size_t>(f.program.size(), 255);
    const uint8_t* before = f.before;
    const uint8_t* after = f.after;
    size_t b = f.beforeLen, a = f.afterLen;
    const bool isPacked = std::max(b, a) >= kPackFrom && PackImages(f, before, b, after, a);
    const size_t body = kBodyHead + u + pr + b + a + f.note.size();
    out.resize(kFrame + body + 8);
    uint8_t* p = out.data();
    CopyAt(p, kMagic, 4);
    PutAt(p, body, 4);
    PutAt(p, static_cast<uint64_t>(f.time), 8);
    PutAt(p, f.seq, 4);
    *p++ = static_cast<uint8_t>(f.op);
    *p++ = static_cast<uint8_t>(u);
    *p++ = static_cast<uint8_t>(pr);
    *p++ = isPacked ? kPacked : 0;
    PutAt(p, static_cast<uint32_t>(f.recNo), 4);
    PutAt(p, b, 2);
    PutAt(p, a, 2);
    PutAt(p, f.note.size(), 4);
    CopyAt(p, f.user.data(), u);
    CopyAt(p, f.program.data(), pr);
    CopyAt(p, before, b);
    CopyAt(p, after, a);
    CopyAt(p, f.note.data(), f.note.size());
    PutAt(p, Crc(out.data(), kFrame + body), 4);
    PutAt(p, out.size(), 4);   // the frame's length again, to find the last one from the end
}

}  // namespace

std::vector<uint8_t> ISMLogFrame(const LogEntry& e) {
    std::vector<uint8_t> out;
    MakeFrame({e.time, e.seq, e.op, e.user, e.program, e.recNo, e.before.data(), e.before.size(), e.after.data(),
               e.after.size(), e.note},
              out);
    return out;
}

bool ISMLogRead(const std::string& path, const std::function<bool(const LogEntry&)>& each, long* good,
                std::string& err) {
    if (good) *good = 0;
    if (!FileExists(path.c_str())) return true;
    int fd = FileOpenRead(path.c_str());
    if (fd < 0) {
        err = path + ": " + std::strerror(FileLastError());
        return false;
    }
    const long size = FileSize(fd);
    long at = 0;
    bool ok = size >= 0;
    LogEntry e;
    while (ok) {
        long length = 0;
        const int r = ReadFrame(fd, size, at, e, length);
        if (r == -2) {
            err = path + ": " + std::strerror(FileLastError());
            ok = false;
        }
        if (r <= 0) break;
        at += length;
        if (!each(e)) break;
    }
    if (good) *good = at;
    FileClose(fd);
    return ok;
}

namespace ism {

namespace {

// The last sound entry of an open log, its end, and the end of the file.
struct Tail {
    long end = 0;
    uint32_t seq = 0;
    bool any = false;
    LogEntry last;
    long lastAt = 0;
};

Tail ScanLog(int fd) {
    Tail t;
    const long size = FileSize(fd);
    LogEntry e;
    // A sound last frame, found from its length where the bytes end (the
    // file's end, or where the zeros past the last entry begin): the log
    // ends cleanly there (the usual case, and an open needs no more).  The
    // length's last bytes may be zeros themselves, so the frame may end up
    // to three bytes past the last byte that is not.
    const long data = size >= 16 ? BeforeZeros(fd, size) : -1;
    for (long end = data; data >= 16 && end <= std::min(size, data + 3); ++end) {
        uint8_t trailer[4];
        if (FileReadAt(fd, static_cast<uint32_t>(end - 4), trailer, 4) != 4) break;
        const long length = static_cast<long>(Get(trailer, 4));
        long got = 0;
        if (length >= 16 && length <= end && ReadFrame(fd, end, end - length, e, got) == 1 && got == length) {
            t.end = end, t.seq = e.seq, t.any = true, t.lastAt = end - length;
            t.last = std::move(e);
            return t;
        }
    }
    // Else a torn or damaged tail: the sound entries from the start.
    for (long length = 0; size >= 0 && ReadFrame(fd, size, t.end, e, length) == 1; t.end += length) {
        t.seq = e.seq;
        t.any = true;
        t.lastAt = t.end;
        t.last = std::move(e);
    }
    return t;
}

// Whether the last entry's operation reached the data file (a crash may
// have come between the entry and the operation).
bool Happened(const LogEntry& e, int dataFd, int recLen) {
    if (e.op == 'I' || e.recNo < 0) return true;
    std::vector<uint8_t> slot(static_cast<size_t>(recLen));
    const long at = static_cast<long>(e.recNo) * recLen;
    const long size = FileSize(dataFd);
    const bool there = size >= at + recLen &&
                       FileReadAt(dataFd, static_cast<uint32_t>(at), slot.data(), recLen) == recLen;
    if (e.op == 'D') return !there || AllZero(slot.data(), recLen);
    return there && e.after.size() == slot.size() && std::memcmp(e.after.data(), slot.data(), slot.size()) == 0;
}

}  // namespace

void LogOpen(int handle) {
    PairState& st = PairStates[static_cast<size_t>(handle)];
    if (!ISMLogOn() || st.dat.size() < 4) return;
    st.log = LogNameFor(st.dat);
    const bool made = !FileExists(st.log.c_str());
    int fd = made ? FileCreate(st.log.c_str()) : FileOpen(st.log.c_str());
    // A new log's name reaches the disk before any entry is written to it:
    // the journal lets go of the entries it carried once their bytes are
    // synced, and bytes under a name a power cut takes away are lost.
    if (fd >= 0 && made && ISMSyncOn() && FileSyncDir(st.log.c_str()) != 0) {
        FileClose(fd);
        fd = -1;
    }
    if (fd < 0) {
        st.logFailed = true;   // every change is refused: it could not be logged
        return;
    }
    Tail t = ScanLog(fd);
    const IsmFile& f = IsmFileTable[static_cast<size_t>(handle)];
    long end = t.end;
    if (t.any && !Happened(t.last, f.dataHandle, st.recLen)) end = t.lastAt, t.seq = t.last.seq - 1;
    if (end != FileSize(fd) && FileTruncate(fd, end) != 0) {
        FileClose(fd);
        st.logFailed = true;
        return;
    }
    st.logFd = fd;
    st.logEnd = static_cast<uint32_t>(end);
    st.logSeq = t.seq;
}

bool LogTakeFrames(const std::string& path, const std::map<uint32_t, std::vector<uint8_t>>& frames) {
    // The carried entries from the first number on, as long as the numbers
    // follow each other (and each frame is sound).
    std::vector<uint8_t> tail;
    const uint32_t first = frames.empty() ? 0 : frames.begin()->first;
    uint32_t want = first;
    LogEntry e;
    for (const auto& [seq, frame] : frames) {
        if (seq != want || !SoundFrame(frame, e) || e.seq != seq) break;
        tail.insert(tail.end(), frame.begin(), frame.end());
        ++want;
    }
    if (tail.empty()) return true;
    const bool made = !FileExists(path.c_str());
    int fd = made ? FileCreate(path.c_str()) : FileOpen(path.c_str());
    if (fd < 0 || (made && FileSyncDir(path.c_str()) != 0)) {
        if (fd >= 0) FileClose(fd);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { FileClose(fd); }
    } closer{fd};
    const long size = FileSize(fd);
    if (size < 0) return false;
    // The log's sound entries: those before the first carried number stay
    // as they are; from there on the journal's copies stand, then what the
    // log holds after them (the entry of the operation in flight, which
    // LogOpen judges).
    long at = 0, from = -1, length = 0;
    std::vector<uint8_t> buf;
    for (int r; (r = ReadFrame(fd, size, at, e, length)) != 0; at += length) {
        if (r == -2) return false;
        if (r < 0) break;
        if (from < 0 && e.seq >= first) from = at;
        if (e.seq == want) {
            buf.resize(static_cast<size_t>(length));
            if (FileReadAt(fd, static_cast<uint32_t>(at), buf.data(), static_cast<int>(length)) != length) return false;
            tail.insert(tail.end(), buf.begin(), buf.end());
            ++want;
        }
    }
    if (from < 0) from = at;
    // Nothing to do when the log holds just that already.
    if (size - from == static_cast<long>(tail.size())) {
        buf.resize(tail.size());
        if (FileReadAt(fd, static_cast<uint32_t>(from), buf.data(), static_cast<int>(buf.size())) ==
                static_cast<int>(buf.size()) &&
            buf == tail)
            return true;
    }
    const int n = static_cast<int>(tail.size());
    return FileWriteAt(fd, static_cast<uint32_t>(from), tail.data(), n) == n &&
           FileTruncate(fd, from + n) == 0 && FileSync(fd) == 0;
}

void LogRevalidate(int handle) {
    PairState& st = PairStates[static_cast<size_t>(handle)];
    if (st.logFd <= 0 || !FileUnlinked(st.logFd)) return;
    // Rewritten by a compaction or an erasure while the pair was open: go
    // on at the end of the new file.
    FileClose(st.logFd);
    st.logFd = 0;
    LogOpen(handle);
}

void LogLetEnd(int handle) {
    if (handle < 0 || handle >= MAX_ISM_FILES) return;
    const PairState& st = PairStates[static_cast<size_t>(handle)];
    if (st.logFd <= 0) return;
    // A cut that fails leaves zeros past the last entry, which every reader
    // takes for the end.  The lingering lock's helper calls this too, while
    // the operations' thread may be setting the error globals: it touches
    // none of them (the file services set only their own, each thread's).
    FileEndAt(st.logFd, static_cast<long>(st.logEnd));
}

std::string LogNameFor(const std::string& dat) { return dat.substr(0, dat.size() - 3) + "LOG"; }

LogScope::LogScope(int handle) : handle_(handle) {}

void LogScope::Done() {
    done_ = true;
    PairState& st = PairStates[static_cast<size_t>(handle_)];
    if (!written_ || st.logCarry.empty()) return;
    // No journal entry carried it: the log's own sync makes it durable.
    SavedErrors saved;
    st.logCarry.clear();
    FileSync(st.logFd);
}

LogScope::~LogScope() {
    if (!written_ || done_) return;
    PairState& st = PairStates[static_cast<size_t>(handle_)];
    st.logCarry.clear();
    // The operation did not happen: its entry goes again.  (Should the cut
    // fail, the next open finds the entry's operation missing and cuts it.)
    SavedErrors saved;
    if (FileEndAt(st.logFd, static_cast<long>(start_)) == 0) {
        st.logEnd = start_;
        st.logSeq--;
    }
}

bool LogScope::Write(char op, int32_t recNo, const uint8_t* before, const uint8_t* after, int recLen,
                     const std::string& note) {
    PairState& st = PairStates[static_cast<size_t>(handle_)];
    if (st.logFailed) {
        ISMErr = ISMERR_WRITE;
        ISMSysErr = EACCES;
        return false;
    }
    if (st.logFd <= 0) return true;   // the log is off
    // One buffer for every entry (a frame is a few hundred bytes).
    static thread_local std::vector<uint8_t> frame;
    const uint32_t seq = st.logSeq + 1;
    MakeFrame({static_cast<int64_t>(std::time(nullptr)), seq, op, UserName(), g_program, recNo, before,
               before ? static_cast<size_t>(recLen) : 0, after, after ? static_cast<size_t>(recLen) : 0, note},
              frame);
    const int n = static_cast<int>(frame.size());
    // With sync on and the slot journal holding the operation's slot
    // writes, the entry is not synced here: the journal's entry for the
    // first slot write carries a copy, and its sync makes both durable
    // (ism_journal.cpp, THE CHANGE LOG'S SHARE).  An import's note writes
    // no slot and one too long for the journal's room syncs itself.
    const bool carried = ISMSyncOn() && recNo >= 0 && st.marked &&
                         JournalHolds(IsmFileTable[static_cast<size_t>(handle_)].dataHandle) &&
                         frame.size() <= JournalLogRoom(recLen);
    // The entry is copied into the log's mapping where it can be (no system
    // call; the file is let end after its last entry when the write lock
    // goes, LogLetEnd).
    if (FileAppendMapped(st.logFd, st.logEnd, frame.data(), n) != n ||
        (ISMSyncOn() && !carried && FileSync(st.logFd) != 0)) {
        ISMErr = ISMERR_WRITE;
        ISMSysErr = static_cast<int16_t>(FileLastError());
        SavedErrors saved;
        FileEndAt(st.logFd, static_cast<long>(st.logEnd));   // a part written is taken back
        return false;
    }
    start_ = st.logEnd;
    if (carried) st.logCarry.assign(frame.begin(), frame.end());
    st.logEnd += static_cast<uint32_t>(n);
    st.logSeq = seq;
    written_ = true;
    return true;
}

}  // namespace ism

long ISMLogNote(int handle, char op, const std::string& note) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    ism::WriteGuard writing(f);
    const long at = ism::PairStates[static_cast<size_t>(handle)].logEnd;
    ism::LogScope log(handle);
    if (!log.Write(op, -1, nullptr, nullptr, 0, note)) return -1;
    log.Done();
    return at;
}

void ISMLogTakeBack(int handle, long at) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return;
    ism::PairState& st = ism::PairStates[static_cast<size_t>(handle)];
    if (st.logFd <= 0 || at < 0 || at >= static_cast<long>(st.logEnd)) return;
    ism::WriteGuard writing(f);
    ism::SavedErrors saved;
    if (FileEndAt(st.logFd, at) == 0) {
        st.logEnd = static_cast<uint32_t>(at);
        st.logSeq--;
    }
}

bool ISMLogRewrite(const std::string& path, int lockFd, const std::function<bool(LogEntry&)>& keep,
                   std::string& err) {
    if (lockFd >= 0 && FileLockWrites(lockFd, true, nullptr) != 0) {
        err = "the pair's write lock cannot be taken: " + std::string(std::strerror(errno));
        return false;
    }
    const std::string temp = path + ".new";
    FileDelete(temp.c_str());
    int out = FileCreate(temp.c_str());
    bool ok = out >= 0;
    if (!ok) err = temp + ": " + std::strerror(FileLastError());
    uint32_t at = 0;
    std::string readErr;
    if (ok) {
        ok = ISMLogRead(
            path,
            [&](const LogEntry& e) {
                LogEntry copy = e;
                if (!keep(copy)) return true;
                const std::vector<uint8_t> frame = ISMLogFrame(copy);
                const int n = static_cast<int>(frame.size());
                if (FileWriteAt(out, at, frame.data(), n) != n) {
                    readErr = temp + ": " + std::strerror(FileLastError());
                    return false;
                }
                at += static_cast<uint32_t>(n);
                return true;
            },
            nullptr, err);
        if (ok && !readErr.empty()) ok = false, err = readErr;
    }
    if (ok && FileSync(out) != 0) ok = false, err = temp + ": " + std::strerror(FileLastError());
    if (out >= 0) FileClose(out);
    if (ok && FileRename(temp.c_str(), path.c_str()) != 0)
        ok = false, err = path + ": " + std::strerror(FileLastError());
    if (ok && FileSyncDir(path.c_str()) != 0) ok = false, err = path + ": " + std::strerror(FileLastError());
    if (!ok) FileDelete(temp.c_str());
    if (lockFd >= 0) FileUnlockWrites(lockFd);
    return ok;
}
