#include "utils/table_extrapolation.h"

namespace {
bool raised = false;
} // namespace

void raise_table_extrapolation() { raised = true; }
void clear_table_extrapolation() { raised = false; }
bool table_extrapolation_raised() { return raised; }
void reinit_table_extrapolation() { raised = false; }
