// The harmonic-balance solve of the present circuit: the frequency set of
// the analysis, the spectra and block matrix over it, and Newton's method on
// the kinds' harmonic-balance loads.
#pragma once
#include <vector>

#include "analyses/hb/spectral_newton.h"

// The fundamentals the frequency set is built from (rad/s, highest harmonic,
// oversampling) and the highest mixing order.
struct SpectralPlan {
    const char *name = "";
    int max_order = 8;
    int pack_fft = 1;
    struct Tone {
        double omega;
        int order;
        double oversample;
    };
    std::vector<Tone> fundamentals;
};

struct SpectralSystem {
    int unknowns = 0;
    int count = 0; // frequencies, DC first
    std::vector<SpectralVector *> rhs, solution, update;
    std::vector<double> scale;
    bool created = false;
};

// An error naming the first instance of a kind that has no harmonic-balance
// load: the solve would leave it out and report a wrong circuit as solved.
// Returns 0 or 5.
int spectral_refuse_unsupported();

// The frequency set of `plan`, the pool, the spectra of the circuit's
// NumUnknowns rows (solution zero) and the block form of the circuit's
// matrix. Returns 0 or an error level (reported).
int spectral_set_up(const SpectralPlan &plan, SpectralSystem *system);

// The frequency list of `plan` again, for fundamentals that moved: the
// spectra and the block matrix keep their sizes, so the number of
// frequencies may not change (an error of level 5). Returns 0 or the error
// level (reported).
int spectral_replan(const SpectralPlan &plan, const SpectralSystem *system);

// The load of every kind at the present solution spectra, in the form
// spectral_newton takes (the context is unused).
int spectral_load_circuit(void *context, int load_matrix);

// Newton's method from the present solution spectra with every kind's load.
// Returns 0 or the failed load's error level (reported).
int spectral_solve(SpectralSystem *system, const SpectralNewtonSettings &settings, SpectralNewtonResult *result);

// Gives the spectra and the frequency set back; safe on a partial set-up.
void spectral_release(SpectralSystem *system);
