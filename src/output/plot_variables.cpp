// Plot variables: when a plot opens, its sweep variables and the values of its
// solution slots are declared in the rawfile with their style texts.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "output/output_stack.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

const char *const kMixOperationWords[] = {"none", "neg", "conj"};

const char *mix_word(int index) { return index >= 0 && index < 3 ? kMixOperationWords[index] : "none"; }

// The rawfile spelling of a few standard result names.
std::string saved_name(const char *name)
{
    std::string text = name ? name : "";
    if (text.compare(0, 6, "PORTZ[") == 0)
        return "PortZ[" + text.substr(6);
    if (!qcl_strcasecmp(text.c_str(), "sopt"))
        return "Sopt";
    if (!qcl_strcasecmp(text.c_str(), "nfmin"))
        return "NFmin";
    if (!qcl_strcasecmp(text.c_str(), "rn"))
        return "Rn";
    return text;
}

int raw_type_of_sweep_variable(const char *name)
{
    if (!name)
        return 0;
    if (!std::strcmp(name, "time"))
        return 1;
    if (!std::strcmp(name, "freq"))
        return 2;
    return 0;
}

} // namespace

const char *type_kwd(int flags)
{
    if (flags & kOutInteger)
        return "int";
    if (flags & kOutReal)
        return "real";
    if (flags & kOutComplex)
        return "complex";
    if (flags & kOutString)
        return "string";
    if (flags & kOutByte16)
        return "byte16";
    return "none";
}

char *get_variable_style_string(char *text, const char *leading, const char *kind, int independent, int mixer,
                                int mixOperation, int askOperation, int rawType)
{
    char addition[64] = "";
    if (mixer >= 0)
        std::snprintf(addition, sizeof addition, " mix=%d", mixer);
    else if (mixOperation > 0 || askOperation)
        std::snprintf(addition, sizeof addition, " mixop=%s", mix_word(mixOperation));
    bool lead = leading && *leading;
    std::sprintf(text, "%s%stype=%s indep=%s%s", lead ? leading : "", lead ? " " : "", kind,
                 independent ? "yes" : "no", addition);
    if (rawType == 13)
        std::strcat(text, " opt_var=yes");
    return text;
}

int declare_output_variable(int rename, const char *name, int rawType, int index, const char *style, wrd_file *w)
{
    std::string written = rename ? saved_name(name) : std::string(name ? name : "");
    return wrd_output(written.c_str(), rawType, index, style, w);
}

int begin_inner_sweep(int handle, sweep *head, const int *outputKinds)
{
    out_sweep *inner = head->sweep_parameters;
    int sum = 0;
    bool complex_point = false;
    bool kinds_kept = false;
    for (int slot = 0; slot < head->slot_count; ++slot) {
        const out_solution_descriptor &d = head->slots[slot];
        if (d.count == 0)
            continue;
        sum += d.count;
        complex_point |= (d.flags & kOutComplex) != 0;
        if (d.raw_type == 12 && !kinds_kept) {
            kinds_kept = true;
            head->output_kinds = static_cast<int *>(MMcalloc(d.count, sizeof(int)));
            if (!head->output_kinds) {
                PrintErrorMessages(9, nullptr, nullptr);
                return 0;
            }
            head->output_kind_count = d.count;
            for (int j = 0; j < d.count; ++j)
                head->output_kinds[j] = outputKinds ? outputKinds[j] : 0;
        }
    }
    head->values_per_point = sum;
    head->point_complex = complex_point;

    wrd_file *w = head->aux_writer ? head->aux_writer : out_handle_rawfile(handle);
    bool nutmeg = out_handle_nutmeg(handle);
    if (sum > 0 && w) {
        bool has_variable = inner && inner->has_indep_variable;
        bool harmindex = has_variable && !nutmeg && inner->needs_indep_variable && !inner->independent;
        int variables = sum + (has_variable ? 1 + (harmindex ? 1 : 0) + inner->mixer_count : 0);
        std::vector<out_sweep *> outer;
        for (out_sweep *o = inner ? inner->next : nullptr; o; o = o->next)
            outer.insert(outer.begin(), o);
        if (wrd_init(inner ? inner->title : "", variables, complex_point ? kRawComplex : kRawReal,
                     static_cast<int>(outer.size()), w) != 0)
            return 0;
        for (out_sweep *o : outer) {
            int width = o->values_complex ? 2 : 1;
            double zero[2] = {0.0, 0.0};
            const double *last = o->value_count ? o->values + (o->value_count - 1) * width : zero;
            if (wrd_sweep_variable(o->variable_name ? o->variable_name : "", o->values_complex ? kRawSweepComplex : 0,
                                   last, w) != 0)
                return 0;
        }
        char style[256];
        if (has_variable) {
            const char *name = inner->variable_name;
            if (harmindex)
                declare_output_variable(0, "harmindex", 0, 0,
                                        get_variable_style_string(style, nullptr, "real", 1, -1, -1, 0, 0), w);
            const char *variable_style = nullptr;
            if (!nutmeg) {
                bool frequency = !std::strcmp(name, "freq");
                variable_style = get_variable_style_string(style, nullptr, "real", inner->independent, -1,
                                                           frequency ? 1 : -1, 0, 0);
            }
            declare_output_variable(0, name, raw_type_of_sweep_variable(name), 0, variable_style, w);
            for (int i = 1; i <= inner->mixer_count; ++i) {
                char mix_name[32];
                std::snprintf(mix_name, sizeof mix_name, "mix_%d", i);
                const char *mix_style =
                    nutmeg ? "" : get_variable_style_string(style, nullptr, "int", inner->independent, i, -1, 0, 0);
                declare_output_variable(0, mix_name, 0, i - 1, mix_style, w);
            }
        }
        for (int slot = 0; slot < head->slot_count; ++slot) {
            const out_solution_descriptor &d = head->slots[slot];
            for (int j = 0; j < d.count; ++j) {
                std::string value_style;
                if (nutmeg) {
                    std::snprintf(style, sizeof style, "plot=%d grid=%d", d.plot, d.grid);
                    value_style = style;
                } else {
                    bool per_value = outputKinds && (d.raw_type == 12 || d.raw_type == 13);
                    const char *kind = type_kwd(d.flags);
                    if (per_value) {
                        int value_kind = j < head->output_kind_count ? head->output_kinds[j] : 0;
                        kind = value_kind == 1 ? "real" : value_kind == 2 ? "complex" : "none";
                    }
                    value_style = get_variable_style_string(style, nullptr, kind, 0, -1, d.mix_operation, per_value,
                                                            d.raw_type);
                    if (d.attributes && d.attributes[j])
                        value_style += std::string(" ") + d.attributes[j];
                }
                if (declare_output_variable(1, d.names[j], d.raw_type, d.indices[j], value_style.c_str(), w) != 0)
                    return 0;
            }
        }
    }
    head->inner_sweep_open = 1;
    return 1;
}
