// The dataset operators (or, built as dataset_functions_bench, the dataset
// functions) on large values, beside numpy on the same data: a, b and c
// Complex over one sweep of 10^6 points, and over 10 x 10^5 points (and fa,
// 2^20 Complex points, for the transform),
// built in the in-memory manager and published into an expression context;
// each expression is read as a measurement equation and evaluated through
// the interpreter (best of 3), in a child process of its own so that its
// peak memory above the data is its own. The numpy side is
// bench/dataset_ops.py, run in the same session by /usr/bin/python3.
//   dataset_ops_bench [points [equation]]   (an equation as listed below,
//   "a2 * b2 + c2" for instance, runs that case alone)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "gendata/gendata.h"
#include "genfun/genfun.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"

#include "resident_memory.h"

namespace {

void set_complex(ZVdataElement &e, double re, double im)
{
    e.value.complex_value[0] = re;
    e.value.complex_value[1] = im;
    e.assigned = 1;
}

// The values of dataset_ops.py at global index i.
void fill(ZVdataElement *block, double i)
{
    set_complex(block[0], std::cos(i * 1e-3), std::sin(i * 2e-3));
    set_complex(block[1], 1.5 + std::cos(i * 3e-3), std::sin(i * 5e-4));
    set_complex(block[2], i * 1e-6, -i * 2e-6);
}

void write_leaf(ZVdataNode *leaf, int points, long first)
{
    ZVvar_start_change(leaf);
    for (int i = 0; i < points; ++i) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, i);
        x->value.real = i;
        x->assigned = 1;
        fill(ZVdataNode_get_depdata_offset(leaf, i), (double)(first + i));
    }
    ZVvar_end_change(leaf);
}

// Dependents a, b and c, with `suffix` after each name.
ZVvar *variable(const char *name, int outer, int inner, const std::string &suffix)
{
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    if (outer > 1)
        ZVvarlist_add_variable(ind, "p", ZV_REAL, 0);
    ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
    for (const char *d : {"a", "b", "c"})
        ZVvarlist_add_variable(dep, (d + suffix).c_str(), ZV_COMPLEX, 0);
    int error = 0;
    ZVvar *v = ZVvar_new(name, aexpr_dm(), 0, ind, dep, 1, &error);
    if (!v)
        return nullptr;
    if (outer <= 1) {
        write_leaf(v->top_node, inner, 0);
        return v;
    }
    ZVdataNode *top = v->top_node;
    for (int k = 0; k < outer; ++k) {
        ZVvar_start_change(top);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(top, k);
        x->value.real = k;
        x->assigned = 1;
        ZVdataNode *leaf = ZVdataNode_get_subnode(top, k, 1);
        ZVvar_end_change(top);
        write_leaf(leaf, inner, (long)k * inner);
    }
    return v;
}

struct Measured {
    double seconds = -1;
    long peak_kib = 0;
    bool ok = false;
};

// The expression evaluated three times in a child; its best time and the
// peak resident memory of the first evaluation above what the child held
// before. Each reading defines a word of its own, and the context keeps that
// word's result, so the peak after three evaluations would count three
// results against numpy's one (ZV_BENCH_TRACE_MEMORY=1 prints the peak and
// the resident memory after each).
Measured measure(int context, const std::string &equation)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        long before = resident_kib();
        double best = -1;
        bool ok = true;
        long first_peak = 0;
        for (int k = 0; k < 3 && ok; ++k) {
            // Each reading defines a word of its own name.
            std::string text = "r" + std::to_string(k) + equation;
            auto start = std::chrono::steady_clock::now();
            Value *w = aexpr_read(context, nullptr, text.c_str(), nullptr);
            Value *v = w ? aexpr_evaluate(context, nullptr, w) : nullptr;
            double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ok = v != nullptr;
            aval_free_value(v);
            aval_free_value(w);
            best = best < 0 || t < best ? t : best;
            if (k == 0) {
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                first_peak = usage.ru_maxrss - before;
            }
            if (std::getenv("ZV_BENCH_TRACE_MEMORY")) {
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                std::fprintf(stderr, "evaluation %d: peak %ld KiB, resident %ld KiB above the data\n", k,
                             usage.ru_maxrss - before, resident_kib() - before);
            }
        }
        Measured m{best, first_peak, ok};
        if (write(fds[1], &m, sizeof m) != (ssize_t)sizeof m)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Measured m;
    if (read(fds[0], &m, sizeof m) != (ssize_t)sizeof m)
        m = {};
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return m;
}
} // namespace

int main(int argc, char **argv)
{
    int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    aexpr_initialize();
    genfunlib_init(2);
    int context = aexpr_create_context("DSOPSBENCH", "KSL", nullptr, nullptr, nullptr);
    ZVvar *one = variable("one", 1, n, ""), *two = variable("two", 10, n / 10, "2");
#ifdef ZV_BENCH_FUNCTIONS
    ZVvar *transformed = variable("transformed", 1, 1 << 20, "_f");
    if (transformed)
        register_zvvar_with_ksl_express(transformed, context);
#endif
    if (!one || !two || register_zvvar_with_ksl_express(one, context) < 1 ||
        register_zvvar_with_ksl_express(two, context) < 1) {
        std::fprintf(stderr, "dataset_ops_bench: cannot build the data\n");
        return 1;
    }
#ifdef ZV_BENCH_FUNCTIONS
    const char *mode = " functions";
#else
    const char *mode = "";
#endif
    std::string numpy_command = "/usr/bin/python3 " ZV_BENCH_DIR "/dataset_ops.py " + std::to_string(n) + mode;
    std::map<std::string, std::pair<double, long>> numpy;
    if (FILE *p = popen(numpy_command.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, p)) {
            std::vector<std::string> fields(1);
            for (char *c = line; *c && *c != '\n'; ++c)
                if (*c == '|')
                    fields.emplace_back();
                else
                    fields.back() += *c;
            if (fields.size() == 4)
                numpy[fields[0] + "|" + fields[1]] = {std::atof(fields[2].c_str()), std::atol(fields[3].c_str()) / 1024};
        }
        pclose(p);
    }
    // Each expression with the shape it runs on: "one" the single sweep,
    // "two" the 10 x n/10 value (operands a2, b2, c2), "fft" the 2^20 points.
    struct Case {
        const char *shape, *expression, *equation;
    };
#ifdef ZV_BENCH_FUNCTIONS
    const Case cases[] = {
        {"one", "unwrap(phase(a))", "unwrap(phase(a))"},
        {"one", "sum(a)", "sum(a)"},
        {"two", "max(dB(a * b + c))", "max(dB(a2 * b2 + c2))"},
        {"two", "mean(mag(a))", "mean(mag(a2))"},
        {"two", "max(a * b + c)", "max(a2 * b2 + c2)"},
        {"two", "mean(a)", "mean(a2)"},
        {"fft", "fft(fa)", "fft(a_f)"},
    };
#else
    const Case cases[] = {
        {"one", "a * b + c", "a * b + c"},         {"one", "dB(a)", "dB(a)"},
        {"one", "mag(a)", "mag(a)"},               {"one", "phase(a / b)", "phase(a / b)"},
        {"one", "a > 0.5", "a > 0.5"},             {"two", "a * b + c", "a2 * b2 + c2"},
        {"two", "dB(a)", "dB(a2)"},                {"two", "mag(a)", "mag(a2)"},
        {"two", "phase(a / b)", "phase(a2 / b2)"}, {"two", "a > 0.5", "a2 > 0.5"},
    };
#endif
    std::printf("%-10s %-20s %10s %10s %7s %10s %10s %7s\n", "shape", "expression", "ours s", "numpy s", "ratio",
                "ours KiB", "numpy KiB", "ratio");
    const char *only = argc > 2 ? argv[2] : nullptr;
    for (const Case &c : cases) {
        if (only && std::string(c.equation) != only)
            continue;
        std::string shape = c.shape;
        std::string label = shape == "one" ? "1x" + std::to_string(n)
                            : shape == "two" ? "10x" + std::to_string(n / 10)
                                             : "1x" + std::to_string(1 << 20);
        Measured m = measure(context, std::string("_result = ") + c.equation);
        auto ref = numpy.count(label + "|" + c.expression) ? numpy[label + "|" + c.expression]
                                                           : std::pair<double, long>{0, 0};
        if (!m.ok) {
            std::printf("%-10s %-20s %10s %10.4f\n", label.c_str(), c.expression, "failed", ref.first);
            continue;
        }
        std::printf("%-10s %-20s %10.4f %10.4f %7.2f %10ld %10ld %7.2f\n", label.c_str(), c.expression, m.seconds,
                    ref.first, ref.first > 0 ? m.seconds / ref.first : 0.0, m.peak_kib, ref.second,
                    ref.second > 0 ? (double)m.peak_kib / (double)ref.second : 0.0);
    }
    return 0;
}
