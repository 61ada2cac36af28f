#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Builds everything a release ships into dist/ and lists it with sizes:
#   Tandrel-<version>-win64.zip, Tandrel-<version>-win32.zip  (Windows)
#   *.deb                                   (Debian 12 packages)
#   tandrel-<version>-py3-none-*.whl        (Python wheels: Linux, win_amd64, win32)
#   Tandrel.<version>.nupkg                 (NuGet package: .NET assemblies, both DLLs, Linux library)
#   Tandrel.Extensions.Logging.<version>.nupkg  (NuGet package: the library's lines into an ILogger)
#   libtandrel-<version>.tar.gz             (the sources, from git archive)
#   SHA256SUMS                              (over all of the above)
# It runs from a fresh clone on a fresh Debian 12 machine as root (or with
# sudo at hand): each build script installs what it lacks. Every artifact
# carries LICENSE and THIRD-PARTY-NOTICES.txt; the script fails when one does
# not. Times inside the archives are the last commit's (SOURCE_DATE_EPOCH),
# so the same commit gives the same listings.
#
# Usage: scripts/release.sh [DIST]   (default: dist/ in the checkout)
set -euo pipefail
shopt -s inherit_errexit
started=$SECONDS
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"
dist=$(realpath -m "${1:-$repo/dist}")
say() { printf '== %s\n' "$*"; }
die() { printf 'release: %s\n' "$*" >&2; exit 1; }

[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "release: warning: the checkout has uncommitted changes; the source archive holds the last commit only" >&2
for f in LICENSE THIRD-PARTY-NOTICES.txt CHANGELOG.md; do
  [ -s "$f" ] || die "$f is missing: no artifact may ship without it"
done
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(Tandrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no version in CMakeLists.txt"
build=$(realpath -m "${BUILD_ROOT:-build}/release")

rm -rf "$dist"
mkdir -p "$dist"
scripts/install-deps.sh

say "Windows: the 64-bit and 32-bit DLLs and their zips"
TANDREL_WINDOWS_BUILD="$build/windows" scripts/build-windows.sh
cp "$build/windows/Tandrel-$version-win64.zip" "$build/windows/Tandrel-$version-win32.zip" "$dist/"

say "Debian packages"
scripts/build-debian.sh "$build/debian"
# The -dbgsym packages (detached debug symbols) stay in the build folder.
find "$build/debian" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' -exec cp {} "$dist/" \;

say "Python wheels"
scripts/build-wheels.sh "$build/wheels" "$build/windows" "$build/windows/win32"
cp "$build/wheels"/*.whl "$dist/"

say "NuGet packages"
# The same Linux library as the wheel's (BUILD_ROOT/wheel-linux).
scripts/build-nuget.sh "$build/nuget" "$build/windows" "$build/windows/win32"
cp "$build/nuget/Tandrel.$version.nupkg" "$build/nuget/Tandrel.Extensions.Logging.$version.nupkg" "$dist/"

say "source archive"
git archive --format=tar --prefix="libtandrel-$version/" HEAD | gzip -n -9 >"$dist/libtandrel-$version.tar.gz"

say "checking that every artifact carries the licence and the notices"
check_listing() {  # ARTIFACT LISTING: both files must appear in the listing
  local artifact=$1 listing=$2 f
  for f in LICENSE THIRD-PARTY-NOTICES.txt; do
    grep -Eq "(^|/)$f(\.gz)?\$" <<<"$listing" || die "${artifact##*/} does not carry $f"
  done
}
for a in "$dist"/*; do
  case "$a" in
    *.zip | *.whl | *.nupkg) check_listing "$a" "$(unzip -Z1 "$a")" ;;
    *.deb) check_listing "$a" "$(dpkg-deb -c "$a" | awk '{print $NF}')" ;;
    *.tar.gz) check_listing "$a" "$(tar -tzf "$a")" ;;
  esac
done

(cd "$dist" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)
say "dist: $dist (made in $((SECONDS - started)) s)"
(cd "$dist" && find . -maxdepth 1 -type f -printf '%P\t%s\n' | LC_ALL=C sort |
  awk -F'\t' '{printf "  %-48s %12d bytes\n", $1, $2}')
echo "Check with: (cd $dist && sha256sum -c SHA256SUMS)"
