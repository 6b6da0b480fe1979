// Distributions given by points: a discrete density (values and their
// masses), a piecewise-linear cumulative distribution and a piecewise-linear
// density. All three become one chain of pieces in increasing x, each with
// the cumulative mass before and after it, and draw by inverting that
// cumulative mass.
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "builtins/builtin_functions.h"
#include "builtins/distributions.h"
#include "parser/hierarchy.h"

namespace {

enum PieceKind { kPointMass = 0, kLinear = 1, kQuadratic = 2 };

struct PwlPiece {
    PieceKind kind;
    double x;
    double mass_before;
    double mass_after;
    double end_x;
    double inverse_slope;   // linear: x per unit of mass; -1 when it adds no mass
    double start_density;   // quadratic
    double density_slope;   // quadratic
};

struct Pair {
    double x, p;
};

struct PwlDensityData : DistributionData {
    const char *name = "";   // the built-in that made the distribution
    BuiltInRow row = kRowPwlDensity;
    double first_x = 0.0, last_x = 0.0, total = 0.0;
    std::vector<PwlPiece> pieces;
    std::vector<Pair> pairs; // the given points in increasing x, which a statistical range draws from
};

PwlDensityData *pwl_data(DistributionInstance *record)
{
    return record ? static_cast<PwlDensityData *>(record->data.get()) : nullptr;
}

bool pwl_density_inverse_distribution(double *x, double u, const PwlDensityData &data)
{
    double c = u * data.total;
    for (const PwlPiece &piece : data.pieces) {
        if (!(piece.mass_after >= c))
            continue;
        switch (piece.kind) {
        case kPointMass:
            *x = piece.x;
            break;
        case kLinear:
            *x = piece.inverse_slope == -1 ? piece.x : piece.x + piece.inverse_slope * (c - piece.mass_before);
            break;
        case kQuadratic: {
            // Solve p0·t + slope·t²/2 = c - mass before for the advance t.
            double p0 = piece.start_density, slope = piece.density_slope;
            *x = piece.x + (std::sqrt(p0 * p0 - 2 * slope * (piece.mass_before - c)) - p0) / slope;
            break;
        }
        }
        return true;
    }
    report_error("function `%s':  the distribution has no probability mass to draw from", data.name);
    return false;
}

int one(int *n, DistributionInstance *)
{
    *n = 1;
    return 1;
}

int pwl_density_get_median(double *x, DistributionInstance *record)
{
    PwlDensityData *data = pwl_data(record);
    return data && pwl_density_inverse_distribution(x, 0.5, *data) ? 1 : 0;
}

int pwl_density_get_limits(double *lo, double *hi, DistributionInstance *record)
{
    PwlDensityData *data = pwl_data(record);
    if (!data)
        return 0;
    *lo = data->first_x;
    *hi = data->last_x;
    return 1;
}

int pwl_density_get_random_value(double *x, const double *seeds, DistributionInstance *record)
{
    PwlDensityData *data = pwl_data(record);
    return data && pwl_density_inverse_distribution(x, seeds[0], *data) ? 1 : 0;
}

const DistributionDescriptor discrete_density_distribution_descriptor = {
    one, one, pwl_density_get_median, pwl_density_get_limits, nullptr, pwl_density_get_random_value, nullptr};

bool read_pairs(ip_pvalue *arguments, int count, const char *name, std::vector<Pair> *pairs)
{
    if (count == 0) {
        report_error("function `%s':  no arguments specified", name);
        return false;
    }
    int given = 0;
    for (int k = 0; k < count; ++k) {
        int pair = k / 2 + 1;
        bool is_x = k % 2 == 0;
        const ip_pvalue *value = &arguments[k];
        if (value->ndims > 0) {
            report_error("function `%s':  %c[%d] is an array", name, is_x ? 'x' : 'p', pair);
            return false;
        }
        bool empty = value->type == SYM_DEFAULT_ARGUMENT;
        given += !empty;
        if (!is_x && !empty && arguments[k - 1].type == SYM_DEFAULT_ARGUMENT) {
            report_error("function `%s':  x[%d] not specified", name, pair);
            return false;
        }
        if (is_x && !empty && (k + 1 >= count || arguments[k + 1].type == SYM_DEFAULT_ARGUMENT)) {
            report_error("function `%s':  p[%d] not specified", name, pair);
            return false;
        }
    }
    if (given == 0) {
        report_error("function `%s':  no arguments specified", name);
        return false;
    }
    for (int k = 0; k + 1 < count; k += 2) {
        if (arguments[k].type == SYM_DEFAULT_ARGUMENT)
            continue;
        for (int j = k; j <= k + 1; ++j)
            if (!is_scalar_number(&arguments[j])) {
                report_error("function `%s':  %c[%d] is not a real number", name, j == k ? 'x' : 'p', k / 2 + 1);
                return false;
            }
        Pair pair = {real_value(&arguments[k]), real_value(&arguments[k + 1])};
        if (pair.p < 0) {
            report_error("function `%s':  p[%d] is negative", name, k / 2 + 1);
            return false;
        }
        pairs->push_back(pair);
    }
    // Each position in turn takes every later pair with a smaller x; pairs of
    // equal x keep their order, which a point mass inside a density needs.
    for (size_t i = 0; i < pairs->size(); ++i)
        for (size_t j = i + 1; j < pairs->size(); ++j)
            if ((*pairs)[j].x < (*pairs)[i].x)
                std::swap((*pairs)[i], (*pairs)[j]);
    return true;
}

void add_point_mass(PwlDensityData &d, double x, double before, double after)
{
    d.pieces.push_back({kPointMass, x, before, after, x, 0.0, 0.0, 0.0});
}

void build_pieces(BuiltInRow row, const std::vector<Pair> &pairs, PwlDensityData &d)
{
    double c = 0.0;
    size_t n = pairs.size();
    if (row == kRowDiscreteDensity) {
        for (const Pair &pair : pairs) {
            add_point_mass(d, pair.x, c, c + pair.p);
            c += pair.p;
        }
    } else if (row == kRowPwlDistribution) {
        if (pairs[0].p > 0)
            add_point_mass(d, pairs[0].x, 0.0, pairs[0].p);
        for (size_t k = 0; k + 1 < n; ++k) {
            const Pair &a = pairs[k], &b = pairs[k + 1];
            if (a.x != b.x) {
                double rise = b.p - a.p;
                d.pieces.push_back({kLinear, a.x, a.p, b.p, b.x, rise > 0 ? (b.x - a.x) / rise : -1.0, 0.0, 0.0});
            } else {
                add_point_mass(d, a.x, a.p, b.p);
            }
        }
        c = pairs[n - 1].p;
    } else {
        for (size_t k = 0; k + 1 < n; ++k) {
            const Pair &a = pairs[k], &b = pairs[k + 1];
            if (a.x != b.x) {
                double width = b.x - a.x;
                if (a.p != b.p) {
                    double mass = width * (a.p + b.p) / 2;
                    d.pieces.push_back({kQuadratic, a.x, c, c + mass, b.x, 0.0, a.p, (b.p - a.p) / width});
                    c += mass;
                } else if (a.p > 0) {
                    double mass = a.p * width;
                    d.pieces.push_back({kLinear, a.x, c, c + mass, b.x, 1.0 / a.p, 0.0, 0.0});
                    c += mass;
                }
            } else if (k + 2 < n && pairs[k + 2].x == a.x && a.p == 0 && b.p > 0 && pairs[k + 2].p == 0) {
                // Densities 0, w, 0 at one x: a point mass of w; the middle point is consumed.
                add_point_mass(d, a.x, c, c + b.p);
                c += b.p;
                ++k;
            }
        }
    }
    d.first_x = pairs.front().x;
    d.last_x = pairs.back().x;
    d.total = c;
}

void pwl_do_it(ip_pvalue *result, ip_pvalue *arguments, int count, BuiltInRow row)
{
    gsym_status = 0;
    sym_clear_result(result);
    const char *name = built_in_row(row)->name;
    std::vector<Pair> pairs;
    try {
        if (!read_pairs(arguments, count, name, &pairs))
            return;
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    DistributionInstance *record = get_distribution();
    if (!record)
        return;
    if (!record->descriptor)
        record->descriptor = &discrete_density_distribution_descriptor;
    // The data is detached while it is rebuilt: a failure leaves the record
    // without data and not initialised.
    std::unique_ptr<DistributionData> data = std::move(record->data);
    record->initialised = 0;
    try {
        if (!data)
            data = std::make_unique<PwlDensityData>();
        PwlDensityData &d = static_cast<PwlDensityData &>(*data);
        d.pieces.clear();
        d.name = name;
        d.row = row;
        build_pieces(row, pairs, d);
        d.pairs = std::move(pairs);
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    record->data = std::move(data);
    record->initialised = 1;
    set_distribution_result(result, record);
}

// A _pwl_density named by a statistical range: the optimisation package
// draws from its points, joined by straight lines, so a step or a point
// mass (two points at one x) and a density without mass cannot be drawn.
int read_named_density(const void *object, std::vector<double> *points, std::string *fault)
{
    const auto *record = static_cast<const DistributionInstance *>(object);
    if (record->marker != kDistributionMarker)
        return 0;
    const auto *data = record->descriptor == &discrete_density_distribution_descriptor && record->initialised
                           ? static_cast<const PwlDensityData *>(record->data.get())
                           : nullptr;
    // Distributions of the other kinds are read by their shape.
    if (!data || data->row != kRowPwlDensity)
        return 0;
    if (!(data->total > 0)) {
        *fault = "has no probability mass (its area is zero)";
        return -1;
    }
    for (size_t k = 0; k + 1 < data->pairs.size(); ++k)
        if (data->pairs[k].x == data->pairs[k + 1].x) {
            char text[160];
            std::snprintf(text, sizeof text, "has two points at x = %.17g (x must increase from point to point)",
                          data->pairs[k].x);
            *fault = text;
            return -1;
        }
    for (const Pair &pair : data->pairs) {
        points->push_back(pair.x);
        points->push_back(pair.p);
    }
    return 1;
}

// A discrete density the package can draw: its values equally likely (the
// package picks one of a list with equal chances). A value given twice
// carries twice the mass, as it does in the list.
int discrete_shape(const PwlDensityData &data, NamedDistributionShape *shape, std::string *fault)
{
    double mass = 0;
    for (const Pair &pair : data.pairs)
        if (pair.p > 0) {
            if (mass > 0 && std::abs(pair.p - mass) > 1e-12 * mass) {
                *fault = "gives its values unequal masses (the optimisation package draws listed values with equal "
                         "chances)";
                return -1;
            }
            mass = pair.p;
            shape->values.push_back(pair.x);
        }
    if (shape->values.empty()) {
        *fault = "has no probability mass";
        return -1;
    }
    shape->kind = 4;
    return 1;
}

int read_named_shape(const void *object, double nominal, NamedDistributionShape *shape, std::string *fault)
{
    const auto *record = static_cast<const DistributionInstance *>(object);
    if (record->marker != kDistributionMarker)
        return 0;
    *shape = NamedDistributionShape{};
    if (!record->initialised || !record->data) {
        *fault = "has not been evaluated";
        return -1;
    }
    if (int found = gaussian_uniform_shape(record, nominal, shape, fault))
        return found;
    if (record->descriptor == &discrete_density_distribution_descriptor) {
        const auto &data = static_cast<const PwlDensityData &>(*record->data);
        if (data.row == kRowPwlDensity)
            return 0; // read by its points
        if (data.row == kRowDiscreteDensity)
            return discrete_shape(data, shape, fault);
        *fault = "is a piecewise-linear distribution function, whose density has steps the optimisation package "
                 "cannot draw";
        return -1;
    }
    *fault = "is of a kind the optimisation package cannot draw (a multivariate distribution)";
    return -1;
}

} // namespace

void install_named_density_reader()
{
    ceh_set_named_density_reader(read_named_density);
    ceh_set_named_shape_reader(read_named_shape);
}

void do_discrete_density(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pwl_do_it(result, arguments, count, kRowDiscreteDensity);
}
void do_pwl_distribution(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pwl_do_it(result, arguments, count, kRowPwlDistribution);
}
void do_pwl_density(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    pwl_do_it(result, arguments, count, kRowPwlDensity);
}
void deriv_discrete_density(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowDiscreteDensity); }
void deriv_pwl_distribution(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowPwlDistribution); }
void deriv_pwl_density(ip_pvalue *result, ip_pvalue *, int) { no_derivative_of(result, kRowPwlDensity); }
