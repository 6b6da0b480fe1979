// What a DC Newton iteration does with its solve besides the devices: the
// update's bound on the solution, and the Gmin conductances' stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../analyses/test_circuit.h"

namespace {

using test_circuit::Element;
using DcUpdate = test_circuit::CircuitFixture;

// n nodes, each tied to ground by g = 1e-10 S, and a current i into node j:
// the circuit is linear, so the first solve gives v_j = i / g and 0 at every
// other node. A node past 1e15 V in magnitude ends the run with no
// convergence (8); below it the second load confirms the solution. The
// node sits at every place of the update's walk (first, last, with and
// without a partner in a pair of entries) for an odd and an even count.
TEST_F(DcUpdate, SolutionPastTheBoundEndsTheRunWhereverItSits)
{
    const double g = 1e-10;
    struct Drive {
        double current, voltage;
        bool ends;
    };
    // 1e6 A gives 1e16 V (past the bound, either sign); 1e4 A gives 1e14 V.
    const Drive drives[] = {{1e6, 1e16, true}, {-1e6, -1e16, true}, {1e4, 1e14, false}};
    for (int n : {1, 2, 5, 6})
        for (int j = 1; j <= n; ++j)
            for (const Drive &drive : drives) {
                SCOPED_TRACE("n " + std::to_string(n) + ", node " + std::to_string(j) + ", " +
                             std::to_string(drive.current) + " A");
                std::vector<Element> elements;
                for (int k = 1; k <= n; ++k)
                    elements.push_back({Element::Conductance, k, 0, 0, g});
                // The current source's value flows from a through it into b.
                elements.push_back({Element::CurrentSource, 0, j, 0, drive.current});
                circuit(n, 0, elements);
                dcClearSolution();
                int iterations = 0;
                int code = newton_iteration(50, 0, 0.0, &iterations);
                if (drive.ends) {
                    EXPECT_EQ(code, 8);
                } else {
                    EXPECT_LT(code, 4);
                    EXPECT_EQ(iterations, 2);
                }
                test_circuit::expect_relative(x(j), drive.voltage);
                for (int k = 1; k <= n; ++k) {
                    if (k != j) {
                        EXPECT_EQ(x(k), 0.0) << "node " << k;
                    }
                }
                dcFreeVectors(&data);
                if (data.Matrix)
                    spDestroy(data.Matrix);
                data.Matrix = nullptr;
            }
}

// dcLoadGmin ties every node to its backup value through gmin (to ground
// under Rshunt stepping): the right-hand side of node i takes
// gmin (backup_i - x_i), or -gmin x_i, its magnitude goes into the sums,
// and a load of the matrix adds gmin to each node's diagonal. With
// gmin = 1/8 S, x = (1, -2, 0.5) and backup = (0.5, 0, 2) every product is
// exact: (-1/16, 1/4, 3/16), or (-1/8, 1/4, -1/16).
TEST_F(DcUpdate, GminPullsEachNodeTowardsItsBackupOrGround)
{
    const double gmin = 0.125;
    const double solution[] = {0, 1, -2, 0.5}, backup[] = {0, 0.5, 0, 2};
    struct Case {
        int rshunt, load_matrix;
        double rhs[4];
    };
    const Case cases[] = {{0, 1, {0, -1.0 / 16, 0.25, 3.0 / 16}},
                          {0, 0, {0, -1.0 / 16, 0.25, 3.0 / 16}},
                          {1, 1, {0, -0.125, 0.25, -1.0 / 16}}};
    for (const Case &c : cases) {
        SCOPED_TRACE("Rshunt " + std::to_string(c.rshunt) + ", matrix " + std::to_string(c.load_matrix));
        circuit(3, 0, {});
        data.RshuntStepping = c.rshunt;
        DcCircuitState *state = dc_state();
        for (int i = 1; i <= 3; ++i) {
            data.Solution[i] = solution[i];
            state->backup[i] = backup[i];
            state->rhs[i] = state->abs_sum[i] = 7.0; // overwritten, not added to
        }
        spClear(data.Matrix);
        dcLoadGmin(gmin, c.load_matrix);
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(state->rhs[i], c.rhs[i]) << "node " << i;
            EXPECT_EQ(state->abs_sum[i], std::fabs(c.rhs[i])) << "node " << i;
            EXPECT_EQ(spGetElement(data.Matrix, i, i)->Real, c.load_matrix ? gmin : 0.0) << "node " << i;
        }
        data.RshuntStepping = 0;
        dcFreeVectors(&data);
        spDestroy(data.Matrix);
        data.Matrix = nullptr;
    }
}

// Under the slot mode the Gmin conductances go where the templates put
// their load: a conductance template on the same diagonals keeps all its
// positions in the compiled values (Mixed 0: none left to its element) and
// the factorisations take the sum of both from there. g = 1/4 S between
// nodes 1 and 2 and gmin = 1/8 S on each diagonal: [[3/8, -1/4], [-1/4, 3/8]]
// (determinant 5/64) solves (1, 0) as x = (24/5, 16/5).
TEST_F(DcUpdate, GminLoadsIntoTheSlotsOfTheTemplatesOnItsDiagonal)
{
    circuit(2, 0, {});
    SparseMatrix *matrix = data.Matrix;
    ElementTemplate conductance{};
    ASSERT_EQ(spGetAdmittance(matrix, 1, 2, &conductance), spOKAY);
    SpLoadsFollowClears promise(matrix);
    const long taken = matrix->SlotLoadsTaken;
    for (int load = 0; load < 3; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        spClear(matrix);
        dcLoadGmin(0.125, 1);
        spLoadTemplate(conductance, 0.25);
        double rhs[] = {0, 1, 0}, solution[] = {0, 0, 0};
        ASSERT_EQ(load == 0 ? spOrderAndFactor(matrix, rhs, 0.0, 0.0, 1) : spFactor(matrix, rhs), spOKAY);
        spSolve(matrix, rhs, solution);
        test_circuit::expect_relative(solution[1], 24.0 / 5, 1e-14);
        test_circuit::expect_relative(solution[2], 16.0 / 5, 1e-14);
    }
    EXPECT_EQ(matrix->Slots.Active, 1);
    EXPECT_EQ(conductance.Mixed, 0);
    EXPECT_GT(matrix->SlotLoadsTaken, taken);
}

} // namespace
