// Runs a netlist in this process, in a scratch working directory of its own,
// with a measurement-expression evaluator the test wraps around the
// installed one (the wrapped entries call through to `layer`).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "admin/device_registry.h"
#include "devices/devices.h"
#include "genfun/genfun.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "newoutput/newoutput.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "utils/records.h"
#include "../scratch_dir.h"

struct InProcessRun {
    int status = -1;
    std::string out;
};

// `wrap` takes the installed evaluator and gives the one the run uses; the
// installed one is put back afterwards.
template <class Wrap> InProcessRun run_in_process(const char *name, const char *netlist, Wrap wrap)
{
    genfunlib_init(2);
    aexpr_initialize();
    KsleEngine installed = ksle_installed_engine();
    ksle_install_engine(wrap(installed));
    InProcessRun run;
    std::string folder = make_scratch_dir(name);
    char *home = getcwd(nullptr, 0);
    EXPECT_EQ(chdir(folder.c_str()), 0);
    std::string path = folder + "/" + name + ".net";
    std::ofstream(path) << netlist;
    SetQuorixDefaults();
    gRawFileName = nullptr;
    gProgramName = "ZVKELVOSIM";
    initialize_device_descriptors();
    ::testing::internal::CaptureStdout();
    run.status = simulate_netlist_file(path.c_str(), 0);
    run.out = ::testing::internal::GetCapturedStdout();
    ksle_install_engine(installed);
    gProgramName = nullptr;
    EXPECT_EQ(chdir(home), 0);
    std::free(home);
    std::system(("rm -rf '" + folder + "'").c_str());
    return run;
}
