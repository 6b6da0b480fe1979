// The built-in help of -h: the device and analysis kinds from the registry,
// one kind's terminals and parameters, and the functions, variables and
// expressions of netlist expressions, all read from the live tables.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "admin/help.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/records.h"
#include "utils/utils.h"


namespace {

const char *const kLegend =
    "\nParameters:\n    name (units)        attributes  description\n\nAttributes:\n    field 1: settable.\n"
    "        s = settable.\n        S = settable and required.\n    field 2: modifiable.\n        m = modifiable.\n"
    "    field 3: optimizable.\n        o = optimizable.\n    field 4: readable.\n        r = readable.\n"
    "    field 5: type.\n        b = boolean.\n        i = integer.\n        r = real number.\n"
    "        c = complex number.\n        d = device instance.\n        s = character string.\n";

// The pager: "more" when it can be started on a terminal, else standard output.
struct Pager {
    FILE *stream = stdout;
    bool piped = false;
    Pager()
    {
        status_fflush(stdout);
        if (isatty(fileno(stdout))) {
            if (FILE *pipe = popen("more", "w")) {
                stream = pipe;
                piped = true;
            }
        }
    }
    ~Pager()
    {
        std::fflush(stream);
        if (piped)
            pclose(stream);
    }
};

// A topic names a kind when it equals its name, ignoring case.
bool names_kind(const char *topic, const char *name) { return name && strcasecmp(topic, name) == 0; }

std::string attribute_code(const ParamDef *p)
{
    std::string code;
    bool settable = p->attributes & 0x1;
    bool modifiable = p->attributes & 0x2;
    code += settable ? ((p->attributes & 0x8) ? 'S' : 's') : '-';
    code += modifiable ? 'm' : '-';
    code += modifiable && (p->type & (0x4 | 0x8)) ? 'o' : '-';
    code += (p->attributes & 0x4) ? 'r' : '-';
    char type = '-';
    if (p->type & 0x10)
        type = 'd';
    else if (p->type & 0x20)
        type = 's';
    else if (p->type & 0x8)
        type = 'c';
    else if (p->type & 0x4)
        type = 'r';
    else if (p->type & 0x2)
        type = 'i';
    else if (p->type & 0x1)
        type = 'b';
    code += type;
    return code;
}

void ensure_parser();

// The names the engine makes up for unnamed entries: "__" and a number. The
// built-ins `__s', `__y' and `__z' are listed.
bool is_internal_sym_name(const char *name)
{
    return name && name[0] == '_' && name[1] == '_' && name[2] >= '0' && name[2] <= '9';
}

// The synopsis suffix of a kind: a plain device takes parameters and says
// so; a family that installed its own suffix describes its kinds.
void (*gKindHelpSuffix)(FILE *out, const DeviceDescriptor *kind) = nullptr;

void OutputTimeDomainModelHelp(FILE *out, const DeviceDescriptor *d)
{
    if (gKindHelpSuffix)
        gKindHelpSuffix(out, d);
    else
        std::fprintf(out, " <parameter=value> ... ; (device)");
}

void print_device(FILE *out, const DeviceDescriptor *d, bool all)
{
    if (!device_kind_available(d)) {
        std::fprintf(out, "%s.\n\n`%s' is not available in this build.\n", d->description ? d->description : "",
                     d->name);
        if (all)
            std::fprintf(out, "\n\n");
        return;
    }
    std::fprintf(out, "%s.\n\n%s [:Name]", d->description ? d->description : "",
                 d->modelParamCount > 0 ? "ModelName" : d->name);
    int terminals = d->terminalCount < 0 ? -d->terminalCount : d->terminalCount;
    for (int i = 0; i < terminals; ++i)
        std::fprintf(out, " %s", d->terminalNames && d->terminalNames[i] ? d->terminalNames[i] : "");
    if (d->terminalCount < 0)
        std::fprintf(out, " ...");
    OutputTimeDomainModelHelp(out, d);
    if (d->instanceParamCount > 0) {
        std::fprintf(out, "\nParameters:\n");
        for (int i = 0; i < d->instanceParamCount; ++i)
            PrintParamDescrpt(out, &d->instanceParams[i]);
    } else {
        std::fprintf(out, "\n");
    }
    if (d->modelParamCount > 0) {
        std::fprintf(out, "\nmodel ModelName %s <parameter=value> ...\nmodel Parameters:\n", d->name);
        for (int i = 0; i < d->modelParamCount; ++i)
            PrintParamDescrpt(out, &d->modelParams[i]);
    }
    if (all)
        std::fprintf(out, "\n\n");
}

void print_analysis(FILE *out, const AnalysisDescriptor *d, bool all)
{
    std::fprintf(out, "%s.\n\n%s [:Name]", d->description ? d->description : "", d->name);
    if (d->paramCount > 0) {
        std::fprintf(out, " <parameter=value> ...\nParameters:\n");
        for (int i = 0; i < d->paramCount; ++i)
            PrintParamDescrpt(out, &d->params[i]);
    } else {
        std::fprintf(out, "\n");
    }
    if (all)
        std::fprintf(out, "\n\n");
}

void function_help(FILE *out, const sym_entry *entry)
{
    std::string text = std::string(entry->name) + "(";
    int required = entry->argument_count;
    int optional = entry->optional_count;
    if (required == -1) {
        text += "...";
        required = 0;
    }
    const char **names = entry->descriptor ? entry->descriptor->argument_names : nullptr;
    for (int i = 0; i < required + optional; ++i) {
        if (i > 0)
            text += ", ";
        if (i == required && optional > 0)
            text += i == 0 ? " [" : "[";
        text += names && names[i] ? std::string(names[i]) : std::string(1, static_cast<char>('a' + i));
    }
    if (optional > 0)
        text += "] ";
    text += ")";
    std::fprintf(out, "  %s", text.c_str());
    if (entry->descriptor && entry->descriptor->description)
        std::fprintf(out, " -- %s", entry->descriptor->description);
    std::fprintf(out, "\n");
}

struct Row {
    std::string name;
    std::string value;
    const char *description;
};

void print_rows(FILE *out, const std::vector<Row> &rows)
{
    size_t nameWidth = 0, valueWidth = 0;
    for (const Row &r : rows) {
        nameWidth = std::max(nameWidth, r.name.size());
        valueWidth = std::max(valueWidth, r.value.size());
    }
    for (const Row &r : rows) {
        std::fprintf(out, "  %*s%-*s", static_cast<int>(nameWidth), r.name.c_str(), static_cast<int>(valueWidth),
                     r.value.c_str());
        if (r.description)
            std::fprintf(out, " -- %s", r.description);
        std::fprintf(out, "\n");
    }
}

std::string format_variable(double value, const char *unit)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " = %g", value);
    return std::string(buffer) + (unit ? std::string(" ") + unit : "");
}

std::string format_expr(const char *text, const char *unit)
{
    return std::string(" = ") + text + (unit ? std::string(" ") + unit : "");
}

bool keyword_help(FILE *out, const char *topic)
{
    if (std::strcmp(topic, "help") == 0) {
        status_printf("%s", kLegend);
        return true;
    }
    if (std::strcmp(topic, "functions") == 0) {
        functions_help(out);
        return true;
    }
    if (std::strcmp(topic, "variables") == 0) {
        variables_help(out);
        return true;
    }
    if (std::strcmp(topic, "expressions") == 0) {
        expressions_help(out);
        return true;
    }
    return false;
}

} // namespace

void PrintParamDescrpt(FILE *out, const ParamDef *p)
{
    const char *suffix = (p->type & 0x100) ? "[,,]" : (p->type & 0x80) ? "[,]" : (p->type & 0x40) ? "[]" : " ";
    char column[256];
    if (p->unit)
        std::snprintf(column, sizeof column, "%s%s (%s)", p->name, suffix, p->unit);
    else
        std::snprintf(column, sizeof column, "%s%s", p->name, suffix);
    std::string code = attribute_code(p);
    if (p->description)
        std::fprintf(out, "    %-16s %s %s.\n", column, code.c_str(), p->description);
    else
        std::fprintf(out, "    %-16s %s\n", column, code.c_str());
}

void functions_help(FILE *out)
{
    ensure_parser();
    if (!gSym || !gSym->root)
        return;
    std::vector<const sym_entry *> entries;
    for (const sym_entry *e = gSym->root->entries; e; e = e->next)
        if (e->kind == SYM_KIND_FUNCTION && !is_internal_sym_name(e->name))
            entries.push_back(e);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        function_help(out, *e);
}

namespace {
// The built-in tables are filled when the parser starts.
void ensure_parser()
{
    if (!gSym || !gSym->call_stack)
        ip_init();
}
} // namespace

void variables_help(FILE *out)
{
    ensure_parser();
    std::vector<Row> rows;
    for (int i = 0; i < ceh_n_builtin_variables; ++i) {
        const ceh_builtin_variable &v = ceh_builtin_variables[i];
        if (v.name)
            rows.push_back({v.name, format_variable(v.value, v.unit), v.description});
    }
    print_rows(out, rows);
}

void expressions_help(FILE *out)
{
    ensure_parser();
    std::vector<Row> rows;
    for (int i = 0; i < ceh_n_builtin_expressions; ++i) {
        const ceh_builtin_expression &e = ceh_builtin_expressions[i];
        rows.push_back({e.name, format_expr(e.definition, e.unit), e.description});
    }
    print_rows(out, rows);
}

int HelpTopic(const char *topic)
{
    Pager pager;
    FILE *out = pager.stream;
    status_printf("\n");
    status_fflush(stdout);
    bool all = std::strcmp(topic, "all") == 0;
    bool printed = false;
    const char *last = topic;
    for (int i = 0; i < gDeviceCount; ++i) {
        const DeviceDescriptor *d = gDeviceDescriptor[i];
        if (!d || !d->name || !*d->name || !(all || names_kind(topic, d->name)))
            continue;
        print_device(out, d, all);
        printed = true;
        last = d->name;
    }
    for (int i = 0; i < gAnalysisTypeCount; ++i) {
        const AnalysisDescriptor *d = gAnalysisDescriptor[i];
        if (!d || !d->name || !(all || names_kind(topic, d->name)))
            continue;
        print_analysis(out, d, all);
        printed = true;
        last = d->name;
    }
    std::fflush(out);
    if (keyword_help(out, all ? last : topic))
        printed = true;
    if (!printed)
        status_printf("%s: no such device or analysis.\n", topic);
    return printed ? 1 : 0;
}

void Help(const char *topic)
{
    bool printed = topic && *topic && HelpTopic(topic);
    {
        Pager pager;
        FILE *out = pager.stream;
        if (!printed) {
            std::fprintf(out, "\nAvailable devices and analyses:\n");
            std::fprintf(out, "Devices:                Control:\n");
            std::vector<const char *> devices;
            for (int i = 0; i < gDeviceCount; ++i)
                if (gDeviceDescriptor[i] && gDeviceDescriptor[i]->name && *gDeviceDescriptor[i]->name)
                    devices.push_back(gDeviceDescriptor[i]->name);
            std::vector<const char *> analyses;
            for (int i = 0; i < gAnalysisTypeCount; ++i)
                if (gAnalysisDescriptor[i] && gAnalysisDescriptor[i]->name)
                    analyses.push_back(gAnalysisDescriptor[i]->name);
            size_t rows = std::max(devices.size(), analyses.size());
            for (size_t i = 0; i < rows; ++i) {
                if (i < devices.size())
                    std::fprintf(out, "%-24s", devices[i]);
                else
                    std::fprintf(out, "%24s", "");
                if (i < analyses.size())
                    std::fprintf(out, "%-24s\n", analyses[i]);
                else
                    std::fprintf(out, "\n");
            }
        }
        std::fprintf(out, "\n");
    }
    std::exit(0);
}

void set_kind_help_suffix(void (*suffix)(FILE *out, const DeviceDescriptor *kind)) { gKindHelpSuffix = suffix; }
