// The MOSFET loads add an instance's stamps among its inner nodes (and, in
// the transient load, its currents at them) into one local per distinct
// element or entry when its nodes meet in a known form (source on bulk,
// grounded source and bulk, gate on drain, ...). Each must receive the same
// additions in the same order as stamping one at a time, so the matrix and
// the right-hand side are bit for bit the same: checked here for
// every form and one that falls back, with a resistor whose own template
// reaches positions the instances write directly, in the DC load and the
// transient load (initial point, time step with and without bypass; Meyer's
// capacitances and the charge matrix; N- and P-type cards, whose DC loads
// run in walks of their own), with the loads in the elements and in the
// compiled stamp slots, the two giving the same numbers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/mos/mosfet.h"
#include "sparse/sparse.h"
#include "tran/tran.h"

extern DeviceDescriptor gMOSFETDescriptor;
extern DeviceDescriptor gResistorDescriptor;

namespace {

// Level 1 with body effect, channel-length modulation, gate capacitances
// with overlaps (Meyer's for Capmod 1, the charge matrix for 3) and bulk
// junction capacitances: every stamp of the loads has a value. The P-type
// card mirrors the threshold (its loads run in a walk of their own).
std::vector<TestParam> stamp_card(int capmod, bool pmos)
{
    std::vector<TestParam> card = {
        real(1004, "Vto", pmos ? -0.8 : 0.8), real(1005, "Kp", 1e-4),     real(1008, "Lambda", 0.03),
        real(1006, "Gamma", 0.5),             real(1007, "Phi", 0.6),     real(1024, "Tox", 1e-8),
        real(1015, "Cgso", 2e-10),            real(1016, "Cgdo", 3e-10), real(1017, "Cgbo", 4e-10),
        real(1011, "Cbd", 2e-14),             real(1012, "Cbs", 3e-14),  integer(1214, "Capmod", capmod)};
    if (pmos)
        card.push_back(integer(1002, "PMOS", 1));
    return card;
}

struct Placement {
    const char *form;
    std::vector<int> nodes; // drain, gate, source, bulk
    bool summed;            // a form the loads sum in locals
};

// The node voltages keep every bulk junction reverse biased or at zero, so
// the transient load's junction limiting leaves the solution alone (a
// P-type circuit takes them negated).
const double kVoltages[] = {0.0, 2.0, 2.5, 0.4, -0.5};

const Placement kPlacements[] = {
    {"four nodes apart", {1, 2, 3, 4}, true},
    {"four nodes apart, inverse mode", {3, 2, 1, 4}, true},
    {"source on bulk", {1, 2, 3, 3}, true},
    {"source and bulk grounded", {1, 2, 0, 0}, true},
    {"bulk grounded", {1, 2, 3, 0}, true},
    {"gate on drain, source on bulk", {1, 1, 3, 3}, true},
    {"gate on drain, source and bulk grounded", {2, 2, 0, 0}, true},
    {"source grounded, bulk apart", {1, 2, 0, 4}, true},
    {"drain on bulk (stamped one at a time)", {3, 2, 1, 3}, false},
};

class StampCircuit {
public:
    DeviceCircuit c{4};
    ModelKnot *model = nullptr;
    std::vector<mosfet::MosInstance *> instances;
    std::vector<int> forms;

    double sign = 1.0;

    explicit StampCircuit(int capmod = 1, bool pmos = false) : sign(pmos ? -1.0 : 1.0)
    {
        model = c.add_model(&gMOSFETDescriptor, "mm", stamp_card(capmod, pmos));
        int k = 0;
        for (const Placement &p : kPlacements) {
            const std::string name = "m" + std::to_string(++k);
            InstKnot *m = c.add(&gMOSFETDescriptor, name.c_str(), p.nodes,
                                {real(1, "Length", 1e-6), real(2, "Width", 1e-5)}, model);
            EXPECT_NE(m, nullptr) << c.error();
        }
        // The resistor's template reaches (1, 1), (3, 3), (1, 3) and (3, 1),
        // which the instances also write through their own pointers; the
        // shunts keep the matrix regular for the ordering.
        c.add(&gResistorDescriptor, "r13", {1, 3}, {real(1, "R", 1000)});
        for (int node = 1; node <= 4; ++node)
            c.add(&gResistorDescriptor, ("g" + std::to_string(node)).c_str(), {node, 0}, {real(1, "R", 1e4)});
        c.set_up();
        // Instances are listed last created first.
        for (InstKnot *i = model->first_instance; i; i = i->next)
            instances.insert(instances.begin(), static_cast<mosfet::MosInstance *>(i->instance_data));
        for (const mosfet::MosInstance *j : instances)
            forms.push_back(j->StampForm);
    }

    SparseMatrix *matrix() const { return gCircuit->Matrix; }

    // The first load gives the ordering its structure; from then on the
    // compiled arrays exist, and the promise of loads after clears puts the
    // loads into the stamp slots.
    bool compile()
    {
        bias();
        c.load_dc();
        spSetReal(matrix());
        if (spOrderAndFactor(matrix(), nullptr, 1e-3, 0.0, 1) != spOKAY)
            return false;
        c.load_dc();
        return spFactor(matrix()) == spOKAY;
    }

    void bias()
    {
        for (int node = 1; node <= 4; ++node)
            c.solution[(size_t)node] = sign * kVoltages[node];
    }

    // Every element's value bits in list order after `load`, then those of
    // the right-hand side and the current scale (ground's entry 0, which
    // the loads write, with them), with the instances' own forms or all
    // stamping one at a time.
    template <typename Load> std::vector<uint64_t> bits(bool plain, Load load)
    {
        for (size_t k = 0; k < instances.size(); ++k)
            instances[k]->StampForm = plain ? 0 : forms[k];
        bias();
        spClear(matrix());
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        std::fill(c.scale.begin(), c.scale.end(), 0.0);
        load();
        spcLeaveSlots(matrix());
        std::vector<uint64_t> out;
        auto put = [&](double v) {
            uint64_t b;
            std::memcpy(&b, &v, sizeof b);
            out.push_back(b);
        };
        for (int col = 1; col <= matrix()->Size; ++col)
            for (const SparseElement *e = matrix()->ColHeads[col]; e; e = e->ColNext)
                put(e->Real);
        for (double v : c.rhs)
            put(v);
        for (double v : c.scale)
            put(v);
        for (size_t k = 0; k < instances.size(); ++k)
            instances[k]->StampForm = forms[k];
        return out;
    }
};

// A transient context over the circuit's vectors: backward Euler at
// t = 1 ns with a 0.1 ns step (t = 0 for the initial point), the histories
// at zero so that every gate voltage has a rate.
struct StampTran {
    Tran2Data tran{};
    std::vector<std::vector<double>> q, v;
    std::vector<double> iq0 = std::vector<double>(64), iq1 = std::vector<double>(64),
                        dv0 = std::vector<double>(64), dv1 = std::vector<double>(64);
    StampTran(StampCircuit &s, double time, int bypass)
        : q(kTranHistory, std::vector<double>(64)), v(kTranHistory, std::vector<double>(64))
    {
        for (int k = 0; k < kTranHistory; ++k)
            tran.q[k] = q[(size_t)k].data(), tran.v[k] = v[(size_t)k].data();
        tran.iq0 = iq0.data(), tran.iq1 = iq1.data(), tran.dv0 = dv0.data(), tran.dv1 = dv1.data();
        tran.x = s.c.solution.data();
        tran.rhs = s.c.rhs.data();
        tran.abs_rhs = s.c.scale.data();
        tran.order = 1;
        tran.time = time;
        tran.step = tran.step_hist[0] = 1e-10;
        compute_integration_coef(&tran);
        tran.load_matrix = 1;
        tran.DeviceBypass = bypass;
        tran.v_reltol = tran.i_reltol = 1e-3;
        tran.v_abstol = 1e-6;
        tran.i_abstol = 1e-12;
        mosfet::MOSFETTranDescriptor.SetUp(s.model, &tran);
    }
};

} // namespace

TEST(MosfetStamps, SummedFormsGiveTheMatrixOfOneStampAtATime)
{
    struct Card {
        int capmod;
        bool pmos;
        const char *what;
    };
    const Card cards[] = {{1, false, "Meyer's capacitances"},
                          {3, false, "charge matrix"},
                          {1, true, "Meyer's capacitances, PMOS"},
                          {3, true, "charge matrix, PMOS"}};
    for (const Card &card : cards) {
        SCOPED_TRACE(card.what);
        const int capmod = card.capmod;
        StampCircuit s(capmod, card.pmos);
        ASSERT_EQ(mosfet::model_of(s.model)->ChargeMatrix != 0, capmod == 3);
        for (size_t k = 0; k < s.instances.size(); ++k)
            EXPECT_EQ(s.forms[k] != 0, kPlacements[k].summed) << kPlacements[k].form;

        auto dc = [&] { s.c.load_dc(); };
        struct TranCase {
            const char *what;
            double time;
            int bypass;
        } tran_cases[] = {{"transient initial point", 0.0, 0},
                          {"transient step", 1e-9, 0},
                          {"transient step, bypass on", 1e-9, 1}};

        ASSERT_TRUE(s.compile());
        for (bool slots : {false, true}) {
            SCOPED_TRACE(slots ? "stamp slots" : "elements");
            SpLoadsFollowClears promise(slots ? s.matrix() : nullptr);
            if (slots) {
                spClear(s.matrix());
                ASSERT_TRUE(s.matrix()->Slots.Active) << "the loads go to the slots";
            }
            EXPECT_EQ(s.bits(false, dc), s.bits(true, dc)) << "DC load";
            for (const TranCase &t : tran_cases) {
                // Each load from the same histories, with no point kept for
                // bypass: a context of its own, set up just before.
                auto load = [&](bool plain) {
                    StampTran context(s, t.time, t.bypass);
                    return s.bits(plain, [&] { mosfet::MOSFETTranDescriptor.Load(s.model, &context.tran); });
                };
                EXPECT_EQ(load(false), load(true)) << t.what;
            }
        }
    }
}

// The instances' own additions among their inner nodes go where the
// templates on those elements put theirs: while the matrix takes its load
// in the compiled stamp slots, the elements themselves stay at zero through
// a whole load (nothing is gathered from them), and the matrix, right-hand
// side and current scale are bit for bit those of the same loads into the
// elements, summed and one stamp at a time, in DC and the transient.
TEST(MosfetStamps, LoadsInTheSlotsGiveTheMatrixOfTheLoadsInTheElements)
{
    for (int capmod : {1, 3}) {
        SCOPED_TRACE(capmod == 1 ? "Meyer's capacitances" : "charge matrix");
        StampCircuit s(capmod);
        ASSERT_TRUE(s.compile());
        struct LoadCase {
            const char *what;
            double time; // < 0: the DC load
            int bypass;
        } cases[] = {{"DC load", -1.0, 0},
                     {"transient initial point", 0.0, 0},
                     {"transient step", 1e-9, 0},
                     {"transient step, bypass on", 1e-9, 1}};
        for (const LoadCase &k : cases) {
            SCOPED_TRACE(k.what);
            auto load = [&](bool slots, bool plain) {
                SpLoadsFollowClears promise(slots ? s.matrix() : nullptr);
                spClear(s.matrix());
                EXPECT_EQ(s.matrix()->Slots.Active != 0, slots);
                if (k.time < 0.0)
                    return s.bits(plain, [&] { s.c.load_dc(); });
                StampTran context(s, k.time, k.bypass);
                return s.bits(plain, [&] { mosfet::MOSFETTranDescriptor.Load(s.model, &context.tran); });
            };
            const std::vector<uint64_t> elements = load(false, false);
            EXPECT_EQ(load(true, false), elements) << "summed, in the slots";
            EXPECT_EQ(load(true, true), elements) << "one at a time, in the slots";
            EXPECT_EQ(load(false, true), elements) << "one at a time, in the elements";
        }

        // A DC load in the slots leaves every inner element at zero.
        SpLoadsFollowClears promise(s.matrix());
        s.bias();
        spClear(s.matrix());
        ASSERT_TRUE(s.matrix()->Slots.Active);
        s.c.load_dc();
        ASSERT_TRUE(s.matrix()->Slots.Active);
        for (size_t n = 0; n < s.instances.size(); ++n)
            for (const auto &row : s.instances[n]->Inner)
                for (const SparseElement *e : row) {
                    if (e != &s.matrix()->TrashCanElement) {
                        EXPECT_EQ(e->Real, 0.0) << kPlacements[n].form;
                    }
                }
        spcLeaveSlots(s.matrix());
    }
}

// The templates of an instance whose four inner nodes are apart reach the
// elements its own pointers hold, at the places the summed stamps take
// them from.
TEST(MosfetStamps, TemplatesReachTheInnerElements)
{
    StampCircuit s;
    const mosfet::MosInstance *j = s.instances[0];
    using mosfet::kB, mosfet::kD, mosfet::kG, mosfet::kS;
    struct Case {
        const char *what;
        const ElementTemplate &t;
        int plus1[2], plus2[2], minus1[2], minus2[2];
    } cases[] = {
        {"Bs", j->tmplG[mosfet::kGbs], {kB, kB}, {kS, kS}, {kS, kB}, {kB, kS}},
        {"Bd", j->tmplG[mosfet::kGbd], {kB, kB}, {kD, kD}, {kD, kB}, {kB, kD}},
        {"Ds", j->tmplG[mosfet::kGds], {kD, kD}, {kS, kS}, {kS, kD}, {kD, kS}},
        {"Gm", j->tmplG[mosfet::kGm], {kD, kG}, {kS, kS}, {kS, kG}, {kD, kS}},
        {"Gmbs", j->tmplG[mosfet::kGmbs], {kD, kB}, {kS, kS}, {kS, kB}, {kD, kS}},
        {"Gmr", j->tmplG[mosfet::kGmr], {kS, kG}, {kD, kD}, {kD, kG}, {kS, kD}},
        {"Gmbsr", j->tmplG[mosfet::kGmbsr], {kS, kB}, {kD, kD}, {kD, kB}, {kS, kD}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.t.Plus1, j->Inner[k.plus1[0]][k.plus1[1]]);
        EXPECT_EQ(k.t.Plus2, j->Inner[k.plus2[0]][k.plus2[1]]);
        EXPECT_EQ(k.t.Minus1, j->Inner[k.minus1[0]][k.minus1[1]]);
        EXPECT_EQ(k.t.Minus2, j->Inner[k.minus2[0]][k.minus2[1]]);
    }
}

// The charge matrix's AC templates: charge x by the voltage of y over the
// bulk adds at (x, y) and takes the same away at (x, B); the row toward
// ground holds the other two positions on the matrix's trash element. A
// model with Meyer's capacitances takes none. The junction capacitances
// share their conductances' elements. Which couplings an instance has
// follows its model: the charge matrix for Capmod 3, Meyer's capacitances
// otherwise, never the substrate current of level 1.
TEST(MosfetStamps, ChargeCouplingTemplatesReachTheInnerElements)
{
    using mosfet::kB, mosfet::kD, mosfet::kG, mosfet::kS;
    for (int capmod : {1, 3}) {
        SCOPED_TRACE(capmod);
        StampCircuit s(capmod);
        const mosfet::MosInstance *j = s.instances[0];
        const SparseElement *trash = &s.matrix()->TrashCanElement;
        const int rows[4] = {kD, kG, kS, kB}, columns[3] = {kG, kD, kS};
        for (int k = 0; k < 12; ++k) {
            const ElementTemplate &t = j->tmplC[mosfet::kQdg + k];
            const int x = rows[k / 3], y = columns[k % 3];
            EXPECT_EQ(j->activeC[mosfet::kQdg + k], capmod == 3) << k;
            if (capmod != 3) {
                EXPECT_EQ(t.Plus1, nullptr) << k;
                continue;
            }
            EXPECT_EQ(t.Plus1, j->Inner[x][y]) << k;
            EXPECT_EQ(t.Plus2, trash) << k;
            EXPECT_EQ(t.Minus1, trash) << k;
            EXPECT_EQ(t.Minus2, j->Inner[x][kB]) << k;
        }
        for (int k : {mosfet::kCgs, mosfet::kCgd, mosfet::kCgb})
            EXPECT_EQ(j->activeC[k], capmod != 3) << k;
        const ElementTemplate &bs = j->tmplC[mosfet::kCapbs], &g = j->tmplG[mosfet::kGbs];
        EXPECT_EQ(bs.Plus1, g.Plus1);
        EXPECT_EQ(bs.Plus2, g.Plus2);
        EXPECT_EQ(bs.Minus1, g.Minus1);
        EXPECT_EQ(bs.Minus2, g.Minus2);
        EXPECT_TRUE(j->activeC[mosfet::kCapbs] && j->activeC[mosfet::kCapbd]);
        for (int k = mosfet::kGbgs; k <= mosfet::kGbbsr; ++k)
            EXPECT_FALSE(j->activeG[k]) << k;
        EXPECT_FALSE(j->activeC[mosfet::kPowGg]);
    }
}

// A time step that keeps its evaluation for bypass stamps what the same step
// without bypass does, for Meyer's capacitances (whose kept evaluation is
// the smaller record of their time steps) and the charge matrix, summed and
// one stamp at a time; with Meyer's, a step bypassed at the same voltages
// (every instance, at a later iteration) stamps those bits again (the
// charge matrix's bypassed gate charge is formed from the other three).
// Ground's entries of the right-hand side and the current scale, which the
// loads write without a test and nothing reads, are left out: the two
// forms of Meyer's stamps leave different numbers there.
TEST(MosfetStamps, ABypassedStepStampsTheEvaluatedStep)
{
    for (int capmod : {1, 3}) {
        SCOPED_TRACE(capmod == 1 ? "Meyer's capacitances" : "charge matrix");
        StampCircuit s(capmod);
        ASSERT_TRUE(s.compile());
        for (bool plain : {false, true}) {
            SCOPED_TRACE(plain ? "one at a time" : "summed");
            auto without_ground = [&](std::vector<uint64_t> bits) {
                const size_t rows = s.c.rhs.size();
                bits[bits.size() - 2 * rows] = bits[bits.size() - rows] = 0;
                return bits;
            };
            StampTran plain_step(s, 1e-9, 0);
            const std::vector<uint64_t> evaluated = without_ground(
                s.bits(plain, [&] { mosfet::MOSFETTranDescriptor.Load(s.model, &plain_step.tran); }));
            StampTran kept(s, 1e-9, 1);
            for (int iteration : {1, 2}) {
                SCOPED_TRACE(iteration);
                kept.tran.iteration = iteration;
                const std::vector<uint64_t> bits =
                    s.bits(plain, [&] { mosfet::MOSFETTranDescriptor.Load(s.model, &kept.tran); });
                EXPECT_EQ(kept.tran.bypassed, iteration == 1 ? 0 : (int)s.instances.size());
                if (iteration == 1 || capmod == 1) {
                    EXPECT_EQ(without_ground(bits), evaluated);
                }
            }
        }
    }
}
