// platform_fixture.h - what the headless platform tests share: a fresh
// machine per test, an end-of-input handler that throws, and a scratch
// directory that is removed afterwards.
#pragma once

#include "platform/platform.h"
#include "tests/support/test_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct EndOfInput {};

inline void ThrowEndOfInput() { throw EndOfInput{}; }

class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatStartHeadless();
        KbdSetEndHandler(ThrowEndOfInput);
    }
    void TearDown() override { PlatStartHeadless(); }
};

// A directory of its own under the system's temporary directory.
class ScratchDirTest : public HeadlessTest {
protected:
    TestDir scratch{"talloway-plat"};
    std::filesystem::path dir = scratch.path();

    std::string Path(const char* name) const { return (dir / name).string(); }

    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
};
