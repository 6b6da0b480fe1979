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
