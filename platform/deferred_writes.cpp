// deferred_writes.cpp - FileDeferWrites: writes held in memory pages.
//
// LAYOUT
//   per descriptor: the file's logical size (what it will be once written
//   out) and the 4 KiB page images kept, in an open-addressed table keyed
//   by page number whose size is fixed at the start from the limit, so the
//   memory taken is the same for a file of any length; images freed by a
//   writing out are kept for the next pages.  A page is read from the file
//   when first written (bytes past the file's end are zero), so an image is
//   always the whole page as it will stand.  Reads take a page from the
//   table when it is there and from the file otherwise.
// WRITING OUT (at FileFlush, at close, and when the images pass the limit
//   given at the start): the pages sorted by number, each run of
//   neighbours in one pwritev, the last page cut at the logical size.  Each
//   such system call counts as a write for the fault injector, so a sweep of
//   failing writes reaches them too.  After a failure the pages stay kept
//   and the file may hold part of them: the caller is to throw the file
//   away (that is the only use: the companion tool's private copy of a
//   pair, which replaces the pair only once it is whole and synced).
#include "platform/deferred_writes.h"

#include "platform/page_cache.h"
#include "platform/platform.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kPage = 4096;
constexpr uint32_t kNoPage = UINT32_MAX;   // offsets are 32-bit: no page has this number
using Image = std::unique_ptr<uint8_t[]>;

struct Slot {
    uint32_t page = kNoPage;
    Image image;
};

struct Deferred {
    bool on = false;
    size_t limit = 0;           // bytes of images before they are written out
    uint64_t size = 0;          // logical size
    std::vector<Slot> slots;    // a power of two of them, at most half in use
    int shift = 64;             // 64 - log2(slots.size()): the hash's top bits pick the slot
    size_t held = 0;            // slots in use
    size_t most = 0;            // images kept before a write must wait for a writing out
    std::vector<Image> spare;   // images of pages written out, for reuse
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

const uint8_t* Kept(Deferred& d, uint32_t page) {
    Slot& s = SlotOf(d, page);
    return s.page == page ? s.image.get() : nullptr;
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

// Reads what the file holds of [offset, offset + n) into buf, zeros past
// its end.  False with errno set when the system refuses.
bool ReadFile(int fd, uint64_t offset, uint8_t* buf, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    std::memset(buf + done, 0, n - done);
    return true;
}

int Flush(int fd, Deferred& d);

uint8_t* PageFor(int fd, Deferred& d, uint32_t page) {
    Slot* s = &SlotOf(d, page);
    if (s->page == page) return s->image.get();
    if (d.held >= d.most) {
        if (Flush(fd, d) != 0) return nullptr;
        s = &SlotOf(d, page);
    }
    Image img;
    if (d.spare.empty()) {
        img.reset(new uint8_t[kPage]);
    } else {
        img = std::move(d.spare.back());
        d.spare.pop_back();
    }
    if (!ReadFile(fd, uint64_t{page} * kPage, img.get(), kPage)) {
        d.spare.push_back(std::move(img));
        return nullptr;
    }
    s->page = page;
    s->image = std::move(img);
    ++d.held;
    return s->image.get();
}

int Flush(int fd, Deferred& d) {
    std::vector<Slot*> order;
    order.reserve(d.held);
    for (Slot& s : d.slots)
        if (s.page != kNoPage) order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const Slot* a, const Slot* b) { return a->page < b->page; });
    std::vector<iovec> iov;
    size_t i = 0;
    while (i < order.size()) {
        // One run of neighbouring pages, cut at the logical size.
        iov.clear();
        uint64_t start = uint64_t{order[i]->page} * kPage;
        size_t want = 0;
        size_t j = i;
        for (; j < order.size() && (j == i || order[j]->page == order[j - 1]->page + 1) && iov.size() < IOV_MAX; ++j) {
            uint64_t at = uint64_t{order[j]->page} * kPage;
            size_t len = static_cast<size_t>(std::min<uint64_t>(kPage, d.size > at ? d.size - at : 0));
            if (len > 0) iov.push_back({order[j]->image.get(), len});
            want += len;
        }
        i = j;
        if (want > 0) {
            if (plat::DeferredInjectedWrite()) return -1;
            ssize_t put;
            do put = pwritev(fd, iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(start));
            while (put < 0 && errno == EINTR);
            if (put < 0) return -1;
            uint64_t at = start;
            size_t left = static_cast<size_t>(put);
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
    }
    for (Slot* s : order) {
        s->page = kNoPage;
        d.spare.push_back(std::move(s->image));
    }
    d.held = 0;
    return 0;
}

}  // namespace

namespace plat {

bool Deferring(int fd) { return Of(fd) != nullptr; }

int DeferredStart(int fd, size_t limit) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return -1;
    Forget();
    Deferred& d = Table()[fd];
    d = Deferred{};
    d.on = true;
    d.limit = std::max(limit, kPage * 16);
    d.size = static_cast<uint64_t>(st.st_size);
    // A write may take a few pages past the limit before the writing out
    // that it sets off; room for them, and a table at most half full.
    d.most = d.limit / kPage + 64;
    size_t slots = 2;
    d.shift = 63;
    while (slots < 2 * d.most) slots *= 2, --d.shift;
    d.slots = std::vector<Slot>(slots);
    return 0;
}

int DeferredWrite(int fd, uint32_t offset, const void* buf, int n) {
    Deferred* d = Of(fd);
    auto* src = static_cast<const uint8_t*>(buf);
    uint64_t at = offset, end = uint64_t{offset} + static_cast<uint64_t>(n);
    // The size first: a long write may set off a writing out on its way,
    // which cuts the pages at the size.
    d->size = std::max(d->size, end);
    while (at < end) {
        auto page = static_cast<uint32_t>(at / kPage);
        size_t in = static_cast<size_t>(at % kPage);
        size_t len = static_cast<size_t>(std::min<uint64_t>(kPage - in, end - at));
        uint8_t* img = PageFor(fd, *d, page);
        if (!img) return -1;
        std::memcpy(img + in, src + (at - offset), len);
        at += len;
    }
    if (d->held * kPage > d->limit && Flush(fd, *d) != 0) return -1;
    return n;
}

int DeferredRead(int fd, uint32_t offset, void* buf, int n) {
    Deferred* d = Of(fd);
    if (offset >= d->size) return 0;
    uint64_t end = std::min<uint64_t>(uint64_t{offset} + static_cast<uint64_t>(n), d->size);
    auto* dst = static_cast<uint8_t*>(buf);
    uint64_t at = offset;
    while (at < end) {
        auto page = static_cast<uint32_t>(at / kPage);
        size_t in = static_cast<size_t>(at % kPage);
        size_t len = static_cast<size_t>(std::min<uint64_t>(kPage - in, end - at));
        if (const uint8_t* img = Kept(*d, page)) std::memcpy(dst + (at - offset), img + in, len);
        else if (!ReadFile(fd, at, dst + (at - offset), len)) return at > offset ? static_cast<int>(at - offset) : -1;
        at += len;
    }
    return static_cast<int>(end - offset);
}

long DeferredSize(int fd) { return static_cast<long>(Of(fd)->size); }

int DeferredFlush(int fd) {
    Deferred* d = Of(fd);
    return d ? Flush(fd, *d) : 0;
}

int DeferredEnd(int fd) {
    auto it = Table().find(fd);
    if (it == Table().end()) return 0;
    int r = it->second.on ? Flush(fd, it->second) : 0;
    int err = errno;
    Forget();
    Table().erase(it);
    errno = err;
    return r;
}

}  // namespace plat
