// append_map.h - appends through the file's writable mapping
// (FileAppendMapped, platform.h).  Private to platform/.
//
// The file's own mapping (file_map.h) is made writable for it, and the file
// is lengthened ahead of the appends in steps (fallocate where the file
// system allows it, else ftruncate): an append that finds room is a copy
// into the system's page cache, with no system call.  The bytes past the
// last append are zeros until the file is let end again (FileEndAt).
//
// CONTRACT
//   - AppendCopy serves only an append at or before the file's end as these
//     services left it, and not a long one; anything else, a file not
//     mapped (mappings off, or the page cache chosen, whose pages a copy
//     would not update), a mapping that cannot be made writable, or a
//     copy that faulted (a full disk under a hole) is the caller's plain
//     write.  A descriptor whose copy faulted is not copied into again.
//   - The first append that finds no room after the file was let end
//     (FileEndAt, a truncation, the first use) is left plain too: a writer
//     that lets go after every append lengthens and cuts nothing.  The next
//     one lengthens the file by a step.
//   - The file's size as these services made it is kept per descriptor from
//     the first append on (one fstat), raised by every plain write and set
//     by every truncation through the services: FileEndAt needs no system
//     call when the file ends where it is asked to.
//   - A descriptor's state is touched by one thread at a time (the record
//     manager's helper lets the file end only while it owns the pair).
#pragma once

#include <cstdint>

namespace plat {

// n when the bytes were copied into the mapping (*grownTo is then the
// file's new size when it had to be lengthened, else -1), or -1 when the
// caller must write them plainly.
int AppendCopy(int fd, uint32_t offset, const void* buf, int n, long* grownTo);
// A plain write through the services reached `end`.
void AppendWritten(int fd, uint64_t end);
// fd's file was cut or lengthened to `size` through the services.
void AppendTruncated(int fd, uint64_t size);
// Whether fd's file must be cut to end at `size` (false when these services
// know it ends there); the bytes appended past `size` are zeroed in the
// mapping first, so that a cut that fails leaves no entry readable there.
bool AppendNeedsCut(int fd, uint64_t size);
void AppendClosed(int fd);

}  // namespace plat
