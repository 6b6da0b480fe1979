// State shared by the hierarchy's files inside the parser folder.
#pragma once
#include <deque>
#include <string>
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
};
extern HierarchyState state;

std::vector<ceh_id *> *dependants_of(sym_entry *entry, bool create);
ceh_id *new_id();
std::string directory_path(sym_directory *directory);
sym_entry *define_from_tree(sym_directory *directory, const char *name, const expr_node *tree);

} // namespace ceh

// Binds the circuit's time, frequency and temperature ids to their variables.
void ceh_bind_circuit_ids();
