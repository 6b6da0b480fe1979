// Linear models (USER_MODEL records) as device kinds. A model gives its Y or
// S matrix at an angular frequency. A Y-form instance stamps the admittance
// between its terminals and ground; an S-form instance takes one branch
// unknown per terminal (its port current) and stamps the power-wave port
// equations
//   V(j) - conj(Z0(j)) I(j) = sum over i of sqrt(Re Z0(j) / Re Z0(i)) S(j, i) (V(i) + Z0(i) I(i)).
// DC is the evaluation at 1 rad/s of a Y model with the DC repair (converted
// to S at 50 ohm for an S-form instance), or an S model's own DC answer.
//
// The instance record the pieces of the kind share: linear_params.cpp (its
// parameter slots), linear_eval.cpp (the calls into the model),
// linear_loads.cpp (set-up and the loads), linear_noise.cpp,
// linear_transient.cpp (the transient and the model's time-domain forms) and
// linear_models.cpp (the kinds' registration and the compiled models' own
// instances).
#pragma once

#include <complex>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/envelope_lines.h"
#include "devices/spectral_support.h"
#include "devices/usermod/convolution_transient.h"
#include "devices/usermod/tran_lines.h"
#include "devices/usermod/user_devices.h"
#include "devices/usermod/usermod.h"
#include "tran/arbconv.h"
#include "tran/tran.h"

namespace linear_model {

using namespace devices;

using cplx = std::complex<double>;

struct LinearKind : usermod::KindBlocks {
    USER_MODEL *model = nullptr;
    TranDescriptor tran{};
    std::unique_ptr<USER_MODEL> upgraded; // the version-2 copy of a version-1 record
};

enum Form { kUnset = 0, kSForm = 1, kYForm = 2 };

struct LinearInstance {
    const LinearKind *kind = nullptr;
    InstKnot *knot = nullptr;
    std::string name;
    std::vector<UserParamValue> values;
    void *saved = nullptr;
    int n = 0;
    int form = kUnset;
    int temperature_index = -1;
    unsigned state = 0x3; // 0x1: parameters changed since the last evaluation
    bool follows_frequency = false; // parameters written in freq (a coupling device: any member's)
    std::vector<int> branches;              // S form: the port currents' rows
    bool branches_bound = false;            // the rows above are the circuit's (named), not reserved counts
    std::vector<ElementTemplate> templates; // Y: n x n; S: 2 n^2 + n
    std::vector<double> matrix;             // n (n + 1) complex: the matrix, then Z0
    void *substrate = nullptr;              // the resolved substrate reference, or null
    SpectralResponse spectral;              // the admittance over the harmonic-balance frequencies
    SpectralResponse sidebands;             // the same over the small-signal mixer's sidebands
    bool disabled = false;                  // a member of a coupling device, loaded by it
    std::vector<LinearInstance *> members;  // a coupling device's members, in list order
    std::vector<const InstKnot *> member_knots;
    // A coupling device stands on its members' terminals: the knot's own
    // terminal list, put back when the instance goes.
    std::vector<int> coupled_nodes;
    int *own_nodes = nullptr;
    int own_node_count = 0;
    ConvControlParms *convolution = nullptr;
    // Transient: the time-domain form the model filled (kept with the
    // instance across runs), and the run's convolution or line records.
    ArbConv *time_domain = nullptr;
    std::unique_ptr<usermod::ConvolutionTransient> transient;
    TransientLineSet *line = nullptr;
    std::vector<int> line_equations; // the terminal nodes, then the branches
    std::vector<ElementTemplate> line_templates; // the templates in the line set's port order
    bool response_failed = false;    // a response the synthesis asked for could not be computed
    // Envelope analysis of a line kind: per harmonic the line record from
    // its line form, for the run it was built in (`env_carrier` when the
    // kind keeps its response at each carrier that run instead), the ports'
    // nodes in the line set's port order (in S form followed by their
    // branches) and their matrix elements; in S form also each port's unit
    // entry (node, branch).
    unsigned env_run = 0;
    bool env_carrier = false;
    std::vector<distributed::EnvLineRecord> env_lines;
    std::vector<EnvLineY *> env_table;
    std::vector<EnvLineS *> env_waves;
    std::vector<int> env_nodes, env_references; // a port's second node; empty when all are ground
    std::vector<SparseElement *> env_elements, env_units;
    // An S-form instance synthesised in an lbtran run: its waves are referred
    // to the resistances of its reference impedances at DC, which the
    // response at each frequency is compared with (the warning once a run).
    std::vector<double> lbtran_resistances;
    bool reference_warned = false;
    // A model with its own transient load: the first of the run's charge
    // states it integrates in (the charge of pin k at own_state_base + k),
    // the currents and charges of the present load, and the data the model
    // keeps across loads.
    int own_state_base = -1;
    std::vector<double> own_current, own_charge, own_dependent;
    Tran2Data *own_tran = nullptr;
    const char *own_bad_stamp = nullptr; // the first stamp refused in the present load
    // While a transient is queued the load has unknowns of its own: the
    // internal nodes' ordinals and the branches' counts reserved at
    // pre-set-up; at set-up every unknown of the load as a circuit row
    // (terminals, internal nodes, branches) with the N x N elements its
    // stamps take. The other analyses hold the internal nodes and branches
    // at 0 through their diagonals.
    std::vector<int> own_internal, own_branch_counts;
    bool own_reserved = false;
    std::vector<int> own_equations, own_held_rows;
    std::vector<ElementTemplate> own_templates, own_held_diagonals;

    ~LinearInstance();
};

inline const USER_MODEL *model_of(const LinearInstance *u) { return u->kind->model; }
inline int own_count(const USER_MODEL *m) { return m->parameter_count; }
inline int type_code(const ModelParamDef &d) { return d.type & 0xff; }

inline LinearInstance *instance_record(InstKnot *knot) { return record_of<LinearInstance>(knot); }

inline cplx S_at(const LinearInstance *u, int i, int j)
{
    size_t k = 2 * (static_cast<size_t>(i) * u->n + j);
    return {u->matrix[k], u->matrix[k + 1]};
}
inline cplx Z0_at(const LinearInstance *u, int i) { return S_at(u, u->n, i); }

// The instances the loads handle: members of a coupling device are loaded by it.
template <typename Visit> int for_each_linear(ModelKnot *first, Visit visit)
{
    return usermod::for_each_user_instance<LinearInstance>(
        first, [&](InstKnot *knot, LinearInstance *u) { return u->disabled ? 0 : visit(knot, u); });
}

const LinearKind *linear_kind_of(const DeviceDescriptor *descriptor);

// Parameter slots (linear_params.cpp).
void clear_slot(UserParamValue *slot, const ModelParamDef &d);
const char *initialize_parameters(LinearInstance *u, std::span<const DeviceParamView> views, const char **name);
int CreateLinearInstance(InstKnot *knot, int count, ip_param *params, char **error);
int ModifyLinearInstance(InstKnot *knot, int id, const int *indices, int index_count, ip_pvalue *value);

// Calls into the model (linear_eval.cpp).
usermod::CallSubject subject_of(const LinearInstance *u);
int call_model(LinearInstance *u, int mode, double w, double *out = nullptr);
int evaluate(LinearInstance *u, double w);
void DestroyLinearInstance(InstKnot *knot);
int QueryLinearInstance(InstKnot *knot, int what, int id, int terminal, const int *, int, ip_pvalue *value);

// Set-up and loads (linear_loads.cpp).
int PreSetUpLinearModels(ModelKnot *first);
int SetUpLinearModels(ModelKnot *first);
int DC_LoadLinearModels(ModelKnot *first, int load);
int PWL_LoadLinearModels(ModelKnot *first);
int AC_LoadLinearModels(ModelKnot *first);
int spectral_response(void *device, double hz, cplx *out);
int HB_LoadLinearModels(ModelKnot *first, int load_jacobian, int);
int SSLoadLinearModels(ModelKnot *first);
int LinearSensitivity(InstKnot *knot, int id, const int *, int, int mode, const ip_pvalue *change);
void map_linear_model(InstKnot *knot, FreqPlan *plan);

// Noise (linear_noise.cpp).
double noise_temperature(const LinearInstance *u);
int load_envelope_noise(ModelKnot *first);
int LinearModelNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count);
int LinearModelSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int,
                             int);

// Transient (linear_transient.cpp).
int report_response_failure(LinearInstance *u);
bool has_own_transient(const LinearInstance *u);
int reserve_own_unknowns(LinearInstance *u, const Tran2Data *run);
int TRAN2_SetUpLinearModels(ModelKnot *first, Tran2Data *tran);
int TRAN2_InitLinearModels(ModelKnot *first, Tran2Data *tran);
int TRAN2_TimepointSetUpLinearModels(ModelKnot *first, Tran2Data *tran);
int TRAN2_LoadLinearModels(ModelKnot *first, Tran2Data *tran);
int TRAN2_TimepointUpdateLinearModels(ModelKnot *first, Tran2Data *tran);
int TRAN2_FreeTranMemoryLinearModels(ModelKnot *first, Tran2Data *);

} // namespace linear_model
