// Goals of the optimiser and specifications of yield analysis: expressions
// over the results of the analyses they are attached to, not saved unless
// asked, evaluated on request and handed over one result at a time.
#pragma once

struct dq;
struct sym_directory;
struct GoalExpression;
struct _KSLzvvar;

// A goal from "name=expression" compiled in the top-level measurement
// context; null when no circuit's expressions are loaded or the text does not
// compile (reported). `current` is the symbol directory of the goal's
// instance; a goal is compiled at the top level whatever it is.
GoalExpression *ksle_create_goal_expr(const char *text, sym_directory *current);
void ksle_delete_goal(GoalExpression *goal);
// Appends the goal to the attached-expression queue of the analysis `name`;
// 0 when no analysis has that name.
int ksle_attach_goal(const char *analysis, GoalExpression *goal);
// The goal's results at every result node of the analyses it is attached to
// (one per point of the sweeps around the analysis, outermost first), in the
// order the nodes were made. With save each is also saved as a dataset
// variable "ksle_<n>.<path>". The values stay with the goal until its next
// processing; the caller frees only the queue.
dq *ksle_process_goal(GoalExpression *goal, int save);
// The next result of the queue as a dataset value: a borrowed record
// (must_free 0) or a converted one the caller deletes (must_free 1); null
// when the queue is null or empty, must_free then left as it was.
_KSLzvvar *ksle_result_queue_to_kslzvvar(dq *results, int *must_free);
void ksle_print_unresolved_goal(GoalExpression *goal);
