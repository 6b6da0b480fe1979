// A circuit of the device library parsed, flattened and set up in process,
// with an AC or S_Param record over it and a request of derivatives,
// sensitivities and group delays to fill.
#pragma once
#include <gtest/gtest.h>

#include "../parser/fresh_parse.h"

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "devices/devices.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

namespace ac_sens_test {

using Cx = std::complex<double>;
inline constexpr double kTwoPi = 6.283185307179586;

struct ParsedAc : ::testing::Test {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
        ceh_initialize_sensitivity_descriptor(&request);
    }
    void TearDown() override
    {
        ceh_clear_sensitivity_descriptor(&request);
        for (ceh_id *id : variables)
            delete id;
        variables.clear();
        release_parsed_circuit();
        // The DC vectors and Gmin elements were made for this circuit, the
        // symbolic device's state variables for its symbol table.
        reinit_dc();
        reinit_sdd();
        end_fresh_parse();
    }
    // Parses, flattens and sets the circuit up; the analysis record sees its ports.
    void load(const char *text, int is_ac)
    {
        ASSERT_EQ(parse_and_flatten(text, &output, 1, true), 0) << output;
        ac.name = "sens1";
        ac.is_ac = is_ac;
        ASSERT_EQ(acPrepareAnalysis(&ac), 0);
    }
    ceh_id *variable(const char *name)
    {
        auto *id = new ceh_id(id_of_name(name));
        variables.push_back(id);
        EXPECT_NE(id->kind, CEH_UNKNOWN) << name;
        return id;
    }
    // Appends a variable to list 56 (derivatives) or 55 (sensitivities).
    void ask(int list, ceh_id *id)
    {
        const ceh_id *ids[] = {id};
        ASSERT_TRUE(ceh_merge_ceh_id_arrays(&request.lists[list].ids, ids, &request.lists[list].count, 1));
    }
    void ask_derivative(const char *name) { ask(1, variable(name)); }
    void ask_sensitivity(const char *name) { ask(0, variable(name)); }
    void ask_pair(int slot, int row, int column)
    {
        ceh_request_slot one{1, nullptr};
        ceh_id pair;
        ceh_set_port_pair_id(&pair, row, column);
        one.ids = &pair;
        ceh_solution_descriptor from;
        ceh_initialize_solution_descriptor(&from);
        from.slots[slot] = one;
        ASSERT_TRUE(ceh_merge_solution_descriptors(&request.solution, &from));
    }
    void ask_node(int slot, int node)
    {
        ceh_id id{};
        ceh_set_node_id(&id, node, CEH_NODE);
        ceh_solution_descriptor from;
        ceh_initialize_solution_descriptor(&from);
        from.slots[slot] = {1, &id};
        ASSERT_TRUE(ceh_merge_solution_descriptors(&request.solution, &from));
    }
    int node_of(const char *device, int terminal)
    {
        ceh_id *id = variable(device);
        return static_cast<InstKnot *>(id->owner)->nodes[terminal];
    }
    // Solves one point and fills the asked slots.
    void run(double frequency)
    {
        ASSERT_EQ(acSetUpSensitivityRequest(&ac, &request), 1);
        ::testing::internal::CaptureStdout();
        int solved = acSolvePoint(&ac, frequency);
        int status = solved ? solved : ac.is_ac ? acDoSensitivity(&ac, frequency) : spDoSensitivity(&ac, frequency);
        output = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(status, 0) << output;
    }
    Cx result(int slot, int index) { return ac.sens_results[slot].at(index); }
    // A fresh circuit and analysis record for a second method on the same netlist.
    void restart()
    {
        TearDown();
        ac = AcAnalysisData();
        SetUp();
    }

    AcAnalysisData ac;
    ceh_sensitivity_descriptor request;
    std::vector<ceh_id *> variables;
    std::string output;
};

// The operating point of a diode Is (exp(Vd / Vt) - 1) fed from Vdc through
// R, by Newton on (Vdc - Vd) / R = Is (exp(Vd / Vt) - 1).
inline double diode_voltage(double vdc, double r, double is, double vt)
{
    double vd = 0.4;
    for (int k = 0; k < 100; ++k) {
        double f = (vdc - vd) / r - is * (std::exp(vd / vt) - 1);
        double df = -1 / r - is / vt * std::exp(vd / vt);
        vd -= f / df;
    }
    return vd;
}

inline void expect_close(Cx actual, Cx expected, double relative)
{
    EXPECT_NEAR(std::abs(actual - expected), 0.0, relative * std::abs(expected)) << actual << " vs " << expected;
}

} // namespace ac_sens_test
