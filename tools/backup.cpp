// backup.cpp - backups that rotate: backup DIR and restore-backup.
//
// A backup is a directory DIR/NAME-YYYYMMDD-HHMMSS holding copies of the
// pair's data file, index file and change log, taken under the readers'
// lock (the write lock, shared), so that it is the pair of one moment
// between two of the program's changes, and synced (each file, the
// backup's directory, DIR) before the oldest backups beyond --keep go.
// Being a pair of its own, `talloway-tool -d DIR/NAME-... check` checks it.
#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <functional>

#include "isam/change_log.h"
#include "isam/isam.h"
#include "maillist/pair_kind.h"
#include "platform/platform.h"
#include "tools/tool.h"

namespace tool {

namespace {

// Copies the file open as `from` into a new file at `to`, synced.
bool CopyInto(int from, const std::string& to, std::string& err) {
    int out = FileCreate(to.c_str());
    if (out < 0) {
        err = to + ": " + SysText(FileLastError());
        return false;
    }
    std::vector<char> buf(1 << 20);
    const long size = FileSize(from);
    bool ok = size >= 0;
    for (long at = 0; ok && at < size;) {
        const int want = static_cast<int>(std::min<long>(static_cast<long>(buf.size()), size - at));
        const int n = FileReadAt(from, static_cast<uint32_t>(at), buf.data(), want);
        ok = n > 0 && FileWriteAt(out, static_cast<uint32_t>(at), buf.data(), n) == n;
        at += n > 0 ? n : 0;
    }
    ok = ok && FileSync(out) == 0;
    if (!ok) err = to + ": " + SysText(FileLastError());
    FileClose(out);
    if (!ok) FileDelete(to.c_str());
    return ok;
}

std::string Stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// The backups of `base` in `dir`, oldest first (their names sort so).
std::vector<std::string> Backups(const std::string& dir, const std::string& base) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        const std::string prefix = base + "-";
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() >= prefix.size() + 15 && name.compare(0, prefix.size(), prefix) == 0 &&
                std::isdigit(static_cast<unsigned char>(name[prefix.size()])))
                out.push_back(name);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool RemoveBackup(const std::string& path) {
    bool ok = true;
    if (DIR* d = opendir(path.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") ok = unlink((path + "/" + name).c_str()) == 0 && ok;
        }
        closedir(d);
    }
    return rmdir(path.c_str()) == 0 && ok;
}

}  // namespace

std::string BackupListName(const Options& opt) { return ISMLogName(opt.base.c_str()) + ".backups"; }

namespace {

// The kind of the records of the backup in `dir`, from its index's block 0:
// as KindForRepair does for the pair, classic where it says nothing else.
const RecordKind& BackupKind(const std::string& dir, const PairNames& names) {
    uint8_t block0[IDX_BLOCK_SIZE] = {};
    const int fd = FileOpenRead((dir + "/" + names.idx).c_str());
    const bool read = fd >= 0 && FileReadAt(fd, 0, block0, IDX_BLOCK_SIZE) == IDX_BLOCK_SIZE;
    if (fd >= 0) FileClose(fd);
    std::string why;
    const RecordKind* kind =
        read ? maillist::KindOfPair(IdxGet16(block0 + IFH_REC_LEN), IdxGet32(block0 + IFH_KIND_TAG), why) : nullptr;
    return kind ? *kind : kClassicKind;
}

}  // namespace

std::vector<std::string> BackupsHolding(const Options& opt,
                                        const std::function<bool(const uint8_t*, const RecordKind&)>& holds) {
    std::vector<std::string> out;
    std::FILE* list = std::fopen(BackupListName(opt).c_str(), "r");
    if (!list) return out;
    char line[4096];
    const PairNames names = NamesFor(opt);
    while (std::fgets(line, sizeof line, list)) {
        std::string dir = line;
        while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
        int fd = FileOpenRead((dir + "/" + names.dat).c_str());
        if (fd < 0) continue;   // rotated out, or moved away
        const RecordKind& kind = BackupKind(dir, names);
        const int len = kind.length;
        std::vector<uint8_t> rec(static_cast<size_t>(len));
        bool found = false;
        for (uint32_t at = 0; !found && FileReadAt(fd, at, rec.data(), len) == len; at += static_cast<uint32_t>(len))
            found = !IsFiller(rec.data(), len) && holds(rec.data(), kind);
        FileClose(fd);
        if (found) out.push_back(dir);
    }
    std::fclose(list);
    return out;
}

int RunBackup(const Options& opt, Io& io) {
    constexpr const char* kCmd = "backup";
    if (opt.input.empty()) {
        Complain(io, kCmd, "name the directory the backups go in");
        return kExitCannot;
    }
    long keep = 7;
    if (!opt.keep.empty()) {
        char* end = nullptr;
        keep = std::strtol(opt.keep.c_str(), &end, 10);
        if (!end || *end || keep < 1) {
            Complain(io, kCmd, "--keep takes a number of backups, at least 1");
            return kExitCannot;
        }
    }
    const std::string dir = opt.input;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Complain(io, kCmd, "%s is not a directory", dir.c_str());
        return kExitCannot;
    }
    PairNames names = NamesFor(opt);
    const std::string log = ISMLogName(opt.base.c_str());
    // Named so that their names sort as they were made: a later backup in
    // the same second gets "-02", "-03", ... past the highest there (the
    // first of that second may be rotated out already).
    const std::string name = opt.base + "-" + Stamp();
    int n = 0;
    for (const std::string& b : Backups(dir, opt.base)) {
        if (b.compare(0, name.size(), name) != 0) continue;
        n = std::max(n, b.size() == name.size() ? 1 : std::atoi(b.c_str() + name.size() + 1));
    }
    std::string target;
    for (;; ++n) {
        char suffix[16] = "";
        if (n > 0) std::snprintf(suffix, sizeof suffix, "-%02d", n + 1);
        target = dir + "/" + name + suffix;
        if (mkdir(target.c_str(), 0700) == 0) break;
        if (errno != EEXIST || n > 98) {
            Complain(io, kCmd, "cannot make %s: %s", target.c_str(), SysText(errno).c_str());
            return kExitFailed;
        }
    }
    // The readers' lock on the data file: the program's next change waits
    // until the copy is made, and none is half made now.
    std::string err;
    bool ok;
    {
        FileGuard data;
        if (!OpenForReading(io, kCmd, names.dat, names.shownDat, data)) {
            rmdir(target.c_str());
            return kExitCannot;
        }
        ok = CopyInto(data.fd, target + "/" + names.dat, err);
        for (const std::string& file : {names.idx, log}) {
            if (!ok || (file == log && !FileExists(file.c_str()))) continue;
            int fd = FileOpenRead(file.c_str());
            ok = fd >= 0 && CopyInto(fd, target + "/" + file, err);
            if (fd < 0) err = file + ": " + SysText(FileLastError());
            if (fd >= 0) FileClose(fd);
        }
    }
    ok = ok && FileSyncDir((target + "/" + names.dat).c_str()) == 0 && FileSyncDir(target.c_str()) == 0;
    if (!ok) {
        RemoveBackup(target);
        Complain(io, kCmd, "the backup was not made: %s", err.empty() ? SysText(FileLastError()).c_str() : err.c_str());
        return kExitFailed;
    }
    std::fprintf(io.out, "backup made: %s\n", target.c_str());
    // Where the backups went, for forget to say which still hold a person.
    if (char* real = realpath(target.c_str(), nullptr)) {
        if (std::FILE* list = std::fopen(BackupListName(opt).c_str(), "a")) {
            std::fprintf(list, "%s\n", real);
            std::fclose(list);
        }
        std::free(real);
    }
    std::vector<std::string> all = Backups(dir, opt.base);
    for (size_t i = 0; i + static_cast<size_t>(keep) < all.size(); ++i) {
        if (RemoveBackup(dir + "/" + all[i])) std::fprintf(io.out, "old backup removed: %s/%s\n", dir.c_str(), all[i].c_str());
        else Complain(io, kCmd, "the old backup %s/%s cannot be removed: %s", dir.c_str(), all[i].c_str(),
                      SysText(errno).c_str());
    }
    FileSyncDir(target.c_str());
    return kExitOk;
}

int RunRestoreBackup(const Options& opt, Io& io) {
    constexpr const char* kCmd = "restore-backup";
    if (opt.input.empty()) {
        Complain(io, kCmd, "name the backup directory (DIR/NAME-YYYYMMDD-HHMMSS)");
        return kExitCannot;
    }
    PairNames names = NamesFor(opt);
    const std::string from = opt.input;
    for (const std::string& f : {names.dat, names.idx}) {
        if (!FileExists((from + "/" + f).c_str())) {
            Complain(io, kCmd, "%s holds no %s: it is not a backup of this pair", from.c_str(), f.c_str());
            return kExitCannot;
        }
    }
    // Refused while the program (or a command) has the pair open: the lock
    // is held until the backup is in place.
    std::string err;
    {
    FileGuard current;
    bool missing = false;
    if (!OpenLocked(io, kCmd, names.dat, names.shownDat, current, &missing) && !missing) return kExitCannot;
    bool ok = true;
    // The current pair is kept as .bak; the backup's files are copied in
    // beside it, synced, then renamed over it, the data file first.
    for (const std::string& f : {names.dat, names.idx}) {
        const std::string bak = f + ".bak";
        if (!FileExists(f.c_str())) continue;
        FileDelete(bak.c_str());
        if (FileLink(f.c_str(), bak.c_str()) != 0) {
            ok = false;
            err = bak + ": " + SysText(FileLastError());
        }
    }
    for (const std::string& f : {names.dat, names.idx}) {
        if (!ok) break;
        int fd = FileOpenRead((from + "/" + f).c_str());
        ok = fd >= 0 && CopyInto(fd, f + ".restore", err);
        if (fd < 0) err = from + "/" + f + ": " + SysText(FileLastError());
        if (fd >= 0) FileClose(fd);
    }
    ok = ok && FileRename((names.dat + ".restore").c_str(), names.dat.c_str()) == 0 &&
         FileRename((names.idx + ".restore").c_str(), names.idx.c_str()) == 0 && FileSyncDir(names.dat.c_str()) == 0;
    if (!ok) {
        if (err.empty()) err = SysText(FileLastError());
        FileDelete((names.dat + ".restore").c_str());
        FileDelete((names.idx + ".restore").c_str());
        Complain(io, kCmd, "the backup was not put back: %s", err.c_str());
        return kExitFailed;
    }
    }
    // The log goes on: what happened before stays in it, with a note.
    PairHandle pair;
    pair.fd = OpenPair(io, kCmd, opt, false, KindsRead::Any);
    if (pair.fd >= 0) ISMLogNote(pair.fd, 'I', "the pair restored from the backup " + from);
    std::fprintf(io.out, "the pair restored from %s; the one it replaced is kept as %s.bak and %s.bak\n",
                 from.c_str(), names.shownDat.c_str(), names.shownIdx.c_str());
    return kExitOk;
}

const Command BackupCommand = {
    "backup", "a consistent copy of the pair and its log, rotated", "DIR [--keep N]",
    "Copies the pair and its change log into a new directory DIR/NAME-YYYYMMDD-HHMMSS\n"
    "(UTC), under the readers' lock, so also while the program runs; the copy is\n"
    "synced, then the oldest backups beyond --keep N (default 7) are removed.\n",
    1, RunBackup};
const Command RestoreBackupCommand = {
    "restore-backup", "put a backup back in place of the pair", "DIR/NAME-YYYYMMDD-HHMMSS",
    "Puts the backup's data and index files in place of the pair's, keeping the\n"
    "current ones as NAME.DAT.bak and NAME.IDX.bak; refused while the program has\n"
    "the pair open.  The change log goes on, with a note of the restore.\n",
    1, RunRestoreBackup};

}  // namespace tool
