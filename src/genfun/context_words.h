// The dataset-context words of the dataset function library.
#pragma once
#include <string>
#include <vector>

#include "genfun/genfun.h"

// The current dataset context: a dataset (its directory and name) and the
// data manager it is read through, owned by whoever set it. Null while none
// is set; the words var and collect read it.
struct GenfunDatasetContext {
    const char *directory;
    const char *dataset;
    ZVdataManager *manager;
};
extern const GenfunDatasetContext *DATASET_current_context;

// Sets the current context for the life of the object and puts the one
// before it back after.
class GenfunContextScope {
  public:
    explicit GenfunContextScope(const GenfunDatasetContext *context);
    ~GenfunContextScope();
    GenfunContextScope(const GenfunContextScope &) = delete;
    GenfunContextScope &operator=(const GenfunContextScope &) = delete;

  private:
    const GenfunDatasetContext *previous;
};

// The entries of "var" and "collect", in that order.
extern VALUE_HEADER *(*const genfun_context_entries[2])();

// The dependents of `source` whose names match the regular expression `spec`
// (and contain `index` when it is given), gathered into one dependent
// "collected" over a new outer String sweep named `residual` (null or empty:
// "residual") whose points are the dependents' names in list order; under
// each lies that dependent's data with all of the variable's sweeps. Null
// when nothing matches or the expression does not compile (reported).
_KSLzvvar *genfun_collect(ZVdataManager *manager, ZVvar *source, const char *spec, const char *residual,
                          const char *index);
// Whether a dependent of `source` matches, as genfun_collect matches them.
bool genfun_collect_matches(ZVvar *source, const char *spec, const char *index);

// The variable of the current context named `name` (a variable, a dotted
// member or a plain member name) as a new value; null after the report
// "\"<name>\" is not found", or "is ambiguous" when two variables offer the
// plain name. Null without a word when no context is set.
VALUE_HEADER *genfun_context_var(const char *name);
// While `names` is set, every name genfun_context_var is asked for is
// appended to it: whoever evaluates an expression learns which variables it
// read by name at run time (a name the text computes included). Null stops.
void genfun_trace_context_reads(std::vector<std::string> *names);
// collect over the current context: the first variable with a matching
// dependent (the first whose name contains `instance` when one does), its
// matches gathered by genfun_collect; null after a report when nothing
// matches. Absent texts are null or empty.
VALUE_HEADER *genfun_context_collect(const char *spec, const char *residual, const char *index, const char *instance);

// The variables of a dataset published as the words of an expression context
// below the vocabulary given to genfun_publish; the words and the variables
// go with the object.
struct GenfunPublished {
    std::string vocabulary; // the context's vocabulary, empty until published
    int context = -1;
    std::vector<ZVvar *> held;
    GenfunPublished() = default;
    ~GenfunPublished();
    GenfunPublished(const GenfunPublished &) = delete;
    GenfunPublished &operator=(const GenfunPublished &) = delete;
};
// False when the context cannot be made below the vocabulary `parent`.
bool genfun_publish(ZVdataManager *manager, const char *parent, GenfunPublished &published);
