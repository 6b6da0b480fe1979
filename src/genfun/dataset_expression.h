// The engine words collect, evaluate and var of the measurement expressions,
// which reach data already in the run's output dataset: each builds the text
// of the dataset call of the same name and has the dataset expression service
// evaluate it over the output dataset.
//
// The service here is in-process: a context names a dataset (directory and
// name), which is the run's output dataset when the names match and is
// otherwise opened read-only from the local store; an expression is the call
// text, evaluated when its data are read, with the context's dataset as the
// current dataset context. A remote dataset server answers the same dexpr_*
// calls for the contexts created on it.
#pragma once

#include <string>
#include <vector>

struct VALUE_HEADER;
struct ZVdataManager;
struct ZVvar;

// The call texts of the three words; every text is quoted (a double quote or
// a backslash gets a backslash before it). collect's residual name and index
// give a bare comma when empty; its instance name is left out when empty.
std::string ksle_evaluate_text(const char *expression, const char *vocabulary);
std::string ksle_collect_text(const char *specification, const char *residual, const char *index,
                              const char *instance);
std::string ksle_var_text(const char *name);

// The in-process dataset expression service behind the dexpr_* calls of
// datasetint/dataset_expressions.h (contexts on dexpr_local_server()):
// installed by the bridge before its first context; the test of the calls
// installs it too.
void ksle_install_local_dexpr_service();

// The bridge: flushes the output dataset before the first word of the
// process, evaluates a call text and hands its data over as a dataset value
// (null on failure). The name of each result is
// "__dataset_expression_temp_name_<n>" with n counting from 1.
void ksle_flush_dataset();
VALUE_HEADER *ksle_evaluate_dataset_text(const char *text);
// Forgets the bridge's dataset, context and numbering (a new run of one process).
void ksle_reset_dataset_bridge();

// The word entries (interpreter built-ins).
VALUE_HEADER *ksle_collect_fn();
VALUE_HEADER *ksle_evaluate_fn();
VALUE_HEADER *ksle_var_fn();

// 1 while a goal is processed: var() then warns that names with special
// characters cannot be reached through it.
extern int PROCESSING_GOAL;

// Writes a dataset value into a new variable `name` of the manager, its
// dependent named `dependent` (null: kept); null when it cannot.
ZVvar *genfun_record_to_zvvar(const struct _KSLzvvar *v, const char *name, const char *dependent,
                              ZVdataManager *manager);
// The current value of the word `name` of a vocabulary, not searching its
// parents (a new reference), or null; found tells whether the word is defined.
VALUE_HEADER *ksle_vocabulary_value(VALUE_HEADER *vocabulary, const char *name, bool &found);
// The texts of the running interpreter call, at least `least` and at most
// `most` of them; false after the interpreter has been told what is wrong.
bool ksle_fetch_texts(int least, int most, std::vector<std::string> &texts);
