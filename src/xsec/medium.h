// The layered medium of the cross-sections and its spectral functions: interface reflections, the generalised reflections
// seen from each layer, the transmission-line function between a source
// and a field height for TE and TM polarisation, and the static and dynamic
// spectral potentials with the already known images subtracted.
//
// Regions from the bottom: 0 the bottom lid, 1..R-2 the layers in which
// metal levels lie, R-1 the top lid (a strip stack has R = 5; a board stack
// as many as its dielectrics and planes need). A region whose permittivity
// has a modulus above 1e5 is a perfect conductor (a lid, or a plane between
// the layers of a board). Heights in metres from the top of region 0.
#pragma once
#include <cmath>
#include <vector>

#include "xsec/complex_math.h"

namespace xsec {

// Below this free-space wavenumber (1 kHz) every formula takes its static form.
inline constexpr double kStaticWavenumber = 2.0943951023931954e-05;

// A height this close to an interface lies on it: the geometry is kept in
// millimetres and the medium in metres, so the same height may differ in
// its last bits between the two.
inline bool on_interface(double z, double interface) { return std::fabs(z - interface) <= 1e-12; }

// One image term: amplitude A times exp(u alpha) in the spectral domain.
struct ImageTerm {
    Cvalue A;
    Cvalue alpha;
};

struct LayeredMedium {
    std::vector<Cvalue> epsr;  // the regions' permittivities, er - j er tan(delta)
    std::vector<Cvalue> work;  // the copies the reflections read (a thin-layer fit changes them)
    std::vector<double> h;     // thickness of each region, m
    std::vector<double> z;     // z[k]: bottom of region k (k >= 1), z[R - 1] the top of the layers
    double k0 = 0.0;      // free-space wavenumber of the set-up, 0 for static work

    // The pair being evaluated: source below or level with the field point.
    int irs = 1, irf = 1;
    double zsource = 0, zfield = 0;
    Cvalue epsrs = 1.0, epsrf = 1.0;
    std::vector<Cvalue> kz;
    Cvalue kzs, kzf;
    int polarisation = 1;  // 1 TE, 2 TM

    // The images already known, subtracted from every spectral function.
    std::vector<ImageTerm> known;

    // Set when an evaluation met an invalid polarisation or layer case; the
    // caller abandons the pair's set-up.
    bool failed = false;

    // Loads the regions (five unless given); vacuum (mode 0 or 1) replaces
    // every dielectric by er = 1 and keeps the conductors.
    void load(const Cvalue *region_eps, const double *region_thickness, int mode, int regions = 5);
    int regions() const { return (int)epsr.size(); }
    double top() const { return z.empty() ? 0.0 : z.back(); }
    // Layer 1..R-2 of a height, or 0 (with failed set) outside the layers.
    int layer_of(double height);

    Cvalue reflection(int incident, int far_side) const;
    Cvalue transfer();  // N/D of the T function for the current pair
    Cvalue known_spectrum(Cvalue u) const;

    // Static spectral remainders at transverse wavenumber t (rad/m).
    Cvalue fA_dc(Cvalue t);
    Cvalue fPhi_dc(Cvalue t);
    // Dynamic spectral remainders at path variable t (kzf = -j k0 t).
    Cvalue fA(Cvalue t);
    Cvalue fPhi(Cvalue t);
    Cvalue fPhi_at_0(double k0_squared);

    // Sets the vertical wavenumbers of every region at transverse kx.
    void set_wavenumbers(Cvalue kx, double k0_squared);
    void set_static_wavenumbers(Cvalue t);
    // k0^2 A epsrf - kzf^2 T_TM at transverse kx: the scalar potential times kx^2.
    Cvalue scalar_numerator(Cvalue kx, double k0_squared);
};

}  // namespace xsec
