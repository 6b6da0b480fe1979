#!/usr/bin/env python3
"""Fails when a source file includes a header of a folder above its own.

The folders of src/ are layered (src/README.md lists the order): a folder may
include its own headers and those of the folders below it. The includes that
still run upward are listed in scripts/include_baseline.txt, one
"<file> <folder>" pair per line; they are to be moved away, and no new one may
be added. A listed pair that no longer occurs is reported so that the list
shrinks with the code. Every folder a library's sources include must also be
named in that library's row of cmake/ZvLibraries.cmake (ZV_LINKS_<folder>),
so that the build links what the code uses.
"""
import os
import re
import sys

# Lowest first; folders on one line are peers.
LAYERS = [
    ["qcl"],
    ["utils"],
    ["vudovo"],
    ["optimizer"],
    ["linpackd", "linpackz"],
    ["xsec"],
    ["fourier"],
    ["sparse"],
    ["sym"],
    ["preprocessor"],
    ["parser"],
    ["gendata", "datasetint", "dio"],
    ["output"],
    ["newoutput"],
    ["admin"],
    ["tran"],
    ["ardent_objects"],
    ["sml_linear"],
    ["vsgf"],
    ["devices"],
    ["analyses"],
    ["builtins", "ksl", "orrx", "genserver"],
    ["gcls"],
    ["genfun"],
    ["dss"],
    ["run"],
    ["cosim"],
    ["simksl"],
    ["program"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
LINKS = re.compile(r'^set\(ZV_LINKS_([A-Za-z0-9_]+)([^)]*)\)', re.M)


def link_rows(root):
    """The libraries each library links, from cmake/ZvLibraries.cmake."""
    with open(os.path.join(root, "cmake", "ZvLibraries.cmake"), encoding="utf-8") as text:
        return {m.group(1): set(m.group(2).replace('"', " ").split()) for m in LINKS.finditer(text.read())}


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    rank = {folder: level for level, row in enumerate(LAYERS) for folder in row}
    baseline_path = os.path.join(root, "scripts", "include_baseline.txt")
    baseline = set()
    with open(baseline_path, encoding="utf-8") as listed:
        for line in listed:
            line = line.split("#", 1)[0].strip()
            if line:
                path, folder = line.split()
                baseline.add((path, folder))
    found, errors = set(), []
    links = link_rows(root)
    src = os.path.join(root, "src")
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in rank:
            errors.append(f"src/{folder}: folder missing from the layer order in scripts/check_includes.py")
            continue
        for directory, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".c", ".y", ".l")):
                    continue
                path = os.path.relpath(os.path.join(directory, name), root)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        if (target != folder and target in rank and folder in links
                                and target not in links[folder]):
                            errors.append(f"{path}:{number}: includes {target}/, which the row ZV_LINKS_{folder} "
                                          "of cmake/ZvLibraries.cmake does not link")
                        if target == folder or target not in rank or rank[target] <= rank[folder]:
                            continue
                        found.add((path, target))
                        if (path, target) not in baseline:
                            errors.append(f"{path}:{number}: includes {target}/, a folder above {folder}/")
    for path, target in sorted(baseline - found):
        print(f"note: {path} no longer includes {target}/: remove the line from {baseline_path}")
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
