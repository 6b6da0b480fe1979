// The model range rows of the lines that read their own values (MSTL,
// MSCTL, MSTAPER, SLTL): a value past each bound warns with its text, in the
// rows' order, and a value within every bound warns of nothing. The values
// sit well past the bounds (written in the table, on H = B = 1 mm), so the
// relative margin of the test does not decide them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "model_substrate.h"
#include "utils/utils.h"

extern USER_MODEL u_mstls, u_msctls, u_mstapers, u_sltls;

namespace {

struct Case {
    const USER_MODEL *model;
    std::vector<double> reals; // the model's real values in order, the substrate at `subst_at`
    int subst_at;
    double er, t, cond;
    std::vector<std::string> warnings; // in order
};

std::string warnings_of(const Case &c)
{
    std::vector<UserParamValue> values(c.reals.size() + 1);
    size_t r = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        if (static_cast<int>(k) == c.subst_at) {
            values[k].type = USER_SUBSTRATE;
            continue;
        }
        values[k].type = USER_REAL;
        values[k].value.real = c.reals[r++];
    }
    distributed::SubstrateData sub = model_substrate(c.er, 1e-3, c.t, c.cond);
    void *saved = nullptr;
    double raw[64] = {};
    gError = 0;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.model->eval("x1", USER_MODE_CHANGED, 2 * 3.141592653589793 * 1e9, raw, c.model->number_of_ports, values.data(),
                  &sub, &saved);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    if (saved && c.model->dispose)
        c.model->dispose(&saved);
    gError = 0;
    return printed;
}

TEST(DistributedModelRanges, EachBoundWarnsInTheRowsOrder)
{
    const double cu = 5.8e7;
    const Case cases[] = {
        // MSTL: W within 0.01 to 100 H, Er up to 50.
        {&u_mstls, {0.5e-3, 1e-3}, 2, 9.8, 0, cu, {}},
        {&u_mstls, {0.005e-3, 1e-3}, 2, 9.8, 0, cu, {"In component `x1': W < .01*H"}},
        {&u_mstls, {150e-3, 1e-3}, 2, 60, 0, cu, {"In component `x1': W > 100*H", "In component `x1': Er > 50"}},
        // MSCTL (the texts alone): W and S within 0.1 to 10 H, Er up to 18,
        // Cond from 1e6 S/m.
        {&u_msctls, {0.5e-3, 0.5e-3, 1e-3}, 0, 9.8, 0, cu, {}},
        {&u_msctls, {12e-3, 0.05e-3, 1e-3}, 0, 20, 0, 1e5, {"W > 10*H", "S < 0.1*H", "Er > 18", "Cond < 1.0E6 sie/m"}},
        {&u_msctls, {0.05e-3, 12e-3, 1e-3}, 0, 9.8, 0, cu, {"W < 0.1*H", "S > 10*H"}},
        // MSTAPER: Er up to 50 first, then each width within 0.01 to 100 H.
        {&u_mstapers, {0.005e-3, 0.2e-3, 1e-3}, 3, 60, 0, cu,
         {"In component `x1': Er > 50.0", "In component `x1': W1 < .01*H"}},
        {&u_mstapers, {0.2e-3, 150e-3, 100e-3}, 3, 9.8, 0, cu, {"In component `x1': W2 >100.0*H"}},
        // SLTL on B = 1 mm: T up to 0.2 B and up to W.
        {&u_sltls, {0.2e-3, 1e-3}, 2, 2.2, 0.3e-3, cu, {"In component `x1': T/B > 0.2", "In component `x1': T/W > 1"}},
        {&u_sltls, {0.5e-3, 1e-3}, 2, 2.2, 0.01e-3, cu, {}},
    };
    for (const Case &c : cases) {
        const std::string printed = warnings_of(c);
        size_t at = 0;
        for (const std::string &w : c.warnings) {
            const size_t found = printed.find(w, at);
            EXPECT_NE(found, std::string::npos) << c.model->name << ": " << w << " in order in\n" << printed;
            if (found != std::string::npos)
                at = found + w.size();
        }
        if (c.warnings.empty()) {
            EXPECT_EQ(printed.find("Warning"), std::string::npos) << c.model->name << "\n" << printed;
        }
    }
}

} // namespace
