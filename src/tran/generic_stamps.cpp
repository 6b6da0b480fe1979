// Transient stamps of the elementary branches that user-defined and compiled
// models describe themselves with: resistors, capacitors, inductors, mutual
// couplings and ideal delay lines between local terminals, branches and
// internal nodes. Each adds its currents to the right-hand side and, while
// the matrix is loaded, its derivatives to the instance's element table.
#include <cmath>
#include <cstdlib>

#include "sparse/sparse.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

// Resistances below this are stamped at its conductance.
constexpr double kSmallestResistance = 8.9e-15;
// The conductance that ties the two port returns of a transparent line.
constexpr double kTie = 1e6;

int unknown(const GenericStampInstance *instance, int k) { return k < 0 ? 0 : instance->node_map[k]; }

double value(const GenericStampInstance *instance, const Tran2Data *tran, int k)
{
    const int u = unknown(instance, k);
    return u > 0 ? tran->x[u] : 0.0;
}

// The right-hand side of local index k loses `amount`, its magnitude joins
// the scale; ground takes nothing.
void subtract(const GenericStampInstance *instance, Tran2Data *tran, int k, double amount)
{
    const int u = unknown(instance, k);
    if (u <= 0)
        return;
    tran->rhs[u] -= amount;
    tran->abs_rhs[u] += std::fabs(amount);
}

// A current i from a to b.
void current(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, double i)
{
    subtract(instance, tran, a, i);
    subtract(instance, tran, b, -i);
}

// +g on the diagonal of a and b, -g between them.
void conductance(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, double g)
{
    utran2_stuff_matrix(instance, tran, a, a, g);
    utran2_stuff_matrix(instance, tran, b, b, g);
    utran2_stuff_matrix(instance, tran, a, b, -g);
    utran2_stuff_matrix(instance, tran, b, a, -g);
}

// The incidence of branch j flowing from a to b: +1 at (a, j) and (j, a),
// -1 at (b, j) and (j, b).
void incidence(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, int j)
{
    utran2_stuff_matrix(instance, tran, a, j, 1.0);
    utran2_stuff_matrix(instance, tran, j, a, 1.0);
    utran2_stuff_matrix(instance, tran, b, j, -1.0);
    utran2_stuff_matrix(instance, tran, j, b, -1.0);
}

} // namespace

void utran2_stuff_matrix(const GenericStampInstance *instance, Tran2Data *tran, int row, int column, double value)
{
    if (row < 0 || column < 0 || !tran->load_matrix)
        return;
    if (instance->templates) {
        spLoadTemplate(instance->templates[row * instance->local_count + column], value);
        return;
    }
    if (double *element = instance->elements[row * instance->local_count + column])
        *element += value;
}

void utran2_generic_resistor(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, double R)
{
    const double G = R > kSmallestResistance ? 1.0 / R : 1.0 / kSmallestResistance;
    current(instance, tran, a, b, (value(instance, tran, a) - value(instance, tran, b)) * G);
    conductance(instance, tran, a, b, G);
}

void utran2_generic_capacitor(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, int state,
                              double C)
{
    // Open at time zero.
    if (tran->time == 0.0)
        return;
    double geq = 0.0;
    const double q = C * (value(instance, tran, a) - value(instance, tran, b));
    current(instance, tran, a, b, tran_integrate(tran, state, q, C, &geq));
    conductance(instance, tran, a, b, geq);
}

void utran2_generic_inductor(const GenericStampInstance *instance, Tran2Data *tran, int a, int b, int branch,
                             int state, double L)
{
    const double j = value(instance, tran, branch);
    double e = 0.0, req = 0.0;
    // A short at time zero.
    if (tran->time > 0.0)
        e = tran_integrate(tran, state, L * j, L, &req);
    current(instance, tran, a, b, j);
    const double across = value(instance, tran, a) - value(instance, tran, b);
    if (const int u = unknown(instance, branch); u > 0) {
        tran->rhs[u] -= across - e;
        tran->abs_rhs[u] += std::fabs(across);
    }
    incidence(instance, tran, a, b, branch);
    utran2_stuff_matrix(instance, tran, branch, branch, -req);
}

void utran2_generic_mutinductor(const GenericStampInstance *instance, Tran2Data *tran, int branch1, int branch2,
                                int state, double M)
{
    if (!(tran->time > 0.0))
        return;
    double geq = 0.0;
    const double e = tran_integrate(tran, state, M * value(instance, tran, branch2), M, &geq);
    subtract(instance, tran, branch1, -e);
    utran2_stuff_matrix(instance, tran, branch1, branch2, -geq);
}

void utran2_generic_tline(const GenericStampInstance *instance, Tran2Data *tran, const LineRecord *line)
{
    const int P1 = line->port1_pos, N1 = line->port1_neg, P2 = line->port2_pos, N2 = line->port2_neg;
    const int M1 = line->internal1, M2 = line->internal2, J1 = line->branch1, J2 = line->branch2;
    auto v = [&](int k) { return value(instance, tran, k); };
    // The loss as a series resistance w at each port, then the ideal line.
    const double w = line->Z0 * (1 - std::log(line->attenuation));
    const double G = w != 0.0 ? 1.0 / w : 0.0;
    const double C1 = (v(P1) - v(M1)) * G, C2 = (v(P2) - v(M2)) * G;
    subtract(instance, tran, P1, C1);
    subtract(instance, tran, M1, v(J1) - C1);
    subtract(instance, tran, N1, -v(J1));
    subtract(instance, tran, P2, C2);
    subtract(instance, tran, M2, v(J2) - C2);
    subtract(instance, tran, N2, -v(J2));
    const bool transparent = tran->time == 0.0 || line->delay == 0.0;
    if (!transparent) {
        subtract(instance, tran, J1, v(M1) - v(N1) - line->wave2_delayed);
        subtract(instance, tran, J2, v(M2) - v(N2) - line->wave1_delayed);
    } else {
        // Without delay the line passes each port's wave straight to the
        // other; the returns are tied together.
        current(instance, tran, N1, N2, kTie * (v(N1) - v(N2)));
        subtract(instance, tran, J1, v(M1) - v(N1) + v(N2) - v(P2) - line->Z0 * v(J2));
        subtract(instance, tran, J2, v(M2) - v(N2) + v(N1) - v(P1) - line->Z0 * v(J1));
    }
    conductance(instance, tran, P1, M1, G);
    conductance(instance, tran, P2, M2, G);
    incidence(instance, tran, M1, N1, J1);
    incidence(instance, tran, M2, N2, J2);
    if (tran->time == 0.0) {
        utran2_stuff_matrix(instance, tran, J1, P2, -1.0);
        utran2_stuff_matrix(instance, tran, J1, N2, 1.0);
        utran2_stuff_matrix(instance, tran, J1, J2, -line->Z0);
        utran2_stuff_matrix(instance, tran, J2, P1, -1.0);
        utran2_stuff_matrix(instance, tran, J2, N1, 1.0);
        utran2_stuff_matrix(instance, tran, J2, J1, -line->Z0);
        conductance(instance, tran, N1, N2, kTie);
    }
}

LineRecord *utran2_linehistory_add(Tran2Data *tran, int n)
{
    if (n < 1)
        return nullptr;
    LineRecord *first = nullptr;
    for (int k = 0; k < n; ++k) {
        LineRecord *line = tran_add_line(tran);
        if (!line)
            return nullptr;
        if (!first)
            first = line;
    }
    return first;
}
