// seed_index.cpp - writes the seed corpus of the index fuzz target: index
// files of several shapes made by the record manager, each behind the two
// bytes the target reads first.  Usage: fuzz_seed_index DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "isam/isam.h"

namespace {

void Record(int i, uint8_t* rec) {
    std::memset(rec, ' ', 158);
    std::memset(rec, 0, 4);
    rec[3] = static_cast<uint8_t>(i);
    std::snprintf(reinterpret_cast<char*>(rec + 4), 30, "Person %05d", i);
    rec[4 + std::strlen(reinterpret_cast<char*>(rec + 4))] = ' ';
    rec[155] = static_cast<uint8_t>('A' + i % 3);
}

// One pair: `count` records, every `delEvery`-th deleted, and a user index
// (keyLen 0: none).
void Make(const std::string& out, int count, int delEvery, int keyOffset, int keyLen, int unique, uint8_t script) {
    std::filesystem::remove("seed____.DAT");
    std::filesystem::remove("seed____.IDX");
    int h = ISMCreate("seed", 158);
    if (keyLen) ISMAddIndex(h, keyOffset, keyLen, unique);
    uint8_t rec[158];
    for (int i = 0; i < count; ++i) {
        Record(i, rec);
        int32_t n;
        ISMAddRec(h, rec, &n);
    }
    for (int i = 0; delEvery && i < count; i += delEvery) ISMDelRec(h, i);
    ISMClose(h);
    std::ifstream in("seed____.IDX", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream f(out, std::ios::binary);
    f.put(static_cast<char>(script)).put(static_cast<char>(count % 16));
    f << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string d = argv[1];
    Make(d + "/empty", 0, 0, 0, 0, 0, 0);
    Make(d + "/one-leaf", 10, 0, 0, 0, 0, 1);
    Make(d + "/two-levels-free", 300, 7, 0, 0, 0, 3);
    Make(d + "/deep-user-index", 60, 5, 4, 60, 0, 5);
    Make(d + "/duplicates", 100, 0, 155, 1, 0, 6);
    Make(d + "/whole-record-unique", 12, 4, 0, 158, 1, 9);
    Make(d + "/emptied", 70, 1, 4, 30, 1, 11);
    std::filesystem::remove("seed____.DAT");
    std::filesystem::remove("seed____.IDX");
    return 0;
}
