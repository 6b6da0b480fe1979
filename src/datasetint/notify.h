// Change notification of dataset expressions: the interpreter registers each
// use of a dataset variable by its expressions; the registry resolves every
// use to a dataset file and variable (a change entry, numbered by its
// DSCEID), and when a variable or a whole file is reported changed it marks
// the uses and tells the interpreter which expression contexts to evaluate
// again.
//
// The interpreter sits above this layer: its value references, the
// conversion of a reference's arguments into resolver parameters, its word
// flags come through a table it installs (DSnotify_set_interpreter_services); without it the name-based
// registration refuses and values are held without references.
#pragma once
#include "datasetint/resolver.h"

typedef void (*DSnotify_mark_changed_function)(int context, void *value);
typedef void (*DSnotify_callback)(void *word);
typedef void (*DSnotify_send_callbacks_function)(int context, DSnotify_callback callback, int flags);
typedef void (*DSnotify_general_callback)(int kind);
typedef void (*DSnotify_context_callback)(int context);

// The flags value handed to the send-callbacks function: the modified flag
// of interpreter words.
constexpr int kDSnotifyModifiedFlag = 0x4000;

struct DSnotifyInterpreterServices {
    void (*dup_value)(void *value);
    void (*free_value)(void *value);
    // The reference as resolver parameters: its name (when not empty) as
    // the first token, then its arguments; 0 only when memory runs out.
    int (*convert_arguments)(const char *name, int argc, void **argv, int *count, DSexprResolverParm **parms,
                             int *capacity);
    void (*mark_word)(void *word); // dirty and modified
    void (*reset_modified_flags)(int context);
};
void DSnotify_set_interpreter_services(const DSnotifyInterpreterServices *services);

// What an interface context hands the registry at registration.
struct DSnotifyContext {
    int ksl_context;
    ExprResolver *resolver;
};

int DSnotify_register_setup(void *context, DSnotify_mark_changed_function mark_changed,
                            DSnotify_send_callbacks_function send_callbacks);
int DSnotify_register(const char *name, int argc, void **argv, DSnotifyContext *context, void *value);
int DSnotify_unregister(const char *name, int argc, void **argv, DSnotifyContext *context);
// The same with the reference already turned into parameters (copied).
int DSnotify_register_parms(DSnotifyContext *context, int count, const DSexprResolverParm *parms, void *value);
int DSnotify_unregister_parms(DSnotifyContext *context, int count, const DSexprResolverParm *parms);
int DSnotify_clear_context(int ksl_context);
int DSnotify_reset_database();
// kind 1 and 3: which variables exist changed; 2: data only.
int DSnotify_send_notify(int dsceid, int kind);
int DSnotify_check_and_send_notifies_by_name(const char *path);
int DSnotify_broadcast_notifies();
int DSnotify_do_expression_notify(int ksl_context);
int DSnotify_mark_expression_as_changed(int ksl_context, void *word);
int DSnotify_get_DSCEID(const char *dataset, const char *variable);
// The change entry's number for (file, variable), created when missing; -1
// for empty texts or paths of 1,024 characters or more.
int DSnotify_get_notify_list_by_name(const char *path, const char *variable);
// 1 when the number names an indexed change entry.
int DSnotify_get_notify_list_by_id(int dsceid);
// Uses of a change entry (-1 for an unknown number).
int DSnotify_use_count(int dsceid);
void DSnotify_set_general_callbacks(DSnotify_general_callback callback);
void DSnotify_set_expr_callbacks(DSnotify_context_callback pre, DSnotify_callback notify,
                                 DSnotify_context_callback post);
int DSnotify_debug_enable(int value);
// Forgets every registration and entry (a new run of one process).
void reinit_dsnotify();
