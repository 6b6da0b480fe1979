// The method of characteristics for ideal coupled lines.
#include "devices/usermod/tran_lines.h"

#include <algorithm>
#include <cmath>

#include "devices/device_support.h"
#include "utils/utils.h"

using namespace devices;

namespace {

// The present value of unknown `index` and its value `delay` earlier (ground
// is 0; an unknown without a history has only its present value). *fixed
// turns false when the delayed value reads the present one.
double present_value(const Tran2Data *tran, int index) { return index > 0 ? tran->x[index] : 0.0; }
double delayed_value(const Tran2Data *tran, int index, double delay, bool *fixed)
{
    if (index <= 0)
        return 0.0;
    const Waveform *history = tran->node_waves && index <= tran->size ? tran->node_waves[index] : nullptr;
    const double now = tran->x[index];
    double value;
    if (history && waveform_delayed_history_value(delay, tran->time, history, &value))
        return value;
    *fixed = false;
    return history ? waveform_get_delayed_value(delay, tran->time, now, history) : now;
}

// The ports of a line device as the equations see them. kPorts, when not 0,
// fixes the port count at compile time (the two-port line, the common case,
// whose one mode the loads then read without loops); else `count' holds it.
template <int kPorts> struct LinePorts {
    const Tran2Data *tran;
    const TransientLineSet *line;
    int count, modes;
    const int *nodes;
    bool differential;
    const int *branches;

    int n() const { return kPorts ? kPorts : count; }
    int m() const { return kPorts == 2 ? 1 : modes; }
    int far(int c) const { return line->variant ? n() - 1 - c : m() + c; }
    double transform(int k, int c) const { return line->transform[static_cast<size_t>(k) * m() + c]; }
    double impedance(int k, int c) const { return line->admittance[static_cast<size_t>(k) * m() + c]; }
    double voltage(int p) const
    {
        return differential ? present_value(tran, nodes[2 * p]) - present_value(tran, nodes[2 * p + 1])
                            : present_value(tran, nodes[p]);
    }
    double voltage_before(int p, double delay, bool *fixed) const
    {
        return differential ? delayed_value(tran, nodes[2 * p], delay, fixed) -
                                  delayed_value(tran, nodes[2 * p + 1], delay, fixed)
                            : delayed_value(tran, nodes[p], delay, fixed);
    }
    double current(int p) const { return present_value(tran, branches[p]); }
    double current_before(int p, double delay, bool *fixed) const
    {
        return delayed_value(tran, branches[p], delay, fixed);
    }

    // Mode k's combination sum over c of M(k, c) V(port c) + sign Z(k, c) I(port c)
    // over the ports `port(c)`, now or `delay` earlier.
    template <typename Port> double wave(int k, double sign, Port port) const
    {
        double sum = 0.0;
        for (int c = 0; c < m(); ++c)
            sum += transform(k, c) * voltage(port(c)) + sign * impedance(k, c) * current(port(c));
        return sum;
    }
    template <typename Port> double wave_before(int k, double delay, Port port, bool *fixed) const
    {
        double sum = 0.0;
        for (int c = 0; c < m(); ++c)
            sum += transform(k, c) * voltage_before(port(c), delay, fixed) +
                   impedance(k, c) * current_before(port(c), delay, fixed);
        return sum;
    }
};

// The delayed waves depend on the histories and the time alone while every
// delay spans the step since the last accepted point, so the loads of one
// point's iterations read them once: a new point clears the kept ones.
void start_arriving(const Tran2Data *tran, const TransientLineSet *line, size_t slots)
{
    if (line->arriving_attempt == tran->attempted_points && line->arriving_accepted == tran->accepted_points &&
        line->arriving_time == tran->time && line->arriving.size() == slots)
        return;
    line->arriving.resize(slots);
    line->arriving_kept.assign(slots, 0);
    line->arriving_attempt = tran->attempted_points;
    line->arriving_accepted = tran->accepted_points;
    line->arriving_time = tran->time;
}

// Arriving wave `slot`: the one kept for the point, or read(&fixed) afresh,
// kept when it read no present value.
template <typename Read> double arriving_wave(const TransientLineSet *line, size_t slot, Read read)
{
    if (line->arriving_kept[slot])
        return line->arriving[slot];
    bool fixed = true;
    const double wave = read(&fixed);
    if (fixed) {
        line->arriving[slot] = wave;
        line->arriving_kept[slot] = 1;
    }
    return wave;
}

// The weight of the present values in a delayed one: the full factor at time
// 0, the interpolated share when the delay is shorter than the step, else 0.
double present_coupling(const Tran2Data *tran, double factor, double delay)
{
    if (tran->time == 0.0)
        return factor;
    const double h = tran->step;
    return delay < h && h > 0.0 ? factor * (h - delay) / h : 0.0;
}

void add_row(double *rhs, double *scale, int row, double delayed, double present)
{
    rhs[row] += delayed - present;
    scale[row] += std::fabs(present);
}

// The delay breakpoint tables of a line device: a corner at a near end
// arrives at the far end one mode delay later and back again at the same
// delay, so mode k's delay goes into the tables of both its ends, ports k and
// m + k (a one-port's round trip into its one table).
int open_line_brkpts(Tran2Data *tran, const TransientLineSet *line, int n)
{
    if (!tran->keep_device_brkpts)
        return 0;
    const int m = LineSetModes(n);
    for (int p = 0; p < (n == 1 ? 1 : n); ++p) {
        DBrkptTable *table = tran_open_device_brkpts(tran);
        if (!table)
            return 9;
        const int k = p % m;
        const double delay = static_cast<size_t>(k) < line->delays.size() ? line->delays[static_cast<size_t>(k)] : 0.0;
        if (delay > 0.0 && !tran_data_insert_delays_for_TL(table, delay, tran))
            return 9;
    }
    return 0;
}

} // namespace

int TranOpenTLS(Tran2Data *tran, const TransientLineSet *line, int n, const int *equations)
{
    double longest = 0.0;
    for (double delay : line->delays)
        longest = std::max(longest, delay);
    for (int k = 0; k < 2 * n; ++k) {
        if (equations[k] <= 0)
            continue;
        Waveform *history = tran2_create_voltage_waveform(tran, equations[k]);
        if (!history) {
            raise_memory_error();
            return 9;
        }
        waveform_renew_nbound_tbound(1, longest, history);
    }
    if (longest > 0.0 && tran->MaxTimeStep > longest / 2)
        tran->MaxTimeStep = longest / 2;
    return open_line_brkpts(tran, line, n);
}

namespace {

template <int kPorts> void load_rhs(const LinePorts<kPorts> &ports)
{
    const Tran2Data *tran = ports.tran;
    const TransientLineSet *line = ports.line;
    const int n = ports.n(), *nodes = ports.nodes, *branches = ports.branches;
    const bool differential = ports.differential;
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    // The port currents flow from the terminals into the device.
    for (int p = 0; p < n; ++p) {
        const double I = ports.current(p);
        const int plus = differential ? nodes[2 * p] : nodes[p];
        const int minus = differential ? nodes[2 * p + 1] : 0;
        add_dc_current(rhs, scale, plus, minus, I);
    }
    if (n == 1) {
        const double tau = line->delays[0], Z = line->admittance[0], A = line->factors[0];
        start_arriving(tran, line, 1);
        const double incident = arriving_wave(line, 0, [&](bool *fixed) {
            return ports.voltage_before(0, tau, fixed) + Z * ports.current_before(0, tau, fixed);
        });
        add_row(rhs, scale, branches[0], A * incident, ports.voltage(0) - Z * ports.current(0));
        return;
    }
    const int m = ports.m();
    const auto near_port = [](int c) { return c; };
    const auto far_port = [&](int c) { return ports.far(c); };
    start_arriving(tran, line, 2 * static_cast<size_t>(m));
    for (int k = 0; k < m; ++k) {
        const double tau = line->delays[static_cast<size_t>(k)], A = line->factors[static_cast<size_t>(k)];
        const size_t slot = 2 * static_cast<size_t>(k);
        const double at_near =
            arriving_wave(line, slot, [&](bool *fixed) { return A * ports.wave_before(k, tau, far_port, fixed); });
        const double at_far = arriving_wave(line, slot + 1,
                                            [&](bool *fixed) { return A * ports.wave_before(k, tau, near_port, fixed); });
        add_row(rhs, scale, branches[k], at_near, ports.wave(k, -1.0, near_port));
        add_row(rhs, scale, branches[m + k], at_far, ports.wave(k, -1.0, far_port));
    }
}

template <int kPorts> void load_line_matrix(const LinePorts<kPorts> &ports, const ElementTemplate *elements)
{
    const Tran2Data *tran = ports.tran;
    const TransientLineSet *line = ports.line;
    const int n = ports.n();
    const size_t nn = static_cast<size_t>(n) * n;
    // (branch j, node i), (branch j, branch i) and (node i, branch i).
    const auto at_node = [&](int j, int i) -> const ElementTemplate & { return elements[j * n + i]; };
    const auto at_branch = [&](int j, int i) -> const ElementTemplate & { return elements[nn + j * n + i]; };
    for (int p = 0; p < n; ++p)
        load_template(elements[2 * nn + p], 1.0);
    if (n == 1) {
        const double Z = line->admittance[0];
        const double t = present_coupling(tran, line->factors[0], line->delays[0]);
        load_template(at_node(0, 0), 1.0 - t);
        load_template(at_branch(0, 0), -(1.0 + t) * Z);
        return;
    }
    const int m = ports.m();
    // The present values of the other end enter only through a delay shorter
    // than the step (or at time 0): past that their entries are zeros, which
    // a matrix entry never needs added (it starts at +0 and so never holds -0).
    for (int k = 0; k < m; ++k) {
        const double t =
            present_coupling(tran, line->factors[static_cast<size_t>(k)], line->delays[static_cast<size_t>(k)]);
        const bool coupled = t != 0.0;
        const int near_row = k, far_row = m + k;
        for (int c = 0; c < m; ++c) {
            const double M = ports.transform(k, c), Z = ports.impedance(k, c);
            const int far = ports.far(c);
            load_template(at_node(near_row, c), M);
            if (coupled)
                load_template(at_node(near_row, far), -t * M);
            load_template(at_branch(near_row, c), -Z);
            if (coupled)
                load_template(at_branch(near_row, far), -t * Z);
            load_template(at_node(far_row, far), M);
            if (coupled)
                load_template(at_node(far_row, c), -t * M);
            load_template(at_branch(far_row, far), -Z);
            if (coupled)
                load_template(at_branch(far_row, c), -t * Z);
        }
    }
}

} // namespace

void doTranLoadTLS_RHS(Tran2Data *tran, const TransientLineSet *line, int n, const int *nodes, int differential,
                       const int *branches)
{
    if (n == 2)
        load_rhs(LinePorts<2>{tran, line, 2, 1, nodes, differential != 0, branches});
    else
        load_rhs(LinePorts<0>{tran, line, n, LineSetModes(n), nodes, differential != 0, branches});
}

void TranLoadTLS(int load_matrix, Tran2Data *tran, const TransientLineSet *line, int n, const int *equations,
                 const ElementTemplate *elements)
{
    if (n == 2) {
        const LinePorts<2> ports{tran, line, 2, 1, equations, false, equations + 2};
        load_rhs(ports);
        if (load_matrix)
            load_line_matrix(ports, elements);
        return;
    }
    const LinePorts<0> ports{tran, line, n, LineSetModes(n), equations, false, equations + n};
    load_rhs(ports);
    if (load_matrix)
        load_line_matrix(ports, elements);
}
