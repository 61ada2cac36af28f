#!/usr/bin/env bash
# The Windows stage of the tests, after the Linux ones: cross-builds
# Tandrel.dll, tandrel.exe, the Windows tests and the C caller
# (scripts/build-windows.sh, dependencies cached between runs), then, in a
# private network namespace with a throwaway Wine prefix:
#   1. the Windows tests under Wine: the library's pure units and what only
#      Windows has (binary report files, replacing a report, last-error
#      values, a folder named outside ASCII);
#   2. the demo's working day through tandrel.exe and Tandrel.dll, against
#      the Linux substitute service;
#   3. the C caller (examples/caller.c built for Windows) against the same.
# Usage: scripts/test-windows.sh [LINUX_BUILD]
#   LINUX_BUILD  a configured Linux build whose substitute service is used
#                (default: $BUILD_ROOT/asan, as scripts/test.sh leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
root=${BUILD_ROOT:-build}
linux=$(realpath -m "${1:-$root/asan}")
windows=$(realpath -m "$root/windows")

TANDREL_WINDOWS_BUILD="$windows" scripts/build-windows.sh -DTANDREL_BUILD_TESTS=ON

echo "== installing the Linux substitute service from $linux"
cmake --build "$linux" --target tandrel-lab-service >/dev/null
cmake --install "$linux" --prefix "$linux/install" >/dev/null

# The Windows programs beside the DLL, as a Windows user would put them.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows/CMakeCache.txt")
bin="$windows/wine-bin"
rm -rf "$bin"
mkdir -p "$bin"
cp "$windows/package/Tandrel-$version-win64/"{Tandrel.dll,tandrel.exe} \
  "$windows/tests/windows/caller_c.exe" "$bin/"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/prefix"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
unshare --user --map-root-user --net bash -s "$repo" "$linux/install" "$windows" "$bin" \
  "$scratch/day" <<'INSIDE'
set -euo pipefail
repo=$1 prefix=$2 windows=$3 bin=$4 day=$5
ip link set lo up
echo "== preparing a throwaway Wine prefix"
wineboot --init >/dev/null 2>&1
status=0
echo "== the Windows tests under Wine"
ctest --test-dir "$windows" -L windows --output-on-failure || status=1
echo "== the working day through tandrel.exe and Tandrel.dll"
TANDREL_CLIENT="wine $bin/tandrel.exe" TANDREL_C_CALLER="wine $bin/caller_c.exe" \
  "$repo/scripts/demo-day.sh" "$prefix" "$day" || status=1
wineserver -k || true
exit $status
INSIDE
echo "WINDOWS OK"
