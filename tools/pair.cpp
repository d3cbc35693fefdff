// pair.cpp - helpers the commands share: names, the lock, the slot map.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "maillist/pair_kind.h"
#include "maillist/messages.h"
#include "tools/tool.h"

namespace tool {

// Writes one whole line to io.err and adds the newline itself, so fmt carries none: cmd "rebuild"
// with "cannot read %s" and "A.DAT" gives "talloway-tool rebuild: cannot read A.DAT". As fmt is a
// printf format, text made at run time goes in through %s, as ComplainInUse does.
void Complain(Io& io, const char* cmd, const char* fmt, ...) {
    std::fprintf(io.err, "talloway-tool %s: ", cmd);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(io.err, fmt, args);
    va_end(args);
    std::fputc('\n', io.err);
}

// Gives each file two names: dat and idx are for opening, relative to the current directory, while
// shownDat and shownIdx carry opt.dir and are for messages only.
PairNames NamesFor(const Options& opt) {
    char name[ISM_NAME_SIZE];
    PairNames n;
    ISMSetDir(nullptr);   // main() has moved into the directory already
    ISMFileName(name, opt.base.c_str(), "DAT");
    n.dat = name;
    ISMFileName(name, opt.base.c_str(), "IDX");
    n.idx = name;
    std::string prefix = opt.dir;
    // An empty dir gets no slash, or the shown name would start at the root; "lists" and "lists/"
    // both give "lists/".
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    n.shownDat = prefix + n.dat;
    n.shownIdx = prefix + n.idx;
    return n;
}

namespace {
// Set by ComplainInUse and not cleared again. It lets InUseReported tell a pair in use from other
// failures, since the open functions return just -1 or false for both.
bool g_inUse = false;
}  // namespace

void ComplainInUse(Io& io, const char* cmd, const std::string& dataPath) {
    g_inUse = true;
    Complain(io, cmd, "%s", PairInUseText(FileLockHolder(dataPath.c_str())).c_str());
}

bool InUseReported() { return g_inUse; }

// True means the message is already out and the caller adds none; false means nothing was printed
// and the caller must name the failure itself.
bool ComplainNotRegular(Io& io, const char* cmd, const std::string& path, const std::string& shown) {
    const char* kind = FileKindProblem(path.c_str());
    if (!kind) return false;
    Complain(io, cmd, "%s: refused, nothing was opened or changed", NotRegularText(shown, kind).c_str());
    return true;
}

bool ComplainSideFiles(Io& io, const char* cmd, const Options& opt, const PairNames& names) {
    const std::string prefix = names.shownDat.substr(0, names.shownDat.size() - names.dat.size());
    for (int which = 0; which < ISM_SIDE_FILES; ++which) {
        const std::string side = ISMSideName(opt.base.c_str(), which);
        if (ComplainNotRegular(io, cmd, side, prefix + side)) return true;
    }
    return false;
}

void ComplainJournal(Io& io, const char* cmd, const PairNames& names, int damage) {
    Complain(io, cmd, "the journal %s.slot was not taken whole (%s); it is kept as %s.slot.bad",
             names.shownDat.c_str(), ISMJournalText(damage), names.shownDat.c_str());
}

// A failed open of the pair: the file that is no regular file, if one is.
static bool PairNotRegular(Io& io, const char* cmd, const Options& opt, const PairNames& names) {
    return ComplainNotRegular(io, cmd, names.dat, names.shownDat) ||
           ComplainNotRegular(io, cmd, names.idx, names.shownIdx) || ComplainSideFiles(io, cmd, opt, names);
}

// The copy into a string matters, because a later strerror call may overwrite the text that the
// pointer leads to.
std::string SysText(int err) { return std::strerror(err); }

std::string IsmErrorText() {
    std::string t;
    switch (ISMErr) {
    case ISMERR_NO_ENTRY: t = "too many files are open"; break;
    case ISMERR_CREATE: t = "the data file cannot be created"; break;
    case ISMERR_INDEX:
        t = "the index file ";
        switch (ISMIdxErr) {
        case IDXERR_OPEN: t += "cannot be opened"; break;
        case IDXERR_CREATE: t += "cannot be created"; break;
        case IDXERR_READ: t += "cannot be read, or is damaged or not a mailing-list index"; break;
        case IDXERR_WRITE: t += "cannot be written"; break;
        default: t += "refused the operation (index code " + std::to_string(ISMIdxErr) + ")"; break;
        }
        break;
    case ISMERR_OPEN: t = "the data file cannot be opened"; break;
    case ISMERR_READ_ONLY:
        t = "its directory is not writable, so no change could be made safe from a crash; nothing was changed";
        break;
    case ISMERR_TEMP: t = std::string("no private copy can be made in ") + FileTempDir() + " (TMPDIR)"; break;
    case ISMERR_CLOSE: t = "the data file cannot be closed"; break;
    case ISMERR_WRITE: t = "the record cannot be written"; break;
    case ISMERR_NO_MEMORY: t = "out of memory"; break;
    case ISMERR_READ: t = "a record cannot be read"; break;
    default: t = "the record manager failed (code " + std::to_string(ISMErr) + ")"; break;
    }
    if (ISMSysErr != 0) t += ": " + SysText(ISMSysErr);
    return t;
}

namespace {

// Who is told when a wait for the write lock lasts: the command running on
// this thread (commands run side by side on threads in one process, and the
// wait is always the operations' own thread's); cleared when it ends, so a
// later wait never reaches an Io that is gone.
thread_local Io* g_waitIo = nullptr;
thread_local const char* g_waitCmd = "";
thread_local bool g_waitReader = true;

void TellWaiting(bool waiting) {
    if (!waiting || !g_waitIo) return;
    if (g_waitReader)
        Complain(*g_waitIo, g_waitCmd, "waiting for the program that has the pair open to finish a change...");
    else
        Complain(*g_waitIo, g_waitCmd, "waiting for a reader of the pair (export, check, ...) to finish...");
}

// Must run before the call that may wait. It keeps the addresses of io and cmd, not copies, so
// both have to outlive any wait that follows.
void WaitNoticeFor(Io& io, const char* cmd, bool reader) {
    g_waitIo = &io;
    g_waitCmd = cmd;
    g_waitReader = reader;
    ISMSetWaitHook(TellWaiting);
}

}  // namespace

void EndWaitNotice() { g_waitIo = nullptr; }

const RecordKind* KindOfOpenPair(int handle, std::string& why) {
    IndexFileSlot image{};
    if (ISMGetHeader(handle, &image) != 0) {
        why = "no open pair";
        return nullptr;
    }
    return maillist::KindOfPair(IdxGet16(image.header + IFH_REC_LEN), IdxGet32(image.header + IFH_KIND_TAG), why);
}

const RecordKind* ReadableKind(Io& io, const char* cmd, int handle) {
    std::string why;
    const RecordKind* k = KindOfOpenPair(handle, why);
    if (!k) Complain(io, cmd, "the pair's records cannot be read: %s", why.c_str());
    return k;
}

const RecordKind* KindForRepair(const Options& opt, int* sysErr) {
    int recLen = 0;
    uint32_t tag = 0;
    std::string why;
    *sysErr = 0;
    if (ISMReadPairHeader(opt.base.c_str(), &recLen, &tag) == 0) {
        if (const RecordKind* k = maillist::KindOfPair(recLen, tag, why)) return k;
    } else if (ISMSysErr != 0 && ISMSysErr != ENOENT) {
        *sysErr = ISMSysErr;
        return nullptr;
    }
    // A block 0 that names no length (zeros, short, missing): the data file
    // tells, as the open's mend is told (RecLenOfDataFile).
    if (recLen == 0) {
        const PairNames names = NamesFor(opt);
        FileGuard data(FileOpenRead(names.dat.c_str()));
        if (data.fd >= 0) return &maillist::KindOfDataFile(data.fd);
    }
    return &maillist::kClassicKind;
}

namespace {

// A pair of a kind the command does not read is closed again, named.
int RefuseOtherKind(Io& io, const char* cmd, const Options& opt, int h, KindsRead kinds) {
    if (kinds == KindsRead::Any) return h;
    std::string why;
    const RecordKind* k = KindOfOpenPair(h, why);
    if (!k || k == &maillist::kClassicKind) return h;   // a pair of neither kind: as it always was
    PairNames names = NamesFor(opt);
    Complain(io, cmd, "the pair %s, %s holds %s records, which %s does not read yet", names.shownDat.c_str(),
             names.shownIdx.c_str(), k->name, cmd);
    ISMClose(h);
    return -1;
}

}  // namespace

int OpenReader(Io& io, const char* cmd, const Options& opt, KindsRead kinds) {
    PairNames names = NamesFor(opt);
    WaitNoticeFor(io, cmd, true);
    ISMSetDefaultRecLen(kRecLen);   // for an index whose block 0 is beyond reading
    ISMSetKindFromData(maillist::RecLenOfDataFile);   // ... unless its data file tells
    int h = ISMOpenRead(opt.base.c_str());
    if (h >= 0) {
        // A reader mends nothing: it read through an index made afresh
        // from the data file, and says so.
        if (int why = ISMJournalDamage(h))
            Complain(io, cmd,
                     "the journal %s.slot cannot be taken whole (%s); reading what it proves (the next open "
                     "by a writer keeps it as %s.slot.bad)",
                     names.shownDat.c_str(), ISMJournalText(why), names.shownDat.c_str());
        if (int why = ISMMended(h))
            Complain(io, cmd,
                     "the index %s cannot be trusted (%s); reading from the data file instead "
                     "(the next open by the program or a writing command mends it, or run rebuild)",
                     names.shownIdx.c_str(), ISMBehindText(why));
        return RefuseOtherKind(io, cmd, opt, h, kinds);
    }
    if (PairNotRegular(io, cmd, opt, names)) return -1;
    Complain(io, cmd, "cannot open the pair %s, %s: %s", names.shownDat.c_str(), names.shownIdx.c_str(),
             IsmErrorText().c_str());
    return -1;
}

int OpenPair(Io& io, const char* cmd, const Options& opt, bool create, KindsRead kinds) {
    PairNames names = NamesFor(opt);
    WaitNoticeFor(io, cmd, false);
    ISMSetDefaultRecLen(kRecLen);   // for an index whose block 0 is beyond reading
    ISMSetKindFromData(maillist::RecLenOfDataFile);   // ... unless its data file tells
    int h = ISMOpen(opt.base.c_str());
    if (h < 0 && create && ISMErr == ISMERR_OPEN && ISMSysErr == ENOENT) {
        // A new pair is of the kind the setting `record` names.
        std::string why;
        const RecordKind* kind = maillist::NewPairKind(why);
        if (!kind) {
            Complain(io, cmd, "cannot create the pair: %s", why.c_str());
            return -1;
        }
        h = ISMCreate(opt.base.c_str(), kind->length, maillist::KindTag(*kind));
    }
    // A command that writes holds the write lock for its whole run, so that
    // a reader sees all of its changes or none.
    if (h >= 0) ISMHoldWrites(h);
    if (h >= 0) {
        // The open mended an index that could be behind its data file.
        if (int why = ISMJournalDamage(h)) ComplainJournal(io, cmd, names, why);
        if (int why = ISMMended(h))
            Complain(io, cmd, "index mended from the data file (%s); the old index is kept as %s.bak",
                     ISMBehindText(why), names.shownIdx.c_str());
        return RefuseOtherKind(io, cmd, opt, h, kinds);
    }
    if (ISMErr == ISMERR_OPEN && ISMSysErr == EWOULDBLOCK)
        ComplainInUse(io, cmd, names.dat);
    else if (!PairNotRegular(io, cmd, opt, names))
        Complain(io, cmd, "cannot open the pair %s, %s: %s", names.shownDat.c_str(), names.shownIdx.c_str(),
                 IsmErrorText().c_str());
    return -1;
}

namespace {

// A replacement of the pair (convert) that a crash cut short after it was
// committed is finished before the files are read as a pair: the names
// could hold new and old files mixed until then.
void FinishReplaceOf(const std::string& dataPath) {
    constexpr std::string_view kExt = ".DAT";
    if (dataPath.size() > kExt.size() && dataPath.compare(dataPath.size() - kExt.size(), kExt.size(), kExt) == 0)
        ISMFinishPendingReplace(dataPath.substr(0, dataPath.size() - kExt.size()).c_str());
}

}  // namespace

bool OpenLocked(Io& io, const char* cmd, const std::string& path, const std::string& shown, FileGuard& file,
                bool* missing) {
    if (missing) *missing = false;
    FinishReplaceOf(path);
    // As ISMOpen: without a marker and journal beside the pair a change
    // has no crash guarantees, so a directory that takes no new file is
    // for readers only.
    if (int why = FileDirWritable(path.c_str()); why == EACCES || why == EROFS || why == EPERM) {
        Complain(io, cmd, "cannot change %s: its directory is not writable (%s); nothing was changed", shown.c_str(),
                 SysText(why).c_str());
        return false;
    }
    int fd = FileOpen(path.c_str());
    if (fd < 0) {
        int err = FileLastError();
        if (missing) *missing = err == ENOENT;
        if (!ComplainNotRegular(io, cmd, path, shown))
            Complain(io, cmd, "cannot open %s: %s", shown.c_str(), SysText(err).c_str());
        return false;
    }
    if (FileLockWithin(fd, kFileLockPatienceMs) != 0) {   // as ISMOpen: a reader's look at the marker is waited out
        int err = FileLastError();
        if (err == EWOULDBLOCK)
            ComplainInUse(io, cmd, path);
        else
            Complain(io, cmd, "cannot lock %s: %s", shown.c_str(), SysText(err).c_str());
        FileClose(fd);
        return false;
    }
    WaitNoticeFor(io, cmd, false);
    FileLockWrites(fd, true, TellWaiting);   // readers finish first; held until the file is closed
    file.fd = fd;
    return true;
}

bool OpenForReading(Io& io, const char* cmd, const std::string& path, const std::string& shown, FileGuard& file) {
    WaitNoticeFor(io, cmd, true);
    FinishReplaceOf(path);
    for (;;) {
        int fd = FileOpenRead(path.c_str());
        if (fd < 0) {
            if (!ComplainNotRegular(io, cmd, path, shown))
                Complain(io, cmd, "cannot open %s: %s", shown.c_str(), SysText(FileLastError()).c_str());
            return false;
        }
        if (FileLockWrites(fd, false, TellWaiting) != 0) {
            Complain(io, cmd, "cannot lock %s: %s", shown.c_str(), SysText(errno).c_str());
            FileClose(fd);
            return false;
        }
        // As ISMOpenRead: a pair renamed into place meanwhile is read anew.
        if (FileIsAt(fd, path.c_str())) {
            file.fd = fd;
            return true;
        }
        FileClose(fd);
    }
}

// Fills map.live with one entry per whole slot, indexed by record number, 1 for a record and 0 for
// filler. With 158-byte records, 400 bytes give 2 slots and a partial of 84.
bool ScanSlots(int fd, int recLen, SlotMap& map) {
    map = SlotMap{};
    long size = FileSize(fd);
    // Record offsets are 32-bit: nothing past 4 GiB belongs to the pair.
    if (size < 0 || recLen <= 0 || size > 0xFFFFFFFFL) return false;
    map.size = size;
    long slots = size / recLen;
    map.partial = static_cast<int>(size % recLen);
    map.live.assign(static_cast<size_t>(slots), 0);
    constexpr long kChunkSlots = 512;
    std::vector<uint8_t> buf(static_cast<size_t>(kChunkSlots * recLen));
    for (long first = 0; first < slots; first += kChunkSlots) {
        // The last chunk may be shorter: 1000 slots are read as 512 and then 488.
        long count = std::min(kChunkSlots, slots - first);
        int want = static_cast<int>(count * recLen);
        // A short read counts as a failure too. The offset fits 32 bits because the size was
        // checked above.
        if (FileReadAt(fd, static_cast<uint32_t>(first * recLen), buf.data(), want) != want) return false;
        for (long i = 0; i < count; ++i)
            map.live[static_cast<size_t>(first + i)] = IsFiller(buf.data() + i * recLen, recLen) ? 0 : 1;
    }
    return true;
}

std::array<uint8_t, 4> RecNoImage(int32_t recNo) {
    std::array<uint8_t, 4> k{};
    IdxPut32(k.data(), static_cast<uint32_t>(recNo));
    return k;
}

// An upper limit for a walk over one index, reckoned as if every block of the file were a full
// node of it: 10 blocks with maxKeys 20 give 10 * 21 + 1 = 211.
long EntryBound(int slot, int index) {
    IndexDesc d{};
    IDXGetDesc(slot, index, &d);
    IndexFileSlot hdr{};
    IDXGetHeader(slot, &hdr);
    long blocks = IdxGet32(hdr.header + IFH_BLOCK_COUNT);
    return blocks * (d.maxKeys + 1L) + 1;
}

}  // namespace tool
