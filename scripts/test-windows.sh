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
# With --arch=win32 the same for the 32-bit DLL, under 32-bit Wine
# (scripts/wine32.sh), and the client's dates past 2038 besides.
# Usage: scripts/test-windows.sh [--arch=win64|win32] [LINUX_BUILD]
#   LINUX_BUILD  a configured Linux build whose substitute service is used
#                (default: $BUILD_ROOT/asan, as scripts/test.sh leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
arch=win64
case "${1:-}" in
  --arch=win64 | --arch=win32) arch=${1#--arch=}; shift ;;
  --arch=*) echo "test-windows: --arch takes win64 or win32, not ${1#--arch=}" >&2; exit 2 ;;
esac
root=${BUILD_ROOT:-build}
linux=$(realpath -m "${1:-$root/asan}")
windows=$(realpath -m "$root/windows")
started=$SECONDS

TANDREL_WINDOWS_BUILD="$windows" scripts/build-windows.sh --arch=$arch -DTANDREL_BUILD_TESTS=ON
# The 64-bit build is in build/windows, the 32-bit one in its win32/ folder;
# both zips lie in build/windows.
tested=$windows
namespace=(unshare --user --map-root-user --net)
if [ "$arch" = win32 ]; then
  tested=$windows/win32
  namespace=(scripts/wine32.sh)
fi

echo "== installing the Linux substitute service from $linux"
cmake --build "$linux" --target tandrel-lab-service >/dev/null
cmake --install "$linux" --prefix "$linux/install" >/dev/null

# The Windows programs beside the DLL, as a Windows user would put them.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tested/CMakeCache.txt")
bin="$tested/wine-bin"
rm -rf "$bin"
mkdir -p "$bin"
cp "$tested/package/Tandrel-$version-$arch/"{Tandrel.dll,tandrel.exe} \
  "$tested/tests/windows/caller_c.exe" "$bin/"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/prefix"
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
"${namespace[@]}" bash -s "$repo" "$linux/install" "$tested" "$bin" "$scratch/day" "$arch" <<'INSIDE'
set -euo pipefail
repo=$1 prefix=$2 windows=$3 bin=$4 day=$5 arch=$6
ip link set lo up
echo "== preparing a throwaway Wine prefix"
t=$SECONDS
wineboot --init >/dev/null 2>&1
echo "   ($((SECONDS - t)) s)"
status=0
echo "== the Windows tests under Wine ($arch)"
ctest --test-dir "$windows" -L windows --output-on-failure || status=1
if [ "$arch" = win32 ]; then
  # The 32-bit C runtime's own time_t ends in 2038; the client's dates must
  # not: a day after the last instant a session can ask for is refused as
  # outside the range, as on every other system, not as a date that does
  # not exist. Windows ends its lines with CR LF.
  echo "== the client's dates past 2038 ($arch)"
  expected=$'tandrel: date outside 1970-01-01 .. 2038-01-18: 2038-01-20\r\n'
  said=$(wine "$bin/tandrel.exe" --user lab01 orders 2026-12-01 2038-01-20 2>&1 >/dev/null; echo "status $?")
  if [ "$said" != "${expected}status 2" ]; then
    echo "FAILED: orders 2026-12-01 2038-01-20 said: $said"
    status=1
  fi

  # OpenSSL's own clock past 2038: a service whose certificates are valid
  # from 2039-12-31 to 2040-01-03 only, and the clock of the Wine processes
  # set to 2040 (libfaketime for i386, preloaded into the emulated Linux side
  # of Wine, whose time every Windows clock reads). The 32-bit client must
  # answer exactly as the Linux client does at the same time, and refuse the
  # same certificate once it has expired.
  echo "== a certificate valid only after 2038, the clock in 2040 ($arch)"
  y2040=$day-2040
  mkdir -p "$y2040"
  (
    cd "$y2040"
    at_2039() { faketime '2039-12-31 00:00:00' "$@" 2>/dev/null; }
    at_2039 openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3 \
      -subj "/CN=Test CA of 2040" -keyout ca.key -out ca.pem
    at_2039 openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
      -keyout server.key -out server.csr
    at_2039 openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 \
      -extfile <(printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n') -out server.pem
    printf 'test-password\n' >password
    "$prefix/bin/tandrel-lab-service" --db service.db --add-account lab01 <password >/dev/null
  )
  "$prefix/bin/tandrel-lab-service" --cert "$y2040/server.pem" --key "$y2040/server.key" \
    --db "$y2040/service.db" --data "$prefix/share/tandrel/service" >"$y2040/service.log" 2>&1 &
  service=$!
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null && break; sleep 0.2; done
  # The wineserver (64-bit, where the i386 library cannot be preloaded)
  # starts first, without it.
  wineserver -p
  i386_faketime=/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1
  ask() {  # CLOCK CLIENT...
    local clock=$1
    shift
    (cd "$y2040" && SSL_CERT_FILE=ca.pem FAKETIME="@$clock" "$@" \
      --user lab01 --password-file password catalogue tests 2>&1; echo "status $?") | tr -d '\r'
  }
  # The 32-bit loader is called directly: the `wine` script is a 64-bit
  # shell, which would complain of the i386 library. The Linux client may be
  # a sanitizer build, which wants its runtime first among the libraries.
  linux=$(ask '2040-01-01 12:00:00' env ASAN_OPTIONS=verify_asan_link_order=0 \
    LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 "$prefix/bin/tandrel")
  windows=$(ask '2040-01-01 12:00:00' env LD_PRELOAD=$i386_faketime /usr/lib/wine/wine "$bin/tandrel.exe")
  expired=$(ask '2040-06-01 12:00:00' env LD_PRELOAD=$i386_faketime /usr/lib/wine/wine "$bin/tandrel.exe")
  kill "$service"
  wait "$service" 2>/dev/null || true
  if [[ "$linux" != *"<"*"status 0" ]]; then
    echo "FAILED: the Linux client in 2040 said: $linux"
    status=1
  elif [ "$windows" != "$linux" ]; then
    echo "FAILED: the 32-bit client in 2040 said: $windows"
    echo "        the Linux client said: $linux"
    status=1
  fi
  if [[ "$expired" != *"certificate has expired"* || "$expired" == *"status 0" ]]; then
    echo "FAILED: the 32-bit client with the certificate expired said: $expired"
    status=1
  fi
fi
echo "== the working day through tandrel.exe and Tandrel.dll"
TANDREL_CLIENT="wine $bin/tandrel.exe" TANDREL_C_CALLER="wine $bin/caller_c.exe" \
  "$repo/scripts/demo-day.sh" "$prefix" "$day" || status=1
wineserver -k || true
exit $status
INSIDE
echo "WINDOWS OK ($arch, $((SECONDS - started)) s)"
