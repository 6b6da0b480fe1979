// Temporary stand-in for the expression layer: a manager with no expressions.
#include "newoutput/newoutput.h"
#include "utils/utils.h"

ExpressionManager *ksle_manager_create() { return static_cast<ExpressionManager *>(MMalloc(1)); }
void ksle_cleanup(ExpressionManager *manager) { MMfree(manager); }
void ksle_setup_vocab() {}
void ksle_set_sim_data(const char *, int, void **) {}
void ksle_pop_sim_data(void **) {}
void ksle_resolve_expressions(sweep *) {}
void ksle_save_expressions() {}
void ksle_process_top_expressions() {}
