// The transient of a user device known only in the frequency domain: one
// kernel per matrix entry (a rational kernel from the model's Laplace form,
// or an impulse response synthesised from its matrix over frequency), and at
// every time point the convolution of each input's stored history with the
// kernels of its column. In Y form the inputs are the terminal voltages and
// the outputs the terminal currents; in S form the inputs are the incident
// waves a = V + R I and the outputs the reflected waves of the port
// equations V - R I = b, R the port's reference resistance at DC.
#pragma once

#include <vector>

#include "sparse/sparse.h"
#include "tran/tran.h"

struct InstKnot;

namespace usermod {

struct ConvolutionTransient {
    int n = 0;
    bool s_form = false;
    // Kernel (i, j) at i n + j maps input j to output i (null: no response).
    std::vector<Waveform *> kernels;
    std::vector<double> weights; // G(i, j): the weight of the present input
    std::vector<double> history; // H(i): the convolution of the stored past
    std::vector<double> resistance; // S form: the reference resistance of each port
    std::vector<Waveform *> inputs; // the accepted history of each input
    // S form without port branches: the port equations are solved for the
    // terminal currents, I = Yc V + Ic, and the device stamps those like a
    // Y-form one. The kernels stay those of the waves, which a passive
    // device keeps bounded where the admittance kernels of near-ideal
    // inductances are not passive from step to step.
    bool at_terminals = false;
    std::vector<double> companion;         // Yc, n x n
    std::vector<double> companion_current; // Ic
    std::vector<double> dc_admittance;     // the currents of the operating point, before the first time point
    bool companion_ready = false;

    ConvolutionTransient() = default;
    ConvolutionTransient(const ConvolutionTransient &) = delete;
    ConvolutionTransient &operator=(const ConvolutionTransient &) = delete;
    ~ConvolutionTransient();
};

// Takes over the n x n kernels (ownership passes, null entries allowed). In
// Y form a kernel with a derivative term gets an integration state; in S
// form kernel (i, j) is scaled to the voltage waves by sqrt(R(i) / R(j)).
// Each input's history keeps as much of the past as the longest kernel of
// its column reads. 0, or 9 when memory ran out (the kernels are freed).
int start_convolution(ConvolutionTransient *t, std::vector<Waveform *> kernels, Tran2Data *tran);

// The history sums and present-input weights of the coming time point. 0,
// or kRefused when the port equations of a device without branches cannot
// be solved for its terminal currents (reported, naming `name`).
int convolution_timepoint(ConvolutionTransient *t, Tran2Data *tran, const char *name = "");

// The instance's equations at the present Newton iteration: Y form the
// terminal currents (n x n templates (terminal i, terminal j)); S form the
// port currents at the terminals and the port equations at the branch rows
// (templates in the S-form layout: (branch j, terminal i) at j n + i,
// (branch j, branch i) at n n + j n + i, (terminal i, branch i) at 2 n n + i).
void convolution_load(const ConvolutionTransient &t, const InstKnot *knot, const int *branches,
                      const std::vector<ElementTemplate> &templates, Tran2Data *tran);

// After an accepted point: each input's value into its history, and one step
// of every rational kernel's states.
void convolution_accept(ConvolutionTransient *t, const InstKnot *knot, const int *branches, Tran2Data *tran);

// The kernels of an instance's matrix over frequency: an impulse response
// per entry through the engine's synthesis, with `sharing` mapping entries
// that share one response (null: none), the device's convolution settings
// completed from the analysis, a relative truncation the device was not
// given scaled by `truncation_scale`, and a maximum frequency it was not
// given set to `least_frequency` when that is positive. With `waves` (S
// form) the kernels of a passive model that give out power are synthesised
// again rolled off over the upper half of their band (kImpRollOff). The frequency
// variable is put back afterwards. Empty after the synthesis' error.
std::vector<Waveform *> synthesise_kernels(ImpRespCallback response, void *instance, const char *name, int n,
                                           Tran2Data *tran, ConvControlParms **settings, const int *sharing,
                                           double truncation_scale = 1.0, double least_frequency = 0.0,
                                           bool waves = false);

} // namespace usermod
