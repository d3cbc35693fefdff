// idx_test_util.h - a scratch directory per test, file bytes, keys, and
// checks shared by the index file manager's tests.
#pragma once

#include "index/index.h"
#include "platform/platform.h"
#include "tests/support/test_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace idxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Block n of a file image.
inline const uint8_t* BlockOf(const Bytes& file, uint32_t n) { return file.data() + n * IDX_BLOCK_SIZE; }

// A 4-byte key that sorts like the number (big-endian).
inline std::array<uint8_t, 4> Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

// A key of length k whose first four bytes are the number, big-endian,
// the rest zeros.
inline Bytes Key(int k, uint32_t v) {
    Bytes key(static_cast<size_t>(k), 0);
    auto be = Be32(v);
    std::copy(be.begin(), be.end(), key.begin());
    return key;
}

// Fixture: a fresh directory, a clean fault injector, and every slot
// closed afterwards.
class IdxTest : public ::testing::Test {
public:
    TestDir scratch{"idxtest"};
    std::string dir = scratch.path();

    void SetUp() override { FaultClear(); }

    void TearDown() override {
        FaultClear();
        for (int s = 0; s < MAX_IDX_FILES; ++s)
            if (IDXFileFd(s) >= 0) IDXClose(s);
    }

    std::string Path(const std::string& name = "t.idx") const { return dir + "/" + name; }

protected:

    // A new file with one index of key length k.
    int NewFile(int k, int unique, int* index, const std::string& name = "t.idx") {
        int slot = IDXCreate(Path(name).c_str(), 158);
        EXPECT_GE(slot, 0);
        *index = IDXAddIndex(slot, 0, k, unique);
        EXPECT_GE(*index, 0);
        return slot;
    }

    IndexDesc Desc(int slot, int index) {
        IndexDesc d{};
        EXPECT_EQ(IDXGetDesc(slot, index, &d), 0);
        return d;
    }

    Bytes Block(int slot, uint32_t n) {
        Bytes b(IDX_BLOCK_SIZE);
        EXPECT_EQ(FileReadAt(IDXFileFd(slot), n * IDX_BLOCK_SIZE, b.data(), IDX_BLOCK_SIZE),
                  IDX_BLOCK_SIZE);
        return b;
    }
};

// The check's findings as text, for failure messages.
inline void CollectFinding(void* ctx, int kind, uint32_t, const char* text) {
    if (kind == IDXCHK_DAMAGE) static_cast<std::string*>(ctx)->append(text).append("\n");
}

// Asserts that IDXCheckFile finds the file whole; returns the report.
inline IdxCheckReport ExpectWhole(int slot) {
    IdxCheckReport rep{};
    std::string damage;
    int r = IDXCheckFile(slot, &rep, CollectFinding, &damage);
    EXPECT_EQ(r, 0) << damage;
    return rep;
}

// Levels of an index's tree, counted down the firstChild edge.
inline int TreeDepth(int slot, int index) {
    IndexDesc d{};
    IDXGetDesc(slot, index, &d);
    int depth = 0;
    uint32_t block = d.root;
    uint8_t b[IDX_BLOCK_SIZE];
    while (block != 0 && depth < 100) {
        if (FileReadAt(IDXFileFd(slot), block * IDX_BLOCK_SIZE, b, IDX_BLOCK_SIZE) != IDX_BLOCK_SIZE)
            return -1;
        ++depth;
        IndexNode n = IdxDecodeNode(b);
        block = n.kind == IDX_KIND_INTERIOR ? n.firstChild : 0;
    }
    return depth;
}

}  // namespace idxtest
