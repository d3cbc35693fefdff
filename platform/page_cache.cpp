// page_cache.cpp - the write-through page cache of the file services.
//
// LAYOUT
//   table     2 x capacity slots of 16 bytes, open addressing with linear
//             probing: (file id, page number) -> frame, with the page's valid
//             length and clock bit, so that a hit touches one slot and then
//             the page's bytes
//   frames    capacity records (file id, page number, free-list link): who
//             holds each frame, for the clock and for dropping a file
//   pages     capacity x FILE_PAGE_SIZE bytes, frame i's at i x FILE_PAGE_SIZE
// All three are mapped zeroed, take memory only as they are first touched,
// and ask for transparent huge pages: a lookup is a random access, and with
// small pages most would also miss the address translation.
// A frame is unused (at or beyond `used`), free (on the free list, file 0)
// or live (file not 0, with a slot in the table).  Only live frames are
// evicted; a read takes its frames off the clock until it has filled them.
//
// SETTINGS (read once, at the first file operation)
//   TALLOWAY_CACHE=off         plain reads: one system call per block read
//                              (also "0", "no", "false")
//   TALLOWAY_CACHE_PAGES=N     the cache's size in 512-byte pages (default
//                              65536, 32 MiB; 0 turns the cache off)
// CacheSetPages changes the size at run time (the test kit's
// FileCacheSetPages).
#include "platform/page_cache.h"
#include "platform/file_map.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kPage = FILE_PAGE_SIZE;
constexpr int kMaxFd = plat::kFileTableSize;
constexpr int kMaxRun = 8;       // pages one cached read fills at most

struct Slot {
    uint32_t file;     // 0: empty
    uint32_t page;
    uint32_t frame;
    uint16_t valid;    // bytes of the page the file holds (< kPage: it ends here)
    uint8_t ref;       // clock bit: read again since it was filed
    uint8_t spare;
};
static_assert(sizeof(Slot) == 16);

struct Frame {
    uint32_t file;     // 0: not live
    uint32_t page;
    uint32_t nextFree; // free list: frame number + 1, 0 ends
};

struct Identity {
    dev_t dev;
    ino_t ino;
    uint32_t id;
    int holders;       // descriptors open on it
};

struct Cache {
    bool configured = false;
    int capacity = 0;              // pages; 0 = off
    Slot* table = nullptr;
    uint32_t mask = 0;             // table size - 1
    Frame* frames = nullptr;
    uint8_t* pages = nullptr;
    int used = 0;                  // frames ever taken
    uint32_t freeList = 0;         // frame number + 1
    int hand = 0;                  // the clock
    std::array<uint32_t, kMaxFd> fileOf{};   // descriptor -> file id, 0 none
    std::vector<Identity> files;
    uint32_t nextId = 1;
};

Cache g;

int PagesFromEnvironment() {
    const char* mode = std::getenv("TALLOWAY_CACHE");
    if (mode) {
        for (const char* off : {"off", "0", "no", "false"}) {
            if (std::strcmp(mode, off) == 0) return 0;
        }
    }
    const char* pages = std::getenv("TALLOWAY_CACHE_PAGES");
    if (pages && *pages) {
        char* end = nullptr;
        long v = std::strtol(pages, &end, 10);
        if (*end == '\0' && v >= 0) return static_cast<int>(std::min<long>(v, 1L << 22));
    }
    return FILE_CACHE_DEFAULT_PAGES;
}

// Zeroed memory that is taken only when first touched.
void* MapZeroed(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);   // a hint; refused is fine
    return p;
}

size_t TableBytes() { return (size_t{g.mask} + 1) * sizeof(Slot); }
size_t FramesBytes() { return static_cast<size_t>(g.capacity) * sizeof(Frame); }
size_t PagesBytes() { return static_cast<size_t>(g.capacity) * kPage; }

void Release() {
    if (g.table) munmap(g.table, TableBytes());
    if (g.frames) munmap(g.frames, FramesBytes());
    if (g.pages) munmap(g.pages, PagesBytes());
    g.table = nullptr;
    g.frames = nullptr;
    g.pages = nullptr;
    g.capacity = 0;
    g.mask = 0;
    g.used = 0;
    g.freeList = 0;
    g.hand = 0;
}

void Configure(int pages) {
    Release();
    g.configured = true;
    if (pages <= 0) return;
    uint32_t slots = 2;
    while (slots < 2u * static_cast<uint32_t>(pages)) slots <<= 1;
    g.capacity = pages;
    g.mask = slots - 1;
    g.table = static_cast<Slot*>(MapZeroed(TableBytes()));
    g.frames = static_cast<Frame*>(MapZeroed(FramesBytes()));
    g.pages = static_cast<uint8_t*>(MapZeroed(PagesBytes()));
    if (!g.table || !g.frames || !g.pages) Release();   // no memory: plain reads
}

void EnsureConfigured() {
    if (!g.configured) Configure(PagesFromEnvironment());
}

uint32_t Home(uint32_t file, uint32_t page) {
    uint32_t h = file * 0x9E3779B1u ^ page * 0x85EBCA77u;
    h ^= h >> 15;
    return h & g.mask;
}

Slot* Find(uint32_t file, uint32_t page) {
    for (uint32_t i = Home(file, page);; i = (i + 1) & g.mask) {
        Slot& s = g.table[i];
        if (s.file == 0) return nullptr;
        if (s.file == file && s.page == page) return &s;
    }
}

uint8_t* Bytes(uint32_t frame) { return g.pages + size_t{frame} * kPage; }

// Files frame `frame` as (file, page); the key is not in the table.
void Insert(uint32_t file, uint32_t page, uint32_t frame, int valid) {
    uint32_t i = Home(file, page);
    while (g.table[i].file != 0) i = (i + 1) & g.mask;
    g.table[i] = Slot{file, page, frame, static_cast<uint16_t>(valid), 0, 0};
    g.frames[frame].file = file;
    g.frames[frame].page = page;
}

// Empties a slot, moving later slots of its probe run back so that every
// key stays reachable from its home (deletion without tombstones).
void Erase(Slot* s) {
    uint32_t hole = static_cast<uint32_t>(s - g.table);
    for (uint32_t j = (hole + 1) & g.mask; g.table[j].file != 0; j = (j + 1) & g.mask) {
        uint32_t home = Home(g.table[j].file, g.table[j].page);
        // The slot at j may fill the hole unless its home lies in (hole, j].
        bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        g.table[hole] = g.table[j];
        hole = j;
    }
    g.table[hole] = Slot{};
}

void FreeFrame(uint32_t frame) {
    g.frames[frame].file = 0;
    g.frames[frame].nextFree = g.freeList;
    g.freeList = frame + 1;
}

// Takes a page out of the cache.
void Drop(Slot* s) {
    uint32_t frame = s->frame;
    Erase(s);
    FreeFrame(frame);
}

// A frame to fill: a dropped one, a never used one, or the clock's victim
// (a live page whose clock bit is clear, the bits of the pages passed over
// are cleared).  The caller holds fewer frames than the capacity, so a live
// one exists.
uint32_t Take() {
    if (g.freeList) {
        uint32_t frame = g.freeList - 1;
        g.freeList = g.frames[frame].nextFree;
        return frame;
    }
    if (g.used < g.capacity) return static_cast<uint32_t>(g.used++);
    for (;;) {
        auto frame = static_cast<uint32_t>(g.hand);
        g.hand = (g.hand + 1) % g.used;
        Frame& fr = g.frames[frame];
        if (fr.file == 0) continue;   // held by the read in progress
        Slot* s = Find(fr.file, fr.page);
        if (s && s->ref) {
            s->ref = 0;
            continue;
        }
        if (s) Erase(s);
        fr.file = 0;
        return frame;
    }
}

void DropFile(uint32_t file) {
    for (int i = 0; i < g.used; i++) {
        Frame& fr = g.frames[i];
        if (fr.file != file) continue;
        if (Slot* s = Find(fr.file, fr.page)) {
            Drop(s);
        } else {
            FreeFrame(static_cast<uint32_t>(i));
        }
    }
}

uint32_t FileOf(int fd) { return fd >= 0 && fd < kMaxFd ? g.fileOf[static_cast<size_t>(fd)] : 0; }

// Reads pages [first, first + count) into fresh frames with one system call
// (more only when the system moves fewer bytes than the caller needs, as a
// signal may make it) and files those the file reaches.  Result: the bytes
// read from the run's start, or -1 when the first call failed (the frames
// are given back then); io->err holds a failed call's error.
int FillRun(int fd, uint32_t file, uint32_t first, int count, int needed, plat::CacheIo* io,
            uint32_t* frames) {
    std::array<iovec, kMaxRun> iov{};
    for (int i = 0; i < count; i++) {
        frames[i] = Take();
        iov[static_cast<size_t>(i)] = {Bytes(frames[i]), kPage};
    }
    int got = 0;
    while (got < needed) {
        // What is still missing: from the page and byte where the last call
        // stopped.
        int skip = got / kPage;
        iovec* rest = &iov[static_cast<size_t>(skip)];
        int into = got % kPage;
        rest->iov_base = Bytes(frames[skip]) + into;
        rest->iov_len = static_cast<size_t>(kPage - into);
        ++io->calls;
        off_t at = off_t(first) * kPage + got;
        ssize_t r = count - skip == 1 ? pread(fd, rest->iov_base, rest->iov_len, at)
                                      : preadv(fd, rest, count - skip, at);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            io->err = errno;
            break;
        }
        if (r == 0) break;   // the end of the file
        got += static_cast<int>(r);
    }
    for (int i = 0; i < count; i++) {
        int valid = std::clamp(got - i * kPage, 0, kPage);
        if (valid > 0) {
            Insert(file, first + static_cast<uint32_t>(i), frames[i], valid);
        } else {
            FreeFrame(frames[i]);
        }
    }
    return got > 0 || io->err == 0 ? got : -1;
}

// A read too large to stage in the cache goes straight to the file (the
// cached pages it overlaps hold what the file holds anyway).
int ReadDirect(int fd, uint64_t start, uint8_t* out, int n, plat::CacheIo* io) {
    int done = 0;
    while (done < n) {
        ++io->calls;
        ssize_t got = pread(fd, out + done, static_cast<size_t>(n - done), off_t(start) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            io->err = errno;
            return done > 0 ? done : -1;
        }
        if (got == 0) break;
        done += static_cast<int>(got);
    }
    return done;
}

}  // namespace

int FileCachePages() {
    EnsureConfigured();
    return g.capacity;
}

namespace plat {

void CacheSetPages(int pages) {
    // A size chosen at run time is a choice of this cache over the mapping
    // (files opened from now on are not mapped).
    MapSetOn(false);
    Configure(pages);
}

void CacheOpened(int fd) {
    EnsureConfigured();
    if (fd < 0 || fd >= kMaxFd) return;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    auto it = std::find_if(g.files.begin(), g.files.end(),
                           [&](const Identity& f) { return f.dev == st.st_dev && f.ino == st.st_ino; });
    if (it == g.files.end()) {
        // No descriptor holds the file: whatever it held before (changed
        // since by anyone) is not trusted.
        g.files.push_back(Identity{st.st_dev, st.st_ino, g.nextId++, 0});
        if (g.nextId == 0) g.nextId = 1;
        it = g.files.end() - 1;
    }
    ++it->holders;
    g.fileOf[static_cast<size_t>(fd)] = it->id;
}

void CacheClosed(int fd) {
    uint32_t file = FileOf(fd);
    if (!file) return;
    g.fileOf[static_cast<size_t>(fd)] = 0;
    if (g.capacity) DropFile(file);
    auto it = std::find_if(g.files.begin(), g.files.end(), [&](const Identity& f) { return f.id == file; });
    if (it != g.files.end() && --it->holders <= 0) g.files.erase(it);
}

bool CacheServes(int fd) {
    EnsureConfigured();
    return g.capacity > 0 && FileOf(fd) != 0;
}

int CacheRead(int fd, uint32_t offset, void* buf, int n, CacheIo* io) {
    if (n <= 0) return 0;
    uint32_t file = FileOf(fd);
    auto* out = static_cast<uint8_t*>(buf);
    const uint64_t start = offset, end = start + static_cast<uint64_t>(n);
    const auto lastPage = static_cast<uint32_t>((end - 1) / kPage);
    auto page = static_cast<uint32_t>(start / kPage);
    if (static_cast<int>(lastPage - page) + 1 > std::min(kMaxRun, g.capacity)) {
        return ReadDirect(fd, start, out, n, io);
    }
    // The part [from, to) of a page that the caller wants.
    auto wanted = [&](uint32_t p, int* from, int* to) {
        uint64_t ps = uint64_t{p} * kPage;
        *from = static_cast<int>(std::max(start, ps) - ps);
        *to = static_cast<int>(std::min(end, ps + kPage) - ps);
    };
    int done = 0;
    while (page <= lastPage) {
        int from, to;
        wanted(page, &from, &to);
        Slot* s = Find(file, page);
        if (s && s->valid < to) {
            // Held short of what is wanted: the file may have grown since.
            Drop(s);
            s = nullptr;
        }
        if (s) {
            s->ref = 1;
            std::memcpy(out + done, Bytes(s->frame) + from, static_cast<size_t>(to - from));
            done += to - from;
            ++page;
            continue;
        }
        // A run of missing pages, read with one call.
        int count = 1;
        while (page + static_cast<uint32_t>(count) <= lastPage && !Find(file, page + static_cast<uint32_t>(count))) {
            ++count;
        }
        std::array<uint32_t, kMaxRun> frames{};
        int needed = static_cast<int>(std::min(end, uint64_t{page + static_cast<uint32_t>(count)} * kPage) -
                                      uint64_t{page} * kPage);
        int got = FillRun(fd, file, page, count, needed, io, frames.data());
        if (got < 0) return done > 0 ? done : -1;
        // Copy out what the file held, up to the page it ended in.
        for (int i = 0; i < count; i++, ++page) {
            wanted(page, &from, &to);
            int avail = std::clamp(got - i * kPage, 0, kPage);
            int take = std::max(0, std::min(to, avail) - from);
            if (take > 0) std::memcpy(out + done, Bytes(frames[static_cast<size_t>(i)]) + from, static_cast<size_t>(take));
            done += take;
            if (take < to - from) return done;   // the file ends here
        }
    }
    return done;
}

void CacheWritten(int fd, uint32_t offset, const void* buf, int n, int done) {
    uint32_t file = FileOf(fd);
    if (!g.capacity || !file || n <= 0) return;
    const auto* in = static_cast<const uint8_t*>(buf);
    const uint64_t start = offset, end = start + static_cast<uint64_t>(n);
    const uint64_t written = start + static_cast<uint64_t>(std::clamp(done, 0, n));
    for (uint64_t ps = start / kPage * kPage; ps < end; ps += kPage) {
        auto page = static_cast<uint32_t>(ps / kPage);
        Slot* s = Find(file, page);
        uint64_t a = std::max(start, ps), b = std::min(written, ps + kPage);
        bool reached = a < b;
        bool whole = reached && a == ps && b == ps + kPage;
        if (!s) {
            // A whole page written is known without reading it.
            if (whole) {
                uint32_t frame = Take();
                std::memcpy(Bytes(frame), in + (a - start), kPage);
                Insert(file, page, frame, kPage);
            }
            continue;
        }
        int from = static_cast<int>(a - ps), to = static_cast<int>(b - ps);
        bool partly = std::min(end, ps + kPage) > b;   // the write stopped in this page
        if (!reached || partly || from > s->valid) {
            // Not written, or not all of it: whatever the system did with
            // the rest is not trusted.  A gap between what the page holds and
            // the write: the file's bytes there are not known.  Read again
            // when next wanted.
            Drop(s);
            continue;
        }
        std::memcpy(Bytes(s->frame) + from, in + (a - start), static_cast<size_t>(to - from));
        s->valid = static_cast<uint16_t>(std::max<int>(s->valid, to));
        s->ref = 1;
    }
}

}  // namespace plat
