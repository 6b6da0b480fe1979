#!/usr/bin/env python3
"""Peak memory of harmonic balance on the generated diode ladder against
`ngspice -b` running the transient of the same ladder, in the same run.

The ladder is that of hb_ladder_compare.py: N cells of a 5 Ohm series
resistor, a shunt diode with junction capacitance and a shunt 5 pF capacitor,
driven at 1 MHz through 50 Ohm. Ours solves it at Order 8 (9 frequencies);
ngspice integrates it to steady state (--periods periods of 256 steps) and
keeps the three node voltages the harmonic comparison reads (`.save`), so
that neither side stores every node's waveform.

For each N (--counts, default 1000,10000): --runs alternating pairs (ours,
then ngspice), each timed on the wall clock with its peak resident set
(`/usr/bin/time -v`); the medians and their ratios are printed with the load
average. With --callgrind the instruction count of one run of ours is added
(and of ngspice's with --ngspice-callgrind, which is slow at 10,000 cells).
With --massif the heap peak of one run of ours is split by the allocating
function nearest to the program's own code (pool chunks by the caller of the
pool).

  hb_ladder_memory.py --program PATH [--before PATH] [--counts 1000,10000]
                      [--runs 3] [--periods 30] [--callgrind]
                      [--ngspice-callgrind] [--massif] [--workdir DIR]

With --before an earlier build runs in every round too (ours, before,
ngspice), and its medians, instruction count and heap owners are printed
beside ours.

The program's code resident in such a run depends on the layout that
scripts/hot_text.ld gives it (bench/hot_text_order.py writes it).

Goal: peak memory at most 1.5x ngspice's at 1,000 cells and 2x at 10,000.
Exit status 0 when every run finished."""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hb_ladder_compare import FREQ, COMPARED_CELLS, cells  # noqa: E402

ORDER = 8
SAMPLES = 256


def write_netlists(directory, count, periods):
    ours, spice = cells(count)
    net = os.path.join(directory, f"ladder_{count}.net")
    with open(net, "w") as out:
        out.write("\n".join(ours + [f"HB:hb1 Freq={FREQ:g} Order={ORDER} StatusLevel=3"]) + "\n")
    cir = os.path.join(directory, f"ladder_{count}.cir")
    period = 1.0 / FREQ
    nodes = " ".join(f"v(n{c})" for c in COMPARED_CELLS)
    with open(cir, "w") as out:
        out.write("\n".join(spice + [
            ".options reltol=1e-6 abstol=1e-15 vntol=1e-9 temp=25 tnom=25",
            f".save {nodes}",
            f".tran {period / SAMPLES:g} {periods * period:g} {(periods - 1) * period:g} {period / SAMPLES:g}",
            ".end"]) + "\n")
    return net, cir


def timed(command, directory):
    """Wall seconds, peak resident set in MiB, success."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=directory, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    peak = re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr)
    ok = done.returncode == 0 and peak is not None
    return seconds, int(peak.group(1)) / 1024.0 if peak else float("nan"), ok, done


def ours_command(program, net, directory):
    return [os.path.abspath(program), "-N", "-r", os.path.join(directory, "ours.raw"), net]


def spice_command(spice, cir, directory):
    # With a rawfile named ngspice writes the saved vectors there and ends
    # with status 0 (without one, a deck with no output line ends with 1).
    return [spice, "-b", "-r", os.path.join(directory, "spice.raw"), cir]


def instructions(command, directory):
    out = os.path.join(directory, "callgrind.out")
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + command,
                          cwd=directory, capture_output=True, text=True)
    found = re.search(r"Collected : (\d+)", done.stderr)
    if os.path.exists(out):
        os.remove(out)
    return int(found.group(1)) if found else None


def short(frame):
    """A massif frame as function name and place."""
    frame = re.sub(r"^0x[0-9A-F]+: ", "", frame)
    place = re.search(r"\(([^()]*:\d+)\)$", frame)
    name = frame[:place.start()].strip() if place else frame
    name = name.replace("(anonymous namespace)::", "")
    name = name.split("(", 1)[0] if not name.startswith("(") else name
    return f"{name} ({place.group(1)})" if place else name


def heap_owners(command, directory, shown=8):
    """The heap peak and its largest owners: (bytes, [(bytes, owner), ...])."""
    out = os.path.join(directory, "massif.out")
    subprocess.run(["valgrind", "--tool=massif", "--depth=30", f"--massif-out-file={out}"] + command,
                   cwd=directory, capture_output=True, text=True)
    if not os.path.exists(out):
        return None, []
    with open(out) as f:
        text = f.read()
    os.remove(out)
    peak_heap, tree = None, None
    for snapshot in text.split("snapshot=")[1:]:
        if "heap_tree=peak" in snapshot:
            peak_heap = int(re.search(r"mem_heap_B=(\d+)", snapshot).group(1))
            tree = snapshot.split("heap_tree=peak", 1)[1]
    if tree is None:
        return None, []
    # Each line: indent, "n<children>: <bytes> <where>". An owner is the first
    # frame outside the allocator, the pool and the standard library.
    plumbing = re.compile(r"NewChunk|TakeSlot|CarveSlot|RefillReturnNodes|GetConversionRow|GetSpectralVector|"
                          r"allocate|_M_|operator new|malloc|calloc|realloc|MMalloc|qcl_|std::|vector\.tcc|stl_|"
                          r"new_allocator|alloc_traits")
    owners = {}
    stack = []
    for line in tree.splitlines():
        match = re.match(r"( *)n(\d+): (\d+) (.*)", line)
        if not match:
            continue
        depth, children, size, where = len(match.group(1)), int(match.group(2)), int(match.group(3)), match.group(4)
        del stack[depth:]
        stack.append(where)
        if children == 0 and depth > 0 and "below massif's threshold" not in where:
            frames = [short(frame) for frame in stack[1:]]
            own = [frame for frame in frames if not plumbing.search(frame)]
            # The owner and its caller: the pool's inflation is told apart
            # by who asked for it (the set-up, the factor).
            owner = " < ".join(own[:2]) if own else frames[-1]
            owners[owner] = owners.get(owner, 0) + size
    ranked = sorted(((size, owner) for owner, size in owners.items()), reverse=True)
    return peak_heap, ranked[:shown]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--counts", default="1000,10000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--periods", type=int, default=30)
    parser.add_argument("--before", help="an earlier build, run beside ours in every round")
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--ngspice-callgrind", action="store_true")
    parser.add_argument("--massif", action="store_true")
    parser.add_argument("--workdir")
    args = parser.parse_args()
    directory = args.workdir or tempfile.mkdtemp(prefix="hb_ladder_memory_")
    spice = shutil.which("ngspice")
    goals = {1000: 1.5, 10000: 2.0}
    status = 0
    programs = [("ours", args.program)] + ([("before", args.before)] if args.before else [])
    for count in [int(c) for c in args.counts.split(",")]:
        net, cir = write_netlists(directory, count, args.periods)
        mine, theirs, earlier = [], [], []
        for _ in range(args.runs):
            for label, program in programs:
                seconds, peak, ok, done = timed(ours_command(program, net, directory), directory)
                if not ok or "Simulation finished." not in done.stdout:
                    print(f"N = {count}: the run of {program} failed\n{done.stdout[-1500:]}{done.stderr[-1500:]}")
                    status = 1
                    break
                (mine if label == "ours" else earlier).append((seconds, peak))
            if spice:
                seconds, peak, ok, done = timed(spice_command(spice, cir, directory), directory)
                if not ok:
                    print(f"N = {count}: ngspice failed\n{done.stdout[-1500:]}{done.stderr[-1500:]}")
                    status = 1
                    break
                theirs.append((seconds, peak))
        if not mine:
            continue
        load = os.getloadavg()[0]
        wall = statistics.median(s for s, _ in mine)
        peak = statistics.median(p for _, p in mine)
        line = f"N = {count:5d}, Order {ORDER}: ours {wall:8.3f} s, peak {peak:8.1f} MiB"
        if theirs:
            their_wall = statistics.median(s for s, _ in theirs)
            their_peak = statistics.median(p for _, p in theirs)
            goal = goals.get(count)
            line += (f"; ngspice transient ({args.periods} periods) {their_wall:8.3f} s, peak {their_peak:8.1f} MiB"
                     f"; memory {peak / their_peak:.2f}x" + (f" (goal {goal}x)" if goal else "") +
                     f", wall {wall / their_wall:.3f}x")
        print(line + f"; medians of {len(mine)} alternating runs, load {load:.1f}", flush=True)
        if earlier:
            old_wall = statistics.median(s for s, _ in earlier)
            old_peak = statistics.median(p for _, p in earlier)
            line = f"           before: {old_wall:8.3f} s, peak {old_peak:8.1f} MiB"
            if theirs:
                line += f"; memory {old_peak / their_peak:.2f}x, wall {old_wall / their_wall:.3f}x ngspice's"
            print(line, flush=True)
        if args.callgrind:
            ours_ir = instructions(ours_command(args.program, net, directory), directory)
            text = f"           instructions: ours {ours_ir:,}" if ours_ir else "           instructions: ours ?"
            if args.before:
                before_ir = instructions(ours_command(args.before, net, directory), directory)
                text += f", before {before_ir:,}" if before_ir else ", before ?"
            if spice and args.ngspice_callgrind:
                their_ir = instructions(spice_command(spice, cir, directory), directory)
                if their_ir and ours_ir:
                    text += f", ngspice {their_ir:,} ({ours_ir / their_ir:.3f}x)"
            print(text, flush=True)
        for label, program in programs if args.massif else []:
            heap, owners = heap_owners(ours_command(program, net, directory), directory)
            if heap is None:
                print(f"           heap peak ({label}): massif gave no peak")
                continue
            print(f"           heap peak ({label}) {heap / 2**20:.1f} MiB, largest owners:")
            for size, owner in owners:
                print(f"             {size / 2**20:8.2f} MiB  {owner[:150]}")
    return status


if __name__ == "__main__":
    sys.exit(main())
