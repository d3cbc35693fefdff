// ism_build.cpp - the index derived from the data file alone: ISMRecoverIndex
// puts it in place of a pair's index, ISMDeriveIndexRead makes a reader's own.
//
// THE DATA FILE IS THE TRUTH.  Every whole slot that is not all zero bytes
// is a live record under its own number; every zero slot is a free number;
// nextRecNo is the number of whole slots; recCount the live count.  Nothing
// else is needed to make IDX_FREE, IDX_RECNO and every user index again, so
// a pair whose index lags behind its data file (a crash, a power cut that
// lost index blocks, an old index copied back) loses no record.  The user
// indexes come from the old index's block 0 when it can still be read (a
// descriptor that does not fit the record, or a unique one whose key two
// records share, is left out and named in the result).
//
// BUILDING.  The trees are built bottom-up from sorted keys, not by one
// insertion each: the leaves are filled left to right (the entries spread
// evenly over as few leaves as hold them), then each level above, until one
// node remains.  A separator is the largest key of the child on its left.
// Equal keys of a non-unique index stand in descending record number, the
// order one insertion after another in ascending number would give.  The
// whole file is made in memory and written in large pieces.  The keys are
// sorted by radix on their first eight bytes; only keys that agree there
// are compared further.
//
// WRITE ORDER, chosen so that a crash at any point leaves one whole index
// file under the name:
//   1. NAME.IDX.new is written, synced and (for rebuild) checked; a stale
//      one is removed first;
//   2. an incomplete last slot is copied to NAME.DAT.partial (a new name,
//      synced), so its bytes are kept;
//   3. the old index gets a second name, NAME.IDX.bak (a copy where the
//      file system refuses links);
//   4. NAME.IDX.new is renamed over NAME.IDX and the directory synced: only
//      then does the new index count;
//   5. the data file is cut back to whole slots and synced.
// A crash before 4 leaves the old index in place (and the next open mends
// it again); after 4 and before 5 the new index is whole and the data file
// still ends in the piece of a slot, which the next open notices and mends.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "isam/ism_internal.h"
#include "platform/platform.h"

namespace {

using ism::AllZero;

bool IsStandard(const IndexDesc& d) { return d.keyLen == 4 && d.keyOffset == 0 && d.unique != 0; }

// ---------------------------------------------------------- the scan ---

struct Scan {
    long size = 0;
    long slots = 0;
    int partial = 0;
    std::vector<uint8_t> live;   // per whole slot: 1 record, 0 zeros
};

// Calls fn(first, count, bytes) for the whole slots of the data file in
// pieces of about a megabyte.  False with sysErr set when a read fails.
template <typename Fn>
bool ForEachPiece(int fd, int recLen, long slots, int& sysErr, Fn fn) {
    const long chunkSlots = std::max(1L, (1L << 20) / recLen);
    std::vector<uint8_t> buf(static_cast<size_t>(std::min(chunkSlots, std::max(slots, 1L)) * recLen));
    for (long first = 0; first < slots; first += chunkSlots) {
        long count = std::min(chunkSlots, slots - first);
        int want = static_cast<int>(count * recLen);
        if (FileReadAt(fd, static_cast<uint32_t>(first * recLen), buf.data(), want) != want) {
            sysErr = FileLastError() ? FileLastError() : EIO;
            return false;
        }
        fn(first, count, buf.data());
    }
    return true;
}

// Reads the data file: its size and which whole slots hold a record.
bool ScanData(int fd, int recLen, Scan& s, int& sysErr) {
    long size = FileSize(fd);
    if (size < 0 || size > 0xFFFFFFFFL) {
        sysErr = size < 0 ? FileLastError() : EFBIG;
        return false;
    }
    s.size = size;
    s.slots = size / recLen;
    s.partial = static_cast<int>(size % recLen);
    s.live.assign(static_cast<size_t>(s.slots), 0);
    return ForEachPiece(fd, recLen, s.slots, sysErr, [&](long first, long count, const uint8_t* bytes) {
        for (long i = 0; i < count; ++i)
            s.live[static_cast<size_t>(first + i)] = AllZero(bytes + i * recLen, recLen) ? 0 : 1;
    });
}

// ------------------------------------------------------ the old index ---

// Which descriptors the new file gets: 0..2 always standard; 3 as it was
// (standard, free or a user index); 4..15 the user indexes that fit.
void PlanDescriptors(const IndexFileHeader* old, int recLen, IsmRecoverResult& res,
                     std::array<IndexDesc, IDX_MAX_INDEXES>& plan, std::array<bool, IDX_MAX_INDEXES>& user) {
    plan.fill(IndexDesc{});
    user.fill(false);
    IndexDesc standard{};
    standard.keyLen = 4;
    standard.maxKeys = static_cast<uint16_t>(IdxMaxKeysFor(4));
    standard.unique = 1;
    for (int i = 0; i <= IDX_SPARE; ++i) plan[static_cast<size_t>(i)] = standard;
    if (!old) return;
    for (int i = IDX_SPARE; i < IDX_MAX_INDEXES; ++i) {
        const IndexDesc& d = old->descs[i];
        auto u = static_cast<size_t>(i);
        if (i == IDX_SPARE && IsStandard(d)) continue;
        if (d.keyLen == 0) {
            plan[u] = IndexDesc{};
        } else if (d.keyLen <= IDX_MAX_KEY_LEN && d.keyOffset + d.keyLen <= recLen) {
            IndexDesc n{};
            n.keyLen = d.keyLen;
            n.keyOffset = d.keyOffset;
            n.maxKeys = static_cast<uint16_t>(IdxMaxKeysFor(d.keyLen));
            n.unique = d.unique ? 1 : 0;
            plan[u] = n;
            user[u] = true;
        } else {
            res.notes.push_back({ISMNOTE_UNFIT_INDEX, i, d.keyLen, d.keyOffset, -1, -1});
            if (i != IDX_SPARE) plan[u] = IndexDesc{};
        }
    }
}

// --------------------------------------------------------- the trees ---

// The file being made: block 0 first, then the nodes, all in memory.  A
// tree added to a file that has blocks already (ISMAddIndex) is made with
// its first node numbered `base` and held right after block 0's place.
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(IDX_BLOCK_SIZE, 0);
    uint32_t base = 1;
    uint32_t blocks = 1;
    uint8_t* Block(uint32_t n) {
        return bytes.data() + static_cast<size_t>(n == 0 ? 0 : n - base + 1) * IDX_BLOCK_SIZE;
    }
    uint32_t NewBlock() {
        bytes.resize(bytes.size() + IDX_BLOCK_SIZE, 0);
        return blocks++;
    }
};

// Sorted entries of one index: keys side by side (k bytes each) and the
// record number of each.
struct Entries {
    int k = 0;
    std::vector<uint8_t> keys;
    std::vector<int32_t> recs;
    size_t size() const { return recs.size(); }
    const uint8_t* Key(size_t i) const { return keys.data() + i * static_cast<size_t>(k); }
};

// An item of a sort: a key of up to eight bytes as one number, and where
// it came from.
struct SortItem {
    uint64_t head;
    uint32_t at;
};

// Sorts items by head, stably (least significant byte first, a pass per
// byte; a byte that is the same in every item costs no pass).  Linear in
// the items, which at a million entries is several times faster than a
// comparison sort.
void RadixSort(std::vector<SortItem>& items, int bytes) {
    std::vector<SortItem> other(items.size());
    for (int b = 0; b < bytes; ++b) {
        const int shift = 8 * b;
        std::array<size_t, 257> at{};
        for (const SortItem& it : items) ++at[((it.head >> shift) & 0xFF) + 1];
        if (std::find(at.begin() + 1, at.end(), items.size()) != at.end()) continue;
        for (size_t i = 1; i < at.size(); ++i) at[i] += at[i - 1];
        for (const SortItem& it : items) other[at[(it.head >> shift) & 0xFF]++] = it;
        items.swap(other);
    }
}

// The entries of a standard index for the given numbers (ascending), in key
// order: the key is the number's 4 bytes least significant first, compared
// as bytes, which is the order of the byte-swapped number.
Entries NumberEntries(const std::vector<int32_t>& nums) {
    std::vector<SortItem> order(nums.size());
    for (size_t i = 0; i < nums.size(); ++i)
        order[i] = {__builtin_bswap32(static_cast<uint32_t>(nums[i])), static_cast<uint32_t>(i)};
    RadixSort(order, 4);
    Entries e;
    e.k = 4;
    e.keys.resize(nums.size() * 4);
    e.recs.resize(nums.size());
    for (size_t i = 0; i < order.size(); ++i) {
        int32_t n = nums[order[i].at];
        IdxPut32(e.keys.data() + i * 4, static_cast<uint32_t>(n));
        e.recs[i] = n;
    }
    return e;
}

struct Tree {
    uint32_t root = 0, firstLeaf = 0, lastLeaf = 0;
};

// Splits `count` items into `groups` runs as even as can be; the size of
// run g.
size_t RunSize(size_t count, size_t groups, size_t g) { return count / groups + (g < count % groups ? 1 : 0); }

// The blocks BuildTree takes for n entries.
size_t TreeBlocks(size_t n, int maxKeys) {
    if (n == 0) return 0;
    size_t level = (n + static_cast<size_t>(maxKeys) - 1) / static_cast<size_t>(maxKeys), total = level;
    for (const size_t fan = static_cast<size_t>(maxKeys) + 1; level > 1; total += level) level = (level + fan - 1) / fan;
    return total;
}

// Builds one tree bottom-up.  An empty index has no blocks.
Tree BuildTree(Image& img, const Entries& e, int maxKeys) {
    Tree t;
    size_t n = e.size();
    if (n == 0) return t;
    const size_t entryLen = static_cast<size_t>(e.k) + 4;
    struct Node {
        uint32_t block;
        size_t lastEntry;   // index of the largest key below it
    };
    std::vector<Node> level;
    size_t leaves = (n + static_cast<size_t>(maxKeys) - 1) / static_cast<size_t>(maxKeys);
    size_t at = 0;
    for (size_t g = 0; g < leaves; ++g) {
        size_t cnt = RunSize(n, leaves, g);
        uint32_t b = img.NewBlock();
        uint8_t* p = img.Block(b);
        IdxPut16(p + IDN_KIND, IDX_KIND_LEAF);
        IdxPut16(p + IDN_COUNT, static_cast<uint16_t>(cnt));
        for (size_t j = 0; j < cnt; ++j) {
            uint8_t* ent = p + IDN_ENTRIES + j * entryLen;
            std::memcpy(ent, e.Key(at + j), static_cast<size_t>(e.k));
            IdxPut32(ent + e.k, static_cast<uint32_t>(e.recs[at + j]));
        }
        at += cnt;
        level.push_back({b, at - 1});
    }
    t.firstLeaf = level.front().block;
    t.lastLeaf = level.back().block;
    for (;;) {
        for (size_t i = 0; i < level.size(); ++i) {
            uint8_t* p = img.Block(level[i].block);
            IdxPut32(p + IDN_PREV, i ? level[i - 1].block : 0);
            IdxPut32(p + IDN_NEXT, i + 1 < level.size() ? level[i + 1].block : 0);
        }
        if (level.size() == 1) break;
        const size_t fan = static_cast<size_t>(maxKeys) + 1;
        size_t parents = (level.size() + fan - 1) / fan;
        std::vector<Node> up;
        size_t c = 0;
        for (size_t g = 0; g < parents; ++g) {
            size_t cnt = RunSize(level.size(), parents, g);
            uint32_t b = img.NewBlock();
            uint8_t* p = img.Block(b);
            IdxPut16(p + IDN_KIND, IDX_KIND_INTERIOR);
            IdxPut16(p + IDN_COUNT, static_cast<uint16_t>(cnt - 1));
            IdxPut32(p + IDN_FIRST_CHILD, level[c].block);
            for (size_t j = 0; j + 1 < cnt; ++j) {
                uint8_t* ent = p + IDN_ENTRIES + j * entryLen;
                std::memcpy(ent, e.Key(level[c + j].lastEntry), static_cast<size_t>(e.k));
                IdxPut32(ent + e.k, level[c + j + 1].block);
            }
            for (size_t j = 0; j < cnt; ++j) IdxPut32(img.Block(level[c + j].block) + IDN_PARENT, b);
            c += cnt;
            up.push_back({b, level[c - 1].lastEntry});
        }
        level = std::move(up);
    }
    t.root = level.front().block;
    return t;
}

// Sorts the entries of one index by key, equal keys in descending record
// number (the entries come in ascending number).  First by the key's first
// eight bytes as one number (most significant first, the order memcmp
// gives) and the number, which touches no key bytes; then each run whose
// first eight bytes agree is put in order by the rest of the key, stably,
// so that the numbers stay descending among equal keys.
void SortEntries(Entries& e) {
    const size_t k = static_cast<size_t>(e.k), n = e.size();
    // Fed in descending number, so that the stable sort leaves equal heads
    // in descending number.
    std::vector<SortItem> order(n);
    for (size_t i = 0; i < n; ++i) {
        uint64_t head = 0;
        const uint8_t* key = e.Key(n - 1 - i);
        for (size_t b = 0; b < 8; ++b) head = head << 8 | (b < k ? key[b] : 0u);
        order[i] = {head, static_cast<uint32_t>(n - 1 - i)};
    }
    RadixSort(order, 8);
    if (k > 8) {
        const uint8_t* keys = e.keys.data();
        auto byTail = [&](const SortItem& a, const SortItem& b) {
            return std::memcmp(keys + a.at * k + 8, keys + b.at * k + 8, k - 8) < 0;
        };
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && order[j].head == order[i].head) ++j;
            auto first = order.begin() + static_cast<long>(i), last = order.begin() + static_cast<long>(j);
            if (j - i > 1 && !std::is_sorted(first, last, byTail)) std::stable_sort(first, last, byTail);
            i = j;
        }
    }
    Entries sorted;
    sorted.k = e.k;
    sorted.keys.resize(e.keys.size());
    sorted.recs.resize(n);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(sorted.keys.data() + i * k, e.Key(order[i].at), k);
        sorted.recs[i] = e.recs[order[i].at];
    }
    e = std::move(sorted);
}

// Sorts each of the lists at the same time, one thread each where the
// system gives one (in this thread where it does not).
void SortAll(std::vector<Entries>& lists) {
    std::vector<std::future<void>> jobs;
    for (Entries& e : lists) {
        try {
            jobs.push_back(std::async(std::launch::async, [&e] { SortEntries(e); }));
        } catch (const std::system_error&) {
            SortEntries(e);
        }
    }
    for (std::future<void>& j : jobs) j.get();
}

// The entries of the user indexes `descs` over the live records, each
// sorted as SortEntries says; the data file is read once for all of them.
bool UserEntries(int fd, int recLen, const Scan& s, const std::vector<int32_t>& liveNums,
                 const std::vector<IndexDesc>& descs, std::vector<Entries>& out, int& sysErr) {
    out.assign(descs.size(), Entries{});
    for (size_t u = 0; u < descs.size(); ++u) {
        out[u].k = descs[u].keyLen;
        out[u].keys.reserve(liveNums.size() * descs[u].keyLen);
        out[u].recs = liveNums;
    }
    bool read = ForEachPiece(fd, recLen, s.slots, sysErr, [&](long first, long count, const uint8_t* bytes) {
        for (long i = 0; i < count; ++i) {
            if (!s.live[static_cast<size_t>(first + i)]) continue;
            for (size_t u = 0; u < descs.size(); ++u) {
                const uint8_t* key = bytes + i * recLen + descs[u].keyOffset;
                out[u].keys.insert(out[u].keys.end(), key, key + descs[u].keyLen);
            }
        }
    });
    if (!read) return false;
    SortAll(out);
    return true;
}

// In a unique index, the two lowest numbers of the equal-key run whose
// second number is lowest (the first repeat met in number order); false
// when every key is once only.
bool FirstRepeat(const Entries& e, int32_t& a, int32_t& b) {
    bool found = false;
    const size_t k = static_cast<size_t>(e.k);
    for (size_t i = 0; i < e.size();) {
        size_t j = i + 1;
        while (j < e.size() && std::memcmp(e.Key(i), e.Key(j), k) == 0) ++j;
        if (j - i >= 2) {
            // descending numbers: the two lowest are the last two
            int32_t lo = e.recs[j - 1], second = e.recs[j - 2];
            if (!found || second < b) {
                a = lo;
                b = second;
                found = true;
            }
        }
        i = j;
    }
    return found;
}

void PutDesc(uint8_t* block0, int i, const IndexDesc& d) { IdxEncodeDesc(d, block0 + IFH_DESCS + IDX_DESC_SIZE * i); }

// ------------------------------------------------------------ writing ---

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    constexpr size_t kPiece = 1u << 20;
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
        int n = static_cast<int>(std::min(kPiece, bytes.size() - at));
        if (FileWriteAt(fd, static_cast<uint32_t>(at), bytes.data() + at, n) != n) return false;
    }
    return true;
}

int Fail(IsmRecoverResult& res, int stage, int sysErr) {
    res.stage = stage;
    res.sysErr = sysErr;
    return -1;
}

// Copies `from` to the new name `to` and syncs it.
bool CopyFile(const std::string& from, const std::string& to) {
    int in = FileOpenRead(from.c_str());
    if (in < 0) return false;
    int out = FileCreate(to.c_str());
    bool ok = out >= 0 && ism::CopyBytes(in, out) && FileSync(out) == 0;
    int err = FileLastError();
    FileClose(in);
    if (out >= 0 && FileClose(out) != 0) ok = false;
    if (!ok && out >= 0) FileDelete(to.c_str());
    errno = err;
    return ok;
}

// Keeps the old index as the backup: a second name for the same file where
// the file system allows it, else a copy.
bool KeepBackup(const std::string& idx, const std::string& bak) {
    if (FileDelete(bak.c_str()) != 0 && FileLastError() != ENOENT) return false;
    return FileLink(idx.c_str(), bak.c_str()) == 0 || CopyFile(idx, bak);
}

// Writes the bytes of an incomplete last slot to NAME.DAT.partial: under
// NAME.DAT.partial.new first, synced, then renamed over the name, so that
// one such file is kept, the newest, and an older one goes only once the
// new one is on the disk.  The numbered ones an older version left
// (NAME.DAT.partial.1 to .99) go then too.  Nothing here follows a link or
// removes anything but a regular file (ISMOpen refuses a pair with
// anything else under these names).
bool SaveTail(int fd, const Scan& s, const std::string& dat, std::string& name) {
    std::vector<uint8_t> tail(static_cast<size_t>(s.partial));
    if (FileReadAt(fd, static_cast<uint32_t>(s.size - s.partial), tail.data(), s.partial) != s.partial) return false;
    name = dat + ".partial";
    const std::string fresh = name + ".new";
    if (!FileKindProblem(fresh.c_str())) FileDelete(fresh.c_str());   // left by a mend cut short
    int out = FileCreate(fresh.c_str());
    if (out < 0) return false;
    bool ok = FileWriteAt(out, 0, tail.data(), s.partial) == s.partial && FileSync(out) == 0;
    if (FileClose(out) != 0 || !ok || FileRename(fresh.c_str(), name.c_str()) != 0) {
        FileDelete(fresh.c_str());   // a failed delete leaves the first error to tell
        return false;
    }
    for (int k = 1; k < 100; ++k) {
        const std::string older = name + "." + std::to_string(k);
        if (FileExists(older.c_str()) && !FileKindProblem(older.c_str())) FileDelete(older.c_str());
    }
    return true;
}

// Checks the new file through the index layer: every tree whole, no leaks.
// When not, `why` says what was found, or the index layer's failure.
bool ChecksWhole(const std::string& path, std::string& why, int& sysErr) {
    int slot = IDXOpen(path.c_str());
    IdxCheckReport rep{};
    bool ok = slot >= 0 && IDXCheckFile(slot, &rep) == 0 && rep.leaks == 0;
    if (!ok) {
        sysErr = IDXSysErr;
        why = rep.firstDamage[0] ? rep.firstDamage : "index code " + std::to_string(IDXErr);
        if (!rep.firstDamage[0] && IDXSysErr) why += std::string(", ") + std::strerror(IDXSysErr);
    }
    if (slot >= 0) IDXClose(slot);
    return ok;
}

}  // namespace

// --------------------------------------------------------- recovery ---

namespace {

// The new index file as an image in memory, from the data file and the old
// index's block 0 (or `descs`).  0, or -1 with res.stage saying why.
int BuildIndexImage(int dataFd, const std::string& idx, int recLen, IsmRecoverResult& res,
                    const IndexFileHeader* descs, Scan& s, Image& img) {
    res = IsmRecoverResult{};
    if (recLen <= 0 || recLen > 0xFFFF) return Fail(res, ISMREC_READ_DATA, EINVAL);

    int sysErr = 0;
    if (!ScanData(dataFd, recLen, s, sysErr)) return Fail(res, ISMREC_READ_DATA, sysErr);
    res.slots = s.slots;
    res.partial = s.partial;
    res.live = static_cast<long>(std::count(s.live.begin(), s.live.end(), 1));
    if (s.slots > INT32_MAX) return Fail(res, ISMREC_TOO_MANY_SLOTS, EFBIG);

    // What the old block 0 still tells.  A read the system refuses stops
    // everything: the user indexes of a sound file must not be forgotten
    // because of a passing read error.
    IndexFileHeader oldHeader{};
    bool headerRead = false;
    res.oldExists = FileExists(idx.c_str());
    // The journal's identity stays with the pair (isam.h, IDENTITY): a mend
    // in a session keeps the journal it writes to its own.
    ism::Identity id;
    if (descs) {
        oldHeader = *descs;
        headerRead = true;
        res.oldRecLen = descs->recLen;
        if (res.oldExists && ism::ReadIdentity(idx, &id) != 0) return Fail(res, ISMREC_READ_INDEX, FileLastError());
    } else if (res.oldExists) {
        int fd = FileOpenRead(idx.c_str());
        std::array<uint8_t, IDX_BLOCK_SIZE> b0{};
        int got = fd >= 0 ? FileReadAt(fd, 0, b0.data(), IDX_BLOCK_SIZE) : -1;
        int err = FileLastError();
        if (fd >= 0) FileClose(fd);
        if (got < 0) return Fail(res, ISMREC_READ_INDEX, err);
        if (got == IDX_BLOCK_SIZE) {
            headerRead = true;
            IdxDecodeHeader(b0.data(), &oldHeader);
            id.pairId = IdxGet32(b0.data() + ISM_IFH_PAIR_ID);
            id.runId = IdxGet32(b0.data() + ISM_IFH_RUN_ID);
            res.oldRecLen = oldHeader.recLen;
        } else {
            res.notes.push_back({ISMNOTE_HEADER_UNREADABLE, -1, 0, 0, -1, -1});
        }
    }

    std::array<IndexDesc, IDX_MAX_INDEXES> plan{};
    std::array<bool, IDX_MAX_INDEXES> user{};
    PlanDescriptors(headerRead ? &oldHeader : nullptr, recLen, res, plan, user);

    std::vector<int32_t> liveNums, freeNums;
    liveNums.reserve(static_cast<size_t>(res.live));
    freeNums.reserve(static_cast<size_t>(s.slots - res.live));
    for (long n = 0; n < s.slots; ++n) (s.live[static_cast<size_t>(n)] ? liveNums : freeNums).push_back(static_cast<int32_t>(n));

    std::vector<IndexDesc> userDescs;
    for (int i = IDX_SPARE; i < IDX_MAX_INDEXES; ++i)
        if (user[static_cast<size_t>(i)]) userDescs.push_back(plan[static_cast<size_t>(i)]);
    std::vector<Entries> userEntries;
    if (!UserEntries(dataFd, recLen, s, liveNums, userDescs, userEntries, sysErr))
        return Fail(res, ISMREC_READ_DATA, sysErr);

    Entries freeEntries = NumberEntries(freeNums), liveEntries = NumberEntries(liveNums);
    size_t blocks = 1 + TreeBlocks(freeEntries.size(), IdxMaxKeysFor(4)) + TreeBlocks(liveEntries.size(), IdxMaxKeysFor(4));
    for (size_t u = 0; u < userDescs.size(); ++u) blocks += TreeBlocks(userEntries[u].size(), userDescs[u].maxKeys);
    if (blocks > IDX_MAX_BLOCKS) return Fail(res, ISMREC_MAKE_NEW, EFBIG);
    img = Image{};
    img.bytes.reserve(blocks * IDX_BLOCK_SIZE);
    std::array<Tree, IDX_MAX_INDEXES> trees{};
    trees[IDX_FREE] = BuildTree(img, freeEntries, IdxMaxKeysFor(4));
    trees[IDX_RECNO] = BuildTree(img, liveEntries, IdxMaxKeysFor(4));
    for (int i = IDX_SPARE, next = 0; i < IDX_MAX_INDEXES; ++i) {
        auto u = static_cast<size_t>(i);
        if (!user[u]) continue;
        const Entries& e = userEntries[static_cast<size_t>(next++)];
        int32_t a = -1, b = -1;
        if (plan[u].unique && FirstRepeat(e, a, b)) {
            res.notes.push_back({ISMNOTE_REPEATED_KEY, i, plan[u].keyLen, plan[u].keyOffset, a, b});
            plan[u] = IndexDesc{};
            user[u] = false;
            continue;
        }
        trees[u] = BuildTree(img, e, plan[u].maxKeys);
    }
    if (img.blocks > IDX_MAX_BLOCKS) return Fail(res, ISMREC_MAKE_NEW, EFBIG);

    uint8_t* h = img.Block(0);
    IdxPut32(h + IFH_FREE_HEAD, 0);
    IdxPut32(h + IFH_BLOCK_COUNT, img.blocks);
    IdxPut16(h + IFH_REC_LEN, static_cast<uint16_t>(recLen));
    IdxPut16(h + IFH_REC_COUNT, static_cast<uint16_t>(res.live));
    IdxPut32(h + IFH_NEXT_REC_NO, static_cast<uint32_t>(s.slots));
    IdxPut32(h + ISM_IFH_PAIR_ID, id.pairId);
    IdxPut32(h + ISM_IFH_RUN_ID, id.runId);
    // The kind of record stays the pair's: a mend never changes it.  A
    // block 0 that names no length of its records (zeros, or none at all)
    // names no kind either: the data file tells it then.
    IdxPut32(h + IFH_KIND_TAG, headerRead && oldHeader.recLen == recLen ? oldHeader.kindTag
                                                                        : ism::KindTagFromData(dataFd, recLen));
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        IndexDesc d = plan[static_cast<size_t>(i)];
        if (d.keyLen) {
            const Tree& t = trees[static_cast<size_t>(i)];
            d.root = t.root;
            d.firstLeaf = t.firstLeaf;
            d.lastLeaf = t.lastLeaf;
        }
        PutDesc(h, i, d);
    }
    return 0;
}

}  // namespace

int ISMRecoverIndex(int dataFd, const char* datPath, const char* idxPath, int recLen, IsmRecoverResult* out,
                    const IndexFileHeader* descs, bool checkNew) {
    IsmRecoverResult& res = *out;
    const std::string dat = datPath, idx = idxPath;
    Scan s;
    Image img;
    if (BuildIndexImage(dataFd, idx, recLen, res, descs, s, img) != 0) return -1;

    // 1. The new file, whole and synced, under its own name.
    const std::string fresh = idx + ".new";
    FileDelete(fresh.c_str());   // left by a recovery cut short; the lock says none is running
    int fd = FileCreate(fresh.c_str());
    if (fd < 0) return Fail(res, ISMREC_CREATE_NEW, FileLastError());
    bool ok = WriteAll(fd, img.bytes);
    int err = FileLastError();
    ok = ok && FileSync(fd) == 0;
    if (ok) err = 0;
    else if (!err) err = FileLastError();
    if (FileClose(fd) != 0 && ok) {
        ok = false;
        err = FileLastError();
    }
    if (!ok) {
        FileDelete(fresh.c_str());
        return Fail(res, ISMREC_WRITE_NEW, err);
    }
    img = Image{};
    if (checkNew && !ChecksWhole(fresh, res.firstDamage, err)) {
        FileDelete(fresh.c_str());
        return Fail(res, ISMREC_CHECK_NEW, err);
    }

    // 2. The bytes of an incomplete last slot are kept.
    if (s.partial && !SaveTail(dataFd, s, dat, res.partialFile)) {
        err = FileLastError();
        FileDelete(fresh.c_str());
        return Fail(res, ISMREC_KEEP_TAIL, err);
    }
    // 3. The old index stays as the backup.
    if (res.oldExists && !KeepBackup(idx, idx + ".bak")) {
        err = FileLastError();
        FileDelete(fresh.c_str());
        return Fail(res, ISMREC_KEEP_BACKUP, err);
    }
    res.backupKept = res.oldExists;
    // 4. The new index counts once the rename is in the synced directory.
    if (FileRename(fresh.c_str(), idx.c_str()) != 0) {
        err = FileLastError();
        FileDelete(fresh.c_str());
        return Fail(res, ISMREC_RENAME, err);
    }
    if (FileSyncDir(idx.c_str()) != 0) return Fail(res, ISMREC_SYNC_DIR, FileLastError());
    // 5. The data file holds whole slots only.
    if (s.partial) {
        if (FileTruncate(dataFd, s.slots * recLen) != 0 || FileSync(dataFd) != 0)
            return Fail(res, ISMREC_CUT_DATA, FileLastError());
    }
    return 0;
}

int ISMDeriveIndexRead(int dataFd, const char* idxPath, int recLen, IsmRecoverResult* out,
                       const IndexFileHeader* descs) {
    IsmRecoverResult& res = *out;
    Scan s;
    Image img;
    if (BuildIndexImage(dataFd, idxPath, recLen, res, descs, s, img) != 0) return -1;
    // A file with no name (FileCreateTemp): no other user can see or plant
    // it, and no end of this process leaves it behind.
    int fd = FileCreateTemp();
    if (fd < 0) return Fail(res, ISMREC_CREATE_NEW, FileLastError());
    const bool ok = WriteAll(fd, img.bytes);
    int err = FileLastError();
    img = Image{};
    const int readFd = ok ? FileReopenRead(fd) : -1;
    if (ok && readFd < 0) err = FileLastError();
    FileClose(fd);
    if (readFd < 0) return Fail(res, ISMREC_WRITE_NEW, err);
    const int slot = IDXOpenReadFd(readFd);
    if (slot < 0) Fail(res, ISMREC_CHECK_NEW, IDXSysErr);
    return slot;
}

bool ism::BuildUserTree(int k, std::vector<uint8_t> keys, std::vector<int32_t> recs, bool unique,
                        uint32_t firstBlock, BuiltTree& out) {
    Entries e;
    e.k = k;
    e.keys = std::move(keys);
    e.recs = std::move(recs);
    // Equal keys end in the reverse of the order they came in (SortEntries
    // keeps reversed input order among them): that of one insertion after
    // another in that order.
    SortEntries(e);
    for (size_t i = 1; unique && i < e.size(); ++i)
        if (std::memcmp(e.Key(i - 1), e.Key(i), static_cast<size_t>(k)) == 0) return false;
    // The nodes only, firstBlock at byte 0: no block 0 in front (Block(n)
    // is (n - base + 1) blocks in, 0 for firstBlock with base one past it),
    // so nothing is moved after the build; and room for every node made
    // once, as the tree's size follows from the count, so that the image
    // is not copied as it grows (with long keys, few to a node, it is many
    // times the keys' own bytes).
    const size_t maxKeys = static_cast<size_t>(IdxMaxKeysFor(k));
    size_t nodes = 0;
    for (size_t level = (e.size() + maxKeys - 1) / maxKeys; level > 0; level = (level + maxKeys) / (maxKeys + 1)) {
        nodes += level;
        if (level == 1) break;
    }
    Image img;
    img.bytes.clear();
    img.bytes.reserve(nodes * IDX_BLOCK_SIZE);
    img.base = firstBlock + 1;
    img.blocks = firstBlock;
    Tree t = BuildTree(img, e, static_cast<int>(maxKeys));
    out.root = t.root;
    out.firstLeaf = t.firstLeaf;
    out.lastLeaf = t.lastLeaf;
    out.blocks = img.blocks - firstBlock;
    out.bytes = std::move(img.bytes);
    return true;
}

bool ism::KeyRepeats(int dataFd, int recLen, const IndexFileHeader& h, int32_t recNo) {
    if (recLen <= 0 || recNo < 0) return false;
    std::vector<uint8_t> rec(static_cast<size_t>(recLen));
    if (FileReadAt(dataFd, static_cast<uint32_t>(static_cast<int64_t>(recNo) * recLen), rec.data(), recLen) != recLen)
        return false;
    std::vector<IndexDesc> unique;
    for (int i = FIRST_USER_INDEX; i <= LAST_USER_INDEX; ++i) {
        const IndexDesc& d = h.descs[static_cast<size_t>(i)];
        if (d.keyLen && d.unique && d.keyOffset + d.keyLen <= recLen) unique.push_back(d);
    }
    if (unique.empty()) return false;
    const long size = FileSize(dataFd);
    if (size < 0) return false;
    int sysErr = 0;
    bool repeats = false;
    ForEachPiece(dataFd, recLen, size / recLen, sysErr, [&](long first, long count, const uint8_t* p) {
        for (long k = 0; k < count && !repeats; ++k, p += recLen) {
            if (first + k == recNo || AllZero(p, recLen)) continue;
            for (const IndexDesc& d : unique)
                if (std::memcmp(p + d.keyOffset, rec.data() + d.keyOffset, d.keyLen) == 0) repeats = true;
        }
    });
    return repeats;
}
