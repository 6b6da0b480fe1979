// The planar solver layer behind the "vsgf_device" linear model: the four
// calls through which the device loads a component's model file, checks
// its parameters, evaluates its scattering matrix at a frequency and
// releases the file. This layer does not solve a layout: it reads the
// component's S-parameters from an option-line S-parameter file and
// interpolates them linearly in frequency. The calls go through a table
// that tests replace (the fixed-matrix form, a scripted fake).
#pragma once
#include <string>
#include <vector>

#include "ardent_objects/userdefs.h"

namespace vsgf {

constexpr int kParameterCount = 10; // continuous c0..c9 and discrete d0..d9

// A message of the library: an error ends the evaluation, a warning does
// not.
struct Message {
    std::string text;
    bool error = false;
};
using Messages = std::vector<Message>;

// The four calls. initialize leaves the handle null when the file cannot
// be used; evaluate writes n (n + 1) complex values (the n x n scattering
// matrix row-major, then the n reference impedances) and returns nonzero
// when it has messages to report.
struct Library {
    void (*initialize)(const char *file, void **handle);
    void (*check_parameter_ranges)(void *handle, const double *c, const double *d, double f_ghz, Messages *out);
    int (*evaluate)(int n, void *handle, const double *c, const double *d, double f_ghz, double *values,
                    Messages *out);
    void (*deinitialize)(const char *file, void *handle);
};

// The option-line file form of this layer.
void vsgf_initialize_saved_data(const char *file, void **handle);
void vsgf_check_parameter_ranges(void *handle, const double *c, const double *d, double f_ghz, Messages *out);
int vsgf_evaluate_model(int n, void *handle, const double *c, const double *d, double f_ghz, double *values,
                        Messages *out);
void vsgf_deinitialize_saved_data(const char *file, void *handle);
const Library &file_library();

// The fixed-matrix form: a handle that loads nothing, no messages, S with
// the diagonal (i + 1) + j and zeros elsewhere, references 50 ohm.
const Library &fixed_matrix_library();

// The calls the device makes; null puts back the file form.
void install_library(const Library *library);

// The model files loaded now, and the instances that hold one of them.
int loaded_file_count();
int instances_of(const char *file);
// Releases every loaded file (between runs).
void reinit_vsgf_device();

} // namespace vsgf

extern USER_MODEL u_vsgf_device;
