#!/usr/bin/env bash
# The built library and command find their libraries by paths of their own:
# no RUNPATH entry is empty, since the loader reads an empty one as the
# current directory and would load a library of the same name from there.
set -euo pipefail
status=0
for elf in "$@"; do
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  if [[ $runpath == :* || $runpath == *: || $runpath == *::* ]]; then
    echo "$elf: RUNPATH '$runpath' has an empty entry" >&2
    status=1
  fi
done
exit $status
