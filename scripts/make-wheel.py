#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Writes one wheel of the Python package with libTandrel inside it.

Usage: make-wheel.py --tag TAG --library FILE --licence FILE... --out DIR

The wheel holds the package's modules (bindings/python/src/tandrel), the
library beside them under the name the package loads it by, and in its
.dist-info the METADATA (from bindings/python/pyproject.toml and the
package's README), WHEEL, RECORD and the licence files under licenses/.

The same inputs give the same bytes: every entry carries the time of
SOURCE_DATE_EPOCH (which must be set), the same permissions and the same
compression, in a fixed order: the package's files sorted by name, then
the .dist-info's, RECORD last. Nothing is written unless everything needed
is there: a missing licence file, a library of the wrong kind for the tag,
or a version that differs between the package's files is an error.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import os
import re
import struct
import sys
import time
import tomllib
import zipfile
from pathlib import Path
from typing import Dict, List, Tuple

REPO = Path(__file__).resolve().parent.parent
PYTHON = REPO / "bindings" / "python"

# Per tag: the library's name in the package (what _native.py loads) and
# what the file must be: ELF x86-64, or PE for x64 (0x8664) or x86 (0x14c).
TAGS: Dict[str, Tuple[str, str, int]] = {
    "linux_x86_64": ("libTandrel.so.1", "elf", 62),
    "win_amd64": ("Tandrel.dll", "pe", 0x8664),
    "win32": ("Tandrel.dll", "pe", 0x14C),
}


class WheelError(Exception):
    pass


def machine(data: bytes, kind: str) -> int:
    """The machine field of an ELF or PE file, or an error saying why the
    bytes are not such a file."""
    if kind == "elf":
        if data[:4] != b"\x7fELF" or len(data) < 20:
            raise WheelError("not an ELF file")
        if data[4] != 2 or data[5] != 1:
            raise WheelError("not a 64-bit little-endian ELF file")
        return struct.unpack_from("<H", data, 18)[0]
    if data[:2] != b"MZ" or len(data) < 0x40:
        raise WheelError("not a Windows DLL (no MZ header)")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise WheelError("not a Windows DLL (no PE header)")
    return struct.unpack_from("<H", data, pe + 4)[0]


def record_hash(data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode("ascii")


def metadata(project: dict, licences: List[str], readme: str) -> str:
    lines = [
        "Metadata-Version: 2.4",
        f"Name: {project['name']}",
        f"Version: {project['version']}",
        f"Summary: {project['description']}",
        "License-Expression: Apache-2.0",
    ]
    lines += [f"License-File: {name}" for name in licences]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    lines += [f"Requires-Python: {project['requires-python']}",
              "Description-Content-Type: text/markdown"]
    return "\n".join(lines) + "\n\n" + readme


def make_wheel(tag: str, library: Path, licences: List[Path], out: Path, epoch: int) -> Path:
    if tag not in TAGS:
        raise WheelError(f"unknown platform tag {tag!r} (known: {', '.join(TAGS)})")
    name_in_package, kind, wanted = TAGS[tag]

    pyproject = tomllib.loads((PYTHON / "pyproject.toml").read_text(encoding="utf-8"))
    project = pyproject["project"]
    name, version = project["name"], project["version"]
    package = PYTHON / "src" / name
    init = (package / "__init__.py").read_text(encoding="utf-8")
    declared = re.search(r'^__version__ = "([^"]+)"$', init, re.M)
    if not declared or declared.group(1) != version:
        raise WheelError(f"{package / '__init__.py'} declares version "
                         f"{declared.group(1) if declared else 'none'}, pyproject.toml {version}")

    for licence in licences:
        if not licence.is_file():
            raise WheelError(f"{licence} is missing: every wheel carries it")
    if not library.is_file():
        raise WheelError(f"{library} is missing")
    library_bytes = library.read_bytes()
    try:
        found = machine(library_bytes, kind)
    except WheelError as error:
        raise WheelError(f"{library}: {error}") from None
    if found != wanted:
        raise WheelError(f"{library} is for machine {found:#x}, a {tag} wheel needs {wanted:#x}")

    # The package's files as setuptools would take them: its modules and the
    # package data that pyproject.toml names.
    data_names = pyproject["tool"]["setuptools"]["package-data"].get(name, [])
    package_files = sorted({p for p in package.glob("*.py")} |
                           {package / d for d in data_names})
    entries: List[Tuple[str, bytes]] = [(f"{name}/{p.name}", p.read_bytes()) for p in package_files]
    entries.append((f"{name}/{name_in_package}", library_bytes))
    entries.sort()

    info = f"{name}-{version}.dist-info"
    readme = (PYTHON / project["readme"]).read_text(encoding="utf-8")
    licence_names = sorted(p.name for p in licences)
    dist_info = [(f"{info}/METADATA", metadata(project, licence_names, readme).encode("utf-8")),
                 (f"{info}/WHEEL", ("Wheel-Version: 1.0\n"
                                    f"Generator: libTandrel scripts/make-wheel.py ({version})\n"
                                    "Root-Is-Purelib: false\n"
                                    f"Tag: py3-none-{tag}\n").encode("ascii"))]
    dist_info += [(f"{info}/licenses/{p.name}", p.read_bytes()) for p in licences]
    dist_info.sort()
    entries += dist_info
    record = "".join(f"{path},{record_hash(data)},{len(data)}\n" for path, data in entries)
    record += f"{info}/RECORD,,\n"
    entries.append((f"{info}/RECORD", record.encode("utf-8")))

    # Zip keeps local time in two-second steps from 1980 on; the time is
    # written as UTC so that it is the same wherever the wheel is built.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    out.mkdir(parents=True, exist_ok=True)
    wheel = out / f"{name}-{version}-py3-none-{tag}.whl"
    partial = wheel.with_name(wheel.name + ".partial")
    with zipfile.ZipFile(partial, "w") as archive:
        for path, data in entries:
            entry = zipfile.ZipInfo(path, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 3  # Unix, so that the permissions below count
            entry.external_attr = 0o100644 << 16
            archive.writestr(entry, data, compresslevel=9)
    partial.replace(wheel)
    return wheel


def main() -> int:
    parser = argparse.ArgumentParser(description="Writes one wheel of the tandrel package.")
    parser.add_argument("--tag", required=True, help="platform tag: " + ", ".join(TAGS))
    parser.add_argument("--library", required=True, type=Path, help="the library to put inside")
    parser.add_argument("--licence", required=True, action="append", type=Path,
                        help="a licence file for .dist-info/licenses (repeat for each)")
    parser.add_argument("--out", required=True, type=Path, help="folder for the wheel")
    args = parser.parse_args()
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        print(f"make-wheel: SOURCE_DATE_EPOCH must be seconds since 1970, not {epoch!r}", file=sys.stderr)
        return 2
    try:
        wheel = make_wheel(args.tag, args.library, args.licence, args.out, int(epoch))
    except WheelError as error:
        print(f"make-wheel: {error}", file=sys.stderr)
        return 1
    print(wheel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
