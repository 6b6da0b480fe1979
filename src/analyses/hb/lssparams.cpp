// Large-signal S-parameters: the ports driven one at a time over the
// harmonic-balance sweep, the S-matrix and drive powers per sweep point.
#include "analyses/hb/lssparams.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/p2d.h"
#include "analyses/sweep_variables.h"
#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;
// OmegaList is in rad/s while the port frequencies and the messages are in hertz; this factor
// converts between them.
constexpr double kTwoPi = 6.283185307179586;

// The circuit's ports in number order (after ordering and numbering).
std::vector<InstKnot *> circuit_ports()
{
    // A null circuit gives an empty list, and ports without instance data are left out. Positions
    // in this list, not port numbers, index the harmonics and the result arrays.
    std::vector<InstKnot *> ports;
    for (InstKnot *p = gCircuit ? static_cast<InstKnot *>(gCircuit->PortList) : nullptr; p; p = p->next)
        if (p->instance_data)
            ports.push_back(p);
    return ports;
}

bool check_ports(const SpectralAnalysis *hb, std::vector<InstKnot *> *ports)
{
    *ports = circuit_ports();
    // A grounded positive terminal is only a warning; the analysis goes on with that port.
    for (InstKnot *p : *ports)
        if (devices::node_of(p, 0) == 0)
            PrintErrorMessages(3, nullptr,
                               "    The positive terminal of port `%s' is connected to ground.\n"
                               "        This may cause a 180 degree phase shift in the S parameters\n"
                               "        associated with this port.\n",
                               devices::instance_path(p));
    if (ports->empty()) {
        PrintErrorMessages(5, nullptr, "    No ports in the circuit--analysis `%s' cannot be performed.\n",
                           hb->Name.c_str());
        return false;
    }
    if (InstKnot *twin = DuplicatePortNum()) {
        PrintErrorMessages(5, nullptr, "    Duplicate Port or Term number for %s", devices::instance_path(twin));
        return false;
    }
    // Ordering and numbering work on the circuit's own list, so the copy taken above may be out of
    // date afterwards and is read again below.
    OrderPortsAndCheckSeq();
    if (ReportUnnumberedPorts() == 5)
        return false;
    *ports = circuit_ports();
    return true;
}

// The list position of f hertz within `tolerance` hertz, or -1.
int nearest_harmonic(double f, double tolerance)
{
    // Positions may hold negative frequencies, so magnitudes are compared. On a tie the lower
    // position wins, and an empty list gives -1. With positions at 0, 1 and 2 GHz and a tolerance
    // of 0.001, 1 GHz gives 1 and 1.5 GHz gives -1.
    const CircuitData *data = gCircuit;
    int best = -1;
    double distance = 0.0;
    for (int k = 0; k < data->NumFreqs; ++k) {
        double d = std::fabs(std::fabs(data->OmegaList[k]) / kTwoPi - f);
        if (best < 0 || d < distance) {
            best = k;
            distance = d;
        }
    }
    return best >= 0 && distance <= tolerance ? best : -1;
}

const PortFreq *frequency_at_port(const SpectralAnalysis *hb, int number)
{
    // The first entry for a port number wins; a later duplicate is ignored.
    for (const PortFreq &entry : hb->PortFreqList)
        if (entry.port == number)
            return &entry;
    return nullptr;
}

bool assign_harmonics(const SpectralAnalysis *hb, const std::vector<InstKnot *> &ports, std::vector<int> *harmonics)
{
    // Without a frequency list every port is read at position 1, the first after DC.
    // PerformLargeSignalSParamAnalysis turns that case down for two or more fundamentals.
    harmonics->assign(ports.size(), 1);
    if (hb->PortFreqList.empty())
        return true;
    // Once a list is given, it must name every port; one port without an entry fails the whole
    // analysis.
    for (size_t k = 0; k < ports.size(); ++k) {
        int number = port_number(ports[k]);
        const PortFreq *entry = frequency_at_port(hb, number);
        if (!entry) {
            PrintErrorMessages(5, nullptr, "    LSSP_FreqAtPort[%d] has not been specified.\n", number);
            return false;
        }
        int position = nearest_harmonic(entry->frequency, 0.001);
        if (position < 0) {
            PrintErrorMessages(5, nullptr,
                               "    LSSP_FreqAtPort[%d]=%g Hz is more than 0.001 Hz away from any HB\n"
                               "     analysis frequencies.\n",
                               number, entry->frequency);
            return false;
        }
        (*harmonics)[k] = position;
    }
    return true;
}

// Each sweep point may move the fundamentals: a port's frequency must stay
// on the list position it was given at the first point.
bool harmonics_still_tracking(const SpectralAnalysis *hb, const std::vector<InstKnot *> &ports,
                              const std::vector<int> &harmonics)
{
    // Ports without an entry are passed over, so with an empty frequency list the fundamental may
    // move freely along the sweep. The difference is taken in rad/s, not in hertz.
    for (size_t k = 0; k < ports.size(); ++k) {
        int number = port_number(ports[k]);
        const PortFreq *entry = frequency_at_port(hb, number);
        if (!entry)
            continue;
        if (std::fabs(kTwoPi * entry->frequency - std::fabs(gCircuit->OmegaList[harmonics[k]])) > 0.001) {
            PrintErrorMessages(5, nullptr,
                               "    LSSP_FreqAtPort[%d] has not been tracking the HB frequency to which\n"
                               "         it was originally assigned at the first sweep point.\n",
                               number);
            return false;
        }
    }
    return true;
}

// The present value of the variable a drive follows as a number: 0 without
// a variable; false for a value that is no integer or real.
bool drive_level(const ceh_id *variable, double *x)
{
    *x = 0.0;
    // Missing services, a failed read and a value that is not a scalar also leave 0 and return
    // true. False comes only from a scalar of another type, and both callers turn it into
    // amplitude 0.
    const CircuitVariableServices *services = circuit_variable_services();
    ip_pvalue value{};
    if (!variable || !services || !services->get_value || !services->get_value(variable, &value) ||
        value.ndims != 0)
        return true;
    if (value.type == SYM_INTEGER)
        *x = value.value.i;
    else if (value.type == SYM_REAL)
        *x = value.value.r;
    else
        return false;
    return true;
}

// The drive of a port without power of its own follows the magnitude of
// the voltage it saw in the first drive, interpolated at the present value
// of the swept variable: amplitude 2 |V| (two-sided V) is the power
// |V|^2 / (2 R) of peak |V| it received, into a matched load.
struct InterpolatedDrive {
    const LargeSignalSweep *sweep;
    // One |V| per sweep point, in the order of sweep->values, so both arrays share an index.
    std::vector<double> table;
};

double interpolated_amplitude(const void *context)
{
    // The context is the object solve_port put into PortDrive::context. The variable is read at
    // each call, so the amplitude can also follow values between two sweep points.
    const auto *drive = static_cast<const InterpolatedDrive *>(context);
    double x = 0.0;
    if (!drive_level(drive->sweep->variable, &x))
        return 0.0;
    // An unswept analysis has null values; n is then 1 and P2dInterpolate returns the single table
    // entry without reading them. A table value of 0.5 gives amplitude 1.
    int n = std::max(drive->sweep->points, 1);
    return 2.0 * P2dInterpolate(x, n, drive->sweep->values, drive->table.data());
}

// A P2D drive: the power of _p2dInputPower in dBm into a matched load, as
// the amplitude sqrt(R) sqrt(2 P).
struct PowerDrive {
    const LargeSignalSweep *sweep;
    double resistance;
};

double power_amplitude(const void *context)
{
    const auto *drive = static_cast<const PowerDrive *>(context);
    // Reads power_variable, not the swept variable of the analysis.
    double x = 0.0;
    if (!drive_level(drive->sweep->power_variable, &x))
        return 0.0;
    // For 10 dBm (0.01 W) into 50 ohms the formula gives sqrt(50) * sqrt(0.02) = 1.
    return std::sqrt(drive->resistance) * dbm_to_linear(x);
}

struct Arrays {
    int ports = 0, points = 0;
    // [point][driven][port]
    std::vector<std::vector<std::vector<cplx>>> V;
    // D is filled by each port's own drive, Z for all ports during the first drive only.
    std::vector<std::vector<cplx>> D, Z; // [point][port]
};

cplx port_voltage(InstKnot *port, int harmonic)
{
    SpectralVector *const *x = gCircuit->SolutionSpectrumList;
    // Node 0 is ground and adds nothing, so a terminal on it is skipped rather than looked up. The
    // result is the positive terminal's phasor minus the negative one's.
    int p = devices::node_of(port, 0), n = devices::node_of(port, 1);
    cplx v = 0.0;
    if (p > 0)
        v += cplx(x[p][harmonic].Re, x[p][harmonic].Im);
    if (n > 0)
        v -= cplx(x[n][harmonic].Re, x[n][harmonic].Im);
    // A position held below zero holds the conjugate.
    return gCircuit->OmegaList[harmonic] < 0 ? std::conj(v) : v;
}

// A port's reference impedance at the list position its waves are read at:
// its value there when its impedance follows freq (the table holds the
// conjugate where the position lies below zero).
cplx port_impedance_at(InstKnot *port, int harmonic)
{
    int status = 0;
    const SpectralVector *followed = devices::followed_port_impedances(port_number(port), &status);
    if (!followed)
        return port_impedance(port);
    const cplx z(followed[harmonic].Re, followed[harmonic].Im);
    return gCircuit->OmegaList[harmonic] < 0 ? std::conj(z) : z;
}

// Drives the port at `position` of `order` over every sweep point.
bool solve_port(const SpectralAnalysis *hb, const LargeSignalSweep &sweep, const std::vector<InstKnot *> &ports,
                const std::vector<int> &order, const std::vector<int> &harmonics, const std::vector<bool> &powered,
                int position, Arrays &a, const std::vector<double> *p2d_powers = nullptr)
{
    // `position` counts drives, while `self` and `first` index the port list. With three ports and
    // the second one powered, order is {1, 0, 2}; position 1 then drives port index 0, and `first`
    // is 1.
    const int self = order[(size_t)position], first = order[0];
    InstKnot *port = ports[(size_t)self];
    if (hb->StatusLevel > 1)
        status_printf("\nDriving port %d.\n", port_number(port));
    PortDrive drive;
    drive.harmonic = harmonics[(size_t)self];
    // Both contexts are locals that drive.context may point to, so the port must not keep this
    // drive after the function returns.
    InterpolatedDrive interpolated{&sweep, {}};
    PowerDrive by_power{&sweep, port_impedance_at(port, drive.harmonic).real()};
    if (p2d_powers) {
        // Forward at the plan's powers; reverse at what port 2 received:
        // 10 log10(2 |V|^2 R / |Z|^2) + 30 dBm with V two-sided.
        std::vector<double> powers = *p2d_powers;
        // The reverse drive needs V and Z of the first drive, so port 1 must have been solved at
        // every point. With |V| = 0.5 and Z = 50, received is 2 * 0.25 * 50 / 2500 = 0.01 W, which
        // gives 10 dBm.
        if (position > 0)
            for (int p = 0; p < a.points; ++p) {
                cplx z = a.Z[(size_t)p][(size_t)self];
                double received = 2.0 * std::norm(a.V[(size_t)p][(size_t)first][(size_t)self]) * z.real() / std::norm(z);
                powers[(size_t)p] = 10.0 * std::log10(received) + 30.0;
            }
        // Has to run before the solves below, since it makes these powers the points that
        // sweep.solve steps through.
        sweep.start_power_sweep(sweep.context, powers);
        drive.mode = 3;
        drive.amplitude_now = power_amplitude;
        drive.context = &by_power;
    } else if (powered[(size_t)self]) {
        drive.mode = 2;
    } else {
        drive.mode = 3;
        // Reads the row written by the first drive. That port has power and takes the branch
        // above, so this row is complete whenever this branch runs.
        for (int p = 0; p < a.points; ++p)
            interpolated.table.push_back(std::abs(a.V[(size_t)p][(size_t)first][(size_t)self]));
        drive.amplitude_now = interpolated_amplitude;
        drive.context = &interpolated;
    }
    bool ok = true;
    // Later points continue from the one before, so the loop ends at the first point that fails.
    for (int p = 0; p < a.points && ok; ++p) {
        SimCheck();
        // The reference is the complex voltage of the first drive at this same point. It changes
        // from point to point, which is why the port's drive is set again inside the loop.
        if (drive.mode == 3 && !p2d_powers)
            drive.reference = a.V[(size_t)p][(size_t)first][(size_t)self];
        set_port_lssp(port, drive);
        int result = sweep.solve(sweep.context, p);
        // Leaving the allowed range gives only a warning here; the caller raises the error level
        // when it sees the failure.
        if (result == 2) {
            PrintErrorMessages(3, nullptr, "   Unable to sweep `%s' to specified levels.\n\n", sweep.variable_name);
            ok = false;
        } else if (result != 1 || gCircuit->ErrorLevel >= 4) {
            ok = false;
        } else if (!harmonics_still_tracking(hb, ports, harmonics)) {
            ok = false;
        } else {
            // Results are stored only after the solve and the tracking check have passed, each
            // port's voltage at its own position.
            for (size_t j = 0; j < ports.size(); ++j)
                a.V[(size_t)p][(size_t)self][j] = port_voltage(ports[j], harmonics[j]);
            a.D[(size_t)p][(size_t)self] = port_lssp_drive(port);
            // The impedances are read at every point of the first drive, since one that follows
            // freq may change as the fundamentals move. Later drives reuse them.
            if (position == 0)
                for (size_t j = 0; j < ports.size(); ++j)
                    a.Z[(size_t)p][j] = port_impedance_at(ports[j], harmonics[j]);
        }
    }
    // Runs after a failure too. The port becomes a termination for the drives that follow and
    // gives up the drive whose context points at locals of this function.
    PortDrive terminated;
    terminated.mode = 1;
    terminated.harmonic = drive.harmonic;
    set_port_lssp(port, terminated);
    return ok;
}

void set_all_ports(const std::vector<InstKnot *> &ports, const std::vector<int> &harmonics, int mode)
{
    // An empty `harmonics` gives every port position 1; otherwise it needs one entry per port.
    // Mode 1 is set before the first drive and mode 0 after the last.
    for (size_t k = 0; k < ports.size(); ++k) {
        PortDrive drive;
        drive.mode = mode;
        drive.harmonic = harmonics.empty() ? 1 : harmonics[k];
        set_port_lssp(ports[k], drive);
    }
}

// Writes one point per sweep point: S, the reference impedances and the
// drive powers.
bool write_results(const SpectralAnalysis *hb, const LargeSignalSweep &sweep, const std::vector<InstKnot *> &ports,
                   const std::vector<int> &harmonics, const Arrays &a)
{
    const int n = a.ports;
    // The ports and the names of the results are declared once, before the first point is written.
    std::vector<OutputPort> output_ports;
    for (InstKnot *p : ports)
        output_ports.push_back({port_number(p), 1});
    SetOutputPorts(output_ports.data(), n);
    DefineSParameterNamesToOutput(1);
    DefineZ0_ToOutput(1);
    DefineLSSP_PortPowerToOutput(1);
    for (int p = 0; p < a.points; ++p) {
        std::vector<std::vector<cplx>> S;
        std::vector<double> Pw;
        ProcessLSSP_Data(n, a.V[(size_t)p], a.D[(size_t)p], a.Z[(size_t)p], &S, &Pw);
        // Row-major with the driven port as the row: S[i][j] sits at i * n + j, so for two ports
        // S[1][0] is entry 2.
        std::vector<ComplexPair> s_values((size_t)n * n), z_values((size_t)n);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j)
                s_values[(size_t)i * n + j] = {S[(size_t)i][(size_t)j].real(), S[(size_t)i][(size_t)j].imag()};
            z_values[(size_t)i] = {a.Z[(size_t)p][(size_t)i].real(), a.Z[(size_t)p][(size_t)i].imag()};
        }
        // A value that is not finite is reported and still written. The message swaps the indices
        // because the matrix holds the driven port first, while S[a,b] names it last.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (!std::isfinite(s_values[(size_t)i * n + j].re) || !std::isfinite(s_values[(size_t)i * n + j].im)) {
                    char frequency[64];
                    ExtractUnits(frequency, std::fabs(gCircuit->OmegaList[harmonics[(size_t)i]]) / kTwoPi, "Hz", -1);
                    PrintErrorMessages(3, nullptr, "    HB analysis `%s': S[%d,%d] is not finite at %s.\n",
                                       hb->Name.c_str(), port_number(ports[(size_t)j]), port_number(ports[(size_t)i]),
                                       frequency);
                }
        // The plot needs its sweep value before the vector of this point is written.
        if (sweep.set_output_point)
            sweep.set_output_point(sweep.context, p);
        // Slots without data stay null. The filled ones point at vectors of this loop pass, which
        // must live until the write returns.
        void *slots[kSolutionSlotCount] = {};
        slots[2] = s_values.data();
        slots[24] = z_values.data();
        slots[41] = Pw.data();
        int written = out_write_solution_vector(slots, nullptr);
        if (written > 3) {
            PrintErrorMessages(written, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

} // namespace

// Uses E = D Z as the source voltage: the driven port gets 2V/E - 1, the others 2V/E scaled by
// sqrt(Ri/Rj). With Z = 50 and D = 0.02, E is 1 and the power 0.0004 * 50 / 2 = 0.01 W, or 10 dBm.
// V = 0.5 is then a match (S = 0), and V = 1 an open port (S = 1).
void ProcessLSSP_Data(int ports, const std::vector<std::vector<cplx>> &V, const std::vector<cplx> &D,
                      const std::vector<cplx> &Z, std::vector<std::vector<cplx>> *S, std::vector<double> *Pw)
{
    S->assign((size_t)ports, std::vector<cplx>((size_t)ports, 0.0));
    Pw->assign((size_t)ports, -1e300);
    for (int i = 0; i < ports; ++i) {
        const double R = Z[(size_t)i].real();
        const cplx d = D[(size_t)i];
        // A drive of zero keeps the -1e300 marker, so the logarithm never sees zero.
        const double power = std::norm(d) * R / 2.0;
        (*Pw)[(size_t)i] = power > 0 ? 10.0 * std::log10(power) + 30.0 : -1e300;
        const cplx e = d * Z[(size_t)i];
        for (int j = 0; j < ports; ++j) {
            // Smith's division: the larger part of E divides first.
            const cplx num = 2.0 * V[(size_t)i][(size_t)j];
            cplx q;
            // Dividing by the larger part keeps |r| at most 1 and avoids squaring E, which could
            // overflow. For 25 / (3 + 4i) the second branch has r = 0.75 and den = 6.25, giving 3
            // - 4i. If E is zero, r is 0/0 and the result is not a number.
            if (std::fabs(e.real()) >= std::fabs(e.imag())) {
                double r = e.imag() / e.real(), den = e.real() + e.imag() * r;
                q = {(num.real() + num.imag() * r) / den, (num.imag() - num.real() * r) / den};
            } else {
                double r = e.real() / e.imag(), den = e.real() * r + e.imag();
                q = {(num.real() * r + num.imag()) / den, (num.imag() * r - num.real()) / den};
            }
            (*S)[(size_t)i][(size_t)j] = j == i ? q - 1.0 : q * std::sqrt(R / Z[(size_t)j].real());
        }
    }
}

double P2dInterpolate(double x, int n, const double *xs, const double *ys)
{
    if (n < 1)
        return 0.0;
    // xs is not touched for a single point, so it may be null there.
    if (n == 1)
        return ys[0];
    // Finds the first knot above x. An x equal to a knot belongs to the interval that starts
    // there: with xs = {0, 1, 3}, x = 1 stops at i = 2 and returns ys[1].
    int i = 0;
    while (i < n && !(x < xs[i]))
        ++i;
    auto line = [&](int a, int b) {
        // Two knots at the same x would divide by zero; the first one's value is used instead.
        return xs[a] == xs[b] ? ys[a] : ys[a] + (ys[b] - ys[a]) * (x - xs[a]) / (xs[b] - xs[a]);
    };
    if (i == 0)
        return line(0, 1);
    // If the last two knots coincide, the last value is held; `line` alone would return the one
    // before it.
    if (i == n)
        return xs[n - 1] == xs[n - 2] ? ys[n - 1] : line(n - 2, n - 1);
    auto slope = [&](int a, int b) { return xs[b] == xs[a] ? 0.0 : (ys[b] - ys[a]) / (xs[b] - xs[a]); };
    // Inner knots take the slope across both neighbours, the two end knots that of their only
    // interval.
    const double m0 = i == 1 ? slope(0, 1) : slope(i - 2, i);
    const double m1 = i == n - 1 ? slope(n - 2, n - 1) : slope(i - 1, i + 1);
    // The search left xs[i - 1] <= x < xs[i], so this interval has a width and t lies from 0 up to
    // but not including 1.
    const double t = (x - xs[i - 1]) / (xs[i] - xs[i - 1]), d = ys[i] - ys[i - 1];
    // Gives ys[i - 1] at t = 0 and ys[i] at t = 1 whatever the slopes are, so the curve meets
    // every knot. With xs = {0, 1, 2}, ys = {0, 1, 4} and x = 1.5: m0 = 2, m1 = 3, d = 3 and t =
    // 0.5 give 2.375.
    return ys[i - 1] + t * (m0 + t * (3 * d - 2 * m0 - m1 + t * (m0 + m1 - 2 * d)));
}

bool PerformLargeSignalSParamAnalysis(SpectralAnalysis *hb, const LargeSignalSweep &sweep)
{
    if (hb->NumFunds >= 2 && hb->PortFreqList.empty()) {
        PrintErrorMessages(5, nullptr,
                           "    Simulation `%s' has %d fundamental tones.  Large-signal\n"
                           "        S-parameters cannot be calculated when there is more than one\n"
                           "        fundamental tone unless LSSP_FreqAtPort[] is specified for each port.",
                           hb->Name.c_str(), hb->NumFunds);
        return false;
    }
    std::vector<InstKnot *> ports;
    std::vector<int> harmonics;
    if (!check_ports(hb, &ports) || !assign_harmonics(hb, ports, &harmonics))
        return false;
    // The first driven port is the lowest-numbered one with power; the others
    // follow in number order.
    std::vector<bool> powered(ports.size(), false);
    // The index of the first driven port, -1 until one with power is found. Its solution supplies
    // the drive levels of the ports without power, so the analysis cannot start without it.
    int first = -1;
    for (size_t k = 0; k < ports.size(); ++k) {
        powered[k] = PortHasPowerAtHarmonicIndex(ports[k], harmonics[k]);
        double hz = std::fabs(gCircuit->OmegaList[harmonics[k]]) / kTwoPi;
        if (powered[k])
            status_printf("Port %d has power at %g Hz\n", port_number(ports[k]), hz);
        else
            status_printf("Port %d has no power, spFreq at %g Hz\n", port_number(ports[k]), hz);
        if (powered[k] && first < 0)
            first = (int)k;
    }
    if (first < 0) {
        PrintErrorMessages(5, nullptr,
                           "    HB analysis `%s': no port has power at its frequency; large-signal\n"
                           "        S-parameters need at least one driven port.\n",
                           hb->Name.c_str());
        return false;
    }
    // For three ports with only the third powered this gives {2, 0, 1}.
    std::vector<int> order{first};
    for (int k = 0; k < (int)ports.size(); ++k)
        if (k != first)
            order.push_back(k);
    Arrays a;
    a.ports = (int)ports.size();
    a.points = std::max(sweep.points, 1);
    a.V.assign((size_t)a.points, std::vector<std::vector<cplx>>(ports.size(), std::vector<cplx>(ports.size(), 0.0)));
    a.D.assign((size_t)a.points, std::vector<cplx>(ports.size(), 0.0));
    a.Z.assign((size_t)a.points, std::vector<cplx>(ports.size(), 0.0));
    // Every port is a termination before the first drive; solve_port then changes one port at a
    // time and puts it back.
    set_all_ports(ports, harmonics, 1);
    bool ok = true;
    for (int position = 0; position < a.ports && ok; ++position)
        ok = solve_port(hb, sweep, ports, order, harmonics, powered, position, a);
    // Runs before the failure test, so the ports leave their S-parameter modes on both paths.
    set_all_ports(ports, {}, 0);
    if (!ok) {
        // Some failures, such as a sweep that left its range, have only given a warning. Level 8
        // is then raised so that the run counts as failed.
        if (gCircuit->ErrorLevel < 4)
            PrintErrorMessages(8, nullptr, nullptr);
        return false;
    }
    return write_results(hb, sweep, ports, harmonics, a);
}

bool FindP2dSparams(SpectralAnalysis *hb, const LargeSignalSweep &sweep, const std::vector<double> &powers,
                    std::vector<P2dPowerPoint> *points)
{
    std::vector<InstKnot *> ports;
    std::vector<int> harmonics;
    if (!check_ports(hb, &ports) || !assign_harmonics(hb, ports, &harmonics))
        return false;
    // The reverse drive takes its power from what the second port received, which is defined here
    // for exactly two ports.
    if (ports.size() != 2) {
        PrintErrorMessages(5, nullptr,
                           "    Circuit contains %d port%s.  P2D files can be created only\n"
                           "        for 2-port circuits.  Analysis `%s' cannot be performed.\n",
                           (int)ports.size(), ports.size() == 1 ? "" : "s", hb->Name.c_str());
        return false;
    }
    Arrays a;
    a.ports = 2;
    a.points = std::max((int)powers.size(), 1);
    a.V.assign((size_t)a.points, std::vector<std::vector<cplx>>(2, std::vector<cplx>(2, 0.0)));
    a.D.assign((size_t)a.points, std::vector<cplx>(2, 0.0));
    a.Z.assign((size_t)a.points, std::vector<cplx>(2, 0.0));
    // The order is fixed, port 1 and then port 2. No port is marked as powered, since the given
    // powers take precedence over that flag in solve_port.
    const std::vector<int> order{0, 1};
    const std::vector<bool> powered(2, false);
    set_all_ports(ports, harmonics, 1);
    bool ok = true;
    for (int position = 0; position < 2 && ok; ++position)
        ok = solve_port(hb, sweep, ports, order, harmonics, powered, position, a, &powers);
    set_all_ports(ports, {}, 0);
    if (!ok) {
        if (gCircuit->ErrorLevel < 4)
            PrintErrorMessages(8, nullptr, nullptr);
        return false;
    }
    // Cleared only after both drives succeeded, so a failure leaves the caller's list as it was.
    points->clear();
    for (int p = 0; p < a.points; ++p) {
        std::vector<std::vector<cplx>> S;
        std::vector<double> Pw;
        ProcessLSSP_Data(2, a.V[(size_t)p], a.D[(size_t)p], a.Z[(size_t)p], &S, &Pw);
        // The driven port is the first index, so S[0][1] is the wave at port 2 with port 1 driven,
        // usually written S21.
        points->push_back({Pw[0], Pw[1], S[0][0], S[0][1], S[1][0], S[1][1]});
    }
    return true;
}
