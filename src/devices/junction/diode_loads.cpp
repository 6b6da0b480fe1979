// Junction diode "Diode", the physics: ideal diffusion current with an
// explosion-current limit, recombination current, high injection, two
// breakdown exponentials, transit-time and depletion charge, series
// resistance on an internal node, shot, flicker and thermal noise, and the
// safe-operating warnings. The junction is evaluated once per bias point
// (evaluate_diode) and every analysis stamps from that result.
#include <algorithm>
#include <cstddef>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/freq_plan.h"
#include "devices/device_support.h"
#include "devices/fm_noise.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "devices/sideband_noise.h"
#include "fourier/fourier.h"
#include "devices/env_noise.h"
#include "devices/spectral_support.h"
#include "output/output.h"
#include "utils/units.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "devices/limiting.h"
#include "tran/tran.h"
#include "devices/junction/diode.h"

namespace diode {

// ---- Evaluation ----------------------------------------------------------------------------

// Subtracts one breakdown exponential (low- or high-level) with its straight
// continuation beyond Vmax; f = -(V + Bv).
void add_breakdown(JunctionPoint &p, double f, double A, double Ibv, double U, double Vmax, double G, double Icpt,
                   double zero, double floor)
{
    if (f >= Vmax) {
        p.G += A * G;
        p.I -= A * (f * G + Icpt - zero);
    } else if (f > floor) {
        const double e = A * Ibv * std::exp(f / U);
        p.I -= e;
        p.G += e / U;
        p.I += A * zero;
    }
}

// The terms of the junction current a model switches on. A load reads them
// once per model rather than per instance: its stores into the solution
// vectors could, for the compiler, change the model's values.
struct DiodeTerms {
    bool breakdown, low_breakdown, recombination;
};

DiodeTerms terms_of(const DiodeModel *m)
{
    return {m->BvGiven && m->Ibv != 0.0, m->IbvlGiven && m->Ibvl != 0.0, m->IsrGiven && m->Isr != 0.0};
}

// The junction at voltage V: current and conductance, with the charge and
// capacitance when Charge is set.
template <bool Charge>
[[gnu::always_inline]] inline JunctionPoint junction_point(double V, const DiodeInstance *d, const DiodeModel *m,
                                                           DiodeTerms terms)
{
    const DiodeTempData &t = d->temp;
    const double A = d->Area;
    const double nVt = m->N * d->Vt;
    JunctionPoint p;
    if (V >= t.Vmax) {
        p.G = A * t.Gmax;
        p.I = A * (t.Gmax * V + t.IcptMax);
    } else if (V >= -10.0 * nVt) {
        const double e = std::exp(V * d->InvNVt);
        p.I = d->IsA * e - d->IsA;
        p.G = d->IsA * e * d->InvNVt;
    } else {
        p.G = d->InvNVt * d->IsA * m->ExpMinus10;
        p.I = (V + 10.0 * nVt) * p.G + (m->ExpMinus10 - 1.0) * d->IsA;
    }
    if constexpr (Charge) {
        double Qd = 0.0, Cdd = 0.0;
        if (m->Tt != 0.0) {
            Qd = m->Tt * p.I;
            Cdd = m->Tt * p.G;
        }
        if (V > t.Vfc) {
            const double f = 1.0 + t.CapSlope * (V - t.Vfc);
            p.C = Cdd + A * t.Cfc * f;
            p.Q = m->M != 0.0 ? Qd + A * t.Cfc * f * f / (2.0 * t.CapSlope) : Qd + A * (t.Cfc * V - t.Qc);
        } else {
            const double depth = t.VjT - V;
            double C0, Q0;
            if (m->MGiven && m->M == 1.0) {
                C0 = A * t.CjT * t.VjT / depth;
                Q0 = A * t.Qc - A * t.CjT * t.VjT * std::log(depth);
            } else if (m->MGiven && m->M == 0.0) {
                C0 = A * t.CjT;
                Q0 = -C0 * depth;
            } else if (m->MGiven) {
                C0 = A * t.CjT * std::pow(depth / t.VjT, -m->M);
                Q0 = A * t.Qc - C0 * depth / (1.0 - m->M);
            } else {
                C0 = A * t.CjT / std::sqrt(depth / t.VjT);
                Q0 = A * t.Qc - 2.0 * C0 * depth;
            }
            p.C = Cdd + C0;
            p.Q = Qd + Q0;
        }
    }
    if (terms.breakdown)
        add_breakdown(p, -(V + m->Bv), A, m->Ibv, m->Nbv * d->Vt, t.VmaxBv, t.GBv, t.IcptBv, t.IbvZero,
                      t.ExpFloorBv);
    if (terms.low_breakdown)
        add_breakdown(p, -(V + m->Bv), A, m->Ibvl, m->Nbvl * d->Vt, t.VmaxBvl, t.GBvl, t.IcptBvl, t.IbvlZero,
                      t.ExpFloorBvl);
    if (m->Ikf != 0.0 && p.I > 0.0) {
        // I*sqrt(K/(K + I)) and its exact derivative.
        const double K = A * m->Ikf;
        const double r = K / (K + p.I);
        const double s = std::sqrt(r);
        p.I = s * p.I;
        p.G = p.G * s * (r + 1.0) / 2.0;
    }
    if (terms.recombination) {
        const double U = m->Nr * d->Vt;
        if (V >= t.VmaxR) {
            p.G += A * t.GmaxR;
            p.I += A * (t.IcptR + V * t.GmaxR);
        } else if (V >= -10.0 * U) {
            const double e = std::exp(V / U);
            p.I += d->IsrA * e - d->IsrA;
            p.G += d->IsrA * e / U;
        } else {
            const double g = d->IsrA * m->ExpMinus10 / U;
            p.I += (V + 10.0 * U) * g + d->IsrA * (m->ExpMinus10 - 1.0);
            p.G += g;
        }
    } else {
        p.G += kMinimumConductance;
        p.I += kMinimumConductance * V;
    }
    return p;
}

JunctionPoint evaluate_diode(double V, const DiodeInstance *d, const DiodeModel *m, int flags)
{
    return flags & (kWantCharge | kWantCapacitance) ? junction_point<true>(V, d, m, terms_of(m))
                                                    : junction_point<false>(V, d, m, terms_of(m));
}

// ---- Operating point and DC loads ------------------------------------------------------------

void op_point_of(InstKnot *, DiodeModel *m, DiodeInstance *d)
{
    const JunctionPoint p = evaluate_diode(junction_voltage(d, device_dc_solution()), d, m, 10);
    d->Gd = p.G;
    d->Cd = p.C;
}

int DiodesOpPoint(ModelKnot *first)
{
    if (!device_dc_solution())
        return 0;
    for_each_diode(first, op_point_of);
    return 0;
}

// The junction limiting of one Newton iteration: kind 1 starts the junction
// at its critical voltage, kind 2 limits the step against the last voltage
// (and against the breakdown knee). A limited voltage is written back into
// the internal node so that the solution agrees with it. V is the junction
// voltage of x.
inline int limit_branch_v(DiodeInstance *d, const DiodeModel *m, double *x, int kind, double V)
{
    int result = 0;
    if (kind == 1) {
        V = d->Vcrit;
        result = 1;
    } else if (kind == 2) {
        if (d->IsA != 0.0 && d->InvNVt != 0.0)
            result = tran_pnjlim(&V, d->Vlast, 1.0 / d->InvNVt, d->Vcrit);
        if (!result && m->BvGiven) {
            double W = -(V + m->Bv);
            result = tran_pnjlim(&W, -d->Vlast - m->Bv, thermal_voltage_of_circuit() * m->Nbv, d->VcritBv);
            V = -(W + m->Bv);
        }
    }
    d->Vlast = V;
    if (result && d->series && d->nodeAi > 0)
        x[d->nodeAi] = dc_voltage(x, d->nodeC) + V;
    return result;
}

// One Newton load of every diode from a single evaluation (or its bypass):
// the junction current and, on a transient time step (Transient, time above
// 0), the current of its integrated charge, then the series resistance. A DC
// load (tran null) evaluates no charge.
template <bool Transient>
void load_diodes(ModelKnot *first, double *x, double *rhs, double *scale, int load_matrix, int mode, Tran2Data *tran)
{
    const bool time_step = Transient && tran->time > 0;
    const bool bypass_on = Transient && tran_bypass_allowed(tran);
    const int flags = time_step ? 1 | kWantCharge | kWantCapacitance : 1;
    int *marks = load_context()->nonlinear_marks;
    int limited_count = 0;
    const DiodeModel *terms_model = nullptr;
    DiodeTerms terms{};
    for_each_junction_ahead<DiodeModel, DiodeInstance, offsetof(DiodeInstance, temp) + 3 * sizeof(double)>(
        first, [&](InstKnot *, DiodeModel *m, DiodeInstance *d) {
            if (m != terms_model)
                terms = terms_of(m), terms_model = m;
            // An unlimited junction leaves x as it was.
            double V = junction_voltage(d, x);
            bool limited = false;
            if (mode != 0 && limit_branch_v(d, m, x, d->series ? mode : 0, V)) {
                ++limited_count;
                V = d->Vlast;
                limited = true;
            }
            JunctionPoint p;
            if constexpr (Transient) {
                if (bypass_on && !limited && d->HasLast &&
            junction_bypass(d->Last, d->VBypass, V, *tran, &p)) {
                    ++tran->bypassed;
                } else {
                    p = evaluate_diode(V, d, m, flags);
                    if (time_step && tran->DeviceBypass == 1)
                        d->Last = p, d->VBypass = V, d->HasLast = true;
                }
                if (time_step) {
                    d->Gd = p.G;
                    d->Cd = p.C;
                    double geq = 0.0;
                    const double i = tran_integrate(tran, d->tranSlot, p.Q, p.C, &geq);
                    p.I += i;
                    p.G += geq;
                }
            } else {
                p = junction_point<false>(V, d, m, terms);
            }
            add_dc_current(rhs, scale, d->nodeAi, d->nodeC, p.I);
            junction_mark_nonlinear(marks, d->nodeAi, d->nodeC);
            if (load_matrix)
                load_template(d->tmplJ, p.G);
            if (d->series) {
                add_dc_current(rhs, scale, d->nodeAi, d->nodeA, (dc_voltage(x, d->nodeAi) - dc_voltage(x, d->nodeA)) * d->Gs);
                if (load_matrix)
                    load_template(d->tmplRs, d->Gs);
            }
        });
    if (limited_count && gCircuit)
        gCircuit->LimitingCount += limited_count;
}

int DC_LoadDiodes(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        load_diodes<false>(first, x, rhs, scale, load_matrix, load_context()->limiting_mode, nullptr);
        return 0;
    });
}

// ---- Transient ------------------------------------------------------------------------------

int tran2_setup_diodes(ModelKnot *first, Tran2Data *tran)
{
    for_each_diode(first, [&](InstKnot *, DiodeModel *, DiodeInstance *d) {
        d->tranSlot = tran->n_charge_states++;
        d->HasLast = false;
    });
    return 0;
}

// Every transient iteration limits each junction's step against its voltage
// of the previous iteration: the time-zero solve leaves no limiting mode
// that fits the time steps (its first-iteration start would pin the junction).
int tran2_load_diodes(ModelKnot *first, Tran2Data *tran)
{
    load_diodes<true>(first, tran->x, tran->rhs, tran->abs_rhs, tran->load_matrix, 2, tran);
    return 0;
}

TranDescriptor DiodeTranDescriptor = {.state_count = 1, .SetUp = tran2_setup_diodes, .Load = tran2_load_diodes};

// Shortens the pending Newton update of each junction to at most ten emission
// voltages (and out of the deep-reverse floor), splitting the change between
// the two nodes. The number of junctions limited.
int DiodeDC_Limiting(ModelKnot *first)
{
    double *x = device_dc_solution();
    double *delta = load_context()->newton_update;
    if (!x || !delta)
        return 0;
    int limited = 0;
    for_each_model<DiodeModel>(first, [&](ModelKnot *knot, DiodeModel *m) {
        const double a = m->N * thermal_voltage_of_circuit();
        const double low = -709.0 * a, step = 10.0 * a;
        for_each_instance_of(knot, [&](InstKnot *instance) {
            DiodeInstance *d = record_of<DiodeInstance>(instance);
            const int ai = d->nodeAi, c = d->nodeC;
            const double V = junction_voltage(d, x);
            const double dAi = ai > 0 ? delta[ai] : 0.0, dC = c > 0 ? delta[c] : 0.0;
            const double diff = dAi - dC;
            double e = diff;
            if (V > low) {
                if (diff > step)
                    e = step - 1e-4;
                else if (diff < -step)
                    e = -step + 1e-4;
            } else if (V + diff > low + step) {
                e = low + step - V - 1e-4;
            }
            if (e == diff)
                return;
            ++limited;
            if (ai <= 0) {
                delta[c] = -e;
            } else if (c <= 0) {
                delta[ai] = e;
            } else {
                const double h = e / 2.0;
                if (e >= 0.0) {
                    if (delta[c] >= -h)
                        delta[ai] = delta[c] + e;
                    else if (delta[ai] > h)
                        delta[ai] = h, delta[c] = -h;
                    else
                        delta[c] = delta[ai] - e;
                } else {
                    if (delta[c] <= -h)
                        delta[ai] = delta[c] + e;
                    else if (delta[ai] < h)
                        delta[ai] = h, delta[c] = -h;
                    else
                        delta[c] = delta[ai] - e;
                }
            }
        });
    });
    return limited;
}

// The piecewise-linear start: an "on" junction is its explosion-line
// conductance in series with a source of 25 emission voltages, an "off"
// junction is open; the state follows the present voltage with hysteresis
// unless the instance fixed its Region (type 2 always follows).
int pwl_load(ModelKnot *first, int type)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        for_each_diode(first, [&](InstKnot *, DiodeModel *m, DiodeInstance *d) {
            const double a = m->N * thermal_voltage_of_circuit();
            if (type == 2 || (type == 1 && !d->RegionGiven)) {
                const double Vd = junction_voltage(d, x);
                if (d->Region && Vd <= 25.0 * a)
                    d->Region = 0;
                else if (!d->Region && Vd > 26.0 * a)
                    d->Region = 1;
            }
            double G = 0.0;
            if (d->Region) {
                G = d->Area * d->temp.Gmax;
                if (d->nodeAi > 0)
                    rhs[d->nodeAi] += G * 25.0 * a;
                if (d->nodeC > 0)
                    rhs[d->nodeC] -= G * 25.0 * a;
            }
            load_template(d->tmplJ, G);
            if (d->series) {
                add_dc_current(rhs, scale, d->nodeAi, d->nodeA,
                               (dc_voltage(x, d->nodeAi) - dc_voltage(x, d->nodeA)) * d->Gs);
                load_template(d->tmplRs, d->Gs);
            }
        });
        return 0;
    });
}

int PWL_LoadDiodes(ModelKnot *first) { return pwl_load(first, 1); }

int AC_LoadDiodes(ModelKnot *first)
{
    const double omega = device_omega();
    for_each_model<DiodeModel>(first, [&](ModelKnot *knot, DiodeModel *m) {
        // A change of the charge parameters leaves the stored capacitances stale.
        if (m->RecalcSinceAC & (kRecalcCaps | kRecalcTt))
            DiodesOpPoint(knot);
        for_each_instance_of(knot, [&](InstKnot *instance) {
            DiodeInstance *d = record_of<DiodeInstance>(instance);
            load_template_complex(d->tmplJ, d->Gd, omega * d->Cd);
            if (d->series)
                load_template(d->tmplRs, d->Gs);
        });
        m->RecalcSinceAC = 0;
    });
    return 0;
}

// Harmonic balance: the junction evaluated at every time sample of its
// voltage (or once at its DC bias with the spectral mode off), its current
// and charge waveforms into the right-hand side and their derivatives into
// conversion matrices, then the series resistance as a linear conductance.
int SpectralLoadDiodes(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    const int flags = !load_jacobian ? 1 | kWantCharge
                                     : (gCircuit->SmallSignalMode ? 2 | kWantCapacitance
                                                                  : 3 | kWantCharge | kWantCapacitance);
    int status = 0;
    for_each_diode(first, [&](InstKnot *, DiodeModel *m, DiodeInstance *d) {
        if (status)
            return;
        SpectralSamples samples(d->SpectralMode);
        double *I = spectral_work(0), *G = spectral_work(1), *Q = spectral_work(2), *C = spectral_work(3);
        for (int k = samples.count() - 1; k >= 0; --k) {
            const JunctionPoint p = evaluate_diode(samples.at(d->nodeAi, k) - samples.at(d->nodeC, k), d, m, flags);
            I[k] = p.I;
            G[k] = p.G;
            Q[k] = p.Q;
            C[k] = p.C;
        }
        // Envelope noise: shot noise of the junction current over the
        // period, its flicker noise, the thermal noise of Rs.
        if (d->NoiseOn && envelope_noise_draw())
            env_junction_noise(I, samples.count(), samples.fft_size(), d->nodeAi, d->nodeC, m->Kf, m->Af, m->Ffe,
                               d->series, d->nodeA, kJunctionFourBoltzmann * instance_temperature(d) * d->Gs);
        status = spbNonlinearResistor(&d->tmplJ, d->nodeAi, d->nodeC, d->nodeAi, d->nodeC, I, G, load_jacobian,
                                      full_bandwidth);
        if (!status)
            status = spbNonlinearCapacitor(&d->tmplJ, d->nodeAi, d->nodeC, d->nodeAi, d->nodeC, Q, C,
                                           load_jacobian, full_bandwidth);
        if (d->series)
            spbResistor(d->Gs, &d->tmplRs, d->nodeA, d->nodeAi, load_jacobian);
    });
    return status;
}

int SSSpectralLoadDiodes(ModelKnot *first) { return SpectralLoadDiodes(first, 1, 1); }

// A junction evaluated over the period couples every harmonic to every
// other: its blocks hold all frequency couplings.
int SpectralSetUpDiodes(ModelKnot *first)
{
    int status = 0;
    for_each_diode(first, [&](InstKnot *, DiodeModel *, DiodeInstance *d) {
        if (d->SpectralMode && status < 4)
            status = spbMakeQuartetBlocksFull(gCircuit->Matrix, &d->tmplJ);
    });
    return status >= 4 ? status : 0;
}

// ---- Safe-operating warnings and operating-point output ----------------------------------------

int StrangeDiodeDC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!next_slot || *next_slot < 0 || !x)
        return 0;
    int stored = 0;
    for_each_diode(first, [&](InstKnot *instance, DiodeModel *m, DiodeInstance *d) {
        if (!m->OperatingLimitsGiven || *next_slot < 0)
            return;
        const double V = junction_voltage(d, x);
        const double Vr = dc_voltage(x, d->nodeAi) - dc_voltage(x, d->nodeA);
        if (V >= d->temp.Vmax || (m->BvGiven && m->Ibv != 0.0 && V <= -(d->temp.VmaxBv + m->Bv)))
            add_strange_warning("Diode %s maximum current exceeded ", instance, slots, next_slot, &stored);
        if (m->wBv > 0.0 && std::fabs(V) > m->wBv)
            add_strange_warning("Diode %s is in reverse breakdown", instance, slots, next_slot, &stored);
        if (m->wPmax > 0.0) {
            double P = std::fabs(V * evaluate_diode(V, d, m, 1).I);
            if (m->Rs > 0.0)
                P += Vr * Vr * d->Area / m->Rs;
            if (P > m->wPmax * d->Area)
                add_strange_warning("Diode %s maximum power dissipation exceeded", instance, slots, next_slot,
                                    &stored);
        }
    });
    return stored;
}

const char *const DiodeDcopNames[] = {"Id", "Power", "Rd", "Cd", "Vd"};

void dcopLoadDiode(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *out)
{
    if (!knot || !instance || level < 1 || level > 4)
        return;
    DiodeModel *m = model_of(instance);
    DiodeInstance *d = record_of<DiodeInstance>(instance);
    if (!m || !d)
        return;
    const JunctionPoint p = evaluate_diode(junction_voltage(d, x), d, m, 11);
    junction_dcop_values(level, p.I, p.G, p.C, dc_voltage(x, d->nodeA) - dc_voltage(x, d->nodeC), out);
}

DcopDevDescriptor DiodeDcopDevDescriptor = {{5, 4, 3, 1}, DiodeDcopNames, dcopLoadDiode};

// The three nodes the diode ties to one frequency: internal anode, anode, cathode.
void DiodeFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const DiodeInstance *d = record_of<DiodeInstance>(instance);
    if (!d)
        return;
    const int nodes[3] = {d->nodeAi, d->nodeA, d->nodeC};
    ffpMapNonConv(nodes, 3, plan);
}

RFS DiodeRFS = {DiodeFreqMap};

// ---- Noise ----------------------------------------------------------------------------------

int DiodeLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = device_dc_solution();
    double f = device_omega() / kTwoPi;
    if (std::fabs(f) < kNoiseFrequencyFloor)
        f = kNoiseFrequencyFloor;
    for_each_diode(first, [&](InstKnot *instance, DiodeModel *m, DiodeInstance *d) {
        if (!d->NoiseOn)
            return;
        const double I = std::fabs(evaluate_diode(junction_voltage(d, x), d, m, 1).I);
        double S = kJunctionTwoCharge * I;
        if (m->Kf != 0.0)
            S += m->Kf * std::pow(I, m->Af) / std::pow(f, m->Ffe);
        JunctionNoiseSource sources[2] = {{"id", S, d->nodeAi, d->nodeC}};
        int source_count = 1;
        if (d->series)
            sources[source_count++] = {"Rs", kJunctionFourBoltzmann * instance_temperature(d) * d->Gs, d->nodeA,
                                       d->nodeAi};
        add_junction_noise(transfer, correlation, count, instance_path(instance), "Diode", sources, source_count);
    });
    return 0;
}

// Shot noise under the pump is cyclostationary: its density 2q|I(t)| follows
// the junction current over the period, so sidebands correlate through the
// harmonics of |I(t)|. Flicker noise is left out here: its density depends
// on the frequency of each sideband.
int DiodeSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const int n = gCircuit->NumTimePoints;
    std::vector<double> waveform((size_t)n + 2), spectrum((size_t)n + 2);
    SS_FFT_Work work;
    for_each_diode(first, [&](InstKnot *instance, DiodeModel *m, DiodeInstance *d) {
        if (!d->NoiseOn)
            return;
        {
            SpectralSamples samples(d->SpectralMode);
            for (int k = 0; k < n; ++k) {
                int at = std::min(k, samples.count() - 1);
                double v = samples.at(d->nodeAi, at) - samples.at(d->nodeC, at);
                waveform[(size_t)k] = std::fabs(evaluate_diode(v, d, m, 1).I);
            }
        }
        std::copy(waveform.begin(), waveform.end(), spectrum.begin());
        FullTransformToFreq(spectrum.data());
        const auto *bins = reinterpret_cast<const std::complex<double> *>(spectrum.data());
        const double Gs = d->series ? d->Gs : 0.0;
        const double thermal = kJunctionFourBoltzmann * instance_temperature(d) * Gs;
        add_noise_correlation(correlation, count, instance_path(instance), "Diode", [&](int i, int k) {
            std::complex<double> c = SS_FFT_Mpy(adjoint[i][d->nodeAi], adjoint[i][d->nodeC], adjoint[k][d->nodeAi],
                                                adjoint[k][d->nodeC], bins, waveform.data(), &work,
                                                kJunctionTwoCharge, 1);
            if (thermal > 0.0)
                for (int s = 0; s < gCircuit->NumSmallSignalFreqs; ++s)
                    c += thermal * sideband_transfer(adjoint, i, d->nodeA, d->nodeAi, s) *
                         std::conj(sideband_transfer(adjoint, k, d->nodeA, d->nodeAi, s));
            return c;
        });
    });
    return 0;
}

// The diode's share of an oscillator's FM noise. Shot noise 2q|I(t)|
// follows the junction current over the period, so its harmonics meet the
// sensitivity's; flicker noise at the offset moves the bias and acts through
// the DC sensitivity; Rs is white.
int DiodeFM_Noise(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_diode(first, [&](InstKnot *instance, DiodeModel *m, DiodeInstance *d) {
        if (!d->NoiseOn)
            return;
        std::vector<double> current;
        {
            SpectralSamples samples(d->SpectralMode);
            current.resize((size_t)samples.count());
            for (int k = 0; k < samples.count(); ++k)
                current[(size_t)k] =
                    std::fabs(evaluate_diode(samples.at(d->nodeAi, k) - samples.at(d->nodeC, k), d, m, 1).I);
        }
        const double thermal = d->series ? kJunctionFourBoltzmann * instance_temperature(d) * d->Gs : 0.0;
        *total += junction_fm_noise(sensitivity, instance, "Diode", current, d->nodeAi, d->nodeC, m->Kf, m->Af, m->Ffe,
                                    offset, d->series, d->nodeA, thermal);
    });
    return 0;
}

// ---- Sensitivities --------------------------------------------------------------------------

constexpr int kLoadSeries = 2;
constexpr int kLoadJunction = 4;

// Adds scale times the present currents (DC) or small-signal currents (AC)
// of the instances into the sensitivity right-hand side.
void load_sensitivities(const std::vector<InstKnot *> &instances, double scale, const netdev::SensitivityTarget &target,
                        int which)
{
    const double *x = device_dc_solution();
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        DiodeModel *m = model_of(instance);
        DiodeInstance *d = record_of<DiodeInstance>(instance);
        if (which & kLoadJunction) {
            std::complex<double> I;
            if (target.dc)
                I = evaluate_diode(junction_voltage(d, x), d, m, 1).I;
            else
                I = std::complex<double>(d->Gd, omega * d->Cd) * (target.value(d->nodeAi) - target.value(d->nodeC));
            target.add(d->nodeAi, -scale * I);
            target.add(d->nodeC, scale * I);
        }
        if ((which & kLoadSeries) && d->series) {
            const std::complex<double> I = d->Gs * (target.value(d->nodeAi) - target.value(d->nodeA));
            target.add(d->nodeAi, -scale * I);
            target.add(d->nodeA, scale * I);
        }
    }
}

// Re-derives what a parameter step changed, for the instances' models.
void rederive(ModelKnot *, const std::vector<InstKnot *> &instances, unsigned bits, bool op_point)
{
    if (bits) {
        for (InstKnot *instance : instances) {
            DiodeModel *m = model_of(instance);
            DiodeInstance *d = record_of<DiodeInstance>(instance);
            initialize_instance(m, d, bits);
        }
    }
    if (op_point)
        for (InstKnot *instance : instances)
            op_point_of(instance, model_of(instance), record_of<DiodeInstance>(instance));
}

// What a parameter's difference quotient perturbs: Area the junction and
// the series resistance, Rs the series resistance alone, any other model
// parameter the junction.
bool diode_step(const DeviceIdView &view, DiodeModel *m, ParameterStep *s)
{
    double floor = 0.0;
    if (view.instance && view.number == 1) {
        s->field = &record_of<DiodeInstance>(view.instance)->Area;
        s->recompute = kRecalcSat | kRecalcRs;
        s->parts = kLoadJunction | kLoadSeries;
    } else {
        FieldRef ref;
        if (view.number < 1000 || GetDiodeModelParamPtr(m, view.number, &ref, 0) != 0)
            return false;
        s->field = static_cast<double *>(ref.address);
        s->recompute = ref.recompute;
        floor = ref.step;
        s->parts = view.number == 1002 ? kLoadSeries : kLoadJunction;
    }
    s->step = parameter_step(*s->field, floor);
    return true;
}

// The shift of the small-signal stamp with the operating point: (dG + j dB)
// times the AC junction voltage, with dG and dB the slopes of the stamp in
// the DC junction voltage times that voltage's derivative.
int Diode_dI_dOpPoint(InstKnot *instance, int)
{
    CircuitData *c = gCircuit;
    DiodeModel *m = model_of(instance);
    DiodeInstance *d = record_of<DiodeInstance>(instance);
    ComplexPair *rhs = device_ac_rhs();
    if (!c || !m || !d || !c->SensitivityVector || !c->AC_Solution || !rhs)
        return 0;
    const double a = dc_voltage(c->SensitivityVector, d->nodeAi) - dc_voltage(c->SensitivityVector, d->nodeC);
    if (a == 0.0)
        return 0;
    const double V = junction_voltage(d, device_dc_solution());
    double h = kSensitivityStep * V;
    if (std::fabs(h) < c->V_AbsTol)
        h = c->V_AbsTol;
    // A central difference: the parameter and operating-point terms nearly
    // cancel for parameters that set the junction current, so the one-sided
    // difference's error of h/(2 N Vt) would be magnified in the result.
    const JunctionPoint up = evaluate_diode(V + h, d, m, 10), down = evaluate_diode(V - h, d, m, 10);
    const double omega = device_omega();
    const std::complex<double> dY(a * (up.G - down.G) / (2 * h), a * omega * (up.C - down.C) / (2 * h));
    const std::complex<double> v = entry(c->AC_Solution, d->nodeAi) - entry(c->AC_Solution, d->nodeC);
    const std::complex<double> I = dY * v;
    if (d->nodeAi > 0) {
        rhs[d->nodeAi].re -= I.real();
        rhs[d->nodeAi].im -= I.imag();
    }
    if (d->nodeC > 0) {
        rhs[d->nodeC].re += I.real();
        rhs[d->nodeC].im += I.imag();
    }
    return 0;
}

CktDevDescriptor DiodeCktDevDescriptor = {
    .PreSetUp = PreSetUpDiodes,
    .Initialize = InitializeDiodes,
    .SpectralSetUp = SpectralSetUpDiodes,
    .OpPoint = DiodesOpPoint,
    .DC_Load = DC_LoadDiodes,
    .PWL_Load = PWL_LoadDiodes,
    .AC_Load = AC_LoadDiodes,
    .SpectralLoad = SpectralLoadDiodes,
    .SSSpectralLoad = SSSpectralLoadDiodes,
    .DC_Limiting = DiodeDC_Limiting,
    .StrangeDC_Behavior = StrangeDiodeDC_Behavior,
    .dI_dParam = parameter_difference_quotient<[](ModelKnot *knot) { return model_of(knot); }, diode_step,
                                               load_sensitivities, rederive>,
    .dI_dOpPoint = Diode_dI_dOpPoint,
    .LinearNoise = DiodeLinearNoise,
    .SpectralNoise = DiodeSpectralNoise,
    .FM_Noise = DiodeFM_Noise,
    .TransientTable = &DiodeTranDescriptor,
    .FreqPlanTable = &DiodeRFS,
    .OpPointTable = &DiodeDcopDevDescriptor,
};

} // namespace diode
