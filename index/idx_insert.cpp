// idx_insert.cpp - key insertion with node splits and new roots.
//
// The order of the writes is fixed: on a split, the new right node, its
// right neighbour, the children that move to it, the left node; then the
// parent one level up (or the new root), and block 0 last.  A split at C + 1
// entries (C = maxKeys) keeps h = C / 2 entries on the left; the separator
// sent up is the left node's last key, paired with the right node.
//
// Failures stop the operation at the failing read or write.  When nothing
// had reached the file yet, the header image is put back as it was.  When
// some block had been written, the tree may be part-changed: the image keeps
// the blocks taken from the free list (they may hold new bytes now), gives
// back only growth blocks never written (so blockCount never claims blocks
// the file lacks), and drops the index's position, which may name a node
// that was not finished.
#include "index/idx_internal.h"

#include <algorithm>

namespace {

int AddFailed(int slot, int index, const Block& saved, uint32_t oldCount) {
    IdxForgetNodes(slot);
    uint8_t* h = IdxHeader(slot);
    if (IdxNodeWrites() == 0) {
        std::memcpy(h, saved.data(), saved.size());
        return -1;
    }
    uint32_t written = std::min(IdxBlockCount(slot), IdxHighestWritten() + 1);
    IdxPut32(h + IFH_BLOCK_COUNT, std::max(oldCount, written));
    DescPut32(slot, index, IDD_CUR_BLOCK, 0);
    return -1;
}

// Finds the pointer to `child` in a parent image: firstChild first, then the
// values of the entries.  The entry slot right after it, or -1 when the
// parent does not hold it (a damaged file).
int PlaceAfterChild(const uint8_t* parent, uint32_t child, int k) {
    if (NodeFirstChild(parent) == child) return 0;
    int n = NodeCount(parent);
    for (int m = 0; m < n; ++m)
        if (EntryValue(parent, m, k) == child) return m + 1;
    return -1;
}

// Gives the n children whose pointers stand at `place`, K + 4 bytes apart,
// the parent `parent` - but only those that name `splitNode` now.  After an
// interior split the left node keeps a pointer to the child that became the
// right node's firstChild; a child reached that way whose parentBlock names
// another node (the right neighbour, whose firstChild it is) keeps its
// parent, or a later split would insert into the wrong node.
int IdxSetParents(int slot, int index, const uint8_t* place, int n, uint32_t parent, uint32_t splitNode) {
    int k = IdxKeyLen(slot, index);
    Block child{};
    for (int j = 0; j < n; ++j) {
        uint32_t block = IdxGet32(place + j * (k + 4));
        if (IdxReadNode(slot, index, child.data(), block) != 0) return -1;
        if (NodeParent(child.data()) != splitNode) continue;
        IdxPut32(child.data() + IDN_PARENT, parent);
        if (IdxWriteNode(slot, child.data(), block) != 0) return -1;
    }
    return 0;
}

}  // namespace

int IDXAddKey(int slot, int index, const void* key, int32_t recNo) {
    if (!IdxArgsOk(slot, index)) return -1;
    const int k = IdxKeyLen(slot, index);
    const int e = k + 4;
    const int cap = IdxMaxKeys(slot, index);
    const int h = cap / 2;
    uint8_t* hdr = IdxHeader(slot);
    Block saved{};
    std::memcpy(saved.data(), hdr, saved.size());
    const uint32_t oldCount = IdxBlockCount(slot);
    IdxBeginChange();

    // The key travelling up (first the caller's, then each separator) and
    // the value that goes with it.
    std::array<uint8_t, IDX_MAX_KEY_LEN> kbuf{};
    std::memcpy(kbuf.data(), key, static_cast<size_t>(k));
    uint32_t value = static_cast<uint32_t>(recNo);
    uint32_t left = 0;       // left child of a new root after a root split
    uint32_t newRoot = 0;    // block reserved for that root
    uint16_t rootKind = IDX_KIND_LEAF;

    uint32_t block = DescGet32(slot, index, IDD_ROOT);
    if (block != 0) {
        int at = 0;
        int found = IdxDescend(slot, index, k, block, kbuf.data(), at);
        if (found < 0) return AddFailed(slot, index, saved, oldCount);
        if (found == 1 && DescGet16(slot, index, IDD_UNIQUE) != 0) {
            IdxSetCode(IDXERR_DUPLICATE);
            return -1;
        }
        uint8_t* w = NodeBuffer.data();
        for (int level = 0;; ++level) {
            if (level == IDX_MAX_DEPTH) {   // parents in a cycle
                IdxSetErr(IDXERR_READ, 0);
                return AddFailed(slot, index, saved, oldCount);
            }
            // Insert (kbuf, value) at entry `at` of node `block`, held in w.
            int count = NodeCount(w);
            std::memmove(NodeEntry(w, at + 1, k), NodeEntry(w, at, k), static_cast<size_t>((count - at) * e));
            std::memcpy(NodeEntry(w, at, k), kbuf.data(), static_cast<size_t>(k));
            IdxPut32(NodeEntry(w, at, k) + k, value);
            if (NodeKind(w) == IDX_KIND_LEAF) IdxSetPos(slot, index, block, at);
            IdxPut16(w + IDN_COUNT, static_cast<uint16_t>(++count));
            if (count <= cap) {
                if (IdxWriteNode(slot, w, block) != 0) return AddFailed(slot, index, saved, oldCount);
                return IdxWriteHeader(slot) == 0 ? 0 : -1;
            }

            // Split: w keeps entries 0..h-1, the new right node r the rest.
            int32_t rb = IdxAllocBlock(slot);
            if (rb < 0) return AddFailed(slot, index, saved, oldCount);
            const uint32_t right = static_cast<uint32_t>(rb);
            Block r{};
            const int rcount = cap + 1 - h;
            IdxPut16(r.data() + IDN_KIND, NodeKind(w));
            IdxPut16(r.data() + IDN_COUNT, static_cast<uint16_t>(rcount));
            std::memcpy(NodeEntry(r.data(), 0, k), NodeEntry(w, h, k), static_cast<size_t>(rcount * e));
            IdxPut32(r.data() + IDN_FIRST_CHILD, EntryValue(w, h - 1, k));
            IdxPut32(r.data() + IDN_PREV, block);
            IdxPut32(r.data() + IDN_NEXT, NodeNext(w));
            IdxPut32(w + IDN_NEXT, right);
            IdxPut16(w + IDN_COUNT, static_cast<uint16_t>(h));
            std::memcpy(kbuf.data(), NodeEntry(w, h - 1, k), static_cast<size_t>(k));
            std::memset(NodeEntry(w, h, k), 0, static_cast<size_t>((cap + 2 - h) * e));
            if (DescGet32(slot, index, IDD_LAST_LEAF) == block) DescPut32(slot, index, IDD_LAST_LEAF, right);
            int32_t curIndex = static_cast<int32_t>(DescGet32(slot, index, IDD_CUR_INDEX));
            if (DescGet32(slot, index, IDD_CUR_BLOCK) == block && curIndex >= h)
                IdxSetPos(slot, index, right, curIndex - h);
            value = right;

            const uint32_t parent = NodeParent(w);
            if (parent == 0) {
                int32_t nb = IdxAllocBlock(slot);
                if (nb < 0) return AddFailed(slot, index, saved, oldCount);
                newRoot = static_cast<uint32_t>(nb);
                IdxPut32(w + IDN_PARENT, newRoot);
                IdxPut32(r.data() + IDN_PARENT, newRoot);
            } else {
                IdxPut32(r.data() + IDN_PARENT, parent);
            }
            if (IdxWriteNode(slot, r.data(), right) != 0) return AddFailed(slot, index, saved, oldCount);
            if (uint32_t next = NodeNext(r.data()); next != 0) {
                Block nb{};
                if (IdxReadNode(slot, index, nb.data(), next) != 0) return AddFailed(slot, index, saved, oldCount);
                IdxPut32(nb.data() + IDN_PREV, right);
                if (IdxWriteNode(slot, nb.data(), next) != 0) return AddFailed(slot, index, saved, oldCount);
            }
            if (NodeKind(r.data()) == IDX_KIND_INTERIOR &&
                IdxSetParents(slot, index, r.data() + IDN_FIRST_CHILD, rcount + 1, right, block) != 0)
                return AddFailed(slot, index, saved, oldCount);
            if (IdxWriteNode(slot, w, block) != 0) return AddFailed(slot, index, saved, oldCount);

            if (parent == 0) {
                left = block;
                rootKind = IDX_KIND_INTERIOR;
                break;
            }
            if (IdxReadNode(slot, index, w, parent) != 0) return AddFailed(slot, index, saved, oldCount);
            at = PlaceAfterChild(w, block, k);
            if (at < 0) {
                IdxSetErr(IDXERR_READ, 0);
                return AddFailed(slot, index, saved, oldCount);
            }
            block = parent;
        }
    }

    // A new root: over the two halves of a split root, or the first leaf
    // of an empty index.
    if (newRoot == 0) {
        int32_t nb = IdxAllocBlock(slot);
        if (nb < 0) return AddFailed(slot, index, saved, oldCount);
        newRoot = static_cast<uint32_t>(nb);
    }
    Block root{};
    IdxPut16(root.data() + IDN_KIND, rootKind);
    IdxPut16(root.data() + IDN_COUNT, 1);
    IdxPut32(root.data() + IDN_FIRST_CHILD, left);
    std::memcpy(NodeEntry(root.data(), 0, k), kbuf.data(), static_cast<size_t>(k));
    IdxPut32(NodeEntry(root.data(), 0, k) + k, value);
    if (IdxWriteNode(slot, root.data(), newRoot) != 0) return AddFailed(slot, index, saved, oldCount);
    DescPut32(slot, index, IDD_ROOT, newRoot);
    if (left == 0) {
        DescPut32(slot, index, IDD_FIRST_LEAF, newRoot);
        DescPut32(slot, index, IDD_LAST_LEAF, newRoot);
        IdxSetPos(slot, index, newRoot, 0);
    }
    return IdxWriteHeader(slot) == 0 ? 0 : -1;
}
