#!/usr/bin/env bash
# A COBOL job whose working directory holds a module named like a service
# program, under every library-path setting that names that directory:
#   planted.sh TOOL LOOP PLANTED_MODULE
# The module never runs, and the job's insert goes through the real catalog.
set -euo pipefail
tool=$1 loop=$2 planted=$3
root=$(mktemp -d /tmp/oahoa-planted-XXXXXX)
trap 'rm -rf "$root"' EXIT
export OAHOA_DATA=$root/data
mkdir "$OAHOA_DATA" "$root/job" "$root/job/lib"
"$tool" catalog OAHOA47 oahoa47.dat 174
cp "$planted" "$root/job/SCONA02.so"
cp "$planted" "$root/job/lib/SCONA02.so"
cd "$root/job"
letters=ABCDEF
run=0
for setting in unset "." "" "lib" ".:lib:"; do
  tag=${letters:run:1}
  run=$((run + 1))
  if [[ $setting == unset ]]; then
    unset COB_LIBRARY_PATH OAHOA_LIBRARY_PATH
  else
    export COB_LIBRARY_PATH=$setting OAHOA_LIBRARY_PATH=$setting
  fi
  output=$(LOOP_PREFIX=P$tag LOOP_COUNT=1 "$loop" 2>&1)
  echo "library paths \"$setting\": $output"
  ! grep -q 'PLANTED' <<<"$output" || { echo "the planted module ran"; exit 1; }
  grep -qx 'FAILED:00000000' <<<"$output"
done
echo "the planted module never ran"
