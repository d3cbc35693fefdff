// idx_file.cpp - the table of open index files, the error state, block
// input and output, block allocation and freeing, and the operations on
// whole files and on descriptors: create, open, close, add and remove an
// index, copy the header or a descriptor out and in.
#include "index/idx_internal.h"
#include "platform/platform.h"

#include <cerrno>
#include <memory>
#include <new>

std::array<IndexFileSlot, MAX_IDX_FILES> IndexFileTable{};
std::array<uint8_t, IDX_NODE_BUFFER_SIZE> NodeBuffer{};
std::array<std::array<IdxWalk, IDX_MAX_INDEXES>, MAX_IDX_FILES> IdxWalks{};
std::array<IdxFound, MAX_IDX_FILES> IdxFounds{};
uint64_t IdxTreeWrites = 0;
int16_t IDXErr = 0;
int16_t IDXSysErr = 0;

namespace {

void ResetHeld(int slot);

// ------------------------------------------------------ kept nodes ----
//
// IDXKeepNodes: a direct-mapped table per slot, block n in place n mod
// kKeptNodes.  It holds what the file holds (logically: with the writes
// held back by the file services, what it will hold): a node read goes in
// after its read, a node written after its write, and a write that failed
// takes its block out.  A node is checked as one of the index it is read
// for when it comes in and after each write of it; a read of it for the
// same index again needs no check, for nothing a check looks at can have
// changed: its bytes are the same, and blockCount only grows while the
// table stands (a failed change, which can lower it, and a replaced header
// forget the table; so do a new or dropped index).
constexpr uint32_t kKeptNodes = 2048;

struct KeptNodes {
    std::array<uint32_t, kKeptNodes> block{};   // 0: the place is empty (block 0 is never a node)
    std::array<int16_t, kKeptNodes> checked{};  // the index it was found sound for, -1 none
    std::array<Block, kKeptNodes> image{};
};
std::array<std::unique_ptr<KeptNodes>, MAX_IDX_FILES> g_kept;

KeptNodes* Kept(int slot) { return g_kept[static_cast<size_t>(slot)].get(); }

void Forget(int slot) {
    IdxTreeChanged();
    if (KeptNodes* k = Kept(slot)) k->block.fill(0);
}

void Keep(KeptNodes& k, const uint8_t* buf, uint32_t n) {
    k.block[n % kKeptNodes] = n;
    k.checked[n % kKeptNodes] = -1;
    std::memcpy(k.image[n % kKeptNodes].data(), buf, IDX_BLOCK_SIZE);
}

void Unkeep(KeptNodes& k, uint32_t n) {
    if (k.block[n % kKeptNodes] == n) k.block[n % kKeptNodes] = 0;
}

uint32_t g_highestWritten = 0;
long g_nodeWrites = 0;

bool SlotInRange(int slot) { return slot >= 0 && slot < MAX_IDX_FILES; }

int FreeSlot() {
    for (int s = 0; s < MAX_IDX_FILES; ++s)
        if (IndexFileTable[s].handle == 0) return s;
    return -1;
}

void ReleaseSlot(int slot) {
    ResetHeld(slot);
    g_kept[static_cast<size_t>(slot)].reset();
    IndexFileSlot& entry = IndexFileTable[slot];
    std::memset(entry.header, 0, sizeof entry.header);
    entry.handle = 0;
    IdxWalkResetSlot(slot);
}

// Descriptor fields that name blocks.
constexpr std::array<int, 4> kDescBlockFields{IDD_ROOT, IDD_FIRST_LEAF, IDD_LAST_LEAF, IDD_CUR_BLOCK};

// A header fresh from the file is used only if nothing in it can lead a
// later operation outside the file or past a buffer.
bool HeaderSound(const uint8_t* h, long fileSize) {
    uint32_t count = IdxGet32(h + IFH_BLOCK_COUNT);
    if (count == 0 || count > IDX_MAX_BLOCKS) return false;
    if (fileSize < static_cast<long>(count) * IDX_BLOCK_SIZE) return false;
    if (IdxGet32(h + IFH_FREE_HEAD) >= count) return false;
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        const uint8_t* d = h + IFH_DESCS + IDX_DESC_SIZE * i;
        int k = IdxGet16(d + IDD_KEY_LEN);
        if (k == 0) continue;
        if (k > IDX_MAX_KEY_LEN || IdxGet16(d + IDD_MAX_KEYS) != IdxMaxKeysFor(k)) return false;
        for (int off : kDescBlockFields)
            if (IdxGet32(d + off) >= count) return false;
    }
    return true;
}

}  // namespace

// ------------------------------------------------------------ errors ----

void IdxResetErr() {
    IDXErr = 0;
    IDXSysErr = 0;
}

void IdxSetErr(int code, int sysErr) {
    IDXErr = static_cast<int16_t>(code);
    IDXSysErr = static_cast<int16_t>(sysErr);
}

void IdxSetCode(int code) { IDXErr = static_cast<int16_t>(code); }

// --------------------------------------------------- slots and descs ----

bool IdxSlotOpen(int slot) { return SlotInRange(slot) && IndexFileTable[slot].handle != 0; }

bool IdxArgsOk(int slot, int index) {
    if (IdxSlotOpen(slot) && index >= 0 && index < IDX_MAX_INDEXES) {
        int k = IdxKeyLen(slot, index);
        if (k >= IDX_MIN_KEY_LEN && k <= IDX_MAX_KEY_LEN && IdxMaxKeys(slot, index) == IdxMaxKeysFor(k))
            return true;
    }
    IdxSetCode(IDXERR_BAD_ARG);
    return false;
}

// -------------------------------------------------------- block I/O ----

int IdxReadBlock(int fd, uint8_t* buf, uint32_t n) {
    if (n >= IDX_MAX_BLOCKS) {
        IdxSetErr(IDXERR_READ, EFBIG);
        return -1;
    }
    int got = FileReadAt(fd, n * IDX_BLOCK_SIZE, buf, IDX_BLOCK_SIZE);
    if (got == IDX_BLOCK_SIZE) return 0;
    // A short read (end of file) comes with no system error of its own.
    IdxSetErr(IDXERR_READ, got < 0 ? FileLastError() : 0);
    return -1;
}

int IdxWriteBlock(int fd, const uint8_t* buf, uint32_t n) {
    if (n >= IDX_MAX_BLOCKS) {
        IdxSetErr(IDXERR_WRITE, EFBIG);
        return -1;
    }
    if (FileWriteAt(fd, n * IDX_BLOCK_SIZE, buf, IDX_BLOCK_SIZE) == IDX_BLOCK_SIZE) return 0;
    IdxSetErr(IDXERR_WRITE, FileLastError());
    return -1;
}

const uint8_t* IdxNodeRef(int slot, int index, uint32_t n, uint8_t* scratch) {
    uint32_t count = IdxBlockCount(slot);
    if (n == 0 || n >= count) {
        IdxSetErr(IDXERR_READ, 0);
        return nullptr;
    }
    KeptNodes* kept = Kept(slot);
    const uint8_t* buf = scratch;
    if (kept && kept->block[n % kKeptNodes] == n) {
        buf = kept->image[n % kKeptNodes].data();
        if (kept->checked[n % kKeptNodes] == index) return buf;
    } else {
        if (IdxReadBlock(IdxHandle(slot), scratch, n) != 0) return nullptr;
        if (kept) Keep(*kept, scratch, n);
    }
    int k = IdxKeyLen(slot, index);
    int entries = NodeCount(buf);
    bool sound = NodeKind(buf) <= IDX_KIND_INTERIOR && entries <= IdxMaxKeys(slot, index) &&
                 NodeParent(buf) < count && NodePrev(buf) < count && NodeNext(buf) < count;
    if (sound && NodeKind(buf) == IDX_KIND_INTERIOR) {
        for (int j = 0; j <= entries && sound; ++j) {
            uint32_t child = ChildBefore(buf, j, k);
            sound = child != 0 && child < count;
        }
    }
    if (sound) {
        if (kept) kept->checked[n % kKeptNodes] = static_cast<int16_t>(index);
        return buf;
    }
    if (kept) Unkeep(*kept, n);
    IdxSetErr(IDXERR_READ, 0);
    return nullptr;
}

int IdxReadNode(int slot, int index, uint8_t* buf, uint32_t n) {
    const uint8_t* node = IdxNodeRef(slot, index, n, buf);
    if (!node) return -1;
    if (node != buf) std::memcpy(buf, node, IDX_BLOCK_SIZE);
    return 0;
}

void IdxBeginChange() {
    g_highestWritten = 0;
    g_nodeWrites = 0;
}

long IdxNodeWrites() { return g_nodeWrites; }
uint32_t IdxHighestWritten() { return g_highestWritten; }

int IdxWriteNode(int slot, const uint8_t* buf, uint32_t n) {
    IdxTreeChanged();
    KeptNodes* kept = Kept(slot);
    if (IdxWriteBlock(IdxHandle(slot), buf, n) != 0) {
        if (kept) Unkeep(*kept, n);   // the file may hold part of it
        return -1;
    }
    if (kept) Keep(*kept, buf, n);
    ++g_nodeWrites;
    if (n > g_highestWritten) g_highestWritten = n;
    return 0;
}

// ------------------------------------------------- held-back rewrites ----
//
// Inside an operation of the record layer (IDXBeginOp .. IDXEndOp) the
// rewrite of an unchanged block 0 by a lookup that found nothing is held
// back: a copy of the image is kept, and the next write of block 0 in the
// operation (which every change makes, last) replaces it, so block 0 is
// written once per operation.  When no write of block 0 follows, the copy
// is written at IDXEndOp.  Either way block 0 ends with the bytes it has
// today after the operation; only the order of the writes inside it moves
// (block 0 after the nodes instead of before them), which recovery at open
// does not depend on: it mends the index from the data file whatever
// subset of an operation's writes reached the disk.
//
// An operation that changes two trees (a delete: IDX_RECNO and IDX_FREE)
// asks with IDXHoldHeader for every write of block 0 to be held as well:
// each change keeps its image, the next replaces it, and IDXFlushOp writes
// the last one, reporting a failure; what is still held at IDXEndOp (an
// operation that failed part way) is written there.
namespace {
struct HeldHeader {
    int depth = 0;
    bool held = false;
    bool holdChanges = false;   // IDXHoldHeader: changes are held too
    Block image{};
};
std::array<HeldHeader, MAX_IDX_FILES> g_held{};

void Hold(HeldHeader& h, int slot) {
    std::memcpy(h.image.data(), IdxHeader(slot), h.image.size());
    h.held = true;
}
}  // namespace

// The test kit's switch (idx_holdback.cpp, a unit of its own so that a
// program that never turns it is linked without it).
bool g_holdBack = true;

namespace {
void ResetHeld(int slot) { g_held[slot] = HeldHeader{}; }
}  // namespace

int IdxWriteHeader(int slot) {
    if (SlotInRange(slot)) {
        HeldHeader& h = g_held[slot];
        if (g_holdBack && h.depth > 0 && h.holdChanges) {
            Hold(h, slot);
            return 0;
        }
        h.held = false;   // this write replaces it
    }
    return IdxWriteBlock(IdxHandle(slot), IdxHeader(slot), 0);
}

int IdxRewriteHeader(int slot) {
    if (g_holdBack && SlotInRange(slot) && g_held[slot].depth > 0) {
        Hold(g_held[slot], slot);
        return 0;
    }
    return IdxWriteHeader(slot);
}

void IDXBeginOp(int slot) {
    if (IdxSlotOpen(slot)) ++g_held[slot].depth;
}

void IDXHoldHeader(int slot) {
    if (SlotInRange(slot) && g_held[slot].depth > 0) g_held[slot].holdChanges = true;
}

int IDXFlushOp(int slot) {
    if (!SlotInRange(slot) || !g_held[slot].held) return 0;
    HeldHeader& h = g_held[slot];
    h.held = false;
    if (!IdxSlotOpen(slot)) return 0;
    return IdxWriteBlock(IdxHandle(slot), h.image.data(), 0) == 0 ? 0 : -1;
}

void IDXEndOp(int slot) {
    if (!SlotInRange(slot) || g_held[slot].depth == 0) return;
    HeldHeader& h = g_held[slot];
    if (--h.depth > 0) return;
    h.holdChanges = false;
    if (!h.held) return;
    // As the rewrite itself did, a failure here is not reported; the error
    // globals keep what the operation left in them.
    const int16_t err = IDXErr, sysErr = IDXSysErr;
    IDXFlushOp(slot);
    IDXErr = err;
    IDXSysErr = sysErr;
}

// ------------------------------------------------------- allocation ----

int32_t IdxAllocBlock(int slot) {
    if (!SlotInRange(slot)) return -1;
    uint8_t* h = IdxHeader(slot);
    uint32_t count = IdxGet32(h + IFH_BLOCK_COUNT);
    uint32_t head = IdxGet32(h + IFH_FREE_HEAD);
    if (head != 0) {
        Block tmp{};
        if (head >= count) {
            IdxSetErr(IDXERR_READ, 0);
            return -1;
        }
        if (IdxReadBlock(IdxHandle(slot), tmp.data(), head) != 0) return -1;
        uint32_t link = NodeParent(tmp.data());
        if (link >= count || link == head) {   // a free list leading out of the file, or to itself
            IdxSetErr(IDXERR_READ, 0);
            return -1;
        }
        IdxPut32(h + IFH_FREE_HEAD, link);
        return static_cast<int32_t>(head);
    }
    if (count >= IDX_MAX_BLOCKS) {   // the next block's offset would not fit 32 bits
        IdxSetErr(IDXERR_WRITE, EFBIG);
        return -1;
    }
    IdxPut32(h + IFH_BLOCK_COUNT, count + 1);
    return static_cast<int32_t>(count);
}

int IdxFreeBlock(int slot, uint8_t* buf, uint32_t n) {
    uint8_t* h = IdxHeader(slot);
    IdxPut16(buf + IDN_KIND, 0);
    IdxPut32(buf + IDN_FIRST_CHILD, 0);
    IdxPut32(buf + IDN_PARENT, IdxGet32(h + IFH_FREE_HEAD));
    if (IdxWriteNode(slot, buf, n) != 0) return -1;
    IdxPut32(h + IFH_FREE_HEAD, n);
    return 0;
}

// ------------------------------------------------------ whole files ----

namespace {

// The lowest free slot, or -1 with IDXERR_NO_SLOT.
int TakeSlot() {
    int slot = FreeSlot();
    if (slot < 0) IdxSetCode(IDXERR_NO_SLOT);
    return slot;
}

// A create or open that failed after the file was opened: the file is
// closed, the slot stays free, and the failure is reported with `code`.
int GiveUp(int fd, int slot, int code, int sysErr) {
    FileClose(fd);
    ReleaseSlot(slot);
    IdxSetErr(code, sysErr);
    return -1;
}

// The slot keeps a 16-bit handle; a larger descriptor cannot be kept.
bool HandleFits(int fd) { return fd <= 0xFFFF; }

}  // namespace

int IDXCreate(const char* name, int recLen) {
    IdxResetErr();
    int slot = TakeSlot();
    if (slot < 0) return -1;
    ReleaseSlot(slot);
    int fd = FileCreate(name);   // exclusive, owner read and write only
    if (fd < 0) {
        IdxSetErr(IDXERR_CREATE, FileLastError());
        return -1;
    }
    if (!HandleFits(fd)) {
        FileDelete(name);
        return GiveUp(fd, slot, IDXERR_CREATE, EMFILE);
    }
    uint8_t* h = IdxHeader(slot);
    IdxPut32(h + IFH_BLOCK_COUNT, 1);
    IdxPut16(h + IFH_REC_LEN, static_cast<uint16_t>(recLen));
    if (IdxWriteBlock(fd, h, 0) != 0) return GiveUp(fd, slot, IDXERR_WRITE, IDXSysErr);
    IndexFileTable[slot].handle = static_cast<uint16_t>(fd);
    return slot;
}

namespace {

int OpenWith(const char* name, int (*opener)(const char*), int given = -1) {
    IdxResetErr();
    int slot = TakeSlot();
    if (slot < 0) {
        if (given >= 0) FileClose(given);
        return -1;
    }
    int fd = given >= 0 ? given : opener(name);
    if (fd < 0) {
        IdxSetErr(IDXERR_OPEN, FileLastError());
        return -1;
    }
    if (!HandleFits(fd)) return GiveUp(fd, slot, IDXERR_OPEN, EMFILE);
    uint8_t* h = IdxHeader(slot);
    if (IdxReadBlock(fd, h, 0) != 0) return GiveUp(fd, slot, IDXERR_READ, IDXSysErr);
    long size = FileSize(fd);
    if (size < 0) return GiveUp(fd, slot, IDXERR_READ, FileLastError());
    if (!HeaderSound(h, size)) return GiveUp(fd, slot, IDXERR_READ, 0);
    IndexFileTable[slot].handle = static_cast<uint16_t>(fd);
    IdxWalkResetSlot(slot);
    return slot;
}

}  // namespace

int IDXOpen(const char* name) { return OpenWith(name, FileOpen); }

int IDXOpenRead(const char* name) { return OpenWith(name, FileOpenRead); }

int IDXOpenReadFd(int fd) {
    if (fd < 0) {
        IdxResetErr();
        IdxSetErr(IDXERR_OPEN, EBADF);
        return -1;
    }
    return OpenWith(nullptr, nullptr, fd);
}

int IDXClose(int slot) {
    IdxResetErr();
    if (!IdxSlotOpen(slot)) {
        IdxSetCode(IDXERR_BAD_ARG);
        return -1;
    }
    int result = FileClose(IdxHandle(slot));
    if (result != 0) IdxSetErr(IDXERR_CLOSE, FileLastError());
    IndexFileTable[slot].handle = 0;
    ResetHeld(slot);
    g_kept[static_cast<size_t>(slot)].reset();
    IdxWalkResetSlot(slot);
    return result == 0 ? 0 : -1;
}

// ------------------------------------------------------ descriptors ----

int IDXAddIndex(int slot, int keyOffset, int keyLen, int unique) {
    IdxResetErr();
    if (!IdxSlotOpen(slot)) {
        IdxSetCode(IDXERR_BAD_ARG);
        return -1;
    }
    // A node must hold two entries for a split to work, and every key
    // buffer here is sized for IDX_MAX_KEY_LEN: longer keys are refused
    // with their own code.
    if (keyLen < IDX_MIN_KEY_LEN || keyLen > IDX_MAX_KEY_LEN) {
        IdxSetCode(IDXERR_KEY_LEN);
        return -1;
    }
    int index = 0;
    while (index < IDX_MAX_INDEXES && IdxKeyLen(slot, index) != 0) ++index;
    if (index == IDX_MAX_INDEXES) {
        IdxSetCode(IDXERR_NO_DESC);
        return -1;
    }
    uint8_t* d = IdxDesc(slot, index);
    std::memset(d, 0, IDX_DESC_SIZE);
    IdxPut16(d + IDD_KEY_OFFSET, static_cast<uint16_t>(keyOffset));
    IdxPut16(d + IDD_KEY_LEN, static_cast<uint16_t>(keyLen));
    IdxPut16(d + IDD_UNIQUE, static_cast<uint16_t>(unique));
    IdxPut16(d + IDD_MAX_KEYS, static_cast<uint16_t>(IdxMaxKeysFor(keyLen)));
    IdxWalkReset(slot, index);
    Forget(slot);
    if (IdxWriteHeader(slot) != 0) {
        std::memset(d, 0, IDX_DESC_SIZE);
        return -1;
    }
    return index;
}

int IDXDelIndex(int slot, int index) {
    IdxResetErr();
    if (!IdxSlotOpen(slot)) {
        IdxSetCode(IDXERR_BAD_ARG);
        return -1;
    }
    if (index < 3 || index >= IDX_MAX_INDEXES || IdxKeyLen(slot, index) == 0) {
        IdxSetCode(IDXERR_NO_DELETE);
        return -1;
    }
    std::memset(IdxDesc(slot, index), 0, IDX_DESC_SIZE);
    IdxWalkReset(slot, index);
    Forget(slot);
    return IdxWriteHeader(slot) == 0 ? 0 : -1;
}

// ---------------------------------------------------- copies, access ----

int IDXGetHeader(int slot, uint8_t* buf514) {
    if (!SlotInRange(slot) || buf514 == nullptr) return -1;
    std::memcpy(buf514, &IndexFileTable[slot], IDX_SLOT_SIZE);
    return 0;
}

int IDXGetHeader(int slot, IndexFileSlot* buf) { return IDXGetHeader(slot, reinterpret_cast<uint8_t*>(buf)); }

int IDXPutHeader(int slot, const uint8_t* buf514) {
    if (!SlotInRange(slot) || buf514 == nullptr) return -1;
    std::memcpy(&IndexFileTable[slot], buf514, IDX_SLOT_SIZE);
    IdxWalkResetSlot(slot);   // the positions may all have changed
    Forget(slot);             // and the blocks (a tree written in bulk)
    return IdxWriteHeader(slot) == 0 ? 0 : -1;
}

int IDXPutHeader(int slot, const IndexFileSlot* buf) {
    return IDXPutHeader(slot, reinterpret_cast<const uint8_t*>(buf));
}

int IDXGetDesc(int slot, int index, uint8_t* buf30) {
    if (!SlotInRange(slot) || index < 0 || index >= IDX_MAX_INDEXES || buf30 == nullptr) return -1;
    std::memcpy(buf30, IdxDesc(slot, index), IDX_DESC_SIZE);
    return 0;
}

int IDXGetDesc(int slot, int index, IndexDesc* desc) {
    if (!SlotInRange(slot) || index < 0 || index >= IDX_MAX_INDEXES || desc == nullptr) return -1;
    *desc = IdxDecodeDesc(IdxDesc(slot, index));
    return 0;
}

int IDXKeepNodes(int slot, bool on) {
    if (!IdxSlotOpen(slot)) return -1;
    auto& kept = g_kept[static_cast<size_t>(slot)];
    if (!on) {
        kept.reset();
        return 0;
    }
    if (!kept) kept.reset(new (std::nothrow) KeptNodes());
    return kept ? 0 : -1;
}

void IdxForgetNodes(int slot) {
    if (SlotInRange(slot)) Forget(slot);
}

int IDXKeyLen(int slot, int index) {
    return IdxSlotOpen(slot) && index >= 0 && index < IDX_MAX_INDEXES ? IdxKeyLen(slot, index) : 0;
}

int IDXFileFd(int slot) { return IdxSlotOpen(slot) ? IndexFileTable[static_cast<size_t>(slot)].handle : -1; }

uint64_t IDXReserved(int slot) {
    if (!IdxSlotOpen(slot)) return 0;
    return IdxGet32(IdxHeader(slot) + 20) | static_cast<uint64_t>(IdxGet32(IdxHeader(slot) + 24)) << 32;
}

void IDXSetReserved(int slot, uint64_t value) {
    if (!IdxSlotOpen(slot)) return;
    IdxPut32(IdxHeader(slot) + 20, static_cast<uint32_t>(value));
    IdxPut32(IdxHeader(slot) + 24, static_cast<uint32_t>(value >> 32));
}

int IDXRecLen(int slot) { return IdxSlotOpen(slot) ? IdxGet16(IdxHeader(slot) + IFH_REC_LEN) : -1; }

int IDXRecCount(int slot) { return IdxSlotOpen(slot) ? IdxGet16(IdxHeader(slot) + IFH_REC_COUNT) : -1; }

void IDXSetRecCount(int slot, uint16_t count) {
    if (IdxSlotOpen(slot)) IdxPut16(IdxHeader(slot) + IFH_REC_COUNT, count);
}

int32_t IDXNextRecNo(int slot) {
    return IdxSlotOpen(slot) ? static_cast<int32_t>(IdxGet32(IdxHeader(slot) + IFH_NEXT_REC_NO)) : -1;
}

void IDXSetNextRecNo(int slot, int32_t recNo) {
    if (IdxSlotOpen(slot)) IdxPut32(IdxHeader(slot) + IFH_NEXT_REC_NO, static_cast<uint32_t>(recNo));
}

uint32_t IDXKindTag(int slot) { return IdxSlotOpen(slot) ? IdxGet32(IdxHeader(slot) + IFH_KIND_TAG) : 0; }

void IDXSetKindTag(int slot, uint32_t tag) {
    if (IdxSlotOpen(slot)) IdxPut32(IdxHeader(slot) + IFH_KIND_TAG, tag);
}

int IDXWriteHeader(int slot) {
    if (!IdxSlotOpen(slot)) {
        IdxSetCode(IDXERR_BAD_ARG);
        return -1;
    }
    return IdxWriteHeader(slot) == 0 ? 0 : -1;
}
