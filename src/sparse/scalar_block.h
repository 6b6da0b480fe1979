// Scalar unknowns bordering a harmonic-balance block matrix (the oscillation
// frequency of an oscillator analysis): per unknown a bordered column and row
// of spectra over the large-signal frequencies, a corner coefficient and a
// scalar right-hand side. Border vectors come from the matrix's pool.
#pragma once
#include "sparse/sparse.h"
#include "utils/arrays.h"

int NewScalarBlock(SparseMatrix *matrix, ScalarBlock **block);
void DestroyScalarBlock(SparseMatrix *matrix, ScalarBlock **block);
int ClearScalarBlock(ScalarBlock *block);
int LoadScalarBlockColumn(SparseMatrix *matrix, const SpectralVector *spectrum, ScalarBlock *block, int index,
                          int add);
int LoadScalarBlockColumnArray(SparseMatrix *matrix, SpectralVector *const *spectra, ScalarBlock *block, int add);
int LoadScalarBlockRow(SparseMatrix *matrix, const SpectralVector *spectrum, ScalarBlock *block, int index, int add);
int LoadScalarBlockRowFreq(SparseMatrix *matrix, double re, double im, ScalarBlock *block, int index, int add,
                           int harmonic);
void LoadScalarBlockRHS(double value, ScalarBlock *block);
void SetScalarBlockCorner(double value, ScalarBlock *block);
// Count 0 releases every block of the matrix.
void SetScalarBlockSize(SparseMatrix *matrix, int count);
int spscbOrderAndFactor(SparseMatrix *matrix, SpectralVector **rhs, double rel_threshold, double abs_threshold);
// Returns 0, or 7 on a zero Schur pivot (reported; the node solution is then incomplete).
int spscbSolve(SparseMatrix *matrix, SpectralVector **rhs, SpectralVector **solution, const double *scalar_rhs,
               double *scalar_solution);
