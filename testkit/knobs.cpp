// knobs.cpp - the test kit's knobs: each turns a private setting of the
// library it belongs to, through that library's internal header.
#include "testkit/testkit.h"

#include "forms/forms_internal.h"
#include "index/idx_internal.h"
#include "platform/file_map.h"
#include "platform/page_cache.h"
#include "platform/plat_internal.h"

void FileCacheSetPages(int pages) { plat::CacheSetPages(pages); }

void FileSetMapping(bool on) { plat::MapSetOn(on); }

namespace {
FileStats StatsOf(const plat::IoCounts& c) {
    return FileStats{c.reads, c.writes, c.sysReads, c.sysWrites, c.cacheHits};
}
}   // namespace

void FileStatsReset() { plat::IoCountsReset(); }
FileStats FileStatsGet() { return StatsOf(plat::IoCountsTotal()); }
FileStats FileStatsOf(int fd) { return StatsOf(plat::IoCountsOf(fd)); }

void IDXSetHoldBack(bool on) { IdxSetHoldBack(on); }

void PinCurrentYear(int year) { forms::PinYear(year); }
