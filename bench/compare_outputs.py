#!/usr/bin/env python3
"""Runs every netlist of tests/netlists and examples/ (or the folders given)
with two builds of the program and compares everything each run leaves
behind (rawfile, datasets, other files, standard output and error) byte for
byte. Speed work must not change one number of any result.

  compare_outputs.py --before PROGRAM --after PROGRAM [--keep DIR] [--jobs N]
                     [--drop-lines REGEX] [FOLDER...]

Each run happens in a fresh directory holding a copy of the netlist's folder,
as `PROGRAM -N -r out.raw NETLIST`, with standard error kept apart. The lines
that differ between two runs of the same build (the rawfile's "Date:" line,
the clock at the run and a Touchstone header's time of writing, the seconds
a harmonic-balance solve took, and the folder the closing line says a
dataset was written in) and the build date in the banner are blanked in
both copies before the comparison; everything else must agree to the byte.
With --drop-lines, the lines of standard output and error that match REGEX (a
message the newer build adds to every run, say) are left out of both copies.
Exit status 0 when every netlist gave identical outputs."""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATE_LINE = re.compile(rb"(^|\n)Date: [^\n]*\n")
# A Touchstone file's header comment names the time it was written.
TOUCHSTONE_CLOCK = re.compile(rb"(^|\n)!; [A-Z][a-z]{2} [A-Z][a-z]{2} +\d+ \d\d:\d\d:\d\d \d{4}\n")
# The banner names the build's own date and time.
BUILD_STAMP = re.compile(rb"(\(ver\. \"[^\"]*\" rev\. \"[^\"]*\" -- )[^)\n]*\)")
# Harmonic balance reports the seconds its solve took.
SOLVE_SECONDS = re.compile(rb"(Solve: \d+ Newton steps, \d+ factorisations, )[0-9.e+-]+ s\.")
# The closing line of a run that wrote a dataset names the folder it ran in,
# which is a different one for each run.
DATASET_FOLDER = re.compile(rb"(dataset `[^'\n]*' written in `)[^'\n]*(')")
# The rows of '-' around that closing line are as long as its text; the last
# may end the output (dropped empty lines take its newline with them).
DATASET_FRAME = re.compile(rb"\n-+\n(Simulation finished: dataset `[^'\n]*' written in `\(blanked\)'\.)\n-+(\n|\Z)")


def run(program, folder, netlist, directory):
    shutil.copytree(folder, directory)
    with open(os.path.join(directory, "stdout.txt"), "wb") as out, \
            open(os.path.join(directory, "stderr.txt"), "wb") as err:
        code = subprocess.call([program, "-N", "-r", "out.raw", netlist], cwd=directory, stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL, timeout=600)
    with open(os.path.join(directory, "status.txt"), "w") as status:
        status.write("%d\n" % code)


DROP_LINES = None


def normalise(path):
    with open(path, "rb") as f:
        data = f.read()
    if DROP_LINES is not None and os.path.basename(path) in ("stdout.txt", "stderr.txt"):
        data_kept = b"\n".join(line for line in data.split(b"\n") if not DROP_LINES.search(line))
    else:
        data_kept = data
    blanked = BUILD_STAMP.sub(rb"\1(blanked))", DATE_LINE.sub(rb"\1Date: (blanked)\n", data_kept))
    blanked = SOLVE_SECONDS.sub(rb"\1(blanked) s.", blanked)
    blanked = TOUCHSTONE_CLOCK.sub(rb"\1!; (blanked)\n", blanked)
    blanked = DATASET_FOLDER.sub(rb"\1(blanked)\2", blanked)
    blanked = DATASET_FRAME.sub(rb"\n(frame)\n\1\n(frame)\2", blanked)
    if blanked != data:
        with open(path, "wb") as f:
            f.write(blanked)
    return blanked


def files_under(directory):
    found = set()
    for base, _, names in os.walk(directory):
        for name in names:
            found.add(os.path.relpath(os.path.join(base, name), directory))
    return found


def compare(before, after):
    """The differing files of two run directories (names only on one side included)."""
    names_before, names_after = files_under(before), files_under(after)
    differing = sorted(names_before ^ names_after)
    for name in sorted(names_before & names_after):
        a, b = os.path.join(before, name), os.path.join(after, name)
        # Compared in memory: a cmp process per file (every copied input
        # among them) cost more than the runs themselves.
        if normalise(a) != normalise(b):
            differing.append(name)
    return differing


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--keep", help="leave the run directories here")
    parser.add_argument("--jobs", type=int, default=1, help="netlists run at once")
    parser.add_argument("--drop-lines", help="leave lines of the standard output and error that match this out")
    parser.add_argument("folders", nargs="*",
                        default=[os.path.join(ROOT, "tests", "netlists"), os.path.join(ROOT, "examples")])
    args = parser.parse_args()
    global DROP_LINES
    if args.drop_lines:
        DROP_LINES = re.compile(args.drop_lines.encode())
    before, after = os.path.abspath(args.before), os.path.abspath(args.after)
    work = args.keep or tempfile.mkdtemp(prefix="zv_compare_outputs_")
    os.makedirs(work, exist_ok=True)
    jobs = []
    for folder in args.folders:
        for netlist in sorted(n for n in os.listdir(folder) if n.endswith(".net")):
            jobs.append((folder, netlist))

    def one(job):
        folder, netlist = job
        label = "%s/%s" % (os.path.basename(folder), netlist)
        stem = os.path.join(work, label.replace("/", "_"))
        run(before, folder, netlist, stem + ".before")
        run(after, folder, netlist, stem + ".after")
        differing = compare(stem + ".before", stem + ".after")
        if not args.keep:
            shutil.rmtree(stem + ".before")
            shutil.rmtree(stem + ".after")
        return label, differing

    compared, failures = 0, []
    # Each netlist runs in its own directory, so several can run at once; the
    # report keeps the netlists' order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for label, differing in pool.map(one, jobs):
            compared += 1
            if differing:
                failures.append(label)
                print("DIFFER  %s: %s" % (label, ", ".join(differing)), flush=True)
    print("%d netlists compared, %d with differing outputs" % (compared, len(failures)))
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
