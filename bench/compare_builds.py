#!/usr/bin/env python3
"""Runs the COBOL work of the native figures against two builds of the library,
interleaved, to show what a change gained: the programs are the same, the
libraries come from each build's tree (LD_LIBRARY_PATH over their run path).

  compare_builds.py ROUNDS PROGRAM_DIR BEFORE_BUILD AFTER_BUILD MODE[/sync][:OPS]...

The data root ($OAHOA_DATA) must hold the bench data (bench/run writes it).
Prints the median of each mode for each build and the ratio after/before.
A mode with /sync runs with every write synced, after a short job at the
default setting (which cuts the file's log as it ends) and a short synced job
of the same build, as in each round of bench/run.
"""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report  # noqa: E402


def main():
    rounds, programs, before, after = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    modes = [m.split(":") for m in sys.argv[5:]]
    builds = {"before": before, "after": after}
    times = {}
    for r in range(rounds):
        for mode in modes:
            name, ops = mode[0], int(mode[1]) if len(mode) > 1 else 0
            work, _, synced = name.partition("/")
            for side in ("layer", "manager"):
                for label, tree in builds.items():
                    env = report.side_env(side, synced == "sync", work, ops, chr(ord("a") + r))
                    # Each build and side, synced or not, inserts keys of its own.
                    mark = ("b" if label == "before" else "c") if synced != "sync" else ("d" if label == "before" else "e")
                    env["BENCH_PREFIX"] = env["BENCH_PREFIX"][0] + (mark if side == "layer" else mark.upper())
                    # Both trees on each side's path, its own first (an older build keeps its
                    # record manager in platform/recman): the loader then
                    # looks in as many places for every other library on both sides.
                    other = after if label == "before" else before
                    env["LD_LIBRARY_PATH"] = f"{tree}:{tree}/platform/recman:{other}:{other}/platform/recman"
                    if synced == "sync":
                        # The default job reads (every job cuts the log as it ends);
                        # the synced one inserts keys of its own, in upper case.
                        plain = dict(env, BENCH_MODE="equal", BENCH_OPS="20")
                        plain.pop("OAHOA_SYNC", None)
                        report.run_marked(os.path.join(programs, f"{side}_work"), plain)
                        warm = dict(env, BENCH_OPS="20", BENCH_PREFIX=env["BENCH_PREFIX"].swapcase())
                        report.run_marked(os.path.join(programs, f"{side}_work"), warm)
                    if name == "first":
                        # As in a day's jobs: a job of the same build wrote
                        # and ended just before this one starts.
                        writer = dict(env, BENCH_MODE="insert", BENCH_OPS="2000")
                        writer["BENCH_PREFIX"] = chr(ord("a") + r) + ("w" if label == "before" else "x")
                        if side == "manager":
                            writer["BENCH_PREFIX"] = writer["BENCH_PREFIX"].upper()
                        report.run_marked(os.path.join(programs, f"{side}_work"), writer)
                    t = report.run_marked(os.path.join(programs, f"{side}_work"), env)
                    times.setdefault((name, side, label), []).append(t * 1e3 if name == "first" else t * 1e6 / ops)
    for mode in modes:
        for side in ("layer", "manager"):
            b = statistics.median(times[(mode[0], side, "before")])
            a = statistics.median(times[(mode[0], side, "after")])
            unit = "ms" if mode[0] == "first" else "µs"
            print(f"{mode[0]:8} {side:8} before {b:9.2f} {unit}  after {a:9.2f} {unit}  after/before {a / b:.2f}")


if __name__ == "__main__":
    main()
