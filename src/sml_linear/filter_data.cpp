// The design record of a filter: its rational transmission and reflection
// from the prototype poles and zeros, and the S-matrix at one frequency.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "ardent_objects/userdefs.h"
#include "sml_linear/filter_design.h"
#include "tran/arbconv.h"

namespace sml {

namespace {

// p(-s) from p(s).
std::vector<Complex> mirrored(const std::vector<Complex> &p)
{
    std::vector<Complex> r(p);
    for (size_t k = 1; k < r.size(); k += 2)
        r[k] = -r[k];
    return r;
}

Complex horner(const std::vector<Complex> &p, Complex s)
{
    Complex v = 0.0;
    for (size_t k = p.size(); k-- > 0;)
        v = v * s + p[k];
    return v;
}

// a / b dividing by the larger part of b first.
Complex divide(Complex a, Complex b)
{
    if (std::fabs(b.real()) >= std::fabs(b.imag())) {
        if (b.real() == 0.0)
            return {0.0, 0.0};
        const double r = b.imag() / b.real(), d = b.real() + r * b.imag();
        return {(a.real() + a.imag() * r) / d, (a.imag() - a.real() * r) / d};
    }
    const double r = b.real() / b.imag(), d = b.imag() + r * b.real();
    return {(a.real() * r + a.imag()) / d, (a.imag() * r - a.real()) / d};
}

void clear_imag(std::vector<Complex> *p)
{
    for (Complex &c : *p)
        c = {c.real(), 0.0};
}

} // namespace

bool s11_numerator_poly(double k, const std::vector<Complex> &num, const std::vector<Complex> &den, bool open,
                        std::vector<Complex> *out)
{
    // F(s)F(-s) = E(s)E(-s) - k^2 N(s)N(-s), an even polynomial.
    std::vector<Complex> ee = polymult(den, mirrored(den)), nn = polymult(num, mirrored(num));
    ee.resize(std::max(ee.size(), nn.size()), 0.0);
    for (size_t i = 0; i < nn.size(); ++i)
        ee[i] -= k * k * nn[i];
    // In y = s^2, rounding noise of the cancellation removed.
    std::vector<Complex> q;
    for (size_t i = 0; i < ee.size(); i += 2)
        q.push_back(std::fabs(ee[i].real()) < 1e-8 ? 0.0 : ee[i].real());
    while (q.size() > 1 && q.back() == 0.0)
        q.pop_back();
    const int d = static_cast<int>(q.size()) - 1;
    const double c = q.back().real();
    // E E(-s) = k^2 N N(-s): the whole transmission passes and nothing is
    // reflected, F = 0 (S11 = S22 = 0), not the constant 1.
    if (c == 0.0) {
        out->assign(1, 0.0);
        return true;
    }
    for (Complex &v : q)
        v /= c;
    std::vector<Complex> roots(static_cast<size_t>(std::max(d, 0)));
    if (!polyroots(d, q.data(), roots.data()))
        return false;
    for (Complex &r : roots) {
        const Complex s = std::sqrt(r);
        r = {-std::fabs(s.real()), s.imag()};
    }
    check_roots(d, roots.data());
    // The leading coefficient of F(s)F(-s) is (-1)^d f_d^2.
    *out = rootmult(d, std::sqrt(std::fabs(c)) * (open ? 1.0 : -1.0), roots.data());
    clear_imag(out);
    return true;
}

bool make_polynomial(FilterData *d, const char *type, const char *name)
{
    const int n = static_cast<int>(d->poles.size());
    d->denominator = rootmult(n, 1.0, d->poles.data());
    d->transmission = rootmult(static_cast<int>(d->zeros.size()), 1.0, d->zeros.data());
    // Without zeros the transmission is 1 at s = 0.
    if (d->zeros.empty() && std::abs(d->denominator[0]) > 1.0)
        d->transmission[0] = d->denominator[0];
    clear_imag(&d->denominator);
    clear_imag(&d->transmission);
    double k = 1.0;
    if (!adjust_gain_factor(&k, d->transmission, d->denominator)) {
        PrintError(2, "Error in adjust_gain_factor() for S21 for component\n     %s\n", name);
        return false;
    }
    if (d->floor > 0.0) {
        d->transmission.resize(std::max(d->transmission.size(), d->denominator.size()), 0.0);
        for (size_t i = 0; i < d->denominator.size(); ++i)
            d->transmission[i] += d->floor / k * d->denominator[i];
        if (!adjust_gain_factor(&k, d->transmission, d->denominator)) {
            PrintError(2, "Error in adjust_gain_factor() for S21 for component\n       %s\n", name);
            return false;
        }
    }
    double w = 1.0;
    if (s11_numerator_poly(k, d->transmission, d->denominator, d->stop_open != 0, &d->reflection)) {
        if (!adjust_gain_factor(&w, d->reflection, d->denominator)) {
            PrintError(2, "Error in adjust_gain_factor() for S11 for filter\n       %s\n", name);
            return false;
        }
    } else {
        PrintError(1, "S11 and S22 for filter %s are set to be 0 \n\n", name);
        d->reflection.assign(1, 0.0);
    }
    d->transmission_scale = k * d->loss;
    d->reflection_scale = w;
    d->type = type;
    return true;
}

int filter_data_to_freq_matrix(const FilterData &d, double w, int n, double *out)
{
    constexpr double kLowest = 0.006283185307179587; // 2 pi x 1 mHz
    if (std::fabs(w) < kLowest)
        w = kLowest;
    double x = w;
    const double w0 = d.norm.centre, b = d.norm.bandwidth_factor;
    if (std::strcmp(d.type, "lp") == 0)
        x = w / d.norm.scale;
    else if (std::strcmp(d.type, "hp") == 0)
        x = -d.norm.scale / w;
    else if (std::strcmp(d.type, "bp") == 0)
        x = (w / w0 - w0 / w) / b;
    else if (std::strcmp(d.type, "bs") == 0) {
        const double t = w == w0 ? w * 1.0000000001 : w;
        x = -b / (t / w0 - w0 / t);
    }
    const Complex s(0.0, x);
    const Complex den = horner(d.denominator, s);
    const Complex s21 = d.transmission_scale * divide(horner(d.transmission, s), den);
    const Complex s11 = d.reflection_scale * divide(horner(d.reflection, s), den);
    const Complex s22 = (d.denominator.size() - 1) % 2 ? s11 : -s11;
    const Complex entries[4] = {s11, s21, s21, s22};
    write_two_port(entries, d.z1, d.z2, n, out);
    return 0;
}

void write_two_port(const Complex s[4], double z1, double z2, int n, double *out)
{
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = s[i].real();
        out[2 * i + 1] = s[i].imag();
    }
    out[2 * n * n] = z1;
    out[2 * n * n + 1] = 0.0;
    out[2 * n * n + 2] = z2;
    out[2 * n * n + 3] = 0.0;
}

namespace {

// The real parts of p times scale into a Poly, highest power first.
void copy_reverse(Poly *out, const std::vector<Complex> &p, double scale)
{
    out->complex = false;
    out->count = static_cast<int>(p.size());
    out->storage.assign(p.size(), 0.0);
    for (size_t k = 0; k < p.size(); ++k)
        out->storage[p.size() - 1 - k] = scale * p[k].real();
}

} // namespace

int filter_data_to_arbconv(const FilterData &d, ArbConv *arb)
{
    try {
        const bool even = (d.denominator.size() - 1) % 2 == 0;
        copy_reverse(&arb->denominator, d.denominator, 1.0);
        arb->numerators.resize(4);
        copy_reverse(&arb->numerators[0], d.reflection, d.reflection_scale);
        copy_reverse(&arb->numerators[1], d.transmission, d.transmission_scale);
        copy_reverse(&arb->numerators[2], d.transmission, d.transmission_scale);
        copy_reverse(&arb->numerators[3], d.reflection, even ? -d.reflection_scale : d.reflection_scale);
        arb->reference_impedances = {Complex(d.z1, 0.0), Complex(d.z2, 0.0)};
        const double pi2 = 6.283185307179586;
        if (std::strcmp(d.type, "bp") == 0 || std::strcmp(d.type, "bs") == 0) {
            arb->inverse = d.type[1] == 's';
            arb->frequency_scale = d.norm.bandwidth_factor * d.norm.centre;
            arb->frequency_shift = d.norm.centre / pi2;
        } else {
            arb->inverse = std::strcmp(d.type, "hp") == 0;
            arb->frequency_scale = d.norm.scale;
            arb->frequency_shift = 0.0;
        }
    } catch (const std::bad_alloc &) {
        return 9;
    }
    return 0;
}

double jmath_raised_cosine(int exponent_on_correction, double x, double beta, double e, double c)
{
    constexpr double kPi = 3.14159265358979323846;
    double u = 1.0;
    if (std::fabs(x) >= 1e-10 && x < 2.0) {
        const double a = kPi / 2.0 * c * x;
        if (std::fabs(a) >= 1e-10)
            u = a / std::sin(a);
    }
    if (exponent_on_correction == 1) {
        u = std::pow(u, e);
        if (beta == 0.0)
            beta = 0.001;
    }
    if (beta == 0.0)
        return x >= 0.0 && x <= 1.0 ? u : 0.0; // the flat part carries the correction, as with a roll-off
    if (x >= 0.0 && x <= 1.0 - beta)
        return u;
    if (x >= 1.0 - beta && x <= 1.0 + beta) {
        const double cosine = std::cos(kPi * (x - 1.0 + beta) / (4.0 * beta));
        const double A = std::pow(cosine * cosine, e);
        return A < 1e-10 ? 0.0 : A * u;
    }
    return 0.0;
}

void jtool_lower_limit(Complex *s, double rejection_db, double largest)
{
    const double floor = std::pow(10.0, -rejection_db / 20.0);
    if (floor > std::abs(s[1]))
        s[1] = std::polar(floor, std::abs(s[1]) > 0.0 ? std::arg(s[1]) : 0.0);
    s[2] = s[1];
    const double l = std::abs(s[1]) / largest;
    if (l >= 1.0) {
        s[0] = s[3] = 0.0;
        return;
    }
    const double t = std::sqrt(1.0 - l * l);
    if (t < std::abs(s[0])) {
        s[0] = std::polar(t, std::arg(s[0]));
        s[3] = s[0];
    }
}

Complex prototype_s21(const std::vector<Complex> &poles, const std::vector<Complex> &zeros, double x)
{
    const Complex s(0.0, x);
    Complex num = 1.0, den = 1.0;
    for (const Complex &z : zeros)
        num *= s - z;
    for (const Complex &p : poles) {
        if (den.real() >= 1e250)
            den = 1e251;
        den *= s - p;
    }
    return divide(num, den);
}

} // namespace sml
