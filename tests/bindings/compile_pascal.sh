#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# Compiles the Pascal units with Free Pascal in each of their string
# branches, warnings as errors, without linking (no library is needed):
#   unicode   {$mode delphiunicode}: UNICODE defined, string is UTF-16
#   ansi      {$mode delphi}: UNICODE undefined, string is AnsiString
#   delphi7   {$mode delphi} with FPC undefined: the branch Delphi 7 to 2007
#             compile (Free Pascal's RTL standing in for Delphi's)
#   objfpc    {$mode objfpc}: string is AnsiString through {$H+}
# and, for each Windows target whose Free Pascal units are installed, the
# unicode and ansi branches for it. Exits 1 at the first that fails, with
# the compiler's messages.
#
# Usage: compile_pascal.sh [FPC]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fpc=${1:-fpc}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
units=$repo/bindings/pascal

compile() {  # name unit fpc-options...
  local name=$1 unit=$2
  shift 2
  mkdir -p "$work/$name"
  if ! "$fpc" "$@" -vew -Sew -FU"$work/$name" -Fu"$units" "$units/$unit" >"$work/$name.log" 2>&1 ||
     [ -z "$(find "$work/$name" -iname "$(basename "$unit" .pas).ppu")" ]; then
    cat "$work/$name.log"
    echo "compile_pascal: the $name branch of $unit did not compile" >&2
    exit 1
  fi
  echo "ok   $name: $unit ($*)"
}

compile unicode TandrelSession.pas -Mdelphiunicode
compile ansi TandrelSession.pas -Mdelphi
compile delphi7 TandrelSession.pas -Mdelphi -uFPC
compile objfpc TandrelSession.pas -Mobjfpc
version=$("$fpc" -iV)
for target in win32:i386 win64:x86_64; do
  os=${target%%:*} cpu=${target##*:}
  if compgen -G "/usr/lib/*/fpc/$version/units/$cpu-$os/rtl/system.ppu" >/dev/null ||
     compgen -G "/usr/lib/fpc/$version/units/$cpu-$os/rtl/system.ppu" >/dev/null; then
    compile "unicode-$os" TandrelSession.pas -Mdelphiunicode -T"$os" -P"$cpu"
    compile "ansi-$os" TandrelSession.pas -Mdelphi -T"$os" -P"$cpu"
  else
    echo "--   $os: no Free Pascal units for $cpu-$os installed, not compiled"
  fi
done
