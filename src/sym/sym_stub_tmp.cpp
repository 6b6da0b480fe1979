/*
 * Does no simplification or derivative bookkeeping: trees come back unchanged and adding returns
 * 0.
 */
#include "sym/sym_internal.h"
sym_tree *_SYM_simplify_tree(sym_tree *tree, sym_entry *) { return tree; }
int _SYM_add_derivative(sym_derivative_record **, sym_entry *, sym_entry **) { return 0; }
void _SYM_delete_derivative_list(sym_derivative_record **, sym_entry *) {}
