// Dense complex n-port matrix conversions: S-parameters (power waves for
// complex reference impedances) to and from Y, Z, hybrid and chain parameters,
// their derivatives, the augmented impedance matrix that the AC analysis
// measures, and complex matrix inversion.
//
// Every matrix is n x n complex, stored column by column: element (i, j) (row
// i, column j, from 0) is the pair of doubles at position 2 * (j * n + i).
// Element (i, j) is the response at port i to a drive at port j. A
// reference-impedance list z holds n complex values (pairs of doubles).
//
// Status results: 0 success, 1 out of memory, 2 singular matrix (a zero pivot,
// a reciprocal condition number that is not positive, or a reference
// impedance whose real part is zero), 3 ill-conditioned matrix (reciprocal
// condition number positive but below the threshold). On 2 or 3 the output
// may be partly written; callers replace it.
#pragma once

// Reciprocal condition numbers below this count as ill-conditioned.
constexpr double kNetparamConditionThreshold = 8.9e-13;

enum NetparamStatus { kNetparamOk = 0, kNetparamNoMemory = 1, kNetparamSingular = 2, kNetparamIllConditioned = 3 };

// Y = D_r^-1 (S Z_d + Z_d*)^-1 (I - S) D_r, D_r = diag(1/sqrt|Re z|).
int Convert_S_To_Y(int n, const double *S, const double *z, double *Y);
// Z = D_r^-1 (I - S)^-1 (S Z_d + Z_d*) D_r.
int Convert_S_To_Z(int n, const double *S, const double *z, double *Z);
// Both faces of one routine: toZ selects Z, else Y.
int convert_params(int n, const double *S, const double *z, double *out, int toZ);
// S = D_s^-1 (I - Z_d* Y)(I + Z_d Y)^-1 D_s, D_s = diag(sqrt|Re z|); returns 3 as well.
int Convert_Y_To_S(int n, const double *Y, const double *z, double *S);
// S = D_s^-1 (Z - Z_d*)(Z + Z_d)^-1 D_s; returns 3 as well.
int Convert_Z_To_S(int n, const double *Z, const double *z, double *S);

// Derivatives with respect to one variable, given the already converted matrix.
// dZ = D_r^-1 (I - S)^-1 dS D_r (Z + Z_d)
int Convert_dS_To_dZ(int n, const double *S, const double *dS, const double *z, const double *Z, double *dZ);
// dY = -D_r^-1 (S Z_d + Z_d*)^-1 dS D_r (Z_d Y + I)
int Convert_dS_To_dY(int n, const double *S, const double *dS, const double *z, const double *Y, double *dY);

// Zaug: the impedance matrix with every port loaded by its reference
// impedance, so Zaug^-1 = Y + W with W = diag(1/z).
int ConvertAugmentedZ_ToY(int n, const double *z, const double *Zaug, double *Y);
int ConvertAugmentedZ_ToZ(int n, const double *z, const double *Zaug, double *Z);
// dz may be null: the reference impedances are then constant.
int ConvertAugmented_dZ_To_dY(double *dY, int n, const double *Y, const double *Zaug, const double *dZaug,
                              const double *z, const double *dz);
int ConvertAugmented_dZ_To_dZ(double *dZ, int n, const double *Z, const double *Zaug, const double *dZaug,
                              const double *z, const double *dz);

// inverse = A^-1; A is overwritten by its LU factors. Returns 0, 1 or 2.
int InvertMatrix(int n, double *inverse, double *A);

// Two-port hybrid and chain parameters (n = 2, same layout, z holds two
// impedances). Hybrid: [V1; I2] = H [I1; V2]. Chain: [V1; I1] = T [V2; -I2]
// with T = [A B; C D]. A network that has no such representation (for
// example a hybrid matrix of a network whose port 1 is open at I1 = 0 and
// V2 = 0 both) gives 2.
int Convert_S_To_H(const double *S, const double *z, double *H);
int Convert_H_To_S(const double *H, const double *z, double *S);
int Convert_S_To_ABCD(const double *S, const double *z, double *T);
int Convert_ABCD_To_S(const double *T, const double *z, double *S);
