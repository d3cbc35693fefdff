// ism_journal.cpp - the slot journal: with sync on, a slot write is on the
// disk once its entry in NAME.DAT.slot is, and the next open after a crash
// writes every slot the journal holds again, once the journal has proved
// that it belongs to the pair as it stands.
//
// A slot is 158 bytes (or whatever the record length is) and lies anywhere
// in the data file, so it may straddle the boundary of two disk blocks: a
// power cut in the middle of its write can leave the first part new and the
// rest old.  And an fdatasync of the data file for every operation would
// cost a second flush beside the journal's.  So with sync on every slot
// write of a writer is first written to NAME.DAT.slot, beside the pair
// (the pair's own files are as they always were).
//
// THE JOURNAL FILE (every integer little-endian), made at its full length
// in zeros when a writer opens the pair and never longer; its header is
// written with the first entry, after the identity has reached the index
// file's block 0:
//
//   block 0: the header (512 bytes; bytes 32..511 zero)
//     0  "TSJ3"
//     4  u32 pair identifier  \  the identity: the same two numbers stand in
//     8  u32 run number       /  the index file's block 0 (isam.h, IDENTITY)
//    12  u32 checkpoint       the number of the checkpoint the entries
//                             follow: 0 when the journal was made, one more
//                             at each checkpoint
//    16  u32 recLen           the pair's record length
//    20  u32 slots            whole slots of the data file at the checkpoint
//    24  u32 capacity         entries the journal has room for (512)
//    28  u32 CRC-32 (zlib) of bytes 0..27
//
//   entry k (k = 0 .. capacity-1) at 512 + k * (28 + recLen + room),
//   room = 2 * recLen + 256 (JournalLogRoom)
//     0  u32 "TSJE"
//     4  u32 checkpoint       the header's, when the entry was written
//     8  u32 number           k + 1: the entry's place after the checkpoint
//    12  u32 recNo            the slot written
//    16  u32 recLen           the header's
//    20  u32 logLen           0, or the length of the change log's entry
//                             this write carries (at most room)
//    24  recLen bytes         the bytes written
//    ..  logLen bytes         the change log's entry, framed as it stands
//                             in NAME.LOG (change_log.h)
//    ..  u32 CRC-32 of the header's bytes 4..11 (the identity) followed by
//            entry bytes 0 .. 23 + recLen + logLen
//   An entry is written only as far as its CRC; the rest of its room keeps
//   whatever it held.
//
// THE CHANGE LOG'S SHARE.  With the log on, an operation's log entry is
// written to NAME.LOG unsynced, and the first slot write of the operation
// carries a copy of it here: the journal's one fdatasync makes both the
// slot write and the log entry durable.  A checkpoint, and a clean close,
// sync NAME.LOG before the journal's entries stop counting.  The replay
// hands the log entries its sound entries carry (the last one of each
// sequence number: an entry taken back gives its number to the next) to
// the log, which puts back those it lacks (LogTakeFrames, ism_log.cpp)
// before the journal goes.  A log entry too long for the room (a very long
// user or program name) is synced in NAME.LOG itself instead.
//
// WRITE ORDER of a slot write: 1. the entry, at the next place after the
// checkpoint; 2. fdatasync of the journal (the operation is durable from
// here on); 3. the slot, not synced.  When 1 or 2 fails the operation fails
// and the place and number are not used up: the next entry is written over
// the failed one with the same number, so the chain has no gap.  The data
// file is synced only at a checkpoint: when the journal is full, before a
// write that is not journalled (sync turned off, a batch) or a cut of the
// data file, and at a clean close.  A checkpoint syncs the data file, then
// writes the header with the next checkpoint number and the data file's
// slots, and syncs the journal: the entries behind it name the old number
// and count for nothing from then on.
//
// REPLAY at the next open, before the index is looked at, and only when the
// marker says the last writer did not end cleanly.  The journal must be of
// the length its pair's journal is made at (else none of it is read: a
// journal is read entry by entry, never whole), its header sound and
// naming the identity and the record length the index file's block 0
// holds (a backup of the pair copied back, or another pair's journal,
// names another); then entry after entry, from the first, while the entry
// names the header's checkpoint, its own place, the header's record length,
// a slot no further than one past the data file's end as the checkpoint
// and the entries before it leave it, and its CRC holds.  The slots the
// entries name get the bytes of the last entry for each, where they do not
// hold them; then the data file is synced.
//
// Where the replay ends tells whether the journal is sound.  It ends soundly
// at an entry of zeros (never written), at one of an earlier checkpoint
// (written over the disk before the checkpoint that let it go), and at an
// entry whose CRC alone fails when no entry of the checkpoint follows it
// (the write that a crash cut short; step 3 follows step 2, so its slot was
// never written).  Anything else is damage: what came before it is
// replayed, the rest is not, and the open says so (ISMJournalDamage) and
// keeps the journal as NAME.DAT.slot.bad for check to report.  Replaying a
// slot write twice gives the same bytes, so a crash during a replay is no
// harm.
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <sys/random.h>
#include <vector>
#include <zlib.h>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

constexpr char kMagic[4] = {'T', 'S', 'J', '4'};
constexpr char kEntryMagic[4] = {'T', 'S', 'J', 'E'};
constexpr uint32_t kHeaderSize = 512;
constexpr size_t kHeaderUsed = 32;
constexpr size_t kEntryHead = 24;
// Where a framed log entry holds its sequence number (change_log.h: the
// frame's 8 bytes, then the body's time).
constexpr size_t kLogSeqAt = 16;
// Entries between two syncs of the data file: the journal stays small (under
// 100 KiB at 158-byte records) and the sync of the data file is shared by
// that many operations.
constexpr uint32_t kCapacity = 512;

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint32_t Crc(uint32_t crc, const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
}
uint32_t Crc(const uint8_t* p, size_t n) { return Crc(static_cast<uint32_t>(crc32(0L, Z_NULL, 0)), p, n); }

// The room of an entry: its head, the slot, a log entry (JournalLogRoom)
// and the CRC.
uint32_t EntrySize(int recLen) {
    return static_cast<uint32_t>(kEntryHead + static_cast<size_t>(recLen) + ism::JournalLogRoom(recLen) + 4);
}
uint64_t JournalLength(int recLen) { return kHeaderSize + static_cast<uint64_t>(kCapacity) * EntrySize(recLen); }

// The CRC of an entry: the identity, then the entry's bytes before it.
uint32_t EntryCrc(uint32_t pairId, uint32_t runId, const uint8_t* e, size_t n) {
    uint8_t id[8];
    Put32(id, pairId);
    Put32(id + 4, runId);
    return Crc(Crc(id, 8), e, n);
}

// A nonzero random number (the identities).
uint32_t NewId() {
    uint32_t v = 0;
    while (v == 0) {
        if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
            static std::mt19937 fallback{std::random_device{}()};
            v = static_cast<uint32_t>(fallback());
        }
    }
    return v;
}

// The entry of the pair whose data file is dataHandle and which keeps a
// journal; -1 otherwise.
int PairWithJournal(int dataHandle) {
    if (dataHandle == 0) return -1;
    for (size_t h = 0; h < IsmFileTable.size(); ++h) {
        if (IsmFileTable[h].dataHandle != dataHandle) continue;
        return ism::PairStates[h].journalFd > 0 ? static_cast<int>(h) : -1;
    }
    return -1;
}

// Writes the header of the journal of `st` for its checkpoint, with the
// data file's whole slots now; not synced.
bool WriteHeader(const ism::PairState& st, int dataHandle) {
    long size = FileSize(dataHandle);
    if (size < 0) return false;
    uint8_t h[kHeaderUsed] = {};
    std::memcpy(h, kMagic, 4);
    Put32(h + 4, st.pairId);
    Put32(h + 8, st.runId);
    Put32(h + 12, st.journalCheckpoint);
    Put32(h + 16, static_cast<uint32_t>(st.recLen));
    Put32(h + 20, static_cast<uint32_t>(size / st.recLen));
    Put32(h + 24, kCapacity);
    Put32(h + 28, Crc(h, 28));
    return FileWriteAt(st.journalFd, 0, h, static_cast<int>(kHeaderUsed)) == static_cast<int>(kHeaderUsed);
}

// Reads n bytes at `at` of fd whole; false when it cannot.
bool ReadWhole(int fd, uint64_t at, uint8_t* buf, size_t n) {
    return at + n <= 0xFFFFFFFFull &&
           FileReadAt(fd, static_cast<uint32_t>(at), buf, static_cast<int>(n)) == static_cast<int>(n);
}

}  // namespace

namespace ism {

std::string JournalName(const std::string& dat) { return dat + ".slot"; }

size_t JournalLogRoom(int recLen) { return 2 * static_cast<size_t>(recLen) + 256; }

int ReadIdentity(const std::string& idx, Identity* out) {
    *out = Identity{};
    int fd = FileOpenRead(idx.c_str());
    if (fd < 0) return FileLastError() == ENOENT ? 0 : -1;
    uint8_t b0[IDX_BLOCK_SIZE] = {};
    int got = FileReadAt(fd, 0, b0, IDX_BLOCK_SIZE);
    int err = FileLastError();
    FileClose(fd);
    if (got < 0) {
        errno = err;
        return -1;
    }
    if (got != IDX_BLOCK_SIZE) return 0;
    out->recLen = IdxGet16(b0 + IFH_REC_LEN);
    out->pairId = Get32(b0 + ISM_IFH_PAIR_ID);
    out->runId = Get32(b0 + ISM_IFH_RUN_ID);
    return 0;
}

bool JournalStart(int handle) {
    PairState& st = PairStates[static_cast<size_t>(handle)];
    if (st.recLen <= 0 || st.recLen > 0xFFFF) return false;
    std::string journal = JournalName(st.dat);
    FileDelete(journal.c_str());
    int fd = FileCreate(journal.c_str());
    if (fd < 0) return false;
    // Made at its full length in zeros, so that an entry's sync flushes its
    // bytes and no change of the file's size.  Its header is written with
    // the first entry: an open that changes nothing changes no file.
    const std::vector<uint8_t> zeros(JournalLength(st.recLen), 0);
    if (FileWriteAt(fd, 0, zeros.data(), static_cast<int>(zeros.size())) != static_cast<int>(zeros.size()) ||
        FileSync(fd) != 0) {
        FileClose(fd);
        FileDelete(journal.c_str());
        return false;
    }
    st.journalFd = fd;
    st.journalLive = false;
    st.journalCheckpoint = 0;
    st.journalNext = 0;
    return true;
}

namespace {

// Before the first entry of a session: the identity into the index file's
// block 0 (a new run number, and a pair identifier when it has none),
// written and synced, so that no entry can count before the index names
// the journal as its own; then the journal's header.
bool JournalBegin(int handle) {
    IsmFile& f = IsmFileTable[static_cast<size_t>(handle)];
    ism::PairState& st = ism::PairStates[static_cast<size_t>(handle)];
    if (f.idxSlot < 0) return false;
    const uint64_t was = IDXReserved(f.idxSlot);
    st.pairId = static_cast<uint32_t>(was);
    if (st.pairId == 0) st.pairId = NewId();
    // One more than the last run's (never 0): two runs of the same history
    // leave the same bytes, and an older copy of the pair names an older run.
    st.runId = static_cast<uint32_t>(was >> 32) + 1;
    if (st.runId == 0) st.runId = 1;
    uint8_t id[8];
    Put32(id, st.pairId);
    Put32(id + 4, st.runId);
    // Only these bytes: the rest of the image may hold the operation's
    // changes, which its own write of block 0 takes to the file.
    const int fd = IDXFileFd(f.idxSlot);
    if (FileWriteAt(fd, ISM_IFH_PAIR_ID, id, 8) != 8) return false;
    IDXSetReserved(f.idxSlot, st.pairId | static_cast<uint64_t>(st.runId) << 32);
    if (FileSync(fd) != 0 || !WriteHeader(st, f.dataHandle)) return false;
    st.journalLive = true;
    return true;
}

}  // namespace

bool JournalCheckpoint(int dataHandle) {
    int h = PairWithJournal(dataHandle);
    if (h < 0) return true;
    PairState& st = PairStates[static_cast<size_t>(h)];
    if (st.journalNext == 0 && !st.journalRetry) return true;
    if (FileSync(dataHandle) != 0) return false;
    // The index held back goes to its file as well (the marker still
    // covers it until the close).
    WriteOutIndex(dataHandle);
    // The change log entries the journal carries are in NAME.LOG (written
    // before their operations' slots): synced there before the journal
    // lets them go, the file let end after its last entry first.
    LogLetEnd(h);
    if (st.logFd > 0 && FileSync(st.logFd) != 0) return false;
    // The next checkpoint number: every entry behind it counts for nothing,
    // so no replay makes the old writes again over a change the journal
    // does not hold.
    ++st.journalCheckpoint;
    if (!WriteHeader(st, dataHandle) || FileSync(st.journalFd) != 0) {
        // Whether the new header reached the disk is not known: no entry
        // follows until a checkpoint succeeds.
        st.journalRetry = true;
        return false;
    }
    st.journalNext = 0;
    st.journalRetry = false;
    return true;
}

bool JournalSlotWrite(int dataHandle, int32_t recNo, const void* buf, int recLen) {
    int h = PairWithJournal(dataHandle);
    if (h < 0) return true;
    PairState& st = PairStates[static_cast<size_t>(h)];
    // A write the journal does not hold must not be written over by a
    // replay of an older one.
    if (!ISMSyncOn() || st.batch) return JournalCheckpoint(dataHandle);
    if (recLen != st.recLen) return false;
    if (!st.journalLive && !JournalBegin(h)) return false;
    if ((st.journalNext >= kCapacity || st.journalRetry) && !JournalCheckpoint(dataHandle)) return false;
    const auto len = static_cast<size_t>(recLen);
    // The operation's change log entry, written to NAME.LOG unsynced, rides
    // with its first slot write (LogScope::Write leaves it only when it fits).
    const size_t logLen = st.logCarry.size() <= JournalLogRoom(recLen) ? st.logCarry.size() : 0;
    const size_t used = kEntryHead + len + logLen + 4;
    std::vector<uint8_t> e(used, 0);
    std::memcpy(e.data(), kEntryMagic, 4);
    Put32(&e[4], st.journalCheckpoint);
    Put32(&e[8], st.journalNext + 1);
    Put32(&e[12], static_cast<uint32_t>(recNo));
    Put32(&e[16], static_cast<uint32_t>(recLen));
    Put32(&e[20], static_cast<uint32_t>(logLen));
    std::memcpy(&e[kEntryHead], buf, len);
    if (logLen) std::memcpy(&e[kEntryHead + len], st.logCarry.data(), logLen);
    Put32(&e[used - 4], EntryCrc(st.pairId, st.runId, e.data(), used - 4));
    const uint32_t at = kHeaderSize + st.journalNext * EntrySize(recLen);
    // A failed write or sync fails the slot write; the place and the number
    // stay free for the next entry, which goes over this one.
    if (FileWriteAt(st.journalFd, at, e.data(), static_cast<int>(used)) != static_cast<int>(used) ||
        FileSync(st.journalFd) != 0)
        return false;
    ++st.journalNext;
    // Durable now; the operation's later writes (an undo's) carry nothing.
    if (logLen) st.logCarry.clear();
    return true;
}

bool JournalHolds(int dataHandle) {
    int h = PairWithJournal(dataHandle);
    return h >= 0 && ISMSyncOn() && !PairStates[static_cast<size_t>(h)].batch;
}

int ReadJournal(const std::string& journal, bool marker, const std::string& idx, JournalRead* out) {
    *out = JournalRead{};
    if (!FileExists(journal.c_str())) return 0;
    if (!marker) return out->damage = ISMJOURNAL_NO_MARKER, 0;
    Identity owner;
    if (ReadIdentity(idx, &owner) != 0) return -1;
    if (owner.recLen <= 0) return out->damage = ISMJOURNAL_NO_OWNER, 0;
    int fd = FileOpenRead(journal.c_str());
    if (fd < 0) return -1;
    struct Closer {
        int fd;
        ~Closer() { FileClose(fd); }
    } closer{fd};
    long size = FileSize(fd);
    if (size < 0) return -1;
    if (static_cast<uint64_t>(size) != JournalLength(owner.recLen)) return out->damage = ISMJOURNAL_LENGTH, 0;
    uint8_t h[kHeaderUsed];
    if (!ReadWhole(fd, 0, h, kHeaderUsed)) return -1;
    if (AllZero(h, static_cast<int>(kHeaderUsed))) return 0;   // no entry was ever written
    if (std::memcmp(h, kMagic, 4) != 0 || Get32(h + 28) != Crc(h, 28) || Get32(h + 24) != kCapacity)
        return out->damage = ISMJOURNAL_HEADER, 0;
    if (Get32(h + 4) != owner.pairId || Get32(h + 8) != owner.runId) return out->damage = ISMJOURNAL_OTHER_PAIR, 0;
    if (Get32(h + 16) != static_cast<uint32_t>(owner.recLen)) return out->damage = ISMJOURNAL_HEADER, 0;
    const uint32_t checkpoint = Get32(h + 12);
    const auto len = static_cast<size_t>(owner.recLen);
    const uint32_t esize = EntrySize(owner.recLen);
    uint64_t bound = Get32(h + 20);   // slots the data file may have so far
    std::vector<uint8_t> e(esize), next(esize);
    // What an entry is: 0 current and whole, 1 the sound end, 2 a CRC that
    // fails on an entry of the checkpoint, 3 damage of another kind (the
    // kind in *why).
    auto judge = [&](const std::vector<uint8_t>& b, uint32_t k, int* why) {
        bool zeros = true;
        for (size_t i = 0; i < kEntryHead && zeros; ++i) zeros = b[i] == 0;
        if (zeros) return 1;
        if (std::memcmp(b.data(), kEntryMagic, 4) != 0) return *why = ISMJOURNAL_ENTRY_CHECKSUM, 3;
        if (Get32(&b[4]) < checkpoint) return 1;
        if (Get32(&b[4]) != checkpoint || Get32(&b[8]) != k + 1) return *why = ISMJOURNAL_ENTRY_NUMBER, 3;
        if (Get32(&b[16]) != static_cast<uint32_t>(owner.recLen) || Get32(&b[20]) > JournalLogRoom(owner.recLen))
            return *why = ISMJOURNAL_ENTRY_LENGTH, 3;
        const size_t crcAt = kEntryHead + len + Get32(&b[20]);
        if (Get32(&b[crcAt]) != EntryCrc(owner.pairId, owner.runId, b.data(), crcAt)) {
            *why = ISMJOURNAL_ENTRY_CHECKSUM;
            return 2;
        }
        return 0;
    };
    for (uint32_t k = 0; k < kCapacity; ++k) {
        const uint64_t at = kHeaderSize + static_cast<uint64_t>(k) * esize;
        if (!ReadWhole(fd, at, e.data(), esize)) return -1;
        int why = 0;
        int verdict = judge(e, k, &why);
        if (verdict == 1) break;
        if (verdict == 2) {
            // The entry a crash cut short is the last one written: damage
            // only when a whole entry of the checkpoint follows it.
            int nextWhy = 0;
            bool last = k + 1 == kCapacity ||
                        (ReadWhole(fd, at + esize, next.data(), esize) && judge(next, k + 1, &nextWhy) != 0);
            if (!last) out->damage = why;
            break;
        }
        if (verdict == 3) {
            out->damage = why;
            break;
        }
        const uint32_t recNo = Get32(&e[12]);
        if (recNo > bound || (static_cast<uint64_t>(recNo) + 1) * len > 0xFFFFFFFFull) {
            out->damage = ISMJOURNAL_ENTRY_SLOT;
            break;
        }
        if (recNo == bound) ++bound;
        out->last[static_cast<int32_t>(recNo)] = static_cast<uint32_t>(at);
        if (const uint32_t logLen = Get32(&e[20]); logLen >= kLogSeqAt + 4) {
            // The last entry carrying each log sequence number is the one
            // that counts: a log entry taken back gives its number to the
            // next operation's.
            const uint8_t* frame = &e[kEntryHead + len];
            out->logFrames[Get32(frame + kLogSeqAt)].assign(frame, frame + logLen);
        }
        bool zeros = AllZero(&e[kEntryHead], static_cast<int>(len));
        out->lastRecord = zeros ? -1 : static_cast<int32_t>(recNo);
        ++out->entries;
    }
    out->recLen = owner.recLen;
    return 0;
}

int ApplyJournal(int dataFd, const std::string& journal, const JournalRead& j, bool dryRun, bool sync) {
    if (j.last.empty()) return 0;
    int fd = FileOpenRead(journal.c_str());
    if (fd < 0) return -1;
    const auto len = static_cast<size_t>(j.recLen);
    std::vector<uint8_t> e(EntrySize(j.recLen)), now(len);
    int changed = 0;
    bool ok = true;
    // The last entry of each slot: the slot's bytes when the crash came
    // (an entry that a later one of the same slot supersedes changes
    // nothing and is not counted).
    for (const auto& [recNo, at] : j.last) {
        if (!ReadWhole(fd, at, e.data(), e.size())) {
            ok = false;
            break;
        }
        const uint64_t start = static_cast<uint64_t>(static_cast<uint32_t>(recNo)) * len;
        long size = FileSize(dataFd);
        if (size < 0) {
            ok = false;
            break;
        }
        int got = static_cast<long>(start) < size
                      ? FileReadAt(dataFd, static_cast<uint32_t>(start), now.data(), static_cast<int>(len))
                      : 0;
        if (got < 0) {
            ok = false;
            break;
        }
        if (static_cast<size_t>(got) == len && std::memcmp(now.data(), &e[kEntryHead], len) == 0) continue;
        if (!dryRun && FileWriteAt(dataFd, static_cast<uint32_t>(start), &e[kEntryHead], static_cast<int>(len)) !=
                           static_cast<int>(len)) {
            ok = false;
            break;
        }
        ++changed;
    }
    int err = FileLastError();
    FileClose(fd);
    if (!ok) {
        errno = err;
        return -1;
    }
    if (changed && !dryRun && sync && FileSync(dataFd) != 0) return -1;
    return changed;
}

bool KeepBadJournal(const std::string& journal) {
    const std::string bad = journal + ".bad";
    if (FileKindProblem(bad.c_str())) return false;
    FileDelete(bad.c_str());
    return FileRename(journal.c_str(), bad.c_str()) == 0 && FileSyncDir(bad.c_str()) == 0;
}

}  // namespace ism

const char* ISMJournalText(int damage) {
    switch (damage) {
    case ISMJOURNAL_NONE: return "the journal is sound";
    case ISMJOURNAL_NO_MARKER: return "it was found without the marker that a crash leaves";
    case ISMJOURNAL_NO_OWNER: return "the index file cannot say which journal is its own";
    case ISMJOURNAL_LENGTH: return "it is not of the length a journal of this pair is made at";
    case ISMJOURNAL_HEADER: return "its header is damaged";
    case ISMJOURNAL_OTHER_PAIR:
        return "it belongs to another pair or to another copy of this one (a backup copied back?)";
    case ISMJOURNAL_ENTRY_NUMBER: return "an entry is out of its place";
    case ISMJOURNAL_ENTRY_LENGTH: return "an entry's length is not the pair's record length";
    case ISMJOURNAL_ENTRY_SLOT: return "an entry names a slot past what the data file can have grown to";
    case ISMJOURNAL_ENTRY_CHECKSUM: return "an entry's checksum fails";
    default: return "the journal is damaged";
    }
}
