#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a throwaway root and uses what it
# holds and nothing else: a C program built with pkg-config, the same through
# find_package in a CMake project, and the COBOL demo built with cobc from the
# installed copybooks and example. Fails when a file is missing, a binary
# reaches back into the source or build tree, a library is found only through
# LD_LIBRARY_PATH, or the package leaves out a run-time dependency.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
bash scripts/install-deps.sh
unset LD_LIBRARY_PATH

build=$src/build-package
echo "== building the Debian package in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DOAHOA_TESTS=OFF -DOAHOA_BENCH=OFF -DOAHOA_COBOL=ON -DOAHOA_SANITIZE=OFF -DOAHOA_DEFAULT_PLATFORM=ON >/dev/null
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 || { cat "$build/build.log"; exit 1; }
rm -f "$build"/oahoa_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/oahoa_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "!! expected one oahoa_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"
multiarch=$(gcc -print-multiarch)
prefix=$root/usr
libdir=$prefix/lib/$multiarch

fail() { echo "!! $*" >&2; exit 1; }

echo "== package contents"
for path in bin/oahoa lib/$multiarch/liboahoa.so lib/$multiarch/liboahoa.so.1 lib/$multiarch/liboahoa_recman.so.1 \
            lib/$multiarch/pkgconfig/oahoa.pc lib/$multiarch/cmake/oahoa/oahoaConfig.cmake \
            lib/$multiarch/cmake/oahoa/oahoaConfigVersion.cmake \
            include/oahoa/oahoa.h include/oahoa/platform.h include/oahoa/entry_points.def \
            share/man/man1/oahoa.1.gz share/man/man3/oahoa.3.gz share/doc/oahoa/examples/savings_demo.cob \
            share/doc/oahoa/examples/quita_keeps_packed.cob share/doc/oahoa/service-programs.md; do
  [[ -e $prefix/$path ]] || fail "the package has no /usr/$path"
done
# Every copybook of the tree, in its folder.
diff -r "$src/cobol/copy" "$prefix/share/oahoa/copy" || fail "the installed copybooks differ from cobol/copy"
[[ $(readelf -d "$libdir/liboahoa.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p') == liboahoa.so.1 ]] ||
  fail "liboahoa's SONAME is not liboahoa.so.1"
for page in "$prefix"/share/man/man*/oahoa.*.gz; do
  warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [[ -z $warnings ]] || fail "$page: $warnings"
done
for command in init catalog call file log report; do
  zcat "$prefix/share/man/man1/oahoa.1.gz" | grep -q "^\.SS \"oahoa $command\"" || fail "oahoa(1) lacks oahoa $command"
done
# Nothing installed names the tree it was built from.
if grep -rlF "$src" "$root"; then fail "the files above name $src"; fi

# Each binary finds the libraries beside it by itself: RUNPATH relative to
# $ORIGIN only, nothing unresolved, nothing from the build.
elves=("$prefix/bin/oahoa" "$libdir/liboahoa.so.1" "$libdir/liboahoa_recman.so.1")
check_loading() {
  local elf=$1 runpath
  if readelf -d "$elf" | grep -q '(RPATH)'; then fail "$elf has an RPATH"; fi
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case $2 in
    origin) [[ -z $runpath || ($runpath == '$ORIGIN'* && $runpath != *:*) ]] || fail "$elf: RUNPATH '$runpath'" ;;
    any) [[ $runpath != *"$src"* ]] || fail "$elf: RUNPATH '$runpath' into the source tree" ;;
  esac
  local out
  out=$(ldd "$elf")
  if grep -q 'not found' <<<"$out"; then echo "$out"; fail "$elf: a library is not found"; fi
  if grep -F "$src" <<<"$out"; then fail "$elf loads from the source or build tree"; fi
  local name path
  while read -r name _ path _; do
    [[ $(readlink -f "$(dirname "$path")") == "$(readlink -f "$libdir")" ]] || fail "$elf: $name from $path"
  done < <(grep 'liboahoa' <<<"$out")
}
for elf in "${elves[@]}"; do check_loading "$elf" origin; done

# Every library the installed binaries need directly is in the package or
# comes from a package its Depends field names (what those libraries need in
# turn, their own packages' Depends bring).
depends=$(dpkg-deb -f "$deb" Depends)
depended=" $(sed -E 's/ *\([^)]*\)//g; s/, */ /g' <<<"$depends") "  # the package names alone
owner() {
  local path=$1 real
  real=$(readlink -f "$path")
  { dpkg -S "$path" || dpkg -S "${path#/usr}" || dpkg -S "$real" || dpkg -S "${real#/usr}"; } 2>/dev/null |
    head -1 | cut -d: -f1 || true
}
for elf in "${elves[@]}"; do
  needed=" $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ') "
  while read -r name _ path _; do
    [[ $needed == *" $name "* ]] || continue
    [[ $path == "$root"/* ]] && continue
    package=$(owner "$path")
    [[ -n $package ]] || fail "no package owns $path, needed by $elf"
    [[ $depended == *" $package "* ]] || fail "$elf needs $name from $package, not in Depends: $depends"
  done < <(ldd "$elf" | grep '=>')
done

"$prefix/bin/oahoa" --version >/dev/null

export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
pc() { pkg-config --define-variable=prefix="$prefix" "$@" oahoa; }
[[ $(pc --modversion) == "$(sed -n 's/^project(oahoa VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ]] ||
  fail "oahoa.pc's version differs from the project's"
[[ $(pc --variable=copydir) == "$prefix/share/oahoa/copy" ]] || fail "oahoa.pc's copydir: $(pc --variable=copydir)"

# `cmake --install --prefix` lays out the same files, with a pkg-config file
# that names that prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
diff <(cd "$root/usr" && find . | sort) <(cd "$work/prefix" && find . | sort) ||
  fail "cmake --install and the package lay out different files"
[[ $(PKG_CONFIG_LIBDIR=$work/prefix/lib/$multiarch/pkgconfig pkg-config --variable=prefix oahoa) == "$work/prefix" ]] ||
  fail "oahoa.pc installed with --prefix does not name it"

echo "== the installed headers, each on its own"
cd "$work"
for header in "$prefix"/include/oahoa/*.h; do
  echo "#include <oahoa/$(basename "$header")>" >one.cpp
  g++ -std=c++20 -fsyntax-only -Wall -Werror $(pc --cflags) one.cpp || fail "$header does not compile alone"
done
for header in oahoa.h platform.h; do
  echo "#include <oahoa/$header>" >one.c
  gcc -std=c99 -fsyntax-only -Wall -Werror $(pc --cflags) one.c || fail "$header does not compile as C"
done

# A C program: the name table, then an insert and a read by key through
# OAHOA47 in a data root made by the installed command.
cat >hello.c <<'EOF'
#include <oahoa/oahoa.h>
#include <stdio.h>
#include <string.h>

static char context[OAHOA_COMMON_AREA_SIZE];

static int call(const char *operation, char *record, char *status) {
  char op[5], key[4] = {'0', '0', '0', '0'}, mode[3] = {'0', '0', '0'};
  memcpy(op, operation, 5);
  memcpy(status, "0000000", 7);
  return OAHOA47(context, op, record, status, key, mode);
}

int main(void) {
  int width = 0;
  for (int i = 0; i < oahoa_entry_count(); ++i) {
    const char *name;
    int parameters, length;
    if (oahoa_entry_info(i, &name, &parameters, &length) == 0 && strcmp(name, "OAHOA47") == 0) width = length;
  }
  if (width != 174) return 1;
  memset(context, ' ', sizeof context);
  char record[174], status[7];
  memset(record, ' ', sizeof record);
  memcpy(record, "SA00000099Installed Check", 25);
  call("00002", record, status);
  printf("insert %.7s\n", status);
  memset(record + 10, ' ', sizeof record - 10);
  call("00005", record, status);
  printf("get equal %.7s %.15s\n", status, record + 10);
  call("00001", record, status);
  printf("close %.7s\n", status);
  return 0;
}
EOF
expected=$'insert 0000000\nget equal 0000000 Installed Check\nclose 0000000'
run_hello() {
  local data=$work/data-$1
  "$prefix/bin/oahoa" init "$data" >/dev/null
  local out
  out=$(OAHOA_DATA=$data "$2") || fail "$2 failed: $out"
  [[ $out == "$expected" ]] || fail "$2 printed: $out"
}

echo "== a C program built with pkg-config"
link_output=$(gcc -std=c99 -Wall -Werror hello.c -o hello $(pc --cflags --libs) -Wl,-rpath,"$libdir" 2>&1) ||
  fail "linking with pkg-config: $link_output"
[[ -z $link_output ]] || fail "linking with pkg-config: $link_output"
check_loading "$work/hello" any
run_hello pkg-config "$work/hello"

echo "== a CMake project with find_package(oahoa)"
mkdir -p project
cp hello.c project/
cat >project/CMakeLists.txt <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(hello C)
find_package(oahoa 1.0 REQUIRED)
add_executable(hello hello.c)
target_link_libraries(hello PRIVATE oahoa::oahoa)
EOF
cmake -S project -B project/build -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
found=$(sed -n 's/^oahoa_DIR:PATH=//p' project/build/CMakeCache.txt)
[[ $found == "$libdir/cmake/oahoa" ]] || fail "find_package found oahoa in '$found'"
cmake --build project/build >/dev/null
check_loading "$work/project/build/hello" any
run_hello find-package "$work/project/build/hello"

echo "== the COBOL demo from the installed example and copybooks"
cobc -x -fstatic-call -I "$(pc --variable=copydir)" -o savings-demo \
  "$prefix/share/doc/oahoa/examples/savings_demo.cob" $(pc --libs) -Q -Wl,-rpath,"$libdir"
check_loading "$work/savings-demo" any
OAHOA_DEMO_COMMAND=$prefix/bin/oahoa OAHOA_DEMO_PROGRAM=$work/savings-demo OAHOA_DEMO_ROOT=$work/demo-data \
  bash "$src/cobol/examples/check_demo.sh" "$build/cobol/run-demo" >demo.log 2>&1 || { cat demo.log; fail "the demo failed"; }
tail -1 demo.log

echo "install check: every step passed"
