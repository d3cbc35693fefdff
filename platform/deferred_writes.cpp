// deferred_writes.cpp - FileDeferWrites: writes held in memory pages.
//
// LAYOUT
//   per descriptor: the file's logical size (what it will be once written
//   out) and a map from page number to a 4 KiB page image.  A page is read
//   from the file when first written (bytes past the file's end are zero),
//   so an image is always the whole page as it will stand.  Reads take a
//   page from the map when it is there and from the file otherwise.
// WRITING OUT (at FileFlush, at close, and when the images pass the limit
//   given at the start): the pages in ascending order, each run of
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
using Image = std::unique_ptr<uint8_t[]>;

struct Deferred {
    bool on = false;
    size_t limit = 0;        // bytes of images before they are written out
    uint64_t size = 0;       // logical size
    std::unordered_map<uint32_t, Image> pages;
};

std::unordered_map<int, Deferred>& Table() {
    static std::unordered_map<int, Deferred> table;
    return table;
}

Deferred* Of(int fd) {
    auto it = Table().find(fd);
    return it == Table().end() || !it->second.on ? nullptr : &it->second;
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

uint8_t* PageFor(int fd, Deferred& d, uint32_t page) {
    auto it = d.pages.find(page);
    if (it != d.pages.end()) return it->second.get();
    Image img(new uint8_t[kPage]);
    if (!ReadFile(fd, uint64_t{page} * kPage, img.get(), kPage)) return nullptr;
    uint8_t* p = img.get();
    d.pages.emplace(page, std::move(img));
    return p;
}

int Flush(int fd, Deferred& d) {
    std::vector<uint32_t> order;
    order.reserve(d.pages.size());
    for (const auto& [page, img] : d.pages) order.push_back(page);
    std::sort(order.begin(), order.end());
    size_t i = 0;
    while (i < order.size()) {
        size_t j = i;
        std::vector<iovec> iov;
        uint64_t start = uint64_t{order[i]} * kPage;
        while (j < order.size() && (j == i || order[j] == order[j - 1] + 1) && iov.size() < IOV_MAX) {
            uint64_t at = uint64_t{order[j]} * kPage;
            size_t len = static_cast<size_t>(std::min<uint64_t>(kPage, d.size > at ? d.size - at : 0));
            if (len > 0) iov.push_back({d.pages[order[j]].get(), len});
            ++j;
        }
        size_t want = 0;
        for (const iovec& v : iov) want += v.iov_len;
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
        i = j;
    }
    d.pages.clear();
    return 0;
}

}  // namespace

namespace plat {

bool Deferring(int fd) { return Of(fd) != nullptr; }

int DeferredStart(int fd, size_t limit) {
    struct stat st{};
    if (fstat(fd, &st) != 0) return -1;
    Deferred& d = Table()[fd];
    d = Deferred{};
    d.on = true;
    d.limit = std::max(limit, kPage * 16);
    d.size = static_cast<uint64_t>(st.st_size);
    return 0;
}

int DeferredWrite(int fd, uint32_t offset, const void* buf, int n) {
    Deferred* d = Of(fd);
    auto* src = static_cast<const uint8_t*>(buf);
    uint64_t at = offset, end = uint64_t{offset} + static_cast<uint64_t>(n);
    while (at < end) {
        auto page = static_cast<uint32_t>(at / kPage);
        size_t in = static_cast<size_t>(at % kPage);
        size_t len = static_cast<size_t>(std::min<uint64_t>(kPage - in, end - at));
        uint8_t* img = PageFor(fd, *d, page);
        if (!img) return -1;
        std::memcpy(img + in, src + (at - offset), len);
        at += len;
    }
    d->size = std::max(d->size, end);
    if (d->pages.size() * kPage > d->limit && Flush(fd, *d) != 0) return -1;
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
        auto it = d->pages.find(page);
        if (it != d->pages.end()) std::memcpy(dst + (at - offset), it->second.get() + in, len);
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
    Table().erase(it);
    errno = err;
    return r;
}

}  // namespace plat
