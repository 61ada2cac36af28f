#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Builds the Python package's wheels, each with the library inside it:
#   tandrel-<version>-py3-none-linux_x86_64.whl  tandrel/libTandrel.so.1
#   tandrel-<version>-py3-none-win_amd64.whl     tandrel/Tandrel.dll (x64)
#   tandrel-<version>-py3-none-win32.whl         tandrel/Tandrel.dll (x86)
# and LICENSE and THIRD-PARTY-NOTICES.txt in each one's .dist-info/licenses.
#
# The Linux library is built here, in Release without sanitizers, with
# Debian's libsqlite3.a linked in (http-parser is linked in by every build):
# it then needs only the C and C++ runtimes and OpenSSL 3 (libssl.so.3,
# libcrypto.so.3), which stays the system's so that its security updates
# reach the wheel too. It is tagged linux_x86_64, not manylinux: it needs
# GLIBCXX_3.4.30 (GCC 12's libstdc++), newer than any manylinux_2_34
# allows, and libssl.so.3, which no manylinux policy lets a wheel take from
# the system.
#
# The Windows DLLs are not built here: they are the ones that
# scripts/build-windows.sh packed (stripped, checked) in
# <build>/package/Tandrel-<version>-win64/ and .../win32/. A missing one is
# an error, never skipped.
#
# The wheels are reproducible: their entries carry the time SOURCE_DATE_EPOCH
# (default: the last commit's), in a fixed order (scripts/make-wheel.py).
#
# Usage: scripts/build-wheels.sh [--platforms=LIST] [OUTDIR [WINDOWS [WINDOWS32]]]
#   OUTDIR       where the wheels go (default build/wheels)
#   WINDOWS      the 64-bit Windows build folder (default $TANDREL_WINDOWS_BUILD,
#                else build/windows)
#   WINDOWS32    the 32-bit one (default $TANDREL_WINDOWS32_BUILD, else
#                WINDOWS/win32), as scripts/build-windows.sh names them
#   --platforms  which wheels, comma-separated from linux_x86_64, win_amd64
#                and win32 (default all three)
# Environment: BUILD_ROOT (default build): the Linux library is built in
# $BUILD_ROOT/wheel-linux.
set -euo pipefail
shopt -s inherit_errexit
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

die() { printf 'build-wheels: %s\n' "$*" >&2; exit 1; }

platforms=linux_x86_64,win_amd64,win32
case "${1:-}" in
  --platforms=*) platforms=${1#--platforms=}; shift ;;
  -*) die "unknown option $1" ;;
esac
[ $# -le 3 ] || die "usage: scripts/build-wheels.sh [--platforms=LIST] [OUTDIR [WINDOWS [WINDOWS32]]]"
out=${1:-build/wheels}
windows=${2:-${TANDREL_WINDOWS_BUILD:-$repo/build/windows}}
windows32=${3:-${TANDREL_WINDOWS32_BUILD:-}}
windows=$(realpath -m "$windows")
windows32=$(realpath -m "${windows32:-$windows/win32}")
out=$(realpath -m "$out")
IFS=, read -r -a wanted <<<"$platforms"
[ ${#wanted[@]} -gt 0 ] || die "--platforms names no platform"
for p in "${wanted[@]}"; do
  case $p in
    linux_x86_64 | win_amd64 | win32) ;;
    *) die "no wheel for '$p' (linux_x86_64, win_amd64, win32)" ;;
  esac
done

# Every wheel carries both; without them there is nothing to ship.
licences=(LICENSE THIRD-PARTY-NOTICES.txt)
for f in "${licences[@]}"; do
  [ -s "$f" ] || die "$f is missing from $repo: every wheel carries it"
done

version=$(sed -n 's/^project(Tandrel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
py_version=$(sed -n 's/^version = "\(.*\)"$/\1/p' bindings/python/pyproject.toml)
[ -n "$version" ] && [ "$version" = "$py_version" ] ||
  die "the library is version '$version', the Python package '$py_version'"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    die "SOURCE_DATE_EPOCH is not set and there is no git history to take the time from"
fi
export SOURCE_DATE_EPOCH
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# The library for the given platform, copied to $stage/<platform>/.
linux_library() {
  local build libsqlite
  build=$(realpath -m "${BUILD_ROOT:-build}/wheel-linux")
  scripts/install-deps.sh >&2
  libsqlite=$(gcc -print-file-name=libsqlite3.a)
  [ -f "$libsqlite" ] || die "no libsqlite3.a (Debian's libsqlite3-dev) to link in"
  echo "== building the Linux library (Release, SQLite linked in) in $build" >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDREL_SANITIZE= \
    -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF -DTANDREL_BUILD_DOCS=OFF \
    -DSQLite3_LIBRARY="$libsqlite" >/dev/null
  cmake --build "$build" --target tandrel >&2
  mkdir -p "$stage/linux_x86_64"
  # Only a debugger reads the symbol table: a tenth smaller without it.
  strip --strip-unneeded -o "$stage/linux_x86_64/libTandrel.so.1" "$build/src/libTandrel.so.$version"
  echo "$stage/linux_x86_64/libTandrel.so.1"
}

windows_library() {  # platform
  local folder arch name dll
  case $1 in
    win_amd64) folder=$windows arch=win64 name=WINDOWS ;;
    win32) folder=$windows32 arch=win32 name=WINDOWS32 ;;
  esac
  dll=$folder/package/Tandrel-$version-$arch/Tandrel.dll
  [ -f "$dll" ] ||
    die "no $dll: build it with scripts/build-windows.sh --arch=$arch, or name the build folder that holds it ($name)"
  echo "$dll"
}

mkdir -p "$out"
made=()
for p in "${wanted[@]}"; do
  if [ "$p" = linux_x86_64 ]; then
    library=$(linux_library)
  else
    library=$(windows_library "$p")
  fi
  wheel=$(/usr/bin/python3 scripts/make-wheel.py --tag "$p" --library "$library" \
    --licence LICENSE --licence THIRD-PARTY-NOTICES.txt --out "$out")
  made+=("$wheel")
  printf '== %s (%s bytes)\n' "$wheel" "$(stat -c %s "$wheel")"
done
printf 'built %d wheel(s) in %s\n' "${#made[@]}" "$out"
