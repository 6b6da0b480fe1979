// Temporary stand-in for the expression layer: a manager with no expressions,
// which keeps the analyses' name definitions so that the layer can ask for
// them once it reads solutions.
#include <vector>

#include "newoutput/newoutput.h"
#include "output/output.h"
#include "utils/utils.h"

namespace {

struct SolutionDefinition {
    sweep *head;
    void (*define)(void *);
    void *data;
};

std::vector<SolutionDefinition> definitions;

} // namespace

ExpressionManager *ksle_manager_create() { return static_cast<ExpressionManager *>(MMalloc(1)); }
void ksle_cleanup(ExpressionManager *manager) { MMfree(manager); }
void ksle_setup_vocab() {}
void ksle_set_sim_data(const char *, int, void **) {}
void ksle_pop_sim_data(void **) {}
void ksle_resolve_expressions(sweep *) {}
void ksle_save_expressions() {}
void ksle_process_top_expressions() {}

int ksle_define_solution(sweep *head, void (*define)(void *), void *data)
{
    if (!head)
        head = out_sweep_head();
    if (!head || !head->current_sweep_name || !define)
        return 0;
    // A head written again (the next run of an analysis) keeps only its
    // latest definition.
    for (SolutionDefinition &known : definitions)
        if (known.head == head) {
            known = {head, define, data};
            return 1;
        }
    definitions.push_back({head, define, data});
    return 1;
}

int ksle_define_solution_names(sweep *head)
{
    if (!head)
        head = out_sweep_head();
    for (const SolutionDefinition &known : definitions)
        if (known.head == head) {
            known.define(known.data);
            return 1;
        }
    return 0;
}

void ksle_forget_solution(sweep *head)
{
    if (!head)
        head = out_sweep_head();
    std::erase_if(definitions, [head](const SolutionDefinition &known) { return known.head == head; });
}

void reinit_newoutput() { definitions.clear(); }
