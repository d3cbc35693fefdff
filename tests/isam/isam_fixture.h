// isam_fixture.h - a temporary directory per test, the pair's files read
// back as bytes, and a small record layout with two text keys.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "index/index.h"
#include "isam/change_log.h"
#include "isam/isam.h"
#include "platform/platform.h"
#include "tests/support/test_dir.h"

// The test record: 48 bytes, blank-padded text like the program's own.
//   0..7    code   (the unique user index, K 8)
//   8..37   group  (the non-unique user index, K 30: 14 keys a node, so a
//                   few dozen records make it split)
//   38..47  payload
constexpr int kRecLen = 48;
constexpr int kCodeOff = 0, kCodeLen = 8;
constexpr int kGroupOff = 8, kGroupLen = 30;
constexpr int kPayOff = 38, kPayLen = 10;

using Rec = std::array<uint8_t, kRecLen>;

inline void PutText(Rec& r, int off, int len, const std::string& text) {
    std::memset(r.data() + off, ' ', static_cast<size_t>(len));
    std::memcpy(r.data() + off, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(len)));
}

inline Rec MakeRec(const std::string& code, const std::string& group, const std::string& payload = "") {
    Rec r{};
    PutText(r, kCodeOff, kCodeLen, code);
    PutText(r, kGroupOff, kGroupLen, group);
    PutText(r, kPayOff, kPayLen, payload);
    return r;
}

inline std::string TextAt(const Rec& r, int off, int len) {
    return std::string(reinterpret_cast<const char*>(r.data() + off), static_cast<size_t>(len));
}

// A directory of its own, removed with everything in it.
struct TempDir : TestDir {
    TempDir() : TestDir("isam_test") {}
};

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

inline long FileLen(const std::string& path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<long>(n);
}

// The bytes of some files as they are now, written back whole by Restore
// (a file that was missing now is removed then).
class FileSnapshot {
public:
    explicit FileSnapshot(const std::vector<std::string>& paths) {
        for (const std::string& p : paths) files_.emplace_back(p, FileExists(p), FileBytes(p));
    }
    void Restore() const {
        for (const auto& [path, there, bytes] : files_) {
            if (!there) {
                std::filesystem::remove(path);
                continue;
            }
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }

private:
    std::vector<std::tuple<std::string, bool, std::vector<uint8_t>>> files_;
};

// Every test runs with the directory prefix set to its own directory; open
// entries are closed and faults cleared afterwards, whatever the test did.
class IsamTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::vector<char> prefix_;

    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        FaultClear();
        prefix_.assign(dir_.path().begin(), dir_.path().end());
        prefix_.push_back('\0');
        ISMSetDir(prefix_.data());
        // These tests count the pair's own writes and closes: the change
        // log is off (its own tests, log_test.cpp, turn it on).
        ISMSetLog(false);
    }

    void TearDown() override {
        FaultClear();
        for (int h = 0; h < MAX_ISM_FILES; ++h)
            if (ISMDataFd(h) >= 0) ISMClose(h);
        ISMSetDir(nullptr);
    }

    std::string Path(const std::string& name) const { return dir_.file(name); }
    std::string Dat(const std::string& base = "maillst") const { return Path(Name(base, "DAT")); }
    std::string Idx(const std::string& base = "maillst") const { return Path(Name(base, "IDX")); }

    static std::string Name(std::string base, const char* ext) {
        base.resize(8, '_');
        return base + "." + ext;
    }

    // A new pair with the two user indexes of the test record: 4 over the
    // code (unique), 5 over the group.
    int CreateWithIndexes(const std::string& base = "maillst") {
        int h = ISMCreate(base.c_str(), kRecLen);
        EXPECT_GE(h, 0);
        EXPECT_EQ(ISMAddIndex(h, kCodeOff, kCodeLen, 1), 4);
        EXPECT_EQ(ISMAddIndex(h, kGroupOff, kGroupLen, 0), 5);
        return h;
    }

    static int32_t Add(int h, const Rec& r) {
        int32_t n = -2;
        EXPECT_EQ(ISMAddRec(h, r.data(), &n), 0) << "ISMErr " << ISMErr << " ISMIdxErr " << ISMIdxErr;
        return n;
    }

    static Rec Read(int h, int32_t n) {
        Rec r{};
        EXPECT_EQ(ISMReadRec(h, r.data(), n), 0) << "record " << n;
        return r;
    }

    static IndexFileHeader Header(int h) {
        IndexFileSlot slot{};
        EXPECT_EQ(ISMGetHeader(h, &slot), 0);
        IndexFileHeader hdr{};
        IdxDecodeHeader(slot.header, &hdr);
        return hdr;
    }

    // The (recNo) entries of an index in key order, walked by the index
    // layer itself.
    static std::vector<int32_t> Entries(int h, int index) {
        std::vector<int32_t> out;
        uint8_t key[IDX_MAX_KEY_LEN];
        int slot = ISMIndexSlot(h);
        for (int32_t r = IDXFirstKey(slot, index, key); r >= 0; r = IDXNextKey(slot, index, key))
            out.push_back(r);
        return out;
    }

    // The file's whole state as IDXCheckFile sees it: 0 whole, 1 damaged.
    static int Check(int h, IdxCheckReport* report = nullptr) {
        IdxCheckReport local{};
        return IDXCheckFile(ISMIndexSlot(h), report ? report : &local);
    }
};

// A test on an open pair with the two user indexes, handle h_.
class OpenPairTest : public IsamTest {
protected:
    int h_ = -1;
    void SetUp() override {
        IsamTest::SetUp();
        h_ = CreateWithIndexes();
        ASSERT_EQ(h_, 0);
    }
    int Slot() const { return ISMIndexSlot(h_); }
};

// Error globals as one comparable value.
struct Errs {
    int err, idx, sys;
    bool operator==(const Errs&) const = default;
};
inline Errs Now() { return Errs{ISMErr, ISMIdxErr, ISMSysErr}; }
inline std::ostream& operator<<(std::ostream& os, const Errs& e) {
    return os << "{ISMErr " << e.err << ", ISMIdxErr " << e.idx << ", ISMSysErr " << e.sys << "}";
}
