// The interdigital capacitors' finger region (MSIDC, MSIDCF): the modes of
// the equivalent coupled pair and its two-port with opposite ends open.
#pragma once
#include "devices/distributed/distributed.h"
#include "utils/units.h"

namespace distributed {

// Impedances, velocities (m/s) and loss constants (the fingers' DC
// resistance per metre of each mode and its skin-effect frequency).
struct FingerModes {
    double Ze, Zo, ve, vo, Rke, Rko, fd;
};
// The modes of fingers of width W, gap S, length L, end gap G, n = half the
// finger count, at w.
FingerModes DYMIDC(double w, const SubstrateData *s, double G, double W, double S, double L, double n);
// The two-port (rows of 10) of the region of length L: lossless when all
// four loss values are 0, else with the skin-effect and dielectric loss.
void YLOSS(double w, double L, const FingerModes &m, double gde, double gdo, cplx *Y);
void YNOLOSS(double w, double L, const FingerModes &m, cplx *Y);
void finger_region(double w, double L, const FingerModes &m, double gde, double gdo, cplx *Y);
// A mode's loss-tangent conductance per metre (0 without TanD or on air).
double finger_conductance(double w, double Er, double tand, double v, double z);
// The range warnings both capacitors share, in their order: the spacing,
// the end gap, f H against its limit, the length and the finger count.
void warn_finger_ranges(const Evaluation &e, double fh_limit, const char *fh_text);
// True for a finger count that leaves one finger without its partner.
bool odd_finger_count(double N);

// The rows both capacitors' tables start with (ids 0..4); each kind gives
// its own finger count.
constexpr ElementParam kFingerWidthRow{{0, "W", 0, "Finger Width", kElementValueAttributes, gMeters, kTypeReal},
                                       6.35e-05};
constexpr ElementParam kFingerSpacingRow{{1, "S", 0, "Finger Spacing", kElementValueAttributes, gMeters, kTypeReal},
                                         3.175e-05};
constexpr ElementParam kFingerLengthRow{{2, "L", 0, "Finger Length", kElementValueAttributes, gMeters, kTypeReal},
                                        0.009906};
constexpr ElementParam kEndGapRow{{3, "G", 0, "End Gap", kElementValueAttributes, gMeters, kTypeReal}, 3.175e-05};
constexpr ElementParam finger_count_row(double initial)
{
    return {{4, "N", 0, "Number of Fingers", kElementValueAttributes, nullptr, kTypeReal}, initial};
}

} // namespace distributed
