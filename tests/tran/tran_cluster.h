// A circuit read from a netlist and set up in this process, as a cluster of
// its own, with its transient analysis found; released with the record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "admin/circuit_setup.h"
#include "admin/device_registry.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "utils/dq.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "../admin/run_program.h"
#include "../scratch_dir.h"

inline int is_transient(const void *, const void *item)
{
    const Analysis *a = static_cast<const Analysis *>(item);
    return a->descriptor && std::string(a->descriptor->name) == "Tran" ? 0 : 1;
}

// The circuit of a netlist read and set up in this process, as a cluster of
// its own; released with the record.
struct Cluster {
    Analysis *analysis = nullptr;
    Tran2Data *tran = nullptr;

    // `install_kinds`, when given, registers kinds of the test's own after
    // the registry is built and before the netlist is read.
    bool read(const std::string &text, void (*install_kinds)() = nullptr)
    {
        const std::string path = make_scratch_dir("tran_") + "/circuit" + std::to_string(getpid()) + ".net";
        std::ofstream(path) << text;
        SetQuorixDefaults();
        gRawFileName = nullptr;
        gProgramName = "ZVKELVOSIM";
        initialize_device_descriptors();
        if (install_kinds)
            install_kinds();
        ip_fatal_errors = 0;
        new_circuit = nullptr;
        // The run sequence's reading steps, without its analyses.
        int status = run_steps(PreprocessFile(path.c_str(), 0));
        if (status != 0 || !gCircuit || SetUpCircuit(0) > 3)
            return false;
        analysis = static_cast<Analysis *>(dq_search(gCircuit->AnalysisQueue, nullptr, is_transient));
        if (!analysis)
            return false;
        if (analysis->descriptor->SetUp)
            analysis->descriptor->SetUp(analysis);
        tran = static_cast<Tran2Data *>(analysis->private_record);
        return tran != nullptr;
    }
    // Runs the transient "t1" up to `end` as one co-simulation interval of
    // `step`: no output is written, and the run's vectors stay until
    // tran_cosim_end.
    void run_interval(TranCosimStep &step, double end)
    {
        tran->cosim_step = &step;
        EXPECT_EQ(lbTranDoAnalysis(analysis, nullptr, "t1", "", 0), 0);
        step.end_time = end;
        EXPECT_EQ(lbTranDoAnalysis(analysis, nullptr, "t1", "", 0), 0);
        EXPECT_LT(gCircuit->ErrorLevel, 4);
        EXPECT_EQ(tran->time, end);
    }
    // The DC vectors live in the circuit's memory: they go first, so that the
    // next circuit of the process does not find them.
    ~Cluster()
    {
        reinit_dc();
        release_run_circuit();
    }
};

// The transient "t1" of a netlist whose source v1 (V_Tran=0) is a
// co-simulation input that ramps from 0 to `level` over `rise` and then
// holds, stopped at each of `times` (after the rise): the voltage at each of
// `nodes` (instance, terminal) there, or no values when the run failed;
// `at_end` sees the run's record after the last time. Everything the run
// printed is kept.
struct RampedRun {
    std::vector<std::vector<double>> values; // per time, per node
    std::string printed;
};

inline void set_ramped_source(void *source, double value)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    devices::ModifySourceParam(static_cast<InstKnot *>(source), 12, nullptr, 0, &v);
}

inline int ramped_terminal(const char *name, int terminal)
{
    DeviceDescriptor *kind = nullptr;
    InstKnot *instance = devices::find_instance_in_scope("", name, &kind);
    EXPECT_NE(instance, nullptr) << name;
    return instance && terminal < instance->node_count ? instance->nodes[terminal] : 0;
}

inline RampedRun run_ramped(const std::string &netlist, void (*install_kinds)(), double level, double rise,
                            const std::vector<std::pair<const char *, int>> &nodes, const std::vector<double> &times,
                            const std::function<void(Tran2Data *)> &at_end = {})
{
    RampedRun run;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Cluster cluster;
        bool ok = cluster.read(netlist, install_kinds);
        std::vector<int> unknowns;
        DeviceDescriptor *kind = nullptr;
        InstKnot *source = ok ? devices::find_instance_in_scope("", "v1", &kind) : nullptr;
        for (const auto &[name, terminal] : nodes)
            if (ok)
                unknowns.push_back(ramped_terminal(name, terminal));
        TranCosimStep step;
        if (source)
            step.inputs = {{level / rise, 0.0, set_ramped_source, source}};
        auto advance = [&](double t) {
            step.end_time = t;
            ok = ok && lbTranDoAnalysis(cluster.analysis, nullptr, "t1", "", 0) == 0 && gCircuit->ErrorLevel < 4;
        };
        if (ok) {
            cluster.tran->cosim_step = &step;
            advance(0.0);
            advance(rise);
        }
        if (source)
            step.inputs[0] = {0.0, level, set_ramped_source, source};
        for (double t : times) {
            advance(t);
            if (!ok)
                break;
            std::vector<double> at;
            for (int u : unknowns)
                at.push_back(u > 0 ? cluster.tran->x[u] : 0.0);
            run.values.push_back(at);
        }
        if (ok && at_end)
            at_end(cluster.tran);
        if (!ok)
            run.values.clear();
        if (cluster.analysis && cluster.tran)
            tran_cosim_end(cluster.analysis);
    }
    run.printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return run;
}
