// The behavioural filter models, registered as linear models of the
// user-model framework.
#pragma once

#include "ardent_objects/userdefs.h"

// Hands the filter models' records to define_linear_model, in table order.
void define_sml_linear_models();

// The evaluation entries share one signature and live at global scope. A definition placed inside
// namespace sml would be a different function and would leave the one declared here undefined at
// link time.
int u_butterworth_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                       void **saved);
int u_chebyshev_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                     void **saved);
int u_elliptic_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                    void **saved);
int u_bessel_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                  void **saved);
int u_gaussian_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                    void **saved);
// Forwards to sml::evaluate_filter with the pole-zero form of design_user and ignores data. The
// design record is kept through saved.
int u_pole_zero_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                     void **saved);
// Differs from the pole-zero entry in the family chosen for design_user, which then reads
// numerator and denominator coefficients instead of roots.
int u_polynomial_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                      void **saved);
int u_raisedcos_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                     void **saved);
// Dispose entries take the address of the saved pointer, so they can change the pointer as well as
// what it refers to.
int u_raisedcos_dispose(void **saved);
int u_gmsk_lowpass_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                        void **saved);
int u_multipath_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                     void **saved);
int u_multipath_dispose(void **saved);
// The dispose entry of a model that keeps no record.
int u_no_record_dispose(void **saved);
int u_antload_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                   void **saved);
int u_antload_dispose(void **saved);
// The query and dispose entries of every model with a filter design record.
int u_classic_filter_query(int id, int n, UserParamValue *values, void *data, void **saved, void *result);
int u_classic_filter_dispose(void **saved);

// These are declarations without storage; one source file has to define each object.
extern USER_MODEL u_butterworth;
extern USER_MODEL u_chebyshev;
extern USER_MODEL u_elliptic;
extern USER_MODEL u_bessel;
extern USER_MODEL u_pole_zero;
extern USER_MODEL u_polynomial;
extern USER_MODEL u_gaussian;
extern USER_MODEL u_raisedcos;
extern USER_MODEL u_gmsk_lowpass;
extern USER_MODEL u_multipath;
extern USER_MODEL u_antload;
// The bound is part of the declared type, so a definition with another number of entries does not
// compile where this header is included. Change both together.
extern ModelParamDef u_filter_params[29];
