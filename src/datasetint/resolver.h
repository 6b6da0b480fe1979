// The expression name resolver: turns a loosely written dataset name (a dotted
// name cut short from the left, perhaps starting with a dataset name, perhaps
// with wildcards, perhaps using aliases) into one dataset and one available
// name of it; the alias database and alias file; and the substitution of
// aliases into expression texts.
#pragma once
#include <cstdio>

#include "datasetint/datasetint.h"

// Kinds of resolver parameters.
enum {
    DSEXPR_PARM_NAME = 1,     // one name token
    DSEXPR_PARM_WILDCARD = 2, // any number of name components
};

struct DSexprResolverParm {
    int kind;
    char *text;  // heap copy; NULL for a wildcard
    int length;  // -1 for a wildcard
};

// Names of 3,000 characters or more are not taken as parameters.
constexpr int kDSexprMaxParmText = 3000;

// Alias database: alias -> replacement text.
struct DSalias {
    ZVstringDB *tree;
    int (*add)(DSalias *db, const char *alias, const char *text);
    int (*remove)(DSalias *db, const char *alias);
    const char *(*lookup)(DSalias *db, const char *alias);
    void (*destroy)(DSalias *db);
    void (*dump)(DSalias *db, FILE *out);
};

struct ExprResolver {
    int reset_mark;
    char *search_directory;
    char *default_dataset;
    DSalias *aliases;
    int substitute_all;
    int case_insensitive;
    int unique;
    DS_list_datasets_function list_datasets;
    DS_list_variables_function list_variables;
    void *user_data;
    datasetDB *db;
    int (*set_search_directory)(ExprResolver *r, const char *directory);
    int (*set_default_dataset)(ExprResolver *r, const char *name);
    int (*set_resolver_parms)(ExprResolver *r, int case_insensitive, int unique);
    int (*reset_resolver)(ExprResolver *r);
    // The outputs: a heap copy of the dataset's path, the name record (its
    // texts belong to the dataset's index, valid until that index is zapped
    // or the resolver reset) and whether more than one name matched.
    int (*search)(ExprResolver *r, const char *dataset, const char *pattern, int is_regexp, char **path,
                  DSnameInfo *info, int *ambiguous);
    int (*token_search)(ExprResolver *r, int count, const DSexprResolverParm *parms, char **path, DSnameInfo *info,
                        int *ambiguous);
    int (*string_search)(ExprResolver *r, const char *dataset, const char *text, char **path, DSnameInfo *info,
                         int *ambiguous);
    int (*delete_dataset_index)(ExprResolver *r, const char *dataset);
    datasetDB *(*get_datasetDB)(ExprResolver *r, DSalias *translator, const char *directory, int case_insensitive,
                                int unique);
    void (*dump)(ExprResolver *r, FILE *out);
    void (*destroy)(ExprResolver *r);
};

// Search directory and both list functions are required; a named alias file
// that cannot be loaded makes creation fail.
ExprResolver *ExprResolver_new(const char *alias_file, const char *alias_search_path, int substitute_all,
                               const char *search_directory, const char *default_dataset, int case_insensitive,
                               DS_list_datasets_function list_datasets, DS_list_variables_function list_variables,
                               void *user_data);
void ExprResolver_delete(ExprResolver *r);
void ExprResolver_dump(ExprResolver *r, FILE *out);

int DSexpr_resolver_add_parm(int kind, const char *text, int *count, DSexprResolverParm **parms, int *capacity);
int DSexpr_resolver_add_string_parm(const char *text, int *count, DSexprResolverParm **parms, int *capacity,
                                    int split);
int DSexpr_resolver_parse_into_resolver_parameters(ExprResolver *r, const char *dataset, const char *text, int *count,
                                                   DSexprResolverParm **parms, int *capacity);
void DSexpr_resolver_free_parms(int count, DSexprResolverParm *parms, int free_array);
void DSexpr_resolver_dump_parms(FILE *out, int count, const DSexprResolverParm *parms);
// A heap text (support-library allocator), or NULL when memory runs out.
char *DSexpr_resolver_dump_parms_string(int count, const DSexprResolverParm *parms);
// The pattern the resolver searches for the parameters (aliases substituted):
// a dotted name, or a regular expression when any parameter is a wildcard.
// Empty for an unknown parameter kind.
char *DSexpr_resolver_pattern(ExprResolver *r, int count, const DSexprResolverParm *parms, int *is_regexp);

DSalias *DSalias_new(const char *alias_file, const char *search_path, int case_insensitive);
int DSalias_add(DSalias *db, const char *alias, const char *text);
int DSalias_remove(DSalias *db, const char *alias);
const char *DSalias_lookup(DSalias *db, const char *alias);
void DSalias_delete(DSalias *db);
void DSalias_dump(DSalias *db, FILE *out);

// The alias file and its search path from "EXPR_ALIAS_FILE" and
// "EXPR_ALIAS_FILE_SEARCHPATH": 1 with both as heap texts, 0 with both NULL.
int DS_get_alias_location(char **alias_file, char **search_path);
// A new heap text with the aliases of the process-wide alias database
// substituted; a copy of the text when there is none (reported).
char *DSexpr_ifc_substitute_aliases(const char *text);
// NULL on failure.
char *DSexpr_ifc_substitute_aliases_generic(DSalias *db, const char *text);
