// index_fuzz.cpp - arbitrary bytes as an index file.
//
// Input: a script byte, a byte that shapes the data file, then the index
// file's bytes.  The file is opened; if the index layer accepts it, it is
// checked, every index in use is walked forward and backward, searched
// (whole keys, prefixes, keys below and above everything), changed (a key
// added and one removed) and checked again.  Then the companion tool's
// check and dump read the pair.  Nothing may crash, hang or touch memory it
// does not own, and the walks must agree with the checker on a whole file.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "fuzz/scratch.h"
#include "index/index.h"
#include "platform/platform.h"
#include "tools/tool.h"

namespace {

using Key = std::array<uint8_t, IDX_MAX_KEY_LEN>;

// Walks the index both ways with at most `limit` steps each; on a file the
// checker found whole the two walks meet every entry, in opposite orders.
void Walk(int slot, int index, long limit, bool whole) {
    Key key{};
    std::vector<int32_t> forward, backward;
    IDXClearPos(slot, index);
    for (int32_t n = IDXFirstKey(slot, index, key.data()); !(n == -1 && IDXErr != 0) && forward.size() < size_t(limit);) {
        forward.push_back(n);
        IDXErr = 0;
        n = IDXNextKey(slot, index, key.data());
    }
    // IDXLastKey gives -1 with no code both for an index without entries and
    // for a stored value of -1; the position tells them apart.
    auto positioned = [&] {
        IndexDesc d{};
        IDXGetDesc(slot, index, &d);
        return d.curBlock != 0;
    };
    IDXClearPos(slot, index);
    IDXErr = 0;
    int32_t n = IDXLastKey(slot, index, key.data());
    bool more = !(n == -1 && (IDXErr != 0 || !positioned()));
    while (more && backward.size() < size_t(limit)) {
        backward.push_back(n);
        IDXErr = 0;
        n = IDXPrevKey(slot, index, key.data());
        more = !(n == -1 && IDXErr != 0);
    }
    if (whole) {
        Require(forward.size() == backward.size());
        for (size_t i = 0; i < forward.size(); ++i) Require(forward[i] == backward[backward.size() - 1 - i]);
    }
}

void Search(int slot, int index, int k, uint8_t script) {
    Key key{};
    Key low{}, high{};
    high.fill(0xFF);
    for (int n : {0, 1, k / 2, k, k + 5}) {
        IDXFindKey(slot, index, n, low.data());
        IDXFindKey(slot, index, n, high.data());
    }
    if (IDXFirstKey(slot, index, key.data()) != -1) {
        Key found = key;
        int32_t r = IDXFindKey(slot, index, k, found.data());
        (void)r;
        IDXCurKey(slot, index, key.data());
    }
    key.fill(script);
    IDXFindKey(slot, index, 1 + script % k, key.data());
}

void Change(int slot, int index, int k, uint8_t script) {
    Key key{};
    key.fill(script);
    IDXAddKey(slot, index, key.data(), script);
    Key first{};
    int32_t n = IDXFirstKey(slot, index, first.data());
    if (n != -1) IDXDelKey(slot, index, first.data(), n);
    (void)k;
}

std::FILE* Sink() {
    static std::FILE* f = std::fopen("/dev/null", "w");
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    FuzzEnterScratch("index");
    const uint8_t script = data[0];
    // Data file: up to 15 slots, some filler, the rest a record of the
    // script byte; bit 7 leaves a part of a record at its end.
    const int slots = data[1] & 0x0F;
    std::vector<uint8_t> dat;
    for (int i = 0; i < slots; ++i) dat.insert(dat.end(), 158, static_cast<uint8_t>((i + script) % 3 ? script | 1 : 0));
    if (data[1] & 0x80) dat.insert(dat.end(), 40, 'x');
    FuzzWriteFile("maillst_.DAT", dat.data(), dat.size());
    FuzzWriteFile("maillst_.IDX", data + 2, size - 2);

    int slot = IDXOpen("maillst_.IDX");
    if (slot >= 0) {
        IdxCheckReport rep{};
        int whole = IDXCheckFile(slot, &rep) == 0;
        IndexFileSlot hdr{};
        IDXGetHeader(slot, &hdr);
        long limit = long{IdxGet32(hdr.header + IFH_BLOCK_COUNT)} * 62 + 2;
        if (limit > 200000) limit = 200000;
        for (int i = 0; i < IDX_MAX_INDEXES; ++i) {
            IndexDesc d{};
            IDXGetDesc(slot, i, &d);
            if (d.keyLen == 0) continue;
            Walk(slot, i, limit, whole);
            Search(slot, i, d.keyLen, script);
            if (script & 1) Change(slot, i, d.keyLen, script);
        }
        IDXCheckFile(slot, &rep);
        Require(IDXClose(slot) == 0);
    }
    tool::Io io{Sink(), Sink(), nullptr};
    tool::Options opt;
    opt.records = true;
    int checked = tool::RunCheck(opt, io);
    Require(checked >= 0 && checked <= 2);
    tool::RunDump(opt, io);
    for (int s = 0; s < MAX_IDX_FILES; ++s) Require(IDXFileFd(s) == -1);
    return 0;
}
