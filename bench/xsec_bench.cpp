// Times one field solution of a four-strip stripline cross-section
// (zero-thickness strips of unequal width, Er = 2.2, planes 2 mm apart) and
// a 1000-point sweep of its conversion to the 8-port admittance, the cost a
// frequency sweep of an unchanged instance adds to its one solution.
// Prints the times, their ratio and the machine load; asserts nothing.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "xsec/xsec.h"

int main(int argc, char **argv)
{
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 20;
    xsec::StripStack stack;
    stack.layers = 3;
    const double b = 2e-3;
    for (int i = 0; i < 3; ++i)
        stack.er[i] = 2.2;
    stack.h[0] = b / 2;
    stack.h[1] = stack.h[2] = b / 4;
    const double widths[4] = {0.6e-3, 1.0e-3, 0.8e-3, 1.4e-3}, gap = 0.4e-3;
    double x = 0.0;
    for (double w : widths) {
        stack.width.push_back(w);
        stack.left.push_back(x);
        stack.thickness.push_back(0.0);
        stack.position.push_back(1);
        x += w + gap;
    }
    using clock = std::chrono::steady_clock;
    xsec::LineParameters lines;
    xsec::SolverReport report;
    auto start = clock::now();
    for (int k = 0; k < repeats; ++k)
        if (xsec::XSV2(stack, &lines, &report)) {
            std::fprintf(stderr, "solution failed: %s\n", report.error.c_str());
            return 1;
        }
    const double solution = std::chrono::duration<double>(clock::now() - start).count() / repeats;
    std::vector<xsec::Cvalue> y(100);
    // As the kinds convert: the lossless section's modes kept with the
    // solution, each point two products.
    start = clock::now();
    xsec::SectionModes modes;
    const bool kept = xsec::lossless_modes(lines, &modes) == 0;
    for (int k = 0; k < 1000; ++k)
        xsec::XSV2_RLGCtoY(lines, 0.02, 1e8 + 1e7 * k, y.data(), &report, kept ? &modes : nullptr);
    const double sweep = std::chrono::duration<double>(clock::now() - start).count();
    // Finding the modes again at every point, as a lossy section does.
    start = clock::now();
    for (int k = 0; k < 1000; ++k)
        xsec::XSV2_RLGCtoY(lines, 0.02, 1e8 + 1e7 * k, y.data(), &report);
    const double eigen_sweep = std::chrono::duration<double>(clock::now() - start).count();
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("one field solution: %.3f ms\n1000-point conversion sweep: %.3f ms (%.1f %% of the solution)\n",
                solution * 1e3, sweep * 1e3, 100.0 * sweep / solution);
    std::printf("the same sweep with an eigen decomposition per point: %.3f ms (%.1f %%)\n", eigen_sweep * 1e3,
                100.0 * eigen_sweep / solution);
    std::printf("C/eps0 diagonal:");
    for (int i = 0; i < 4; ++i)
        std::printf(" %.5g", lines.C[(size_t)i * 4 + i]);
    std::printf("\nload: %s\n", load.c_str());
    return 0;
}
