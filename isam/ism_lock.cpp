// ism_lock.cpp - the write lock around each write operation, and readers.
//
// The data file's FileLock says "open for changes"; the write lock
// (platform/write_lock.cpp) says "a change is under way" when exclusive and
// "someone is reading" when shared.  Write operations take it through
// WriteGuard, so the lock is held from an operation's first write to its
// last, undo included.  A failure to take it at all (a file system without
// record locks) does not stop the operation: the pair is still guarded
// against other writers by FileLock, and only a reader beside it could
// then see half an operation.
//
// LINGERING.  Taking the lock and letting it go are two system calls, as
// much as a fifth of a delete.  So the lock that an operation lets go of
// lingers: it stays taken, and an operation that follows within kLinger
// finds it taken and goes on.  A helper thread lets it go once kLinger has
// passed with no operation under way, so that a reader waits at most about
// that long after a writer's last operation, and never for a writer that
// sits idle.  ISMClose lets it go at once.  A writer whose operations
// follow each other without a pause keeps the lock for kMaxHold at most;
// then for kPlain each operation takes it and lets it go, as without
// lingering, so that a reader finds the gaps between operations.
//
// The helper is started with the first lingering lock, with every signal
// blocked (signals are the main thread's), and does nothing but let locks
// go; one mutex orders it with the operations.  It never touches a
// descriptor that ISMClose has closed: the close takes the entry out of its
// hands first.  A forked child starts with no helper and no lingering.
#include <pthread.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "isam/ism_internal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLinger = std::chrono::milliseconds(2);
constexpr auto kMaxHold = std::chrono::milliseconds(50);
constexpr auto kPlain = std::chrono::milliseconds(5);

FileWaitNotice g_hook = nullptr;

struct Linger {
    bool on = false;         // the lock is taken, no operation under way
    int fd = -1;             // the data file that holds it
    Clock::time_point since;       // when the last operation let it go
    Clock::time_point taken;       // when it was last taken (operations' thread only)
    Clock::time_point plainUntil;  // no lingering before then (operations' thread only)
};

// Made once and never destroyed: the helper may still be waiting on them
// while the process exits.
struct LingerShared {
    std::mutex mu;
    std::condition_variable wake;
    std::array<Linger, MAX_ISM_FILES> entries{};
    bool helperRunning = false;
    bool helperWatching = false;   // in a timed wait: it looks again by itself
};
LingerShared* g_shared = nullptr;

LingerShared* g_parents = nullptr;   // kept, so that a child leaks nothing

void ForkedChild() {
    // Only the forking thread lives on in a child: the helper is gone, and
    // the mutex may have been held by it.  The child starts afresh.
    g_parents = g_shared;
    g_shared = new LingerShared;
}

LingerShared& Shared() {
    if (!g_shared) {
        g_shared = new LingerShared;
        pthread_atfork(nullptr, nullptr, ForkedChild);
    }
    return *g_shared;
}

void Helper(LingerShared* sh) {
    std::unique_lock<std::mutex> lk(sh->mu);
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (Linger& e : sh->entries) {
            if (!e.on) continue;
            if (now - e.since >= kLinger) {
                FileUnlockWrites(e.fd);
                e.on = false;
            } else if (e.since + kLinger < next) {
                next = e.since + kLinger;
            }
        }
        sh->helperWatching = next != Clock::time_point::max();
        if (sh->helperWatching) sh->wake.wait_until(lk, next);
        else sh->wake.wait(lk);
    }
}

// Under the mutex.
void StartHelper(LingerShared& sh) {
    if (sh.helperRunning) return;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread(Helper, &sh).detach();
        sh.helperRunning = true;
    } catch (...) {
        // No thread: the lock is let go at the end of each operation.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

size_t EntryOf(const IsmFile& f) { return static_cast<size_t>(&f - IsmFileTable.data()); }

// An entry of IsmFileTable, the only kind the operations pass; anything
// else is locked and let go plainly.
bool InTable(const IsmFile& f) {
    const std::less<const IsmFile*> before;
    return !before(&f, IsmFileTable.data()) && before(&f, IsmFileTable.data() + IsmFileTable.size());
}

void Take(IsmFile& f) {
    if (f.writeDepth++ != 0) return;
    if (!InTable(f)) {
        FileLockWrites(f.dataHandle, true, g_hook);
        return;
    }
    {
        LingerShared& sh = Shared();
        std::lock_guard<std::mutex> lk(sh.mu);
        Linger& e = sh.entries[EntryOf(f)];
        if (e.on) {
            e.on = false;   // still taken: the operation goes on under it
            return;
        }
    }
    FileLockWrites(f.dataHandle, true, g_hook);
    // Only this thread reads or writes `taken`: no mutex for it.
    Shared().entries[EntryOf(f)].taken = Clock::now();
}

void Give(IsmFile& f) {
    if (f.writeDepth == 0 || --f.writeDepth != 0) return;
    if (!InTable(f)) {
        FileUnlockWrites(f.dataHandle);
        return;
    }
    LingerShared& sh = Shared();
    std::lock_guard<std::mutex> lk(sh.mu);
    StartHelper(sh);
    if (!sh.helperRunning) {
        FileUnlockWrites(f.dataHandle);
        return;
    }
    Linger& e = sh.entries[EntryOf(f)];
    const Clock::time_point now = Clock::now();
    if (now < e.plainUntil || now - e.taken >= kMaxHold) {
        if (now >= e.plainUntil) e.plainUntil = now + kPlain;
        FileUnlockWrites(f.dataHandle);
        return;
    }
    e.on = true;
    e.fd = f.dataHandle;
    e.since = now;
    if (!sh.helperWatching) sh.wake.notify_one();
}

}  // namespace

namespace ism {

FileWaitNotice WaitHook() { return g_hook; }

void EndLinger(int handle) {
    if (!g_shared || handle < 0 || handle >= MAX_ISM_FILES) return;
    std::lock_guard<std::mutex> lk(g_shared->mu);
    Linger& e = g_shared->entries[static_cast<size_t>(handle)];
    if (e.on) FileUnlockWrites(e.fd);
    e.on = false;
}

WriteGuard::WriteGuard(IsmFile* f) : file_(f && !f->reader ? f : nullptr) {
    if (file_) Take(*file_);
}

WriteGuard::~WriteGuard() {
    if (file_) Give(*file_);
}

}  // namespace ism

void ISMSetWaitHook(FileWaitNotice hook) { g_hook = hook; }

int ISMHoldWrites(int handle) {
    IsmFile* f = ism::Begin(handle).file;
    if (!f) return -1;
    if (f->reader) {
        ISMErr = ISMERR_NOT_OPEN;
        return -1;
    }
    Take(*f);
    return 0;
}

int ISMReleaseWrites(int handle) {
    IsmFile* f = ism::Begin(handle).file;
    if (!f) return -1;
    if (f->reader || f->writeDepth == 0) {
        ISMErr = ISMERR_NOT_OPEN;
        return -1;
    }
    Give(*f);
    return 0;
}
