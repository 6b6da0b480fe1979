// Circuit variables for tests without a hierarchy: "g<k>" names the value of
// element k of the test circuit, "freq" the built-in frequency (1 GHz, fixed).
// Altering a variable changes the element the test kind stamps.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analyses/sweep_variables.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "test_circuit.h"

namespace test_variables {

using test_circuit::gElements;

inline constexpr int kFreq = -1;

// Any other name (the analyses' own state variables among them) names a
// variable of no effect that reads 0.
inline constexpr int kOther = -2;
inline ceh_id *resolve(const char *, const char *name)
{
    char *end = nullptr;
    long element = name[0] == 'g' ? std::strtol(name + 1, &end, 10) : -1;
    bool is_element = element >= 0 && end != name + 1 && !*end && element < static_cast<long>(gElements.size());
    auto *id = static_cast<ceh_id *>(qcl_calloc(1, sizeof(ceh_id)));
    id->kind = CEH_VARIABLE;
    id->number = std::strcmp(name, "freq") == 0 ? kFreq : is_element ? static_cast<int>(element) : kOther;
    return id;
}
inline void release(ceh_id *id) { qcl_free(id); }
inline int independent(const ceh_id *) { return 1; }
inline int get_value(const ceh_id *id, ip_pvalue *value)
{
    *value = {};
    value->type = SYM_REAL;
    value->value.r = id->number == kFreq ? 1e9 : id->number == kOther ? 0.0 : gElements[id->number].value;
    return 1;
}
inline int alter(const ceh_id *id, const ip_pvalue *value)
{
    if (id->number >= 0)
        gElements[id->number].value = value->value.r;
    return 1;
}
inline const char *format_name(const ceh_id *id, char *buffer, int size)
{
    std::snprintf(buffer, size, id->number == kFreq ? "freq" : id->number == kOther ? "other" : "g%d", id->number);
    return buffer;
}
inline int same(const ceh_id *a, const ceh_id *b) { return a->number == b->number; }
inline const ceh_id *builtin(const char *name)
{
    static ceh_id freq{CEH_VARIABLE, kFreq, 0, {}, nullptr, nullptr, nullptr};
    return std::strcmp(name, "freq") == 0 ? &freq : nullptr;
}
inline const CircuitVariableServices kServices = {resolve, release, independent, get_value, alter, format_name,
                                                  same,    nullptr, builtin,     nullptr};

// Installs the services for the life of the object.
struct Installed {
    const CircuitVariableServices *saved = circuit_variable_services();
    Installed() { set_circuit_variable_services(&kServices); }
    ~Installed() { set_circuit_variable_services(saved); }
};

} // namespace test_variables
