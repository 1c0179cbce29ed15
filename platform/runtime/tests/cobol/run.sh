#!/usr/bin/env bash
# Runs the COBOL caller against a fresh data root.
#   run.sh TOOL PROGRAM MODULES cleaning  its own QUITA (on COB_LIBRARY_PATH)
#                                         must be what reaches the file
#   run.sh TOOL PROGRAM MODULES fatal     an unreadable catalog stops the COBOL
#                                         run with the error report's code
#   run.sh TOOL PROGRAM MODULES release   its own SCONR31 starts afresh at every
#                                         report, since the library releases it
set -euo pipefail
tool=$1 program=$2 modules=$3 check=$4
root=$(mktemp -d /tmp/oahoa-cobol-XXXXXX)
trap 'rm -rf "$root"' EXIT
export OAHOA_DATA=$root COB_LIBRARY_PATH=$modules

if [[ $check == fatal ]]; then
  echo "not a data file" >"$root/catalog.dat"
  set +e
  output=$("$program" 2>&1)
  rc=$?
  set -e
  echo "$output"
  [[ $rc -eq 30 ]] || { echo "exit code $rc, expected 30"; exit 1; }
  grep -q 'SCONA02: operation 5 (get equal), status 30' "$root/errors.log"
  # The stop comes before the program's first insert.
  if grep -q 'INSERT:' <<<"$output"; then echo "the program went on after the report"; exit 1; fi
  echo "the run stopped with the report's code"
  exit 0
fi

"$tool" catalog OAHOA06 oahoa06.dat 129

if [[ $check == release ]]; then
  output=$("$program" 2>&1)
  echo "$output"
  [[ $(grep -c '^STATUS:0000001$' <<<"$output") -eq 2 ]]
  # Both reports reached the COBOL program, each time as its first call.
  [[ $(grep -cE '^REPORT:OAHOA06 *:\+0*1:CALL 0001$' <<<"$output") -eq 2 ]]
  echo "each report found a fresh SCONR31"
  exit 0
fi

output=$("$program" 2>&1)
echo "$output"
grep -qx 'INSERT:0000000' <<<"$output"
grep -qx 'READ:0000000' <<<"$output"
grep -q '^TEXT-1:ab\*cd  *:$' <<<"$output"
stored=$("$tool" print oahoa06.dat KEY-1 42)
echo "$stored"
# The record as stored: key, 16 spaces, then the field cleaned by the COBOL QUITA.
grep -q '^RECORD:KEY-1 *ab\*cd ' <<<"$stored"
echo "COBOL cleaning reached the file"
