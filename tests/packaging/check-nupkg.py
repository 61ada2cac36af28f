#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Checks the NuGet package that scripts/build-nuget.sh made, from the outside:

- it holds exactly the expected entries: the two assemblies with their XML
  documentation, the three native libraries under runtimes/, the targets in
  build/ and buildTransitive/, README.md, LICENSE, THIRD-PARTY-NOTICES.txt
  and NuGet's own files, every entry with the time of SOURCE_DATE_EPOCH;
- runtimes/win-x64 holds a PE for x64 (0x8664), runtimes/win-x86 one for
  x86 (0x14c), runtimes/linux-x64 an ELF for x86-64, and with --win64,
  --win32 and --linux each is that very file;
- the assemblies are .NET assemblies (a CLI header), their documentation
  describes TandrelSession and Native, and neither imports the library
  under its old name "Tandrel.dll";
- the targets copy both DLLs into x64\\ and x86\\ for .NET Framework only;
- the nuspec names id Tandrel, the version, the licence expression
  Apache-2.0, the readme, release notes and the repository's commit, and
  a dependency group for each of .NET Framework 4.6.2 and .NET Standard 2.0;
- LICENSE and THIRD-PARTY-NOTICES.txt are the repository's bytes.

Usage: check-nupkg.py NUPKG VERSION [--win64 DLL] [--win32 DLL] [--linux SO]
Prints one line about the package; exits 1 with every fault found otherwise.
"""

from __future__ import annotations

import argparse
import os
import re
import struct
import sys
import time
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path
from typing import List

REPO = Path(__file__).resolve().parents[2]
NATIVE = {
    "runtimes/win-x64/native/Tandrel.dll": ("PE", 0x8664, "win64"),
    "runtimes/win-x86/native/Tandrel.dll": ("PE", 0x14C, "win32"),
    "runtimes/linux-x64/native/libTandrel.so": ("ELF", 62, "linux"),
}
ASSEMBLIES = ["lib/net462/Tandrel.Net.dll", "lib/netstandard2.0/Tandrel.Net.dll"]
OWN = sorted(
    ASSEMBLIES + [a[:-3] + "xml" for a in ASSEMBLIES] + list(NATIVE)
    + ["build/Tandrel.targets", "buildTransitive/Tandrel.targets", "README.md", "LICENSE",
       "THIRD-PARTY-NOTICES.txt", "Tandrel.nuspec", "_rels/.rels", "[Content_Types].xml"])


def pe_machine(data: bytes) -> int:
    if data[:2] != b"MZ":
        return -1
    at = struct.unpack_from("<I", data, 0x3C)[0]
    if data[at:at + 4] != b"PE\0\0":
        return -1
    return struct.unpack_from("<H", data, at + 4)[0]


def is_clr_assembly(data: bytes) -> bool:
    """The PE's data directory 14 (the CLI header) is present."""
    at = struct.unpack_from("<I", data, 0x3C)[0] + 24
    magic = struct.unpack_from("<H", data, at)[0]
    directories = at + (96 if magic == 0x10B else 112)
    rva, size = struct.unpack_from("<II", data, directories + 14 * 8)
    return rva != 0 and size != 0


def check(path: Path, version: str, files: dict) -> List[str]:
    faults: List[str] = []
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        data = {n: z.read(n) for n in names}
    psmdcp = [n for n in names if re.fullmatch(r"package/services/metadata/core-properties/[^/]+\.psmdcp", n)]
    if len(psmdcp) != 1:
        faults.append(f"{len(psmdcp)} core-properties entries, not 1")
    listed = sorted(n for n in names if n not in psmdcp)
    for n in sorted(set(OWN) - set(listed)):
        faults.append(f"no {n}")
    for n in sorted(set(listed) - set(OWN)):
        faults.append(f"an entry it should not hold: {n}")
    if len(set(names)) != len(names):
        faults.append("an entry appears twice")
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch:
        want = time.gmtime(max(int(epoch), 315532800))[:6]
        want = want[:5] + (want[5] - want[5] % 2,)
        for i in infos:
            if i.date_time != want:
                faults.append(f"{i.filename} carries the time {i.date_time}, not {want}")
                break

    for name, (kind, machine, option) in NATIVE.items():
        blob = data.get(name)
        if blob is None:
            continue
        if kind == "PE" and pe_machine(blob) != machine:
            faults.append(f"{name} is not a PE for machine {machine:#x} (found {pe_machine(blob):#x})")
        if kind == "ELF" and (blob[:4] != b"\x7fELF" or blob[4] != 2 or struct.unpack_from("<H", blob, 18)[0] != machine):
            faults.append(f"{name} is not a 64-bit ELF for x86-64")
        if files.get(option) is not None and Path(files[option]).read_bytes() != blob:
            faults.append(f"{name} is not {files[option]}")

    for name in ASSEMBLIES:
        blob = data.get(name)
        if blob is None:
            continue
        if pe_machine(blob) != 0x14C or not is_clr_assembly(blob):
            faults.append(f"{name} is not a .NET assembly for any CPU")
        if b"Tandrel.dll\0" in blob:
            faults.append(f"{name} imports the library as \"Tandrel.dll\", which Linux does not find")
        doc = data.get(name[:-3] + "xml", b"").decode("utf-8", "replace")
        for member in ("T:Tandrel.TandrelSession", "M:Tandrel.TandrelSession.Login(", "T:Tandrel.Native",
                       "M:Tandrel.Native.TakeText("):
            if member not in doc:
                faults.append(f"{name[:-3]}xml does not document {member}")

    for name in ("build/Tandrel.targets", "buildTransitive/Tandrel.targets"):
        text = data.get(name, b"").decode("utf-8", "replace")
        for want in ("'$(TargetFrameworkIdentifier)' == '.NETFramework'",
                     "runtimes/win-x64/native/Tandrel.dll", r"<Link>x64\Tandrel.dll</Link>",
                     "runtimes/win-x86/native/Tandrel.dll", r"<Link>x86\Tandrel.dll</Link>"):
            if text and want not in text:
                faults.append(f"{name} lacks {want}")

    if "Tandrel.nuspec" in data:
        ns = {"n": re.match(r"\{(.*)\}", ET.fromstring(data["Tandrel.nuspec"]).tag).group(1)}
        meta = ET.fromstring(data["Tandrel.nuspec"]).find("n:metadata", ns)
        def text(tag: str) -> str:
            element = meta.find(f"n:{tag}", ns)
            return "" if element is None or element.text is None else element.text.strip()
        if text("id") != "Tandrel":
            faults.append(f"the nuspec's id is '{text('id')}'")
        if text("version") != version:
            faults.append(f"the nuspec's version is '{text('version')}', not {version}")
        licence = meta.find("n:license", ns)
        if licence is None or licence.get("type") != "expression" or licence.text != "Apache-2.0":
            faults.append("the nuspec names no licence expression Apache-2.0")
        if text("readme") != "README.md":
            faults.append("the nuspec names no readme README.md")
        if not text("releaseNotes"):
            faults.append("the nuspec has no release notes")
        repository = meta.find("n:repository", ns)
        if repository is None or repository.get("type") != "git" or not re.fullmatch(
                r"[0-9a-f]{40}", repository.get("commit", "")):
            faults.append("the nuspec names no git repository with the commit")
        groups = {g.get("targetFramework") for g in meta.iterfind("n:dependencies/n:group", ns)}
        if groups != {".NETFramework4.6.2", ".NETStandard2.0"}:
            faults.append(f"the nuspec's dependency groups are {sorted(groups)}")

    for name in ("LICENSE", "THIRD-PARTY-NOTICES.txt"):
        if name in data and data[name] != (REPO / name).read_bytes():
            faults.append(f"{name} differs from the repository's")
    return faults


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("nupkg", type=Path)
    parser.add_argument("version")
    for option in ("win64", "win32", "linux"):
        parser.add_argument(f"--{option}")
    args = parser.parse_args()
    if args.nupkg.name != f"Tandrel.{args.version}.nupkg":
        print(f"NUPKG FAULT: the file is named {args.nupkg.name}, not Tandrel.{args.version}.nupkg")
        return 1
    faults = check(args.nupkg, args.version, vars(args))
    for fault in faults:
        print(f"NUPKG FAULT: {args.nupkg.name}: {fault}")
    if faults:
        return 1
    print(f"{args.nupkg.name}: {len(OWN) + 1} entries, both Windows DLLs of their machine, "
          f"the Linux library, the targets, the licence and the notices")
    return 0


if __name__ == "__main__":
    sys.exit(main())
