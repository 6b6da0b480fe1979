// A circuit read from a netlist and set up in this process, as a cluster of
// its own, with its transient analysis found; released with the record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "admin/circuit_setup.h"
#include "admin/device_registry.h"
#include "devices/devices.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "analyses/analyses.h"
#include "analyses/dc/dc.h"
#include "utils/dq.h"
#include "parser/parser.h"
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
