// ism_internal.h - helpers shared by the record manager's units.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <vector>

#include "isam/isam.h"
#include "platform/platform.h"

// ------------------------------------------------------ the file table ---

// One open ISAM file.  dataHandle 0 means the entry is free; the file
// services never hand out descriptors 0 to 2, so a real one is never 0.
// The handle is kept as the system's int descriptor: cutting it to 16 bits
// could make it name another file.
struct IsmFile {
    int     dataHandle;   // descriptor of the open, locked data file
    int16_t idxSlot;      // slot of the index file (index.h)
    bool    reader = false;   // opened by ISMOpenRead: both files read only
    int     writeDepth = 0;   // write operations (and holds) under way
};

// The table of open ISAM files; an ISAM handle is a position in it.
extern std::array<IsmFile, MAX_ISM_FILES> IsmFileTable;

namespace ism {

// The record manager's key buffers hold the longest key the index layer
// accepts.
constexpr int kKeyBuf = IDX_MAX_KEY_LEN;
using KeyBuf = std::array<uint8_t, kKeyBuf>;

// Whether the n bytes at p are all zero (a free slot).
inline bool AllZero(const uint8_t* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Clears the three error globals (the start of every operation).
void ClearErr();

// Records a failure of the index layer: ISMErr = code, and the index
// layer's IDXErr and IDXSysErr.
void SetIdxErr(int code);

// The entry of an open handle, or null (ISMERR_NOT_OPEN) when the handle is out of
// range or its entry is free.
IsmFile* OpenEntry(int handle);

// An open entry with its index file slot and record length.
struct OpenFile {
    IsmFile* file;   // null when the handle names no open entry
    int slot;
    int recLen;
};

// The start of an operation on a handle: clears the error globals and looks
// the entry up (file null, ISMERR_NOT_OPEN, when the handle names no open
// entry).
OpenFile Begin(int handle);

// The write lock for the length of one write operation on an open entry
// (isam.h, READERS BESIDE THE PROGRAM).  Nothing for a null entry or a
// reader's; nested guards take it once.  A wait for it that the user cut
// short (FileSetWaitCancel) leaves it untaken: ok() is false, and the
// operation fails as Cancelled says, having changed nothing.
class WriteGuard {
  public:
    explicit WriteGuard(IsmFile* f);
    ~WriteGuard();
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;
    bool ok() const { return ok_; }

  private:
    IsmFile* file_;
    bool ok_ = true;
};
// -1 with ISMERR_WRITE and ISMSysErr ECANCELED: the wait was cut short.
int Cancelled();

// The index calls of one record operation as one operation of the index
// layer (IDXBeginOp .. IDXEndOp): block 0 written once.
class IndexOp {
  public:
    explicit IndexOp(int idxSlot) : slot_(idxSlot) { IDXBeginOp(slot_); }
    ~IndexOp() { IDXEndOp(slot_); }
    IndexOp(const IndexOp&) = delete;
    IndexOp& operator=(const IndexOp&) = delete;

  private:
    int slot_;
};

// The hook ISMSetWaitHook installed (may be null).
FileWaitNotice WaitHook();

// A zero-filled heap buffer, or null when there is no memory.
std::unique_ptr<uint8_t[]> NewBuffer(int size);

// A record's worth of zeros (up to the longest record a pair can have):
// what a free slot holds, written by a delete without a buffer of its own.
const uint8_t* SlotZeros();

// A zero-filled buffer of `size` bytes kept from one operation to the next
// (an update's old record, a delete's record), or null when there is no
// memory.  A wide record's buffer is past malloc's fast sizes, and every
// update and delete allocated and freed one.  Each operation has its own
// (OpBuffer::Update, OpBuffer::Delete), so none is in use twice at once.
enum class OpBuffer { Update, Delete };
uint8_t* HeldBuffer(OpBuffer which, int size);

// The 4-byte key of a record number in the standard indexes: its bytes,
// least significant first.
KeyBuf RecNoKey(int32_t recNo);

// The descriptor of index i in the slot; keyLen 0 when the slot or index
// names nothing.
IndexDesc Desc(int idxSlot, int index);

// The key of `desc` taken from a record of recLen bytes into a key buffer.
// Only the bytes inside the record are copied; the rest stays zero (only a
// standard index on a record shorter than 4 bytes has any).
KeyBuf KeyOf(const IndexDesc& desc, const uint8_t* rec, int recLen);

// Writes a key read from an index into a record buffer at the key offset,
// the bytes that lie inside the record only.
void PutKey(const IndexDesc& desc, const uint8_t* key, uint8_t* rec, int recLen);

// Index maintenance that tolerates "already so": each makes (key, recNo)
// absent from or present in the index, and gives 0, or -1 when the index
// layer failed.  Neither touches the record manager's error globals.
int EnsureAbsent(int idxSlot, int index, const KeyBuf& key, int32_t recNo);
int EnsurePresent(int idxSlot, int index, const KeyBuf& key, int32_t recNo);

// What the record manager keeps about an open pair beside IsmFileTable:
// its names (as they were when it was opened), whether its marker was made,
// why its open mended the index, and whether a failed undo has left the
// index out of step with the data file (then the next change mends it from
// the data file first, and the marker stays so that the next open does
// too if that fails).
struct PairState {
    std::string dat, idx, marker;
    std::string ownIdx;         // the pair's own index while another stands in (ISMUseIndexSlot)
    int recLen = 0;
    bool marked = false;
    int mended = 0;
    bool needsMend = false;
    bool batch = false;         // inside ISMBatchBegin .. ISMBatchEnd
    int journalDamage = 0;      // what the open found wrong with the journal (ISMJOURNAL_)
    int journalFd = 0;          // NAME.DAT.slot, with sync on (ism_journal.cpp)
    long dataSize = -1;         // the data file's size as this writer left it; -1 not known
    uint32_t pairId = 0, runId = 0;    // the identity the journal and block 0 carry
    uint32_t journalCheckpoint = 0;    // the checkpoint its entries follow
    uint32_t journalNext = 0;          // the place of its next entry
    bool journalRetry = false;         // a checkpoint failed: the next entry waits for one
    bool journalLive = false;          // its header and the identity are written
    std::string log;            // NAME.LOG, with the log on (ism_log.cpp)
    int logFd = 0;              // open while the pair is, for a writer
    uint32_t logEnd = 0;        // where its next entry goes
    uint32_t logSeq = 0;        // the sequence number of its last entry
    bool logFailed = false;     // it could not be opened: changes are refused
    // The entry of the operation under way, written to the log unsynced,
    // for the journal's next entry to carry (ism_journal.cpp, THE CHANGE
    // LOG'S SHARE); empty once carried, or when the log syncs its own.
    std::vector<uint8_t> logCarry;
};

// The data file's size of an open writer's pair, kept from its first
// asking on (every slot write raises it): -1 with ISMSysErr set when the
// system cannot tell.
long DataSize(int handle);
extern std::array<PairState, MAX_ISM_FILES> PairStates;

// The change log of an open pair (ism_log.cpp, change_log.h).  LogOpen
// opens or makes it for a writer (a torn tail cut, and a last entry whose
// operation did not reach the data file; ISMClose closes it); LogRevalidate
// goes on in a log that was rewritten under its name (after the write lock
// was taken anew).
void LogOpen(int handle);
// NAME.LOG beside the data file NAME.DAT.
std::string LogNameFor(const std::string& dat);
void LogRevalidate(int handle);
// The log's appends leave zeros past its last entry (FileAppendMapped):
// LogLetEnd lets the file end after the last entry again, before the write
// lock goes (the moment a reader may look), at a checkpoint and at the
// close.  No system call when it ends there already.
void LogLetEnd(int handle);


// The kind tag the data file tells (ISMSetKindFromData) for records of
// recLen bytes; 0 when it tells none or another length.
uint32_t KindTagFromData(int dataFd, int recLen);

// The error globals, kept across a clean-up and put back after it.
struct SavedErrors {
    int16_t err = ISMErr, idxErr = ISMIdxErr, sysErr = ISMSysErr;
    ~SavedErrors() {
        ISMErr = err;
        ISMIdxErr = idxErr;
        ISMSysErr = sysErr;
    }
};

// One operation's entry in the change log: Write puts it in the log before
// the operation changes the pair (false, with ISMErr 9, when it cannot be
// written: the operation must not go on); Done once the operation has
// succeeded.  An entry written and not done is taken back when the scope
// ends.  With the log off Write does nothing and succeeds.
class LogScope {
  public:
    explicit LogScope(int handle);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;
    bool Write(char op, int32_t recNo, const uint8_t* before, const uint8_t* after, int recLen,
               const std::string& note = {});
    // With sync on, an entry the journal has not carried yet (the
    // operation wrote no journalled slot) is synced here.
    void Done();

  private:
    int handle_;
    uint32_t start_ = 0;
    bool written_ = false, done_ = false;
};

// Lets go at once of the write lock that the entry's last operation left
// lingering (ism_lock.cpp), before its data file is closed, its index
// written out first.  False when a writing out of the index failed since
// (the helper's or this one): the index is not to be trusted.
bool EndLinger(int handle);

// The index of a writer's slot written behind (ISMSetWriteBehind): its
// changed blocks kept in memory from now on, written out when the write
// lock is let go, every few hundred operations, at a checkpoint and at the
// close.  Nothing when the setting is off.
void StartWriteBehind(int idxSlot);
// Writes out what the index of the pair whose data file is dataHandle
// holds back; true when there was nothing or it worked.
bool WriteOutIndex(int dataHandle);

// Replaces the index of an open pair with one derived from the data file
// (ISMRecoverIndex), using the descriptors of the header image in memory,
// and opens it in the entry.  0, or -1 with ISMERR_INDEX (the entry keeps no
// index slot then, and every later operation fails until it is mended).
int MendInSession(int handle, int reason);

// The slot journal (ism_journal.cpp).  Its name beside the data file.
std::string JournalName(const std::string& dat);
// What the index file's block 0 on the disk says of the journal it owns:
// the record length and the identity (isam.h, IDENTITY); recLen 0 when
// there is no block 0 to read whole.  -1 when a read the system refused
// stopped it (FileLastError says why), else 0.
struct Identity {
    int recLen = 0;
    uint32_t pairId = 0, runId = 0;
};
int ReadIdentity(const std::string& idx, Identity* out);
// A new journal for the open writer `handle` (sync on): NAME.DAT.slot made
// at its full length in zeros and synced.  The first entry writes the
// identity (isam.h, IDENTITY) and the header.  False (no journal is kept)
// when it cannot be made.
bool JournalStart(int handle);
// Before a write of slot recNo: with sync on, the journal of the pair
// whose data file is dataHandle takes the bytes written, synced (the write
// is then durable); a write the journal does not take (sync off, a batch)
// is preceded by a checkpoint.  False (the slot must not be written) when
// that fails; the entry's place and number are then used by the next one.
bool JournalSlotWrite(int dataHandle, int32_t recNo, const void* buf, int recLen);
// Syncs the data file so that the journal's entries are no longer needed
// (before a cut of the data file, a mend, and when the journal is full).
// True when there was nothing to do or it worked.
bool JournalCheckpoint(int dataHandle);
// Whether the slot writes of this data file are made durable by the journal
// now (so that an operation need not sync the data file itself).
bool JournalHolds(int dataHandle);
// The room an entry of a pair of recLen-byte records keeps for the change
// log entry it carries.
size_t JournalLogRoom(int recLen);
// At an open after a crash (and at a rebuild), before the journal goes:
// the log at `path` is given the entries the journal carried (`frames`, by
// sequence number) where it lacks them or holds others under their numbers
// (ism_log.cpp), and synced.  Entries it holds after them are kept.  True
// when nothing was to be done or it worked.
bool LogTakeFrames(const std::string& path, const std::map<uint32_t, std::vector<uint8_t>>& frames);
// A journal read and checked (ism_journal.cpp, REPLAY), entry by entry:
// `last` maps each slot an entry names to the place of its last entry;
// lastRecord is the slot of the last entry when it wrote a record (not
// zeros), else -1; damage is an ISMJOURNAL_ code (0 when the journal is
// sound or absent).  `marker`: whether the pair's marker is there; idx the
// index file that names the journal its own.  0, or -1 when a read failed
// (FileLastError says why).
struct JournalRead {
    std::map<int32_t, uint32_t> last;
    int32_t lastRecord = -1;
    int entries = 0;
    int damage = 0;
    int recLen = 0;
    // The change log entries the sound entries carry, framed, by their
    // sequence number (the last entry carrying each).
    std::map<uint32_t, std::vector<uint8_t>> logFrames;
};
int ReadJournal(const std::string& journal, bool marker, const std::string& idx, JournalRead* out);
// Gives every slot of `j` the bytes of its last entry where it does not
// hold them, then syncs dataFd (unless `sync` is false: a reader's private
// copy).  Result: the number of slots that did not hold their bytes, -1
// when a read or write failed.  dryRun: only counted, nothing written.
int ApplyJournal(int dataFd, const std::string& journal, const JournalRead& j, bool dryRun, bool sync);
// Keeps a journal that failed its checks as NAME.DAT.slot.bad (an older
// one there is replaced), the directory synced.  False when it cannot.
bool KeepBadJournal(const std::string& journal);
// Copies every byte of the file open as `in` into `out`, from offset 0;
// false when a read or write fails (FileLastError says why).
bool CopyBytes(int in, int out);
// Whether the record in slot recNo of the data file has the key of a unique
// user index of `h` in common with another live record (a full read of the
// data file).  False when it cannot tell.
bool KeyRepeats(int dataFd, int recLen, const IndexFileHeader& h, int32_t recNo);

// A user index's tree built bottom-up from its entries (ism_build.cpp, the
// builder of the mend): (keys[k * i .. k * i + k), recs[i]) in the order
// one insertion after another would take them.  The keys end sorted, equal
// ones in the reverse of that order (as the insertions would leave them),
// in leaves filled left to right and the levels above; the nodes are
// numbered from firstBlock.  False when `unique` and a key repeats.
struct BuiltTree {
    std::vector<uint8_t> bytes;   // the nodes, 512 bytes each, firstBlock first
    uint32_t blocks = 0, root = 0, firstLeaf = 0, lastLeaf = 0;
};
bool BuildUserTree(int k, std::vector<uint8_t> keys, std::vector<int32_t> recs, bool unique, uint32_t firstBlock,
                   BuiltTree& out);

// Mends the index when a failed undo asked for it; -1 (codes set) when it
// cannot be mended, so the caller refuses to change anything.
int MendIfNeeded(int handle);

// Makes the data file's latest writes durable when sync is on (and no batch
// is running).  0, or -1 with ISMERR_WRITE and the system's error.
int SyncData(int handle);

// The state of slot n before an add writes it: 0 when it may be written
// (all zeros, or at or past the end of the file), 1 when it holds bytes,
// -1 when it cannot be read (ISMSysErr set).  size, when given (a number
// that grows the file): set to the data file's size, found first, so that
// a slot past the end is not read.
int SlotState(int dataHandle, int32_t recNo, int recLen, long* size = nullptr);

}  // namespace ism
