// Devices that refer to other devices by name take them into their cluster:
// the controlling element of an SDD or a Z_Port, the element a
// bias-dependent noise source follows, the sources of a noise correlation.
// In each netlist the named device sits on a piece of circuit that shares no
// node with the referring device's, so only the reference can bring it in;
// the step's output then shows that the named device works in the cluster.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cosim_circuit.h"
#include "../netlists/netlist_run.h"

namespace {

// True when the cluster's own model records hold an instance of that path.
bool holds(CosimCluster *cluster, const char *path)
{
    auto **anchors = reinterpret_cast<ModelKnot **>(cluster->base.ModelKnotList.storage);
    for (int k = 0; anchors && k < cluster->base.ModelKnotList.used; ++k)
        for (ModelKnot *model = anchors[k]; model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                if (instance->path && std::strcmp(instance->path, path) == 0)
                    return true;
    return false;
}

// One framework step at each time with the input `in`: the first output.
std::vector<double> step_outputs(CosimCluster *cluster, double in, const std::vector<double> &times)
{
    std::vector<double> values;
    for (double t : times) {
        const int n_in = static_cast<int>(cluster->inputs.size());
        std::vector<double> samples(static_cast<size_t>(n_in), in);
        EXPECT_TRUE(ptorr_write_inputs(cluster, samples.data(), n_in));
        EXPECT_EQ(cosim_analyze(cluster, t), 1) << "at " << t;
        std::vector<double> out(cluster->outputs.size(), NAN);
        EXPECT_TRUE(ptorr_read_outputs(cluster, out.data(), static_cast<int>(out.size())));
        values.push_back(out.empty() ? NAN : out[0]);
    }
    cosim_end(cluster);
    return values;
}

// The named piece: a source x(t) = t / 1 us through 1 kOhm into a short to
// ground, so the short carries x / 1000 A from its first terminal to its
// second. Alone it touches no data-flow block; its source keeps it in the
// top circuit until the reference takes it.
const char kControlPiece[] = "V_Source:vc b 0 V_Tran=time*1e6\n"
                             "R:rb b c R=1000\n"
                             "Short:sh c 0\n";

const char kFramework[] = "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                          "ZV_Dataflow:df1\n";

// The referring piece: the framework's input through 1 kOhm into the output
// node, which a device driven by the short's current also meets.
struct ReferenceCase {
    const char *kind;
    const char *device; // on node `out`, referring to the short
    double gain;        // out = (in + gain x) / 2
};

// SDD: I[1,0] = _c1 draws the short's current x / 1000 out of `out`, so
// (in - out) / 1k = x / 1k + out / 1k with a 1 kOhm load: out = (in - x) / 2.
// Z_Port: V1 = Z11 I1 + Z12 Ic with Z11 = Z12 = 1 kOhm, I1 the current from
// `out` into the port: out = (in - out) + x, out = (in + x) / 2.
const ReferenceCase kReferenceCases[] = {
    {"SDD", "SDD:d1 out 0 I[1,0]=_c1 C[1]=\"sh\"\nR:rl out 0 R=1000\n", -1.0},
    {"Z_Port", "Z_Port:z1 out 0 Z[1,1]=1000 Z[1,2]=1000 C[2]=\"sh\"\n", 1.0},
};

TEST(CosimReferences, ControllingElementJoinsTheReferringDevicesCluster)
{
    for (const ReferenceCase &rc : kReferenceCases) {
        SCOPED_TRACE(rc.kind);
        CosimCircuit c;
        CosimCluster *cluster = one_cluster(c, std::string(kControlPiece) + "TSDF_Source:drive in\n" +
                                                   "R:r1 in out R=1000\n" + rc.device +
                                                   "TSDF_Sink:probe out\n" + kFramework);
        ASSERT_NE(cluster, nullptr);
        EXPECT_EQ(cluster->inputs.size(), 1u);
        EXPECT_EQ(cluster->outputs.size(), 1u);
        for (const char *named : {"vc", "rb", "sh"})
            EXPECT_TRUE(holds(cluster, named)) << named;
        const double in = 0.4;
        const std::vector<double> times = {0.25e-6, 0.5e-6, 0.8e-6};
        const std::vector<double> out = step_outputs(cluster, in, times);
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(out[k], (in + rc.gain * times[k] / 1e-6) / 2, 1e-9) << "at " << times[k];
    }
}

// A bias-dependent noise source in series with the output follows the
// current of a source on a piece of its own; that source joins the cluster.
// In a transient the noise source is a short: out = in / 2.
TEST(CosimReferences, ElementANoiseSourceFollowsJoinsItsCluster)
{
    for (const char *kind : {"VnoiseBD", "InoiseBD"}) {
        SCOPED_TRACE(kind);
        const bool voltage = std::strcmp(kind, "VnoiseBD") == 0;
        CosimCircuit c;
        // A current noise source stands beside the load (open in a transient).
        const std::string noise = voltage ? std::string(kind) + ":n1 a out K=1 Elem=\"v2\"\n"
                                          : std::string("R:rs a out R=1e-3\n") + kind + ":n1 a out K=1 Elem=\"v2\"\n";
        CosimCluster *cluster = one_cluster(c, "V_Source:v2 b 0 V_Tran=1\n"
                                               "R:r2 b 0 R=1000\n"
                                               "TSDF_Source:drive in\n"
                                               "R:r1 in a R=1000\n" +
                                                   noise + "R:rl out 0 R=1000\nTSDF_Sink:probe out\n" + kFramework);
        ASSERT_NE(cluster, nullptr);
        EXPECT_TRUE(holds(cluster, "v2"));
        EXPECT_TRUE(holds(cluster, "r2"));
        const std::vector<double> out = step_outputs(cluster, 0.4, {0.5e-6});
        const double expected = voltage ? 0.2 : 0.4 * 1000 / (2000 + 1e-3);
        EXPECT_NEAR(out[0], expected, 1e-9);
    }
}

// A noise correlation has no pins: it is reached through either source it
// names and brings the other, with the piece that source sits on. Without
// it the second piece (an output and no analysis of its own) would be
// refused. The second piece's divider gives 0.5 V.
TEST(CosimReferences, NoiseCorrelationBringsItsOtherSourceIntoTheCluster)
{
    CosimCircuit c;
    CosimCluster *cluster = one_cluster(c, "TSDF_Source:drive in\n"
                                           "R:r1 in a R=1000\n"
                                           "V_Source:v1 a out V_Tran=0\n"
                                           "R:r3 out 0 R=1000\n"
                                           "TSDF_Sink:pa out\n"
                                           "V_Source:v2 b 0 V_Tran=1\n"
                                           "R:r2 b d R=1000\n"
                                           "R:r4 d 0 R=1000\n"
                                           "TSDF_Sink:pb d\n"
                                           "NoiseCorr2Port:nc Source1=\"v1\" Source2=\"v2\" CorrCoeff=0.5\n" +
                                               std::string(kFramework));
    ASSERT_NE(cluster, nullptr);
    EXPECT_TRUE(holds(cluster, "nc"));
    EXPECT_TRUE(holds(cluster, "v2"));
    ASSERT_EQ(cluster->inputs.size(), 1u);
    ASSERT_EQ(cluster->outputs.size(), 2u);
    const size_t a = std::string(cluster->outputs[0].interface->path) == "pa" ? 0 : 1;
    const double in = 0.4;
    ASSERT_TRUE(ptorr_write_inputs(cluster, &in, 1));
    ASSERT_EQ(cosim_analyze(cluster, 0.5e-6), 1);
    double out[2] = {NAN, NAN};
    ASSERT_TRUE(ptorr_read_outputs(cluster, out, 2));
    EXPECT_NEAR(out[a], in / 2, 1e-9);
    EXPECT_NEAR(out[1 - a], 0.5, 1e-9);
    cosim_end(cluster);
}

// The short has a data-flow input of its own and forms its cluster first;
// the SDD that names it, on another piece, cannot reach it there.
TEST(CosimReferences, NamedDeviceInAnotherClusterIsRefused)
{
    NetlistRun run;
    run_netlist_text("TSDF_Source:drive in\n"
                     "R:r1 in a R=1000\n"
                     "Short:sh a 0\n"
                     "SDD:d1 out 0 I[1,0]=_c1 C[1]=\"sh\"\n"
                     "R:rl out 0 R=1000\n"
                     "TSDF_Sink:probe out\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n"
                     "ZV_Dataflow:df1\n",
                     "", run);
    EXPECT_NE(run.out.find("    Cosimulation setup error: device `sh' referred by device `d1' has moved\n"
                           "    to an independent circuit with analysis `t1'"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.status, 0) << run.out;
}

} // namespace
