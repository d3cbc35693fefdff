// ism_record.cpp - record operations and record-number allocation.
//
// Each change runs in steps and, when a step fails, puts back what the
// earlier steps did, so that a failure leaves the numbers, the slots and the
// indexes as they were.  The index layer's calls report a failed write as
// -1; after such a -1 a key may or may not be in the tree, so the undo
// always makes the wanted state true (EnsureAbsent, EnsurePresent) instead
// of reversing a step blindly.  The only exception is the delete's last
// step: once the slot holds zeros the record is gone, and a failure to file
// its number in IDX_FREE leaves the number unused rather than risk having it
// both live and free.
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
// 11, or with 3 when IDX_RECNO cannot be searched.  true when it is live.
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
// the first failure's codes go into the error globals (ISMErr 3) before the
// second half can change them.  The update itself makes exactly one
// deletion and one insertion: the new pair cannot be there already (a
// unique index was checked, and in another index the record number tells
// the pairs apart), so looking for it first would only add a block 0
// write.  An undo, which runs after a failure that may have left either
// half done, makes sure instead.
int MoveKey(int slot, int i, const uint8_t* from, const uint8_t* to, int recLen, int32_t recNo, bool report) {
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
void MoveKeysBack(int slot, const uint8_t* old, const uint8_t* neu, int recLen, int32_t recNo, int upTo) {
    for (int i = upTo; i >= FIRST_USER_INDEX; --i) MoveKey(slot, i, neu, old, recLen, recNo, false);
}

// Puts (key of rec, recNo) back into the user indexes from `upTo` down to
// the first.  Failures are not reported: this runs after another failure.
void RestoreUserKeys(int slot, const uint8_t* rec, int recLen, int32_t recNo, int upTo) {
    for (int i = upTo; i >= FIRST_USER_INDEX; --i) {
        IndexDesc d = ism::Desc(slot, i);
        if (d.keyLen) ism::EnsurePresent(slot, i, ism::KeyOf(d, rec, recLen), recNo);
    }
}

// Takes (key of rec, recNo) out of the user indexes from `upTo` down to the
// first.
void RemoveUserKeys(int slot, const uint8_t* rec, int recLen, int32_t recNo, int upTo) {
    for (int i = upTo; i >= FIRST_USER_INDEX; --i) {
        IndexDesc d = ism::Desc(slot, i);
        if (d.keyLen) ism::EnsureAbsent(slot, i, ism::KeyOf(d, rec, recLen), recNo);
    }
}

// Undoes an add whose slot was written: the record's keys leave the user
// indexes up to `upTo` (and IDX_RECNO when `inRecNo`), the slot gets zeros
// and the number goes into IDX_FREE, where the next add finds it; recCount
// falls back to `count0`.  The error globals keep the add's failure.
void UndoAdd(int handle, const uint8_t* rec, int32_t recNo, int upTo, bool inRecNo, uint16_t count0) {
    int slot = IsmFileTable[handle].idxSlot;
    int recLen = IDXRecLen(slot);
    int16_t err = ISMErr, idxErr = ISMIdxErr, sysErr = ISMSysErr;
    if (inRecNo) ism::EnsureAbsent(slot, IDX_RECNO, ism::RecNoKey(recNo), recNo);
    RemoveUserKeys(slot, rec, recLen, recNo, upTo);
    IndexFileSlot hdr{};
    IDXGetHeader(slot, &hdr);
    if (ISMFreeRecNo(handle, recNo, &hdr) != 0) {
        // The number is lost to reuse (a leak, not damage); the count must
        // still come back and reach the file.
        IDXSetRecCount(slot, count0);
        IDXWriteHeader(slot);
    }
    ISMErr = err;
    ISMIdxErr = idxErr;
    ISMSysErr = sysErr;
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
    if (FileWriteAt(dataHandle, offset, buf, recLen) == recLen) return 0;
    ISMSysErr = static_cast<int16_t>(FileLastError());
    return -1;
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
            ism::EnsurePresent(idxSlot, IDX_FREE, key, n);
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
    auto zeros = ism::NewBuffer(recLen + 1);
    if (!zeros) {
        ISMErr = ISMERR_NO_MEMORY;
        return -1;
    }
    if (ISMWriteSlot(f->dataHandle, zeros.get(), recNo, recLen) != 0) {
        ISMErr = ISMERR_WRITE;
        return -1;
    }
    zeros.reset();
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
    const auto* r = static_cast<const uint8_t*>(rec);
    uint16_t count0 = static_cast<uint16_t>(IDXRecCount(slot));
    int32_t next0 = IDXNextRecNo(slot);

    int32_t n = ISMAllocRecNo(slot);
    if (n < 0 && ISMErr != 0) return -1;
    bool fresh = IDXNextRecNo(slot) != next0;
    if (ISMWriteSlot(f->dataHandle, r, n, recLen) != 0) {
        // The slot was not written: the number goes back where it came from
        // and is handed out exactly once more.
        ISMErr = ISMERR_WRITE;
        IDXSetRecCount(slot, count0);
        if (fresh) IDXSetNextRecNo(slot, next0);
        else ism::EnsurePresent(slot, IDX_FREE, ism::RecNoKey(n), n);
        IDXWriteHeader(slot);
        return -1;
    }
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        IndexDesc d = ism::Desc(slot, i);
        if (!d.keyLen) continue;
        KeyBuf key = ism::KeyOf(d, r, recLen);
        if (IDXAddKey(slot, i, key.data(), n) != 0) {
            ism::SetIdxErr(ISMERR_INDEX);
            UndoAdd(handle, r, n, i, false, count0);
            return -1;
        }
    }
    KeyBuf key = ism::RecNoKey(n);
    if (IDXAddKey(slot, IDX_RECNO, key.data(), n) != 0) {
        // Not found by any scan, the record would be lost: undone instead.
        ism::SetIdxErr(ISMERR_INDEX);
        UndoAdd(handle, r, n, LAST_USER_INDEX, true, count0);
        return -1;
    }
    *recNo = n;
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
    ism::IndexOp op(slot);
    const auto* r = static_cast<const uint8_t*>(rec);
    auto old = ism::NewBuffer(recLen);
    if (!old) {
        ISMErr = ISMERR_NO_MEMORY;
        return -1;
    }
    // Only a live number may be updated: a free one would store a record
    // that no scan finds and that the next add overwrites.  (The lookup
    // moves IDX_RECNO's position, as a delete does.)  A live record that
    // cannot be read fails with ISMErr 0 and the system's error.
    if (ISMReadRec(handle, old.get(), recNo) != 0) {
        RefuseIfNotLive(slot, recNo);   // a live one keeps the read's codes
        return -1;
    }
    if (!RefuseIfNotLive(slot, recNo)) return -1;

    // A new key that another record holds in a unique index refuses the
    // update before anything changes (ISMErr stays 0).
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        IndexDesc d = ism::Desc(slot, i);
        if (!d.keyLen || !d.unique || !KeyDiffers(d, old.get(), r, recLen)) continue;
        KeyBuf key = ism::KeyOf(d, r, recLen);
        if (IDXFindKey(slot, i, d.keyLen, key.data()) >= 0) return -1;
        if (IDXErr != IDXERR_NOT_FOUND) {
            ism::SetIdxErr(ISMERR_INDEX);
            return -1;
        }
    }

    // Every changed key moves from the old record's value to the new one's;
    // on a failure the indexes moved so far, the failing one included, are
    // moved back.
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        if (MoveKey(slot, i, old.get(), r, recLen, recNo, true) != 0) {
            MoveKeysBack(slot, old.get(), r, recLen, recNo, i);
            return -1;
        }
    }
    if (ISMWriteSlot(f->dataHandle, r, recNo, recLen) != 0) {
        // The stored record is the old one: its keys go back.
        ISMErr = ISMERR_WRITE;
        MoveKeysBack(slot, old.get(), r, recLen, recNo, LAST_USER_INDEX);
        return -1;
    }
    return 0;
}

int ISMDelRec(int handle, int32_t recNo) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    ism::WriteGuard writing(f);
    ism::IndexOp op(slot);
    IndexFileSlot hdr{};
    IDXGetHeader(slot, &hdr);
    auto rec = ism::NewBuffer(recLen + 1);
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
    if (ISMReadSlot(f->dataHandle, rec.get(), recNo, recLen) != 0) {
        ISMErr = ISMERR_READ;
        return -1;
    }
    // A number that is not live (deleted already, its slot readable) is
    // refused: deleting it again would lower recCount a second time.
    if (!RefuseIfNotLive(slot, recNo)) return -1;
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        IndexDesc d = ism::Desc(slot, i);
        if (!d.keyLen) continue;
        if (ism::EnsureAbsent(slot, i, ism::KeyOf(d, rec.get(), recLen), recNo) != 0) {
            ism::SetIdxErr(ISMERR_INDEX);
            RestoreUserKeys(slot, rec.get(), recLen, recNo, i);
            return -1;
        }
    }
    if (ism::EnsureAbsent(slot, IDX_RECNO, numKey, recNo) != 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        ism::EnsurePresent(slot, IDX_RECNO, numKey, recNo);
        RestoreUserKeys(slot, rec.get(), recLen, recNo, LAST_USER_INDEX);
        return -1;
    }
    if (ISMFreeRecNo(handle, recNo, &hdr) != 0 && ISMErr != ISMERR_INDEX) {
        // The slot still holds the record (no buffer, or the zero write
        // failed): it stays live.
        int16_t err = ISMErr, sysErr = ISMSysErr;
        ism::EnsurePresent(slot, IDX_RECNO, numKey, recNo);
        RestoreUserKeys(slot, rec.get(), recLen, recNo, LAST_USER_INDEX);
        ISMErr = err;
        ISMSysErr = sysErr;
        return -1;
    }
    return ISMErr != 0 ? -1 : 0;
}
