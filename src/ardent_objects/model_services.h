// The run-time services compiled models call besides their stamps: the
// parameters of other devices and models of the netlist, Y <-> S conversion,
// the noise-correlation matrices of passive and active networks and the
// information file. A model calls them from its own entry functions; names
// are resolved in the scope that holds the instance being worked on.
//
// Matrices are dense complex n x n arrays, row-major, as pairs of doubles
// (real, imaginary): entry (i, k) at i * n + k. Noise-correlation matrices
// are in units of 4 k T0 per hertz (T0 = 290 K).
#pragma once

#include "ardent_objects/userdefs.h"

// Fills values with one slot per parameter of the named device instance or
// model, in ascending parameter-id order (the caller gives one slot per
// parameter of that kind): real, integer and complex values by value, a
// string or reference as a pointer that stays valid until the entry that
// called returns. 1 success, 0 after a report (name not found, or neither a
// device nor a model).
int get_params(const char *name, ArdentParamValue *values);
// Prints the same values to standard error after "\n<kind>:<name>"; 1 or 0.
int dump_params(const char *name);
// The information record of the named instance of a compiled element that
// has an analysis context; null otherwise (nothing is reported).
ArdentInfo *get_user_inst(const char *name);

// An instance of a registered linear-model kind made by a compiled model
// (its embedded device): named after the kind, in Y form, its parameters at
// their defaults and then the given values (one slot per parameter of the
// kind; type -1 keeps the default), each converted to the type of its
// definition (a value of an unsuitable type is reported and not stored).
// Null after a report for a kind that is not defined or is no linear model.
typedef struct kvElemInst kvElemInst;
kvElemInst *kv_pre_analysis(const char *kind_name, ArdentParamValue *values);
// The values given again, then the admittance at `frequency` (handed to the
// model unchanged) into y, which holds n (n + 1) complex entries (the
// matrix, then n more the model may fill). 1, or 0 after a report.
int kv_compute_y(kvElemInst *inst, ArdentParamValue *values, double frequency, double *y);
// The thermal noise of the admittance y from an earlier kv_compute_y, at the
// instance's noise temperature, into ncor (passive_noise); 0 without ncor.
int kv_compute_n(kvElemInst *inst, ArdentParamValue *values, double frequency, double *y, double *ncor);
// Frees the instance; 1.
int kv_post_analysis(kvElemInst *inst);

// Converts with the real reference impedance z0 at every port: direction 0
// Y to S, 1 S to Y. 1 after a conversion, 0 when it failed (reported) or the
// direction is unknown (warned; out is untouched), 9 without memory.
int s_y_convert(const double *in, double *out, int direction, double z0, int n);
// The thermal noise of a passive network of admittance y at temperature
// (degrees Celsius): ncor = (T / T0) (y + y^H) / 2, the zero matrix at or
// below absolute zero. Returns 1.
int passive_noise(const double *y, double temperature, int n, double *ncor);
// The noise-current correlation of an active network from its noise
// parameters {NFmin in dB, |Gamma_opt|, angle of Gamma_opt in radians,
// normalised rn, Z0 in ohms} and its admittance y: nodes 2 for a two-port
// (y and ncor 2 x 2), 3 for a three-terminal device (y 3 x 3; ncor the
// 3 x 3 indefinite matrix). 1, or 0 after a report (bad nodes or noise
// parameters).
int active_noise(const double *y, const double *noise_parameters, int nodes, double *ncor);

// Appends text unchanged to "zvkelvosim.inf" in the working folder (made
// afresh at the first call of the process); 1 when the text was written and
// flushed, 0 otherwise.
int send_info_to_file(const char *text);
// Returns its argument.
double watt2net(double x);
