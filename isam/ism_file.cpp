// ism_file.cpp - naming, creating, opening, closing and removing the pair.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

// The caller's directory string; null when no prefix is set.
char* g_dir = nullptr;

constexpr int kMaxRecLen = 0xFFFF;   // recLen is a 16-bit field of block 0

// The start of ISMCreate and ISMOpen: clears the error globals and finds the
// lowest free entry; -1 with ISMERR_NO_ENTRY when there is none.
int TakeFreeEntry() {
    ism::ClearErr();
    for (int h = 0; h < MAX_ISM_FILES; ++h)
        if (IsmFileTable[h].dataHandle == 0) return h;
    ISMErr = ISMERR_NO_ENTRY;
    return -1;
}

// A failure of the file services: ISMErr = code, ISMSysErr = the system's
// error number.
void SysFail(int code) {
    ISMErr = static_cast<int16_t>(code);
    ISMSysErr = static_cast<int16_t>(FileLastError());
}

struct PairNames {
    char dat[ISM_NAME_SIZE];
    char idx[ISM_NAME_SIZE];
};

PairNames NamesOf(const char* base) {
    PairNames n{};
    ISMFileName(n.dat, base, "DAT");
    ISMFileName(n.idx, base, "IDX");
    return n;
}

bool IsStandardDesc(const IndexDesc& d) {
    return d.keyLen == 4 && d.keyOffset == 0 && d.unique != 0;
}

bool KeyInsideRecord(const IndexDesc& d, int recLen) {
    return d.keyLen >= 1 && d.keyOffset + d.keyLen <= recLen;
}

// True when the open index file can belong to a pair: a record length, the
// standard indexes 0..2, and every other descriptor in use with its key
// inside the record.  Descriptor 3 may also be free or a user index, as
// ISMDelIndex and ISMAddIndex may leave it.
bool SoundPair(int slot) {
    int recLen = IDXRecLen(slot);
    if (recLen <= 0) return false;
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        IndexDesc d = ism::Desc(slot, i);
        if (i <= IDX_RECNO) {
            if (!IsStandardDesc(d)) return false;
        } else if (d.keyLen != 0 && !IsStandardDesc(d) && !KeyInsideRecord(d, recLen)) {
            return false;
        }
    }
    return true;
}

int g_defaultRecLen = 0;
ISMKindFromData g_kindFromData = nullptr;

// The record length of an index file whose block 0 the index layer
// refused: its recLen field when it reads and is not 0, else what the data
// file open as dataFd tells, else the default the caller set; 0 when none
// is known.
int RecLenOfDamaged(int dataFd, const char* idx) {
    int fd = FileOpenRead(idx);
    uint8_t b0[IDX_BLOCK_SIZE] = {};
    int got = fd >= 0 ? FileReadAt(fd, 0, b0, IDX_BLOCK_SIZE) : -1;
    if (fd >= 0) FileClose(fd);
    int recLen = got >= IFH_REC_LEN + 2 ? IdxGet16(b0 + IFH_REC_LEN) : 0;
    if (recLen > 0) return recLen;
    uint32_t tag = 0;
    if (g_kindFromData) recLen = g_kindFromData(dataFd, &tag);
    return recLen > 0 && recLen <= kMaxRecLen ? recLen : g_defaultRecLen;
}

// Makes the marker of an open pair: a new empty file, 0600, never through a
// symbolic link; one left by an earlier run (whatever it is) is replaced.
// With sync on, the directory is synced, so the marker is on the disk
// before any change to the index can be: a power cut that loses index
// blocks always leaves it for the next open to find.  (With sync off no
// sync is made at all; a power cut may then take the marker too, and only
// the cheap checks speak at the next open.)  False when it cannot be made
// or synced: the pair still opens (a read-only directory, say), and its
// index is then synced with every change instead.
bool MakeMarker(const std::string& marker) {
    if (FileExists(marker.c_str())) FileDelete(marker.c_str());
    if (FileMakeEmpty(marker.c_str()) != 0) return false;
    if (ISMSyncOn() && FileSyncDir(marker.c_str()) != 0) {
        FileDelete(marker.c_str());
        return false;
    }
    return true;
}

// Records the entry's names and, for a writer, makes its marker.
void Register(int h, const PairNames& names, const char* base, int mended, bool writer = true) {
    ism::PairState& st = ism::PairStates[static_cast<size_t>(h)];
    st = ism::PairState{};
    st.dat = names.dat;
    st.idx = names.idx;
    char marker[ISM_MARKER_NAME_SIZE];
    ISMMarkerName(marker, base);
    st.marker = marker;
    st.recLen = IDXRecLen(IsmFileTable[static_cast<size_t>(h)].idxSlot);
    // Made before the marker, whose directory sync puts its name on the
    // disk as well.  Without a journal every operation syncs the data file
    // itself.
    if (writer && ISMSyncOn()) ism::JournalStart(h);
    // With sync off a slot written over inside the data file (a delete's
    // zeros, a re-add, an update) is a copy into its mapping: the same
    // pages of the system's cache a pwrite would change, without the call.
    // With sync on they stay pwrites (and so do the slot journal's entries):
    // a copy into a page the last sync left clean takes a write fault that
    // costs more than the call it saves, measured at 117 microseconds a
    // synced operation against 93.
    if (writer && !ISMSyncOn()) FileMapWrites(IsmFileTable[static_cast<size_t>(h)].dataHandle, true);
    st.marked = writer && MakeMarker(st.marker);
    if (st.journalFd > 0 && !st.marked) {
        // A journal is replayed only with the marker: without one it would
        // only cost its syncs.
        FileClose(st.journalFd);
        FileDelete(ism::JournalName(st.dat).c_str());
        st.journalFd = 0;
    }
    st.mended = mended;
    if (writer) ism::LogOpen(h);
}


// How far the index of `idx` can be trusted against the data file open as
// fd, `reason` holding what is already known (the marker).  Opens the index
// with `open` (IDXOpen for a writer, IDXOpenRead for a reader); slot is the
// open index when it can be trusted, else -1 with recLen the record length
// to derive a new one with (0 when nothing tells).  Result: an ISMBEHIND_
// code, or -1 with the ISM error globals set (fd is left open).
int JudgeIndex(int fd, const char* idx, int reason, int (*open)(const char*), int& slot, int& recLen) {
    recLen = 0;
    slot = open(idx);
    if (slot < 0) {
        if (IDXErr != IDXERR_READ || IDXSysErr != 0) {
            ism::SetIdxErr(ISMERR_INDEX);
            return -1;
        }
        recLen = RecLenOfDamaged(fd, idx);
        return ISMBEHIND_DAMAGED;
    }
    if (!SoundPair(slot)) reason = ISMBEHIND_DAMAGED;
    else if (reason == ISMBEHIND_NONE) reason = ISMIndexBehind(fd, slot);
    recLen = IDXRecLen(slot);
    if (reason < 0) {
        // A read the system refused is no damage: nothing is mended.
        int16_t sysErr = ISMSysErr;
        IDXClose(slot);
        slot = -1;
        ISMErr = ISMERR_INDEX;
        ISMIdxErr = IDXERR_READ;
        ISMSysErr = sysErr;
        return -1;
    }
    if (reason != ISMBEHIND_NONE) {
        IDXClose(slot);
        slot = -1;
    }
    return reason;
}

// The old index's block 0 as a header, when it can be read whole.
bool ReadOldHeader(const char* idx, IndexFileHeader& h) {
    int fd = FileOpenRead(idx);
    if (fd < 0) return false;
    std::array<uint8_t, IDX_BLOCK_SIZE> b0{};
    bool whole = FileReadAt(fd, 0, b0.data(), IDX_BLOCK_SIZE) == IDX_BLOCK_SIZE;
    FileClose(fd);
    if (whole) IdxDecodeHeader(b0.data(), &h);
    return whole;
}

// An add that a unique index refused had written its record, and a cut
// came before its zeros: the record the journal wrote last (lastRecord)
// repeats a unique key of the index file's header.  Any other add, and
// every update, is checked against the unique indexes before it is
// acknowledged, and adding a user index starts with an empty journal, so
// that record is the refused one, never added: zeros go over it (not when
// dryRun).  1 when it is such a record, 0 when not, -1 when the zeros could
// not be written or synced.
int TakeBackRefused(int dataFd, const char* idx, int recLen, int32_t lastRecord, bool dryRun, bool sync) {
    IndexFileHeader old{};
    if (lastRecord < 0 || recLen <= 0 || !ReadOldHeader(idx, old) || !ism::KeyRepeats(dataFd, recLen, old, lastRecord))
        return 0;
    if (dryRun) return 1;
    std::vector<uint8_t> zeros(static_cast<size_t>(recLen), 0);
    if (FileWriteAt(dataFd, static_cast<uint32_t>(static_cast<int64_t>(lastRecord) * recLen), zeros.data(), recLen) !=
            recLen ||
        (sync && FileSync(dataFd) != 0))
        return -1;
    return 1;
}

// The journal of a pair read and checked against the pair's index file,
// with the marker's word (only a crash leaves a journal to replay).
int ReadPairJournal(const PairNames& names, ism::JournalRead* j) {
    const bool marker = FileExists((std::string(names.idx) + ".dirty").c_str());
    return ism::ReadJournal(ism::JournalName(names.dat), marker, names.idx, j);
}

// The journal of a pair replayed into dataFd (the pair's own data file, or
// a reader's private copy of it), and a refused add's record taken back as
// the open takes it back.  Result: how many slots changed or would change
// (dryRun: nothing is written), or -1; *damage what the journal's checks
// found.
int ReplayInto(int dataFd, const PairNames& names, int recLen, bool dryRun, bool sync, int* damage = nullptr) {
    ism::JournalRead j;
    if (ReadPairJournal(names, &j) != 0) return -1;
    if (damage) *damage = j.damage;
    int n = ism::ApplyJournal(dataFd, ism::JournalName(names.dat), j, dryRun, sync);
    if (n < 0) return -1;
    // The pair's own data file (not a reader's copy, not a count): the
    // change log takes the entries the journal carried before it goes.
    if (!dryRun && sync && !ism::LogTakeFrames(ism::LogNameFor(names.dat), j.logFrames)) return -1;
    int back = TakeBackRefused(dataFd, names.idx, recLen, j.lastRecord, dryRun, sync);
    return back < 0 ? -1 : n + back;
}

// A reader's private copy of the data file with the journal's slot writes
// made in it: a file with no name under TMPDIR (FileCreateTemp), so that
// no signal or kill during the copy can leave it behind, then opened anew
// for reading only.  The pair itself is not touched.  Result: the copy's
// descriptor, or -1 with the system's error in *err (*temp set when the
// file could not be made at all: TMPDIR is the cause).
int ReplayedCopy(int dataFd, const PairNames& names, int recLen, int* err, bool* temp) {
    *err = 0;
    int w = FileCreateTemp();
    if (w < 0) {
        *err = FileLastError();
        *temp = true;
        return -1;
    }
    int copy = -1;
    if (ism::CopyBytes(dataFd, w) && ReplayInto(w, names, recLen, false, false) >= 0) copy = FileReopenRead(w);
    if (copy < 0) *err = FileLastError();
    FileClose(w);
    if (copy < 0 && *err == 0) *err = EIO;
    return copy;
}

// A failed derivation of the index, in the ISM error globals.
void RecoverFailed(const IsmRecoverResult& res) {
    ISMErr = ISMERR_INDEX;
    ISMIdxErr = res.stage == ISMREC_READ_DATA || res.stage == ISMREC_READ_INDEX ? IDXERR_READ : IDXERR_WRITE;
    ISMSysErr = static_cast<int16_t>(res.sysErr);
}
}  // namespace

std::array<ism::PairState, MAX_ISM_FILES> ism::PairStates{};

void ISMSetDefaultRecLen(int recLen) { g_defaultRecLen = recLen > 0 && recLen <= kMaxRecLen ? recLen : 0; }

void ISMSetKindFromData(ISMKindFromData tell) { g_kindFromData = tell; }

uint32_t ism::KindTagFromData(int dataFd, int recLen) {
    uint32_t tag = 0;
    return g_kindFromData && g_kindFromData(dataFd, &tag) == recLen ? tag : 0;
}

void ISMMarkerName(char* out, const char* base) {
    char idx[ISM_NAME_SIZE];
    ISMFileName(idx, base, "IDX");
    std::snprintf(out, ISM_MARKER_NAME_SIZE, "%s.dirty", idx);
}

void ISMSideFileName(char* out, const char* base, int which) {
    std::snprintf(out, ISM_MARKER_NAME_SIZE, "%s", ISMSideName(base, which == 0 ? 0 : 1).c_str());
}

std::string ISMSideName(const char* base, int which) {
    static constexpr struct {
        const char* ext;
        const char* suffix;
    } kSides[ISM_SIDE_FILES] = {{"IDX", ".dirty"}, {"DAT", ".slot"},    {"IDX", ".new"},
                                {"IDX", ".bak"},   {"DAT", ".partial"}, {"DAT", ".partial.new"}};
    if (which < 0 || which >= ISM_SIDE_FILES) return "";
    char name[ISM_NAME_SIZE];
    ISMFileName(name, base, kSides[which].ext);
    return std::string(name) + kSides[which].suffix;
}

int ISMMended(int handle) {
    if (handle < 0 || handle >= MAX_ISM_FILES || IsmFileTable[handle].dataHandle == 0) return 0;
    return ism::PairStates[static_cast<size_t>(handle)].mended;
}

int ISMJournalDamage(int handle) {
    if (handle < 0 || handle >= MAX_ISM_FILES || IsmFileTable[handle].dataHandle == 0) return 0;
    return ism::PairStates[static_cast<size_t>(handle)].journalDamage;
}

int ISMJournalPending(int dataFd, const char* base, int recLen, int* damage) {
    return ReplayInto(dataFd, NamesOf(base), recLen, true, false, damage);
}

int ISMReplayJournalInto(int dataFd, const char* base, int recLen, int* damage) {
    const PairNames names = NamesOf(base);
    int found = 0;
    int n = ReplayInto(dataFd, names, recLen, false, true, &found);
    if (damage) *damage = found;
    if (n >= 0 && found) ism::KeepBadJournal(ism::JournalName(names.dat));
    return n;
}

int ISMMarkerStale(const char* base) {
    char marker[ISM_MARKER_NAME_SIZE];
    ISMMarkerName(marker, base);
    if (!FileExists(marker)) return 0;
    PairNames names = NamesOf(base);
    int fd = FileOpenRead(names.dat);
    if (fd < 0) return 0;
    // The open-for-changes lock free: nobody has the pair open to write.
    // It is held until the close below, microseconds, which an ISMOpen at
    // that instant waits out (kFileLockPatienceMs).
    bool stale = FileLock(fd) == 0;
    FileClose(fd);   // and with it the lock just taken
    return stale ? 1 : 0;
}

int ISMCanBeBehind(const char* base) {
    ism::ClearErr();
    PairNames names = NamesOf(base);
    char marker[ISM_MARKER_NAME_SIZE];
    ISMMarkerName(marker, base);
    int fd = FileOpenRead(names.dat);
    if (fd < 0) {
        SysFail(ISMERR_OPEN);
        return -1;
    }
    int reason = ISMMarkerStale(base) ? ISMBEHIND_MARKER : ISMBEHIND_NONE;
    if (reason == ISMBEHIND_NONE) {
        int slot = IDXOpenRead(names.idx);
        if (slot < 0) {
            reason = ISMBEHIND_DAMAGED;
        } else {
            reason = SoundPair(slot) ? ISMIndexBehind(fd, slot) : ISMBEHIND_DAMAGED;
            IDXClose(slot);
        }
    }
    FileClose(fd);
    return reason;
}

int ISMSetDir(char* dir) {
    ism::ClearErr();   // like every operation of the interface
    g_dir = dir;
    if (!dir) return 0;
    int len = static_cast<int>(std::strlen(dir));
    if (len > ISM_MAX_DIR) dir[ISM_MAX_DIR] = '\0';
    return len;
}

int ISMLockHolder(const char* base) {
    char dat[ISM_NAME_SIZE];
    ISMFileName(dat, base, "DAT");
    return FileLockHolder(dat);
}

void ISMFileName(char* out, const char* base, const char* ext) {
    char* p = out;
    if (g_dir) {
        size_t n = strnlen(g_dir, ISM_MAX_DIR);
        std::memcpy(p, g_dir, n);
        p += n;
        *p++ = '/';
    }
    size_t baseLen = base ? strnlen(base, ISM_BASE_LEN) : 0;
    std::memset(p, '_', ISM_BASE_LEN);
    if (baseLen) std::memcpy(p, base, baseLen);
    p += ISM_BASE_LEN;
    *p++ = '.';
    // Our extensions have three letters; a longer one is cut so the name
    // always fits ISM_NAME_SIZE.
    size_t extLen = ext ? strnlen(ext, 3) : 0;
    if (extLen) std::memcpy(p, ext, extLen);
    p[extLen] = '\0';
}

int ISMCreate(const char* base, int recLen, uint32_t kindTag) {
    int h = TakeFreeEntry();
    if (h < 0) return -1;
    // A pair with no record length could never be opened again.
    if (recLen < 1 || recLen > kMaxRecLen) {
        ISMErr = ISMERR_CREATE;
        ISMSysErr = EINVAL;
        return -1;
    }
    PairNames names = NamesOf(base);
    int fd = FileCreate(names.dat);
    if (fd < 0) {
        SysFail(ISMERR_CREATE);
        return -1;
    }
    // Lock before the index file exists, so that nobody can open the pair
    // half made.
    if (FileLock(fd) != 0) {
        SysFail(ISMERR_CREATE);
        FileClose(fd);
        FileDelete(names.dat);
        return -1;
    }
    int slot = IDXCreate(names.idx, recLen);
    if (slot < 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        FileClose(fd);
        FileDelete(names.dat);
        // IDXERR_WRITE: IDXCreate made the file and failed to write its header.
        // Any other code means it made nothing (2: the file was there
        // already, and is not ours to delete).
        if (IDXErr == IDXERR_WRITE) FileDelete(names.idx);
        return -1;
    }
    // In the header image before the indexes are added: their first write
    // of block 0 takes it along.
    IDXSetKindTag(slot, kindTag);
    for (int i = IDX_FREE; i <= IDX_SPARE; ++i) {
        if (IDXAddIndex(slot, 0, 4, 1) < 0) {
            ism::SetIdxErr(ISMERR_INDEX);
            IDXClose(slot);
            FileClose(fd);
            FileDelete(names.idx);
            FileDelete(names.dat);
            return -1;
        }
    }
    IsmFileTable[h] = IsmFile{fd, static_cast<int16_t>(slot)};
    Register(h, names, base, 0);
    ism::StartWriteBehind(slot);
    return h;
}

// ISMOpen: once the data file is locked, the index is held against it.  A
// marker left by a writer that did not end cleanly, an index the cheap
// checks find behind (ISMIndexBehind), one the index layer refuses as
// damaged, or one that is not a pair's index is mended from the data file
// (ISMRecoverIndex, the old one kept as NAME.IDX.bak) before anything is
// written; ISMMended tells the caller.  An index file that is missing or
// cannot be opened at all is no damage: the open fails as before.
int ISMOpen(const char* base) {
    int h = TakeFreeEntry();
    if (h < 0) return -1;
    PairNames names = NamesOf(base);
    if (ISMFinishPendingReplace(base) < 0) return -1;
    // Where no marker or journal can be made, a crash could leave damage
    // that nothing finds: such a pair is for readers only.
    if (int why = FileDirWritable(names.dat); why == EACCES || why == EROFS || why == EPERM) {
        ISMErr = ISMERR_READ_ONLY;
        ISMSysErr = static_cast<int16_t>(why);
        return -1;
    }
    // Closed on every failure below (and with it the locks taken on it).
    FileGuard data(FileOpen(names.dat));
    const int fd = data.fd;
    if (fd < 0) {
        SysFail(ISMERR_OPEN);
        return -1;
    }
    // Another opener (a second copy of the program, the companion tool)
    // holds the pair: two writers would lose records.  (A reader's look at
    // the marker holds the lock for a moment only: it is waited out.)
    if (FileLockWithin(fd, kFileLockPatienceMs) != 0) {
        SysFail(ISMERR_OPEN);
        return -1;
    }
    // Readers may be at work: whatever the open writes (mending the index)
    // waits for them, like any other write.  Closing the file on a failure
    // releases this lock too.
    FileLockWrites(fd, true, ism::WaitHook());
    char marker[ISM_MARKER_NAME_SIZE];
    ISMMarkerName(marker, base);
    // The marker, the journal and the mend's files are written beside the
    // pair: a link, FIFO or directory planted under any of their names is
    // refused, never followed or removed (ISMSideName names them for the
    // message).
    for (int which = 0; which < ISM_SIDE_FILES; ++which) {
        if (FileKindProblem(ISMSideName(base, which).c_str())) {
            ISMErr = ISMERR_OPEN;
            ISMSysErr = EINVAL;
            return -1;
        }
    }
    int reason = FileExists(marker) ? ISMBEHIND_MARKER : ISMBEHIND_NONE;
    // The slot writes the journal holds are made again first: with sync on,
    // they are the operations acknowledged since the last checkpoint.  A
    // journal that cannot prove it belongs to the pair as it stands gives
    // nothing (or nothing past the entry that failed) and is kept aside.
    ism::JournalRead journal;
    const std::string journalName = ism::JournalName(names.dat);
    int torn = ReadPairJournal(names, &journal);
    if (torn == 0) torn = ism::ApplyJournal(fd, journalName, journal, false, true);
    // The change log entries that the journal made durable go back into
    // NAME.LOG before the journal goes (ism_journal.cpp, THE CHANGE LOG'S
    // SHARE); the log's own open then judges its last entry.
    if (torn >= 0 && !ism::LogTakeFrames(ism::LogNameFor(names.dat), journal.logFrames)) torn = -1;
    if (torn < 0) {
        SysFail(ISMERR_OPEN);
        return -1;
    }
    const int32_t lastRecord = journal.lastRecord;
    if (torn > 0 && reason == ISMBEHIND_NONE) reason = ISMBEHIND_MARKER;
    // Its work done, the journal goes (a writer with sync on makes a new
    // one), once the slot it names is on the disk as it now stands; a
    // damaged one is kept as NAME.DAT.slot.bad.
    if (journal.damage) ism::KeepBadJournal(journalName);
    else if (FileExists(journalName.c_str()) && FileSync(fd) == 0) FileDelete(journalName.c_str());
    int recLen = 0, slot = -1;
    reason = JudgeIndex(fd, names.idx, reason, IDXOpen, slot, recLen);
    if (reason < 0) {
        return -1;
    }
    if (reason != ISMBEHIND_NONE) {
        if (reason == ISMBEHIND_DAMAGED && recLen <= 0) {
            // Nothing tells how long the records are: not ours to guess.
            ISMErr = ISMERR_INDEX;
            ISMIdxErr = IDXERR_READ;
                return -1;
        }
        // A refused add's record goes, and the unique index with it stays.
        // (Should its zeros fail, the mend leaves that index out instead.)
        TakeBackRefused(fd, names.idx, recLen, lastRecord, false, true);
        IsmRecoverResult res;
        if (ISMRecoverIndex(fd, names.dat, names.idx, recLen, &res, nullptr, false) != 0) {
            RecoverFailed(res);
                return -1;
        }
        slot = IDXOpen(names.idx);
        if (slot < 0) {
            ism::SetIdxErr(ISMERR_INDEX);
                return -1;
        }
    }
    IsmFileTable[h] = IsmFile{data.Release(), static_cast<int16_t>(slot)};
    Register(h, names, base, reason);
    ism::PairStates[static_cast<size_t>(h)].journalDamage = journal.damage;
    ism::StartWriteBehind(slot);
    FileUnlockWrites(fd);
    return h;
}

int ISMOpenRead(const char* base) {
    int h = TakeFreeEntry();
    if (h < 0) return -1;
    PairNames names = NamesOf(base);
    // A replacement cut short is finished first, where it can be (the
    // directory writable, nobody holding the pair); a replacer at work holds
    // the write lock below until both files are in place.
    if (ISMFinishPendingReplace(base) < 0) return -1;
    // Closed on every failure below (and with it the write lock).
    FileGuard data;
    for (;;) {
        data.Reset(FileOpenRead(names.dat));
        if (data.fd < 0) {
            SysFail(ISMERR_OPEN);
            return -1;
        }
        // Between two write operations, and the index file opened only
        // once the lock is held: its header is then the one the last write
        // left.
        if (FileLockWrites(data.fd, false, ism::WaitHook()) != 0) {
            SysFail(ISMERR_OPEN);
            return -1;
        }
        // A writer that puts a new pair in place by renaming (the tool's
        // import) let go of the old data file's lock only after both new
        // files were in place: a lock on a file no longer under the name is
        // a lock on nothing, so start again with the one there now.
        if (FileIsAt(data.fd, names.dat)) break;
        data.Reset();
        if (ISMFinishPendingReplace(base) < 0) return -1;   // its replacer died meanwhile
    }
    int fd = data.fd;
    // An index that can be behind its data file (as ISMOpen judges it) is
    // not trusted, and not mended either: a reader writes nothing.  It
    // reads through an index derived from the data file in a private
    // place instead, and ISMMended tells the caller so.
    int recLen = 0, slot = -1;
    const bool stale = ISMMarkerStale(base) != 0;
    int reason = JudgeIndex(fd, names.idx, stale ? ISMBEHIND_MARKER : ISMBEHIND_NONE, IDXOpenRead, slot, recLen);
    if (reason < 0) {
        return -1;
    }
    // Left by a crash, the journal can hold acknowledged changes that the
    // data file lacks (a power cut took the writes that were not synced).
    // The next writer's open makes them; until then a reader sees them
    // through a private copy of the data file with them made, so that it
    // misses no acknowledged record and shows no refused one.  While a
    // writer has the pair open, the data file holds what the journal holds.
    int journalDamage = 0;
    if (stale && recLen > 0) {
        int pending = ISMJournalPending(fd, base, recLen, &journalDamage);
        int err = FileLastError();
        bool temp = false;
        int copy = pending > 0 ? ReplayedCopy(fd, names, recLen, &err, &temp) : 0;
        if (pending < 0 || copy < 0) {
            ISMErr = temp ? ISMERR_TEMP : ISMERR_OPEN;
            ISMSysErr = static_cast<int16_t>(err ? err : EIO);
            return -1;
        }
        if (pending > 0) {
            // The snapshot stands by itself: the pair's lock is let go.
            data.Reset(copy);
            fd = copy;
        }
    }
    if (reason != ISMBEHIND_NONE) {
        IsmRecoverResult res;
        res.stage = ISMREC_READ_INDEX;   // nothing tells how long the records are
        slot = recLen > 0 ? ISMDeriveIndexRead(fd, names.idx, recLen, &res) : -1;
        if (slot < 0) {
            RecoverFailed(res);
            if (res.stage == ISMREC_CREATE_NEW) ISMErr = ISMERR_TEMP;   // no private file under TMPDIR
            return -1;
        }
    }
    IsmFile entry{data.Release(), static_cast<int16_t>(slot)};
    entry.reader = true;
    IsmFileTable[h] = entry;
    Register(h, names, base, reason, false);
    // A reader takes from a damaged journal only what it proves, and tells.
    ism::PairStates[static_cast<size_t>(h)].journalDamage = journalDamage;
    return h;
}

int ISMClose(int handle) {
    IsmFile* f = ism::Begin(handle).file;
    if (!f) return -1;
    // The entry is freed whatever the closes say: a failed close has
    // released the descriptor all the same, and keeping it would let a
    // retried close shut a file that has since been given the same number.
    int fd = f->dataHandle;
    int slot = f->idxSlot;
    // The index blocks held back are written out first (the lingering
    // lock's own writing out, or here): a marker is never removed over an
    // index that is not all in its file.
    bool written = ism::EndLinger(handle);
    if (slot >= 0) written = FileFlush(IDXFileFd(slot)) == 0 && written;
    ism::LogLetEnd(handle);
    ism::PairState& st = ism::PairStates[static_cast<size_t>(handle)];
    // A clean end: with sync on, both files reach the disk before the
    // marker goes, so that a marker missing at the next open means an
    // index in step with its data file.  An index that still needs mending
    // keeps its marker.  The journal goes (once the data file is on the
    // disk) before the marker: a journal is never left without one.
    // It is closed after the pair's own files, whose closes are the ones
    // reported.
    bool synced = false;
    const bool clean = st.marked && !st.needsMend && written && slot >= 0;
    if (clean) synced = !ISMSyncOn() || (FileSync(fd) == 0 && FileSync(IDXFileFd(slot)) == 0);
    const int journalFd = st.journalFd;
    const std::string journal = ism::JournalName(st.dat);
    // The change log entries the journal carried reach the disk in NAME.LOG
    // before the journal (and the marker that has it replayed) goes.
    const int logFd = st.logFd;
    const bool logSynced = logFd <= 0 || journalFd <= 0 || FileSync(logFd) == 0;
    const bool dropJournal = journalFd > 0 && logSynced && (synced || FileSync(fd) == 0);
    if (dropJournal) FileDelete(journal.c_str());
    if (synced && logSynced) FileDelete(st.marker.c_str());
    st = ism::PairState{};
    *f = IsmFile{0, 0};
    if (FileClose(fd) != 0) SysFail(ISMERR_CLOSE);
    if (slot >= 0 && IDXClose(slot) != 0) ism::SetIdxErr(ISMERR_INDEX);
    if (journalFd > 0 || logFd > 0) {
        int16_t err = ISMErr, sysErr = ISMSysErr;
        if (journalFd > 0) FileClose(journalFd);
        if (logFd > 0) FileClose(logFd);
        ISMErr = err;
        ISMSysErr = sysErr;
    }
    return ISMErr != 0 ? -1 : 0;
}

int ISMRemove(const char* base) {
    ism::ClearErr();
    PairNames names = NamesOf(base);
    if (FileDelete(names.dat) != 0) SysFail(ISMERR_DEL_DATA);
    if (FileDelete(names.idx) != 0) SysFail(ISMERR_DEL_INDEX);
    return ISMErr != 0 ? -1 : 0;
}
