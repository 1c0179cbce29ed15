#!/usr/bin/env bash
# Builds the library and runs the demo in a fresh data root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/cobol/run-demo ]; then
  build/cobol/run-demo
else
  echo "built build/liboahoa.so"
fi
