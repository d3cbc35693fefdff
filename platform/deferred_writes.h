// deferred_writes.h - writes kept in memory: for a file nobody else reads
// yet, or for one that nobody else reads until they are written out.  Private to platform/: files.cpp routes a deferring descriptor's
// transfers here (after counting them and asking the fault injector).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

bool Deferring(int fd);
int DeferredStart(int fd, size_t limit, bool keepReads);
int DeferredWrite(int fd, uint32_t offset, const void* buf, int n);
int DeferredRead(int fd, uint32_t offset, void* buf, int n);
long DeferredSize(int fd);
// Writes out what is kept; the descriptor goes on deferring.  0 or -1.
int DeferredFlush(int fd);
// The descriptor is being closed: what is kept is written first.  0 or -1.
int DeferredEnd(int fd);
// Counts a write of the writing out for the fault injector, and (with
// `system`) as a system write of fd, `aside` when the thread writing out
// is not the one that defers (its count must not race the other's); true
// (errno set) when the injector fails it.  In files.cpp.
bool DeferredInjectedWrite(int fd, bool system = true, bool aside = false);
// Counts a system write of fd (a copy into the mapping that fell back to
// pwrite).  In files.cpp.
void DeferredSystemWrite(int fd);
// Tells the file observer (if any) about bytes the writing out put into the
// file.  In files.cpp.
void DeferredWritten(int fd, uint64_t offset, const void* buf, size_t n);

}  // namespace plat
