// Named distributions of statistical ranges that are distribution built-ins
// of other kinds than a density given by points (see hierarchy.h for those):
// their shape in the terms of the optimisation package's draws.
#pragma once
#include <string>
#include <vector>

// Kind 2 a gaussian centre + sigma x, x a standard normal kept inside (lower,
// upper) and, with a band, outside (band_lower, band_upper); kind 3 a uniform
// over [lower, upper]; kind 4 equally likely values. `relative` when the
// spread was given as a share of the ranged value's nominal (it then scales
// with a moved nominal).
struct NamedDistributionShape {
    int kind = 0;
    bool relative = false;
    double centre = 0, sigma = 0;
    double lower = 0, upper = 0;
    bool band = false;
    double band_lower = 0, band_upper = 0;
    std::vector<double> values;
};
// Installed by the built-ins: 0 when `object` is not one of their
// distributions (or a density read by its points), 1 with its shape for a
// ranged value of nominal `nominal`, -1 with the reason the package cannot
// draw it in `fault`.
using NamedShapeReader = int (*)(const void *object, double nominal, NamedDistributionShape *shape,
                                 std::string *fault);
void ceh_set_named_shape_reader(NamedShapeReader reader);
int ceh_named_shape(const void *object, double nominal, NamedDistributionShape *shape, std::string *fault);
