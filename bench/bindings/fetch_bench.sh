#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The wrappers against the C call: the 50 MB "bio" catalogue of the
# substitute service fetched through the C export, the C# wrapper (Mono) and
# the Python wrapper, each as a string and as bytes, in rounds that take
# turns (C, C#, Python, C, ...) so that all meet the same machine; each
# fetch is timed inside its own program, and the medians are compared.
# Prints each language's times, then TABLE rows for scripts/bench.sh's
# table, per wrapper: its bytes (a C# Stream over the library's memory,
# Python bytes) against the C call, goal 1.2; its string against the C call
# plus the language's own decode of the same bytes (Encoding.UTF8.GetString,
# bytes.decode), goal 1.1: what no wrapper can do better than once it
# builds a string.
# Fetch.cs prints three columns (string, bytes, decode); fetch.py with
# FETCH_FORM=bytes prints two (bytes, decode).
#
# Usage: fetch_bench.sh PREFIX OUTDIR [ROUNDS [FETCHES]]   (default 3 rounds
#   of 3 fetches per language)
# Runs inside a private user and network namespace (scripts/bench.sh starts
# it with unshare).
set -euo pipefail
prefix=$(realpath "$1")
out=$(realpath -m "$2")
rounds=${3:-3}
fetches=${4:-3}
repo=$(cd "$(dirname "$0")/../.." && pwd)
here="$repo/bench/bindings"
work="$out/work"
rm -rf "$out"
mkdir -p "$work"
lib=$(dirname "$(find "$prefix" -name 'libTandrel.so' | head -n 1)")
export LD_LIBRARY_PATH="$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

cc -O2 -std=c99 -D_POSIX_C_SOURCE=200809L -Wall -Wextra -Werror -I"$prefix/include" "$here/fetch.c" -L"$lib" -lTandrel -o "$work/fetch"
mcs -nologo -langversion:7 -target:library -unsafe -optimize+ -out:"$work/Tandrel.Net.dll" \
  "$repo/bindings/dotnet/Tandrel.cs" "$repo/bindings/dotnet/NativeLoader.cs" "$repo/bindings/dotnet/TandrelSession.cs"
mcs -nologo -langversion:7 -optimize+ -r:"$work/Tandrel.Net.dll" -out:"$work/Fetch.exe" "$here/Fetch.cs"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
cp -r "$repo/bindings/python" "$work/python-src"  # the build writes beside the sources
"$work/venv/bin/pip" install --no-index --no-build-isolation --quiet "$work/python-src"

source "$repo/tests/bindings/service.sh"
start_service "$prefix" "$work"

declare -A command=(
  [c]="$work/fetch"
  [csharp]="mono $work/Fetch.exe"
  [python]="$work/venv/bin/python $here/fetch.py"
  [python_bytes]="env FETCH_FORM=bytes $work/venv/bin/python $here/fetch.py"
)
for round in $(seq "$rounds"); do
  for language in c csharp python python_bytes; do
    # shellcheck disable=SC2086
    (cd "$work" && ${command[$language]} "$user" "$password" localhost "$fetches") \
      >>"$work/$language.ms" 2>"$work/$language.err" ||
      { cat "$work/$language.err"; echo "the $language fetch failed in round $round" >&2; exit 1; }
  done
done
stop_service
# Fetch.cs's columns: the string fetch (csharp.ms's first column, which the
# median below reads), the bytes fetch and the decode of those bytes; the
# Python bytes lines carry the decode's time beside the fetch's.
awk '{ print $2 }' "$work/csharp.ms" >"$work/csharp-bytes.ms"
awk '{ print $3 }' "$work/csharp.ms" >"$work/csharp-decode.ms"
awk '{ print $2 }' "$work/python_bytes.ms" >"$work/python_decode.ms"
awk '{ print $1 }' "$work/python_bytes.ms" >"$work/python_bytes.fetch.ms"
mv "$work/python_bytes.fetch.ms" "$work/python_bytes.ms"

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
c=$(median "$work/c.ms")
echo "GetDictionary of a $bio_bytes-byte catalogue, $rounds rounds of $fetches fetches, milliseconds:"
for language in c csharp csharp-bytes csharp-decode python python_bytes python_decode; do
  printf '  %-13s median %9.1f   all: %s\n' "$language" "$(median "$work/$language.ms")" \
    "$(awk '{ printf "%s ", $1 }' "$work/$language.ms")"
done
# rows NAME BYTES-NAME BYTES STRING-NAME STRING DECODE-NAME DECODE
rows() {
  awk -v name="$1" -v bn="$2" -v b="$3" -v sn="$4" -v s="$5" -v dn="$6" -v d="$7" -v r="$c" 'BEGIN {
    ratio = b / r
    printf "TABLE\t%s: 50 MB catalogue as %s\t%.3f ms\tC call: %.3f ms\t%.2f\t<= 1.20 %s\n",
      name, bn, b, r, ratio, ratio <= 1.2 ? "met" : "MISSED"
    ratio = s / (r + d)
    printf "TABLE\t%s: 50 MB catalogue as %s\t%.3f ms\tC call + %s: %.3f ms\t%.2f\t<= 1.10 %s\n",
      name, sn, s, dn, r + d, ratio, ratio <= 1.1 ? "met" : "MISSED"
  }'
}
rows "C# wrapper" "a Stream" "$(median "$work/csharp-bytes.ms")" "a string" \
  "$(median "$work/csharp.ms")" "Encoding.UTF8.GetString" "$(median "$work/csharp-decode.ms")"
rows "Python wrapper" "bytes" "$(median "$work/python_bytes.ms")" "a str" \
  "$(median "$work/python.ms")" "bytes.decode" "$(median "$work/python_decode.ms")"
