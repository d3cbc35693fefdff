// file_record.cpp - a recorder of the file services' changes, and the
// disks a power cut can leave behind.
//
// THE MODEL.  A disk holds files (contents) and a directory (names that
// point at files); the two reach it separately.
//   contents   a file's bytes and size are on the disk as of its last
//              FileSync.  The writes and size changes since are pending:
//              the system's cache writes them out when it likes, one
//              FILE_PAGE_SIZE-byte block at a time and in no order the
//              program can know.  So after a cut each block holds one of
//              the versions it went through since the sync (the synced one
//              included), chosen for each block apart, and the size is one
//              of the sizes the file had since the sync; bytes past what
//              was written read as zeros.  A write that spans blocks can
//              thus be torn at a block boundary; a block itself is written
//              whole (a disk sector is).
//   names      a create, rename, link or delete is on the disk once the
//              directory that holds the name is synced (FileSyncDir).  Of
//              the later ones a cut keeps a prefix, in the order they were
//              made: a journalling file system commits them in that order,
//              and so a sync of one directory takes with it every change
//              made before the last one in that directory.  A file synced
//              whose name never was may have no name after the cut.
//   directories  the watched directory and those in it (one level: a
//              command's private directory).  A directory's rename moves
//              the names in it; a directory is there after the cut when a
//              name in it is (an empty one is not modelled).
// The recorder keeps the whole history as events and builds the disk of
// any moment afterwards, so one recorded run gives every cut point.
//
// A change made behind the file services' back (a plain open, rename or
// write of the system's) is not seen.  Two such changes are noticed at the
// next open through the file services: a name the recorder has never met,
// and a name that now holds another file than the one the recorder knows
// (the file was replaced by a plain rename).  Either counts as on the disk,
// name and contents, from then on (an `Adopted` event).
#include "testkit/testkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kBlock = FILE_PAGE_SIZE;

struct Event {
    FileEventKind kind = FileEventKind::None;
    int file = -1;               // Written, Truncated, Synced, Created, Adopted
    uint64_t offset = 0;         // Written
    long size = 0;               // Truncated: the new size
    std::vector<uint8_t> bytes;  // Written
    std::string path, to;        // names (absolute); Written, Synced, Truncated: the file's name then
};

// A file as the recorder knows it: what it held when first met (on the
// disk by then), the name it was met under, and its identity in the system.
struct File {
    std::vector<uint8_t> start;
    std::string name;
    dev_t dev = 0;
    ino_t ino = 0;
};

std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    uint8_t buf[65536];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        out.insert(out.end(), buf, buf + got);
    }
    close(fd);
    return true;
}

class Recorder : public FileObserver {
public:
    std::string root;                          // absolute, no trailing '/'
    std::vector<File> files;
    std::map<std::string, int> startNames;     // name -> file, on the disk at the start
    std::vector<Event> events;

    // The live state while recording: which file each name and descriptor is.
    std::map<std::string, int> names;
    std::unordered_map<int, int> fds;

    // The name made absolute against the current directory, "./" dropped.
    static std::string Abs(const char* path) {
        std::string p = path ? path : "";
        if (p.empty() || p[0] != '/') {
            char cwd[4096];
            std::string base = getcwd(cwd, sizeof cwd) ? cwd : ".";
            while (p.compare(0, 2, "./") == 0) p.erase(0, 2);
            p = base + (base.back() == '/' ? "" : "/") + p;
        }
        std::string::size_type at;
        while ((at = p.find("/./")) != std::string::npos) p.erase(at, 2);
        return p;
    }

    bool Watched(const std::string& path) const {
        return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
    }
    // A directory whose names are kept: the watched one or one in it.
    bool WatchedDir(const std::string& dir) const { return dir == root || DirOf(dir) == root; }

    int NewFile(std::vector<uint8_t> contents, const std::string& name, const struct stat& st) {
        File f;
        f.start = std::move(contents);
        f.name = Base(name);
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        files.push_back(std::move(f));
        return static_cast<int>(files.size()) - 1;
    }

    void Push(Event e) { events.push_back(std::move(e)); }

    // A new file under the name `p` (Created: empty; Adopted: as it is now).
    int Named(FileEventKind kind, std::vector<uint8_t> contents, const std::string& p, const struct stat& st) {
        int f = NewFile(std::move(contents), p, st);
        names[p] = f;
        Event e;
        e.kind = kind;
        e.file = f;
        e.path = p;
        Push(std::move(e));
        return f;
    }

    // Takes the file now under `p` as on the disk, name and contents.
    int Adopt(const std::string& p, const struct stat& st) {
        std::vector<uint8_t> now;
        ReadWhole(p, now);
        return Named(FileEventKind::Adopted, std::move(now), p, st);
    }

    void Opened(const char* path, int fd, bool created) override {
        std::string p = Abs(path);
        if (!Watched(p)) return;
        struct stat st{};
        fstat(fd, &st);
        int f;
        if (created) {
            f = Named(FileEventKind::Created, {}, p, st);
        } else {
            auto it = names.find(p);
            bool same = it != names.end() && files[static_cast<size_t>(it->second)].ino == st.st_ino &&
                        files[static_cast<size_t>(it->second)].dev == st.st_dev;
            f = same ? it->second : Adopt(p, st);
        }
        fds[fd] = f;
    }

    void Closed(int fd) override { fds.erase(fd); }

    int FileOf(int fd) const {
        auto it = fds.find(fd);
        return it == fds.end() ? -1 : it->second;
    }

    // The name file f goes by now (the one it was met under when it has none).
    std::string NameNow(int f) const {
        for (const auto& [name, g] : names)
            if (g == f) return name;
        return root + "/" + files[static_cast<size_t>(f)].name;
    }

    // An event of the file open as fd, under the name it goes by now.
    Event OfFile(FileEventKind kind, int f) const {
        Event e;
        e.kind = kind;
        e.file = f;
        e.path = NameNow(f);
        return e;
    }

    void Written(int fd, uint32_t offset, const void* buf, int n) override {
        int f = FileOf(fd);
        if (f < 0 || n <= 0) return;
        Event e = OfFile(FileEventKind::Written, f);
        e.offset = offset;
        auto* p = static_cast<const uint8_t*>(buf);
        e.bytes.assign(p, p + n);
        Push(std::move(e));
    }

    void Synced(int fd) override {
        int f = FileOf(fd);
        if (f >= 0) Push(OfFile(FileEventKind::Synced, f));
    }

    void Truncated(int fd, long size) override {
        int f = FileOf(fd);
        if (f < 0) return;
        Event e = OfFile(FileEventKind::Truncated, f);
        e.size = size;
        Push(std::move(e));
    }

    void NameChange(FileEventKind kind, const char* from, const char* to) {
        std::string a = Abs(from), b = Abs(to);
        if (!Watched(a) && !Watched(b)) return;
        auto it = names.find(a);
        if (it == names.end() && kind == FileEventKind::Renamed && DirOf(a) == root && MovesDir(a, b)) return;
        if (it == names.end()) {
            // Made behind our back and given a watched name through us.
            struct stat st{};
            if (Watched(b) && lstat(b.c_str(), &st) == 0 && S_ISREG(st.st_mode)) Adopt(b, st);
            if (kind == FileEventKind::Renamed) names.erase(a);
            return;
        }
        int f = it->second;
        if (kind == FileEventKind::Renamed) names.erase(it);
        if (Watched(b)) names[b] = f;
        else names.erase(b);
        Event e;
        e.kind = kind;
        e.file = f;
        e.path = a;
        e.to = b;
        Push(std::move(e));
    }

    // A directory of the watched one renamed: the names in it go with it.
    // False when no name the recorder knows is in it.
    bool MovesDir(const std::string& a, const std::string& b) {
        const std::string from = a + "/";
        std::vector<std::pair<std::string, int>> moved;
        for (const auto& [name, f] : names)
            if (name.compare(0, from.size(), from) == 0) moved.emplace_back(name, f);
        if (moved.empty()) return false;
        for (const auto& [name, f] : moved) {
            names.erase(name);
            if (Watched(b)) names[b + "/" + name.substr(from.size())] = f;
        }
        Event e;
        e.kind = FileEventKind::DirRenamed;
        e.path = a;
        e.to = b;
        Push(std::move(e));
        return true;
    }

    void Renamed(const char* from, const char* to) override { NameChange(FileEventKind::Renamed, from, to); }
    void Linked(const char* from, const char* to) override { NameChange(FileEventKind::Linked, from, to); }

    void Deleted(const char* path) override {
        std::string p = Abs(path);
        if (names.erase(p) == 0) return;
        Event e;
        e.kind = FileEventKind::Deleted;
        e.path = p;
        Push(std::move(e));
    }

    void DirSynced(const char* path) override {
        const std::string dir = DirOf(Abs(path));
        if (!WatchedDir(dir)) return;
        Event e;
        e.kind = FileEventKind::DirSynced;
        e.path = dir;
        Push(std::move(e));
    }
};

Recorder* g_recorder = nullptr;

void ApplyName(std::map<std::string, int>& names, const Event& e) {
    switch (e.kind) {
    case FileEventKind::Created:
    case FileEventKind::Adopted: names[e.path] = e.file; break;
    case FileEventKind::Renamed:
        names.erase(e.path);
        names[e.to] = e.file;
        break;
    case FileEventKind::Linked: names[e.to] = e.file; break;
    case FileEventKind::Deleted: names.erase(e.path); break;
    case FileEventKind::DirRenamed: {
        const std::string from = e.path + "/";
        std::vector<std::pair<std::string, int>> moved;
        for (const auto& [name, f] : names)
            if (name.compare(0, from.size(), from) == 0) moved.emplace_back(name, f);
        for (const auto& [name, f] : moved) {
            names.erase(name);
            names[e.to + "/" + name.substr(from.size())] = f;
        }
        break;
    }
    default: break;
    }
}

// Whether a name change is one in directory `dir` (of its name before or
// after).
bool Touches(const Event& e, const std::string& dir) {
    return DirOf(e.path) == dir || (!e.to.empty() && DirOf(e.to) == dir);
}

bool IsNameEvent(FileEventKind k) {
    return k == FileEventKind::Created || k == FileEventKind::Renamed || k == FileEventKind::Linked ||
           k == FileEventKind::Deleted || k == FileEventKind::Adopted || k == FileEventKind::DirRenamed;
}

void ApplyContents(std::vector<uint8_t>& img, const Event& e) {
    if (e.kind == FileEventKind::Written) {
        size_t end = static_cast<size_t>(e.offset) + e.bytes.size();
        if (img.size() < end) img.resize(end, 0);
        std::memcpy(img.data() + e.offset, e.bytes.data(), e.bytes.size());
    } else if (e.kind == FileEventKind::Truncated) {
        img.resize(static_cast<size_t>(e.size), 0);
    }
}

using Block = std::array<uint8_t, kBlock>;

Block BlockOf(const std::vector<uint8_t>& img, size_t b) {
    Block out{};
    size_t at = b * kBlock;
    if (at < img.size()) std::memcpy(out.data(), img.data() + at, std::min(kBlock, img.size() - at));
    return out;
}

// One file as a cut finds it: the synced contents and the changes since.
struct FileState {
    std::vector<uint8_t> synced;
    std::vector<const Event*> pending;
};

// The contents of one file after the cut, and a few words on the choice.
std::vector<uint8_t> CutFile(const FileState& s, PowerCut::Mode mode, std::mt19937_64& rng, std::string& said) {
    if (s.pending.empty()) return s.synced;
    // The versions each touched block went through, and the sizes.
    std::map<size_t, std::vector<Block>> versions;
    std::vector<size_t> sizes{s.synced.size()};
    std::vector<uint8_t> cur = s.synced;
    for (const Event* e : s.pending) {
        size_t before = cur.size();
        ApplyContents(cur, *e);
        size_t first, last;   // blocks touched, inclusive
        if (e->kind == FileEventKind::Written) {
            if (e->bytes.empty()) continue;
            first = e->offset / kBlock;
            last = (e->offset + e->bytes.size() - 1) / kBlock;
        } else {
            size_t lo = std::min(before, cur.size()), hi = std::max(before, cur.size());
            if (lo == hi) continue;
            first = lo / kBlock;
            last = (hi - 1) / kBlock;
        }
        for (size_t b = first; b <= last; ++b) {
            auto& v = versions[b];
            if (v.empty()) v.push_back(BlockOf(s.synced, b));
            v.push_back(BlockOf(cur, b));
        }
        if (cur.size() != before) sizes.push_back(cur.size());
    }

    // A file's fate: all lost, all kept, or each block and the size drawn.
    PowerCut::Mode fate = mode;
    if (mode == PowerCut::KeepSome) {
        unsigned r = static_cast<unsigned>(rng() % 4);
        fate = r == 0 ? PowerCut::LoseAll : r == 1 ? PowerCut::KeepAll : PowerCut::KeepSome;
    }
    auto pick = [&](size_t n) -> size_t {   // a version of n
        if (fate == PowerCut::LoseAll) return 0;
        if (fate == PowerCut::KeepAll) return n - 1;
        return static_cast<size_t>(rng() % n);
    };
    size_t size = sizes[pick(sizes.size())];
    std::vector<uint8_t> img = s.synced;
    img.resize(size, 0);
    long latest = 0, older = 0;
    for (const auto& [b, v] : versions) {
        size_t k = pick(v.size());
        latest += k == v.size() - 1;
        older += k != v.size() - 1;
        size_t at = b * kBlock;
        if (at < size) std::memcpy(img.data() + at, v[k].data(), std::min(kBlock, size - at));
    }
    said += std::to_string(latest) + " of " + std::to_string(latest + older) + " blocks written at their last, size " +
            std::to_string(size) + " (synced " + std::to_string(s.synced.size()) + ", last " +
            std::to_string(cur.size()) + ")";
    return img;
}

bool WriteImage(const std::string& path, const std::vector<uint8_t>& img) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < img.size()) {
        ssize_t put = write(fd, img.data() + done, img.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return close(fd) == 0 && done == img.size();
}

}  // namespace

void FileRecordStart(const char* dir) {
    FileRecordStop();
    auto* r = new Recorder;
    r->root = Recorder::Abs(dir ? dir : ".");
    while (r->root.size() > 1 && r->root.back() == '/') r->root.pop_back();
    if (DIR* d = opendir(r->root.c_str())) {
        while (dirent* ent = readdir(d)) {
            std::string p = r->root + "/" + ent->d_name;
            struct stat st{};
            if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::vector<uint8_t> now;
            if (!ReadWhole(p, now)) continue;
            int f = r->NewFile(std::move(now), p, st);
            r->startNames[p] = f;
            r->names[p] = f;
        }
        closedir(d);
    }
    g_recorder = r;
    FileSetObserver(r);
}

void FileRecordLook() {
    Recorder* r = g_recorder;
    if (!r) return;
    DIR* d = opendir(r->root.c_str());
    if (!d) return;
    while (dirent* ent = readdir(d)) {
        std::string p = r->root + "/" + ent->d_name;
        struct stat st{};
        if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        auto it = r->names.find(p);
        const File* known = it == r->names.end() ? nullptr : &r->files[static_cast<size_t>(it->second)];
        if (!known || known->ino != st.st_ino || known->dev != st.st_dev) r->Adopt(p, st);
    }
    closedir(d);
}

void FileRecordStop() {
    if (!g_recorder) return;
    FileSetObserver(nullptr);
    delete g_recorder;
    g_recorder = nullptr;
}

long FileRecordMark() { return g_recorder ? static_cast<long>(g_recorder->events.size()) : 0; }

FileEventKind FileRecordKind(long event) {
    if (!g_recorder || event < 0 || event >= FileRecordMark()) return FileEventKind::None;
    return g_recorder->events[static_cast<size_t>(event)].kind;
}

std::string FileRecordDescribe(long event) {
    if (!g_recorder || event < 0 || event >= FileRecordMark()) return "none";
    const Event& e = g_recorder->events[static_cast<size_t>(event)];
    std::string name = Base(e.path);
    switch (e.kind) {
    case FileEventKind::Written:
        return "write " + name + " @" + std::to_string(e.offset) + " +" + std::to_string(e.bytes.size());
    case FileEventKind::Truncated: return "size " + name + " " + std::to_string(e.size);
    case FileEventKind::Synced: return "sync " + name;
    case FileEventKind::Created: return "create " + Base(e.path);
    case FileEventKind::Adopted: return "found " + Base(e.path);
    case FileEventKind::Renamed: return "rename " + e.path.substr(g_recorder->root.size() + 1) + " " + Base(e.to);
    case FileEventKind::Linked: return "link " + Base(e.path) + " " + Base(e.to);
    case FileEventKind::Deleted: return "delete " + Base(e.path);
    case FileEventKind::DirSynced:
        return e.path == g_recorder->root ? "sync directory" : "sync directory " + Base(e.path);
    case FileEventKind::DirRenamed: return "rename directory " + Base(e.path) + " " + Base(e.to);
    default: return "none";
    }
}

int FileRecordCut(long events, const PowerCut& cut, const char* toDir, std::string* what) {
    if (!g_recorder || !toDir || events < 0 || events > FileRecordMark()) {
        errno = EINVAL;
        return -1;
    }
    const Recorder& r = *g_recorder;
    std::mt19937_64 rng(cut.seed);

    std::vector<FileState> state(r.files.size());
    for (size_t i = 0; i < r.files.size(); ++i) state[i].synced = r.files[i].start;
    std::map<std::string, int> durable = r.startNames;
    std::vector<const Event*> pendingNames;
    for (long i = 0; i < events; ++i) {
        const Event& e = r.events[static_cast<size_t>(i)];
        switch (e.kind) {
        case FileEventKind::Written:
        case FileEventKind::Truncated: state[static_cast<size_t>(e.file)].pending.push_back(&e); break;
        case FileEventKind::Synced: {
            FileState& s = state[static_cast<size_t>(e.file)];
            for (const Event* p : s.pending) ApplyContents(s.synced, *p);
            s.pending.clear();
            break;
        }
        case FileEventKind::DirSynced: {
            // The changes up to the last one in that directory.
            size_t upTo = 0;
            for (size_t k = 0; k < pendingNames.size(); ++k)
                if (Touches(*pendingNames[k], e.path)) upTo = k + 1;
            for (size_t k = 0; k < upTo; ++k) ApplyName(durable, *pendingNames[k]);
            pendingNames.erase(pendingNames.begin(), pendingNames.begin() + static_cast<long>(upTo));
            break;
        }
        case FileEventKind::Adopted:
            // Found on the disk: there now, whatever is decided for the
            // changes before it; applied again after them.
            ApplyName(durable, e);
            pendingNames.push_back(&e);
            break;
        default:
            if (IsNameEvent(e.kind)) pendingNames.push_back(&e);
            break;
        }
    }

    size_t namesKept = cut.mode == PowerCut::KeepAll   ? pendingNames.size()
                       : cut.mode == PowerCut::LoseAll ? 0
                                                       : static_cast<size_t>(rng() % (pendingNames.size() + 1));
    std::map<std::string, int> final = durable;
    for (size_t k = 0; k < namesKept; ++k) ApplyName(final, *pendingNames[k]);

    std::string said;
    std::string dir = toDir;
    std::map<int, std::vector<uint8_t>> images;   // a file under two names is one file
    for (const auto& [path, f] : final) {
        const std::string in = DirOf(path);
        if (in != r.root && DirOf(in) != r.root) continue;
        const std::string shown = path.substr(r.root.size() + 1);
        auto it = images.find(f);
        if (it == images.end()) {
            std::string words;
            it = images.emplace(f, CutFile(state[static_cast<size_t>(f)], cut.mode, rng, words)).first;
            if (!words.empty()) said += (said.empty() ? "" : "; ") + shown + ": " + words;
        }
        if (in != r.root && mkdir((dir + "/" + Base(in)).c_str(), 0700) != 0 && errno != EEXIST) return -1;
        if (!WriteImage(dir + "/" + shown, it->second)) return -1;
    }
    said += (said.empty() ? "" : "; ") + std::to_string(namesKept) + " of " + std::to_string(pendingNames.size()) +
            " unsynced name changes kept";
    if (what) *what = said;
    return 0;
}
