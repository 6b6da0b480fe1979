// The kinds' checks of a solved harmonic-balance point: each kind that has a
// strange-spectral-behaviour entry inspects the periodic waveforms sample by
// sample and stores warnings (operating limits exceeded over part of the
// period, say), which are printed located at their instances.
#pragma once

// Runs the kinds' checks over every time sample of the present solution
// spectra and prints what they stored (at most MaxWarnings warnings, each a
// level-3 warning located at its instance). It never fails the analysis;
// exhausted memory is reported at level 9.
void CheckForStrangeSpectralBehavior();

// The status listing of the matrix indices at high annotation levels: one
// line per unknown, nodes by their netlist names, then the internal
// unknowns and the branches by theirs.
void PrintNodeNames();
