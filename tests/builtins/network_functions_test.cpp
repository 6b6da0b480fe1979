// Network parameters and noise results read from the record of a running
// S-parameter analysis: a 50 ohm series resistor between two 50 ohm ports,
// whose parameters have closed forms.
#include <cmath>
#include <complex>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/hb/hb.h"
#include "builtin_fixture.h"

namespace {

using Cx = std::complex<double>;

// R in series between the ports, both referred to Z0: S11 = S22 = R/(R + 2 Z0),
// S21 = S12 = 2 Z0/(R + 2 Z0); Y = (1/R)[1 -1; -1 1]; Z does not exist. Its
// noise: F = 1 + R/Z0 at each port, Rn = R, Sopt = 1 (an open source), NFmin 0 dB.
constexpr double R = 50, Z0 = 50;

class NetworkFunctions : public BuiltinTest {
protected:
    void SetUp() override
    {
        BuiltinTest::SetUp();
        record.is_ac = 0;
        record.CalcS = record.CalcY = 1;
        record.port_count = 2;
        for (int number : {1, 2}) {
            AcPortView port{};
            port.number = number;
            port.z = Z0;
            record.ports.push_back(port);
        }
        record.drive_mode = {2, 2};
        Cx s11 = R / (R + 2 * Z0), s21 = 2 * Z0 / (R + 2 * Z0);
        record.S = {s11, s21, s21, s11};   // drive-major: [drive · 2 + response]
        record.Y = {1 / R, -1 / R, -1 / R, 1 / R};
        record.CalcNoise = 1;
        double nf = 10 * std::log10(1 + R / Z0);
        record.NF = {nf, nf};
        record.Rn = R;
        record.Sopt = 1.0;
        record.NFmin = 0.0;
    }

    Cx complex_of(const std::string &text)
    {
        ip_pvalue value = evaluate(text);
        EXPECT_EQ(gsym_status, 0) << text << ": " << sym_message();
        EXPECT_EQ(value.type, SYM_COMPLEX) << text;
        Cx z(value.value.c[0], value.value.c[1]);
        sym_clear_result(&value);
        return z;
    }

    AcAnalysisData record;
    RunningAnalysis sp{0x8468, "S_Param", "sp1", &record};
    CircuitData &circuit = sp.circuit;
    AnalysisDescriptor &descriptor = sp.descriptor;
    Analysis &analysis = sp.analysis;
};

TEST_F(NetworkFunctions, ParametersOfTheRunningSParameterAnalysis)
{
    EXPECT_NEAR(std::abs(complex_of("__s(1, 1)") - 1.0 / 3), 0, 1e-15);
    EXPECT_NEAR(std::abs(complex_of("__s(2, 1)") - 2.0 / 3), 0, 1e-15);
    EXPECT_NEAR(std::abs(complex_of("__y(1, 2)") + 0.02), 0, 1e-15);
    EXPECT_NEAR(std::abs(complex_of("__y(2, 2)") - 0.02), 0, 1e-15);
    // __s(i, j) is the response at port i to a drive at port j.
    record.S = {0.1, 0.5, 0.4, 0.2};
    EXPECT_EQ(complex_of("__s(2, 1)"), Cx(0.5));
    EXPECT_EQ(complex_of("__s(1, 2)"), Cx(0.4));
    EXPECT_EQ(failure("__z(1, 2)"), "    `__z':  Z[1,2] not available from analysis `sp1'");
    EXPECT_EQ(failure("__s(1, 3)"), "    `__s':  port 3 does not exist");
    EXPECT_EQ(failure("__s(4, 3)"), "    `__s':  port 3 does not exist");
    failure("__s(1.5, 1)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
    analysis.class_word = 0x8360;
    descriptor.name = "AC";
    EXPECT_EQ(failure("__s(1, 2)"), "    `__s':  S[1,2] not available from analysis `sp1'");
    // Without the analysis' port list the circuit's (here empty) is searched.
    circuit.CurrentAnalysis = nullptr;
    EXPECT_EQ(failure("__s(1, 2)"), "    `__s':  port 2 does not exist");
}

TEST_F(NetworkFunctions, NoiseResults)
{
    EXPECT_NEAR(real("nf(2)"), 10 * std::log10(2.0), 1e-12);
    EXPECT_EQ(real("_rn()"), R);
    EXPECT_EQ(real("_nfmin()"), 0.0);
    EXPECT_EQ(complex_of("_sopt()"), Cx(1.0));
    EXPECT_EQ(failure("nf(3)"), "    function `nf':  3 is an illegal port number.");
    EXPECT_EQ(failure("nf(0)"), "    function `nf':  0 is an illegal port number.");
    EXPECT_EQ(failure("vnoise('out')"), "    function `vnoise':  `out' not found");
    record.CalcNoise = 0;
    EXPECT_EQ(failure("_sopt()"), "    function `_sopt':  \n    This data is only available from a two-port noise "
                                  "analysis.\n    Check analysis `S_Param' for more information.");
    EXPECT_EQ(failure("_nfmin()"), "    function `_nfmin': \n    This data is only available from a two-port noise "
                                   "analysis.\n    Check analysis `S_Param' for more information.");
    analysis.class_word = 0x8360;
    descriptor.name = "AC";
    EXPECT_EQ(failure("nf(1)"), "    function `nf':  Analysis type `AC' not supported");
    analysis.class_word = 0x8245;
    descriptor.name = "DC";
    EXPECT_EQ(failure("_rn()"), "    function `_rn':  Analysis type `DC' not supported");
    circuit.CurrentAnalysis = nullptr;
    EXPECT_EQ(failure("_rn()"), "    function `_rn':  no active analysis");
}

// Under harmonic balance the noise functions read nothing outside the
// small-signal mode (0, a complex 0 for _sopt); inside it the two-port
// parameters need NoisyTwoPort and the noise figure a noise record.
TEST_F(NetworkFunctions, NoiseResultsUnderHarmonicBalance)
{
    SpectralAnalysis hb;
    analysis.private_record = &hb;
    analysis.class_word = 0x8564;
    descriptor.name = "HB";
    circuit.SmallSignalMode = 0;
    EXPECT_EQ(real("nf(1)"), 0.0);
    EXPECT_EQ(real("_rn()"), 0.0);
    EXPECT_EQ(real("_nfmin()"), 0.0);
    EXPECT_EQ(complex_of("_sopt()"), Cx(0.0));
    circuit.SmallSignalMode = 1;
    for (const char *name : {"_sopt", "_rn", "_nfmin"})
        EXPECT_EQ(failure(std::string(name) + "()"),
                  std::string("    function `") + name +
                      "': \n    This data is only available for two-port networks\n     and the parameter "
                      "`NoisyTwoPort' must be set to `yes' on the analysis: `HB'.");
    EXPECT_EQ(failure("nf(1)"), "    function `nf':  analysis data is not available.\n    Check analysis `HB' for "
                                "more details.");
}

// At a noise point of harmonic balance the functions read the point's noise
// record, published on the analysis record while its output variables are
// evaluated: the two-port parameters only when the point computed them, a
// noise figure only of a port the circuit has.
TEST_F(NetworkFunctions, NoiseRecordOfAHarmonicBalanceNoisePoint)
{
    SpectralAnalysis hb;
    analysis.private_record = &hb;
    analysis.class_word = 0x8564;
    descriptor.name = "HB";
    circuit.SmallSignalMode = 0;
    const double figures[] = {3.5, 6.25};
    const int numbers[] = {1, 2};
    SpectralNoiseReadings readings;
    readings.noise_figures = figures;
    readings.port_numbers = numbers;
    readings.port_count = 2;
    readings.two_port = true;
    readings.sopt[0] = 0.25;
    readings.sopt[1] = -0.5;
    readings.rn = 37.5;
    readings.nfmin = 1.75;
    hb.NoiseReadings = &readings;
    EXPECT_EQ(real("_rn()"), 37.5);
    EXPECT_EQ(real("_nfmin()"), 1.75);
    EXPECT_EQ(complex_of("_sopt()"), Cx(0.25, -0.5));
    // This circuit has no ports: any port number is refused.
    EXPECT_EQ(failure("nf(1)"), "    function `nf':  1 is an illegal port number.");
    readings.two_port = false;
    EXPECT_EQ(failure("_rn()"), "    function `_rn': \n    This data is only available for two-port networks\n     and "
                                "the parameter `NoisyTwoPort' must be set to `yes' on the analysis: `HB'.");
    readings.noise_figures = nullptr;
    EXPECT_EQ(failure("nf(1)"), "    function `nf':  analysis data is not available.\n    Check analysis `HB' for "
                                "more details.");
    // Once the point is written the record is gone: 0 outside the noise.
    hb.NoiseReadings = nullptr;
    EXPECT_EQ(real("_rn()"), 0.0);
}

} // namespace
