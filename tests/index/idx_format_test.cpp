// idx_format_test.cpp - the index file's bytes, the table of open files,
// descriptors, header copies, error codes and their reset, and refusal of
// damaged or foreign files.
#include "idx_test_util.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

using namespace idxtest;

namespace {

class IdxFormat : public IdxTest {};

TEST_F(IdxFormat, NewFileIsOneHeaderBlockReadableByItsOwnerOnly) {
    int slot = IDXCreate(Path().c_str(), 158);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(IDXRecLen(slot), 158);
    Bytes file = ReadFile(Path());
    ASSERT_EQ(file.size(), 512u);
    Bytes want(512, 0);
    want[4] = 1;      // blockCount
    want[8] = 158;    // recLen, little-endian
    EXPECT_EQ(file, want);
    struct stat st{};
    ASSERT_EQ(stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(IdxFormat, CreateOverAnExistingFileFailsAndLeavesItUntouched) {
    Bytes old{'k', 'e', 'e', 'p'};
    WriteFile(Path(), old);
    EXPECT_EQ(IDXCreate(Path().c_str(), 158), -1);
    EXPECT_EQ(IDXErr, IDXERR_CREATE);
    EXPECT_EQ(IDXSysErr, EEXIST);
    EXPECT_EQ(ReadFile(Path()), old);
    EXPECT_EQ(IDXFileFd(0), -1);
}

TEST_F(IdxFormat, OpenOfAMissingFileFailsWithTheSystemError) {
    EXPECT_EQ(IDXOpen(Path("none.idx").c_str()), -1);
    EXPECT_EQ(IDXErr, IDXERR_OPEN);
    EXPECT_EQ(IDXSysErr, ENOENT);
}

TEST_F(IdxFormat, ASixthFileFindsNoSlot) {
    for (int i = 0; i < MAX_IDX_FILES; ++i) ASSERT_EQ(IDXCreate(Path("f" + std::to_string(i)).c_str(), 10), i);
    EXPECT_EQ(IDXCreate(Path("sixth").c_str(), 10), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_SLOT);
    EXPECT_EQ(IDXOpen(Path("f0").c_str()), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_SLOT);
    ASSERT_EQ(IDXClose(2), 0);
    EXPECT_EQ(IDXOpen(Path("f2").c_str()), 2);   // the lowest free slot
}

TEST_F(IdxFormat, FourStandardIndexesThenAllSixteenInUse) {
    int slot = IDXCreate(Path().c_str(), 158);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(IDXAddIndex(slot, 0, 4, 1), i);
    Bytes file = ReadFile(Path());
    ASSERT_EQ(file.size(), 512u);
    for (int i = 0; i < 4; ++i) {
        const uint8_t* d = file.data() + 28 + 30 * i;
        Bytes desc(d, d + 30);
        Bytes want(30, 0);
        want[4] = 4;     // keyLen
        want[8] = 61;    // maxKeys = 492 / 8
        want[26] = 1;    // unique
        EXPECT_EQ(desc, want) << "descriptor " << i;
    }
    for (int i = 4; i < 16; ++i) ASSERT_EQ(IDXAddIndex(slot, 2 * i, 10, 0), i);
    EXPECT_EQ(Desc(slot, 9).keyOffset, 18);
    EXPECT_EQ(IDXAddIndex(slot, 0, 4, 1), -1);
    EXPECT_EQ(IDXErr, IDXERR_NO_DESC);
}

TEST_F(IdxFormat, KeyLengthsOutsideOneTo242AreRefused) {
    struct Case {
        int k;
        int maxKeys;   // 0: refused
    };
    const Case cases[] = {{0, 0}, {-1, 0}, {243, 0}, {1000, 0}, {1, 98}, {242, 2}, {30, 14}};
    int slot = IDXCreate(Path().c_str(), 158);
    for (const Case& c : cases) {
        Bytes before = ReadFile(Path());
        int index = IDXAddIndex(slot, 0, c.k, 0);
        if (c.maxKeys == 0) {
            EXPECT_EQ(index, -1) << c.k;
            EXPECT_EQ(IDXErr, IDXERR_KEY_LEN) << c.k;
            EXPECT_EQ(ReadFile(Path()), before) << c.k;
        } else {
            ASSERT_GE(index, 0) << c.k;
            EXPECT_EQ(Desc(slot, index).maxKeys, c.maxKeys) << c.k;
        }
    }
}

TEST_F(IdxFormat, OnlyDescriptorsThreeToFifteenInUseCanBeRemoved) {
    int slot = IDXCreate(Path().c_str(), 158);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(IDXAddIndex(slot, 0, 4, 1), i);
    for (int index : {0, 2, 5, 16, -1}) {
        EXPECT_EQ(IDXDelIndex(slot, index), -1) << index;
        EXPECT_EQ(IDXErr, IDXERR_NO_DELETE) << index;
    }
    ASSERT_EQ(IDXDelIndex(slot, 4), 0);
    EXPECT_EQ(IDXErr, 0);
    Bytes file = ReadFile(Path());
    EXPECT_EQ(Bytes(file.begin() + 28 + 120, file.begin() + 28 + 150), Bytes(30, 0));
    EXPECT_EQ(IDXAddIndex(slot, 0, 8, 0), 4);
}

TEST_F(IdxFormat, HeaderCopiesCheckTheSlotAndCarryTheHandle) {
    int slot = IDXCreate(Path().c_str(), 158);
    Bytes buf(IDX_SLOT_SIZE, 0xAB);
    for (int bad : {5, -1}) {
        EXPECT_EQ(IDXGetHeader(bad, buf.data()), -1);
        EXPECT_EQ(IDXGetDesc(bad, 0, buf.data()), -1);
    }
    EXPECT_EQ(buf, Bytes(IDX_SLOT_SIZE, 0xAB));

    IndexFileSlot copy{};
    ASSERT_EQ(IDXGetHeader(slot, &copy), 0);
    EXPECT_EQ(copy.handle, IDXFileFd(slot));
    IdxPut16(copy.header + IFH_REC_COUNT, 7);
    IdxPut32(copy.header + IFH_NEXT_REC_NO, 0x01020304);
    ASSERT_EQ(IDXPutHeader(slot, &copy), 0);
    Bytes file = ReadFile(Path());
    EXPECT_EQ(IdxGet16(file.data() + 10), 7);
    EXPECT_EQ(IdxGet32(file.data() + 16), 0x01020304u);
    EXPECT_EQ(IDXRecCount(slot), 7);
    EXPECT_EQ(IDXNextRecNo(slot), 0x01020304);
}

// The position and both counters come back from the file as they stood at
// the last write of block 0: later in-memory moves are not kept.
TEST_F(IdxFormat, PositionAndCountersSurviveReopenAsOfTheLastHeaderWrite) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    for (uint32_t v = 1; v <= 100; ++v) ASSERT_EQ(IDXAddKey(slot, index, Be32(v).data(), static_cast<int32_t>(v)), 0);
    IDXSetRecCount(slot, 100);
    IDXSetNextRecNo(slot, 101);
    ASSERT_EQ(IDXAddKey(slot, index, Be32(505).data(), 505), 0);   // writes block 0
    IndexDesc atWrite = Desc(slot, index);
    uint8_t key[4];
    ASSERT_EQ(IDXFirstKey(slot, index, key), 1);   // moves in memory only
    IDXSetRecCount(slot, 9);                        // never written
    ASSERT_EQ(IDXClose(slot), 0);

    slot = IDXOpen(Path().c_str());
    ASSERT_GE(slot, 0);
    IndexDesc back = Desc(slot, index);
    EXPECT_EQ(back.curBlock, atWrite.curBlock);
    EXPECT_EQ(back.curIndex, atWrite.curIndex);
    EXPECT_EQ(IDXRecCount(slot), 100);
    EXPECT_EQ(IDXNextRecNo(slot), 101);
    EXPECT_EQ(IDXCurKey(slot, index, key), 505);
    EXPECT_EQ(IDXNextKey(slot, index, key), -1);   // 505 is the last key
}

TEST_F(IdxFormat, AFreedBlockIsHandedOutBeforeTheFileGrows) {
    int slot = IDXCreate(Path().c_str(), 158);
    int a = IDXAddIndex(slot, 0, 4, 1);
    int b = IDXAddIndex(slot, 0, 4, 1);
    auto key = Be32(42);
    ASSERT_EQ(IDXAddKey(slot, a, key.data(), 42), 0);
    ASSERT_EQ(Desc(slot, a).root, 1u);
    ASSERT_EQ(IDXDelKey(slot, a, key.data(), 42), 0);
    Bytes file = ReadFile(Path());
    EXPECT_EQ(IdxGet32(file.data() + IFH_FREE_HEAD), 1u);
    EXPECT_EQ(IdxGet32(file.data() + IFH_BLOCK_COUNT), 2u);
    IndexNode freed = IdxDecodeNode(BlockOf(file, 1));
    EXPECT_EQ(freed.kind, 0);
    EXPECT_EQ(freed.firstChild, 0u);
    EXPECT_EQ(freed.parentBlock, 0u);   // the end of the free list

    ASSERT_EQ(IDXAddKey(slot, b, key.data(), 7), 0);
    EXPECT_EQ(Desc(slot, b).root, 1u);
    file = ReadFile(Path());
    EXPECT_EQ(IdxGet32(file.data() + IFH_FREE_HEAD), 0u);
    EXPECT_EQ(IdxGet32(file.data() + IFH_BLOCK_COUNT), 2u);
    EXPECT_EQ(file.size(), 1024u);
}

TEST_F(IdxFormat, CloseFreesTheSlotEvenWhenTheCloseFails) {
    int slot = IDXCreate(Path().c_str(), 158);
    FaultInject(FaultOp::Close, 1, EIO);
    EXPECT_EQ(IDXClose(slot), -1);
    EXPECT_EQ(IDXErr, IDXERR_CLOSE);
    EXPECT_EQ(IDXSysErr, EIO);
    EXPECT_EQ(IDXFileFd(slot), -1);
}

TEST_F(IdxFormat, CreateWhoseHeaderWriteFailsLeavesTheFileAndFreesTheSlot) {
    FaultInject(FaultOp::Write, 1, ENOSPC);
    EXPECT_EQ(IDXCreate(Path().c_str(), 158), -1);
    EXPECT_EQ(IDXErr, IDXERR_WRITE);
    EXPECT_EQ(IDXSysErr, ENOSPC);
    EXPECT_EQ(IDXFileFd(0), -1);
    EXPECT_EQ(ReadFile(Path()).size(), 0u);   // left for the caller to remove
}

// Which operations clear the error state on entry, and which keep it:
// each succeeds here after a failed search left code 9 behind.
TEST_F(IdxFormat, ErrorStateIsResetOnlyWhereStated) {
    int index = -1;
    int slot = NewFile(4, 0, &index);
    ASSERT_EQ(IDXAddKey(slot, index, Be32(1).data(), 1), 0);
    ASSERT_EQ(IDXAddKey(slot, index, Be32(2).data(), 2), 0);
    uint8_t key[4];
    struct Case {
        const char* op;
        bool resets;
        int32_t (*run)(int slot, int index, uint8_t* key);
    };
    const Case cases[] = {
        {"IDXAddKey", false, [](int s, int i, uint8_t*) { return static_cast<int32_t>(IDXAddKey(s, i, Be32(3).data(), 3)); }},
        {"IDXCurKey", false, [](int s, int i, uint8_t* k) { return IDXCurKey(s, i, k); }},
        {"IDXPrevKey", false, [](int s, int i, uint8_t* k) { return IDXPrevKey(s, i, k); }},
        {"IDXNextKey", false, [](int s, int i, uint8_t* k) { return IDXNextKey(s, i, k); }},
        {"IDXClearPos", false, [](int s, int i, uint8_t*) { IDXClearPos(s, i); return int32_t{0}; }},
        {"IDXFirstKey", true, [](int s, int i, uint8_t* k) { return IDXFirstKey(s, i, k); }},
        {"IDXLastKey", true, [](int s, int i, uint8_t* k) { return IDXLastKey(s, i, k); }},
        {"IDXFindKey", true, [](int s, int i, uint8_t*) { return IDXFindKey(s, i, 4, Be32(2).data()); }},
        {"IDXDelKey", true, [](int s, int i, uint8_t*) { return static_cast<int32_t>(IDXDelKey(s, i, Be32(3).data(), 3)); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(IDXFindKey(slot, index, 4, Be32(999).data()), -1);
        ASSERT_EQ(IDXErr, IDXERR_NOT_FOUND);
        ASSERT_NE(c.run(slot, index, key), -1) << c.op;
        EXPECT_EQ(IDXErr, c.resets ? 0 : IDXERR_NOT_FOUND) << c.op;
    }
}

// A failure of this subsystem's own (no system error) in an operation that
// does not reset the error state changes IDXErr only.
TEST_F(IdxFormat, OwnFailuresOfNonResettingOperationsKeepTheSystemError) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    ASSERT_EQ(IDXAddKey(slot, index, Be32(1).data(), 1), 0);
    uint8_t key[4];
    struct Case {
        const char* op;
        int code;
        int32_t (*run)(int slot, int index, uint8_t* key);
    };
    const Case cases[] = {
        {"IDXNextKey at the end", IDXERR_NO_ENTRY, [](int s, int i, uint8_t* k) { return IDXNextKey(s, i, k); }},
        {"IDXPrevKey at the start", IDXERR_NO_ENTRY, [](int s, int i, uint8_t* k) { return IDXPrevKey(s, i, k); }},
        {"IDXAddKey of a duplicate", IDXERR_DUPLICATE,
         [](int s, int i, uint8_t*) { return static_cast<int32_t>(IDXAddKey(s, i, Be32(1).data(), 2)); }},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(IDXFirstKey(slot, index, key), 1);
        IDXErr = IDXERR_WRITE;   // as an earlier failed write leaves them
        IDXSysErr = ENOSPC;
        EXPECT_EQ(c.run(slot, index, key), -1) << c.op;
        EXPECT_EQ(IDXErr, c.code) << c.op;
        EXPECT_EQ(IDXSysErr, ENOSPC) << c.op;
    }
}

// ------------------------------------------------ damaged and foreign ----

uint8_t* d(Bytes& f, int i) { return f.data() + IFH_DESCS + IDX_DESC_SIZE * i; }

// A sound file of two indexes, six blocks: index 0 a root leaf (block 1),
// index 1 a two-level tree of 100 keys (leaves 2, 3, 5 under root 4);
// returns its bytes.
Bytes SoundFile(IdxTest& t) {
    int slot = IDXCreate(t.Path().c_str(), 158);
    IDXAddIndex(slot, 0, 4, 1);
    IDXAddIndex(slot, 0, 4, 1);
    IDXAddKey(slot, 0, Be32(5).data(), 5);
    for (uint32_t v = 1; v <= 100; ++v) IDXAddKey(slot, 1, Be32(v).data(), static_cast<int32_t>(v));
    IDXClose(slot);
    return ReadFile(t.Path());
}

// Writes `bad` over the test's file and opens it; the slot.
int OpenDamaged(IdxTest& t, const Bytes& bad) {
    WriteFile(t.Path(), bad);
    return IDXOpen(t.Path().c_str());
}

// The same for a copy of `file` that `damage` has changed.
int OpenDamaged(IdxTest& t, Bytes file, void (*damage)(Bytes&)) {
    damage(file);
    return OpenDamaged(t, file);
}

// Appends block 6 to a file of six blocks as the whole free list, its link
// to the next free block `link`.
void AppendFreeBlock(Bytes& f, uint32_t link) {
    f.resize(7 * 512, 0);
    IdxPut32(f.data() + 6 * 512 + IDN_PARENT, link);
    IdxPut32(f.data() + IFH_FREE_HEAD, 6);
    IdxPut32(f.data() + IFH_BLOCK_COUNT, 7);
}

TEST_F(IdxFormat, OpenRefusesAnUnsoundHeader) {
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
    };
    const Case cases[] = {
        {"shorter than one block", [](Bytes& f) { f.resize(300); }},
        {"shorter than blockCount", [](Bytes& f) { f.resize(f.size() - 512); }},
        {"blockCount 0", [](Bytes& f) { IdxPut32(f.data() + IFH_BLOCK_COUNT, 0); }},
        {"freeHead at blockCount", [](Bytes& f) { IdxPut32(f.data(), IdxGet32(f.data() + IFH_BLOCK_COUNT)); }},
        {"K above 242", [](Bytes& f) { IdxPut16(d(f, 0) + IDD_KEY_LEN, 243); IdxPut16(d(f, 0) + IDD_MAX_KEYS, 1); }},
        {"maxKeys not 492/(K+4)", [](Bytes& f) { IdxPut16(d(f, 1) + IDD_MAX_KEYS, 62); }},
        {"root beyond the file", [](Bytes& f) { IdxPut32(d(f, 1) + IDD_ROOT, 99); }},
        {"firstLeaf beyond the file", [](Bytes& f) { IdxPut32(d(f, 1) + IDD_FIRST_LEAF, 99); }},
        {"lastLeaf beyond the file", [](Bytes& f) { IdxPut32(d(f, 1) + IDD_LAST_LEAF, 6); }},
        {"curBlock beyond the file", [](Bytes& f) { IdxPut32(d(f, 0) + IDD_CUR_BLOCK, 1000000); }},
    };
    const Bytes sound = SoundFile(*this);
    int slot = IDXOpen(Path().c_str());
    ASSERT_GE(slot, 0) << "the undamaged file opens";
    ASSERT_EQ(IDXClose(slot), 0);
    for (const Case& c : cases) {
        Bytes bad = sound;
        c.damage(bad);
        WriteFile(Path(), bad);
        EXPECT_EQ(IDXOpen(Path().c_str()), -1) << c.what;
        EXPECT_EQ(IDXErr, IDXERR_READ) << c.what;
        EXPECT_EQ(IDXFileFd(0), -1) << c.what;
    }
}

// A block that is not a sound node is a failed read for every operation
// that meets it, never a crash or a result made of its bytes.
TEST_F(IdxFormat, AnUnsoundNodeIsAFailedRead) {
    struct Case {
        const char* what;
        uint32_t block;   // of index 1: the root is block 4, the first leaf 2
        int offset;
        uint32_t value;
        int width;
    };
    const Case cases[] = {
        {"kind 2", 2, IDN_KIND, 2, 16},
        {"entryCount above maxKeys", 2, IDN_COUNT, 62, 16},
        {"parent beyond blockCount", 2, IDN_PARENT, 77, 32},
        {"next beyond blockCount", 2, IDN_NEXT, 6, 32},
        {"interior child beyond blockCount", 4, IDN_ENTRIES + 4, 1000, 32},
        {"interior firstChild 0", 4, IDN_FIRST_CHILD, 0, 32},
        {"root kind 7", 4, IDN_KIND, 7, 16},
    };
    const Bytes sound = SoundFile(*this);
    ASSERT_EQ(IdxGet32(sound.data() + IFH_DESCS + IDX_DESC_SIZE + IDD_ROOT), 4u);
    ASSERT_EQ(IdxGet32(sound.data() + IFH_BLOCK_COUNT), 6u);
    for (const Case& c : cases) {
        Bytes bad = sound;
        uint8_t* p = bad.data() + c.block * 512 + c.offset;
        if (c.width == 16)
            IdxPut16(p, static_cast<uint16_t>(c.value));
        else
            IdxPut32(p, c.value);
        WriteFile(Path(), bad);
        int slot = IDXOpen(Path().c_str());
        ASSERT_GE(slot, 0) << c.what;
        uint8_t key[4];
        auto k1 = Be32(1);
        // Every operation starts from the root, the first leaf (block 2) or
        // the position.
        EXPECT_EQ(IDXFindKey(slot, 1, 4, k1.data()), -1) << c.what;
        EXPECT_EQ(IDXErr, IDXERR_READ) << c.what;
        if (c.block == 2) {
            EXPECT_EQ(IDXFirstKey(slot, 1, key), -1) << c.what;
            EXPECT_EQ(IDXErr, IDXERR_READ) << c.what;
        }
        EXPECT_EQ(IDXAddKey(slot, 1, Be32(0).data(), 0), -1) << c.what;
        EXPECT_EQ(IDXErr, IDXERR_READ) << c.what;
        EXPECT_EQ(IDXDelKey(slot, 1, k1.data(), 1), -1) << c.what;
        EXPECT_EQ(IDXErr, IDXERR_READ) << c.what;
        EXPECT_EQ(IDXCheckFile(slot, nullptr), 1) << c.what;
        EXPECT_EQ(IDXFindKey(slot, 0, 4, Be32(5).data()), 5) << c.what << ": the other index is sound";
        IDXClose(slot);
        EXPECT_EQ(ReadFile(Path()), bad) << c.what << ": nothing written over it";
    }
}

// Links that lead round in a circle end every walk with a failed read.
TEST_F(IdxFormat, ACycleInADamagedFileEndsTheWalk) {
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
        int32_t (*run)(int slot);
    };
    const Case cases[] = {
        {"an interior child naming its own parent", [](Bytes& f) { IdxPut32(f.data() + 4 * 512 + IDN_FIRST_CHILD, 4); },
         [](int s) { return IDXFindKey(s, 1, 4, Be32(1).data()); }},
        {"two empty leaves linked to each other",
         [](Bytes& f) {
             for (uint32_t b : {2u, 3u}) std::fill(f.begin() + b * 512 + IDN_COUNT, f.begin() + (b + 1) * 512, 0);
             IdxPut32(f.data() + 2 * 512 + IDN_NEXT, 3);
             IdxPut32(f.data() + 3 * 512 + IDN_NEXT, 2);
         },
         [](int s) {
             uint8_t key[4];
             return IDXFirstKey(s, 1, key);
         }},
        {"a free block linked to itself", [](Bytes& f) { AppendFreeBlock(f, 6); },
         [](int s) {
             int fresh = IDXAddIndex(s, 0, 4, 1);
             return static_cast<int32_t>(IDXAddKey(s, fresh, Be32(1).data(), 1));
         }},
    };
    const Bytes sound = SoundFile(*this);
    for (const Case& c : cases) {
        int slot = OpenDamaged(*this, sound, c.damage);
        ASSERT_GE(slot, 0) << c.what;
        EXPECT_EQ(c.run(slot), -1) << c.what;
        EXPECT_EQ(IDXErr, IDXERR_READ) << c.what;
        EXPECT_EQ(IDXCheckFile(slot, nullptr), 1) << c.what;
        IDXClose(slot);
    }
}

// The leaves of index `index` of a file image, following nextBlock from
// firstLeaf (at most blockCount of them).
std::vector<uint32_t> LeafChain(const Bytes& f, int index) {
    std::vector<uint32_t> leaves;
    uint32_t count = IdxGet32(f.data() + IFH_BLOCK_COUNT);
    for (uint32_t b = IdxGet32(f.data() + IFH_DESCS + IDX_DESC_SIZE * index + IDD_FIRST_LEAF);
         b != 0 && leaves.size() < count; b = IdxGet32(BlockOf(f, b) + IDN_NEXT))
        leaves.push_back(b);
    return leaves;
}

// The last leaf leads on to the first and the first back to the last: a
// ring whose links all mirror each other.
void MirroredRing(Bytes& f, const std::vector<uint32_t>& l) {
    IdxPut32(f.data() + l.back() * 512 + IDN_NEXT, l.front());
    IdxPut32(f.data() + l.front() * 512 + IDN_PREV, l.back());
}

// A leaf chain that lies ends every walk stepping across it with a failed
// read, the position and the key buffer as the last good step left them.
// The checks a step can make on the neighbour it reads anyway (its back
// link, its nearest key against the key left) catch a wrong link and a ring
// of distinct keys; a ring of equal keys whose links all mirror passes
// them, and only the bound on leaf-to-leaf moves ends the walk round it.
TEST_F(IdxFormat, AStepOverALyingLeafChainFails) {
    using Leaves = std::vector<uint32_t>;
    struct Case {
        const char* what;
        bool equalKeys;   // one key 300 times (non-unique), else keys 1..300
        bool forward;
        void (*damage)(Bytes&, const Leaves&);
        int leaving;      // leaf being left at the failure, negative from the end; 0 with equal keys: the bound
    };
    const Case cases[] = {
        {"a prevBlock naming another leaf", false, true,
         [](Bytes& f, const Leaves& l) { IdxPut32(f.data() + l[2] * 512 + IDN_PREV, l[0]); }, 1},
        {"a nextBlock naming another leaf", false, false,
         [](Bytes& f, const Leaves& l) { IdxPut32(f.data() + l[1] * 512 + IDN_NEXT, l[3]); }, 2},
        {"the last leaf leading back to the first", false, true,
         [](Bytes& f, const Leaves& l) { IdxPut32(f.data() + l.back() * 512 + IDN_NEXT, l.front()); }, -1},
        {"the first leaf leading back to the last", false, false,
         [](Bytes& f, const Leaves& l) { IdxPut32(f.data() + l.front() * 512 + IDN_PREV, l.back()); }, 0},
        {"a leaf starting below the one before it", false, true,
         [](Bytes& f, const Leaves& l) { IdxPut32(f.data() + l[2] * 512 + IDN_ENTRIES, 0); }, 1},
        {"a leaf ending above the one after it", false, false,
         [](Bytes& f, const Leaves& l) { IdxPut32(f.data() + l[2] * 512 + IDN_ENTRIES, 0); }, 2},
        {"a mirrored ring of distinct keys, forward", false, true,
         MirroredRing, -1},
        {"a mirrored ring of distinct keys, backward", false, false,
         MirroredRing, 0},
        {"a mirrored ring of equal keys, forward", true, true,
         MirroredRing, 0},
        {"a mirrored ring of equal keys, backward", true, false,
         MirroredRing, 0},
    };
    Bytes sound[2];
    for (int equal = 0; equal < 2; ++equal) {
        int index = -1;
        int slot = NewFile(4, equal ? 0 : 1, &index);
        for (uint32_t v = 1; v <= 300; ++v)
            ASSERT_EQ(IDXAddKey(slot, index, Be32(equal ? 7 : v).data(), static_cast<int32_t>(v)), 0);
        IDXClose(slot);
        sound[equal] = ReadFile(Path());
        std::remove(Path().c_str());
    }
    for (const Case& c : cases) {
        Bytes bad = sound[c.equalKeys];
        const Leaves leaves = LeafChain(bad, 0);
        ASSERT_GE(leaves.size(), 5u) << c.what;
        c.damage(bad, leaves);
        int slot = OpenDamaged(*this, bad);
        ASSERT_GE(slot, 0) << c.what;
        const uint32_t blocks = IdxGet32(bad.data() + IFH_BLOCK_COUNT);
        const long cap = static_cast<long>(blocks + 2) * IdxMaxKeysFor(4);   // more than any bounded walk gives
        auto step = [&](uint8_t* k) { return c.forward ? IDXNextKey(slot, 0, k) : IDXPrevKey(slot, 0, k); };

        std::array<uint8_t, 4> key{}, keyBefore{};
        IndexDesc before{};
        long got = 0;
        int32_t r = c.forward ? IDXFirstKey(slot, 0, key.data()) : IDXLastKey(slot, 0, key.data());
        while (r != -1 && got < cap) {
            ++got;
            before = Desc(slot, 0);
            keyBefore = key;
            r = step(key.data());
        }
        EXPECT_EQ(r, -1) << c.what << ": " << got << " entries and no end";
        EXPECT_EQ(IDXErr, IDXERR_READ) << c.what;
        EXPECT_EQ(IDXSysErr, 0) << c.what;
        EXPECT_EQ(Desc(slot, 0).curBlock, before.curBlock) << c.what;
        EXPECT_EQ(Desc(slot, 0).curIndex, before.curIndex) << c.what;
        EXPECT_EQ(key, keyBefore) << c.what;
        EXPECT_EQ(step(key.data()), -1) << c.what << ": a second step fails the same way";
        EXPECT_EQ(IDXErr, IDXERR_READ) << c.what;

        long total = 0;
        for (uint32_t b : leaves) total += IdxGet16(BlockOf(bad, b) + IDN_COUNT);
        if (c.equalKeys) {
            EXPECT_GT(got, total) << c.what << ": the ring passes the checks and is walked round";
        } else {
            // The walk stops exactly where it would leave the leaf named.
            size_t at = static_cast<size_t>(c.leaving < 0 ? static_cast<int>(leaves.size()) + c.leaving : c.leaving);
            long expect = 0;
            for (size_t i = 0; i < leaves.size(); ++i)
                if (c.forward ? i <= at : i >= at) expect += IdxGet16(BlockOf(bad, leaves[i]) + IDN_COUNT);
            EXPECT_EQ(got, expect) << c.what;
        }
        EXPECT_EQ(IDXCheckFile(slot, nullptr), 1) << c.what;
        IDXClose(slot);
    }
}

// The checker's findings about the free list name the free list.
TEST_F(IdxFormat, FreeListFindingsNameTheFreeList) {
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
        const char* finding;
    };
    const Case cases[] = {
        {"the free list holding a live leaf", [](Bytes& f) { IdxPut32(f.data() + IFH_FREE_HEAD, 2); },
         "block 2 reached twice (the free list)"},
        {"a free block linking outside the file", [](Bytes& f) { AppendFreeBlock(f, 99); },
         "the free list names block 99, outside 1..6"},
    };
    const Bytes sound = SoundFile(*this);
    for (const Case& c : cases) {
        int slot = OpenDamaged(*this, sound, c.damage);
        ASSERT_GE(slot, 0) << c.what;
        std::string found;
        EXPECT_EQ(IDXCheckFile(slot, nullptr, CollectFinding, &found), 1) << c.what;
        EXPECT_NE(found.find(c.finding), std::string::npos) << c.what << ":\n" << found;
        EXPECT_EQ(found.find("index -"), std::string::npos) << c.what << ":\n" << found;
        IDXClose(slot);
    }
}

TEST_F(IdxFormat, OperationsOnAClosedSlotOrAFreeIndexFail) {
    int index = -1;
    int slot = NewFile(4, 1, &index);
    uint8_t key[4] = {};
    struct Case {
        int slot, index;
    };
    for (Case c : std::initializer_list<Case>{{slot + 1, 0}, {-1, 0}, {slot, 5}, {slot, 16}, {slot, -1}}) {
        EXPECT_EQ(IDXFindKey(c.slot, c.index, 4, key), -1);
        EXPECT_EQ(IDXErr, IDXERR_BAD_ARG);
        EXPECT_EQ(IDXAddKey(c.slot, c.index, key, 1), -1);
        EXPECT_EQ(IDXErr, IDXERR_BAD_ARG);
        EXPECT_EQ(IDXNextKey(c.slot, c.index, key), -1);
        EXPECT_EQ(IDXDelKey(c.slot, c.index, key, 1), -1);
        EXPECT_EQ(IDXErr, IDXERR_BAD_ARG);
        IDXClearPos(c.slot, c.index);
    }
    EXPECT_EQ(IDXClose(slot + 1), -1);
    EXPECT_EQ(IDXErr, IDXERR_BAD_ARG);
}

}  // namespace
