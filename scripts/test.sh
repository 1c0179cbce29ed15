#!/usr/bin/env bash
# Builds everything in build/ and runs every test. The options are set on
# every run, so that a cache left by another configuration cannot drop tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# The PostgreSQL engine's tests need a server: unless one is given
# (OAHOA_TEST_PG, as CI gives its own), a throwaway one runs for the tests'
# time, stopped at exit even on failure.
if [[ -z "${OAHOA_TEST_PG:-}" ]]; then
  pg_dir=$(mktemp -d /tmp/oahoa-test-pg-XXXXXX)
  trap 'bash scripts/pg_server.sh stop "$pg_dir" >/dev/null 2>&1 || true; rm -rf "$pg_dir"' EXIT
  if OAHOA_TEST_PG=$(bash scripts/pg_server.sh start "$pg_dir"); then
    export OAHOA_TEST_PG
  else
    unset OAHOA_TEST_PG
    echo "no PostgreSQL server could be started here: the tests of that engine skip" >&2
  fi
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOAHOA_TESTS=ON -DOAHOA_COBOL=ON -DOAHOA_BENCH=ON \
  -DOAHOA_SANITIZE=OFF -DOAHOA_FUZZ=OFF -DOAHOA_DEFAULT_PLATFORM=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"
