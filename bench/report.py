#!/usr/bin/env python3
"""report.py RESULTS-DIR - tables and chart from the benchmark's JSON lines.

Reads results.jsonl (timed runs), profile.jsonl (runs of our engine with
single-operation I/O patterns) and machine.txt from RESULTS-DIR; writes
tables.md (Markdown) and throughput.svg (throughput against N) there.
Standard library only.
"""
import json
import math
import os
import statistics
import sys

ENGINES = ["isam-cache", "isam-plain", "sqlite-journal", "sqlite-wal", "sqlite-txn"]
SQLITE = ENGINES[2:]
LABELS = {
    "isam-cache": "ours, page cache",
    "isam-plain": "ours, plain reads",
    "sqlite-journal": "SQLite, op per txn, journal",
    "sqlite-wal": "SQLite, op per txn, WAL",
    "sqlite-txn": "SQLite, one txn",
}
COLOURS = {
    "isam-cache": "#c0392b",
    "isam-plain": "#e67e22",
    "sqlite-journal": "#2c3e50",
    "sqlite-wal": "#2980b9",
    "sqlite-txn": "#16a085",
}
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


def rate(row):
    count = row["records"] if row["workload"] in PER_RECORD else row["ops"]
    return count / row["seconds"] if row["seconds"] > 0 else float("inf")


def fmt_rate(v):
    if v is None:
        return "-"
    if v >= 1e6:
        return f"{v / 1e6:.2f} M"
    if v >= 1e3:
        return f"{v / 1e3:.1f} k"
    return f"{v:.0f}"


def fmt_ratio(v):
    if v is None:
        return "-"
    return f"{v:.1f}x" if v < 100 else f"{v:.0f}x"


class Results:
    def __init__(self, rows):
        self.timed = {}     # (engine, n, workload) -> [rows]
        self.summary = {}   # (engine, n) -> [rows]
        for r in rows:
            if r.get("summary"):
                self.summary.setdefault((r["engine"], r["n"]), []).append(r)
            else:
                self.timed.setdefault((r["engine"], r["n"], r["workload"]), []).append(r)
        self.sizes = sorted({k[1] for k in self.timed})

    def rate(self, engine, n, workload):
        rows = self.timed.get((engine, n, workload))
        if not rows:
            return None
        return statistics.median(rate(r) for r in rows)

    def seconds(self, engine, n, workload):
        rows = self.timed.get((engine, n, workload))
        if not rows:
            return None
        return statistics.median(r["seconds"] / r["ops"] for r in rows)

    def runs(self, engine, n):
        return len(self.summary.get((engine, n), []))


def throughput_tables(res, out):
    for n in res.sizes:
        out.append(f"\n### N = {n:,}\n")
        heads = [LABELS[e] for e in ENGINES]
        out.append("| workload | unit | " + " | ".join(heads) + " |")
        out.append("|---" * (len(heads) + 2) + "|")
        for w in WORKLOADS:
            cells = [fmt_rate(res.rate(e, n, w)) for e in ENGINES]
            out.append(f"| {w} | {UNIT[w]} | " + " | ".join(cells) + " |")
        srch = [res.seconds(e, n, "search") for e in ENGINES]
        out.append("| search, time per search | ms | " +
                   " | ".join("-" if s is None else f"{s * 1000:.1f}" for s in srch) + " |")
        idx = [res.seconds(e, n, "add-index") for e in ENGINES]
        out.append("| add-index, time | ms | " +
                   " | ".join("-" if s is None else f"{s * 1000:.0f}" for s in idx) + " |")
        runs = [str(res.runs(e, n)) for e in ENGINES]
        out.append("| runs (median taken) | | " + " | ".join(runs) + " |")


def ratio_tables(res, out):
    for ours in ("isam-cache", "isam-plain"):
        out.append(f"\n### {LABELS[ours]}: our throughput divided by SQLite's\n")
        heads = []
        for n in res.sizes:
            for s in SQLITE:
                heads.append(f"{n // 1000}k vs {s[7:]}")
        out.append("| workload | " + " | ".join(heads) + " |")
        out.append("|---" * (len(heads) + 1) + "|")
        for w in WORKLOADS:
            cells = []
            for n in res.sizes:
                a = res.rate(ours, n, w)
                for s in SQLITE:
                    b = res.rate(s, n, w)
                    cells.append(fmt_ratio(a / b) if a and b else "-")
            out.append(f"| {w} | " + " | ".join(cells) + " |")


TARGETS = [
    # (workload, needed ratio, against which SQLite settings, text)
    ("search", 1.0, SQLITE, "full search no slower than SQLite's scan"),
    ("read", 10.0, SQLITE, "reads by number at least 10x SQLite's point reads"),
    ("add", 2.0, ["sqlite-wal"], "adds at least 2x SQLite per-operation WAL"),
    ("update", 2.0, ["sqlite-wal"], "updates at least 2x SQLite per-operation WAL"),
    ("delete", 2.0, ["sqlite-wal"], "deletes at least 2x SQLite per-operation WAL"),
    ("re-add", 2.0, ["sqlite-wal"], "adds with number reuse at least 2x SQLite per-operation WAL"),
]


def target_table(res, out, n=100000):
    if n not in res.sizes:
        return
    out.append(f"\n### Targets at N = {n:,} (ours with the page cache)\n")
    out.append("| target | ours | SQLite (setting) | ratio | met |")
    out.append("|---|---|---|---|---|")
    for w, need, against, text in TARGETS:
        ours = res.rate("isam-cache", n, w)
        for s in against:
            theirs = res.rate(s, n, w)
            if ours is None or theirs is None:
                continue
            r = ours / theirs
            out.append(f"| {text} | {fmt_rate(ours)} {UNIT[w]} | {fmt_rate(theirs)} ({s[7:]}) | "
                       f"{fmt_ratio(r)} | {'yes' if r >= need else 'NO'} |")


def agreement_table(res, out):
    out.append("\n| N | workload | engines | digests (count:sum of record hashes) | same |")
    out.append("|---|---|---|---|---|")
    for n in res.sizes:
        for w in WORKLOADS:
            digests = {}
            for e in ENGINES:
                for r in res.timed.get((e, n, w), []):
                    digests.setdefault(r["digest"], set()).add(e)
            if not digests:
                continue
            engines = sorted({e for es in digests.values() for e in es})
            same = "yes" if len(digests) == 1 else "NO"
            out.append(f"| {n:,} | {w} | {len(engines)} | {', '.join(sorted(digests))} | {same} |")


def engine_by_size_table(res, out, title, cell):
    """One row per engine, one column per N; cell(summary rows) gives the text."""
    out.append(f"\n| engine | " + " | ".join(f"{title} at N = {n:,}" for n in res.sizes) + " |")
    out.append("|---" * (len(res.sizes) + 1) + "|")
    for e in ENGINES:
        cells = [cell(res.summary.get((e, n), [])) for n in res.sizes]
        out.append(f"| {LABELS[e]} | " + " | ".join(cells) + " |")


def memory_table(res, out):
    engine_by_size_table(res, out, "peak memory",
                         lambda rows: f"{max(r['maxrss_kb'] for r in rows) / 1024:.1f} MiB" if rows else "-")
    engine_by_size_table(res, out, "files",
                         lambda rows: f"{rows[0]['file_bytes'] / 1048576:.1f} MiB" if rows else "-")


def facts_table(res, out):
    out.append("\n| N | live records | recCount in the file | nextRecNo | index check | "
               "index nodes | leaks | free blocks |")
    out.append("|---|---|---|---|---|---|---|---|")
    for n in res.sizes:
        rows = res.summary.get(("isam-cache", n), []) or res.summary.get(("isam-plain", n), [])
        if not rows:
            continue
        r = rows[0]
        check = "whole" if r.get("index_check") == 0 else f"result {r.get('index_check')}"
        out.append(f"| {n:,} | {r['live']:,} | {r.get('recCount')} | {r.get('nextRecNo')} | {check} | "
                   f"{r.get('index_nodes')} | {r.get('index_leaks')} | {r.get('index_free_blocks')} |")


# The stated cost of one operation without a split, with the depths
# d (IDX_RECNO), f (IDX_FREE) and m (the name index): index reads, index
# writes, data reads, data writes; and the reads the correctness fixes add.
STATED = {
    "add": (lambda d, f, m: (d, 2, 0, 1), "d index reads, leaf + block 0, the record", "-"),
    "read": (lambda d, f, m: (0, 0, 1, 0), "the record", "-"),
    "update": (lambda d, f, m: (0, 0, 1, 1), "the record read and written", "+d: liveness lookup in IDX_RECNO"),
    "delete": (lambda d, f, m: (d + 1 + f, 5, 1, 1),
               "IDX_LOCKED miss (block 0 written), IDX_RECNO delete d+1 reads 2 writes, "
               "filler, IDX_FREE insert f reads 2 writes", "+d: liveness lookup in IDX_RECNO"),
    "re-add": (lambda d, f, m: (1 + f + 1 + d, 4, 0, 1),
               "IDX_FREE first (1) and delete (f+1, 2 writes), the record, IDX_RECNO insert (d, 2 writes)", "-"),
    "search": (lambda d, f, m: (1, 0, 1, 0), "per record: a step (1, a 2nd at a leaf's end), the record", "-"),
    "add-index": (lambda d, f, m: (1 + m, 2, 1, 0),
                  "per record: a step of IDX_RECNO, the record, an insertion (m reads, 2 writes)", "-"),
    "prefix-read": (lambda d, f, m: (1, 0, 1, 0),
                    "per record: a step, the record (and m reads per query)", "-"),
}


def io_tables(profile, out):
    """Mean I/O per operation of the profiled runs against the stated
    costs, and the commonest single-operation patterns."""
    by = {}
    for r in profile:
        if not r.get("summary") and "io" in r:
            by[(r["engine"], r["n"], r["workload"])] = r
    sizes = sorted({k[1] for k in by})
    out.append("\nPatterns and counts are index reads / index writes / data reads / data writes.\n")
    out.append("| N | workload | stated count (no split) | correctness fixes add | depths d/f/m at the end | "
               "commonest pattern, plain reads | mean per op, plain reads | read calls per op, plain / cached | "
               "largest single op |")
    out.append("|---" * 9 + "|")
    for n in sizes:
        for w in WORKLOADS:
            r = by.get(("isam-plain", n, w))
            if not r:
                continue
            c = by.get(("isam-cache", n, w))
            a = r["depth_after"]
            d, f, m = a["recno"], a["free"], a["name"]
            formula, text, mended = STATED[w]
            stated = "/".join(str(x) for x in formula(d, f, m))
            per = r["records"] if w in PER_RECORD else r["ops"]
            io = r["io"]
            mean = "/".join(f"{io[k] / per:.2f}" for k in ("idx_reads", "idx_writes", "dat_reads", "dat_writes"))
            calls = f"{io['sys_reads'] / per:.3f} / " + (f"{c['io']['sys_reads'] / per:.3f}" if c else "-")
            common = largest = "-"
            if r.get("io_patterns"):
                pats = sorted(r["io_patterns"], key=lambda p: -p[6])
                total = sum(p[6] for p in pats)
                top = pats[0]
                common = f"{top[0]}/{top[1]}/{top[2]}/{top[3]} ({100 * top[6] / total:.0f}%)"
                big = max(pats, key=lambda p: p[0] + p[1] + p[2] + p[3])
                largest = f"{big[0]}/{big[1]}/{big[2]}/{big[3]}"
            out.append(f"| {n:,} | {w} | {stated}: {text} | {mended} | {d}/{f}/{m} | {common} | {mean} | "
                       f"{calls} | {largest} |")
    out.append("\n#### Single operations, plain reads: every pattern seen\n")
    out.append("Pattern: index reads / index writes / data reads / data writes, and how many operations had it.\n")
    out.append("| N | workload | patterns |")
    out.append("|---|---|---|")
    for n in sizes:
        for w in WORKLOADS:
            r = by.get(("isam-plain", n, w))
            if not r or not r.get("io_patterns"):
                continue
            pats = sorted(r["io_patterns"], key=lambda p: -p[6])
            out.append(f"| {n:,} | {w} | " +
                       "; ".join(f"{p[0]}/{p[1]}/{p[2]}/{p[3]}: {p[6]:,}" for p in pats) + " |")
    out.append("\n| N | plain reads: system calls per block transfer, all workloads |")
    out.append("|---|---|")
    for n in sizes:
        xfers = calls = 0
        for w in WORKLOADS:
            r = by.get(("isam-plain", n, w))
            if r:
                io = r["io"]
                xfers += io["idx_reads"] + io["idx_writes"] + io["dat_reads"] + io["dat_writes"]
                calls += io["sys_reads"] + io["sys_writes"]
        if xfers:
            out.append(f"| {n:,} | {calls:,} calls for {xfers:,} transfers ({calls / xfers:.4f}) |")


def svg_chart(res, path):
    panels = [w for w in WORKLOADS if w != "add-index"]
    cols, pw, ph = 4, 230, 190
    left, top, gap = 62, 56, 62
    legend_h = 70
    width = left + cols * (pw + gap)
    rows_n = math.ceil(len(panels) / cols)
    height = top + rows_n * (ph + gap + 30) + legend_h
    sizes = res.sizes
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="11">',
             f'<rect width="{width}" height="{height}" fill="white"/>',
             f'<text x="{width / 2}" y="20" text-anchor="middle" font-size="14">'
             'Throughput against N (log scales; search and prefix-read in records/s)</text>']
    if len(sizes) < 1:
        parts.append("</svg>")
        open(path, "w").write("\n".join(parts))
        return
    xs = [math.log10(n) for n in sizes]
    xmin, xmax = min(xs) - 0.15, max(xs) + 0.15
    for i, w in enumerate(panels):
        r, c = divmod(i, cols)
        x0 = left + c * (pw + gap)
        y0 = top + r * (ph + gap + 30)
        vals = [res.rate(e, n, w) for e in ENGINES for n in sizes]
        vals = [v for v in vals if v]
        if not vals:
            continue
        lo = math.floor(math.log10(min(vals)))
        hi = math.ceil(math.log10(max(vals)))
        if hi == lo:
            hi += 1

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
            parts.append(f'<text x="{px(x):.1f}" y="{y0 + ph + 14}" text-anchor="middle">'
                         f'{n // 1000}k</text>')
        for e in ENGINES:
            pts = [(px(x), py(res.rate(e, n, w))) for n, x in zip(sizes, xs) if res.rate(e, n, w)]
            if not pts:
                continue
            dash = ' stroke-dasharray="4 3"' if e == "isam-plain" else ""
            parts.append('<polyline fill="none" stroke="{}" stroke-width="2"{} points="{}"/>'.format(
                COLOURS[e], dash, " ".join(f"{x:.1f},{y:.1f}" for x, y in pts)))
            for x, y in pts:
                parts.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{COLOURS[e]}"/>')
    ly = height - legend_h + 20
    for i, e in enumerate(ENGINES):
        lx = left + (i % 3) * 280
        yy = ly + (i // 3) * 20
        dash = ' stroke-dasharray="4 3"' if e == "isam-plain" else ""
        parts.append(f'<line x1="{lx}" y1="{yy}" x2="{lx + 30}" y2="{yy}" stroke="{COLOURS[e]}" '
                     f'stroke-width="2"{dash}/>')
        parts.append(f'<text x="{lx + 36}" y="{yy + 4}">{LABELS[e]}</text>')
    parts.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(parts) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS-DIR")
    d = sys.argv[1]
    res = Results(load(os.path.join(d, "results.jsonl")))
    profile = load(os.path.join(d, "profile.jsonl"))
    out = ["# Benchmark results", ""]
    machine = os.path.join(d, "machine.txt")
    if os.path.exists(machine):
        out.append("```")
        out.extend(open(machine).read().rstrip().splitlines())
        out.append("```")
    out.append("\n## Throughput")
    throughput_tables(res, out)
    out.append("\n## Ratios")
    ratio_tables(res, out)
    target_table(res, out)
    out.append("\n## Same records from every engine")
    agreement_table(res, out)
    out.append("\n## Peak memory (ru_maxrss of each run, over its workloads) and file sizes")
    memory_table(res, out)
    out.append("\n## Our files at the end of each run")
    facts_table(res, out)
    out.append("\n## I/O per operation (our engine)")
    io_tables(profile, out)
    with open(os.path.join(d, "tables.md"), "w") as f:
        f.write("\n".join(out) + "\n")
    svg_chart(res, os.path.join(d, "throughput.svg"))


if __name__ == "__main__":
    main()
