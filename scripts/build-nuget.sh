#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Builds the NuGet package of the C# wrapper, Tandrel.<version>.nupkg:
#   lib/netstandard2.0/Tandrel.Net.dll, .xml   .NET 8 and later (and .NET
#                                              Framework 4.6.2+ through it)
#   lib/net462/Tandrel.Net.dll, .xml           .NET Framework and Mono, which
#                                              has no netstandard facade
#   runtimes/win-x64/native/Tandrel.dll        the 64-bit DLL
#   runtimes/win-x86/native/Tandrel.dll        the 32-bit DLL
#   runtimes/linux-x64/native/libTandrel.so    the Linux library
#   build/ and buildTransitive/Tandrel.targets both DLLs into x64\ and x86\
#                                              beside a .NET Framework program
#   README.md, LICENSE, THIRD-PARTY-NOTICES.txt
# with dotnet pack of bindings/dotnet/Tandrel.csproj, and beside it
# Tandrel.Extensions.Logging.<version>.nupkg (lib/netstandard2.0 and
# lib/net462: Tandrel.Extensions.Logging.dll, .xml; LICENSE), the library's
# lines into an ILogger, which depends on Tandrel and
# Microsoft.Extensions.Logging.Abstractions 2.1.0
# (bindings/dotnet/logging/Tandrel.Extensions.Logging.csproj).
#
# The Linux library is the Python wheel's (scripts/build-wheels.sh): built
# in Release in $BUILD_ROOT/wheel-linux with Debian's SQLite linked in, so
# that it needs only the C and C++ runtimes and OpenSSL 3, which every
# current Debian and Ubuntu has. The Windows DLLs are those that
# scripts/build-windows.sh packed (stripped, checked); a missing one is an
# error, never skipped.
#
# Reproducible: the assembly is compiled deterministically with its paths
# mapped, and the package's entries are then rewritten in the order dotnet
# pack gave them with the time SOURCE_DATE_EPOCH (default: the last
# commit's), so one commit gives the same bytes wherever it is built.
#
# Usage: scripts/build-nuget.sh [OUTDIR [WINDOWS [WINDOWS32]]]
#   OUTDIR     where the package goes (default build/nuget)
#   WINDOWS    the 64-bit Windows build folder (default $TANDREL_WINDOWS_BUILD,
#              else build/windows)
#   WINDOWS32  the 32-bit one (default $TANDREL_WINDOWS32_BUILD, else
#              WINDOWS/win32)
# Environment: BUILD_ROOT (default build); TANDREL_LINUX_LIBRARY names a
# Linux library to take instead of building one; TANDREL_REPOSITORY_URL, the
# repository's public address for the package's metadata.
set -euo pipefail
shopt -s inherit_errexit
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

die() { printf 'build-nuget: %s\n' "$*" >&2; exit 1; }

[ $# -le 3 ] || die "usage: scripts/build-nuget.sh [OUTDIR [WINDOWS [WINDOWS32]]]"
out=$(realpath -m "${1:-build/nuget}")
windows=$(realpath -m "${2:-${TANDREL_WINDOWS_BUILD:-$repo/build/windows}}")
windows32=${3:-${TANDREL_WINDOWS32_BUILD:-}}
windows32=$(realpath -m "${windows32:-$windows/win32}")
command -v dotnet >/dev/null || die "no dotnet: the .NET SDK packs the package"
for f in LICENSE THIRD-PARTY-NOTICES.txt; do
  [ -s "$f" ] || die "$f is missing from $repo: the package carries it"
done
version=$(sed -n 's/^project(Tandrel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
package_version=$(sed -n 's|^ *<Version>\(.*\)</Version>$|\1|p' bindings/dotnet/Tandrel.csproj)
[ -n "$version" ] && [ "$version" = "$package_version" ] ||
  die "the library is version '$version', the NuGet package '$package_version'"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    die "SOURCE_DATE_EPOCH is not set and there is no git history to take the time from"
fi
export SOURCE_DATE_EPOCH
commit=$(git rev-parse HEAD 2>/dev/null || true)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
native=$stage/native/runtimes

windows_dll() {  # arch folder rid
  local dll=$2/package/Tandrel-$version-$1/Tandrel.dll
  [ -f "$dll" ] ||
    die "no $dll: build it with scripts/build-windows.sh --arch=$1, or name the build folder that holds it"
  mkdir -p "$native/$3/native"
  cp "$dll" "$native/$3/native/Tandrel.dll"
}
windows_dll win64 "$windows" win-x64
windows_dll win32 "$windows32" win-x86

mkdir -p "$native/linux-x64/native"
if [ -n "${TANDREL_LINUX_LIBRARY:-}" ]; then
  [ -f "$TANDREL_LINUX_LIBRARY" ] || die "TANDREL_LINUX_LIBRARY names no file: $TANDREL_LINUX_LIBRARY"
  cp "$TANDREL_LINUX_LIBRARY" "$native/linux-x64/native/libTandrel.so"
else
  build=$(realpath -m "${BUILD_ROOT:-build}/wheel-linux")
  scripts/install-deps.sh >&2
  libsqlite=$(gcc -print-file-name=libsqlite3.a)
  [ -f "$libsqlite" ] || die "no libsqlite3.a (Debian's libsqlite3-dev) to link in"
  echo "== building the Linux library (Release, SQLite linked in) in $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDREL_SANITIZE= \
    -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF -DTANDREL_BUILD_DOCS=OFF \
    -DSQLite3_LIBRARY="$libsqlite" >/dev/null
  cmake --build "$build" --target tandrel >/dev/null
  strip --strip-unneeded -o "$native/linux-x64/native/libTandrel.so" "$build/src/libTandrel.so.$version"
fi

echo "== dotnet pack"
# A folder of its own for obj/ and bin/, so the checkout stays clean and no
# earlier build's leftovers come along.
dotnet pack bindings/dotnet/Tandrel.csproj -c Release --nologo -v quiet \
  --artifacts-path "$stage/artifacts" -o "$stage/pack" \
  "-p:TandrelNativeDir=$stage/native" "-p:TandrelCommit=$commit" \
  "-p:TandrelRepositoryUrl=${TANDREL_REPOSITORY_URL:-}" >"$stage/pack.log" 2>&1 ||
  { cat "$stage/pack.log" >&2; die "dotnet pack failed"; }
dotnet pack bindings/dotnet/logging/Tandrel.Extensions.Logging.csproj -c Release --nologo -v quiet \
  --artifacts-path "$stage/artifacts" -o "$stage/pack" \
  "-p:TandrelNativeDir=$stage/native" "-p:TandrelCommit=$commit" \
  "-p:TandrelRepositoryUrl=${TANDREL_REPOSITORY_URL:-}" >"$stage/pack-logging.log" 2>&1 ||
  { cat "$stage/pack-logging.log" >&2; die "dotnet pack of Tandrel.Extensions.Logging failed"; }
for nupkg in Tandrel.$version.nupkg Tandrel.Extensions.Logging.$version.nupkg; do
  [ -f "$stage/pack/$nupkg" ] || die "dotnet pack made no $nupkg"
done

# dotnet pack stamps every entry with the time of packing: the same entries,
# in the same order, with the commit's time instead.
mkdir -p "$out"
for nupkg in Tandrel.$version.nupkg Tandrel.Extensions.Logging.$version.nupkg; do
/usr/bin/python3 - "$stage/pack/$nupkg" "$out/$nupkg" <<'PY'
import os, sys, time, zipfile
source, target = sys.argv[1:]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
with zipfile.ZipFile(source) as src, zipfile.ZipFile(target + ".part", "w") as dst:
    for entry in src.infolist():
        info = zipfile.ZipInfo(entry.filename, date_time=stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        dst.writestr(info, src.read(entry), compresslevel=9)
os.replace(target + ".part", target)
PY
printf '== %s (%s bytes)\n' "$out/$nupkg" "$(stat -c %s "$out/$nupkg")"
done
