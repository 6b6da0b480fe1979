// A MOSFET test bench: one instance with drain 1, gate 2, source grounded
// and bulk 3 in a hand-built circuit, loaded at given terminal voltages.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "device_fixture.h"
#include "devices/mos/mosfet.h"
#include "junction_sensitivity.h"

extern DeviceDescriptor gMOSFETDescriptor;
extern DeviceDescriptor gVoltageSourceDescriptor;
extern DeviceDescriptor gResistorDescriptor;

struct MosBench {
    DeviceCircuit c{3};
    ModelKnot *model = nullptr;
    InstKnot *mos = nullptr;

    explicit MosBench(std::vector<TestParam> params, std::vector<TestParam> instance = {})
    {
        model = c.add_model(&gMOSFETDescriptor, "mm", std::move(params));
        EXPECT_NE(model, nullptr) << c.error();
        EXPECT_EQ(c.error(), "");
        mos = c.add(&gMOSFETDescriptor, "m1", {1, 2, 0, 3}, std::move(instance), model);
        EXPECT_NE(mos, nullptr) << c.error();
        c.set_up();
    }

    // The current into the drain terminal and the drain row of the Jacobian.
    struct Stamp {
        double Id, dVd, dVg, dVb;
    };
    Stamp at(double Vgs, double Vds, double Vbs)
    {
        c.solution[1] = Vds;
        c.solution[2] = Vgs;
        c.solution[3] = Vbs;
        c.load_dc();
        return {-c.rhs[1], c.at(1, 1).real(), c.at(1, 2).real(), c.at(1, 3).real()};
    }

    // Currents into drain and bulk, and their rows of the Jacobian
    // (columns drain, gate, bulk).
    struct Rows {
        double Id, Ib, dId[3], dIb[3];
    };
    Rows rows(double Vgs, double Vds, double Vbs)
    {
        at(Vgs, Vds, Vbs);
        Rows r{-c.rhs[1], -c.rhs[3], {}, {}};
        for (int k = 0; k < 3; ++k) {
            r.dId[k] = c.at(1, k + 1).real();
            r.dIb[k] = c.at(3, k + 1).real();
        }
        return r;
    }

    const mosfet::MosModel *m() const { return mosfet::model_of(mos); }
    const mosfet::MosInstance *j() const { return static_cast<const mosfet::MosInstance *>(mos->instance_data); }
    // The whole evaluation in circuit polarity.
    mosfet::MosPoint point(double Vgs, double Vds, double Vbs) const
    {
        return mosfet::evaluate_mosfet(Vds, Vgs, Vbs, j(), m(), 15);
    }
};

// A bias of the drain-current tables: gate, drain and bulk over the source.
struct LawCase {
    const char *what;
    double Vgs, Vds, Vbs;
};

// The drain current of the model `card(pmos)` builds, NMOS and its PMOS
// mirror, at each case against `law(Vgs, Vds, Vbs)` in the normal frame
// (drain and source exchanged in inverse mode), less the drain junction
// `junction(Vbd)`.
template <typename Card, typename Law, typename Junction>
void expect_mirrored_law(Card card, const std::vector<TestParam> &geometry, Law law, Junction junction,
                         std::initializer_list<LawCase> cases)
{
    for (bool pmos : {false, true}) {
        const double s = pmos ? -1.0 : 1.0;
        MosBench n(card(pmos), geometry);
        for (const LawCase &k : cases) {
            SCOPED_TRACE(std::string(k.what) + (pmos ? " PMOS" : " NMOS"));
            const bool inverse = k.Vds < 0;
            const double channel = inverse ? -law(k.Vgs - k.Vds, -k.Vds, k.Vbs - k.Vds) : law(k.Vgs, k.Vds, k.Vbs);
            const double expected = channel - junction(k.Vbs - k.Vds);
            EXPECT_NEAR(n.at(s * k.Vgs, s * k.Vds, s * k.Vbs).Id, s * expected, 1e-12 + 1e-10 * std::fabs(expected));
        }
    }
}

// The twelve capacitances Cxyb = dQx/dVy (x = g, d, s, b; y = g, d, s, the
// bulk held) of the bench at (Vgs, Vds, Vbs) against central differences of
// the charges with step h, and the charges' sum against zero.
inline void expect_capacitances_are_derivatives(const MosBench &n, double Vgs, double Vds, double Vbs, double h)
{
    const mosfet::MosPoint p = n.point(Vgs, Vds, Vbs);
    EXPECT_NEAR(p.Qg + p.Qd + p.Qs + p.Qb, 0.0, 1e-25);
    auto charges = [&](double Vg, double Vd, double Vs) {
        const mosfet::MosPoint q = n.point(Vgs + Vg - Vs, Vds + Vd - Vs, Vbs - Vs);
        return std::vector<double>{q.Qg, q.Qd, q.Qs, q.Qb};
    };
    const double C[4][3] = {
        {p.Cggb, p.Cgdb, p.Cgsb}, {p.Cdgb, p.Cddb, p.Cdsb}, {p.Csgb, p.Csdb, p.Cssb}, {p.Cbgb, p.Cbdb, p.Cbsb}};
    for (int y = 0; y < 3; ++y) {
        double up[3] = {0, 0, 0}, down[3] = {0, 0, 0};
        up[y] = h, down[y] = -h;
        const std::vector<double> a = charges(up[0], up[1], up[2]), c = charges(down[0], down[1], down[2]);
        for (int x = 0; x < 4; ++x) {
            const double d = (a[(size_t)x] - c[(size_t)x]) / (2 * h);
            EXPECT_NEAR(C[x][y], d, 1e-4 * std::fabs(d) + 1e-20) << "row " << x << " column " << y;
        }
    }
}

// A common-source stage for the sensitivity tests: 10 V (1 V AC) through
// 1 kOhm to the drain, 2 V (0.5 V AC) on the gate; the identifier names
// parameter `id` of the model, or of the instance when `instance` is set.
inline FakeId common_source_stage(DeviceCircuit &c, const std::vector<TestParam> &model_card,
                                  const std::vector<TestParam> &instance_params, bool instance, int id)
{
    ModelKnot *model = c.add_model(&gMOSFETDescriptor, "mm", model_card);
    c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 10), real(2, "Vac", 1)});
    c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", 2), real(2, "Vac", 0.5)});
    c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 1000)});
    InstKnot *mos = c.add(&gMOSFETDescriptor, "m1", {3, 2, 0, 0}, instance_params, model);
    return FakeId{DeviceIdView{instance ? mos : nullptr, model, id, 0, nullptr}};
}

// The common-source stage with parameter `id` (named `name`) of the model
// card, or of the instance's own parameters, set to the value the
// sensitivity check passes.
inline auto stage_with_parameter(std::vector<TestParam> model_card, std::vector<TestParam> own, int id,
                                 const char *name, bool instance)
{
    return [=](DeviceCircuit &c, double value) {
        std::vector<TestParam> card = model_card, mine = own;
        for (TestParam &t : instance ? mine : card)
            if (t.id == id)
                t = real(id, name, value);
        return common_source_stage(c, card, mine, instance, id);
    };
}

// One parameter of the sensitivity tables: its id and name, the value the
// stage gives it, and whether it is an instance parameter.
struct StageParameter {
    int id;
    const char *name;
    double value;
    bool instance;
};

// The common-source stage's DC and AC sensitivities at omega to each
// parameter against central differences of re-solved stages.
inline void expect_stage_sensitivities(const std::vector<TestParam> &model_card,
                                       const std::vector<TestParam> &instance_params,
                                       std::initializer_list<StageParameter> parameters, double omega)
{
    for (const StageParameter &p : parameters)
        expect_sensitivities(&gMOSFETDescriptor, 3,
                             stage_with_parameter(model_card, instance_params, p.id, p.name, p.instance), p.value,
                             omega, p.name);
}
