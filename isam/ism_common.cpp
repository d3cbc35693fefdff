// ism_common.cpp - error globals, the entry check and the key helpers.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "isam/ism_internal.h"

// Keeps the error globals and the table of open pairs, and moves keys between records and the
// index layer. Begin zeroes the three globals and turns a handle into its table entry, index slot
// and record length, while the ISMDataFd family looks a handle up without touching them. Index
// failures reach the globals through SetIdxErr, which has to run before another index call can
// replace IDXErr. EnsureAbsent and EnsurePresent bring an index to a wanted state, whatever state
// it was in.
int16_t ISMErr    = 0;
int16_t ISMIdxErr = 0;
int16_t ISMSysErr = 0;

// A dataHandle of 0 marks a free entry, so the table starts with every handle closed.
std::array<IsmFile, MAX_ISM_FILES> IsmFileTable{};

namespace {
// The entry of an open handle, or null; the error globals untouched.
const IsmFile* EntryOf(int handle) {
    if (handle < 0 || handle >= MAX_ISM_FILES || IsmFileTable[handle].dataHandle == 0) return nullptr;
    return &IsmFileTable[handle];
}
}  // namespace

namespace ism {

void ClearErr() {
    ISMErr = 0;
    ISMIdxErr = 0;
    ISMSysErr = 0;
}

void SetIdxErr(int code) {
    ISMErr = static_cast<int16_t>(code);
    ISMIdxErr = IDXErr;
    ISMSysErr = IDXSysErr;
}

IsmFile* OpenEntry(int handle) {
    if (!EntryOf(handle)) {
        ISMErr = ISMERR_NOT_OPEN;
        return nullptr;
    }
    return &IsmFileTable[handle];
}

}  // namespace ism

int ISMDataFd(int handle) {
    const IsmFile* f = EntryOf(handle);
    return f ? f->dataHandle : -1;
}

int ISMIndexSlot(int handle) {
    const IsmFile* f = EntryOf(handle);
    return f ? f->idxSlot : -1;
}

// The 64-bit result keeps a tag with its top bit set apart from -1.
int64_t ISMKindTag(int handle) {
    const IsmFile* f = EntryOf(handle);
    return f && f->idxSlot >= 0 ? static_cast<int64_t>(IDXKindTag(f->idxSlot)) : -1;
}

// Works without a handle or the index layer; the two outputs are written only when the whole block
// was read.
int ISMReadPairHeader(const char* base, int* recLen, uint32_t* kindTag) {
    char idx[ISM_NAME_SIZE];
    ISMFileName(idx, base, "IDX");
    int fd = FileOpenRead(idx);
    if (fd < 0) {
        ISMSysErr = static_cast<int16_t>(FileLastError());
        return -1;
    }
    uint8_t b0[IDX_BLOCK_SIZE];
    int got = FileReadAt(fd, 0, b0, IDX_BLOCK_SIZE);
    // Taken before FileClose, which could change the last error.
    int err = FileLastError();
    FileClose(fd);
    if (got != IDX_BLOCK_SIZE) {
        // A short read is no system error, so it reports 0.
        ISMSysErr = static_cast<int16_t>(got < 0 ? err : 0);
        return -1;
    }
    *recLen = IdxGet16(b0 + IFH_REC_LEN);
    *kindTag = IdxGet32(b0 + IFH_KIND_TAG);
    return 0;
}

// Returns the slot used before, which is not closed here, so the caller can put it back; a null
// path restores the pair's own index name.
int ISMUseIndexSlot(int handle, int slot, const char* path) {
    IsmFile* f = ism::OpenEntry(handle);
    if (!f) return -1;
    const int had = f->idxSlot;
    f->idxSlot = static_cast<int16_t>(slot);
    ism::PairState& st = ism::PairStates[static_cast<size_t>(handle)];
    if (path) {
        // Only the first switch saves the name: going from A to B to C keeps A, and a null path
        // then returns to A.
        if (st.ownIdx.empty()) st.ownIdx = st.idx;
        st.idx = path;
    } else if (!st.ownIdx.empty()) {
        st.idx = st.ownIdx;
        st.ownIdx.clear();
    }
    return had;
}

namespace ism {

OpenFile Begin(int handle) {
    ClearErr();
    IsmFile* f = OpenEntry(handle);
    if (!f) return OpenFile{nullptr, 0, 0};
    return OpenFile{f, f->idxSlot, IDXRecLen(f->idxSlot)};
}

// The contents are zeroed; a size of 0 still gives one byte, so null means only that memory ran
// out.
std::unique_ptr<uint8_t[]> NewBuffer(int size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[std::max(size, 1)]());
}

namespace {
// The longest record (a 16-bit length in block 0) and then some.
uint8_t g_slotZeros[1 << 16];
}  // namespace

const uint8_t* SlotZeros() { return g_slotZeros; }

// The buffer belongs to the thread and is zeroed and reused by the next call with the same
// `which`, so earlier pointers must not be used after that.
uint8_t* HeldBuffer(OpBuffer which, int size) {
    thread_local std::vector<uint8_t> held[2];
    std::vector<uint8_t>& v = held[static_cast<size_t>(which)];
    try {
        v.assign(static_cast<size_t>(std::max(size, 1)), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return v.data();
}

KeyBuf RecNoKey(int32_t recNo) {
    KeyBuf key{};
    IdxPut32(key.data(), static_cast<uint32_t>(recNo));
    return key;
}

IndexDesc Desc(int idxSlot, int index) {
    IndexDesc desc{};
    // A failed call leaves an empty descriptor, not a half-filled one.
    if (IDXGetDesc(idxSlot, index, &desc) != 0) desc = IndexDesc{};
    return desc;
}

// The part of [keyOffset, keyOffset + keyLen) that lies inside the record.
static int InsideLen(const IndexDesc& desc, int recLen) {
    // With recLen 100, a 4-byte key at offset 98 has room 2 and gives 2; at offset 120 room is -20
    // and gives 0.
    int room = recLen - desc.keyOffset;
    return std::clamp<int>(std::min<int>(desc.keyLen, room), 0, kKeyBuf);
}

// Key bytes beyond the record's end stay zero.
KeyBuf KeyOf(const IndexDesc& desc, const uint8_t* rec, int recLen) {
    KeyBuf key{};
    int n = InsideLen(desc, recLen);
    if (n > 0) std::memcpy(key.data(), rec + desc.keyOffset, static_cast<size_t>(n));
    return key;
}

void PutKey(const IndexDesc& desc, const uint8_t* key, uint8_t* rec, int recLen) {
    int n = InsideLen(desc, recLen);
    if (n > 0) std::memcpy(rec + desc.keyOffset, key, static_cast<size_t>(n));
}

// 1 when the index holds the pair, 0 when not, -1 when the index layer
// failed.  Walks the run of entries equal to the key.
static int HasPair(int idxSlot, int index, const uint8_t* key, int32_t recNo) {
    IndexDesc desc = Desc(idxSlot, index);
    int32_t r = IDXFindKey(idxSlot, index, desc.keyLen, key);
    if (r < 0) return IDXErr == IDXERR_NOT_FOUND ? 0 : -1;
    KeyBuf step{};
    // If the key's entries are records 5, 9 and 12, a search for 9 steps once and gives 1; a
    // search for 7 runs on to a different key or the index's end and gives 0.
    while (r != recNo) {
        r = IDXNextKey(idxSlot, index, step.data());
        if (r < 0) return IDXErr == IDXERR_NO_ENTRY ? 0 : -1;
        if (std::memcmp(step.data(), key, desc.keyLen) != 0) return 0;
    }
    return 1;
}

int EnsureAbsent(int idxSlot, int index, const KeyBuf& key, int32_t recNo) {
    KeyBuf copy = key;   // IDXDelKey may step other keys into its buffer
    if (IDXDelKey(idxSlot, index, copy.data(), recNo) == 0) return 0;
    return IDXErr == IDXERR_NOT_FOUND ? 0 : -1;
}

// Looks first, so a repeated call adds no second entry; a failed look adds nothing.
int EnsurePresent(int idxSlot, int index, const KeyBuf& key, int32_t recNo) {
    int has = HasPair(idxSlot, index, key.data(), recNo);
    if (has != 0) return has > 0 ? 0 : -1;
    return IDXAddKey(idxSlot, index, key.data(), recNo);
}

}  // namespace ism
