#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Checks one wheel that scripts/build-wheels.sh made, from the outside:

- its file name and the Tag in its WHEEL name the platform asked for, and
  WHEEL says Root-Is-Purelib: false;
- it holds exactly the package's files, the library under the name the
  package loads (libTandrel.so.1 or Tandrel.dll) and the .dist-info, in
  that order, every entry with the time of SOURCE_DATE_EPOCH;
- the library is built for the tag's machine (ELF x86-64; PE 0x8664 for
  win_amd64, 0x14c for win32) and, with --library, is that very file;
- LICENSE and THIRD-PARTY-NOTICES.txt are in .dist-info/licenses, the same
  bytes as in the repository, and METADATA names them in License-File;
- RECORD lists every other entry once with its true sha256 and size.

Usage: check-wheel.py WHEEL TAG [--library FILE]
Prints one line about the wheel; exits 1 with every fault found otherwise.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import struct
import sys
import time
import zipfile
from pathlib import Path
from typing import List

REPO = Path(__file__).resolve().parents[2]
MACHINES = {"linux_x86_64": ("libTandrel.so.1", 62), "win_amd64": ("Tandrel.dll", 0x8664),
            "win32": ("Tandrel.dll", 0x14C)}
LICENCES = ["LICENSE", "THIRD-PARTY-NOTICES.txt"]


def machine_of(data: bytes) -> str:
    if data[:4] == b"\x7fELF":
        bits = {1: "32", 2: "64"}.get(data[4], "?")
        return f"ELF{bits} {struct.unpack_from('<H', data, 18)[0]}"
    if data[:2] == b"MZ":
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] == b"PE\0\0":
            return f"PE {struct.unpack_from('<H', data, pe + 4)[0]:#x}"
    return "unknown"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("wheel", type=Path)
    parser.add_argument("tag", choices=sorted(MACHINES))
    parser.add_argument("--library", type=Path, help="the file the wheel must carry as its library")
    args = parser.parse_args()
    faults: List[str] = []
    library_name, machine = MACHINES[args.tag]
    version = (REPO / "bindings/python/pyproject.toml").read_text().split('version = "')[1].split('"')[0]
    info = f"tandrel-{version}.dist-info"

    if args.wheel.name != f"tandrel-{version}-py3-none-{args.tag}.whl":
        faults.append(f"the file is named {args.wheel.name}")
    with zipfile.ZipFile(args.wheel) as archive:
        entries = archive.infolist()
        names = [e.filename for e in entries]
        files = {n: archive.read(n) for n in names}

    package = sorted(["tandrel/__init__.py", "tandrel/_call.py", "tandrel/_errors.py",
                      "tandrel/_log.py", "tandrel/_native.py", "tandrel/_session.py",
                      "tandrel/aio.py", "tandrel/py.typed", f"tandrel/{library_name}"])
    expected = package + sorted([f"{info}/METADATA", f"{info}/WHEEL"] +
                                [f"{info}/licenses/{n}" for n in LICENCES]) + [f"{info}/RECORD"]
    if names != expected:
        faults.append(f"the entries are {names}, not {expected}")

    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    stamp = time.gmtime(max(epoch, 315532800))  # zip's times begin in 1980
    want = stamp[:5] + (stamp[5] // 2 * 2,)  # zip keeps even seconds
    odd = [e.filename for e in entries if e.date_time != want]
    if odd:
        faults.append(f"not dated {want} (SOURCE_DATE_EPOCH={epoch}): {odd}")

    wheel_file = files.get(f"{info}/WHEEL", b"").decode()
    wheel_lines = wheel_file.splitlines()
    if [line for line in wheel_lines if line.startswith("Tag:")] != [f"Tag: py3-none-{args.tag}"]:
        faults.append(f"WHEEL has the tags {[l for l in wheel_lines if l.startswith('Tag:')]}")
    if "Root-Is-Purelib: false" not in wheel_lines:
        faults.append("WHEEL does not say Root-Is-Purelib: false")

    metadata = files.get(f"{info}/METADATA", b"").decode().split("\n\n", 1)[0].splitlines()
    named = [line[len("License-File: "):] for line in metadata if line.startswith("License-File: ")]
    if named != LICENCES:
        faults.append(f"METADATA names the licence files {named}")
    for field in (f"Name: tandrel", f"Version: {version}"):
        if field not in metadata:
            faults.append(f"METADATA lacks '{field}'")
    for name in LICENCES:
        if files.get(f"{info}/licenses/{name}") != (REPO / name).read_bytes():
            faults.append(f"{info}/licenses/{name} is not the repository's {name}")

    library = files.get(f"tandrel/{library_name}", b"")
    found = machine_of(library)
    if found != (f"ELF64 {machine}" if args.tag.startswith("linux") else f"PE {machine:#x}"):
        faults.append(f"tandrel/{library_name} is {found}, not for {args.tag}")
    if args.library and library != args.library.read_bytes():
        faults.append(f"tandrel/{library_name} is not {args.library}")

    record = files.get(f"{info}/RECORD", b"").decode().splitlines()
    listed = {}
    for line in record:
        path, digest, size = line.rsplit(",", 2)
        if path in listed:
            faults.append(f"RECORD lists {path} twice")
        listed[path] = (digest, size)
    for name in names:
        if name == f"{info}/RECORD":
            if listed.get(name) != ("", ""):
                faults.append("RECORD does not list itself without a hash")
            continue
        data = files[name]
        true = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        if listed.get(name) != (true, str(len(data))):
            faults.append(f"RECORD says {listed.get(name)} for {name}, which is {true}, {len(data)} bytes")
    if set(listed) != set(names):
        faults.append(f"RECORD lists {sorted(set(listed) ^ set(names))} wrongly")

    if faults:
        for fault in faults:
            print(f"check-wheel: {args.wheel.name}: {fault}", file=sys.stderr)
        return 1
    print(f"{args.wheel.name}: {args.wheel.stat().st_size} bytes, tandrel/{library_name} "
          f"({found}, {len(library)} bytes), Tag py3-none-{args.tag}, "
          f"{' and '.join(LICENCES)} in {info}/licenses, RECORD true")
    return 0


if __name__ == "__main__":
    sys.exit(main())
