#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: The libTandrel authors
"""Checks Tandrel.Extensions.Logging.<version>.nupkg from the outside:
- exactly its entries: the assembly and its documentation for net462 and
  netstandard2.0, LICENSE, THIRD-PARTY-NOTICES.txt and NuGet's own files;
- each assembly is a .NET assembly;
- the nuspec names the id, the version, the licence expression Apache-2.0,
  and for both frameworks the dependencies Tandrel of the same version and
  Microsoft.Extensions.Logging.Abstractions 2.1.0, nothing else;
- LICENSE and THIRD-PARTY-NOTICES.txt are the repository's.
Usage: check-logging-nupkg.py NUPKG VERSION"""
import re
import sys
import zipfile
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from importlib import import_module  # noqa: E402

nupkg_checks = import_module("check-nupkg")
REPO = Path(__file__).resolve().parents[2]
ID = "Tandrel.Extensions.Logging"
ASSEMBLIES = [f"lib/net462/{ID}.dll", f"lib/netstandard2.0/{ID}.dll"]


def check(path: Path, version: str) -> list:
    faults = []
    with zipfile.ZipFile(path) as z:
        data = {n: z.read(n) for n in z.namelist() if not n.endswith("/")}
    own = sorted(ASSEMBLIES + [a[:-3] + "xml" for a in ASSEMBLIES]
                 + ["LICENSE", "THIRD-PARTY-NOTICES.txt", f"{ID}.nuspec", "_rels/.rels", "[Content_Types].xml"])
    names = sorted(n for n in data if not n.startswith("package/services/metadata/core-properties/"))
    if names != own:
        faults.append(f"its entries are {names}, not {own}")
    for a in ASSEMBLIES:
        if a in data and not (nupkg_checks.pe_machine(data[a]) != -1 and nupkg_checks.is_clr_assembly(data[a])):
            faults.append(f"{a} is not a .NET assembly")
    nuspec = data.get(f"{ID}.nuspec")
    if nuspec is not None:
        root = ET.fromstring(nuspec)
        ns = {"n": re.match(r"\{(.*)\}", root.tag).group(1)}
        meta = root.find("n:metadata", ns)
        if meta.findtext("n:id", "", ns) != ID or meta.findtext("n:version", "", ns) != version:
            faults.append("the nuspec's id or version is wrong")
        if meta.findtext("n:license", "", ns) != "Apache-2.0":
            faults.append("the nuspec names no licence expression Apache-2.0")
        want = {("Tandrel", version), ("Microsoft.Extensions.Logging.Abstractions", "2.1.0")}
        groups = meta.findall("n:dependencies/n:group", ns)
        frameworks = sorted(g.get("targetFramework") for g in groups)
        if frameworks != [".NETFramework4.6.2", ".NETStandard2.0"]:
            faults.append(f"the nuspec's dependency groups are {frameworks}")
        for g in groups:
            got = {(d.get("id"), d.get("version")) for d in g.findall("n:dependency", ns)}
            if got != want:
                faults.append(f"the dependencies for {g.get('targetFramework')} are {sorted(got)}")
    for name in ("LICENSE", "THIRD-PARTY-NOTICES.txt"):
        if name in data and data[name] != (REPO / name).read_bytes():
            faults.append(f"{name} differs from the repository's")
    return faults


def main() -> int:
    path, version = Path(sys.argv[1]), sys.argv[2]
    if path.name != f"{ID}.{version}.nupkg":
        print(f"NUPKG FAULT: the file is named {path.name}, not {ID}.{version}.nupkg")
        return 1
    faults = check(path, version)
    for fault in faults:
        print(f"NUPKG FAULT: {path.name}: {fault}")
    if not faults:
        print(f"{path.name}: its entries, both assemblies, the dependencies, the licence and the notices")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
