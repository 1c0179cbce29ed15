#!/usr/bin/env python3
"""Times the COBOL callers and prints the figures table of bench/run.

  report.py time OUT.json REPS PROGRAM...   median wall time of each program, runs interleaved
  report.py native OUT.json REPS NATIVE LAYER MANAGER   the work beside native indexed files
  report.py table RESULTS_DIR RESULTS.md MODE
"""
import datetime
import json
import os
import statistics
import subprocess
import sys
import time


def time_programs(out, reps, programs):
    times = {p: [] for p in programs}
    for _ in range(reps):
        for p in programs:  # interleaved, so that a noisy moment hits both
            start = time.perf_counter()
            subprocess.run([p], check=True, stdout=subprocess.DEVNULL)
            times[p].append(time.perf_counter() - start)
    with open(out, "w") as f:
        json.dump({os.path.basename(p): statistics.median(t) for p, t in times.items()}, f)


# The figures beside native indexed files: mode, whether a write syncs, and
# the environment variable holding the operation count of a round.
NATIVE_SIDES = ("native", "layer", "manager")
NATIVE_FIGURES = [("equal", False, "BENCH_EQUAL_OPS"), ("next", False, "BENCH_NEXT_OPS"),
                  ("insert", False, "BENCH_WRITE_OPS"), ("update", False, "BENCH_WRITE_OPS"),
                  ("insert", True, "BENCH_SYNC_OPS"), ("update", True, "BENCH_SYNC_OPS"),
                  ("first", False, None)]
# sync_file_range is left out: it starts write-out at most and never makes
# anything durable (no flush of the disk's cache, no metadata).
SYNC_CALLS = ("fsync", "fdatasync", "msync", "sync", "syncfs")


def side_env(side, sync, mode, ops, round_letter):
    # New keys: the round's letter, then the side's (upper case with a sync), so
    # that no insert meets a key of another side or round in the shared file.
    prefix = round_letter + (side[0].upper() if sync else side[0])
    env = dict(os.environ, BENCH_MODE=mode, BENCH_OPS=str(ops), BENCH_PREFIX=prefix)
    env.pop("OAHOA_SYNC", None)
    env.pop("COB_SYNC", None)
    if sync:
        env["COB_SYNC" if side == "native" else "OAHOA_SYNC"] = "Y" if side == "native" else "full"
    return env


def run_marked(program, env):
    """Seconds from start to "first", or between the "start" and "end" lines the program writes."""
    began = time.perf_counter()
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    marks = {}
    for line in p.stderr:
        word = line.strip()
        if word in ("first", "start", "end"):
            marks[word] = time.perf_counter()
        else:
            sys.stderr.write(line)
    # This machine's native run-time faults in CLOSE when it syncs every write,
    # after the work is done: a run that got to its last mark counts.
    if p.wait() != 0 and not ("COB_SYNC" in env and ("end" in marks or "first" in marks)):
        sys.exit(f"{program} {env['BENCH_MODE']} failed")
    if "first" in marks:
        return marks["first"] - began
    return marks["end"] - marks["start"]


def sync_count(program, env):
    """Sync calls of one run of `program`, counted by strace."""
    out = env.get("BENCH_STRACE_OUT", "/tmp/bench-strace.txt")
    done = subprocess.run(["strace", "-f", "-c", "-o", out, "-e", "trace=" + ",".join(SYNC_CALLS), program],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0 and "COB_SYNC" not in env:  # see run_marked
        sys.exit(f"{program} {env['BENCH_MODE']} failed under strace")
    total = 0
    with open(out) as f:
        for line in f:
            parts = line.split()
            if parts and parts[-1] in SYNC_CALLS:
                total += int(parts[3])
    return total


def native(out, reps, programs):
    """Each figure on each side, the sides interleaved in every round; medians in µs per
    operation (the first call: ms from process start), and syncs per operation."""
    times = {}
    for r in range(reps):
        for mode, sync, count in NATIVE_FIGURES:
            ops = int(os.environ[count]) if count else 0
            for side, program in zip(NATIVE_SIDES, programs):
                if mode == "first":
                    # As in a day's jobs: a job of the same side wrote at the
                    # default setting and ended just before this one starts. Without
                    # it the first side to start after the synced writes paid for
                    # reading the log that the last side's synced job kept.
                    run_marked(program, side_env(side, False, "insert", 200, chr(ord("a") + r)))
                elif sync:
                    # Likewise a short synced job of the same side just before
                    # (every job cuts the log as it ends; a synced one then writes
                    # it ahead again), as in the runs recorded before.
                    run_marked(program, side_env(side, True, mode, 20, chr(ord("a") + r)))
                t = run_marked(program, side_env(side, sync, mode, ops, chr(ord("A") + r)))
                key = f"{mode}{'/sync' if sync else ''}/{side}"
                times.setdefault(key, []).append(t * 1e3 if mode == "first" else t * 1e6 / ops)
    result = {k: statistics.median(v) for k, v in times.items()}
    # Syncs per operation: a short run against one with no operation, under strace.
    short = int(os.environ.get("BENCH_STRACE_OPS", "200"))
    for mode, sync, _ in NATIVE_FIGURES:
        if mode not in ("insert", "update"):
            continue
        for side, program in zip(NATIVE_SIDES, programs):
            many = sync_count(program, side_env(side, sync, mode, short, "Y"))
            none = sync_count(program, side_env(side, sync, mode, 0, "Z"))
            result[f"syncs/{mode}{'/sync' if sync else ''}/{side}"] = (many - none) / short
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


def native_rows(path):
    """The lines of the table beside native indexed files."""
    with open(path) as f:
        n = json.load(f)
    names = {("equal", False): "random get equal (READ KEY), µs", ("next", False): "read next, µs per record",
             ("insert", False): "insert, default settings, µs", ("update", False): "read + update, default, µs",
             ("insert", True): "insert, a sync per write on both sides, µs",
             ("update", True): "read + update, a sync per write on both sides, µs",
             ("first", False): "process start to first successful get equal, ms"}
    limits = {("equal", False): 1.5, ("next", False): 1.0, ("insert", False): 2.0, ("update", False): 2.5,
              ("insert", True): 1.0, ("update", True): 0.8, ("first", False): 1.2}
    head = ("Figure", "native INDEXED", "OAHOA47", "`_BTRV`", "OAHOA47 / native", "Target", "Met",
            "syncs per op: native / OAHOA47 / `_BTRV`")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for mode, sync, _ in NATIVE_FIGURES:
        key = f"{mode}{'/sync' if sync else ''}"
        v = [n[f"{key}/{side}"] for side in NATIVE_SIDES]
        r = v[1] / v[0]
        limit = limits[(mode, sync)]
        syncs = " / ".join(f"{n[f'syncs/{key}/{side}']:.2f}" for side in NATIVE_SIDES) \
            if f"syncs/{key}/native" in n else "—"
        lines.append("| " + " | ".join([names[(mode, sync)]] + [f"{x:,.2f}" for x in v] +
                                       [f"{r:.2f}×", f"≤ {limit}×", "yes" if r <= limit else "NO", syncs]) + " |")
    return "\n".join(lines)


def medians(path):
    """run name -> (median real time in ns, counters) of a Google Benchmark JSON file."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    result = {}
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("aggregate_name", "median") != "median":
                continue
            name = b["run_name"].split("/iterations")[0].split("/manual_time")[0]
            result[name] = (b["real_time"] * scale[b["time_unit"]], b)
    return result


def show(ns):
    if ns >= 1e9:
        return f"{ns / 1e9:.2f} s"
    if ns >= 1e4:
        return f"{ns / 1e3:,.1f} µs"
    return f"{ns:,.0f} ns"


def table(results, md, mode):
    rows = []

    def ratio_row(figure, ours, ref, limit, target=None):
        r = ours / ref
        rows.append((figure, show(ours), show(ref), f"{r:.2f}×", target or f"≤ {limit}×",
                     "—" if limit is None else ("yes" if r <= limit else "NO")))

    # The engine's figure: the median over the processes that measured it.
    engine_runs = [medians(os.path.join(results, f)) for f in sorted(os.listdir(results))
                   if f.startswith("engine-") and f.endswith(".json")]
    ours = statistics.median(r["BM_EngineGetEqual"][0] for r in engine_runs)
    ref = statistics.median(r["BM_BareNullManager"][0] for r in engine_runs)
    counted = [r["BM_EngineGetEqual"][1].get("allocations_per_call") for r in engine_runs]
    allocations = float("nan") if None in counted else max(counted)
    ok = ours - ref <= 100 and allocations == 0
    spread = f"; {min(r['BM_EngineGetEqual'][0] for r in engine_runs):.0f}–" \
             f"{max(r['BM_EngineGetEqual'][0] for r in engine_runs):.0f} ns over {len(engine_runs)} processes"
    rows.append(("engine overhead (OAHOA47 get equal, null platform)", show(ours), show(ref),
                 f"+{ours - ref:.0f} ns, {allocations:g} allocations/call{spread}",
                 "≤ +100 ns, 0 allocations", "yes" if ok else "NO"))

    lookup = medians(os.path.join(results, "lookup.json"))
    m = {k: v[0] for k, v in lookup.items()}
    ratio_row("lookup, whole layer (OAHOA47 get equal)", m["BM_Layer_GetEqual"], m["BM_Sqlite_GetEqual"], 1.3)
    ratio_row("lookup, record manager: get equal", m["BM_Recman_GetEqual"], m["BM_Sqlite_GetEqual"], 1.2)
    ratio_row("lookup, record manager: get next (SQLite keeps stepping)", m["BM_Recman_GetNext"],
              m["BM_Sqlite_GetNext"], 1.2)
    ratio_row("  get next against one SQLite query per record (information)", m["BM_Recman_GetNext"],
              m["BM_Sqlite_GetNextRequery"], None, "—")
    ratio_row("lookup, record manager: get greater", m["BM_Recman_GetGreater"], m["BM_Sqlite_GetGreater"], 1.2)

    writes = {k: v[0] for k, v in medians(os.path.join(results, "writes.json")).items()}
    ratio_row("writes: OAHOA47 insert", writes["BM_Layer_Insert"], writes["BM_Sqlite_Insert"], 1.3)
    ratio_row("writes: OAHOA47 update", writes["BM_Layer_Update"], writes["BM_Sqlite_Update"], 1.3)

    with open(os.path.join(results, "cobol.json")) as f:
        cobol = json.load(f)
    ratio_row("COBOL caller, 100,000 get equal: OAHOA47 vs record manager", cobol["layer_loop"] * 1e9,
              cobol["manager_loop"] * 1e9, 1.3)

    first, opened = m["BM_Layer_FirstCall"], m["BM_Layer_OpenCall"]
    rows.append(("first call (lookup and open) vs a call on the open file", show(first), show(opened),
                 f"{first / opened:.1f}×", "≤ 300 µs", "yes" if first <= 300e3 else "NO"))

    growth = {int(k.split("/")[1]): v[0] for k, v in medians(os.path.join(results, "growth.json")).items()}
    sizes = sorted(growth)
    small, large = sizes[0], sizes[-1]
    steps = ", ".join(f"10^{len(str(n)) - 1}: {show(growth[n])}" for n in sizes)
    r = growth[large] / growth[small]
    rows.append((f"growth, get equal at 10^{len(str(large)) - 1} vs 10^{len(str(small)) - 1} ({steps})",
                 show(growth[large]), show(growth[small]), f"{r:.2f}×", "≤ 3×", "yes" if r <= 3 else "NO"))

    with open(os.path.join(results, "memory.json")) as f:
        mem = json.load(f)
    extra = (mem["peak_kib"] - mem["before_kib"]) / 1024
    note = f"+{extra:.1f} MiB ({mem['opened']} of {mem['entry_points']} entry points open)"
    rows.append(("memory, peak RSS with every entry point open", f"{mem['peak_kib'] / 1024:.1f} MiB",
                 f"{mem['before_kib'] / 1024:.1f} MiB", note, "≤ +100 MiB", "yes" if extra <= 100 else "NO"))

    head = ("Figure", "Ours", "Reference", "Ratio", "Target", "Met")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    cores = os.cpu_count()
    text = "\n".join(lines)
    native_path = os.path.join(results, "native.json")
    if os.path.exists(native_path):
        text += ("\n\nBeside native indexed files (the same COBOL work on each side, "
                 f"{os.environ.get('BENCH_RECORDS', '?')} records):\n\n" + native_rows(native_path))
    print(text)
    if mem.get("failed"):
        print(f"\nentry points whose first call did not open a file: {mem['failed']}")
    # The notes below the table (what each change gained, what still stands
    # between a figure and its reference) are kept from run to run.
    notes = ""
    if os.path.exists(md):
        with open(md) as f:
            kept = f.read()
        if "\n## Notes" in kept:
            notes = kept[kept.index("\n## Notes"):]
    with open(md, "w") as f:
        f.write("# Benchmark results\n\n"
                "Written by `bench/run`; every ratio is measured side by side in one run "
                "(medians of interleaved repetitions).\n\n"
                f"Run: {stamp}, {cores} cores, {mode} run.\n\n{text}\n")
        if mem.get("failed"):
            f.write(f"\nEntry points whose first call did not open a file: {mem['failed']}\n")
        f.write(notes)


if __name__ == "__main__":
    if sys.argv[1] == "time":
        time_programs(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    elif sys.argv[1] == "native":
        native(sys.argv[2], int(sys.argv[3]), sys.argv[4:7])
    elif sys.argv[1] == "native-table":
        print(native_rows(sys.argv[2]))
    elif sys.argv[1] == "table":
        table(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
