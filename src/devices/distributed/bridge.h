// The bridge's entries that the kind files and the tests use: the parameter
// access of the element kinds, their registration record, the DC repair of
// an admittance matrix evaluated at 1 rad/s, and one instance's matrix.
#pragma once
#include "devices/device_support.h"
#include "devices/distributed/distributed.h"
#include "devices/kind_registry.h"

struct ip_pvalue;

namespace distributed {

int query_element(InstKnot *instance, int what, int id, int terminal, const int *indices, int index_count,
                  ip_pvalue *value);
int modify_element(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value);
bool is_element_kind(const DeviceDescriptor *kind);
// The sensitivity routine of an element instance: its own values by id, its
// substrate's by the substrate ids 1001-1018.
int element_sensitivity(InstKnot *instance, int id, const int *indices, int index_count, int mode,
                        const ip_pvalue *change);

// The entries every element kind shares.
int create_element(InstKnot *instance, int count, ip_param *params, char **error);
void destroy_element(InstKnot *instance);
int set_up_elements(ModelKnot *first);
extern CktDevDescriptor gTarsusCktDevDescriptor;

// The descriptor of an element kind, filled with the bridge's entries; the
// class word is the kind code. Constant-initialised, so the registry may
// read it before any dynamic initialisation.
constexpr DeviceDescriptor element_descriptor(const char *name, const char *description, ParamDef *params,
                                              int param_count, const char **terminals, int terminal_count, int code)
{
    return devices::with_generic_entries({
        .name = name,
        .description = description,
        .instanceParamCount = param_count,
        .instanceParams = params,
        .terminalCount = terminal_count,
        .terminalNames = terminals,
        .classWord = code,
        .CreateInstance = create_element,
        .DestroyInstance = destroy_element,
        .SetUp = set_up_elements,
        .analysisTable = &gTarsusCktDevDescriptor,
    });
}

// The same over a kind's parameter rows (ElementParam), the count theirs.
template <const auto &Params>
constexpr DeviceDescriptor element_descriptor(const char *name, const char *description, const char **terminals,
                                              int terminal_count, int code)
{
    return element_descriptor(name, description, kParamRows<Params>.data(), static_cast<int>(std::size(Params)),
                              terminals, terminal_count, code);
}

// The registration record of an element kind.
constexpr devices::KindRegistration element_registration(const char *name, DeviceDescriptor *descriptor)
{
    return {.name = name, .descriptor = descriptor, .query = query_element, .modify = modify_element};
}

// Replaces, in place, the n x n block (rows of 10) of an admittance matrix
// evaluated at 1 rad/s by its DC form: the user-model framework's repair,
// by the method the environment variable DC_PATCH selects.
void fixup_dc_y(cplx *Y, int n);

// The c x c matrix of one instance at w (0: DC, negative: conjugate); false
// when its evaluation failed (the matrix is then zero).
bool evaluate_instance_for_test(InstKnot *instance, double w, cplx *Y);
int element_terminal_count(InstKnot *instance);

} // namespace distributed
