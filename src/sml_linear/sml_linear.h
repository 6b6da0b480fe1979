// The behavioural filter models, registered as linear models of the
// user-model framework.
#pragma once

#include "ardent_objects/userdefs.h"

// Hands the filter models' records to define_linear_model, in table order.
void define_sml_linear_models();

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
int u_pole_zero_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                     void **saved);
int u_polynomial_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                      void **saved);
// The query and dispose entries of every model with a filter design record.
int u_classic_filter_query(int id, int n, UserParamValue *values, void *data, void **saved, void *result);
int u_classic_filter_dispose(void **saved);

extern USER_MODEL u_butterworth;
extern USER_MODEL u_chebyshev;
extern USER_MODEL u_elliptic;
extern USER_MODEL u_bessel;
extern USER_MODEL u_pole_zero;
extern USER_MODEL u_polynomial;
extern USER_MODEL u_gaussian;
extern ModelParamDef u_filter_params[29];
