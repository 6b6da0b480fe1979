// The run-time services through compiled elements written for the tests:
// parameters of other instances and models read while an element prepares,
// an element given by its S-parameters (converted to Y by the service) and
// its thermal noise against 4kT Re(Z), an active two-port's noise
// correlation against the chain-matrix form of its noise parameters, the
// conversions and noise matrices at their edges, and the information file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../devices/device_fixture.h"
#include "../parser/fresh_parse.h"
#include "../scratch_dir.h"
#include "../usermod/compiled_elements.h"
#include "ardent_objects/model_services.h"
#include "ardent_objects/userdefs.h"
#include "devices/usermod/usermod.h"

namespace {

using Cx = std::complex<double>;
using Matrix2 = std::array<std::array<Cx, 2>, 2>;
constexpr double kBoltzmann = 1.380658e-23, kFourKT0 = 4 * kBoltzmann * 290.0;

void put(double *m, int k, Cx z)
{
    m[2 * k] = z.real();
    m[2 * k + 1] = z.imag();
}
Cx at(const double *m, int k) { return {m[2 * k], m[2 * k + 1]}; }

std::string slurp_file(const char *path)
{
    std::string text;
    if (FILE *f = std::fopen(path, "rb")) {
        char buffer[512];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, got);
        std::fclose(f);
    }
    return text;
}

Matrix2 inverse(const Matrix2 &a)
{
    const Cx det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    return {{{a[1][1] / det, -a[0][1] / det}, {-a[1][0] / det, a[0][0] / det}}};
}
Matrix2 product(const Matrix2 &a, const Matrix2 &b)
{
    Matrix2 c{};
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k)
            c[i][k] = a[i][0] * b[0][k] + a[i][1] * b[1][k];
    return c;
}
Matrix2 adjoint(const Matrix2 &a) { return {{{std::conj(a[0][0]), std::conj(a[1][0])}, {std::conj(a[0][1]), std::conj(a[1][1])}}}; }

// The T network: R1 from port 1 and R2 from port 2 to a middle node, R3 from
// there to ground. Z = [[R1 + R3, R3], [R3, R2 + R3]].
Matrix2 tee_z(double r1, double r2, double r3) { return {{{r1 + r3, r3}, {r3, r2 + r3}}}; }
// S = (Z - Z0)(Z + Z0)^-1 at a real reference Z0 on both ports.
Matrix2 s_of_z(const Matrix2 &z, double z0)
{
    Matrix2 minus = z, plus = z;
    for (int i = 0; i < 2; ++i)
        minus[i][i] -= z0, plus[i][i] += z0;
    return product(minus, inverse(plus));
}

// ---- Test elements ---------------------------------------------------------------

// UMT_SPORT: the T network given to the framework through its S-parameters,
// converted by s_y_convert; its noise from passive_noise at TEMP (Celsius).
ARDENT_PARAM SportParams[] = {{"R1", ARDENT_REAL}, {"R2", ARDENT_REAL}, {"R3", ARDENT_REAL}, {"TEMP", ARDENT_REAL}};
int sport_y(ArdentInfo *info, double, double *Y)
{
    const Matrix2 s = s_of_z(tee_z(real_param(info, 0), real_param(info, 1), real_param(info, 2)), 50.0);
    double S[8];
    for (int k = 0; k < 4; ++k)
        put(S, k, s[k / 2][k % 2]);
    return s_y_convert(S, Y, 1, 50.0, 2);
}
int sport_n(ArdentInfo *info, double, double *Y, double *Ncor) { return passive_noise(Y, real_param(info, 3), 2, Ncor); }

// UMT_ACTIVE: Y = [[G11 + j B11, 0], [G21 + j B21, 0.01]] with the noise
// parameters NF (dB), GMAG, GANG (rad), RN (normalised to 50 ohm).
ARDENT_PARAM ActiveParams[] = {{"G11", ARDENT_REAL}, {"B11", ARDENT_REAL}, {"G21", ARDENT_REAL},
                               {"B21", ARDENT_REAL}, {"NF", ARDENT_REAL},  {"GMAG", ARDENT_REAL},
                               {"GANG", ARDENT_REAL}, {"RN", ARDENT_REAL}};
int active_y(ArdentInfo *info, double, double *Y)
{
    put(Y, 0, {real_param(info, 0), real_param(info, 1)});
    put(Y, 1, 0.0);
    put(Y, 2, {real_param(info, 2), real_param(info, 3)});
    put(Y, 3, 0.01);
    return 1;
}
int active_n(ArdentInfo *info, double, double *Y, double *Ncor)
{
    const double np[5] = {real_param(info, 4), real_param(info, 5), real_param(info, 6), real_param(info, 7), 50.0};
    return active_noise(Y, np, 2, Ncor);
}

// UMT_PEEK: a 1 S conductance to ground whose preparation reads the
// parameters of the instance or model named by its text parameter WHO
// through get_params and dump_params, and asks get_user_inst for itself and
// for WHO.
struct Peeked {
    int status = -1;
    std::vector<ArdentParamValue> slots;
    std::vector<std::string> texts; // the string slots' texts, copied during the call
    const ArdentInfo *self = nullptr, *other = nullptr;
    std::string self_name, other_name; // read during the call: the records go with the circuit
    int dumped = -1;
};
std::map<std::string, Peeked> peeks;
ARDENT_PARAM PeekParams[] = {{"WHO", ARDENT_STRING}, {"A", ARDENT_REAL}, {"N", ARDENT_INTEGER}};
int peek_pre(ArdentInfo *info)
{
    const char *who = info->params[0].type == ARDENT_STRING ? info->params[0].value.text : "";
    Peeked &p = peeks[info->name];
    p.slots.assign(1024, ArdentParamValue{-2, 0, {0.0}});
    p.status = get_params(who, p.slots.data());
    for (const ArdentParamValue &v : p.slots)
        p.texts.push_back(v.type == ARDENT_STRING && v.value.text ? v.value.text : "");
    p.dumped = dump_params(who);
    p.self = get_user_inst(info->name);
    if (p.self && p.self->name)
        p.self_name = p.self->name;
    p.other = get_user_inst(who);
    if (p.other && p.other->name)
        p.other_name = p.other->name;
    return 1;
}
int peek_lin(ArdentInfo *info, double, int) { return add_lin_y(info, 0, 0, {1, 0}); }
ARDENT_NL_DEF PeekDefinition = {0, peek_lin, nullptr, nullptr, nullptr, nullptr};

ARDENT_ELEMENT ServiceElements[] = {
    {"UMT_SPORT", 2, 4, SportParams, nullptr, sport_y, sport_n, nullptr, nullptr, nullptr, nullptr},
    {"UMT_ACTIVE", 2, 8, ActiveParams, nullptr, active_y, active_n, nullptr, nullptr, nullptr, nullptr},
    {"UMT_PEEK", 1, 3, PeekParams, peek_pre, nullptr, nullptr, nullptr, &PeekDefinition, nullptr, nullptr},
};

void register_service_elements() { ASSERT_EQ(register_elements(ServiceElements), 1); }

// The output noise sum over a, b of t_a C_ab conj(t_b) of the element's
// terminal noise, in V^2/Hz, for transfer values t at unknowns 1 and 2.
double output_noise(DeviceCircuit &c, const char *kind, Cx t1, Cx t2)
{
    ComplexPair z[4] = {{0, 0}, {t1.real(), t1.imag()}, {t2.real(), t2.imag()}, {0, 0}};
    ComplexPair row[1] = {{0, 0}};
    ComplexPair *transfer[1] = {z}, *correlation[1] = {row};
    c.linear_noise(registered_kind(kind), transfer, correlation, 1);
    EXPECT_NEAR(row[0].im, 0, 1e-12 * std::fabs(row[0].re));
    return row[0].re;
}

} // namespace

TEST(ModelServices, AnElementGivenByItsSParametersIsItsAdmittanceWithThermalNoise)
{
    // The T network 20 / 30 / 50 ohm: the AC matrix is Z^-1, and the
    // open-circuit noise voltage at port 1 is 4 k T Re(Z11) = 4 k T (R1 + R3)
    // (t = row 1 of Z: the voltage at port 1 per current injected at each
    // port).
    ASSERT_NO_FATAL_FAILURE(register_service_elements());
    const double R1 = 20, R2 = 30, R3 = 50;
    for (double celsius : {16.85, 100.0}) {
        DeviceCircuit c(2);
        ASSERT_NE(c.add(registered_kind("UMT_SPORT"), "x1", {1, 2},
                        {real(0, "R1", R1), real(1, "R2", R2), real(2, "R3", R3), real(3, "TEMP", celsius)}),
                  nullptr)
            << c.error();
        c.set_up();
        c.load_ac(2 * M_PI * 1e9);
        const Matrix2 z = tee_z(R1, R2, R3), y = inverse(z);
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(std::abs(c.at(i + 1, k + 1) - y[i][k]), 0, 1e-14) << i << k;
        const double expected = 4 * kBoltzmann * (celsius + 273.15) * (R1 + R3);
        EXPECT_NEAR(output_noise(c, "UMT_SPORT", z[0][0], z[0][1]), expected, 1e-12 * expected) << celsius;
    }
}

TEST(ModelServices, ActiveNoiseIsTheChainCorrelationOfItsNoiseParameters)
{
    // The chain-form correlation of noise parameters (units of 4 k T0):
    //   CA = [[Rn, (Fmin - 1)/2 - Rn Yopt*], [(Fmin - 1)/2 - Rn Yopt, Rn |Yopt|^2]],
    // Yopt = (1 - Gopt)/(1 + Gopt)/Z0, moved to the admittance form by
    // T = [[-Y11, 1], [-Y21, 0]]: C = T CA T^H. Through the element, with
    // transfer values t at its ports, the output is 4 k T0 t C t^H.
    ASSERT_NO_FATAL_FAILURE(register_service_elements());
    const double G11 = 0.004, B11 = 0.012, G21 = 0.09, B21 = -0.03, NF = 1.3, GMAG = 0.45, GANG = 1.1, RN = 0.35;
    DeviceCircuit c(2);
    ASSERT_NE(c.add(registered_kind("UMT_ACTIVE"), "q1", {1, 2},
                    {real(0, "G11", G11), real(1, "B11", B11), real(2, "G21", G21), real(3, "B21", B21),
                     real(4, "NF", NF), real(5, "GMAG", GMAG), real(6, "GANG", GANG), real(7, "RN", RN)}),
              nullptr)
        << c.error();
    c.set_up();
    c.load_ac(2 * M_PI * 2e9);
    const double Fmin = std::pow(10, NF / 10), Rn = RN * 50;
    const Cx gopt = std::polar(GMAG, GANG), yopt = (1.0 - gopt) / (1.0 + gopt) / 50.0;
    const Matrix2 CA = {{{Rn, (Fmin - 1) / 2 - Rn * std::conj(yopt)}, {(Fmin - 1) / 2 - Rn * yopt, Rn * std::norm(yopt)}}};
    const Matrix2 T = {{{-Cx(G11, B11), 1.0}, {-Cx(G21, B21), 0.0}}};
    const Matrix2 C = product(product(T, CA), adjoint(T));
    const Cx t[2] = {{0.3, 0.1}, {-0.2, 0.4}};
    double expected = 0;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            expected += std::real(t[a] * C[a][b] * std::conj(t[b]));
    expected *= kFourKT0;
    EXPECT_NEAR(output_noise(c, "UMT_ACTIVE", t[0], t[1]), expected, 1e-10 * std::fabs(expected));
}

TEST(ModelServices, ActiveNoiseEdges)
{
    const double y2[8] = {0.004, 0.012, 0, 0, 0.09, -0.03, 0.01, 0};
    double ncor[18];
    // NFmin = 0 and Rn = 0: a noiseless device.
    const double noiseless[5] = {0, 0.3, 0.5, 0, 50};
    ASSERT_EQ(active_noise(y2, noiseless, 2, ncor), 1);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(ncor[k], 0.0) << k;
    // Rn = 0 with Fmin > 1: C11 = -(Fmin - 1) G11, C12 = -(Fmin - 1)/2 conj(Y21).
    const double lossy[5] = {3, 0.3, 0.5, 0, 50};
    ASSERT_EQ(active_noise(y2, lossy, 2, ncor), 1);
    const double F1 = std::pow(10, 0.3) - 1;
    EXPECT_NEAR(ncor[0], -F1 * 0.004, 1e-15);
    EXPECT_NEAR(std::abs(at(ncor, 1) - (-F1 / 2 * Cx(0.09, 0.03))), 0, 1e-15);
    EXPECT_NEAR(std::abs(at(ncor, 2) - std::conj(at(ncor, 1))), 0, 1e-15);
    // A noise figure above 230 dB counts as 230 dB.
    const double huge[5] = {400, 0.3, 0.5, 0, 50}, cap[5] = {230, 0.3, 0.5, 0, 50};
    double capped[8];
    ASSERT_EQ(active_noise(y2, huge, 2, ncor), 1);
    ASSERT_EQ(active_noise(y2, cap, 2, capped), 1);
    EXPECT_EQ(ncor[0], capped[0]);
    // Three terminals: the two-port result bordered so that every row and
    // column sums to zero (Y21 is the second row's first entry of the 3 x 3).
    const double y3[18] = {0.004, 0.012, 0, 0, 0, 0, 0.09, -0.03, 0.01, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const double np[5] = {1.3, 0.45, 1.1, 0.35, 50};
    double two[8];
    ASSERT_EQ(active_noise(y2, np, 2, two), 1);
    ASSERT_EQ(active_noise(y3, np, 3, ncor), 1);
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(std::abs(at(ncor, 3 * i + k) - at(two, 2 * i + k)), 0, 1e-18) << i << k;
    for (int i = 0; i < 3; ++i) {
        Cx row = 0, column = 0;
        for (int k = 0; k < 3; ++k)
            row += at(ncor, 3 * i + k), column += at(ncor, 3 * k + i);
        EXPECT_NEAR(std::abs(row), 0, 1e-18) << i;
        EXPECT_NEAR(std::abs(column), 0, 1e-18) << i;
    }
    // Refusals.
    struct Bad {
        double np[5];
        int nodes;
        const char *text;
    };
    for (const Bad &b : {Bad{{1, 0.3, 0, 0.2, 50}, 4, "Incorrect node numbers specified for noise correlation matrix"},
                         Bad{{-1, 0.3, 0, 0.2, 50}, 2, "Bad noise element"},
                         Bad{{1, 1.5, 0, 0.2, 50}, 2, "Bad noise element"},
                         Bad{{1, 0.3, 0, -0.2, 50}, 2, "Bad noise element"},
                         Bad{{NAN, 0.3, 0, 0.2, 50}, 2, "Bad noise element"},
                         Bad{{1, 1, M_PI, 0.2, 50}, 2, "Bad noise element, magsq = "}}) {
        ClearErrors();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(active_noise(y2, b.np, b.nodes, ncor), 0) << b.text;
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(b.text), std::string::npos) << b.text << ": " << out;
    }
    ClearErrors();
}

TEST(ModelServices, ConversionsAndPassiveNoiseAgainstTheClosedForms)
{
    // The T network at 50 ohm: S from Z by hand, Y = Z^-1; each direction of
    // s_y_convert against the other's closed form.
    const Matrix2 z = tee_z(20, 30, 50), y = inverse(z), s = s_of_z(z, 50);
    double Y[8], S[8], out[8];
    for (int k = 0; k < 4; ++k)
        put(Y, k, y[k / 2][k % 2]), put(S, k, s[k / 2][k % 2]);
    ASSERT_EQ(s_y_convert(Y, out, 0, 50, 2), 1);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(at(out, k) - at(S, k)), 0, 1e-14) << k;
    ASSERT_EQ(s_y_convert(S, out, 1, 50, 2), 1);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(at(out, k) - at(Y, k)), 0, 1e-15) << k;
    // An unknown direction warns and leaves out as it was.
    std::fill(out, out + 8, 7.0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(s_y_convert(Y, out, 2, 50, 2), 0);
    std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Write_sim_error 0 : s_y_convert(): Illegal direction value"), std::string::npos)
        << printed;
    EXPECT_EQ(out[0], 7.0);
    // S = -1 on a one-port (a short) has no admittance.
    double short_s[2] = {-1, 0}, one[2];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(s_y_convert(short_s, one, 1, 50, 1), 0);
    printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("An error occurred while converting S-parameters to Y-parameters."), std::string::npos)
        << printed;
    ClearErrors();

    // passive_noise: (T / T0) (Y + Y^H) / 2 of a non-reciprocal matrix; zero
    // at absolute zero and below.
    const double yn[8] = {0.02, 0.01, -0.005, 0.003, 0.04, -0.02, 0.01, 0.002};
    double ncor[8];
    ASSERT_EQ(passive_noise(yn, 60, 2, ncor), 1);
    const double f = (60 + 273.15) / 290;
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) {
            const Cx expected = f / 2 * (at(yn, 2 * i + k) + std::conj(at(yn, 2 * k + i)));
            EXPECT_NEAR(std::abs(at(ncor, 2 * i + k) - expected), 0, 1e-16) << i << k;
        }
    for (double t : {-273.15, -300.0}) {
        std::fill(ncor, ncor + 8, 1.0);
        ASSERT_EQ(passive_noise(yn, t, 2, ncor), 1);
        for (double v : ncor)
            EXPECT_EQ(v, 0.0) << t;
    }
    EXPECT_EQ(watt2net(0.125), 0.125);
}

TEST(ModelServices, InformationFileKeepsEveryTextOfTheProcessUnchanged)
{
    const std::string dir = make_scratch_dir("model_info_");
    ASSERT_FALSE(dir.empty());
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(send_info_to_file("gain 12 %d %s 100%\n"), 1);
    EXPECT_EQ(send_info_to_file("second"), 1);
    EXPECT_EQ(slurp_file("zvkelvosim.inf"), "gain 12 %d %s 100%\nsecond");
    ASSERT_EQ(chdir(previous), 0);
}

namespace {

// The parameter table of a kind in id order.
std::vector<const ParamDef *> by_id(const ParamDef *table, int count)
{
    std::vector<const ParamDef *> rows;
    for (int k = 0; k < count; ++k)
        rows.push_back(&table[k]);
    std::stable_sort(rows.begin(), rows.end(), [](const ParamDef *a, const ParamDef *b) { return a->id < b->id; });
    return rows;
}
int index_of(const std::vector<const ParamDef *> &rows, const char *name)
{
    for (size_t k = 0; k < rows.size(); ++k)
        if (strcasecmp(rows[k]->name, name) == 0)
            return static_cast<int>(k);
    return -1;
}

// Parses and sets up text with the test elements registered; what the
// program printed on both streams.
std::string set_up_netlist(const char *text, int *status)
{
    peeks.clear();
    start_fresh_parse(register_service_elements);
    testing::internal::CaptureStderr();
    std::string out;
    *status = parse_and_flatten(text, &out, 1, true);
    out += testing::internal::GetCapturedStderr();
    release_parsed_circuit();
    end_fresh_parse();
    return out;
}

} // namespace

TEST(ModelServices, GetParamsReadsAnotherInstanceAndAModelInIdOrder)
{
    int status = 0;
    const std::string out = set_up_netlist("model qn BJT Re=2 Rc=1.5\n"
                                           "R:r1 a 0 R=123 Temp=45\n"
                                           "UMT_PEEK:x2 a WHO=\"r1\" A=2.5 N=7\n"
                                           "UMT_PEEK:x1 a WHO=\"x2\" A=1\n"
                                           "UMT_PEEK:x3 a WHO=\"qn\"\n",
                                           &status);
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(peeks.size(), 3u) << out;

    // x2 reads the resistor: R and Temp as written, in the kind's id order.
    const auto resistor = by_id(gResistorDescriptor.instanceParams, gResistorDescriptor.instanceParamCount);
    const Peeked &r = peeks["x2"];
    ASSERT_EQ(r.status, 1) << out;
    const int iR = index_of(resistor, "R"), iT = index_of(resistor, "Temp");
    ASSERT_GE(iR, 0);
    ASSERT_GE(iT, 0);
    EXPECT_EQ(r.slots[iR].type, ARDENT_REAL);
    EXPECT_EQ(r.slots[iR].value.real, 123);
    EXPECT_EQ(r.slots[iT].type, ARDENT_REAL);
    EXPECT_EQ(r.slots[iT].value.real, 45);
    EXPECT_EQ(r.slots[resistor.size()].type, -2) << "a slot past the kind's parameters was written";
    // dump_params printed the same, "R[i]=123" at R's place in id order.
    EXPECT_NE(out.find("\nR:r1"), std::string::npos) << out;
    EXPECT_NE(out.find(" R[" + std::to_string(iR) + "]=123"), std::string::npos) << out;
    EXPECT_NE(out.find(" Temp[" + std::to_string(iT) + "]=45"), std::string::npos) << out;
    EXPECT_EQ(r.dumped, 1);
    // An instance of a compiled element with an analysis context is found;
    // a resistor is not one.
    ASSERT_NE(r.self, nullptr);
    EXPECT_EQ(r.self_name, "x2");
    EXPECT_EQ(r.other, nullptr);

    // x1 reads x2: the text, the real and the integer in parameter order
    // (the element's ids), the text a copy that lived through the call.
    const Peeked &e = peeks["x1"];
    ASSERT_EQ(e.status, 1) << out;
    EXPECT_EQ(e.slots[0].type, ARDENT_STRING);
    EXPECT_EQ(e.texts[0], "r1");
    EXPECT_EQ(e.slots[1].type, ARDENT_REAL);
    EXPECT_EQ(e.slots[1].value.real, 2.5);
    EXPECT_EQ(e.slots[2].type, ARDENT_INTEGER);
    EXPECT_EQ(e.slots[2].value.integer, 7);
    ASSERT_NE(e.other, nullptr);
    EXPECT_EQ(e.other_name, "x2");
    EXPECT_NE(out.find(" A[1]=2.5 N[2]=7"), std::string::npos) << out;

    // x3 reads the model: Re and Rc in the model table's id order.
    const Peeked &m = peeks["x3"];
    ASSERT_EQ(m.status, 1) << out;
    const DeviceDescriptor *bjt = registered_kind("BJT");
    ASSERT_NE(bjt, nullptr);
    const auto model = by_id(bjt->modelParams, bjt->modelParamCount);
    const int iRe = index_of(model, "Re"), iRc = index_of(model, "Rc");
    ASSERT_GE(iRe, 0);
    ASSERT_GE(iRc, 0);
    EXPECT_EQ(m.slots[iRe].value.real, 2);
    EXPECT_EQ(m.slots[iRc].value.real, 1.5);
    EXPECT_NE(out.find(":qn"), std::string::npos) << out;
}

TEST(ModelServices, GetParamsOfANameThatIsNotThereFailsTheElementNamingIt)
{
    int status = 0;
    const std::string out = set_up_netlist("R:r1 a 0 R=50\nUMT_PEEK:x1 a WHO=\"nothere\"\n", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("    Cannot find nothere referenced via x1"), std::string::npos) << out;
    EXPECT_EQ(peeks["x1"].status, 0);
}

namespace {

// UMT_KVG: a linear model of one port, Y = 1/R + j w C, with a text
// parameter it ignores; R's default 50.
constexpr int kKvAll = USER_SETTABLE | USER_MODIFIABLE | USER_READABLE;
int kv_model_eval(const char *, int, double w, double *out, int, UserParamValue *values, void *, void **)
{
    const double R = values[0].type == USER_REAL ? values[0].value.real : 0, C = values[1].value.real;
    put(out, 0, Cx(1 / R, w * C));
    return 0;
}
ModelParamDef KvParams[] = {
    {"R", nullptr, "Ohm", kKvAll, USER_REAL, 0, 50, 0, nullptr, nullptr},
    {"C", nullptr, "F", kKvAll, USER_REAL, 0, 0, 0, nullptr, nullptr},
    {"TAG", nullptr, nullptr, kKvAll, USER_STRING, 0, 0, 0, "none", nullptr},
};
USER_MODEL KvModel = {1, "UMT_KVG", nullptr, 1, KvParams, 3, USER_Y_PARAMETERS, kv_model_eval, nullptr, nullptr,
                      nullptr};

// UMT_EMBED: a one-port compiled element that is an embedded UMT_KVG of its
// own R and C, its noise the embedded device's.
ARDENT_PARAM EmbedParams[] = {{"R", ARDENT_REAL}, {"C", ARDENT_REAL}};
std::vector<ArdentParamValue> embed_values(const ArdentInfo *info)
{
    return {info->params[0], info->params[1], ArdentParamValue{ARDENT_STRING, 1, {0.0}}};
}
int embed_pre(ArdentInfo *info)
{
    std::vector<ArdentParamValue> v = embed_values(info);
    v[2].value.text = const_cast<char *>("embedded");
    info->model_data = kv_pre_analysis("UMT_KVG", v.data());
    return info->model_data ? 1 : 0;
}
int embed_y(ArdentInfo *info, double w, double *Y)
{
    std::vector<ArdentParamValue> v = embed_values(info);
    v[2].type = -1;
    double y[4];
    if (!kv_compute_y(static_cast<kvElemInst *>(info->model_data), v.data(), w, y))
        return 0;
    Y[0] = y[0], Y[1] = y[1];
    return 1;
}
int embed_n(ArdentInfo *info, double w, double *Y, double *Ncor)
{
    std::vector<ArdentParamValue> v = embed_values(info);
    v[2].type = -1;
    return kv_compute_n(static_cast<kvElemInst *>(info->model_data), v.data(), w, Y, Ncor);
}
int embed_post(ArdentInfo *info)
{
    kv_post_analysis(static_cast<kvElemInst *>(info->model_data));
    info->model_data = nullptr;
    return 1;
}
ARDENT_ELEMENT EmbedElements[] = {
    {"UMT_EMBED", 1, 2, EmbedParams, embed_pre, embed_y, embed_n, embed_post, nullptr, nullptr, nullptr},
};

void register_embedding()
{
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    if (!registered_kind("UMT_KVG")) {
        ASSERT_EQ(define_linear_model(&KvModel), 0);
    }
    ASSERT_EQ(register_elements(EmbedElements), 1);
}

std::string captured(const std::function<void()> &run)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
}

} // namespace

TEST(ModelServices, AnEmbeddedLinearDeviceIsTheElementsAdmittanceAndNoise)
{
    // R = 200 ohm, C = 1 pF at 1 GHz: the node admittance 1/R + j w C, and
    // the open-circuit noise 4 k T Re(1/Y) at the circuit's temperature.
    ASSERT_NO_FATAL_FAILURE(register_embedding());
    const double R = 200, C = 1e-12, w = 2 * M_PI * 1e9;
    DeviceCircuit c(1);
    ASSERT_NE(c.add(registered_kind("UMT_EMBED"), "e1", {1}, {real(0, "R", R), real(1, "C", C)}), nullptr)
        << c.error();
    c.set_up();
    c.load_ac(w);
    const Cx y(1 / R, w * C);
    EXPECT_NEAR(std::abs(c.at(1, 1) - y), 0, 1e-15);
    const Cx z = 1.0 / y;
    ComplexPair t[2] = {{0, 0}, {z.real(), z.imag()}};
    ComplexPair row[1] = {{0, 0}};
    ComplexPair *transfer[1] = {t}, *correlation[1] = {row};
    c.linear_noise(registered_kind("UMT_EMBED"), transfer, correlation, 1);
    const double expected = 4 * kBoltzmann * fields::circuit_temperature() * z.real();
    EXPECT_NEAR(row[0].re, expected, 1e-12 * expected);
}

TEST(ModelServices, EmbeddedDeviceRefusalsAndValueTypes)
{
    ASSERT_NO_FATAL_FAILURE(register_embedding());
    kvElemInst *inst = nullptr;
    std::string out = captured([&] { inst = kv_pre_analysis("UMT_NOT_A_KIND", nullptr); });
    EXPECT_EQ(inst, nullptr);
    ClearErrors();
    EXPECT_NE(out.find("    The device UMT_NOT_A_KIND requested by a User-Compiled model is not defined"),
              std::string::npos)
        << out;
    out = captured([&] { inst = kv_pre_analysis("R", nullptr); });
    EXPECT_EQ(inst, nullptr);
    EXPECT_NE(out.find("    The device R cannot be used by User-Compiled models"), std::string::npos) << out;
    ClearErrors();
    if (gCircuit)
        gCircuit->ErrorLevel = 0;

    // A complex value for the real R is refused with the word "real" and R
    // keeps its default of 50 ohm; an integer C is converted.
    ArdentParamValue values[3] = {{ARDENT_COMPLEX, 1, {0.0}}, {ARDENT_INTEGER, 1, {0.0}}, {-1, 0, {0.0}}};
    values[1].value.integer = 0;
    out = captured([&] { inst = kv_pre_analysis("UMT_KVG", values); });
    ASSERT_NE(inst, nullptr) << out;
    EXPECT_NE(out.find("    User model tried to set improper real value type for parameter R of element UMT_KVG."),
              std::string::npos)
        << out;
    // Evaluated with every value left out (type -1): the defaults answer.
    ArdentParamValue none[3] = {{-1, 0, {0.0}}, {-1, 0, {0.0}}, {-1, 0, {0.0}}};
    double y[4] = {};
    ASSERT_EQ(kv_compute_y(inst, none, 1e6, y), 1);
    EXPECT_DOUBLE_EQ(y[0], 1.0 / 50);
    // A null noise matrix is warned from "Quillon".
    out = captured([&] { EXPECT_EQ(kv_compute_n(inst, none, 1e6, y, nullptr), 0); });
    EXPECT_NE(out.find("Write_sim_error 0 : kv_compute_n(): NULL nCor passed in"), std::string::npos) << out;
    out = captured([&] { EXPECT_EQ(kv_compute_y(nullptr, none, 1e6, y), 0); });
    EXPECT_NE(out.find("NULL kvElemInst passed in"), std::string::npos) << out;
    EXPECT_EQ(kv_post_analysis(inst), 1);
    ClearErrors();
    if (gCircuit)
        gCircuit->ErrorLevel = 0;
}
