// file_map.h - reads through a read-only mapping of the files.  Private to
// platform/.
//
// Every regular file the file services open is mapped read-only and shared
// (PROT_READ, MAP_SHARED), with room to grow: a read inside what the file is
// known to hold is a copy out of the system's own page cache, with no
// system call and no second copy of the bytes in this process.  Writes do
// not go through the mapping: they stay pwrite (FileWriteAt), in the
// caller's order, and the system makes them visible through the mapping at
// once.  A descriptor whose writes are mapped too (FileMapWrites) is mapped
// for writing as well: its writes inside the file's known size are copies
// into the same pages of the system's cache, which is what a pwrite there
// does, without the system call; a write that reaches past the end (the
// file grows) stays a pwrite.
//
// CONTRACT
//   - A read is served only inside the bytes the file is known to hold: its
//     size at the open, raised by every write through the services, and
//     asked of the system again (fstat) when a read reaches past it (a
//     reader whose file another process lengthened).  Past the end a read
//     is short, as pread is.
//   - A file cut short through the services (FileTruncate) is known short
//     by every descriptor of this process on it.
//   - A file shortened behind the services' back (another process, or a
//     truncate that did not pass here) makes the copy fault; the fault is
//     caught, the size asked again and the read left to the other paths: it
//     never ends the program.
//   - The mapping is made larger (moved) when the file outgrows it.
//   - Mapping is the default read path; TALLOWAY_CACHE=off (plain reads)
//     and a page cache chosen by its size (TALLOWAY_CACHE=pages,
//     TALLOWAY_CACHE_PAGES, CacheSetPages) turn it off.
#pragma once

#include <cstdint>

namespace plat {

void MapOpened(int fd);
void MapClosed(int fd);
// Whether fd's reads are served by a mapping (the page cache then keeps
// none of its pages).
bool MapServes(int fd);
// The bytes copied (0 at or past the end of the file), or -1 when the read
// is not served here and must go to the page cache or the file.
int MapRead(int fd, uint32_t offset, void* buf, int n);
// MapRead's bytes handed to look(bytes, n, context) in place, under the same
// fault guard: the bytes looked at, -1 when not served here (nothing
// looked at), -2 when the file proved shorter while look ran.
int MapLook(int fd, uint32_t offset, int n, void (*look)(const uint8_t*, int, void*), void* context);
// Mapped writes (FileMapWrites): fd's mapping is made writable too, or
// read-only again.  False when that was refused (fd open for reading only)
// or fd is not mapped.
bool MapWritesOn(int fd, bool on);
// Copies n bytes into fd's writable mapping when they lie inside what the
// file is known to hold; false when the write is not served here (and must
// be a pwrite).  A copy that faults part way may have changed some of the
// bytes: the pwrite that follows writes them all.
bool MapWrite(int fd, uint32_t offset, const void* buf, int n);
// Whether fd's mapping takes writes (MapWritesOn).
bool MapWritable(int fd);
// A write through the services moved `done` bytes at offset.
void MapWritten(int fd, uint32_t offset, int done);
// fd's file was cut or extended to `size` bytes: every mapping of that file
// (each descriptor on it) knows the new size.
void MapTruncated(int fd, uint64_t size);
// Whether reads are mapped; set once from the environment, and off once a
// page cache size is set at run time.  MapSetOn(false) drops the
// mappings of open files; MapSetOn(true) maps the files opened from then on
// (the test kit's FileSetMapping).
bool MapOn();
void MapSetOn(bool on);

}  // namespace plat
