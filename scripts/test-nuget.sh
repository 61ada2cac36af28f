#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The NuGet packages' stage: builds them (Tandrel and
# Tandrel.Extensions.Logging) with scripts/build-nuget.sh, twice, and
# requires the same bytes both times; checks the logging package
# (tests/packaging/check-logging-nupkg.py) and checks it from the outside
# (tests/packaging/check-nupkg.py: the entries, both Windows DLLs of their
# machine and the very files scripts/build-windows.sh made, the Linux
# library, the assemblies and their documentation, the targets, the nuspec,
# the licence and the notices); builds a .NET Framework 4.6.2 program with
# it, whose output must have both DLLs in x64\ and x86\, and runs it under
# Mono. Then, in a private user and network
# namespace against the substitute service (tests/bindings/days.sh), the C#
# day from the package: the Mono programs built against its net462 assembly
# and run on its Linux library, and the xunit tests of tests/bindings/dotnet
# on dotnet test, with the package restored from a folder feed.
# The Windows side is checked from the outside only: Debian has no Windows
# build of the .NET runtime to run under Wine.
#
# Usage: scripts/test-nuget.sh [PREFIX]
#   PREFIX  an installed Linux build whose substitute service the day uses
#           (scripts/test.sh passes the memcheck stage's); without it the
#           service is built beside the package's Linux library and
#           installed under $BUILD_ROOT/wheel-linux/install
# The Windows DLLs come from TANDREL_WINDOWS_BUILD (default
# $BUILD_ROOT/windows) and its win32/ folder, as scripts/build-windows.sh
# leaves them; the Linux library from $BUILD_ROOT/wheel-linux, or the file
# TANDREL_LINUX_LIBRARY names (scripts/build-nuget.sh).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
started=$SECONDS
root=$(realpath -m "${BUILD_ROOT:-build}")
fail() { printf 'NUGET FAILED: %s\n' "$*" >&2; exit 1; }

prefix=${1:-}
windows=$(realpath -m "${TANDREL_WINDOWS_BUILD:-$root/windows}")
windows32=$(realpath -m "${TANDREL_WINDOWS32_BUILD:-$windows/win32}")
version=$(sed -n 's/^project(Tandrel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
nupkg=Tandrel.$version.nupkg
logging_nupkg=Tandrel.Extensions.Logging.$version.nupkg

out=$root/nuget-test
rm -rf "$out"
echo "== building the package"
scripts/build-nuget.sh "$out/package" "$windows" "$windows32"
# A second time into another folder: the same commit gives the same bytes.
scripts/build-nuget.sh "$out/again" "$windows" "$windows32" >/dev/null 2>&1 ||
  fail "the second build of the package failed"
for p in "$nupkg" "$logging_nupkg"; do
  cmp -s "$out/package/$p" "$out/again/$p" || fail "$p differs between two builds of the same tree"
done
echo "the two builds gave the same bytes"

mkdir -p "$out/linux"
if [ -n "${TANDREL_LINUX_LIBRARY:-}" ]; then
  cp "$TANDREL_LINUX_LIBRARY" "$out/linux/libTandrel.so"
else
  strip --strip-unneeded -o "$out/linux/libTandrel.so" "$root/wheel-linux/src/libTandrel.so.$version"
fi
/usr/bin/python3 tests/packaging/check-nupkg.py "$out/package/$nupkg" "$version" \
  --win64 "$windows/package/Tandrel-$version-win64/Tandrel.dll" \
  --win32 "$windows32/package/Tandrel-$version-win32/Tandrel.dll" \
  --linux "$out/linux/libTandrel.so" || fail "$nupkg is not as it should be"
unzip -Z1 "$out/package/$nupkg" | sed 's/^/  /'
/usr/bin/python3 tests/packaging/check-logging-nupkg.py "$out/package/$logging_nupkg" "$version" ||
  fail "$logging_nupkg is not as it should be"
# The xunit day restores the logging package offline: its one dependency
# besides Tandrel goes into the day's feed from the packages folder that
# packing restored it into.
abstractions=${NUGET_PACKAGES:-$HOME/.nuget/packages}/microsoft.extensions.logging.abstractions/2.1.0/microsoft.extensions.logging.abstractions.2.1.0.nupkg
[ -f "$abstractions" ] || fail "no $abstractions after packing"
cp "$abstractions" "$out/package/"

echo "== a .NET Framework program with the package (tests/bindings/dotnet-framework)"
# Restored and built here, outside the day's namespace: .NET Framework's
# reference assemblies come from nuget.org.
consumer=$out/framework
cp -r tests/bindings/dotnet-framework "$consumer"
mkdir -p "$consumer/feed"
cp "$out/package/$nupkg" "$consumer/feed/"
dotnet build "$consumer/FrameworkConsumer.csproj" --nologo --disable-build-servers -v quiet \
  "-p:TandrelPackages=$consumer/packages" -o "$consumer/bin" >"$consumer/build.log" 2>&1 ||
  { cat "$consumer/build.log" >&2; fail "the .NET Framework program did not build with the package"; }
for arch in x64:win64:"$windows" x86:win32:"$windows32"; do
  IFS=: read -r folder name from <<<"$arch"
  cmp -s "$consumer/bin/$folder/Tandrel.dll" "$from/package/Tandrel-$version-$name/Tandrel.dll" ||
    fail "the package's targets did not put the $name Tandrel.dll into $folder\\ beside the program"
done
[ ! -e "$consumer/bin/Tandrel.dll" ] || fail "a Tandrel.dll lies in the program's own folder, where either bitness would load it"
cp "$out/linux/libTandrel.so" "$consumer/bin/"
env -u LD_LIBRARY_PATH mono "$consumer/bin/FrameworkConsumer.exe" ||
  fail "the .NET Framework program did not run under Mono"

if [ -z "$prefix" ]; then
  build=$root/wheel-linux
  echo "== building the substitute service in $build"
  cmake --build "$build" >/dev/null
  cmake --install "$build" --prefix "$build/install" >/dev/null
  prefix=$build/install
fi
echo "== the C# day from the package (service from $prefix)"
TANDREL_NUGET_PACKAGE=$out/package/$nupkg TANDREL_NUGET_FEED=$out/package unshare --user --map-root-user --net \
  tests/bindings/days.sh "$prefix" "$out/day" csharp || fail "the C# day from the package failed"
echo "Windows: checked from the outside only (no Windows .NET runtime for Wine in Debian)"
echo "($((SECONDS - started)) s)"
echo "NUGET OK: $nupkg ($(stat -c %s "$out/package/$nupkg") bytes), $logging_nupkg ($(stat -c %s "$out/package/$logging_nupkg") bytes)"
