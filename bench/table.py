#!/usr/bin/env python3
"""Prints the benchmark programs' JSON results as one Markdown table.

A case whose label is "vs <name>" is compared with the case of that name: on p50 when both
carry latency samples (counters p50_us), else on time per iteration. A case that also ran its
anchor interleaved with itself (counter anchor_p50_us) is compared with that p50 instead.
Cases that time themselves or ask for wall time are read in wall time; the others in CPU time,
which a busy machine disturbs less. With repetitions, the median of each case is shown.
A case that errored prints as an error row (with repetitions it has no median); so does a file
that is not a whole JSON document (a program that died while writing), under the file's name.
Latency samples may be given in microseconds ("p50_us") or milliseconds ("p50_ms"); they are
compared in the same unit. A case that states a goal (counter "goal_ratio": at most that many
times its anchor) prints the goal and whether the ratio meets it. A case timed in alternation
with its anchor that reports "pair_ratio" (the median of its samples' ratios to the anchor's
samples taken back to back with them) is compared on that. The exit status is 1 when
any case errored or, with --all (every case was run), when a case names an anchor that did not
run: the table then has a gap the reader must see. Cases that time a road stage by stage
(counters "stage<k>_<name>_p50_ms" and "..._p99_ms") get a second table under the first: one
row per stage, in road order. Cases that count the lines they logged (counters "log_lines" and
"anchor_log_lines", per call) get a table of those too; an anchor that logged makes the exit
status 1, as an anchor is the bare work.
Usage: table.py [--all] FILE...
"""

import json
import os
import re
import sys

STAGE = re.compile(r"^stage(\d+)_(\w+)_(p50|p99)_ms$")
SUFFIXES = re.compile(r"/(iterations:\d+|repeats:\d+|manual_time|real_time|min_time:[0-9.]+)")
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def clean(name):
    return SUFFIXES.sub("", name)


def fmt_ns(ns):
    if ns is None:
        return ""
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def per_item_ns(row):
    wall = "/manual_time" in row["name"] or "/real_time" in row["name"]
    t = row["real_time"] if wall else row["cpu_time"]
    return t * TO_NS[row["time_unit"]]


def fmt_rate(row):
    if "bytes_per_second" in row:
        v = row["bytes_per_second"]
        if v >= 1e9:
            return f"{v / 1e9:.3g} GB/s"
        return f"{v / 1e6:.3g} MB/s"
    if "items_per_second" in row:
        v = row["items_per_second"]
        if v >= 1e6:
            return f"{v / 1e6:.3g} M/s"
        if v >= 1e3:
            return f"{v / 1e3:.3g} k/s"
        return f"{v:.3g} /s"
    return ""


def latency_us(row, key):
    """A latency counter in microseconds, from "<key>_us" or "<key>_ms"; None when absent."""
    if row.get(key + "_us") is not None:
        return row[key + "_us"]
    if row.get(key + "_ms") is not None:
        return row[key + "_ms"] * 1e3
    return None


def stages(row):
    """The row's stages in road order: [(name, p50 ms, p99 ms)]."""
    found = {}
    for key, value in row.items():
        m = STAGE.match(key)
        if m:
            found.setdefault((int(m.group(1)), m.group(2)), {})[m.group(3)] = value
    return [(name, v.get("p50"), v.get("p99")) for (_, name), v in sorted(found.items())]


def fmt_ms(ms):
    return "" if ms is None else fmt_ns(ms * 1e6) if ms > 0 else f"{ms:.3g} ms"


def load(path):
    """The runs of one results file; a file that does not parse gives one error row."""
    try:
        with open(path) as f:
            data = json.load(f)
        runs = data.get("benchmarks", [])
        if not isinstance(runs, list):
            raise ValueError("no list of benchmarks")
        return runs
    except (OSError, ValueError) as e:
        name = os.path.splitext(os.path.basename(path))[0]
        return [{"name": name, "run_name": name, "run_type": "iteration",
                 "error_occurred": True,
                 "error_message": f"results unreadable ({e.__class__.__name__})"}]


def main(args):
    strict = "--all" in args
    paths = [a for a in args if a != "--all"]
    rows = []
    for path in paths:
        runs = load(path)
        medians = [b for b in runs if b.get("aggregate_name") == "median"]
        for b in medians:
            b["name"] = b["run_name"]
        with_median = {b["run_name"] for b in medians}
        # Runs without a median (no repetitions, or a case that errored and so has no
        # aggregates): each name once, an error kept over a success.
        singles = {}
        for b in runs:
            if b.get("run_type", "iteration") != "iteration":
                continue
            name = b.get("run_name", b["name"])
            if name in with_median:
                continue
            if name not in singles or b.get("error_occurred"):
                singles[name] = b
        rows.extend(medians)
        rows.extend(singles.values())
    by_name = {clean(r["name"]): r for r in rows}
    failed = 0

    print("| case | time per item | p50 | p99 | throughput | anchor | ratio | goal | met |")
    print("|---|---:|---:|---:|---:|---|---:|---:|---|")
    for r in rows:
        name = clean(r["name"])
        if r.get("error_occurred"):
            print(f"| {name} | error: {r.get('error_message', '')} | | | | | | | |")
            failed += 1
            continue
        per_iter = per_item_ns(r)
        p50 = latency_us(r, "p50")
        p99 = latency_us(r, "p99")
        anchor, ratio, value = "", "", None
        label = r.get("label", "")
        if label.startswith("vs "):
            anchor = label[3:]
            a = by_name.get(anchor)
            a_p50 = latency_us(a, "p50") if a is not None else None
            if r.get("pair_ratio"):
                value = r["pair_ratio"]
                ratio = f"{value:.2f}× (paired, interleaved)"
            elif p50 is not None and r.get("anchor_p50_us"):
                value = p50 / r["anchor_p50_us"]
                ratio = f"{value:.2f}× (p50, interleaved)"
            elif a is None or a.get("error_occurred"):
                ratio = "anchor not run"
                if strict:
                    failed += 1
            elif p50 is not None and a_p50:
                value = p50 / a_p50
                ratio = f"{value:.2f}× (p50)"
            else:
                value = per_iter / per_item_ns(a)
                ratio = f"{value:.2f}×"
        goal, met = "", ""
        if r.get("goal_ratio"):
            # A goal on latency adds the fixed hold the road is allowed ("goal_extra_us") to
            # the anchor's p50 before comparing.
            limit = r["goal_ratio"]
            goal = f"≤ {limit:g}×"
            extra = r.get("goal_extra_us")
            if extra:
                goal += f" + {fmt_ns(extra * 1e3)}"
                # Met when what the road adds beyond that hold is at most `limit` times the
                # anchor's p50: the ratio printed is that one.
                base = r.get("anchor_p50_us") or (latency_us(by_name.get(anchor, {}), "p50"))
                if value is not None and base and p50 is not None:
                    value = (p50 - extra) / base
                    ratio += f"; {value:.2f}× beyond the hold"
            met = "—" if value is None else ("yes" if value <= limit else "no")
        print(
            f"| {name} | {fmt_ns(per_iter)} | "
            f"{fmt_ns(p50 * 1e3) if p50 is not None else ''} | "
            f"{fmt_ns(p99 * 1e3) if p99 is not None else ''} | "
            f"{fmt_rate(r)} | {anchor} | {ratio} | {goal} | {met} |"
        )
    staged = [r for r in rows if not r.get("error_occurred") and stages(r)]
    if staged:
        print()
        print("| case | stage | p50 | p99 |")
        print("|---|---|---:|---:|")
        for r in staged:
            for name, p50, p99 in stages(r):
                print(f"| {clean(r['name'])} | {name} | {fmt_ms(p50)} | {fmt_ms(p99)} |")
    # Cases that ran beside a log writer's file (counters "log_lines", "anchor_log_lines": the
    # lines each side wrote there per call): the anchor is the bare work and must write none.
    logged = [r for r in rows if not r.get("error_occurred") and "log_lines" in r]
    anchors_logging = 0
    if logged:
        print()
        print("| case | log lines per call | anchor's log lines per call |")
        print("|---|---:|---:|")
        for r in logged:
            anchor_lines = r.get("anchor_log_lines", 0)
            note = " (the anchor logs)" if anchor_lines else ""
            anchors_logging += 1 if anchor_lines else 0
            print(f"| {clean(r['name'])} | {r['log_lines']:.4g} | {anchor_lines:.4g}{note} |")
    if anchors_logging:
        print(f"table.py: {anchors_logging} anchor(s) wrote log lines", file=sys.stderr)
    if failed:
        print(f"table.py: {failed} case(s) without a result", file=sys.stderr)
    return 1 if failed or anchors_logging else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
