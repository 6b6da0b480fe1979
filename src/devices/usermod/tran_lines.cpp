// The method of characteristics for ideal coupled lines.
#include "devices/usermod/tran_lines.h"

#include <algorithm>
#include <cmath>

#include "devices/device_support.h"
#include "utils/utils.h"

using namespace devices;

namespace {

// The present value of unknown `index` and its value `delay` earlier (ground
// is 0; an unknown without a history has only its present value).
double present_value(const Tran2Data *tran, int index) { return index > 0 ? tran->x[index] : 0.0; }
double delayed_value(const Tran2Data *tran, int index, double delay)
{
    if (index <= 0)
        return 0.0;
    const Waveform *history = tran->node_waves && index <= tran->size ? tran->node_waves[index] : nullptr;
    const double now = tran->x[index];
    return history ? waveform_get_delayed_value(delay, tran->time, now, history) : now;
}

// The ports of a line device as the equations see them.
struct LinePorts {
    const Tran2Data *tran;
    const TransientLineSet *line;
    int n, m;
    const int *nodes;
    bool differential;
    const int *branches;

    int far(int c) const { return line->variant ? n - 1 - c : m + c; }
    double transform(int k, int c) const { return line->transform[static_cast<size_t>(k) * m + c]; }
    double impedance(int k, int c) const { return line->admittance[static_cast<size_t>(k) * m + c]; }
    double voltage(int p) const
    {
        return differential ? present_value(tran, nodes[2 * p]) - present_value(tran, nodes[2 * p + 1])
                            : present_value(tran, nodes[p]);
    }
    double voltage_before(int p, double delay) const
    {
        return differential ? delayed_value(tran, nodes[2 * p], delay) - delayed_value(tran, nodes[2 * p + 1], delay)
                            : delayed_value(tran, nodes[p], delay);
    }
    double current(int p) const { return present_value(tran, branches[p]); }
    double current_before(int p, double delay) const { return delayed_value(tran, branches[p], delay); }

    // Mode k's combination sum over c of M(k, c) V(port c) + sign Z(k, c) I(port c)
    // over the ports `port(c)`, now or `delay` earlier.
    template <typename Port> double wave(int k, double sign, Port port) const
    {
        double sum = 0.0;
        for (int c = 0; c < m; ++c)
            sum += transform(k, c) * voltage(port(c)) + sign * impedance(k, c) * current(port(c));
        return sum;
    }
    template <typename Port> double wave_before(int k, double delay, Port port) const
    {
        double sum = 0.0;
        for (int c = 0; c < m; ++c)
            sum += transform(k, c) * voltage_before(port(c), delay) + impedance(k, c) * current_before(port(c), delay);
        return sum;
    }
};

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

void doTranLoadTLS_RHS(Tran2Data *tran, const TransientLineSet *line, int n, const int *nodes, int differential,
                       const int *branches)
{
    double *rhs = tran->rhs, *scale = tran->abs_rhs;
    LinePorts ports{tran, line, n, LineSetModes(n), nodes, differential != 0, branches};
    // The port currents flow from the terminals into the device.
    for (int p = 0; p < n; ++p) {
        const double I = ports.current(p);
        const int plus = differential ? nodes[2 * p] : nodes[p];
        const int minus = differential ? nodes[2 * p + 1] : 0;
        add_dc_current(rhs, scale, plus, minus, I);
    }
    if (n == 1) {
        const double tau = line->delays[0], Z = line->admittance[0], A = line->factors[0];
        const double incident = ports.voltage_before(0, tau) + Z * ports.current_before(0, tau);
        add_row(rhs, scale, branches[0], A * incident, ports.voltage(0) - Z * ports.current(0));
        return;
    }
    const auto near_port = [](int c) { return c; };
    const auto far_port = [&](int c) { return ports.far(c); };
    for (int k = 0; k < ports.m; ++k) {
        const double tau = line->delays[static_cast<size_t>(k)], A = line->factors[static_cast<size_t>(k)];
        add_row(rhs, scale, branches[k], A * ports.wave_before(k, tau, far_port), ports.wave(k, -1.0, near_port));
        add_row(rhs, scale, branches[ports.m + k], A * ports.wave_before(k, tau, near_port),
                ports.wave(k, -1.0, far_port));
    }
}

void TranLoadTLS(int load_matrix, Tran2Data *tran, const TransientLineSet *line, int n, const int *equations,
                 const ElementTemplate *elements)
{
    doTranLoadTLS_RHS(tran, line, n, equations, 0, equations + n);
    if (!load_matrix)
        return;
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
    const int m = LineSetModes(n);
    LinePorts ports{tran, line, n, m, equations, false, equations + n};
    for (int k = 0; k < m; ++k) {
        const double t =
            present_coupling(tran, line->factors[static_cast<size_t>(k)], line->delays[static_cast<size_t>(k)]);
        const int near_row = k, far_row = m + k;
        for (int c = 0; c < m; ++c) {
            const double M = ports.transform(k, c), Z = ports.impedance(k, c);
            const int far = ports.far(c);
            load_template(at_node(near_row, c), M);
            load_template(at_node(near_row, far), -t * M);
            load_template(at_branch(near_row, c), -Z);
            load_template(at_branch(near_row, far), -t * Z);
            load_template(at_node(far_row, far), M);
            load_template(at_node(far_row, c), -t * M);
            load_template(at_branch(far_row, far), -Z);
            load_template(at_branch(far_row, c), -t * Z);
        }
    }
}
