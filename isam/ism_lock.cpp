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
// THE INDEX WRITTEN BEHIND (ISMSetWriteBehind).  Whoever lets the lock go
// writes out the index blocks held in memory first (FileFlush of the index
// file), so that a reader, who looks only under the lock, never finds an
// index behind the data file; and lets the change log end after its last
// entry (LogLetEnd: its appends leave zeros past it).  While the lock lingers the blocks are also
// written out every kFlushEvery operations, which bounds what a run keeps.
//
// NO SYSTEM CALL PER OPERATION.  Each entry's state is one atomic word,
// and the time the last operation ended another: an operation takes a
// lingering lock back and leaves it lingering with a compare-and-swap and
// two stores, no mutex and no wake.  The helper looks every kPoll while
// some lock lingers or an operation runs under one, and sleeps on a futex
// only when none does; only the operation that finds it so asleep rings
// it, once per pause, not once per operation.
//
// The helper is started with the first lingering lock, with every signal
// blocked (signals are the main thread's), and does nothing but write out
// indexes and let locks go.  It touches an entry only after winning it
// from kIdle to kHelper, and never one that ISMClose has taken back (the
// close wins it first, or waits the helper out).  Should its writing out
// fail, the lock stays taken and the entry is left kIdle and marked: the
// next operation takes it and has the index mended from the data file; the
// close keeps the marker.  A forked child starts with no helper and no
// lingering.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

#include "isam/ism_internal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLinger = std::chrono::milliseconds(2);
constexpr auto kMaxHold = std::chrono::milliseconds(50);
constexpr auto kPlain = std::chrono::milliseconds(5);
constexpr long kPollNs = 1000000;   // 1 ms
// Operations between two writings out of a lingering lock's index: enough
// to share each block 0 and leaf write among many, few enough that what is
// kept stays in a few megabytes (a random delete changes three or four
// blocks).
constexpr long kFlushEvery = 512;

FileWaitNotice g_hook = nullptr;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

enum : int {
    kOff = 0,    // no lingering lock (the operations' thread may hold it plainly)
    kIdle = 1,   // lingering: taken, no operation under way
    kBusy = 2,   // an operation took the lingering lock back
    kHelper = 3  // the helper is writing out and letting go
};

struct Linger {
    std::atomic<int> state{kOff};
    std::atomic<int64_t> since{0};      // when the last operation let it go (ns)
    std::atomic<bool> failed{false};    // the helper's writing out failed
    // Written by the operations' thread before it publishes kIdle.
    int fd = -1;                        // the data file that holds it
    int idxFd = -1;                     // the index file to write out first, or -1
    // The operations' thread only.
    Clock::time_point taken;            // when it was last taken
    Clock::time_point plainUntil;       // no lingering before then
    long ops = 0;                       // operations since the index was written out
};

// Made once and never destroyed: the helper may still be looking at them
// while the process exits.
struct LingerShared {
    std::array<Linger, MAX_ISM_FILES> entries{};
    std::atomic<uint32_t> bell{0};      // rung to wake a sleeping helper
    std::atomic<bool> asleep{false};
    bool helperRunning = false;         // the operations' thread only
};
LingerShared* g_shared = nullptr;

LingerShared* g_parents = nullptr;   // kept, so that a child leaks nothing

void ForkedChild() {
    // Only the forking thread lives on in a child: the helper is gone.  The
    // child starts afresh.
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

// Writes out what the index holds back; true when there was nothing or it
// worked.
bool WriteOut(int idxFd) { return idxFd < 0 || FileFlush(idxFd) == 0; }

// The index file of an entry when its writes are held back, else -1.
int HeldIndex(const IsmFile& f) {
    if (f.idxSlot < 0 || f.idxSlot >= MAX_IDX_FILES) return -1;
    int fd = IDXFileFd(f.idxSlot);
    return fd > 0 && FileDeferring(fd) ? fd : -1;
}

// Whether an entry keeps the helper looking.
bool Watching(const Linger& e) {
    int s = e.state.load();
    return s == kBusy || s == kHelper || (s == kIdle && !e.failed.load());
}

void Helper(LingerShared* sh) {
    for (;;) {
        const int64_t now = NowNs();
        bool watching = false;
        for (Linger& e : sh->entries) {
            // An observer is told of every write from the operations'
            // thread only (FileObserving): the helper keeps its hands off.
            if (e.state.load() == kIdle && !e.failed.load() && !FileObserving() &&
                now - e.since.load() >= std::chrono::nanoseconds(kLinger).count()) {
                int idle = kIdle;
                if (e.state.compare_exchange_strong(idle, kHelper)) {
                    if (WriteOut(e.idxFd)) {
                        ism::LogLetEnd(static_cast<int>(&e - sh->entries.data()));
                        FileUnlockWrites(e.fd);
                        e.state.store(kOff);
                    } else {
                        e.failed.store(true);
                        e.state.store(kIdle);
                    }
                }
            }
            watching = watching || Watching(e);
        }
        if (watching) {
            timespec t{0, kPollNs};
            nanosleep(&t, nullptr);
            continue;
        }
        // Nothing lingers: sleep until an operation rings.  The bell is read
        // before the last look, so a ring after it is never missed.
        uint32_t rung = sh->bell.load();
        sh->asleep.store(true);
        bool again = false;
        for (const Linger& e : sh->entries) again = again || Watching(e);
        if (again) {
            sh->asleep.store(false);
            continue;
        }
        sh->bell.wait(rung);
        sh->asleep.store(false);
    }
}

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

// Wins a lingering lock back from kIdle for the operations' thread,
// waiting out a helper that is letting it go.  True when it was lingering
// (it is held now); false when there was none (it is not held).
bool TakeBack(Linger& e) {
    for (;;) {
        int s = kIdle;
        if (e.state.compare_exchange_strong(s, kBusy)) return true;
        if (s != kHelper) return false;
        sched_yield();
    }
}

// Writes out the held index and lets the lock go, from the operations'
// thread.  A writing out that fails has the index mended before the next
// change (the marker keeps it safe until then).
void LetGo(IsmFile& f) {
    if (!WriteOut(HeldIndex(f)) && InTable(f)) ism::PairStates[EntryOf(f)].needsMend = true;
    if (InTable(f)) ism::LogLetEnd(static_cast<int>(EntryOf(f)));
    FileUnlockWrites(f.dataHandle);
}

// False when the wait for the lock was cut short (nothing is then held).
bool Take(IsmFile& f) {
    if (f.writeDepth++ != 0) return true;
    if (!InTable(f)) {
        if (FileLockWrites(f.dataHandle, true, g_hook) != 0 && errno == ECANCELED) {
            --f.writeDepth;
            return false;
        }
        return true;
    }
    Linger& e = Shared().entries[EntryOf(f)];
    if (TakeBack(e)) {
        // kBusy until the operation lets it go: the helper keeps looking.
        if (e.failed.exchange(false)) ism::PairStates[EntryOf(f)].needsMend = true;
        return true;
    }
    if (FileLockWrites(f.dataHandle, true, g_hook) != 0 && errno == ECANCELED) {
        --f.writeDepth;
        return false;
    }
    e.taken = Clock::now();
    // Another may have held the lock since: its rewrite of the log is seen.
    ism::LogRevalidate(static_cast<int>(EntryOf(f)));
    return true;
}

void Give(IsmFile& f) {
    if (f.writeDepth == 0 || --f.writeDepth != 0) return;
    if (!InTable(f)) {
        LetGo(f);
        return;
    }
    LingerShared& sh = Shared();
    StartHelper(sh);
    Linger& e = sh.entries[EntryOf(f)];
    const Clock::time_point now = Clock::now();
    if (!sh.helperRunning || now < e.plainUntil || now - e.taken >= kMaxHold) {
        if (now >= e.plainUntil) e.plainUntil = now + kPlain;
        e.ops = 0;
        e.state.store(kOff);
        LetGo(f);
        return;
    }
    e.idxFd = HeldIndex(f);
    if (e.idxFd >= 0 && ++e.ops >= kFlushEvery) {
        e.ops = 0;
        if (!WriteOut(e.idxFd)) ism::PairStates[EntryOf(f)].needsMend = true;
    }
    e.fd = f.dataHandle;
    // The clock read above serves as the end of the operation too: one
    // read of it per operation.
    e.since.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
    e.state.store(kIdle);
    if (sh.asleep.load() && sh.asleep.exchange(false)) {
        sh.bell.fetch_add(1);
        sh.bell.notify_one();
    }
}

}  // namespace

namespace ism {

FileWaitNotice WaitHook() { return g_hook; }

bool EndLinger(int handle) {
    if (!g_shared || handle < 0 || handle >= MAX_ISM_FILES) return true;
    Linger& e = g_shared->entries[static_cast<size_t>(handle)];
    bool written = true;
    if (TakeBack(e)) {
        written = WriteOut(e.idxFd) && !e.failed.load();
        LogLetEnd(handle);
        FileUnlockWrites(e.fd);
    }
    e.failed.store(false);
    e.state.store(kOff);
    e.ops = 0;
    return written;
}

WriteGuard::WriteGuard(IsmFile* f) : file_(f && !f->reader ? f : nullptr) {
    if (file_ && !Take(*file_)) {
        file_ = nullptr;
        ok_ = false;
    }
}

int Cancelled() {
    ISMErr = ISMERR_WRITE;
    ISMSysErr = ECANCELED;
    return -1;
}

WriteGuard::~WriteGuard() {
    if (file_) Give(*file_);
}

// What an index written behind keeps in memory at the most; past it the
// blocks used longest ago are written out (under the write lock still).
constexpr size_t kHeldIndexBytes = size_t{8} << 20;

int g_behind = -1;   // -1: not yet read from the environment

void StartWriteBehind(int idxSlot) {
    if (!ISMWriteBehind() || idxSlot < 0 || idxSlot >= MAX_IDX_FILES) return;
    // The program's own page cache (TALLOWAY_CACHE=pages) is for one thread
    // only, and the helper's writing out would have to keep it up to date:
    // with it the index is written through, as before.
    if (!FileMapping() && FileCachePages() > 0) return;
    int fd = IDXFileFd(idxSlot);
    // Refused (no memory for the table): the index is written through.
    // The writer's pair is changed by no other process while it is open
    // (the data file's lock), so the index layer may keep the nodes it met
    // as well; a writing out that fails has the index mended, which opens
    // the slot afresh.
    // Its writing out copies the blocks into the file's mapping where it can.
    if (fd > 0 && FileDeferWrites(fd, kHeldIndexBytes, false) == 0) {
        IDXKeepNodes(idxSlot, true);
        FileMapWrites(fd, true);
    }
}

bool WriteOutIndex(int dataHandle) {
    for (const IsmFile& f : IsmFileTable)
        if (f.dataHandle == dataHandle && dataHandle != 0) return WriteOut(HeldIndex(f));
    return true;
}

}  // namespace ism

void ISMSetWriteBehind(bool on) { ism::g_behind = on ? 1 : 0; }

bool ISMWriteBehind() {
    if (ism::g_behind < 0) {
        bool on = false;
        ISMParseSync(std::getenv("TALLOWAY_WRITE_BEHIND"), &on);
        ism::g_behind = on ? 1 : 0;
    }
    return ism::g_behind == 1;
}

void ISMSetWaitHook(FileWaitNotice hook) { g_hook = hook; }

int ISMHoldWrites(int handle) {
    IsmFile* f = ism::Begin(handle).file;
    if (!f) return -1;
    if (f->reader) {
        ISMErr = ISMERR_NOT_OPEN;
        return -1;
    }
    return Take(*f) ? 0 : ism::Cancelled();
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
