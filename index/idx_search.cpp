// idx_search.cpp - key comparison, node scan and descent, and the search
// and stepping operations with each index's current position.
//
// Every operation reads the blocks it needs (nothing is cached between
// calls) and never returns a result taken from a block it failed to read.
// Walks over leaves skip empty ones, bounded by blockCount so that a cycle
// in a damaged file ends them; this subsystem itself leaves no empty leaf
// except the root or the only leaf of an index, so the walks take one step.
//
// A step that crosses from one leaf to its neighbour checks what the
// neighbour's own bytes say about the crossing, at no cost in reads: its
// back link must name the leaf left, and its nearest key must not be out of
// order with the key left.  A doubly linked ring of equal keys passes both,
// so the steps also count their leaf-to-leaf moves per index (IdxWalks):
// a walk in one direction never needs more moves than the file has blocks.
// A walk is counted from the last position set by anything but a step, and
// from each change of direction, so stepping to and fro across a boundary
// never wears the bound down on a sound file.
#include "index/idx_internal.h"

#include <algorithm>

namespace {

// Key length of the comparison: min(n, K), a negative n counting as 0.
int MatchLen(int n, int k) { return std::clamp(n, 0, k); }

int32_t ReturnEntry(const uint8_t* node, int j, int k, void* keyBuf) {
    std::memcpy(keyBuf, NodeEntry(node, j, k), static_cast<size_t>(k));
    return static_cast<int32_t>(EntryValue(node, j, k));
}

// A damaged chain met by a walk: a failed read with no system error.
int Damaged() {
    IdxSetErr(IDXERR_READ, 0);
    return -1;
}

// Reads leaf `block` into NodeBuffer, then follows `dir` (IDN_NEXT or
// IDN_PREV) past empty leaves.  `block` becomes the first non-empty leaf
// met, or 0 when the walk runs off the end of the level.  Every leaf read
// counts in `moves`; more than the file has blocks means a cycle.  With
// `from` not 0 the walk is a step leaving leaf `from`, and each leaf read
// must link back (prevBlock going forward, nextBlock going backward) to the
// leaf it was reached from.  0, or -1 (a failed read, or damage: 5).
int NonEmptyLeaf(int slot, int index, uint32_t& block, int dir, uint32_t from, uint32_t& moves) {
    const bool step = from != 0;
    const int back = dir == IDN_NEXT ? IDN_PREV : IDN_NEXT;
    while (block != 0) {
        if (++moves > IdxBlockCount(slot)) return Damaged();
        if (IdxReadNode(slot, index, NodeBuffer.data(), block) != 0) return -1;
        if (step && IdxGet32(NodeBuffer.data() + back) != from) return Damaged();
        if (NodeCount(NodeBuffer.data()) > 0) return 0;
        from = block;
        block = IdxGet32(NodeBuffer.data() + dir);
    }
    return 0;
}

// The same walk for an operation that sets the position anew (a search,
// the first or last entry): bounded on its own, links not checked.
int FirstNonEmptyLeaf(int slot, int index, uint32_t& block, int dir) {
    uint32_t moves = 0;
    return NonEmptyLeaf(slot, index, block, dir, 0, moves);
}

// A step leaving leaf `block`, whose image is in NodeBuffer, in direction
// `dir`: `to` becomes the neighbour met (0 at the end of the level), its
// image left in NodeBuffer.  Its back link, the order of its nearest key
// against the key being left (forward: its first key not below the leaf's
// last; backward: its last key not above the leaf's first) and the length
// of the walk in this direction are checked; damage is a failed read (5),
// and a failure changes nothing.  No block is read beyond the neighbours
// themselves.
int LeaveLeaf(int slot, int index, uint32_t block, int dir, uint32_t& to) {
    const int k = IdxKeyLen(slot, index);
    const bool forward = dir == IDN_NEXT;
    const uint8_t* node = NodeBuffer.data();
    const int count = NodeCount(node);
    std::array<uint8_t, IDX_MAX_KEY_LEN> edge{};
    if (count > 0) std::memcpy(edge.data(), NodeEntry(node, forward ? count - 1 : 0, k), static_cast<size_t>(k));
    IdxWalk& walk = IdxWalks[slot][index];
    uint32_t moves = walk.dir == dir ? walk.moves : 0;   // turning round starts a new walk
    to = IdxGet32(node + dir);
    if (NonEmptyLeaf(slot, index, to, dir, block, moves) != 0) return -1;
    if (to != 0 && count > 0) {
        int c = IdxCompareLen(k, NodeEntry(node, forward ? 0 : NodeCount(node) - 1, k), edge.data());
        if (forward ? c < 0 : c > 0) return Damaged();
    }
    walk = IdxWalk{moves, dir};
    return 0;
}

// A search or the first or last entry sets the position: a new walk.
int32_t Position(int slot, int index, uint32_t block, int j, void* keyBuf) {
    IdxSetPos(slot, index, block, j);
    return ReturnEntry(NodeBuffer.data(), j, IdxKeyLen(slot, index), keyBuf);
}

// A step moves the position along the walk in progress.
int32_t StepTo(int slot, int index, uint32_t block, int j, void* keyBuf) {
    IdxStepPos(slot, index, block, j);
    return ReturnEntry(NodeBuffer.data(), j, IdxKeyLen(slot, index), keyBuf);
}

}  // namespace

// ------------------------------------------------------- primitives ----

int IdxCompareLen(int m, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < m; ++i)
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    return 0;
}

int IdxCompare(int slot, int index, int n, const uint8_t* a, const uint8_t* b) {
    return IdxCompareLen(MatchLen(n, IdxKeyLen(slot, index)), a, b);
}

namespace {
// Four key bytes as one number that orders as the bytes do.
inline uint32_t KeyWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}
}  // namespace

// The entries of a sound node are in order, so the first one not below the
// key is found by halving; a record number's key (four bytes) is compared
// as one big-endian word.
IdxScan IdxScanNode(const uint8_t* node, int count, int k, int m, const uint8_t* key) {
    int lo = 0, hi = count;
    if (m == 4) {
        const uint32_t want = KeyWord(key);
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (KeyWord(NodeEntry(node, mid, k)) < want) lo = mid + 1;
            else hi = mid;
        }
        return {lo, lo < count && KeyWord(NodeEntry(node, lo, k)) == want};
    }
    const size_t len = static_cast<size_t>(m);
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (std::memcmp(NodeEntry(node, mid, k), key, len) < 0) lo = mid + 1;
        else hi = mid;
    }
    return {lo, lo < count && std::memcmp(NodeEntry(node, lo, k), key, len) == 0};
}

int IdxDescend(int slot, int index, int n, uint32_t& block, const uint8_t* key, int& place) {
    int k = IdxKeyLen(slot, index);
    int m = MatchLen(n, k);
    // The nodes passed through are looked at where they are kept; only the
    // leaf is copied, into NodeBuffer, where the callers work on it.
    for (int depth = 0; depth < IDX_MAX_DEPTH; ++depth) {
        const uint8_t* node = IdxNodeRef(slot, index, block, NodeBuffer.data());
        if (!node) return -1;
        IdxScan scan = IdxScanNode(node, NodeCount(node), k, m, key);
        if (NodeKind(node) == IDX_KIND_LEAF) {
            if (node != NodeBuffer.data()) std::memcpy(NodeBuffer.data(), node, IDX_BLOCK_SIZE);
            place = scan.j;
            return scan.match ? 1 : 0;
        }
        block = ChildBefore(node, scan.j, k);
    }
    IdxSetErr(IDXERR_READ, 0);   // deeper than any real tree: a cycle
    return -1;
}

int32_t IdxCurRecNo(int slot, int index) {
    int32_t j = static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX));
    return static_cast<int32_t>(EntryValue(NodeBuffer.data(), j, IdxKeyLen(slot, index)));
}

// ------------------------------------------------------------ search ----

int32_t IDXFindKey(int slot, int index, int n, const void* key) {
    IdxResetErr();
    if (!IdxArgsOk(slot, index)) return -1;
    const auto* want = static_cast<const uint8_t*>(key);
    int k = IdxKeyLen(slot, index);
    uint32_t block = DescGet32(slot, index, IDD_ROOT);
    if (block != 0) {
        int place = 0;
        int found = IdxDescend(slot, index, n, block, want, place);
        if (found < 0) return -1;
        if (found == 0 && place == NodeCount(NodeBuffer.data())) {
            // The scan ran past the leaf's last entry.  Deletions never
            // lower the separators above, so the keys the parent promises
            // this leaf may stand only at the start of the next one.
            uint32_t next = NodeNext(NodeBuffer.data());
            if (FirstNonEmptyLeaf(slot, index, next, IDN_NEXT) != 0) return -1;
            if (next != 0 && IdxCompareLen(MatchLen(n, k), want, NodeEntry(NodeBuffer.data(), 0, k)) == 0) {
                block = next;
                place = 0;
                found = 1;
            }
        }
        if (found == 1) {
            IdxSetPos(slot, index, block, place);
            IdxNoteFound(slot, index, block, place);
            return static_cast<int32_t>(EntryValue(NodeBuffer.data(), place, k));
        }
    }
    // Not found: block 0 is written back unchanged (a failure of that
    // write is not reported separately); inside an operation of the record
    // layer the write is held back for the operation's own (IDXBeginOp).
    IdxRewriteHeader(slot);
    IdxSetCode(IDXERR_NOT_FOUND);
    return -1;
}

int32_t IDXFirstKey(int slot, int index, void* keyBuf) {
    IdxResetErr();
    if (!IdxArgsOk(slot, index)) return -1;
    uint32_t block = DescGet32(slot, index, IDD_FIRST_LEAF);
    if (FirstNonEmptyLeaf(slot, index, block, IDN_NEXT) != 0) return -1;
    if (block == 0) {
        IdxSetCode(IDXERR_NO_ENTRY);
        return -1;
    }
    IdxNoteFound(slot, index, block, 0);
    return Position(slot, index, block, 0, keyBuf);
}

int32_t IDXLastKey(int slot, int index, void* keyBuf) {
    IdxResetErr();
    if (!IdxArgsOk(slot, index)) return -1;
    uint32_t block = DescGet32(slot, index, IDD_LAST_LEAF);
    if (FirstNonEmptyLeaf(slot, index, block, IDN_PREV) != 0) return -1;
    if (block == 0) return -1;   // an empty index: no code
    return Position(slot, index, block, NodeCount(NodeBuffer.data()) - 1, keyBuf);
}

int32_t IDXNextKey(int slot, int index, void* keyBuf) {
    if (!IdxArgsOk(slot, index)) return -1;
    uint32_t block = DescGet32(slot, index, IDD_CUR_BLOCK);
    if (block == 0) return IDXFirstKey(slot, index, keyBuf);
    if (IdxReadNode(slot, index, NodeBuffer.data(), block) != 0) return -1;
    int count = NodeCount(NodeBuffer.data());
    // -1 stands just before entry 0 (the position after the first leaf of
    // the index was freed); anything lower is damage and counts as -1.
    int32_t j = std::max(static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX)), int32_t{-1}) + 1;
    if (j < count) return StepTo(slot, index, block, j, keyBuf);
    uint32_t next = 0;
    if (LeaveLeaf(slot, index, block, IDN_NEXT, next) != 0) return -1;
    if (next == 0) {
        IdxStepPos(slot, index, block, count);   // just past the last entry
        IdxSetCode(IDXERR_NO_ENTRY);
        return -1;
    }
    return StepTo(slot, index, next, 0, keyBuf);
}

int IDXNextKeys(int slot, int index, int32_t* values, int max) {
    IdxResetErr();
    if (max <= 0) return 0;
    std::array<uint8_t, IDX_MAX_KEY_LEN> key{};
    if (!IdxArgsOk(slot, index)) return 0;
    const int k = IdxKeyLen(slot, index);
    int got = 0;
    if (DescGet32(slot, index, IDD_CUR_BLOCK) == 0) {
        int32_t r = IDXFirstKey(slot, index, key.data());
        if (r == -1) return 0;
        values[got++] = r;
    }
    while (got < max) {
        // One leaf read hands out every entry left in it, where single
        // steps read it once per entry; the position and the walk's move
        // count end as the same number of single steps leave them.
        uint32_t block = DescGet32(slot, index, IDD_CUR_BLOCK);
        if (IdxReadNode(slot, index, NodeBuffer.data(), block) != 0) return got;
        const int count = NodeCount(NodeBuffer.data());
        int32_t j = std::max(static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX)), int32_t{-1}) + 1;
        if (j < count) {
            int take = std::min(count - j, max - got);
            for (int i = 0; i < take; ++i) values[got + i] = static_cast<int32_t>(EntryValue(NodeBuffer.data(), j + i, k));
            got += take;
            IdxStepPos(slot, index, block, j + take - 1);
            continue;
        }
        uint32_t next = 0;
        if (LeaveLeaf(slot, index, block, IDN_NEXT, next) != 0) return got;
        if (next == 0) {
            IdxStepPos(slot, index, block, count);
            IdxSetCode(IDXERR_NO_ENTRY);
            return got;
        }
        values[got++] = StepTo(slot, index, next, 0, key.data());
    }
    return got;
}

int32_t IDXPrevKey(int slot, int index, void* keyBuf) {
    if (!IdxArgsOk(slot, index)) return -1;
    uint32_t block = DescGet32(slot, index, IDD_CUR_BLOCK);
    if (block == 0) return IDXLastKey(slot, index, keyBuf);
    if (IdxReadNode(slot, index, NodeBuffer.data(), block) != 0) return -1;
    int count = NodeCount(NodeBuffer.data());
    int32_t j = std::min(static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX)), static_cast<int32_t>(count));
    if (j > 0) return StepTo(slot, index, block, j - 1, keyBuf);
    uint32_t prev = 0;
    if (LeaveLeaf(slot, index, block, IDN_PREV, prev) != 0) return -1;
    if (prev == 0) {   // at the start: the position stays
        IdxSetCode(IDXERR_NO_ENTRY);
        return -1;
    }
    return StepTo(slot, index, prev, NodeCount(NodeBuffer.data()) - 1, keyBuf);
}

int32_t IDXCurKey(int slot, int index, void* keyBuf) {
    if (!IdxArgsOk(slot, index)) return -1;
    uint32_t block = DescGet32(slot, index, IDD_CUR_BLOCK);
    if (block == 0) return -1;
    if (IdxReadNode(slot, index, NodeBuffer.data(), block) != 0) return -1;
    int32_t j = static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX));
    if (j < 0 || j >= NodeCount(NodeBuffer.data())) return -1;
    return ReturnEntry(NodeBuffer.data(), j, IdxKeyLen(slot, index), keyBuf);
}

void IDXClearPos(int slot, int index) {
    if (!IdxSlotOpen(slot) || index < 0 || index >= IDX_MAX_INDEXES) return;
    DescPut32(slot, index, IDD_CUR_BLOCK, 0);
    IdxWalkReset(slot, index);
}
