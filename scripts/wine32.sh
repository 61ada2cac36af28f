#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Runs a command in a private user, mount and network namespace where `wine`
# runs 32-bit Windows programs, for the tests of the 32-bit DLL.
#
# These machines' kernels run no 32-bit code at all, so 32-bit Wine runs under
# qemu's user-mode emulation: the namespace mounts a binfmt_misc instance of
# its own that hands 32-bit x86 ELF programs to qemu-i386, which nothing
# outside it sees. qemu comes from Debian's bookworm-backports (10.x): 7.2
# from bookworm takes minutes for what 10.x does in seconds.
#
# Debian's wine32 package is never installed: with it, `wine` picks the
# 32-bit loader for every program on the machine and 64-bit Wine stops
# working (and it drags about 90 amd64 packages to the versions of their i386
# twins). Only the i386 libraries it needs are installed (libwine:i386 and
# what it pulls in: apt then also upgrades the amd64 twins of those
# multi-arch libraries, libc6 and libssl3 among them, to the i386 ones'
# version, as multiarch demands); wine32 itself is unpacked into the dependency cache, and
# its loader is put beside Debian's 64-bit Wine inside the namespace only.
# Debian's 64-bit wineserver serves both.
#
# Usage: scripts/wine32.sh COMMAND [ARGS...]
#   Inside, the network has only a loopback interface (up), and the caller
#   sets WINEPREFIX. Missing packages are installed first (root or sudo).
# Environment: TANDREL_WINDOWS_CACHE as for scripts/build-windows.sh.
set -euo pipefail
shopt -s inherit_errexit

if [ -n "${TANDREL_WINDOWS_CACHE:-}" ]; then
  cache=$TANDREL_WINDOWS_CACHE/win32
elif [ "$(id -u)" -eq 0 ]; then
  cache=/var/cache/tandrel-windows/win32
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/tandrel-windows/win32
fi
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
say() { printf '== %s\n' "$*" >&2; }
die() { printf 'wine32: %s\n' "$*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
apt_install() { $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "$@"; }

backports=/etc/apt/sources.list.d/tandrel-backports.sources
prepare_host() {
  local update=0
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    say "adding the i386 architecture for Wine's 32-bit libraries"
    $sudo dpkg --add-architecture i386
    update=1
  fi
  if [ ! -f "$backports" ]; then
    say "adding Debian's bookworm-backports: $backports"
    printf '%s\n' "# Debian's backports, for qemu-user-static (scripts/wine32.sh, libTandrel)." \
      "# Nothing comes from here unless asked for with -t bookworm-backports." \
      "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
      $sudo tee "$backports" >/dev/null
    update=1
  fi
  [ "$update" -eq 0 ] || $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
  local missing=()
  installed libwine:i386 || missing+=(libwine:i386)
  installed wine64 || missing+=(wine wine64)
  installed iproute2 || missing+=(iproute2)
  [ ${#missing[@]} -eq 0 ] || { say "installing: ${missing[*]}"; apt_install "${missing[@]}"; }
  if ! installed qemu-user-static ||
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' qemu-user-static)" lt 1:10; then
    say "installing qemu-user-static from bookworm-backports"
    apt_install -t bookworm-backports qemu-user-static
  fi
}

# The wine32 package of the same version as the installed libwine:i386,
# unpacked once into the cache; prints its folder.
unpacked_wine32() {
  local version dir
  version=$(dpkg-query -W -f='${Version}' libwine:i386)
  dir=$cache/wine32-$version
  if [ ! -x "$dir/usr/lib/wine/wine" ]; then
    say "unpacking wine32 $version into $dir"
    local work
    work=$(mktemp -d)
    (cd "$work" && apt-get download -q "wine32:i386=$version" >&2)
    rm -rf "$dir"
    mkdir -p "$dir"
    dpkg-deb -x "$work"/wine32_*.deb "$dir"
    rm -rf "$work"
    [ -x "$dir/usr/lib/wine/wine" ] || die "wine32 $version holds no usr/lib/wine/wine"
  fi
  echo "$dir"
}

[ $# -gt 0 ] || die "usage: wine32.sh COMMAND [ARGS...]"
prepare_host
wine32=$(unpacked_wine32)
qemu=/usr/bin/qemu-i386-static
[ -x "$qemu" ] || die "no $qemu"

# Inside: binfmt_misc's magic and mask for a 32-bit little-endian x86 ELF
# executable or shared object; F opens qemu now, so that it is found whatever
# the command does with its mounts. Then Debian's Wine folder, with the 32-bit
# loader beside the 64-bit one, over the real one.
exec unshare --user --map-root-user --mount --net bash -c '
  set -euo pipefail
  qemu=$1 wine32=$2
  shift 2
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  printf "%s" ":tandrel-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$qemu:F" \
    >/proc/sys/fs/binfmt_misc/register
  wine_dir=$(mktemp -d)
  cp -a /usr/lib/wine/. "$wine_dir/"
  cp -a "$wine32/usr/lib/wine/wine" "$wine_dir/"
  mount --bind "$wine_dir" /usr/lib/wine
  ip link set lo up
  status=0
  "$@" || status=$?
  umount /usr/lib/wine
  rm -rf "$wine_dir"
  exit $status' _ "$qemu" "$wine32" "$@"
