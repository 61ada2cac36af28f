#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# scripts/check-bindings.sh accepts the bindings as they are and refuses each
# kind of mismatch: every case below edits one copy of one file and expects
# the check to fail with the given complaint.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
check=$repo/scripts/check-bindings.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# run_case NAME EXPECTED-COMPLAINT [FILE SED-SCRIPT]...
# Each FILE (header, exports, cs, pas or py) is edited with its SED-SCRIPT; an
# empty EXPECTED-COMPLAINT means the check must pass.
run_case() {
  local name=$1 expected=$2
  shift 2
  cp "$repo/include/tandrel.h" "$work/header"
  cp "$repo/tests/api/exported_symbols.txt" "$work/exports"
  cp "$repo/bindings/dotnet/Tandrel.cs" "$work/cs"
  cp "$repo/bindings/pascal/Tandrel.pas" "$work/pas"
  cp "$repo/bindings/python/src/tandrel/_native.py" "$work/py"
  while [ $# -gt 0 ]; do
    local before
    before=$(cat "$work/$1")
    sed -i -E "$2" "$work/$1"
    [ "$(cat "$work/$1")" != "$before" ] || {
      echo "FAIL $name: the edit of $1 changed nothing"; failures=$((failures + 1)); return; }
    shift 2
  done
  local status=0 said
  said=$("$check" "$work/header" "$work/exports" "$work/cs" "$work/pas" "$work/py" 2>&1) || status=$?
  if [ -z "$expected" ]; then
    [ "$status" -eq 0 ] || { echo "FAIL $name: refused the bindings as they are:"; echo "$said";
                             failures=$((failures + 1)); return; }
  elif [ "$status" -eq 0 ] || ! grep -qF -- "$expected" <<<"$said"; then
    echo "FAIL $name: expected status 1 and \"$expected\", got status $status:"
    echo "$said"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

run_case "as they are" ""
run_case "C# lacks a declaration" 'C# does not declare GetPending' \
  cs '/public static extern IntPtr GetPending\(/d'
run_case "C# has an argument too many" 'C# declares GetNextOrder with 3 arguments, tandrel.h with 2' \
  cs 's/GetNextOrder\(IntPtr session, out int resultCode\)/GetNextOrder(IntPtr session, int extra, out int resultCode)/'
run_case "C# misspells a name" 'C# declares SetServiceHost, which is not an export' \
  cs 's/ setServiceHost\(/ SetServiceHost(/'
run_case "C# declares a C++-only export" 'C# declares GetPrintResultAll, which is not an export' \
  cs 's/ GetPrintResultAllC\(/ GetPrintResultAll(/'
run_case "C# declares one twice" 'C# declares logout twice' \
  cs 's/^(.*static extern void logout\(IntPtr session\);)$/\1 public static extern void logout(IntPtr session);/'
run_case "Delphi lacks a declaration" 'Delphi does not declare FreeString' \
  pas '/^procedure FreeString/d'
run_case "Delphi has an argument too few" 'Delphi declares setTimeouts with 1 arguments, tandrel.h with 2' \
  pas 's/function setTimeouts\(connectMs, stallMs: Integer\)/function setTimeouts(connectMs: Integer)/'
run_case "Delphi misspells a name" 'Delphi declares Login2, which is not an export' \
  pas 's/^function login2\(/function Login2(/'
run_case "Python lacks a declaration" 'Python does not declare GetPending' \
  py '/^    "GetPending": /d'
run_case "Python has an argument too few" 'Python declares SendClientInfoC with 2 arguments, tandrel.h with 3' \
  py 's/"SendClientInfoC": \(ctypes.c_int, \[_session, _text, _text\]\)/"SendClientInfoC": (ctypes.c_int, [_session, _text])/'
run_case "Python misspells a name" 'Python declares GetLastFailures, which is not an export' \
  py 's/"GetLastFailure":/"GetLastFailures":/'
run_case "a new export without bindings" 'GetSomethingNew is exported but has no prototype in tandrel.h' \
  exports '$a GetSomethingNew'
run_case "a C++-only export no longer exported" 'GetPrintResultAll is listed as C++-only but is not exported' \
  exports '/^GetPrintResultAll$/d'
run_case "a prototype gains an argument" 'C# declares GetLastFailure with 1 arguments, tandrel.h with 2' \
  header 's/^TANDREL_API char\* TANDREL_CALL GetLastFailure\(VexalInterface\* session\);/TANDREL_API char* TANDREL_CALL GetLastFailure(VexalInterface* session, int* resultCode);/'
run_case "an export gains a prototype, no bindings" 'C# does not declare GetSomethingNew' \
  exports '$a GetSomethingNew' \
  header 's/^TANDREL_API void TANDREL_CALL FreeString\(char\* text\);/&\nTANDREL_API int TANDREL_CALL GetSomethingNew(int a);/'
run_case "C# calls one with the platform's default convention" \
  'C# declares 30 of 31 functions with CallingConvention.Cdecl' \
  cs '0,/\[DllImport\(Dll, CallingConvention = CallingConvention.Cdecl\)\]/s//[DllImport(Dll)]/'
run_case "C# calls one as stdcall" 'C# declares 30 of 31 functions with CallingConvention.Cdecl' \
  cs '0,/CallingConvention.Cdecl\)/s//CallingConvention.StdCall)/'
run_case "Delphi calls one as stdcall" 'Delphi does not declare logout' \
  pas 's/^procedure logout\(session: TVexalSession\); cdecl;/procedure logout(session: TVexalSession); stdcall;/'
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
