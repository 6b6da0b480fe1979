// The gain-compression search.
#include "analyses/hb/hb_gain_compression.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "utils/utils.h"

namespace {

// Finds the drive amplitude at which the gain between two ports has dropped by a set number of dB,
// solving the circuit once per trial. run_gain_compression checks the ports and frequencies,
// solves a first point with both ports at zero drive, then hands over to find_xdb_point. That loop
// alternates solve_at with gcRecordPowerPoint, which turns the measured powers into the next
// amplitude: first large steps up, then bisection. The trials share the global circuit's solution
// spectra, so each Newton solve starts from the last converged one, and a failed trial must be
// undone from the backup before the next. The zero-drive trial has to come first, because its
// output is the noise floor the later ones are judged against.
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLargest = 1.79769313486231e308;
// A search that neither brackets nor fails in this many trials is stopped:
// each trial is a whole solve.
constexpr int kMaxTrials = 1000;

// Zero or vanishing power maps to -1000 instead of minus infinity, so comparisons and printed
// results stay finite. For example, 1e-11 W gives -110 + 30 = -80 dBm.
double dbm(double watts) { return watts > 1e-100 ? 10 * std::log10(watts) + 30 : -1000.0; }

// The available power of drive amplitude a (open-circuit peak volts) behind
// resistance R: a^2 / (8 R).
double input_power(double drive, double resistance) { return drive * drive / (8 * resistance); }

// What stays fixed over one search, plus the backup. The continuation is held by reference, so the
// step counts added in solve_at reach the caller.
struct Search {
    SpectralAnalysis *hb;
    SpectralContinuation &c;
    int input_port, output_port, input_index, output_index;
    double input_resistance;
    // Holds the spectra of the latest converged trial once the zero-drive solve has succeeded.
    SpectraBuffer backup;
};

void save(Search &s, SpectraBuffer &to)
{
    // The buffer is allocated on the first save only; later saves overwrite the same rows.
    if (to.rows.empty())
        to.assign(s.c.path.unknowns, s.c.path.count);
    // Unknowns are numbered from 1, so row 0 is not copied.
    for (int i = 1; i <= s.c.path.unknowns; ++i)
        std::memcpy(to.rows[(size_t)i], gCircuit->SolutionSpectrumList[i], sizeof(SpectralVector) * s.c.path.count);
}

void restore(Search &s, const SpectraBuffer &from)
{
    for (int i = 1; i <= s.c.path.unknowns; ++i)
        std::memcpy(gCircuit->SolutionSpectrumList[i], from.rows[(size_t)i], sizeof(SpectralVector) * s.c.path.count);
}

// The input port driven at amplitude `drive`: the Norton current drive x Y
// at the input harmonic, Y the port's admittance there, so that the drive is
// the open-circuit peak voltage behind the port. Newton from the present
// spectra.
bool solve_at(Search &s, double drive)
{
    std::complex<double> y;
    // Called with zero drive just to read the admittance, which the next call needs to form the
    // Norton current.
    netdev::stcActivatePort(s.input_port, s.input_index, 0.0, &y);
    netdev::stcActivatePort(s.input_port, s.input_index, drive * y, nullptr);
    // A copy, so the changed flag does not leak into the path's own settings.
    SpectralNewtonSettings settings = s.c.path.settings;
    settings.load_clears = true;
    SpectralNewtonResult result;
    int status = spectral_newton(s.c.path.matrix, s.c.path.unknowns, s.c.path.count, s.c.path.load,
                                 s.c.path.load_context, s.c.path.update, settings, &result);
    // Counted before the outcome is looked at, so failed trials add to the totals too.
    s.c.newton_steps += result.iterations;
    s.c.factorizations += result.factorizations;
    return status == 0 && result.converged;
}

// Output power: |V|^2 G / 2 of the output port's peak voltage at the output
// harmonic, G its conductance.
double output_power(const Search &s)
{
    std::complex<double> v, y;
    if (!netdev::GetPortVoltageAtHarmonic(s.output_port, s.output_index, &v, &y))
        return 0.0;
    // std::norm is already the squared magnitude, and the half comes from using peak values: 2 V
    // peak into 0.02 S gives 4 x 0.02 / 2 = 0.04 W.
    return std::norm(v) * y.real() / 2;
}

// Returns true only when a trial meets both tolerances. On every false return `results` is left
// unfilled.
bool find_xdb_point(Search &s, PowerHistory &history, GainCompressionResults *results)
{
    const SpectralAnalysis *hb = s.hb;
    save(s, s.backup);
    if (!solve_at(s, 0.0)) {
        PrintErrorMessages(5, nullptr, "    Unable to converge at zero input power.\n");
        return false;
    }
    double compression;
    int index;
    // Recorded before any driven trial, so that it becomes points[0], the noise floor. The
    // returned value is the first nonzero amplitude.
    double next = gcRecordPowerPoint(history, 0.0, {0.0, output_power(s)}, s.input_resistance, hb->GC_XdB,
                                     &compression, &index);
    save(s, s.backup);
    // The largest double means that no failure limits the step at present.
    double smallest_failed = kLargest, last_good = 0.0;
    PowerPoint last{};
    for (int trial = 0;; ++trial) {
        SimCheck();
        // Successful and failed trials both count towards the limit. The message is only for the
        // limit; an error level of 4 or more ends the search without it.
        if (trial >= kMaxTrials || gCircuit->ErrorLevel >= 4) {
            if (gCircuit->ErrorLevel < 4)
                PrintErrorMessages(5, nullptr, "    The compression search took %d trials without ending.\n",
                                   kMaxTrials);
            return false;
        }
        // While stepping up, a step beyond an amplitude that already failed is cut back. With a
        // failure at 3 and a success at 1.5, a proposed 3.75 becomes min(3, 1.8) = 1.8.
        if (!history.bracketed && next > smallest_failed)
            next = std::min(smallest_failed, 1.2 * last_good);
        status_printf("Next attempt: %e\n", next);
        if (solve_at(s, next)) {
            last_good = next;
            save(s, s.backup);
            // Converging at or beyond the failed amplitude shows that it is no longer a barrier,
            // so the limit is lifted.
            if (next >= smallest_failed)
                smallest_failed = kLargest;
            last = {input_power(next, s.input_resistance), output_power(s)};
            double following =
                gcRecordPowerPoint(history, next, last, s.input_resistance, hb->GC_XdB, &compression, &index);
            status_printf("Success. ");
            // Tested after the solve, so one trial may lie above the maximum. Compression reads 0
            // until the small-signal gain is known, so with a positive target a circuit whose
            // output never leaves the noise also stops here.
            if (compression < hb->GC_XdB && dbm(last.input) > hb->GC_MaxInputPower) {
                PrintErrorMessages(5, nullptr,
                                   "    At maximum input power of %g dBm, a compression level of only \n"
                                   "    %g dB was reached. This is less than the desired value\n"
                                   "    of %g dB.\n",
                                   hb->GC_MaxInputPower, compression, hb->GC_XdB);
                return false;
            }
            // Both conditions are needed: a narrow bracket alone does not show that this trial's
            // own compression is near the target.
            if (history.bracketed && 10 * std::log10(history.bracket_high / history.bracket_low) < hb->GC_InputPowerTol &&
                std::fabs(compression - hb->GC_XdB) < hb->GC_OutputPowerTol)
                break;
            next = following;
        } else {
            smallest_failed = next;
            // Newton may have left the spectra far from any solution; the retry must start from
            // the converged ones.
            restore(s, s.backup);
            // Without a bracket only a quarter of the step is kept: a success at 1 and a failure
            // at 3 give 1.5. With a bracket the retry is halfway to the last good amplitude, which
            // may lie on either side.
            next = history.bracketed ? (next + last_good) / 2 : last_good + (next - last_good) / 4;
            status_printf("Failure. Trying a smaller step.\n");
        }
    }
    // The results at every frequency: the trial that ended the search and
    // the small-signal point, in dBm.
    results->names = {"inpwr", "outpwr", "inpwr_lin", "outpwr_lin"};
    // The order must match the names above.
    results->values = {dbm(last.input), dbm(last.output), dbm(history.low_level.input),
                       dbm(history.low_level.output)};
    return true;
}

} // namespace

double gcRecordPowerPoint(PowerHistory &history, double drive, PowerPoint point, double input_resistance,
                          double target_db, double *compression, int *index)
{
    // upper_bound places a point after those of equal input power. Since the search records zero
    // power first, index 0 then occurs only for that first point.
    auto place = std::upper_bound(history.points.begin(), history.points.end(), point,
                                  [](const PowerPoint &a, const PowerPoint &b) { return a.input < b.input; });
    *index = (int)(place - history.points.begin());
    history.points.insert(place, point);
    *compression = 0.0;
    if (*index == 0) {
        // The lowest power is the numerical noise floor of the solve.
        status_printf("Numerical noise: %e mW, %e dBm\n", point.output * 1e3, dbm(point.output));
        history.bracket_low = drive;
        // The amplitude whose available power is 1e-11 W (-80 dBm), from inverting a^2 / (8 R).
        // For 50 ohms it is about 63 microvolts.
        return std::sqrt(8 * input_resistance * 1e-11);
    }
    double gain = point.input > 0 ? point.output / point.input : 0.0;
    if (!history.low_level_found) {
        // The output must reach 20 times the noise floor (13 dB) before its gain is believed. The
        // negated test also rejects a gain that is not a number.
        if (point.output < 20 * history.points[0].output || !(gain > 1e-15)) {
            history.bracket_low = drive;
            // Ten times the amplitude is 20 dB more power.
            return 10 * drive;
        }
        status_printf("Low level gain found: %e, %e dB\n", gain, 10 * std::log10(gain));
        // Set once; all later compression is measured against this gain.
        history.low_level_gain = gain;
        history.low_level = point;
        history.bracket_low = drive;
        history.low_level_found = true;
        return 3 * drive;
    }
    *compression = 10 * std::log10(history.low_level_gain / gain);
    status_printf("Compression = %e dB, Gain = %e dB\n", *compression, 10 * std::log10(gain));
    // With a low-level gain of 10 and a present gain of 7.5, compression is 10 log10(1.333) = 1.25
    // dB, so a 1 dB target makes this drive the upper end.
    if (*compression >= target_db) {
        history.bracket_high = drive;
        history.bracketed = true;
        status_printf("Bracket established\n");
    } else {
        // Also moves the lower end up during bisection, once the bracket exists.
        history.bracket_low = drive;
    }
    if (history.bracketed) {
        status_printf("Bracket: [%e, %e]\n", history.bracket_low, history.bracket_high);
        return (history.bracket_low + history.bracket_high) / 2;
    }
    // The steps shrink as compression sets in, about 8, 6 and 3.5 dB of input power, so that the
    // target is not overshot by far.
    return *compression < 0.02 ? 2.5 * drive : *compression < 0.1 ? 2 * drive : 1.5 * drive;
}

int run_gain_compression(SpectralAnalysis *hb, SpectralContinuation &c, const FirstPointServices &first,
                         double sweep_value, GainCompressionResults *results)
{
    CircuitData *data = gCircuit;
    results->names.clear();
    results->values.clear();
    const int ports = netdev::GetNumberOfPorts();
    int written = 0;
    if (hb->GC_InputPort < 1 || hb->GC_InputPort > ports) {
        PrintErrorMessages(5, nullptr, "    GC_InputPort %d out of range.\n", hb->GC_InputPort);
    } else if (hb->GC_OutputPort < 1 || hb->GC_OutputPort > ports) {
        PrintErrorMessages(5, nullptr, "    GC_OutputPort %d out of range.\n", hb->GC_OutputPort);
    } else if (hb->GC_InputPort == hb->GC_OutputPort) {
        PrintErrorMessages(5, nullptr, "    GC_InputPort and GC_OutputPort must be distinct");
    } else {
        // The analysis frequencies nearest to the two frequencies (the first
        // of equally near ones).
        int input_index = 0, output_index = 0;
        double best_in = kLargest, best_out = kLargest;
        for (int k = 0; k < data->NumFreqs; ++k) {
            double f = std::fabs(data->OmegaList[k] / kTwoPi);
            double d_in = std::fabs(f - std::fabs(hb->GC_InputFreq)), d_out = std::fabs(f - std::fabs(hb->GC_OutputFreq));
            // The strict comparison keeps the first of equally near frequencies.
            if (d_in < best_in)
                best_in = d_in, input_index = k;
            if (d_out < best_out)
                best_out = d_out, output_index = k;
        }
        // An absolute limit in hertz, whatever the size of the frequency.
        if (best_in > 0.001) {
            PrintErrorMessages(5, nullptr,
                               "    Input frequency %g Hz is %g Hz away from %g Hz,\n"
                               "     the closest available harmonic frequency.\n",
                               std::fabs(hb->GC_InputFreq), best_in, std::fabs(data->OmegaList[input_index] / kTwoPi));
        } else if (best_out > 0.001) {
            PrintErrorMessages(5, nullptr,
                               "    Output frequency %g Hz is %g Hz away from %g Hz,\n"
                               "     the closest available harmonic frequency.\n",
                               std::fabs(hb->GC_OutputFreq), best_out,
                               std::fabs(data->OmegaList[output_index] / kTwoPi));
        } else if (input_index == 0 || output_index == 0) {
            PrintErrorMessages(5, nullptr,
                               "    DC is not a valid frequency for either the input or output\n"
                               "    harmonic in a compression analysis.\n");
        } else {
            // Both ports' own sources leave the run: zero drives in their place.
            netdev::stcActivatePort(hb->GC_InputPort, 1, 0.0, nullptr);
            netdev::stcActivatePort(hb->GC_OutputPort, 1, 0.0, nullptr);
            if (continuation_first_point(c, sweep_value, first) != 1) {
                if (data->ErrorLevel < 4)
                    PrintErrorMessages(8, nullptr,
                                       "    HB analysis `%s': the harmonic-balance solve did not converge.\n",
                                       hb->Name.c_str());
            } else {
                // The available input power counts the input port's
                // resistance at the input harmonic, its own value there when
                // its impedance follows freq.
                int status = 0;
                const SpectralVector *followed = devices::followed_port_impedances(hb->GC_InputPort, &status);
                Search search{hb, c, hb->GC_InputPort, hb->GC_OutputPort, input_index, output_index,
                              followed ? followed[input_index].Re : netdev::port_resistance(hb->GC_InputPort), {}};
                PowerHistory history;
                // A search that gives up still returns 1 from here, with empty results: the return
                // value follows the first-point solve.
                if (!find_xdb_point(search, history, results)) {
                    results->names.clear();
                    results->values.clear();
                }
                written = 1;
            }
        }
    }
    // No branch above returns early, so the zero or trial drives are taken off both ports however
    // the run ends.
    netdev::stcDeactivatePort(hb->GC_InputPort);
    netdev::stcDeactivatePort(hb->GC_OutputPort);
    return written;
}
