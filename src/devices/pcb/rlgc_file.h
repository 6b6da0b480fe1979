// The RLGC matrix file of n coupled board lines: the per-length matrices of
// a cross-section solve kept as text, so that a later run can read them
// instead of solving again. Between "BEGIN" and "END" (either in any case)
// each data line holds, for one matrix position, five reals: C/eps0,
// L/mu0 (the inverse of Cair/eps0), the skin-effect resistance (the
// coefficient of sqrt(f in GHz)), the DC resistance and G/(omega eps0);
// lines whose first token begins with '!' or '%' are comments. The writer
// lists the positions column by column, the reader stores data line m at
// row m / n, column m % n: the matrices are symmetric.
#pragma once

namespace pcb {

// The longest line the reader takes, its end of line included.
constexpr int kRlgcLineSize = 1024;

// Writes the file from C, Cair (each n x n, row-major), R (2 n^2: the skin
// parts, then the DC parts) and G. 1 when the file was written whole; 0
// after a warning when it cannot be opened or written, or Cair cannot be
// inverted, and then a file already at the path is left as it was.
int write_rlgc_file(const char *path, int n, const double *C, const double *Cair, const double *R, const double *G);

// Fills C, Cair, R and G from the file; 1 on success, 0 on any failure
// (the caller then solves the cross-section): silently when the file cannot
// be opened; "Found only %d lines of data in %s, %d required" or
// "Invalid/insufficient data in file %s" on the status output when it holds
// too little; a line longer than kRlgcLineSize is reported, never read as
// two lines.
int read_rlgc_file(const char *path, int n, double *C, double *Cair, double *R, double *G);

// The inverse of the real n x n matrix a (row-major) into inverse; false
// when a is singular.
bool invert_real_matrix(int n, const double *a, double *inverse);

} // namespace pcb
