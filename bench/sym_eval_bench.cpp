// Re-evaluation after one variable changes in a 10,000-expression dependency
// graph: how long marking and recomputing only the dirty part takes, next to
// a cold evaluation of the whole graph.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sym/sym.h"

namespace {

constexpr int kVariables = 100;
constexpr int kExpressions = 10000;
constexpr int kWindow = 200;  // each expression uses two of the 200 entries before it

// Linear congruential step that relies on unsigned wraparound. The low bits of such a generator
// repeat after short periods, so the lowest eight are dropped before the caller takes a remainder.
unsigned next_random(unsigned &state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Only meaningful between a variable change and the next evaluation, which clears the flags as it
// recomputes.
int dirty_count(const std::vector<sym_entry *> &expressions)
{
    int dirty = 0;
    for (sym_entry *e : expressions)
        dirty += (e->flags & SYM_DIRTY) != 0;
    return dirty;
}

}  // namespace

int main()
{
    if (sym_initialize() != 0) {
        std::fprintf(stderr, "sym_initialize: %s\n", sym_message());
        return 1;
    }
    sym_directory *root = sym_root_directory();
    // Variables first, then expressions in definition order. Expressions draw their operands from
    // the names already present, so the graph cannot contain a cycle.
    std::vector<std::string> names;
    std::vector<sym_entry *> variables, expressions;
    for (int i = 0; i < kVariables; ++i) {
        names.push_back("v" + std::to_string(i));
        sym_entry *v = sym_define_variable(root, names.back().c_str());
        sym_set_real_variable_by_value(v, 1.0 + 0.01 * i);
        variables.push_back(v);
    }
    unsigned state = 12345u;
    auto build_start = std::chrono::steady_clock::now();
    for (int i = 0; i < kExpressions; ++i) {
        int available = int(names.size());
        int low = available > kWindow ? available - kWindow : 0;
        // For i = 0 there are 100 names and low is 0, so both operands are variables. For i = 150
        // there are 250 names, low is 50, and the picks fall in 50 to 249. The references must not
        // be used after names grows below, as that may move the strings.
        const std::string &a = names[low + next_random(state) % (available - low)];
        const std::string &b = names[low + next_random(state) % (available - low)];
        // The weights keep values bounded however deep the graph gets: operands below 2 give a
        // result below 0.5 * 2 + 0.25 = 1.25.
        std::string text = "0.5*" + a + " + 0.25*sin(" + b + ")";
        std::string name = "e" + std::to_string(i);
        sym_entry *e = sym_define_expression(root, name.c_str(), text.c_str());
        if (!e || gsym_status) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), sym_message());
            return 1;
        }
        names.push_back(name);
        expressions.push_back(e);
    }
    double build_time = seconds_since(build_start);

    // Visits expressions in definition order, so operands come before the expressions that use
    // them. Returning the sum gives the results a use.
    auto evaluate_all = [&] {
        double sum = 0.0;
        for (sym_entry *e : expressions) {
            ip_pvalue value{};
            sym_evaluate(&value, e);
            sum += value.value.r;
        }
        return sum;
    };

    auto cold_start = std::chrono::steady_clock::now();
    double cold_sum = evaluate_all();
    double cold_time = seconds_since(cold_start);

    constexpr int kRounds = 200;
    double total_time = 0.0, sink = 0.0;
    long recomputed = 0;
    for (int round = 0; round < kRounds; ++round) {
        // With 200 rounds and 100 variables each variable is changed twice.
        sym_entry *changed = variables[round % kVariables];
        auto start = std::chrono::steady_clock::now();
        sym_set_real_variable_by_value(changed, 1.0 + 0.001 * round);
        double marking = seconds_since(start);
        // Must stay between the change and the evaluation. The marking time was taken before it,
        // so counting does not enter the total.
        recomputed += dirty_count(expressions);  // not part of the timed work
        auto evaluation_start = std::chrono::steady_clock::now();
        sink += evaluate_all();
        total_time += marking + seconds_since(evaluation_start);
    }
    std::printf("graph: %d variables, %d expressions (built in %.3f s)\n", kVariables, kExpressions, build_time);
    std::printf("cold evaluation of every expression: %.3f ms (sum %.6g)\n", cold_time * 1e3, cold_sum);
    std::printf("after one variable changes: %.3f ms per change, %.1f expressions recomputed on average\n",
                total_time / kRounds * 1e3, double(recomputed) / kRounds);
    std::printf("(checksum %.6g)\n", sink);
    return 0;
}
