// deferred_writes.cpp - FileDeferWrites: writes held in memory pages.
//
// LAYOUT
//   per descriptor: the file's logical size (what it will be once written
//   out) and the 4 KiB page images kept, in an open-addressed table keyed
//   by page number whose size is fixed at the start from the bound, so the
//   memory taken is the same for a file of any length.  An image is always
//   the whole page as it will stand: a page is read from the file when
//   first touched (bytes past the file's end are zero).  Each image is
//   dirty (written since it last went to the file) or clean, and carries
//   the tick of its last use.  Reads and writes both keep the pages they
//   touch, so the index's upper nodes stay in memory however large the
//   file grows.
// MAKING ROOM (when a page is wanted and the bound is reached): the quarter
//   of the images used longest ago are dropped, the dirty ones among them
//   written out first; images dropped are kept for the next pages.
// WRITING OUT (of the pages dropped, and of every dirty page at FileFlush
//   and at close): the pages sorted by number, each run of neighbours in
//   one pwritev, the last page cut at the logical size; a run inside the
//   file, over a descriptor whose writes are mapped (FileMapWrites), is
//   copied into the mapping instead, by the thread that defers.  Each
//   such system call counts as a write for the fault injector, so a sweep of
//   failing writes reaches them too.  After a failure the pages stay kept
//   and the file may hold part of them: the caller is to throw the file
//   away (the companion tool's private copy of a pair, which replaces the
//   pair only once it is whole and synced), or to mend it (the record
//   manager's index written behind, which the marker has the next open
//   derive again).
// READS KEPT OR NOT.  A descriptor started with keepReads keeps the pages
//   its reads touch too; one started without (the index written behind,
//   which is read through its mapping) keeps only the pages written, and a
//   read of a page not kept goes to the file services' plain read path.
// THREADS.  One mutex orders every call, so that the record manager's
//   helper thread can write out an index (DeferredFlush) while the
//   operations' thread reads it; a descriptor nobody defers costs no lock
//   (the count of deferring descriptors is looked at first).
#include "platform/deferred_writes.h"

#include "platform/file_map.h"
#include "platform/page_cache.h"
#include "platform/platform.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kNoPage = UINT32_MAX;   // offsets are 32-bit: no page has this number
using Image = std::unique_ptr<uint8_t[]>;

struct Slot {
    uint32_t page = kNoPage;
    bool dirty = false;
    uint64_t used = 0;   // tick of the last read or write
    Image image;
};

struct Deferred {
    bool on = false;
    bool keepReads = true;      // pages only read are kept as well
    uint64_t size = 0;          // logical size
    uint64_t fileSize = 0;      // what the file itself holds (no page past it is read)
    std::vector<Slot> slots;    // a power of two of them, at most half in use
    int shift = 64;             // 64 - log2(slots.size()): the hash's top bits pick the slot
    size_t held = 0;            // slots in use
    size_t most = 0;            // images kept at the most
    uint64_t tick = 0;
    std::vector<Image> spare;   // images of pages dropped, for reuse
    // The pages made dirty since the last writing out of them all (a page
    // written out to make room, and dirtied again, comes twice), so that a
    // FileFlush looks at those and not at every image kept.
    std::vector<uint32_t> dirtied;
    // The thread that started the deferring: only its writings out copy
    // into the file's mapping (a fault in the copy is caught on that
    // thread; the record manager's helper, which blocks every signal,
    // writes out with pwritev).
    std::thread::id owner;
};

size_t Home(const Deferred& d, uint32_t page) {
    return static_cast<size_t>((uint64_t{page} * 0x9E3779B97F4A7C15ull) >> d.shift);
}

// The slot of `page`, or of the empty place where it would go.
Slot& SlotOf(Deferred& d, uint32_t page) {
    size_t mask = d.slots.size() - 1;
    for (size_t i = Home(d, page);; i = (i + 1) & mask)
        if (d.slots[i].page == page || d.slots[i].page == kNoPage) return d.slots[i];
}

std::mutex g_mu;
std::atomic<int> g_deferring{0};   // descriptors deferring now
// Which descriptors defer, readable without the mutex: every transfer of
// every file asks, and only the few deferring ones need the table.  Set
// and cleared under the mutex, by the thread that starts and ends the
// deferring (the helper thread only writes out).
std::array<std::atomic<bool>, plat::kFileTableSize> g_fdDefers{};

void MarkDeferring(int fd, bool on) {
    if (fd >= 0 && fd < plat::kFileTableSize) g_fdDefers[static_cast<size_t>(fd)].store(on, std::memory_order_release);
}

std::unordered_map<int, Deferred>& Table() {
    static std::unordered_map<int, Deferred> table;
    return table;
}

// The last descriptor looked up: an import alternates between two, and
// every read and write of the index asks.  Elements of the table stay
// where they are until erased.
int g_lastFd = -1;
Deferred* g_last = nullptr;

Deferred* Of(int fd) {
    if (fd == g_lastFd && g_last) return g_last->on ? g_last : nullptr;
    auto it = Table().find(fd);
    if (it == Table().end()) return nullptr;
    g_lastFd = fd;
    g_last = &it->second;
    return it->second.on ? &it->second : nullptr;
}

void Forget() {
    g_lastFd = -1;
    g_last = nullptr;
}

// Reads what the file holds of [offset, offset + n) into a page image,
// zeros past its end (and past n).  False with errno set when the system
// refuses.
bool ReadFile(int fd, uint64_t offset, uint8_t* buf, size_t n, bool page = true) {
    const size_t fill = page ? kPage : n;
    size_t done = 0;
    if (int got = plat::MapRead(fd, static_cast<uint32_t>(offset), buf, static_cast<int>(n)); got >= 0) {
        std::memset(buf + got, 0, fill - static_cast<size_t>(got));
        return true;
    }
    while (done < n) {
        ssize_t got = pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    std::memset(buf + done, 0, fill - done);
    return true;
}

// Writes out the dirty pages among `order` (sorted by page number) in runs
// of neighbours, marking each clean once it is in the file.  0 or -1.
int WriteOut(int fd, Deferred& d, const std::vector<Slot*>& order) {
    std::vector<iovec> iov;
    size_t i = 0;
    while (i < order.size()) {
        if (!order[i]->dirty) {
            ++i;
            continue;
        }
        // One run of neighbouring dirty pages, cut at the logical size.
        iov.clear();
        uint64_t start = uint64_t{order[i]->page} * kPage;
        size_t want = 0;
        size_t j = i;
        for (; j < order.size() && order[j]->dirty && (j == i || order[j]->page == order[j - 1]->page + 1) &&
               iov.size() < IOV_MAX;
             ++j) {
            uint64_t at = uint64_t{order[j]->page} * kPage;
            size_t len = static_cast<size_t>(std::min<uint64_t>(kPage, d.size > at ? d.size - at : 0));
            if (len > 0) iov.push_back({order[j]->image.get(), len});
            want += len;
        }
        if (want > 0) {
            // A run the file already holds, written out by the thread that
            // defers, over a writable mapping: copies into the mapping
            // (the same pages of the system's cache), no system call.
            const bool mine = d.owner == std::this_thread::get_id();
            const bool copy = mine && start + want <= d.fileSize && plat::MapWritable(fd);
            if (plat::DeferredInjectedWrite(fd, !copy, !mine)) return -1;
            bool copied = copy;
            for (size_t v = 0, at = 0; copied && v < iov.size(); at += iov[v].iov_len, ++v)
                copied = plat::MapWrite(fd, static_cast<uint32_t>(start + at), iov[v].iov_base, static_cast<int>(iov[v].iov_len));
            if (copy && !copied) plat::DeferredSystemWrite(fd);
            ssize_t put = static_cast<ssize_t>(want);
            if (!copied) {
                do put = pwritev(fd, iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(start));
                while (put < 0 && errno == EINTR);
            }
            if (put < 0) return -1;
            uint64_t at = start;
            size_t left = static_cast<size_t>(put);
            d.fileSize = std::max(d.fileSize, start + static_cast<uint64_t>(put));
            for (const iovec& v : iov) {
                size_t k = std::min(left, v.iov_len);
                plat::DeferredWritten(fd, at, v.iov_base, k);
                at += k;
                left -= k;
            }
            if (static_cast<size_t>(put) != want) {
                // A short write (a full disk): what is left is not written.
                errno = ENOSPC;
                return -1;
            }
        }
        for (; i < j; ++i) order[i]->dirty = false;
    }
    return 0;
}

std::vector<Slot*> Held(Deferred& d) {
    std::vector<Slot*> held;
    held.reserve(d.held);
    for (Slot& s : d.slots)
        if (s.page != kNoPage) held.push_back(&s);
    return held;
}

void ByPage(std::vector<Slot*>& slots) {
    std::sort(slots.begin(), slots.end(), [](const Slot* a, const Slot* b) { return a->page < b->page; });
}

// Every dirty page to the file; the images stay.
int Flush(int fd, Deferred& d) {
    std::vector<Slot*> order;
    order.reserve(d.dirtied.size());
    for (uint32_t page : d.dirtied) {
        Slot& s = SlotOf(d, page);
        if (s.page == page && s.dirty) order.push_back(&s);
    }
    ByPage(order);
    order.erase(std::unique(order.begin(), order.end()), order.end());
    int r = WriteOut(fd, d, order);
    d.dirtied.clear();
    for (const Slot* s : order)
        if (s->dirty) d.dirtied.push_back(s->page);   // a failed writing out keeps what it did not write
    return r;
}

// Drops the quarter of the images used longest ago, writing out the dirty
// ones first, and rebuilds the table from the rest.  0 or -1.
int MakeRoom(int fd, Deferred& d) {
    std::vector<Slot*> held = Held(d);
    size_t drop = std::max<size_t>(1, held.size() / 4);
    std::nth_element(held.begin(), held.begin() + static_cast<long>(drop - 1), held.end(),
                     [](const Slot* a, const Slot* b) { return a->used < b->used; });
    std::vector<Slot*> old(held.begin(), held.begin() + static_cast<long>(drop));
    ByPage(old);
    if (WriteOut(fd, d, old) != 0) return -1;
    for (Slot* s : old) {
        s->page = kNoPage;
        d.spare.push_back(std::move(s->image));
    }
    // Linear probing cannot leave holes in its runs: the kept slots are
    // put in again.
    std::vector<Slot> kept;
    kept.reserve(d.held - drop);
    for (Slot& s : d.slots)
        if (s.page != kNoPage) kept.push_back(std::move(s));
    for (Slot& s : d.slots) s = Slot{};
    for (Slot& s : kept) SlotOf(d, s.page) = std::move(s);
    d.held = kept.size();
    return 0;
}

// The image of `page`, read from the file when it is not kept; null (errno
// set) when the file cannot be read or room cannot be made.
Slot* PageFor(int fd, Deferred& d, uint32_t page) {
    Slot* s = &SlotOf(d, page);
    if (s->page != page) {
        if (d.held >= d.most) {
            if (MakeRoom(fd, d) != 0) return nullptr;
            s = &SlotOf(d, page);
        }
        Image img;
        if (d.spare.empty()) {
            img.reset(new uint8_t[kPage]);
        } else {
            img = std::move(d.spare.back());
            d.spare.pop_back();
        }
        const uint64_t at = uint64_t{page} * kPage;
        if (at >= d.fileSize) {
            std::memset(img.get(), 0, kPage);   // nothing of it in the file yet
        } else if (!ReadFile(fd, at, img.get(), static_cast<size_t>(std::min<uint64_t>(kPage, d.fileSize - at)))) {
            d.spare.push_back(std::move(img));
            return nullptr;
        }
        s->page = page;
        s->dirty = false;
        s->image = std::move(img);
        ++d.held;
    }
    s->used = ++d.tick;
    return s;
}

}  // namespace

namespace plat {

bool Deferring(int fd) {
    if (g_deferring.load(std::memory_order_relaxed) == 0) return false;
    if (fd >= 0 && fd < kFileTableSize) return g_fdDefers[static_cast<size_t>(fd)].load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lk(g_mu);
    return Of(fd) != nullptr;
}

int DeferredStart(int fd, size_t limit, bool keepReads) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return -1;
    std::lock_guard<std::mutex> lk(g_mu);
    Forget();
    Deferred& d = Table()[fd];
    if (!d.on) g_deferring.fetch_add(1);
    d = Deferred{};
    d.on = true;
    MarkDeferring(fd, true);
    d.keepReads = keepReads;
    d.owner = std::this_thread::get_id();
    d.size = static_cast<uint64_t>(st.st_size);
    d.fileSize = d.size;
    d.most = std::max(limit, kPage * 16) / kPage;
    size_t slots = 2;
    d.shift = 63;
    while (slots < 2 * d.most) slots *= 2, --d.shift;
    d.slots = std::vector<Slot>(slots);
    return 0;
}

int DeferredWrite(int fd, uint32_t offset, const void* buf, int n) {
    std::lock_guard<std::mutex> lk(g_mu);
    Deferred* d = Of(fd);
    auto* src = static_cast<const uint8_t*>(buf);
    uint64_t at = offset, end = uint64_t{offset} + static_cast<uint64_t>(n);
    // The size first: a long write may make room on its way, writing out
    // pages cut at the size.
    d->size = std::max(d->size, end);
    while (at < end) {
        auto page = static_cast<uint32_t>(at / kPage);
        size_t in = static_cast<size_t>(at % kPage);
        size_t len = static_cast<size_t>(std::min<uint64_t>(kPage - in, end - at));
        Slot* s = PageFor(fd, *d, page);
        if (!s) return -1;
        std::memcpy(s->image.get() + in, src + (at - offset), len);
        if (!s->dirty) d->dirtied.push_back(page);
        s->dirty = true;
        at += len;
    }
    return n;
}

int DeferredRead(int fd, uint32_t offset, void* buf, int n) {
    std::lock_guard<std::mutex> lk(g_mu);
    Deferred* d = Of(fd);
    if (offset >= d->size) return 0;
    uint64_t end = std::min<uint64_t>(uint64_t{offset} + static_cast<uint64_t>(n), d->size);
    auto* dst = static_cast<uint8_t*>(buf);
    uint64_t at = offset;
    while (at < end) {
        auto page = static_cast<uint32_t>(at / kPage);
        size_t in = static_cast<size_t>(at % kPage);
        size_t len = static_cast<size_t>(std::min<uint64_t>(kPage - in, end - at));
        const Slot* s = nullptr;
        if (!d->keepReads) {
            Slot& kept = SlotOf(*d, page);
            if (kept.page != page) {
                // Not written since it went to the file: the file holds it.
                const uint64_t inFile = at < d->fileSize ? std::min<uint64_t>(len, d->fileSize - at) : 0;
                uint8_t* to = dst + (at - offset);
                if (inFile > 0 && !ReadFile(fd, at, to, static_cast<size_t>(inFile), false))
                    return at > offset ? static_cast<int>(at - offset) : -1;
                std::memset(to + inFile, 0, len - inFile);
                at += len;
                continue;
            }
            s = &kept;
        } else {
            s = PageFor(fd, *d, page);
        }
        if (!s) return at > offset ? static_cast<int>(at - offset) : -1;
        std::memcpy(dst + (at - offset), s->image.get() + in, len);
        at += len;
    }
    return static_cast<int>(end - offset);
}

long DeferredSize(int fd) {
    std::lock_guard<std::mutex> lk(g_mu);
    return static_cast<long>(Of(fd)->size);
}

int DeferredFlush(int fd) {
    std::lock_guard<std::mutex> lk(g_mu);
    Deferred* d = Of(fd);
    return d ? Flush(fd, *d) : 0;
}

int DeferredEnd(int fd) {
    if (g_deferring.load(std::memory_order_relaxed) == 0) return 0;
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = Table().find(fd);
    if (it == Table().end()) return 0;
    int r = it->second.on ? Flush(fd, it->second) : 0;
    int err = errno;
    if (it->second.on) g_deferring.fetch_sub(1);
    MarkDeferring(fd, false);
    Forget();
    Table().erase(it);
    errno = err;
    return r;
}

}  // namespace plat
