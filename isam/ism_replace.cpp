// ism_replace.cpp - a pair replaced whole by another made beside it (the
// tool's convert, which makes the pair again with records of another kind).
//
// THE ORDER.  The new files are made and synced in a private directory
// beside the pair, under the pair's own names (NAME.DAT, NAME.IDX and, where
// it has one, NAME.LOG), and that directory is synced.  Then:
//
//   1. the directory is renamed to .NAME.DAT.replace and the pair's
//      directory synced: the commit point.  A crash before it leaves the
//      old pair (and a private directory nobody reads);
//   2. the marker and the slot journal beside the pair's names are
//      removed: they are the old pair's (its replacer holds it open to
//      write, and so made them, and changes nothing in it).  Left there, a
//      crash after the commit would send the next open to mend the new
//      index for the old pair's marker (keeping the new index as
//      NAME.IDX.bak, over the old one's) and read the old pair's journal
//      against the new pair.  They go before any file moves, so that the
//      files are never in place with the marker still there (the names
//      reach the disk in the order they change);
//   3. for each of the files in turn: the file there now is linked as
//      FILE.bak (through FILE.bak.new, so that an older .bak goes only once
//      the new one stands), then the new one is renamed over it;
//   4. the directory is synced and the empty .NAME.DAT.replace removed.
//
// Between 1 and 4 the names of the pair may hold new and old files mixed.
// No open ever reads them so: ISMOpen and ISMOpenRead, finding
// .NAME.DAT.replace, take the pair's lock and do 2 to 4 first (each step is
// done again from where it stopped: a file still in the directory has not
// been renamed), so every open after a crash sees the new pair whole.  The
// replacer itself holds the old data file's lock throughout.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "isam/ism_internal.h"
#include "isam/isam.h"
#include "platform/platform.h"

namespace {

// The pair's files, in the order they are put in place.
std::string PairFile(const char* base, int which) {
    char name[ISM_NAME_SIZE];
    ISMFileName(name, base, which == 0 ? "DAT" : "IDX");
    if (which < 2) return name;
    return ism::LogNameFor(std::string(name));
}
constexpr int kPairFiles = 3;

// "dir/leaf" -> "leaf".
std::string Leaf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Fail() {
    ISMErr = ISMERR_WRITE;
    ISMSysErr = static_cast<int16_t>(FileLastError() ? FileLastError() : EIO);
    return -1;
}

}  // namespace

std::string ISMReplaceDirName(const char* base) {
    std::string dat = PairFile(base, 0);
    size_t slash = dat.rfind('/');
    std::string dir = slash == std::string::npos ? "" : dat.substr(0, slash + 1);
    return dir + "." + Leaf(dat) + ".replace";
}

int ISMFinishReplace(const char* base) {
    const std::string rdir = ISMReplaceDirName(base);
    if (!FileExists(rdir.c_str())) return 0;
    for (int side = 0; side < 2; ++side) {   // the marker, the journal
        char name[ISM_MARKER_NAME_SIZE];
        ISMSideFileName(name, base, side);
        if (FileExists(name) && FileDelete(name) != 0) return Fail();
    }
    for (int which = 0; which < kPairFiles; ++which) {
        const std::string live = PairFile(base, which);
        const std::string staged = rdir + "/" + Leaf(live);
        if (!FileExists(staged.c_str())) continue;   // in place already, or the pair had none
        if (FileExists(live.c_str())) {
            const std::string bak = live + ".bak", fresh = bak + ".new";
            if (FileExists(fresh.c_str())) FileDelete(fresh.c_str());
            if (FileLink(live.c_str(), fresh.c_str()) != 0 || FileRename(fresh.c_str(), bak.c_str()) != 0)
                return Fail();
        }
        if (FileRename(staged.c_str(), live.c_str()) != 0) return Fail();
    }
    const std::string dat = PairFile(base, 0);
    if (FileSyncDir(dat.c_str()) != 0) return Fail();
    if (rmdir(rdir.c_str()) != 0 && errno != ENOENT) {
        ISMErr = ISMERR_WRITE;
        ISMSysErr = static_cast<int16_t>(errno);
        return -1;
    }
    if (FileSyncDir(dat.c_str()) != 0) return Fail();
    return 1;
}

int ISMReplacePair(const char* base, const char* staged) {
    const std::string inside = std::string(staged) + "/" + Leaf(PairFile(base, 0));
    if (FileSyncDir(inside.c_str()) != 0) return Fail();
    const std::string rdir = ISMReplaceDirName(base);
    if (FileRename(staged, rdir.c_str()) != 0) return Fail();
    if (FileSyncDir(PairFile(base, 0).c_str()) != 0) return Fail();
    return ISMFinishReplace(base) < 0 ? -1 : 0;
}

int ISMFinishPendingReplace(const char* base) {
    if (!FileExists(ISMReplaceDirName(base).c_str())) return 0;
    // Under the pair's lock, as any writer: a replacer still at work holds
    // it, and the open then meets that holder as it would any other.
    FileGuard data(FileOpen(PairFile(base, 0).c_str()));
    if (data.fd < 0 || FileLockWithin(data.fd, kFileLockPatienceMs) != 0) return 0;
    return ISMFinishReplace(base);
}
