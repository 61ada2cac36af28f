#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Builds the fuzz targets in fuzz/ with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, the library's objects included) and runs each
# for SECONDS (default 30) on a copy of its seed corpus in fuzz/corpus/; the
# committed corpus is never changed. Prints one summary line per target and
# exits non-zero when any target crashed, broke an invariant, hung or ran out
# of memory. The input that did it is kept under <build>/fuzz/artifacts/.
#
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds=${1:-30}
case "$seconds" in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
build=${BUILD_ROOT:-build}/fuzz
targets=(response_reader login_cookie base64_decode all_reports)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTANDREL_BUILD_FUZZERS=ON -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$(nproc)" --target fuzzers

status=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/run/$target"
  artifacts="$build/artifacts/$target/"
  log="$build/run/$target.log"
  rm -rf "$corpus" "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$target"/* "$corpus"/
  echo "=== $target: ${seconds}s"
  # A unit that takes 10 seconds is a hang; every failure aborts at once.
  result=ok
  if ! ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1; then
    result="FAILED ($(ls "$artifacts" 2>/dev/null | head -1 | sed "s|^|$artifacts|"))"
    status=1
    tail -n 60 "$log" >&2
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  summary+=("fuzz $target: ${executions:-?} executions in ${seconds}s, $result")
done

printf '%s\n' "${summary[@]}"
exit "$status"
