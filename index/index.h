// index.h - the index file manager: B-tree indexes of fixed-length keys in a
// file of 512-byte blocks.
//
// An index file holds a header block and up to 16 B-tree indexes.  Each index
// stores fixed-length keys of K bytes (1 to 242), each paired with a 32-bit
// value; in a leaf the value is a record number of the companion data file.
// The record manager (isam/) is the only user: it creates the file with four
// indexes, keeps two record counters in the header, and inserts, deletes,
// finds and walks keys.
//
// ON-DISK LAYOUT (every integer little-endian; block n at byte n * 512)
//
//   block 0: IndexFileHeader
//     0  u32 freeHead     first free block, 0 = none
//     4  u32 blockCount   next never-used block number (1 in a new file)
//     8  u16 recLen       record length of the data file (not used here)
//    10  u16 recCount     live records (kept by the record manager)
//    12  u32 reserved 0
//    16  u32 nextRecNo    next never-used record number (record manager)
//    20  u64 reserved 0 (kept as it is: the record manager's, isam.h)
//    28  16 x 30 bytes    IndexDesc 0..15, descriptor i at 28 + 30 * i
//   508  u32 kindTag      the kind of record the data file holds, the caller's
//                         (isam.h); 0 in a file made without one
//
//   IndexDesc (30 bytes, all zero while free)
//     0  u32 root         root node block, 0 = index holds no entries
//     4  u16 keyLen       K; 0 = descriptor free
//     6  u16 keyOffset    key offset inside a data record (record manager)
//     8  u16 maxKeys      492 / (K + 4)
//    10  u32 firstLeaf    leftmost leaf, 0 when empty
//    14  u32 lastLeaf     rightmost leaf, 0 when empty
//    18  u32 curBlock     leaf of the current position, 0 = no position
//    22  i32 curIndex     entry of the current position inside curBlock
//    26  u16 unique       nonzero: a key may be stored once only
//    28  u16 reserved 0
//
//   node block (IndexNode)
//     0  u16 kind         0 leaf, 1 interior
//     2  u32 parentBlock  parent, 0 for the root; in a free block: next free
//     6  u32 prevBlock    left neighbour on the same level, 0 = none
//    10  u32 nextBlock    right neighbour on the same level, 0 = none
//    14  u16 entryCount   0..maxKeys
//    16  u32 firstChild   interior: child left of entry 0; leaf: no meaning
//    20  entries          entry j at 20 + j * (K + 4): K key bytes, u32 value
//                         (leaf: record number; interior: child right of key)
//         bytes past the last entry are zero in every node written here.
//
// INVARIANTS
//   - Keys compare as unsigned bytes over K bytes.  Following nextBlock from
//     firstLeaf visits every leaf up to lastLeaf with keys ascending; equal
//     keys are adjacent, the newest first.
//   - In an interior node c0,(k0,c1)..(k[n-1],cn) a search for S goes to the
//     child left of the first entry whose key is not below S (cn when all
//     are below).  Every level is chained by prevBlock/nextBlock and every
//     node names its parent.  After an interior split the left node's last
//     entry keeps a pointer to the child that became the right node's
//     firstChild; that child names the right node as its parent, and no
//     search ever follows the left node's copy.
//   - The file never shrinks; freed blocks form a stack through parentBlock
//     (kind and firstChild 0) and are handed out before the file grows.
//
// EMPTY LEAVES.  A leaf other than the root that loses its last entry is
// unlinked from its neighbours and from its parent and freed, unless it is
// the only leaf of its index (an index emptied under an interior root keeps
// that one empty leaf and its interior ancestors, which are then the only
// blocks of the index).  An interior node left without children is removed
// the same way.  So no leaf but the root or the only leaf is ever empty, and
// no search or step ever walks over empty leaves: the cost of every
// operation stays independent of how many leaves deletions have emptied.
//
// ERRORS.  Operations return -1 on failure and leave the reason in IDXErr (an
// IDXERR_ code) and IDXSysErr (the system's error number, with IDXERR_CREATE
// to IDXERR_CLOSE).  IDXCreate, IDXOpen, IDXClose, IDXAddIndex, IDXDelIndex,
// IDXFindKey, IDXFirstKey, IDXLastKey, IDXDelKey and IDXCheckFile reset both
// to 0 on entry; IDXAddKey, IDXNextKey, IDXPrevKey, IDXCurKey, IDXClearPos,
// IDXWriteHeader and the copy and accessor operations do not.
//
// A damaged or foreign file never crashes the program: a block whose kind is
// not 0 or 1, whose entryCount exceeds its index's maxKeys, or whose links
// name a block at or beyond blockCount is treated as a failed read
// (IDXERR_READ, IDXSysErr 0), and every walk is bounded.  A step from one
// leaf to its neighbour fails the same way when the neighbour's back link
// (prevBlock going forward, nextBlock going backward) does not name the leaf
// left, when its nearest key is out of order with the key left, or when the
// steps in one direction since the position was last set by another operation
// have crossed more leaf boundaries than the file has blocks (a ring of
// leaves): a caller stepping until failure always gets one.
//
// One program, one thread: all slots share one node buffer, and nothing
// locks the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------- limits ----

constexpr int IDX_BLOCK_SIZE     = 512;
constexpr int MAX_IDX_FILES      = 5;    // open index files (slots 0..4)
constexpr int IDX_MAX_INDEXES    = 16;   // descriptors per file (0..15)
constexpr int IDX_MIN_KEY_LEN    = 1;
constexpr int IDX_MAX_KEY_LEN    = 242;  // a node must hold two entries
constexpr int IDX_NODE_HEADER    = 20;   // bytes before the entry area
constexpr int IDX_ENTRY_AREA     = 492;  // 512 - 20
constexpr int IDX_DESC_SIZE      = 30;
constexpr int IDX_SLOT_SIZE      = 514;  // header image + 16-bit handle
// Highest block count a 32-bit byte offset can address.
constexpr uint32_t IDX_MAX_BLOCKS = 0x800000u;

// Most entries a node of an index with key length k may hold.
constexpr int IdxMaxKeysFor(int k) { return IDX_ENTRY_AREA / (k + 4); }

// ------------------------------------------------------- field offsets ---

// IndexFileHeader (block 0).
constexpr int IFH_FREE_HEAD   = 0;
constexpr int IFH_BLOCK_COUNT = 4;
constexpr int IFH_REC_LEN     = 8;
constexpr int IFH_REC_COUNT   = 10;
constexpr int IFH_NEXT_REC_NO = 16;
constexpr int IFH_DESCS       = 28;   // descriptor i at IFH_DESCS + 30 * i
constexpr int IFH_KIND_TAG    = 508;

// IndexDesc, relative to the descriptor's first byte.
constexpr int IDD_ROOT       = 0;
constexpr int IDD_KEY_LEN    = 4;
constexpr int IDD_KEY_OFFSET = 6;
constexpr int IDD_MAX_KEYS   = 8;
constexpr int IDD_FIRST_LEAF = 10;
constexpr int IDD_LAST_LEAF  = 14;
constexpr int IDD_CUR_BLOCK  = 18;
constexpr int IDD_CUR_INDEX  = 22;
constexpr int IDD_UNIQUE     = 26;

// IndexNode.
constexpr int IDN_KIND        = 0;
constexpr int IDN_PARENT      = 2;
constexpr int IDN_PREV        = 6;
constexpr int IDN_NEXT        = 10;
constexpr int IDN_COUNT       = 14;
constexpr int IDN_FIRST_CHILD = 16;
constexpr int IDN_ENTRIES     = 20;   // entry j at 20 + j * (K + 4)

constexpr int IDX_KIND_LEAF     = 0;
constexpr int IDX_KIND_INTERIOR = 1;

// ------------------------------------------------------- byte helpers ----

// File bytes are never read through a struct's layout: these helpers read
// and write little-endian integers at a byte address.
inline uint16_t IdxGet16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t IdxGet32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void IdxPut16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void IdxPut32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// ---------------------------------------------------------- structures ---

// One open index file: the 512-byte image of block 0, then the file handle
// (0 = slot free).  The image is the authoritative copy while the file is
// open; it is written back as block 0 at the points each operation states.
struct IndexFileSlot {
    uint8_t  header[IDX_BLOCK_SIZE];
    uint16_t handle;
};
static_assert(sizeof(IndexFileSlot) == IDX_SLOT_SIZE);

// The table of open index files is this subsystem's own (idx_internal.h).
// Callers read an open file's block 0 through IDXGetHeader and the
// accessors below.
// The descriptor of the index file open in `slot`, for a caller that syncs
// or reads the file itself (the companion tool); -1 when none is open there.
int IDXFileFd(int slot);

// Keeps the node blocks the slot reads and writes in memory (a table of
// the last 2,048 by block number), so that a lookup reads again none that it
// or a change before it met.  Only for a slot whose file nothing else
// changes while it is open: the record manager's writer, whose pair no
// other process may change.  Everything this layer writes goes to the file
// as before; a replaced header (IDXPutHeader), a failed change and the
// close forget what is kept.  Off: forgets it.  0, or -1 (no memory, or the
// slot not open).
int IDXKeepNodes(int slot, bool on);

// The key length of an index, 0 for a descriptor not in use (or a slot
// not open): what a caller that goes through the descriptors asks first.
int IDXKeyLen(int slot, int index);

// A descriptor decoded from its 30 bytes (IdxDecodeDesc / IdxEncodeDesc).
struct IndexDesc {
    uint32_t root;
    uint16_t keyLen;
    uint16_t keyOffset;
    uint16_t maxKeys;
    uint32_t firstLeaf;
    uint32_t lastLeaf;
    uint32_t curBlock;
    int32_t  curIndex;
    uint16_t unique;
};

// Block 0 decoded (IdxDecodeHeader).
struct IndexFileHeader {
    uint32_t  freeHead;
    uint32_t  blockCount;
    uint16_t  recLen;
    uint16_t  recCount;
    uint32_t  nextRecNo;
    IndexDesc descs[IDX_MAX_INDEXES];
    uint32_t  kindTag;
};

// A node's 20-byte header decoded (IdxDecodeNode); the entries stay in the
// block's bytes at IDN_ENTRIES.
struct IndexNode {
    uint16_t kind;
    uint32_t parentBlock;
    uint32_t prevBlock;
    uint32_t nextBlock;
    uint16_t entryCount;
    uint32_t firstChild;
};

IndexDesc IdxDecodeDesc(const uint8_t* desc30);
void      IdxEncodeDesc(const IndexDesc& desc, uint8_t* desc30);
void      IdxDecodeHeader(const uint8_t* block0, IndexFileHeader* out);
IndexNode IdxDecodeNode(const uint8_t* block);

// -------------------------------------------------------------- errors ---

enum : int {
    IDXERR_NONE      = 0,   // no error
    IDXERR_NO_SLOT   = 1,   // all 5 slots are in use
    IDXERR_CREATE    = 2,   // creating the file failed (exists, or refused)
    IDXERR_WRITE     = 3,   // writing a block failed
    IDXERR_OPEN      = 4,   // opening the file failed
    IDXERR_READ      = 5,   // reading a block failed, or the block is damaged
    IDXERR_CLOSE     = 6,   // closing the file failed
    IDXERR_NO_DESC   = 7,   // all 16 descriptors are in use
    IDXERR_DUPLICATE = 8,   // key already present in a unique index
    IDXERR_NOT_FOUND = 9,   // key (or key with record number) not present
    IDXERR_NO_ENTRY  = 10,  // no entry to return in the direction asked
    IDXERR_NO_DELETE = 11,  // descriptor free or numbered outside 3..15
    IDXERR_KEY_LEN   = 12,  // IDXAddIndex: key length outside 1..242
    IDXERR_BAD_ARG   = 13,  // slot not open, or index number outside 0..15
                            // or naming a free (or unusable) descriptor
};

extern int16_t IDXErr;      // code of the last failure
extern int16_t IDXSysErr;   // system error number captured with it

// ---------------------------------------------------------- operations ---
//
// Slots are 0..4, index numbers 0..15.  Record numbers are 32-bit signed;
// a record-number result of -1 means failure.  Key buffers hold K bytes (no
// terminator).  Every operation checks its slot and index, since a wrong
// one would otherwise reach outside the tables: a slot that is not open, or
// an index outside 0..15 or not in use, fails with -1 and IDXERR_BAD_ARG
// (the copy operations and IDXDelIndex keep their own rules, below).

// Creates a new file (never overwrites one; owner read/write only) holding
// only block 0: blockCount 1, recLen = recLen.  Result: the slot, the file
// stays open.  Fails with IDXERR_NO_SLOT, IDXERR_CREATE (create refused,
// IDXSysErr set) or IDXERR_WRITE (header write failed: the file is closed
// but stays on disk).
int IDXCreate(const char* name, int recLen);

// Opens an existing file and reads block 0 into a free slot.  Fails with
// IDXERR_NO_SLOT, IDXERR_OPEN (open refused) or IDXERR_READ: block 0
// unreadable, or not a sound header (file
// shorter than blockCount blocks, blockCount 0 or above IDX_MAX_BLOCKS,
// freeHead at or beyond blockCount, a descriptor in use with K above 242,
// maxKeys other than 492 / (K + 4), or root, firstLeaf, lastLeaf or
// curBlock at or beyond blockCount).
int IDXOpen(const char* name);

// The same, with the file opened for reading only: every write through the
// slot fails (IDXERR_WRITE, EBADF) and leaves the file as it was.  For
// readers that work beside the program that has the pair open.
int IDXOpenRead(const char* name);
// The same for a file this process already has open for reading as fd (a
// private file with no name): the slot takes the descriptor over, and a
// failed open closes it.
int IDXOpenReadFd(int fd);

// Closes the file without writing the header.  The slot is freed whatever
// the close returns; a failed close gives -1 with IDXERR_CLOSE.
int IDXClose(int slot);

// Puts the lowest free descriptor into use for an empty index and writes
// block 0.  Result: its number 0..15.  Fails with IDXERR_KEY_LEN when
// keyLen is outside 1..242 (nothing changes), IDXERR_NO_DESC when all 16
// are in use, IDXERR_WRITE when the header write fails (the descriptor is
// free again).
int IDXAddIndex(int slot, int keyOffset, int keyLen, int unique);

// Frees descriptor 3..15 and writes block 0.  The index's nodes are not
// freed (they become leaks).  Fails with IDXERR_NO_DELETE for a free
// descriptor or a number outside 3..15, IDXERR_WRITE when the write fails
// (the descriptor stays free in memory).
int IDXDelIndex(int slot, int index);

// Copy operations: -1 when the slot is outside 0..4 (or, for IDXGetDesc, the
// index outside 0..15), else 0.  They do not touch the error state, except
// that IDXPutHeader sets 3 when its write of block 0 fails.
// IDXGetHeader copies the whole slot (header image and handle) out;
// IDXPutHeader copies the buffer over the whole slot, handle included, and
// writes block 0; IDXGetDesc copies one descriptor out (the 30 file bytes, or
// decoded).
int IDXGetHeader(int slot, IndexFileSlot* buf);
int IDXGetHeader(int slot, uint8_t* buf514);
int IDXPutHeader(int slot, const IndexFileSlot* buf);
int IDXPutHeader(int slot, const uint8_t* buf514);
int IDXGetDesc(int slot, int index, IndexDesc* desc);
int IDXGetDesc(int slot, int index, uint8_t* buf30);

// Accessors on the header image in memory (no I/O, error state untouched).
// Changes reach the file with the next block-0 write or IDXWriteHeader.
// Getters give -1 for a slot that is not open.
int     IDXRecLen(int slot);
int     IDXRecCount(int slot);                   // 0..65535
void    IDXSetRecCount(int slot, uint16_t count);
int32_t IDXNextRecNo(int slot);
// The reserved u64 at 20 of block 0 (the record manager keeps its journal's
// identity there): this layer never reads it and writes it back as it is.
// IDXSetReserved changes the image only (the next block-0 write takes it
// along); the caller that must have it on the disk at once writes the 8
// bytes itself.
uint64_t IDXReserved(int slot);
void     IDXSetReserved(int slot, uint64_t value);
void    IDXSetNextRecNo(int slot, int32_t recNo);
// The kind tag at 508 (0 for a slot that is not open).  This layer gives it
// no meaning and writes it back as it finds it.
uint32_t IDXKindTag(int slot);
void     IDXSetKindTag(int slot, uint32_t tag);

// Writes the header image as block 0 now.  0, or -1 with IDXERR_WRITE
// (IDXERR_BAD_ARG for a slot that is not open).  Does not reset the error
// state.
int IDXWriteHeader(int slot);

// One operation of the record layer, which may make several index calls:
// between IDXBeginOp and IDXEndOp (they nest), IDXFindKey's rewrite of an
// unchanged block 0 after a lookup that found nothing is held back and
// replaced by the operation's next write of block 0, or written at
// IDXEndOp when none follows.  Block 0 ends with the same bytes; it is
// written once instead of twice.  A failure of the held-back write is not
// reported, as the rewrite's never was.
void IDXBeginOp(int slot);
void IDXEndOp(int slot);
// Inside an operation: every write of block 0 is held as well (the image of
// each change replaces the one before), so that an operation changing two
// trees writes block 0 once.  IDXFlushOp writes what is held now: 0, or -1
// with IDXERR_WRITE when the write failed; the operation calls it before it
// reports success.  Whatever is still held at IDXEndOp is written there, a
// failure unreported (the operation has failed already).
void IDXHoldHeader(int slot);
int IDXFlushOp(int slot);
// The rewrite is always held back; the test kit's IDXSetHoldBack turns that
// off, so that a test can compare the two files.

// --- search and traversal.  Each sets the index's current position (in
// memory only) on success.  After a failed block read they return -1 with
// IDXERR_READ and leave the position as it was.

// First entry whose key matches `key` in its first min(n, K) bytes (n = 0
// matches every entry; a negative n counts as 0); the position is set there.
// The search looks past the end of the leaf it reaches into the following
// leaf, so a key that deletions left only at the start of the next leaf is
// found.  None: -1 with IDXERR_NOT_FOUND, block 0 is rewritten unchanged
// and the position
// stays.
int32_t IDXFindKey(int slot, int index, int n, const void* key);

// First / last entry of the index, key copied into keyBuf.  An index with no
// entries: IDXFirstKey -1 with IDXERR_NO_ENTRY, IDXLastKey -1 with IDXErr 0.
int32_t IDXFirstKey(int slot, int index, void* keyBuf);
int32_t IDXLastKey(int slot, int index, void* keyBuf);

// Step the position forward / backward and return the entry there; without
// a position they act as IDXFirstKey / IDXLastKey.  At the end, IDXNextKey
// fails with IDXERR_NO_ENTRY and leaves the position just past the last
// entry; at the start, IDXPrevKey fails with IDXERR_NO_ENTRY and leaves the
// position unchanged.  A damaged leaf chain (see above) fails with
// IDXERR_READ, the position and keyBuf unchanged.
int32_t IDXNextKey(int slot, int index, void* keyBuf);
int32_t IDXPrevKey(int slot, int index, void* keyBuf);

// Up to `max` steps forward at once, as that many IDXNextKey calls would
// make them, with the record numbers (values) of the entries stepped to
// put into values[0..].  Result: the entries handed out.  Fewer than max
// means the walk stopped: IDXERR_NO_ENTRY at the end of the index (the
// position just past the last entry), IDXERR_READ on a failed read or a
// damaged chain.  It
// reads each leaf once for all the entries it hands out of it.
int IDXNextKeys(int slot, int index, int32_t* values, int max);

// The entry at the position, not moving it; -1 when there is none (no code:
// the error state is not touched, except for IDXERR_READ after a failed
// read and IDXERR_BAD_ARG for a bad slot or index).
int32_t IDXCurKey(int slot, int index, void* keyBuf);

// Removes the position (curBlock 0 in memory; curIndex keeps its value).
void IDXClearPos(int slot, int index);

// --- changes

// Inserts (K bytes of key, recNo); a key equal to existing ones goes in
// front of them.  The position is set to the new entry.  Every changed node
// is written, then block 0.  Fails with IDXERR_DUPLICATE in a unique index
// that holds the key (nothing changes).
// A failed block read (IDXERR_READ) stops the operation before anything
// more is written.  A failed block write (IDXERR_WRITE, with IDXSysErr)
// stops it at once:
//   - when the write of the leaf of an insertion without a split, or of the
//     new right node of a split (the first write), fails, nothing in the file
//     has changed, the key is not in it and the header image is as before;
//   - when the final write of block 0 fails, every node is written and the
//     key is in the tree (the header image in memory holds the new state and
//     reaches the file with the next block-0 write);
//   - a failure at any other write of a split leaves the tree partly
//     changed: the key may or may not be reachable, and IDXCheckFile reports
//     the damage.
// A block the operation took and wrote is never handed out a second time;
// growth blocks it took but never wrote are given back, so blockCount never
// claims blocks the file lacks and the file always opens again.
int IDXAddKey(int slot, int index, const void* key, int32_t recNo);

// Removes the pair (key, recNo).  Steps over equal keys with IDXNextKey into
// the caller's buffer, so after a failure the buffer may hold the key that
// ended the run.  Afterwards the position is at the place of the removed
// entry (on its follower, or just past the end of its leaf); when the leaf
// is freed, just past the last entry of the leaf before it (or, for the
// first leaf, just before the first entry of the next leaf), so that
// IDXPrevKey and IDXNextKey give the removed entry's neighbours.  When the
// index becomes empty its position is cleared.  Fails with IDXERR_NOT_FOUND
// when the pair is not present (the tree unchanged).
// A failed read (IDXERR_READ) or write (IDXERR_WRITE) stops the operation
// at once.  Up to and
// including the write of the changed leaf, nothing has reached the file and
// the pair is still in the tree (the header image is as before); when the
// final write of block 0 fails, the pair is removed; a failure while an
// emptied leaf is being unlinked from its parent and neighbours leaves the
// pair removed but the tree possibly damaged (IDXCheckFile reports it).
int IDXDelKey(int slot, int index, void* key, int32_t recNo);

// --- whole-file check

enum : int { IDXCHK_DAMAGE = 1, IDXCHK_LEAK = 2 };

// What IDXCheckFile found.
struct IdxCheckReport {
    long nodes;          // tree nodes reached from the roots
    long entries;        // leaf entries
    long freeBlocks;     // blocks on the free list
    long leaks;          // blocks below blockCount that nothing reaches
    long damage;         // damage findings
    char firstDamage[200];   // text of the first damage finding, "" if none
};

// Receives each finding: kind IDXCHK_DAMAGE or IDXCHK_LEAK, the block it
// concerns (0 for the header) and a one-line text.
using IdxCheckSink = void (*)(void* ctx, int kind, uint32_t block, const char* text);

// Walks every index of the open file in `slot` (header image in memory),
// and its free list, and reports what it finds.
// Damage: keys out of order along the leaf chain or outside the bounds the
// separators above them set; prevBlock/nextBlock not mirroring each other on
// a level; a node whose parentBlock is not the node the descent reaches it
// through; firstLeaf, lastLeaf or root wrong; leaves at different depths; a
// block reached twice by the trees and the free list together; a block that
// is not a sound node; an entry area not zero past its last entry; a free
// block whose kind or firstChild is not 0; a position naming a block that
// is not a leaf of its index; a file shorter than blockCount blocks.
// Leaks (not damage): blocks below blockCount that nothing reaches, such as
// the nodes of a removed index.
// Result: 0 when the file is whole (leaks allowed), 1 when damage was found,
// -1 when the check could not run (slot not open: IDXERR_BAD_ARG; a read
// the system refused: IDXERR_READ).  `report` (may be null) is filled in;
// `sink` (may be null) is called once per finding.  Resets the error state
// on entry; uses its own buffers and changes nothing.
int IDXCheckFile(int slot, IdxCheckReport* report, IdxCheckSink sink = nullptr,
                 void* ctx = nullptr);
