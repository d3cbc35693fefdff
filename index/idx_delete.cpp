// idx_delete.cpp - key deletion, and the removal of a leaf that deletion
// empties.
//
// A leaf that loses its last entry is freed, unless it is the root (the
// index becomes empty) or the only leaf of its index (it stays, empty, under
// its interior ancestors).  Freeing it takes it out of its parent and out
// of its level's chain; a parent left without children goes the same way,
// one level up.  So no other leaf is ever empty and no walk has to pass
// over empty leaves.
//
// Taking child c out of parent P (c0,(k0,c1)..(k[n-1],cn)) must keep every
// child's key range covering its keys and must never let a search follow a
// pointer that is not a live child:
//   - c = c0: c1 becomes firstChild and entry 0 goes; c1's range grows
//     downward, and a search below c1's keys keeps to c1's left edge, along
//     firstChild pointers, which are always live children.
//   - c = c(m+1): entry m goes and c(m)'s range grows upward, so searches
//     may now run along c(m)'s right edge.
// An interior split leaves in the left node a last entry pointing at the
// child that became the right node's firstChild.  When that child is
// removed (as a firstChild, always), the copy in its parent's left
// neighbour is removed with it.  So no copy outlives its target, a node
// whose range grows upward has none on its right edge (they all pointed
// into the subtree just removed), and a block freed here is named by
// nothing when it is handed out again.
#include "index/idx_internal.h"

namespace {

// After a failed deletion: when nothing had been written the header image
// is put back as it was (the pair is still in the tree); otherwise the
// image keeps what was done and the position, which may name a block that
// was being unlinked, is dropped.
int DelFailed(int slot, int index, const Block& saved) {
    IdxForgetNodes(slot);
    if (IdxNodeWrites() == 0) {
        std::memcpy(IdxHeader(slot), saved.data(), saved.size());
        return -1;
    }
    DescPut32(slot, index, IDD_CUR_BLOCK, 0);
    return -1;
}

// -1 for firstChild, m for the value of entry m, -2 when absent.
int ChildPlace(const uint8_t* parent, uint32_t child, int k) {
    if (NodeFirstChild(parent) == child) return -1;
    int n = NodeCount(parent);
    for (int m = 0; m < n; ++m)
        if (EntryValue(parent, m, k) == child) return m;
    return -2;
}

// Whether `child` names `parent` as its parent: 1 yes, 0 no (a pointer an
// interior split left behind), -1 read failure.
int LiveChild(int slot, int index, uint32_t child, uint32_t parent) {
    Block b{};
    if (IdxReadNode(slot, index, b.data(), child) != 0) return -1;
    return NodeParent(b.data()) == parent ? 1 : 0;
}

// Removes the last entry of interior node x when its value is `child`.
int DropCopy(int slot, int index, uint32_t x, uint32_t child) {
    int k = IdxKeyLen(slot, index);
    Block b{};
    if (IdxReadNode(slot, index, b.data(), x) != 0) return -1;
    int n = NodeCount(b.data());
    if (NodeKind(b.data()) != IDX_KIND_INTERIOR || n == 0 || EntryValue(b.data(), n - 1, k) != child) return 0;
    NodeRemoveEntry(b.data(), n - 1, n, k);
    IdxPut16(b.data() + IDN_COUNT, static_cast<uint16_t>(n - 1));
    return IdxWriteNode(slot, b.data(), x);
}

// Unlinks node `self` (image e, no entries left to keep) from its parent
// and its level, and frees it.  For a leaf it also mends firstLeaf and
// lastLeaf and sets the position just past the leaf before it (or just
// before the leaf after it), so that stepping gives the removed entry's
// neighbours.
int RemoveNode(int slot, int index, uint8_t* e, uint32_t self, int depth) {
    const int k = IdxKeyLen(slot, index);
    const uint32_t parent = NodeParent(e);
    if (depth >= IDX_MAX_DEPTH || parent == 0) {   // a childless root: only in a damaged tree
        IdxSetErr(IDXERR_READ, 0);
        return -1;
    }
    Block p{};
    if (IdxReadNode(slot, index, p.data(), parent) != 0) return -1;
    int n = NodeCount(p.data());
    int place = ChildPlace(p.data(), self, k);
    if (place == -2) {
        IdxSetErr(IDXERR_READ, 0);
        return -1;
    }
    bool childless = false;
    if (place == -1) {
        if (uint32_t x = NodePrev(p.data()); x != 0 && DropCopy(slot, index, x, self) != 0) return -1;
        if (n == 0) {
            childless = true;
        } else if (n == 1) {
            // The only entry may be the copy a split left behind.
            int live = LiveChild(slot, index, EntryValue(p.data(), 0, k), parent);
            if (live < 0) return -1;
            childless = live == 0;
        }
        if (!childless) {
            IdxPut32(p.data() + IDN_FIRST_CHILD, EntryValue(p.data(), 0, k));
            NodeRemoveEntry(p.data(), 0, n, k);
        }
    } else {
        NodeRemoveEntry(p.data(), place, n, k);
    }
    if (childless) {
        if (RemoveNode(slot, index, p.data(), parent, depth + 1) != 0) return -1;
    } else {
        IdxPut16(p.data() + IDN_COUNT, static_cast<uint16_t>(n - 1));
        if (IdxWriteNode(slot, p.data(), parent) != 0) return -1;
    }

    const uint32_t prev = NodePrev(e);
    const uint32_t next = NodeNext(e);
    Block nb{};
    int prevCount = 0;
    if (prev != 0) {
        if (IdxReadNode(slot, index, nb.data(), prev) != 0) return -1;
        prevCount = NodeCount(nb.data());
        IdxPut32(nb.data() + IDN_NEXT, next);
        if (IdxWriteNode(slot, nb.data(), prev) != 0) return -1;
    }
    if (next != 0) {
        if (IdxReadNode(slot, index, nb.data(), next) != 0) return -1;
        IdxPut32(nb.data() + IDN_PREV, prev);
        if (IdxWriteNode(slot, nb.data(), next) != 0) return -1;
    }
    if (NodeKind(e) == IDX_KIND_LEAF) {
        if (DescGet32(slot, index, IDD_FIRST_LEAF) == self) DescPut32(slot, index, IDD_FIRST_LEAF, next);
        if (DescGet32(slot, index, IDD_LAST_LEAF) == self) DescPut32(slot, index, IDD_LAST_LEAF, prev);
        if (prev != 0)
            IdxSetPos(slot, index, prev, prevCount);
        else
            IdxSetPos(slot, index, next, -1);
    }
    return IdxFreeBlock(slot, e, self);
}

// Whether the index's position names the entry its last search landed on
// (IdxFound), holding `key` and `recNo`, with no node written since: the
// search a deletion makes would land there too (a pair of key and record
// number stands once in a sound tree), so it is not made again.  1 yes,
// 0 no, -1 when the leaf cannot be read (5), which fails the deletion as
// the search's own read would.
int AtFoundEntry(int slot, int index, const uint8_t* key, int32_t recNo) {
    const IdxFound& f = IdxFounds[slot];
    if (f.index != index || f.writes != IdxTreeWrites || f.block == 0 ||
        DescGet32(slot, index, IDD_CUR_BLOCK) != f.block ||
        static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX)) != f.entry)
        return 0;
    const int k = IdxKeyLen(slot, index);
    const uint8_t* node = IdxNodeRef(slot, index, f.block, NodeBuffer.data());
    if (!node) return -1;
    return NodeKind(node) == IDX_KIND_LEAF && f.entry >= 0 && f.entry < NodeCount(node) &&
           std::memcmp(NodeEntry(node, f.entry, k), key, static_cast<size_t>(k)) == 0 &&
           EntryValue(node, f.entry, k) == static_cast<uint32_t>(recNo);
}

// Takes the entry at the index's position out of its leaf (the rest of
// IDXDelKey, once the pair is found).
int DeleteAtPosition(int slot, int index, const Block& saved) {
    const int k = IdxKeyLen(slot, index);
    const uint32_t leaf = DescGet32(slot, index, IDD_CUR_BLOCK);
    const int32_t i = static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX));
    uint8_t* node = NodeBuffer.data();
    if (IdxReadNode(slot, index, node, leaf) != 0) return DelFailed(slot, index, saved);
    int count = NodeCount(node);
    if (NodeKind(node) != IDX_KIND_LEAF || i < 0 || i >= count) {
        IdxSetErr(IDXERR_READ, 0);
        return DelFailed(slot, index, saved);
    }
    NodeRemoveEntry(node, i, count, k);
    IdxPut16(node + IDN_COUNT, static_cast<uint16_t>(--count));

    if (count == 0 && NodeParent(node) == 0) {
        // The root leaf: the index is empty and its block is freed.
        DescPut32(slot, index, IDD_ROOT, 0);
        DescPut32(slot, index, IDD_FIRST_LEAF, 0);
        DescPut32(slot, index, IDD_LAST_LEAF, 0);
        DescPut32(slot, index, IDD_CUR_BLOCK, 0);
        if (IdxFreeBlock(slot, node, leaf) != 0) return DelFailed(slot, index, saved);
    } else if (count == 0 && DescGet32(slot, index, IDD_FIRST_LEAF) != DescGet32(slot, index, IDD_LAST_LEAF)) {
        Block e{};
        std::memcpy(e.data(), node, e.size());
        if (RemoveNode(slot, index, e.data(), leaf, 0) != 0) return DelFailed(slot, index, saved);
    } else {
        // An emptied only leaf stays in place: the index is empty.
        if (count == 0) DescPut32(slot, index, IDD_CUR_BLOCK, 0);
        if (IdxWriteNode(slot, node, leaf) != 0) return DelFailed(slot, index, saved);
    }
    IdxWalkReset(slot, index);   // the position is the deletion's, not a step's
    return IdxWriteHeader(slot) == 0 ? 0 : -1;
}

}  // namespace

int IDXDelKey(int slot, int index, void* key, int32_t recNo) {
    IdxResetErr();
    if (!IdxArgsOk(slot, index)) return -1;
    const int k = IdxKeyLen(slot, index);
    auto* kb = static_cast<uint8_t*>(key);
    Block saved{};
    std::memcpy(saved.data(), IdxHeader(slot), saved.size());
    IdxBeginChange();

    if (int at = AtFoundEntry(slot, index, kb, recNo); at != 0)
        return at > 0 ? DeleteAtPosition(slot, index, saved) : DelFailed(slot, index, saved);
    int32_t cur = IDXFindKey(slot, index, k, kb);
    if (cur == -1) {
        if (IDXErr == IDXERR_READ) return DelFailed(slot, index, saved);
        IdxSetCode(IDXERR_NOT_FOUND);
        return -1;
    }
    // Step over equal keys until the record number: the run may cross
    // leaves.  Bounded by the most entries the file can hold.
    long limit = static_cast<long>(IdxBlockCount(slot)) * IdxMaxKeys(slot, index);
    std::array<uint8_t, IDX_MAX_KEY_LEN> copy{};
    for (long steps = 0; cur != recNo; ++steps) {
        if (steps > limit) {
            IdxSetErr(IDXERR_READ, 0);
            return DelFailed(slot, index, saved);
        }
        std::memcpy(copy.data(), kb, static_cast<size_t>(k));
        cur = IDXNextKey(slot, index, kb);
        if (cur == -1) {
            if (IDXErr == IDXERR_READ) return DelFailed(slot, index, saved);
            IdxSetCode(IDXERR_NOT_FOUND);
            return -1;
        }
        if (IdxCompareLen(k, kb, copy.data()) != 0) {
            IdxSetCode(IDXERR_NOT_FOUND);
            return -1;
        }
    }

    return DeleteAtPosition(slot, index, saved);
}

