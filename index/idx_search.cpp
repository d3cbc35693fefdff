// idx_search.cpp - key comparison, node scan and descent, and the search
// and stepping operations with each index's current position.
//
// Every operation reads the blocks it needs (nothing is cached between
// calls) and never returns a result taken from a block it failed to read.
// Walks over leaves skip empty ones, bounded by blockCount so that a cycle
// in a damaged file ends them; this subsystem itself leaves no empty leaf
// except the root or the only leaf of an index, so the walks take one step.
#include "index/idx_internal.h"

#include <algorithm>

namespace {

// Key length of the comparison: min(n, K), a negative n counting as 0.
int MatchLen(int n, int k) { return std::clamp(n, 0, k); }

int32_t ReturnEntry(const uint8_t* node, int j, int k, void* keyBuf) {
    std::memcpy(keyBuf, NodeEntry(node, j, k), static_cast<size_t>(k));
    return static_cast<int32_t>(EntryValue(node, j, k));
}

// Reads leaf `block` into NodeBuffer, then follows `dir` (IDN_NEXT or
// IDN_PREV) past empty leaves.  `block` becomes the first non-empty leaf
// met, or 0 when the walk runs off the end of the level.  0 or -1 (read).
int NonEmptyLeaf(int slot, int index, uint32_t& block, int dir) {
    uint32_t steps = IdxBlockCount(slot);
    while (block != 0) {
        if (IdxReadNode(slot, index, NodeBuffer.data(), block) != 0) return -1;
        if (NodeCount(NodeBuffer.data()) > 0) return 0;
        if (steps-- == 0) {   // longer than the file: a cycle
            IdxSetErr(IDXERR_READ, 0);
            return -1;
        }
        block = IdxGet32(NodeBuffer.data() + dir);
    }
    return 0;
}

int32_t Position(int slot, int index, uint32_t block, int j, void* keyBuf) {
    IdxSetPos(slot, index, block, j);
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

IdxScan IdxScanNode(const uint8_t* node, int count, int k, int m, const uint8_t* key) {
    for (int j = 0; j < count; ++j) {
        int c = IdxCompareLen(m, key, NodeEntry(node, j, k));
        if (c == 0) return {j, true};
        if (c < 0) return {j, false};
    }
    return {count, false};
}

int IdxDescend(int slot, int index, int n, uint32_t& block, const uint8_t* key, int& place) {
    int k = IdxKeyLen(slot, index);
    int m = MatchLen(n, k);
    uint8_t* node = NodeBuffer.data();
    for (int depth = 0; depth < IDX_MAX_DEPTH; ++depth) {
        if (IdxReadNode(slot, index, node, block) != 0) return -1;
        IdxScan scan = IdxScanNode(node, NodeCount(node), k, m, key);
        if (NodeKind(node) == IDX_KIND_LEAF) {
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
            if (NonEmptyLeaf(slot, index, next, IDN_NEXT) != 0) return -1;
            if (next != 0 && IdxCompareLen(MatchLen(n, k), want, NodeEntry(NodeBuffer.data(), 0, k)) == 0) {
                block = next;
                place = 0;
                found = 1;
            }
        }
        if (found == 1) {
            IdxSetPos(slot, index, block, place);
            return static_cast<int32_t>(EntryValue(NodeBuffer.data(), place, k));
        }
    }
    // Not found: block 0 is written back unchanged (a failure of that
    // write is not reported separately).
    IdxWriteHeader(slot);
    IdxSetCode(IDXERR_NOT_FOUND);
    return -1;
}

int32_t IDXFirstKey(int slot, int index, void* keyBuf) {
    IdxResetErr();
    if (!IdxArgsOk(slot, index)) return -1;
    uint32_t block = DescGet32(slot, index, IDD_FIRST_LEAF);
    if (NonEmptyLeaf(slot, index, block, IDN_NEXT) != 0) return -1;
    if (block == 0) {
        IdxSetCode(IDXERR_NO_ENTRY);
        return -1;
    }
    return Position(slot, index, block, 0, keyBuf);
}

int32_t IDXLastKey(int slot, int index, void* keyBuf) {
    IdxResetErr();
    if (!IdxArgsOk(slot, index)) return -1;
    uint32_t block = DescGet32(slot, index, IDD_LAST_LEAF);
    if (NonEmptyLeaf(slot, index, block, IDN_PREV) != 0) return -1;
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
    if (j < count) return Position(slot, index, block, j, keyBuf);
    uint32_t next = NodeNext(NodeBuffer.data());
    if (NonEmptyLeaf(slot, index, next, IDN_NEXT) != 0) return -1;
    if (next == 0) {
        IdxSetPos(slot, index, block, count);   // just past the last entry
        IdxSetCode(IDXERR_NO_ENTRY);
        return -1;
    }
    return Position(slot, index, next, 0, keyBuf);
}

int32_t IDXPrevKey(int slot, int index, void* keyBuf) {
    if (!IdxArgsOk(slot, index)) return -1;
    uint32_t block = DescGet32(slot, index, IDD_CUR_BLOCK);
    if (block == 0) return IDXLastKey(slot, index, keyBuf);
    if (IdxReadNode(slot, index, NodeBuffer.data(), block) != 0) return -1;
    int count = NodeCount(NodeBuffer.data());
    int32_t j = std::min(static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX)), static_cast<int32_t>(count));
    if (j > 0) return Position(slot, index, block, j - 1, keyBuf);
    uint32_t prev = NodePrev(NodeBuffer.data());
    if (NonEmptyLeaf(slot, index, prev, IDN_PREV) != 0) return -1;
    if (prev == 0) {   // at the start: the position stays
        IdxSetCode(IDXERR_NO_ENTRY);
        return -1;
    }
    return Position(slot, index, prev, NodeCount(NodeBuffer.data()) - 1, keyBuf);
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
}
