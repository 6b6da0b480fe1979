// The response of a rational transfer function with simple real poles,
// H(s) = c0 + sum of k / (s - r), to a ramp from 0 to 1 over the rise time tr
// that is then held: from the response to the ramp t,
//   c0 t + sum of k (e^(r t) - 1 - r t) / r^2,
// the held step is (y(t) - y(t - tr)) / tr.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

struct PoleResponse {
    double c0 = 0.0;
    std::vector<std::pair<double, double>> poles; // (k, r)

    double ramp(double t) const
    {
        if (t <= 0)
            return 0.0;
        double y = c0 * t;
        for (const auto &[k, r] : poles)
            y += k * (std::exp(r * t) - 1 - r * t) / (r * r);
        return y;
    }
    double step(double t, double tr) const { return (ramp(t) - ramp(t - tr)) / tr; }
};
