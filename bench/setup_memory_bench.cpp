// How many blocks set-up asks for and how much memory it keeps, per netlist
// line and per instance, for the two circuits the speed comparison uses: the
// RLC ladder of the AC sweep (three instances per section) and the diode
// ladder of the junction comparison (a resistor and a diode per stage).
//
// Every figure comes from a child process of its own, so that peak memory and
// the counters are that run's alone:
//  - parse and flatten, called in process: blocks from the program's allocator
//    and from the C library (std::string, containers), per netlist line;
//  - the whole program on the same netlist written to a file: blocks of both
//    heaps, the allocator's largest active figure and the peak resident memory.
//
//   setup_memory_bench [SECTIONS [JUNCTIONS]]   (defaults 10000 and 20000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/device_registry.h"
#include "devices/devices.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "simksl/simksl.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "qcl/memory_counts.h"
#include "utils/record_pools.h"
#include "utils/sewer.h"
#include "utils/utils.h"

// Counting hooks on the C library's heap: this executable's definitions
// take the place of the library's for every caller in the process.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {
long libc_requests = 0;
}

extern "C" void *malloc(size_t size)
{
    ++libc_requests;
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size)
{
    ++libc_requests;
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *block, size_t size)
{
    if (!block)
        ++libc_requests;
    return __libc_realloc(block, size);
}
extern "C" void free(void *block) { __libc_free(block); }

namespace {

struct Circuit {
    std::string text;
    long lines = 0;
    long instances = 0;
};

void add_line(Circuit &circuit, const std::string &line, bool instance)
{
    circuit.text += line;
    circuit.text += '\n';
    ++circuit.lines;
    if (instance)
        ++circuit.instances;
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

// The lossy LC line of the AC comparison: 50 ohm source, `sections` sections
// of a series resistor and inductor into a shunt capacitor, 50 ohm load.
Circuit rlc_ladder(int sections)
{
    Circuit c;
    add_line(c, "V_Source:v1 in 0 Vdc=0 Vac=1", true);
    add_line(c, "R:r1 in n0 R=50", true);
    int r = 1, l = 0, cap = 0;
    for (int k = 1; k <= sections; ++k) {
        std::string n0 = "n" + std::to_string(k - 1), m = "m" + std::to_string(k), n = "n" + std::to_string(k);
        add_line(c, "R:r" + std::to_string(++r) + " " + n0 + " " + m + " R=" + number(0.01), true);
        add_line(c, "L:l" + std::to_string(++l) + " " + m + " " + n + " L=" + number(10e-9), true);
        add_line(c, "C:c" + std::to_string(++cap) + " " + n + " 0 C=" + number(4e-12), true);
    }
    add_line(c, "R:r" + std::to_string(++r) + " n" + std::to_string(sections) + " 0 R=50", true);
    add_line(c, "SweepPlan:plan1 Start=1e6 Stop=1e8 Lin=200", false);
    add_line(c, "AC:ac1 SweepVar=\"freq\" SweepPlan=\"plan1\"", false);
    return c;
}

// A 5 V source, then `count` stages of 10 ohm in series with a diode to ground.
Circuit diode_ladder(int count)
{
    Circuit c;
    add_line(c, "model dm Diode Is=1e-14 Rs=1", false);
    add_line(c, "V_Source:v1 n0 0 Vdc=5", true);
    for (int k = 1; k <= count; ++k) {
        add_line(c, "R:r" + std::to_string(k) + " n" + std::to_string(k - 1) + " n" + std::to_string(k) + " R=10",
                 true);
        add_line(c, "dm:d" + std::to_string(k) + " n" + std::to_string(k) + " 0", true);
    }
    add_line(c, "DC:dc1", false);
    return c;
}

struct Counts {
    long mm = 0;
    long libc = 0;
    long active = 0;
};

Counts counts_now()
{
    Counts now;
    MMcounts(&now.mm, nullptr);
    MMstats(nullptr, nullptr, &now.active, nullptr, nullptr);
    now.libc = libc_requests;
    return now;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report_stage(const char *stage, const Circuit &c, const Counts &before, const Counts &after, double seconds)
{
    long mm = after.mm - before.mm, libc = after.libc - before.libc;
    std::printf("    %-8s %9ld + %8ld blocks (%5.1f + %4.1f per line), %6.1f bytes kept per instance, %.3f s\n",
                stage, mm, libc, (double)mm / (double)c.lines, (double)libc / (double)c.lines,
                (double)(after.active - before.active) / (double)c.instances, seconds);
}

void parse_and_flatten(const Circuit &c)
{
    gCaseSensitive = 0;
    initialize_device_descriptors();
    CleanUpParser();
    global_input = sewer_open(1, "", nullptr, 0);
    InitializeParser();
    InitializeNewCircuit();
    ParseInit();
    Counts start = counts_now();
    auto clock = std::chrono::steady_clock::now();
    int status = ip_parse_text(c.text.c_str());
    Counts parsed = counts_now();
    report_stage("parse", c, start, parsed, seconds_since(clock));
    clock = std::chrono::steady_clock::now();
    if (status == 0)
        status = FlattenInput(0);
    report_stage("flatten", c, parsed, counts_now(), seconds_since(clock));
    std::printf("             %ld set-up records (directories, entries, instance records) in %ld shared blocks\n",
                record_count(), record_pool_blocks());
    if (status != 0)
        std::printf("    (parse and flatten status %d)\n", status);
}

const Circuit *whole_run_circuit = nullptr;
FILE *report = nullptr; // the bench's own output while the program's goes to /dev/null

void report_whole_run()
{
    Counts end = counts_now();
    long peak = 0;
    MMstats(nullptr, nullptr, nullptr, nullptr, &peak);
    const Circuit &c = *whole_run_circuit;
    std::fprintf(report, "    whole    %9ld + %8ld blocks (%5.1f + %4.1f per line), allocator peak %.1f MiB (%.0f bytes per instance)\n",
                 end.mm, end.libc, (double)end.mm / (double)c.lines, (double)end.libc / (double)c.lines,
                 (double)peak / 1048576.0, (double)peak / (double)c.instances);
    std::fflush(report);
}

// The whole program as the command line runs it; its own output is dropped.
void whole_run(const Circuit &c)
{
    char netlist[64], rawfile[64];
    std::snprintf(netlist, sizeof netlist, "/tmp/zv_setup_bench_%d.net", (int)getpid());
    std::snprintf(rawfile, sizeof rawfile, "/tmp/zv_setup_bench_%d.raw", (int)getpid());
    FILE *out = std::fopen(netlist, "w");
    if (!out || std::fwrite(c.text.data(), 1, c.text.size(), out) != c.text.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "    cannot write %s\n", netlist);
        return;
    }
    whole_run_circuit = &c;
    std::fflush(stdout);
    report = fdopen(dup(fileno(stdout)), "w");
    if (!report || !std::freopen("/dev/null", "w", stdout))
        return;
    std::atexit(report_whole_run);
    char program[] = "zvkelvosim", n[] = "-N", q[] = "-q", r[] = "-r";
    char *argv[] = {program, n, q, r, rawfile, netlist, nullptr};
    install_ksl_layer();
    int status = zvkelvosim_main(6, argv);
    unlink(netlist);
    unlink(rawfile);
    std::exit(status);
}

// Runs one stage in a child and prints the child's peak resident memory.
void in_child(void (*stage)(const Circuit &), const Circuit &c)
{
    std::fflush(stdout);
    std::fflush(stderr);
    auto clock = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        stage(c);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0) {
        std::printf("    could not run\n");
        return;
    }
    std::printf("             peak resident %.1f MiB, %.3f s, exit status %d\n", usage.ru_maxrss / 1024.0,
                seconds_since(clock), WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

void bench(const char *title, const Circuit &c)
{
    std::printf("%s: %ld lines, %ld instances\n", title, c.lines, c.instances);
    in_child(parse_and_flatten, c);
    in_child(whole_run, c);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    int sections = argc > 1 ? std::atoi(argv[1]) : 10000;
    int junctions = argc > 2 ? std::atoi(argv[2]) : 20000;
    if (sections > 0)
        bench(("RLC ladder, " + std::to_string(sections) + " sections, 200 AC points").c_str(),
              rlc_ladder(sections));
    if (junctions > 0)
        bench(("diode ladder, " + std::to_string(junctions) + " junctions, DC").c_str(), diode_ladder(junctions));
    return 0;
}
