// seed_log.cpp - writes the seed corpus of the log fuzz target: change logs
// made by the record manager (a classic pair's, a long record's with its
// images packed, one ending in zeros, one torn), each behind the two bytes
// the target reads first.  Usage: fuzz_seed_log DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isam/change_log.h"
#include "isam/isam.h"

namespace {

// A log of `count` adds, an update and a delete on a pair of recLen bytes
// (records mostly blanks, as a pair's are); `shape` and the cut as the
// target reads them.
void Make(const std::string& out, int recLen, int count, uint8_t script, uint8_t shape, size_t cut) {
    for (const char* ext : {"DAT", "IDX", "LOG"}) std::filesystem::remove(std::string("seed____.") + ext);
    ISMSetLog(true);
    ISMSetSync(false);
    ISMSetProgram("seed");
    int h = ISMCreate("seed", recLen);
    std::vector<uint8_t> rec(static_cast<size_t>(recLen), ' ');
    for (int i = 0; i < count; ++i) {
        std::snprintf(reinterpret_cast<char*>(rec.data()), 20, "Person %05d", i);
        rec[std::strlen(reinterpret_cast<char*>(rec.data()))] = ' ';
        int32_t n;
        ISMAddRec(h, rec.data(), &n);
    }
    rec[recLen - 1] = 'U';
    if (count > 1) ISMUpdRec(h, rec.data(), 1);
    if (count > 2) ISMDelRec(h, 0);
    ISMClose(h);
    std::ifstream in("seed____.LOG", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    std::ofstream f(out, std::ios::binary);
    f.put(static_cast<char>(script)).put(static_cast<char>(shape));
    f << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string d = argv[1];
    Make(d + "/classic", 158, 3, 4, 0, 0);
    Make(d + "/classic-zeros", 158, 2, 4, 40, 0);
    Make(d + "/classic-torn", 158, 3, 4, 0, 9);
    Make(d + "/long-packed", 1536, 3, 6, 0, 0);
    Make(d + "/long-packed-zeros-torn", 1536, 2, 6, 3, 5);
    Make(d + "/empty", 158, 0, 0, 0, 0);
    for (const char* ext : {"DAT", "IDX", "LOG"}) std::filesystem::remove(std::string("seed____.") + ext);
    return 0;
}
