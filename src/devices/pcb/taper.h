// PC_Taper, coupled board lines whose widths and spacings change from a
// left set to a right set, and PC_Slanted, a bundle of uniform lines
// running at an angle to the offset between its ends.
#pragma once
#include <cstddef>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "devices/pcb/pcb_lines.h"

namespace pcb {

extern USER_MODEL u_mltaper;   // PC_Taper
extern USER_MODEL u_pcslanted; // PC_Slanted

// 0 when a = 0, 1 when n = 0, else a^n.
long m_power_n(long a, int n);

// The number of uniform sections for end values a >= b: halves the step
// toward a until the step's midpoint is within 2.5 % of both its ends and
// gives 2^(halvings); equal values give 1, a ratio of 2 or 3 gives 16.
int find_num_section(double a, double b);

// The geometry of a taper: per line j its left and right widths and
// spacings (spacing j is the gap to line j + 1) and its layer, the offset
// x (m) along the lines and the offset's angle phi (degrees).
struct TaperGeometry {
    std::vector<double> wl, wr, sl, sr;
    std::vector<int> layer;
    double x = 0.0, phi = 0.0;
};

// The section count of a taper, from line 1's widths and (for two lines
// or more) its spacings.
int taper_section_count(const TaperGeometry &g);

// The 2n-port scattering matrix at 50 ohm (then the 2n references) of the
// taper as a staircase of uniform sections, each solved once into block
// (the instance's saved block), into out (out_values complex values).
// Port j is the left end of line j, port 2n + 1 - j its right end. 0, or
// 5 after an error naming the instance.
int PCBtaper(const char *instance, double w, const distributed::SubstrateData *substrate, const TaperGeometry &g,
             void *block, double *out, size_t out_values);

} // namespace pcb
