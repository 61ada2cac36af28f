#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The demo's working day with every run of the client, of the example
# callers and of the substitute service under valgrind's memcheck. Builds a
# Debug build without sanitizers (valgrind cannot run sanitized binaries),
# installs it, walks the day in a private network namespace, then reads each
# process's memcheck report and fails unless every one shows no error and
# nothing definitely lost.
# Usage: scripts/valgrind-demo.sh   (BUILD_ROOT as for scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=$(realpath -m "${BUILD_ROOT:-build}/valgrind")
out="$build/day"
logs="$out/memcheck"
echo "Building (Debug, no sanitizers) and installing into $build/install ..."
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTANDREL_SANITIZE= \
  -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" >/dev/null
cmake --install "$build" --prefix "$build/install" >/dev/null
rm -rf "$logs"
mkdir -p "$logs"

# One report per process; a definite leak counts as an error, so the client's
# exit status already fails the day's step that leaked.
export TANDREL_WRAP="valgrind --leak-check=full --errors-for-leak-kinds=definite \
--error-exitcode=1 --log-file=$logs/%p.log"
TANDREL_CXX_CALLER="$build/examples/tandrel_cxx_caller" TANDREL_C_CALLER="$build/examples/tandrel_c_caller" \
  unshare --user --map-root-user --net scripts/demo-day.sh "$build/install" "$out"

# The C# and Pascal wrappers' days, each day program under memcheck. Mono
# itself leaves blocks behind that are none of the library's business, so a
# wrapper's report is held to what touches the library: no error with a
# frame in libTandrel (a text leaked, read after release, released twice),
# and no invalid free anywhere (the Pascal day: no error at all). Mono closes the library before the leak
# check, so the library's debug information is kept to name its frames: a
# frame in one of its C++ sources (file.cpp:N) marks it, as no other C++
# code with sources runs in these processes. What the library keeps for the
# whole process would look lost once Mono has unloaded it: the suppressions
# name it.
wrapper_logs="$build/bindings-memcheck"
rm -rf "$wrapper_logs"
mkdir -p "$wrapper_logs"
TANDREL_WRAP="valgrind --leak-check=full --errors-for-leak-kinds=definite --num-callers=40 \
--keep-debuginfo=yes --suppressions=$PWD/tests/bindings/unloaded-library.supp \
--log-file=$wrapper_logs/%p.log" \
  unshare --user --map-root-user --net tests/bindings/days.sh "$build/install" "$build/bindings-day" \
  csharp pascal-delphi

printf '\n== memcheck, one line per process\n'
failed=0
count=0
for log in "$logs"/*.log; do
  count=$((count + 1))
  command=$(sed -n 's/^==[0-9]*== Command: //p' "$log" | head -n 1)
  errors=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -n 1)
  definitely=$(sed -n 's/^==[0-9]*==  *definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -n 1)
  possibly=$(sed -n 's/^==[0-9]*==  *possibly lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -n 1)
  # "All heap blocks were freed" replaces the leak lines when nothing is left.
  grep -q 'All heap blocks were freed' "$log" && definitely=0 possibly=0
  program=${command%% *}
  printf '%s errors, %s bytes definitely lost, %s possibly lost: %s%s\n' \
    "${errors:-?}" "${definitely:-?}" "${possibly:-?}" "${program##*/}" "${command#"$program"}"
  if [ "${errors:-x}" != 0 ] || [ "${definitely:-x}" != 0 ]; then
    failed=1
    echo "  see $log"
  fi
done
[ "$count" -gt 0 ] || { echo "no memcheck reports were written" >&2; exit 1; }

printf '\n== memcheck of the wrapper days, what touches the library\n'
wrappers=0
for log in "$wrapper_logs"/*.log; do
  [ -f "$log" ] || continue
  wrappers=$((wrappers + 1))
  command=$(sed -n 's/^==[0-9]*== Command: //p' "$log" | head -n 1)
  # One record per blank-line-separated block of the report.
  read -r ours invalid_frees < <(awk '
    /^==[0-9]+== *$/ { if (block ~ /libTandrel|\.cpp:[0-9]+\)/ &&
                           block ~ /definitely lost|Invalid|uninitialised|Mismatched/) ours++
                       if (block ~ /Invalid free|Mismatched free/) frees++
                       block = ""; next }
    { block = block "\n" $0 }
    END { print ours + 0, frees + 0 }' "$log")
  # Free Pascal's run-time leaves nothing behind: its day is held to every
  # error, as the C processes above are.
  all=0
  [ "${command%% *}" = mono ] ||
    all=$(sed -n 's/^==[0-9]*== ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -n 1)
  printf '%s errors touching libTandrel, %s invalid frees, %s errors in all: %s\n' \
    "$ours" "$invalid_frees" "${all:-?}" "${command%% *}"
  if [ "$ours" != 0 ] || [ "$invalid_frees" != 0 ] || [ "${all:-x}" != 0 ]; then
    failed=1
    echo "  see $log"
  fi
done
[ "$wrappers" -eq 2 ] || { echo "expected 2 wrapper reports (C#, Pascal), found $wrappers" >&2; exit 1; }
if [ "$failed" -ne 0 ]; then
  printf '\nMEMCHECK FAILED\n' >&2
  exit 1
fi
printf '\nMEMCHECK OK: %d processes, no error, nothing definitely lost; %d wrapper days clean where they touch the library\n' "$count" "$wrappers"
