// Sensitivities of a nonlinear kind against a central difference of the
// whole solution. DC: the kind's parameter term solved against the Jacobian
// gives dx/dp. AC: the parameter term and the shift of the small-signal
// stamps along dx/dp (the operating-point term), solved against the AC
// matrix, give dv/dp, compared with the AC solutions of circuits re-solved at
// p ± dp.
#pragma once
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "device_fixture.h"

// Builds the circuit with the parameter at `value` and names the parameter.
using SensitivityBuild = std::function<FakeId(DeviceCircuit &c, double value)>;

struct SensitivitySolution {
    std::vector<double> x;
    std::vector<cplx> v;
};

inline std::vector<cplx> as_complex(const std::vector<double> &x) { return std::vector<cplx>(x.begin(), x.end()); }

// DC solution, operating points and the AC solution at omega.
inline SensitivitySolution solve_dc_and_ac(DeviceCircuit &c, double omega)
{
    SensitivitySolution s;
    EXPECT_GT(c.solve_dc(), 0);
    s.x = c.solution;
    c.data().DC_SolutionValid = 1;
    call_op_point();
    c.load_ac(omega);
    std::vector<cplx> b(c.ac_rhs.size());
    for (size_t k = 0; k < b.size(); ++k)
        b[k] = cplx(c.ac_rhs[k].re, c.ac_rhs[k].im);
    s.v = DeviceCircuit::solve(c.dense(), b);
    return s;
}

inline void expect_sensitivities(DeviceDescriptor *kind, int nodes, const SensitivityBuild &build, double value,
                                 double omega, const char *what)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    ip_pvalue one{};
    one.type = SYM_REAL;
    one.value.r = 1.0;
    std::vector<double> dxdp;
    std::vector<cplx> dvdp;
    {
        DeviceCircuit c(nodes);
        FakeId id = build(c, value);
        c.set_up();
        SensitivitySolution nominal = solve_dc_and_ac(c, omega);
        // DC: the parameter term against the Jacobian at the solution.
        c.load_dc();
        std::vector<std::vector<cplx>> jacobian = c.dense();
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        EXPECT_EQ(kind->analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 1, &one), 0) << what;
        for (cplx z : DeviceCircuit::solve(jacobian, as_complex(c.rhs)))
            dxdp.push_back(z.real());
        // AC: the parameter term and the operating-point term against the AC matrix.
        c.load_ac(omega);
        std::vector<std::vector<cplx>> admittance = c.dense();
        std::vector<ComplexPair> v(nominal.v.size());
        for (size_t k = 0; k < v.size(); ++k)
            v[k] = {nominal.v[k].real(), nominal.v[k].imag()};
        c.data().AC_Solution = v.data();
        c.data().SensitivityVector = dxdp.data();
        std::fill(c.ac_rhs.begin(), c.ac_rhs.end(), ComplexPair{0, 0});
        EXPECT_EQ(kind->analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&id), 0x8360, &one), 0) << what;
        for (ModelKnot *model = c.anchor(kind); model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                kind->analysisTable->dI_dOpPoint(instance, 0x8360);
        std::vector<cplx> b(c.ac_rhs.size());
        for (size_t k = 0; k < b.size(); ++k)
            b[k] = cplx(c.ac_rhs[k].re, c.ac_rhs[k].im);
        dvdp = DeviceCircuit::solve(admittance, b);
        c.data().AC_Solution = nullptr;
        c.data().SensitivityVector = nullptr;
    }
    const double step = 1e-4 * std::fabs(value);
    SensitivitySolution up, down;
    {
        DeviceCircuit c(nodes);
        build(c, value + step);
        c.set_up();
        up = solve_dc_and_ac(c, omega);
    }
    {
        DeviceCircuit c(nodes);
        build(c, value - step);
        c.set_up();
        down = solve_dc_and_ac(c, omega);
    }
    // The difference quotient carries the solutions' rounding divided by the
    // step: a parameter of small magnitude (a capacitance, a delay) has a
    // tiny step, and a node a source holds changes by rounding alone.
    auto rounding = [&](double x, double y) { return 1e-14 * std::max(std::fabs(x), std::fabs(y)) / step; };
    for (size_t k = 1; k < up.x.size(); ++k) {
        const double dc = (up.x[k] - down.x[k]) / (2 * step);
        EXPECT_NEAR(dxdp[k], dc, 1e-4 * std::fabs(dc) + 1e-9 + rounding(up.x[k], down.x[k]))
            << what << " DC unknown " << k;
        const cplx ac = (up.v[k] - down.v[k]) / (2 * step);
        EXPECT_NEAR(std::abs(dvdp[k] - ac), 0.0,
                    1e-4 * std::abs(ac) + 1e-9 + rounding(std::abs(up.v[k]), std::abs(down.v[k])))
            << what << " AC unknown " << k;
    }
    gDeviceServices = kept;
}
