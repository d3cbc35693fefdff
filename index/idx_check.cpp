// idx_check.cpp - IDXCheckFile: a walk over every tree and the free list of
// an open index file that reports damage and leaks.
//
// Each tree is walked from its root, depth first, carrying the key bounds
// the separators above set: child c(j) of c0,(k0,c1)..(k[n-1],cn) holds
// keys from k(j-1) to k(j), both included (equal keys may straddle a
// split).  The last entry of an interior node may point at a child that an
// interior split gave to the right neighbour as its firstChild; such a
// pointer is no route (its key is the node's upper bound, so no search
// follows it) and is passed over when its target names another parent.  The
// nodes met on each level, in tree order, must form that level's
// prevBlock/nextBlock chain.  The checker reads blocks itself, with its own
// buffers, and changes nothing.
#include "index/idx_internal.h"
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

struct LevelNode {
    uint32_t block, prev, next;
};

struct Check {
    int slot = 0;
    int index = 0;
    int k = 0;
    int maxKeys = 0;
    uint32_t count = 0;
    bool ioFailed = false;
    IdxCheckReport rep{};
    IdxCheckSink sink = nullptr;
    void* ctx = nullptr;
    std::vector<uint8_t> seen;                   // per block: reached already
    std::vector<std::vector<LevelNode>> levels;  // nodes per depth, in tree order
    int leafDepth = -1;
    bool haveLastKey = false;
    std::array<uint8_t, IDX_MAX_KEY_LEN> lastKey{};   // last leaf key in tree order
};

void Report(Check& c, int kind, uint32_t block, const char* fmt, ...) __attribute__((format(printf, 4, 5)));

void Report(Check& c, int kind, uint32_t block, const char* fmt, ...) {
    char text[sizeof c.rep.firstDamage];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (kind == IDXCHK_DAMAGE) {
        if (c.rep.damage++ == 0) std::snprintf(c.rep.firstDamage, sizeof c.rep.firstDamage, "%s", text);
    } else {
        ++c.rep.leaks;
    }
    if (c.sink) c.sink(c.ctx, kind, block, text);
}

// 0 read, 1 the block lies past the end of the file, -1 the system refused.
int ReadRaw(Check& c, uint32_t n, uint8_t* buf) {
    int got = FileReadAt(IdxHandle(c.slot), n * IDX_BLOCK_SIZE, buf, IDX_BLOCK_SIZE);
    if (got == IDX_BLOCK_SIZE) return 0;
    if (got < 0) {
        c.ioFailed = true;
        IdxSetErr(IDXERR_READ, FileLastError());
        return -1;
    }
    return 1;
}

// Takes block n for this walk (a tree's, or the free list's while c.index
// is kFreeList): damage when it lies outside the file or was reached before.
constexpr int kFreeList = -1;

bool Claim(Check& c, uint32_t n, const char* what) {
    if (n == 0 || n >= c.count) {
        if (c.index == kFreeList)
            Report(c, IDXCHK_DAMAGE, n, "%s names block %u, outside 1..%u", what, n, c.count - 1);
        else
            Report(c, IDXCHK_DAMAGE, n, "index %d: %s names block %u, outside 1..%u", c.index, what, n, c.count - 1);
        return false;
    }
    if (c.seen[n]) {
        if (c.index == kFreeList)
            Report(c, IDXCHK_DAMAGE, n, "block %u reached twice (%s)", n, what);
        else
            Report(c, IDXCHK_DAMAGE, n, "index %d: block %u reached twice (%s)", c.index, n, what);
        return false;
    }
    c.seen[n] = 1;
    return true;
}

bool AreaClear(const uint8_t* b, int used) {
    for (int i = IDN_ENTRIES + used; i < IDX_BLOCK_SIZE; ++i)
        if (b[i] != 0) return false;
    return true;
}

void Walk(Check& c, uint32_t block, uint32_t parent, const uint8_t* lo, const uint8_t* hi, int depth) {
    if (c.ioFailed) return;
    if (depth >= IDX_MAX_DEPTH) {
        Report(c, IDXCHK_DAMAGE, block, "index %d: tree deeper than %d levels", c.index, IDX_MAX_DEPTH);
        return;
    }
    if (!Claim(c, block, parent == 0 ? "root" : "a child pointer")) return;
    Block b{};
    int r = ReadRaw(c, block, b.data());
    if (r < 0) return;
    if (r > 0) {
        Report(c, IDXCHK_DAMAGE, block, "index %d: block %u lies past the end of the file", c.index, block);
        return;
    }
    ++c.rep.nodes;
    const uint8_t* n = b.data();
    int entries = NodeCount(n);
    if (NodeKind(n) > IDX_KIND_INTERIOR || entries > c.maxKeys) {
        Report(c, IDXCHK_DAMAGE, block, "index %d: block %u is not a node (kind %u, %d entries)", c.index, block,
               NodeKind(n), entries);
        return;
    }
    if (NodeParent(n) != parent)
        Report(c, IDXCHK_DAMAGE, block, "index %d: block %u names parent %u but is reached through %u", c.index,
               block, NodeParent(n), parent);
    if (!AreaClear(n, entries * (c.k + 4)))
        Report(c, IDXCHK_DAMAGE, block, "index %d: block %u has bytes past its last entry", c.index, block);
    if (static_cast<int>(c.levels.size()) <= depth) c.levels.resize(static_cast<size_t>(depth) + 1);
    c.levels[static_cast<size_t>(depth)].push_back({block, NodePrev(n), NodeNext(n)});

    for (int j = 0; j < entries; ++j) {
        const uint8_t* key = NodeEntry(n, j, c.k);
        bool below = lo && IdxCompareLen(c.k, key, lo) < 0;
        bool above = hi && IdxCompareLen(c.k, key, hi) > 0;
        if (below || above)
            Report(c, IDXCHK_DAMAGE, block, "index %d: entry %d of block %u lies outside its separators", c.index,
                   j, block);
        if (j > 0 && IdxCompareLen(c.k, NodeEntry(n, j - 1, c.k), key) > 0)
            Report(c, IDXCHK_DAMAGE, block, "index %d: entries %d and %d of block %u out of order", c.index, j - 1,
                   j, block);
    }

    if (NodeKind(n) == IDX_KIND_LEAF) {
        if (c.leafDepth < 0) c.leafDepth = depth;
        if (depth != c.leafDepth)
            Report(c, IDXCHK_DAMAGE, block, "index %d: leaf %u at depth %d, another at depth %d", c.index, block,
                   depth, c.leafDepth);
        c.rep.entries += entries;
        if (entries > 0) {
            if (c.haveLastKey && IdxCompareLen(c.k, c.lastKey.data(), NodeEntry(n, 0, c.k)) > 0)
                Report(c, IDXCHK_DAMAGE, block, "index %d: leaf %u starts below the leaf before it", c.index, block);
            std::memcpy(c.lastKey.data(), NodeEntry(n, entries - 1, c.k), static_cast<size_t>(c.k));
            c.haveLastKey = true;
        }
        return;
    }

    for (int j = 0; j <= entries && !c.ioFailed; ++j) {
        uint32_t child = ChildBefore(n, j, c.k);
        const uint8_t* clo = j == 0 ? lo : NodeEntry(n, j - 1, c.k);
        const uint8_t* chi = j == entries ? hi : NodeEntry(n, j, c.k);
        if (j == entries && j > 0 && hi && IdxCompareLen(c.k, NodeEntry(n, j - 1, c.k), hi) >= 0 && child != 0 &&
            child < c.count) {
            // No search reaches this pointer; pass over it when it is the
            // copy an interior split left behind.
            Block cb{};
            int cr = ReadRaw(c, child, cb.data());
            if (cr < 0) return;
            if (cr == 0 && NodeParent(cb.data()) != block) continue;
        }
        Walk(c, child, block, clo, chi, depth + 1);
    }
}

bool IsLeaf(const Check& c, uint32_t block) {
    if (c.leafDepth < 0 || static_cast<size_t>(c.leafDepth) >= c.levels.size()) return false;
    for (const auto& node : c.levels[static_cast<size_t>(c.leafDepth)])
        if (node.block == block) return true;
    return false;
}

void CheckLevels(Check& c, const uint8_t* d) {
    for (size_t depth = 0; depth < c.levels.size(); ++depth) {
        const auto& level = c.levels[depth];
        for (size_t i = 0; i < level.size(); ++i) {
            uint32_t wantPrev = i == 0 ? 0 : level[i - 1].block;
            uint32_t wantNext = i + 1 == level.size() ? 0 : level[i + 1].block;
            if (level[i].prev != wantPrev || level[i].next != wantNext)
                Report(c, IDXCHK_DAMAGE, level[i].block,
                       "index %d: block %u links prev %u next %u, the tree puts it between %u and %u", c.index,
                       level[i].block, level[i].prev, level[i].next, wantPrev, wantNext);
        }
    }
    uint32_t first = IdxGet32(d + IDD_FIRST_LEAF);
    uint32_t last = IdxGet32(d + IDD_LAST_LEAF);
    uint32_t wantFirst = 0, wantLast = 0;
    if (c.leafDepth >= 0 && static_cast<size_t>(c.leafDepth) < c.levels.size()) {
        const auto& leaves = c.levels[static_cast<size_t>(c.leafDepth)];
        wantFirst = leaves.front().block;
        wantLast = leaves.back().block;
    }
    if (first != wantFirst || last != wantLast)
        Report(c, IDXCHK_DAMAGE, 0, "index %d: firstLeaf %u lastLeaf %u, the tree has %u and %u", c.index, first,
               last, wantFirst, wantLast);
    uint32_t cur = IdxGet32(d + IDD_CUR_BLOCK);
    if (cur != 0 && !IsLeaf(c, cur))
        Report(c, IDXCHK_DAMAGE, 0, "index %d: position names block %u, not a leaf of the index", c.index, cur);
}

void CheckIndex(Check& c, int index) {
    const uint8_t* d = IdxDesc(c.slot, index);
    c.index = index;
    c.k = IdxGet16(d + IDD_KEY_LEN);
    c.maxKeys = IdxGet16(d + IDD_MAX_KEYS);
    c.levels.clear();
    c.leafDepth = -1;
    c.haveLastKey = false;
    if (c.k > IDX_MAX_KEY_LEN || c.maxKeys != IdxMaxKeysFor(c.k)) {
        Report(c, IDXCHK_DAMAGE, 0, "index %d: key length %d with maxKeys %d", index, c.k, c.maxKeys);
        return;
    }
    uint32_t root = IdxGet32(d + IDD_ROOT);
    if (root == 0) {
        if (IdxGet32(d + IDD_FIRST_LEAF) != 0 || IdxGet32(d + IDD_LAST_LEAF) != 0 || IdxGet32(d + IDD_CUR_BLOCK) != 0)
            Report(c, IDXCHK_DAMAGE, 0, "index %d: no root, but leaves or a position", index);
        return;
    }
    Walk(c, root, 0, nullptr, nullptr, 0);
    if (!c.ioFailed) CheckLevels(c, d);
}

void CheckFreeList(Check& c) {
    uint32_t block = IdxGet32(IdxHeader(c.slot) + IFH_FREE_HEAD);
    c.index = kFreeList;
    for (uint32_t steps = 0; block != 0 && !c.ioFailed; ++steps) {
        if (steps >= c.count || !Claim(c, block, "the free list")) return;
        Block b{};
        int r = ReadRaw(c, block, b.data());
        if (r < 0) return;
        if (r > 0) {
            Report(c, IDXCHK_DAMAGE, block, "free block %u lies past the end of the file", block);
            return;
        }
        ++c.rep.freeBlocks;
        if (NodeKind(b.data()) != 0 || NodeFirstChild(b.data()) != 0)
            Report(c, IDXCHK_DAMAGE, block, "free block %u has kind %u firstChild %u", block, NodeKind(b.data()),
                   NodeFirstChild(b.data()));
        block = NodeParent(b.data());
    }
}

}  // namespace

int IDXCheckFile(int slot, IdxCheckReport* report, IdxCheckSink sink, void* ctx) {
    IdxResetErr();
    if (report) *report = IdxCheckReport{};
    if (!IdxSlotOpen(slot)) {
        IdxSetCode(IDXERR_BAD_ARG);
        return -1;
    }
    Check c;
    c.slot = slot;
    c.sink = sink;
    c.ctx = ctx;
    c.count = IdxBlockCount(slot);
    if (c.count == 0 || c.count > IDX_MAX_BLOCKS) {
        Report(c, IDXCHK_DAMAGE, 0, "blockCount %u", c.count);
    } else {
        c.seen.assign(c.count, 0);
        long size = FileSize(IdxHandle(slot));
        if (size < 0) {
            IdxSetErr(IDXERR_READ, FileLastError());
            return -1;
        }
        if (size < static_cast<long>(c.count) * IDX_BLOCK_SIZE)
            Report(c, IDXCHK_DAMAGE, 0, "file of %ld bytes is shorter than its %u blocks", size, c.count);
        for (int i = 0; i < IDX_MAX_INDEXES && !c.ioFailed; ++i)
            if (IdxGet16(IdxDesc(slot, i) + IDD_KEY_LEN) != 0) CheckIndex(c, i);
        CheckFreeList(c);
        for (uint32_t n = 1; n < c.count && !c.ioFailed; ++n)
            if (!c.seen[n]) Report(c, IDXCHK_LEAK, n, "block %u is reached by nothing", n);
    }
    if (report) *report = c.rep;
    if (c.ioFailed) return -1;
    return c.rep.damage > 0 ? 1 : 0;
}
