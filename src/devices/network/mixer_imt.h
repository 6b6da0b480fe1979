// The intermodulation-table mixer's port data and its table: the admittance
// of a port from its reflection coefficient, the conversion admittance and
// the reader of the table of spur levels (dBc, 16 input orders x 16 LO
// orders) from a data file's IMT block.
#pragma once

#include <array>
#include <complex>

struct ZVvar;
struct DeviceDescriptor;

using ImtTable = std::array<std::array<double, 16>, 16>;

// (1 - S)/((1 + S) R); 10000 S where 1 + S is exactly 0.
std::complex<double> ImtPortAdmittance(std::complex<double> S, double R);
// -2 G/(sqrt(R1 R2)(1 + S11)(1 + S22)); 10000 S where the denominator is 0.
std::complex<double> ImtConversionAdmittance(std::complex<double> conv_gain, std::complex<double> s11,
                                             std::complex<double> s22, double R1, double R2);
// 200 dBc everywhere but the desired product (1, 1) at 0.
void FillDefaultImtTable(ImtTable *table);
// The first IMT block of the chain into *table (an absent element 200 dBc)
// and its nominal input and LO powers; false, with a message naming the
// instance, when the block is missing or not 16 points of 16 reals.
bool ReadImtTable(ZVvar *chain, ImtTable *table, double *pin_nom, double *plo_nom, const char *instance);
