// isam.h - the ISAM record manager: fixed-length records in a data file,
// kept in step with the B-tree indexes of a companion index file.
//
// THE FILE PAIR.  A base name gives two files (ISMFileName): NAME____.DAT,
// the data file, and NAME____.IDX, the index file (index/index.h).
//
//   data file    record n at byte n * recLen, recLen bytes; no header, no
//                other content.  A free slot (a deleted record waiting for
//                its number to be reused) holds recLen zero bytes: no record
//                the program stores is all zeros (its text fields hold
//                blanks), so a free slot can be told from a live one.
//   index file   block 0 holds recLen, the live-record count recCount
//                (16 bits, it wraps past 65,535; nothing here relies on it)
//                and nextRecNo (the lowest number never handed out), and 16
//                index descriptors:
//                  0 IDX_FREE    numbers of deleted records, for reuse
//                  1 IDX_LOCKED  numbers that may not be deleted
//                  2 IDX_RECNO   the number of every live record
//                  3 IDX_SPARE   created with the file, never used
//                  4..15         user indexes over a field of the record
//                Indexes 0..3 have key offset 0, key length 4, unique; their
//                key is the record number's 4 bytes, least significant first
//                (so the free number with the smallest such image is reused
//                first).
//                Its u32 at 508 (IFH_KIND_TAG) is the caller's tag of the
//                kind of record the pair holds, given at ISMCreate (0 for
//                none) and carried over by every mend of the index.
//
// INVARIANTS between operations
//   - A number is never used (>= nextRecNo), live (in IDX_RECNO, its slot
//     holds the record, every user index holds its key) or free (in
//     IDX_FREE, its slot holds zeros); never live and free at once.
//   - Every change to recCount and nextRecNo has reached the index file when
//     an operation returns, whether it succeeded or failed.
//   - While a pair is open its data file carries an exclusive advisory lock:
//     a second opener (another copy of the program, the companion tool)
//     fails and changes nothing.
//
// ERRORS.  Operations return -1 (a -1 record number) on failure and leave
// the reason in ISMErr (an ISMERR_ code), ISMIdxErr (the index layer's
// IDXErr when the index layer failed) and ISMSysErr (the system's error
// number, or the index layer's IDXSysErr).  Every operation except
// ISMFileName, ISMClearPos, ISMGetHeader, ISMGetIndexDesc and
// the building blocks (ISMAllocRecNo, ISMFreeRecNo, ISMReadSlot,
// ISMWriteSlot) clears all three when it starts.  A failed add, update or delete undoes
// what it had done before it failed, as each operation's comment says;
// when an index write failed on the way (a change over several blocks may
// be half written) or the undo cannot finish, the index is mended from the
// data file before the operation returns.
//
// THREADS.  The calls here are for one thread of the caller's: nothing is
// re-entrant, and no two threads may call into the record manager (or the
// index layer under it) at once.  Inside, two kinds of helper thread of its
// own run beside that one: the write lock's (ism_lock.cpp), started with
// the first lingering lock, which only writes out an index held back (the
// file services' deferred pages, which one lock orders) and lets the lock
// go, never while an operation holds it (one atomic state per entry orders
// it with the operations); and, while an index is made from the data file
// (ism_build.cpp), one sorting thread per user index, joined before the
// call returns.  Neither calls
// back into the caller or touches the tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "index/index.h"
#include "platform/platform.h"

// ------------------------------------------------------------- limits ----

constexpr int MAX_ISM_FILES = 5;    // open ISAM files, handles 0..4
constexpr int ISM_MAX_DIR   = 70;   // ISMSetDir cuts a longer prefix here
constexpr int ISM_BASE_LEN  = 8;    // characters of the base name used
constexpr int ISM_NAME_SIZE = 84;   // 70 + "/" + 8 + "." + 3 + NUL

// Standard index numbers.
enum : int {
    IDX_FREE         = 0,
    IDX_LOCKED       = 1,
    IDX_RECNO        = 2,
    IDX_SPARE        = 3,
    FIRST_USER_INDEX = 4,
    LAST_USER_INDEX  = 15,
};

// --------------------------------------------------------------- errors ---

enum : int {
    ISMERR_NONE       = 0,   // no error
    ISMERR_NO_ENTRY   = 1,   // no free entry in IsmFileTable
    ISMERR_CREATE     = 2,   // the data file could not be created
    ISMERR_INDEX      = 3,   // an index-layer operation failed
    ISMERR_DEL_DATA   = 4,   // the data file could not be deleted
    ISMERR_DEL_INDEX  = 5,   // the index file could not be deleted
    ISMERR_CLOSE      = 6,   // the data file could not be closed
    ISMERR_OPEN       = 7,   // the data file could not be opened or locked
    ISMERR_WRITE      = 9,   // a record could not be written
    ISMERR_NO_MEMORY  = 10,  // out of memory for a record buffer
    ISMERR_READ       = 11,  // a record could not be read, or is not live
    ISMERR_NOT_OPEN   = 12,  // the handle names no open entry
    ISMERR_LOCKED     = 14,  // the number is in IDX_LOCKED
    ISMERR_KEY_PLACE  = 15,  // ISMAddIndex: the key does not lie in the record
    ISMERR_TEMP       = 16,  // ISMOpenRead: no private file can be made under TMPDIR
    ISMERR_READ_ONLY  = 17,  // ISMOpen: the directory cannot take the marker and the journal
};

// ISMDelIndex's result for a handle whose entry is not in use (ISMErr 0).
constexpr int ISM_CLOSED_HANDLE = ISMERR_NOT_OPEN;

extern int16_t ISMErr;
extern int16_t ISMIdxErr;
extern int16_t ISMSysErr;

// ------------------------------------------------------ the file table ---

// The table of open ISAM files is the record manager's own (ism_internal.h;
// an ISAM handle is a position in it).  What an open handle holds, for the
// program's scan and the companion tool, which read the files beside the
// record manager (the check, the direct scans): the data file's
// descriptor and the index file's slot (index.h).  -1 when the handle
// names no open entry (the error globals are not touched: a test may ask).
int ISMDataFd(int handle);
int ISMIndexSlot(int handle);
// Makes the index file open in `slot` the pair's index from now on (the
// tool changes a copy of the index file and then renames it into place):
// the slot the handle had, to be given back the same way (after a mend
// inside an operation, a new one).  `path`, when given, is the file open in
// `slot`: a mend inside the entry's operations (after a failed write) then
// makes that file again from the data file, never the pair's own index; a
// call without it puts the pair's own name back.  -1 with ISMERR_NOT_OPEN
// when the handle names no open entry.
int ISMUseIndexSlot(int handle, int slot, const char* path = nullptr);

// ------------------------------------------------------------- naming ----

// Sets the directory prefix used by every later file name: the pointer is
// kept (not the text), so the string must stay valid while it is set.  A
// string longer than 70 characters is cut in place at 70.  Result: the
// string's length before any cut.  A null pointer removes the prefix
// (result 0).
int ISMSetDir(char* dir);

// Builds into `out` (ISM_NAME_SIZE bytes) the prefix and "/" when a prefix
// is set, the base name's first 8 characters padded with "_" to 8, ".",
// and the extension (at most 3 characters are used).
void ISMFileName(char* out, const char* base, const char* ext);

// The process that holds the lock on the pair's data file (ISMOpen failed
// with ISMERR_OPEN and EWOULDBLOCK), where the system tells; 0 otherwise.
int ISMLockHolder(const char* base);

// ----------------------------------------------------------- the pair ----

// Creates NAME.DAT (empty) and NAME.IDX (header and the four standard
// indexes), both new files only, owner read/write, and opens them.  Result:
// the ISAM handle; the data file is locked as ISMOpen locks it.  Fails with
// ISMERR_NO_ENTRY (table full), ISMERR_CREATE (the data file exists, was
// refused or could not be locked, or recLen is outside 1..65535: ISMSysErr
// EINVAL), ISMERR_INDEX (the index file could not be made: the data file is
// deleted again, and so is the index file if this call created it; an index
// file that already existed is never touched).
// `kindTag` goes into the index header (IFH_KIND_TAG) with its first write.
int ISMCreate(const char* base, int recLen, uint32_t kindTag = 0);

// The kind tag of the open pair's index (IFH_KIND_TAG), or -1 when the
// handle names no open entry (the error globals are not touched).
int64_t ISMKindTag(int handle);

// The record length and kind tag of the pair of `base` from its index's
// block 0, without opening the pair (no lock, no mend, nothing written):
// for telling the kind of a pair before choosing how to open it.  0, or -1
// with ISMSysErr the system's error (0 when block 0 is short).
int ISMReadPairHeader(const char* base, int* recLen, uint32_t* kindTag);

// A PAIR REPLACED WHOLE (the tool's convert; the order is drawn at the top
// of ism_replace.cpp).  ISMReplacePair puts the pair made in `staged` (a
// directory beside the pair holding its files under the pair's names,
// each synced) in place of the pair of `base`, each file there now kept as
// FILE.bak; the caller holds the pair's lock.  Once the directory has been
// renamed to ISMReplaceDirName the new pair is committed: should the rest
// be cut short, ISMOpen and ISMOpenRead finish it (ISMFinishReplace) before
// they read either file.  0, or -1 with ISMERR_WRITE and ISMSysErr (before
// the commit nothing was changed; after it the next open finishes).
int ISMReplacePair(const char* base, const char* staged);
// Finishes a replacement committed and cut short: 1 when one was finished,
// 0 when none was pending, -1 as ISMReplacePair.
int ISMFinishReplace(const char* base);
// .NAME.DAT.replace beside the pair, with the directory prefix.
std::string ISMReplaceDirName(const char* base);
// The same under the pair's lock, for the openers (ISMOpen, ISMOpenRead,
// and the tool's commands that read or mend the files themselves): 0 when
// none is pending, or when someone holds the lock (a replacer at work, who
// finishes it itself); 1 when one was finished; -1 as ISMReplacePair.
int ISMFinishPendingReplace(const char* base);

// Opens and locks the data file, then opens the index file.  An index that
// can be behind its data file (the marker, the cheap checks of
// ISMIndexBehind), or that is damaged or not a pair's index file (recLen 0,
// descriptors 0..2 not the standard indexes, descriptor 3 neither standard
// nor free nor a key inside the record, or a user index whose key does not
// lie inside the record) is mended from the data file before anything else
// happens (ISMRecoverIndex; ISMMended tells).  Then the marker is made.
// Fails with ISMERR_NO_ENTRY, ISMERR_OPEN (the data file cannot be opened,
// or another opener holds its lock: ISMSysErr says which), ISMERR_INDEX (the
// index file cannot be opened; or it
// must be mended and the mend failed, or its record length is unknown: then
// ISMIdxErr is IDXERR_READ or IDXERR_WRITE), 17 (the directory cannot take
// new files, ISMSysErr EACCES or EROFS: without its marker and journal a
// writer would have no crash guarantees, so it is refused before anything
// is opened; ISMOpenRead still reads such a pair).  A failed open leaves
// the entry free and both files shut.
int ISMOpen(const char* base);

// READERS BESIDE THE PROGRAM.  Besides the lock above, the data file
// carries the write lock (platform.h, FileLockWrites): whoever holds the
// pair open takes it exclusive for the length of each write operation
// (ISMAddRec, ISMUpdRec, ISMDelRec, ISMAddIndex, ISMDelIndex, and the
// mending ISMOpen may do), and a reader takes it shared for as long as it
// has the pair open.  So a reader sees the pair as one operation left it,
// and the holder's next write waits until the reader closes (it never
// fails for that).  The lock an operation lets go of lingers for a moment
// (2 ms with no operation, ism_lock.cpp) so that a run of operations takes
// it once; a holder that sits idle keeps no reader out.  A write's wait for
// readers that the user gives up (FileSetWaitCancel: the program's Esc)
// fails the write with 9 and ISMSysErr ECANCELED, nothing changed.
//
// ISMOpenRead opens the pair of `base` for reading only, whether or not
// another program has it open: the data file and the index file are opened
// read only (nothing done through the handle can change them), the write
// lock is taken shared, waiting while a write is under way, and then the
// index file is opened and looked over as ISMOpen does.  It takes no
// FileLock and no mending: what the index says is what the last operation
// left.  After a crash (a stale marker) whose journal holds changes the
// data file lacks (ISMJournalPending), the reader works on a private copy
// of the data file with them made (and the lock is let go, the copy being
// a snapshot of its own); an index that cannot be trusted is derived
// privately (ISMDeriveIndexRead), ISMMended telling.  Both private files
// have no name (FileCreateTemp): nothing is left under TMPDIR by any end
// of the reader.  Fails with ISMERR_NO_ENTRY, ISMERR_OPEN (also: the
// journal or the copy could not be read or written), ISMERR_TEMP (no
// private file can be made under TMPDIR, ISMSysErr says why) or
// ISMERR_INDEX as ISMOpen.  Record and index operations on
// the handle fail as writes to a read-only file do (ISMSysErr EBADF), with
// the files unchanged.  ISMClose ends the reader and releases its lock.
int ISMOpenRead(const char* base);

// Called when a wait for the write lock (a write waiting for readers, a
// reader waiting for a write) has lasted half a second: hook(true) once,
// then hook(false) when the lock is taken.  Null (the default): no word.
void ISMSetWaitHook(FileWaitNotice hook);

// Holds the write lock of a handle opened with ISMOpen over several
// operations, so that a reader sees all of them or none (the tool's import
// and the other commands that write hold it for their whole run).  Nested
// holds count; the lock goes with the last release or with ISMClose.
// 0, or -1 with ISMERR_NOT_OPEN for a handle that names no open entry or a
// reader.
int ISMHoldWrites(int handle);
int ISMReleaseWrites(int handle);

// Closes both files and frees the entry, whatever the closes return (a
// failed close has released the descriptor anyway).  A failure still gives
// -1: ISMERR_CLOSE for the data file, ISMERR_INDEX for the index file
// (which overwrites the first).  A handle that names no open entry: -1 with
// ISMERR_NOT_OPEN, nothing touched.
int ISMClose(int handle);

// Deletes both files (the second is tried when the first fails).  Fails
// with ISMERR_DEL_DATA (data file) or ISMERR_DEL_INDEX (index file, which
// overwrites the first).  Neither file may be open.
int ISMRemove(const char* base);

// ----------------------------------------------------- record operations ---
//
// A handle that names no open entry fails with -1 and ISMERR_NOT_OPEN.  A
// record number that is negative or whose slot does not fit below 4 GiB fails
// like a slot the system refused (ISMSysErr EINVAL, or EFBIG for a write).

// Stores a new record (recLen bytes) under the lowest-keyed free number, or
// else nextRecNo, and enters it into every user index and IDX_RECNO.  Result
// 0 with *recNo set; -1 with *recNo -1: ISMERR_INDEX when an index-layer call
// failed (a duplicate in a unique user index: ISMIdxErr IDXERR_DUPLICATE),
// ISMERR_WRITE when the data write failed.  After a failure the record is in
// no index, recCount is back, and the number is given back so that it is
// handed out exactly once more: to IDX_FREE with zeros in its slot once the
// slot was written, otherwise to where it came from (IDX_FREE, or nextRecNo).
int ISMAddRec(int handle, const void* rec, int32_t* recNo);
inline int ISMAddRec(int handle, const void* rec, int32_t& recNo) {
    return ISMAddRec(handle, rec, &recNo);
}

// Reads slot recNo into buf.  No index is consulted: a free slot reads back
// as its zeros.  A failure leaves buf unchanged and gives -1 with ISMErr 0
// and the system error in ISMSysErr (ENODATA for a slot at or past the end of
// the data file).
int ISMReadRec(int handle, void* buf, int32_t recNo);

// Replaces live record recNo.  Indexes whose key did not change are not
// touched.  Fails with ISMERR_READ (recNo not live: nothing changed), -1
// with ISMErr 0 when the stored record of a live number cannot be read
// (ISMSysErr the system's error) or the new key of a unique user index is
// held by another record (nothing changed), ISMERR_NO_MEMORY, ISMERR_INDEX
// (index maintenance failed) or ISMERR_WRITE (the data write failed); after
// the last two every index is back in step with the record that is stored,
// the old one.
int ISMUpdRec(int handle, const void* rec, int32_t recNo);

// Deletes live record recNo: its keys leave every user index and IDX_RECNO,
// its slot is overwritten with zeros, recCount falls, the number goes into
// IDX_FREE.  Fails with ISMERR_NO_MEMORY, ISMERR_LOCKED (recNo is in
// IDX_LOCKED), ISMERR_READ (not live, or the record cannot be read,
// ISMSysErr the system's error; a number past the end of the data file
// fails as the read; nothing changed), ISMERR_INDEX or ISMERR_WRITE.  The
// record is read before IDX_RECNO is asked whether recNo is live.  A
// failure before the slot is overwritten (ISMERR_INDEX from an index,
// ISMERR_WRITE from the zero write) puts back the keys already taken out,
// so the record stays live: the delete fails only when the slot still
// holds the record.  Once the slot holds zeros the delete is done and
// succeeds: a failure of the last steps (the number into IDX_FREE, block
// 0) mends the index from the data file, which files the number as free
// (or, when that fails too, the marker stays and the next open does).
int ISMDelRec(int handle, int32_t recNo);

// Building blocks of the record operations.
//
// ISMAllocRecNo takes a number for a new record out of an index file slot:
// the first of IDX_FREE (removed from it), or else nextRecNo (raised by 1);
// recCount rises by 1.  Both counters change in the header image only.
// -1 when IDX_FREE cannot be read or the number cannot be taken out of it
// (ISMERR_INDEX; the number is not used, the counters are unchanged).
int32_t ISMAllocRecNo(int idxSlot);
// ISMFreeRecNo writes zeros over slot recNo, lowers recCount in the slot's
// own header image and puts recNo into IDX_FREE (which writes block 0).
// `header` gives the record length.  -1 with ISMERR_NO_MEMORY (no buffer),
// ISMERR_WRITE (the write failed: nothing changed) or ISMERR_INDEX (the
// insertion failed).
int ISMFreeRecNo(int handle, int32_t recNo, const IndexFileSlot* header);
// Read or write slot recNo of an open data file.  A read fails when it
// moves no byte (the slot lies at or past the end); a short read of at
// least one byte counts as done.  A write fails unless it writes the whole
// record.  -1 with ISMSysErr set.
int ISMReadSlot(int dataHandle, void* buf, int32_t recNo, int recLen);
int ISMWriteSlot(int dataHandle, const void* buf, int32_t recNo, int recLen);

// ------------------------------------------------------------ keyed access ---
//
// The key of index i is the keyLen bytes at keyOffset of a record.  Callers
// pass a whole record buffer with the wanted key at the key offset; the found
// record is read over the same buffer.  Each index keeps its own current
// position (in the index file header).  Every failure of a keyed read,
// ISMERR_READ included, leaves the index layer's IDXErr and IDXSysErr in
// ISMIdxErr and ISMSysErr: when only the record read failed they are what the
// successful lookup or step left (0 after ISMReadKey's lookup), not the data
// file's error.

// Copies of the index file's header image (with its handle) and of one
// descriptor.  0, or -1 for a handle or index that names nothing.  They do
// not touch the error globals.
int ISMGetHeader(int handle, IndexFileSlot* buf);
int ISMGetIndexDesc(int handle, int index, IndexDesc* desc);

// Removes the index's current position; the next ISMReadNext starts at the
// first entry, the next ISMReadPrev at the last.
void ISMClearPos(int handle, int index);

// First (ISMReadKey) or last (ISMReadKeyLast) entry whose key begins with the
// first n bytes of the key in buf (n = 0: every entry matches; n above
// keyLen compares keyLen bytes).  Result: its record number, the record read
// into buf.  No such entry: -1 with ISMERR_INDEX (ISMIdxErr
// IDXERR_NOT_FOUND); the record cannot be read: -1 with ISMERR_READ.
int32_t ISMReadKey(int handle, int index, int n, void* buf);
int32_t ISMReadKeyLast(int handle, int index, int n, void* buf);

// Step the index's position forward / backward (from no position: the
// first / last entry) and read that entry's record into buf.  At the end,
// ISMReadNext fails with ISMERR_INDEX (ISMIdxErr IDXERR_NO_ENTRY) and keeps
// failing; at the start, ISMReadPrev fails with ISMERR_READ (ISMIdxErr
// IDXERR_NO_ENTRY).  When only the record read fails (ISMERR_READ) the
// entry's key is already in buf at the key offset.
int32_t ISMReadNext(int handle, int index, void* buf);
int32_t ISMReadPrev(int handle, int index, void* buf);

// Bulk reads for a reader that visits the whole file.
//
// ISMReadSlots reads `count` consecutive slots from slot `first` into buf
// (count * recLen bytes) with one read of the data file: the number of whole
// slots read (fewer at the end of the file; a part slot at the end is in buf
// but not counted), or -1 with ISMSysErr when the read failed.  No index is
// consulted: free slots read back as their zeros.
int ISMReadSlots(int handle, int32_t first, void* buf, int count);
// ISMVisitSlots hands the same slots to visit(slots, got, context), got the
// whole slots there are: in place, with no copy, where the data file's
// mapping serves them, else read into `scratch` (room for count slots)
// first.  Returns got, or -1 with ISMSysErr when the read failed (the file
// found shorter than it was while visit looked at it in place: visit may
// have seen a part).  visit follows FileLookAt's rules (platform.h).
int ISMVisitSlots(int handle, int32_t first, int count, void* scratch, FileLook visit, void* context);
// ISMNextKeys steps the index's position up to `max` times, as that many
// ISMReadNext calls would, without reading the records: their numbers go
// into recNos.  Result: the numbers handed out; fewer than max means the
// walk stopped, with ISMERR_INDEX and ISMIdxErr IDXERR_NO_ENTRY at the end
// of the index (IDXERR_READ when a read failed), as the failing ISMReadNext
// reports it.
int ISMNextKeys(int handle, int index, int32_t* recNos, int max);

// Reads the record of the entry at the position without moving it; -1 with
// ISMERR_INDEX when there is none, ISMERR_READ when the record cannot be
// read.
int32_t ISMReadCur(int handle, int index, void* buf);

// Adds a user index over the keyLen bytes at keyOffset and fills it from
// every live record.  Result: its number (the lowest free descriptor, 3 to
// 15).  Fails with ISMERR_KEY_PLACE when the key does not lie inside the
// record (keyLen below 1, or keyOffset + keyLen above recLen), ISMERR_INDEX
// (no free descriptor: ISMIdxErr IDXERR_NO_DESC; a key length the index
// layer refuses: IDXERR_KEY_LEN; a duplicate in a unique index:
// IDXERR_DUPLICATE; other index-layer failures), ISMERR_NO_MEMORY or
// ISMERR_READ; no new index is left behind.
int ISMAddIndex(int handle, int keyOffset, int keyLen, int unique);

// Makes the spare index (IDX_SPARE, which ISMCreate makes) again when
// something has freed its descriptor, so that the next ISMAddIndex gives a
// user index (4 to 15, where the search looks).  0 (also when it is there);
// -1 with ISMERR_NOT_OPEN, or ISMERR_INDEX when the index layer
// fails or the descriptor taken is not the spare's (one of the standard
// three is free: a damaged pair).
int ISMRestoreSpare(int handle);

// Empties index 3..15 from its end and frees its descriptor.  Result 0;
// ISM_CLOSED_HANDLE (ISMERR_NOT_OPEN as a result, ISMErr 0) for a handle
// that names no open entry; -1 with ISMERR_INDEX and ISMIdxErr
// IDXERR_NO_DELETE for index 0, 1, 2, a number outside 0..15 or a free
// descriptor (nothing touched); -1 with ISMERR_INDEX when a deletion or the
// descriptor's removal fails (the index may then be partly emptied).
int ISMDelIndex(int handle, int index);

// ----------------------------------------------------------- durability ---
//
// With sync on (the default), every add, update and delete that succeeds
// has reached the disk (fdatasync of the data file) before it returns, and
// so has the end of a batch (ISMBatchEnd).  With sync off they are in the
// system's cache only: a crash of the program loses nothing, a power cut
// may lose the latest operations (the index is then mended from the data
// file at the next open).  The setting starts from TALLOWAY_SYNC in the
// environment ("off", "0", "no", "false"; "on", "1", "yes", "true"; any
// case); ISMSetSync overrides it.
void ISMSetSync(bool on);
bool ISMSyncOn();
// Parses a sync value as above; false (and *on untouched) when unknown.
bool ISMParseSync(const char* text, bool* on);
// The index written behind.  Off (the default of the library), every
// changed index block is written where the operation changes it, in the
// order each operation states.  On, a writer's index blocks are kept in
// memory once changed and written out together, each block once however
// often it changed: when the write lock is let go (before any reader can
// look), every few hundred operations while it lingers, at a checkpoint of
// the journal and at ISMClose (before the marker goes).  The data slot is
// still written (sync off) or journalled (sync on) before an operation
// returns, and the marker has the next open mend an index that a crash or
// a power cut caught behind, so nothing acknowledged is lost.  A writing
// out that fails has the index mended from the data file before the next
// change.  The setting starts from TALLOWAY_WRITE_BEHIND (the values of
// TALLOWAY_SYNC), and applies to pairs opened or created from then on,
// read through their mappings or with plain reads (with the page cache of
// TALLOWAY_CACHE=pages the index is written through).
// The program and the companion tool turn it on unless that says off.
void ISMSetWriteBehind(bool on);
bool ISMWriteBehind();
// Records appended to an empty pair in bulk (an import into a private
// copy of a pair that nobody else sees and that keeps no change log; see
// ism_append.cpp).  ISMAppendBegin: 1 when the pair qualifies (no record,
// no number handed out, no user index, no tree with a block), 0 when it
// does not, -1 with ISMERR_NOT_OPEN.  ISMAppendRec is then ISMAddRec that
// writes only the slot of the next number, and is ISMAddRec itself on a
// pair that does not qualify.  ISMAppendEnd makes IDX_RECNO over every
// record appended, as the mend would make it from the data file, and
// block 0 with the record count and the next number; 0, or -1 with
// ISMERR_INDEX (a write failed: the pair is to be thrown away).  Until
// ISMAppendEnd the index does not show the records appended.
int ISMAppendBegin(int handle);
int ISMAppendRec(int handle, const void* rec, int32_t* recNo);
int ISMAppendEnd(int handle);
// A batch of changes whose durability is promised together (an import
// into a private copy of a pair): between ISMBatchBegin and ISMBatchEnd
// the per-operation sync is left out; ISMBatchEnd syncs the data file and
// the index file (with sync on).  0, or -1 with ISMERR_NOT_OPEN or
// ISMERR_WRITE (a sync failed; ISMSysErr says why).
int ISMBatchBegin(int handle);
int ISMBatchEnd(int handle);

// ------------------------------------------------------------- recovery ---
//
// The index derived from the data file alone (ism_build.cpp): every whole
// slot that is not all zeros is live under its own number, every zero slot
// is free, nextRecNo is the number of whole slots.  The user indexes are
// those the old index file's block 0 still describes.

// Why ISMRecoverIndex stopped, when it did (ISMREC_OK when it did not).
enum : int {
    ISMREC_OK = 0,
    ISMREC_READ_DATA,        // the data file cannot be read
    ISMREC_TOO_MANY_SLOTS,   // more slots than record numbers reach
    ISMREC_READ_INDEX,       // the old index's block 0: a read the system refused
    ISMREC_MAKE_NEW,         // the new file would be too large
    ISMREC_CREATE_NEW,       // NAME.IDX.new cannot be created
    ISMREC_WRITE_NEW,        // ... cannot be written or synced
    ISMREC_CHECK_NEW,        // ... does not check whole
    ISMREC_KEEP_TAIL,        // an incomplete last slot cannot be saved
    ISMREC_KEEP_BACKUP,      // the old index cannot be kept as NAME.IDX.bak
    ISMREC_RENAME,           // NAME.IDX.new cannot be renamed into place
    ISMREC_SYNC_DIR,         // the directory cannot be synced after the rename
    ISMREC_CUT_DATA,         // the data file cannot be cut back to whole slots
};

// Something the recovery noticed on the way.
enum : int {
    ISMNOTE_HEADER_UNREADABLE,   // the old block 0 is short: standard indexes only
    ISMNOTE_UNFIT_INDEX,         // descriptor `index` does not fit the record: not made
    ISMNOTE_REPEATED_KEY,        // unique `index`: records first and second share a key
};
struct IsmRecoverNote {
    int kind;
    int index;
    uint16_t keyLen, keyOffset;
    int32_t first, second;
};

struct IsmRecoverResult {
    int stage = ISMREC_OK;
    int sysErr = 0;               // the system's error with the stage
    long slots = 0, live = 0;     // whole slots and live records
    int partial = 0;              // bytes of an incomplete last slot (cut off)
    std::string partialFile;      // where they were kept
    bool oldExists = false;       // an old index file was there
    bool backupKept = false;      // ... and is now NAME.IDX.bak
    int oldRecLen = -1;           // the old block 0's recLen, -1 if unread
    std::string firstDamage;      // ISMREC_CHECK_NEW: what the check found
    std::vector<IsmRecoverNote> notes;
};

// Makes a new index for the data file open (and locked) as dataFd, with
// records of recLen bytes, and puts it in place of idxPath (which must not
// be open), keeping the old one as idxPath.bak.  0, or -1 with res->stage
// saying where it stopped: before the rename the old index is untouched.
// Takes its time in proportion to the data file (1,000,000 records with two
// user indexes in under a second, without the read-back check).
// `descs`, when given, is the header whose descriptors to make again (an
// open pair's image in memory) instead of the old file's block 0.
// `checkNew`: the new file is read back and checked whole (IDXCheckFile)
// before it is put in place (rebuild does; the mends at open and inside a
// session leave it out, to keep within their budget: the check costs about
// as much as the writing).
int ISMRecoverIndex(int dataFd, const char* datPath, const char* idxPath, int recLen, IsmRecoverResult* res,
                    const IndexFileHeader* descs = nullptr, bool checkNew = true);

// The same index made for a reader, which must not write beside the pair:
// built in a private file with no name under TMPDIR (FileCreateTemp) and
// opened read only, so it lives as long as the returned index slot; nothing
// beside the pair changes (no backup, no rename, the data file untouched).
// Result: the index slot, or -1 with res->stage saying why.
int ISMDeriveIndexRead(int dataFd, const char* idxPath, int recLen, IsmRecoverResult* res,
                       const IndexFileHeader* descs = nullptr);

// Whether an index can be behind its data file, by cheap checks: the data
// file a whole number of slots, nextRecNo equal to their number, recCount
// not above it, the first free number naming a zero slot and the last live
// number a record.  Reads only; the positions of IDX_FREE and IDX_RECNO
// are cleared.  Result: ISMBEHIND_NONE or the first reason found; -1 when
// a read the system refused stopped it (ISMSysErr says why).
enum : int {
    ISMBEHIND_NONE = 0,
    ISMBEHIND_MARKER,          // the last writer did not end cleanly
    ISMBEHIND_PARTIAL_SLOT,
    ISMBEHIND_NEXT_BEHIND,     // records past nextRecNo
    ISMBEHIND_NEXT_PAST_END,   // an absurd nextRecNo
    ISMBEHIND_COUNT_ABSURD,    // an absurd recCount
    ISMBEHIND_FREE_NOT_FREE,
    ISMBEHIND_LIVE_NOT_LIVE,
    ISMBEHIND_DAMAGED,         // the index cannot be opened or read
};
int ISMIndexBehind(int dataFd, int idxSlot);
const char* ISMBehindText(int reason);

// The same for a pair this process has not open, for readers that must not
// write: a stale marker (ISMMarkerStale), then the cheap checks on the index
// file and the data file opened for reading only.  Result: an ISMBEHIND_
// code, or -1 when the data file cannot be opened or a read is refused
// (ISMSysErr says why).  While another process has the pair open to write,
// its marker is no sign of trouble and only the cheap checks count.
int ISMCanBeBehind(const char* base);

// THE JOURNAL OUTSIDE AN OPEN.  After a crash the slot journal
// (NAME.DAT.slot, its layout in ism_journal.cpp) can hold acknowledged slot
// writes that the data file lacks, and the record of an add that a unique
// index refused; ISMOpen makes the first and takes back the second before
// anything else.  ISMJournalPending tells how many such changes there are
// for the data file open as dataFd (0 when none or no journal; a slot that
// several entries name counts once), writing nothing;
// ISMReplayJournalInto makes them in dataFd and syncs it (for a command that
// holds the pair without ISMOpen, such as a rebuild), and keeps a journal
// that fails its checks as NAME.DAT.slot.bad.  Either takes nothing from a
// journal that does not prove it belongs to the pair as it stands, and
// sets *damage (when given) to why (an ISMJOURNAL_ code, 0 when sound).
// -1 when a read or write failed (FileLastError says why).
int ISMJournalPending(int dataFd, const char* base, int recLen, int* damage = nullptr);
int ISMReplayJournalInto(int dataFd, const char* base, int recLen, int* damage = nullptr);

// IDENTITY.  Two numbers tie a journal to its pair, in the index file's
// block 0, in bytes the index layer keeps at zero and never reads (its
// reserved u64 at 20): the pair identifier (random, made when a writer
// first keeps a journal for the pair, kept from then on, by the mends too)
// and the run number (one more at every open that makes a journal).
// Both are written and synced before the journal is made, and its header
// names them: a journal whose numbers are not the index file's is not
// replayed (an old copy of the pair brought back carries an older run's).
// A classic reader sees reserved bytes it does not use.
constexpr int ISM_IFH_PAIR_ID = 20;   // u32
constexpr int ISM_IFH_RUN_ID  = 24;   // u32

// What an open found wrong with the journal it met (ISMJournalDamage): the
// journal was kept as NAME.DAT.slot.bad, and of its entries only those
// before the first that failed were replayed (none for the first five).
enum : int {
    ISMJOURNAL_NONE = 0,
    ISMJOURNAL_NO_MARKER,        // no marker: no crash left it
    ISMJOURNAL_NO_OWNER,         // the index file's block 0 cannot be read
    ISMJOURNAL_LENGTH,           // not the length a journal is made at
    ISMJOURNAL_HEADER,           // its header fails its checks
    ISMJOURNAL_OTHER_PAIR,       // its identity is not the index file's
    ISMJOURNAL_ENTRY_NUMBER,     // an entry out of its place or checkpoint
    ISMJOURNAL_ENTRY_LENGTH,     // an entry's length is not the record length
    ISMJOURNAL_ENTRY_SLOT,       // an entry's slot lies past the reach of the data file
    ISMJOURNAL_ENTRY_CHECKSUM,   // an entry's checksum fails, a sound one behind it
};
// For a reader (ISMOpenRead) the same, of a journal a crash left: it reads
// what the journal proves, and the file stays as it is.
int ISMJournalDamage(int handle);
// The words for a damage code ("it belongs to another pair ...").
const char* ISMJournalText(int damage);

// 1 when the pair's marker is there and no process has the pair open to
// write (the last writer did not end cleanly), else 0.  Takes and drops the
// open-for-changes lock for a moment to tell; writes nothing.
int ISMMarkerStale(const char* base);

// The marker beside a pair, NAME.IDX.dirty: made (empty, new, 0600) when a
// writer opens the pair, removed when it closes it cleanly after syncing
// both files.  Found at an open, it means the index may lag behind the data
// file, and the open mends it.  Builds its name into out (ISM_NAME_SIZE + 8).
void ISMMarkerName(char* out, const char* base);
constexpr int ISM_MARKER_NAME_SIZE = ISM_NAME_SIZE + 8;

// The files a writer keeps beside the pair while it has it open: which 0,
// the marker (NAME.IDX.dirty); which 1, the slot journal (NAME.DAT.slot).
// Builds the name into out (ISM_MARKER_NAME_SIZE).
void ISMSideFileName(char* out, const char* base, int which);
// Every file written beside the pair, by which: those two, then the mend's
// new index (NAME.IDX.new), the old index kept (NAME.IDX.bak), the piece of a
// slot cut off (NAME.DAT.partial) and its new copy (NAME.DAT.partial.new).
// ISMOpen refuses the pair (ISMERR_OPEN, ISMSysErr EINVAL) when any of these
// names holds something that is not a regular file (a link, a directory, a
// FIFO), so that a mend never meets one half way; FileKindProblem on
// ISMSideName tells the caller which.
constexpr int ISM_SIDE_FILES = 6;
std::string ISMSideName(const char* base, int which);

// Whether the open of `handle` mended the index from the data file, and
// why (an ISMBEHIND_ code; 0 when it did not).
int ISMMended(int handle);

// Record length a pair whose index block 0 cannot be read at all is
// mended with at open; 0 (the default) refuses such a pair as damaged.
void ISMSetDefaultRecLen(int recLen);

// For a pair whose index block 0 cannot say how long its records are (it
// cannot be read, or holds no record length): the length told from the
// data file open as dataFd, and in *kindTag the kind tag its index carries
// (IFH_KIND_TAG); 0 when the data file cannot tell.  Set by the program and
// the tool (maillist/pair_kind.h, RecLenOfDataFile); an open then mends
// such an index with what it tells, and a mend or rebuild whose old block 0
// does not name that length writes that tag.  Where it tells nothing, the
// default record length above is taken.  Null (the default): no telling.
using ISMKindFromData = int (*)(int dataFd, uint32_t* kindTag);
void ISMSetKindFromData(ISMKindFromData tell);
