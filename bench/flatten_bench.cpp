// Flattening a long resistor ladder whose values read one netlist variable,
// and altering that variable: how the time grows with the number of devices
// (every device has a directory of the hierarchy and is a dependant).
// Then a hierarchical netlist: a subcircuit of ten elements with a parameter,
// called once per tenth of the instance count, flattened at 10,000 and
// 100,000 instances; and a hierarchy 125, 250 and 500 levels deep (the
// deepest a netlist may nest), whose time and memory should grow as its
// depth does. Each size runs in a
// child process so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "run/circuit_data.h"
#include "admin/device_registry.h"
#include "devices/devices.h"
#include "run/run_sequence.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string ladder(int count)
{
    std::string text = "V_Source:v1 n0 0 Vdc=1\nrval = 10\n";
    for (int i = 0; i < count; ++i)
        text += "R:r" + std::to_string(i) + " n" + std::to_string(i) + " n" + std::to_string(i + 1) + " R=rval\n";
    text += "R:rend n" + std::to_string(count) + " 0 R=1\nDC:dc1\n";
    return text;
}

// A chain of `calls` subcircuit calls; each call holds ten resistors whose
// values are expressions of the call's parameter.
std::string hierarchical(int calls)
{
    std::string text = "define cell (a b)\nparameters r=10\n";
    for (int i = 0; i < 9; ++i)
        text += "R:r" + std::to_string(i) + " " + (i ? "m" + std::to_string(i) : std::string("a")) + " m" +
                std::to_string(i + 1) + " R=r*" + std::to_string(i + 1) + "\n";
    text += "R:r9 m9 b R=r\nend cell\nV_Source:v1 n0 0 Vdc=1\n";
    for (int i = 0; i < calls; ++i)
        text += "cell:x" + std::to_string(i) + " n" + std::to_string(i) + " n" + std::to_string(i + 1) +
                " r=" + std::to_string(1 + i % 7) + "\n";
    text += "R:rend n" + std::to_string(calls) + " 0 R=1\nDC:dc1\n";
    return text;
}

// `levels` subcircuits, each calling the one below, the lowest holding one
// resistor: the hierarchy is as deep as it is long. Every level defines an
// expression of a global, whose name is resolved from each call.
std::string nested(int levels)
{
    std::string text = "define c0 (a b)\nR:r1 a b R=2\nend c0\n";
    for (int i = 1; i < levels; ++i)
        text += "define c" + std::to_string(i) + " (a b)\nq = 2*g\nc" + std::to_string(i - 1) + ":x a b\nend c" +
                std::to_string(i) + "\n";
    return text + "g = 1\nV_Source:v1 a 0 Vdc=1\nc" + std::to_string(levels - 1) + ":top a 0\nDC:dc1\n";
}

void start_circuit()
{
    CleanUpParser();
    global_input = sewer_open(1, "", nullptr, 0);
    InitializeParser();
    InitializeNewCircuit();
    ParseInit();
}

void end_circuit()
{
    clean_up_circuit(new_circuit);
    qcl_free(new_circuit);
    new_circuit = nullptr;
}

// Starts a fresh circuit and times parsing and flattening `text`.
int parse_and_flatten(const std::string &text, double *parse, double *flatten)
{
    start_circuit();
    auto start = std::chrono::steady_clock::now();
    int status = ip_parse_text(text.c_str());
    *parse = seconds_since(start);
    start = std::chrono::steady_clock::now();
    if (status == 0)
        status = FlattenInput(0);
    *flatten = seconds_since(start);
    return status;
}

void run(int count)
{
    double parse = 0, flatten = 0;
    int status = parse_and_flatten(ladder(count), &parse, &flatten);
    char name[] = "rval";
    ceh_id id;
    ceh_name_to_id(nullptr, name, &id);
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = 20;
    auto start = std::chrono::steady_clock::now();
    int altered = ceh_alter(&id, &value);
    double alter = seconds_since(start);
    std::printf("%7d devices: parse %8.3f s, flatten %8.3f s, alter %8.3f s (status %d, alter %d)\n", count, parse,
                flatten, alter, status, altered);
    end_circuit();
}

void run_hierarchical(int instances)
{
    double parse = 0, flatten = 0;
    int status = parse_and_flatten(hierarchical(instances / 10), &parse, &flatten);
    std::printf("%7d instances in %6d calls: parse %8.3f s, flatten %8.3f s (status %d)", instances,
                instances / 10, parse, flatten, status);
    std::fflush(stdout);
    end_circuit();
}

void run_nested(int levels)
{
    double parse = 0, flatten = 0;
    int status = parse_and_flatten(nested(levels), &parse, &flatten);
    std::printf("%7d levels deep: parse %8.3f s, flatten %8.3f s (status %d)", levels, parse, flatten, status);
    std::fflush(stdout);
    end_circuit();
}

// Runs one size in a child and prints the child's peak resident memory.
void measure(void (*run_size)(int), int size)
{
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        run_size(size);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0) {
        std::printf("%7d: could not run\n", size);
        return;
    }
    std::printf(", peak memory %6.1f MiB\n", usage.ru_maxrss / 1024.0);
}

} // namespace

int main()
{
    gCaseSensitive = 0;
    initialize_device_descriptors();
    for (int count : {1000, 2000, 4000, 8000})
        run(count);
    CleanUpParser();
    for (int instances : {10000, 100000})
        measure(run_hierarchical, instances);
    for (int levels : {125, 250, 500})
        measure(run_nested, levels);
    return 0;
}
