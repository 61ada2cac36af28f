#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Builds the library and its benchmarks in Release mode and runs every
# benchmark: each executable named *_bench in a folder under build/bench/bench.
# Each one runs in a private user and network namespace of its own, so nothing
# needs a free port; each prints its own figures against a reference measured
# in the same run. Extra arguments are passed to every benchmark. Then the C#
# and Python wrappers fetch a 50 MB catalogue against the C call
# (bench/bindings/fetch_bench.sh).
# In the closing table the ratio is always figure / reference; its goal says
# which way it must lie: "<=" where less is better (time, memory), ">=" where
# more is better (requests per second).
# Exits non-zero if any benchmark fails to run (not if a figure misses a goal:
# that is for the reader of the output to judge).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${BUILD_ROOT:-build}/bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTANDREL_BUILD_TESTS=ON -DTANDREL_BUILD_BENCHMARKS=ON
# The benchmarks, and what the wrappers' row installs beside the library.
cmake --build "$build" -j "$(nproc)" --target benchmarks tandrel_cli tandrel-lab-service docs

status=0
found=0
rows=$(mktemp)
log=$(mktemp)
trap 'rm -f "$rows" "$log"' EXIT
for exe in "$build"/bench/*/*_bench; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  found=1
  echo "=== $(basename "$exe")"
  if ! "$exe" "$@" >"$log" 2>&1; then
    echo "=== $(basename "$exe") FAILED" >&2
    status=1
  fi
  # Each benchmark's own report, then its summary rows kept for the table.
  # (a row may follow a terminal colour code that a benchmark left on the line)
  grep -v $'TABLE\t' "$log" || true
  sed -n $'s/.*\\(TABLE\t\\)/\\1/p' "$log" >>"$rows"
  echo
done
# The C# and Python wrappers against the C call, on an installed copy of
# this build: the library's own 50 MB fetch, then each wrapper's string.
echo "=== wrappers (bench/bindings/fetch_bench.sh)"
cmake --install "$build" --prefix "$build/install" >/dev/null
if ! unshare --user --map-root-user --net bench/bindings/fetch_bench.sh "$build/install" \
  "$build/bindings" >"$log" 2>&1; then
  echo "=== wrappers FAILED" >&2
  status=1
fi
grep -v $'TABLE\t' "$log" || true
sed -n $'s/.*\\(TABLE\t\\)/\\1/p' "$log" >>"$rows"
echo

if [ "$found" -eq 0 ]; then
  echo "no benchmarks found under $build/bench" >&2
  exit 1
fi

echo "=== every benchmark against its reference, measured in this run"
awk -F '\t' '
  BEGIN { printf "%-40s %-14s %-40s %7s  %s\n", "benchmark", "figure", "reference", "ratio", "goal" }
  { printf "%-40s %-14s %-40s %7s  %s\n", $2, $3, $4, $5, $6 }' "$rows"
exit "$status"
