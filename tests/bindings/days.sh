#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The working day of each language's wrapper (C#, Free Pascal in both string
# modes, Python) against the substitute service, through the installed
# Linux library: builds each wrapper and its day program, starts the service
# with a "bio" catalogue of about 50 MB and an account whose password is not
# ASCII, and runs the days one after the other; each day checks its own
# steps and exits non-zero at the first wrong one.
#
# Usage: days.sh PREFIX OUTDIR [LANGUAGE...]
#   PREFIX    where libTandrel and tandrel-lab-service are installed
#   OUTDIR    where the builds, the service's files and the reports go
#   LANGUAGE  csharp, pascal-delphi, pascal-unicode, python (default: all)
# TANDREL_WRAP, when set, is put in front of the C# and Pascal day programs
# (scripts/valgrind-demo.sh runs them under memcheck with it).
# TANDREL_PYTHON_WHEEL, when set, names a Linux wheel that the Python day
# installs instead of the source folder; its tests then run with neither
# LD_LIBRARY_PATH nor TANDREL_LIBRARY, on the library inside the wheel
# (scripts/test-wheels.sh). PREFIX still provides the service.
# TANDREL_NUGET_PACKAGE, when set, names the NuGet package (.nupkg): the C#
# day's Mono programs are then built against its net462 assembly and run on
# its Linux library, and the xunit tests of tests/bindings/dotnet run on
# dotnet test with the package restored from a folder feed
# (scripts/test-nuget.sh); without it, the wrapper's sources are compiled
# with mcs and run on PREFIX's library. TANDREL_NUGET_FEED names a folder
# whose .nupkg files (Tandrel.Extensions.Logging and its dependency) join
# the xunit tests' feed.
#
# Runs inside a private user and network namespace (the caller starts it with
# unshare): the service listens on 127.0.0.1:443 of that namespace only,
# with a throwaway authority trusted through SSL_CERT_FILE.
set -euo pipefail

prefix=$(realpath "$1")
out=$(realpath -m "$2")
shift 2
languages=("$@")
[ ${#languages[@]} -gt 0 ] || languages=(csharp pascal-delphi pascal-unicode python)
repo=$(cd "$(dirname "$0")/../.." && pwd)
wheel=${TANDREL_PYTHON_WHEEL:+$(realpath "$TANDREL_PYTHON_WHEEL")}
nupkg=${TANDREL_NUGET_PACKAGE:+$(realpath "$TANDREL_NUGET_PACKAGE")}
read -r -a wrap <<<"${TANDREL_WRAP:-}"
lib="$prefix/lib"
[ -f "$lib/libTandrel.so" ] || lib=$(dirname "$(find "$prefix" -name 'libTandrel.so' | head -n 1)")
work="$out/work"
rm -rf "$out"
mkdir -p "$work"
fail() { printf 'BINDINGS DAY FAILED: %s\n' "$1" >&2; exit 1; }

source "$repo/tests/bindings/service.sh"
start_service "$prefix" "$work" || fail "the service did not start"

export LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
# Each day places two orders for its patient that stay in the service's
# store: the name there, exactly as sent, shows the text went out as UTF-8.
# The {$mode delphi} day is a CP1252 program: its patient, password and
# folder are what that code page can hold, and the service must still have
# them as UTF-8 (Müller: 4D C3 BC 6C 6C 65 72).
patient='Zoë Łukasiewicz-Müller 李'
cp1252_patient='Müller'
days_done=0
cp1252_days_done=0
stored_names() {
  local stored cp1252_stored
  stored=$(sqlite3 "$work/service.db" "select count(*) from orders where patient_name = '$patient'")
  [ "$stored" -eq $((2 * days_done)) ] ||
    fail "after $days_done day(s) the service stores '$patient' in $stored orders, not $((2 * days_done))"
  cp1252_stored=$(sqlite3 "$work/service.db" \
    "select count(*) from orders where hex(patient_name) = '4DC3BC6C6C6572'")
  [ "$cp1252_stored" -eq $((2 * cp1252_days_done)) ] ||
    fail "after $cp1252_days_done CP1252 day(s) the service stores '$cp1252_patient' as UTF-8 in $cp1252_stored orders, not $((2 * cp1252_days_done))"
  echo "the service stores '$patient' exactly, in $stored orders, and '$cp1252_patient' in $cp1252_stored"
}
# Runs one day in a working directory of its own (the pool's orders.db goes
# there), its reports into a folder named in two scripts (in CP1252 days, in
# one), and checks that they landed there.
day() {  # name command...
  local name=$1
  shift
  local dir="$work/$name" folder="$work/$name/Résultats 检查" account=("$user" "$password") letters=()
  if [ "$name" = pascal-delphi ]; then
    folder="$work/$name/Résultats"
    account=("$cp1252_user" "$cp1252_password")
    letters=("$bio_letters")
  fi
  mkdir -p "$folder"
  printf '\n== %s\n' "$name"
  # Kept in a file as well: what reached the day's own standard output and
  # error is checked afterwards.
  local status=0
  (cd "$dir" && "$@" "${account[@]}" localhost "$folder" "$bio_bytes" "${letters[@]}") \
    >"$dir/day.out" 2>&1 || status=$?
  cat "$dir/day.out"
  [ "$status" = 0 ] || fail "the $name day exited with status $status"
  compgen -G "$folder/report#*.pdf" >/dev/null || fail "the $name day left no report in $folder"
  if [ "$name" = pascal-delphi ]; then
    cp1252_days_done=$((cp1252_days_done + 1))
  else
    days_done=$((days_done + 1))
  fi
  stored_names
}

# The xunit tests of tests/bindings/dotnet on dotnet test, restored from a
# folder feed that holds only the package (and the machine's folder of
# NuGet packages for xunit): its Linux library comes from the package's
# runtimes/ folder, which the tests check.
xunit_day() {
  local project="$work/xunit" folder="$work/xunit-day/Résultats 检查"
  mkdir -p "$folder"
  cp -r "$repo/tests/bindings/dotnet" "$project"
  mkdir -p "$project/feed"
  cp "$nupkg" "$project/feed/"
  [ -z "${TANDREL_NUGET_FEED:-}" ] || cp "$TANDREL_NUGET_FEED"/*.nupkg "$project/feed/"
  printf '\n== csharp xunit (dotnet test)\n'
  (cd "$work/xunit-day" && env -u LD_LIBRARY_PATH DOTNET_CLI_HOME="$work/dotnet-home" \
    DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 DOTNET_NOLOGO=1 \
    "TANDREL_TEST_USER=$user" "TANDREL_TEST_PASSWORD=$password" TANDREL_TEST_HOST=localhost \
    "TANDREL_TEST_FOLDER=$folder" "TANDREL_TEST_CATALOGUE_BYTES=$bio_bytes" \
    "TANDREL_TEST_PACKAGE_LIBRARY=$work/dotnet/package/runtimes/linux-x64/native/libTandrel.so" \
    dotnet test "$project/Tandrel.Package.Tests.csproj" --nologo --disable-build-servers \
    "-p:TandrelPackages=$project/packages" --logger "console;verbosity=normal") ||
    fail "the xunit day exited with status $?"
  compgen -G "$folder/report#*.pdf" >/dev/null || fail "the xunit day left no report in $folder"
  days_done=$((days_done + 1))
  stored_names
}

for language in "${languages[@]}"; do
  case $language in
    csharp)
      build="$work/dotnet"
      mkdir -p "$build"
      if [ -n "$nupkg" ]; then
        # From the package, as its users get it: Mono programs compiled
        # against its net462 assembly, with the assembly and the Linux
        # library copied beside them, and nothing else leading to a library.
        unzip -q "$nupkg" -d "$build/package"
        cp "$build/package/lib/net462/Tandrel.Net.dll" "$build/package/runtimes/linux-x64/native/libTandrel.so" "$build/"
        csharp_env=(env -u LD_LIBRARY_PATH)
      else
        mcs -nologo -warnaserror -langversion:7 -target:library -unsafe -optimize+ -out:"$build/Tandrel.Net.dll" \
          "$repo/bindings/dotnet/Tandrel.cs" "$repo/bindings/dotnet/NativeLoader.cs" \
          "$repo/bindings/dotnet/TandrelSession.cs"
        csharp_env=(env)
      fi
      mcs -nologo -warnaserror -langversion:7 -r:"$build/Tandrel.Net.dll" -out:"$build/Day.exe" "$repo/bindings/dotnet/Day.cs"
      mcs -nologo -warnaserror -langversion:7 -r:"$build/Tandrel.Net.dll" -out:"$build/TextTest.exe" \
        "$repo/bindings/dotnet/TextTest.cs"
      printf '\n== csharp texts\n'
      "${csharp_env[@]}" mono "$build/TextTest.exe" || fail "the C# text reader read a text wrong"
      day csharp "${csharp_env[@]}" "${wrap[@]}" mono "$build/Day.exe"
      # The wrapper keeps the library quiet unless asked: of the library's
      # lines, only the one the day asked the console for.
      library_lines=$(grep -E '^(Try to get|Create thread!|Number of folders|Start waiting|End waiting|Thread terminated!|PrivateVexal::)' \
        "$work/csharp/day.out" || true)
      [ "$library_lines" = "Try to get 4 foldernos" ] ||
        fail "the C# day's output holds the library's lines: ${library_lines:-none, not even the one asked for}"
      [ -z "$nupkg" ] || xunit_day
      ;;
    pascal-delphi | pascal-unicode)
      mode=delphi
      [ "$language" = pascal-unicode ] && mode=delphiunicode
      build="$work/$language-build"
      mkdir -p "$build"
      fpc -M"$mode" -vew -Sew -Fu"$repo/bindings/pascal" -FU"$build" -Fl"$lib" \
        -o"$build/day" "$repo/bindings/pascal/day.pas" >"$build/fpc.log" ||
        { cat "$build/fpc.log"; fail "fpc -M$mode did not compile the Pascal day"; }
      day "$language" "${wrap[@]}" "$build/day"
      ;;
    python)
      # What a user does on Debian: a virtual environment that sees the
      # system's packages (pytest), and the wrapper installed into it by pip
      # without reaching any package index: from the source folder, using
      # the library of PREFIX, or from the wheel, which brings its own.
      venv="$work/venv"
      /usr/bin/python3 -m venv --system-site-packages "$venv"
      if [ -n "$wheel" ]; then
        "$venv/bin/pip" install --no-index --quiet "$wheel"
        platlib=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
        library_file="$platlib/tandrel/libTandrel.so.1"
        [ -f "$library_file" ] || fail "the wheel put no library at $library_file"
        # Nothing but the wheel itself may lead to a library.
        python_env=(env -u LD_LIBRARY_PATH -u TANDREL_LIBRARY)
      else
        # From a copy: the build leaves its files beside the sources.
        cp -r "$repo/bindings/python" "$work/python-src"
        "$venv/bin/pip" install --no-index --no-build-isolation --quiet "$work/python-src"
        library_file="$lib/libTandrel.so.1"
        python_env=(env)
      fi
      mkdir -p "$work/python"
      # The tests check that the package mapped exactly TANDREL_TEST_LIBRARY_FILE.
      (cd "$work/python" && "${python_env[@]}" PYTHONDONTWRITEBYTECODE=1 "TANDREL_TEST_USER=$user" \
        "TANDREL_TEST_PASSWORD=$password" TANDREL_TEST_HOST=localhost \
        "TANDREL_TEST_CATALOGUE_BYTES=$bio_bytes" "TANDREL_TEST_LIBRARY_FILE=$library_file" \
        "$venv/bin/python" -m pytest -q -p no:cacheprovider "$repo/bindings/python/tests") ||
        fail "the Python day exited with status $?"
      days_done=$((days_done + 1))
      stored_names
      ;;
    *) fail "no day for '$language'" ;;
  esac
done

stop_service || fail "the service log holds the password"
printf '\nBINDINGS DAYS OK: %s\n' "${languages[*]}"
