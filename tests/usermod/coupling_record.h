// The coupling model of the linear-model tests: over two one-port members,
// Y = [[G1 + g, -g], [-g, G2 + g]] between the members' terminals; the
// members' own admittances are not used.
#pragma once

#include "ardent_objects/userdefs.h"

inline int coupler_eval(const char *, int, double, double *out, int n, UserParamValue *values, void *, void **)
{
    if (n != 2)
        return 5;
    auto real = [&](int k) { return values[k].type == USER_REAL ? values[k].value.real : 0.0; };
    const double G1 = real(1), G2 = real(2), g = real(3);
    const double y[4] = {G1 + g, -g, -g, G2 + g};
    for (int k = 0; k < 4; ++k) {
        out[2 * k] = y[k];
        out[2 * k + 1] = 0.0;
    }
    return 0;
}

inline constexpr int kCouplerAccess = USER_SETTABLE | USER_MODIFIABLE | USER_READABLE;
inline const UserParamSizing kTwoParts = {16, 2};
inline ModelParamDef CouplerParams[] = {
    {"Parts", nullptr, nullptr, kCouplerAccess, USER_STRING_ARRAY | USER_COUPLING_LIST, 0, 0, 0, nullptr, &kTwoParts},
    {"G1", nullptr, nullptr, kCouplerAccess, USER_REAL, 0, 0.01, 0, nullptr, nullptr},
    {"G2", nullptr, nullptr, kCouplerAccess, USER_REAL, 0, 0.02, 0, nullptr, nullptr},
    {"g", nullptr, nullptr, kCouplerAccess, USER_REAL, 0, 0.005, 0, nullptr, nullptr},
};
