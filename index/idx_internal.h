// idx_internal.h - what the index file manager's units share: the node
// buffer, error setting, descriptor and node field access, block I/O and
// allocation, and the search primitives that insertion and deletion reuse.
// Private to index/ (and the test kit, testkit/, which turns the hold-back
// below).
#pragma once

#include "index/index.h"

#include <array>
#include <cstdint>
#include <cstring>

// The working copy of one node, shared by every slot and index.  Only the
// first 512 bytes go to and from the file; the rest is room for an insertion
// that holds one entry more than a block before it splits, and for the split
// clearing one entry slot beyond that: 20 + (maxKeys + 2) * (K + 4) is at
// most 1004 bytes for any K from 1 to 242.
constexpr int IDX_NODE_BUFFER_SIZE = 1024;
extern std::array<uint8_t, IDX_NODE_BUFFER_SIZE> NodeBuffer;

// Deepest tree any walk follows; deeper means a cycle in a damaged file.
// A tree grows a level only when its root splits, and even an index of the
// largest keys (two entries a node), thinned by deletions to one child per
// interior node, needs some 2^d insertions to grow from depth d to d + 1.
constexpr int IDX_MAX_DEPTH = 128;

// A temporary block.  These live on the stack, so taking one never fails.
using Block = std::array<uint8_t, IDX_BLOCK_SIZE>;

// The table of open index files; a slot is a position in it.
extern std::array<IndexFileSlot, MAX_IDX_FILES> IndexFileTable;

// ------------------------------------------------------------ errors ----

void IdxResetErr();
// A failure with the system's error number (IDXERR_CREATE to IDXERR_CLOSE).
void IdxSetErr(int code, int sysErr);
// A failure of this subsystem's own: only IDXErr changes.
void IdxSetCode(int code);

// Whether the rewrite of block 0 is held back to the end of an operation
// (IDXBeginOp; the default).  The test kit's IDXSetHoldBack turns it
// through IdxSetHoldBack (idx_holdback.cpp).
extern bool g_holdBack;
void IdxSetHoldBack(bool on);

// --------------------------------------------------- slots and descs ----

inline uint8_t* IdxHeader(int slot) { return IndexFileTable[slot].header; }
inline int IdxHandle(int slot) { return IndexFileTable[slot].handle; }
inline uint8_t* IdxDesc(int slot, int index) {
    return IdxHeader(slot) + IFH_DESCS + IDX_DESC_SIZE * index;
}
inline uint32_t IdxBlockCount(int slot) { return IdxGet32(IdxHeader(slot) + IFH_BLOCK_COUNT); }

bool IdxSlotOpen(int slot);
// True when the slot is open and the index names a descriptor in use whose
// key length and maxKeys are sound; otherwise sets IDXERR_BAD_ARG.
bool IdxArgsOk(int slot, int index);

// Descriptor fields of an index (in the slot's header image).
inline uint32_t DescGet32(int slot, int index, int off) { return IdxGet32(IdxDesc(slot, index) + off); }
inline uint16_t DescGet16(int slot, int index, int off) { return IdxGet16(IdxDesc(slot, index) + off); }
inline void DescPut32(int slot, int index, int off, uint32_t v) { IdxPut32(IdxDesc(slot, index) + off, v); }
inline int IdxKeyLen(int slot, int index) { return DescGet16(slot, index, IDD_KEY_LEN); }
inline int IdxMaxKeys(int slot, int index) { return DescGet16(slot, index, IDD_MAX_KEYS); }

// The walk in progress on each index: leaf-to-leaf moves made by
// IDXNextKey / IDXPrevKey in one direction (IDN_NEXT or IDN_PREV, 0 for
// none yet) since the position was last set.  A sound chain has fewer
// leaves than the file has blocks, so a walk that moves more often than
// blockCount is going round a cycle of a damaged file.  Kept in memory
// only, beside the slot table (the slot itself is the 514-byte image
// callers copy in and out); cleared with the slot and by every operation
// that sets or drops a position other than a step.
struct IdxWalk {
    uint32_t moves;
    int dir;
};
extern std::array<std::array<IdxWalk, IDX_MAX_INDEXES>, MAX_IDX_FILES> IdxWalks;

// The entry the last successful search or first-entry lookup of a slot
// landed on, with the count of node writes (IdxTreeWrites) when it did.
// While no node of the file has been written since and the index's
// position still names it, a deletion of that very entry (key and record
// number) needs no search of its own: the one it would make lands there.
struct IdxFound {
    int index = -1;
    uint32_t block = 0;
    int32_t entry = 0;
    uint64_t writes = 0;
};
extern std::array<IdxFound, MAX_IDX_FILES> IdxFounds;
// Node writes and forgotten node tables, of every slot, since the start.
extern uint64_t IdxTreeWrites;
inline void IdxTreeChanged() { ++IdxTreeWrites; }
inline void IdxNoteFound(int slot, int index, uint32_t block, int32_t entry) {
    IdxFounds[slot] = IdxFound{index, block, entry, IdxTreeWrites};
}

inline void IdxWalkReset(int slot, int index) { IdxWalks[slot][index] = IdxWalk{}; }
inline void IdxWalkResetSlot(int slot) {
    IdxWalks[slot].fill(IdxWalk{});
    IdxFounds[slot] = IdxFound{};
}

// The position as a step leaves it: the walk goes on.
inline void IdxStepPos(int slot, int index, uint32_t block, int32_t entry) {
    DescPut32(slot, index, IDD_CUR_BLOCK, block);
    DescPut32(slot, index, IDD_CUR_INDEX, static_cast<uint32_t>(entry));
}

// The position as any other operation sets it: a new walk starts there.
inline void IdxSetPos(int slot, int index, uint32_t block, int32_t entry) {
    IdxStepPos(slot, index, block, entry);
    IdxWalkReset(slot, index);
}

// ------------------------------------------------------ node fields ----

inline uint16_t NodeKind(const uint8_t* b) { return IdxGet16(b + IDN_KIND); }
inline uint32_t NodeParent(const uint8_t* b) { return IdxGet32(b + IDN_PARENT); }
inline uint32_t NodePrev(const uint8_t* b) { return IdxGet32(b + IDN_PREV); }
inline uint32_t NodeNext(const uint8_t* b) { return IdxGet32(b + IDN_NEXT); }
inline int NodeCount(const uint8_t* b) { return IdxGet16(b + IDN_COUNT); }
inline uint32_t NodeFirstChild(const uint8_t* b) { return IdxGet32(b + IDN_FIRST_CHILD); }
inline uint8_t* NodeEntry(uint8_t* b, int j, int k) { return b + IDN_ENTRIES + j * (k + 4); }
inline const uint8_t* NodeEntry(const uint8_t* b, int j, int k) { return b + IDN_ENTRIES + j * (k + 4); }
inline uint32_t EntryValue(const uint8_t* b, int j, int k) { return IdxGet32(NodeEntry(b, j, k) + k); }

// The child pointer standing just before entry j: firstChild for j = 0,
// else the value of entry j - 1.
inline uint32_t ChildBefore(const uint8_t* b, int j, int k) {
    return j == 0 ? NodeFirstChild(b) : EntryValue(b, j - 1, k);
}

// Removes entry j of a node holding `count` entries: later entries move
// down and the vacated slot is cleared.  Does not change entryCount.
inline void NodeRemoveEntry(uint8_t* b, int j, int count, int k) {
    int e = k + 4;
    std::memmove(NodeEntry(b, j, k), NodeEntry(b, j + 1, k), static_cast<size_t>((count - 1 - j) * e));
    std::memset(NodeEntry(b, count - 1, k), 0, static_cast<size_t>(e));
}

// -------------------------------------------------------- block I/O ----

// One FileReadAt / FileWriteAt of 512 bytes at n * 512.  A short or failed
// transfer sets 5 (read) or 3 (write) with the system error number.
int IdxReadBlock(int fd, uint8_t* buf, uint32_t n);
int IdxWriteBlock(int fd, const uint8_t* buf, uint32_t n);

// Reads block n of the slot as a node of the index and checks that it is
// one: n inside 1..blockCount-1, kind 0 or 1, entryCount at most maxKeys,
// parent, neighbour and (interior) child links below blockCount, children
// not 0.  Anything else is treated as a failed read: 5, IDXSysErr 0.
int IdxReadNode(int slot, int index, uint8_t* buf, uint32_t n);
// The same read and check, without the copy: the node's image where the
// slot keeps it (IDXKeepNodes), valid until the next read or write of the
// slot's nodes, or else `scratch` (512 bytes) read from the file.  Null on
// failure, as IdxReadNode's -1.
const uint8_t* IdxNodeRef(int slot, int index, uint32_t n, uint8_t* scratch);

// Writes a node block.  Tracks the highest block a change operation wrote,
// so a failed insertion can give back growth blocks it never wrote.
int IdxWriteNode(int slot, const uint8_t* buf, uint32_t n);
// Forgets the nodes kept for the slot (IDXKeepNodes): after a change that
// failed part way, whose blocks the file may hold only in part.
void IdxForgetNodes(int slot);
// Writes the header image as block 0.
int IdxWriteHeader(int slot);
// The rewrite of an unchanged block 0 (a lookup that found nothing): held
// back inside IDXBeginOp .. IDXEndOp, written at once outside.
int IdxRewriteHeader(int slot);

// Start of a change: forget the highest block written.
void IdxBeginChange();
// Blocks written by node writes since IdxBeginChange.
long IdxNodeWrites();
uint32_t IdxHighestWritten();

// Hands out a block: the top of the free list, else blockCount (which
// grows).  -1 for a slot outside 0..4, an unreadable or unsound free block
// (5), or a file at its largest size (3, EFBIG).  Changes the header image
// only.
int32_t IdxAllocBlock(int slot);

// Puts node image `buf` of block n on the free list: kind and firstChild
// 0, parentBlock = freeHead, written; freeHead = n (in the image).
int IdxFreeBlock(int slot, uint8_t* buf, uint32_t n);

// ----------------------------------------------------------- search ----

// Signed difference of the first unequal unsigned byte pair within the
// first min(n, K) bytes; 0 when none differ.
int IdxCompare(int slot, int index, int n, const uint8_t* a, const uint8_t* b);
int IdxCompareLen(int m, const uint8_t* a, const uint8_t* b);

// Scan of a node image: j is the first entry whose key is not below the
// search key over min(n, K) bytes (entryCount when there is none); match
// when that entry compares equal.
struct IdxScan {
    int  j;
    bool match;
};
IdxScan IdxScanNode(const uint8_t* node, int count, int k, int m, const uint8_t* key);

// Descends from `block` to a leaf with key length n.  The leaf is left in
// NodeBuffer and its block in `block`; `place` is where its scan ended.
// Result: 1 found, 0 not found, -1 on a failed read (5).
int IdxDescend(int slot, int index, int n, uint32_t& block, const uint8_t* key, int& place);

// Record number at the position, from the node in NodeBuffer.
int32_t IdxCurRecNo(int slot, int index);
