// files.cpp - file services: a thin POSIX layer with a fault injector,
// transfer counters and a page cache for reads.
//
// One system call per block written (pwrite at an offset, no shared file
// position); reads go through the page cache (page_cache.h) or, with it
// off, are one pread per block.  Every descriptor handed out is 3 or above:
// the tables above this layer use 0 for a free entry, and a data file must
// never become standard input or output when the program was started with
// those closed.  FileReadAt and FileWriteAt are the only paths to file
// contents, so the cache, the faults and the counters sit in one place: a
// call is counted and may be failed by the injector before the cache is
// asked, so both read modes count and fail the same calls.
#include "platform/platform.h"
#include "platform/append_map.h"
#include "platform/deferred_writes.h"
#include "platform/file_map.h"
#include "platform/page_cache.h"
#include "platform/plat_internal.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Fault {
    long target;   // the FaultCount value at which the operation fails; 0 none
    int err;
};

constexpr int kFaultKinds = 4;
// The counts are atomic (the writing out of an index may run on the record
// manager's helper thread); a call with no fault armed only counts, without
// taking the mutex below.
std::array<std::atomic<long>, kFaultKinds> g_count{};
std::array<Fault, kFaultKinds> g_fault{};
std::atomic<int> g_armed{0};   // faults armed (g_fault entries with a target)
// Each thread's own, like errno: a writing out that fails on the record
// manager's helper thread leaves the reason an operation failed for alone.
thread_local int g_lastError = 0;
FileObserver* g_observer = nullptr;
std::atomic<bool> g_observing{false};   // read by the record manager's helper thread

// Transfer counters, in all and per descriptor (since its open).
plat::IoCounts g_total{};
std::array<plat::IoCounts, plat::kFileTableSize> g_statsOf{};

void Count(int fd, long plat::IoCounts::*counter, long k = 1) {
    g_total.*counter += k;
    if (fd >= 0 && fd < plat::kFileTableSize) g_statsOf[static_cast<size_t>(fd)].*counter += k;
}

// The system writes of a writing out on a thread other than the one that
// defers the file (the record manager's helper, while the operations'
// thread counts its own transfers above): kept apart, in atomics, and added
// in when the counts are read, so that every other transfer keeps a plain
// increment.
std::atomic<long> g_asideTotal{0};
std::array<std::atomic<long>, plat::kFileTableSize> g_asideOf{};

void CountAside(int fd) {
    g_asideTotal.fetch_add(1, std::memory_order_relaxed);
    if (fd >= 0 && fd < plat::kFileTableSize) g_asideOf[static_cast<size_t>(fd)].fetch_add(1, std::memory_order_relaxed);
}

// A descriptor the services hand out starts with its own counters at 0 and
// is known to the cache.
int Opened(int fd) {
    if (fd < 0) return fd;
    if (fd < plat::kFileTableSize) {
        g_statsOf[static_cast<size_t>(fd)] = plat::IoCounts{};
        g_asideOf[static_cast<size_t>(fd)].store(0, std::memory_order_relaxed);
    }
    // A mapped file needs no page cache: its reads never reach it.
    plat::MapOpened(fd);
    if (!plat::MapServes(fd)) plat::CacheOpened(fd);
    return fd;
}

int Kind(FaultOp op) { return static_cast<int>(op); }

unsigned major_of(dev_t d) { return major(d); }
unsigned minor_of(dev_t d) { return minor(d); }

// Counts one operation of the kind; true (and errno set) when the injector
// makes this one fail.  A fault fires once.
std::mutex g_faultMu;   // the writing out of an index may run on the record manager's helper thread

bool Injected(FaultOp op) {
    int k = Kind(op);
    if (g_armed.load(std::memory_order_acquire) == 0) {
        g_count[k].fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::lock_guard<std::mutex> lk(g_faultMu);
    long n = g_count[k].fetch_add(1, std::memory_order_relaxed) + 1;
    if (g_fault[k].target == 0 || n != g_fault[k].target) return false;
    errno = g_fault[k].err;
    g_fault[k] = Fault{0, 0};
    g_armed.fetch_sub(1, std::memory_order_release);
    return true;
}

int Failed() {
    g_lastError = errno;
    return -1;
}

// A transfer that stopped early: the bytes moved, or -1 when there were
// none; the reason is kept for FileLastError either way.
int Stopped(int done) {
    g_lastError = errno;
    return done > 0 ? done : -1;
}

// 0, 1 and 2 are never ours: refusing them keeps a stray 0 ("no file")
// from closing or writing standard input or output.
bool BadFd(int fd) {
    if (fd >= 3) return false;
    errno = EBADF;
    return true;
}

bool BadCount(int n) {
    if (n >= 0) return false;
    errno = EINVAL;
    return true;
}

// The open of a file of the pair: see platform.h.  An existing file is
// first looked at without being opened (O_PATH); only a regular file is
// then opened, through that very descriptor (/proc/self/fd), so that no
// name swapped in between is ever opened.  Where /proc is not mounted the
// file is opened by its name (without following a link, without blocking
// on a FIFO) and must be the same file.
int SafeOpen(const char* path, int flags) {
    flags |= O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    if (flags & O_CREAT) return open(path, flags | O_EXCL, 0600);
    int probe = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (probe < 0) return -1;
    struct stat seen {};
    if (fstat(probe, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        int err = S_ISLNK(seen.st_mode) ? ELOOP : S_ISDIR(seen.st_mode) ? EISDIR : EINVAL;
        close(probe);
        errno = err;
        return -1;
    }
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", probe);
    int fd = open(self, (flags & ~O_NOFOLLOW) | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) fd = open(path, flags | O_NONBLOCK);
    int err = errno;
    close(probe);
    struct stat got {};
    if (fd >= 0 && (fstat(fd, &got) != 0 || got.st_dev != seen.st_dev || got.st_ino != seen.st_ino)) {
        close(fd);
        fd = -1;
        err = EAGAIN;
    }
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    errno = err;
    return fd;
}

int OpenAbove2(const char* path, int flags, mode_t) {
    if (!path) {
        errno = EFAULT;
        return Failed();
    }
    int fd = plat::MoveAbove2(SafeOpen(path, flags));
    return fd < 0 ? Failed() : fd;
}

// Tells the observer about a name opened (or created) as fd.
int Observed(const char* path, int fd, bool created) {
    if (fd >= 0 && g_observer) g_observer->Opened(path, fd, created);
    return fd;
}

// A call on two names (rename, link), told to the observer once it worked.
int TwoNames(int (*call)(const char*, const char*), void (FileObserver::*told)(const char*, const char*),
             const char* from, const char* to) {
    if (!from || !to) {
        errno = EFAULT;
        return Failed();
    }
    if (call(from, to) != 0) return Failed();
    if (g_observer) (g_observer->*told)(from, to);
    return 0;
}

}  // namespace

namespace plat {

int MoveAbove2(int fd) {
    if (fd < 0 || fd >= 3) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

void FileReset() { FaultClear(); }

bool DeferredInjectedWrite(int fd, bool system, bool aside) {
    if (Injected(FaultOp::Write)) return true;
    if (system && aside) CountAside(fd);
    else if (system) Count(fd, &plat::IoCounts::sysWrites);
    return false;
}

void DeferredSystemWrite(int fd) { Count(fd, &plat::IoCounts::sysWrites); }

void DeferredWritten(int fd, uint64_t offset, const void* buf, size_t n) {
    if (n == 0) return;
    // The mapping learns the size the file has grown to (its reads of the
    // pages not kept go to the file).
    plat::MapWritten(fd, static_cast<uint32_t>(offset), static_cast<int>(n));
    // The helper thread writes out only while nothing observes: the atomic
    // is asked first, so that it never reads the pointer as it is set.
    if (g_observing.load() && g_observer) g_observer->Written(fd, static_cast<uint32_t>(offset), buf, static_cast<int>(n));
}

}  // namespace plat

int FileCreate(const char* path) {
    return Observed(path, Opened(OpenAbove2(path, O_RDWR | O_CREAT | O_EXCL, 0600)), true);
}

int FileOpen(const char* path) { return Observed(path, Opened(OpenAbove2(path, O_RDWR, 0)), false); }

int FileOpenRead(const char* path) { return Observed(path, Opened(OpenAbove2(path, O_RDONLY, 0)), false); }

const char* FileTempDir() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

int FileCreateTemp() {
    const std::string dir = FileTempDir();
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = dir + "/talloway-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);   // mode 0600
        if (fd >= 0) unlink(name.c_str());
    }
    fd = plat::MoveAbove2(fd);
    return fd < 0 ? Failed() : Opened(fd);
}

int FileDirWritable(const char* path) {
    if (!path) return EFAULT;
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int FileReopenRead(int fd) {
    if (BadFd(fd)) return Failed();
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    int r = plat::MoveAbove2(open(self, O_RDONLY | O_CLOEXEC));
    struct stat a {}, b {};
    if (r >= 0 && (fstat(fd, &a) != 0 || fstat(r, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino)) {
        close(r);
        errno = EAGAIN;
        r = -1;
    }
    return r < 0 ? Failed() : Opened(r);
}

const char* FileKindProblem(const char* path) {
    struct stat st {};
    if (!path || lstat(path, &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "a device";
}

int FileLockHolder(const char* path) {
    struct stat st {};
    if (!path || lstat(path, &st) != 0) return 0;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return 0;
    // "1: FLOCK  ADVISORY  WRITE 4242 08:02:131073 0 EOF"; a waiter's line
    // has "->" after the number and is passed over.
    char line[256];
    int holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16], mode[16], access[16];
        int pid = 0;
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid, &major, &minor,
                        &inode) != 7)
            continue;
        if (std::strcmp(kind, "FLOCK") == 0 && pid > 0 && major == major_of(st.st_dev) &&
            minor == minor_of(st.st_dev) && inode == st.st_ino)
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}

int FileClose(int fd) {
    if (BadFd(fd)) return Failed();
    plat::CacheClosed(fd);   // released below whatever close says
    plat::MapClosed(fd);
    plat::AppendClosed(fd);
    if (plat::DeferredEnd(fd) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return Failed();
    }
    if (g_observer) g_observer->Closed(fd);
    if (Injected(FaultOp::Close)) {
        int err = errno;
        close(fd);            // released either way, as a failed close is
        errno = err;
        return Failed();
    }
    // On Linux the descriptor is released even when close reports EINTR,
    // so it is never retried.
    return close(fd) == 0 ? 0 : Failed();
}

int FileDelete(const char* path) {
    if (!path) {
        errno = EFAULT;
        return Failed();
    }
    if (unlink(path) != 0) return Failed();
    if (g_observer) g_observer->Deleted(path);
    return 0;
}

int FileReadAt(int fd, uint32_t offset, void* buf, int n) {
    if (BadFd(fd) || BadCount(n)) return Failed();
    Count(fd, &plat::IoCounts::reads);
    if (Injected(FaultOp::Read)) return Failed();
    if (plat::Deferring(fd)) {
        int got = plat::DeferredRead(fd, offset, buf, n);
        return got < 0 ? Failed() : got;
    }
    if (int got = plat::MapRead(fd, offset, buf, n); got >= 0) {
        Count(fd, &plat::IoCounts::cacheHits);
        return got;
    }
    if (plat::CacheServes(fd)) {
        plat::CacheIo io;
        int got = plat::CacheRead(fd, offset, buf, n, &io);
        Count(fd, &plat::IoCounts::sysReads, io.calls);
        if (io.calls == 0) Count(fd, &plat::IoCounts::cacheHits);
        if (io.err != 0) {
            errno = io.err;
            g_lastError = io.err;
        }
        return got;
    }
    auto* p = static_cast<char*>(buf);
    int done = 0;
    while (done < n) {
        Count(fd, &plat::IoCounts::sysReads);
        ssize_t got = pread(fd, p + done, static_cast<size_t>(n - done), off_t(offset) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Stopped(done);
        if (got == 0) break;   // end of file: a short read
        done += static_cast<int>(got);
    }
    return done;
}

int FileLookAt(int fd, uint32_t offset, int n, FileLook look, void* context) {
    if (BadFd(fd) || BadCount(n)) return Failed() - 1;
    // Held writes are not in the file yet: those reads copy.
    if (plat::Deferring(fd) || !plat::MapServes(fd)) return -1;
    Count(fd, &plat::IoCounts::reads);
    if (Injected(FaultOp::Read)) return Failed() - 1;
    int got = plat::MapLook(fd, offset, n, look, context);
    if (got == -2) {
        errno = EIO;
        return Failed() - 1;
    }
    if (got >= 0) Count(fd, &plat::IoCounts::cacheHits);
    return got;
}

namespace {

// A write that reaches the file with pwrite (counted and past the injector).
int PlainWrite(int fd, uint32_t offset, const void* buf, int n) {
    auto* p = static_cast<const char*>(buf);
    int done = 0;
    bool stopped = false;
    while (done < n) {
        Count(fd, &plat::IoCounts::sysWrites);
        ssize_t put = pwrite(fd, p + done, static_cast<size_t>(n - done), off_t(offset) + done);
        if (put < 0 && errno == EINTR) continue;
        // A write that stops part way (a full disk) returns what it wrote,
        // with the reason left for FileLastError.
        if (put <= 0) {
            if (put == 0) errno = EIO;
            stopped = true;
            break;
        }
        done += static_cast<int>(put);
    }
    // The cache takes exactly the bytes the file now holds.
    int err = errno;
    plat::CacheWritten(fd, offset, buf, n, done);
    plat::MapWritten(fd, offset, done);
    if (done > 0) plat::AppendWritten(fd, uint64_t{offset} + static_cast<uint64_t>(done));
    if (g_observer && done > 0) g_observer->Written(fd, offset, buf, done);
    errno = err;
    return stopped ? Stopped(done) : done;
}

// A write through the services, plain or (`mapped`) an append copied into
// the file's writable mapping where it can be.
int Write(int fd, uint32_t offset, const void* buf, int n, bool mapped) {
    if (BadFd(fd) || BadCount(n)) return Failed();
    Count(fd, &plat::IoCounts::writes);
    if (Injected(FaultOp::Write)) return Failed();
    if (plat::Deferring(fd)) {
        int put = plat::DeferredWrite(fd, offset, buf, n);
        return put < 0 ? Failed() : put;
    }
    if (!mapped) {
        if (plat::MapWrite(fd, offset, buf, n)) {
            if (g_observer) g_observer->Written(fd, offset, buf, n);
            return n;
        }
        return PlainWrite(fd, offset, buf, n);
    }
    long grown = -1;
    const int copied = plat::AppendCopy(fd, offset, buf, n, &grown);
    // Lengthened (even when the copy was then left to a plain write): the
    // observer learns of the zeros past the end.
    if (grown >= 0 && g_observer) g_observer->Truncated(fd, grown);
    if (copied != n) return PlainWrite(fd, offset, buf, n);
    plat::MapWritten(fd, offset, n);
    if (g_observer) g_observer->Written(fd, offset, buf, n);
    return n;
}

}  // namespace

int FileWriteAt(int fd, uint32_t offset, const void* buf, int n) { return Write(fd, offset, buf, n, false); }

int FileAppendMapped(int fd, uint32_t offset, const void* buf, int n) { return Write(fd, offset, buf, n, true); }

int FileEndAt(int fd, long size) {
    if (BadFd(fd)) return Failed();
    if (size < 0) {
        errno = EINVAL;
        return Failed();
    }
    return plat::AppendNeedsCut(fd, static_cast<uint64_t>(size)) ? FileTruncate(fd, size) : 0;
}

long FileSize(int fd) {
    struct stat st{};
    if (!BadFd(fd) && plat::Deferring(fd)) return plat::DeferredSize(fd);
    if (BadFd(fd) || fstat(fd, &st) != 0) return Failed();
    return static_cast<long>(st.st_size);
}

int FileLock(int fd) {
    if (BadFd(fd)) return Failed();
    return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : Failed();
}

int FileLastError() { return g_lastError; }

int FileDeferWrites(int fd, size_t limitBytes, bool keepReads) {
    if (BadFd(fd)) return Failed();
    // Pages the cache holds would not see the writes held: it lets go of
    // this file.
    plat::CacheClosed(fd);
    return plat::DeferredStart(fd, limitBytes, keepReads) == 0 ? 0 : Failed();
}

bool FileDeferring(int fd) { return fd >= 3 && plat::Deferring(fd); }

int FileFlush(int fd) {
    if (BadFd(fd)) return Failed();
    return plat::DeferredFlush(fd) == 0 ? 0 : Failed();
}

int FileSync(int fd) {
    if (BadFd(fd)) return Failed();
    // Writes still held in memory are written out first: a sync promises
    // every byte written so far.
    if (plat::Deferring(fd) && plat::DeferredFlush(fd) != 0) return Failed();
    if (Injected(FaultOp::Sync)) return Failed();
    int r;
    do r = fdatasync(fd);
    while (r != 0 && errno == EINTR);
    if (r != 0) return Failed();
    if (g_observer) g_observer->Synced(fd);
    return 0;
}

int FileSyncDir(const char* path) {
    if (!path) {
        errno = EFAULT;
        return Failed();
    }
    if (Injected(FaultOp::Sync)) return Failed();
    std::string dir = path;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Failed();
    int r;
    do r = fsync(fd);
    while (r != 0 && errno == EINTR);
    int err = errno;
    close(fd);
    errno = err;
    if (r != 0) return Failed();
    if (g_observer) g_observer->DirSynced(path);
    return 0;
}

int FileTruncate(int fd, long size) {
    if (BadFd(fd)) return Failed();
    // A deferring descriptor keeps a logical size of its own; cutting under
    // it is refused rather than left to disagree.
    if (size < 0 || plat::Deferring(fd)) {
        errno = EINVAL;
        return Failed();
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return Failed();
    plat::CacheClosed(fd);   // cached pages past the new end would lie
    if (!plat::MapServes(fd)) plat::CacheOpened(fd);
    plat::MapTruncated(fd, static_cast<uint64_t>(size));   // and sizes the mappings knew
    plat::AppendTruncated(fd, static_cast<uint64_t>(size));
    if (g_observer) g_observer->Truncated(fd, size);
    return 0;
}

int FileRename(const char* from, const char* to) { return TwoNames(rename, &FileObserver::Renamed, from, to); }

int FileLink(const char* from, const char* to) { return TwoNames(link, &FileObserver::Linked, from, to); }

int FileMakeEmpty(const char* path) {
    int fd = OpenAbove2(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (g_observer) {
        g_observer->Opened(path, fd, true);
        g_observer->Closed(fd);
    }
    close(fd);
    return 0;
}

bool FileExists(const char* path) {
    struct stat st{};
    return path && lstat(path, &st) == 0;
}

void FileSetObserver(FileObserver* observer) {
    g_observer = observer;
    g_observing.store(observer != nullptr);
}

bool FileObserving() { return g_observing.load(); }

void FaultInject(FaultOp op, long nth, int err) {
    std::lock_guard<std::mutex> lk(g_faultMu);
    int k = Kind(op);
    if (g_fault[k].target != 0) g_armed.fetch_sub(1, std::memory_order_relaxed);
    g_fault[k] = nth > 0 ? Fault{g_count[k].load() + nth, err} : Fault{0, 0};
    if (g_fault[k].target != 0) g_armed.fetch_add(1, std::memory_order_release);
}

void FaultClear() {
    std::lock_guard<std::mutex> lk(g_faultMu);
    for (auto& c : g_count) c.store(0);
    g_fault.fill(Fault{0, 0});
    g_armed.store(0);
}

long FaultCount(FaultOp op) { return g_count[Kind(op)].load(); }

namespace plat {

void IoCountsReset() {
    g_total = IoCounts{};
    g_statsOf.fill(IoCounts{});
    g_asideTotal.store(0, std::memory_order_relaxed);
    for (auto& n : g_asideOf) n.store(0, std::memory_order_relaxed);
}

IoCounts IoCountsTotal() {
    IoCounts c = g_total;
    c.sysWrites += g_asideTotal.load(std::memory_order_relaxed);
    return c;
}

IoCounts IoCountsOf(int fd) {
    if (fd < 0 || fd >= kFileTableSize) return IoCounts{};
    IoCounts c = g_statsOf[static_cast<size_t>(fd)];
    c.sysWrites += g_asideOf[static_cast<size_t>(fd)].load(std::memory_order_relaxed);
    return c;
}

}  // namespace plat
