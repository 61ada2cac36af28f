#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The wrappers against the C call: the 50 MB "bio" catalogue of the
# substitute service fetched through the C export, the C# wrapper (Mono) and
# the Python wrapper, in rounds that take turns (C, C#, Python, C, ...) so
# that all three meet the same machine; each fetch is timed inside its own
# program, and the medians are compared. Prints each language's times, then
# TABLE rows for scripts/bench.sh's table: the Python wrapper (figure / C
# reference, goal 1.3); the C# wrapper's bytes (DictionaryBytes) against
# the C call, goal 1.2, and its string against the C call plus .NET's own
# Encoding.UTF8.GetString of the same bytes, goal 1.1 (what no wrapper can
# do better than, once it builds a string). Fetch.cs prints three columns:
# string, bytes, decode.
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
)
for round in $(seq "$rounds"); do
  for language in c csharp python; do
    # shellcheck disable=SC2086
    (cd "$work" && ${command[$language]} "$user" "$password" localhost "$fetches") \
      >>"$work/$language.ms" 2>"$work/$language.err" ||
      { cat "$work/$language.err"; echo "the $language fetch failed in round $round" >&2; exit 1; }
  done
done
stop_service
# Fetch.cs's columns: the string fetch (csharp.ms's first column, which the
# median below reads), the bytes fetch and the decode of those bytes.
awk '{ print $2 }' "$work/csharp.ms" >"$work/csharp-bytes.ms"
awk '{ print $3 }' "$work/csharp.ms" >"$work/csharp-decode.ms"

median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
c=$(median "$work/c.ms")
echo "GetDictionary of a $bio_bytes-byte catalogue, $rounds rounds of $fetches fetches, milliseconds:"
for language in c csharp csharp-bytes csharp-decode python; do
  printf '  %-13s median %9.1f   all: %s\n' "$language" "$(median "$work/$language.ms")" \
    "$(awk '{ printf "%s ", $1 }' "$work/$language.ms")"
done
cs_string=$(median "$work/csharp.ms")
cs_bytes=$(median "$work/csharp-bytes.ms")
cs_decode=$(median "$work/csharp-decode.ms")
awk -v b="$cs_bytes" -v s="$cs_string" -v d="$cs_decode" -v r="$c" 'BEGIN {
  ratio = b / r
  printf "TABLE\tC# wrapper: 50 MB catalogue as byte[]\t%.3f ms\tC call: %.3f ms\t%.2f\t<= 1.20 %s\n",
    b, r, ratio, ratio <= 1.2 ? "met" : "MISSED"
  ratio = s / (r + d)
  printf "TABLE\tC# wrapper: 50 MB catalogue as a string\t%.3f ms\tC call + Encoding.UTF8.GetString: %.3f ms\t%.2f\t<= 1.10 %s\n",
    s, r + d, ratio, ratio <= 1.1 ? "met" : "MISSED"
}'
for language in python; do
  figure=$(median "$work/$language.ms")
  name="C# wrapper"
  [ "$language" = python ] && name="Python wrapper"
  awk -v name="$name" -v f="$figure" -v r="$c" 'BEGIN {
    ratio = f / r
    printf "TABLE\t%s: 50 MB catalogue as a string\t%.3f ms\tC call: %.3f ms\t%.2f\t<= 1.30 %s\n",
      name, f, r, ratio, ratio <= 1.3 ? "met" : "MISSED"
  }'
done
