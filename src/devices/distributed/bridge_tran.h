// The transient of the distributed elements: what the bridge lends its
// transient entries of one instance, and the kinds' transient table.
#pragma once
#include <vector>

struct ArbConv;
struct InstKnot;
struct ElementTemplate;
struct TranDescriptor;

namespace distributed {

// One instance as the transient sees it. The templates are the bridge's
// m x m over the unknowns (terminal nodes, then in the wave form the branch
// rows), m = c or 2c.
struct ElementTransientView {
    InstKnot *instance;
    int terminal_count; // c
    int port_count;     // n
    bool wave_form;
    unsigned flags;
    int code;
    const double *values;
    const double *computed; // the kind's computed block, as its last evaluation left it
    const int *branches; // wave form: the c branch rows
    const ElementTemplate *templates;
    bool four_terminal_line;
    const char *kind_name;
};
// False when the instance has no record or was not set up.
bool element_transient_view(InstKnot *instance, ElementTransientView *view);
// A line kind's line form at w (rad/s) into `line' (a wave-form line
// record); false after the instance report.
bool evaluate_line_form(InstKnot *instance, double w, ArbConv *line);

// The symmetry map of a kind with n ports: for each entry of the row-major
// n x n matrix the index of the entry whose response it equals (the
// element's Query code 6); empty for kinds whose responses do not repeat.
std::vector<int> symmetry_map(const char *kind_name, int n);

extern TranDescriptor gTarsusTranDevDescriptor;

} // namespace distributed
