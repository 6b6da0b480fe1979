// Shared pieces of the kinds' harmonic-balance loads.
#pragma once
#include "admin/admin.h"
#include "devices/source_tones.h"
#include "utils/arrays.h"

namespace devices {

// The residual of the branch equation v(p) - v(n) - ... = 0 of branch row b:
// subtracts v(p) - v(n) from row b and adds the branch current I(b) out of
// p into n to the node rows.
void spectral_branch_residual(int p, int n, int b);

// The spectrum of an independent source at the analysis frequencies: its DC
// value at frequency 0 and each large-signal tone (two-sided, half
// amplitude) at its position; a tone at no analysis frequency is left out
// with a warning naming the instance. Returns 0, or 5 after an error naming
// the instance when it holds what this solve cannot represent yet (a
// harmonic list or a _harm-dependent tone).
int source_spectrum(InstKnot *instance, const SourceInstance *source, SpectralVector *out);

} // namespace devices
