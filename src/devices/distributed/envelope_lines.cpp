// Line records of the distributed line kinds in envelope analysis: built
// once per envelope run at its first point from the kind's own line form at
// each carrier harmonic (a second evaluation a little above the carrier
// gives the group delays where the form does not name them), with the
// history they read, then loaded at every time point by the envelope loader
// of multi-conductor lines.
#include "devices/envelope_lines.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <set>

#include "devices/device_support.h"
#include "devices/distributed/bridge.h"
#include "devices/distributed/bridge_tran.h"
#include "devices/distributed/distributed.h"
#include "devices/symbolic/env_grids.h"
#include "devices/symbolic/env_select.h"
#include "sparse/sparse.h"
#include "tran/arbconv.h"
#include "utils/param_words.h"
#include "utils/records.h"
#include "utils/utils.h"
#include "xsec/dense.h"

namespace distributed {

namespace {

using cplx = EnvComplex;
using devices::for_each_instance;
using devices::instance_path;
using devices::node_of;

// A value at the baseband: its magnitude with the sign of its real part.
cplx signed_real(cplx z) { return {z.real() < 0.0 ? -std::abs(z) : std::abs(z), 0.0}; }

} // namespace

int StoreArbConvTL1(ArbConv *arb, int ports, int harmonic, bool scattering, EnvLineRecord *record,
                    double *maxDelay)
{
    *maxDelay = 0.0;
    const int m = LineSetModes(ports);
    const size_t cells = (size_t)m * (size_t)m;
    if ((int)arb->propagation.size() < m || (int)arb->delays.size() < m || arb->modal_transform.size() < cells ||
        arb->modal_admittance.size() < cells)
        return kLevelError;
    try {
        record->scattering = scattering;
        record->ports = ports;
        record->modes = m;
        record->factor.assign((size_t)m, 0.0);
        record->delay.assign((size_t)m, 0.0);
        record->first.assign(arb->modal_transform.begin(), arb->modal_transform.begin() + (long)cells);
        record->second.assign(arb->modal_admittance.begin(), arb->modal_admittance.begin() + (long)cells);
        record->modal_current.assign(scattering ? 0 : 2 * (size_t)m, 0.0);
        record->aux.assign(scattering ? 0 : (size_t)ports, 0);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(kLevelMemory, nullptr, nullptr);
        return kLevelMemory;
    }
    const bool given = (arb->time_domain_flags & 1) != 0;
    const double limit = scattering ? kEnvLineLimitS : kEnvLineLimitY;
    for (int i = 0; i < m; ++i) {
        double &delay = record->delay[(size_t)i];
        if (given) {
            delay = arb->delays[(size_t)i];
        } else {
            delay = arb->propagation[(size_t)i].imag(); // the phase, until StoreArbConvTL2
            *maxDelay = std::max(*maxDelay, arb->delays[(size_t)i]);
        }
        cplx z = std::exp(arb->propagation[(size_t)i]);
        if (std::abs(z) > limit)
            z *= limit / std::abs(z);
        if (harmonic == 0)
            z = std::abs(z);
        if (ports == 1) {
            if (scattering) {
                // Seen by reflection: the round trip.
                z *= z;
                if (given)
                    delay *= 2.0;
                if (arb->line_variant != 0)
                    z = -z;
                arb->line_variant = 1;
            } else {
                if (arb->line_variant == 0)
                    z *= cplx(0.0, 1.0);
                arb->line_variant = 0;
            }
        }
        record->factor[(size_t)i] = z;
    }
    record->variant = arb->line_variant;
    if (harmonic == 0) {
        for (cplx &e : record->first)
            e = signed_real(e);
        for (cplx &e : record->second)
            e = signed_real(e);
    }
    return 0;
}

void StoreArbConvTL2(const ArbConv *arb, double delta, EnvLineRecord *record)
{
    for (int i = 0; i < record->modes && i < (int)arb->propagation.size(); ++i) {
        double d = 0.0;
        if (delta != 0.0)
            d = (record->delay[(size_t)i] - arb->propagation[(size_t)i].imag()) / (kTwoPi * delta);
        if (record->ports == 1 && d < 0.0)
            d += 1.0 / (2.0 * delta);
        if (d < 0.0)
            d = 0.0;
        if (record->scattering && record->ports == 1)
            d *= 2.0;
        record->delay[(size_t)i] = d;
    }
}

int AllocateEnvNTLHistory(std::vector<EnvLineRecord> &records, const int *unknowns, int count,
                          const int *references)
{
    const auto *env = gCircuit ? static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord) : nullptr;
    if ((env && env->phi != 0.0) || gCircuit->NumLargeSignalFreqs <= 0)
        return 0;
    for (int k = 0; k < (int)records.size() && k < gCircuit->NumLargeSignalFreqs; ++k) {
        EnvLineRecord &r = records[(size_t)k];
        if (r.modes <= 0)
            continue;
        double longest = 0.0;
        for (double d : r.delay)
            longest = std::max(longest, d);
        // Wave and two-ended admittance forms read one delay back; a
        // one-ended admittance form reads its own end two delays back.
        const int points = EnvHistoryPoints(r.scattering || count > 1 ? longest : 2.0 * longest);
        for (int j = 0; j < count; ++j) {
            if (int status = SetupSolHistory(unknowns[j], k, points))
                return status;
            if (references && references[j])
                if (int status = SetupSolHistory(references[j], k, points))
                    return status;
            if (r.scattering) {
                if (int status = SetupSolHistory(unknowns[count + j], k, points))
                    return status;
            } else if (int status = SetupAuxHistory(&r.aux[(size_t)j], points)) {
                return status;
            }
        }
    }
    return 0;
}

namespace {

constexpr double kSmall = 9.4e-8;
double size1(cplx z) { return std::fabs(z.real()) + std::fabs(z.imag()); }
double angle(cplx z) { return z == cplx(0.0) ? 0.0 : std::atan2(z.imag(), z.real()); }
double wrapped(double d)
{
    if (d > M_PI)
        return d - kTwoPi;
    if (d < -M_PI)
        return d + kTwoPi;
    return d;
}

} // namespace

void ComputeY0Gamma(cplx first, cplx second, bool scattering, cplx zr, cplx *Y0, cplx *z)
{
    if (!scattering) {
        *Y0 = std::sqrt(first * first - second * second);
        *z = (*Y0 - first) / second;
        return;
    }
    const cplx s11 = first, t = second;
    *Y0 = 1.0 / zr;
    if (size1(s11) < kSmall) {
        *z = t;
    } else if (size1(t) < kSmall) {
        *z = 0.0;
    } else {
        const cplx P = s11 * s11 - t * t, q = std::sqrt((P + 1.0) * (P + 1.0) - 4.0 * s11 * s11);
        const cplx G = (q - P - 1.0) / (2.0 * s11);
        *z = (1.0 - q - P) / (2.0 * t);
        *Y0 *= (1.0 + G) / (1.0 - G);
    }
}

EnvSingleLineFit FitSingleTL(cplx Y01, cplx z1, double x1, cplx Y02, cplx z2, double x2, int harmonic,
                             int status_level, const char *instance)
{
    double m = (std::abs(z1) + std::abs(z2)) / 2.0;
    cplx Y0 = (Y01 + Y02) / 2.0;
    const double phi1 = angle(z1), phi2 = angle(z2), d = wrapped(phi2 - phi1);
    double tau = d / (x1 - x2);
    if (tau < 0.0) {
        if (status_level > 10)
            status_printf("%s: TL delay is negative. %e.\n", instance, tau);
        tau = 0.0;
    }
    m = std::min(m, kEnvLineLimitS);
    const double centre = phi2 - d / 2.0 + (x1 + x2) * tau / 2.0;
    cplx z = std::polar(m, centre);
    if (harmonic == 0) {
        z = z.real() >= 0.0 ? m : -m;
        Y0 = Y0.real();
    }
    return {Y0, z, tau};
}

namespace {

// The modes of A = Y12^-1 Y11 at one point of 2m x 2m admittance Y: their
// factors r = x + sqrt(x^2 - 1) (x = -lambda, the root inside the unit
// circle) and eigenvectors (columns of V); Y12 is kept. 0 or -1.
int line_modes(const cplx *Y, int m, std::vector<cplx> *r, xsec::ComplexMatrix *V, xsec::ComplexMatrix *Y12)
{
    const int n = 2 * m;
    xsec::ComplexMatrix Y11(m), A(m);
    *Y12 = xsec::ComplexMatrix(m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            Y11(i, j) = Y[i * n + j];
            (*Y12)(i, j) = Y[i * n + m + j];
        }
    xsec::LuFactors lu;
    if (!xsec::LU_decomp(*Y12, &lu))
        return -1;
    std::vector<cplx> column((size_t)m);
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i)
            column[(size_t)i] = Y11(i, j);
        xsec::Zgesl(lu, column.data());
        for (int i = 0; i < m; ++i)
            A(i, j) = column[(size_t)i];
    }
    bool diagonal = true;
    for (int i = 0; i < m && diagonal; ++i)
        for (int j = 0; j < m; ++j)
            if (i != j && size1(A(i, j)) > 1e-12 * size1(A(i, i)))
                diagonal = false;
    if (diagonal)
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j)
                if (i != j)
                    A(i, j) = 1e-12 * size1(A(i, i));
    std::vector<cplx> lambda;
    if (xsec::ceigv(A, &lambda, V) >= 3 || (int)lambda.size() < m)
        return -1;
    r->assign((size_t)m, 0.0);
    for (int j = 0; j < m; ++j) {
        const cplx x = -lambda[(size_t)j], root = std::sqrt(x * x - 1.0);
        cplx f = x + root;
        if (std::norm(f) > 1.0)
            f = x - root;
        (*r)[(size_t)j] = f;
    }
    return 0;
}

double column_norm(const xsec::ComplexMatrix &V, int j)
{
    double sum = 0.0;
    for (int i = 0; i < V.n; ++i)
        sum += std::norm(V(i, j));
    return std::sqrt(sum);
}

} // namespace

int FitCoupledLines(const cplx *Y1, double x1, const cplx *Y2, double x2, int m, int harmonic, int status_level,
                    const char *instance, EnvCoupledLineFit *fit)
{
    std::vector<cplx> z0, w;
    xsec::ComplexMatrix E, V, Y12;
    int status = line_modes(Y1, m, &z0, &E, &Y12);
    if (!status)
        status = line_modes(Y2, m, &w, &V, &Y12);
    if (status)
        return status;
    fit->z.assign((size_t)m, 0.0);
    fit->delay.assign((size_t)m, 0.0);
    for (int j = 0; j < m; ++j) {
        const cplx r = w[(size_t)j];
        double phi1 = angle(r);
        // The first point's mode this one continues: the first eigenvector
        // correlating by more than half, else the one correlating most.
        int match = 0;
        double best = -1.0;
        for (int k = 0; k < m; ++k) {
            cplx dot = 0.0;
            for (int i = 0; i < m; ++i)
                dot += std::conj(E(i, k)) * V(i, j);
            const double share = std::fabs(dot.real()) / (column_norm(E, k) * column_norm(V, j));
            if (share > 0.5) {
                match = k;
                break;
            }
            if (share > best) {
                best = share;
                match = k;
            }
        }
        const double phi0 = angle(z0[(size_t)match]);
        double mm = (std::abs(z0[(size_t)match]) + std::abs(r)) / 2.0, d = wrapped(phi1 - phi0);
        if (mm > kEnvLineLimitS) {
            const double s = wrapped(phi0 + phi1);
            if (std::fabs(s) < std::fabs(d))
                d = s;
            if (d > 0.0) {
                d = -d;
                phi1 = -phi1;
                w[(size_t)j] = std::conj(w[(size_t)j]);
            }
        }
        double tau = d / (x1 - x2);
        if (tau < 0.0) {
            if (status_level > 10)
                status_printf("%s: TL[%d] delay is negative. %e.\n", instance, j, tau);
            tau = 0.0;
        }
        mm = std::min(mm, kEnvLineLimitS);
        cplx lambda = std::polar(mm, phi1 - d / 2.0 + (x2 + x1) * tau / 2.0);
        if (harmonic == 0)
            lambda = lambda.real() >= 0.0 ? mm : -mm;
        fit->z[(size_t)j] = lambda;
        fit->delay[(size_t)j] = tau;
    }
    xsec::ComplexMatrix Vinv;
    if (!xsec::Cmatrix_inversion(V, &Vinv))
        return -1;
    xsec::ComplexMatrix M = xsec::Mat_x_mat(Y12, V);
    fit->to_modes.assign((size_t)m * m, 0.0);
    fit->to_currents.assign((size_t)m * m, 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            const cplx wj = w[(size_t)j];
            cplx u = M(i, j) * (wj - 1.0 / wj) / 2.0, t = Vinv(i, j);
            if (harmonic == 0) {
                u = u.real();
                t = t.real();
            }
            fit->to_currents[(size_t)(i * m + j)] = u;
            fit->to_modes[(size_t)(i * m + j)] = t;
        }
    return 0;
}

namespace {

// One instance's envelope model: its ports, their matrix elements and its
// line record per harmonic, for the run it was built in.
struct LineModel {
    unsigned run = 0;
    int ports = 0;
    bool wave = false;                     // the wave form: nodes and elements as the wave loader takes them
    std::vector<int> nodes;                // the ports' nodes (in the wave form then their branches)
    std::vector<int> references;           // a port's second node; empty when every port is on ground
    std::vector<SparseElement *> elements; // ports x ports, or 2 ports x 2 ports with references
    std::vector<SparseElement *> units;    // the wave form: each port's (node, branch), then (reference, branch)
    // The wave form of a four-terminal line: the outer conductors' own
    // branches, which carry nothing (the port's current returns through
    // the outer conductor's node), and their diagonal entries.
    std::vector<int> idle;
    std::vector<SparseElement *> idle_elements;
    std::vector<EnvLineRecord> harmonics;
    std::vector<EnvLineY *> table;
    std::vector<EnvLineS *> waves;
};

// The models of the present run, by instance. A new run forgets the last
// one's (an instance removed since leaves nothing behind past that).
struct LineModels {
    unsigned run = 0;
    std::map<const InstKnot *, LineModel> models;
    std::set<const ModelKnot *> unfitted; // kinds loading their carrier responses this run
};

LineModels &line_models()
{
    static LineModels m;
    return m;
}

const EnvelopeRecord *running_envelope()
{
    if (!gCircuit || gCircuit->SmallSignalMode)
        return nullptr;
    return static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord);
}

// The terminal positions of the line's ports when the instance is a line
// kind: a two-port or coupled lines without a reference terminal, or the
// four-terminal line, whose ports lie between each end's conductor and its
// outer conductor (`references` gets their positions unless both are on
// ground).
bool line_ports(InstKnot *instance, std::vector<int> *terminals, std::vector<int> *references = nullptr)
{
    ElementTransientView v;
    if (!element_transient_view(instance, &v) || !IsThisAnEnvTL(v.kind_name ? v.kind_name : ""))
        return false;
    std::vector<int> t;
    if (!(v.flags & kFlagLine)) {
        // Fitted from its samples: a two-port, or coupled lines of 2m ports.
        if (v.four_terminal_line || v.port_count < 2 || v.port_count % 2 || v.terminal_count != v.port_count)
            return false;
        for (int i = 0; i < v.port_count; ++i)
            t.push_back(i);
    } else if (v.four_terminal_line) {
        if (v.terminal_count != 4)
            return false;
        t = {0, 2};
        if (references) {
            references->clear();
            if (node_of(instance, 1) != 0 || node_of(instance, 3) != 0)
                *references = {1, 3};
        }
    } else {
        if (v.terminal_count != v.port_count || v.port_count < 2 || v.port_count % 2)
            return false;
        for (int i = 0; i < v.port_count; ++i)
            t.push_back(i);
    }
    if (terminals)
        *terminals = t;
    return true;
}

// The frequency (Hz) of harmonic k's line form: the carrier, and at the
// baseband the lowest frequency the run resolves, 1 / stop time, at least
// 10 MHz.
double line_frequency(const EnvelopeRecord *env, int k)
{
    if (k > 0)
        return std::fabs(gCircuit->OmegaList[k]) / kTwoPi;
    const double stop = env->synthesis.stop, h = env->h;
    const double f = stop > 0.0 ? 1.0 / stop : h > 0.0 ? 0.001 / h : 1e7;
    return std::max(f, 1e7);
}

int model_failed(InstKnot *instance, int level)
{
    PrintErrorMessages(level, nullptr, "    An error occurred in attempting to model instance `%s'\n",
                       instance_path(instance));
    return level;
}

// A fit that leaves no line (a singular coupling block or eigenvector
// matrix, an eigen analysis that fails).
constexpr int kNoLineFit = kEnvNoLineFit;

// Whether sampled admittances can be lines: each sample reciprocal (Y_ij =
// Y_ji within the tolerance of the fits' reciprocity test; a line's own fit
// reads Y12 alone and would turn a one-way transmission into a two-way one,
// or divide by its zero reverse term).
bool line_like(const std::vector<cplx> &Y, int ports)
{
    for (int i = 0; i < ports; ++i)
        for (int j = i + 1; j < ports; ++j) {
            const cplx a = Y[(size_t)(i * ports + j)], b = Y[(size_t)(j * ports + i)];
            // One point each (harmonic 1: no point of the pair is the DC one).
            if (!AreComplexVectorsEqual(&a, &b, 1, 1))
                return false;
        }
    return true;
}

// Whether a single line (Y0, z) gives back the two-port's sampled
// (Y11, Y12) = (Y0 (1 + z^2), -2 Y0 z) / (1 - z^2): a series element
// (Y11 = -Y12) has no characteristic admittance (Y0 = 0, z = 1), and a line
// of it would be an open circuit.
bool single_line_holds(cplx Y11, cplx Y12, cplx Y0, cplx z)
{
    const cplx d = 1.0 - z * z, line[2] = {Y0 * (1.0 + z * z) / d, -2.0 * Y0 * z / d}, sampled[2] = {Y11, Y12};
    for (int i = 0; i < 2; ++i)
        if (!std::isfinite(line[i].real()) || !std::isfinite(line[i].imag()) ||
            !AreComplexVectorsEqual(&sampled[i], &line[i], 1, 1))
            return false;
    return true;
}

bool finite(const std::vector<cplx> &values)
{
    return std::all_of(values.begin(), values.end(),
                       [](cplx v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); });
}

// The record of harmonic k of a line without a line form: the line through
// its admittance at two points of the line grid beside the carrier (offsets
// -b and b; a - b and a at the baseband), a single line of a two-port or
// the modes of coupled lines. With `reversed` the far end of line i is
// port n - 1 - i: the samples are taken in the order of the near ends'
// partners and the record marks the numbering. Samples that are not
// reciprocal, or a fit that is not finite, leave no line.
int fit_record(EnvLineSampler sample, void *context, const char *name, const EnvelopeRecord *env, int k, int ports,
               bool reversed, EnvLineRecord *r)
{
    const double B = env->synthesis.bandwidth / env->h, T = 1.0 / (kTwoPi * B);
    double x[7];
    CreateTLFreqGrid(T, k, x);
    const int points[2] = {k ? 2 : 5, k ? 4 : 6}, m = ports / 2;
    const double carrier = k ? std::fabs(gCircuit->OmegaList[k]) / kTwoPi : 0.0;
    // Position p of the fit's numbering is port order[p] of the line.
    std::vector<int> order((size_t)ports);
    for (int i = 0; i < ports; ++i)
        order[(size_t)i] = reversed && i >= m ? ports - 1 - (i - m) : i;
    std::vector<cplx> samples[2], Y((size_t)ports * (size_t)ports);
    for (int p = 0; p < 2; ++p) {
        if (!sample(context, kTwoPi * (carrier + B * x[points[p]]), Y.data()))
            return kLevelError;
        if (!line_like(Y, ports))
            return kNoLineFit;
        for (int i = 0; i < ports; ++i)
            for (int j = 0; j < ports; ++j)
                samples[p].push_back(Y[(size_t)(order[(size_t)i] * ports + order[(size_t)j])]);
    }
    EnvCoupledLineFit fit;
    if (m == 1) {
        cplx Y0[2], z[2];
        for (int p = 0; p < 2; ++p) {
            ComputeY0Gamma(samples[p][0], samples[p][1], false, 0.0, &Y0[p], &z[p]);
            if (!single_line_holds(samples[p][0], samples[p][1], Y0[p], z[p]))
                return kNoLineFit;
        }
        const EnvSingleLineFit line =
            FitSingleTL(Y0[0], z[0], x[points[0]], Y0[1], z[1], x[points[1]], k, env->synthesis.status_level, name);
        fit = {{line.z}, {line.delay}, {1.0}, {line.y0}};
    } else if (FitCoupledLines(samples[0].data(), x[points[0]], samples[1].data(), x[points[1]], m, k,
                               env->synthesis.status_level, name, &fit) != 0) {
        return kNoLineFit;
    }
    if (!finite(fit.z) || !finite(fit.to_modes) || !finite(fit.to_currents) ||
        !std::all_of(fit.delay.begin(), fit.delay.end(), [](double d) { return std::isfinite(d); }))
        return kNoLineFit;
    try {
        r->scattering = false;
        r->ports = ports;
        r->modes = m;
        r->variant = reversed ? 1 : 0;
        r->factor = fit.z;
        r->delay.clear();
        for (double tau : fit.delay)
            r->delay.push_back(tau * T);
        r->first = fit.to_modes;
        r->second = fit.to_currents;
        r->modal_current.assign(2 * (size_t)m, 0.0);
        r->aux.assign((size_t)ports, 0);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(kLevelMemory, nullptr, nullptr);
        return kLevelMemory;
    }
    return 0;
}

// A fitted record in the scattering form. One mode's wave equation is
// taken times its admittance, Y0 V1 - I1 = z (Y0 V2 + I2)(t - tau), which
// holds where Y0 vanishes too (a waveguide at the baseband); coupled modes
// take the port currents to the modes by the inverse of the mode-to-current
// matrix (the modal impedances), -1 when that is singular.
int to_scattering(EnvLineRecord *r)
{
    const int m = r->modes;
    if (m == 1) {
        r->first[0] *= r->second[0];
        r->second[0] = 1.0;
        r->scattering = true;
        r->modal_current.clear();
        r->aux.clear();
        return 0;
    }
    xsec::ComplexMatrix U(m), inverse;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            U(i, j) = r->second[(size_t)(i * m + j)];
    if (!xsec::Cmatrix_inversion(U, &inverse))
        return kNoLineFit;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
            r->second[(size_t)(i * m + j)] = inverse(i, j);
    r->scattering = true;
    r->modal_current.clear();
    r->aux.clear();
    return 0;
}

// A distributed element's admittance at w, from its element matrix.
bool element_admittance(void *context, double w, cplx *Y)
{
    InstKnot *instance = static_cast<InstKnot *>(context);
    cplx E[kRow * kRow];
    if (!evaluate_instance_for_test(instance, w, E))
        return false;
    const int ports = element_terminal_count(instance);
    for (int i = 0; i < ports; ++i)
        for (int j = 0; j < ports; ++j)
            Y[i * ports + j] = at(E, i, j);
    return true;
}

// The distributed kind's line form into the build's own line set.
struct LineFormCall {
    InstKnot *instance;
    ArbConv *arb;
};
ArbConv *line_form_at(void *context, double w)
{
    const LineFormCall *c = static_cast<const LineFormCall *>(context);
    return evaluate_line_form(c->instance, w, c->arb) ? c->arb : nullptr;
}

// The records of every harmonic from the line form, and the history they read.
int build_model(InstKnot *instance, const std::vector<int> &terminals, const std::vector<int> &references,
                const EnvelopeRecord *env, LineModel *model)
{
    ElementTransientView v;
    element_transient_view(instance, &v);
    const int harmonics = gCircuit->NumLargeSignalFreqs, ports = (int)terminals.size();
    const bool wave = v.wave_form;
    // The templates' side: the terminals, in the wave form then their branches.
    const int c = v.terminal_count, unknowns = wave ? 2 * c : c;
    model->run = env->synthesis.run;
    model->ports = ports;
    model->wave = wave;
    model->nodes.clear();
    model->references.clear();
    model->units.clear();
    try {
        // The terminals of the element table's rows and columns: the ports'
        // nodes, then their references.
        std::vector<int> side = terminals;
        side.insert(side.end(), references.begin(), references.end());
        const int size = (int)side.size();
        auto at = [&](int row, int column) { return v.templates[(size_t)(row * unknowns + column)].Plus1; };
        model->elements.assign(wave ? 0 : (size_t)(size * size), nullptr);
        for (int i = 0; i < size; ++i) {
            (i < ports ? model->nodes : model->references).push_back(node_of(instance, side[(size_t)i]));
            for (int j = 0; j < size && !wave; ++j)
                model->elements[(size_t)(i * size + j)] = at(side[(size_t)i], side[(size_t)j]);
        }
        // The wave form: rows the ports' branches, columns the ports' nodes,
        // their branches, then their references; each port's current leaves
        // its node and returns through its reference.
        const bool referenced = !references.empty();
        model->idle.clear();
        model->idle_elements.clear();
        for (int i = 0; i < ports && wave; ++i) {
            const int t = terminals[(size_t)i];
            model->nodes.push_back(v.branches[t]);
            model->units.push_back(at(t, c + t));
            for (int j = 0; j < 2 * ports; ++j)
                model->elements.push_back(at(c + t, (j < ports ? 0 : c) + terminals[(size_t)(j % ports)]));
            for (int j = 0; j < ports && referenced; ++j)
                model->elements.push_back(at(c + t, references[(size_t)j]));
        }
        for (int i = 0; i < ports && wave && referenced; ++i)
            model->units.push_back(at(references[(size_t)i], c + terminals[(size_t)i]));
        for (int r = 0; r < c && wave; ++r)
            if (std::find(terminals.begin(), terminals.end(), r) == terminals.end()) {
                model->idle.push_back(v.branches[r]);
                model->idle_elements.push_back(at(c + r, c + r));
            }
        model->harmonics.assign((size_t)harmonics, EnvLineRecord{});
        model->table.assign((size_t)harmonics, nullptr);
        model->waves.assign((size_t)harmonics, nullptr);
    } catch (const std::bad_alloc &) {
        PrintErrorMessages(kLevelMemory, nullptr, nullptr);
        return kLevelMemory;
    }
    // In the wave form the kind's line form holds the modal impedances.
    ArbConv *arb = CreateArbConv(kArbLineSet | (wave ? kArbWaveForm : 0), ports, false);
    if (!arb) {
        PrintErrorMessages(kLevelMemory, nullptr, nullptr);
        return kLevelMemory;
    }
    int status = 0;
    const bool line_form = (v.flags & kFlagLine) != 0;
    LineFormCall call{instance, arb};
    for (int k = 0; k < harmonics && !status; ++k) {
        EnvLineRecord &r = model->harmonics[(size_t)k];
        status = line_form ? LineFormRecord(env, k, ports, line_form_at, &call, &r, wave)
                           : FitEnvLineRecord(env, k, ports, element_admittance, instance, instance_path(instance),
                                              wave, false, &r);
        if (!status)
            SettleEnvLineRecord(env, k, ports, &r);
    }
    FreeArbConv(&arb);
    if (!status)
        status = AllocateEnvNTLHistory(model->harmonics, model->nodes.data(), ports,
                                       model->references.empty() ? nullptr : model->references.data());
    if (status == kNoLineFit) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    The lines of instance `%s' could not be fitted for envelope analysis: its kind "
                           "takes its response at each carrier.\n",
                           instance_path(instance));
        return status;
    }
    if (status) {
        model->run = 0;
        return model_failed(instance, status);
    }
    for (int k = 0; k < harmonics; ++k) {
        model->table[(size_t)k] = &model->harmonics[(size_t)k].loader;
        model->waves[(size_t)k] = &model->harmonics[(size_t)k].wave;
    }
    return 0;
}

} // namespace

const EnvelopeRecord *RunningEnvelope() { return running_envelope(); }

bool IsEnvelopeBaseband(const EnvelopeRecord *env, double w)
{
    if (!env)
        return false;
    const double baseband = kTwoPi * line_frequency(env, 0);
    return std::fabs(std::fabs(w) - baseband) <= 1e-12 * baseband;
}

int FitEnvLineRecord(const EnvelopeRecord *env, int k, int ports, EnvLineSampler sample, void *context,
                     const char *name, bool wave, bool reversed, EnvLineRecord *record)
{
    int status = fit_record(sample, context, name, env, k, ports, reversed, record);
    if (!status && wave)
        status = to_scattering(record);
    return status;
}

int LoadEnvWaveLine(int load_jacobian, EnvLineS *const *table, int ports, const int *nodes,
                    SparseElement *const *units, SparseElement **elements, const int *references)
{
    for (int i = 0; i < ports; ++i) {
        if (!references) {
            spEnvLoadOneElement(load_jacobian, units[i], nodes[i], nodes[ports + i]);
            continue;
        }
        SparseElement *pair[2] = {units[i], units[ports + i]};
        spEnvLoadOnesDuet(load_jacobian, pair, nodes[i], references[i], nodes[ports + i], 0);
    }
    return spEnvLoadTLS(load_jacobian, table, ports, nodes, elements, references);
}

int LineFormRecord(const EnvelopeRecord *env, int k, int ports, EnvLineFormAt form, void *context,
                   EnvLineRecord *r, bool scattering)
{
    const double hz = line_frequency(env, k);
    double longest = 0.0;
    ArbConv *arb = form(context, kTwoPi * hz);
    if (!arb)
        return kLevelError;
    if (int status = StoreArbConvTL1(arb, ports, k, scattering, r, &longest))
        return status;
    if (!(arb->time_domain_flags & 1)) {
        const double delta =
            longest > 0.0 ? std::min(1.0 / (16.0 * longest), env->h > 0.0 ? 1.0 / env->h : 1e300) : 0.0;
        if (delta != 0.0 && !(arb = form(context, kTwoPi * (hz + delta))))
            return kLevelError;
        StoreArbConvTL2(arb, delta, r);
    }
    return 0;
}

void SettleEnvLineRecord(const EnvelopeRecord *env, int k, int ports, EnvLineRecord *r)
{
    // A delay past the run's stop time shows nothing but the steady state
    // within the run: it is held at the stop time, so that its history is
    // no longer than the run.
    if (env->synthesis.stop > 0.0)
        for (double &d : r->delay)
            d = std::min(d, env->synthesis.stop);
    // A negative frequency holds the conjugate response.
    if (gCircuit->OmegaList[k] < 0.0) {
        for (std::vector<cplx> *values : {&r->factor, &r->first, &r->second})
            for (cplx &e : *values)
                e = std::conj(e);
    }
    const int reversed = ports > 2 ? r->variant : 0;
    if (r->scattering) {
        r->wave = {r->modes, r->factor.data(), r->delay.data(), r->first.data(), r->second.data(), reversed};
        return;
    }
    r->loader = {r->modes,
                 r->factor.data(),
                 r->delay.data(),
                 r->first.data(),
                 r->second.data(),
                 r->modal_current.data(),
                 r->aux.data(),
                 reversed};
}

int envelope_load_elements(ModelKnot *first, int load_jacobian, int flags, ElementSpectralLoad plain)
{
    const EnvelopeRecord *env = running_envelope();
    if (!env)
        return plain(first, load_jacobian, flags);
    // The kind takes its line records when every instance is a line on
    // grounded ports; any other keeps its response at the carrier.
    bool lines = first != nullptr;
    for_each_instance(first, [&](InstKnot *instance) { lines = lines && line_ports(instance, nullptr); });
    if (!lines)
        return plain(first, load_jacobian, flags);
    LineModels &all = line_models();
    if (all.run != env->synthesis.run) {
        all.models.clear();
        all.unfitted.clear();
        all.run = env->synthesis.run;
    }
    if (all.unfitted.count(first))
        return plain(first, load_jacobian, flags);
    // Every instance is modelled before any loads, so that a kind whose
    // lines cannot all be fitted loads plainly from the start.
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        LineModel &model = all.models[instance];
        if (status || model.run == env->synthesis.run)
            return;
        std::vector<int> terminals, references;
        line_ports(instance, &terminals, &references);
        status = build_model(instance, terminals, references, env, &model);
    });
    if (status == kNoLineFit) {
        all.unfitted.insert(first);
        return plain(first, load_jacobian, flags);
    }
    for_each_instance(first, [&](InstKnot *instance) {
        if (status)
            return;
        LineModel &model = all.models[instance];
        // An outer conductor's own branch current is held at 0.
        for (size_t i = 0; i < model.idle.size(); ++i)
            spEnvLoadOneElement(load_jacobian, model.idle_elements[i], model.idle[i], model.idle[i]);
        status = model.wave ? LoadEnvWaveLine(load_jacobian, model.waves.data(), model.ports, model.nodes.data(),
                                              model.units.data(), model.elements.data(),
                                              model.references.empty() ? nullptr : model.references.data())
                            : spEnvLoadTLY(load_jacobian, model.table.data(), model.ports, model.nodes.data(),
                                           model.elements.data(),
                                           model.references.empty() ? nullptr : model.references.data());
    });
    return status;
}

} // namespace distributed
