// The oscillator harmonic balance: the frequency unknown, its start and the
// checks of an oscillator solution.
#include "analyses/hb/hb_osc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/hb_load.h"
#include "analyses/hb/hb_sens.h"
#include "devices/device_support.h"
#include "devices/control/osc_port.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/scalar_block.h"
#include "sparse/sparse.h"
#include "utils/dq.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

using cplx = std::complex<double>;

// Node 0 and below count as ground and read as 0 V, so a port with a grounded side needs no
// special case in side_a and side_b.
cplx spectrum_at(int node, int k)
{
    if (node <= 0)
        return 0.0;
    const SpectralVector &v = gCircuit->SolutionSpectrumList[node][k];
    return {v.Re, v.Im};
}

// Side a and side b voltages at the oscillator harmonic.
cplx side_a(const OscPortInstance *o) { return spectrum_at(o->a_plus, o->freq_index) - spectrum_at(o->a_minus, o->freq_index); }
cplx side_b(const OscPortInstance *o) { return spectrum_at(o->b_plus, o->freq_index) - spectrum_at(o->b_minus, o->freq_index); }

// Puts a line end after the text unless it already has one, since some of the messages passed in
// end with one and others do not.
void report(const char *where, const char *text)
{
    size_t length = std::strlen(text);
    PrintErrorMessages(5, where, length && text[length - 1] == '\n' ? "%s" : "%s\n", text);
}

// The oscillation frequency: the fundamental of the analysis, its frequency
// list and the port's record move together.
int set_osc_freq(OscillatorRun *osc, double omega)
{
    Fundamental &f = osc->hb->Funds[(size_t)osc->fundamental];
    // Both copies are compared, because a match in one alone would leave the other stale. When
    // both agree, the replan is skipped.
    if (f.Omega == omega && osc->record->omega == omega)
        return 0;
    f.Omega = omega;
    osc->record->omega = omega;
    // Until osc_set_up has stored the plan and the system there is nothing to replan, and just the
    // two frequency values move.
    if (!osc->plan || !osc->system)
        return 0;
    osc->plan->fundamentals[(size_t)osc->fundamental].omega = omega;
    return spectral_replan(*osc->plan, osc->system);
}

double osc_omega(const OscillatorRun *osc) { return osc->hb->Funds[(size_t)osc->fundamental].Omega; }

// The load with the frequency column: the residual's derivative with respect
// to the oscillation omega by a forward difference, and the phase row that
// holds the imaginary part of side b's voltage at zero.
int osc_load(void *context, int load_matrix)
{
    auto *osc = static_cast<OscillatorRun *>(context);
    CircuitData *data = gCircuit;
    const int unknowns = osc->system->unknowns, count = osc->system->count;
    const double w = osc_omega(osc);
    // The step is relative: at w = 6e9 it is 60 rad/s. A frequency of practically zero gets a
    // small fixed step instead, so the division by e below stays defined.
    const double e = std::fabs(w) > 1e-100 ? w * 1e-8 : 8.9e-15;
    // Levels 1 to 3 are not failures here, and the load's result is used.
    auto failed = [](int status) { return status >= 4 || status == kSpectralLoadNotFinite; };
    // The shifted load comes first. The load at w that follows then leaves the right-hand side and
    // the matrix belonging to the true frequency, which is what the solver goes on to use.
    if (load_matrix) {
        if (int status = set_osc_freq(osc, w + e))
            return status;
        int status = SpectralLoad(0, 0, 0);
        if (failed(status)) {
            // The frequency is put back before leaving, or the caller would carry on at w + e.
            set_osc_freq(osc, w);
            return status;
        }
        // Both loads write the same right-hand side rows, so the shifted values are copied out
        // before the second load clears them.
        for (int i = 1; i <= unknowns; ++i)
            std::memcpy(osc->perturbed.rows[(size_t)i], data->RHS_SpectrumList[i], sizeof(SpectralVector) * count);
        if (int status = set_osc_freq(osc, w))
            return status;
    }
    int status = SpectralLoad(load_matrix, 0, 0);
    if (failed(status))
        return status;
    ScalarBlock *block = data->OscScalarBlock;
    const OscPortInstance *o = osc->record;
    if (load_matrix) {
        ClearScalarBlock(block);
        for (int i = 1; i <= unknowns; ++i) {
            SpectralVector *column = osc->perturbed.rows[(size_t)i];
            const SpectralVector *rhs = data->RHS_SpectrumList[i];
            // The right-hand side holds the negated residual, hence the minus sign. If an entry is
            // -2 at w and -2.5 at w + e, the residual grew from 2 to 2.5 and the column gets 0.5 /
            // e. The shifted values are overwritten in place by the derivative.
            for (int k = 0; k < count; ++k)
                column[k] = {-(column[k].Re - rhs[k].Re) / e, -(column[k].Im - rhs[k].Im) / e};
            if (int s = LoadScalarBlockColumn(data->Matrix, column, block, i, 0); s > 3)
                return s;
        }
        // The phase Im(V_b+ - V_b-) depends on the imaginary parts at the oscillator harmonic
        // alone, with derivative 1 for the plus node and -1 for the minus node.
        LoadScalarBlockRowFreq(data->Matrix, 0.0, 1.0, block, o->b_plus, 1, o->freq_index);
        LoadScalarBlockRowFreq(data->Matrix, 0.0, -1.0, block, o->b_minus, 1, o->freq_index);
    }
    // The phase is negated like the rest of the right-hand side. It is loaded without the matrix
    // too, because a residual-only load must also show how far the phase condition is from being
    // met.
    double phase = side_b(o).imag();
    data->ScalarRHS[0] = -phase;
    LoadScalarBlockRHS(-phase, block);
    return 0;
}

// Applies the Newton step of the frequency: limited to a tenth of the
// frequency, which keeps a poor start from jumping to another mode.
int osc_scalar_step(void *context, bool *small, double reltol)
{
    auto *osc = static_cast<OscillatorRun *>(context);
    double w = osc_omega(osc);
    double step = gCircuit->ScalarUpdate[0];
    // A step that is not finite is reported as a failed load and the frequency stays as it was.
    if (!std::isfinite(step))
        return kSpectralLoadNotFinite;
    // At w = 1e9 a step of 3e8 is cut to 1e8. The limit also means that one step cannot change the
    // sign of the frequency. The smallness test uses the limited step, so for a reltol below 0.1 a
    // step that was cut does not pass as converged.
    double limit = 0.1 * std::fabs(w);
    step = std::clamp(step, -limit, limit);
    *small = std::fabs(step) <= reltol * std::fabs(w);
    // The new frequency goes through set_osc_freq so that the plan follows it before the next
    // load.
    return set_osc_freq(osc, w + step);
}

bool path_newton(SpectralContinuation &c, SpectralLoadFn load, void *context, bool with_scalar, OscillatorRun *osc)
{
    // A copy of the settings is changed, so the path's own settings stay free of the frequency
    // step for the driven solves.
    SpectralNewtonSettings settings = c.path.settings;
    // DoSpectralLoad clears the right-hand side, and the matrix when it loads one, so Newton need
    // not clear them.
    settings.load_clears = true;
    if (with_scalar) {
        settings.scalar_step = osc_scalar_step;
        settings.scalar_context = osc;
    }
    SpectralNewtonResult result;
    int status = spectral_newton(c.path.matrix, c.path.unknowns, c.path.count, load, context, c.path.update,
                                 settings, &result);
    // The work is counted for failed solves as well.
    c.newton_steps += result.iterations;
    c.factorizations += result.factorizations;
    return status == 0 && result.converged;
}

// A driven solve of the searching port (side b held at `level`) from the
// present spectra; the loop gain V_a / V_b at the oscillator harmonic.
bool driven_solve(OscillatorRun *osc, SpectralContinuation &c, double level, cplx *G)
{
    // The level must not be zero, as the gain is divided by it. On failure G keeps its old value
    // and the solution is whatever Newton left, so a caller that goes on must restore its last
    // good spectra.
    osc->record->level = level;
    if (!path_newton(c, c.path.load, c.path.load_context, false, osc))
        return false;
    *G = side_a(osc->record) / level;
    return true;
}

void save_spectra(const OscillatorRun *osc, SpectraBuffer &to)
{
    // The buffer is sized at its first use and reused afterwards. Rows run from 1, like the
    // unknowns.
    if (to.rows.empty())
        to.assign(osc->system->unknowns, osc->system->count);
    for (int i = 1; i <= osc->system->unknowns; ++i)
        std::memcpy(to.rows[(size_t)i], gCircuit->SolutionSpectrumList[i], sizeof(SpectralVector) * osc->system->count);
}

void restore_spectra(const OscillatorRun *osc, const SpectraBuffer &from)
{
    // The source must have been filled by save_spectra before, as its rows are read without a
    // check.
    for (int i = 1; i <= osc->system->unknowns; ++i)
        std::memcpy(gCircuit->SolutionSpectrumList[i], from.rows[(size_t)i], sizeof(SpectralVector) * osc->system->count);
}

// The level search: driven solves at growing level until the loop gain's
// real part falls below 1, then bisection (on a logarithmic scale) until the
// bracket is within a percent. The solution at the level found stays in
// place as the start of the oscillator solve.
bool level_search(OscillatorRun *osc, SpectralContinuation &c, const FirstPointServices &first, double value)
{
    OscPortInstance *o = osc->record;
    // osc_solve_point comes here just when half_v is not positive, so top is then 1 and the search
    // runs from 0.001 to 1000.
    double top = o->half_v > 0 ? o->half_v : 1.0;
    double low = top / 1000, high = top * 1000;
    cplx G;
    o->level = low;
    // There is no earlier solution at this point, so the lowest level is solved as a first point.
    // The later levels start from the spectra of a solved level.
    if (!continuation_first_point(c, value, first)) {
        report("level search", "    Cannot increase oscport level to set loop gain ~ 1.");
        return false;
    }
    G = side_a(o) / low;
    // The search can only raise the level, so the gain must be at least 1 at the lowest one.
    // Otherwise no bracket around gain 1 can be formed.
    if (G.real() < 1.0) {
        report("level search", "    Cannot increase oscport level to set loop gain ~ 1.");
        return false;
    }
    SpectraBuffer good, trial;
    save_spectra(osc, good);
    double level = low, factor = 2.0;
    double bracket_high = 0.0;
    // Growing: each step from the last good solution; a failed step is retried
    // with a smaller factor.
    while (bracket_high == 0.0) {
        SimCheck();
        // With a factor of 2 the walk goes 0.001, 0.002, 0.004 and so on. The twentieth doubling
        // would give about 1048 and is cut to 1000.
        double next = std::min(level * factor, high);
        if (driven_solve(osc, c, next, &G)) {
            if (G.real() < 1.0) {
                // The spectra now belong to the upper end of the bracket. They are not saved, so
                // the bisection starts from the last level with gain of at least 1.
                bracket_high = next;
                break;
            }
            level = next;
            save_spectra(osc, good);
            // The gain is still at least 1 at the highest level, so there is no upper end for the
            // bracket.
            if (level >= high) {
                report("oscillator level search",
                       "    The maximum voltage for the oscillator level search results\n"
                       "      in loop gain > 1.0.  Please increase the value of the `V' option\n"
                       "      on the OscPort.\n");
                return false;
            }
            // After a success the factor recovers by half again, up to 2, so one hard spot does
            // not slow the rest of the walk.
            factor = std::min(factor * 1.5, 2.0);
        } else {
            restore_spectra(osc, good);
            // The square root halves the step on a logarithmic scale: 2, 1.414, 1.189 and so on.
            // Thirteen failures in a row from 2 bring it to about 1.00008, and the search gives
            // up.
            factor = std::sqrt(factor);
            if (factor < 1.0001) {
                report("level search", "    Cannot increase oscport level to set loop gain ~ 1.");
                return false;
            }
        }
    }
    // Bisection between level (gain above 1) and bracket_high (below).
    restore_spectra(osc, good);
    // The test holds while the gap exceeds a hundredth of the lower end. From a bracket with ratio
    // 2, seven halvings are needed, as the ratio is 1.011 after six and 1.005 after seven.
    while (100 * (bracket_high - level) > level) {
        SimCheck();
        // The geometric mean splits the ratio evenly: between 0.064 and 0.128 it gives about
        // 0.0905.
        double mid = std::sqrt(level * bracket_high);
        if (!driven_solve(osc, c, mid, &G)) {
            restore_spectra(osc, good);
            report("level search", "    Cannot increase oscport level to set loop gain ~ 1.");
            return false;
        }
        if (G.real() >= 1.0) {
            level = mid;
            save_spectra(osc, good);
        } else {
            // The trial above the crossing is discarded, so each solve starts from the solution at
            // the lower end of the bracket.
            bracket_high = mid;
            restore_spectra(osc, good);
        }
    }
    restore_spectra(osc, good);
    // The record still holds the last level tried, which may be the upper end. It is set to the
    // level that the restored spectra belong to.
    o->level = level;
    return true;
}

// The start of the oscillator solve from a driven solution: side b is made
// equal to side a at the oscillator harmonic (the loop closed), the
// harmonics are scaled so that side a has the port's level (with V), and the
// waveforms are shifted in time so that side b's fundamental is real, as the
// phase condition wants. The bias (DC) stays as solved.
void close_the_loop(OscillatorRun *osc, bool scale_to_v)
{
    OscPortInstance *o = osc->record;
    SpectralVector **x = gCircuit->SolutionSpectrumList;
    const int unknowns = osc->system->unknowns, count = osc->system->count, k = o->freq_index;
    // Both voltages are taken before any spectrum changes. The scale and the phase below come from
    // side a as it was solved.
    cplx va = side_a(o), vb = side_b(o);
    cplx d = va - vb;
    // The difference is added to the plus node, or taken from the minus node when plus is ground.
    // Either way V_b+ - V_b- becomes V_a.
    if (o->b_plus > 0)
        x[o->b_plus][k] = {x[o->b_plus][k].Re + d.real(), x[o->b_plus][k].Im + d.imag()};
    else if (o->b_minus > 0)
        x[o->b_minus][k] = {x[o->b_minus][k].Re - d.real(), x[o->b_minus][k].Im - d.imag()};
    double m = std::abs(va);
    // A zero voltage has no phase to turn by and no size to scale from.
    if (m == 0)
        return;
    // With half_v = 0.5 and a solved size of 0.4 the scale is 1.25. Without a given level the
    // solved size is kept.
    double scale = scale_to_v && o->half_v > 0 ? o->half_v / m : 1.0;
    double phase = std::arg(va);
    // Frequency 0 is DC and is left out. A time shift turns each other frequency by the phase
    // times its multiple of the oscillator fundamental: for a phase of 0.3 rad the second harmonic
    // turns by -0.6. A frequency that does not contain this fundamental is scaled but not turned.
    for (int q = 1; q < count; ++q) {
        int vector[kMaxFundamentals] = {};
        GetOmegaVector(q, vector);
        cplx turn = scale * std::polar(1.0, -vector[o->fund_index - 1] * phase);
        for (int i = 1; i <= unknowns; ++i) {
            cplx v = cplx(x[i][q].Re, x[i][q].Im) * turn;
            x[i][q] = {v.real(), v.imag()};
        }
    }
}

// The solution is an oscillation: side b's level is well above the
// tolerances and the frequency positive.
bool oscillation_found(const OscillatorRun *osc)
{
    const CircuitData *data = gCircuit;
    double size = std::fabs(side_b(osc->record).real()) + std::fabs(side_b(osc->record).imag());
    // With V_RelTol 1e-3, a level of 1 and V_AbsTol 1e-6 the floor is about 0.01. Newton can also
    // converge to the solution without oscillation, which solves the same equations, so
    // convergence alone is not enough.
    double floor = 10 * (data->V_RelTol * osc->record->level + data->V_AbsTol);
    // The comparison is written as a negation so that a frequency that is not a number is refused
    // too.
    if (size <= floor || !(osc_omega(osc) > 0)) {
        if (osc->hb->StatusLevel > 2)
            status_printf("    Null solution.\n");
        return false;
    }
    return true;
}

// Indexed by the code that osc_frequency_search leaves in search_failure, so the order here must
// match those codes. Codes 1, 4, 5 and 6 have a text; 2 is the accepted crossing and is not
// reported.
const char *const kSearchMessages[] = {
    nullptr,
    "    FATAL error has occurred while attempting an AC analysis of the circuit.",
    nullptr,
    nullptr,
    "    Circuit is stable. Found loop gain > 1 but Nyquist criteria for\n    oscillations not satisfied. This "
    "means that the loopgain point 1+j0\n    was encircled in a counter clockwise direction. It must be "
    "encircled\n    in a clockwise direction to satisfy the Nyquist criteria.",
    "    Circuit is stable. A loopgain with a 0.0 degree phase component was\n    found but the magnitude of the "
    "loop gain was less than 1.0 with a\n    clockwise loop gain versus frequency plot trajectory. The loopgain "
    "of\n    of the circuit needs to be increased.",
    "    Cannot find a frequency where loop gain phase equals 0.0 degrees.\n    The magnitude of the loop gain is "
    "greater than one but additional\n    phase shift around the loop is needed.",
};

// One crossing of Im G = 0: its frequency, the change of Im G over the step
// that found it (the direction of the locus) and the loop gain there.
struct Crossing {
    // In Hz, unlike the angular frequencies of the record and the fundamentals.
    double f;
    // Not divided by the frequency step, as just its sign is used. The caller sets it, while
    // segment_search fills in the other two fields.
    double slope;
    cplx G;
};

// Refines a sign change of Im G between fLo and fHi by a safeguarded secant.
int segment_search(OscPortInstance *o, double fLo, double fHi, cplx GLo, cplx GHi, Crossing *found)
{
    // Large enough that the first pass takes the secant step unless the two ends have equal
    // imaginary parts.
    double previous = 1.79769313486231e296;
    double f = fLo;
    cplx G = GLo;
    for (int step = 0; step < 5000; ++step) {
        double h = GHi.imag() - GLo.imag();
        // Both ends lie on the axis, so the lower end is itself a zero and is returned as it
        // stands.
        if (h == 0 && GLo.imag() == 0)
            break;
        // The secant step is taken while the change of Im G over the bracket shrinks by at least a
        // tenth per pass, else the bracket is halved. With Im G = 0.2 at 100 and -0.3 at 110, h is
        // -0.5 and s = -0.2 * 10 / -0.5 = 4, so the next point is 104.
        double s = h != 0 && std::fabs(h) <= 0.9 * previous ? -GLo.imag() * (fHi - fLo) / h : (fHi - fLo) / 2;
        previous = std::fabs(h);
        if (std::fabs(s) < 1e-12 * fLo)
            break;
        f = fLo + s;
        if (int status = osc_loop_gain(o, f, &G))
            return status;
        // The tolerance is absolute for gains up to 1 in size and relative above.
        if (std::fabs(G.imag()) < 1e-6 * std::max(1.0, std::abs(G)))
            break;
        // The new point replaces the end whose imaginary part has the same sign, which keeps the
        // sign change inside the bracket.
        if (G.imag() * GLo.imag() >= 0) {
            fLo = f;
            GLo = G;
        } else {
            fHi = f;
            GHi = G;
        }
    }
    found->f = f;
    found->G = G;
    return 0;
}

} // namespace

// Gives the gain at f in Hz as side a's voltage over the port's level, from one small-signal
// solve. The level must not be zero. Returns 0 or an error level, and G is written on success
// alone.
int osc_loop_gain(OscPortInstance *port, double f, cplx *G)
{
    CircuitData *c = gCircuit;
    if (!c->ComplexWork || !c->AC_Solution)
        return 9;
    acSetUp();
    if (c->ErrorLevel >= 4)
        return c->ErrorLevel;
    AcOmegaScope scope(c, kTwoPi * f);
    // The flag marks the port for this load and solve. It is lowered before the status is looked
    // at, so a failed factorisation cannot leave it set.
    port->loop_gain_ac = 1;
    int status = acLoadAndFactor(nullptr);
    if (status == 0)
        spSolve(c->Matrix, reinterpret_cast<double *>(c->ComplexWork), reinterpret_cast<double *>(c->AC_Solution));
    port->loop_gain_ac = 0;
    // Low statuses are raised to 5 so that the caller sees an error: 2 becomes 5, while 7 stays 7.
    if (status)
        return status > 3 ? status : 5;
    auto v = [&](int node) { return node > 0 ? cplx(c->AC_Solution[node].re, c->AC_Solution[node].im) : cplx(0.0); };
    *G = (v(port->a_plus) - v(port->a_minus)) / port->level;
    return 0;
}

// Returns 1 with the port, its record and its fundamental filled in, 0 when the analysis names no
// oscillator port, and 5 after a reported error. It also resets the frequencies and z in the
// port's record, so a lookup is not free of side effects.
int osc_resolve_port(SpectralAnalysis *hb, const char *analysis_path, OscillatorRun *osc)
{
    osc->hb = hb;
    if (hb->OscPortName.empty())
        return 0;
    InstKnot *found = nullptr;
    if (strcasecmp(hb->OscPortName.c_str(), "yes") == 0) {
        // Room for two is enough, as an entry is used just when the count is exactly 1.
        InstKnot *ports[2];
        int count = osc_port_instances(ports, 2);
        if (count > 1) {
            PrintErrorMessages(5, nullptr,
                               "    Only one OscPort is allowed in an analysis but %d were found.\n"
                               "    The OscPort to be used must be explicitly identified.\n",
                               count);
            return 5;
        }
        found = count == 1 ? ports[0] : nullptr;
    } else {
        found = devices::find_instance_in_scope(analysis_path, hb->OscPortName.c_str(), nullptr);
    }
    if (!found || !osc_port_record(found)) {
        PrintErrorMessages(5, nullptr, "    `%s' is not an oscport.", hb->OscPortName.c_str());
        return 5;
    }
    osc->port = found;
    osc->record = osc_port_record(found);
    int index = osc->record->fund_index;
    // fund_index counts from 1 and Funds from 0. Both the declared count and the real list size
    // are checked before the index is used.
    if (index < 1 || index > hb->NumFunds || index > (int)hb->Funds.size()) {
        PrintErrorMessages(5, nullptr, "    Specified %s=%d for instance `%s' was not found.\n", "FundIndex", index,
                           osc_port_path(found));
        return 5;
    }
    osc->fundamental = index - 1;
    // Kept apart from the moving frequency so that osc_zero_solution can return to it.
    osc->given_omega = hb->Funds[(size_t)osc->fundamental].Omega;
    osc->record->initial_omega = osc->given_omega;
    osc->record->omega = osc->given_omega;
    osc->record->z = osc->record->given_z;
    return 1;
}

// Walks the loop gain over a frequency range around the given start and looks for the place where
// it is real and greater than 1. Returns 0 even when nothing suitable is found: the reason is kept
// in search_failure and osc_solve_point reports it.
int osc_frequency_search(OscillatorRun *osc)
{
    OscPortInstance *o = osc->record;
    // A given level or an empty range means that the given frequency is used as it is.
    if (o->half_v > 0 || o->num_octaves <= 0)
        return 0;
    o->state = kOscSearching;
    o->level = 1.0;
    double f0 = o->initial_omega / kTwoPi;
    // This is 2 to the power of half the octaves, so the range is centred on f0 on a logarithmic
    // scale. With 2 octaves and f0 = 1e9 it runs from 5e8 to 2e9.
    double r = std::exp(o->num_octaves * 0.5 * std::log(2.0));
    double start = f0 / r, stop = f0 * r;
    // At least 250 steps: 20 steps per octave over 2 octaves would give 40 and is raised to 250.
    int n = std::max(250, (int)((int)o->steps * o->num_octaves));
    double df = (stop - start) / n;
    std::vector<Crossing> above, below, within; // Re G > 1, < -1, between
    cplx previous;
    int code = 0;
    int status = osc_loop_gain(o, start, &previous);
    double f_previous = start;
    // The small margin lets the last point count when the added steps round to just above the end.
    for (double f = start + df; status == 0 && f <= stop * (1 + 1e-12);) {
        SimCheck();
        cplx G;
        if ((status = osc_loop_gain(o, f, &G)) != 0)
            break;
        // A point exactly on the axis counts as a crossing by itself. At the next point the
        // product is then 0, not negative, so the same crossing is not entered twice.
        if (G.imag() * previous.imag() < 0 || G.imag() == 0) {
            Crossing crossing{};
            if ((status = segment_search(o, f_previous, f, previous, G, &crossing)) != 0)
                break;
            crossing.slope = G.imag() - previous.imag();
            auto &list = crossing.G.real() > 1 ? above : crossing.G.real() < -1 ? below : within;
            // Each list holds at most 20 crossings. One more ends the walk with an error and gives
            // code 1.
            if (list.size() >= 20) {
                status = 5;
                break;
            }
            list.push_back(crossing);
        }
        // The next step aims at the next zero of Im G, never beyond df.
        double dG = G.imag() - previous.imag();
        // A straight line through the last two points predicts the zero: with Im G going from 0.5
        // to 0.1 over a step of 10, t = 0.1 * 10 / 0.4 = 2.5. If Im G hardly changes, the line
        // says nothing and the full step is taken.
        double t = std::fabs(dG) < 1e-12 * (std::fabs(G.real()) + std::fabs(G.imag()))
                       ? df
                       : -G.imag() * (f - f_previous) / dG;
        // A zero that lies behind, as just after a crossing, gives a negative step and is replaced
        // by the full one.
        if (t <= 0 || t > df)
            t = df;
        // A locus that creeps up to the axis without crossing it would take
        // ever smaller steps: a thousandth of a step bounds the walk.
        t = std::max(t, 1e-3 * df);
        f_previous = f;
        previous = G;
        f += t;
    }
    // The small-signal factorisations added fill-ins to the shared matrix. They are removed
    // whether or not the walk succeeded.
    spStripFills(gCircuit->Matrix);
    const Crossing *chosen = nullptr;
    if (status) {
        code = 1;
    } else if (!above.empty()) {
        // The crossing nearest to 1 from above, passed clockwise (Im G falling).
        size_t i = 0;
        for (size_t k = 1; k < above.size(); ++k)
            if (above[k].G.real() < above[i].G.real())
                i = k;
        chosen = &above[i];
        code = chosen->slope < 0 ? 2 : 4;
    } else if (!within.empty()) {
        // No gain above 1 was found, so the largest one between -1 and 1 is picked. The code is a
        // failure in any case.
        size_t i = 0;
        for (size_t k = 1; k < within.size(); ++k)
            if (within[k].G.real() > within[i].G.real())
                i = k;
        chosen = &within[i];
        code = 5;
    } else {
        // Reached with no crossing at all and also when the crossings found all lie below -1.
        code = 6;
    }
    o->state = kOscIdle;
    if (code != 2) {
        // Reported when the point's start is made, where IgnoreOscErrors
        // decides what the failure ends.
        osc->search_failure = code;
        return 0;
    }
    if (osc->hb->StatusLevel > 3)
        status_printf("    Loop gain %g%+gj at %g Hz.\n", chosen->G.real(), chosen->G.imag(), chosen->f);
    // The fundamental and the record are moved together, as set_osc_freq compares both.
    // given_omega keeps the value from before the search.
    osc->hb->Funds[(size_t)osc->fundamental].Omega = kTwoPi * chosen->f;
    o->omega = kTwoPi * chosen->f;
    return 0;
}

// Ties the run to its plan and system and provides the storage of the frequency unknown. Until
// this has run, set_osc_freq does no replan and osc_clean_up leaves the circuit's scalar pointers
// alone.
int osc_set_up(OscillatorRun *osc, SpectralPlan *plan, const SpectralSystem *system)
{
    CircuitData *data = gCircuit;
    OscPortInstance *o = osc->record;
    osc->plan = plan;
    osc->system = system;
    int k = FundOmegaIndex(o->fund_index);
    // Index 0 is DC, so the oscillator fundamental must be found at 1 or above.
    if (k < 1) {
        PrintErrorMessages(5, nullptr, "    Specified %s=%d for instance `%s' was not found.\n", "FundIndex",
                           o->fund_index, osc_port_path(osc->port));
        return 5;
    }
    o->freq_index = k;
    o->state = kOscGuessFromV;
    o->omega = osc_omega(osc);
    osc->perturbed.assign(system->unknowns, system->count);
    osc->scalars.assign(5, 0.0);
    // The circuit points into this one array, so it must not be resized while the run lasts.
    // osc_clean_up clears the pointers.
    data->ScalarRHS = &osc->scalars[0];
    data->ScalarSolution = &osc->scalars[1];
    data->ScalarUpdate = &osc->scalars[2];
    data->ScalarWorkA = &osc->scalars[3];
    data->ScalarWorkB = &osc->scalars[4];
    return 0;
}

namespace {

// The bordered block of the frequency unknown, present only while the
// oscillator solve runs: the driven solves of the start factor the block
// matrix alone.
int add_frequency_unknown(OscillatorRun *osc)
{
    CircuitData *data = gCircuit;
    if (NewScalarBlock(data->Matrix, &data->OscScalarBlock) != 0) {
        PrintErrorMessages(9, "oscillator set-up", nullptr);
        return 9;
    }
    // The size of 1 is what makes the border part of the solve, and setting it back to 0 takes it
    // out again.
    SetScalarBlockSize(data->Matrix, 1);
    data->NumScalarUnknowns = 1;
    osc->scalar_ready = true;
    return 0;
}

void remove_frequency_unknown(OscillatorRun *osc)
{
    CircuitData *data = gCircuit;
    // A second call does nothing, so each exit path may call this without knowing whether the
    // border is present.
    if (!osc->scalar_ready)
        return;
    if (data->Matrix)
        SetScalarBlockSize(data->Matrix, 0);
    data->OscScalarBlock = nullptr;
    data->NumScalarUnknowns = 0;
    osc->scalar_ready = false;
}

} // namespace

// Solves one point in two stages: a driven solve with side b held at a level, then the closed loop
// with the frequency as an extra unknown. Returns 1 when solved and 0 when not, and the frequency
// unknown is gone on return in both cases.
int osc_solve_point(OscillatorRun *osc, SpectralContinuation &c, const FirstPointServices &first, double value)
{
    CircuitData *data = gCircuit;
    OscPortInstance *o = osc->record;
    // The start is solved without the frequency unknown: side b is held at
    // the level while the loop is open at the oscillator harmonic.
    remove_frequency_unknown(osc);
    if (osc->search_failure) {
        report("frequency search", kSearchMessages[osc->search_failure]);
        return 0;
    }
    o->state = kOscSearching;
    bool started;
    if (o->half_v > 0) {
        if (osc->hb->StatusLevel > 2)
            status_printf("    Oscillator guess type %d.\n", 1);
        o->level = o->half_v;
        started = continuation_first_point(c, value, first) == 1;
        if (!started)
            report("oscillator guess", "    Cannot increase oscport level to set loop gain ~ 1.");
    } else {
        if (osc->hb->StatusLevel > 2)
            status_printf("    Oscillator guess type %d.\n", 2);
        started = level_search(osc, c, first, value);
    }
    if (!started || data->ErrorLevel >= 4)
        return 0;
    // This must come before the frequency unknown is added and solved for: it makes side b's
    // voltage real, so Newton starts with the phase condition met. After a level search the size
    // found is kept.
    close_the_loop(osc, o->half_v > 0);
    o->state = kOscGuessed;
    if (add_frequency_unknown(osc))
        return 0;
    // Element 1 is what ScalarSolution points to, so the solver's scalar starts at the present
    // frequency.
    osc->scalars[1] = osc_omega(osc);
    bool solved = path_newton(c, osc_load, osc, true, osc);
    remove_frequency_unknown(osc);
    if (!solved || !oscillation_found(osc)) {
        // When the error level is already 4 or more, this message is left out.
        if (data->ErrorLevel < 4)
            PrintErrorMessages(8, nullptr, "    HB analysis `%s': the oscillator solve did not converge.\n",
                               osc->hb->Name.c_str());
        return 0;
    }
    // Newton moved the frequency through the fundamental, so the scalar solution is brought up to
    // date from there.
    osc->scalars[1] = osc_omega(osc);
    o->omega = osc_omega(osc);
    return 1;
}

int osc_derivatives(OscillatorRun *osc, SpectralContinuation &c, const std::vector<const ceh_id *> &variables,
                    const std::vector<int> &rows, std::vector<SpectralDerivatives> *out)
{
    // The state is kOscGuessed from the closing of the loop until another start or the clean-up.
    // Without it there is no oscillator solution to differentiate, and the answer is 0.
    if (!osc->record || osc->record->state != kOscGuessed || add_frequency_unknown(osc))
        return 0;
    // A copy of the path gets the oscillator load, so the derivatives include the frequency column
    // and the phase row. The caller's path keeps its own load.
    SpectralPath path = c.path;
    path.load = osc_load;
    path.load_context = osc;
    int result = spDoDerivatives(path, variables, rows, out, osc->record->fund_index);
    remove_frequency_unknown(osc);
    return result;
}

// Leaves the bordered matrix loaded and factored at the present solution for the caller's own
// solves. The border stays in place after success and after a failed load or factorisation, until
// osc_release_bordered. Returns 0 or an error status.
int osc_factor_bordered(OscillatorRun *osc)
{
    CircuitData *data = gCircuit;
    if (!osc->record || osc->record->state != kOscGuessed || !osc->system)
        return 5;
    // A border left from an earlier call is used again instead of a second one being added.
    if (!osc->scalar_ready && add_frequency_unknown(osc))
        return 9;
    int status = osc_load(osc, 1);
    if (status == kSpectralLoadNotFinite)
        return 5;
    if (status >= 4 || data->ErrorLevel >= 4)
        return std::max(status, data->ErrorLevel);
    status = spscbOrderAndFactor(data->Matrix, data->RHS_SpectrumList, data->PivotRelThresh, data->PivotAbsThresh);
    // A small pivot is accepted as a warning; statuses above it are errors.
    return status > spSMALL_PIVOT ? status : 0;
}

void osc_release_bordered(OscillatorRun *osc) { remove_frequency_unknown(osc); }

int osc_sensitivity(OscillatorRun *osc, SpectralContinuation &c, const ceh_sensitivity_descriptor *request,
                    SpectralSensitivityResults *out)
{
    if (!osc->record || osc->record->state != kOscGuessed || add_frequency_unknown(osc))
        return 0;
    // As in osc_derivatives, a copy of the path carries the oscillator load and the border is
    // removed whatever the result.
    SpectralPath path = c.path;
    path.load = osc_load;
    path.load_context = osc;
    int result = DoSpectralSensitivity(path, request, out, osc->record->fund_index);
    remove_frequency_unknown(osc);
    return result;
}

void osc_zero_solution(OscillatorRun *osc)
{
    PrintErrorMessages(3, nullptr, "   Oscillator analysis did not converge.  Setting solution to zero.\n");
    for (int i = 1; i <= osc->system->unknowns; ++i)
        std::fill(gCircuit->SolutionSpectrumList[i], gCircuit->SolutionSpectrumList[i] + osc->system->count,
                  SpectralVector{0.0, 0.0});
    // The failed solve may have moved the frequency anywhere, so it returns to the value the run
    // was given, and the plan with it.
    set_osc_freq(osc, osc->given_omega);
    // Assigning the same size keeps the storage in place, so the circuit's pointers into the array
    // stay valid.
    osc->scalars.assign(osc->scalars.size(), 0.0);
}

void osc_clean_up(OscillatorRun *osc)
{
    CircuitData *data = gCircuit;
    remove_frequency_unknown(osc);
    // A null system means that osc_set_up did not get this far, and the circuit's pointers were
    // not set by this run.
    if (osc->system) {
        data->ScalarRHS = data->ScalarSolution = data->ScalarUpdate = data->ScalarWorkA = data->ScalarWorkB = nullptr;
        osc->system = nullptr;
    }
    if (osc->record) {
        osc->record->state = kOscIdle;
        osc->record->loop_gain_ac = 0;
        osc->record->z = osc->record->given_z;
    }
    // The fundamental keeps the oscillation frequency found: the state copy
    // reads it, and a later run starts from it.
}

// Returns a copy of the port's record that the caller owns and frees with hbFreeOscInfo, or null
// when the analysis is not an oscillator run.
OscPortInstance *hbGetOscInfo(Analysis *analysis)
{
    // The descriptor is checked before the cast below, since private_record has another type for
    // other kinds of analysis.
    if (!analysis || !analysis->private_record || analysis->descriptor != &gSpectralDescriptor)
        return nullptr;
    auto *hb = static_cast<SpectralAnalysis *>(analysis->private_record);
    OscillatorRun osc;
    osc.hb = hb;
    if (hb->OscPortName.empty() || osc_resolve_port(hb, analysis->name, &osc) != 1)
        return nullptr;
    auto *copy = new (std::nothrow) OscPortInstance(*osc.record);
    if (!copy) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    copy->omega = hb->Funds[(size_t)osc.fundamental].Omega;
    return copy;
}

void hbSetOscInfo(const OscPortInstance *info, Analysis *analysis)
{
    // Null info is normal: ip_get_osc_info stores null for an analysis without an oscillator port.
    if (!info || !analysis || !analysis->private_record || analysis->descriptor != &gSpectralDescriptor)
        return;
    auto *hb = static_cast<SpectralAnalysis *>(analysis->private_record);
    OscillatorRun osc;
    if (hb->OscPortName.empty() || osc_resolve_port(hb, analysis->name, &osc) != 1)
        return;
    // The element pointers and node roles stay those of the present circuit.
    OscPortInstance *record = osc.record;
    // Saved before the whole record is overwritten. The pointers in info belong to the circuit it
    // was copied from and may no longer be valid.
    OscPortInstance kept = *record;
    *record = *info;
    record->a_plus = kept.a_plus, record->a_minus = kept.a_minus, record->b_plus = kept.b_plus;
    record->b_minus = kept.b_minus, record->branch = kept.branch;
    record->a_plus_row = kept.a_plus_row, record->a_minus_row = kept.a_minus_row;
    record->b_plus_row = kept.b_plus_row, record->b_minus_row = kept.b_minus_row;
    record->row_a_plus = kept.row_a_plus, record->row_a_minus = kept.row_a_minus;
    record->row_b_plus = kept.row_b_plus, record->row_b_minus = kept.row_b_minus;
    record->row_branch = kept.row_branch;
    record->state = kOscIdle;
    record->loop_gain_ac = 0;
    // The fundamental is set too, because a run takes its start frequency from there and not from
    // the record.
    hb->Funds[(size_t)osc.fundamental].Omega = info->omega;
    hb->ChangeFlags |= 0x1;
}

void hbFreeOscInfo(OscPortInstance *info) { delete info; }

OscInfoArray *ip_get_osc_info()
{
    auto *array = new (std::nothrow) OscInfoArray;
    if (!array) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    // Each queued analysis gets an entry, null where there is no oscillator, so that an entry's
    // position identifies its analysis.
    for_each_queued_analysis([&](Analysis *analysis) {
        array->entries.push_back(hbGetOscInfo(analysis));
        return true;
    });
    return array;
}

void ip_set_osc_info(const OscInfoArray *array)
{
    if (!array)
        return;
    // Entries are matched by position alone, so the queue must have the same order as when the
    // array was made. Analyses beyond the end of the array are left unchanged.
    size_t i = 0;
    for_each_queued_analysis([&](Analysis *analysis) {
        if (i < array->entries.size())
            hbSetOscInfo(array->entries[i], analysis);
        ++i;
        return true;
    });
}

void ip_free_osc_info(OscInfoArray *array)
{
    if (!array)
        return;
    // Null entries need no test, since deleting a null pointer does nothing.
    for (OscPortInstance *entry : array->entries)
        hbFreeOscInfo(entry);
    delete array;
}
