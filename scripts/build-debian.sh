#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Builds the Debian packages (libtandrel1, libtandrel-dev, libtandrel-doc,
# tandrel, tandrel-lab-service) with dpkg-buildpackage from a clean copy of
# the committed tree (git archive HEAD), so that nothing of the checkout's
# own builds or uncommitted edits goes into them and nothing is written into
# the checkout. Installs debhelper and the build dependencies of
# debian/control when they are missing.
#
# Usage: scripts/build-debian.sh [OUTDIR]
#   OUTDIR  where the .deb files, the .changes and the .buildinfo go
#           (default: $DEBIAN_OUT, or else build/debian); the build itself
#           runs in OUTDIR/src, which is made afresh each time.
# Prints the paths of the .deb files, one a line, at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
say() { printf '== build-debian: %s\n' "$*"; }
fail() { printf 'build-debian: %s\n' "$*" >&2; exit 1; }
case "${1:-}" in
  -*) fail "usage: scripts/build-debian.sh [OUTDIR]" ;;
esac
[ $# -le 1 ] || fail "usage: scripts/build-debian.sh [OUTDIR]"
out=$(realpath -m "${1:-${DEBIAN_OUT:-build/debian}}")

git -C "$repo" rev-parse --verify -q HEAD >/dev/null || fail "$repo is not a git checkout with a commit"
# Every package carries the licence and the notices of what it holds
# (debian/*.docs), beside debian/copyright; none is built without them.
for f in LICENSE THIRD-PARTY-NOTICES.txt; do
  git -C "$repo" cat-file -e "HEAD:$f" 2>/dev/null || fail "$f is not in the committed tree: every package must carry it"
done

# The packaging tools and every build dependency named in debian/control
# (the first of any alternatives, without its version), installed only when
# missing: naming an installed package to apt-get would upgrade it.
control_build_depends() {
  awk '/^Build-Depends(-Indep|-Arch)?:/ { take = 1; sub(/^[^:]*:/, ""); print; next }
       /^[^ \t#]/ { take = 0 }
       take && /^[ \t]/ { print }' "$repo/debian/control" |
    tr ',' '\n' | sed -e 's/|.*//' -e 's/[[(<].*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' |
    sed -e 's/^debhelper-compat$/debhelper/' | grep -v '^$' | sort -u
}
packages=(dpkg-dev debhelper)
mapfile -t -O ${#packages[@]} packages < <(control_build_depends)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  say "installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# What an earlier run left (its packages and its sources) goes first, so that
# OUTDIR holds this build's packages only.
version=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Version)
source_name=$(dpkg-parsechangelog -l "$repo/debian/changelog" -S Source)
mkdir -p "$out"
rm -rf "$out/src"
rm -f "$out"/*.deb "$out"/*.ddeb "$out/${source_name}_"*.changes "$out/${source_name}_"*.buildinfo
mkdir "$out/src"
commit=$(git -C "$repo" rev-parse --short HEAD)
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  say "note: uncommitted changes are not part of the build (it is made from $commit)"
git -C "$repo" archive --format=tar HEAD | tar -x -C "$out/src"

say "dpkg-buildpackage -us -uc -b of $source_name $version (commit $commit) in $out/src"
# One job a core, unless the caller gives options of its own.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
(cd "$out/src" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed; its whole output is in $out/build.log"
}

debs=("$out"/*_"${version}"_*.deb)
[ -e "${debs[0]}" ] || fail "dpkg-buildpackage made no .deb (see $out/build.log)"
say "done; the whole output is in $out/build.log"
printf '%s\n' "${debs[@]}"
