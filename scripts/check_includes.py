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

Inside src/devices/ the same holds one level down. The kit (the files directly
in src/devices/) is the lowest row and includes no family folder's header; a
family includes the kit, its own headers and another family's only along a
pair named in FAMILY_PAIRS, and the named pairs form no cycle. The registry
files, which put every family's kinds in their places, stand above all the
families.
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

# The device families one may include, with what it takes there.
FAMILY_PAIRS = {
    ("compact", "junction"): "the junction scaffold: voltage limiting, noise sources, model records",
    ("compact", "mos"): "the forward-mode derivatives of the MOSFET kernels",
    ("compact", "network"): "the network family's matrix and parameter routines",
    ("control", "network"): "the noise controllers' correlation terms",
    ("corva", "distributed"): "the distributed library's line and microstrip formulas",
    ("corva", "symbolic"): "the rational model fits and the line-form fits of the time-domain forms",
    ("distributed", "network"): "the sideband noise correlation of the n-ports",
    ("distributed", "symbolic"): "the envelope grids and selection and the harmonic-balance synthesis",
    ("distributed", "usermod"): "the DC repair, the convolution transient and the ideal lines in transient",
    ("gaas", "junction"): "the junction scaffold: voltage limiting, noise sources, model records",
    ("gaas", "network"): "the network family's matrix and parameter routines",
    ("junction", "network"): "the network family's matrix and parameter routines",
    ("lumped", "network"): "the network family's matrix and parameter routines",
    ("lumped", "symbolic"): "the harmonic-balance synthesis of the frequency-following values",
    ("mos", "junction"): "the junction scaffold: voltage limiting, noise sources, model records",
    ("mos", "network"): "the network family's matrix and parameter routines",
    ("network", "symbolic"): "the envelope and harmonic-balance synthesis of the n-ports",
    ("pcb", "distributed"): "the distributed library's line and microstrip formulas",
    ("pcb", "symbolic"): "the line fits of the time-domain forms",
    ("pcb", "usermod"): "the linear-model interface of the coupling model",
    ("table", "junction"): "the junction scaffold: voltage limiting, noise sources, model records",
    ("table", "network"): "the network family's matrix and parameter routines",
    ("usermod", "junction"): "the junction scaffold of the nonlinear elements",
    ("usermod", "network"): "the network family's matrix and parameter routines",
    ("usermod", "symbolic"): "the envelope selection and the harmonic-balance synthesis",
}
# Files directly in src/devices/ that put every family's kinds into the
# registry: they stand above the families and may include any of them.
DEVICE_REGISTRY = {"device_table.cpp", "linear_model_table.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/')
LINKS = re.compile(r'^set\(ZV_LINKS_([A-Za-z0-9_]+)([^)]*)\)', re.M)


def link_rows(root):
    """The libraries each library links, from cmake/ZvLibraries.cmake."""
    with open(os.path.join(root, "cmake", "ZvLibraries.cmake"), encoding="utf-8") as text:
        return {m.group(1): set(m.group(2).replace('"', " ").split()) for m in LINKS.finditer(text.read())}


DEVICE_INCLUDE = re.compile(r'^\s*#\s*include\s+"devices/([A-Za-z0-9_]+)/')


def family_cycle(pairs):
    """A cycle among the allowed family pairs, as a list of folders, or None."""
    edges = {}
    for source, target in pairs:
        edges.setdefault(source, []).append(target)
    state = {}
    for start in sorted(edges):
        if state.get(start):
            continue
        # Iterative depth-first walk: the path is the stack of (folder, next edge).
        path, stack = [start], [(start, iter(sorted(edges.get(start, []))))]
        state[start] = 1
        while stack:
            folder, targets = stack[-1]
            target = next(targets, None)
            if target is None:
                state[folder] = 2
                stack.pop()
                path.pop()
                continue
            if state.get(target) == 1:
                return path[path.index(target):] + [target]
            if not state.get(target):
                state[target] = 1
                path.append(target)
                stack.append((target, iter(sorted(edges.get(target, [])))))
    return None


def check_device_families(root, errors):
    """The kit below the families, and family includes only along the named pairs."""
    devices = os.path.join(root, "src", "devices")
    cycle = family_cycle(FAMILY_PAIRS)
    if cycle:
        errors.append("scripts/check_includes.py: the family pairs close a cycle: " + " -> ".join(cycle))
    used = set()
    for directory, _, files in os.walk(devices):
        relative = os.path.relpath(directory, devices)
        family = None if relative == "." else relative.split(os.sep)[0]
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".c")):
                continue
            if family is None and name in DEVICE_REGISTRY:
                continue
            path = os.path.relpath(os.path.join(directory, name), root)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = DEVICE_INCLUDE.match(line)
                    if not match or match.group(1) == family:
                        continue
                    target = match.group(1)
                    if family is None:
                        errors.append(f"{path}:{number}: the device kit includes the family devices/{target}/")
                    elif (family, target) in FAMILY_PAIRS:
                        used.add((family, target))
                    else:
                        errors.append(f"{path}:{number}: devices/{family}/ includes devices/{target}/, "
                                      "a pair FAMILY_PAIRS in scripts/check_includes.py does not name")
    for family, target in sorted(set(FAMILY_PAIRS) - used):
        print(f"note: devices/{family}/ no longer includes devices/{target}/: remove the pair from FAMILY_PAIRS")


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
    check_device_families(root, errors)
    for path, target in sorted(baseline - found):
        print(f"note: {path} no longer includes {target}/: remove the line from {baseline_path}")
    for error in errors:
        print(error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
