#!/usr/bin/env bash
# Builds what the demo needs (the library, the oahoa command and the COBOL
# demo program; not the tests or the benchmarks) and runs the demo in a fresh
# data root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOAHOA_COBOL=ON -DOAHOA_DEFAULT_PLATFORM=ON >/dev/null
cmake --build build -j"$(nproc)" --target savings_demo
build/cobol/run-demo
