// The numerical core of the transient engine on a hand-built context: the
// integration coefficients, the truncation-error estimators, the step and
// order rules, and the first steps of the breakpoint walk.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qcl/qcl.h"
#include "tran/tran.h"
#include "message_circuit.h"

namespace {

// A context with one charge state and its history tables, for the formulas
// that read nothing else.
struct FakeTran {
    Tran2Data tran{};
    std::vector<std::vector<double>> q = std::vector<std::vector<double>>(kTranHistory, std::vector<double>(1));
    double iq0 = 0, iq1 = 0;
    char kind = 'C';
    FakeTran()
    {
        tran2_data_initialize(&tran, "tran1");
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = q[k].data();
        tran.iq0 = &iq0;
        tran.iq1 = &iq1;
        tran.state_kind = &kind;
        tran.n_charge_states = 1;
        tran.v_reltol = tran.i_reltol = 1e-3;
        tran.v_abstol = 1e-6;
        tran.i_abstol = 1e-12;
    }
    ~FakeTran()
    {
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = tran.v[k] = nullptr;
        tran.iq0 = tran.iq1 = tran.dv0 = tran.dv1 = tran.v_capacitance = nullptr;
        tran.state_kind = nullptr;
        tran2_exit_run(0, &tran);
        qcl_free(tran.name);
    }
    // The history as the one voltage state instead (present and previous
    // rates dv0, dv1, and the capacitance the rate drives); no charge state.
    double dv0 = 0, dv1 = 0, capacitance = 0;
    void carry_as_voltage_state(double present_rate, double previous_rate, double C)
    {
        for (int k = 0; k < kTranHistory; ++k) {
            tran.v[k] = tran.q[k];
            tran.q[k] = nullptr;
        }
        dv0 = present_rate;
        dv1 = previous_rate;
        capacitance = C;
        tran.dv0 = &dv0;
        tran.dv1 = &dv1;
        tran.v_capacitance = &capacitance;
        tran.n_v_states = 1;
        tran.n_charge_states = 0;
        tran.iq0 = tran.iq1 = nullptr;
        tran.state_kind = nullptr;
    }
    // Steps back from the present point: h0 the step being taken, h1 the one
    // before, and so on.
    void steps(std::vector<double> h)
    {
        for (size_t k = 0; k < h.size(); ++k)
            tran.step_hist[k] = h[k];
        tran.step = h[0];
    }
    // q_k = f(-tau_k), tau_k the distance back to point k.
    template <class F> void history(F f)
    {
        double tau = 0;
        for (int k = 0; k < kTranHistory; ++k) {
            q[k][0] = f(-tau);
            tau += tran.step_hist[k];
        }
    }
};

// Gear (and backward Euler at order 1): the formula differentiates every
// polynomial of degree up to the order exactly, on uneven steps.
TEST(TranIntegration, GearIsExactOnPolynomialsOfItsOrder)
{
    for (int order = 1; order <= 6; ++order)
        for (int degree = 0; degree <= order; ++degree) {
            FakeTran f;
            f.tran.use_trapezoidal = 0;
            f.tran.order = order;
            f.steps({1e-9, 2e-9, 0.5e-9, 1.5e-9, 1e-9, 3e-9, 1e-9, 2e-9});
            ASSERT_EQ(compute_integration_coef(&f.tran), 0);
            // p(t) = (t/1e-9 + 1)^degree, whose derivative at t = 0 is degree/1e-9.
            f.history([&](double t) { return std::pow(t / 1e-9 + 1, degree); });
            f.tran.iteration = 2;
            double derivative = tran_integrate(&f.tran, 0, f.q[0][0], 1.0, nullptr);
            EXPECT_NEAR(derivative, degree / 1e-9, 1e-6 / 1e-9) << "order " << order << " degree " << degree;
        }
}

// Order 1 is backward Euler: c1 = 1/h, c2 = -1/h, and the companion
// conductance is c1 times the capacitance.
TEST(TranIntegration, BackwardEulerCoefficientsAndConductance)
{
    FakeTran f;
    f.tran.use_trapezoidal = 0;
    f.tran.order = 1;
    f.steps({2e-9, 1e-9});
    compute_integration_coef(&f.tran);
    EXPECT_DOUBLE_EQ(f.tran.coef[1], 1 / 2e-9);
    EXPECT_DOUBLE_EQ(f.tran.coef[2], -1 / 2e-9);
    f.q[1][0] = 1e-12;
    f.tran.iteration = 2;
    double geq = 0;
    // 3 pF charged from 1 pC to 4 pC over 2 ns: (4 - 1) pC / 2 ns.
    double i = tran_integrate(&f.tran, 0, 4e-12, 3e-12, &geq);
    EXPECT_DOUBLE_EQ(i, 3e-12 / 2e-9);
    EXPECT_DOUBLE_EQ(geq, 3e-12 / 2e-9);
}

// The trapezoidal rule blended by Mu: i = c1 (q0 - q1) - c2 i_prev with
// c1 = 1/(h(1 - Mu)), c2 = Mu/(1 - Mu); Mu 0.5 is the classic rule, exact on
// quadratics.
TEST(TranIntegration, TrapezoidalRuleWithMu)
{
    struct Case {
        double mu, c1, c2;
    } cases[] = {{0.5, 2 / 1e-9, 1.0}, {0.0, 1 / 1e-9, 0.0}, {0.25, 1 / (0.75e-9), 1.0 / 3.0}};
    for (const Case &c : cases) {
        FakeTran f;
        f.tran.order = 2;
        f.tran.Mu = c.mu;
        f.steps({1e-9, 1e-9});
        compute_integration_coef(&f.tran);
        EXPECT_NEAR(f.tran.coef[1], c.c1, 1e-6 * c.c1);
        EXPECT_NEAR(f.tran.coef[2], c.c2, 1e-12);
    }
    // q = t^2 (t in ns): q(-1) = 1, q(0) = 0; the previous derivative -2/ns and
    // the present one 0: (2/h)(0 - 1) - (-2/ns) = 0.
    FakeTran f;
    f.tran.order = 2;
    f.steps({1e-9, 1e-9});
    compute_integration_coef(&f.tran);
    f.q[1][0] = 1.0;
    f.iq1 = -2 / 1e-9;
    f.tran.iteration = 2;
    EXPECT_NEAR(tran_integrate(&f.tran, 0, 0.0, 1.0, nullptr), 0.0, 1e-3);
}

// The first iteration of the first point starts the history flat: the
// previous charge becomes the present one, so no current flows.
TEST(TranIntegration, FirstIterationStartsTheHistoryFlat)
{
    FakeTran f;
    f.tran.order = 1;
    f.tran.use_trapezoidal = 0;
    f.steps({1e-9, 1e-9});
    compute_integration_coef(&f.tran);
    f.q[1][0] = 5.0;
    f.tran.first_point = 1;
    f.tran.iteration = 1;
    EXPECT_EQ(tran_integrate(&f.tran, 0, 2.0, 1.0, nullptr), 0.0);
    EXPECT_EQ(f.q[1][0], 2.0);
}

// The loaders' trapezoidal case after the start, which a load with many
// states tests once: i = c1 (q - q_before) - c2 i_before. 1 pC to 4 pC over
// 1 ns at Mu 0.5 (c1 = 2/h, c2 = 1) after a previous 2 mA: 6 mA - 2 mA. Its
// numbers are the per-state service's to the bit, and its capacitance is
// kept as the general path keeps it. The start (the first iteration of the
// first point) and backward Euler take the general path.
TEST(TranIntegration, LoaderSteadyTrapezoidalIsThePerStateRule)
{
    auto context = [](FakeTran &f) {
        f.tran.order = 2;
        f.tran.Mu = 0.5;
        f.steps({1e-9, 1e-9});
        compute_integration_coef(&f.tran);
        f.q[1][0] = 1e-12;
        f.iq1 = 2e-3;
        f.tran.iteration = 2;
    };
    FakeTran f, g;
    context(f);
    context(g);
    const TranChargeLoader loader(&f.tran);
    ASSERT_TRUE(loader.steady_trapezoidal());
    double geq = 0, geq_service = 0;
    const double i = loader.integrate<true>(0, 4e-12, 3e-12, &geq);
    EXPECT_NEAR(i, 4e-3, 1e-15);
    EXPECT_EQ(f.q[0][0], 4e-12);
    EXPECT_EQ(f.iq0, i);
    const double by_service = tran_integrate(&g.tran, 0, 4e-12, 3e-12, &geq_service);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(i), std::bit_cast<std::uint64_t>(by_service));
    EXPECT_EQ(geq, geq_service);
    EXPECT_EQ(TranChargeLoader(&g.tran).derive(0, 4e-12), i);

    FakeTran r;
    context(r);
    r.carry_as_voltage_state(0, 0, 0);
    const TranChargeLoader rates = TranChargeLoader::rates(&r.tran);
    ASSERT_TRUE(rates.steady_trapezoidal());
    rates.derive<true>(0, 1.0, 2.5e-15);
    EXPECT_EQ(r.capacitance, 2.5e-15);

    FakeTran start, euler;
    context(start);
    start.tran.first_point = 1;
    start.tran.iteration = 1;
    EXPECT_FALSE(TranChargeLoader(&start.tran).steady_trapezoidal());
    context(euler);
    euler.tran.order = 1;
    EXPECT_FALSE(TranChargeLoader(&euler.tran).steady_trapezoidal());
}

// A voltage state whose rate drives a capacitance C (a gate capacitance
// carried as C(v) dv/dt) is estimated as the charge C v would be: the same
// step as a charge state q = C v with derivative C dv/dt, under every
// estimator and for backward Euler and the trapezoidal rule. Without a
// capacitance the state sets no limit.
TEST(TranIntegration, VoltageStateCountsAsTheChargeOfItsCapacitance)
{
    const double C = 3e-13, alpha = 2e24; // F, V/s^3
    auto voltage = [&](double t) { return 0.5 + 1e8 * (t + 4e-9) + alpha * std::pow(t + 4e-9, 3); };
    auto rate = [&](double t) { return 1e8 + 3 * alpha * std::pow(t + 4e-9, 2); };
    struct Method {
        int trapezoidal, order;
    };
    for (Method m : {Method{0, 1}, Method{1, 2}})
        for (int lte : {0, 1, 3}) {
            SCOPED_TRACE("trapezoidal " + std::to_string(m.trapezoidal) + " estimator " + std::to_string(lte));
            FakeTran charge, rates;
            for (FakeTran *f : {&charge, &rates}) {
                f->tran.use_trapezoidal = m.trapezoidal;
                f->tran.order = m.order;
                f->tran.lte_method = lte;
                f->steps({1e-9, 2e-9, 0.5e-9, 1e-9});
            }
            charge.history([&](double t) { return C * voltage(t); });
            charge.iq0 = C * rate(0);
            charge.iq1 = C * rate(-1e-9);
            rates.history(voltage);
            rates.carry_as_voltage_state(rate(0), rate(-1e-9), C);
            double by_charge = 1e20, by_rate = 1e20;
            terr(&by_charge, &charge.tran);
            terr(&by_rate, &rates.tran);
            ASSERT_LT(by_charge, 1e20);
            EXPECT_NEAR(by_rate, by_charge, 1e-9 * by_charge);
            if (m.trapezoidal && lte == 0) {
                // The default: trapezoidal order 2, a = 1/12, b = 1/6, the
                // factorial table's 6 at order 2, the third divided difference
                // of the cubic is alpha, and the larger root is taken 1.5 times.
                const double A = C * std::max(rate(0), rate(-1e-9)), Q = C * voltage(0), D = C * alpha;
                const double e = 1e-3 * A + 1e-12;
                const double expected =
                    1.5 * std::max(std::sqrt(e * 7.0 / (D * 6 / 6.0)), std::cbrt(1e-3 * Q * 7.0 / (D * 6 / 12.0)));
                EXPECT_NEAR(by_rate, expected, 1e-6 * expected);
            }
            rates.capacitance = 0;
            by_rate = 1e20;
            terr(&by_rate, &rates.tran);
            EXPECT_EQ(by_rate, 1e20);
            // The default estimator bounds even then: a state it skips
            // brings a larger step down to 1e200.
            if (lte == 0) {
                by_rate = 1e300;
                terr(&by_rate, &rates.tran);
                EXPECT_EQ(by_rate, 1e200);
            }
        }
    // The voltage-state loader keeps the capacitance its load gives.
    FakeTran f;
    f.carry_as_voltage_state(0, 0, 0);
    f.tran.order = 1;
    f.tran.iteration = 2;
    TranChargeLoader::rates(&f.tran).derive(0, 1.0, 2.5e-15);
    EXPECT_EQ(f.capacitance, 2.5e-15);
}

// The estimators on a charge that grows as a t^2 (t in seconds): the second
// divided difference that order 1 measures is a, whatever the steps.
TEST(TranIntegration, TruncationErrorEstimatorsAtOrderOne)
{
    const double a = 1e6; // C/s^2
    FakeTran f;
    f.tran.use_trapezoidal = 0;
    f.tran.order = 1;
    f.steps({1e-9, 3e-9, 2e-9});
    f.history([&](double t) { return a * (t + 1e-8) * (t + 1e-8); });
    f.iq0 = 2 * a * 1e-8;
    f.iq1 = 2 * a * (1e-8 - 1e-9);
    const double D = a, A = f.iq0, Q = f.q[0][0], h = 1e-9, tol = 7.0, r = 1e-3;
    double step = 1e20;
    f.tran.lte_method = 0;
    terr(&step, &f.tran);
    // Step by the derivative: e·TruncTol/(D·(1/2)·2); by the charge:
    // (r·Q·TruncTol/(D·(1/2)·2))^(1/2); the factorial table holds 2 at order 1.
    double e = r * A + 1e-12;
    double expected = std::max(e * tol / (D * 0.5 * 2), std::sqrt(r * Q * tol / (D * 0.5 * 2)));
    EXPECT_NEAR(step, expected, 1e-9 * expected);

    step = 1e20;
    f.tran.lte_method = 1;
    terr(&step, &f.tran);
    // (TruncTol·v_reltol·A / max(a1·D·2^2, 1e-12))^(1/2), a1 = 1/2.
    expected = std::sqrt(tol * r * A / (0.5 * D * 4));
    EXPECT_NEAR(step, expected, 1e-9 * expected);

    step = 1e20;
    f.tran.lte_method = 3;
    terr(&step, &f.tran);
    double den = 0.5 * D;
    expected = std::max((A * r + 1e-12) * tol / den, (Q * r / h) * tol / den);
    EXPECT_NEAR(step, expected, 1e-9 * expected);

    // A flux state measures with the voltage tolerances.
    f.kind = 'L';
    step = 1e20;
    f.tran.lte_method = 0;
    terr(&step, &f.tran);
    e = r * A + 1e-6;
    expected = std::max(e * tol / (D * 0.5 * 2), std::sqrt(r * Q * tol / (D * 0.5 * 2)));
    EXPECT_NEAR(step, expected, 1e-9 * expected);
}

// At every order k the estimate takes the (k+1)-th divided difference over
// the k + 2 latest points on the uneven step history: for a charge that is a
// polynomial of degree k + 1 it is the leading coefficient, and a term of
// degree k + 2 adds to it the sum of the k + 2 point times (the divided
// difference of t^(k+2)). The first estimator shows the difference D
// through its step (TruncTol·v_reltol·A / (a_k·D·2^(k+1)))^(1/(k+1)).
TEST(TranIntegration, EstimateTakesTheDividedDifferenceOfItsOrder)
{
    const double a_k[7] = {0, 0.5, 2.0 / 9.0, 3.0 / 22.0, 12.0 / 125.0, 10.0 / 137.0, 20.0 / 343.0};
    const std::vector<double> h = {1e-9, 2e-9, 0.5e-9, 1.5e-9, 1e-9, 3e-9, 1e-9, 2e-9};
    for (int order = 1; order <= 6; ++order)
        for (double next_degree : {0.0, 1.0}) {
            FakeTran f;
            f.tran.use_trapezoidal = 0;
            f.tran.order = order;
            f.tran.lte_method = 1;
            f.steps(h);
            // In units of 1 ns and 1 pC: u^(k+1) + u^k, plus `next_degree` times u^(k+2).
            f.history([&](double t) {
                double u = t / 1e-9;
                return 1e-12 * (std::pow(u, order + 1) + std::pow(u, order) + next_degree * std::pow(u, order + 2));
            });
            // The sum of the point times in ns: 0, -tau_1, ..., -tau_(k+1).
            double times = 0, back = 0;
            for (int k = 0; k <= order + 1; ++k) {
                times -= back;
                back += h[k] / 1e-9;
            }
            const double D = 1e-12 * (1 + next_degree * times) / std::pow(1e-9, order + 1);
            f.iq0 = f.iq1 = 1e-3;
            double step = 1e20;
            terr(&step, &f.tran);
            double expected = std::pow(7.0 * 1e-3 * 1e-3 / (a_k[order] * std::fabs(D) * std::pow(2.0, order + 1)),
                                       1.0 / (order + 1));
            EXPECT_NEAR(step, expected, 1e-6 * expected) << "order " << order << " next degree " << next_degree;
        }
}

// A charge that is a straight line has no second difference: the default
// estimator sets no limit, the other stops at its error floor of 1e-12.
TEST(TranIntegration, LinearChargeSetsNoLimit)
{
    FakeTran f;
    f.tran.use_trapezoidal = 0;
    f.tran.order = 1;
    f.steps({1e-9, 1e-9, 1e-9});
    f.history([](double t) { return 1e-12 + 1e-3 * t; });
    f.iq0 = f.iq1 = 1e-3;
    double step = 1e20;
    terr(&step, &f.tran);
    EXPECT_EQ(step, 1e20);
    // Setting no limit is a bound of 1e200 on a larger step.
    step = 1e300;
    terr(&step, &f.tran);
    EXPECT_EQ(step, 1e200);
    step = 1e20;
    f.tran.lte_method = 1;
    terr(&step, &f.tran);
    double floor_step = std::sqrt(7.0 * 1e-3 * 1e-3 / 1e-12);
    EXPECT_NEAR(step, floor_step, 1e-9 * floor_step);
}

// The three step controls: fixed steps take MaxTimeStep; the iteration count
// doubles the step after at most 5 iterations and keeps it after 6; the
// truncation error never proposes more than three times the step.
TEST(TranIntegration, NextStepProposals)
{
    FakeTran f;
    f.tran.MaxTimeStep = 1e-8;
    f.steps({1e-9, 1e-9, 1e-9});
    f.tran.TimeStepControl = 0;
    double step = 0;
    trunc_step(&step, 0, &f.tran);
    EXPECT_EQ(step, 1e-8);

    f.tran.TimeStepControl = 1;
    struct {
        int iterations;
        double expected;
    } counts[] = {{5, 2e-9}, {6, 1e-9}, {1, 2e-9}};
    for (auto c : counts) {
        f.tran.iteration = c.iterations;
        trunc_step(&step, 0, &f.tran);
        EXPECT_EQ(step, c.expected) << c.iterations;
    }

    // A quiet circuit (no charge) proposes 3h, capped by MaxTimeStep, and 2h
    // after a small step that took more than 3 iterations.
    f.tran.TimeStepControl = 2;
    f.tran.order = 1;
    f.tran.iteration = 4;
    f.history([](double) { return 0.0; });
    trunc_step(&step, 0, &f.tran);
    EXPECT_DOUBLE_EQ(step, 3e-9);
    trunc_step(&step, 1, &f.tran);
    EXPECT_DOUBLE_EQ(step, 2e-9);
    f.tran.MaxTimeStep = 2.5e-9;
    trunc_step(&step, 0, &f.tran);
    EXPECT_EQ(step, 2.5e-9);
}

// Trapezoidal runs go to order 2 after the first point; Gear returns to
// order 2 right after a reset, and fixed steps raise the order one per point.
TEST(TranIntegration, OrderChoice)
{
    FakeTran f;
    f.tran.TimeStepControl = 2;
    f.tran.max_order = 2;
    f.tran.MaxTimeStep = 1e-8;
    f.steps({1e-9, 1e-9, 1e-9});
    f.tran.order = 1;
    int changed = 0;
    double step = 1e-9;
    determine_integration_order(&step, 0, &f.tran, &changed);
    EXPECT_EQ(f.tran.order, 2);

    // Backward Euler (Mu 0) stays at order 1.
    f.tran.order = 1;
    f.tran.Mu = 0;
    determine_integration_order(&step, 0, &f.tran, &changed);
    EXPECT_EQ(f.tran.order, 1);

    f.tran.use_trapezoidal = 0;
    f.tran.max_order = 6;
    f.tran.order = 3;
    reset_integration_order_to_one(&f.tran);
    EXPECT_EQ(f.tran.prev_order, 3);
    // No charge: no order proposes more than the present step allows.
    f.history([](double) { return 0.0; });
    determine_integration_order(&step, 0, &f.tran, &changed);
    EXPECT_EQ(f.tran.order, 2);
    EXPECT_EQ(f.tran.prev_order, 0);

    FakeTran fixed;
    fixed.tran.TimeStepControl = 0;
    fixed.tran.use_trapezoidal = 0;
    fixed.tran.max_order = 3;
    fixed.tran.order = 1;
    fixed.tran.accepted_points = 2;
    std::vector<int> orders;
    for (int k = 0; k < 4; ++k) {
        changed = 0;
        determine_integration_order(&step, 0, &fixed.tran, &changed);
        orders.push_back(fixed.tran.order * 10 + changed);
    }
    EXPECT_EQ(orders, (std::vector<int>{21, 31, 30, 30}));
}

// The first step: 0.1 × min(0.1 × MaxTimeStep, StopTime/2) under step control
// (a MaxTimeStep beyond StopTime is first cut to it), MaxTimeStep with fixed
// steps; the walk lands exactly on the next breakpoint.
TEST(TranIntegration, FirstStepAndLandingOnABreakpoint)
{
    struct Case {
        int control;
        double stop, max_step, first;
    } cases[] = {{2, 1e-6, 1e-8, 1e-10}, {2, 1e-6, 4e-7, 4e-9}, {2, 1e-6, 1e-5, 1e-8}, {0, 1e-6, 1e-8, 1e-8}};
    for (const Case &c : cases) {
        FakeTran f;
        f.tran.TimeStepControl = c.control;
        f.tran.StopTime = f.tran.stop_time = f.tran.time_bound = c.stop;
        f.tran.MaxTimeStep = c.max_step;
        f.tran.max_step_given = 1;
        f.tran.brkpts = BrkptTable_open(0, c.max_step, c.stop);
        ASSERT_EQ(init_tr_variables(&f.tran), 1);
        int index = 0, approaching = 1, at = 0;
        double saved = 0;
        check_brkpt(&f.tran, &index, &approaching, &at, &saved, 1e-20);
        EXPECT_NEAR(f.tran.step, c.first, 1e-9 * c.first);
        EXPECT_EQ(f.tran.step_hist[0], f.tran.step);
        EXPECT_EQ(index, 1);
        BrkptTable_close(f.tran.brkpts);
        f.tran.brkpts = nullptr;
    }

    // 0.2 ns short of a corner at 1 ns with a 0.5 ns step: the step becomes
    // exactly the distance; on arrival the order drops to 1 and the next step
    // is a tenth of min(step, half the way to the next point, MaxTimeStep).
    FakeTran f;
    f.tran.TimeStepControl = 2;
    f.tran.StopTime = 1e-8;
    f.tran.MaxTimeStep = 1e-9;
    f.tran.brkpts = BrkptTable_open(0, 1e-9, 1e-8);
    double corner = 1e-9;
    BrkptTable_insert_points(1, &corner, f.tran.brkpts);
    f.tran.time = 0.8e-9;
    f.tran.step = 0.5e-9;
    f.tran.order = 2;
    int index = 1, approaching = 0, at = 0;
    double saved = 0;
    check_brkpt(&f.tran, &index, &approaching, &at, &saved, 1e-20);
    EXPECT_EQ(approaching, 1);
    EXPECT_EQ(f.tran.step, 1e-9 - 0.8e-9);
    f.tran.time = 1e-9;
    check_brkpt(&f.tran, &index, &approaching, &at, &saved, 1e-20);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(f.tran.order, 1);
    EXPECT_NEAR(f.tran.step, 0.1 * (1e-9 - 0.8e-9), 1e-24);
    BrkptTable_close(f.tran.brkpts);
    f.tran.brkpts = nullptr;
}

// StartTime gets a point of its own: a step that would pass it is cut.
TEST(TranIntegration, StepLandsOnStartTime)
{
    FakeTran f;
    f.tran.TimeStepControl = 2;
    f.tran.StartTime = 5e-9;
    f.tran.time = 4.7e-9;
    f.tran.step = 1e-9;
    int approaching = 1;
    checkOutputPoint(&approaching, &f.tran);
    EXPECT_NEAR(f.tran.step, 0.3e-9, 1e-22);
    EXPECT_EQ(approaching, 0);
}

} // namespace

namespace {

// Many charge states at once: terr over all of them must give exactly the
// smallest of the steps each state gives on its own, whatever order the
// states come in (the search skips states that cannot lower the step). The
// states' divided differences are formed two by two, a block's odd state
// alone: an odd count has both kinds in one call, and a state on its own
// takes the single path.
TEST(TranIntegration, StepOverManyStatesIsTheSmallestOfEachStatesStep)
{
    const int count = 3001;
    const std::vector<double> h = {1e-9, 2e-9, 0.5e-9, 1.5e-9, 1e-9, 3e-9, 1e-9, 2e-9};
    std::vector<std::vector<double>> q(kTranHistory, std::vector<double>(count));
    std::vector<double> iq0(count), iq1(count);
    std::vector<char> kind(count, 'C');
    // A fixed congruential sequence: charges from 1e-18 to 1e-9 C on smooth
    // and rough histories, every tenth state without a derivative (no limit),
    // every seventh a flux.
    unsigned seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xffffff) / double(0x1000000);
    };
    for (int s = 0; s < count; ++s) {
        double scale = std::pow(10.0, -18 + 9 * next()), rate = 1e8 * (0.1 + next()), rough = next() < 0.3 ? next() : 0;
        double tau = 0;
        for (int k = 0; k < kTranHistory; ++k) {
            q[k][s] = scale * (1 + std::sin(rate * tau) + rough * next());
            tau += h[k];
        }
        iq0[s] = s % 10 == 0 ? 0 : scale * rate * (next() - 0.5);
        iq1[s] = s % 10 == 0 ? 0 : scale * rate * (next() - 0.5);
        kind[s] = s % 7 == 0 ? 'L' : 'C';
    }
    struct Method {
        int trapezoidal, order;
    };
    for (Method m : {Method{0, 1}, Method{0, 2}, Method{0, 3}, Method{0, 4}, Method{0, 5}, Method{0, 6},
                     Method{1, 2}}) {
        Tran2Data tran{};
        tran2_data_initialize(&tran, "tran1");
        tran.use_trapezoidal = m.trapezoidal;
        tran.order = m.order;
        for (size_t k = 0; k < h.size(); ++k)
            tran.step_hist[k] = h[k];
        tran.step = h[0];
        tran.v_reltol = tran.i_reltol = 1e-3;
        tran.v_abstol = 1e-6;
        tran.i_abstol = 1e-12;
        tran.lte_method = 0;
        auto view = [&](int first, int states) {
            for (int k = 0; k < kTranHistory; ++k)
                tran.q[k] = q[k].data() + first;
            tran.iq0 = iq0.data() + first;
            tran.iq1 = iq1.data() + first;
            tran.state_kind = kind.data() + first;
            tran.n_charge_states = states;
        };
        double smallest = 1e20;
        for (int s = 0; s < count; ++s) {
            view(s, 1);
            double alone = 1e20;
            terr(&alone, &tran);
            smallest = std::min(smallest, alone);
        }
        view(0, count);
        double together = 1e20;
        terr(&together, &tran);
        EXPECT_EQ(together, smallest) << "trapezoidal " << m.trapezoidal << " order " << m.order;
        EXPECT_LT(together, 1e20);
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = nullptr;
        tran.iq0 = tran.iq1 = nullptr;
        tran.state_kind = nullptr;
        tran.n_charge_states = 0;
        tran2_exit_run(0, &tran);
        qcl_free(tran.name);
    }
}

} // namespace

// Ideal lines halve the step to their shortest delay before the run starts;
// when that step makes the run longer than it may write (a 1e-15 s line over
// 1e6 s: 2e21 points) the run is refused there, naming the step, instead of
// starting a loop that can never reach StopTime; a 0.1 s line over 1e6 s
// (2e7 points) runs.
TEST(TranIntegration, LineDelayThatMakesTheRunUncountableIsRefused)
{
    MessageCircuit messages;
    messages.open();
    struct Case {
        double delay;
        int accepted;
    } cases[] = {{1e-15, 0}, {1e-1, 1}};
    for (const Case &c : cases) {
        FakeTran f;
        f.tran.TimeStepControl = 2;
        f.tran.StopTime = f.tran.stop_time = f.tran.time_bound = 1e6;
        f.tran.MaxTimeStep = 1;
        f.tran.max_step_given = 1;
        f.tran.LimitStepForTL = 1;
        f.tran.ShortTL_Delay = 1e-20;
        LineRecord *line = tran_add_line(&f.tran);
        ASSERT_NE(line, nullptr);
        line->delay = c.delay;
        ::testing::internal::CaptureStdout();
        int result = determine_MaxStep(&f.tran);
        FlushWarningMessages();
        std::fflush(stdout);
        std::string text = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.accepted) << text;
        EXPECT_EQ(f.tran.MaxTimeStep, c.delay / 2);
        EXPECT_EQ(text.find("MaxTimeStep = 5e-16 is too small for StopTime = 1e+06") != std::string::npos,
                  !c.accepted)
            << text;
        free_lines(&f.tran);
    }
    messages.close();
}
