// Dataset expression interface contexts: each binds one expression context
// of the interpreter to a default dataset and directory, so that names the
// interpreter cannot resolve are looked up in the datasets through the
// context's resolver; the contexts share a cache of read-only dataset files.
//
// The interpreter sits above this layer and installs its part
// (DSexpr_ifc_set_interpreter): making and deleting its expression contexts
// (with the interface's resolve function and the change notification's
// table) and wrapping a found variable as one of its values.
#pragma once
#include "datasetint/notify.h"

struct DSexprIfcContext {
    int in_use;
    int notifications_off;
    int dataset_change_notification;
    int messaging_handle;
    char *directory;
    char *dataset;
    char *alias_file;
    char *alias_search_path;
    ExprResolver *resolver;
    char *vocabulary; // "exprvocab%d"
    int ksl_context;
};

// What the interpreter's value of a found name selects of its variable:
// kind 100 an independent, 200 a dependent; the first cell and the count;
// per array dimension its extent (upper - lower bound) and lower bound.
struct DSexprKey {
    int kind;
    int index;
    int count;
    int dimensions;
    int extent[16];
    int lower[16];
};

struct DSexprIfcInterpreter {
    // The interpreter's expression context for the record's vocabulary under
    // the parent "KSL", or -1.
    int (*create_context)(const char *vocabulary, const char *parent, DSexprIfcContext *record);
    void (*delete_context)(int context);
    // A value of the interpreter denoting the variable's part; NULL on failure.
    // It takes its own reference to the variable.
    void *(*make_value)(ZVvar *variable, const DSexprKey *key);
};
void DSexpr_ifc_set_interpreter(const DSexprIfcInterpreter *interpreter);

int DSexpr_ifc_new_context();
int DSexpr_ifc_delete_context(int index);
int DSexpr_ifc_init_context(DSexprIfcContext *record);
void DSexpr_ifc_deinit_context(DSexprIfcContext *record, int force);
int DSexpr_ifc_context_is_valid(int index);
DSexprIfcContext *DSexpr_ifc_get_context_ptr(int index);
// The interpreter contexts of the contexts in use (a new array of the
// support-library allocator, NULL when there are none), their number, or -1.
int DSexpr_ifc_get_ksl_contexts(int **contexts);
int DSexpr_ifc_get_ORRX_handles_for_changed_datasets(int *count, int **handles);
void DSexpr_ifc_change_notifies(DSexprIfcContext *record, int on);
void DSexpr_ifc_dataset_change_notification(DSexprIfcContext *record, int value);
int DSexpr_ifc_change_default_dataset(DSexprIfcContext *record, const char *directory, const char *dataset);
// The variable opened read-only (balanced by one ZVvar_delete), or NULL.
ZVvar *DSexpr_ifc_get_ZVvar(const char *directory, const char *dataset, const char *variable);
// The key of a found name.
int DSexpr_ifc_key_of(const DSnameInfo *info, DSexprKey *key);
// Resolves the parameters of an unknown name of the record's expressions:
// 1 when they name one variable, with the interpreter's value in `out` when asked.
int DSexpr_ifc_resolve(DSexprIfcContext *record, int count, const DSexprResolverParm *parms, void **out);
int DSexpr_ifc_get_kslzvvar_kludge(ExprResolver *resolver, const char *dataset, const char *text, void **out,
                                   int *ambiguous);
void DSexpr_ifc_invalidate_filename(const char *path);
void DSexpr_ifc_init_dm_db();
void DSexpr_ifc_deinit_dm_db();
// Number of data managers the cache holds.
int DSexpr_ifc_cached_managers();
int DSexpr_ifc_debug_enable(int value);
int DSexpr_ifc_debug_dump_enable(int value);
