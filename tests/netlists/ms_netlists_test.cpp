// Whole runs of the program on netlists of the microstrip linear models,
// each result read back from the rawfile against the closed form evaluated
// here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

const std::string kSubstrate = "model sub1 MSUB Er=9.6 H=0.254e-3\n";
const std::string kPorts = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
const std::string kAnalysis = "S_Param:sp1 Freq=1e9\n";

} // namespace

// A linear model of the table that is not built yet is refused by name,
// before any analysis runs.
TEST(MicrostripNetlists, UnbuiltTableModelsAreNotAvailable)
{
    for (const char *element : {"MLIN:x1 1 2 Subst=\"sub1\"", "SLCTL:x1 1 2 3 4", "vsgf_device:x1 1 2"})
        expect_text_refused(kSubstrate + kPorts + element + "\n" + kAnalysis, "is not available in this build", element);
}
