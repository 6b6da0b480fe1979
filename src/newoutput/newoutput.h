// The expression layer between simulation output and the extension language:
// measurement expressions attached to analyses and the top level.
#pragma once

struct ExpressionManager;
struct sweep;

ExpressionManager *ksle_manager_create();
void ksle_cleanup(ExpressionManager *manager);
void ksle_setup_vocab();
void ksle_set_sim_data(const char *name, int hasOutput, void **slot);
void ksle_pop_sim_data(void **slot);
void ksle_resolve_expressions(sweep *head);
void ksle_save_expressions();
void ksle_process_top_expressions();

// Registers how the names of a solution are defined for measurement
// expressions: `define` is called with `data` whenever the layer needs them.
// A null head means the output's present one. 1 when registered; 0 when no
// named output sweep is open or no callback is given.
int ksle_define_solution(sweep *head, void (*define)(void *), void *data);
// Runs the callback registered for `head` (null: the present one); 1 when
// one ran.
int ksle_define_solution_names(sweep *head);
// Drops the registration of a head about to close (null: the present one).
void ksle_forget_solution(sweep *head);
void reinit_newoutput();

// The output layer's calls as it writes the main head: a sweep opened on it,
// a sweep about to close, and one point written. Each goes to the installed
// evaluator, whose solution caches follow the points as they are written.
void ksle_push_sweep(sweep *head);
void ksle_pop_sweep(sweep *head);
void ksle_copy_solution_vector(sweep *head, void *const *solution);

// The evaluator of measurement expressions, which needs the extension
// language and the dataset expression layer above this one: they install it
// at start-up. Until then the entries above keep no expressions. Installing
// one also routes the output layer's sweeps and points to it.
struct KsleEngine {
    void (*run_started)();               // a new circuit: no expressions, numbering from 0
    void (*run_ended)();                 // the circuit is released
    void (*analysis_started)(const char *name);
    void (*analysis_finished)();          // its results are written
    void (*save)();                       // the expressions bound to it are saved
    void (*run_finished)();               // all analyses ran: top-level expressions, unresolved names
    void (*sweep_opened)(sweep *head);    // the output layer's points, as written
    void (*sweep_closing)(sweep *head);
    void (*point_written)(sweep *head, void *const *solution);
};
void ksle_install_engine(const KsleEngine &engine);
// The evaluator installed now (a caller that wraps a step calls this one's).
KsleEngine ksle_installed_engine();
