// ism_append.cpp - records appended to an empty pair in bulk: ISMAppendBegin,
// ISMAppendRec, ISMAppendEnd.
//
// WHY.  An add one at a time inserts its number into IDX_RECNO, whose key is
// the number's four bytes least significant first: one number after the
// next lands in a leaf far from the last one, and over millions of records
// the inserts walk the whole tree again and again.  A pair that is empty
// and has no user index gets, from its adds, exactly the numbers 0, 1, 2,
// ... in turn, so the tree can be made once, at the end, from the count
// alone.
//
// WHAT THE FILE GETS.  Between Begin and End each record goes to its slot
// (the next number) and nothing else is written.  End builds IDX_RECNO
// bottom-up as the mend's builder does (ism_build.cpp): the keys in their
// byte order, the leaves filled left to right with the entries spread
// evenly over as few leaves as hold them, then each level above, a
// separator the largest key of the child on its left; its blocks go after
// the file's last block, written in pieces of about a megabyte, and then
// block 0 with the tree, the record count and the next number.  The file
// is the one the mend would make from the data file (the same trees, block
// for block, where the empty pair had no block but block 0), a valid index
// that check passes, with every read giving what the inserted index gives;
// the inserted tree's half-filled leaves are not made.
//
// FOR WHOM.  A caller that has the pair to itself until End and keeps no
// change log for it: the companion tool's import, into its private copy,
// which it syncs whole and renames into place only after End (and throws
// away when anything fails).  A pair that does not qualify gets the usual
// adds (ISMAppendRec is ISMAddRec then).
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

struct Appending {
    bool on = false;
    int dataHandle = -1;   // the pair it was begun on
    int32_t next = 0;      // the number of the next record
};

std::array<Appending, MAX_ISM_FILES> g_appending{};

Appending* AppendingOn(int handle) {
    if (handle < 0 || handle >= MAX_ISM_FILES) return nullptr;
    Appending& a = g_appending[static_cast<size_t>(handle)];
    if (!a.on) return nullptr;
    IsmFile* f = ism::OpenEntry(handle);
    if (!f || f->dataHandle != a.dataHandle) {
        a = Appending{};   // the handle was closed and given to another pair
        return nullptr;
    }
    return &a;
}

// Splits `count` items into `groups` runs as even as can be (the longer
// runs first, as the mend's builder does): the size of run g, and the run
// that item i falls in.
size_t RunSize(size_t count, size_t groups, size_t g) { return count / groups + (g < count % groups ? 1 : 0); }
size_t RunOf(size_t count, size_t groups, size_t i) {
    const size_t q = count / groups, r = count % groups;
    return i < r * (q + 1) ? i / (q + 1) : r + (i - r * (q + 1)) / q;
}

// The numbers 0..n-1 in the order of their keys (the four bytes least
// significant first, compared as bytes): the lowest byte varies slowest.
// Take gives each in turn, n times.
class KeyOrder {
  public:
    explicit KeyOrder(uint32_t n) : n_(n) {}
    uint32_t Take() {
        const uint32_t v = Prefix(3);
        Step();
        return v;
    }

  private:
    // The number made of bytes 0..k (the higher ones zero).
    uint32_t Prefix(int k) const {
        uint32_t v = 0;
        for (int i = 0; i <= k; ++i) v |= b_[static_cast<size_t>(i)] << (8 * i);
        return v;
    }
    // On to the next number below n in key order: the last byte moves on;
    // one that wrapped, or whose number has passed n (the bytes after it
    // only add), goes back to zero and the byte before it moves on.
    void Step() {
        int k = 3;
        while (k >= 0 && (++b_[static_cast<size_t>(k)] > 0xFF || Prefix(k) >= n_)) b_[static_cast<size_t>(k--)] = 0;
        for (int i = k + 1; i < 4; ++i) b_[static_cast<size_t>(i)] = 0;
    }
    uint32_t n_;
    std::array<uint32_t, 4> b_{};
};

constexpr size_t kPieceBlocks = (size_t{1} << 20) / IDX_BLOCK_SIZE;

// Blocks of one level, written in order from `first`, in pieces.
class LevelWriter {
  public:
    LevelWriter(int fd, uint32_t first) : fd_(fd), next_(first) {}
    uint8_t* NewBlock() {
        if (buf_.size() == kPieceBlocks * IDX_BLOCK_SIZE && !Flush()) return nullptr;
        buf_.resize(buf_.size() + IDX_BLOCK_SIZE, 0);
        return buf_.data() + buf_.size() - IDX_BLOCK_SIZE;
    }
    bool Flush() {
        if (buf_.empty()) return true;
        const int n = static_cast<int>(buf_.size());
        if (FileWriteAt(fd_, next_ * static_cast<uint32_t>(IDX_BLOCK_SIZE), buf_.data(), n) != n) return false;
        next_ += static_cast<uint32_t>(buf_.size() / IDX_BLOCK_SIZE);
        buf_.clear();
        return true;
    }

  private:
    int fd_;
    uint32_t next_;
    std::vector<uint8_t> buf_;
};

void Failed(int idxErr, int sysErr) {
    IDXErr = static_cast<int16_t>(idxErr);
    IDXSysErr = static_cast<int16_t>(sysErr);
    ism::SetIdxErr(ISMERR_INDEX);
}

// Writes IDX_RECNO's tree over the numbers 0..n-1 after the file's last
// block, and block 0 with it.  0, or -1 with ISMERR_INDEX.
int BuildRecNoTree(int slot, uint32_t n) {
    IndexFileSlot hdr{};
    IDXGetHeader(slot, &hdr);
    const uint32_t first = IdxGet32(hdr.header + IFH_BLOCK_COUNT);
    uint8_t* desc = hdr.header + IFH_DESCS + IDX_DESC_SIZE * IDX_RECNO;
    IndexDesc d = IdxDecodeDesc(desc);
    const size_t maxKeys = d.maxKeys ? d.maxKeys : static_cast<size_t>(IdxMaxKeysFor(4));
    const size_t fan = maxKeys + 1;
    constexpr size_t kEntry = 8;   // four bytes of key, four of number

    // The levels' sizes and first blocks, the leaves first.
    std::vector<size_t> sizes{(n + maxKeys - 1) / maxKeys};
    while (sizes.back() > 1) sizes.push_back((sizes.back() + fan - 1) / fan);
    std::vector<uint32_t> start{first};
    uint64_t total = 0;
    for (size_t s : sizes) total += s;
    if (uint64_t{first} + total > IDX_MAX_BLOCKS) {
        Failed(IDXERR_WRITE, EFBIG);
        return -1;
    }
    for (size_t k = 1; k < sizes.size(); ++k) start.push_back(start[k - 1] + static_cast<uint32_t>(sizes[k - 1]));
    const int fd = IDXFileFd(slot);
    // The links every node of level k has: its parent, its neighbours.
    auto link = [&](uint8_t* p, size_t k, size_t i) {
        const uint32_t b = start[k] + static_cast<uint32_t>(i);
        if (k + 1 < sizes.size())
            IdxPut32(p + IDN_PARENT, start[k + 1] + static_cast<uint32_t>(RunOf(sizes[k], sizes[k + 1], i)));
        IdxPut32(p + IDN_PREV, i ? b - 1 : 0);
        IdxPut32(p + IDN_NEXT, i + 1 < sizes[k] ? b + 1 : 0);
    };

    // The leaves, and the largest key below each node of the level just made.
    std::vector<uint32_t> last(sizes[0]);
    {
        KeyOrder order(n);
        LevelWriter out(fd, start[0]);
        for (size_t g = 0; g < sizes[0]; ++g) {
            uint8_t* p = out.NewBlock();
            if (!p) {
                Failed(IDXERR_WRITE, FileLastError());
                return -1;
            }
            const size_t cnt = RunSize(n, sizes[0], g);
            IdxPut16(p + IDN_KIND, IDX_KIND_LEAF);
            IdxPut16(p + IDN_COUNT, static_cast<uint16_t>(cnt));
            link(p, 0, g);
            uint32_t num = 0;
            for (size_t j = 0; j < cnt; ++j) {
                num = order.Take();
                uint8_t* ent = p + IDN_ENTRIES + j * kEntry;
                IdxPut32(ent, num);       // the key: the number, least significant byte first
                IdxPut32(ent + 4, num);   // the record
            }
            last[g] = num;
        }
        if (!out.Flush()) {
            Failed(IDXERR_WRITE, FileLastError());
            return -1;
        }
    }
    for (size_t k = 1; k < sizes.size(); ++k) {
        LevelWriter out(fd, start[k]);
        std::vector<uint32_t> up(sizes[k]);
        size_t c = 0;
        for (size_t g = 0; g < sizes[k]; ++g) {
            uint8_t* p = out.NewBlock();
            if (!p) {
                Failed(IDXERR_WRITE, FileLastError());
                return -1;
            }
            const size_t cnt = RunSize(sizes[k - 1], sizes[k], g);
            IdxPut16(p + IDN_KIND, IDX_KIND_INTERIOR);
            IdxPut16(p + IDN_COUNT, static_cast<uint16_t>(cnt - 1));
            IdxPut32(p + IDN_FIRST_CHILD, start[k - 1] + static_cast<uint32_t>(c));
            link(p, k, g);
            for (size_t j = 0; j + 1 < cnt; ++j) {
                uint8_t* ent = p + IDN_ENTRIES + j * kEntry;
                IdxPut32(ent, last[c + j]);
                IdxPut32(ent + 4, start[k - 1] + static_cast<uint32_t>(c + j + 1));
            }
            c += cnt;
            up[g] = last[c - 1];
        }
        if (!out.Flush()) {
            Failed(IDXERR_WRITE, FileLastError());
            return -1;
        }
        last = std::move(up);
    }

    d.root = start.back();
    d.firstLeaf = start[0];
    d.lastLeaf = start[0] + static_cast<uint32_t>(sizes[0]) - 1;
    d.curBlock = 0;
    IdxEncodeDesc(d, desc);
    IdxPut32(hdr.header + IFH_BLOCK_COUNT, first + static_cast<uint32_t>(total));
    IdxPut16(hdr.header + IFH_REC_COUNT, static_cast<uint16_t>(n));
    IdxPut32(hdr.header + IFH_NEXT_REC_NO, n);
    if (IDXPutHeader(slot, &hdr) != 0) {
        Failed(IDXERR_WRITE, IDXSysErr);
        return -1;
    }
    return 0;
}

}  // namespace

int ISMAppendBegin(int handle) {
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    Appending& a = g_appending[static_cast<size_t>(handle)];
    a = Appending{};
    if (f->reader || IDXRecCount(slot) != 0 || IDXNextRecNo(slot) != 0) return 0;
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        IndexDesc d = ism::Desc(slot, i);
        if (d.root != 0) return 0;   // a tree with a block: not empty
        if (i > IDX_SPARE && d.keyLen != 0) return 0;   // a user index
        if (i == IDX_SPARE && d.keyLen != 0 && !(d.keyLen == 4 && d.keyOffset == 0 && d.unique)) return 0;
    }
    if (ism::DataSize(handle) != 0) return 0;   // slots the index does not know
    a.on = true;
    a.dataHandle = f->dataHandle;
    return 1;
}

int ISMAppendRec(int handle, const void* rec, int32_t* recNo) {
    Appending* a = AppendingOn(handle);
    if (!a) return ISMAddRec(handle, rec, recNo);
    *recNo = -1;
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    if (a->next == INT32_MAX) {
        ISMErr = ISMERR_WRITE;
        ISMSysErr = EFBIG;
        return -1;
    }
    if (ISMWriteSlot(f->dataHandle, rec, a->next, recLen) != 0) {
        ISMErr = ISMERR_WRITE;
        return -1;
    }
    *recNo = a->next++;
    return 0;
}

int ISMAppendEnd(int handle) {
    Appending* a = AppendingOn(handle);
    if (!a) return 0;
    const uint32_t n = static_cast<uint32_t>(a->next);
    *a = Appending{};
    auto [f, slot, recLen] = ism::Begin(handle);
    if (!f) return -1;
    return n == 0 ? 0 : BuildRecNoTree(slot, n);
}
