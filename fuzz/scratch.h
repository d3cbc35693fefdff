// scratch.h - the fuzz targets' scratch directory (made once, under /tmp,
// the process's current directory from then on, removed at exit) and the
// files they lay down in it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Enters the scratch directory (`name` in its name); true the first time
// only, for the target's own setup.
inline bool FuzzEnterScratch(const char* name) {
    static std::string dir;
    if (!dir.empty()) return false;
    std::string tmpl = std::string("/tmp/talloway-fuzz-") + name + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr || chdir(tmpl.c_str()) != 0) std::abort();
    dir = tmpl;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir, ec);
    });
    return true;
}

// Writes n bytes at p as the file `name`, replacing it; aborts when it
// cannot.
inline void FuzzWriteFile(const char* name, const void* p, size_t n) {
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr || (n && std::fwrite(p, 1, n, f) != n)) std::abort();
    std::fclose(f);
}
