// The kinds' checks of a solved harmonic-balance point: each kind that has a
// strange-spectral-behaviour entry inspects the periodic waveforms sample by
// sample and stores warnings (operating limits exceeded over part of the
// period, say), which are printed located at their instances.
#pragma once

struct ModelKnot;

// The entry a kind puts in the strange-spectral-behaviour slot of its
// analysis table: called once per time sample with every unknown's value
// at that sample (index 0 ground), it stores its warnings with
// AddStrangeWarning from slot `remaining` downwards and returns how many it
// stored. `remaining` is never negative when it is called.
using SpectralStrangeEntry = int (*)(ModelKnot *first, char **slots, int remaining, const double *values);

// Runs the kinds' checks over every time sample of the present solution
// spectra and prints what they stored (at most MaxWarnings warnings, each a
// level-3 warning located at its instance). It never fails the analysis;
// exhausted memory is reported at level 9.
void CheckForStrangeSpectralBehavior();
