// The design-of-experiments controller: its children run once per run of an
// experimental design, each factor (a netlist variable) set to its nominal
// value plus the run's coded value times its range. Every run writes the
// factors' coded and actual values, the end a summary of the design, and the
// factors hold their values from before the run afterwards.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/doe_designs.h"
#include "analyses/stage_scope.h"
#include "parser/hierarchy.h"
#include "devices/devices.h"
#include "analyses/statistical_controllers.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"
#include "vudovo/doe_plots.h"
#include "vudovo/doe_runs.h"

namespace {

// Parsing, set-up, running and outer changes of a design all work on one DesignData record, which
// hangs on the shared controller record and is freed with it. Creation takes the design's own
// parameters out of the list and passes the rest to the common controller code. Set-up finds the
// netlist variables and chooses the design, and a run does nothing until that has succeeded. The
// run itself is left to DoControl, which works through the hooks in kDesignSteps: they set the
// factors, collect goal values and write the records. While goals are being read for plots, the
// global running_design tells the point check which design it serves. The modify and query
// functions let an enclosing sweep change a factor or the enable flag between runs.
enum DoeParamId {
    kSimInstanceName = 1, kStatusLevel = 5, kEnable = 6, kRestoreNomValues = 7, kSaveSolns = 101, kSaveSpecs = 104,
    kPresimInstanceName = 210, kYieldSpecName = 211, kFactorName = 301, kNomValue = 302, kDeltaAbsolute = 303,
    kDeltaPercent = 304, kType = 305, kMode = 306, kNumCenterPoints = 307, kSendPlots = 308,
};

// The parameters marked kSweep are the ones doeModifyParam and doeQueryParam answer for, so
// marking another one also needs a case in both functions.
constexpr int kSet = 0x1, kSweep = 0x2;
constexpr int kText = 0x20, kIndexedText = 0x60, kIndexedReal = 0x44, kInt = 0x2, kYesNo = 0x1;

// Several names share one id and are one parameter to the code that reads them. Mode and
// Resolution write the same field, the later one winning, while NomValue[1] together with
// FactorValue[1] is refused as a duplicate. Ids that read_design_params has no case for go on to
// the shared controller creation.
ParamDef doeParams[] = {
    {kType, "Type", 0, "Type of design", kSet, nullptr, kInt},
    {kMode, "Mode", 0, "Mode for design type", kSet, nullptr, kInt},
    {kMode, "Resolution", 0, "Same as mode", kSet, nullptr, kInt},
    {kNumCenterPoints, "NumCenterPoints", 0, "Number of center points", kSet, nullptr, kInt},
    {kFactorName, "FactorName", 0, "Name of factor (repeatable)", kSet, nullptr, kIndexedText},
    {kNomValue, "FactorValue", 0, "Nominal value of factor (repeatable)", kSet | kSweep, nullptr, kIndexedReal},
    {kNomValue, "NomValue", 0, "Nominal value of factor (repeatable)", kSet | kSweep, nullptr, kIndexedReal},
    {kDeltaPercent, "FactorDeltaPercent", 0, "Delta value for factor (repeatable)", kSet | kSweep, nullptr,
     kIndexedReal},
    {kDeltaAbsolute, "FactorDeltaAbsolute", 0, "Delta value for factor (repeatable)", kSet | kSweep, nullptr,
     kIndexedReal},
    {kDeltaPercent, "FactorTol", 0, "Tolerance (in %) for factor (repeatable)", kSet | kSweep, nullptr, kIndexedReal},
    {kDeltaPercent, "FactorTolPercent", 0, "Tolerance (in %) for factor (repeatable)", kSet | kSweep, nullptr,
     kIndexedReal},
    {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", kSet, nullptr,
     kIndexedText},
    {kSimInstanceName, "SimInstanceName", 0, "Analysis instance/path name to control (repeatable)", kSet, nullptr,
     kIndexedText},
    {kYieldSpecName, "YieldSpecName", 0, "Name of yield_spec to use for yield estimate (repeatable)", kSet, nullptr,
     kText},
    {kStatusLevel, "StatusLevel", 0, "Degree of annotation", kSet, nullptr, kInt},
    {kPresimInstanceName, "PresimInstanceName", 0, "Analysis to call before evaluating yield_specs (repeatable)",
     kSet, nullptr, kIndexedText},
    {kRestoreNomValues, "RestoreNomValues", 0, "Restores nominal values if controlling optimization", kSet, nullptr,
     kYesNo},
    {kSaveSolns, "SaveSolns", 0, "Send analysis solutions to rawfile", kSet, nullptr, kYesNo},
    {kSaveSpecs, "SaveSpecs", 0, "Send yieldspec values to rawfile", kSet, nullptr, kYesNo},
    {kEnable, "Enable", 0, "Enable controllor", kSet | kSweep, nullptr, kYesNo},
    {kSendPlots, "SendPlots", 0, "Send Pareto, effect and interaction plots of the yield_specs to the graph server",
     kSet, nullptr, kYesNo},
};

// One factor and its range. Once the parameters are read, exactly one of delta_given and
// tolerance_given is true: delta is an absolute range, tolerance a percentage of the nominal
// value. Code that changes one flag has to change the other, since set_factors looks at
// tolerance_given alone.
struct Factor {
    // Number and position differ when indexes are skipped: with factors 1 and 3 given, factor 3
    // has position 2. The position picks the design's column, the number names the factor in
    // messages and output.
    int number = 0;   // from the parameter index: 1 is factor A
    int position = 0; // its place in the list, from 1
    std::string name;
    double nominal = 0, delta = 0, tolerance = 0;
    bool nominal_given = false, delta_given = false, tolerance_given = false;
    // The range form (kDeltaAbsolute or kDeltaPercent) a change between runs
    // replaced, 0 when none: the outer sweep's restore (the value 0 it read
    // of the form not in use) puts it back.
    int replaced_form = 0;
    // Values of the current run, left here by set_factors for send_factors to write.
    double coded = 0, actual = 0;
    SweepVariable variable{}; // the netlist variable, with its value from before the run
    ~Factor() { FreeSweepVariable(&variable); }
};

// The design part of one controller. Parameters are filled in at creation, specs and design at
// set-up, and codes, responses and latest during the runs.
struct DesignData {
    int type = 0;
    int mode = 0;
    int center_points = 0;
    // Multiplies every coded value; doe_choose_design sets it to 1 except for the first
    // sensitivity mode.
    double scale = 1;
    // Held by pointer so that a Factor is not copied when the list grows or an insertion shifts
    // it; a copy's destructor would call FreeSweepVariable on the same contents a second time.
    std::vector<std::unique_ptr<Factor>> factors; // ascending factor number
    DoeDesign design;
    ControllorData *controller = nullptr;
    bool set_up = false; // the factors resolved and the design chosen
    // With plots asked for: the goals whose values are the responses, and
    // per run the factors' coded values and the goals' values.
    bool send_plots = false;
    std::vector<InstKnot *> specs;
    // One row per run, one column per factor in list order; filled only when plots are asked for.
    std::vector<std::vector<double>> codes;
    std::vector<std::vector<double>> responses; // per goal, per run
    std::vector<double> latest;                 // per goal: its value at the run's last point
    int (*enclosing_check)() = nullptr;         // the point check of an enclosing controller
};

// The design whose runs are going on, for the point check.
DesignData *running_design = nullptr;

// After every point the children write: each goal evaluated on its own
// analysis keeps its value, the run's response being its last.
int record_goal_values()
{
    DesignData *d = running_design;
    int answer = d && d->enclosing_check ? d->enclosing_check() : 1;
    if (!d)
        return answer;
    for (size_t g = 0; g < d->specs.size(); ++g) {
        // The check comes after points of whichever child is running, so a goal that belongs to
        // another analysis is passed over and keeps the value it has.
        if (perf_analysis(d->specs[g]) != gCircuit->CurrentAnalysis)
            continue;
        double value = 0;
        // A goal that cannot be evaluated at this point leaves the earlier value in place; with no
        // successful point in the whole run it stays the NaN set before the run.
        if (performance_value(d->specs[g], &value))
            d->latest[g] = value;
    }
    return answer;
}

DesignData *design_of(ControllorData *record) { return static_cast<DesignData *>(record->kind_record); }

char *text_message(const char *format, const char *name)
{
    return analysis_param_message(format, name);
}

// Finds the factor with this number or inserts a new one at its sorted place, so parameters may
// come in any order. Indexes 3, 1, 3 give the list 1, 3, the last call returning the factor made
// by the first.
Factor *factor_numbered(DesignData &d, int number)
{
    auto at = d.factors.begin();
    while (at != d.factors.end() && (*at)->number < number)
        ++at;
    if (at != d.factors.end() && (*at)->number == number)
        return at->get();
    auto factor = std::make_unique<Factor>();
    factor->number = number;
    return d.factors.insert(at, std::move(factor))->get();
}

// Gives 1 as A, 26 as Z and 27 as a, the same lettering that letter_number reads back from the
// generators.
char factor_letter(int number) { return number <= 26 ? char('A' + number - 1) : char('a' + number - 27); }

// Returns null on success or the message for the caller to hand on. Parameters that are not the
// design's own are appended to `shared` in their given order. Checks that need the whole list,
// such as a factor without a name, wait until the loop is done.
char *read_design_params(DesignData &d, int count, const AnalysisParamView *params,
                         std::vector<AnalysisParamView> &shared)
{
    for (int i = 0; i < count; ++i) {
        const AnalysisParamView &p = params[i];
        const char *name = p.name ? p.name : "";
        double x = 0;
        switch (p.id) {
        case kType:
        case kMode:
        case kNumCenterPoints:
            if (!p.value || p.value->ndims != 0 || p.value->type != SYM_INTEGER ||
                (p.id == kType && p.value->value.i < 0))
                return text_message("Expected an integer for parameter `%s'.\n", name);
            // Zero passes here and is caught after the loop, where it means the same as a type
            // that was not given.
            if (p.id == kType && p.value->value.i > 4)
                return StringSave("parameter out of range");
            if (p.id == kNumCenterPoints && p.value->value.i <= 0)
                return text_message("Value of `%s' should be positive.\n", name);
            (p.id == kType ? d.type : p.id == kMode ? d.mode : d.center_points) = p.value->value.i;
            break;
        case kSendPlots:
            if (!p.value || p.value->ndims != 0 || p.value->type != SYM_INTEGER)
                return text_message("Expected a `yes'  or `no' for parameter `%s'.\n", name);
            d.send_plots = p.value->value.i != 0;
            break;
        case kFactorName: {
            const char *text = analysis_scalar_string(p.value);
            if (!text)
                return text_message("Expected a quoted string for parameter `%s'.\n", name);
            if (p.index < 1)
                return text_message("Expected an index on parameter `%s'.\n", name);
            Factor *f = factor_numbered(d, p.index);
            // A name already present marks a repeated index, so FactorName[2] given twice is an
            // error rather than an overwrite.
            if (!f->name.empty())
                return text_message("Expected only one occurrence of parameter '%s'.\n", name);
            f->name = text;
            break;
        }
        case kNomValue:
        case kDeltaAbsolute:
        case kDeltaPercent: {
            if (!analysis_scalar_number(p.value, &x))
                return text_message("Expected a real number for parameter `%s'.\n", name);
            if (p.index < 1)
                return text_message("Expected an index on parameter `%s'.\n", name);
            Factor *f = factor_numbered(d, p.index);
            // Binds to the flag of the quantity being read, so the duplicate test and the setting
            // below serve all three. FactorTol[1] and FactorDeltaPercent[1] share an id and
            // therefore collide here.
            bool &given = p.id == kNomValue ? f->nominal_given : p.id == kDeltaAbsolute ? f->delta_given
                                                                                         : f->tolerance_given;
            if (given)
                return text_message("Expected only one occurrence of parameter '%s'.\n", name);
            // An explicit range of zero is refused. A factor meant to stay put is given no range
            // at all, which the checks after the loop turn into an absolute range of 0.
            if (p.id != kNomValue && x == 0)
                return text_message("Value of `%s' should be nonzero.\n", name);
            given = true;
            (p.id == kNomValue ? f->nominal : p.id == kDeltaAbsolute ? f->delta : f->tolerance) = x;
            break;
        }
        default:
            shared.push_back(p);
            break;
        }
    }
    if (d.type == 0)
        return StringSave("Type of experimental design not specified");
    // Required for every type, central composite included, although doe_choose_design does not
    // look at the mode for that one.
    if (d.mode == 0)
        return StringSave("Mode of experimental design not specified");
    if (d.factors.empty())
        return StringSave("No factors specified.");
    for (const auto &f : d.factors) {
        // Giving any value for an index creates the factor, so NomValue[2] without FactorName[2]
        // ends here as factor B without a name.
        if (f->name.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, "No name given to factor %c.\n", factor_letter(f->number));
            return StringSave(text);
        }
        if (f->delta_given && f->tolerance_given)
            return text_message("Both percent and absolute deltas specified for factor `%s'.\n", f->name.c_str());
        // Neither given: an absolute range of 0, the factor stays at its nominal value.
        if (!f->delta_given && !f->tolerance_given)
            f->delta_given = true;
    }
    return nullptr;
}

// doeCreateFromViews stores the address of this table, whose hooks are defined further down. A
// const object needs extern to be declared ahead of its initializer.
extern const ControllorSteps kDesignSteps;

// Returns the controller record, or null with nothing left allocated for the design. Bad
// parameters come back as a message in `error`; running out of memory for the design is printed at
// once and leaves `error` null. Until kind_record is set this function owns the DesignData, so
// each earlier exit deletes it.
void *doeCreateFromViews(const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    auto *d = new (std::nothrow) DesignData();
    if (!d) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    std::vector<AnalysisParamView> shared;
    char *failure = nullptr;
    try {
        failure = read_design_params(*d, count, params, shared);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(9, nullptr, nullptr);
        delete d;
        return nullptr;
    }
    if (failure) {
        *error = failure;
        delete d;
        return nullptr;
    }
    auto *record = static_cast<ControllorData *>(
        CreateControllorFromViews(name, static_cast<int>(shared.size()), shared.data(), error));
    if (!record) {
        delete d;
        return nullptr;
    }
    // A design saves solutions and goal values unless told otherwise.
    bool specs_given = false;
    // Only the presence of SaveSpecs matters here, since the shared creation has been given its
    // value. Without this test the default below would override an explicit no.
    for (const AnalysisParamView &p : shared)
        specs_given |= p.id == kSaveSpecs;
    if (!specs_given)
        record->save_goal_values = 1;
    d->controller = record;
    // The table's address also identifies the record as a design: design_of_id compares it before
    // casting kind_record.
    record->steps = &kDesignSteps;
    record->kind_record = d;
    // Passes ownership to the record. Deleting the DesignData destroys its factors, and each of
    // those frees its sweep variable.
    record->free_kind_record = [](void *kind) { delete static_cast<DesignData *>(kind); };
    return record;
}

void *doeCreateAnalysis(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(doeCreateFromViews, name, count, params, error);
}

// Frees the variable and blanks it, so that the destructor or the next resolve_factor does not
// work on contents already released.
void release_factor(Factor &f)
{
    FreeSweepVariable(&f.variable);
    f.variable = {};
}

// Resolves a factor's variable, keeps its present value and takes it as the
// nominal value when none was given. Reports under `where`.
bool resolve_factor(Analysis *analysis, Factor &f, const std::string &where, const char *missing)
{
    // Set-up and each run resolve the same factors again, so what the previous round held is
    // released first.
    release_factor(f);
    InitializeSweep(&f.variable, f.name.c_str());
    const CircuitVariableServices *services = circuit_variable_services();
    // Missing services and an unknown name both give a null id and are reported alike, with the
    // caller's `missing` text.
    ceh_id *id = services && services->resolve ? services->resolve(analysis->name, f.name.c_str()) : nullptr;
    if (!id) {
        PrintErrorMessages(5, where.c_str(), missing, f.name.c_str());
        return false;
    }
    if (!InitializeSweepVariable(&f.variable, id, analysis)) {
        f.variable.id = id;
        return false;
    }
    // Integer and real variables are both accepted; anything else has no number to add a range to.
    if (f.variable.nominal_type != SYM_INTEGER && f.variable.nominal_type != SYM_REAL) {
        PrintErrorMessages(5, where.c_str(), "    Factor `%s' is not real-valued.\n", f.variable.formatted_name);
        return false;
    }
    // Without a given nominal value the design is centred on whatever the variable holds at each
    // resolve, so a netlist value changed between two runs moves the centre. Once doeModifyParam
    // sets nominal_given, this no longer happens.
    if (!f.nominal_given)
        f.nominal = f.variable.nominal[0];
    return true;
}

// Returns 0 on failure too; what counts is set_up, which is cleared before the work and set at the
// very end. doeDoAnalysis refuses to run while it is false.
int doeSetUp(Analysis *analysis)
{
    auto *record = static_cast<ControllorData *>(analysis->private_record);
    if (!record)
        return 0;
    SetUpControllor(analysis);
    DesignData &d = *design_of(record);
    std::string where = "DOE simulation `" + record->name + "'";
    d.set_up = false;
    int position = 0;
    bool resolved = true;
    for (const auto &f : d.factors) {
        f->position = ++position;
        // The compound assignment calls resolve_factor for each factor even after a failure, so
        // one set-up reports all the factors that have a problem.
        resolved &= resolve_factor(analysis, *f, where, "    Cannot find `%s'.\n");
    }
    if (!resolved)
        return 0;
    // The responses of the plots: the named yield_specs, else every one.
    d.specs.clear();
    if (d.send_plots) {
        for (const std::string &name : record->spec_names) {
            // A name that finds no goal is reported but does not fail the set-up, and a goal named
            // twice is kept once, so it is not plotted twice.
            InstKnot *goal = find_goal(analysis->name, name);
            if (!goal)
                PrintErrorMessages(5, where.c_str(), "    cannot find yield_spec `%s'.\n", name.c_str());
            else if (std::find(d.specs.begin(), d.specs.end(), goal) == d.specs.end())
                d.specs.push_back(goal);
        }
        if (record->spec_names.empty())
            for (InstKnot *goal = first_goal(); goal; goal = goal->next)
                d.specs.push_back(goal);
        if (d.specs.empty())
            PrintErrorMessages(3, where.c_str(), "    No yield_specs to plot: no plots are sent.\n");
    }
    std::string message;
    // The design is chosen from the number of factors present, not from their highest index:
    // factors 1 and 5 make a two-factor design.
    if (!doe_choose_design(d.type, d.mode, static_cast<int>(d.factors.size()), d.center_points, &d.design, &d.scale,
                           &message)) {
        PrintErrorMessages(5, where.c_str(), "%s", message.c_str());
        return 0;
    }
    d.set_up = true;
    return 0;
}

int set_up_runs(Analysis *analysis, ControllorData *record, SweepVariable *sv)
{
    // The runs are presented to DoControl as a sweep with one point per run of the design, so the
    // run count must come from the same design that set_factors reads.
    return doeSetUpSweep(record->sweep_variable.c_str(), analysis, sv, doeGetNumberOfRuns(design_of(record)->design));
}

void keep_design_outputs(ControllorData *, int *flags)
{
    // The design's own records are written whatever becomes of the children's solutions.
    flags[37] = flags[38] = 1;
}

// Puts the factors at their values for one run. The sweep index starts at 0 while design runs
// count from 1. Returning 0 leaves the factors already set as they are; doeDoAnalysis restores
// them after DoControl returns.
int set_factors(ControllorData *record, SweepVariable *, int index)
{
    DesignData &d = *design_of(record);
    int run = index + 1;
    // The first run clears what an earlier execution collected, since send_plots needs exactly one
    // row and one response per run. The lists for the goals are sized here, before any point can
    // be recorded.
    if (index == 0) {
        d.codes.clear();
        d.responses.assign(d.specs.size(), {});
        d.latest.assign(d.specs.size(), std::nan(""));
    }
    if (d.send_plots)
        d.codes.emplace_back();
    for (const auto &f : d.factors) {
        f->coded = doeGetFactorValue(run, f->position, d.design);
        // A percentage is taken of the present nominal value: 50 with a tolerance of 10 gives a
        // range of 5, so codes -1 and +1 become 45 and 55 at scale 1. With a negative nominal
        // value the range is negative too: -2 at 10% gives -2.2 for code +1.
        double range = f->tolerance_given ? f->tolerance * f->nominal / 100 : f->delta;
        f->actual = f->nominal + f->coded * d.scale * range;
        if (d.send_plots)
            d.codes.back().push_back(f->coded);
        if (!SetSweepValue(f->variable.id, f->actual, 0)) {
            PrintErrorMessages(4, nullptr, "    Cannot set factor `%s' to %g.\n", f->variable.formatted_name,
                               f->actual);
            return 0;
        }
    }
    return 1;
}

// The run's coded and actual factor values as one point of a plot of its own: slot 37.
int send_factors(ControllorData *record, const SweepVariable *sv, const char *title, const char *text,
                 const char *point_text, int index)
{
    CircuitData *data = gCircuit;
    DesignData &d = *design_of(record);
    // Each goal's value on the run's solutions is a response of the plots
    // (not a number when its analysis wrote no point).
    for (size_t g = 0; g < d.specs.size(); ++g) {
        // Taken before the output test below, so the plots get their responses even when slot 37
        // is switched off.
        d.responses[g].push_back(d.latest[g]);
        // Reset for the next run; otherwise a run whose analysis writes nothing would pass on the
        // value of the run before.
        d.latest[g] = std::nan("");
    }
    if (!sv || !data->OutputSelection || !data->OutputSelection[37])
        return 1;
    std::string name = std::string(title ? title : "") + "." + record->name + "[" + std::to_string(index + 1) + "]";
    std::string header = "DOEFactors " + name + " <" + (data->InputFileName ? data->InputFileName : "") + "> " +
                         (text ? text : "") + " " + (point_text ? point_text : "");
    std::vector<std::string> names, attributes;
    std::vector<double> values;
    for (const auto &f : d.factors) {
        // Each factor adds two columns, the coded value and then the actual one. Names, attributes
        // and values must be appended in the same order, because write_record_point gets them as
        // parallel arrays.
        names.push_back(doe_code_name(f->number));
        attributes.push_back("doeCoded=" + std::to_string(f->number));
        names.push_back(f->variable.formatted_name[0] ? f->variable.formatted_name : f->name);
        attributes.push_back("doeUncoded=" + std::to_string(f->number));
        values.push_back(f->coded);
        values.push_back(f->actual);
    }
    // The pointers are collected only after both string lists are complete: a list that grows may
    // move its strings and leave earlier c_str pointers dangling.
    std::vector<const char *> name_pointers, attribute_pointers;
    for (size_t k = 0; k < names.size(); ++k) {
        name_pointers.push_back(names[k].c_str());
        attribute_pointers.push_back(attributes[k].c_str());
    }
    return write_record_point(header.c_str(), sv, 37, static_cast<int>(names.size()), name_pointers.data(),
                              attribute_pointers.data(), values.data());
}

// The analysis of variance of the goals over the runs, as plots in the graph
// server; nothing without a server to take them. A plot the server does not
// take is a warning: the run's results are written all the same.
void send_plots(DesignData &d)
{
    // A sweep that stopped early has fewer rows than the design has runs, and then nothing is
    // sent.
    int runs = doeGetNumberOfRuns(d.design);
    if (!d.send_plots || d.specs.empty() || (int)d.codes.size() != runs || !OPK_plots_wanted())
        return;
    OpkDoeRuns experiment;
    experiment.exp = doeGetDesignTypeAsString(d.design);
    // The flags describe the chosen design to the plotting code; three_way is set only for a full
    // factorial without axial runs, where every combination of levels occurs.
    experiment.central_composite = d.design.central_composite;
    experiment.three_way =
        d.design.kind == kDoeFactorial && d.design.fraction == 0 && !d.design.central_composite;
    for (const auto &f : d.factors)
        experiment.factor_names.push_back(f->variable.formatted_name[0] ? f->variable.formatted_name : f->name);
    experiment.codes = d.codes;
    for (size_t g = 0; g < d.specs.size(); ++g) {
        const std::vector<double> &values = d.responses[g];
        if ((int)values.size() != runs)
            return;
        // One goal without a finite value in some run gives up all the plots, not just its own,
        // and a warning names that goal.
        if (!std::all_of(values.begin(), values.end(), [](double y) { return std::isfinite(y); })) {
            PrintErrorMessages(3, ("DOE simulation `" + d.controller->name + "'").c_str(),
                               "    No plots sent: yield_spec `%s' has no value in every run.\n",
                               d.specs[g]->path ? d.specs[g]->path : "");
            return;
        }
        experiment.response_names.push_back(d.specs[g]->path ? d.specs[g]->path : "");
        experiment.responses.push_back(d.responses[g]);
    }
    std::string message;
    if (!OPK_doe_plot_runs(experiment, &message))
        PrintErrorMessages(3, ("DOE simulation `" + d.controller->name + "'").c_str(), "    No plots sent: %s.\n",
                           message.c_str());
}

// The design summary as one point: slot 38.
void send_summary(ControllorData *record, const char *, const char *header)
{
    CircuitData *data = gCircuit;
    DesignData &d = *design_of(record);
    if (!data->OutputSelection || !data->OutputSelection[38])
        return;
    std::vector<std::string> factor_names;
    std::vector<int> numbers;
    for (const auto &f : d.factors) {
        factor_names.push_back(f->variable.formatted_name[0] ? f->variable.formatted_name : f->name);
        numbers.push_back(f->number);
    }
    // Paired by position with the values below, and the count of 6 passed to write_record_point
    // must match both arrays.
    static const char *const names[] = {"Type", "Mode", "NumberOfFactors", "NumberOfRuns", "Resolution", "DOEid"};
    double values[] = {double(d.type),
                       double(d.mode),
                       double(d.factors.size()),
                       double(doeGetNumberOfRuns(d.design)),
                       double(doeGetResolution(d.design)),
                       double(doe_magic_number(factor_names, numbers))};
    write_record_point(header, nullptr, 38, 6, names, nullptr, values);
    send_plots(d);
}

// The hooks depend on one another through DesignData: start_point leaves the coded and actual
// values that after_children writes, and after_children gathers the responses that the end hook
// plots.
const ControllorSteps kDesignSteps = {
    .header_prefix = "DOE ",
    .set_up_sweep = set_up_runs,
    .select_outputs = keep_design_outputs,
    .start_point = set_factors,
    .after_children = send_factors,
    .end = send_summary,
};

int doeDoAnalysis(Analysis *analysis, ceh_sensitivity_descriptor *request, const char *title, const char *text,
                  int index)
{
    CircuitData *data = gCircuit;
    auto *record = static_cast<ControllorData *>(analysis->private_record);
    if (!record || !record->enabled)
        return 0;
    DesignData &d = *design_of(record);
    StageScope stage(data, "Design of Experiments analysis", record->name.c_str());
    // Set-up has already reported why the design cannot run, so this returns quietly.
    if (!d.set_up)
        return 0;
    std::string where = "DOE simulation `" + record->name + "'";
    // The values from before the run, which come back at its end.
    for (const auto &f : d.factors) {
        // Resolving again captures the variables as they are now, which may differ from set-up,
        // and those are the values restored later. No factor has been changed yet, so returning
        // from this loop leaves nothing to undo.
        if (!resolve_factor(analysis, *f, where, "   Cannot get initial value for factor `%s'.\n"))
            return 0;
        // A percentage of zero is a range of zero, which would make each run the same for this
        // factor. The test is made at each run because the nominal value can change after set-up.
        if (f->tolerance_given && f->nominal == 0) {
            PrintErrorMessages(4, nullptr,
                               "    Factor `%s' has a zero nominal value.  Use FactorDeltaAbsolute instead\n\tof "
                               "FactorDeltaPercent to specify the range.\n",
                               f->variable.formatted_name);
            return 0;
        }
    }
    // The default name is lent to the record for this run only and cleared afterwards, so the
    // record keeps showing that no name was given.
    bool default_variable = record->sweep_variable.empty();
    if (default_variable)
        record->sweep_variable = "doeindex";
    // With plots asked for, the goals are read at every point of the runs.
    DesignData *saved_design = running_design;
    // Saved even when no plots are wanted, because the check is put back from here unconditionally
    // after the run.
    d.enclosing_check = data->SweepPointCheck;
    if (d.send_plots && !d.specs.empty()) {
        running_design = &d;
        data->SweepPointCheck = record_goal_values;
    }
    int result = 0;
    {
        // The scope is closed before the point check and the factors are put back, so it covers
        // DoControl alone.
        StatisticalRunScope statistical(data);
        result = DoControl(analysis, request, title, text, index);
    }
    data->SweepPointCheck = d.enclosing_check;
    running_design = saved_design;
    if (default_variable)
        record->sweep_variable.clear();
    // Done whatever DoControl returned, so a run that failed halfway leaves the netlist variables
    // as it found them.
    for (const auto &f : d.factors)
        RestoreNominalValue(&f->variable);
    return result;
}

// Returns null unless the id belongs to a design controller. The steps comparison is what makes
// the cast in design_of valid, as other controllors keep other kinds of record there.
DesignData *design_of_id(const ceh_id *id)
{
    auto *analysis = id ? static_cast<Analysis *>(id->owner) : nullptr;
    auto *record = analysis ? static_cast<ControllorData *>(analysis->private_record) : nullptr;
    return record && record->steps == &kDesignSteps ? design_of(record) : nullptr;
}

// The factor a modify or query names by the id's one index; reported naming
// the parameter (with its index) when there is none or no such factor.
Factor *indexed_factor(DesignData &d, const ceh_id *id, int which)
{
    const char *name = GetAnalysisParamName(&gDOE_Descriptor, which);
    if (id->n_indices == 0) {
        PrintErrorMessages(5, nullptr, "Expected an index on parameter `%s'.\n", name);
        return nullptr;
    }
    char formatted[300];
    std::snprintf(formatted, sizeof formatted, "%s[%d]", name, id->indices[0]);
    if (id->n_indices > 1) {
        PrintErrorMessages(5, nullptr, "Expected only one dimension for parameter `%s'.\n", formatted);
        return nullptr;
    }
    // Looks up the number without creating a factor, unlike factor_numbered: a sweep can change
    // the factors of a design but not add one.
    for (const auto &f : d.factors)
        if (f->number == id->indices[0])
            return f.get();
    PrintErrorMessages(5, nullptr, "   Cannot modify `%s'.\n        Factor number %d not found.\n", formatted,
                       id->indices[0]);
    return nullptr;
}

// A change between runs (an outer sweep of a factor's nominal value or
// range, say), taken by the next run of the design.
int doeModifyParam(ceh_id *id, ip_pvalue *value)
{
    // Returns 0 when the change is taken and 5 when it is refused. Only the stored settings change
    // here; the netlist variable gets its new value from set_factors.
    DesignData *d = design_of_id(id);
    if (!d || !value || value->ndims != 0)
        return 5;
    int which = analysis_id_number(id);
    if (which == kEnable) {
        if (value->type != SYM_INTEGER)
            return 5;
        d->controller->enabled = value->value.i != 0;
        return 0;
    }
    if (which != kNomValue && which != kDeltaAbsolute && which != kDeltaPercent)
        return 5;
    double x = 0;
    if (!analysis_scalar_number(value, &x))
        return 5;
    Factor *f = indexed_factor(*d, id, which);
    if (!f)
        return 5;
    if (which == kNomValue) {
        f->nominal = x;
        // From now on the value set here is the centre, and resolve_factor stops taking it from
        // the netlist.
        f->nominal_given = true;
        return 0;
    }
    bool in_use = which == kDeltaAbsolute ? f->delta_given : f->tolerance_given;
    // Example: FactorTol[1] is 10 and an outer sweep drives FactorDeltaAbsolute[1]. The sweep
    // reads 0 first, and its first value, 2, makes the absolute form active and notes the
    // percentage as replaced. When the sweep writes back the 0, this branch makes the percentage
    // active again, its 10 untouched all along. The zero is thus a signal and is not stored.
    if (x == 0 && in_use && f->replaced_form != 0 && f->replaced_form != which) {
        f->delta_given = f->replaced_form == kDeltaAbsolute;
        f->tolerance_given = f->replaced_form == kDeltaPercent;
        f->replaced_form = 0;
        return 0;
    }
    if (x == 0) {
        char formatted[300];
        std::snprintf(formatted, sizeof formatted, "%s[%d]", GetAnalysisParamName(&gDOE_Descriptor, which),
                      f->number);
        PrintErrorMessages(5, nullptr, "Value of `%s' should be nonzero.\n", formatted);
        return 5;
    }
    // An absolute range replaces a percentage and the other way round.
    if (!in_use)
        f->replaced_form = f->replaced_form == which ? 0 : f->delta_given ? kDeltaAbsolute : kDeltaPercent;
    // Both flags are written together so that exactly one range form stays active.
    f->delta_given = which == kDeltaAbsolute;
    f->tolerance_given = which == kDeltaPercent;
    (which == kDeltaAbsolute ? f->delta : f->tolerance) = x;
    return 0;
}

// The values an outer sweep reads before it changes them.
int doeQueryParam(ip_pvalue *result, int, ceh_id *id)
{
    DesignData *d = design_of_id(id);
    if (!d || !result)
        return 5;
    *result = {};
    int which = analysis_id_number(id);
    if (which == kEnable) {
        result->type = SYM_INTEGER;
        result->value.i = d->controller->enabled;
        return 0;
    }
    // An id of another parameter gives no factor and no message; indexed_factor prints its own
    // when the index is bad.
    Factor *f = which == kNomValue || which == kDeltaAbsolute || which == kDeltaPercent
                    ? indexed_factor(*d, id, which)
                    : nullptr;
    if (!f) {
        result->type = SYM_UNDEFINED;
        return 5;
    }
    result->type = SYM_REAL;
    // Each form reads back its stored number whether or not it is the active one, so a range form
    // that was never set reads 0.
    result->value.r = which == kNomValue ? f->nominal : which == kDeltaAbsolute ? f->delta : f->tolerance;
    return 0;
}

} // namespace

AnalysisDescriptor gDOE_Descriptor = {
    "DOE", "Design of experiments controller", static_cast<int>(std::size(doeParams)), doeParams, doeModifyParam,
    doeQueryParam, kControllerFlags, doeDoAnalysis, doeCreateAnalysis, doeSetUp, destroy_controllor,
};
