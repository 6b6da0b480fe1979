// The Options component: circuit-wide settings written into the circuit
// record while the netlist is read, and changed later by alterations.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/script_file.h"
#include "analyses/analyses.h"
#include "admin/param_fields.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Checks, converts and stores the circuit-wide options of a netlist in the shared circuit record
// gCircuit. Setting at creation (mode 1) and later alteration (mode 2) both end in doSetOption,
// which looks the id up in OptionParams, refuses a mode the row does not permit, and then stores
// the value through kOptionFields or through a switch for options that need conversion, clamping
// or side effects. Failures travel back as message text that the caller must report and free. The
// record made for the component holds just its name, so freeing it leaves the circuit's settings
// as they are.
enum OptionId {
    kTemp = 1, kVRelTol, kVAbsTol, kIRelTol, kIAbsTol, kFreqRelTol, kFreqAbsTol, kPivotRelThresh,
    kPivotAbsThresh, kVmin, kVmax, kResourceUsage, kTopologyCheck, kAsciiRawfile, kVerbose, kGiveAllWarnings,
    kMaxWarnings, kIgnoreShorts, kMaxDeltaV, kNumDigits, kNumDigitsInRawfile, kUseNutmegFormat, kScreenWidth,
    kOutputInternalNodes, kMaxSpectralSize, kSaveBranchCurrents, kDcConvMode, kForceSParams, kMinEpsilon,
    kUseMParams, kScriptFileName, kNeglectDispersion, kTimeStep, kEnvUseYForTL, kTopDesignName, kStatusDelay,
    kSuppressPassivityCheck = 38, kStreamData, kMinNodalR,
};

// Permission bits for the attributes column: kSet admits mode 1 of doSetOption, kSweep mode 2. The
// type codes on the next line reuse the same small numbers in a separate column, so the two sets
// must not be mixed.
constexpr int kSet = 0x1, kSweep = 0x2, kSetSweep = 0x3;
constexpr int kReal = 0x4, kInt = 0x2, kBool = 0x1, kText = 0x20;

// Each row gives id, name, description, permission bits, unit and type code. Ids need not be
// unique: UseM_Params and ForceM_Params share kUseMParams, and a lookup by id yields the first.
// ScreenWidth has no permission bits, so doSetOption refuses it in both modes.
ParamDef OptionParams[] = {
    {kTemp, "Temp", 0, "Temperature", kSet, "C", kReal},
    {kVRelTol, "V_RelTol", 0, "Relative voltage convergence criterion", kSetSweep, nullptr, kReal},
    {kVAbsTol, "V_AbsTol", 0, "Absolute voltage convergence criterion", kSetSweep, "V", kReal},
    {kIRelTol, "I_RelTol", 0, "Relative current convergence criterion", kSetSweep, nullptr, kReal},
    {kIAbsTol, "I_AbsTol", 0, "Absolute current convergence criterion", kSetSweep, "A", kReal},
    {kFreqRelTol, "FreqRelTol", 0, "Relative frequency convergence criterion", kSetSweep, nullptr, kReal},
    {kFreqAbsTol, "FreqAbsTol", 0, "Absolute frequency convergence criterion", kSetSweep, "Hz", kReal},
    {kPivotRelThresh, "PivotRelThresh", 0, "Relative pivot threshold", kSetSweep, nullptr, kReal},
    {kPivotAbsThresh, "PivotAbsThresh", 0, "Absolute pivot threshold", kSetSweep, nullptr, kReal},
    {kVmin, "Vmin", 0, "Minimum voltage present in circuit", kSetSweep, "V", kReal},
    {kVmax, "Vmax", 0, "Maximum voltage present in circuit", kSetSweep, "V", kReal},
    {kResourceUsage, "ResourceUsage", 0, "Print brief summary of resource usage", kSet, nullptr, kInt},
    {kTopologyCheck, "TopologyCheck", 0, "Check circuit topology for degeneracies", kSetSweep, nullptr, kBool},
    {kAsciiRawfile, "ASCII_Rawfile", 0, "Generate ascii rawfile", kSet, nullptr, kBool},
    {kVerbose, "Verbose", 0, "Narrate the simulation", kSetSweep, nullptr, kBool},
    {kGiveAllWarnings, "GiveAllWarnings", 0, "Give all warning messages", kSetSweep, nullptr, kBool},
    {kMaxWarnings, "MaxWarnings", 0, "Maximum number of warning messages", kSetSweep, nullptr, kInt},
    {kIgnoreShorts, "IgnoreShorts", 0, "Silently ignore shorted devices", kSetSweep, nullptr, kBool},
    {kMaxDeltaV, "MaxDeltaV", 0, "Maximum voltage step in DC analysis", kSetSweep, "V", kReal},
    {kDcConvMode, "DC_ConvMode", 0, "Convergence mode for DC analysis", kSet, nullptr, kInt},
    {kNumDigitsInRawfile, "NumDigitsInRawfile", 0, "ASCII rawfile precision", kSetSweep, nullptr, kInt},
    {kNumDigits, "NumDigits", 0, "Print precision", kSetSweep, nullptr, kInt},
    {kUseNutmegFormat, "UseNutmegFormat", 0, "Use nutmeg raw-file format", kSet, nullptr, kBool},
    {kScreenWidth, "ScreenWidth", 0, "Screen width", 0, nullptr, kInt},
    {kOutputInternalNodes, "OutputInternalNodes", 0, "Send internal node voltages to raw-file", kSet, nullptr, kBool},
    {kMaxSpectralSize, "MaxSpectralSize", 0, "Maximum spectral array manager allocation size", kSet, nullptr, kInt},
    {kSaveBranchCurrents, "SaveBranchCurrents", 0, "Send all branch currents to raw-file", kSet, nullptr, kBool},
    {kForceSParams, "ForceS_Params", 0, "Force S-parameter calculations whereever possible", kSet, nullptr, kBool},
    {kMinEpsilon, "MinEpsilon", 0, "Minimum epsilon in finite difference calculations", kSetSweep, nullptr, kReal},
    {kUseMParams, "UseM_Params", 0, "Use M-parameter (RLCG) calculations wherever possible", kSet, nullptr, kBool},
    {kUseMParams, "ForceM_Params", 0, "Use M-parameter (RLCG) calculations wherever possible", kSet, nullptr, kBool},
    {kScriptFileName, "ScriptFileName", 0, "File name for the post-processing script", kSet, nullptr, kText},
    {kNeglectDispersion, "NeglectDispersion", 0, "Neglect Dispersion in transient simulation using M parameters",
     kSet, nullptr, kBool},
    {kTimeStep, "TimeStep", 0, "timestep value for steady-state analyses", kSetSweep, nullptr, kReal},
    {kEnvUseYForTL, "EnvUseY_ForTL", 0, "Use Y-parameters for TLs in Envelope", kSet, nullptr, kBool},
    {kTopDesignName, "TopDesignName", 0, "Name of top-level design", kSet, nullptr, kText},
    {kStatusDelay, "StatusDelay", 0, "Minimum time delay between status output", kSet, nullptr, kInt},
    {kSuppressPassivityCheck, "SuppressPassivityCheck", 0, "Suppresses all linear passivity checking", kSet, nullptr,
     kBool},
    {kStreamData, "StreamData", 0, "Enable streaming data output to datasets", kSet, nullptr, kBool},
    {kMinNodalR, "MinNodalR", 0, "Resistors smaller than this add branch equation", kSet, "Ohms", kReal},
};
constexpr int kOptionCount = sizeof OptionParams / sizeof OptionParams[0];
// Adding or removing a row stops the build until this number is updated; there are 40 rows but 39
// distinct ids, because one id appears twice.
static_assert(kOptionCount == 40);

// Linear search that returns the first row with the id, so row order decides which name a shared
// id reports. The enumeration skips 37, and such an id gives null.
const ParamDef *find_option(int id)
{
    for (const ParamDef &p : OptionParams)
        if (p.id == id)
            return &p;
    return nullptr;
}

// The returned text belongs to the caller; OptionModify releases it with qcl_free.
char *message(const char *text, const char *name) { return analysis_param_message(text, name); }

// The netlist variable temp follows the Options temperature, in Celsius.
void set_temp_variable(double celsius)
{
    // The services may be absent or partly filled in; without resolve and alter the variable is
    // left alone and the option itself still takes effect.
    const CircuitVariableServices *services = circuit_variable_services();
    if (!services || !services->resolve || !services->alter)
        return;
    ceh_id *id = services->resolve(nullptr, "temp");
    if (!id)
        return;
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = celsius;
    services->alter(id, &value);
    // The id was obtained above just for this one change, so it is given back when the services
    // offer a release.
    if (services->release)
        services->release(id);
}

// Each of these formats takes exactly one string, the option's name, which message() fills in.
const char *kExpectedReal = "Expected a real number for parameter `%s'.\n";
const char *kExpectedYesNo = "Expected a `yes'  or `no' for parameter `%s'.\n";
const char *kExpectedString = "Expected a quoted string for parameter `%s'.\n";
const char *kPositive = "Value of `%s' should be positive.\n";

using fields::FieldCheck;

// A change of a tolerance makes the stored solutions stale.
constexpr unsigned kToleranceChange = 0x1;

// The options written straight into the circuit record through their rows;
// the others convert, clamp or act on what they are given.
const fields::ParamField kOptionFields[] = {
    ZV_FIELD(CircuitData, kVRelTol, Real, V_RelTol, ZV_GIVEN_INT(CircuitData, V_RelTolGiven),
             .check = FieldCheck::BelowOne, .recompute = kToleranceChange),
    ZV_FIELD(CircuitData, kIRelTol, Real, I_RelTol, ZV_GIVEN_INT(CircuitData, I_RelTolGiven),
             .check = FieldCheck::BelowOne, .recompute = kToleranceChange),
    ZV_FIELD(CircuitData, kFreqRelTol, Real, FreqRelTol, {}, .check = FieldCheck::BelowOne,
             .recompute = kToleranceChange),
    ZV_FIELD(CircuitData, kVAbsTol, Real, V_AbsTol, {}, .check = FieldCheck::Positive, .recompute = kToleranceChange),
    ZV_FIELD(CircuitData, kIAbsTol, Real, I_AbsTol, {}, .check = FieldCheck::Positive, .recompute = kToleranceChange),
    ZV_FIELD(CircuitData, kFreqAbsTol, Real, FreqAbsTol, {}, .check = FieldCheck::Positive,
             .recompute = kToleranceChange),
    ZV_FIELD(CircuitData, kPivotRelThresh, Real, PivotRelThresh, {}, .check = FieldCheck::OpenUnit),
    ZV_FIELD(CircuitData, kPivotAbsThresh, Real, PivotAbsThresh, {}, .check = FieldCheck::NonNegative),
    ZV_FIELD(CircuitData, kVmin, Real, Vmin, ZV_GIVEN_INT(CircuitData, VminGiven)),
    ZV_FIELD(CircuitData, kVmax, Real, Vmax, ZV_GIVEN_INT(CircuitData, VmaxGiven)),
    ZV_FIELD(CircuitData, kTopologyCheck, Rounded, TopologyCheck, {}, .expect = kExpectedYesNo),
    ZV_FIELD(CircuitData, kVerbose, Rounded, Verbose, {}, .expect = kExpectedYesNo),
    ZV_FIELD(CircuitData, kIgnoreShorts, Rounded, IgnoreShorts, {}, .expect = kExpectedYesNo),
    ZV_FIELD(CircuitData, kUseNutmegFormat, Rounded, UseNutmegFormat, {}, .expect = kExpectedYesNo),
    ZV_FIELD(CircuitData, kOutputInternalNodes, Rounded, OutputInternalNodes, {}, .expect = kExpectedYesNo),
    ZV_FIELD(CircuitData, kSaveBranchCurrents, Rounded, SaveBranchCurrents, {}, .expect = kExpectedYesNo),
    ZV_FIELD(CircuitData, kSuppressPassivityCheck, YesNo, SuppressPassivityCheck, {}),
    ZV_FIELD(CircuitData, kStreamData, YesNo, StreamData, {}),
    ZV_FIELD(CircuitData, kTimeStep, Real, TimeStep, {}, .check = FieldCheck::Positive),
    ZV_FIELD(CircuitData, kMinNodalR, Real, MinNodalR, {}, .check = FieldCheck::NonNegative),
};

} // namespace

// Returns the permission bits that survive the mask, and 0 for an unknown id, which thus looks the
// same as an option with no permission. For kTemp with mask 3 the result is 1: settable, not
// sweepable.
int GetOptionsFlags(int id, int mask)
{
    const ParamDef *p = find_option(id);
    return p ? (p->attributes & mask) : 0;
}

// The pointer leads into the static table, so callers must not free it; an unknown id gives null.
const char *GetOptionsParamName(int id)
{
    const ParamDef *p = find_option(id);
    return p ? p->name : nullptr;
}

// Returns null on success, otherwise a message the caller frees. A message does not prove that
// nothing was stored: a temperature below absolute zero is reported and still replaced by 1 K.
char *doSetOption(int id, const ip_pvalue *value, int mode)
{
    // A mode other than 1 or 2 is a programming error, not bad user input, so it ends the program
    // instead of producing a message.
    if (mode != 1 && mode != 2)
        std::abort();
    CircuitData *d = gCircuit;
    const ParamDef *p = find_option(id);
    if (!p)
        return message("Parameter `%s' cannot be set.", "?");
    const char *name = p->name;
    // Permission is tested before the value is looked at, so a forbidden option reports that and
    // not a type error. Temp carries kSet alone, so mode 2 always ends here with the hint to sweep
    // the variable.
    if (!(p->attributes & (mode == 1 ? kSet : kSweep))) {
        if (mode == 1)
            return message("Parameter `%s' cannot be set.", name);
        if (id == kTemp)
            return message("Temperature cannot be swept on an `Options' component.\n        Instead, sweep the `temp' "
                           "variable directly.\n",
                           name);
        return message("Parameter `%s' cannot be swept.", name);
    }

    // Options with a row in kOptionFields are finished in this block and never reach the switch; a
    // new option needs either a row there or a case below.
    if (const fields::ParamField *row = fields::find_field(kOptionFields, id)) {
        if (const char *wrong = fields::assign_field(*row, d, value))
            return message(wrong, name);
        // Reached only after a successful assignment, so a rejected tolerance leaves the stored
        // solutions marked as they were. Vmin has no recompute flag and does not clear them.
        if (row->recompute & kToleranceChange) {
            d->DC_SolutionValid = 0;
            d->HB_SolutionValid = 0;
        }
        return nullptr;
    }
    double number = 0.0;
    // Text options need a one-dimensional character array; the other types must reduce to a single
    // number.
    if (p->type == kText) {
        if (!value || value->type != SYM_CHARACTER || value->ndims != 1)
            return message(kExpectedString, name);
    } else if (!analysis_scalar_number(value, &number)) {
        // The wording does not follow the type column alone: GiveAllWarnings and ASCII_Rawfile are
        // boolean but ask for a real number, while ResourceUsage is an integer but asks for yes or
        // no.
        bool number_message = p->type != kBool || id == kGiveAllWarnings || id == kAsciiRawfile;
        if (id == kResourceUsage)
            number_message = false;
        return message(number_message ? kExpectedReal : kExpectedYesNo, name);
    }
    // Cases below choose between this rounded value and the unrounded number; for text options
    // both are unused.
    int integer = fields::rounded_int(number);

    switch (id) {
    case kTemp: {
        // An infinite temperature would make every thermal voltage infinite.
        if (!std::isfinite(number))
            return message("Value of `%s' should be a finite number.\n", name);
        double kelvin = number + 273.15;
        char *failure = nullptr;
        // For -300 Celsius the sum is -26.85, so 1 K is stored and the message is returned at the
        // end, after the dependent values have been brought into line.
        if (kelvin <= 0.0) {
            failure = message("Value of `%s' must be greater than absolute zero", name);
            kelvin = 1.0;
        }
        d->Temp = kelvin;
        // Boltzmann constant over electron charge times temperature, the thermal voltage in volts:
        // 25 Celsius is 298.15 K and gives about 0.0257.
        d->KT_q = kelvin * 1.380658e-23 / 1.60217733e-19;
        // Converted back from kelvin instead of passing the input, so the variable agrees with a
        // replaced temperature: 1 K becomes -272.15.
        set_temp_variable(kelvin - 273.15);
        return failure;
    }
    case kResourceUsage:
        // The global and the circuit record hold the same setting and must change together;
        // ASCII_Rawfile below follows the same pattern.
        gResourceUsageRequested = integer;
        d->ResourceUsage = integer;
        break;
    case kAsciiRawfile:
        gRawFileFormat = integer;
        d->RawFileFormat = integer;
        break;
    case kGiveAllWarnings:
        d->GiveAllWarnings = integer;
        // Turning warnings off also silences shorted devices. Turning them on again does not undo
        // that, and a later IgnoreShorts in the list overrides it.
        if (integer == 0)
            d->IgnoreShorts = 1;
        break;
    // Anything below 1 selects 32767, so 0 does not mean no warnings.
    case kMaxWarnings: d->MaxWarnings = integer < 1 ? 32767 : integer; break;
    case kMaxDeltaV: d->MaxDeltaV = number < 0.0 ? 0.0 : number; break;
    case kMinEpsilon: d->MinEpsilon = number < 0.0 ? 0.0 : number; break;
    // Negative input selects the default of 5 and large input is capped: -1 gives 5, 0 stays 0, 25
    // gives 20. The raw-file precision works alike with a default of 15.
    case kNumDigits: d->NumDigits = integer < 0 ? 5 : (integer > 20 ? 20 : integer); break;
    case kNumDigitsInRawfile: d->NumDigitsInRawfile = integer < 0 ? 15 : (integer > 20 ? 20 : integer); break;
    case kMaxSpectralSize: {
        // The spectral array manager allocates in power-of-two blocks.
        unsigned size = static_cast<unsigned>(integer);
        unsigned stored;
        if (size < 16) {
            stored = 16;
            PrintErrorMessages(3, nullptr, "    Value for option `%s' is being raised to %d.\n", name, 16);
        } else if (size > 268435456u) {
            stored = 268435456u;
            PrintErrorMessages(3, nullptr, "    Value for option `%s' is being truncated to %d.\n", name, 268435456);
        } else {
            // Doubles from 16 to the first power of two not below the request: 1000 becomes 1024
            // with a notice, 1024 stays without one. The upper bound tested above is itself a
            // power of two, so the doubling cannot overflow.
            stored = 16;
            while (stored < size)
                stored *= 2;
            if (stored != size)
                PrintErrorMessages(3, nullptr, "    Value for option `%s' is being raised to %d.\n", name,
                                   static_cast<int>(stored));
        }
        // The record holds an eighth of the chosen size, so 1024 is stored as 128. The division is
        // exact because the size is a power of two of at least 16.
        d->MaxSpectralSize = static_cast<int>(stored / 8);
        break;
    }
    case kDcConvMode:
        // Modes 0 to 7 are kept and others fall back to 0; the Given flag is set in either case.
        d->DC_ConvMode = integer < 0 || integer > 7 ? 0 : integer;
        d->DC_ConvModeGiven = 1;
        break;
    case kForceSParams:
        d->ForceS_Params = number != 0.0;
        // Forcing S-parameters switches off the two competing choices, and setting it back to no
        // does not restore them.
        if (d->ForceS_Params) {
            d->UseM_Params = 0;
            d->EnvUseY_ForTL = 0;
        }
        break;
    // Together with the case above this makes the order irrelevant: if both options are yes,
    // EnvUseY_ForTL ends as 0 whichever comes first.
    case kEnvUseYForTL: d->EnvUseY_ForTL = number != 0.0 && !d->ForceS_Params; break;
    case kNeglectDispersion: d->NeglectDispersion = number != 0.0; break;
    case kUseMParams: break;
    case kScriptFileName: OpenScriptFile(static_cast<const char *>(value->value.array)); break;
    case kTopDesignName: d->TopDesignName = StringSave(static_cast<const char *>(value->value.array)); break;
    case kStatusDelay:
        if (number <= 0.0)
            return message(kPositive, name);
        // The cast drops the fraction where other integer options round: 2.9 becomes 2.
        d->StatusDelay = static_cast<int>(number);
        break;
    default: break;
    }
    return nullptr;
}

// Applies the parameters in list order through mode 1 and returns the new record, or null on
// failure. Exhausted memory also returns null but leaves *error null, since that message has
// already been printed.
void *SetOptionsFromViews(const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    auto *record = static_cast<OptionsData *>(qcl_malloc(sizeof(OptionsData)));
    if (!record) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return nullptr;
    }
    record->name = StringSave(name ? name : "");
    for (int i = 0; i < count; ++i) {
        // The first failure ends the loop. Options applied before it stay in the circuit record,
        // since only the component's own record is undone.
        char *failure = doSetOption(params[i].id, params[i].value, 1);
        if (failure) {
            *error = failure;
            qcl_free(record->name);
            qcl_free(record);
            return nullptr;
        }
    }
    return record;
}

// Entry point for ip_param input; it passes SetOptionsFromViews along, so both forms share one set
// of checks.
void *SetOptions(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(SetOptionsFromViews, name, count, params, error);
}

// Accepts null. The name is released first because it is reached through the record.
void FreeOptions(void *record)
{
    auto *options = static_cast<OptionsData *>(record);
    if (!options)
        return;
    qcl_free(options->name);
    qcl_free(options);
}

// Alters one option in mode 2, so only options with the kSweep bit can change here. Returns 0 on
// success, or 5 after printing and freeing the message.
int OptionModify(ceh_id *id, ip_pvalue *value)
{
    char *failure = doSetOption(analysis_id_number(id), value, 2);
    if (!failure)
        return 0;
    PrintErrorMessages(5, nullptr, "    %s\n", failure);
    qcl_free(failure);
    return 5;
}

// The initializers are positional, so the null entries must keep their places; OptionModify serves
// alterations, SetOptions creates the record and FreeOptions releases it.
AnalysisDescriptor gOptionsDescriptor = {
    "Options", "Set Quorix Options", kOptionCount, OptionParams, OptionModify, nullptr, kOptionsFlags, nullptr,
    SetOptions, nullptr, FreeOptions,
};
