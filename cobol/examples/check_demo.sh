#!/usr/bin/env bash
# Runs the demo and checks what it printed: every status as expected, the
# walk saw four accounts, and the usage-log summary counted the calls.
set -euo pipefail
output=$("$1" 2>&1) || { echo "$output"; echo "the demo failed"; exit 1; }
echo "$output"
grep -q 'demo finished: every status as expected' <<<"$output"
[[ $(grep -c '^    SA0000000' <<<"$output") -eq 6 ]] || { echo "expected 6 account lines"; exit 1; }
grep -Eq 'SA00000002 +Bruno Lima +branch 0101 +balance +330\.50$' <<<"$output"
# 18 calls: 4 get next, logged without a name; 14 under OAHOA47 with
# 4+1 inserts, 1 update, 1 delete and 7 other calls (then their p50 and p95).
grep -Eq '^OAHOA47 +14 +5 +1 +1 +7( |$)' <<<"$output"
grep -Eq '^\(get next\) +4 +0 +0 +0 +4( |$)' <<<"$output"
echo "demo output checked"
