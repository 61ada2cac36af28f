#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
# The Pascal units must compile on Delphi 7, which no machine of ours runs
# and which Free Pascal cannot stand in for (it accepts everything Delphi
# added later). This check reads them as Delphi 7 would: whatever Delphi 7
# compiles, that is outside {$IFDEF UNICODE}, {$IFDEF FPC} and
# {$IF CompilerVersion ...} blocks (and inside the {$ELSE} of an {$IFNDEF}
# of those), must not use what Delphi 2005 and later brought. Comments and
# string literals are not read. Each finding is printed as
#   check-delphi7: FILE:LINE: WHAT is newer than Delphi 7 ...
# and the check exits 1; it exits 0 with one line when all is well.
#
# Usage: check-delphi7.sh [FILE...]   (default: this checkout's two units)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- "$repo/bindings/pascal/Tandrel.pas" "$repo/bindings/pascal/TandrelSession.pas"

exec python3 - "$@" <<'PY'
import re
import sys

# What Delphi 7 does not know, as a pattern on code without comments and
# strings, and its name in the finding.
NEWER = [
    (r"\bUnicodeString\b", "UnicodeString"),
    (r"\bRawByteString\b", "RawByteString"),
    (r"\bNativeU?Int\b", None),  # named as written
    (r"\bUTF8ToString\b", "UTF8ToString"),
    (r"\bPUTF8Char\b", "PUTF8Char"),
    (r"\bTEncoding\b", "TEncoding"),
    (r"\bGenerics\b", "Generics"),
    (r"\bCharInSet\b", "CharInSet"),
    (r"\bSetCodePage\b", "SetCodePage"),
    (r"\bStringCodePage\b", "StringCodePage"),
    (r"\bDefaultSystemCodePage\b", "DefaultSystemCodePage"),
    (r"\bExit\s*\(\s*[^)\s]", "Exit( with a value"),
    (r"\bfor\s+\w+\s+in\b", "for ... in"),
    (r"\bstrict\s+(private|protected)\b", "strict visibility"),
    (r"\bclass\s+var\b", "class var"),
    (r"\breference\s+to\b", "reference to (anonymous methods)"),
    (r"\{\$REGION\b", "{$REGION}"),
]

GUARDS = ("UNICODE", "FPC")


def strip(text):
    """The code with comments and strings blanked (line breaks kept), and
    compiler directives kept as they are."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("{$", i):
            j = text.find("}", i)
            j = n if j < 0 else j + 1
            out.append(text[i:j])
            i = j
        elif c == "{" or text.startswith("(*", i) or text.startswith("//", i):
            end = "}" if c == "{" else ("*)" if c == "(" else "\n")
            j = text.find(end, i + 1 if c == "{" else i + 2)
            j = n if j < 0 else (j if end == "\n" else j + len(end))
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "'":
            j = i + 1
            while j < n:
                if text[j] == "'":
                    if j + 1 < n and text[j + 1] == "'":
                        j += 2
                        continue
                    break
                if text[j] == "\n":
                    break
                j += 1
            out.append("''" + " " * max(0, j - i - 1))
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def guard_of(directive):
    """Whether a conditional's true branch is for later compilers only
    (True), its false branch is (False), or neither (None)."""
    m = re.match(r"\{\$(IFDEF|IFNDEF)\s+(\w+)", directive, re.I)
    if m:
        if m.group(2).upper() in GUARDS:
            return m.group(1).upper() == "IFDEF"
        return None
    m = re.match(r"\{\$IF\s+(.*)\}", directive, re.I | re.S)
    if m:
        cond = m.group(1)
        if re.search(r"\bCompilerVersion\s*>=?\s*\d", cond, re.I) or \
           re.search(r"\bDefined\s*\(\s*(UNICODE|FPC)\s*\)", cond, re.I):
            return not re.search(r"\bnot\b", cond, re.I)
    return None


def check(path):
    findings = []
    text = strip(open(path, encoding="utf-8").read())
    # A stack of (guard kind, in the else branch), and whether the code
    # Delphi 7 reads is hidden at this point.
    stack = []
    depth = 0  # statement blocks open: an inline var sits inside one
    for number, line in enumerate(text.split("\n"), 1):
        pos = 0
        for m in re.finditer(r"\{\$(\w+)[^}]*\}", line):
            segment = line[pos:m.start()]
            depth = scan(segment, stack, depth, path, number, findings)
            word = m.group(1).upper()
            if word in ("IFDEF", "IFNDEF", "IF"):
                stack.append([guard_of(m.group(0)), False])
            elif word in ("ELSE", "ELSEIF") and stack:
                stack[-1][1] = True
            elif word in ("ENDIF", "IFEND") and stack:
                stack.pop()
            elif word == "REGION" and not hidden(stack):
                findings.append(f"{path}:{number}: {{$REGION}} is newer than Delphi 7")
            pos = m.end()
        depth = scan(line[pos:], stack, depth, path, number, findings)
    return findings


def hidden(stack):
    return any(kind is not None and kind != in_else for kind, in_else in stack)


def scan(code, stack, depth, path, number, findings):
    if hidden(stack):
        return depth
    for pattern, name in NEWER:
        if pattern.startswith(r"\{"):
            continue
        for m in re.finditer(pattern, code, re.I):
            findings.append(f"{path}:{number}: {name or m.group(0)} is newer than Delphi 7; "
                            "guard it with {$IFDEF UNICODE}, {$IFDEF FPC} or a CompilerVersion check")
    for m in re.finditer(r"\b(begin|try|case|asm|end|var)\b", code, re.I):
        word = m.group(1).lower()
        if word == "begin" or (depth > 0 and word in ("try", "case", "asm")):
            depth += 1
        elif word == "end" and depth > 0:
            depth -= 1
        elif word == "var" and depth > 0:
            findings.append(f"{path}:{number}: an inline var declaration is newer than Delphi 7; "
                            "declare it before the block's begin")
    return depth


failed = False
for path in sys.argv[1:]:
    for finding in check(path):
        print("check-delphi7: " + finding, file=sys.stderr)
        failed = True
if failed:
    sys.exit(1)
print(f"check-delphi7: {len(sys.argv) - 1} file(s) use nothing newer than Delphi 7 outside their guards")
PY
