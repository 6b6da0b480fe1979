// access_data with the spline and linear methods on a two-level table of a
// complex S21 over 10^4 frequencies x 10 bias points (a generic TABF file
// written here), evaluated through the symbolic engine at 10^5 frequencies
// of a sweep and one bias between the stored ones, as an AC sweep's
// expression would be. The resident memory is read before and after each
// sweep: the spline slopes are made once per leaf and reused. The scipy side
// (RectBivariateSpline and interp1d on the same numbers) is
// bench/data_access.py, run in the same session.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builtins/builtins.h"
#include "sym/sym.h"

#include "resident_memory.h"

namespace {

constexpr int kFrequencies = 10000, kBiases = 10, kPoints = 100000;

// The values data_access.py builds: S21 at bias b (0..9) and frequency
// index i (1 GHz + i MHz).
void write_table(const std::string &path)
{
    FILE *out = std::fopen(path.c_str(), "w");
    if (!out)
        std::exit(2);
    for (int b = 0; b < kBiases; ++b) {
        std::fprintf(out, "VAR bias(real) = %d\nBEGIN sp\n%% freq(real) s21(complex)\n", b);
        for (int i = 0; i < kFrequencies; ++i) {
            const double f = 1e9 + 1e6 * i, x = i * 1e-3;
            std::fprintf(out, "%.17g %.17g %.17g\n", f, (1 + 0.1 * b) * std::cos(x), (1 + 0.05 * b) * std::sin(2 * x));
        }
        std::fputs("END\n", out);
    }
    if (std::fclose(out) != 0)
        std::exit(2);
}

} // namespace

int main()
{
    const std::string path = "/tmp/data_access_bench.gtabf";
    write_table(path);
    if (sym_initialize() != 0 || define_built_ins() != nullptr) {
        std::fprintf(stderr, "engine start failed\n");
        return 1;
    }
    sym_directory *dir = sym_root_directory();
    sym_entry *f = sym_define_variable(dir, "f");
    sym_set_real_variable_by_value(f, 1e9);
    const std::string data = "read_data('file', '" + path + "', 'gtabf')";
    const auto load_start = std::chrono::steady_clock::now();
    sym_entry *d = sym_define_expression(dir, "d", data.c_str());
    sym_entry *spline = sym_define_expression(dir, "s", "access_data('spline', d, 'bias', 4.5, 'freq', f)");
    sym_entry *linear = sym_define_expression(dir, "l", "access_data('linear', d, 'bias', 4.5, 'freq', f)");
    sym_free_reference_list(sym_resolve_references(dir));
    ip_pvalue value{};
    sym_evaluate(&value, d);
    sym_clear_result(&value);
    const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();
    std::printf("load of the %d x %d table: %.3f s\n", kBiases, kFrequencies, load);
    double checksum = 0;
    for (sym_entry *expression : {spline, linear}) {
        const long before = resident_kib();
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < kPoints; ++k) {
            sym_set_real_variable_by_value(f, 1e9 + (kFrequencies - 1) * 1e6 * (k + 0.5) / kPoints);
            sym_evaluate(&value, expression);
            if (gsym_status != 0 || value.type != SYM_COMPLEX) {
                std::fprintf(stderr, "evaluation failed: %s\n", sym_message());
                return 1;
            }
            checksum += value.value.c[0];
            sym_clear_result(&value);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %.3f us per point, resident %ld -> %ld KiB\n", expression == spline ? "spline" : "linear",
                    1e6 * seconds / kPoints, before, resident_kib());
    }
    std::printf("checksum %.6f\n", checksum);
    std::fflush(stdout);
    const std::string script = std::string("/usr/bin/python3 ") + ZV_BENCH_DIR + "/data_access.py";
    return std::system(script.c_str()) == 0 ? 0 : 1;
}
