#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The Debian packages, tested where nothing else of ours is installed:
#  1. builds them (scripts/build-debian.sh) and checks what they hold;
#  2. lintian must report no error and no warning;
#  3. a Debian 12 root made by mmdebstrap from the mirrors the host's apt
#     uses, with a developer's tools but nothing of libTandrel, is cached in
#     /var/cache/tandrel-debian (TANDREL_DEBIAN_CACHE) under a name made
#     from what goes into it, and unpacked afresh into a temporary folder;
#  4. inside it (chroot): apt-get installs the five packages, with their
#     dependencies from Debian's archive; a C and a C++ caller are built
#     with pkg-config and a CMake project with find_package(Tandrel);
#  5. the working day (scripts/demo-day.sh) is walked by the packaged
#     tandrel and the two callers against the packaged tandrel-lab-service,
#     in a private user and network namespace with a throwaway authority
#     (the tools the day calls are installed for it, after the packages);
#  6. apt-get remove --purge and autoremove leave the root as it was: the
#     same packages, and no file that was not there before the install.
# Runs as root (chroot, mounts, mmdebstrap). Installs lintian and mmdebstrap
# when they are missing.
#
# Usage: scripts/test-debian.sh [OUTDIR]   (default: build/debian, as for
#        scripts/build-debian.sh, which it runs with it)
set -euo pipefail

suite=bookworm
# What the root holds besides Debian's essential packages and apt: a
# developer's tools (and ip, to bring up a namespace's loopback). Never
# anything of libTandrel, nor what it alone needs: that must come in with
# the packages.
root_packages=build-essential,cmake,pkg-config,openssl,ca-certificates,iproute2
# What the working day calls besides: installed once the packages are in and
# checked (sqlite3 and poppler-utils would bring SQLite along with them,
# which libtandrel1 must bring itself), removed again with them.
day_packages=(sqlite3 libxml2-utils poppler-utils tinyproxy-bin)
our_packages=(libtandrel1 libtandrel-dev libtandrel-doc tandrel tandrel-lab-service)
version=1.1.0-1

# Each stage's heading says how long the run has taken so far.
export TEST_DEBIAN_STARTED=${TEST_DEBIAN_STARTED:-$(date +%s)}
say() { printf '\n== test-debian (%ds): %s\n' $(($(date +%s) - TEST_DEBIAN_STARTED)) "$*"; }
fail() { printf '\nDEBIAN FAILED: %s\n' "$*" >&2; exit 1; }

# Runs a command in the root, with a plain environment.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# Every file and folder of the root but the kernel's, the devices and the
# scratch folders (the test's own files are in /tmp/t), with its type.
listing() {
  (cd "$root" && find . \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp -o -path ./run \) \
    -prune -o -printf '%y %p\n' | LC_ALL=C sort)
}

# The stages inside the root run in a mount namespace of their own (re-run
# of this script by the part below), so that the root's /proc vanishes with
# it whatever happens; the caller removes the root afterwards.
if [ "${1:-}" = "--in-root" ]; then
  root=$2 work=$3
  mount -t proc proc "$root/proc"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # What Debian's installer writes and mmdebstrap does not: localhost is
  # where the day's service listens.
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

  say "apt-get update in the root (Debian's archive only)"
  in_root apt-get update -q >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log"; fail "apt-get update"; }
  for p in "${our_packages[@]}"; do
    ! in_root dpkg-query -W "$p" >/dev/null 2>&1 || fail "the root already holds $p"
  done
  listing >"$work/before.txt"
  in_root dpkg-query -W -f '${Package} ${Version}\n' | LC_ALL=C sort >"$work/packages-before.txt"

  say "apt-get install ./*.deb of ${our_packages[*]}"
  in_root sh -c 'cd /tmp/t/debs && apt-get install -y -q --no-install-recommends ./*.deb' \
    >"$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log"; fail "apt-get install of the packages"; }
  grep '^Setting up ' "$work/apt-install.log" | sed 's/^/  /'
  for p in "${our_packages[@]}"; do
    [ "$(in_root dpkg-query -W -f '${Status} ${Version}' "$p")" = "install ok installed $version" ] ||
      fail "$p $version is not installed"
  done
  # Everything the programs and the library need came in as dependencies.
  for f in /usr/bin/tandrel /usr/bin/tandrel-lab-service /usr/lib/x86_64-linux-gnu/libTandrel.so.1; do
    libraries=$(in_root ldd "$f") || fail "ldd $f"
    ! grep 'not found' <<<"$libraries" || fail "$f misses a library"
  done

  say "a C caller and a C++ caller built with pkg-config, a CMake project with find_package(Tandrel)"
  [ "$(in_root pkg-config --modversion tandrel)" = 1.1.0 ] || fail "pkg-config --modversion tandrel"
  # The header and the library are in the system's folders.
  flags=$(in_root pkg-config --cflags --libs tandrel)
  flags=${flags%" "}  # pkg-config ends its line with a blank
  echo "pkg-config --cflags --libs tandrel: $flags"
  [ "$flags" = "-lTandrel" ] || fail "pkg-config --cflags --libs tandrel printed '$flags', not '-lTandrel'"
  in_root sh -c 'cd /tmp/t && cc -std=c99 -Wall -Wextra -pedantic -Werror caller.c $(pkg-config --cflags --libs tandrel) -pthread -o c_caller' ||
    fail "the C caller did not build with pkg-config"
  in_root sh -c 'cd /tmp/t && c++ -std=c++17 -Wall -Wextra -pedantic -Werror caller.cpp $(pkg-config --cflags --libs tandrel) -pthread -o cxx_caller' ||
    fail "the C++ caller did not build with pkg-config"
  in_root cmake -S /tmp/t/consumer -B /tmp/t/consumer-build >"$work/consumer.log" 2>&1 &&
    in_root cmake --build /tmp/t/consumer-build >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "the find_package(Tandrel) project did not build"; }
  found=$(grep '^Tandrel_DIR:' "$root/tmp/t/consumer-build/CMakeCache.txt")
  [ "$found" = "Tandrel_DIR:PATH=/usr/lib/x86_64-linux-gnu/cmake/Tandrel" ] || fail "find_package(Tandrel) found $found"
  answer=$(in_root /tmp/t/consumer-build/consumer) || fail "the find_package(Tandrel) program exited with status $?"
  printf '%s\n' "$answer"
  [[ "$answer" =~ ^libTandrel:\ (/[^$'\n']*)$'\n'consumer:\ ok$ ]] || fail "the find_package(Tandrel) program printed '$answer'"
  [ "$(in_root realpath "${BASH_REMATCH[1]}")" = /usr/lib/x86_64-linux-gnu/libTandrel.so.1.1.0 ] ||
    fail "the program ran with ${BASH_REMATCH[1]}, not the packaged library"

  say "the working day: packaged tandrel and callers against packaged tandrel-lab-service"
  echo "installing what the day calls: ${day_packages[*]}"
  # Marked as installed automatically, autoremove takes them out again.
  in_root apt-get install -y -q --no-install-recommends "${day_packages[@]}" >"$work/apt-day.log" 2>&1 &&
    in_root apt-mark auto "${day_packages[@]}" >>"$work/apt-day.log" 2>&1 ||
    { cat "$work/apt-day.log"; fail "apt-get install ${day_packages[*]}"; }
  # A user and network namespace of its own, entered from outside the root:
  # a chrooted process may not make a user namespace.
  status=0
  unshare --user --map-root-user --net chroot "$root" /usr/bin/env -i \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    TANDREL_C_CALLER=/tmp/t/c_caller TANDREL_CXX_CALLER=/tmp/t/cxx_caller \
    bash /tmp/t/demo-day.sh /usr /tmp/t/day >"$work/day.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$work/day.log")" != "DEMO OK" ]; then
    cat "$work/day.log"
    fail "the working day ended with status $status"
  fi
  grep -E '^== ' "$work/day.log"
  echo "(the whole transcript: $work/day.log)"
  tail -n 1 "$work/day.log"

  say "apt-get remove --purge and autoremove leave nothing of ours"
  rm -rf "$root/tmp/t"
  in_root apt-get remove --purge -y -q "${our_packages[@]}" >"$work/apt-remove.log" 2>&1 &&
    in_root apt-get autoremove --purge -y -q >>"$work/apt-remove.log" 2>&1 ||
    { cat "$work/apt-remove.log"; fail "apt-get remove --purge"; }
  in_root apt-get clean
  in_root dpkg-query -W -f '${Package} ${Version}\n' | LC_ALL=C sort >"$work/packages-after.txt"
  diff -u "$work/packages-before.txt" "$work/packages-after.txt" ||
    fail "the root's packages differ from those before the install"
  listing >"$work/after.txt"
  diff "$work/before.txt" "$work/after.txt" | grep -E '^[<>]' >"$work/difference.txt" || true
  # Records that apt and dpkg keep of what they did are theirs; anything
  # else that differs, or anything named after us wherever it is, fails.
  bookkeeping='^[<>] . \./(var/lib/dpkg|var/lib/apt|var/cache/apt|var/cache/debconf|var/cache/ldconfig|var/log)/'
  if grep -i tandrel "$work/difference.txt" || grep -Ev "$bookkeeping" "$work/difference.txt"; then
    fail "the root differs from before the install in the files above (< before, > after)"
  fi
  echo "$(wc -l <"$work/before.txt") entries before the install, the same after the purge" \
    "(apart from $(wc -l <"$work/difference.txt") of apt's and dpkg's records)"
  exit 0
fi

cd "$(dirname "$0")/.."
repo=$(pwd)
case "${1:-}" in
  -*) fail "usage: scripts/test-debian.sh [OUTDIR]" ;;
esac
[ $# -le 1 ] || fail "usage: scripts/test-debian.sh [OUTDIR]"
out=$(realpath -m "${1:-${DEBIAN_OUT:-build/debian}}")
cache=${TANDREL_DEBIAN_CACHE:-/var/cache/tandrel-debian}
[ "$(id -u)" -eq 0 ] || fail "run it as root: it makes and enters a chroot"

missing=()
for p in lintian mmdebstrap; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

say "building the packages"
# With the packages' default service host, localhost, where the day's
# service listens: a laboratory's own TANDREL_SERVICE_HOST is not for this.
env -u TANDREL_SERVICE_HOST scripts/build-debian.sh "$out"
debs=()
for p in "${our_packages[@]}"; do
  arch=amd64
  [ "$p" = libtandrel-doc ] && arch=all
  f="$out/${p}_${version}_${arch}.deb"
  [ -f "$f" ] || fail "no $f"
  # Each carries the licence and the third-party notices beside its
  # copyright file (compressed when large).
  listing=$(dpkg-deb -c "$f")
  for doc in LICENSE THIRD-PARTY-NOTICES.txt; do
    grep -Eq "\./usr/share/doc/$p/$doc(\.gz)?\$" <<<"$listing" || fail "$p does not carry $doc"
  done
  debs+=("$f")
done
# The library stands alone beside the C and C++ runtimes, OpenSSL and
# SQLite: http-parser is linked in.
depends=$(dpkg-deb -f "$out/libtandrel1_${version}_amd64.deb" Depends)
echo "libtandrel1 depends on: $depends"
! grep -q http-parser <<<"$depends" || fail "libtandrel1 depends on http-parser"
[ "$(dpkg-deb -f "$out/libtandrel-dev_${version}_amd64.deb" Depends)" = "libtandrel1 (= $version)" ] ||
  fail "libtandrel-dev does not depend on exactly its library"

say "lintian (no error, no warning)"
lintian --fail-on error,warning \
  "$out/libtandrel_${version}_amd64.changes" >"$out/lintian.txt" 2>&1 || {
  cat "$out/lintian.txt"
  fail "lintian found errors or warnings"
}
cat "$out/lintian.txt"
echo "lintian: clean on ${#debs[@]} packages (and the debug symbols)"

# The mirrors the host's apt uses for this suite, one-line format: from
# sources.list and *.list, and from deb822 *.sources (not disabled ones).
host_mirrors() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 4 { $1 = "deb"; print }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'function flush(   n, m, i, j, U, S) {
           if (F["types"] ~ /(^| )deb( |$)/ && tolower(F["enabled"]) !~ /no/) {
             n = split(F["uris"], U, " "); m = split(F["suites"], S, " ")
             for (i = 1; i <= n; i++) for (j = 1; j <= m; j++)
               print "deb " U[i] " " S[j] F["components"]
           }
           split("", F); key = ""
         }
         /^#/ { next }
         /^[ \t]*$/ { flush(); next }
         /^[ \t]/ { if (key != "") F[key] = F[key] " " $0; next }
         { key = tolower(substr($0, 1, index($0, ":") - 1)); F[key] = F[key] " " substr($0, index($0, ":") + 1) }
         END { flush() }' "$f"
  done
}
mapfile -t mirrors < <(host_mirrors | tr -s ' \t' ' ' | sed 's/ $//' |
  grep -E "^deb [^ ]+ $suite(-[a-z]+)? " | LC_ALL=C sort -u)
[ ${#mirrors[@]} -gt 0 ] || fail "the host's apt names no mirror for $suite"
key=$(printf '%s\n' "root 1" "$suite" "$root_packages" "${mirrors[@]}" | sha256sum | cut -c1-16)
tarball="$cache/$suite-$key.tar"
if [ -f "$tarball" ]; then
  say "the $suite root from the cache: $tarball"
else
  say "making the $suite root with mmdebstrap (once; cached as $tarball)"
  printf '  %s\n' "${mirrors[@]}"
  mkdir -p "$cache"
  rm -f "$cache/$suite"-*.tar "$cache/$suite"-*.tar.part
  mmdebstrap --mode=root --variant=apt --include="$root_packages" --format=tar \
    "$suite" "$tarball.part" "${mirrors[@]}" >"$out/mmdebstrap.log" 2>&1 ||
    { tail -n 30 "$out/mmdebstrap.log"; fail "mmdebstrap failed (see $out/mmdebstrap.log)"; }
  mv "$tarball.part" "$tarball"
fi

root=$(mktemp -d /var/tmp/tandrel-debian-root.XXXXXX)
work="$out/root-test"
# --one-file-system: never anything mounted below the root, should a mount
# have outlived its namespace.
trap 'rm -rf --one-file-system "$root"' EXIT
rm -rf "$work"
mkdir -p "$work"
tar -x -C "$root" -f "$tarball"
# What the test brings in, in /tmp/t, readable by apt's unprivileged user.
mkdir -p "$root/tmp/t/debs"
cp "${debs[@]}" "$root/tmp/t/debs/"
cp examples/caller.c examples/caller.cpp scripts/demo-day.sh "$root/tmp/t/"
cp -r tests/packaging/consumer "$root/tmp/t/consumer"
chmod -R a+rX "$root/tmp/t"
unshare --mount --propagation private "$repo/scripts/test-debian.sh" --in-root "$root" "$work"

elapsed=$(($(date +%s) - TEST_DEBIAN_STARTED))
printf '\nDEBIAN OK: %s built, lintian clean, installed, used and purged in a fresh %s root (%dm%02ds)\n' \
  "${our_packages[*]}" "$suite" $((elapsed / 60)) $((elapsed % 60))
