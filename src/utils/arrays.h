// Pools of spectral storage for harmonic balance: spectral vectors (one complex
// value per frequency), conversion rows (one real 2 x 2 block per frequency
// column) and conversion matrices (tables of row pointers: full, or reduced to
// one shared row when only same-frequency terms exist).
//
// All pieces are sized for a frequency capacity C, a power of two from 8 up to
// MaxSpectralSize; a vector has room for C + 1 values. When the capacity must
// grow the pool doubles it in place for every piece handed out, moving pieces
// as needed and rewriting each holder's pointer: a holder registers the
// address of its pointer variable (the owner) and keeps the piece only there,
// in a variable that does not move.
//
// Statuses: 0 success, 5 capacity beyond the limit, 9 exhausted memory, 10 a
// table that is no conversion matrix.
#pragma once
#include <cstddef>

struct ArrayMemoryManager;

// One complex value; a spectral vector is an array of C of them in
// frequency-list order.
struct SpectralVector {
    double Re;
    double Im;
};

// One cell of a conversion-matrix table: entry k points at row k, whose 4 C
// doubles hold per column j the block (real from real, real from imaginary,
// imaginary from real, imaginary from imaginary). All cells of a reduced
// matrix point at one shared row, whose column k holds the diagonal term k.
struct ConversionMatrix {
    double *Row;
};

// A conversion matrix carries one word for its holder: 0 whenever the pool
// hands the table out, kept while it is held (moves with the table) and read
// with one load from the table's address.
constexpr std::ptrdiff_t kConversionMatrixNoteOffset = 12; // bytes in front of the table
inline int &ConversionMatrixNote(ConversionMatrix *table)
{
    return *reinterpret_cast<int *>(reinterpret_cast<char *>(table) - kConversionMatrixNoteOffset);
}

constexpr int kSpectralVectorKind = 1;
constexpr int kConversionRowKind = 3;
constexpr int kFullMatrixKind = 4;
constexpr int kReducedMatrixKind = 5;
constexpr int kBareTableKind = 9;

int InitializeArrayMemoryManager(int count, ArrayMemoryManager **manager);
int GetSpectralVector(SpectralVector **owner, ArrayMemoryManager *manager);
void ReturnSpectralVector(SpectralVector *vector, ArrayMemoryManager *manager);
// Bytes of one chunk of the family (what a new piece may cost).
size_t GetSpectralVectorSize(const ArrayMemoryManager *manager);
int GetConversionRow(double **owner, ArrayMemoryManager *manager);
void ReturnConversionRow(double *row, ArrayMemoryManager *manager);
size_t GetConversionRowSize(const ArrayMemoryManager *manager);
int GetConversionMatrix(ConversionMatrix **owner, int full, ArrayMemoryManager *manager);
int ReturnConversionMatrix(ConversionMatrix *table, ArrayMemoryManager *manager);
size_t GetConversionMatrixSize(int full, ArrayMemoryManager *manager);
int InflateConversionMatrix(ConversionMatrix *table, ArrayMemoryManager *manager);
int DeflateConversionMatrix(ConversionMatrix *table, ArrayMemoryManager *manager);
// Makes the capacity at least `count` and sets the count; *capacity receives
// the capacity, which the caller compares with `count` (a doubling that cannot
// get its memory reports it and leaves the capacity as it was).
int EnlargeSpectralArrays(int count, int *capacity, ArrayMemoryManager *manager);
int ReportNumOfFreqsAllocated(const ArrayMemoryManager *manager);
// Frees everything, clearing the pointer of every holder of a vector or matrix.
void DestroySpectralArrays(ArrayMemoryManager *manager);

// The level-5 message that `count' frequencies exceed the largest capacity
// `most' (the MaxSpectralSize option); returns 5.
int ReportTooManyFrequencies(int count, int most);

// The kind word of a handed-out piece (one of the kinds above).
int SpectralSlotKind(const void *data);
// Current frequency count of the manager.
int SpectralArrayCount(const ArrayMemoryManager *manager);
// Chunks of each family, reserved ones included (for tests and memory reports).
void SpectralArrayChunkCounts(const ArrayMemoryManager *manager, int *vectors, int *rows, int *tables);
// Releases the spare return nodes kept for all managers.
void reinit_arrays();
