#!/usr/bin/env python3
"""report.py RESULTS-DIR - tables and chart from the benchmark's JSON lines.

Reads results.jsonl (timed runs, each line tagged with its round),
profile.jsonl (runs of our engine with single-operation I/O patterns),
import.jsonl (the import rounds) and machine.txt from RESULTS-DIR; writes
tables.md (Markdown) and throughput.svg (throughput against N) there.

Every ratio is taken within a round (our run and SQLite's ran one after the
other), as ours / theirs in operations per second, so above 1 ours is
faster; the tables give the median of the rounds' ratios and their range.
Standard library only.
"""
import json
import math
import os
import statistics
import sys

OURS = "isam-map"
CACHE = "isam-cache"
BEST = "sqlite-best"
OURS_SYNC = "isam-map-sync"
FULL = "sqlite-full"
WIDE = "isam-map-wide"
LABELS = {
    OURS: "ours, mapped reads",
    CACHE: "ours, page cache",
    BEST: "SQLite best (WAL, exclusive, mmap, sync off)",
    OURS_SYNC: "ours, fdatasync per operation",
    FULL: "SQLite WAL, synchronous=FULL",
    WIDE: "ours, wide records, mapped reads",
}
# The wide pair's time per operation, at most this many times the classic
# pair's.
WIDE_BOUND = 1.5
COLOURS = {OURS: "#c0392b", CACHE: "#e67e22", BEST: "#2980b9"}
WORKLOADS = ["add", "read", "update", "delete", "re-add", "search", "add-index", "prefix-read"]
# Workloads whose unit is a record visited or returned, not an operation.
PER_RECORD = {"search", "prefix-read", "add-index"}
UNIT = {w: "records/s" if w in PER_RECORD else "ops/s" for w in WORKLOADS}


def load(path):
    rows = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.strip()
                if line.startswith("{"):
                    rows.append(json.loads(line))
    return rows


def rate(row, cpu=False):
    """Operations (or records) per second of wall time, or of processor
    time (user + system) with cpu."""
    count = row["records"] if row["workload"] in PER_RECORD else row["ops"]
    t = row.get("cpu_seconds", 0) if cpu else row["seconds"]
    return count / t if t > 0 else float("inf")


def busy(row):
    """A round run while the machine was busy: load average above a quarter
    of the cores when its process started."""
    return row.get("load") is not None and row.get("cores") and row["load"] > row["cores"] / 4


def fmt_rate(v):
    if v is None:
        return "-"
    if v >= 1e6:
        return f"{v / 1e6:.2f} M"
    if v >= 1e3:
        return f"{v / 1e3:.1f} k"
    return f"{v:.0f}"


def fmt_x(v):
    return "-" if v is None else (f"{v:.2f}x" if v < 10 else f"{v:.1f}x" if v < 100 else f"{v:.0f}x")


def spread(values):
    """'median (min-max)' of per-round values, or '-'."""
    if not values:
        return "-"
    med = statistics.median(values)
    if len(values) == 1:
        return fmt_x(med)
    return f"{fmt_x(med)} ({fmt_x(min(values))}-{fmt_x(max(values))})"


class Results:
    def __init__(self, rows):
        self.timed = {}     # (engine, n, workload) -> {round: row}
        self.summary = {}   # (engine, n) -> [rows]
        for r in rows:
            if r.get("summary"):
                self.summary.setdefault((r["engine"], r["n"]), []).append(r)
            else:
                self.timed.setdefault((r["engine"], r["n"], r["workload"]), {})[r.get("round", 0)] = r
        self.sizes = sorted({k[1] for k in self.timed if k[0] in (OURS, BEST, CACHE)})
        self.sync_sizes = sorted({k[1] for k in self.timed if k[0] in (OURS_SYNC, FULL)})

    def rows(self, engine, n, workload):
        return self.timed.get((engine, n, workload), {})

    def rate(self, engine, n, workload):
        rows = self.rows(engine, n, workload)
        return statistics.median(rate(r) for r in rows.values()) if rows else None

    def ratios(self, a, b, n, workload, cpu=False):
        """Per-round ratios of a's rate to b's, rounds where both ran (of
        processor time with cpu)."""
        ra, rb = self.rows(a, n, workload), self.rows(b, n, workload)
        return [rate(ra[k], cpu) / rate(rb[k], cpu) for k in sorted(ra) if k in rb and rate(rb[k], cpu) > 0]

    def busy(self, a, b, n, workload):
        """Whether any round of the pair ran on a busy machine."""
        ra, rb = self.rows(a, n, workload), self.rows(b, n, workload)
        return any(busy(r) for r in list(ra.values()) + list(rb.values()))

    def median_ratio(self, a, b, n, workload):
        r = self.ratios(a, b, n, workload)
        return statistics.median(r) if r else None

    def rounds(self, engine, n):
        return len(self.summary.get((engine, n), []))


def sizes_header(out, sizes):
    """The head of a table of workloads by N."""
    out.append("| workload | unit | " + " | ".join(f"N = {n:,}" for n in sizes) + " |")
    out.append("|---" * (len(sizes) + 2) + "|")


def rate_ratio_table(res, out, a, b, sizes):
    out.append(f"\n{LABELS[a]} / {LABELS[b]}: the medians of the rounds' rates, then the per-round ratio "
               "of wall time and of processor time (user + system).\n")
    sizes_header(out, sizes)
    for w in WORKLOADS:
        if not any(res.rows(a, n, w) for n in sizes):
            continue
        cells = []
        for n in sizes:
            x, y = res.rate(a, n, w), res.rate(b, n, w)
            if x is None or y is None:
                cells.append("-")
                continue
            cells.append(f"{fmt_rate(x)} / {fmt_rate(y)}: {spread(res.ratios(a, b, n, w))}; "
                         f"CPU {spread(res.ratios(a, b, n, w, cpu=True))}")
        out.append(f"| {w} | {UNIT[w]} | " + " | ".join(cells) + " |")
    out.append("| rounds | | " + " | ".join(f"{res.rounds(a, n)} / {res.rounds(b, n)}" for n in sizes) + " |")


def search_against_read(res, out):
    """The full search's time against one sequential read of the data file
    (a read of the whole file per search, timed in the same run)."""
    out.append("\n| N | search, ms per search | sequential read of the data file, ms | search / read, per round |")
    out.append("|---|---|---|---|")
    for n in res.sizes:
        s, q = res.rows(OURS, n, "search"), res.rows(OURS, n, "sequential-read")
        if not s or not q:
            continue
        per = [(s[k]["seconds"] / s[k]["ops"], q[k]["seconds"] / q[k]["ops"]) for k in sorted(s) if k in q]
        if not per:
            continue
        ms = statistics.median(a for a, _ in per) * 1000
        rd = statistics.median(b for _, b in per) * 1000
        out.append(f"| {n:,} | {ms:.2f} | {rd:.2f} | {spread([a / b for a, b in per if b > 0])} |")


def stale_index_open(res, out):
    out.append("\n| N | open over a stale index, seconds (median, min-max) | mended |")
    out.append("|---|---|---|")
    for n in res.sizes:
        rows = res.rows(OURS, n, "stale-index-open")
        if not rows:
            continue
        secs = [r["seconds"] for r in rows.values()]
        mended = all(r.get("mended") for r in rows.values())
        out.append(f"| {n:,} | {statistics.median(secs):.3f} ({min(secs):.3f}-{max(secs):.3f}) | "
                   f"{'every round' if mended else 'NO'} |")


def import_table(rows, out):
    if not rows:
        out.append("\n(no import rounds)")
        return
    out.append("\n| round | records | CSV | tool, s | tool, peak MiB | sqlite3 .import, s | "
               "sqlite3, peak MiB | tool / sqlite3 (speed) |")
    out.append("|---|---|---|---|---|---|---|---|")
    ratios = []
    for r in rows:
        x = r["sqlite_seconds"] / r["tool_seconds"] if r["tool_seconds"] > 0 else None
        if x:
            ratios.append(x)
        out.append(f"| {r['round']} | {r['rows']:,} | {r['csv_bytes'] / 1048576:.0f} MiB | {r['tool_seconds']:.2f} | "
                   f"{r['tool_maxrss_kb'] / 1024:.1f} | {r['sqlite_seconds']:.2f} | "
                   f"{r['sqlite_maxrss_kb'] / 1024:.1f} | {fmt_x(x)} |")
    out.append(f"\nMedian of the rounds: {spread(ratios)}; the tool's largest peak "
               f"{max(r['tool_maxrss_kb'] for r in rows) / 1024:.1f} MiB.")


# What must hold, from the unsynced and synced pairs: (workload, N, needed
# ratio, ours, theirs).
def targets(res, imports):
    t = []
    for n in (100000, 1000000):
        for w in ("add", "update", "delete", "re-add", "search"):
            t.append((w, n, 1.2, OURS, BEST))
        t.append(("read", n, 10.0, OURS, BEST))
        t.append(("add-index", n, 1.0, OURS, BEST))
    for n in res.sync_sizes:
        for w in ("add", "update", "delete"):
            t.append((w, n, 1.0, OURS_SYNC, FULL))
    return t


def verdict(ok, is_busy):
    return "not measured: machine busy" if is_busy else ("yes" if ok else "NO")


def target_table(res, imports, out):
    out.append("\n| workload | N | ours against | needed | median of the rounds (wall) | processor time | met |")
    out.append("|---|---|---|---|---|---|---|")
    for w, n, need, a, b in targets(res, imports):
        r = res.ratios(a, b, n, w)
        if not r:
            continue
        m = statistics.median(r)
        out.append(f"| {w} | {n:,} | {LABELS[b]} | {need:g}x | {spread(r)} | {spread(res.ratios(a, b, n, w, cpu=True))} "
                   f"| {verdict(m >= need, res.busy(a, b, n, w))} |")
    n = max(res.sizes) if res.sizes else None
    s, q = res.rows(OURS, n, "search"), res.rows(OURS, n, "sequential-read")
    per = [(s[k]["seconds"] / s[k]["ops"]) / (q[k]["seconds"] / q[k]["ops"]) for k in sorted(s)
           if k in q and q[k]["seconds"] > 0]
    if per:
        m = statistics.median(per)
        out.append(f"| search within 3x of a sequential read | {n:,} | one read of the data file | at most 3x | "
                   f"{spread(per)} | - | {verdict(m <= 3, any(busy(r) for r in s.values()))} |")
    rows = res.rows(OURS, n, "stale-index-open")
    if rows:
        m = statistics.median(r["seconds"] for r in rows.values())
        out.append(f"| open over a stale index | {n:,} | - | under 1 s | {m:.3f} s | - | "
                   f"{verdict(m < 1, any(busy(r) for r in rows.values()))} |")
    big = [r for r in imports if r["rows"] >= 1000000]
    if big:
        ratio = [r["sqlite_seconds"] / r["tool_seconds"] for r in big if r["tool_seconds"] > 0]
        m = statistics.median(ratio)
        mem = max(r["tool_maxrss_kb"] for r in big) / 1024
        out.append(f"| import | {big[0]['rows']:,} | sqlite3 .import | 1x | "
                   f"{spread(ratio)}, peak {mem:.1f} MiB | - | {verdict(m >= 1, any(busy(r) for r in big))} |")


# The large rounds: our command, SQLite's doing the same work (or None),
# the bound of item "at 10,000,000", as (what, limit) pairs.
LARGE = [
    ("import", "sqlite-import", [("at most sqlite3 .import's time", "vs"), ("own memory under 64 MiB", 64)]),
    ("check", "sqlite-check", [("under 3 s", 3.0)]),
    ("rebuild", "sqlite-reindex", [("under 3 s", 3.0)]),
    ("stale-index-open", None, [("under 3 s", 3.0)]),
    ("export", "sqlite-export", []),
    ("search", "sqlite-search", [("within 3x of a sequential read", "read")]),
]

# The list view's rows of the large rounds: its opening with no current
# list, over a current list of every record, and its narrowing as "m" and
# "müll" are typed (less the opening).
LIST_VIEW = ["list-view-open", "list-view-open-list", "list-view-find-m", "list-view-find-muell"]


def large_table(rows, out):
    if not rows:
        out.append("\n(no large rounds)")
        return
    for n in sorted({r["n"] for r in rows}):
        by = {r["workload"]: r for r in rows if r["n"] == n}
        read = by.get("sequential-read")
        out.append(f"\nN = {n:,}.  Seconds (wall, and processor time user + system), peak resident memory and "
                   "the largest part of it not in mapped files (own); the sequential read of the data file "
                   f"took {read['seconds']:.2f} s.\n" if read else "\n")
        out.append("| work | ours, s (CPU) | ours, peak / own MiB | SQLite, s (CPU) | SQLite, peak MiB | "
                   "ours / sequential read | SQLite / ours (speed) | must hold | met |")
        out.append("|---|---|---|---|---|---|---|---|---|")
        for ours, theirs, bounds in LARGE:
            a = by.get(ours)
            if not a:
                continue
            b = by.get(theirs) if theirs else None
            oks = []
            for what, limit in bounds:
                if limit == "vs":
                    oks.append(b is not None and a["seconds"] <= b["seconds"])
                elif limit == "read":
                    oks.append(read is not None and a["seconds"] <= 3 * max(read["seconds"], 0.01))
                elif what.startswith("own memory"):
                    oks.append(a["own_kb"] / 1024 < limit)
                else:
                    oks.append(a["seconds"] < limit)
            is_busy = busy(a) or (b is not None and busy(b))
            met = verdict(all(oks), is_busy) if bounds else "-"
            vs_read = fmt_x(a["seconds"] / read["seconds"]) if read and read["seconds"] > 0 else "-"
            speed = fmt_x(b["seconds"] / a["seconds"]) if b and a["seconds"] > 0 else "-"
            out.append(f"| {ours} | {a['seconds']:.2f} ({a['cpu_seconds']:.2f}) | "
                       f"{a['maxrss_kb'] / 1024:.1f} / {a['own_kb'] / 1024:.1f} | "
                       + (f"{b['seconds']:.2f} ({b['cpu_seconds']:.2f}) | {b['maxrss_kb'] / 1024:.1f} | " if b else "- | - | ")
                       + f"{vs_read} | {speed} | {'; '.join(w for w, _ in bounds) or '-'} | {met} |")
        # The list view (talloway-bench-list --pair): times taken inside
        # the process, the median of its own three; no bound of its own.
        for w in LIST_VIEW:
            a = by.get(w)
            if not a:
                continue
            vs_read = fmt_x(a["seconds"] / read["seconds"]) if read and read["seconds"] > 0 else "-"
            out.append(f"| {w} | {a['seconds']:.2f} | - | - | - | {vs_read} | - | - | - |")


def wide_table(res, out):
    """The wide pair against the classic one (both ours, unsynced, mapped
    reads, the same workloads): per round the classic run's rate over the
    wide run's, which is the wide pair's time per operation in the classic
    pair's; must be at most WIDE_BOUND."""
    sizes = sorted({k[1] for k in res.timed if k[0] == WIDE})
    if not sizes:
        out.append("\n(no run with --record wide)")
        return
    out.append(f"\n{LABELS[WIDE]} against {LABELS[OURS]}: the medians of the rounds' rates (wide / classic), then "
               "the per-round ratio of the wide pair's time per operation to the classic pair's, of wall time and "
               f"of processor time; must hold: at most {WIDE_BOUND:g}x.\n")
    sizes_header(out, sizes)
    for w in WORKLOADS:
        if not any(res.rows(WIDE, n, w) for n in sizes):
            continue
        cells = []
        for n in sizes:
            r = res.ratios(OURS, WIDE, n, w)
            if not r:
                cells.append("-")
                continue
            met = verdict(statistics.median(r) <= WIDE_BOUND, res.busy(OURS, WIDE, n, w))
            cells.append(f"{fmt_rate(res.rate(WIDE, n, w))} / {fmt_rate(res.rate(OURS, n, w))}: {spread(r)}; "
                         f"CPU {spread(res.ratios(OURS, WIDE, n, w, cpu=True))}; met: {met}")
        out.append(f"| {w} | {UNIT[w]} | " + " | ".join(cells) + " |")
    out.append("| rounds | | " + " | ".join(f"{res.rounds(WIDE, n)} / {res.rounds(OURS, n)}" for n in sizes) + " |")


def agreement_table(res, out):
    """The same records from every engine and round, and the same order of
    each engine's search results in every round."""
    out.append("\n| N | workload | digests (count:sum of record hashes), all engines and rounds | same | "
               "order hashes of the search, per engine |")
    out.append("|---|---|---|---|---|")
    for n in sorted(set(res.sizes) | set(res.sync_sizes)):
        for w in WORKLOADS:
            digests, orders = set(), {}
            for (e, m, wl), rows in res.timed.items():
                if m != n or wl != w:
                    continue
                for r in rows.values():
                    if r.get("digest") and r["digest"] != "0:0000000000000000":
                        digests.add(r["digest"])
                    if "order_hash" in r:
                        orders.setdefault(e, set()).add(r["order_hash"])
            if not digests:
                continue
            order_text = "; ".join(f"{e}: {'one' if len(h) == 1 else 'DIFFER'}" for e, h in sorted(orders.items()))
            out.append(f"| {n:,} | {w} | {', '.join(sorted(digests))} | {'yes' if len(digests) == 1 else 'NO'} | "
                       f"{order_text or '-'} |")


def memory_table(res, out):
    engines = [OURS, CACHE, BEST]
    out.append("\n| engine | " + " | ".join(f"peak memory at N = {n:,}" for n in res.sizes) + " | " +
               " | ".join(f"files at N = {n:,}" for n in res.sizes) + " |")
    out.append("|---" * (2 * len(res.sizes) + 1) + "|")
    for e in engines:
        mem = [res.summary.get((e, n), []) for n in res.sizes]
        cells = [f"{max(r['maxrss_kb'] for r in rows) / 1024:.1f} MiB" if rows else "-" for rows in mem]
        cells += [f"{rows[0]['file_bytes'] / 1048576:.1f} MiB" if rows else "-" for rows in mem]
        out.append(f"| {LABELS[e]} | " + " | ".join(cells) + " |")


# The floor of one operation in this file format, with the depths d
# (IDX_RECNO) and f (IDX_FREE): the blocks and records it must read and
# write.
FLOOR = {
    "add": "writes: the record, the IDX_RECNO leaf, block 0 (3)",
    "read": "reads: the index path (d) and the record",
    "update": "reads: the record's liveness (d) and the record; writes: the record (1)",
    "delete": "4 changed blocks: the record (filler), the IDX_RECNO leaf, the IDX_FREE leaf, block 0",
    "re-add": "writes: the record, two IDX_FREE-or-IDX_RECNO leaves, block 0",
    "search": "per record: its bytes, read in file order",
}


def io_table(profile, out):
    by = {}
    for r in profile:
        if not r.get("summary") and "io" in r:
            by[(r["n"], r["workload"])] = r
    sizes = sorted({k[0] for k in by})
    out.append("\nPer operation (per record for the search), mean: index block reads / index block writes / "
               "data record reads / data record writes, then read and write system calls.\n")
    out.append("| N | workload | depths d/f | transfers | read calls | write calls | the format's floor |")
    out.append("|---|---|---|---|---|---|---|")
    for n in sizes:
        for w in WORKLOADS:
            r = by.get((n, w))
            if not r or w not in FLOOR:
                continue
            per = r["records"] if w in PER_RECORD else r["ops"]
            io = r["io"]
            a = r["depth_after"]
            xfer = "/".join(f"{io[k] / per:.2f}" for k in ("idx_reads", "idx_writes", "dat_reads", "dat_writes"))
            out.append(f"| {n:,} | {w} | {a['recno']}/{a['free']} | {xfer} | {io['sys_reads'] / per:.3f} | "
                       f"{io['sys_writes'] / per:.3f} | {FLOOR[w]} |")


def svg_chart(res, path):
    engines = [OURS, CACHE, BEST]
    panels = [w for w in WORKLOADS if w != "add-index"]
    cols, pw, ph = 4, 230, 190
    left, top, gap = 62, 56, 62
    legend_h = 50
    width = left + cols * (pw + gap)
    rows_n = math.ceil(len(panels) / cols)
    height = top + rows_n * (ph + gap + 30) + legend_h
    sizes = res.sizes
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="11">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="14">'
             'Throughput against N, median of the rounds (log scales; search and prefix-read in records/s)</text>']
    if sizes:
        xs = [math.log10(n) for n in sizes]
        xmin, xmax = min(xs) - 0.15, max(xs) + 0.15
        for i, w in enumerate(panels):
            r, c = divmod(i, cols)
            x0 = left + c * (pw + gap)
            y0 = top + r * (ph + gap + 30)
            vals = [v for v in (res.rate(e, n, w) for e in engines for n in sizes) if v]
            if not vals:
                continue
            lo = math.floor(math.log10(min(vals)))
            hi = max(math.ceil(math.log10(max(vals))), lo + 1)

            def px(x):
                return x0 + (x - xmin) / (xmax - xmin) * pw

            def py(v):
                return y0 + ph - (math.log10(v) - lo) / (hi - lo) * ph

            parts.append(f'<rect x="{x0}" y="{y0}" width="{pw}" height="{ph}" fill="none" stroke="#999"/>')
            parts.append(f'<text x="{x0 + pw / 2}" y="{y0 - 6}" text-anchor="middle" font-size="12" '
                         f'font-weight="bold">{w} ({UNIT[w]})</text>')
            for d in range(lo, hi + 1):
                y = py(10 ** d)
                parts.append(f'<line x1="{x0}" y1="{y:.1f}" x2="{x0 + pw}" y2="{y:.1f}" stroke="#eee"/>')
                parts.append(f'<text x="{x0 - 4}" y="{y + 4:.1f}" text-anchor="end">{fmt_rate(10 ** d)}</text>')
            for n, x in zip(sizes, xs):
                parts.append(f'<text x="{px(x):.1f}" y="{y0 + ph + 14}" text-anchor="middle">{n // 1000}k</text>')
            for e in engines:
                pts = [(px(x), py(res.rate(e, n, w))) for n, x in zip(sizes, xs) if res.rate(e, n, w)]
                if not pts:
                    continue
                dash = ' stroke-dasharray="4 3"' if e == CACHE else ""
                parts.append('<polyline fill="none" stroke="{}" stroke-width="2"{} points="{}"/>'.format(
                    COLOURS[e], dash, " ".join(f"{x:.1f},{y:.1f}" for x, y in pts)))
                for x, y in pts:
                    parts.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{COLOURS[e]}"/>')
    ly = height - legend_h + 20
    for i, e in enumerate(engines):
        lx = left + i * 330
        dash = ' stroke-dasharray="4 3"' if e == CACHE else ""
        parts.append(f'<line x1="{lx}" y1="{ly}" x2="{lx + 30}" y2="{ly}" stroke="{COLOURS[e]}" '
                     f'stroke-width="2"{dash}/>')
        parts.append(f'<text x="{lx + 36}" y="{ly + 4}">{LABELS[e]}</text>')
    parts.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(parts) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS-DIR")
    d = sys.argv[1]
    res = Results(load(os.path.join(d, "results.jsonl")))
    profile = load(os.path.join(d, "profile.jsonl"))
    imports = load(os.path.join(d, "import.jsonl"))
    large = load(os.path.join(d, "large.jsonl"))
    out = ["# Benchmark results", ""]
    machine = os.path.join(d, "machine.txt")
    if os.path.exists(machine):
        out.append("```")
        out.extend(open(machine).read().rstrip().splitlines())
        out.append("```")
    out.append("\nRatios are ours / theirs in operations per second, taken round by round; "
               "median of the rounds, with their range, of wall time and of processor time.  A must-hold "
               "is called met only from rounds run with the load average at most a quarter of the cores; "
               "otherwise it says \"not measured: machine busy\".")
    out.append("\n## What must hold")
    target_table(res, imports, out)
    out.append("\n## Unsynced: ours (TALLOWAY_SYNC=off) against SQLite best")
    rate_ratio_table(res, out, OURS, BEST, res.sizes)
    out.append("\n## Synced per operation: ours (fdatasync) against SQLite WAL, synchronous=FULL")
    rate_ratio_table(res, out, OURS_SYNC, FULL, res.sync_sizes)
    out.append("\n## Wide records against classic ones (both ours, unsynced)")
    wide_table(res, out)
    out.append("\n## Mapped reads against the page cache (both ours, unsynced)")
    rate_ratio_table(res, out, OURS, CACHE, res.sizes)
    out.append("\n## The full search against one sequential read of the data file")
    search_against_read(res, out)
    out.append("\n## Open over a stale index (mended from the data file)")
    stale_index_open(res, out)
    out.append("\n## Import of a CSV: the tool against the sqlite3 shell's .import (both synced at the end)")
    import_table(imports, out)
    out.append("\n## Ten million records and more: the tool's commands against SQLite's")
    large_table(large, out)
    out.append("\n## Same results from every engine and round")
    agreement_table(res, out)
    out.append("\n## Peak memory (ru_maxrss over the workloads, largest of the rounds) and file sizes")
    memory_table(res, out)
    out.append("\n## I/O per operation (our engine, mapped reads, unsynced)")
    io_table(profile, out)
    with open(os.path.join(d, "tables.md"), "w") as f:
        f.write("\n".join(out) + "\n")
    svg_chart(res, os.path.join(d, "throughput.svg"))


if __name__ == "__main__":
    main()
