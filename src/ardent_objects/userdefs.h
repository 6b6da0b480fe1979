// The interface between the simulator and the compiled models linked into
// it: the element record a model module fills, the parameter slots and the
// information record every element function receives, and the run-time
// services a model calls back. Model modules include this header alone.
#pragma once

#define USERDEFS_REVISION "userdefs 1.3"

// Types of an element parameter.
enum ArdentParamType { ARDENT_REAL = 0, ARDENT_INTEGER = 1, ARDENT_MTRL = 2, ARDENT_STRING = 3, ARDENT_COMPLEX = 4 };

struct ARDENT_PARAM {
    const char *name;
    int type; // ArdentParamType
};

// One parameter value of an element instance: type is the ArdentParamType of
// the value, -1 while none is set (the value then reads as 0, or as empty
// text); given is 1 once the netlist or a later change set it.
struct ArdentParamValue {
    int type;
    int given;
    union {
        double real;
        int integer;
        char *text; // a private copy (string and material parameters)
        double complex_value[2];
    } value;
};

struct ARDENT_ELEMENT;

// What every element function receives, one per instance.
struct ArdentInfo {
    const char *name;               // instance path name
    const ARDENT_ELEMENT *element;  // the element record
    ArdentParamValue *params;       // the instance's parameter slots, in parameter order
    void *tran;                     // the transient context, null outside a transient run
    void *instance;                 // the framework's instance record
    void *model_data;               // belongs to the model: set by pre_analysis, freed by post_analysis
};

// The nonlinear definition: internal nodes and the analysis functions.
struct ARDENT_NL_DEF {
    int internal_nodes;
    int (*analyze_lin)(ArdentInfo *info, double w, int flags);
    int (*analyze_nl)(ArdentInfo *info, double *voltages);
    int (*analyze_ac)(ArdentInfo *info, double *voltages, double w);
    void *spare;
    int (*analyze_ac_n)(ArdentInfo *info, double *voltages, double w);
};

// The transient definition.
struct ARDENT_TR_DEF {
    int internal_nodes;
    int charges;
    int branches;
    int lines;
    void *spare;
    int (*analyze_tr)(ArdentInfo *info, double *voltages);
    int (*fix_tr)(ArdentInfo *info);
};

// An element: its terminals, parameters and entry functions. Linear elements
// give compute_y, the n x n complex admittance matrix (pairs of doubles,
// row-major) at angular frequency w; 1 success, 0 failure.
struct ARDENT_ELEMENT {
    const char *name;
    int ports;
    int nparms; // the parameter count, 0 or more
    ARDENT_PARAM *parms;
    int (*pre_analysis)(ArdentInfo *info);
    int (*compute_y)(ArdentInfo *info, double w, double *Y);
    int (*compute_n)(ArdentInfo *info, double w, double *Y, double *Ncor);
    int (*post_analysis)(ArdentInfo *info);
    ARDENT_NL_DEF *nl_def;
    void *spare;
    ARDENT_TR_DEF *tr_def;
};

// ---- Linear models -------------------------------------------------------------------
//
// A linear model returns, for an angular frequency, its n x n admittance (Y)
// or scattering (S) matrix. Value type codes of its parameters (low byte of
// ModelParamDef::type and UserParamValue::type):
enum UserParamType {
    USER_NOT_SET = 0,
    USER_INTEGER = 1,
    USER_REAL = 2,
    USER_COMPLEX = 3,
    USER_STRING = 4,
    USER_SUBSTRATE = 5,
    USER_REAL_ARRAY = 7,
    USER_COMPLEX_ARRAY = 8,
    USER_STRING_ARRAY = 9,
};
// Bits of ModelParamDef::type above the low byte.
constexpr int USER_ARRAY_AT_CREATION = 0x20000; // the array is made when the instance is
constexpr int USER_ARRAY_LENGTH = 0x40000;      // this parameter gives the length of sized arrays
constexpr int USER_TEMPERATURE = 0x100000;      // the instance temperature in degrees Celsius
constexpr int USER_COUPLING_LIST = 0x80000;     // a coupling model's list of member instances (string array)
// Attribute bits of ModelParamDef::attributes.
constexpr int USER_SETTABLE = 0x1, USER_MODIFIABLE = 0x2, USER_READABLE = 0x4, USER_REQUIRED = 0x8,
              USER_DIFFERENTIABLE = 0x20;

// The length rule of an array parameter: bits & 0xf0 is 16 for the fixed
// length `length`, 32 for the given value of the length parameter; bits & 0xf
// = 1 lets a scalar given without an index fill every element not given.
struct UserParamSizing {
    int bits;
    int length;
};

struct ModelParamDef {
    const char *name;
    const char *description; // null: "User device parameter"
    const char *unit;        // null: "unknown"
    int attributes;
    int type;
    double min_value;        // smallest step base of a differentiable real
    double default_value;
    double default_imag;
    const char *default_string;
    const UserParamSizing *sizing;
};

struct UserParamArray {
    int type;     // USER_REAL_ARRAY, USER_COMPLEX_ARRAY or USER_STRING_ARRAY
    int count;    // elements in use, indices 1..count
    int size;     // allocated elements
    void *values; // doubles, pairs of doubles or char pointers
    unsigned char *given;
};

struct UserParamValue {
    unsigned char type; // UserParamType; USER_NOT_SET when no value is set
    int given;
    union {
        int integer;
        double real;
        double complex_value[2];
        char *text;
        void *substrate;
        UserParamArray *array;
    } value;
};

// The answer of a model's query entry: type 1 integer, 2 real, 3 complex,
// 4 string; the value aligned as in UserParamValue.
struct UserQueryResult {
    unsigned char type;
    union {
        int integer;
        double real;
        double complex_value[2];
        char *text;
    } value;
};

// Model flags.
constexpr unsigned USER_S_PARAMETERS = 0x1, USER_Y_PARAMETERS = 0x2, USER_NOISELESS = 0x10,
                   USER_CONVOLUTION_PARAMS = 0x20, USER_SECURED = 0x40, USER_INTERNAL = 0x100,
                   USER_S_WHEN_ASKED = 0x200, USER_COUPLED = 0x400, USER_DISABLEABLE = 0x800,
                   USER_STAYS_Y = 0x1000, USER_LINE_CALCULATOR = 0x2000, USER_LAPLACE = 0x10000,
                   USER_LINE = 0x20000, USER_APPROXIMATE = 0x40000, USER_LAPLACE_DC = 0x80000;
// Evaluation mode bits: the parameters changed since the last call; the
// time-domain form may be approximate; the first frequency of a sweep; the
// line form or the Laplace form wanted; the S form wanted.
constexpr int USER_MODE_CHANGED = 0x1, USER_MODE_APPROXIMATE = 0x10, USER_MODE_FIRST_FREQUENCY = 0x400,
              USER_MODE_LINE = 0x1000, USER_MODE_LAPLACE = 0x2000, USER_MODE_S = 0x4000;

// A linear model's own transient load (USER_MODEL::tran2_load) receives,
// at every load of a transient, the instance's view and the stamps. A pin is
// one of the instance's unknowns: its terminals in order, then the
// tran2_internal_nodes internal nodes, then the tran2_branches branch
// unknowns (a branch row holds the equation the model stamps there, its
// unknown a current); -1 is ground. The internal nodes and branches exist
// while a transient is queued; the other analyses hold them at 0.
// - add_gc: dI/dV g and dQ/dV c at entry (pin1, pin2).
// - add_iq: current i and charge q flowing from the pin into the model (the
//   framework integrates the charge).
// Both return 1, or 0 for a pin the instance does not have or a value that
// is not finite (the load then fails).
struct UserTranInstance {
    const char *name;       // instance path
    UserParamValue *values; // the instance's parameter values
    double *dependent;      // dep_data_size doubles kept for the model across loads, or null
    int unknowns;           // the pins
    const double *x;        // the present value of each pin
    double time;            // the present time; 0 at the operating point
    void *framework;        // the framework's
};
struct UserTranStamps {
    int (*add_gc)(UserTranInstance *instance, int pin1, int pin2, double g, double c);
    int (*add_iq)(UserTranInstance *instance, int pin, double i, double q);
};
// 1 success, 0 failure (the run ends naming the instance).
typedef int (*UserTranLoad)(UserTranInstance *instance, const UserTranStamps *tran);
// The set-up pass before the first time point (USER_MODEL::tran2_presetup):
// called once per instance at circuit set-up when a transient is queued,
// with the instance's view (x null, time 0; `dependent` already allocated,
// zeroed the first time) and the queued run's settings. 1 success, 0
// failure (the set-up ends naming the instance).
struct UserTranRun {
    double stop_time;     // StopTime, s
    double max_time_step; // MaxTimeStep, s
};
typedef int (*UserTranPresetup)(UserTranInstance *instance, const UserTranRun *run);

// The record of a linear model. A version-1 record ends after `noise`.
struct USER_MODEL {
    short version;
    const char *name;
    const char *description; // null: "User-defined model"
    int number_of_ports;     // -k: at least k terminals
    ModelParamDef *params;
    int parameter_count;
    unsigned flags;
    // The matrix at angular frequency w into out (n x n complex, row-major,
    // then n reference impedances in S form); 0 success, 5 failure. For the
    // transient of a model whose flags name a time-domain form, a call with
    // mode USER_MODE_LAPLACE or USER_MODE_LINE passes instead, as out, the
    // instance's ArbConv record of the convolution library (tran/arbconv.h),
    // for the model to fill: a Laplace form (kind 1, n x n numerators over
    // one common denominator, highest power of s first, optional per-entry
    // delays; S entries in S form), or a line set (kind 12 in S form, 4 in Y
    // form; m = 1 mode for one or two ports, else n/2: per mode its delay and
    // propagation term, the m x m modal transformation and modal impedances,
    // time-domain flags 1 when the delays are given).
    int (*eval)(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                void **saved);
    int (*query)(int id, int n, UserParamValue *values, void *data, void **saved, void *result);
    int (*dispose)(void **saved);
    void *noise; // never called
    int *(*recip)(void *instance);
    int tran2_internal_nodes;
    int tran2_branches;
    int tran2_numQF;
    int dep_data_size;
    UserTranLoad tran2_load; // null: the framework convolves the model's response
    UserTranPresetup tran2_presetup;
};

// Run-time services of the simulator. The models' library sits below the
// simulator's device library, so the simulator installs the services that
// the linked models call (element registration and the report texts) before
// it boots them; until then registration refuses and reports go nowhere.
struct ArdentRunTimeServices {
    int (*load_elements)(ARDENT_ELEMENT *elements, int count);
    void (*send_error)(const char *text);
    void (*send_info)(const char *text);
};
void install_ardent_run_time_services(const ArdentRunTimeServices *services);

// The run-time stamps of elements with a nonlinear definition, called from
// inside the element functions the loads call, with the information record
// the element received. A pin is an element-local unknown: the terminals in
// order, then the internal nodes. 1 success, 0 refused (a call in an analysis
// that has no place for it is reported); the element passes a 0 on as its
// own failure.
// - add_lin_y: admittance y at entry (pin1, pin2) (its real part in DC).
// - add_nl_gc: dI/dV g and dQ/dV c at entry (pin1, pin2).
// - add_nl_iq: current i and charge q flowing from the node into the element
//   at pin.
struct ArdentComplex {
    double real;
    double imag;
};
// The transient stamps, called from analyze_tr. A pin there is a terminal,
// then an internal node of the transient definition; -1 is ground.
// - add_tr_gc: dI/dV g and dQ/dV c at entry (pin1, pin2).
// - add_tr_iq: current i and charge q flowing from the node into the
//   element at pin (the load integrates the charge).
// - add_tr_resistor, add_tr_capacitor, add_tr_inductor: an ideal element
//   between two pins (ohms, farads, henries); each capacitor takes the next
//   of the charge states the transient definition declares, in call order.
// - add_tr_tline: the next of the instance's ideal lines (in call order),
//   from pin1 to pin2, each against ground. Its impedance and delay come
//   from set_tr_tline, which fix_tr calls for every line of the transient
//   definition (line from 0, z0 > 0 ohm, delay >= 0 s); a line left without
//   them refuses the element in transient. Each line takes two internal
//   nodes and two branches of its own besides the definition's.
// The noise stamp, called from analyze_ac_n:
// - add_lin_n: the correlation n of the noise currents at pin1 and pin2, in
//   units of 4 k T0 (T0 = 290 K).
// The queries:
// - get_tr_time: the time of the present transient point (0 outside one).
// - first_iteration: nonzero at the first load of a new output point.
// - get_delay_v: the voltage between two pins delayed by tau (the present
//   voltage, with a warning, in transient).
// - get_vt_delay: the time samples of the harmonic-balance period of the
//   voltage between two circuit equations delayed by tau (out holds the
//   period's samples and two more doubles).
// - first_frequency: 1 at the first frequency of the analysis's list.
struct ArdentLoadServices {
    int (*add_lin_y)(ArdentInfo *info, int pin1, int pin2, ArdentComplex y);
    int (*add_nl_gc)(ArdentInfo *info, int pin1, int pin2, double g, double c);
    int (*add_nl_iq)(ArdentInfo *info, int pin, double i, double q);
    int (*add_tr_gc)(ArdentInfo *info, int pin1, int pin2, double g, double c);
    int (*add_tr_iq)(ArdentInfo *info, int pin, double i, double q);
    int (*add_tr_resistor)(ArdentInfo *info, int pin1, int pin2, double r);
    int (*add_tr_capacitor)(ArdentInfo *info, int pin1, int pin2, double c);
    int (*add_tr_inductor)(ArdentInfo *info, int pin1, int pin2, double l);
    int (*add_tr_tline)(ArdentInfo *info, int pin1, int pin2);
    double (*get_tr_time)();
    int (*first_iteration)();
    int (*get_delay_v)(ArdentInfo *info, int pin1, int pin2, double tau, double *out);
    int (*add_lin_n)(ArdentInfo *info, int pin1, int pin2, ArdentComplex n);
    int (*get_vt_delay)(int equation1, int equation2, double tau, double *out);
    int (*first_frequency)();
    int (*set_tr_tline)(ArdentInfo *info, int line, double z0, double delay);
};
void install_ardent_load_services(const ArdentLoadServices *services);
int add_lin_y(ArdentInfo *info, int pin1, int pin2, ArdentComplex y);
int add_nl_gc(ArdentInfo *info, int pin1, int pin2, double g, double c);
int add_nl_iq(ArdentInfo *info, int pin, double i, double q);
int add_tr_gc(ArdentInfo *info, int pin1, int pin2, double g, double c);
int add_tr_iq(ArdentInfo *info, int pin, double i, double q);
int add_tr_resistor(ArdentInfo *info, int pin1, int pin2, double r);
int add_tr_capacitor(ArdentInfo *info, int pin1, int pin2, double c);
int add_tr_inductor(ArdentInfo *info, int pin1, int pin2, double l);
int add_tr_tline(ArdentInfo *info, int pin1, int pin2);
int set_tr_tline(ArdentInfo *info, int line, double z0, double delay);
double get_tr_time();
int first_iteration();
int get_delay_v(ArdentInfo *info, int pin1, int pin2, double tau, double *out);
int add_lin_n(ArdentInfo *info, int pin1, int pin2, ArdentComplex n);
int get_vt_delay(int equation1, int equation2, double tau, double *out);
int first_frequency();
// Registers a linear model as a device kind; 0 done, 5 refused after its
// message (the circuit's error level raised).
int define_linear_model(USER_MODEL *model);
// Registers count consecutive element records as device kinds; 1 done.
int load_elements(ARDENT_ELEMENT *elements, int count);
int load_elements_rev_2(ARDENT_ELEMENT *elements, int count);
// A model's report: a text beginning with "error" (in any case) is an error,
// any other text from send_error_to_scn a warning; send_info_to_scn reports a
// message. The texts are reported as they are, never used as formats.
void send_error_to_scn(const char *text);
void send_info_to_scn(const char *text);

// The reporter of model code: type 1 warning, 2 error, 3 error with
// exhausted memory; the format (may be null: the header alone) and its
// arguments as for printf. An error raises the program's error level, which
// ends the model call that reported it.
void PrintError(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The parameter values of a linear model's instance, in the order of the
// model's table (what its reciprocity entry reads); null for no instance.
const UserParamValue *user_instance_values(void *instance);
// The type checks of parameter slots: verify_parameter is 0 when the slot's
// type is the low byte of expected, otherwise 1 after an error report that
// fails the model call (a model reading a slot of another type is a
// programming error, but it never ends the program);
// verify_ardent_parameter is 1 when the types agree, else 0 after the report.
int verify_parameter(const UserParamValue *slot, int expected);
int verify_ardent_parameter(const ArdentParamValue *slot, int expected);
const char *param_type_string(int code);
const char *ardent_param_type_string(int code);

// The model index: boots the linked models in their fixed order; 1 when all
// were registered, 0 at the first failure. The user index boots nothing.
int cui_multifile();
int multifile();
// Boot functions of the linked model modules.
int boot_ardent_VETMOS();
int boot_ardent_LDFETX();
int boot_ardent_COUPLR2();
int boot_ardent_COUPLR3();
