// dump.cpp - "dump": what the index file holds, read straight from its
// bytes, so that it shows a damaged file as far as it can be read.
//
// The header, the 16 descriptors, the shape of each tree (for each level,
// from the root down along the leftmost children, the nodes on that level's
// sibling chain and their entries), the length of the free list, and with
// --records every live record (the numbers on the leaf chain of IDX_RECNO)
// as text.  Every chain is followed at most once per block, so a loop in a
// damaged file ends the walk.
#include <algorithm>
#include <cerrno>
#include <set>
#include <sys/stat.h>

#include "isam/isam.h"
#include "platform/platform.h"
#include "maillist/record.h"
#include "maillist/pair_kind.h"
#include "tools/tool.h"

namespace tool {

namespace {

// Prints the structure of an index file by reading its blocks directly and decoding them one at a
// time. RunDump opens the files, decodes block 0 and builds a RawIndex, whose Read checks the
// block numbers for every later walk. DumpShape follows the trees, RunDump itself the free list,
// and DumpRecords takes numbers from LeafNumbers to read slots of the data file. A bad link ends
// the walk it belongs to and the dump goes on, so damage found after the header does not change
// the exit status.
constexpr const char* kCmd = "dump";
// Caps the descent in DumpShape. The seen set stops loops, but a damaged file could still link
// many distinct blocks as a long line of first children.
constexpr int kMaxLevels = 64;

using Block = std::array<uint8_t, IDX_BLOCK_SIZE>;

// The two counts come from different sources and may disagree in a damaged file, so both are kept.
// The descriptor is borrowed from the FileGuard in RunDump.
struct RawIndex {
    int fd = -1;
    uint32_t blocks = 0;       // whole blocks in the file
    uint32_t blockCount = 0;   // as the header says
    // Reads block n when it is a node block that exists.
    bool Read(uint32_t n, Block& b) const {
        // Block 0 is the header, and 0 also ends every chain, so it is refused as a node. With 10
        // whole blocks and a blockCount of 8, block 8 is refused; with a file cut to 5 blocks,
        // block 5 is. A short read counts as failure too.
        return n != 0 && n < blocks && n < blockCount &&
               FileReadAt(fd, n * IDX_BLOCK_SIZE, b.data(), IDX_BLOCK_SIZE) == IDX_BLOCK_SIZE;
    }
};

const char* StandardName(int i) {
    switch (i) {
    case IDX_FREE: return " (free numbers)";
    case IDX_LOCKED: return " (locked numbers)";
    case IDX_RECNO: return " (live records)";
    case IDX_SPARE: return " (spare)";
    default: return "";
    }
}

// The lines for the levels are collected first, because the summary printed above them needs
// totals known only after the walk.
void DumpShape(Io& io, const RawIndex& raw, int i, const IndexDesc& d) {
    std::fprintf(io.out, "index %d%s: ", i, StandardName(i));
    if (d.root == 0) {
        std::fprintf(io.out, "empty\n");
        return;
    }
    // Shared by all levels, so a child link that leads back up to an earlier level is caught as
    // well as a loop among siblings.
    std::set<uint32_t> seen;
    std::vector<std::string> lines;
    long nodes = 0, leafEntries = 0;
    uint32_t first = d.root;
    for (int level = 0; level < kMaxLevels && first != 0; ++level) {
        long n = 0, entries = 0;
        // Stays 0 when the first block of a level cannot be read or was already visited, which
        // ends the descent after this level's line.
        uint32_t next = 0;
        bool leaf = true;
        std::string trouble;
        Block b{};
        for (uint32_t at = first; at != 0;) {
            if (!seen.insert(at).second) {
                trouble = " (the chain comes back to block " + std::to_string(at) + ")";
                break;
            }
            if (!raw.Read(at, b)) {
                trouble = " (block " + std::to_string(at) + " cannot be read)";
                break;
            }
            IndexNode node = IdxDecodeNode(b.data());
            // The leftmost node speaks for its whole level. If root 7 has firstChild 3 and block 3
            // is a leaf, level 0 walks from 7, level 1 walks from 3, and the descent stops there.
            if (at == first) {
                leaf = node.kind == IDX_KIND_LEAF;
                next = leaf ? 0 : node.firstChild;
            }
            ++n;
            // The stored count is added as it is, since no entry is read here; LeafNumbers has to
            // limit it.
            entries += node.entryCount;
            at = node.nextBlock;
        }
        nodes += n;
        if (leaf) leafEntries = entries;
        lines.push_back("  level " + std::to_string(level) + ": " + std::to_string(n) + " node" + (n == 1 ? "" : "s") +
                        ", " + std::to_string(entries) + " entr" + (entries == 1 ? "y" : "ies") +
                        (leaf ? " (leaves)" : "") + trouble);
        first = next;
    }
    std::fprintf(io.out, "%zu level%s, %ld node%s, %ld entr%s in the leaves\n", lines.size(),
                 lines.size() == 1 ? "" : "s", nodes, nodes == 1 ? "" : "s", leafEntries, leafEntries == 1 ? "y" : "ies");
    for (const std::string& l : lines) std::fprintf(io.out, "%s\n", l.c_str());
}

// The record numbers on the leaf chain of a standard index.
std::vector<int32_t> LeafNumbers(const RawIndex& raw, const IndexDesc& d) {
    std::vector<int32_t> nums;
    std::set<uint32_t> seen;
    Block b{};
    // Ends without a message at a zero link, a repeated block or an unreadable one, and returns
    // the numbers gathered so far.
    for (uint32_t at = d.firstLeaf; at != 0 && seen.insert(at).second && raw.Read(at, b);) {
        IndexNode node = IdxDecodeNode(b.data());
        // A damaged entryCount could claim more entries than a block holds; the limit keeps the
        // reads below inside the buffer.
        int count = std::min<int>(node.entryCount, IdxMaxKeysFor(4));
        // With 4-byte keys an entry takes 8 bytes, and the number is in its last four: for j = 2
        // it is read at IDN_ENTRIES + 20. Other key lengths would break this step, so RunDump
        // checks keyLen before the walk.
        for (int j = 0; j < count; ++j)
            nums.push_back(static_cast<int32_t>(IdxGet32(b.data() + IDN_ENTRIES + j * 8 + 4)));
        at = node.nextBlock;
    }
    return nums;
}

void DumpRecords(Io& io, const RawIndex& raw, const IndexDesc& d, int dataFd, const RecordKind& kind) {
    std::vector<int32_t> nums = LeafNumbers(raw, d);
    std::sort(nums.begin(), nums.end());
    nums.erase(std::unique(nums.begin(), nums.end()), nums.end());
    std::fprintf(io.out, "\nlive records (%zu)\n", nums.size());
    const int len = kind.length;
    std::vector<uint8_t> rec(static_cast<size_t>(len));
    for (int32_t n : nums) {
        std::fprintf(io.out, "record %d\n", n);
        if (dataFd < 0 || n < 0 || FileReadAt(dataFd, static_cast<uint32_t>(n) * static_cast<uint32_t>(len), rec.data(), len) != len) {
            std::fprintf(io.out, "  (no whole slot in the data file)\n");
            continue;
        }
        if (IsFiller(rec.data(), len)) std::fprintf(io.out, "  (the slot holds filler)\n");
        for (const RecordField& f : kind.fields) {
            std::string text = FieldText(rec.data(), f, Unprintable::Escape);
            std::fprintf(io.out, "  %-9s%s%s\n", f.name, text.empty() ? "" : " ", text.c_str());
        }
    }
}

}  // namespace

int RunDump(const Options& opt, Io& io) {
    PairNames names = NamesFor(opt);
    // The data file is optional here: without it the index is still shown.
    FileGuard data;
    struct stat st{};
    bool haveData = stat(names.dat.c_str(), &st) == 0;
    if (haveData && !OpenForReading(io, kCmd, names.dat, names.shownDat, data)) return kExitCannot;

    FileGuard idx;   // only the data file carries the lock
    idx.fd = FileOpenRead(names.idx.c_str());
    if (idx.fd < 0) {
        if (!ComplainNotRegular(io, kCmd, names.idx, names.shownIdx))
            Complain(io, kCmd, "cannot open %s: %s", names.shownIdx.c_str(), SysText(FileLastError()).c_str());
        return kExitCannot;
    }
    long size = FileSize(idx.fd);
    Block b0{};
    if (size < IDX_BLOCK_SIZE || FileReadAt(idx.fd, 0, b0.data(), IDX_BLOCK_SIZE) != IDX_BLOCK_SIZE) {
        Complain(io, kCmd, "%s is %ld bytes long, too short for its header block", names.shownIdx.c_str(), size);
        return kExitFailed;
    }
    IndexFileHeader h{};
    IdxDecodeHeader(b0.data(), &h);
    RawIndex raw{idx.fd, static_cast<uint32_t>(std::min<long>(size / IDX_BLOCK_SIZE, 0xFFFFFFFFL)), h.blockCount};

    std::fprintf(io.out, "index file  %s: %ld bytes, %u whole block%s\n", names.shownIdx.c_str(), size, raw.blocks,
                 raw.blocks == 1 ? "" : "s");
    std::fprintf(io.out, "freeHead    %u\nblockCount  %u\nrecLen      %u\nrecCount    %u\nnextRecNo   %u\n", h.freeHead,
                 h.blockCount, h.recLen, h.recCount, h.nextRecNo);
    // The records are of the kind the header names; classic where it names
    // none (as dump always took them).  A classic pair's lines are as they
    // always were.
    std::string why;
    const RecordKind* named = maillist::KindOfPair(h.recLen, h.kindTag, why);
    const RecordKind& kind = named ? *named : kClassicKind;
    if (h.kindTag != 0)
        std::fprintf(io.out, "kindTag     0x%08X (%s)\n", h.kindTag,
                     named ? (std::string(kind.name) + " record, layout version " + std::to_string(kind.layoutVersion)).c_str()
                           : why.c_str());
    const long kLen = kind.length;
    if (haveData) {
        long dsize = FileSize(data.fd);
        std::fprintf(io.out, "data file   %s: %ld bytes, %ld slots of %ld bytes", names.shownDat.c_str(), dsize,
                     dsize / kLen, kLen);
        if (dsize % kLen) std::fprintf(io.out, " and %ld bytes of an incomplete one", dsize % kLen);
        std::fprintf(io.out, "\n");
    } else {
        std::fprintf(io.out, "data file   %s: missing\n", names.shownDat.c_str());
    }

    std::fprintf(io.out, "\n idx keyLen keyOffset maxKeys unique      root firstLeaf  lastLeaf  curBlock curIndex\n");
    for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
        const IndexDesc& d = h.descs[i];
        if (d.keyLen == 0 && d.root == 0) {
            std::fprintf(io.out, "%4d  (free)\n", i);
            continue;
        }
        std::fprintf(io.out, "%4d %6u %9u %7u %6u %9u %9u %9u %9u %8d\n", i, d.keyLen, d.keyOffset, d.maxKeys,
                     d.unique, d.root, d.firstLeaf, d.lastLeaf, d.curBlock, d.curIndex);
    }

    std::fprintf(io.out, "\n");
    for (int i = 0; i < IDX_MAX_INDEXES; ++i)
        if (h.descs[i].keyLen != 0) DumpShape(io, raw, i, h.descs[i]);

    long freeBlocks = 0;
    std::set<uint32_t> seen;
    Block b{};
    uint32_t at = h.freeHead;
    for (; at != 0 && seen.insert(at).second && raw.Read(at, b); at = IdxGet32(b.data() + IDN_PARENT)) ++freeBlocks;
    std::fprintf(io.out, "free list: %ld block%s%s\n", freeBlocks, freeBlocks == 1 ? "" : "s",
                 at != 0 ? " (then a link that cannot be followed)" : "");

    if (opt.records) {
        if (h.descs[IDX_RECNO].keyLen != 4)
            std::fprintf(io.out, "\nindex 2 is not the index of live records; no records shown\n");
        else
            DumpRecords(io, raw, h.descs[IDX_RECNO], haveData ? data.fd : -1, kind);
    }
    return kExitOk;
}

}  // namespace tool

namespace tool {

const Command DumpCommand = {
    "dump",
    "show the index file's header, descriptors and tree shapes",
    "[-d DIR] [-b NAME] [-r]",
    "Prints the header block of the index file (freeHead, blockCount, recLen,\n"
    "recCount, nextRecNo), the 16 index descriptors, the shape of each index's\n"
    "tree (its levels, and the nodes and entries on each) and the length of the\n"
    "free list.  The file is read directly, so a damaged file is shown as far as\n"
    "it can be read.\n"
    "\n"
    "With -r, every live record follows as text, field by field; a byte outside\n"
    "printable ASCII is shown as \\xHH and a backslash as \\\\.\n"
    "\n"
    "  -r, --records   also print every live record\n"
    "\n"
    "Works while the program has the pair open.\n"
    "\n"
    "Examples:\n"
    "  talloway-tool dump\n"
    "  talloway-tool dump -r | less\n",
    0,
    RunDump,
};

}  // namespace tool
