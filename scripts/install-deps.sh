#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Safe to run again.
set -euo pipefail
packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev sqlite3
          gnucobol3 libcob4-dev clang libclang-rt-14-dev nlohmann-json3-dev)
# --- install and package: the oahoa(1) man page, the .deb and its check
packages+=(help2man pkg-config groff-base)
# --- end install and package
# --- postgresql: the second storage engine's client library, and a server for its tests
packages+=(postgresql libpq-dev)
# --- end postgresql
# --- LMDB storage engine
packages+=(liblmdb-dev)
# --- end LMDB storage engine
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

# --- chromium: the browser the report's end-to-end test renders the page in ---
if ! command -v chromium >/dev/null 2>&1; then
  echo "installing: chromium" >&2
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends chromium
fi
# --- end chromium ---
