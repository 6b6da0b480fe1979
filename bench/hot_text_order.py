#!/usr/bin/env python3
"""Writes scripts/hot_text.ld: the linker script that lays out together, at
the front of the program's code, the functions that a run of the program
executes (the start-up, the netlist's set-up and a harmonic-balance analysis
of the diode ladder of hb_ladder_memory.py, and whatever netlists are given).

The kernel maps a program's code into the resident set a window of 64 KiB
around each first touch; the 0.8 MB of functions executed by such a run,
spread over the 11.6 MB of code, otherwise maps most of it. The program is
compiled with one section per function (-ffunction-sections), so the script
names each function's section; a function not listed keeps its place among
the rest, and a listed name that no longer exists matches nothing. The order
changes where code lies, never what it computes.

  hot_text_order.py --program build/zvkelvosim [--cells 1000] [NETLIST ...]
                    [--out scripts/hot_text.ld]

Run it on a build of the present code after a change that moves much of
what such a run executes; callgrind (valgrind) is needed."""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hb_ladder_memory import write_netlists  # noqa: E402

HEADER = """\
/* The functions that the start-up, the set-up and a harmonic-balance run
   execute, placed together before the rest of the code so that the pages
   the kernel maps around their first touches hold little else. Written by
   bench/hot_text_order.py; a name that no longer exists matches nothing. */
SECTIONS
{
  .text.hot_run :
  {
"""
FOOTER = """\
  }
}
INSERT BEFORE .text;
"""


def executed_functions(program, netlist, directory):
    """The mangled names of the program's own functions that a run executes."""
    out = os.path.join(directory, "callgrind.out")
    command = ["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={out}",
               os.path.abspath(program), "-N", "-r", os.path.join(directory, "run.raw"), netlist]
    done = subprocess.run(command, cwd=directory, capture_output=True, text=True, check=False)
    if done.returncode != 0 or not os.path.exists(out):
        raise SystemExit(f"the run of {netlist} failed:\n{done.stdout[-1500:]}{done.stderr[-1500:]}")
    # Names are given once, at the first use of their number (as ob=, cob=,
    # fn= or cfn=); a cost block fn= belongs to the object named last by ob=.
    object_names, function_names, executed = {}, {}, set()
    current_object = None
    with open(out) as f:
        for line in f:
            found = re.match(r"(c?ob|c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
            if not found:
                continue
            kind, number, name = found.groups()
            table = object_names if kind.endswith("ob") else function_names
            if name:
                table[number] = name
            if kind == "ob":
                current_object = number
            elif kind == "fn":
                executed.add((current_object, number))
    # Code the tool cannot place in an object (``???``; the destructors run at
    # exit among them) is taken too: a name of another object matches nothing.
    program_object = os.path.realpath(program)
    names = [function_names.get(fn, "") for ob, fn in executed
             if object_names.get(ob, "???") == "???" or os.path.realpath(object_names[ob]) == program_object]
    os.remove(out)
    # Only names a section can carry: compiler clones (.isra.0, .part.0)
    # keep theirs, the cold parts live apart anyway. A complete constructor
    # or destructor (C1, D1) is an alias of the base one (C2, D2), whose
    # name the section carries.
    kept = {name for name in names if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.$]*", name)
            and not name.endswith(".cold")}
    return kept | {re.sub(r"(C|D)1E", r"\g<1>2E", name) for name in kept}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--cells", type=int, default=1000)
    parser.add_argument("--out", default=os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                      "..", "scripts", "hot_text.ld")))
    parser.add_argument("netlists", nargs="*")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="hot_text_") as directory:
        ladder, _ = write_netlists(directory, args.cells, 1)
        functions = set()
        for netlist in [ladder] + [os.path.abspath(n) for n in args.netlists]:
            functions |= executed_functions(args.program, netlist, directory)
    if not functions:
        print("no function of the program was seen executing")
        return 1
    with open(args.out, "w") as out:
        out.write(HEADER)
        for name in sorted(functions):
            out.write(f"    *(.text.{name})\n")
        out.write(FOOTER)
    print(f"{len(functions)} functions listed in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
