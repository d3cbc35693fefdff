// staging.cpp - the private directory beside the pair where a command that
// replaces the pair's files (import, convert) makes the new ones first.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "tools/tool.h"

namespace tool {

void RemoveTree(const std::string& dir) {
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") unlink((dir + "/" + n).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

namespace {

// Removes private directories of earlier runs into this pair that ended
// without finishing (a crash, a kill).  Only called with the pair's lock
// held, so no such run of this pair is going on.
void RemoveStale(const std::string& stem) {
    DIR* d = opendir(".");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.compare(0, stem.size(), stem) == 0 && n.size() == stem.size() + 6) stale.push_back(n);
    }
    closedir(d);
    for (const std::string& n : stale) RemoveTree(n);
}

}  // namespace

std::string MakeWorkDir(const PairNames& names, const char* what) {
    const std::string stem = "." + names.dat + "." + what + ".";
    RemoveStale(stem);
    std::string tmpl = stem + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

}  // namespace tool
