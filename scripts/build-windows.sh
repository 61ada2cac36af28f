#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Cross-builds libTandrel for Windows on Debian 12, for 64-bit (x64) and
# 32-bit (x86) programs, and packs build/windows/Tandrel-<version>-win64.zip
# and build/windows/Tandrel-<version>-win32.zip: Tandrel.dll, its import
# library, tandrel.h, tandrel.exe, the C# and Delphi declarations, the C
# example and a README for Windows users. A 32-bit program can only load a
# 32-bit DLL, whatever Windows it runs on, so both are made.
#
# The DLL carries everything it needs but Windows itself: OpenSSL, SQLite and
# http-parser are built from Debian's own source packages (the same code the
# Linux build links) into a cache outside the checkout, keyed by their
# versions, and linked statically, as are the compiler's runtime libraries.
# A second run finds them there and only rebuilds the library.
#
# Run as root (or with sudo at hand) on Debian 12: missing packages are
# installed, and Debian's source archive is added in a file of its own.
#
# Usage: scripts/build-windows.sh [--arch=win64|win32|both] [CMAKE_ARGS...]
#   --arch                 which DLLs to build (default both)
#   CMAKE_ARGS             handed to CMake's configuration, e.g.
#                          -DTANDREL_BUILD_TESTS=ON
# Environment:
#   TANDREL_WINDOWS_CACHE  where the dependency builds live, the 32-bit ones in
#                          win32/ below it (default /var/cache/tandrel-windows
#                          as root, ${XDG_CACHE_HOME:-~/.cache}/tandrel-windows
#                          otherwise)
#   TANDREL_WINDOWS_BUILD  the 64-bit CMake build folder, where both zips are
#                          put (default build/windows); the 32-bit build is
#                          made in its win32/ folder
# Afterwards the 64-bit Windows tests run under Wine with
#   WINEPREFIX=$(mktemp -d) WINEDEBUG=-all ctest --test-dir build/windows
# and the 32-bit ones, under 32-bit Wine, with
#   scripts/test-windows.sh --arch=win32
set -euo pipefail
# Failures inside $(...) end the script too, not only the substitution.
shopt -s inherit_errexit

started=$SECONDS
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
build_root=${TANDREL_WINDOWS_BUILD:-$repo/build/windows}
if [ -n "${TANDREL_WINDOWS_CACHE:-}" ]; then
  cache_root=$TANDREL_WINDOWS_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  cache_root=/var/cache/tandrel-windows
else
  cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/tandrel-windows
fi
archs=(win64 win32)
case "${1:-}" in
  --arch=win64 | --arch=win32) archs=("${1#--arch=}"); shift ;;
  --arch=both) shift ;;
  --arch=*) echo "build-windows: --arch takes win64, win32 or both, not ${1#--arch=}" >&2; exit 2 ;;
esac
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

say() { printf '== %s\n' "$*"; }
die() { printf 'build-windows: %s\n' "$*" >&2; exit 1; }

# --- Packages and Debian's source archive -------------------------------------

packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine64 libgnutls30
  cmake ninja-build make perl tcl xz-utils zip dpkg-dev rapidjson-dev
)
src_list=/etc/apt/sources.list.d/tandrel-deb-src.sources
apt_updated=0

apt_update() {
  if [ "$apt_updated" -eq 0 ]; then
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -q
    apt_updated=1
  fi
}

# The deb-src twin of every configured stanza or line of Debian's archive for
# bookworm, bookworm-updates and bookworm-security, so that sources come from
# the same mirrors as the binaries. Other archives (third parties) are left out.
deb_src_stanzas() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # One-line form: deb [options] URI SUITE COMPONENTS...
    awk '
      $1 != "deb" { next }
      {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
        uri = $i; suite = $(i + 1); comps = ""
        for (j = i + 2; j <= NF; j++) comps = comps " " $j
        if (suite !~ /^bookworm(-updates|-security)?$/) next
        signed = ""
        if (match(opts, /signed-by=[^] ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
        if (signed != "") printf "Signed-By: %s\n", signed
        printf "\n"
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$src_list" ] || continue
    # deb822 form: paragraphs of "Field: value" lines.
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no" && uris != "") {
          n = split(suites, s, " "); keep = ""
          for (k = 1; k <= n; k++) if (s[k] ~ /^bookworm(-updates|-security)?$/) keep = keep " " s[k]
          if (keep != "") {
            printf "Types: deb-src\nURIs: %s\nSuites:%s\nComponents: %s\n", uris, keep, comps
            if (signed != "") printf "Signed-By: %s\n", signed
            printf "\n"
          }
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        field = tolower($1); sub(/:$/, "", field)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "components") comps = value
        else if (field == "signed-by") signed = value
        else if (field == "enabled") enabled = tolower(value)
      }
      END { flush() }' "$f"
  done
}

prepare_host() {
  local wanted missing=() p
  wanted=$(deb_src_stanzas)
  [ -n "$wanted" ] || die "no bookworm entry of Debian's archive found in /etc/apt/sources.list*"
  wanted="# Debian's source packages, for scripts/build-windows.sh (libTandrel).
# The same mirrors and suites as the binary archive configured beside it.

$wanted"
  if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$wanted" ]; then
    say "adding Debian's source archive: $src_list"
    printf '%s\n' "$wanted" | $sudo tee "$src_list" >/dev/null
    apt_update
  fi
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    say "installing: ${missing[*]}"
    # Package lists may be missing or old on a fresh machine; one update at most.
    [ -d /var/lib/apt/lists ] && ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1 || apt_update
    if ! $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"; then
      [ "$apt_updated" -eq 1 ] && die "could not install ${missing[*]}"
      apt_update
      $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
    fi
  fi
}

# --- Dependencies from source packages, cached by version ---------------------

# The version `apt-get source WANTED` would fetch, read from the local index;
# nothing when the index does not know WANTED.
source_version() {
  { apt-get source --print-uris -qq "$1" 2>/dev/null || true; } |
    sed -n "s/^'[^']*' [^_ ]*_\([^ ]*\)\.dsc .*/\1/p" | head -n 1
}

# Finds or builds PACKAGE: the newest source known to apt, or the release's
# when the newest cannot be fetched (mirrors drop superseded security uploads;
# such a miss is remembered for a day so that later runs do not fetch again).
# BUILDER is called in the unpacked source with the install prefix and must
# leave include/ and lib/ there. RECIPE describes the build: a cached build
# made with another recipe is made again. Prints the prefix.
dependency() {
  local package=$1 builder=$2 recipe=$3 wanted version prefix work dir started_at
  for wanted in "$package" "$package/bookworm"; do
    version=$(source_version "$wanted")
    if [ -z "$version" ] && [ "$apt_updated" -eq 0 ]; then
      apt_update >&2
      version=$(source_version "$wanted")
    fi
    [ -n "$version" ] || continue
    prefix=$cache/$package-$version
    if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$recipe" ]; then
      say "$package $version: cached in $prefix" >&2
      echo "$prefix"
      return 0
    fi
    if [ -n "$(find "$cache" -maxdepth 1 -name "$package-$version.missing" -mmin -1440)" ]; then
      say "$package $version: could not be fetched lately, skipped" >&2
      continue
    fi
    work=$cache/work/$package-$version
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    say "$package $version: fetching the source" >&2
    if ! (cd "$work" && apt-get source -q "$package=$version" >&2); then
      say "$package $version: could not be fetched, trying the release's source" >&2
      touch "$cache/$package-$version.missing"
      rm -rf "$work"
      continue
    fi
    rm -f "$cache/$package-$version.missing"
    dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    say "$package $version: building for $host in $work" >&2
    started_at=$SECONDS
    # Not in a condition: there, a failing step inside would not stop it.
    (cd "$dir" && "$builder" "$prefix") >&2
    printf '%s' "$recipe" >"$prefix/.built"
    rm -rf "$work"
    say "$package $version: built in $((SECONDS - started_at)) s" >&2
    echo "$prefix"
    return 0
  done
  die "no source of $package could be fetched"
}

# OpenSSL reads its configuration file and trusted certificates (cert.pem,
# certs\) and loads provider modules from folders fixed when it is built. A
# Unix path such as /usr/local/ssl would mean \usr\local\ssl on whatever
# drive the calling program runs from, a folder any user may create: whoever
# did could then plant roots that the DLL trusts, or configure its TLS. The
# folders therefore lie in a folder that does not exist, under the Windows
# folder, which only administrators can write to. The DLL loads no
# configuration file by itself (no-autoload-config) and has no modules or
# engines to load (no-module, no-engine, no-legacy).
# Configure would take a Windows path for a relative one and put the install
# prefix in front of it, so the folders are given to make instead.
openssl_dir='C:/Windows/System32/Tandrel-no-OpenSSL-config'
openssl_dirs=("OPENSSLDIR=$openssl_dir" "ENGINESDIR=$openssl_dir/engines"
  "MODULESDIR=$openssl_dir/modules")

build_openssl() {
  local prefix=$1 built
  # Debian makes its 32-bit x86 assembly position-independent the ELF way,
  # which a PE object cannot represent ("cannot represent relocation type
  # BFD_RELOC_386_GOTPC"); Windows DLLs are relocated by the loader instead,
  # so the upstream assembly (AES-NI and the rest) is built as it was written.
  if [ "$arch" = win32 ] && [ -f debian/patches/pic.patch ]; then
    patch -s -R -p1 <debian/patches/pic.patch
  fi
  ./Configure "${openssl_options[@]}" --prefix="$prefix" --libdir=lib
  make -s -j"$jobs" build_libs "${openssl_dirs[@]}"
  # Compiled in as "OPENSSLDIR: \"...\"" and "MODULESDIR: \"...\"".
  local texts
  texts=$(strings libcrypto.a)
  for built in "OPENSSLDIR: \"$openssl_dir\"" "MODULESDIR: \"$openssl_dir/modules\""; do
    grep -qxF "$built" <<<"$texts" || die "OpenSSL was not built with $built"
  done
  mkdir -p "$prefix/lib" "$prefix/include"
  cp libssl.a libcrypto.a "$prefix/lib/"
  cp -r include/openssl "$prefix/include/"
}

# SQLite as one file, the way its authors recommend embedding it. Debian's
# source is the full tree: the amalgamation is generated with tclsh and a
# native compiler, then compiled with the cross compiler.
# The flags that change behaviour are Debian's, so that the pool database acts
# as on Linux; the DLL loads no extensions.
sqlite_base_flags=(-O2 -fno-strict-aliasing -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION
  -DSQLITE_SECURE_DELETE -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25)

build_sqlite() {
  local prefix=$1
  if [ ! -f sqlite3.c ]; then
    mkdir -p native
    (cd native && ../configure -q --disable-tcl >/dev/null && make -j"$jobs" sqlite3.c >/dev/null)
    cp native/sqlite3.c native/sqlite3.h .
  fi
  $host-gcc-posix "${sqlite_flags[@]}" -c sqlite3.c -o sqlite3.o
  mkdir -p "$prefix/lib" "$prefix/include"
  $host-ar rcs "$prefix/lib/libsqlite3.a" sqlite3.o
  cp sqlite3.h "$prefix/include/"
  [ -f sqlite3ext.h ] && cp sqlite3ext.h "$prefix/include/" || true
}

build_http_parser() {
  local prefix=$1
  # As Debian builds the library: the fast, lenient parser.
  $host-gcc-posix "${http_parser_flags[@]}" -c http_parser.c -o http_parser.o
  mkdir -p "$prefix/lib" "$prefix/include"
  $host-ar rcs "$prefix/lib/libhttp_parser.a" http_parser.o
  cp http_parser.h "$prefix/include/"
}

# RapidJSON is headers only: copied as Debian ships them, into a folder of
# their own, since handing /usr/include to the cross compiler would put the
# Linux C library's headers in front of Windows'.
rapidjson_headers() {
  local version prefix
  version=$(dpkg-query -W -f='${Version}' rapidjson-dev)
  prefix=$cache_root/rapidjson-$version
  if [ ! -f "$prefix/.built" ]; then
    rm -rf "$prefix"
    mkdir -p "$prefix/include"
    cp -r /usr/include/rapidjson "$prefix/include/"
    touch "$prefix/.built"
  fi
  echo "$prefix"
}

# --- The checks the package must pass -----------------------------------------

# DLLs that every Windows has; anything else would have to be shipped along.
system_dll='^(kernel32|ws2_32|crypt32|advapi32|user32|gdi32|bcrypt|msvcrt|ucrtbase|shell32|ole32|secur32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'

check_imports() {
  local file=$1 also=${2:-} dll bad=()
  while read -r dll; do
    [ -n "$also" ] && [ "$dll" = "$also" ] && continue
    echo "${dll,,}" | grep -Eq "$system_dll" || bad+=("$dll")
  done < <($host-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  [ ${#bad[@]} -eq 0 ] || die "$(basename "$file") needs DLLs that Windows does not have: ${bad[*]}"
}

# The export table must hold exactly the functions listed for Linux, under
# the same undecorated names on both architectures (no leading underscore, no
# @N); the one C++ function is compared by its demangled name, as in that
# list. -n: the 32-bit c++filt would otherwise take a leading underscore for
# the platform's own decoration and strip it before demangling.
check_exports() {
  local dll=$1 found expected
  found=$($host-objdump -p "$dll" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^[ \t]*\[/ { print $NF; next } { on = 0 }' |
    $host-c++filt -n | LC_ALL=C sort)
  expected=$(LC_ALL=C sort "$repo/tests/api/exported_symbols.txt")
  if [ "$found" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$found") >&2 || true
    die "the DLL's exports differ from tests/api/exported_symbols.txt (< expected, > found)"
  fi
}

# Explorer's properties and installers read the version resource: product
# name and file version must be there, as UTF-16 texts.
check_version_resource() {
  local file=$1 version=$2 texts
  texts=$(strings -e l "$file")
  grep -qx "libTandrel" <<<"$texts" && grep -qx "$version" <<<"$texts" ||
    die "$(basename "$file") carries no version resource naming libTandrel $version"
}

# Windows may load the DLL anywhere (ASLR) and runs nothing from its data
# (DEP); a 32-bit tandrel.exe may use the whole 4 GB that 64-bit Windows gives
# a 32-bit process. Windows only honours that mark on the program, but the DLL
# carries it too: it states that the library's code is ready for addresses
# above 2 GB.
check_hardening() {
  local file=$1 header bad=""
  header=$($host-objdump -p "$file")
  grep -q '^[[:space:]]*DYNAMIC_BASE$' <<<"$header" || bad+=" DYNAMIC_BASE"
  grep -q '^[[:space:]]*NX_COMPAT$' <<<"$header" || bad+=" NX_COMPAT"
  grep -q '^[[:space:]]*large address aware$' <<<"$header" || bad+=" large-address-aware"
  [ -z "$bad" ] || die "$(basename "$file") lacks:$bad"
}

# The package must also work on Windows itself: under Wine, in a throwaway
# Wine folder and a private network namespace, the client prints its help
# and refuses a host name with a blank through Tandrel.dll's setServiceHost().
# Text written by a Windows program ends its lines with CR LF.
smoke_test() {
  local dir=$1 scratch
  scratch=$(mktemp -d)
  mkdir "$scratch/prefix"
  (cd "$dir" && WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' \
    unshare -Urn bash -c '
      out=$1
      wineboot --init >/dev/null 2>&1
      wine ./tandrel.exe --help >"$out/help.out" 2>"$out/help.err"
      echo $? >"$out/help.status"
      wine ./tandrel.exe --user lab01 --host "bad host" catalogue tests \
        >"$out/host.out" 2>"$out/host.err"
      echo $? >"$out/host.status"
      wineserver -k
      true' _ "$scratch") || die "could not run Wine in a private network namespace"
  local failed=""
  sed 's/$/\r/' "$repo/cli/testdata/help.txt" | cmp -s - "$scratch/help.out" ||
    failed+=" the help differs from cli/testdata/help.txt;"
  [ "$(cat "$scratch/help.status")" = 0 ] && [ ! -s "$scratch/help.err" ] ||
    failed+=" --help: status $(cat "$scratch/help.status"), $(cat "$scratch/help.err");"
  printf 'tandrel: not a host name: "bad host"\r\nTry %s.\r\n' "'tandrel --help'" |
    cmp -s - "$scratch/host.err" && [ ! -s "$scratch/host.out" ] &&
    [ "$(cat "$scratch/host.status")" = 2 ] ||
    failed+=" a bad host: status $(cat "$scratch/host.status"), $(cat "$scratch/host.err");"
  rm -rf "$scratch"
  [ -z "$failed" ] || die "under Wine:$failed"
}

# --- The build -----------------------------------------------------------------

# The settings of one architecture: its compilers, its own cache and build
# folders, and how its dependencies are built.
#
# On 32-bit x86 mingw-w64's C runtime (msvcrt) keeps time_t 32 bits unless
# __MINGW_USE_VC2005_COMPAT asks for the 64-bit one. OpenSSL, SQLite and
# http-parser are C code that keeps its time to itself, and are built with the
# 64-bit time_t, so that OpenSSL's clock and certificate dates go past
# 2038-01-19. The library and its client keep the 32-bit time_t the compiler's
# own runtime was built with: libstdc++'s timed waits hand a struct timespec
# to winpthread, which reads it with a 32-bit time_t, and a 64-bit one there
# cuts every deadline to its whole second. Their few calendar conversions call
# the 64-bit functions by name (see cli/platform_win32.inc).
select_arch() {
  arch=$1
  case "$arch" in
    win64)
      host=x86_64-w64-mingw32
      cache=$cache_root
      build=$build_root
      toolchain=$repo/cmake/mingw-w64-x86_64.cmake
      openssl_options=(mingw64 --cross-compile-prefix=$host- no-shared no-engine no-legacy
        no-module no-autoload-config no-tests)
      time_flags=()
      ;;
    win32)
      host=i686-w64-mingw32
      cache=$cache_root/win32
      build=${TANDREL_WINDOWS32_BUILD:-$build_root/win32}
      toolchain=$repo/cmake/mingw-w64-i686.cmake
      time_flags=(-D__MINGW_USE_VC2005_COMPAT)
      openssl_options=(mingw --cross-compile-prefix=$host- no-shared no-engine no-legacy
        no-module no-autoload-config no-tests "${time_flags[@]}")
      ;;
  esac
  sqlite_flags=("${sqlite_base_flags[@]}" "${time_flags[@]}")
  http_parser_flags=(-O3 -Wall -DHTTP_PARSER_STRICT=0 "${time_flags[@]}")
}

build_arch() {
  select_arch "$1"
  say "$arch: building with $host"
  mkdir -p "$cache"
  local openssl_recipe="${openssl_options[*]} ${openssl_dirs[*]}"
  [ "$arch" = win32 ] && openssl_recipe+=" without pic.patch"
  openssl=$(dependency openssl build_openssl "$openssl_recipe")
  sqlite=$(dependency sqlite3 build_sqlite "${sqlite_flags[*]}")
  http_parser=$(dependency http-parser build_http_parser "$(echo -O3 -DHTTP_PARSER_STRICT=0 "${time_flags[@]}")")

  say "configuring $build"
  cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_FIND_ROOT_PATH="$openssl;$sqlite;$http_parser;$rapidjson" \
    -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DSQLite3_INCLUDE_DIR="$sqlite/include" -DSQLite3_LIBRARY="$sqlite/lib/libsqlite3.a" \
    -DHTTP_PARSER_INCLUDE_DIR="$http_parser/include" \
    -DHTTP_PARSER_LIBRARY="$http_parser/lib/libhttp_parser.a" \
    -DRAPIDJSON_INCLUDE_DIR="$rapidjson/include" "${cmake_args[@]}" >/dev/null
  say "building"
  cmake --build "$build"

  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  local name=Tandrel-$version-$arch
  local zip=$build_root/$name.zip
  local stage=$build/package/$name
  rm -rf "$build/package" "$zip"
  mkdir -p "$stage"
  cp "$build/src/Tandrel.dll" "$build/src/libTandrel.dll.a" "$build/src/Tandrel.def" \
    "$build/cli/tandrel.exe" "$repo/include/tandrel.h" "$stage/"
  # Without the symbol tables, which only a debugger reads: a quarter smaller.
  $host-strip --strip-unneeded "$stage/Tandrel.dll" "$stage/tandrel.exe"
  # Windows users open it with Notepad: Windows line ends.
  # The README names the architecture of the folder it lies in.
  sed -e "s/@BITS@/${arch#win}/g" -e "s/@OTHER_BITS@/$((96 - ${arch#win}))/g" -e 's/$/\r/' \
    "$repo/packaging/windows/README.txt" >"$stage/README.txt"
  # The licence, the notices of what the DLL carries inside and the list of
  # changes; the declarations for C# and Delphi with their session wrappers
  # and sample days, the C example and the page of result codes, likewise.
  for source in LICENSE THIRD-PARTY-NOTICES.txt CHANGELOG.md \
    bindings/dotnet/Tandrel.cs bindings/dotnet/NativeLoader.cs bindings/dotnet/TandrelSession.cs \
    bindings/dotnet/Day.cs bindings/pascal/Tandrel.pas bindings/pascal/TandrelSession.pas \
    bindings/pascal/day.pas examples/caller.c docs/result-codes.md; do
    sed 's/$/\r/' "$repo/$source" >"$stage/${source##*/}"
  done
  local dll=$stage/Tandrel.dll exe=$stage/tandrel.exe
  check_imports "$dll"
  check_imports "$exe" Tandrel.dll
  check_exports "$dll"
  check_hardening "$dll"
  check_hardening "$exe"
  check_version_resource "$dll" "$version"
  check_version_resource "$exe" "$version"
  if [ "$arch" = win64 ]; then
    # The 32-bit client runs under 32-bit Wine, which scripts/test-windows32.sh
    # sets up in a namespace of its own.
    say "running the client under Wine"
    smoke_test "$stage"
  fi
  # Entries in a fixed order with the time of the last commit (or
  # SOURCE_DATE_EPOCH), so the same tree packs the same listing.
  find "$stage" -exec touch -h -d "@$source_date_epoch" {} +
  (cd "$build/package" && find "$name" | LC_ALL=C sort | zip -q -X -D -@ "$zip")
  say "packed $zip ($(stat -c %s "$stage/Tandrel.dll") bytes of Tandrel.dll)"
  zip -sf "$zip"
}

# Every zip carries the licence and the notices of the code linked into the
# DLL; without them it may not be given to anyone.
for f in LICENSE THIRD-PARTY-NOTICES.txt CHANGELOG.md; do
  [ -s "$repo/$f" ] || die "$f is missing from $repo: the zips must carry it"
done
source_date_epoch=${SOURCE_DATE_EPOCH:-$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)}

cmake_args=("$@")
prepare_host
rapidjson=$(rapidjson_headers)
for a in "${archs[@]}"; do
  build_arch "$a"
done
say "done in $((SECONDS - started)) s"
