// engine.h - what the workloads need from a storage engine.
//
// The workloads (bench_main.cpp) drive an engine through these calls only,
// so both engines run exactly the same sequence of operations on the same
// records.  Every call either succeeds or ends the benchmark with a message
// (Fatal): a benchmark that measured failing operations would be worthless.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/records.h"

namespace bench {

[[noreturn]] void Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// FNV-1a over the numbers of a result, in the order they came.
constexpr uint64_t kOrderBasis = 1469598103934665603ull;
inline uint64_t OrderHash(uint64_t h, int64_t number) {
    for (int i = 0; i < 8; i++) {
        h ^= static_cast<uint64_t>(number >> (8 * i)) & 0xFF;
        h *= 1099511628211ull;
    }
    return h;
}

// Block transfers between the engine and its files, split by file, with the
// system calls that carried them.  Only our own engine can count them.
struct IoCount {
    long idxReads = 0, idxWrites = 0;    // index file: block reads / writes
    long datReads = 0, datWrites = 0;    // data file: record reads / writes
    long sysReads = 0, sysWrites = 0;    // system calls, both files
    long hits = 0;                        // reads served by the page cache
    IoCount operator-(const IoCount& o) const {
        return {idxReads - o.idxReads, idxWrites - o.idxWrites, datReads - o.datReads,
                datWrites - o.datWrites, sysReads - o.sysReads, sysWrites - o.sysWrites,
                hits - o.hits};
    }
};

struct Engine {
    virtual ~Engine() = default;
    // Makes a new, empty file (or database) in `dir`, replacing any left by
    // an earlier run.
    virtual void Create(const std::string& dir) = 0;
    virtual void Close() = 0;
    // A workload starts and ends: the SQLite engine in one-transaction
    // setting wraps the whole workload in a transaction.
    virtual void BeginWorkload() {}
    virtual void EndWorkload() {}
    // The records of the next timed batch, before its timer starts (an
    // engine that stores them in another form makes that form here).
    virtual void Prepare(const std::vector<Rec>& /*batch*/) {}

    // Record operations.  Add returns the record's number.
    virtual int64_t Add(const Rec& rec) = 0;
    // Read may leave the record in the engine's own stored form until
    // Settle, which the read workload calls after each timed batch: *out
    // holds the record as the workloads know it once Settle has returned.
    virtual void Read(int64_t number, Rec* out) = 0;
    virtual void Settle() {}
    virtual void Update(int64_t number, const Rec& rec) = 0;
    virtual void Delete(int64_t number) = 0;

    // Search by example with the name condition `prefix` followed by "*",
    // over every live record; the matching records go into the digest.
    virtual Digest Search(const std::string& prefix) = 0;
    // The index on the name, and a read of the run of names that begin
    // with `prefix` through it.
    virtual void AddNameIndex() = 0;
    virtual Digest PrefixRead(const std::string& prefix) = 0;
    // Every live record, for the checks after each workload.
    virtual Digest AllLive() = 0;
    // A hash of the order of the last search's result (record numbers, or
    // row ids, as they came).
    virtual uint64_t LastOrderHash() const { return 0; }

    // Our engine only.  One sequential read of the data file (the bytes
    // read); a copy of the index file kept, and the pair reopened over it
    // (the seconds the open took).
    virtual uint64_t SequentialRead() { return 0; }
    virtual void SaveIndex() {}
    virtual double ReopenWithStaleIndex() { return -1; }

    // Counters (our engine only) and facts for the report.
    virtual bool CountsIo() const { return false; }
    virtual IoCount Io() const { return {}; }
    // Depth of the tree of an index of ours (0 for none): "recno", "free",
    // "name".
    virtual int TreeDepth(const char* /*which*/) const { return 0; }
    virtual long FileBytes() const = 0;
    // Extra facts at the end of a run, as "key": value JSON members (may be
    // empty).  May read the files (our engine checks the index file here).
    virtual std::string Facts() { return ""; }
};

// wide: a pair of wide records (maillist::kWideKind): each record of the
// workloads is stored as its wide counterpart and read back as the classic
// record again, so that every check of the workloads holds as it is.
std::unique_ptr<Engine> MakeIsamEngine(bool wide = false);
// One sequential read of the file open on `fd`, in 1 MiB preads from its
// start to its end, as the workloads' own sequential read makes it; the
// bytes read.  A byte of each read is added into *sink, so that no read
// can be left out.
uint64_t ReadWhole(int fd, uint64_t* sink);
// The program's full search (search by example, the name beginning with
// `prefix`) over the pair "maillst" in `dir`, every record it lists read
// again; the count it found.
uint64_t SearchExisting(const std::string& dir, const std::string& prefix);
// mode: "journal", "wal" or "txn".
std::unique_ptr<Engine> MakeSqliteEngine(const std::string& mode);

}  // namespace bench
