#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The Python wheels' stage: builds them with scripts/build-wheels.sh, twice,
# and requires the same bytes both times; checks each one from the outside
# (tests/packaging/check-wheel.py: name and tag, the library and its machine,
# the licence files, RECORD, the entries' times). Then, for the Linux wheel:
#   - the library it carries needs nothing from the system beyond the C and
#     C++ runtimes (libc, libm, libstdc++, libgcc_s, the dynamic loader) and
#     OpenSSL 3 (libssl.so.3, libcrypto.so.3): readelf's NEEDED list, no
#     RPATH or RUNPATH, and it exports only tandrel.h's functions (SQLite's
#     copy inside stays hidden); the newest symbol versions it needs are
#     printed;
#   - the wheel is installed by pip, without any package index, into a fresh
#     virtual environment on a system where no libTandrel is installed, and
#     the Python day with its pytest suite (tests/bindings/days.sh) runs
#     from it against the substitute service, with neither LD_LIBRARY_PATH
#     nor TANDREL_LIBRARY set: the tests check that the library mapped is
#     the one inside the virtual environment.
# The Windows wheels are checked from the outside only: Debian has no
# Windows Python to run them under Wine.
#
# Usage: scripts/test-wheels.sh [--platforms=LIST] [PREFIX]
#   --platforms  the wheels to test, as for scripts/build-wheels.sh
#                (default linux_x86_64); the Windows ones need the DLLs of
#                scripts/build-windows.sh (TANDREL_WINDOWS_BUILD, default
#                $BUILD_ROOT/windows, and its win32/ folder)
#   PREFIX       an installed Linux build whose substitute service the day
#                uses (scripts/test.sh passes the memcheck stage's); without
#                it the service is built beside the wheel's library and
#                installed under $BUILD_ROOT/wheel-linux/install
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
repo=$(pwd)
started=$SECONDS
root=$(realpath -m "${BUILD_ROOT:-build}")
fail() { printf 'WHEELS FAILED: %s\n' "$*" >&2; exit 1; }

platforms=linux_x86_64
case "${1:-}" in
  --platforms=*) platforms=${1#--platforms=}; shift ;;
  -*) fail "unknown option $1" ;;
esac
prefix=${1:-}
IFS=, read -r -a wanted <<<"$platforms"
windows=$(realpath -m "${TANDREL_WINDOWS_BUILD:-$root/windows}")
windows32=$(realpath -m "${TANDREL_WINDOWS32_BUILD:-$windows/win32}")
version=$(sed -n 's/^version = "\(.*\)"$/\1/p' bindings/python/pyproject.toml)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

out=$root/wheel-test
rm -rf "$out"
echo "== building the wheels: $platforms"
scripts/build-wheels.sh --platforms="$platforms" "$out/wheels" "$windows" "$windows32"
# A second time into another folder: the same commit gives the same bytes.
scripts/build-wheels.sh --platforms="$platforms" "$out/again" "$windows" "$windows32" >/dev/null 2>&1 ||
  fail "the second build of the wheels failed"
for p in "${wanted[@]}"; do
  w=tandrel-$version-py3-none-$p.whl
  cmp -s "$out/wheels/$w" "$out/again/$w" || fail "$w differs between two builds of the same tree"
done
echo "the two builds gave the same bytes"

summary=()
for p in "${wanted[@]}"; do
  wheel=$out/wheels/tandrel-$version-py3-none-$p.whl
  case $p in
    win_amd64) library=(--library "$windows/package/Tandrel-$version-win64/Tandrel.dll") ;;
    win32) library=(--library "$windows32/package/Tandrel-$version-win32/Tandrel.dll") ;;
    *) library=() ;;
  esac
  /usr/bin/python3 tests/packaging/check-wheel.py "$wheel" "$p" "${library[@]}" ||
    fail "$(basename "$wheel") is not as it should be"
  summary+=("$(basename "$wheel") ($(stat -c %s "$wheel") bytes)")
done

linux_wheel=$out/wheels/tandrel-$version-py3-none-linux_x86_64.whl
if [[ ",$platforms," == *,linux_x86_64,* ]]; then
  echo "== what the Linux wheel's library needs from the system"
  mkdir -p "$out/unpacked"
  (cd "$out/unpacked" && unzip -q "$linux_wheel" tandrel/libTandrel.so.1)
  so=$out/unpacked/tandrel/libTandrel.so.1
  dynamic=$(readelf -d "$so")
  needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | LC_ALL=C sort)
  echo "NEEDED: $(tr '\n' ' ' <<<"$needed")"
  allowed='^(libc\.so\.6|libm\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux-x86-64\.so\.2|libssl\.so\.3|libcrypto\.so\.3)$'
  extra=$(grep -Ev "$allowed" <<<"$needed" || true)
  [ -z "$extra" ] || fail "the wheel's library needs $(tr '\n' ' ' <<<"$extra")beyond the C and C++ runtimes and OpenSSL 3"
  grep -qx 'libssl.so.3' <<<"$needed" && grep -qx 'libcrypto.so.3' <<<"$needed" ||
    fail "the wheel's library does not take OpenSSL 3 from the system"
  ! grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dynamic" || fail "the wheel's library carries a search path"
  exported=$(nm -D --defined-only "$so" | awk '$2 ~ /^[TDBRVWi]$/ {print $3}' | sed 's/@.*//' |
    c++filt | LC_ALL=C sort)
  [ "$exported" = "$(LC_ALL=C sort tests/api/exported_symbols.txt)" ] ||
    fail "the wheel's library exports more or less than tests/api/exported_symbols.txt: $(diff <(LC_ALL=C sort tests/api/exported_symbols.txt) <(echo "$exported") | tr '\n' ' ')"
  # The newest version of each kind that a symbol it takes from the system
  # asks for: they decide the oldest systems it runs on (see build-wheels.sh
  # for why the tag is linux_x86_64).
  newest=$(objdump -T "$so" | sed -n 's/.*(\(\(GLIBC\|GLIBCXX\|CXXABI\|GCC\|OPENSSL\)_[0-9.]*\)).*/\1/p' |
    sort -t_ -k1,1 -k2,2V | awk -F_ '{last[$1] = $0} END {for (k in last) print last[k]}' | LC_ALL=C sort)
  echo "newest symbol versions needed: $(tr '\n' ' ' <<<"$newest")"
  installed=$(ldconfig -p | grep 'libTandrel\.so' || true)
  [ -z "$installed" ] ||
    fail "this system has a libTandrel installed ($(head -n 1 <<<"$installed" | xargs)): the wheel's day needs one without"

  if [ -z "$prefix" ]; then
    build=$root/wheel-linux
    echo "== building the substitute service in $build"
    cmake --build "$build" >/dev/null
    cmake --install "$build" --prefix "$build/install" >/dev/null
    prefix=$build/install
  fi
  echo "== the Python day from the installed wheel (service from $prefix)"
  TANDREL_PYTHON_WHEEL=$linux_wheel unshare --user --map-root-user --net \
    tests/bindings/days.sh "$prefix" "$out/day" python ||
    fail "the Python day from the wheel failed"
fi
for p in "${wanted[@]}"; do
  case $p in
    win_amd64 | win32) echo "$p: checked from the outside only (no Windows Python for Wine in Debian)" ;;
  esac
done
echo "($((SECONDS - started)) s)"
joined=$(printf '%s; ' "${summary[@]}")
echo "WHEELS OK: ${joined%; }"
