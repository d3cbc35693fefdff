// ism_keyed.cpp - keyed reads, the header and descriptor copies, and adding
// and removing user indexes.
//
// Keys travel through the record manager's own key buffers (the longest key
// the index layer accepts); only the bytes of a key that lie inside the
// record are ever copied to or from a caller's record buffer.
//
// WRITE ORDERS of the user indexes (a crash between any two writes is
// mended at the next open from the data file, with the descriptors that
// block 0 on the disk holds):
//   add index   1. the descriptor into block 0 (an empty index);
//               2. one key per live record, block 0 after each (a pair of
//                  many records: the tree built in bulk, then block 0,
//                  BULK below);
//               3. with sync on, fdatasync of the index file (the
//                  descriptor is on the disk), then the number is returned.
//               A crash before 3 leaves no descriptor (the old state) or
//               the descriptor, which the mend fills (the new state); a
//               unique one whose key repeats is left out by the mend.
//   drop index  1. its keys deleted from the last, block 0 after each;
//               2. the descriptor freed in block 0;
//               3. with sync on, fdatasync of the index file.
//               A crash before 2 leaves the descriptor, which the mend
//               fills again (the old state).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

using ism::KeyBuf;

// Reads the record of an entry the index layer gave into buf; -1 with
// ISMERR_READ when that fails.  Like every keyed read's ISMERR_READ, it
// carries the index layer's IDXErr and IDXSysErr, not the data file's
// error: the lookup or step itself succeeded, so they say nothing of a
// failure (0 after a lookup).
int32_t ReadFound(const ism::OpenFile& e, int32_t recNo, void* buf) {
    if (ISMReadSlot(e.file->dataHandle, buf, recNo, e.recLen) == 0) return recNo;
    ism::SetIdxErr(ISMERR_READ);
    return -1;
}

// Empties an index from its last entry to its first.  0, or -1 with
// ISMERR_INDEX when the index layer fails (the loop ends there instead of
// repeating the failing deletion).
int EmptyIndex(int slot, int index) {
    IDXClearPos(slot, index);
    KeyBuf key{};
    for (;;) {
        int32_t r = IDXPrevKey(slot, index, key.data());
        if (r < 0) {
            // 10 at the first entry; 0 from an index with no entries.
            if (IDXErr == IDXERR_NO_ENTRY || IDXErr == IDXERR_NONE) return 0;
            ism::SetIdxErr(ISMERR_INDEX);
            return -1;
        }
        KeyBuf scratch = key;
        if (IDXDelKey(slot, index, scratch.data(), r) != 0) {
            ism::SetIdxErr(ISMERR_INDEX);
            return -1;
        }
    }
}

// BULK.  A new index over a pair that has used kBulkFrom numbers or more is built
// bottom-up instead (the builder of the mend, ism_build.cpp): the live
// numbers in IDX_RECNO's order, which is the order the insertions take, the
// key of each read out of the data file, sorted (equal keys in the reverse
// of that order, as the insertions leave them), the leaves filled left to
// right and the levels above, written after the file's last block in large
// pieces, and then block 0 with the index's root and the file's new block
// count.  Every read gives what the inserted index gives (the same keys,
// numbers and order); the tree has fuller leaves and fewer levels, and the
// file's free blocks stay free.  A crash before block 0 is written leaves
// the index empty (its blocks lie past the file's block count), which the
// mend fills.  Below kBulkFrom the file is the one the insertions give,
// and they are about as quick.
constexpr size_t kBulkFrom = 2000;
constexpr size_t kBulkPiece = size_t{1} << 20;

// A failure of the index layer, as IDXErr/IDXSysErr would carry it.
void IndexFailed(int idxErr, int sysErr) {
    IDXErr = static_cast<int16_t>(idxErr);
    IDXSysErr = static_cast<int16_t>(sysErr);
    ism::SetIdxErr(ISMERR_INDEX);
}

// Fills the new, empty index `index` over the live numbers `nums` (in
// IDX_RECNO's order) in bulk.  0, or -1 with the codes of the insertions'
// failure (3 with 8 for a repeated key of a unique index, 11 for a record
// that cannot be read, 3 with 3 for a failed write).
int FillInBulk(const ism::OpenFile& e, int index, int keyOffset, int keyLen, int unique, std::vector<int32_t> nums) {
    std::vector<uint8_t> keys(nums.size() * static_cast<size_t>(keyLen));
    for (size_t i = 0; i < nums.size(); ++i) {
        uint64_t at = static_cast<uint64_t>(nums[i]) * static_cast<uint64_t>(e.recLen) + static_cast<uint64_t>(keyOffset);
        if (at + static_cast<uint64_t>(keyLen) > 0xFFFFFFFFull ||
            FileReadAt(e.file->dataHandle, static_cast<uint32_t>(at), keys.data() + i * static_cast<size_t>(keyLen),
                       keyLen) != keyLen) {
            ISMErr = ISMERR_READ;
            ISMSysErr = static_cast<int16_t>(FileLastError());
            return -1;
        }
    }
    IndexFileSlot hdr{};
    IDXGetHeader(e.slot, &hdr);
    const uint32_t first = IdxGet32(hdr.header + IFH_BLOCK_COUNT);
    ism::BuiltTree tree;
    if (!ism::BuildUserTree(keyLen, std::move(keys), std::move(nums), unique != 0, first, tree)) {
        IndexFailed(IDXERR_DUPLICATE, 0);
        return -1;
    }
    if (uint64_t{first} + tree.blocks > IDX_MAX_BLOCKS) {
        IndexFailed(IDXERR_WRITE, EFBIG);
        return -1;
    }
    const int fd = IDXFileFd(e.slot);
    for (size_t at = 0; at < tree.bytes.size(); at += kBulkPiece) {
        int n = static_cast<int>(std::min(kBulkPiece, tree.bytes.size() - at));
        if (FileWriteAt(fd, static_cast<uint32_t>(uint64_t{first} * IDX_BLOCK_SIZE + at), tree.bytes.data() + at, n) != n) {
            IndexFailed(IDXERR_WRITE, FileLastError());
            return -1;
        }
    }
    uint8_t* desc = hdr.header + IFH_DESCS + IDX_DESC_SIZE * index;
    IndexDesc d = IdxDecodeDesc(desc);
    d.root = tree.root;
    d.firstLeaf = tree.firstLeaf;
    d.lastLeaf = tree.lastLeaf;
    d.curBlock = 0;
    IdxEncodeDesc(d, desc);
    IdxPut32(hdr.header + IFH_BLOCK_COUNT, first + tree.blocks);
    if (IDXPutHeader(e.slot, &hdr) != 0) {
        IndexFailed(IDXERR_WRITE, IDXSysErr);
        return -1;
    }
    return 0;
}

// The live numbers in IDX_RECNO's order; false with the codes set when the
// walk fails.
bool LiveNumbers(int slot, std::vector<int32_t>& nums) {
    IDXClearPos(slot, IDX_RECNO);
    std::vector<int32_t> batch(4096);
    for (;;) {
        int got = IDXNextKeys(slot, IDX_RECNO, batch.data(), static_cast<int>(batch.size()));
        nums.insert(nums.end(), batch.begin(), batch.begin() + got);
        if (got == static_cast<int>(batch.size())) continue;
        if (IDXErr == IDXERR_NO_ENTRY) break;
        ism::SetIdxErr(ISMERR_INDEX);
        return false;
    }
    IDXClearPos(slot, IDX_RECNO);
    return true;
}

// With sync on, the index file's latest writes (a descriptor made or
// freed) reach the disk.  0, or -1 with ISMERR_INDEX.
int SyncIndex(int slot) {
    if (!ISMSyncOn() || FileSync(IDXFileFd(slot)) == 0) return 0;
    ISMErr = ISMERR_INDEX;
    ISMIdxErr = IDXERR_WRITE;
    ISMSysErr = static_cast<int16_t>(FileLastError());
    return -1;
}

}  // namespace

int ISMGetHeader(int handle, IndexFileSlot* buf) {
    if (handle < 0 || handle >= MAX_ISM_FILES || IsmFileTable[handle].dataHandle == 0) return -1;
    return IDXGetHeader(IsmFileTable[handle].idxSlot, buf);
}

int ISMGetIndexDesc(int handle, int index, IndexDesc* desc) {
    if (handle < 0 || handle >= MAX_ISM_FILES || IsmFileTable[handle].dataHandle == 0) return -1;
    return IDXGetDesc(IsmFileTable[handle].idxSlot, index, desc);
}

void ISMClearPos(int handle, int index) {
    if (handle < 0 || handle >= MAX_ISM_FILES || IsmFileTable[handle].dataHandle == 0) return;
    IDXClearPos(IsmFileTable[handle].idxSlot, index);
}

int32_t ISMReadKey(int handle, int index, int n, void* buf) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    auto* rec = static_cast<uint8_t*>(buf);
    KeyBuf key = ism::KeyOf(ism::Desc(e.slot, index), rec, e.recLen);
    int32_t r = IDXFindKey(e.slot, index, n, key.data());
    if (r < 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        return -1;
    }
    return ReadFound(e, r, rec);
}

int32_t ISMReadKeyLast(int handle, int index, int n, void* buf) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    IndexDesc d = ism::Desc(e.slot, index);
    KeyBuf wanted = ism::KeyOf(d, static_cast<uint8_t*>(buf), e.recLen);
    int32_t r = IDXFindKey(e.slot, index, n, wanted.data());
    if (r < 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        return -1;
    }
    // Step over the run of matching entries.  Only min(n, keyLen) bytes
    // take part, and never more than a key holds.
    size_t m = static_cast<size_t>(std::clamp<int>(n, 0, d.keyLen));
    KeyBuf key{};
    for (;;) {
        if (IDXNextKey(e.slot, index, key.data()) < 0) {
            if (IDXErr != IDXERR_NO_ENTRY) {   // a failed read, not the end
                ism::SetIdxErr(ISMERR_INDEX);
                return -1;
            }
            IDXClearPos(e.slot, index);   // so IDXPrevKey gives the last entry
            break;
        }
        if (std::memcmp(key.data(), wanted.data(), m) != 0) break;
    }
    r = IDXPrevKey(e.slot, index, key.data());
    if (r < 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        return -1;
    }
    return ReadFound(e, r, buf);
}

// ISMReadNext and ISMReadPrev: a step of the index layer, the key put into
// the record buffer, then the record read over it.  A failed step reports
// stepFailCode.
static int32_t ReadStep(int handle, int index, void* buf, bool forward, int stepFailCode) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    KeyBuf key{};
    int32_t r = forward ? IDXNextKey(e.slot, index, key.data()) : IDXPrevKey(e.slot, index, key.data());
    if (r < 0) {
        ism::SetIdxErr(stepFailCode);
        return -1;
    }
    ism::PutKey(ism::Desc(e.slot, index), key.data(), static_cast<uint8_t*>(buf), e.recLen);
    return ReadFound(e, r, buf);
}

int32_t ISMReadNext(int handle, int index, void* buf) {
    return ReadStep(handle, index, buf, true, ISMERR_INDEX);
}

int32_t ISMReadPrev(int handle, int index, void* buf) {
    return ReadStep(handle, index, buf, false, ISMERR_READ);
}

int32_t ISMReadCur(int handle, int index, void* buf) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    KeyBuf key{};   // the caller's buffer is not touched by the key
    int32_t r = IDXCurKey(e.slot, index, key.data());
    if (r < 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        return -1;
    }
    return ReadFound(e, r, buf);
}

int ISMRestoreSpare(int handle) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    ism::WriteGuard writing(e.file);
    if (ism::Desc(e.slot, IDX_SPARE).keyLen != 0) return 0;
    // The lowest free descriptor is taken: the spare's own, unless one of
    // the standard three is free too (a damaged pair), which is no place
    // for it.
    if (IDXAddIndex(e.slot, 0, 4, 1) != IDX_SPARE) {
        ism::SetIdxErr(ISMERR_INDEX);
        return -1;
    }
    return 0;
}

int ISMAddIndex(int handle, int keyOffset, int keyLen, int unique) {
    ism::OpenFile e = ism::Begin(handle);
    if (!e.file) return -1;
    ism::WriteGuard writing(e.file);
    if (!writing.ok()) return ism::Cancelled();
    if (ism::MendIfNeeded(handle) != 0) return -1;
    // The journal is emptied first: should a cut come while the new index
    // is made, the mend at the next open finds no record in the journal
    // whose key the new index could see repeated (ISMOpen takes such a
    // record for an add that a unique index refused).
    if (!ism::JournalCheckpoint(e.file->dataHandle)) {
        ISMErr = ISMERR_WRITE;
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    e.slot = e.file->idxSlot;
    // Every add, update and keyed read takes the key from a record buffer
    // of recLen bytes: a key reaching past it would read and write outside.
    if (keyLen < 1 || keyOffset < 0 || keyOffset + keyLen > e.recLen) {
        ISMErr = ISMERR_KEY_PLACE;
        return -1;
    }
    int index = IDXAddIndex(e.slot, keyOffset, keyLen, unique);
    if (index < 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        return -1;
    }
    // Decided by the numbers ever used (not the live count, 16 bits wide),
    // before anything is read: a smaller pair is read and written exactly
    // as the insertions do.
    const bool bulk = static_cast<uint32_t>(IDXNextRecNo(e.slot)) >= kBulkFrom;
    bool ok = true;
    if (bulk) {
        std::vector<int32_t> nums;
        ok = LiveNumbers(e.slot, nums) && FillInBulk(e, index, keyOffset, keyLen, unique, std::move(nums)) == 0;
    }
    auto rec = ism::NewBuffer(e.recLen);
    if (ok && !rec) {
        ISMErr = ISMERR_NO_MEMORY;
        ok = false;
    }
    IDXClearPos(e.slot, IDX_RECNO);
    KeyBuf numKey{};
    while (ok && !bulk) {
        int32_t r = IDXNextKey(e.slot, IDX_RECNO, numKey.data());
        if (r < 0) {
            if (IDXErr == IDXERR_NO_ENTRY) break;   // every record is in
            ism::SetIdxErr(ISMERR_INDEX);
            ok = false;
        } else if (ISMReadSlot(e.file->dataHandle, rec.get(), r, e.recLen) != 0) {
            ISMErr = ISMERR_READ;
            ok = false;
        } else if (IDXAddKey(e.slot, index, rec.get() + keyOffset, r) != 0) {
            ism::SetIdxErr(ISMERR_INDEX);   // a duplicate in a unique index: 8
            ok = false;
        }
    }
    if (ok && SyncIndex(e.slot) == 0) return index;
    // Leave no new index behind: empty it (the failing insertion included,
    // if it got in) and free its descriptor.  A failure here replaces the
    // first one's codes.
    int16_t err = ISMErr, idxErr = ISMIdxErr, sysErr = ISMSysErr;
    bool undone = EmptyIndex(e.slot, index) == 0;
    if (IDXDelIndex(e.slot, index) != 0) {
        ism::SetIdxErr(ISMERR_INDEX);
        undone = false;
    }
    if (!undone) {
        // Keys may be left in a descriptor that is free in memory: the
        // index is mended from the data file, without the new index.
        ism::MendInSession(handle, ISMBEHIND_DAMAGED);
    } else {
        // The freed descriptor reaches the disk, so that no block 0 written
        // while the index was being made can come back after a power cut:
        // the open would take its descriptor for one the pair holds.
        SyncIndex(e.slot);
    }
    ISMErr = err;
    ISMIdxErr = idxErr;
    ISMSysErr = sysErr;
    return -1;
}

int ISMDelIndex(int handle, int index) {
    ism::ClearErr();
    if (handle < 0 || handle >= MAX_ISM_FILES || IsmFileTable[handle].dataHandle == 0)
        return ISM_CLOSED_HANDLE;
    int slot = IsmFileTable[handle].idxSlot;
    ism::WriteGuard writing(&IsmFileTable[handle]);
    if (!writing.ok()) return ism::Cancelled();
    // Refused before anything is touched: the standard indexes 0..2, and
    // anything that is not an index in use.
    if (index <= IDX_RECNO || index > LAST_USER_INDEX || ism::Desc(slot, index).keyLen == 0) {
        ISMErr = ISMERR_INDEX;
        ISMIdxErr = IDXERR_NO_DELETE;
        return -1;
    }
    if (ism::MendIfNeeded(handle) != 0) return -1;
    slot = IsmFileTable[handle].idxSlot;
    if (EmptyIndex(slot, index) != 0 || IDXDelIndex(slot, index) != 0) {
        if (ISMErr == 0) ism::SetIdxErr(ISMERR_INDEX);
        // A partly emptied index is made whole again from the data file
        // (or left out, when its descriptor is already free in memory).
        int16_t err = ISMErr, idxErr = ISMIdxErr, sysErr = ISMSysErr;
        ism::MendInSession(handle, ISMBEHIND_DAMAGED);
        ISMErr = err;
        ISMIdxErr = idxErr;
        ISMSysErr = sysErr;
        return -1;
    }
    return SyncIndex(slot) == 0 ? 0 : -1;
}
