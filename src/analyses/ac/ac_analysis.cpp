// One point of the AC and S-parameter analyses: the node voltages of the
// driven circuit, or every port driven in turn by a unit current with the
// power-wave S-parameters, the Y and Z matrices and the group delays formed
// from the responses.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <strings.h>

#include "admin/reinit.h"
#include "admin/load_context.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/analysis_params.h"
#include "analyses/output_variables.h"
#include "analyses/sweep_driver.h"
#include "analyses/dc/dc.h"
#include "output/output.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "analyses/ac/netparam.h"
#include "utils/param_messages.h"
#include "utils/units.h"
#include "sparse/sparse.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

AcOmegaScope::AcOmegaScope(CircuitData *circuit, double w)
    : c(circuit), omega(w), saved_list(circuit->OmegaListInUse), saved_index(circuit->CurrentFreqIndex),
      saved_count(circuit->NumFreqs)
{
    c->OmegaListInUse = &omega;
    c->CurrentFreqIndex = 0;
    c->NumFreqs = 1;
}

AcOmegaScope::~AcOmegaScope()
{
    c->OmegaListInUse = saved_list;
    c->CurrentFreqIndex = saved_index;
    c->NumFreqs = saved_count;
}

namespace {

// True when an analysis's sweep name means the circuit frequency, whatever its case.
bool sweeps_frequency(const std::string &name) { return strcasecmp(name.c_str(), "freq") == 0; }

constexpr double kTwoPi = 6.283185307179586;

using OmegaScope = AcOmegaScope;

bool ensure_vectors(CircuitData *c)
{
    size_t bytes = sizeof(ComplexPair) * (c->NumUnknowns + 1);
    for (ComplexPair **vector : {&c->ComplexWork, &c->AC_Solution}) {
        if (!*vector)
            *vector = static_cast<ComplexPair *>(MMcalloc(1, bytes));
        if (!*vector) {
            PrintErrorMessages(9, nullptr, "    Insufficient memory for the AC vectors.\n");
            return false;
        }
    }
    return true;
}

std::complex<double> at(const ComplexPair *v, int k)
{
    return k > 0 ? std::complex<double>(v[k].re, v[k].im) : 0.0;
}

// A result that is not a number would reach the output unnoticed: say where.
// The variable's name is built only then (`name` returns it), as the check
// runs on every unknown at every frequency.
template <class NameOf>
void warn_if_not_finite(const AcAnalysisData *ac, NameOf name, std::complex<double> value, double frequency)
{
    if (std::isfinite(value.real()) && std::isfinite(value.imag()))
        return;
    char text[64];
    ExtractUnits(text, frequency, "Hz", -1);
    PrintErrorMessages(3, nullptr, "    %s analysis `%s': %s is not finite at %s.\n", ac->is_ac ? "AC" : "SP",
                       ac->name.c_str(), name().c_str(), text);
}

// A frequency below zero is none a circuit can be driven at (a sweep started
// below zero by a slip would solve every such point): refused, ending the
// analysis at its first such point.
bool frequency_possible(const AcAnalysisData *ac, double frequency)
{
    if (!(frequency < 0))
        return true;
    char text[64];
    ExtractUnits(text, frequency, "Hz", -1);
    PrintErrorMessages(5, nullptr, "    %s analysis `%s': the frequency %s is below zero.\n", ac->is_ac ? "AC" : "SP",
                       ac->name.c_str(), text);
    return false;
}

// True when both parts of entries 1 to `count` are finite. A number is not
// finite when its exponent bits are all ones, and only then does adding one
// exponent step to them carry into the sign bit; the pass has no branch, so
// it costs a fraction of testing every unknown on its way to the warning.
bool all_finite(const ComplexPair *v, int count)
{
    constexpr std::uint64_t kExponent = 0x7ff0000000000000, kStep = 0x0010000000000000;
    const double *parts = reinterpret_cast<const double *>(v + 1);
    auto carry = [parts](size_t i) {
        std::uint64_t bits;
        std::memcpy(&bits, &parts[i], sizeof bits);
        return (bits & kExponent) + kStep;
    };
    // Four parts a turn into separate words, which the or joins in any order.
    std::uint64_t carried[4] = {0, 0, 0, 0};
    size_t i = 0, n = 2 * static_cast<size_t>(count > 0 ? count : 0);
    for (; i + 4 <= n; i += 4)
        for (size_t k = 0; k < 4; ++k)
            carried[k] |= carry(i + k);
    for (; i < n; ++i)
        carried[0] |= carry(i);
    return ((carried[0] | carried[1] | carried[2] | carried[3]) >> 63) == 0;
}

std::string matrix_name(const char *kind, int row, int col)
{
    return std::string(kind) + "(" + std::to_string(row + 1) + "," + std::to_string(col + 1) + ")";
}

void convert_or_zero(AcAnalysisData *ac, bool toY)
{
    int P = ac->port_count;
    auto *zref = reinterpret_cast<const double *>(ac->zref.data());
    auto *zaug = reinterpret_cast<const double *>(ac->augmented_z.data());
    std::vector<std::complex<double>> &out = toY ? ac->Y : ac->Z;
    int result = toY ? ConvertAugmentedZ_ToY(P, zref, zaug, reinterpret_cast<double *>(out.data()))
                     : ConvertAugmentedZ_ToZ(P, zref, zaug, reinterpret_cast<double *>(out.data()));
    if (result == kNetparamNoMemory) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the %c-parameters.\n", toY ? 'Y' : 'Z');
    } else if (result != kNetparamOk) {
        PrintErrorMessages(3, nullptr,
                           "    The %c-parameter matrix does not exist because some or all\n"
                           "        of the %c-parameters are infinite.  Setting all %c-parameters\n"
                           "        to zero.",
                           toY ? 'Y' : 'Z', toY ? 'Y' : 'Z', toY ? 'Y' : 'Z');
        std::fill(out.begin(), out.end(), 0.0);
    }
}

// The S, Y and Z matrices of the factored point.
int sparameters_of_point(AcAnalysisData *ac, double frequency)
{
    CircuitData *c = gCircuit;
    int P = ac->port_count;
    ComplexPair *rhs = c->ComplexWork, *x = c->AC_Solution;
    const FreqPlan *plan = ac_frequency_conversion() ? c->CurrentFreqPlan : nullptr;
    // A port's frequency is that of its first non-ground node.
    auto negative_side = [&](const AcPortView &port) {
        int node = port.positive ? port.positive : port.negative;
        return plan && node && ffpGetFreqAtNode(node, plan) < 0;
    };
    if (plan)
        for (const AcPortView &port : ac->ports)
            if (port.z.imag() != 0.0) {
                PrintErrorMessages(5, nullptr, "    Complex ref. impedances not allowed in SP analysis with fc=yes.\n");
                return 5;
            }
    for (int d = 0; d < P; ++d) {
        const AcPortView &drive = ac->ports[d];
        ac->zref[d] = drive.z;
        if (!ac->drive_mode[d])
            continue;
        TurnOnInputPort(drive, rhs);
        spSolve(c->Matrix, reinterpret_cast<double *>(rhs), reinterpret_cast<double *>(x));
        TurnOffInputPort(drive, rhs);
        std::complex<double> Wd = port_power_wave_factor(drive.z);
        for (int k = 0; k < P; ++k) {
            const AcPortView &response = ac->ports[k];
            std::complex<double> V = at(x, response.positive) - at(x, response.negative);
            ac->augmented_z[d * P + k] = V;
            // Power-wave reflection for a complex reference: b/a = (V - Z* I) / (V + Z I).
            std::complex<double> s = 2.0 * V * Wd * port_power_wave_factor(response.z);
            if (k == d)
                s -= drive.z.imag() != 0.0 ? std::conj(drive.z) / drive.z : 1.0;
            if (negative_side(k == d ? drive : response))
                s = std::conj(s);
            ac->S[d * P + k] = s;
            warn_if_not_finite(ac, [&] { return matrix_name("S", k, d); }, s, frequency);
        }
    }
    if (ac->CalcY)
        convert_or_zero(ac, true);
    if (ac->CalcZ)
        convert_or_zero(ac, false);
    return 0;
}

// The first port an S-parameter point drives, or null when it drives none.
const AcPortView *first_driven_port(const AcAnalysisData *ac)
{
    for (int d = 0; d < ac->port_count; ++d)
        if (ac->drive_mode[d])
            return &ac->ports[d];
    return nullptr;
}

// Loads, factors and solves one frequency; the matrix stays factored. An AC
// point solves with ComplexWork as its load leaves it, whatever the sources
// do with frequency, and solves nothing before it. An S-parameter point
// solves first with the load and the unit drive of its first driven port:
// between the factorisation and that solve sparameters_of_point writes into
// ComplexWork only that port's drive again (the ports before it are not
// driven and only take their reference impedance; the frequency-conversion
// check writes nothing), the same values on the same entries, so the drive
// is written before the factorisation and handed over with the load. The
// other ports' drives come after that solve.
// The AC solve of the factored point with ComplexWork as its load left it.
int solve_ac_point(AcAnalysisData *ac, double frequency)
{
    CircuitData *c = gCircuit;
    // The solve tells when every entry it wrote is finite; with as many
    // rows inside as outside and as unknowns, it wrote each unknown (the
    // conjugation below keeps finiteness). Otherwise they are tested.
    bool finite = spSolveFinite(c->Matrix, reinterpret_cast<double *>(c->ComplexWork),
                                reinterpret_cast<double *>(c->AC_Solution)) &&
                  spGetSize(c->Matrix, 0) == c->NumUnknowns && spGetSize(c->Matrix, 1) == c->NumUnknowns;
    c->AC_Solution[0] = {0.0, 0.0};
    if (ac_frequency_conversion() && c->CurrentFreqPlan)
        ffpConjugateSolution(c->CurrentFreqPlan, c->AC_Solution);
    if (!finite && !all_finite(c->AC_Solution, c->NumUnknowns))
        for (int k = 1; k <= c->NumUnknowns; ++k)
            warn_if_not_finite(ac, [&] { return ac_unknown_name(k); }, at(c->AC_Solution, k), frequency);
    return 0;
}

int solve_at(AcAnalysisData *ac, double frequency)
{
    const AcPortView *first = ac->is_ac ? nullptr : first_driven_port(ac);
    int status = ac->is_ac ? acLoadAndFactorForSolve()
                 : first   ? acLoadAndFactorForPortSolve(*first)
                           : acLoadAndFactor(nullptr);
    if (status > 3)
        return status;
    if (ac->is_ac)
        return solve_ac_point(ac, frequency);
    return sparameters_of_point(ac, frequency);
}

// The AC points of a pair (acSolvePointPair): whether the next point may be
// loaded ahead, the present one's load standing apart meanwhile.
bool sets_load_aside(AcAnalysisData *ac, double next, AcHeldPoint &held)
{
    CircuitData *c = gCircuit;
    OmegaScope scope(c, kTwoPi * next);
    acLoad();
    if (c->ErrorLevel >= 4)
        return false;
    held.rhs.assign(c->ComplexWork, c->ComplexWork + c->NumUnknowns + 1);
    return spSetLoadAside(c->Matrix);
}

// What acSolvePoint does before the point's own frequency: 0 or the level.
int before_point()
{
    CircuitData *c = gCircuit;
    run_control_check_for_interrupt_kill();
    if (!ensure_vectors(c))
        return 9;
    acSetUp();
    return c->ErrorLevel >= 4 ? c->ErrorLevel : 0;
}

} // namespace

int acSolvePointPair(AcAnalysisData *ac, double frequency, double next, AcHeldPoint &held)
{
    CircuitData *c = gCircuit;
    held.ready = false;
    if (int level = before_point())
        return level;
    bool aside = sets_load_aside(ac, next, held);
    OmegaScope scope(c, kTwoPi * frequency);
    if (!aside)
        return solve_at(ac, frequency);
    int status = acLoadAndFactorPairForSolve(held.rhs.data());
    if (status > 3)
        return status;
    held.ready = status == 0;
    held.frequency = next;
    return solve_ac_point(ac, frequency);
}

int acSolveHeldPoint(AcAnalysisData *ac, double frequency, AcHeldPoint &held)
{
    CircuitData *c = gCircuit;
    bool ready = held.ready && std::memcmp(&held.frequency, &frequency, sizeof frequency) == 0;
    held.ready = false;
    if (int level = before_point())
        return level;
    OmegaScope scope(c, kTwoPi * frequency);
    // The right-hand side as the point's own load leaves it.
    if (ready && held.rhs.size() == static_cast<size_t>(c->NumUnknowns) + 1) {
        std::copy(held.rhs.begin(), held.rhs.end(), c->ComplexWork);
        c->AC_Solution[0] = {0.0, 0.0};
        if (spTakeAsideFactors(c->Matrix, reinterpret_cast<const double *>(c->ComplexWork)))
            return solve_ac_point(ac, frequency);
    }
    return solve_at(ac, frequency);
}

int acPrepareAnalysis(AcAnalysisData *ac)
{
    CircuitData *c = gCircuit;
    if (!ac->CalcS && !ac->CalcY && !ac->CalcZ && !ac->CalcNoise)
        ac->CalcS = 1;
    ac->ports = ac_port_list();
    int P = ac->port_count = static_cast<int>(ac->ports.size());
    if (!ac->is_ac) {
        if (P == 0) {
            PrintErrorMessages(5, nullptr, "    Port termination required for SP analysis.\n");
            return 5;
        }
        if (ac->FreqConversionPort < 1 || ac->FreqConversionPort > P) {
            PrintErrorMessages(5, nullptr, "    FreqConversionPort out of range.\n");
            return 5;
        }
        // Repeated numbers are found before ordering, which would otherwise
        // report the gap they leave instead.
        if (report_duplicate_port_number(ac->ports) != 0)
            return 5;
        ac_order_ports();
        if (ReportUnnumberedPorts() > 3 || c->ErrorLevel > 3)
            return 5;
        ac->ports = ac_port_list();
    } else if (!ac->active_ports.empty()) {
        PrintErrorMessages(3, nullptr, "    AC analysis does not allow active ports.\n");
    }
    ac->drive_mode.assign(P, 0);
    for (int k = 0; k < P; ++k) {
        ac->drive_mode[k] = ac->is_ac ? 0 : GetPortMode(ac->ports[k], ac);
        if (!ac->is_ac && ac->ports[k].positive == 0)
            PrintErrorMessages(3, nullptr,
                               "    The positive terminal of port `%s' is connected to ground.\n"
                               "        This may cause a 180 degree phase shift in the S parameters\n"
                               "        associated with this port.\n",
                               ac->ports[k].name);
    }
    size_t P2 = static_cast<size_t>(P) * P;
    ac->S.assign(P2, 0.0);
    ac->Y.assign(P2, 0.0);
    ac->Z.assign(P2, 0.0);
    ac->augmented_z.assign(P2, 0.0);
    ac->group_delay.assign(P2, 0.0);
    ac->zref.assign(P, 0.0);
    if (!ensure_vectors(c))
        return 9;
    return 0;
}

int acSolvePoint(AcAnalysisData *ac, double frequency)
{
    CircuitData *c = gCircuit;
    if (int level = before_point())
        return level;
    // With a request the delays are frequency derivatives of the point (acDoSensitivity).
    if (!ac->is_ac && ac->CalcGroupDelay && !ac->requested) {
        int status = spGroupDelay(ac, frequency);
        if (status > 3)
            return status;
    }
    OmegaScope scope(c, kTwoPi * frequency);
    int status = solve_at(ac, frequency);
    if (status > 3)
        return status;
    if (ac->CalcNoise)
        status = DoLinearNoiseAnalysis(ac);
    return status;
}

int spGroupDelay(AcAnalysisData *ac, double frequency)
{
    CircuitData *c = gCircuit;
    int P = ac->port_count;
    double half = 0.5 * ac->GroupDelayAperture * frequency;
    if (!(half > 0)) {
        std::fill(ac->group_delay.begin(), ac->group_delay.end(), 0.0);
        return 0;
    }
    std::vector<std::complex<double>> below, above;
    for (double f : {frequency - half, frequency + half}) {
        OmegaScope scope(c, kTwoPi * f);
        int status = solve_at(ac, f);
        if (status > 3)
            return status;
        (f < frequency ? below : above) = ac->S;
    }
    // The phase difference of the two neighbours, taken from their quotient,
    // cannot wrap by 2 pi however the phase of the entry itself lies.
    for (int i = 0; i < P * P; ++i) {
        double dphase = below[i] == 0.0 || above[i] == 0.0 ? 0.0 : std::arg(above[i] / below[i]);
        ac->group_delay[i] = -dphase / (kTwoPi * 2.0 * half);
    }
    return 0;
}

void reinit_ac()
{
    set_ac_port_reader(nullptr);
    load_context()->conversion_port = -1;
}

namespace {

enum AcParamId {
    kSweepVar = 1, kSweepPlan, kFreq, kNestLevel, kStatusLevel, kActivePort, kFile, kOutVar, kCalcY, kCalcZ, kCalcS,
    kCalcNoise, kBandwidthForNoise, kUseFiniteDiff = 16, kCalcGroupDelay, kTempForNoise, kIncludePortNoise,
    kGroupDelayAperture, kFreqConversionPort, kOutputBudgetIV, kFreqConversion, kNoiseNode, kSortNoise, kNoiseThresh,
    kDevOpPtLevel,
};

using fields::FieldCheck;
using fields::FieldType;

const char *const kExpectInstance = "Expected a device instance name for parameter `%s'.\n";

// The parameters an AC record reads through its rows (its defaults stand in
// the record's type, which other analyses build too); DevOpPtLevel is its own.
const fields::ParamField kAcFields[] = {
    ZV_FIELD(AcAnalysisData, kSweepVar, Text, SweepVar, {}),
    ZV_FIELD(AcAnalysisData, kFile, Text, File, {}),
    ZV_FIELD(AcAnalysisData, kOutVar, TextList, OutVar, {}),
    ZV_FIELD(AcAnalysisData, kNoiseNode, TextList, NoiseNode, {}),
    ZV_FIELD(AcAnalysisData, kSweepPlan, TextList, SweepPlan, {}, .expect = kExpectInstance),
    ZV_FIELD(AcAnalysisData, kActivePort, TextList, ActivePort, {}, .expect = kExpectInstance),
    ZV_FIELD(AcAnalysisData, kFreq, Real, Freq, ZV_GIVEN_INT(AcAnalysisData, FreqGiven)),
    ZV_FIELD(AcAnalysisData, kBandwidthForNoise, Real, BandwidthForNoise, {}),
    ZV_FIELD(AcAnalysisData, kTempForNoise, Real, TempForNoise, {}, .flags = fields::kFieldCelsius),
    ZV_FIELD(AcAnalysisData, kNestLevel, Rounded, NestLevel, {}),
    ZV_FIELD(AcAnalysisData, kStatusLevel, Rounded, StatusLevel, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(AcAnalysisData, kCalcY, Rounded, CalcY, {}),
    ZV_FIELD(AcAnalysisData, kCalcZ, Rounded, CalcZ, {}),
    ZV_FIELD(AcAnalysisData, kCalcS, Rounded, CalcS, {}),
    ZV_FIELD(AcAnalysisData, kCalcNoise, Rounded, CalcNoise, {}),
    ZV_FIELD(AcAnalysisData, kUseFiniteDiff, Rounded, UseFiniteDiff, {}),
    ZV_FIELD(AcAnalysisData, kCalcGroupDelay, Rounded, CalcGroupDelay, {}),
    ZV_FIELD(AcAnalysisData, kIncludePortNoise, YesNo, IncludePortNoise, {}),
    ZV_FIELD(AcAnalysisData, kOutputBudgetIV, YesNo, OutputBudgetIV, {}),
    ZV_FIELD(AcAnalysisData, kFreqConversion, YesNo, FreqConversion, {}),
    ZV_FIELD(AcAnalysisData, kGroupDelayAperture, Real, GroupDelayAperture, {}, .check = FieldCheck::Positive),
    ZV_FIELD(AcAnalysisData, kFreqConversionPort, Exact, FreqConversionPort, {}),
    ZV_FIELD(AcAnalysisData, kSortNoise, Exact, SortNoise, {}, .check = FieldCheck::UpTo, .expect = kExpectedNumber,
             .high = 2),
    ZV_FIELD(AcAnalysisData, kNoiseThresh, Real, NoiseThresh, {}, .check = FieldCheck::NonNegative,
             .expect = kExpectedNonnegative),
};

} // namespace

AcAnalysisData *acCreateAnalysisFromViews(const char *name, int is_ac, int count, const AnalysisParamView *params,
                                          char **error)
{
    *error = nullptr;
    auto *ac = new (std::nothrow) AcAnalysisData;
    if (!ac) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return nullptr;
    }
    ac->name = name ? name : "";
    ac->is_ac = is_ac;
    ac->StatusLevel = gCircuit ? gCircuit->Verbose : 0;
    // DevOpPtLevel checks the number as given, before it is rounded.
    auto own = [&](const AnalysisParamView &p) -> OwnParam {
        if (p.id != kDevOpPtLevel)
            return kRowParam;
        double number = 0.0;
        if (!analysis_scalar_number(p.value, &number) || !(number >= 0 && number <= 5))
            return own_param("Parameter '%s' is out of range.\n");
        ac->DevOpPtLevel = fields::rounded_int(number);
        return own_param();
    };
    auto unknown = [&](const AnalysisParamView &p) {
        PrintErrorMessages(3, nullptr, "    Parameter `%s' for AC analysis `%s' is not currently supported.\n\n",
                           p.name ? p.name : "", ac->name.c_str());
    };
    auto refused = [&](const AnalysisParamView &p, const char *message) {
        *error = analysis_param_message(message, p.name ? p.name : "");
        return false;
    };
    if (!assign_analysis_params(kAcFields, ac, {params, static_cast<size_t>(count > 0 ? count : 0)}, own, unknown,
                                refused)) {
        delete ac;
        return nullptr;
    }
    // Only the default name, exactly as written, may go without a plan.
    if (ac->SweepVar != "Freq" && ac->SweepPlan.empty()) {
        *error = StringSave("`SweepVar' and `SweepPlan' parameters must both be given.\n");
        delete ac;
        return nullptr;
    }
    if (!ac->CalcS && !ac->CalcY && !ac->CalcZ && !ac->CalcNoise)
        ac->CalcS = 1;
    return ac;
}

void acFreeData(AcAnalysisData *ac) { delete ac; }

namespace {

// The present value of the circuit variable freq (0 when there is none).
double present_freq()
{
    const CircuitVariableServices *services = circuit_variable_services();
    const ceh_id *id = services && services->builtin ? services->builtin("freq") : nullptr;
    ip_pvalue value{};
    if (!id || !services->get_value || !services->get_value(id, &value))
        return 0.0;
    double number = 0.0;
    return analysis_scalar_number(&value, &number) ? number : 0.0;
}

// ActivePort names are instance paths; the drive modes compare port numbers.
void resolve_active_ports(AcAnalysisData *ac)
{
    ac->active_ports.clear();
    for (const std::string &name : ac->ActivePort)
        for (const AcPortView &port : ac_port_list())
            if (port.name && name == port.name)
                ac->active_ports.push_back(port.number);
}

// The S_Param plot: S with the port impedances for CalcS, Y for CalcY, Z for
// CalcZ, each only when asked (CalcY alone writes no S even though noise or
// group delays need S inside); then group delays and port noise.
void define_sp_names(const AcAnalysisData *ac, int grid)
{
    std::vector<OutputPort> ports;
    for (int k = 0; k < ac->port_count; ++k)
        ports.push_back({ac->ports[k].number, ac->drive_mode[k] != 0});
    SetOutputPorts(ports.data(), static_cast<int>(ports.size()));
    if (ac->CalcS) {
        DefineSParameterNamesToOutput(grid);
        DefineZ0_ToOutput(grid);
    }
    if (ac->CalcY)
        DefineYParameterNamesToOutput(grid);
    if (ac->CalcZ)
        DefineZParameterNamesToOutput(grid);
    if (ac->CalcGroupDelay && ac->CalcS && !ac->requested) {
        // Only the S-parameters carry group delays.
        GroupDelayRequest request{{1, 0, 0}};
        DefineGroupDelayNamesToOutput(&request, 9, grid);
    }
    if (ac->CalcNoise) {
        NoiseNamesRequest request;
        request.grid = grid;
        request.two_port = 1;
        request.correlation = 1;
        request.noise_parameters = 1;
        DefineNoiseParametersToOutput(&request);
    }
}

// Points the slots of an S_Param point at the record's results.
void sp_point(AcAnalysisData *ac, void **solution)
{
    solution[2] = ac->S.data();
    solution[3] = ac->Y.data();
    solution[4] = ac->Z.data();
    solution[19] = ac->group_delay.data();
    solution[24] = ac->zref.data();
    if (ac->CalcNoise) {
        solution[29] = &ac->Sopt;
        solution[30] = &ac->Rn;
        solution[31] = &ac->NFmin;
        solution[32] = ac->NF.data();
        solution[33] = ac->Te.data();
        solution[34] = ac->current_correlation.data();
    }
}

} // namespace

int acSetUpAnalysis(Analysis *analysis)
{
    auto *ac = static_cast<AcAnalysisData *>(analysis->private_record);
    if (!ac)
        return 0;
    ac->plan_points.clear();
    if (ac->SweepPlan.empty())
        return 0;
    const CircuitVariableServices *services = circuit_variable_services();
    std::vector<char *> names;
    for (std::string &name : ac->SweepPlan)
        names.push_back(name.data());
    double *points = nullptr;
    int count = 0;
    if (services && services->plan_points &&
        services->plan_points(analysis->name, names.data(), static_cast<int>(names.size()), &points, &count) &&
        count > 0) {
        ac->plan_points.assign(points, points + count);
        // A swept frequency replaces the fixed one.
        if (sweeps_frequency(ac->SweepVar))
            ac->FreqGiven = 0;
    } else {
        // Without a plan the analysis runs at its one frequency.
        PrintErrorMessages(3, nullptr, "    No SweepPlan instances found.  Sweep is disabled.\n");
        ac->SweepVar.clear();
    }
    gmem_kv_free(points);
    return 0;
}

namespace {

// One run of an AC or S-parameter analysis: what its steps in the sweep frame share.
struct AcRun {
    AcAnalysisData *ac;
    ceh_sensitivity_descriptor *requests;
    S_ParameterFile *file = nullptr;
    BudgetComponentList *budget = nullptr;
    ceh_sensitivity_descriptor *own_request = nullptr;
    // The request with what the output variables ask for (null when they ask nothing).
    ceh_sensitivity_descriptor *outvar_request = nullptr;
    bool frequency_swept = false;
    OutputVariables outvars;
    // The circuit's freq held at a fixed Freq while the analysis runs.
    SweepVariable fixed_freq{};
};

int ac_prepare(void *self, SweepRun &run)
{
    auto &r = *static_cast<AcRun *>(self);
    AcAnalysisData *ac = r.ac;
    set_ac_frequency_conversion(ac->FreqConversion);
    load_context()->conversion_port = ac->is_ac ? -1 : ac->FreqConversionPort;
    resolve_active_ports(ac);
    if (acPrepareAnalysis(ac) != 0 || !acSetUpSensitivityRequest(ac, r.requests))
        return 1;
    // The optimiser reads its own requests; the delays are output only.
    if (!ac->is_ac && ac->CalcGroupDelay && !run.data->OptimizationRunning) {
        r.own_request = acGroupDelayRequest(ac, ac->requested);
        if (!r.own_request || !acSetUpSensitivityRequest(ac, r.own_request))
            return 1;
    }
    // The derivatives that output variables read are solved with the others.
    SetUpOutVars(run.analysis->name, ac->OutVar, r.outvars);
    if (!SetUpOutVarRequests(r.outvars, ac->requested, &r.outvar_request) ||
        (r.outvar_request && !acSetUpSensitivityRequest(ac, r.outvar_request)))
        return 1;
    if (ac->is_ac && ac->OutputBudgetIV && !(r.budget = budAllocComponentList()))
        return 1;
    return 0;
}

int ac_set_up_sweep(void *self, SweepRun &run)
{
    auto &r = *static_cast<AcRun *>(self);
    AcAnalysisData *ac = r.ac;
    SweepVariable &sv = run.sv;
    run.swept = !ac->SweepVar.empty() && !ac->plan_points.empty();
    double fixed = ac->FreqGiven ? ac->Freq : present_freq();
    // The default sweep name "Freq" stands for the circuit's frequency variable "freq".
    const char *sweep_name = sweeps_frequency(ac->SweepVar) ? "freq" : ac->SweepVar.c_str();
    int ok = run.swept ? SetUpInitSweepVariables(sweep_name, run.analysis, &sv, ac->plan_points.data(),
                                                 static_cast<int>(ac->plan_points.size()))
                       : SetUpDefaultFreqSweep(run.analysis, &sv, fixed);
    if (!ok)
        return 1;
    r.frequency_swept = run.swept && (sv.is_frequency || sweeps_frequency(ac->SweepVar));
    // A fixed Freq is the circuit's freq while the analysis runs, as a swept
    // frequency is, so that the values following freq take it (a circuit
    // without the variable has nothing that follows it).
    if (ac->FreqGiven && !r.frequency_swept) {
        if (!SetUpDefaultFreqSweep(run.analysis, &r.fixed_freq, ac->Freq))
            return 1;
        if (r.fixed_freq.id && !SetSweepValueFromSweep(&r.fixed_freq))
            return 1;
    }
    if (!ac->is_ac && !ac->File.empty()) {
        std::vector<S_ParameterFilePort> file_ports;
        for (int k = 0; k < ac->port_count; ++k)
            file_ports.push_back({ac->ports[k].number, ac->ports[k].z.real(), ac->drive_mode[k] == 2});
        // Without the file the analysis goes on; opening it has warned.
        r.file = OpenS_ParameterOutputFile(ac->File.c_str(), sv.name ? sv.name : "freq", run.data->InputFileName,
                                           run.data->ProgramName, file_ports.data(), ac->port_count);
    }
    return 0;
}

// Unswept, the plot's independent is still the frequency it was solved at.
void ac_independent(void *, const SweepRun &run, const char **name, const ceh_id **id)
{
    *name = run.sv.id ? run.sv.formatted_name : nullptr;
    *id = run.sv.id;
}

int ac_define_outputs(void *self, SweepRun &run)
{
    auto &r = *static_cast<AcRun *>(self);
    AcAnalysisData *ac = r.ac;
    int grid = ac->is_ac ? 1 : r.frequency_swept ? 3 : 1;
    if (ac->is_ac)
        DefineSolutionNamesToOutput(ac->NestLevel, 10, 0, 1, 0);
    else
        define_sp_names(ac, grid);
    if (ac->requested) {
        DefineSensitivityNamesToOutput(ac->requested, 10, grid);
        DefineRequestedGroupDelayNamesToOutput(ac->requested, 9, grid);
    }
    DefineOutVarsToOutput(r.outvars, true, grid);
    if (r.budget)
        DefineBudSolutionNamesToOutput(10, grid, r.budget->voltage_names, r.budget->current_names,
                                       ac->FreqConversion ? r.budget->frequency_names : std::vector<std::string>());
    if (ac->CalcNoise &&
        (CreateLinearNoiseArrays(ac, 1) != 0 || OpenLinearNoiseContribOutput(ac, run.analysis, run.title)))
        return 1;
    return 0;
}

int ac_start(void *self, SweepRun &run)
{
    auto &r = *static_cast<AcRun *>(self);
    AcAnalysisData *ac = r.ac;
    if (ac->CalcNoise && !run.sweep && CreateLinearNoiseArrays(ac, 0) != 0)
        return 1;
    ReinitializeDevices(0x8360);
    if (run.data->ErrorLevel > 3)
        return 1;
    // Nonlinear devices load their small-signal stamps at the operating point.
    if (run.data->HasNonlinearDevices && !run.data->DC_SolutionValid &&
        dcFindOpPoint(ac->name.c_str(), 1, nullptr, 0.0, nullptr) > 3)
        return 1;
    return 0;
}

void ac_points(void *self, SweepRun &run)
{
    auto &r = *static_cast<AcRun *>(self);
    AcAnalysisData *ac = r.ac;
    CircuitData *data = run.data;
    SweepVariable &sv = run.sv;
    // Every load of the points (the point's own, the budget's, the
    // sensitivities') follows a clear, so a clear may skip the elements the
    // factorisation already zeroed while gathering them.
    SpLoadsFollowClears promise(data->Matrix);
    AcLinearLoadScope linear_loads;
    // The analysis state (_ac_state or _sp_state) is set and cleared at
    // every point: its id is resolved once. When no expression reads the
    // state and no parameter depends on it, a clear followed by the next
    // point's set changes nothing anything reads: the state is then held
    // from one point to the next and cleared when the loop ends.
    ceh_id *state_id = nullptr;
    bool state_held = false;
    bool state_unread = false;
    auto set_state = [&] { return ac->is_ac ? set_ac_analysis_state(&state_id) : set_sp_analysis_state(&state_id); };
    auto clear_state = [&] { ac->is_ac ? clear_ac_analysis_state(&state_id) : clear_sp_analysis_state(&state_id); };
    // Points solved two at a time (acSolvePointPair) where nothing between
    // one point's solve and the next one's load changes what that load reads:
    // an AC sweep of the frequency alone, which no value follows, with the
    // state held between points, and kinds that all load purely.
    bool pairs = ac->is_ac && run.swept && sv.is_frequency && r.frequency_swept && !ac->CalcNoise &&
                 !ac->noise_output && !ac->requested && !r.budget && !r.file && !ac_frequency_conversion() &&
                 reaches_no_parameter(sv.id) && ac_loads_are_pure();
    AcHeldPoint held;
    for (int point = 0; point < sv.count; ++point) {
        sv.current = point;
        SimCheck();
        show_sweep_point(run);
        if (run.swept && !SetSweepValueFromSweep(&sv))
            break;
        double frequency = r.frequency_swept ? sv.points[point] : ac->FreqGiven ? ac->Freq : present_freq();
        if (!frequency_possible(ac, frequency))
            break;
        if (state_held)
            state_held = false;
        else if (!set_state())
            break;
        if (point == 0)
            state_unread = is_unread_variable(state_id);
        // The point's noise tables are written while it is solved: its sweep
        // value must already be in place for them.
        bool value_set = false;
        auto set_sweep_value = [&]() {
            if (value_set || !run.sweep)
                return;
            value_set = true;
            set_plot_sweep_value(run, frequency);
        };
        if (ac->noise_output) {
            set_sweep_value();
            SetLinearNoisePoint(ac, point);
        }
        if (point == 0)
            pairs = pairs && state_unread;
        int status = 0;
        if (held.ready)
            status = acSolveHeldPoint(ac, frequency, held);
        else if (pairs && point + 1 < sv.count)
            status = acSolvePointPair(ac, frequency, sv.points[point + 1], held);
        else
            status = acSolvePoint(ac, frequency);
        if (status > 3)
            break;
        if (r.file) {
            BeginS_Parameters(frequency, r.file);
            for (int d = 0; d < ac->port_count && status == 0; ++d)
                if (ac->drive_mode[d] == 2)
                    status = OutputS_Parameters(reinterpret_cast<const double *>(&ac->S[d * ac->port_count]),
                                                ac->port_count, r.file);
            if (status > 3)
                break;
        }
        if (ac->requested && (ac->is_ac ? acDoSensitivity(ac, frequency) : spDoSensitivity(ac, frequency)) > 3)
            break;
        if (r.budget && !budAC_EvalEntryList(r.budget, frequency)) {
            PrintErrorMessages(9, nullptr, "    The budget of the point could not be evaluated.\n");
            break;
        }
        if (run.sweep) {
            set_sweep_value();
            void **solution = run.solution;
            if (ac->is_ac) {
                solution[0] = data->AC_Solution + 1;
                solution[1] = data->AC_Solution + data->NumNodes + 1;
                if (ac->CalcNoise)
                    LinearNoiseToSlots(ac, solution);
            } else {
                sp_point(ac, solution);
            }
            ac_sensitivity_slots(ac, solution);
            if (r.budget) {
                solution[39] = r.budget->voltage.data();
                solution[40] = r.budget->current.data();
                if (ac->FreqConversion)
                    solution[52] = r.budget->frequency.data();
            }
            int written = out_write_solution_vector(solution, OutVarsToSlots(r.outvars, solution));
            if (written > 3)
                PrintErrorMessages(written, nullptr, nullptr);
            if (written > 0)
                break;
        }
        if (state_unread && point + 1 < sv.count)
            state_held = true;
        else
            clear_state();
    }
    // A point that stopped before its set finds the state held from the
    // point before: it is cleared as that point's clear would have.
    if (state_held)
        clear_state();
    release_analysis_state(&state_id);
}

void ac_before_close(void *self, SweepRun &)
{
    auto &r = *static_cast<AcRun *>(self);
    budFreeComponentList(r.budget);
    r.budget = nullptr;
    r.ac->requested = nullptr;
    acFreeGroupDelayRequest(r.own_request);
    r.own_request = nullptr;
    ceh_free_sensitivity_descriptor(r.outvar_request);
    r.outvar_request = nullptr;
    if (r.file) {
        TerminateS_Parameters(r.file);
        CloseS_ParameterFile(r.file);
        r.file = nullptr;
    }
}

void ac_release(void *self, SweepRun &)
{
    auto &r = *static_cast<AcRun *>(self);
    if (r.fixed_freq.points)
        RestoreNominalValue(&r.fixed_freq);
    FreeSweepVariable(&r.fixed_freq);
    // The tables follow the plot they belong to, which is complete now.
    CloseLinearNoiseContribOutput(r.ac);
    set_ac_frequency_conversion(0);
    load_context()->conversion_port = -1;
    gmem_kv_free(dc_state()->gmin_table);
    dc_state()->gmin_table = nullptr;
}

} // namespace

int acDoAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *requests, const char *title, const char *text,
                 int index)
{
    auto *ac = static_cast<AcAnalysisData *>(analysis->private_record);
    if (!gCircuit || !ac)
        return 0;
    AcRun run{ac, requests};
    const SweepDriver driver{.stage = ac->is_ac ? "AC analysis" : "SP analysis",
                             .instance = ac->name.c_str(),
                             .line_prefix = ac->is_ac ? "AC " : "SP ",
                             .status_level = &ac->StatusLevel,
                             .keep_no_plot_level = false,
                             .self = &run,
                             .prepare = ac_prepare,
                             .set_up_sweep = ac_set_up_sweep,
                             .independent = ac_independent,
                             .define_outputs = ac_define_outputs,
                             .start = ac_start,
                             .points = ac_points,
                             .before_close = ac_before_close,
                             .finish = nullptr,
                             .release = ac_release};
    return run_sweep_analysis(driver, analysis, title, text, index);
}

namespace {

constexpr int kFixed = 0x1, kChangeable = 0x7;

ParamDef gAcParams[] = {
    {kSweepVar, "SweepVar", 0, "Name of variable or parameter to be swept", kChangeable, nullptr, 0x20},
    {kSweepPlan, "SweepPlan", 0, "Stim instance/path name for sweep values (repeatable)", kChangeable, nullptr, 0x70},
    {kFreq, "Freq", 0, "Frequency value if it's not being swept", kChangeable, gHertz, 0x4},
    {kNestLevel, "NestLevel", 0, "Levels of subcircuits to output", kChangeable, nullptr, 0x2},
    {kStatusLevel, "StatusLevel", 0, "Degree of annotation", kChangeable, nullptr, 0x2},
    {kOutVar, "OutVar", 0, "Variable or parameter to output (repeatable)", kChangeable, nullptr, 0x20},
    {kCalcNoise, "CalcNoise", 0, "Calculate noise parameters", kChangeable, nullptr, 0x1},
    {kBandwidthForNoise, "BandwidthForNoise", 0, "Bandwidth for noise analysis", kChangeable, gHertz, 0x4},
    {kTempForNoise, "TempForNoise", 0, "Temperature for linear noise analysis", kChangeable, gCelsius, 0x4},
    {kIncludePortNoise, "IncludePortNoise", 0, "Include the noise of the port terminations", kFixed, nullptr, 0x1},
    {kUseFiniteDiff, "UseFiniteDiff", 0, "Use finite differences for sensitivities", kFixed, nullptr, 0x1},
    {kFreqConversion, "FreqConversion", 0, "Enable AC frequency conversion", kFixed, nullptr, 0x1},
    {kOutputBudgetIV, "OutputBudgetIV", 0, "Output top-level pin currents and voltages", kFixed, nullptr, 0x1},
    {kNoiseNode, "NoiseNode", 0, "Nodename to compute noise voltage (repeatable)", kFixed, nullptr, 0x20},
    {kSortNoise, "SortNoise", 0, "Sort Noise Contribution by: Value/1, Name/2  (default: 0/NoOutput)", kFixed, nullptr,
     0x2},
    {kNoiseThresh, "NoiseThresh", 0, "Noise Contribution Threshold", kFixed, nullptr, 0x4},
    {kDevOpPtLevel, "DevOpPtLevel", 0, "Levels of DC Operating Point Data to output", kFixed, nullptr, 0x2},
};

ParamDef gSpParams[] = {
    gAcParams[0], gAcParams[1], gAcParams[2], gAcParams[3], gAcParams[4], gAcParams[5],
    {kActivePort, "ActivePort", 0, "Active port (repeatable)", kChangeable, nullptr, 0x30},
    {kFile, "File", 0, "S-parameters output file name", kChangeable, nullptr, 0x20},
    {kCalcY, "CalcY", 0, "Calculate y parameters", kChangeable, nullptr, 0x1},
    {kCalcZ, "CalcZ", 0, "Calculate z parameters", kChangeable, nullptr, 0x1},
    {kCalcS, "CalcS", 0, "Calculate s parameters", kChangeable, nullptr, 0x1},
    gAcParams[6], gAcParams[7], gAcParams[8],
    {kCalcGroupDelay, "CalcGroupDelay", 0, "Calculate group delays", kFixed, nullptr, 0x1},
    gAcParams[10], gAcParams[11],
    {kFreqConversionPort, "FreqConversionPort", 0, "S-parameter frequency conversion input port", kFixed, nullptr, 0x2},
    {kGroupDelayAperture, "GroupDelayAperture", 0, "Frequency aperture used to calculate group delay", kChangeable,
     nullptr, 0x4},
    gAcParams[14], gAcParams[15], gAcParams[16],
};

void *create_ac_from_views(const char *name, int count, const AnalysisParamView *params, char **error)
{
    return acCreateAnalysisFromViews(name, 1, count, params, error);
}
void *create_sp_from_views(const char *name, int count, const AnalysisParamView *params, char **error)
{
    return acCreateAnalysisFromViews(name, 0, count, params, error);
}
void *create_ac(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(create_ac_from_views, name, count, params, error);
}
void *create_sp(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(create_sp_from_views, name, count, params, error);
}

} // namespace

AnalysisDescriptor gAcDescriptor = {
    "AC",  "Small-Signal AC Analysis", static_cast<int>(std::size(gAcParams)), gAcParams, nullptr, nullptr, 0x8360,
    acDoAnalysis, create_ac, acSetUpAnalysis, [](void *record) { acFreeData(static_cast<AcAnalysisData *>(record)); },
};
AnalysisDescriptor gSpDescriptor = {
    "S_Param", "Small-Signal S-Parameter Analysis", static_cast<int>(std::size(gSpParams)), gSpParams, nullptr,
    nullptr, 0x8468, acDoAnalysis, create_sp, acSetUpAnalysis,
    [](void *record) { acFreeData(static_cast<AcAnalysisData *>(record)); },
};
