// The entry points of the measurement-expression layer that the run control,
// the analyses and the output call: they hand each step of the run to the
// installed evaluator, and keep the analyses' name definitions so that the
// layer can ask for them when it reads solutions.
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
KsleEngine engine{};

} // namespace

void ksle_install_engine(const KsleEngine &installed)
{
    engine = installed;
    out_set_sweep_calls({ksle_push_sweep, ksle_pop_sweep, ksle_copy_solution_vector});
}

void ksle_push_sweep(sweep *head)
{
    if (engine.sweep_opened)
        engine.sweep_opened(head);
}

void ksle_pop_sweep(sweep *head)
{
    if (engine.sweep_closing)
        engine.sweep_closing(head);
}

void ksle_copy_solution_vector(sweep *head, void *const *solution)
{
    if (engine.point_written)
        engine.point_written(head, solution);
}

KsleEngine ksle_installed_engine() { return engine; }

ExpressionManager *ksle_manager_create()
{
    if (engine.run_started)
        engine.run_started();
    return static_cast<ExpressionManager *>(MMalloc(1));
}

void ksle_cleanup(ExpressionManager *manager)
{
    if (manager && engine.run_ended)
        engine.run_ended();
    MMfree(manager);
}

void ksle_setup_vocab() {}

void ksle_set_sim_data(const char *name, int, void **)
{
    if (engine.analysis_started)
        engine.analysis_started(name);
}

void ksle_pop_sim_data(void **)
{
    if (engine.analysis_finished)
        engine.analysis_finished();
}
void ksle_resolve_expressions(sweep *) {}

void ksle_save_expressions()
{
    if (engine.save)
        engine.save();
}

void ksle_process_top_expressions()
{
    if (engine.run_finished)
        engine.run_finished();
}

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
