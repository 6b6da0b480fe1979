// Long sums in the expression engine: reading, evaluating, copying,
// simplifying and releasing a sum of n terms, for n from 10,000 to 1,000,000.
// Each step should grow in proportion to n (the chains are walked, not
// recursed along, and the simplification rules reach only a chain's first
// terms).
#include <chrono>
#include <cstdio>
#include <string>

#include "sym/sym.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    if (sym_initialize() != 0) {
        std::fprintf(stderr, "sym_initialize: %s\n", sym_message());
        return 1;
    }
    sym_directory *root = sym_root_directory();
    sym_entry *h = sym_define_variable(root, "h");
    sym_entry *k = sym_define_variable(root, "k");
    sym_set_real_variable_by_value(h, 0.5);
    sym_set_real_variable_by_value(k, 2.0);
    std::printf("%10s %10s %10s %10s %10s %10s\n", "terms", "define s", "eval s", "copy s", "simplify s",
                "free s");
    for (int terms : {10000, 100000, 1000000}) {
        std::string text = "h";
        for (int i = 1; i < terms; ++i)
            text += i % 2 ? "+k" : "+h";
        std::string name = "sum" + std::to_string(terms);
        auto start = std::chrono::steady_clock::now();
        sym_entry *sum = sym_define_expression(root, name.c_str(), text.c_str());
        double define = seconds_since(start);
        if (!sum) {
            std::fprintf(stderr, "%d terms: %s\n", terms, sym_message());
            return 1;
        }
        start = std::chrono::steady_clock::now();
        ip_pvalue value{};
        sym_evaluate(&value, sum);
        double evaluate = seconds_since(start);
        start = std::chrono::steady_clock::now();
        sym_entry *copy = sym_define_expression_from_sym_expr(root, (name + "_copy").c_str(), sum);
        double copied = seconds_since(start);
        start = std::chrono::steady_clock::now();
        sym_simplify(copy);
        double simplified = seconds_since(start);
        start = std::chrono::steady_clock::now();
        sym_delete_expression(copy, 1);
        sym_delete_expression(sum, 1);
        double freed = seconds_since(start);
        std::printf("%10d %10.4f %10.4f %10.4f %10.4f %10.4f   (value %.1f)\n", terms, define, evaluate, copied,
                    simplified, freed, value.value.r);
    }
    return 0;
}
