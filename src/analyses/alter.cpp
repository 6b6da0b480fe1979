// Alter and Unalter: analysis components that set a circuit variable between
// analyses and put the old value back.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "analyses/stage_scope.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/dq.h"
#include "utils/utils.h"

namespace {

// Both components follow one path: a builder turns the parameter list into a heap record, a Do
// function runs it later, and the descriptor's last entry frees it. The state they share is the
// saved value inside the Alter record: ChangeParameter fills it on the first set, and DoUnalter
// finds that Alter in the circuit's analysis queue and writes it back. An Alter must therefore
// have run before an Unalter can restore anything.
constexpr int kSet = 0x1;
ParamDef AlterParams[] = {
    {1, "Var", 0, "Name of parameter/variable to be altered", kSet, nullptr, 0x20},
    {2, "VarValue", 0, "New value/instance for parameter/variable", kSet, nullptr, 0x14},
    {3, "StatusLevel", 0, "Degree of annotation", kSet, nullptr, 0x2},
};
// The ids carry the same meaning in both tables where both builders share code: 3 goes to
// common_parameter, while 1 is handled by each builder itself.
ParamDef UnAlterParams[] = {
    {1, "AlterName", 0, "Alter instance/path name to reset", kSet, nullptr, 0x20},
    {3, "StatusLevel", 0, "Degree of annotation", kSet, nullptr, 0x2},
};

std::string value_text(const ceh_id *id, const ip_pvalue &value)
{
    char buffer[64];
    const CircuitVariableServices *services = circuit_variable_services();
    // The type tag picks the union member, so callers pass only integer or real values;
    // ChangeParameter checks this with its numeric flag.
    double number = value.type == SYM_INTEGER ? value.value.i : value.value.r;
    // The result becomes a std::string before the local buffer goes out of scope.
    if (services && services->format_number)
        return services->format_number(id, number, buffer, sizeof buffer);
    // Without a formatter, %g keeps six significant digits: 50.0 prints as 50 and 1234567 as
    // 1.23457e+06.
    std::snprintf(buffer, sizeof buffer, "%g", number);
    return buffer;
}

// Runs with the circuit's message context naming the component.
template <class Body> void in_context(const char *kind, const char *name, Body body)
{
    // The scope object needs a name: an unnamed temporary would be destroyed before body ran.
    StageScope stage(gCircuit, kind, name);
    body();
}

// StatusLevel, and the warning for a parameter neither kind knows; the
// failing parameter's message text or null.
const char *common_parameter(const AnalysisParamView &p, const std::string &component, int *status_level)
{
    double number = 0.0;
    // An unknown id only prints a warning and returns null, so the builder carries on without that
    // parameter.
    if (p.id != 3) {
        PrintErrorMessages(3, nullptr, "    Parameter %s for Alter %s is not currently supported.\n\n",
                           p.name ? p.name : "", component.c_str());
        return nullptr;
    }
    if (!analysis_scalar_number(p.value, &number))
        return "Expected a real number for parameter `%s'.\n";
    *status_level = static_cast<int>(std::lround(number));
    return nullptr;
}

template <class Record> Record *new_record(const char *name)
{
    auto *record = new (std::nothrow) Record();
    if (!record) {
        // The builders have already cleared *error, so running out of memory reaches the caller as
        // a null record with no error text.
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    record->name = name ? name : "";
    // The circuit's verbosity is the default; a StatusLevel parameter read later replaces it.
    record->status_level = gCircuit ? gCircuit->Verbose : 0;
    return record;
}

void unalter_one(Analysis *analysis)
{
    // The descriptor test must come before the cast below, because private_record is an AlterData
    // only for Alter analyses, and the prefix walk in DoUnalter can pass in other kinds.
    if (!analysis || analysis->descriptor != &gAlterParameterDescriptor)
        return;
    auto *record = static_cast<AlterData *>(analysis->private_record);
    // Zero means no old value is held: the Alter has not run, could not read the variable, or was
    // already undone.
    if (!record->saved_type) {
        PrintErrorMessages(3, nullptr, "   Cannot restore `%s' in `%s'.\n", record->variable.c_str(),
                           record->name.c_str());
        return;
    }
    ChangeParameter(record, 1);
    // Clearing the mark lets the next run of the same Alter capture a fresh old value.
    record->saved_type = 0;
}

} // namespace

// Returns a new record that the caller owns, or null. Parameters are taken in list order, so a
// repeated one overrides the earlier; the first bad one discards the record and leaves its message
// in *error.
void *CreateParameterAlterFromViews(const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    auto *record = new_record<AlterData>(name);
    if (!record)
        return nullptr;
    bool have_var = false;
    for (int i = 0; i < count; ++i) {
        const AnalysisParamView &p = params[i];
        const char *pname = p.name ? p.name : "";
        double number = 0.0;
        const char *message = nullptr;
        if (p.id == 1) {
            const char *text = analysis_scalar_string(p.value);
            if (!text)
                message = "Expected a quoted string for parameter `%s'.\n";
            else {
                record->variable = text;
                have_var = true;
            }
        } else if (p.id == 2) {
            if (analysis_scalar_number(p.value, &number)) {
                // Clears whatever an earlier VarValue left behind before the number is stored as a
                // real.
                record->value = {};
                record->value.type = SYM_REAL;
                // A value that reads as a number takes this path first; only a scalar pointer, the
                // new instance, is copied whole below.
                record->value.value.r = number;
            } else if (p.value && p.value->ndims == 0 && p.value->type == SYM_POINTER) {
                record->value = *p.value;
            } else {
                message = "Expected a real number for parameter `%s'.\n";
            }
        } else {
            message = common_parameter(p, record->name, &record->status_level);
        }
        if (message) {
            *error = analysis_param_message(message, pname);
            delete record;
            return nullptr;
        }
    }
    if (!have_var) {
        *error = StringSave("Parameter or expression name not given.");
        delete record;
        return nullptr;
    }
    return record;
}

void *CreateUnAlterFromViews(const char *name, int count, const AnalysisParamView *params, char **error)
{
    *error = nullptr;
    auto *record = new_record<UnalterData>(name);
    if (!record)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        const AnalysisParamView &p = params[i];
        const char *pname = p.name ? p.name : "";
                const char *message = nullptr;
        if (p.id == 1) {
            const char *text = analysis_scalar_string(p.value);
            if (!text)
                message = "Expected a quoted string for parameter `%s'.\n";
            else
                record->alter_name = text;
        } else {
            message = common_parameter(p, record->name, &record->status_level);
        }
        if (message) {
            *error = analysis_param_message(message, pname);
            delete record;
            return nullptr;
        }
    }
    // Catches both a missing AlterName and an empty one.
    if (record->alter_name.empty()) {
        *error = StringSave("Alter analysis name not given.");
        delete record;
        return nullptr;
    }
    return record;
}

void *CreateParameterAlter(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(CreateParameterAlterFromViews, name, count, params, error);
}

void *CreateUnAlter(const char *name, int count, ip_param *params, char **error)
{
    return create_from_params(CreateUnAlterFromViews, name, count, params, error);
}

// With reset 0 this writes record->value and remembers the old value; with reset 1 it writes the
// remembered value back. Failures are only printed, as there is no return value.
void ChangeParameter(AlterData *record, int reset)
{
    const CircuitVariableServices *services = circuit_variable_services();
    // The record's own name is passed along with the variable name. A missing service table also
    // gives a null id, so services can be used freely after the check below.
    ceh_id *id = services && services->resolve ? services->resolve(record->name.c_str(), record->variable.c_str())
                                               : nullptr;
    if (!id) {
        PrintErrorMessages(3, nullptr, "`%s' does not exist.", record->variable.c_str());
        return;
    }
    // The old value must be read before alter overwrites it, and only once. If a variable at 50 is
    // set to 75 by two runs of one Alter, the second run skips this and Unalter still restores 50.
    if (!reset && !record->saved_type && services->get_value(id, &record->saved))
        record->saved_type = record->saved.type ? static_cast<int>(record->saved.type) : static_cast<int>(SYM_REAL);
    const ip_pvalue &value = reset ? record->saved : record->value;
    char name[256] = "";
    services->format_name(id, name, sizeof name);
    // Affects only the wording of the messages; a pointer value is reported as an instance.
    bool numeric = value.ndims == 0 && (value.type == SYM_INTEGER || value.type == SYM_REAL);
    if (!services->alter(id, &value)) {
        if (numeric)
            PrintErrorMessages(3, nullptr, "   Cannot set `%s' to %s.\n", name, value_text(id, value).c_str());
        else
            PrintErrorMessages(3, nullptr, "   Cannot set `%s' to a new %s.\n", name, "instance");
    } else if (record->status_level != 0) {
        status_printf("\n`%s' %s to %s.\n", name, reset ? "reset" : "set",
                      numeric ? value_text(id, value).c_str() : "a new instance");
    }
    if (services->release)
        services->release(id);
}

int DoAlter(Analysis *analysis, ceh_sensitivity_descriptor *, const char *, const char *, int)
{
    auto *record = static_cast<AlterData *>(analysis->private_record);
    int saved_status = record->status_level;
    // Quiet silences only the success line, since errors in ChangeParameter do not look at
    // status_level. The level is put back afterwards so a later run is unaffected.
    if (gCircuit->Quiet)
        record->status_level = 0;
    in_context("Alter", record->name.c_str(), [&] { ChangeParameter(record, 0); });
    record->status_level = saved_status;
    return 0;
}

// Tries AlterName as the name of one analysis first; if none matches, takes it as a path and
// undoes every Alter below it. The result is 3 when the named analysis is of another kind,
// otherwise 0.
int DoUnalter(Analysis *analysis, ceh_sensitivity_descriptor *, const char *, const char *, int)
{
    auto *record = static_cast<UnalterData *>(analysis->private_record);
    int result = 0;
    in_context("Unalter", record->name.c_str(), [&] {
        dq *queue = gCircuit->AnalysisQueue;
        std::string path = record->name;
        // Keeps the path up to and including the last dot: X1.X2.u1 gives X1.X2., and a name
        // without a dot gives an empty parent. AlterName a1 then matches either a1 or X1.X2.a1.
        std::string parent = path.find('.') == std::string::npos ? "" : path.substr(0, path.rfind('.') + 1);
        Analysis *named = nullptr;
        for (dq_node *node = queue ? queue->head : nullptr; node; node = node->next) {
            auto *a = static_cast<Analysis *>(node->item);
            if (a && a->name && (record->alter_name == a->name || parent + record->alter_name == a->name))
                named = a;
        }
        if (named) {
            if (named->descriptor != &gAlterParameterDescriptor) {
                PrintErrorMessages(3, nullptr, "`%s' is not an Alter analysis.", record->alter_name.c_str());
                result = 3;
                // Leaves only the lambda; result is captured by reference and carries the status
                // out.
                return;
            }
            unalter_one(named);
            return;
        }
        char *prefix = StripPrefixes(path.c_str(), record->alter_name.c_str());
        // The text is copied into the record before the C string is freed on the next line.
        record->alter_name = prefix ? prefix : record->alter_name;
        qcl_free(prefix);
        // The trailing dot limits the match to whole path components: x1. matches x1.a1 but not
        // x10.a1.
        std::string below = record->alter_name + ".";
        for (dq_node *node = queue ? queue->head : nullptr; node; node = node->next) {
            auto *a = static_cast<Analysis *>(node->item);
            if (a && a->name && std::strncmp(a->name, below.c_str(), below.size()) == 0)
                unalter_one(a);
        }
    });
    return result;
}

// Pairs with the new in new_record; the typed pointer is needed so that the record's destructor
// runs.
void FreeAlter(AlterData *record) { delete record; }
void FreeUnalter(UnalterData *record) { delete record; }

// The address of this object also serves as the kind test in unalter_one and DoUnalter, so every
// Alter analysis must point to this very descriptor, not a copy.
AnalysisDescriptor gAlterParameterDescriptor = {
    "Alter", "Alter an instance parameter", 3, AlterParams, nullptr, nullptr, 0x8100, DoAlter, CreateParameterAlter,
    nullptr, [](void *record) { FreeAlter(static_cast<AlterData *>(record)); },
};
AnalysisDescriptor gUnAlterParameterDescriptor = {
    "Unalter", "Undo a previous alter", 2, UnAlterParams, nullptr, nullptr, 0x8700, DoUnalter, CreateUnAlter, nullptr,
    [](void *record) { FreeUnalter(static_cast<UnalterData *>(record)); },
};
