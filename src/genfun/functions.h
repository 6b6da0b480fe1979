// Descriptors of the dataset library's built-in functions and of their
// arguments, the per-call argument fetcher, and the reports of the layer
// (error class "Expressions"). Reported texts are built to fit, however long
// the names and messages are.
#pragma once
#include "genfun/genfun.h"

extern const char *const gErrorClass; // "Expressions"

class KSLfunctionArgumentDesc;

class KSLfunctionDesc {
  public:
    KSLfunctionDesc(const char *name, int min_args, int max_args, VALUE_HEADER *(*entry)());
    // "Function <name>(), argument <n> ("<arg>") : <message> " and "Function <name>(), : <message> ".
    void function_error(const char *message, const KSLfunctionArgumentDesc &arg) const;
    void function_error(const char *message) const;
    void ERROR_data_null(const KSLfunctionArgumentDesc &arg) const;
    void ERROR_data_unsupported_type(VALUE_HEADER *value, const KSLfunctionArgumentDesc &arg) const;
    void ERROR_data_scalar_only(VALUE_HEADER *value, const KSLfunctionArgumentDesc &arg) const;
    void ERROR_param_must_be_pos(const KSLfunctionArgumentDesc &arg) const;
    void ERROR_result_null() const;
    void ERROR_incorrect_number_of_parameters(int n) const;

    int min_args;
    int max_args;
    const char *name;
    VALUE_HEADER *(*entry)();
};

class KSLfunctionArgumentDesc {
  public:
    KSLfunctionArgumentDesc(int index, const char *name, int optional);
    KSLfunctionArgumentDesc(int index, const char *name, int optional, int default_value);
    KSLfunctionArgumentDesc(int index, const char *name, int optional, double default_value);
    ~KSLfunctionArgumentDesc();
    KSLfunctionArgumentDesc(const KSLfunctionArgumentDesc &) = delete;
    KSLfunctionArgumentDesc &operator=(const KSLfunctionArgumentDesc &) = delete;

    int index;
    const char *name;
    int optional;
    VALUE_HEADER *default_value = nullptr;
};

// One argument slot of a call: what was fetched (owned) and its dataset form.
class ArgStat {
  public:
    ArgStat() = default;
    ~ArgStat();
    ArgStat(const ArgStat &) = delete;
    ArgStat &operator=(const ArgStat &) = delete;

    const KSLfunctionArgumentDesc *desc = nullptr;
    VALUE_HEADER *value = nullptr;
    TYPE_DEFINITION *type = nullptr;
    _KSLzvvar *converted = nullptr;

    // The fetched value or the default (still owned here); null without either.
    VALUE_HEADER *get_value(int i);
    int get_value(int i, int &out);
    int get_value(int i, double &out);
    int get_value(int i, complex &out);
    // A new text the caller frees with gmem_kv_free.
    int get_value(int i, char *&out);
    _KSLzvvar *get_kslzvvar(int i, ZVdataManager *manager, int indep_to_dep);

  private:
    int do_get_int(VALUE_HEADER *v, int &out);
    int do_get_double(VALUE_HEADER *v, double &out);
    int do_get_complex(VALUE_HEADER *v, complex &out);
    int do_get_string(VALUE_HEADER *v, char *&out);
};

class KSLStackInterface {
  public:
    explicit KSLStackInterface(const KSLfunctionDesc *desc);
    ~KSLStackInterface();
    KSLStackInterface(const KSLStackInterface &) = delete;
    KSLStackInterface &operator=(const KSLStackInterface &) = delete;

    void arg_set(const KSLfunctionArgumentDesc *arg);
    int arg_specified(int i);
    int arg_optional(int i) const;
    TYPE_DEFINITION *get_type(int i);
    VALUE_HEADER *get_value(int i);
    int get_value(int i, int &out);
    int get_value(int i, double &out);
    int get_value(int i, complex &out);
    int get_value(int i, char *&out);
    _KSLzvvar *get_kslzvvar(int i, ZVdataManager *manager, int indep_to_dep);

    // 1 after a constructor with a wrong argument count, until the next one.
    static int error_occured;
    const KSLfunctionDesc *desc;
    int count;

  private:
    ArgStat *slot(int i) const { return i >= 0 && i < slots ? &stats[i] : nullptr; }
    int slots;
    ArgStat *stats;
};

// Argument `arg` of a word as an Integer, Real or Complex dataset value
// (independents turned into dependents), or null after the word's report:
// "parameter is null", with `scalar_only` "scalar parameter only" for a
// vector or matrix leaf, then "unsupported parameter type".
_KSLzvvar *fetch_numeric_data(KSLStackInterface &stack, const KSLfunctionArgumentDesc &arg, bool scalar_only);

// Reports of operators and other code outside the functions:
// "Operation "<operation>", <message>".
void operation_error(const char *operation, const char *message);
void operation_warning(const char *operation, const char *message);
void operation_status(const char *operation, const char *text);
void operation_memory_error(const char *operation);

// Lets the interpreter apply its built-ins for numbers (mag, dB, phase, ...)
// at every element of a dataset value.
void install_elementwise_functions();
// mean, max, min and sum called on an element-wise word's result over a
// dataset value reduce the value through the word's kernel in one pass.
void install_fused_reductions();
