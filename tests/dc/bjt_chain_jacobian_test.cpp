// The DC Newton matrix of a chain of bipolar inverters against the
// derivative of its residual. In the residual form the loads leave the
// Kirchhoff residual r(x) in the right-hand side and the matrix J with
// J dx = r giving the Newton update, so J = -dr/dx: each column is checked
// against the central difference of the right-hand side, at the biases an
// unlimited Newton iteration of the chain passes through (junctions without
// series resistances are not limited by the device).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../devices/device_fixture.h"

namespace {

// Nodes: 1 the supply, 2 the input, then base and collector of each stage.
constexpr int kStages = 3;
constexpr int kSupply = 1, kInput = 2;
int base_node(int stage) { return 1 + 2 * stage; }
int collector_node(int stage) { return 2 + 2 * stage; }

// The bench's transistor: transport with both Early voltages and high
// injection, with the charges it carries (DC reads none of them). The
// variant adds the two leakage diodes, the reverse knee and an explosion
// current of 1 A, above which each junction continues as its tangent
// (about 0.92 V for the transport current, so a 5 V base is on the line).
std::vector<TestParam> transistor(bool variant)
{
    std::vector<TestParam> card = {real(1003, "Is", 2e-16), real(1004, "Bf", 120), real(1010, "Br", 2),
                                   real(1006, "Vaf", 40),   real(1012, "Var", 15), real(1007, "Ikf", 0.02),
                                   real(1022, "Cje", 1e-12), real(1025, "Cjc", 0.6e-12), real(1033, "Tf", 15e-12)};
    if (variant)
        for (TestParam p : {real(1008, "Ise", 1e-14), real(1009, "Ne", 1.5), real(1014, "Isc", 1e-14),
                            real(1015, "Nc", 2), real(1013, "Ikr", 0.01), real(1021, "Imax", 1)})
            card.push_back(p);
    return card;
}

// The bipolar kind, found in the registry by its name.
DeviceDescriptor *bjt_kind()
{
    for (int k = 0; k < gDeviceCount; ++k)
        if (gDeviceDescriptor[k]->name && std::string(gDeviceDescriptor[k]->name) == "BJT")
            return gDeviceDescriptor[k];
    return nullptr;
}

struct Bias {
    const char *name;
    double base[kStages], collector[kStages];
};

TEST(BjtChainJacobian, MatrixIsTheDerivativeOfTheResidual)
{
    const Bias biases[] = {
        // Every stage conducting at once, collectors near 0.33 V: where the
        // unlimited iteration of a long chain meets a nearly singular matrix.
        {"all stages conducting", {0.805, 0.797, 0.797}, {0.066, 0.33, 0.33}},
        // The second iterate from zero: bases pulled up to the supply.
        {"bases at the supply", {5, 5, 5}, {5, 0, 5}},
        // The solution's pattern: cut-off, saturation, cut-off.
        {"alternating", {0, 0.805, 0.0}, {4.6, 0.066, 5}},
        // Both junctions reverse biased, below the exponentials' floors.
        {"deep reverse", {-3, -2, -4}, {5, 4, 3}},
        // Forward active with a positive collector-base voltage of volts.
        {"forward active", {0.75, 0.78, 0.72}, {3, 2, 4}},
    };
    for (bool variant : {false, true}) {
        for (const Bias &bias : biases) {
            const std::string label = std::string(bias.name) + (variant ? " (leakage, Ikr, Imax)" : "");
            DeviceCircuit c(collector_node(kStages));
            // The thermal voltage at 298.15 K, with the junction models' constants.
            c.data().KT_q = 1.380658e-23 * 298.15 / 1.60217733e-19;
            DeviceDescriptor *bjt = bjt_kind();
            ASSERT_NE(bjt, nullptr);
            ModelKnot *model = c.add_model(bjt, "QN", transistor(variant));
            ASSERT_NE(model, nullptr) << c.error();
            c.add(&gVoltageSourceDescriptor, "vcc", {kSupply, 0}, {real(1, "Vdc", 5)});
            c.add(&gVoltageSourceDescriptor, "vin", {kInput, 0}, {real(1, "Vdc", 0)});
            for (int k = 1; k <= kStages; ++k) {
                const std::string rb = "rb" + std::to_string(k), rc = "rc" + std::to_string(k),
                                  q = "q" + std::to_string(k);
                const int previous = k == 1 ? kInput : collector_node(k - 1);
                c.add(&gResistorDescriptor, rb.c_str(), {previous, base_node(k)}, {real(1, "R", 10e3)});
                c.add(&gResistorDescriptor, rc.c_str(), {kSupply, collector_node(k)}, {real(1, "R", 1e3)});
                ASSERT_NE(c.add(bjt, q.c_str(), {collector_node(k), base_node(k), 0}, {}, model),
                          nullptr)
                    << c.error();
            }
            dc_state()->limiting_state = 0;
            c.set_up();
            const int n = c.unknowns;
            std::vector<double> x((size_t)n + 1, 0.0);
            x[kSupply] = 5;
            for (int k = 1; k <= kStages; ++k) {
                x[(size_t)base_node(k)] = bias.base[k - 1];
                x[(size_t)collector_node(k)] = bias.collector[k - 1];
            }
            // Branch currents of the two sources: any value, their rows are linear.
            for (int i = collector_node(kStages) + 1; i <= n; ++i)
                x[(size_t)i] = -1e-3 * i;

            auto residual = [&](const std::vector<double> &at) {
                std::copy(at.begin(), at.end(), c.solution.begin());
                c.load_dc();
                return c.rhs;
            };
            residual(x);
            std::vector<std::vector<double>> J((size_t)n + 1, std::vector<double>((size_t)n + 1));
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= n; ++j)
                    J[(size_t)i][(size_t)j] = c.at(i, j).real();
            // The step is 4e-6 of the thermal voltage: the central difference's
            // truncation, (h/Vt)^2/6 relative, stays near 3e-12.
            const double h = 1e-7;
            for (int j = 1; j <= n; ++j) {
                std::vector<double> up = x, down = x;
                up[(size_t)j] += h;
                down[(size_t)j] -= h;
                const std::vector<double> r_up = residual(up), r_down = residual(down);
                for (int i = 1; i <= n; ++i) {
                    double row = 0;
                    for (int k = 1; k <= n; ++k)
                        row = std::max(row, std::fabs(J[(size_t)i][(size_t)k]));
                    const double difference = -(r_up[(size_t)i] - r_down[(size_t)i]) / (2 * h);
                    // Rounding of a right-hand side of up to amperes over 2h,
                    // and 1e-7 of the row's largest entry.
                    const double tolerance = 1e-7 * row + 1e-15 * (std::fabs(r_up[(size_t)i]) + 1) / h;
                    EXPECT_NEAR(J[(size_t)i][(size_t)j], difference, tolerance)
                        << label << ": row " << i << " column " << j;
                }
            }
        }
    }
}

} // namespace
