// Reading analysis parameters: the value checks and message texts every
// analysis kind's create entry shares.
#include <cstdio>
#include <cstring>
#include <vector>

#include "analyses/analyses.h"
#include "analyses/analysis_params.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/param_words.h"
#include "utils/utils.h"

// Gives the analysis kinds' create entries common value checks and refusal texts, and gives later
// changes and queries a common path through the field rows. create_from_params turns parser
// records into views for a create entry, which reads values through the scalar checks. A check
// that refuses returns null, false or a format with one %s, and analysis_param_message puts the
// parameter's name into such a format.
char *analysis_param_message(const char *text, const char *name)
{
    // The name takes the place of the %s, so both lengths plus 10 hold the text and its
    // terminator.
    size_t size = std::strlen(name) + std::strlen(text) + 10;
    char *buffer = static_cast<char *>(qcl_malloc(size));
    if (!buffer) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory.\n");
        return nullptr;
    }
    std::snprintf(buffer, size, text, name);
    return buffer;
}

bool analysis_scalar_number(const ip_pvalue *value, double *out)
{
    if (!value || value->ndims != 0)
        return false;
    if (value->type == SYM_INTEGER)
        *out = value->value.i;
    else if (value->type == SYM_REAL)
        *out = value->value.r;
    else
        return false;
    return true;
}

const char *const kAnalysisExpectReal = "Expected a real number for parameter `%s'.\n";
const char *const kAnalysisPositive = "Value of `%s' should be positive.\n";
const char *const kAnalysisNotNegative = "Value of `%s' should not be negative.\n";

const char *read_analysis_number(const ip_pvalue *value, AnalysisRange range, double *out)
{
    using fields::FieldCheck;
    // Indexed by the AnalysisRange value, so the order must follow that enum: AboveOne is 3 and
    // picks the fourth entry.
    static constexpr FieldCheck kChecks[] = {FieldCheck::None,     FieldCheck::Positive,   FieldCheck::NonNegative,
                                             FieldCheck::AboveOne, FieldCheck::AtLeastOne, FieldCheck::OpenUnit};
    // Offset 0 makes out itself the place assign_field writes to.
    const fields::ParamField row{
        .id = 0, .type = fields::FieldType::Real, .offset = 0, .given = {}, .check = kChecks[static_cast<int>(range)]};
    return fields::assign_field(row, out, value);
}

const char *analysis_scalar_string(const ip_pvalue *value)
{
    if (!value || value->type != SYM_CHARACTER || value->ndims != 1)
        return nullptr;
    return static_cast<const char *>(value->value.array);
}

void *create_from_params(AnalysisViewCreate create, const char *name, int count, ip_param *params, char **error)
{
    std::vector<AnalysisParamView> views(count > 0 ? count : 0);
    // A record that cannot be read still fills its slot, with id 0, so the views keep the
    // positions of the parser's records.
    for (int i = 0; i < count; ++i)
        if (!read_analysis_param(params, i, &views[i]))
            views[i] = {0, "", nullptr, 0};
    return create(name, count, views.data(), error);
}

namespace {

int param_attributes(std::span<const ParamDef> table, int id)
{
    for (const ParamDef &p : table)
        if (p.id == id)
            return p.attributes;
    return 0;
}

} // namespace

int modify_analysis_param(std::span<const ParamDef> table, fields::FieldRows rows, void *record, int id,
                          const ip_pvalue *value, unsigned *recompute)
{
    const fields::ParamField *row = fields::find_field(rows, id);
    // The assignment comes last because it stores the value; a missing row or modifiable mark has
    // to refuse before that.
    if (!row || !(param_attributes(table, id) & kParamModifiable) || fields::assign_field(*row, record, value))
        return kRefused;
    if (recompute)
        *recompute = row->recompute;
    return 0;
}

bool query_analysis_param(std::span<const ParamDef> table, fields::FieldRows rows, const void *record, int id,
                          ip_pvalue *result)
{
    if (!(param_attributes(table, id) & kParamReadable))
        return false;
    // Filled locally so that a failed query cannot leave a half-written result with the caller.
    ip_pvalue answer{};
    if (fields::query_field(rows, record, id, &answer) != 0)
        return false;
    *result = answer;
    return true;
}
