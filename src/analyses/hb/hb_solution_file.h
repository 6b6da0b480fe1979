// The harmonic-balance solution file (OutFile, InFile): "HB_Solution_File",
// the byte-order probe 3.14159, the unknown, frequency and fundamental
// counts, then per analysis frequency "Tone", its mixing vector and the
// phasor of every unknown in physical orientation.
#pragma once

// Writes the circuit's solution spectra with mixing vectors of
// `fundamentals` entries. A file that cannot be opened or written gives a
// warning naming it; the analysis goes on.
void SaveBinaryHB_Solution(const char *path, int fundamentals);

// Reads a file into the circuit's solution spectra: each record lands on the
// frequency of its mixing vector (its first `fundamentals` entries) and
// records of no analysis frequency are skipped. Returns 0, or 4 after an
// error of level 5 naming the file (not opened, not a solution file, another
// unknown count, a count the format cannot hold, or a file that ends inside
// a record).
int LoadBinaryHB_Solution(const char *path, int fundamentals);
