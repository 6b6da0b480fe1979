// The real refactorisation on the compiled positions, load after load, on
// networks whose solutions are known in closed form.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/sparse.h"

namespace {

// A ring of n nodes (a conductance g between neighbours), each node tied to
// a hub by h and to ground by gg; a current i into the hub. By symmetry
// every ring node sits at one voltage v with no current along the ring:
// node k's equation h (vh - v) = gg v and the hub's i = n h (vh - v) give
// v = i / (n gg) and vh = i (h + gg) / (n h gg). Eliminating the ring fills
// in: the entries below the pivots take updates, which a stale value would
// spoil.
struct RingAndHub {
    int n, hub;
    SparseMatrix *matrix;
    std::vector<SparseElement *> diagonal, next, previous, to_hub, from_hub;

    explicit RingAndHub(int nodes)
        : n(nodes), hub(nodes + 1), diagonal(nodes + 2), next(nodes + 1), previous(nodes + 1), to_hub(nodes + 1),
          from_hub(nodes + 1)
    {
        int status = 0;
        matrix = spCreate(hub, 0, &status);
        for (int k = 1; k <= hub; k++)
            diagonal[k] = spGetElement(matrix, k, k);
        for (int k = 1; k <= n; k++) {
            int after = k % n + 1;
            next[k] = spGetElement(matrix, k, after);
            previous[k] = spGetElement(matrix, after, k);
            to_hub[k] = spGetElement(matrix, k, hub);
            from_hub[k] = spGetElement(matrix, hub, k);
        }
    }
    ~RingAndHub() { spDestroy(matrix); }

    void load(double g, double h, double gg)
    {
        spClear(matrix);
        for (int k = 1; k <= n; k++) {
            diagonal[k]->Real += 2 * g + h + gg;
            next[k]->Real -= g;
            previous[k]->Real -= g;
            to_hub[k]->Real -= h;
            from_hub[k]->Real -= h;
            diagonal[hub]->Real += h;
        }
    }

    std::vector<double> solve(double current)
    {
        std::vector<double> rhs(hub + 1, 0.0), x(hub + 1, 0.0);
        rhs[hub] = current;
        spSolve(matrix, rhs.data(), x.data());
        return x;
    }
};

// Ordered once, then loaded with other conductances and refactored in the
// kept order: each load's factors come from that load alone, whether the
// positions fit in one stretch of the copy into the factors or span several
// (rings of 3 to 300 nodes, so that columns end on every side of a
// stretch's end), and every solution is the closed form's to the rounding
// of the elimination.
TEST(RingRefactor, EveryLoadSolvesToItsClosedForm)
{
    struct Load {
        double g, h, gg, current;
    };
    const Load loads[] = {{3.0, 1.0, 0.5, 1.0}, {0.25, 2.0, 1e-2, -2.0}, {1e3, 1e-3, 1.0, 5e-3}, {1.0, 1.0, 1.0, 1.0}};
    for (int n = 3; n <= 300; n++) {
        SCOPED_TRACE(n);
        RingAndHub circuit(n);
        circuit.load(1.0, 1.0, 1.0);
        ASSERT_EQ(spOrderAndFactor(circuit.matrix, nullptr, 1e-3, 0, 1), spOKAY);
        for (const Load &load : loads) {
            SCOPED_TRACE(load.g);
            circuit.load(load.g, load.h, load.gg);
            ASSERT_EQ(spFactor(circuit.matrix), spOKAY);
            ASSERT_EQ(circuit.matrix->FactorsInElements, 0);
            std::vector<double> x = circuit.solve(load.current);
            double v = load.current / (n * load.gg), vh = load.current * (load.h + load.gg) / (n * load.h * load.gg);
            for (int k = 1; k <= n; k++)
                ASSERT_NEAR(x[k], v, 1e-9 * std::fabs(v)) << "node " << k;
            ASSERT_NEAR(x[circuit.hub], vh, 1e-9 * std::fabs(vh));
        }
    }
}

} // namespace
