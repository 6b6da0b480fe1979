// DC values of frequency-domain models and the port-parameter conversions of
// the user-model framework. A linear model that cannot be evaluated at zero
// frequency is evaluated at 1 rad/s and its admittance matrix repaired: the
// method comes from the environment variable DC_PATCH (read once for the life
// of the process; 4 when it is not set, a negative value also prints the
// matrix before and after the repair).
//
// Matrices are n x n complex values, pairs of doubles (real, imaginary) in
// row-major order: entry (i, j) is at 2 * (i * n + j). A reference-impedance
// list holds n complex values.
#pragma once

// Admittance limit, relative zero and the series resistance of the augmented
// patch of the repairs.
constexpr double kDcRepairAdmittanceLimit = 1e4;
constexpr double kDcRepairRelativeZero = 8.9e-13;
constexpr double kDcRepairPatchResistance = 5e-5;

// The method DC_PATCH selects: its leading decimal integer when it is set (0
// when it does not start with a number), 4 when it is not set. Read on the
// first call only.
int dc_repair_method();

// The DC repair of an admittance matrix evaluated at 1 rad/s, in place, by the
// method of dc_repair_method().
void um_fixup_dc_y_parameters(double *Y, int n);
// The same with the method given (tests and callers with a method of their
// own): |method| 2, 3, 4 select those repairs, any other value method 1; a
// negative method prints the matrix before and after.
void um_fixup_dc_y_parameters_by(double *Y, int n, int method);

// Method 1: columns whose entries exceed the admittance limit are clipped and
// their diagonal made to balance the column.
void fixup_dc_y_parameters(double *Y, int n);
// Method 2: as method 1 with the off-diagonal entries of a clipped column
// scaled to the limit with the sign of their dominant part.
void fixup_dc_y_parameters2(double *Y, int n);
// Method 3: imaginary parts folded into the real parts, the largest scaled to
// the limit.
void fixup_dc_y_parameters3(double *Y, int n);
// Method 4 (the default): the augmented patch, method 2 when it refuses.
void fixup_dc_y_parameters4(double *Y, int n);
// Y := real part of Y (I + R Y)^-1: a series resistance R at every port.
// 1 done, 0 refused (I + R Y too ill-conditioned, or no work space).
int do_augmented_patch(double *Y, int n);

// The diagnostic dump through the status output: the title (when not null),
// then "YSmat[i][j] = re im" for every entry and an empty line.
void print_matrix(const double *Y, int n, const char *title);

// Status results of the conversions below (the codes of the network
// conversions of the AC analysis).
enum PortConversionStatus { kPortConversionOk = 0, kPortConversionNoMemory = 1, kPortConversionSingular = 2,
                            kPortConversionIllConditioned = 3 };

// S = D^-1 (I - Z* Y)(I + Z Y)^-1 D with Z = diag(z), D = diag(sqrt|Re z|):
// power waves for complex reference impedances. Fails with 2 for a reference
// without a real part or a zero pivot, 3 when the reciprocal condition number
// of I + Z Y is below 8.9e-13. S may not alias Y.
int um_convert_y_to_s(int n, const double *Y, const double *z, double *S);
// The same with every reference 50 + j0 ohms.
int um_convert_y_to_s_50(int n, const double *Y, double *S);
// The inverse of um_convert_y_to_s: Y = D (S Z + Z*)^-1 (I - S) D^-1. Fails
// with 2 for a reference without a real part or a zero pivot. Y may not alias
// S.
int um_convert_s_to_y(int n, const double *S, const double *z, double *Y);

// The conversion that compiled models are offered: S is the n x n matrix
// followed by its n reference impedances. 0, or 5 after reporting the error at
// level 5 ("The matrix is singular." and its kin).
int user_convert_S_to_Y(const double *S, int n, double *Y);
// Its inverse, Y followed by its n reference impedances into S; 0 or 5 after
// the report.
int user_convert_Y_to_S(const double *Y, int n, double *S);
