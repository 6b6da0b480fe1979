// The start of a harmonic-balance solve: the DC operating point in the DC
// entries, then either a saved solution (InFile) or the linear estimate at
// each fundamental: the circuit linearised at its operating point and solved
// as an AC system driven by the tones that fall on that fundamental.
#pragma once

struct SpectralAnalysis;
struct SpectralSystem;

// The solution spectra cleared, the DC solution (when valid) in the DC
// entries, then `in_file` (null or empty: none) or, with `use_ac`, the AC
// estimate. The `freq` variable keeps its value. Returns 0 or an error level
// of 4 or more (reported).
int spectral_initial_guess(SpectralAnalysis *hb, SpectralSystem *system, bool use_ac, const char *in_file);

// The AC estimate alone, from the present solution spectra (which hold only
// their DC entries): each fundamental's entry becomes the response of the
// circuit linearised at DC to the excitation the harmonic-balance residual
// shows there. Returns 0 or an error level (reported).
int spectral_ac_estimate(SpectralAnalysis *hb, SpectralSystem *system);
