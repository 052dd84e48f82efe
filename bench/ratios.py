#!/usr/bin/env python3
"""Ratios of the store's load and write to the bare JSON work, from a run of
tobbin_settings_bench with --benchmark_format=json (repetitions welcome):

  tobbin_settings_bench --benchmark_repetitions=15 \
      --benchmark_enable_random_interleaving=true --benchmark_format=json > b.json
  bench/ratios.py b.json

Loading is compared on CPU time. Writing is compared on wall time, since the
store's write waits for the flush to disk, which CPU time does not show.
The fastest repetition is the least disturbed by other work on the machine."""
import json
import sys

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append(b)


def best(name, field):
    return min(r[field] for r in runs[name])


sizes = sorted({int(n.split("/")[1]) for n in runs})
print(f"{'disks':>6} {'load':>10} {'parse':>10} {'ratio':>6} {'write':>10} {'dump+write':>10} {'ratio':>6}  (us)")
for n in sizes:
    load, parse = best(f"BM_load_settings/{n}", "cpu_time"), best(f"BM_plain_parse/{n}", "cpu_time")
    write, plain = best(f"BM_write_settings_file/{n}", "real_time"), best(f"BM_plain_dump_write/{n}", "real_time")
    print(f"{n:>6} {load:>10.1f} {parse:>10.1f} {load / parse:>6.2f} {write:>10.1f} {plain:>10.1f} {write / plain:>6.2f}")
