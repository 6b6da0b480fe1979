// The shared reader of ranged analysis numbers: one value check, one message
// in every analysis kind's create entry.
#pragma once
#include <span>

#include "admin/param_fields.h"
#include "analyses/analyses.h"

// The range an analysis parameter's number must fall in. The create entries
// read every ranged number through read_analysis_number, so that one value
// check gives one message everywhere.
enum class AnalysisRange { Any, Positive, NotNegative, AboveOne, AtLeastOne, OpenUnit };
// The message formats of the value checks, each with one %s for the name.
extern const char *const kAnalysisExpectReal;
extern const char *const kAnalysisPositive;
extern const char *const kAnalysisNotNegative;
// A scalar integer or real checked against `range`: null with *out set, or
// the format of the failed check (not a number first, then the range), with
// *out left as it was.
const char *read_analysis_number(const ip_pvalue *value, AnalysisRange range, double *out);

// What an analysis's own reading of one assignment did: `taken` false leaves
// it to the rows; otherwise `message` is null or the format of its refusal.
struct OwnParam {
    bool taken = false;
    const char *message = nullptr;
};
inline OwnParam own_param(const char *message = nullptr) { return {true, message}; }
inline constexpr OwnParam kRowParam{};

// The create entries' one loop over their assignments, in order: own(p)
// first, for what no row describes; then the row of p.id (assign_field). An
// id without a row goes to unknown(p). A refused assignment goes to
// refused(p, format), which says whether the reading goes on. False when it
// stopped.
template <typename Own, typename Unknown, typename Refused>
bool assign_analysis_params(fields::FieldRows rows, void *record, std::span<const AnalysisParamView> params, Own own,
                            Unknown unknown, Refused refused)
{
    for (const AnalysisParamView &p : params) {
        OwnParam mine = own(p);
        const char *message = mine.message;
        if (!mine.taken) {
            const fields::ParamField *row = fields::find_field(rows, p.id);
            if (!row) {
                unknown(p);
                continue;
            }
            message = fields::assign_field(*row, record, p.value);
        }
        if (message && !refused(p, message))
            return false;
    }
    return true;
}

// A change of one parameter of an analysis record after creation, through
// its row: 0 with the row's recompute bits in *recompute, or 5 for a
// parameter the table does not mark modifiable, one without a row, or a
// value of the wrong shape or failing the row's check (nothing is stored
// then). A stored value marks the parameter given.
int modify_analysis_param(std::span<const ParamDef> table, fields::FieldRows rows, void *record, int id,
                          const ip_pvalue *value, unsigned *recompute = nullptr);
// A query of one parameter through its row: true with *result filled (a
// temperature in Celsius) for a parameter the table marks readable and a row
// holds; false, *result untouched, for any other.
bool query_analysis_param(std::span<const ParamDef> table, fields::FieldRows rows, const void *record, int id,
                          ip_pvalue *result);
