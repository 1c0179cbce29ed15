#!/usr/bin/env bash
# The QUITA of docs/service-programs.md: the program shown there is exactly
# docs/examples/quita_keeps_packed.cob, and with it on COB_LIBRARY_PATH a
# packed amount in a cleaned field survives the write while the text around it
# is cleaned; with the built-in cleaning the same amount is damaged.
#   packed.sh TOOL PROGRAM MODULES DOC EXAMPLE
set -euo pipefail
tool=$1 program=$2 modules=$3 doc=$4 example=$5
root=$(mktemp -d /tmp/oahoa-packed-XXXXXX)
trap 'rm -rf "$root"' EXIT
export OAHOA_DATA=$root

# The fenced block after the marker line, without its fences.
shown=$(awk -v marker="<!-- docs/examples/quita_keeps_packed.cob -->" '
  $0 == marker { found = 1; next }
  found == 1 && /^```cobol$/ { inside = 1; found = 2; next }
  inside && /^```$/ { exit }
  inside { print }' "$doc")
diff <(printf '%s\n' "$shown") "$example" || { echo "the doc does not show the example as it is"; exit 1; }

run() {
  rm -rf "${root:?}"/*
  "$tool" catalog OAHOA06 oahoa06.dat 129
  COB_LIBRARY_PATH=$1 "$program" 2>&1
}

output=$(run "$modules")
echo "$output"
[[ $(grep -cx 'INSERT:0000000' <<<"$output") -eq 2 && $(grep -cx 'READ:0000000' <<<"$output") -eq 2 ]]
grep -qx 'AMOUNT: 0000012.34' <<<"$output"
grep -qx 'AMOUNT:-0000007.05' <<<"$output"
grep -qx 'NOTE:x y  :' <<<"$output"
grep -q '^TEXT-1:ab cd  *:$' <<<"$output"

# The built-in cleaning turns the amount's low bytes into spaces.
builtin=$(run "$root/no-modules")
grep -qx 'AMOUNT: 2020202.34' <<<"$builtin" || { echo "$builtin"; echo "the built-in cleaning kept the amount"; exit 1; }
echo "the packed amounts survived the shop's QUITA"
