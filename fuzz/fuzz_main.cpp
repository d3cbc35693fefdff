// fuzz_main.cpp - the fuzz targets as plain programs: every file of the
// directories named on the command line (a corpus, the crash inputs kept as
// regression inputs) goes through the target once.  A directory that does
// not exist holds nothing.  This is how the corpora run in the ordinary
// test builds, with whatever checking the build has (the sanitizers in the
// sanitizer build).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // Every file is named before any runs: a target may change the current
    // directory (its scratch directory), and a relative name would then
    // name nothing.
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (!fs::is_directory(argv[i], ec)) continue;
        std::vector<fs::path> in;
        for (const auto& e : fs::directory_iterator(fs::absolute(argv[i])))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.') in.push_back(e.path());
        std::sort(in.begin(), in.end());
        files.insert(files.end(), in.begin(), in.end());
    }
    long ran = 0;
    for (const fs::path& p : files) {
        std::ifstream f(p, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "%s: cannot be read\n", p.c_str());
            return 1;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++ran;
    }
    std::printf("ran %ld inputs\n", ran);
    return ran > 0 ? 0 : 1;
}
