#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# scripts/check-delphi7.sh accepts the Pascal units as they are and refuses
# each later identifier that Delphi 7 would read: every case below edits a
# copy of one unit and expects the check to fail with the given finding, or
# (an empty finding) to pass because the edit sits where Delphi 7 does not
# look.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
check=$repo/scripts/check-delphi7.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# run_case NAME EXPECTED-FINDING [FILE SED-SCRIPT]...
# FILE is Tandrel.pas or TandrelSession.pas.
run_case() {
  local name=$1 expected=$2
  shift 2
  cp "$repo/bindings/pascal/Tandrel.pas" "$repo/bindings/pascal/TandrelSession.pas" "$work/"
  while [ $# -gt 0 ]; do
    local before
    before=$(cat "$work/$1")
    sed -i -E "$2" "$work/$1"
    [ "$(cat "$work/$1")" != "$before" ] || {
      echo "FAIL $name: the edit of $1 changed nothing"; failures=$((failures + 1)); return; }
    shift 2
  done
  local status=0 said
  said=$("$check" "$work/Tandrel.pas" "$work/TandrelSession.pas" 2>&1) || status=$?
  if [ -z "$expected" ]; then
    [ "$status" -eq 0 ] && [ "$said" = "check-delphi7: 2 file(s) use nothing newer than Delphi 7 outside their guards" ] ||
      { echo "FAIL $name: expected status 0 and the all-well line, got status $status:"; echo "$said";
        failures=$((failures + 1)); return; }
  elif [ "$status" -ne 1 ] || ! grep -qF -- "$expected" <<<"$said"; then
    echo "FAIL $name: expected status 1 and \"$expected\", got status $status:"
    echo "$said"
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

guard='guard it with {$IFDEF UNICODE}, {$IFDEF FPC} or a CompilerVersion check'
exit_line=$(grep -n '^    Exit;$' "$repo/bindings/pascal/Tandrel.pas" | cut -d: -f1)
wide='type TWide = UnicodeString;'

run_case "as they are" ""
run_case "Exit with a value, named with file and line" \
  "check-delphi7: $work/Tandrel.pas:$exit_line: Exit( with a value is newer than Delphi 7; $guard" \
  Tandrel.pas "s/^    Exit;$/    Exit('');/"
run_case "UnicodeString in a declaration" 'UnicodeString is newer than Delphi 7' \
  Tandrel.pas 's/^function TandrelUtf8\(const s: string\)/function TandrelUtf8(const s: UnicodeString)/'
run_case "RawByteString" 'RawByteString is newer than Delphi 7' \
  Tandrel.pas 's/^function TakeUtf8\(text: PTandrelText\): UTF8String;$/function TakeUtf8(text: PTandrelText): RawByteString;/'
run_case "NativeInt" 'NativeInt is newer than Delphi 7' \
  Tandrel.pas 's/^  count: Integer;$/  count: NativeInt;/'
run_case "NativeUInt" 'NativeUInt is newer than Delphi 7' \
  Tandrel.pas 's/^  count: Integer;$/  count: NativeUInt;/'
run_case "UTF8ToString in the branch Delphi 7 compiles" 'UTF8ToString is newer than Delphi 7' \
  Tandrel.pas 's/Result := Utf8ToAnsi\(bytes\);/Result := UTF8ToString(bytes);/'
run_case "TEncoding" 'TEncoding is newer than Delphi 7' \
  Tandrel.pas 's/Result := AnsiToUtf8\(s\);/Result := TEncoding.UTF8.GetString(TEncoding.UTF8.GetBytes(s));/'
run_case "Generics in the uses clause" 'Generics is newer than Delphi 7' \
  TandrelSession.pas 's/^  SysUtils, SyncObjs, Tandrel;$/  SysUtils, SyncObjs, Generics.Collections, Tandrel;/'
run_case "an inline var" 'an inline var declaration is newer than Delphi 7' \
  TandrelSession.pas "s/^  Result := '';$/  var empty: string := ''; Result := empty;/"
run_case "for ... in" 'for ... in is newer than Delphi 7' \
  TandrelSession.pas 's/^  for i := 1 to Length\(digits\) do$/  for i in digits do/'
run_case "strict private" 'strict visibility is newer than Delphi 7' \
  TandrelSession.pas '0,/^  private$/s//  strict private/'
run_case "{\$REGION}" '{$REGION} is newer than Delphi 7' \
  Tandrel.pas 's/^implementation$/implementation\n{$REGION conversions}\n{$ENDREGION}/'
run_case "guarded by IFNDEF but on its Delphi 7 side" 'UnicodeString is newer than Delphi 7' \
  Tandrel.pas "s/^implementation\$/implementation\n{\$IFNDEF UNICODE}\n$wide\n{\$ENDIF}/"
run_case "a guard of another symbol hides nothing" 'UnicodeString is newer than Delphi 7' \
  Tandrel.pas "s/^implementation\$/implementation\n{\$IFDEF MSWINDOWS}\n$wide\n{\$ENDIF}/"
run_case "after a guard has ended" 'UnicodeString is newer than Delphi 7' \
  Tandrel.pas "s/^implementation\$/implementation\n{\$IFDEF UNICODE}\n{\$ENDIF}\n$wide/"
run_case "inside IFDEF UNICODE" "" \
  Tandrel.pas "s/^implementation\$/implementation\n{\$IFDEF UNICODE}\n$wide\n{\$ENDIF}/"
run_case "in the ELSE of IFNDEF FPC" "" \
  Tandrel.pas "s/^implementation\$/implementation\n{\$IFNDEF FPC}\n{\$ELSE}\n$wide\n{\$ENDIF}/"
run_case "behind a CompilerVersion check" "" \
  Tandrel.pas "s/^implementation\$/implementation\n{\$IF CompilerVersion >= 20.0}\n$wide\n{\$IFEND}/"
run_case "in comments and strings" "" \
  Tandrel.pas "s/^implementation\$/implementation\n\/\/ NativeInt\n{ RawByteString }\n(* Exit(1) *)/" \
  Tandrel.pas "s/'\(out of memory\)'/'(out of memory: UnicodeString, Exit(1))'/"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases passed"
