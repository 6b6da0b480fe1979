// The top-level components that hold nonlinear devices, in directory order.
#include "ac_sens_fixture.h"

using namespace ac_sens_test;

namespace {

using Budget = ParsedAc;

} // namespace

// A nonlinear device at the top level and one inside a call count; linear
// devices, calls without nonlinear devices, models and analyses do not. The
// walk follows the directory, which holds the latest entry first.
TEST_F(Budget, NextTopLevelNonlinearComponentWalksDevicesAndCalls)
{
    load("define lin (a b)\n"
         "R:r a b R=10\n"
         "end lin\n"
         "define nl (a b)\n"
         "R:r a m R=10\n"
         "SDD:d m b I[1,0]=1e-12*(exp(_v1/0.025)-1)\n"
         "end nl\n"
         "V_Source:v1 1 0 Vdc=1 Vac=1\n"
         "lin:x1 1 2\n"
         "SDD:d1 2 0 I[1,0]=1e-3*_v1\n"
         "R:r1 2 3 R=1k\n"
         "nl:x2 3 0\n"
         "AC:ac1 Freq=1e3\n",
         1);
    std::vector<std::string> found;
    for (sym_directory *entry = budNextTopLevelNonlinearComponent(nullptr); entry;
         entry = budNextTopLevelNonlinearComponent(entry))
        found.push_back(entry->name);
    EXPECT_EQ(found, (std::vector<std::string>{"x2", "d1"}));
}
