// file_map.cpp - mappings of the files (file_map.h).
//
// The fault guard: a SIGBUS raised while a read copies out of a mapping
// (the file was cut shorter than the mapping's known size), or while a
// write copies into one (cut, or the system found no room for the page),
// jumps back to the copy, which then refreshes the size and reports itself
// not served.
// A SIGBUS anywhere else is passed to the handler that was there before
// (the handler puts it back and returns, so the fault repeats under it).
// The jump and the "copying" mark are the thread's own: a SIGBUS goes to
// the thread that faulted, and the lingering lock's helper writes the
// index out through a mapping while the operations' thread may be copying
// out of another.
//
// The table of mappings is changed under one lock (an open, a close, a
// new length, a cut that every mapping of the file learns of), since the
// helper cuts the change log while the operations' thread may be mapping
// another file; a copy through a mapping takes no lock: each descriptor's
// copies come from the one thread that holds its pair's lock.
#include "platform/file_map.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <csignal>
#include <mutex>
#include <cstdlib>
#include <cstring>

#include "platform/page_cache.h"

namespace {

constexpr size_t kMinMap = size_t{16} << 20;   // address space, not memory

struct Map {
    uint8_t* base = nullptr;
    bool writable = false;  // mapped for writing too (MapWritesOn)
    size_t length = 0;    // bytes mapped (at least the known size)
    uint64_t known = 0;   // bytes the file is known to hold (Known, SetKnown)
    dev_t dev = 0;        // the file's identity, for the other descriptors
    ino_t ino = 0;        //   on it when it is cut
};

std::array<Map, plat::kFileTableSize> g_maps{};
int g_on = -1;   // -1: not yet read from the environment

thread_local sigjmp_buf g_jump;
thread_local volatile sig_atomic_t g_copying = 0;
std::mutex g_table;   // changes of g_maps' entries (see the file comment)
bool g_guarded = false;
struct sigaction g_oldBus {};

void OnBus(int sig, siginfo_t* info, void* context) {
    if (g_copying) {
        g_copying = 0;
        siglongjmp(g_jump, 1);
    }
    (void)sig;
    (void)info;
    (void)context;
    sigaction(SIGBUS, &g_oldBus, nullptr);
}

void Guard() {
    if (g_guarded) return;
    struct sigaction sa {};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGBUS, &sa, &g_oldBus) == 0) g_guarded = true;
}

// false when the copy faulted.
bool GuardedCopy(void* to, const void* from, size_t n) {
    if (sigsetjmp(g_jump, 0) != 0) return false;
    g_copying = 1;
    std::memcpy(to, from, n);
    g_copying = 0;
    return true;
}

// false when look faulted on the mapped bytes.
bool GuardedLook(const uint8_t* from, int n, void (*look)(const uint8_t*, int, void*), void* context) {
    if (sigsetjmp(g_jump, 0) != 0) return false;
    g_copying = 1;
    look(from, n, context);
    g_copying = 0;
    return true;
}

// The known size is read without the lock by the thread copying through
// the mapping, and lowered under it by a cut through another descriptor of
// the file (the helper's cut of the change log): atomic, relaxed.
uint64_t Known(Map& m) { return std::atomic_ref<uint64_t>(m.known).load(std::memory_order_relaxed); }
void SetKnown(Map& m, uint64_t size) { std::atomic_ref<uint64_t>(m.known).store(size, std::memory_order_relaxed); }

Map* MapOf(int fd) {
    if (fd < 0 || fd >= plat::kFileTableSize) return nullptr;
    Map& m = g_maps[static_cast<size_t>(fd)];
    return m.base ? &m : nullptr;
}

size_t RoundUp(uint64_t bytes) {
    const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return static_cast<size_t>((std::max<uint64_t>(bytes, kMinMap) + page - 1) / page * page);
}

// Maps (again) with room for twice `bytes`; false (and no mapping) when the
// system refuses.
bool Remap(int fd, Map& m, uint64_t bytes) {
    if (m.base) munmap(m.base, m.length);
    m.base = nullptr;
    size_t length = RoundUp(bytes * 2);
    void* p = mmap(nullptr, length, m.writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return false;
    m.base = static_cast<uint8_t*>(p);
    m.length = length;
    return true;
}

// The size the system gives now, or -1.
long long SizeNow(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The mapping of fd and the bytes of [offset, offset + n) it holds, the
// size asked again when they reach past what is known; null when fd's
// reads are not mapped (or the mapping could not grow).
Map* Serving(int fd, uint32_t offset, int n, uint64_t* avail) {
    Map* m = MapOf(fd);
    if (!m) return nullptr;
    const uint64_t end = uint64_t{offset} + static_cast<uint64_t>(n);
    uint64_t known = Known(*m);
    if (end > known) {
        // Past what is known: the file may have grown (another writer).
        long long size = SizeNow(fd);
        if (size < 0) return nullptr;
        std::lock_guard<std::mutex> hold(g_table);
        known = static_cast<uint64_t>(size);
        SetKnown(*m, known);
        if (known > m->length && !Remap(fd, *m, known)) return nullptr;
    }
    *avail = offset >= known ? 0 : std::min(end, known) - offset;
    return m;
}

// After a fault in the mapped bytes: the file is shorter than known.
void LearnSize(int fd, Map& m) {
    long long size = SizeNow(fd);
    std::lock_guard<std::mutex> hold(g_table);
    SetKnown(m, size < 0 ? 0 : static_cast<uint64_t>(size));
}

}  // namespace

namespace plat {

bool MapOn() {
    if (g_on < 0) {
        const char* mode = std::getenv("TALLOWAY_CACHE");
        const char* pages = std::getenv("TALLOWAY_CACHE_PAGES");
        // Plain reads, or a page cache asked for by name or size, are not
        // mapped; anything else (unset, "map", "on") is.
        bool off = mode && (std::strcmp(mode, "off") == 0 || std::strcmp(mode, "0") == 0 ||
                            std::strcmp(mode, "no") == 0 || std::strcmp(mode, "false") == 0 ||
                            std::strcmp(mode, "pages") == 0);
        g_on = !off && !(pages && *pages) ? 1 : 0;
    }
    return g_on == 1;
}

void MapSetOn(bool on) {
    g_on = on ? 1 : 0;
    if (!on) {
        for (size_t fd = 0; fd < g_maps.size(); ++fd) MapClosed(static_cast<int>(fd));
    }
}

void MapOpened(int fd) {
    if (!MapOn() || fd < 0 || fd >= kFileTableSize) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::lock_guard<std::mutex> hold(g_table);
    Map& m = g_maps[static_cast<size_t>(fd)];
    m = Map{};
    if (!Remap(fd, m, static_cast<uint64_t>(st.st_size))) return;
    SetKnown(m, static_cast<uint64_t>(st.st_size));
    m.dev = st.st_dev;
    m.ino = st.st_ino;
    Guard();
}

bool MapServes(int fd) { return MapOf(fd) != nullptr; }

void MapClosed(int fd) {
    std::lock_guard<std::mutex> hold(g_table);
    if (Map* m = MapOf(fd)) {
        munmap(m->base, m->length);
        *m = Map{};
    }
}

int MapRead(int fd, uint32_t offset, void* buf, int n) {
    uint64_t avail = 0;
    Map* m = Serving(fd, offset, n, &avail);
    if (!m) return -1;
    if (avail > 0 && !GuardedCopy(buf, m->base + offset, static_cast<size_t>(avail))) {
        // Leave this read to the file.
        LearnSize(fd, *m);
        return -1;
    }
    return static_cast<int>(avail);
}

int MapLook(int fd, uint32_t offset, int n, void (*look)(const uint8_t*, int, void*), void* context) {
    uint64_t avail = 0;
    Map* m = Serving(fd, offset, n, &avail);
    if (!m) return -1;
    if (avail > 0 && !GuardedLook(m->base + offset, static_cast<int>(avail), look, context)) {
        LearnSize(fd, *m);
        return -2;
    }
    return static_cast<int>(avail);
}

bool MapWritesOn(int fd, bool on) {
    Map* m = MapOf(fd);
    if (!m) return false;
    if (m->writable == on) return true;
    std::lock_guard<std::mutex> hold(g_table);
    m->writable = on;
    if (Remap(fd, *m, m->known)) return true;
    // Refused (a descriptor open for reading only): mapped for reading again.
    m->writable = false;
    if (!Remap(fd, *m, m->known)) *m = Map{};
    return false;
}

bool MapWritable(int fd) {
    const Map* m = MapOf(fd);
    return m && m->writable;
}

bool MapWrite(int fd, uint32_t offset, const void* buf, int n) {
    Map* m = MapOf(fd);
    if (!m || !m->writable || n <= 0) return false;
    const uint64_t end = uint64_t{offset} + static_cast<uint64_t>(n);
    if (end > Known(*m)) return false;
    if (GuardedCopy(m->base + offset, buf, static_cast<size_t>(n))) return true;
    // Cut behind the services' back, or no room for the page: the write
    // is left to pwrite, which says why.
    LearnSize(fd, *m);
    return false;
}

void MapWritten(int fd, uint32_t offset, int done) {
    Map* m = MapOf(fd);
    if (!m || done <= 0) return;
    const uint64_t end = uint64_t{offset} + static_cast<uint64_t>(done);
    if (end <= Known(*m)) return;
    std::lock_guard<std::mutex> hold(g_table);
    SetKnown(*m, end);
    if (end > m->length && !Remap(fd, *m, end)) *m = Map{};
}

void MapTruncated(int fd, uint64_t size) {
    std::lock_guard<std::mutex> hold(g_table);
    Map* cut = MapOf(fd);
    if (!cut) return;
    const dev_t dev = cut->dev;
    const ino_t ino = cut->ino;
    for (Map& m : g_maps) {
        if (!m.base || m.dev != dev || m.ino != ino) continue;
        if (&m != cut) {
            // Another descriptor's mapping may be in use on another thread
            // (the cut comes from the lingering lock's helper): it is not
            // mapped again here; a read past what it knows asks the size
            // and maps again on its own thread.
            SetKnown(m, std::min<uint64_t>(size, m.length));
            continue;
        }
        SetKnown(m, size);
        if (size > m.length) {
            int other = static_cast<int>(&m - g_maps.data());
            if (!Remap(other, m, size)) m = Map{};
        }
    }
}

}  // namespace plat

bool FileMapping() { return plat::MapOn(); }

bool FileMapWrites(int fd, bool on) { return plat::MapWritesOn(fd, on); }
