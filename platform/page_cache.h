// page_cache.h - the read cache of the file services.  Private to platform/.
//
// A write-through cache of FILE_PAGE_SIZE-byte pages of the files that
// FileCreate and FileOpen opened, so that a block the program read or wrote
// a moment ago is read again without a system call.
//
// CONTRACT
//   - Coherent with every write made through the file services: after a
//     write the cache holds, for each cached page, exactly the bytes the
//     file holds.  Only the bytes a write reports written are copied in;
//     the pages of the part that was not written are dropped.
//   - Writes themselves are not touched: they reach the file at once, in
//     the caller's order, one system call each as before (FileWriteAt).
//   - Pages are keyed by the file's identity (device and inode), so two
//     descriptors on one file share them; a close drops the file's pages,
//     and an open of a file no descriptor holds starts it afresh.  The
//     program owns its files while they are open: nothing else changes them
//     underneath (the data file is locked; see isam/).
//   - Memory is bounded: at most the configured number of pages, taken
//     lazily as they are first used; a full cache evicts by the clock
//     (second-chance) rule.
//   - A page read short (the end of the file lies inside it) is trusted only
//     for the bytes it holds: a read that wants more goes to the file.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace plat {

// Descriptors at or above this are neither cached nor counted one by one.
constexpr int kFileTableSize = 4096;

// Sets the size in pages (0 turns the cache off) and drops every cached
// page; the files opened from then on are not mapped (MapSetOn(false)).
// The test kit's FileCacheSetPages.
void CacheSetPages(int pages);

// The file services tell the cache about descriptors they open and close.
void CacheOpened(int fd);
void CacheClosed(int fd);

// Whether reads of fd go through the cache (on, and fd opened by the file
// services).
bool CacheServes(int fd);

// What a cached read cost: the system calls it made, and the error of the
// one that failed (0 when none did).
struct CacheIo {
    long calls = 0;
    int err = 0;
};

// Reads n bytes at offset through the cache: the bytes moved (fewer at the
// end of the file, or when a system call failed part way), or -1 when the
// system refused before any byte moved.
int CacheRead(int fd, uint32_t offset, void* buf, int n, CacheIo* io);

// A write of n bytes at offset has moved `done` bytes (0 after a failure).
void CacheWritten(int fd, uint32_t offset, const void* buf, int n, int done);

}  // namespace plat
