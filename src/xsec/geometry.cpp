// Cross-section geometry: the strata and conductor outlines of a strip
// stack, and their discretisation into pipes and metal levels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "xsec/solver_context.h"

namespace xsec {

namespace {

// build_strip_stack checks a stack, turns its layers into five strata from bottom to top and has
// add_strip_cell append one outline per strip. set_pipes later divides the sides of those outlines
// into pipes, gathers the distinct pipe heights as metal levels and finds the layer of each level,
// so the strata and cells must exist first. Cells, sides and points refer to one another by index
// into the context's shared lists. Outlines and strata are in millimetres, while stack input,
// pipes and levels are in metres.
constexpr double kConductorEr = 1e10;  // a conducting lid or plane
constexpr double kThinStrip = 1e-7;    // m: thinner strips are infinitely thin

// Patterns may use one or two floating-point conversions; printf ignores a surplus argument, so b
// can be left at its default. Text beyond 255 characters is cut off.
std::string format(const char *pattern, double a, double b = 0.0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// Closed outlines carry their area; a thin strip (one open side) has none.
double cell_area(const SolverContext &context, const GeoCell &cell)
{
    if (cell.sides.empty())
        return 0.0;
    // An outline is closed when its last side ends at the point where the first began. A thin
    // strip runs from p to p + 1 and fails this test.
    if (context.sides[(size_t)cell.sides.back()].end != context.sides[(size_t)cell.sides.front()].start)
        return 0.0;
    // Sums twice the signed trapezoid area under each side. A 2 by 1 rectangle standing on y = 0
    // gives 0, 0, -4 and 0, hence an area of 2; the absolute value removes the dependence on the
    // direction of travel.
    double sum = 0.0;
    for (int s : cell.sides) {
        const GeoPoint &a = context.points[(size_t)context.sides[(size_t)s].start];
        const GeoPoint &b = context.points[(size_t)context.sides[(size_t)s].end];
        sum += (b.x - a.x) * (b.y + a.y);
    }
    return std::fabs(0.5 * sum);
}

}  // namespace

// x and y are the lower left corner in metres. o1 is the pipe order of the horizontal sides and o2
// that of the vertical ones; a thin strip has a single side and does not use o2.
void add_strip_cell(SolverContext *context, double x, double y, double w, double t, int o1, int o2, double sigma)
{
    GeoCell cell;
    cell.sigma = sigma;
    // The point list is shared by all cells, so the new corners are numbered from its present
    // size.
    const int p = (int)context->points.size();
    auto add_side = [&](int a, int b, int order) {
        cell.sides.push_back((int)context->sides.size());
        context->sides.push_back({a, b, order});
    };
    if (t > kThinStrip) {
        context->points.push_back({1000.0 * x, 1000.0 * y});
        context->points.push_back({1000.0 * (x + w), 1000.0 * y});
        context->points.push_back({1000.0 * (x + w), 1000.0 * (y + t)});
        context->points.push_back({1000.0 * x, 1000.0 * (y + t)});
        add_side(p, p + 1, o1);
        add_side(p + 1, p + 2, o2);
        add_side(p + 2, p + 3, o1);
        add_side(p + 3, p, o2);
    } else {
        context->points.push_back({1000.0 * x, 1000.0 * y});
        context->points.push_back({1000.0 * (x + w), 1000.0 * y});
        add_side(p, p + 1, o1);
    }
    // cell_area looks the sides and points up in the context, so they must be stored before this
    // call.
    cell.area = cell_area(*context, cell);
    context->cells.push_back(std::move(cell));
}

// Keeps the first message, so a later failure cannot hide the original cause. The constant return
// value lets callers fail and return in one statement.
int SolverContext::fail(const std::string &text)
{
    if (report && report->error.empty())
        report->error = text;
    return 1;
}

void SolverContext::warn(const std::string &text)
{
    if (report)
        report->warnings.push_back(text);
}

// Gives the order n of the line matrices, so it must skip the same cells as the loops of
// solve_charge.
int SolverContext::line_count() const
{
    int n = 0;
    for (const GeoCell &cell : cells)
        n += cell.partial_ground ? 0 : 1;
    return n;
}

// Appends points, sides and cells without clearing them, so it expects a fresh context. Cells may
// already have been added when a wrong strip position is reported.
int build_strip_stack(SolverContext *context, const StripStack &stack)
{
    const int layers = stack.layers;
    if (layers < 2 || layers > 3)
        return context->fail("The strip stack must have two or three layers.");
    for (int i = 0; i < layers; ++i)
        if (stack.tan_delta[i] > stack.er[i])
            return context->fail(
                format("Loss tangent of %g is greater than dielectric constant of %g ", stack.tan_delta[i], stack.er[i]));
    const size_t strips = stack.width.size();
    if (strips == 0 || stack.left.size() != strips || stack.thickness.size() != strips ||
        stack.position.size() != strips)
        return context->fail("The strip stack has no strips or an incomplete strip list.");
    // Widths from 0 up to 1e-7 m get their own message; negative and NaN widths pass here and are
    // caught by the next loop.
    for (size_t k = 0; k < strips; ++k)
        if (stack.width[k] < 1e-7 && stack.width[k] >= 0.0)
            return context->fail(format("Numerical error due to a tiny W of %g um.", stack.width[k] * 1e6));
    // The negated comparisons also reject NaN, for which a plain width <= 0 test would be false.
    for (size_t k = 0; k < strips; ++k)
        if (!(stack.width[k] > 0.0) || !std::isfinite(stack.width[k]) || !std::isfinite(stack.left[k]) ||
            !(stack.thickness[k] >= 0.0) || !std::isfinite(stack.thickness[k]))
            return context->fail(format("Strip %g has a width, position or thickness the solver cannot use.",
                                        double(k + 1)));
    for (int i = 0; i < layers; ++i)
        if (!std::isfinite(stack.h[i]) || !std::isfinite(stack.er[i]) || !(stack.er[i] > 0.0) ||
            !std::isfinite(stack.tan_delta[i]))
            return context->fail("The strip stack has a layer the solver cannot use.");

    // Permittivity, loss tangent and thickness of regions 0..4.
    double er[5], tand[5] = {0, 0, 0, 0, 0}, thickness[5] = {0, 0, 0, 0, 0};
    // A bottom layer with a thickness rests on a conducting plane unless open_bottom is set;
    // otherwise region 0 is air. Region 4 follows the same rule from the last layer, so a
    // two-layer stack with h[1] = 0 is open above.
    er[0] = stack.h[0] > 0.0 && !stack.open_bottom ? kConductorEr : 1.0;
    er[4] = stack.h[layers - 1] > 0.0 && !stack.open_top ? kConductorEr : 1.0;
    if (layers == 3) {
        for (int i = 0; i < 3; ++i) {
            er[i + 1] = stack.er[i];
            tand[i + 1] = stack.tan_delta[i];
            thickness[i + 1] = stack.h[i];
        }
        // An outer layer thinner than 1e-7 m takes the height of the whole stack: layers of 0, 0.2
        // and 0.3 mm give region 1 a thickness of 0.5 mm. The middle layer has no such substitute
        // and fails the check below when it is zero.
        double total = stack.h[0] + stack.h[1] + stack.h[2];
        if (thickness[1] < 1e-7)
            thickness[1] = total;
        if (thickness[3] < 1e-7)
            thickness[3] = total;
    } else {
        er[1] = stack.er[0];
        tand[1] = stack.tan_delta[0];
        thickness[1] = stack.h[0];
        if (stack.h[1] > 0.0) {
            // The cover region is two equal strata, so that strips may sit
            // half-way up to the cover.
            er[2] = er[3] = stack.er[1];
            tand[2] = tand[3] = stack.tan_delta[1];
            thickness[2] = thickness[3] = stack.h[1] / 2.0;
        } else {
            // Without a cover the upper strata are air, each as thick as the substrate, and region
            // 4 continues them as air.
            er[2] = er[3] = 1.0;
            thickness[2] = thickness[3] = stack.h[0];
        }
    }
    for (int i = 1; i <= 3; ++i)
        if (!(thickness[i] > 0.0))
            return context->fail("    Error in stratification specification.\n");
    context->strata.assign(5, Stratum{});
    double height = 0.0;
    // Regions 0 and 4 have zero thickness, so their top equals their bottom. Two layers of 0.1 and
    // 0.4 mm give tops at 0, 0.1, 0.3, 0.5 and 0.5 mm.
    for (int i = 0; i < 5; ++i) {
        Stratum &s = context->strata[(size_t)i];
        s.er = er[i];
        s.er_loss = er[i] * tand[i];
        s.bottom = height;
        height += thickness[i] * 1000.0;
        s.top = height;
    }

    // Reference height of the pipe orders.
    double h_ref = layers != 2 ? stack.h[1] : (stack.er[0] != stack.er[1] ? stack.h[0] : (stack.h[0] + stack.h[1]) / 2.0);
    // h_ref divides the strip width below, so it must be positive.
    if (!(h_ref > 0.0))
        return context->fail("Error:  hReference = 0.0");

    // The side numbering of one stack takes all strips thick or all thin.
    bool any_thick = false, any_thin = false;
    for (double t : stack.thickness)
        (t > kThinStrip ? any_thick : any_thin) = true;
    if (any_thick && any_thin)
        return context->fail("The strips of one stack must be all thick or all of zero thickness.");

    // A strip may not reach through the layer it rises (or hangs) into.
    for (size_t k = 0; k < strips; ++k) {
        const double t = stack.thickness[k];
        const int position = stack.position[k];
        // Position 1 may rise through both upper strata, position 2 through the upper one, and
        // position 3 hangs into region 1. Filling the room exactly is allowed.
        const double room = position == 1 ? thickness[2] + thickness[3] : position == 2 ? thickness[3] : thickness[1];
        if ((position >= 1 && position <= 3) && t > kThinStrip && t > room)
            return context->fail(format("Line thickness of %g m is greater than dielectric thickness of %g m",
                                        position == 3 ? -t : t, room));
    }
    for (size_t k = 0; k < strips; ++k) {
        // y is the lower edge of the strip. Position 3 subtracts the thickness so that the strip's
        // top lies on the interface.
        double y;
        if (stack.position[k] == 1)
            y = thickness[1];
        else if (stack.position[k] == 2)
            y = thickness[1] + thickness[2];
        else if (stack.position[k] == 3)
            y = thickness[1] - stack.thickness[k];
        else
            return context->fail("\n Strip position is Wrong");
        const double x = stack.left[k], w = stack.width[k], t = stack.thickness[k];
        // Wider strips get more pipes: w = 0.55 mm over h_ref = 0.1 mm gives 5 + 3 = 8. The limits
        // are applied before the conversion to int, so a huge ratio cannot overflow it.
        double widths = std::trunc(w / h_ref) + 3.0;
        int o1 = (int)std::clamp(widths, 3.0, 15.0);
        int o2 = (int)std::min(std::trunc(3.0 * t / w) + 1.0, 5.0);
        add_strip_cell(context, x, y, w, t, o1, o2, stack.conductivity);
    }
    return 0;
}

namespace {

// Layer (stratum 1..R-2) of a height; on an interface the side of smaller
// permittivity (the upper on a tie); 0 above the layers.
int coord_to_layer(const SolverContext &context, double height)
{
    double sum = 0.0;
    const int R = (int)context.strata.size();
    for (int k = 1; k <= R - 2; ++k) {
        const Stratum &s = context.strata[(size_t)k], &above = context.strata[(size_t)k + 1];
        sum += (s.top - s.bottom) * 0.001;
        // With er 4 below and air above, a strip on the interface is placed in the air layer.
        // Under a conducting cover the layer below is kept, since the cover's permittivity is far
        // larger.
        if (on_interface(height, sum))
            return std::hypot(s.er, s.er_loss) >= std::hypot(above.er, above.er_loss) ? k + 1 : k;
        if (height < sum)
            return k;
    }
    return 0;
}

}  // namespace

// Replaces pipes and levels on each call, so it can be repeated on the same context.
int set_pipes(SolverContext *context)
{
    int largest = 1;
    for (const GeoSide &side : context->sides)
        largest = std::max(largest, side.order);
    // Pipes of a side sit at the zeros of the Chebyshev polynomial of its
    // order; their equivalent widths make equal charges on an isolated flat
    // strip exactly equipotential (the product over the other zeros is the
    // logarithmic capacity of the segment).
    std::vector<double> position((size_t)(largest + 1) * (largest + 1)), width(position.size());
    // r and s are tables indexed by pipe m and order k, both from 1; row and column 0 stay unused.
    // r is the offset from the side's centre as a fraction of its length, so order 2 gives about
    // +0.354 and -0.354.
    auto r = [&](int m, int k) -> double & { return position[(size_t)m * (largest + 1) + k]; };
    auto s = [&](int m, int k) -> double & { return width[(size_t)m * (largest + 1) + k]; };
    for (int k = 1; k <= largest; ++k)
        for (int m = 1; m <= k; ++m)
            r(m, k) = 0.5 * std::cos((2.0 * m - 1.0) * M_PI / (2.0 * k));
    for (int k = 1; k <= largest; ++k)
        for (int m = 1; m <= k; ++m) {
            // For order 1 the product is empty and the width is 1/4 of the side's length. For
            // order 2 the zeros are 0.707 apart, giving 1 / (16 * 0.707), about 0.088.
            double product = 1.0;
            for (int c = 1; c <= k; ++c)
                if (c != m)
                    product *= std::fabs(r(m, k) - r(c, k));
            s(m, k) = 1.0 / (std::pow(2.0, 2.0 * k) * product);
        }
    context->pipes.clear();
    int first = 0;
    for (GeoCell &cell : context->cells) {
        // The pipes of a cell are contiguous and follow the cell order; solve_charge finds a
        // line's unknowns from first_pipe and pipe_count alone.
        cell.first_pipe = first;
        cell.pipe_count = 0;
        for (int side_index : cell.sides) {
            const GeoSide &side = context->sides[(size_t)side_index];
            const GeoPoint &a = context->points[(size_t)side.start], &b = context->points[(size_t)side.end];
            double ax = a.x * 0.001, ay = a.y * 0.001, dx = (b.x - a.x) * 0.001, dy = (b.y - a.y) * 0.001;
            double cx = ax + dx / 2.0, cy = ay + dy / 2.0, length = std::hypot(dx, dy);
            // The level is a placeholder 0 until the heights of all pipes are known.
            for (int m = 1; m <= side.order; ++m)
                context->pipes.push_back({cx + r(m, side.order) * dx, cy + r(m, side.order) * dy,
                                          s(m, side.order) * length, 0});
            cell.pipe_count += side.order;
        }
        first += cell.pipe_count;
    }
    // Distinct heights, 1e-8 m apart at least, ascending.
    std::vector<double> heights;
    for (const Pipe &pipe : context->pipes) {
        bool known = false;
        for (double h : heights)
            known = known || std::fabs(h - pipe.y) < 1e-8;
        if (!known)
            heights.push_back(pipe.y);
    }
    // Sorting must come before levels are assigned, because a pipe's level is an index into this
    // order and into metals.
    std::sort(heights.begin(), heights.end());
    context->metals.clear();
    for (double h : heights)
        context->metals.push_back({h, coord_to_layer(*context, h)});
    for (Pipe &pipe : context->pipes) {
        pipe.level = (int)heights.size() - 1;
        // The first height within the tolerance wins, the same tolerance that built the list, so a
        // pipe finds the height it was merged into.
        for (size_t m = 0; m < heights.size(); ++m)
            if (std::fabs(heights[m] - pipe.y) < 1e-8) {
                pipe.level = (int)m;
                break;
            }
    }
    // Layer 0 is coord_to_layer's answer for a height above the layers, so it is refused here
    // before a solve can use it as a stratum index.
    for (const MetalLevel &level : context->metals)
        if (level.layer == 0)
            return context->fail("A strip lies outside the dielectric layers of the stack.");
    return 0;
}

}  // namespace xsec
