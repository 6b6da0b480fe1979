// The layered medium of the board solver as a chain of 2 x 2 transfer
// matrices through its regions, the spectral Green's functions built on it
// (static and dynamic; Gee for the scalar potential of a charge, Gme for
// the vector potential of a longitudinal current) and the dynamic complex
// images that fit what the static images leave of the dynamic functions.
//
// Regions from the bottom, 0 and R-1 the two half-spaces; heights in metres
// from the top of region 0. A region whose permittivity or permeability has
// a modulus above 1e5 is a perfect conductor (a lid or a plane).
//
// The dynamic functions take the transverse wavenumber normalised by k0,
// z = sqrt(kx^2 + beta^2) / k0, for a line carrying exp(-j beta x_long):
// every region's vertical wavenumber is k0 sqrt(eps mu - z^2) on its
// decaying branch. Their image variable is w = j kz_f / k0 (kz_f the field
// region's), real and positive for a bound mode on the real kx axis.
#pragma once
#include <vector>

#include "xsec/complex_math.h"
#include "xsec/medium.h"

namespace xsec {

struct SolverContext;
struct Stratum;

struct LayerKernel {
    std::vector<Cvalue> eps, mu;  // per region
    std::vector<double> thick;    // per region, m (region 0 taken as 0)
    std::vector<Cvalue> kz;       // vertical wavenumbers of the current spectral value
    double src = 0.0, fld = 0.0;  // source and field heights, m (src <= fld)
    double k0 = 0.0;              // free-space wavenumber, rad/m
    int em_type = 2;              // 1 TE (permeability form), 2 TM (permittivity form)
    int src_type = 1;
    std::vector<ImageTerm> known;  // images subtracted from every spectral function
    bool failed = false;           // a field height below the source height, or a non-finite value

    // Loads the strata (bottom and top in mm); with real_permittivities
    // false every region but the conductors becomes vacuum.
    void load(const std::vector<Stratum> &strata, bool real_permittivities);
    int regions() const { return (int)eps.size(); }
    bool conductor(int i) const;
    double top(int k) const;  // top of region k
    // The region of a height: on an interface (within 1e-9 m) the one of
    // smaller permittivity modulus, the upper one on a tie.
    int layer_of(double y) const;
    // 1 when no conducting region lies strictly between the two heights' regions.
    bool interacts(double ya, double yb) const;

    Cvalue r_face(int i, int j) const;
    Cvalue r_multi(int a, int b) const;
    // The spectral response at fld to a unit source at src for the current
    // kz, em_type and src_type; 0 through a conducting region.
    Cvalue t_multi();

    void set_static_wavenumbers(Cvalue z);
    void set_dynamic_wavenumbers(Cvalue z);
    Cvalue sdf_img(Cvalue u) const;

    // Static kernels at a real transverse wavenumber (rad/m), their limit
    // at 0 below 0.01 rad/m, less the known images.
    Cvalue sdf_gee_dc(Cvalue z);
    Cvalue sdf_gme_dc(Cvalue z);
    // Dynamic kernels at the normalised z, less the known images at j kz_f.
    Cvalue sdf_gme(Cvalue z);
    Cvalue sdf_gee(Cvalue z);
    Cvalue sdf_gee_at_0();
    // The dynamic kernels at the z of the image variable w; 0 for |w| < 0.001.
    Cvalue func_gee(Cvalue w);
    Cvalue func_gme(Cvalue w);

private:
    Cvalue kz_ratio_te();  // the TE response scaled by kz_f / kz_s across regions
    Cvalue gee_numerator(Cvalue z);
};

// The dynamic images of one pair of metal levels, exponents divided by k0
// so that a term reads A exp(alpha u) at u = j kz_f (rad/m).
struct DynamicImageSet {
    std::vector<ImageTerm> gme, gee;
};

// The straight Prony path in w from the value at z = a to the value at
// z^2 = a^2 + B + 1 (B = b^2, raised to |c| + 1 when smaller), beyond the
// branch point z^2 = c of the field region.
void path_for_prony(Cvalue c, double a, double b, Cvalue *ws, Cvalue *we);

// The dynamic images of every pair of the context's metal levels at
// wavenumber k0 (rad/m), on the path that starts at z = a, over the static
// images already in the context (their phi and thin series as the Gee set,
// vec as the Gme set). 0, or a failure status.
int set_dynamic_images(SolverContext *context, LayerKernel *kernel, double k0, double a,
                       std::vector<DynamicImageSet> *out);

// The pair's spectral remainders after both image sets at the normalised
// z: Gme into *A, Gee divided by the field region's permittivity into *B,
// the image variable w (Re w >= 0, and Im w >= 0 on the real axis of w^2)
// into *w. The kernel must hold the pair (src, fld) and the wavenumber of
// the images.
void Sdf1_dyn(LayerKernel *kernel, const std::vector<ImageTerm> &static_gme, const std::vector<ImageTerm> &static_gee,
              const DynamicImageSet &dynamic, Cvalue z, Cvalue *A, Cvalue *B, Cvalue *w);

}  // namespace xsec
