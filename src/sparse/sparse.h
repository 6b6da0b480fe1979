// Sparse matrix package: the circuit matrix that devices stamp into and the
// solvers factor. Status codes: 0 ok, 2 small pivot, 7 singular, 9 no memory,
// 10 called improperly.
#pragma once

struct SparseMatrix;
struct SparseElement;
struct KrylovInfo;

SparseMatrix *spCreate(int size, int complex, int *status);
void spDestroy(SparseMatrix *matrix);
void spSetReal(SparseMatrix *matrix);
void spMNA_Preorder(SparseMatrix *matrix);
void spWhereSingular(SparseMatrix *matrix, int *row, int *col);
