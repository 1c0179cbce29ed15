#!/usr/bin/env bash
# Renames usage.log while a COBOL program keeps calling, the way logrotate
# rotates a log: the records before the rename stay in usage.log.1, every
# record after it lands in a new usage.log, and none is lost.
#   rotation.sh TOOL PROGRAM
set -euo pipefail
tool=$1 program=$2
root=$(mktemp -d /tmp/oahoa-rotation-XXXXXX)
trap 'rm -rf "$root"' EXIT
export OAHOA_DATA=$root
"$tool" catalog OAHOA06 oahoa06.dat 129
output=$("$program" 2>&1)
echo "$output"
[[ $(grep -cx 'READ:0000004' <<<"$output") -eq 140 ]]
grep -qx 'ROTATED:+000000000' <<<"$output"
[[ -f $root/usage.log ]] || { echo "no new usage.log after the rename"; exit 1; }
old=$(wc -l <"$root/usage.log.1") new=$(wc -l <"$root/usage.log")
echo "usage.log.1: $old records, usage.log: $new records"
[[ $old -eq 70 && $new -eq 70 ]]
echo "the records after the rename landed in the new usage.log"
