// crash_fixture.h - what the power-cut tests share: a scratch directory
// (in memory where the system has one, so that the syncs cost nothing), the
// directory changes the tool's commands work in, and files as bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace crash {

namespace fs = std::filesystem;

// A directory of the test's own, removed with everything in it.  Under
// TALLOWAY_CRASH_DIR when set, else /dev/shm when it is there, else the
// system's temporary directory.
class ScratchDir {
public:
    explicit ScratchDir(const char* prefix) {
        std::string base;
        if (const char* d = std::getenv("TALLOWAY_CRASH_DIR"); d && *d) base = d;
        else if (access("/dev/shm", W_OK) == 0) base = "/dev/shm";
        else base = fs::temp_directory_path().string();
        std::string tmpl = base + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + base);
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Empties the directory (a fresh place for the next image).
    void Clear() const {
        for (const auto& e : fs::directory_iterator(path_)) {
            std::error_code ec;
            fs::remove_all(e.path(), ec);
        }
    }

private:
    std::string path_;
};

// Makes `dir` the current directory while it lives.
class InDir {
public:
    explicit InDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~InDir() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    InDir(const InDir&) = delete;
    InDir& operator=(const InDir&) = delete;

private:
    fs::path old_;
};

inline std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

}  // namespace crash
