// Plots for the graphics server "devudod": a stream of a bench, a mode and
// measurement groups (their variables, measurements, functions and data
// records) between BEGIN and END. The calls must come in the stream's order;
// the first call out of order sets a pending error, the stream's later calls
// do nothing, and END carries "DATA_ERROR" so that the server drops the plot.
//
// Order of one plot: invoke, begin_data, identify, mode, then per group
// mgbegin, caption / swpvar / swptol / auxvar, uname, (mname, fname per
// function) per measurement, data (repeatable), mgend; last end_data.
#pragma once
#include <string>
#include <vector>

enum OrrxGraphicsMode { ORRX_GRAPHICS_SWEEP, ORRX_GRAPHICS_TUNE, ORRX_GRAPHICS_OPT, ORRX_GRAPHICS_PERF,
                        ORRX_GRAPHICS_SENS, ORRX_GRAPHICS_PROBE };
// Value types of the group's variables and functions, in declaration order
// the types of a data record's values.
enum OrrxGraphicsType { ORRX_GRAPHICS_CHAR, ORRX_GRAPHICS_INT, ORRX_GRAPHICS_FLOAT, ORRX_GRAPHICS_DOUBLE };
enum OrrxGraphicsForm { ORRX_GRAPHICS_FORM_CHAR, ORRX_GRAPHICS_FORM_INT, ORRX_GRAPHICS_FORM_FLOAT,
                        ORRX_GRAPHICS_FORM_EXPONENTIAL };
enum OrrxGraphicsMeasurement { ORRX_MEAS_MACRO, ORRX_MEAS_SPECTRUM, ORRX_MEAS_SCALAR, ORRX_MEAS_COMPLEX1OHM,
                               ORRX_MEAS_COMPLEX, ORRX_MEAS_COMPLEXUSER, ORRX_MEAS_VSPECTRUM };

extern int OrrxGraphID;
extern int OrrxGraphState;
extern int OrrxGraphicsErrorNo;

// Server and window calls: 1, or 0 with the error set.
int orrx_graphics_invoke();
int orrx_graphics_kill();
int orrx_graphics_save(int handle, const char *name);
int orrx_graphics_load(int handle, const char *name);
// With a reply buffer of `reply_size` bytes, waits for the server's DONE and
// copies its text there (cut to the buffer).
int orrx_graphics_open(int handle, char *reply, int reply_size);
int orrx_graphics_open_test_only();
int orrx_graphics_close(int handle, const char *name);
int orrx_graphics_clear(int handle, const char *name);
int orrx_graphics_minimize(int handle, const char *name);
int orrx_graphics_restore(int handle, const char *name);
int orrx_graphics_chdir(const char *directory);
int orrx_graphics_get_handle();
const char *orrx_graphics_get_error_message();
double orrx_graphics_nan();
int orrx_graphics_callback(int handle);
int orrx_graph_strncmp_case_insen(const char *first, const char *second, int count);

// Stream calls.
int orrx_graphics_begin_data();
int orrx_graphics_identify(const char *bench);
int orrx_graphics_mode(int mode);
int orrx_graphics_mgbegin();
int orrx_graphics_caption(const char *text);
int orrx_graphics_swpvar(const char *name, const char *unit, int count, int type, int form, int number);
int orrx_graphics_swptol(const char *name, double tolerance1, double tolerance2);
int orrx_graphics_auxvar(const char *name, const char *unit, double value1, double value2);
int orrx_graphics_uname(const char *user_name, const char *text1, const char *text2, int measurements);
int orrx_graphics_mname(const char *name, int measurement_type, int functions);
int orrx_graphics_fname(const char *name, const char *unit, int type, int form, int number);
int orrx_graphics_grid_topology_length(int length);
// One record: a pointer per declared value (const char *, int, float or
// double by its type); a null array or pointer is a missing value.
int orrx_graphics_data(const void *const *values, int flag);
int orrx_graphics_mgend();
int orrx_graphics_end_data();

// While a busy server delays the BEGIN (one-second retries), the check is
// asked between tries; when it answers non-zero the BEGIN is given up with
// error 9. The run control installs its interrupt check; null removes it.
void orrx_graphics_set_stop_check(int (*check)());

// The recorder stands in for a graphics server that is not there (no
// messaging channel, or the server cannot be started): with recording on,
// orrx_graphics_invoke falls back to it, and every message the stream would
// send is kept in order, with its category (BEGIN, DATA, END, CMD, KILL as
// the messaging library numbers them) and its bytes.
struct OrrxGraphicsMessage {
    int category;
    std::string text;
};
void orrx_graphics_set_recording(bool on);
bool orrx_graphics_recording_active();
const std::vector<OrrxGraphicsMessage> &orrx_graphics_recorded();
void orrx_graphics_clear_recorded();

void reinit_orrx_graphics();
