#!/usr/bin/env bash
# Releases OAHOA06 between a get first and a get next, in a fresh data root:
#   cancel.sh cobol TOOL STATIC DYNAMIC LIBRARY RECMAN_DIR
#     the COBOL program linked with the library, then calling it dynamically
#     from the library loaded at start-up: both ways a CANCEL of the entry
#     point's name and oahoa_release_cobol release it
#   cancel.sh c TOOL PROGRAM
#     the C program: oahoa_release_cobol's name fields, and the same release
set -euo pipefail
mode=$1 tool=$2
root=$(mktemp -d /tmp/oahoa-cancel-XXXXXX)
trap 'rm -rf "$root"' EXIT
export OAHOA_DATA=$root

fresh() {
  rm -rf "${root:?}"/*
  "$tool" catalog OAHOA06 oahoa06.dat 129
}

check() {
  local output=$1
  echo "$output"
  # Without a release the get next goes on to the second record.
  grep -q '^KEPT:0000000:KEY-2 ' <<<"$output"
  grep -qx 'CANCELLED:0000008' <<<"$output"
  grep -qx 'RELEASE: 0' <<<"$output"
  grep -qx 'RELEASED:0000008' <<<"$output"
  grep -qx 'UNKNOWN:-1' <<<"$output"
}

if [[ $mode == c ]]; then
  fresh
  "$3" 2>/dev/null
  echo "oahoa_release_cobol released the entry point from C"
  exit 0
fi

static=$3 dynamic=$4 library=$5 recman=$6
fresh
check "$("$static" 2>/dev/null)"
fresh
check "$(COB_PRE_LOAD=$library LD_LIBRARY_PATH=$recman "$dynamic" 2>/dev/null)"
echo "CANCEL and oahoa_release_cobol released the entry point, linked and loaded"
