// The program with one compiled element more, for the compiled-element
// benchmark: CUBIC_BENCH, the law i = A v + B v³ between its two pins
// (A through add_lin_y, the cubic through add_nl_iq and add_nl_gc; in
// transient both through add_tr_iq and add_tr_gc). It runs a netlist as the
// program does: `compiled_cubic_bench [-N] [-r RAWFILE] NETLIST`.
#include <cstdio>
#include <cstring>

#include "ardent_objects/userdefs.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "run/signals.h"
#include "utils/utils.h"

namespace {

double value(const ArdentInfo *info, int k)
{
    return info->params[k].type == ARDENT_REAL ? info->params[k].value.real : 0.0;
}

ARDENT_PARAM CubicParams[] = {{"A", ARDENT_REAL}, {"B", ARDENT_REAL}};

int cubic_lin(ArdentInfo *info, double, int)
{
    const double a = value(info, 0);
    return add_lin_y(info, 0, 0, {a, 0}) && add_lin_y(info, 1, 1, {a, 0}) && add_lin_y(info, 0, 1, {-a, 0}) &&
           add_lin_y(info, 1, 0, {-a, 0});
}
int cubic_nl(ArdentInfo *info, double *v)
{
    const double b = value(info, 1), u = v[0] - v[1], i = b * u * u * u, g = 3 * b * u * u;
    return add_nl_iq(info, 0, i, 0) && add_nl_iq(info, 1, -i, 0) && add_nl_gc(info, 0, 0, g, 0) &&
           add_nl_gc(info, 1, 1, g, 0) && add_nl_gc(info, 0, 1, -g, 0) && add_nl_gc(info, 1, 0, -g, 0);
}
int cubic_tr(ArdentInfo *info, double *v)
{
    const double a = value(info, 0), b = value(info, 1), u = v[0] - v[1];
    const double i = a * u + b * u * u * u, g = a + 3 * b * u * u;
    return add_tr_iq(info, 0, i, 0) && add_tr_iq(info, 1, -i, 0) && add_tr_gc(info, 0, 0, g, 0) &&
           add_tr_gc(info, 1, 1, g, 0) && add_tr_gc(info, 0, 1, -g, 0) && add_tr_gc(info, 1, 0, -g, 0);
}
ARDENT_NL_DEF CubicDefinition = {0, cubic_lin, cubic_nl, nullptr, nullptr, nullptr};
ARDENT_TR_DEF CubicTransient = {0, 0, 0, 0, nullptr, cubic_tr, nullptr};
ARDENT_ELEMENT CubicElement[] = {
    {"CUBIC_BENCH", 2, 2, CubicParams, nullptr, nullptr, nullptr, nullptr, &CubicDefinition, nullptr,
     &CubicTransient},
};

} // namespace

int main(int argc, char **argv)
{
    const char *netlist = nullptr;
    gProgramName = "ZVKELVOSIM";
    SetQuorixDefaults();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc)
            gRawFileName = argv[++i];
        else if (argv[i][0] != '-')
            netlist = argv[i];
    }
    if (!netlist) {
        std::fprintf(stderr, "usage: compiled_cubic_bench [-N] [-r RAWFILE] NETLIST\n");
        return 2;
    }
    PreInitialize();
    if (load_elements(CubicElement, 1) != 1)
        return 1;
    return simulate_netlist_file(netlist, 0);
}
