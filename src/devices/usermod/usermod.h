// The user-model framework: compiled element records (ARDENT_ELEMENT, the
// interface of ardent_objects/userdefs.h) registered as device kinds and run
// in the frequency-domain analyses through their admittance matrix.
#pragma once

#include <complex>

struct ARDENT_ELEMENT;
struct ArbConv;
struct DeviceDescriptor;
struct InstKnot;

// Registers one element record as a device kind (again after a rebuild of
// the registry: the kind is built once per record).
void define_ardent_model(ARDENT_ELEMENT *element);
// Installs the run-time services the linked models call (element
// registration and their report texts).
void install_ardent_services();
// Installs the run-time stamps of elements with a nonlinear definition
// (add_lin_y, add_nl_gc, add_nl_iq).
void install_ardent_interface();
// Runs the user index and then the model index; an index that fails raises
// the circuit's error level to at least 5.
void define_ardent_models();

// The record kind of a registered user kind: 2 for an element, 0 for any
// other kind.
int user_kind_of(const DeviceDescriptor *descriptor);
// The model flags of a user kind (0x1002 for every element), 0 otherwise.
unsigned UsermodFlagsFromDescriptor(const DeviceDescriptor *descriptor);
// True for kinds whose AC load is the framework's (linear user kinds).
bool IsThisDescriptorUsermod(const DeviceDescriptor *descriptor);
bool i_am_a_usermod(const InstKnot *instance);

// A member of the coupling instance being evaluated (one of the instances
// its list names, in list order): its name, parameter values, terminal
// count and substrate (null when it has none).
struct UserCoupledMember {
    const char *name;
    const struct UserParamValue *values;
    int terminals;
    const void *substrate;
};
// The members of the coupling instance whose evaluation entry is running,
// into out (at most `room`); the count, or 0 outside such an evaluation.
int user_coupled_members(UserCoupledMember *out, int room);

// The suffix -h prints after a user kind's terminals: its time-domain form
// and which framework defines it. Installed into the help as its hook.
void install_usermod_help();

// The time-domain forms of a linear-model instance (a USER_MODEL kind), for
// the transient and the synthesis of time-domain models:
// - UDDCalSysResp(f, out, instance, mode), the response callback of the
//   impulse synthesis: instance is the instance's knot and f in hertz. With
//   mode USER_MODE_LAPLACE or USER_MODE_LINE it makes the model fill its
//   time-domain record (below); otherwise out receives the instance's n x n
//   matrix at f in its form (S or Y), row by row, with parameters written as
//   expressions of freq following f. A failure is reported once with the
//   model's and the instance's names and the instance is marked failed for
//   its caller (which ends the run). Always 1; a null out evaluates nothing.
// - GetLaplaceArbConv(instance, w, mode) and GetTLParms(instance, w, mode):
//   the model's Laplace or line form at w (rad/s) into the instance's record,
//   made on the first request and reused after; mode carries the first-
//   frequency bit of the caller. 0, 5 when the model failed (reported), 9
//   when memory ran out.
// - usermod_time_domain_model(instance): that record, null before the first
//   request.
int UDDCalSysResp(double f, std::complex<double> *out, void *instance, int mode);
int GetLaplaceArbConv(InstKnot *instance, double w, int mode);
int GetTLParms(InstKnot *instance, double w, int mode);
const ArbConv *usermod_time_domain_model(const InstKnot *instance);
// Evaluates a line-calculator capable instance (model flag
// USER_LINE_CALCULATOR) at w in line-calculator mode: the model stores its
// line properties in the line calculator's slots. 0, or nonzero when the
// model refused (reported) or the instance is no such element.
int usermod_line_calculator_evaluate(InstKnot *instance, double w);
