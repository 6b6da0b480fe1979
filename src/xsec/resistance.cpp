// Conductor resistance of the lines: the d.c. resistance from conductivity
// and cross-section area, and the skin-effect resistance at 1 GHz by the
// incremental-inductance rule (Wheeler): move every conducting surface into
// the dielectric by a fraction of the skin depth, solve the vacuum
// capacitance again, and scale the change of inductance by the surface
// resistance over the step.
#include <algorithm>
#include <cmath>

#include "xsec/solver_context.h"

namespace xsec {

namespace {

constexpr double kPiFMu0 = 3947.8417604357433;  // pi f mu0 at 1 GHz (400 pi^2)
constexpr double kPerfect = 1e12;               // S/m: no resistance at or above
constexpr double kZeroArea = 1e-15;             // mm^2
constexpr double kConductor = 1e5;

bool conducting(const Stratum &s) { return std::hypot(s.er, s.er_loss) > kConductor; }

double sgn(double x) { return x < 0.0 ? -1.0 : 1.0; }

// New position of vertex b between the edges to a and to c when both edges
// move outward (inward for a negative step) by |step|: the intersection of
// the two displaced edge lines.
bool grow_vertex(const GeoPoint &a, const GeoPoint &b, const GeoPoint &c, double step, GeoPoint *out)
{
    double P = (a.x - b.x) * (c.y - b.y), Q = (a.y - b.y) * (c.x - b.x);
    double k = (P > Q ? 1.0 : P < Q ? -1.0 : 0.0) * sgn(step);
    double dir = k != 0.0 ? -k : sgn(step);
    double ux = a.x - b.x, uy = a.y - b.y, vx = c.x - b.x, vy = c.y - b.y;
    double theta = std::atan2(vy, vx), co = std::cos(-theta), si = std::sin(-theta);
    double rx = ux * co - uy * si, ry = ux * si + uy * co;
    double d = std::fabs(step), x, y;
    if (std::fabs(ry) >= 1e-4) {
        double s = sgn(ry);
        y = -s * dir * d;
        x = std::fabs(rx) >= 1e-4 ? (y - std::hypot(rx, ry) * d * s * dir / rx) * (rx / ry) : -dir * d;
    } else if (std::fabs(rx) < 1e-4) {
        return false;
    } else {
        x = 0.0;
        y = -dir * d;
    }
    co = std::cos(theta), si = std::sin(theta);
    out->x = b.x + x * co - y * si;
    out->y = b.y + x * si + y * co;
    return true;
}

bool grow_cell(SolverContext *context, const GeoCell &cell, double step)
{
    if (cell.area <= kZeroArea)
        return false;
    const double delta = 1000.0 * step;
    const size_t count = cell.sides.size();
    std::vector<GeoPoint> moved(count);
    for (size_t k = 0; k < count; ++k) {
        const GeoSide &before = context->sides[(size_t)cell.sides[(k + count - 1) % count]];
        const GeoSide &after = context->sides[(size_t)cell.sides[k]];
        if (before.end != after.start)
            return false;
        if (!grow_vertex(context->points[(size_t)before.start], context->points[(size_t)after.start],
                         context->points[(size_t)after.end], delta, &moved[k]))
            return false;
    }
    for (size_t k = 0; k < count; ++k)
        context->points[(size_t)context->sides[(size_t)cell.sides[k]].start] = moved[k];
    return true;
}

// Grows the conducting lids of a stack, and every plane between its layers
// (from both faces), into the layers by step: each plane's loss counts for
// the strips on either side of it.
void grow_planes(SolverContext *context, double step)
{
    const double delta = 1000.0 * step;
    std::vector<Stratum> &s = context->strata;
    const size_t top = s.size() - 1;
    if (conducting(s[0])) {
        for (size_t i = 1; i < top; ++i) {
            s[i].top -= delta;
            s[i + 1].bottom = s[i].top;
        }
        // Every vertex starts one side of a closed outline; a thin strip's
        // second point is moved with its first.
        std::vector<bool> moved(context->points.size(), false);
        for (const GeoSide &side : context->sides)
            for (int p : {side.start, side.end})
                if (!moved[(size_t)p]) {
                    context->points[(size_t)p].y -= delta;
                    moved[(size_t)p] = true;
                }
    }
    if (conducting(s[top])) {
        s[top].bottom -= delta;
        s[top - 1].top -= delta;
    }
    for (size_t i = 1; i < top; ++i)
        if (conducting(s[i])) {
            s[i].bottom -= delta;
            s[i - 1].top -= delta;
            s[i].top += delta;
            s[i + 1].bottom += delta;
        }
}

}  // namespace

int solve_resistance(SolverContext *context)
{
    LineMatrixSet &lines = context->lines;
    const int n = lines.n;
    lines.Rdc.assign((size_t)n * n, 0.0);
    lines.Rhf.assign((size_t)n * n, 0.0);
    std::vector<const GeoCell *> line_cells;
    for (const GeoCell &cell : context->cells)
        if (!cell.partial_ground)
            line_cells.push_back(&cell);
    bool any = false;
    double sigma_max = 0.0, shortest = 1e10;
    for (int i = 0; i < n; ++i) {
        const GeoCell &cell = *line_cells[(size_t)i];
        double area = cell.area * 1e-6;
        if (area > 0.0 && cell.sigma < kPerfect && cell.sigma > 0.0) {
            lines.Rdc[(size_t)i * n + i] = 1.0 / (cell.sigma * area);
            any = true;
        }
    }
    if (!any)
        return 0;
    for (const GeoCell &cell : context->cells) {
        sigma_max = std::max(sigma_max, cell.sigma);
        for (int s : cell.sides) {
            const GeoPoint &a = context->points[(size_t)context->sides[(size_t)s].start];
            const GeoPoint &b = context->points[(size_t)context->sides[(size_t)s].end];
            shortest = std::min(shortest, std::hypot(b.x - a.x, b.y - a.y));
        }
    }
    if (!(sigma_max > 0.0) || !(shortest > 0.0))
        return context->fail("The conductors need a positive conductivity and outline for their resistance.");
    // Step: half the skin depth at the first doubling of 1 GHz where four
    // skin depths fit the shortest side.
    double e = 1.0, skin = 0.0;
    for (int pass = 0; pass < 200; ++pass, e *= 2.0) {
        skin = 1.0 / std::sqrt(kPiFMu0 * e * sigma_max);
        if (4.0 * skin <= shortest / 1000.0)
            break;
    }
    const double step = skin / 2.0;
    std::vector<double> E((size_t)n * n), E1, E2((size_t)n * n), S((size_t)n * n, 0.0), perturbed;
    if (!invert_dbl_matrix(n, lines.C0.data(), E.data()))
        return context->fail("The vacuum capacitance matrix of the cross-section is singular.");

    const std::vector<GeoPoint> points = context->points;
    const std::vector<Stratum> strata = context->strata;
    auto restore = [&]() {
        context->points = points;
        context->strata = strata;
    };
    auto vacuum_inverse = [&](std::vector<double> *inverse) -> int {
        if (int status = set_pipes(context))
            return status;
        context->with_dielectrics = false;
        if (int status = set_static_images(context, 1, false))
            return status;
        if (int status = solve_charge(context, &perturbed, nullptr))
            return status;
        inverse->assign((size_t)n * n, 0.0);
        if (!invert_dbl_matrix(n, perturbed.data(), inverse->data()))
            return context->fail("The vacuum capacitance matrix of the cross-section is singular.");
        return 0;
    };
    grow_planes(context, step);
    if (n > 1) {
        if (int status = vacuum_inverse(&E1)) {
            restore();
            return status;
        }
        double rg = std::sqrt(kPiFMu0 / sigma_max);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                S[(size_t)i * n + j] = S[(size_t)j * n + i] = -rg * (E1[(size_t)i * n + j] - E[(size_t)i * n + j]) / step;
    }
    std::vector<bool> grown((size_t)n, false);
    for (int i = 0; i < n; ++i)
        if (line_cells[(size_t)i]->area > kZeroArea) {
            if (!grow_cell(context, *line_cells[(size_t)i], step)) {
                restore();
                return context->fail("A conductor outline of the cross-section cannot be grown.");
            }
            grown[(size_t)i] = true;
        }
    int status = vacuum_inverse(&E2);
    restore();
    if (status)
        return status;
    for (int i = 0; i < n; ++i)
        if (grown[(size_t)i] && line_cells[(size_t)i]->sigma < kPerfect)
            S[(size_t)i * n + i] = -(E2[(size_t)i * n + i] - E[(size_t)i * n + i]) *
                                   std::sqrt(kPiFMu0 / line_cells[(size_t)i]->sigma) / step;
    lines.Rhf = S;
    return 0;
}

}  // namespace xsec
