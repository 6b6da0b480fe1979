// Placeholder bodies until the sparse package lands.
#include "sparse/sparse.h"

SparseMatrix *spCreate(int, int, int *status)
{
    if (status)
        *status = 9;
    return nullptr;
}
void spDestroy(SparseMatrix *) {}
void spSetReal(SparseMatrix *) {}
void spMNA_Preorder(SparseMatrix *) {}
void spWhereSingular(SparseMatrix *, int *row, int *col)
{
    *row = 0;
    *col = 0;
}
