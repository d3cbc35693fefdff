// append_map.cpp - appends through the file's writable mapping
// (append_map.h).
#include "platform/append_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/file_map.h"
#include "platform/page_cache.h"

namespace {

// The step the file is lengthened by: a few thousand log entries between
// two lengthenings, and no more zeros than that past the last entry.
constexpr uint64_t kStep = uint64_t{1} << 20;
// Longer appends are plain writes.
constexpr int kLongest = 256 * 1024;

struct Appender {
    bool used = false;       // the state below is known
    bool broken = false;     // no writable mapping, or a copy faulted: plain writes
    bool plainNext = true;   // the next append that finds no room is plain
    uint64_t size = 0;       // the file's size as these services made it
    uint64_t high = 0;       // the end of the bytes copied through the mapping
};

std::array<Appender, plat::kFileTableSize> g_app{};

Appender* Of(int fd) {
    return fd >= 0 && fd < plat::kFileTableSize ? &g_app[static_cast<size_t>(fd)] : nullptr;
}

// Lengthens the file to `size` with its new bytes zeros: allocated where
// the file system can (a full disk is then told here, not as a fault in
// the copy), else a hole.
bool Lengthen(int fd, uint64_t from, uint64_t size) {
    int r;
    do r = fallocate(fd, 0, static_cast<off_t>(from), static_cast<off_t>(size - from));
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Zeroes [from, to) of the file through the mapping.
void ZeroMapped(int fd, Appender& a, uint64_t from, uint64_t to) {
    static const uint8_t zeros[4096] = {};
    while (!a.broken && from < to) {
        const int k = static_cast<int>(std::min<uint64_t>(to - from, sizeof zeros));
        if (!plat::MapWrite(fd, static_cast<uint32_t>(from), zeros, k)) a.broken = true;
        from += static_cast<uint64_t>(k);
    }
}

}  // namespace

namespace plat {

int AppendCopy(int fd, uint32_t offset, const void* buf, int n, long* grownTo) {
    *grownTo = -1;
    Appender* a = Of(fd);
    if (!a || n <= 0) return -1;
    if (!a->used) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        a->used = true;
        a->size = static_cast<uint64_t>(st.st_size);
        a->high = 0;
        a->plainNext = true;
        // The file's own mapping (file_map.h) made writable; refused (not
        // mapped: mappings off, the page cache chosen) means plain writes.
        a->broken = !MapServes(fd) || !MapWritesOn(fd, true);
    }
    const uint64_t end = uint64_t{offset} + static_cast<uint64_t>(n);
    if (a->broken || !MapServes(fd) || offset > a->size || n > kLongest) return -1;
    if (end > a->size) {
        if (a->plainNext) {
            a->plainNext = false;
            return -1;
        }
        const uint64_t grown = (end + kStep - 1) / kStep * kStep;
        if (!Lengthen(fd, a->size, grown)) return -1;   // the plain write tells why
        a->size = grown;
        *grownTo = static_cast<long>(grown);
        MapTruncated(fd, grown);   // the mapping may copy up to the new end
    }
    if (!MapWrite(fd, offset, buf, n)) {
        a->broken = true;
        return -1;
    }
    a->high = std::max(a->high, end);
    return n;
}

void AppendWritten(int fd, uint64_t end) {
    if (Appender* a = Of(fd); a && a->used) a->size = std::max(a->size, end);
}

void AppendTruncated(int fd, uint64_t size) {
    Appender* a = Of(fd);
    if (!a || !a->used) return;
    a->size = size;
    a->high = std::min(a->high, size);
    a->plainNext = true;
}

bool AppendNeedsCut(int fd, uint64_t size) {
    Appender* a = Of(fd);
    if (!a || !a->used) return true;
    a->plainNext = true;
    if (a->high > size) ZeroMapped(fd, *a, size, std::min(a->high, a->size));
    a->high = std::min(a->high, size);
    return a->size != size;
}

void AppendClosed(int fd) {
    if (Appender* a = Of(fd)) *a = Appender{};
}

}  // namespace plat
