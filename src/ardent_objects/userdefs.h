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
    int nparms;
    ARDENT_PARAM *parms;
    int (*pre_analysis)(ArdentInfo *info);
    int (*compute_y)(ArdentInfo *info, double w, double *Y);
    int (*compute_n)(ArdentInfo *info, double w, double *Y, double *Ncor);
    int (*post_analysis)(ArdentInfo *info);
    ARDENT_NL_DEF *nl_def;
    void *spare;
    ARDENT_TR_DEF *tr_def;
};

// Run-time services of the simulator.
// Registers count consecutive element records as device kinds; 1 done.
int load_elements(ARDENT_ELEMENT *elements, int count);
int load_elements_rev_2(ARDENT_ELEMENT *elements, int count);
// A model's report: a text beginning with "error" (in any case) is an error,
// any other text from send_error_to_scn a warning; send_info_to_scn reports a
// message. The texts are reported as they are, never used as formats.
void send_error_to_scn(const char *text);
void send_info_to_scn(const char *text);

// The model index: boots the linked models in their fixed order; 1 when all
// were registered, 0 at the first failure. The user index boots nothing.
int cui_multifile();
int multifile();
// Boot functions of the linked model modules.
int boot_ardent_COUPLR2();
int boot_ardent_COUPLR3();
