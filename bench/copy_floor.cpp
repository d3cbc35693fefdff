// copy_floor.cpp - what a read by number cannot go below: one copy of a
// record from a random slot of a mapped file, for a record length and a
// count, the file's page tables filled before the timed copies (so that
// what is timed is the memory, not the first touch of each page).
//
//   talloway-bench-copy-floor RECLEN N FILE
//
// prints one JSON line: the nanoseconds a copy.  FILE is made, filled and
// removed.  Used to say how far a longer record's reads can come to a
// shorter one's (docs/performance.md, the wide pair).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: talloway-bench-copy-floor RECLEN N FILE\n");
        return 2;
    }
    const size_t rec = std::strtoul(argv[1], nullptr, 10);
    const size_t n = std::strtoul(argv[2], nullptr, 10);
    const char* path = argv[3];
    if (rec == 0 || n == 0) return 2;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 1;
    std::vector<uint8_t> buf(rec, 'x');
    for (size_t i = 0; i < n; i++)
        if (pwrite(fd, buf.data(), rec, static_cast<off_t>(i * rec)) != static_cast<ssize_t>(rec)) return 1;
    auto* base = static_cast<const uint8_t*>(mmap(nullptr, rec * n, PROT_READ, MAP_SHARED, fd, 0));
    if (base == MAP_FAILED) return 1;
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; i++) order[i] = static_cast<uint32_t>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(1));
    unsigned long sink = 0;
    for (size_t i = 0; i < n; i++) sink += base[i * rec];   // every page mapped in
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < n; i++) {
        std::memcpy(buf.data(), base + size_t{order[i]} * rec, rec);
        sink += buf[rec / 2];
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"workload\": \"copy-floor\", \"reclen\": %zu, \"n\": %zu, \"ns_per_copy\": %.1f, \"sink\": %lu}\n",
                rec, n, s / static_cast<double>(n) * 1e9, sink);
    munmap(const_cast<uint8_t*>(base), rec * n);
    close(fd);
    unlink(path);
    return 0;
}
