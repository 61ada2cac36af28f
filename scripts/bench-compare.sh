#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Measures a change to the library in one run on one machine: builds the
# library of an earlier revision beside this tree's, then runs one benchmark
# TIMES times against each, alternating which goes first, and prints every
# table row of each run with the median figure of each side.
#
# Usage: scripts/bench-compare.sh REVISION BENCHMARK [TIMES [ARGS...]]
#   REVISION   the earlier revision (a commit, branch or tag)
#   BENCHMARK  a benchmark linked against the shared library: response_bench,
#              roundtrip_bench, slowlink_bench or sessions_bench (the others
#              link the library's objects in and cannot be switched)
#   TIMES      runs on each side (default 3); ARGS go to the benchmark
# The earlier library is taken through LD_LIBRARY_PATH, which wins over the
# benchmark's own run path; the benchmark itself is this tree's.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { sed -n '2,15p' "$0" >&2; exit 2; }
revision=$1
bench=$2
times=${3:-3}
shift $(($# < 3 ? $# : 3))
scripts/install-deps.sh

build=${BUILD_ROOT:-build}/bench
old=$(mktemp -d)
rows=$(mktemp)
trap 'rm -rf "$old" "$rows"' EXIT

mkdir "$old/src"
git archive "$revision" | tar -x -C "$old/src"
cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTANDREL_BUILD_TESTS=OFF -DTANDREL_BUILD_BENCHMARKS=OFF -DTANDREL_BUILD_DOCS=OFF >/dev/null
cmake --build "$old/build" -j "$(nproc)" --target tandrel >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTANDREL_BUILD_TESTS=ON -DTANDREL_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tandrel "$bench" >/dev/null
exe=$(find "$build/bench" -name "$bench" -type f -perm -u+x | head -1)
[ -n "$exe" ] || { echo "no benchmark $bench under $build/bench" >&2; exit 1; }

run() {  # side, run number, the benchmark's arguments
  local side=$1 round=$2 library=$PWD/$build/src
  shift 2
  [ "$side" = old ] && library=$old/build/src
  echo "=== $bench, $side library, run $round" >&2
  LD_LIBRARY_PATH=$library "$exe" "$@" 2>&1 | sed -n $'s/.*\\(TABLE\t\\)/\\1/p' |
    sed "s/^TABLE/$side\t$round/" >>"$rows"
}
for i in $(seq "$times"); do
  if [ $((i % 2)) -eq 1 ]; then run old "$i" "$@"; run new "$i" "$@"; else run new "$i" "$@"; run old "$i" "$@"; fi
done

echo "=== $bench: $revision (old) against this tree (new), $times runs each"
# Per row (its name and reference): each run's figure and its ratio to the
# reference measured in the same run, then each side's medians. On a busy
# machine the ratios are the figures to compare: the reference moves with
# the machine, the ratio much less.
awk -F '\t' '
  { key = $3 " | " substr($5, 1, index($5, ":") - 1)
    split($4, f, " "); figures[key, $1] = figures[key, $1] " " f[1] " (" $6 ")"
    n[key, $1]++; v[key, $1, n[key, $1]] = f[1]; r[key, $1, n[key, $1]] = $6; unit[key] = f[2]
    if (!(key in seen)) { seen[key] = 1; order[++keys] = key } }
  function median(k, s, x,   m, i, j, t, a) {
    m = n[k, s]
    for (i = 1; i <= m; i++) a[i] = (x ? r[k, s, i] : v[k, s, i]) + 0
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
  END {
    for (i = 1; i <= keys; i++) {
      k = order[i]
      printf "%s  (figure, in brackets its ratio to the reference)\n", k
      printf "  old:%s  medians %g %s, ratio %.2f\n", figures[k, "old"], median(k, "old", 0), unit[k], median(k, "old", 1)
      printf "  new:%s  medians %g %s, ratio %.2f\n", figures[k, "new"], median(k, "new", 0), unit[k], median(k, "new", 1) } }' "$rows"
