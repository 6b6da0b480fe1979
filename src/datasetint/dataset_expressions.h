// Expressions evaluated by the dataset server: a context binds one dataset,
// expressions are created in it and evaluated by the server, and their
// results are read back node by node of their sweep tree, or whole into a
// dataset variable.
//
// The same calls serve a dataset expression service inside this process: a
// context created on dexpr_local_server() is served by the service that the
// expression layer installs, every other context by the dataset server it
// names. The in-process service reads whole results only
// (dexpr_read_data_into_ZVvar); the node-by-node reads give -1 for it.
#pragma once
#include <cstdio>

#include "datasetint/dataset_server.h"

struct __dexpr_expression {
    int context;        // slot of its context
    int number;         // the server's expression number
    int leaf_depth;     // -1 until the result description has been read
    int dependents;     // -1 until known
    int changed;        // 1 from a change notice naming it until it is evaluated again
};

struct __dexpr_expression_info {
    int leaf_depth;
    ZVattributeList attributes;
    ZVvariableList *independents;
    ZVvariableList *dependents;
    ZVdataArrayInfo *array;
};

// Counts a reply may announce before it is refused: cells of one read, and
// the characters of one string.
constexpr long kDexprMaxCells = 1L << 26;
constexpr long kDexprMaxString = 1L << 26;

// The in-process service: numbers are its own context and expression
// numbers (-1 on failure, reported by the service).
struct DexprLocalService {
    int (*create_context)(const char *directory, const char *name);
    void (*delete_context)(int context);
    int (*change_default_dataset)(int context, const char *directory, const char *name);
    int (*create_expression)(int context, const char *text);
    int (*update_expression)(int expression, const char *text);
    void (*delete_expression)(int expression);
    ZVvar *(*read_data_into_ZVvar)(int expression, const char *name, ZVdataManager *manager);
};

extern "C" {
// Installs the in-process service (null: none; its contexts then fail).
void dexpr_set_local_service(const DexprLocalService *service);
// The server that stands for the in-process service.
DataServer *dexpr_local_server();
int dexpr_create_context(DataServer *server, const char *directory, const char *name);
int dexpr_delete_context(int slot);
int dexpr_change_default_dataset(int slot, const char *directory, const char *name);
int dexpr_dataset_change_notification(int slot, int on);
int dexpr_change_context_notification(int slot, int on);
int dataset_get_context_from_handle(int number);
__dexpr_expression *dataset_get_expression_from_handle(int number);

__dexpr_expression *dexpr_create_expression(int slot, const char *text);
int dexpr_update_expression(__dexpr_expression *expression, const char *text);
int dexpr_evaluate_expression(__dexpr_expression *expression);
__dexpr_expression_info *dexpr_get_expression_info(__dexpr_expression *expression);
void dexpr_free_expression_info(__dexpr_expression_info *info);
void dexpr_dump_expression_info(FILE *out, __dexpr_expression_info *info);
// The indexing vector: its first entry a depth d, then d point indexes from
// the top node down; NULL stands for depth 0.
int dexpr_get_number_of_points(__dexpr_expression *expression, const int *indexing);
int dexpr_get_number_of_points2d(__dexpr_expression *expression);
// Reads `count` points from `first` into `destination`, which holds
// `capacity` cells: rows of columns. The number of rows, 0 when the server
// has none, -1 on failure (a reply that would not fit is a failure).
int dexpr_read_independent_data(__dexpr_expression *expression, const int *indexing, int first, int count,
                                ZVdataElement *destination, long capacity);
int dexpr_read_dependent_data(__dexpr_expression *expression, const int *indexing, int first, int count,
                              ZVdataElement *destination, long capacity);
int dexpr_get_attributes(__dexpr_expression *expression, const int *indexing, ZVattributeList *attributes);
ZVvar *dexpr_read_data_into_ZVvar(__dexpr_expression *expression, const char *name, ZVdataManager *manager);
int dexpr_delete_expression(__dexpr_expression *expression);
int dexpr_resync_expressions(DataServer *server);

// Change notices. The server sends "NOTIFY EXPRCH <context> <expression>"
// (its own numbers) to a client whose expression reads a variable that
// another client rewrote. dexpr_take_notice reads one notice that came on
// the messaging handle `handle`: when it names a live expression of a
// context on that handle, the expression is marked changed and the result
// is 1; any other text (another notice kind, an unknown or mismatched
// number, a malformed line) is 0 and marks nothing.
int dexpr_take_notice(int handle, const char *text, int length);
int dexpr_expression_changed(const __dexpr_expression *expression);
// Called for each expression re-evaluated after a notice, so that its owner
// reads the new result (null: none). Returns the one before.
typedef void (*DexprChangeListener)(__dexpr_expression *expression);
DexprChangeListener dexpr_set_change_listener(DexprChangeListener listener);
// Has the server evaluate every expression marked changed again and tells
// the listener of each; an expression whose evaluation fails stays marked.
// The number re-evaluated.
int dexpr_evaluate_changed();
// The reader of one message of the server's handle: a notice is taken and
// the expressions it marks evaluated again; the number re-evaluated.
int dexpr_read_notice(int handle, const char *text, int length);
int dexpr_buffer_cleanup(int value);
}
