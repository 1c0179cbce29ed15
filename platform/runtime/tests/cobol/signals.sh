#!/usr/bin/env bash
# Stops a COBOL program in the middle of its inserts with SIGTERM and SIGINT,
# again and again, while a second one inserts into the same file:
#   signals.sh TOOL LOOP
# Every stopped run must end within 2 s with the code of its signal, and the
# second program must make all its inserts, none refused and none lost.
set -euo pipefail
tool=$1 loop=$2
root=$(mktemp -d /tmp/oahoa-signals-XXXXXX)
trap 'rm -rf "$root"' EXIT
export OAHOA_DATA=$root
"$tool" catalog OAHOA47 oahoa47.dat 174
LOOP_PREFIX=AA LOOP_COUNT=1 "$loop" >/dev/null  # the file exists before the first run

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
letters=ABCDEFGHIJ
run=0
for round in 1 2 3 4 5; do
  for signal in TERM INT; do
    tag=${letters:run:1}  # prefixes are two characters: W or S and the run's letter
    run=$((run + 1))
    # The stopped run, in the background; the other program starts while it
    # runs and goes on past the signal.
    start=$(now_ms)
    (
      set +e
      LOOP_PREFIX=S$tag LOOP_COUNT=99999999 timeout --preserve-status -s "$signal" -k 8 0.3 "$loop" \
        >/dev/null 2>&1
      echo $? >"$root/stopped.rc"
      now_ms >"$root/stopped.end"
    ) &
    stopped=$!
    # Where a stopped run still going 1.5 s after its signal waits, for the
    # message of a failure (a sync on a saturated disk holds a signal back).
    (
      sleep 1.8
      for p in $(pgrep -f "^$loop\$"); do
        grep -qa "LOOP_PREFIX=S$tag" "/proc/$p/environ" 2>/dev/null || continue
        echo "the stopped run (pid $p) was still going: $(grep State "/proc/$p/status"), waiting in $(cat "/proc/$p/wchan")"
      done
    ) >"$root/stopped.where" 2>/dev/null &
    watcher=$!
    sleep 0.2
    set +e
    LOOP_PREFIX=W$tag LOOP_COUNT=3000 timeout -k 2 30 "$loop" >"$root/worker.out" 2>&1
    worker_rc=$?
    wait "$stopped"
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    set -e
    rc=$(cat "$root/stopped.rc")
    elapsed=$(( $(cat "$root/stopped.end") - start ))
    number=$(kill -l "$signal")
    echo "SIG$signal run $run: exit code $rc after $elapsed ms"
    # The COBOL run-time exits with the signal's number; a process killed by
    # the signal itself shows 128 + number.
    [[ $rc -eq $number || $rc -eq $((128 + number)) ]] || { echo "unexpected exit code $rc"; cat "$root/stopped.where"; exit 1; }
    (( elapsed < 2000 )) || { echo "the stopped run took $elapsed ms to end"; cat "$root/stopped.where"; exit 1; }
    cat "$root/worker.out"
    [[ $worker_rc -eq 0 ]] || { echo "the other program ended with $worker_rc"; exit 1; }
    grep -qx 'FAILED:00000000' "$root/worker.out"
    for key in 00000001 00003000; do
      stored=$("$tool" print oahoa47.dat "W$tag$key" 10) || true
      [[ $stored == "RECORD:W$tag$key"* ]] || { echo "record W$tag$key of the other program is missing"; exit 1; }
    done
  done
done
echo "every stopped run ended at once; the other program lost nothing"
