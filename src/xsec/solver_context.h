// The model of one cross-section solution: geometry (points, sides and
// conductor cells, in millimetres), the dielectric strata, the metal levels
// and the pipes (the charge elements, in metres), the image tables of the
// layered medium and the messages of the solution. One context per
// solution; nothing of it outlives the entry that made it.
#pragma once
#include <string>
#include <vector>

#include "xsec/dense.h"
#include "xsec/medium.h"
#include "xsec/xsec.h"

namespace xsec {

struct GeoPoint {
    double x = 0, y = 0;  // mm
};

struct GeoSide {
    int start = 0, end = 0;  // indices into the points; closed outlines share them
    int order = 1;           // pipes along the side
};

struct GeoCell {
    double sigma = 0;  // S/m
    double area = 0;   // mm^2, 0 for a thin strip
    std::vector<int> sides;
    int pipe_count = 0, first_pipe = 0;
    bool partial_ground = false;
};

struct Stratum {
    double bottom = 0, top = 0;  // mm
    double er = 1, er_loss = 0, mur = 1;
};

struct MetalLevel {
    double height = 0;  // m
    int layer = 0;
};

struct Pipe {
    double x = 0, y = 0, width = 0;  // m
    int level = 0;                   // index into the metal levels
};

// The images of one pair of metal levels (static).
struct StaticImageSet {
    double trunc = 0;  // end of the fitted spectral range, rad/m
    std::vector<ImageTerm> vec, phi, thin;
};

// The per-length matrices of one solution, n x n row-major, in the solver's
// normalisation (capacitances / eps0, conductance / (omega eps0)).
struct LineMatrixSet {
    int n = 0;
    std::vector<double> C0, C, G, Rdc, Rhf;
};

struct SolverContext {
    std::vector<GeoPoint> points;
    std::vector<GeoSide> sides;
    std::vector<GeoCell> cells;
    std::vector<Stratum> strata;  // by id from the bottom
    std::vector<MetalLevel> metals;
    std::vector<Pipe> pipes;
    LayeredMedium medium;
    std::vector<StaticImageSet> images;  // pairs (a <= b) of metal levels
    bool with_dielectrics = false;       // the Green's functions divide by the layer permittivity
    LineMatrixSet lines;
    SolverReport *report = nullptr;

    int fail(const std::string &text);
    void warn(const std::string &text);
    int line_count() const;
};

// Geometry of a strip stack (five strata, kind 1); 0 or a failure status.
int build_strip_stack(SolverContext *context, const StripStack &stack);
// Geometry of a board (as many strata as its dielectrics and planes need,
// cut to the planes that enclose the strips); 0 or a failure status. Fills
// Fs with each strip's skin frequency.
int build_board_stack(SolverContext *context, const BoardStack &board, std::vector<double> *Fs);
// One strip's conductor cell: a rectangle of width w and thickness t with
// its lower left corner at (x, y) (m), or a single side when t is 1e-7 m or
// less; o1 pipes across the width, o2 across the thickness.
void add_strip_cell(SolverContext *context, double x, double y, double w, double t, int o1, int o2, double sigma);
// Cuts every side into pipes and sorts their heights into metal levels.
int set_pipes(SolverContext *context);
// The static images of every pair of metal levels (mode 0, 1: dielectrics
// taken as vacuum; 2: with them).
int set_static_images(SolverContext *context, int mode, bool with_vector_potential);
// The potential at one pipe per unit charge on another (units 1/eps0).
int green_static(SolverContext *context, const Pipe &a, const Pipe &b, Cvalue *value);
// The spectral remainder of a pair of levels at lateral distance d, added
// to the accumulators (tol <= 0 integrates nothing).
int remainder_integral(SolverContext *context, int level_a, int level_b, double d, double eps, double tol,
                       Cvalue *accumulator);
// Capacitance per length of every line into out (n x n, / eps0).
int solve_charge(SolverContext *context, std::vector<double> *capacitance, std::vector<double> *conductance);
// Rdc and Rhf of the lines: Rdc from each line's conductivity and area,
// Rhf by incremental inductance (the vacuum solve repeated with every
// conducting surface moved into the dielectric).
int solve_resistance(SolverContext *context);
// C0, the resistances, C and G of the context's geometry.
int solve_field(SolverContext *context);

}  // namespace xsec
