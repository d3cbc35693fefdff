// ism_record.cpp - record operations and record-number allocation.
//
// WRITE ORDERS.  The data file is the truth (ism_build.cpp): while a pair
// is open its marker stands beside it, so after a crash at any write the
// next open derives the index from the data file.  Each operation therefore
// has one commit point, the write of its slot; what comes before it leaves
// the old state after a crash, what comes after it the new one.
//   add     1. take a number (IDX_FREE entry removed, or nextRecNo raised in
//              the header image);
//           2. read slot n: it must hold zeros or lie past the end, else the
//              index is behind: it is mended and a number taken again;
//           3. write the record to slot n                     (commit)
//           4. its key into each user index, its number into IDX_RECNO,
//              block 0 with the counters;
//           5. fdatasync of the data file, then "added".  An add undone
//              after 3 (a unique index refused its key) syncs the data
//              file after its zeros, before it reports the failure.
//   update  1. read the stored record, refuse a number that is not live or
//              a new key a unique index holds;
//           2. move the changed keys of the user indexes;
//           3. write the new record over slot n               (commit)
//           4. fdatasync, then "updated".
//   delete  1. read the record, refuse a locked or not live number;
//           2. its keys out of the user indexes and IDX_RECNO;
//           3. zeros over slot n                              (commit)
//           4. its number into IDX_FREE, block 0 with the counters;
//           5. fdatasync, then "deleted".
// With sync off step 5 (and 4 of update) is left out.
//
// UNDO.  When a step fails the steps before it are undone, and an undo that
// cannot finish (a second write failing) never leaves the index saying
// something the data file does not: the data file is put back first (the
// slot zeroed or the file cut back), then the index is mended from it.
//
// Each change runs in steps and, when a step fails, puts back what the
// earlier steps did, so that a failure leaves the numbers, the slots and the
// indexes as they were.  The index layer's calls report a failed write as
// -1; after such a -1 a key may or may not be in the tree, so the undo
// always makes the wanted state true (EnsureAbsent, EnsurePresent) instead
// of reversing a step blindly.  The only exception is the delete's last
// steps: once the slot holds zeros the record is gone, and a failure to
// file its number in IDX_FREE is mended from the data file, the delete
// reported done.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

using ism::KeyBuf;

// The byte offset of slot recNo when the whole slot lies below 4 GiB (the
// reach of a 32-bit offset); otherwise false with ISMSysErr = err.
bool SlotOffset(int32_t recNo, int recLen, int err, uint32_t* offset) {
    uint64_t start = static_cast<uint64_t>(recNo) * static_cast<uint64_t>(recLen);
    if (recNo < 0 || recLen <= 0 || start + static_cast<uint64_t>(recLen) > 0x100000000ull) {
        ISMSysErr = static_cast<int16_t>(recNo < 0 || recLen <= 0 ? EINVAL : err);
        return false;
    }
    *offset = static_cast<uint32_t>(start);
    return true;
}

uint16_t CountPlus(int slot, int delta) {
    return static_cast<uint16_t>(IDXRecCount(slot) + delta);
}

bool IsLive(int slot, int32_t recNo) {
    KeyBuf key = ism::RecNoKey(recNo);
    return IDXFindKey(slot, IDX_RECNO, 4, key.data()) >= 0;
}

// Refuses a number that is not live (never used, or deleted already) with
// ISMERR_READ, or with ISMERR_INDEX when IDX_RECNO cannot be searched.  true when it is live.
// The lookup comes after the stored record has been read, so that a record
// that cannot be read fails as the read, with the system's error.
bool RefuseIfNotLive(int slot, int32_t recNo) {
    if (IsLive(slot, recNo)) return true;
    ism::SetIdxErr(IDXErr == IDXERR_NOT_FOUND ? ISMERR_READ : ISMERR_INDEX);
    return false;
}

// Whether the key of `desc` differs between two records.
bool KeyDiffers(const IndexDesc& desc, const uint8_t* a, const uint8_t* b, int recLen) {
    return ism::KeyOf(desc, a, recLen) != ism::KeyOf(desc, b, recLen);
}

// Moves recNo's entry in index i from the key in record `from` to the key
// in record `to`; an index whose key is the same in both is not touched.
// Both halves are tried, so that an undo does all it can.  0, or -1 when
// the index layer failed; with `report` (the update itself, not an undo),
// the first failure's codes go into the error globals (ISMERR_INDEX) before the
// second half can change them.  The update itself makes exactly one
// deletion and one insertion: the new pair cannot be there already (a
// unique index was checked, and in another index the record number tells
// the pairs apart), so looking for it first would only add a block 0
// write.  An undo, which runs after a failure that may have left either
// half done, makes sure instead.
int MoveKey(int slot, int i, const uint8_t* from, const uint8_t* to, int recLen, int32_t recNo, bool report) {
    if (IDXKeyLen(slot, i) == 0) return 0;   // most descriptors are not in use: nothing to decode
    IndexDesc d = ism::Desc(slot, i);
    if (!d.keyLen || !KeyDiffers(d, from, to, recLen)) return 0;
    bool failed = ism::EnsureAbsent(slot, i, ism::KeyOf(d, from, recLen), recNo) != 0;
    if (failed && report) ism::SetIdxErr(ISMERR_INDEX);
    ism::KeyBuf newKey = ism::KeyOf(d, to, recLen);
    int added = report ? IDXAddKey(slot, i, newKey.data(), recNo) : ism::EnsurePresent(slot, i, newKey, recNo);
    if (added != 0) {
        if (!failed && report) ism::SetIdxErr(ISMERR_INDEX);
        failed = true;
    }
    return failed ? -1 : 0;
}

// Undoes the moves of an update in the user indexes from `upTo` down to the
// first, so they hold the keys of the old record again.
bool MoveKeysBack(int slot, const uint8_t* old, const uint8_t* neu, int recLen, int32_t recNo, int upTo) {
    bool ok = true;
    for (int i = upTo; i >= FIRST_USER_INDEX; --i) ok = MoveKey(slot, i, neu, old, recLen, recNo, false) == 0 && ok;
    return ok;
}

// Puts (key of rec, recNo) back into the user indexes from `upTo` down to
// the first.  Failures are not reported: this runs after another failure.
bool RestoreUserKeys(int slot, const uint8_t* rec, int recLen, int32_t recNo, int upTo) {
    bool ok = true;
    for (int i = upTo; i >= FIRST_USER_INDEX; --i) {
        IndexDesc d = ism::Desc(slot, i);
        if (d.keyLen) ok = ism::EnsurePresent(slot, i, ism::KeyOf(d, rec, recLen), recNo) == 0 && ok;
    }
    return ok;
}

// Takes (key of rec, recNo) out of the user indexes from `upTo` down to the
// first.
bool RemoveUserKeys(int slot, const uint8_t* rec, int recLen, int32_t recNo, int upTo) {
    bool ok = true;
    for (int i = upTo; i >= FIRST_USER_INDEX; --i) {
        IndexDesc d = ism::Desc(slot, i);
        if (d.keyLen) ok = ism::EnsureAbsent(slot, i, ism::KeyOf(d, rec, recLen), recNo) == 0 && ok;
    }
    return ok;
}

// The error globals of a failure, kept across its undo.
struct SavedErr {
    int16_t err = ISMErr, idxErr = ISMIdxErr, sysErr = ISMSysErr;
    void Restore() const {
        ISMErr = err;
        ISMIdxErr = idxErr;
        ISMSysErr = sysErr;
    }
};

// The end of an undo: when it could not finish, the index is mended from
// the data file (which the undo has put right first).  The failure's own
// codes stay in the globals either way.
//
// An index write that failed may have left a change over several blocks
// (a split, a merge) half done, which the undo's lookups cannot see: the
// index is then mended as well, so that the failure leaves it as the data
// file says (should the mend fail, needsMend has the next change mend it
// first, and the marker stays for the next open).
void FinishUndo(int handle, bool undone, const SavedErr& saved) {
    if (!undone || (saved.err == ISMERR_INDEX && saved.idxErr == IDXERR_WRITE)) ism::MendInSession(handle, ISMBEHIND_DAMAGED);
    saved.Restore();
}

// A delete whose slot already holds zeros when a later step fails: the
// record is gone, so the delete is reported done; the index is mended from
// the data file (which files the number as free), or, should the mend
// fail, the marker stays and the next open mends it.  The data file's
// zeros reach the disk as any delete's do.
int DeletedAnyway(int handle) {
    ism::MendInSession(handle, ISMBEHIND_DAMAGED);
    ism::ClearErr();
    return ism::SyncData(handle) == 0 ? 0 : -1;
}

// What an add took, so that a failure can give it back.
struct Taken {
    int32_t n;
    bool fresh;        // n was nextRecNo (else it came from IDX_FREE)
    uint16_t count0;   // recCount before
    int32_t next0;     // nextRecNo before
    long size0;        // the data file's size before the slot was written
};

// Puts the data file back for an add that is being undone: a fresh slot is
// cut off again, a reused one gets its zeros back.  False when neither
// could be done.
bool PutDataBack(IsmFile* f, const Taken& t, int recLen) {
    long start = static_cast<long>(t.n) * recLen;
    if (t.fresh && t.size0 >= 0 && t.size0 <= start && ism::JournalCheckpoint(f->dataHandle) &&
        FileTruncate(f->dataHandle, t.size0) == 0) {
        ism::PairStates[static_cast<size_t>(f - IsmFileTable.data())].dataSize = t.size0;
        // The journal no longer holds the slot: the cut itself must reach
        // the disk, or a power cut could bring the record back.
        if (ISMSyncOn()) FileSync(f->dataHandle);
        return true;
    }
    auto zeros = ism::NewBuffer(recLen);
    return zeros && ISMWriteSlot(f->dataHandle, zeros.get(), t.n, recLen) == 0;
}

// Gives the number of an add back to where it came from, counters
// included, and writes block 0.  False when the index could not be put
// back.
bool GiveBack(int slot, const Taken& t) {
    bool ok = true;
    IDXSetRecCount(slot, t.count0);
    if (t.fresh) IDXSetNextRecNo(slot, t.next0);
    else ok = ism::EnsurePresent(slot, IDX_FREE, ism::RecNoKey(t.n), t.n) == 0;
    return IDXWriteHeader(slot) == 0 && IDXFlushOp(slot) == 0 && ok;
}

// Undoes an add whose slot was written: the record's keys leave the user
// indexes up to `upTo` (and IDX_RECNO when `inRecNo`), the slot gets zeros
// and the number goes into IDX_FREE, where the next add finds it; recCount
// falls back.  The number is filed as free only once its keys are gone: a
// key left in a user index would find the next record to get the number.
// An undo that cannot finish puts the data file right (zeros in the slot,
// or a fresh slot cut off) and mends the index from it.  The error globals
// keep the add's failure.
void UndoAdd(int handle, const uint8_t* rec, const Taken& t, int upTo, bool inRecNo) {
    IsmFile* f = &IsmFileTable[handle];
    int slot = f->idxSlot;
    int recLen = IDXRecLen(slot);
    SavedErr saved;
    bool ok = true;
    if (inRecNo) ok = ism::EnsureAbsent(slot, IDX_RECNO, ism::RecNoKey(t.n), t.n) == 0;
    ok = RemoveUserKeys(slot, rec, recLen, t.n, upTo) && ok;
    if (ok) {
        IndexFileSlot hdr{};
        IDXGetHeader(slot, &hdr);
        ok = ISMFreeRecNo(handle, t.n, &hdr) == 0 && IDXFlushOp(slot) == 0;
    }
    if (!ok) {
        auto zeros = ism::NewBuffer(recLen);
        if (!zeros || ISMWriteSlot(f->dataHandle, zeros.get(), t.n, recLen) != 0) PutDataBack(f, t, recLen);
    }
    // The record was in the data file: its zeros (or the cut) reach the disk
    // before the failure is reported, so that no later power cut brings back
    // a record that was never added.  A failing sync changes nothing here:
    // the marker has the next open mend the pair whatever the disk holds.
    ism::SyncData(handle);
    FinishUndo(handle, ok, saved);
}

}  // namespace

int ISMReadSlot(int dataHandle, void* buf, int32_t recNo, int recLen) {
    uint32_t offset = 0;
    if (!SlotOffset(recNo, recLen, EINVAL, &offset)) return -1;
    int got = FileReadAt(dataHandle, offset, buf, recLen);
    if (got > 0) return 0;
    // No byte moved: the system's error, or the end of the file, which the
    // system does not count as one.
    ISMSysErr = static_cast<int16_t>(got < 0 ? FileLastError() : ENODATA);
    return -1;
}

int ISMWriteSlot(int dataHandle, const void* buf, int32_t recNo, int recLen) {
    uint32_t offset = 0;
    if (!SlotOffset(recNo, recLen, EFBIG, &offset)) return -1;
    if (!ism::JournalSlotWrite(dataHandle, recNo, buf, recLen)) {
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    if (FileWriteAt(dataHandle, offset, buf, recLen) == recLen) {
        for (size_t h = 0; h < IsmFileTable.size(); ++h) {
            long& size = ism::PairStates[h].dataSize;
            if (IsmFileTable[h].dataHandle == dataHandle && size >= 0)
                size = std::max(size, static_cast<long>(uint64_t{offset} + static_cast<uint64_t>(recLen)));
        }
        return 0;
    }
    // Part of it may have been written: the size is asked again.
    for (size_t h = 0; h < IsmFileTable.size(); ++h)
        if (IsmFileTable[h].dataHandle == dataHandle) ism::PairStates[h].dataSize = -1;
    ISMSysErr = static_cast<int16_t>(FileLastError());
    return -1;
}

long ism::DataSize(int handle) {
    long& size = PairStates[static_cast<size_t>(handle)].dataSize;
    if (size < 0 && (size = FileSize(IsmFileTable[static_cast<size_t>(handle)].dataHandle)) < 0)
        ISMSysErr = static_cast<int16_t>(FileLastError());
    return size;
}

int32_t ISMAllocRecNo(int idxSlot) {
    KeyBuf key{};
    int32_t n = IDXFirstKey(idxSlot, IDX_FREE, key.data());
    if (n >= 0) {
        KeyBuf scratch = key;
        if (IDXDelKey(idxSlot, IDX_FREE, scratch.data(), n) != 0) {
            // A number whose removal failed is not used: if it is still
            // filed as free, the next add would hand it out a second time.
            // Whether the removal reached the tree or not, it is filed as
            // free again.
            ism::SetIdxErr(ISMERR_INDEX);
            if (ism::EnsurePresent(idxSlot, IDX_FREE, key, n) != 0) {
                // Whether n is still free is not known: the index is mended
                // before the next change (the data file says n is free).
                for (size_t h = 0; h < IsmFileTable.size(); ++h)
                    if (IsmFileTable[h].dataHandle != 0 && IsmFileTable[h].idxSlot == idxSlot)
                        ism::PairStates[h].needsMend = true;
            }
            return -1;
        }
    } else if (IDXErr != IDXERR_NO_ENTRY) {
        ism::SetIdxErr(ISMERR_INDEX);
        return -1;
    } else {
        n = IDXNextRecNo(idxSlot);
        IDXSetNextRecNo(idxSlot, static_cast<int32_t>(static_cast<uint32_t>(n) + 1u));
    }
    IDXSetRecCount(idxSlot, CountPlus(idxSlot, 1));
    return n;
}

int ISMFreeRecNo(int handle, int32_t recNo, const IndexFileSlot* header) {
    IsmFile* f = ism::OpenEntry(handle);
    if (!f) return -1;
    int recLen = IdxGet16(header->header + IFH_REC_LEN);
    if (ISMWriteSlot(f->dataHandle, ism::SlotZeros(), recNo, recLen) != 0) {
        ISMErr = ISMERR_WRITE;
        return -1;
    }
    int slot = f->idxSlot;
    // Lowered before the insertion, whose write of block 0 takes it to the
    // file.
    IDXSetRecCount(slot, CountPlus(slot, -1));
    KeyBuf key = ism::RecNoKey(recNo);
    if (IDXAddKey(slot, IDX_FREE, key.data(), recNo) == 0) return 0;
    // A refused insertion writes no block 0: the lowered count is written
    // here.  A number already filed as free is not filed twice.
    bool already = IDXErr == IDXERR_DUPLICATE;
    if (!already) ism::SetIdxErr(ISMERR_INDEX);
    IDXWriteHeader(slot);
    return already ? 0 : -1;
}

int ISMAddRec(int handle, const void* rec, int32_t* recNo) {
    *recNo = -1;
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    ism::WriteGuard writing(f);
    if (!writing.ok()) return ism::Cancelled();
    if (ism::MendIfNeeded(handle) != 0) return -1;
    // A number taken from IDX_FREE changes it and IDX_RECNO: block 0 is
    // written once, at the end.  (A mend below opens the index anew, and
    // its writes are no longer held.)
    ism::IndexOp op(f->idxSlot);
    IDXHoldHeader(f->idxSlot);
    const auto* r = static_cast<const uint8_t*>(rec);
    Taken t{};
    long size = -1;   // the data file's, as SlotState found it
    for (int attempt = 0;; ++attempt) {
        slot = f->idxSlot;
        recLen = IDXRecLen(slot);
        t.count0 = static_cast<uint16_t>(IDXRecCount(slot));
        t.next0 = IDXNextRecNo(slot);
        t.n = ISMAllocRecNo(slot);
        if (t.n < 0 && ISMErr != 0) return -1;
        t.fresh = IDXNextRecNo(slot) != t.next0;
        // Never write over a record: a number whose slot holds one means
        // the index is behind the data file.  A new number past the end of
        // the data file (as this writer keeps its size) needs no read.
        int state = 0;
        if (t.fresh && (size = ism::DataSize(handle)) < 0) state = -1;
        else if (!t.fresh || static_cast<uint64_t>(t.n) * static_cast<uint64_t>(recLen) < static_cast<uint64_t>(size))
            state = ism::SlotState(f->dataHandle, t.n, recLen);
        if (state == 0) break;
        if (state < 0 || attempt > 0) {
            ISMErr = state < 0 ? ISMERR_READ : ISMERR_WRITE;
            SavedErr saved;
            FinishUndo(handle, GiveBack(slot, t), saved);
            return -1;
        }
        if (ism::MendInSession(handle, ISMBEHIND_FREE_NOT_FREE) != 0) return -1;
    }
    t.size0 = t.fresh ? size : -1;
    // The change log has the add before the pair does.
    ism::LogScope log(handle);
    if (!log.Write('A', t.n, nullptr, r, recLen)) {
        SavedErr saved;
        FinishUndo(handle, GiveBack(slot, t), saved);
        return -1;
    }
    if (ISMWriteSlot(f->dataHandle, r, t.n, recLen) != 0) {
        // A full disk may have taken part of the record: the data file is
        // put back, and the number goes back where it came from, to be
        // handed out exactly once more.
        ISMErr = ISMERR_WRITE;
        SavedErr saved;
        bool dataBack = PutDataBack(f, t, recLen);
        FinishUndo(handle, GiveBack(slot, t) && dataBack, saved);
        return -1;
    }
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        if (IDXKeyLen(slot, i) == 0) continue;
        IndexDesc d = ism::Desc(slot, i);
        if (!d.keyLen) continue;
        KeyBuf key = ism::KeyOf(d, r, recLen);
        if (IDXAddKey(slot, i, key.data(), t.n) != 0) {
            ism::SetIdxErr(ISMERR_INDEX);
            UndoAdd(handle, r, t, i, false);
            return -1;
        }
    }
    KeyBuf key = ism::RecNoKey(t.n);
    if (IDXAddKey(slot, IDX_RECNO, key.data(), t.n) != 0) {
        // Not found by any scan, the record would be lost: undone instead.
        ism::SetIdxErr(ISMERR_INDEX);
        UndoAdd(handle, r, t, LAST_USER_INDEX, true);
        return -1;
    }
    if (IDXFlushOp(slot) != 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        UndoAdd(handle, r, t, LAST_USER_INDEX, true);
        return -1;
    }
    if (ism::SyncData(handle) != 0) {
        // Not known to be on the disk: not reported as added, and undone.
        UndoAdd(handle, r, t, LAST_USER_INDEX, true);
        return -1;
    }
    log.Done();
    *recNo = t.n;
    return 0;
}

int ISMReadRec(int handle, void* buf, int32_t recNo) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    return ISMReadSlot(f->dataHandle, buf, recNo, recLen);
}

int ISMUpdRec(int handle, const void* rec, int32_t recNo) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    ism::WriteGuard writing(f);
    if (!writing.ok()) return ism::Cancelled();
    if (ism::MendIfNeeded(handle) != 0) return -1;
    slot = f->idxSlot;
    ism::IndexOp op(slot);
    const auto* r = static_cast<const uint8_t*>(rec);
    uint8_t* const old = ism::HeldBuffer(ism::OpBuffer::Update, recLen);
    if (!old) {
        ISMErr = ISMERR_NO_MEMORY;
        return -1;
    }
    // Only a live number may be updated: a free one would store a record
    // that no scan finds and that the next add overwrites.  (The lookup
    // moves IDX_RECNO's position, as a delete does.)  A live record that
    // cannot be read fails with ISMErr 0 and the system's error.
    if (ISMReadRec(handle, old, recNo) != 0) {
        RefuseIfNotLive(slot, recNo);   // a live one keeps the read's codes
        return -1;
    }
    if (!RefuseIfNotLive(slot, recNo)) return -1;

    // A new key that another record holds in a unique index refuses the
    // update before anything changes (ISMErr stays 0).
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        if (IDXKeyLen(slot, i) == 0) continue;
        IndexDesc d = ism::Desc(slot, i);
        if (!d.keyLen || !d.unique || !KeyDiffers(d, old, r, recLen)) continue;
        KeyBuf key = ism::KeyOf(d, r, recLen);
        if (IDXFindKey(slot, i, d.keyLen, key.data()) >= 0) return -1;
        if (IDXErr != IDXERR_NOT_FOUND) {
            ism::SetIdxErr(ISMERR_INDEX);
            return -1;
        }
    }

    ism::LogScope log(handle);
    if (!log.Write('U', recNo, old, r, recLen)) return -1;

    // Every changed key moves from the old record's value to the new one's;
    // on a failure the indexes moved so far, the failing one included, are
    // moved back.
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        if (MoveKey(slot, i, old, r, recLen, recNo, true) != 0) {
            SavedErr saved;
            FinishUndo(handle, MoveKeysBack(slot, old, r, recLen, recNo, i), saved);
            return -1;
        }
    }
    if (ISMWriteSlot(f->dataHandle, r, recNo, recLen) != 0) {
        // The stored record must be the old one (a failed write may have
        // put part of the new one there): it is written back and its keys
        // go back.
        ISMErr = ISMERR_WRITE;
        SavedErr saved;
        bool back = ISMWriteSlot(f->dataHandle, old, recNo, recLen) == 0;
        FinishUndo(handle, MoveKeysBack(slot, old, r, recLen, recNo, LAST_USER_INDEX) && back, saved);
        return -1;
    }
    if (ism::SyncData(handle) != 0) {
        // Not known to be on the disk: the old record and its keys go back.
        SavedErr saved;
        bool back = ISMWriteSlot(f->dataHandle, old, recNo, recLen) == 0;
        FinishUndo(handle, MoveKeysBack(slot, old, r, recLen, recNo, LAST_USER_INDEX) && back, saved);
        return -1;
    }
    log.Done();
    return 0;
}

int ISMDelRec(int handle, int32_t recNo) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    ism::WriteGuard writing(f);
    if (!writing.ok()) return ism::Cancelled();
    if (ism::MendIfNeeded(handle) != 0) return -1;
    slot = f->idxSlot;
    ism::IndexOp op(slot);
    // IDX_RECNO and IDX_FREE both change: block 0 is written once, at the
    // end.
    IDXHoldHeader(slot);
    IndexFileSlot hdr{};
    IDXGetHeader(slot, &hdr);
    uint8_t* const rec = ism::HeldBuffer(ism::OpBuffer::Delete, recLen + 1);
    if (!rec) {
        ISMErr = ISMERR_NO_MEMORY;
        return -1;
    }
    KeyBuf numKey = ism::RecNoKey(recNo);
    if (IDXFindKey(slot, IDX_LOCKED, 4, numKey.data()) >= 0) {
        ISMErr = ISMERR_LOCKED;
        return -1;
    }
    if (IDXErr != IDXERR_NOT_FOUND) {
        ism::SetIdxErr(ISMERR_INDEX);
        return -1;
    }
    if (ISMReadSlot(f->dataHandle, rec, recNo, recLen) != 0) {
        ISMErr = ISMERR_READ;
        return -1;
    }
    // A number that is not live (deleted already, its slot readable) is
    // refused: deleting it again would lower recCount a second time.
    if (!RefuseIfNotLive(slot, recNo)) return -1;
    ism::LogScope log(handle);
    if (!log.Write('D', recNo, rec, nullptr, recLen)) return -1;
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        if (IDXKeyLen(slot, i) == 0) continue;
        IndexDesc d = ism::Desc(slot, i);
        if (!d.keyLen) continue;
        if (ism::EnsureAbsent(slot, i, ism::KeyOf(d, rec, recLen), recNo) != 0) {
            ism::SetIdxErr(ISMERR_INDEX);
            SavedErr saved;
            FinishUndo(handle, RestoreUserKeys(slot, rec, recLen, recNo, i) && IDXFlushOp(slot) == 0, saved);
            return -1;
        }
    }
    if (ism::EnsureAbsent(slot, IDX_RECNO, numKey, recNo) != 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        SavedErr saved;
        bool ok = ism::EnsurePresent(slot, IDX_RECNO, numKey, recNo) == 0;
        FinishUndo(handle, RestoreUserKeys(slot, rec, recLen, recNo, LAST_USER_INDEX) && ok && IDXFlushOp(slot) == 0, saved);
        return -1;
    }
    if (ISMFreeRecNo(handle, recNo, &hdr) != 0) {
        if (ISMErr == ISMERR_INDEX) {
            // The slot holds zeros: the record is gone, and the delete is
            // done.  Its number did not reach IDX_FREE: the index is mended
            // from the data file, which files it (or, should the mend fail,
            // the marker stays and the next open does).
            log.Done();
            IDXFlushOp(slot);
            return DeletedAnyway(handle);
        }
        // The slot still holds the record (no buffer, or the zero write
        // failed): it stays live.  A zero write that failed part way is
        // written back whole.
        SavedErr saved;
        bool back = ISMWriteSlot(f->dataHandle, rec, recNo, recLen) == 0;
        bool ok = ism::EnsurePresent(slot, IDX_RECNO, numKey, recNo) == 0;
        FinishUndo(handle, RestoreUserKeys(slot, rec, recLen, recNo, LAST_USER_INDEX) && ok && back && IDXFlushOp(slot) == 0, saved);
        return -1;
    }
    log.Done();   // the record is gone, whatever follows
    if (IDXFlushOp(slot) != 0) {
        // The record is gone and the trees changed, but block 0 is not
        // known to be: the index is mended from the data file, and the
        // delete is done.
        return DeletedAnyway(handle);
    }
    if (ism::SyncData(handle) != 0) return -1;
    return 0;
}
