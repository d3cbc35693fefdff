// bench_main.cpp - one engine, one N: runs the workloads and prints one JSON
// line per workload and a summary line with the peak memory.
//
//   talloway-bench --engine isam|sqlite-best|sqlite-full|sqlite-journal|sqlite-wal|sqlite-txn
//                  --n N [--seed S] [--dir DIR] [--io-profile]
//   talloway-bench --make-csv FILE --n N [--seed S]
//                  writes records 0..N-1 as CSV (header row, then one row
//                  a record) for the import workload
//
// Our engine's read mode comes from the environment of the file services
// (mapped reads by default, TALLOWAY_CACHE=pages for the page cache,
// TALLOWAY_CACHE=off for plain reads), and so does its sync per operation
// (TALLOWAY_SYNC); its label says which it ran with.
// Each run is a process of its own, so that its peak resident size
// (ru_maxrss) belongs to that engine and N alone.
//
// Workloads, in this order, on one file:
//   add         N records, numbers 0..N-1
//   read        N random records by number
//   update      N/10 distinct random records
//   delete      every other record (the even numbers)
//   re-add      N/2 records, which take the deleted numbers again
//   search      search by example with a name prefix and "*" over every
//               live record, once per prefix of ScanPrefixes
//   add-index   an index on the name
//   prefix-read the run of names beginning with each two-letter prefix,
//               through that index
// After every workload the engine's records are checked against the
// expected set (records.h); a difference ends the run with status 1.  The
// timed part of each workload excludes making the records and the checks.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/engine.h"
#include "isam/isam.h"
#include "platform/platform.h"

namespace bench {

void Fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "talloway-bench: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    std::exit(1);
}

namespace {

constexpr uint64_t kDefaultSeed = 19890412;
constexpr uint64_t kBatch = 1024;   // records made ahead of each timed batch

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall and processor time over the timed segments of a workload.
struct Timer {
    double wall = 0, cpu = 0;
    std::chrono::steady_clock::time_point start;
    double cpuStart = 0;
    void Start() {
        cpuStart = CpuSeconds();
        start = std::chrono::steady_clock::now();
    }
    void Stop() {
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += CpuSeconds() - cpuStart;
    }
};

// The I/O of single operations, grouped by pattern: index reads, index
// writes, data reads, data writes, read and write system calls.
using IoPattern = std::array<long, 6>;

struct Run {
    Engine* engine = nullptr;
    std::string label;
    uint64_t n = 0;
    uint64_t seed = 0;
    bool profile = false;
    int64_t base = 0;   // the number the first record received

    // Per workload.
    Timer timer;
    IoCount ioStart, ioDone;
    std::map<IoPattern, long> patterns;
    std::string depthBefore, depthAfter;

    std::string Depths() const {
        char text[96];
        std::snprintf(text, sizeof text, "{\"recno\": %d, \"free\": %d, \"name\": %d}",
                      engine->TreeDepth("recno"), engine->TreeDepth("free"), engine->TreeDepth("name"));
        return text;
    }

    void Begin() {
        timer = Timer{};
        patterns.clear();
        depthBefore = Depths();
        ioStart = engine->Io();
        engine->BeginWorkload();
    }

    // One operation, timed, and profiled when asked.
    template <typename Op>
    void One(Op&& op) {
        if (!profile) {
            op();
            return;
        }
        IoCount before = engine->Io();
        op();
        IoCount d = engine->Io() - before;
        ++patterns[{d.idxReads, d.idxWrites, d.datReads, d.datWrites, d.sysReads, d.sysWrites}];
    }

    // The workload's operations are over: its time, I/O and tree depths
    // are taken here, before the checks read the files.
    void Finish() {
        timer.Start();
        engine->EndWorkload();
        timer.Stop();
        ioDone = engine->Io() - ioStart;
        depthAfter = Depths();
    }

    void Report(const char* workload, uint64_t ops, uint64_t records, const Digest& digest,
                const std::string& extra = "") {
        const IoCount& io = ioDone;
        std::printf("{\"engine\": \"%s\", \"n\": %llu, \"seed\": %llu, \"workload\": \"%s\", \"ops\": %llu,"
                    " \"records\": %llu, \"seconds\": %.6f, \"cpu_seconds\": %.6f, \"digest\": \"%s\","
                    " \"check\": \"ok\", \"depth_before\": %s, \"depth_after\": %s",
                    label.c_str(), (unsigned long long)n, (unsigned long long)seed, workload,
                    (unsigned long long)ops, (unsigned long long)records, timer.wall, timer.cpu,
                    digest.Text().c_str(), depthBefore.c_str(), depthAfter.c_str());
        if (engine->CountsIo()) {
            std::printf(", \"io\": {\"idx_reads\": %ld, \"idx_writes\": %ld, \"dat_reads\": %ld,"
                        " \"dat_writes\": %ld, \"sys_reads\": %ld, \"sys_writes\": %ld, \"hits\": %ld}",
                        io.idxReads, io.idxWrites, io.datReads, io.datWrites, io.sysReads, io.sysWrites,
                        io.hits);
        }
        if (!patterns.empty()) {
            std::printf(", \"io_patterns\": [");
            const char* sep = "";
            for (const auto& [p, count] : patterns) {
                std::printf("%s[%ld, %ld, %ld, %ld, %ld, %ld, %ld]", sep, p[0], p[1], p[2], p[3], p[4], p[5],
                            count);
                sep = ", ";
            }
            std::printf("]");
        }
        if (!extra.empty()) std::printf(", %s", extra.c_str());
        std::printf("}\n");
        std::fflush(stdout);
    }

    void Expect(const char* what, const Digest& got, const Digest& want) {
        if (!(got == want)) {
            Fatal("%s: %s returned %s, expected %s", label.c_str(), what, got.Text().c_str(),
                  want.Text().c_str());
        }
    }

    void CheckAll(const char* workload, Phase phase) {
        Expect(workload, engine->AllLive(), ExpectedLive(seed, n, phase, {""})[0]);
    }

    // Makes records gen(first) .. gen(first + count - 1) a batch at a time
    // and hands each to `use` inside the timer.
    template <typename Gen, typename Use>
    void Batched(uint64_t count, Gen&& gen, Use&& use) {
        std::vector<Rec> batch;
        batch.reserve(kBatch);
        for (uint64_t done = 0; done < count;) {
            uint64_t k = std::min(kBatch, count - done);
            batch.clear();
            for (uint64_t i = 0; i < k; i++) batch.push_back(gen(done + i));
            engine->Prepare(batch);
            timer.Start();
            for (uint64_t i = 0; i < k; i++) One([&] { use(done + i, batch[i]); });
            timer.Stop();
            done += k;
        }
    }
};

void Add(Run& run) {
    run.Begin();
    Digest d;
    run.Batched(
        run.n, [&](uint64_t i) { return MakeRec(run.seed, i); },
        [&](uint64_t i, const Rec& rec) {
            int64_t number = run.engine->Add(rec);
            if (i == 0) run.base = number;
            if (number != run.base + static_cast<int64_t>(i)) {
                Fatal("%s: add %llu got number %lld", run.label.c_str(), (unsigned long long)i,
                      (long long)number);
            }
        });
    run.Finish();
    Digest all = run.engine->AllLive();
    run.Expect("add", all, ExpectedLive(run.seed, run.n, Phase::Added, {""})[0]);
    run.Report("add", run.n, run.n, all);
}

void Read(Run& run) {
    run.Begin();
    Rng rng(ReadSeed(run.seed));
    Digest got;
    // The reads are timed a batch at a time; the records they gave are put
    // in the workloads' form (Settle) and added to the digest after each
    // batch's timer stops, the same for every engine.
    std::vector<Rec> recs(kBatch);
    for (uint64_t done = 0; done < run.n;) {
        uint64_t k = std::min(kBatch, run.n - done);
        run.timer.Start();
        for (uint64_t i = 0; i < k; i++) {
            int64_t number = static_cast<int64_t>(rng.Below(run.n));
            run.One([&] { run.engine->Read(run.base + number, &recs[i]); });
        }
        run.timer.Stop();
        run.engine->Settle();
        for (uint64_t i = 0; i < k; i++) got.Add(recs[i].data());
        done += k;
    }
    run.Finish();
    Rng again(ReadSeed(run.seed));
    Digest want;
    for (uint64_t i = 0; i < run.n; i++) want.Add(MakeRec(run.seed, again.Below(run.n)).data());
    run.Expect("read", got, want);
    run.Report("read", run.n, run.n, got);
}

void Update(Run& run) {
    run.Begin();
    UpdatePlan plan(run.n);
    run.Batched(
        plan.count, [&](uint64_t j) { return MakeRec(run.seed, run.n + j); },
        [&](uint64_t j, const Rec& rec) {
            run.engine->Update(run.base + static_cast<int64_t>(plan.Target(j)), rec);
        });
    run.Finish();
    Digest all = run.engine->AllLive();
    run.Expect("update", all, ExpectedLive(run.seed, run.n, Phase::Updated, {""})[0]);
    run.Report("update", plan.count, plan.count, all);
}

// False when the run is to stop after the deletes (--stop-after delete).
bool DeleteAndReadd(Run& run, bool stopAfterDelete) {
    long bytesBefore = run.engine->FileBytes();
    run.Begin();
    uint64_t deletes = (run.n + 1) / 2;
    run.timer.Start();
    for (uint64_t i = 0; i < run.n; i += 2) {
        run.One([&] { run.engine->Delete(run.base + static_cast<int64_t>(i)); });
    }
    run.timer.Stop();
    run.Finish();
    run.Report("delete", deletes, deletes, Digest{});
    if (stopAfterDelete) return false;
    // The index as the deletes left it, for the open over a stale index:
    // the re-adds below fill the numbers it still calls free.
    run.engine->SaveIndex();

    run.Begin();
    uint64_t adds = run.n / 2;
    run.Batched(
        adds, [&](uint64_t j) { return MakeRec(run.seed, 2 * run.n + j); },
        [&](uint64_t, const Rec& rec) { run.engine->Add(rec); });
    run.Finish();
    Digest all = run.engine->AllLive();
    run.Expect("re-add", all, ExpectedLive(run.seed, run.n, Phase::Readded, {""})[0]);
    char extra[96];
    std::snprintf(extra, sizeof extra, "\"file_bytes_before_delete\": %ld, \"file_bytes_after\": %ld",
                  bytesBefore, run.engine->FileBytes());
    run.Report("re-add", adds, adds, all, extra);
    return true;
}

void Searches(Run& run) {
    const auto& scans = ScanPrefixes();
    const auto& runs = IndexPrefixes();
    std::vector<std::string> prefixes = scans;
    prefixes.insert(prefixes.end(), runs.begin(), runs.end());
    std::vector<Digest> want = ExpectedLive(run.seed, run.n, Phase::Readded, prefixes);
    uint64_t live = run.n - (run.n + 1) / 2 + run.n / 2;

    run.Begin();
    Digest total;
    uint64_t order = kOrderBasis;
    for (size_t p = 0; p < scans.size(); p++) {
        run.timer.Start();
        Digest d = run.engine->Search(scans[p]);
        run.timer.Stop();
        run.Expect(("search " + scans[p]).c_str(), d, want[p]);
        total.count += d.count;
        total.sum += d.sum;
        order = OrderHash(order, static_cast<int64_t>(run.engine->LastOrderHash()));
    }
    run.Finish();
    char orderText[64];
    std::snprintf(orderText, sizeof orderText, "\"order_hash\": \"%016llx\"", (unsigned long long)order);
    run.Report("search", scans.size(), scans.size() * live, total, orderText);

    // What the full search is measured against: one sequential read of the
    // data file, which the searches have just read into the page cache.
    if (run.engine->SequentialRead() > 0) {
        run.Begin();
        uint64_t bytes = 0;
        for (size_t p = 0; p < scans.size(); p++) {
            run.timer.Start();
            bytes += run.engine->SequentialRead();
            run.timer.Stop();
        }
        run.Finish();
        char extra[64];
        std::snprintf(extra, sizeof extra, "\"bytes\": %llu", (unsigned long long)bytes);
        run.Report("sequential-read", scans.size(), scans.size() * live, Digest{}, extra);
    }

    run.Begin();
    run.timer.Start();
    run.engine->AddNameIndex();
    run.timer.Stop();
    run.Finish();
    run.Report("add-index", 1, live, Digest{});

    run.Begin();
    total = Digest{};
    for (size_t p = 0; p < runs.size(); p++) {
        run.timer.Start();
        Digest d = run.engine->PrefixRead(runs[p]);
        run.timer.Stop();
        run.Expect(("prefix read " + runs[p]).c_str(), d, want[scans.size() + p]);
        total.count += d.count;
        total.sum += d.sum;
    }
    run.Finish();
    run.Report("prefix-read", runs.size(), total.count, total);
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: talloway-bench --engine isam|sqlite-best|sqlite-full|sqlite-journal|sqlite-wal|sqlite-txn"
                 " --n N [--seed S] [--dir DIR] [--io-profile]\n"
                 "                  [--stop-after add|read|update|delete|re-add] [--record classic|wide]\n"
                 "       talloway-bench --make-csv FILE --n N [--seed S]\n"
                 "       talloway-bench --open-pair DIR\n"
                 "       talloway-bench --search-pair DIR\n"
                 "       talloway-bench --read-file FILE\n");
    std::exit(2);
}

// --open-pair DIR: opens the pair "maillst" in DIR for changes (the open
// over a stale index when a marker stands beside it), closes it, and
// prints one JSON line: the open's seconds and whether it mended.
int OpenPair(const std::string& dir) {
    std::vector<char> prefix(dir.begin(), dir.end());
    prefix.push_back('\0');
    ISMSetDir(prefix.data());
    auto start = std::chrono::steady_clock::now();
    int h = ISMOpen("maillst");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (h < 0) Fatal("ISMOpen failed: ISMErr %d, ISMSysErr %d", ISMErr, ISMSysErr);
    int mended = ISMMended(h);
    if (ISMClose(h) != 0) Fatal("ISMClose failed: ISMErr %d", ISMErr);
    std::printf("{\"workload\": \"stale-index-open\", \"seconds\": %.6f, \"mended\": %s}\n", seconds,
                mended ? "true" : "false");
    return 0;
}

// --read-file FILE: one sequential read of FILE as the workloads make it
// (1 MiB preads), and one JSON line: its bytes and seconds.
int ReadFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) Fatal("cannot open %s: %s", path.c_str(), std::strerror(errno));
    uint64_t sink = 0;
    auto start = std::chrono::steady_clock::now();
    uint64_t bytes = ReadWhole(fd, &sink);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    std::printf("{\"workload\": \"sequential-read\", \"bytes\": %llu, \"seconds\": %.6f, \"sink\": %llu}\n",
                (unsigned long long)bytes, seconds, (unsigned long long)sink);
    return 0;
}

// Records 0..n-1 as CSV with the companion tool's column names; text loses
// its trailing blanks (the generated texts hold no comma or quote).
void MakeCsv(const std::string& path, uint64_t n, uint64_t seed) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (!out) Fatal("cannot write %s", path.c_str());
    std::fprintf(out, "entry,name,address1,address2,city,state,zip,phone,fax,type\n");
    for (uint64_t g = 0; g < n; g++) {
        Rec rec = MakeRec(seed, g);
        std::fprintf(out, "%lld", (long long)LoadEntryNo(rec.data()));
        for (int c = 1; c < COLUMNS; c++) {
            const Column& col = RecColumns[static_cast<size_t>(c)];
            int w = col.width;
            while (w > 0 && rec[static_cast<size_t>(col.offset + w - 1)] == ' ') --w;
            std::fprintf(out, ",%.*s", w, reinterpret_cast<const char*>(rec.data() + col.offset));
        }
        std::fputc('\n', out);
    }
    if (std::fclose(out) != 0) Fatal("cannot write %s", path.c_str());
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    std::string engineName, dir = ".";
    uint64_t n = 0, seed = kDefaultSeed;
    bool profile = false;
    std::string csv, stopAfter, openPair, searchPair, readFile, record = "classic";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Usage();
            return argv[++i];
        };
        if (a == "--engine") engineName = value();
        else if (a == "--n") n = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--seed") seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--dir") dir = value();
        else if (a == "--io-profile") profile = true;
        else if (a == "--make-csv") csv = value();
        else if (a == "--stop-after") stopAfter = value();
        else if (a == "--open-pair") openPair = value();
        else if (a == "--search-pair") searchPair = value();
        else if (a == "--read-file") readFile = value();
        else if (a == "--record") record = value();
        else Usage();
    }
    if (!openPair.empty()) return OpenPair(openPair);
    if (!readFile.empty()) return ReadFile(readFile);
    if (!searchPair.empty()) {
        // --search-pair DIR: the full search for names beginning "SM" over
        // an existing pair, as the workload's search does it.
        std::printf("{\"workload\": \"search\", \"found\": %llu}\n",
                    (unsigned long long)SearchExisting(searchPair, ScanPrefixes()[0]));
        return 0;
    }
    if (!csv.empty()) {
        // The CSV of the import, up to 10,000,000 rows and more (the
        // workloads stop at 2,000,000: their expected sets are kept whole).
        if (n < 2 || n > 100000000) Fatal("--n must be 2 to 100000000 for --make-csv");
        MakeCsv(csv, n, seed);
        return 0;
    }
    if (n < 2 || n > 2000000) Fatal("--n must be 2 to 2000000");

    std::unique_ptr<Engine> engine;
    std::string label = engineName;
    if (record != "classic" && (record != "wide" || engineName != "isam")) Usage();
    if (engineName == "isam") {
        engine = MakeIsamEngine(record == "wide");
        const char* sync = std::getenv("TALLOWAY_SYNC");
        bool unsynced = sync && (std::strcmp(sync, "off") == 0 || std::strcmp(sync, "0") == 0);
        label = std::string(FileMapping()          ? "isam-map"
                            : FileCachePages() > 0 ? "isam-cache"
                                                   : "isam-plain") +
                (unsynced ? "" : "-sync") + (record == "wide" ? "-wide" : "");
    } else if (engineName.rfind("sqlite-", 0) == 0) {
        engine = MakeSqliteEngine(engineName.substr(7));
    }
    if (!engine) Usage();
    mkdir(dir.c_str(), 0700);

    Run run;
    run.engine = engine.get();
    run.label = label;
    run.n = n;
    run.seed = seed;
    run.profile = profile;
    engine->Create(dir);
    // --stop-after: the run ends after that workload (to count the system
    // calls of the workloads up to it, as the differences between runs).
    auto stop = [&](const char* workload) {
        if (stopAfter != workload) return false;
        engine->Close();
        return true;
    };
    Add(run);
    if (stop("add")) return 0;
    Read(run);
    if (stop("read")) return 0;
    Update(run);
    if (stop("update")) return 0;
    if (!DeleteAndReadd(run, stopAfter == "delete")) {
        engine->Close();
        return 0;
    }
    if (stop("re-add")) return 0;
    Searches(run);
    run.CheckAll("the end", Phase::Readded);
    uint64_t live = n - (n + 1) / 2 + n / 2;

    // The index file as it was after the deletes, put back: the open must mend
    // it from the data file before anything else is done.
    {
        run.Begin();
        run.timer.Start();
        double openSeconds = engine->ReopenWithStaleIndex();
        run.timer.Stop();
        if (openSeconds >= 0) {
            run.timer.wall = openSeconds;
            run.Finish();
            Digest all = engine->AllLive();
            Digest want = ExpectedLive(seed, n, Phase::Readded, {""})[0];
            char extra[64];
            std::snprintf(extra, sizeof extra, "\"mended\": %s", all == want ? "true" : "false");
            run.Report("stale-index-open", 1, live, all, extra);
        }
    }

    // The peak of the workloads, before the end-of-run facts (our engine's
    // whole-file check keeps a map of every block) add their own.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    long workloadPeak = u.ru_maxrss;
    std::string facts = engine->Facts();
    long bytes = engine->FileBytes();
    engine->Close();
    getrusage(RUSAGE_SELF, &u);
    std::printf("{\"engine\": \"%s\", \"n\": %llu, \"summary\": true, \"maxrss_kb\": %ld,"
                " \"maxrss_with_check_kb\": %ld, \"live\": %llu, \"file_bytes\": %ld%s%s}\n",
                label.c_str(), (unsigned long long)n, workloadPeak, u.ru_maxrss, (unsigned long long)live, bytes,
                facts.empty() ? "" : ", ", facts.c_str());
    return 0;
}
