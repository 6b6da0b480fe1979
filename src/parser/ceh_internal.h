// State shared by the hierarchy's files inside the parser folder.
#pragma once
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "parser/hierarchy.h"

struct expr_node;

namespace ceh {

struct CallListHolder {
    ceh_call_list list;
    std::vector<sym_directory *> calls;
};

// Everything the hierarchy allocates lives here, with stable addresses, from
// ceh_initialize to ceh_uninitialize.
struct HierarchyState {
    std::deque<ceh_id> ids;
    std::deque<dir_info> tags;
    std::deque<std::vector<ceh_id *>> queues;
    std::deque<CallListHolder> call_lists;
    std::vector<ceh_id *> pending;  // parameter ids of the device being entered
    std::vector<sym_entry *> loaded; // expressions loaded by the present call
    // Expressions whose evaluation failed with a report of its own, printed
    // where it happened; the check for unresolved references does not name
    // them again.
    std::unordered_set<const sym_entry *> reported;
};
extern HierarchyState state;

std::vector<ceh_id *> *dependants_of(sym_entry *entry, bool create);
ceh_id *new_id();
std::string directory_path(sym_directory *directory);
sym_entry *define_from_tree(sym_directory *directory, const char *name, const expr_node *tree);

// Loading modes of parameter assignments, as the range records note them.
constexpr int kSubcircuitMode = 0;
constexpr int kInstanceMode = 1;
constexpr int kModelMode = 2;
// A parameter assignment written with ranges: `entry` is the variable or
// expression the assignment's value became, named after the parameter in the
// directory of its call, device or model. Its ranges become range records
// and, when it is a variable, it can be altered by the optimiser.
void encode_parameter_ranges(const ip_exprdef *written, sym_entry *entry, const ip_param *param, int mode);

} // namespace ceh

struct FlatParam;
struct ParamDef;
// An infinite or undefined number in a value handed to a kind would spread
// into every result (a resistance of 1e400 is an open circuit, NaN ends as a
// singular matrix): the text "Value of `name[i,j]' should be a finite
// number.\n" for the first parameter holding one (every element of an array
// is looked at), empty when all are finite.
std::string non_finite_parameter(const FlatParam *params, int count);
std::string non_finite_value(const char *name, const int *indices, int index_count, const ip_pvalue *value);
// Appends one parameter entry per assigned cell of a data-access row that
// names an entry of `table` not marked in `given`; 0 on exhausted memory.
int AddDAC_Params(std::vector<FlatParam> *list, const void *record, const ParamDef *table, int tableCount,
                  const unsigned char *given);
// The data-access record a value points at, or null.
const void *ceh_access_record(const ip_pvalue *value);
// The AllParams record of an instance or model, or null.
dac_ref *ceh_find_dac_ref(const void *record);

// Binds the circuit's time, frequency and temperature ids to their variables.
void ceh_bind_circuit_ids();
