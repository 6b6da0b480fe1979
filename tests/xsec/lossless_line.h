// One lossless line of C0/eps0 = 2 and C/eps0 = 8 (eeff = 4, Yc = 4/eta0 in
// the solver's constant 376.7303664), which the conversion tests share.
#pragma once
#include "xsec/xsec.h"

inline xsec::LineParameters one_lossless_line()
{
    xsec::LineParameters lines;
    lines.n = 1;
    lines.C0 = {2.0};
    lines.C = {8.0};
    lines.G = {0.0};
    lines.R = {0.0, 0.0};
    lines.Fs = {0.0};
    return lines;
}
