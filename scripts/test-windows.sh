#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The Windows stage of the tests, after the Linux ones: cross-builds
# Tandrel.dll, tandrel.exe, the Windows tests and the C caller
# (scripts/build-windows.sh, dependencies cached between runs), then, in a
# private network namespace with a throwaway Wine prefix:
#   1. the Windows tests under Wine: the library's pure units and what only
#      Windows has (binary report files, replacing a report, last-error
#      values, a folder named outside ASCII, paths in UTF-8 and in the ANSI
#      code page, the wide environment);
#   2. the demo's working day through tandrel.exe and Tandrel.dll, against
#      the Linux substitute service, with a patient's name, an order's file,
#      a report folder and TANDREL_LOG's folder named outside Windows'
#      Western code page;
#   3. the C caller (examples/caller.c built for Windows) against the same,
#      its reports going into a folder it names in Windows-1252.
# Besides, a message in letters outside Windows' Western code page shows
# whole on a console, a certificate valid only from 2039 is refused, and the
# day runs on certificates that end in 2051. With --arch=win32 the same for
# the 32-bit DLL, under 32-bit Wine (scripts/wine32.sh), and the client's
# dates past 2038 besides.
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
fi
# A console shows what tandrel.exe writes in any language, whatever its code
# page: the text goes to it wide. Wine makes a console of a terminal, which
# script(1) gives it; the terminal's escape sequences and CRs are left out
# before comparing. (Bytes written to the console would show as "hÃ³st".)
echo "== letters outside the code page on a console ($arch)"
expected='tandrel: not a host name: "bad hóst Łódź"'
said=$(script -qc "wine $bin/tandrel.exe --user lab01 --host 'bad hóst Łódź' catalogue tests" \
  /dev/null </dev/null | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r' | head -n 1)
if [ "$said" != "$expected" ]; then
  echo "FAILED: the console showed: $said"
  status=1
fi
# Certificate dates past 2038 are compared as dates, never wrapped into the
# past: a service whose certificate becomes valid only in 2039 is refused as
# not yet valid, while the working day below runs on certificates that end
# in 2051 (9000 days). OpenSSL keeps its own 64-bit clock on both builds.
echo "== a certificate valid only from 2039 ($arch)"
late=$(mktemp -d)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 9000 \
  -subj "/CN=Late CA" -keyout "$late/ca.key" -out "$late/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=localhost" \
  -keyout "$late/server.key" -out "$late/server.csr" 2>/dev/null
touch "$late/index.txt"
printf 'any password\n' >"$late/password"
printf '%s\n' "[ca]" "default_ca = late" "[late]" "database = $late/index.txt" \
  "new_certs_dir = $late" "serial = $late/serial" "default_md = sha256" "policy = any" "copy_extensions = none" \
  "[any]" "commonName = supplied" >"$late/ca.cnf"
openssl ca -batch -notext -config "$late/ca.cnf" -rand_serial -cert "$late/ca.pem" \
  -keyfile "$late/ca.key" -startdate 20390101000000Z -enddate 20510101000000Z \
  -extfile <(printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n') \
  -in "$late/server.csr" -out "$late/server.pem" 2>/dev/null
"$prefix/bin/tandrel-lab-service" --cert "$late/server.pem" --key "$late/server.key" \
  --db "$late/service.db" --data "$prefix/share/tandrel/service" >"$late/service.log" 2>&1 &
late_service=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null && break
  sleep 0.1
done
expected=$'tandrel: the certificate of localhost:443 is not accepted: certificate is not yet valid\r\n'
said=$(SSL_CERT_FILE="$late/ca.pem" wine "$bin/tandrel.exe" --user lab01 \
  --password-file "$late/password" pending 2>&1 </dev/null >/dev/null; echo "status $?")
if [ "$said" != "${expected}status 4" ]; then
  echo "FAILED: a certificate valid from 2039 gave: $said"
  status=1
fi
kill "$late_service"
wait "$late_service" 2>/dev/null || true
rm -rf "$late"
echo "== the working day through tandrel.exe and Tandrel.dll"
TANDREL_CLIENT="wine $bin/tandrel.exe" TANDREL_C_CALLER="wine $bin/caller_c.exe" TANDREL_CERT_DAYS=9000 \
  "$repo/scripts/demo-day.sh" "$prefix" "$day" || status=1
wineserver -k || true
exit $status
INSIDE
echo "WINDOWS OK ($arch, $((SECONDS - started)) s)"
