#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Checks the bindings' declarations against the library (a wrong one is
# found only when it is called, if at all): every export of the list (except
# the two that speak C++ types) is declared once in bindings/dotnet/Tandrel.cs,
# once in bindings/pascal/Tandrel.pas and once in the prototype table of the
# Python package (bindings/python/src/tandrel/_native.py), under its exact
# name, with as many arguments as its prototype in tandrel.h, and nothing
# else is declared; and the C# and Delphi ones are declared with the C
# calling convention (cdecl), which 32-bit Windows does not take for granted.
# Prints each mismatch and exits 1 if there is one.
# Usage: check-bindings.sh [HEADER EXPORTS CS PAS PY]   (default: this checkout's)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
header=${1:-$repo/include/tandrel.h}
exports=${2:-$repo/tests/api/exported_symbols.txt}
cs=${3:-$repo/bindings/dotnet/Tandrel.cs}
pas=${4:-$repo/bindings/pascal/Tandrel.pas}
py=${5:-$repo/bindings/python/src/tandrel/_native.py}

# Exports that take or give std::vector or std::string: no C# or Delphi
# program can call them, so the bindings leave them out on purpose and
# declare their C twins (GetPrintResultAllC, SendClientInfoC) instead.
cpp_only=(GetPrintResultAll SendClientInfo)

# Each reader prints "name count" lines, one per declaration found.

# The prototypes: "TANDREL_API <type> <name>(<parameters>);" with comments
# and preprocessor lines dropped.
prototypes() {
  grep -v '^[[:space:]]*#' "$1" | sed 's://.*$::' | tr '\n' ' ' |
    grep -oE 'TANDREL_API [^;{]*\)[[:space:]]*;' |
    sed -E 's/^TANDREL_API [^(]*[^A-Za-z0-9_]([A-Za-z0-9_]+)[[:space:]]*\((.*)\)[[:space:]]*;$/\1 \2/' |
    count_c_like
}

# "name a, b, c" -> "name 3"; nothing or "void" between the parentheses is 0.
count_c_like() {
  awk '{
    name = $1; $1 = ""; params = $0
    gsub(/^[ \t]+|[ \t]+$/, "", params)
    if (params == "" || params == "void") n = 0
    else n = gsub(/,/, ",", params) + 1
    print name, n
  }'
}

# C#: "static extern <type> <name>(<parameters>);" with comments and
# attributes ([DllImport(...)], [MarshalAs(...)]) dropped.
csharp() {
  sed 's://.*$::' "$1" | tr '\n' ' ' | sed -E 's/\[[^]]*\]//g' |
    grep -oE 'static[[:space:]]+extern[[:space:]]+[^;]*\)[[:space:]]*;' |
    sed -E 's/^static[[:space:]]+extern[[:space:]]+[^(]*[^A-Za-z0-9_]([A-Za-z0-9_]+)[[:space:]]*\((.*)\)[[:space:]]*;$/\1 \2/' |
    count_c_like
}

# How many C# declarations name the C calling convention: the attribute
# "[DllImport(..., CallingConvention = CallingConvention.Cdecl)]" right
# before "static extern" (public, or private behind a public method of the
# same name that encodes the texts), comments dropped. Without it .NET calls with the
# platform's default, stdcall on 32-bit Windows, and every call corrupts the
# stack there.
csharp_cdecl() {
  sed 's://.*$::' "$1" | tr '\n' ' ' |
    grep -oE '\[DllImport\([^]]*CallingConvention[[:space:]]*=[[:space:]]*CallingConvention\.Cdecl[^]]*\)\][[:space:]]*((public|private|internal)[[:space:]]+)?static[[:space:]]+extern' |
    wc -l
}

# Delphi: "function|procedure <name>(<groups>)...; cdecl; external ...;",
# where a group "a, b: Type" holds two arguments, with comments dropped. A
# declaration without cdecl (Delphi's default is register) is not one.
delphi() {
  sed -e 's://.*$::' "$1" | tr '\n' ' ' | sed -E 's/\{[^}]*\}//g' |
    grep -oiE '(function|procedure)[[:space:]]+[A-Za-z0-9_]+[[:space:]]*(\([^)]*\))?[^;]*;[[:space:]]*cdecl;[[:space:]]*external[^;]*;' |
    sed -E 's/^[A-Za-z]+[[:space:]]+([A-Za-z0-9_]+)[[:space:]]*(\(([^)]*)\))?.*$/\1 \3/' |
    awk '{
      name = $1; $1 = ""; params = $0
      n = 0
      groups = split(params, group, ";")
      for (g = 1; g <= groups; g++) {
        names = group[g]
        sub(/:.*/, "", names)
        gsub(/^[ \t]*((const|var|out)[ \t]+)?|[ \t]+$/, "", names)
        if (names != "") n += gsub(/,/, ",", names) + 1
      }
      print name, n
    }'
}

# Python: the entries `"name": (restype, [arg, ...]),` of the _PROTOTYPES
# table, one a line.
python_table() {
  sed -n '/^_PROTOTYPES = {/,/^}/p' "$1" |
    sed -nE 's/^[[:space:]]*"([A-Za-z0-9_]+)":[[:space:]]*\(.*\[(.*)\]\),?[[:space:]]*$/\1 \2/p' |
    count_c_like
}

failed=0
problem() { echo "check-bindings: $*" >&2; failed=1; }

declare -A arity
mapfile -t listed < <(sed -E 's/\(.*//' "$exports" | grep -v '^[[:space:]]*$')
while read -r name count; do
  [ -n "${arity[$name]:-}" ] && [ "${arity[$name]}" != "$count" ] &&
    problem "tandrel.h declares $name twice, with different arguments"
  arity[$name]=$count
done < <(prototypes "$header")

declare -A wanted
for name in "${listed[@]}"; do
  [ -n "${arity[$name]:-}" ] || { problem "$name is exported but has no prototype in tandrel.h"; continue; }
  wanted[$name]=${arity[$name]}
done
for name in "${cpp_only[@]}"; do
  [ -n "${wanted[$name]:-}" ] || problem "$name is listed as C++-only but is not exported"
  unset "wanted[$name]"
done

check() {  # language file reader
  local language=$1 file=$2 reader=$3
  local -A seen=()
  local name count
  while read -r name count; do
    if [ -n "${seen[$name]:-}" ]; then
      problem "$language declares $name twice ($file)"
    elif [ -z "${wanted[$name]:-}" ]; then
      problem "$language declares $name, which is not an export it can call ($file)"
    elif [ "${wanted[$name]}" != "$count" ]; then
      problem "$language declares $name with $count arguments, tandrel.h with ${wanted[$name]} ($file)"
    fi
    seen[$name]=1
  done < <("$reader" "$file")
  for name in "${!wanted[@]}"; do
    [ -n "${seen[$name]:-}" ] || problem "$language does not declare $name ($file)"
  done
}
check "C#" "$cs" csharp
check "Delphi" "$pas" delphi
check "Python" "$py" python_table
declared=$(csharp "$cs" | wc -l)
with_cdecl=$(csharp_cdecl "$cs")
[ "$with_cdecl" -eq "$declared" ] ||
  problem "C# declares $with_cdecl of $declared functions with CallingConvention.Cdecl ($cs)"

[ "$failed" -eq 0 ] || exit 1
echo "check-bindings: C#, Delphi and Python declare the ${#wanted[@]} exports callers of any language can call," \
  "left out on purpose: ${cpp_only[*]}"
