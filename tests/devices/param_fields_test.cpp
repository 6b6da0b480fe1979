// The parameter field map: the generic store, check, query, change and lookup
// on a small record, and the round trip of creation, query and change through
// the kinds that run on it (R, R_Model, C, C_Model, Hybrid).
#include "devices/param_fields.h"
#include "netdevices_fixture.h"

namespace {

using namespace devices;

struct Probe {
    double a = 0;
    int n = 0;
    bool flag = false;
    cplx z = 0;
    double t = 0;
    unsigned bits = 0;
    bool a_given = false;
};

const ParamField kProbeFields[] = {
    ZV_FIELD(Probe, 1, Real, a, ZV_GIVEN(Probe, a_given), .check = FieldCheck::Positive, .recompute = 0x4,
             .step = 0.5),
    ZV_FIELD(Probe, 2, Integer, n, (GivenMark{offsetof(Probe, bits), 0x2}), .check = FieldCheck::NonNegative),
    ZV_FIELD(Probe, 3, Boolean, flag, {}, .flags = kFieldCreateOnly),
    ZV_FIELD(Probe, 4, Complex, z, (GivenMark{offsetof(Probe, bits), 0x8}), .flags = kFieldGivenOnly),
    ZV_FIELD(Probe, 5, Real, t, {}, .check = FieldCheck::ZeroToOne, .flags = kFieldCelsius | kFieldNotBelowZeroK),
};

TEST(ParamFields, StoreMarksGivenConvertsAndChecks)
{
    Probe p;
    ip_pvalue v = real_value(2.5);
    EXPECT_EQ(store_param(kProbeFields, &p, 1, &v), StoreResult::Stored);
    EXPECT_EQ(p.a, 2.5);
    EXPECT_TRUE(p.a_given);
    ip_pvalue i = integer_value(7);
    EXPECT_EQ(store_param(kProbeFields, &p, 2, &i), StoreResult::Stored);
    EXPECT_EQ(p.n, 7);
    EXPECT_EQ(p.bits, 0x2u);
    ip_pvalue z = complex_scalar({1, -2});
    EXPECT_EQ(store_param(kProbeFields, &p, 4, &z), StoreResult::Stored);
    EXPECT_EQ(p.z, cplx(1, -2));
    EXPECT_EQ(p.bits, 0xau);
    // A complex value is not a real number: the field keeps its value, the
    // mark is set so that a missing-value check does not hide the message.
    Probe q;
    EXPECT_EQ(store_param(kProbeFields, &q, 1, &z), StoreResult::BadValue);
    EXPECT_EQ(q.a, 0);
    EXPECT_TRUE(q.a_given);
    // A failing check is reported, and the value stays stored.
    ip_pvalue negative = real_value(-1);
    EXPECT_EQ(store_param(kProbeFields, &q, 1, &negative), StoreResult::Refused);
    EXPECT_EQ(q.a, -1);
    EXPECT_STREQ(check_message(FieldCheck::Positive), "Value of `%s' should be positive.\n");
    // -300 degrees Celsius is below absolute zero and is held as 0 K, which
    // the zero-to-one check accepts.
    ip_pvalue cold = real_value(-300);
    EXPECT_EQ(store_param(kProbeFields, &q, 5, &cold), StoreResult::Stored);
    EXPECT_EQ(q.t, 0);
    EXPECT_EQ(store_param(kProbeFields, &q, 99, &cold), StoreResult::UnknownId);
}

TEST(ParamFields, QueryAndModifyRefuseWhatTheRowForbids)
{
    Probe p;
    p.flag = true;
    ip_pvalue answer{};
    EXPECT_EQ(query_field(kProbeFields, &p, 3, &answer), kRefused); // create-only
    EXPECT_EQ(query_field(kProbeFields, &p, 4, &answer), kRefused); // not given
    ip_pvalue z = complex_scalar({3, 4});
    unsigned recompute = 0;
    EXPECT_EQ(modify_field(kProbeFields, &p, 4, &z, &recompute), kRefused);
    p.bits = 0x8;
    EXPECT_EQ(modify_field(kProbeFields, &p, 4, &z, &recompute), 0);
    ASSERT_EQ(query_field(kProbeFields, &p, 4, &answer), 0);
    EXPECT_EQ(answer.type, SYM_COMPLEX);
    EXPECT_EQ(cplx(answer.value.c[0], answer.value.c[1]), cplx(3, 4));

    ip_pvalue bad = real_value(0);
    p.a = 1;
    EXPECT_EQ(modify_field(kProbeFields, &p, 1, &bad, &recompute), kRefused);
    EXPECT_EQ(p.a, 1); // a refused change stores nothing
    EXPECT_FALSE(p.a_given);
    ip_pvalue good = real_value(4);
    EXPECT_EQ(modify_field(kProbeFields, &p, 1, &good, &recompute), 0);
    EXPECT_EQ(recompute, 0x4u);
    EXPECT_TRUE(p.a_given);
    ip_pvalue n = real_value(3);
    ASSERT_EQ(modify_field(kProbeFields, &p, 2, &n, nullptr), 0);
    ASSERT_EQ(query_field(kProbeFields, &p, 2, &answer), 0);
    EXPECT_EQ(answer.type, SYM_INTEGER);
    EXPECT_EQ(answer.value.i, 3);
}

TEST(ParamFields, LookupGivesFieldRecomputeCheckAndStep)
{
    Probe p;
    FieldRef ref;
    ASSERT_EQ(lookup_param(kProbeFields, &p, 1, kLookupQuery, &ref), 0);
    EXPECT_EQ(ref.address, &p.a);
    EXPECT_EQ(ref.recompute, 0x4u);
    EXPECT_EQ(ref.check, FieldCheck::Positive);
    EXPECT_EQ(ref.step, 0.5);
    EXPECT_FALSE(p.a_given); // a query does not mark
    ASSERT_EQ(lookup_param(kProbeFields, &p, 1, kLookupCreate, &ref), 0);
    EXPECT_TRUE(p.a_given);
    ASSERT_EQ(lookup_param(kProbeFields, &p, 2, kLookupModify, &ref), 0);
    EXPECT_EQ(ref.address, &p.n);
    EXPECT_EQ(p.bits, 0x2u);
    EXPECT_EQ(lookup_param(kProbeFields, &p, 1001, kLookupModify, &ref), kRefused);
}

// A row's default is what a fresh record holds, in every shape of field and
// as held (a temperature row in kelvin), without marking anything given; a
// row without one holds zero.
TEST(ParamFields, FreshRecordHoldsEachRowsDefault)
{
    const ParamField rows[] = {
        ZV_FIELD(Probe, 1, Real, a, ZV_GIVEN(Probe, a_given), .initial = 1e-14),
        ZV_FIELD(Probe, 2, Integer, n, (GivenMark{offsetof(Probe, bits), 0x2}), .initial = 3),
        ZV_FIELD(Probe, 3, Boolean, flag, {}, .initial = 1),
        ZV_FIELD(Probe, 4, Complex, z, {}),
        ZV_FIELD(Probe, 5, Real, t, {}, .flags = kFieldCelsius, .initial = 298.15),
    };
    Probe p{.a = -1, .n = -1, .flag = false, .z = cplx(5, 5), .t = -1};
    apply_defaults(rows, &p);
    EXPECT_EQ(p.a, 1e-14);
    EXPECT_EQ(p.n, 3);
    EXPECT_TRUE(p.flag);
    EXPECT_EQ(p.z, cplx(0, 0));
    EXPECT_EQ(p.t, 298.15);
    EXPECT_FALSE(p.a_given);
    EXPECT_EQ(p.bits, 0u);
    // A stored value replaces the default and marks the row given.
    ip_pvalue v = real_value(2);
    EXPECT_EQ(store_param(rows, &p, 1, &v), StoreResult::Stored);
    EXPECT_EQ(p.a, 2);
    EXPECT_TRUE(p.a_given);
    // A device temperature starts at the circuit's (in kelvin), whatever the
    // row's constant.
    DeviceCircuit c(1);
    ASSERT_NE(gCircuit, nullptr);
    gCircuit->Temp = 310.0;
    const ParamField temperature[] = {
        ZV_FIELD(Probe, 5, Real, t, {}, .flags = kFieldCelsius | kFieldCircuitTemperature, .initial = 1)};
    apply_defaults(temperature, &p);
    EXPECT_EQ(p.t, 310.0);
}

// A temperature is given in Celsius and held in kelvin; a query answers in
// the Celsius it was given in, and a device temperature that was not given
// answers the circuit's (310 K, 36.85 C) in Celsius too.
TEST(ParamFields, TemperaturesAnswerInCelsius)
{
    DeviceCircuit c(1);
    ASSERT_NE(gCircuit, nullptr);
    gCircuit->Temp = 310.0;
    struct Warm {
        double nominal = 0, device = 0;
        bool device_given = false;
    };
    const ParamField rows[] = {
        ZV_FIELD(Warm, 1, Real, nominal, {}, .flags = kFieldCelsius, .initial = 298.15),
        ZV_FIELD(Warm, 2, Real, device, ZV_GIVEN(Warm, device_given),
                 .flags = kFieldCelsius | kFieldCircuitTemperature),
    };
    Warm w;
    apply_defaults(rows, &w);
    gCircuit->Temp = 320.0; // the circuit's temperature moves after creation
    ip_pvalue answer{};
    ASSERT_EQ(query_field(rows, &w, 1, &answer), 0);
    EXPECT_NEAR(answer.value.r, 25, 1e-12);
    ASSERT_EQ(query_field(rows, &w, 2, &answer), 0);
    EXPECT_NEAR(answer.value.r, 320 - 273.15, 1e-12);
    ip_pvalue given = real_value(-40);
    ASSERT_EQ(modify_field(rows, &w, 2, &given, nullptr), 0);
    EXPECT_NEAR(w.device, 233.15, 1e-12);
    ASSERT_EQ(query_field(rows, &w, 2, &answer), 0);
    EXPECT_NEAR(answer.value.r, -40, 1e-12);
}

// A row that starts given holds its default marked given, as a value the
// card gave would be.
TEST(ParamFields, RowThatStartsGivenIsMarked)
{
    const ParamField rows[] = {
        ZV_FIELD(Probe, 1, Real, a, ZV_GIVEN(Probe, a_given), .flags = kFieldStartsGiven, .initial = 1e-4),
        ZV_FIELD(Probe, 2, Integer, n, (GivenMark{offsetof(Probe, bits), 0x2}), .flags = kFieldStartsGiven),
        ZV_FIELD(Probe, 5, Real, t, (GivenMark{offsetof(Probe, bits), 0x4}), .initial = 7),
    };
    Probe p;
    apply_defaults(rows, &p);
    EXPECT_EQ(p.a, 1e-4);
    EXPECT_TRUE(p.a_given);
    EXPECT_EQ(p.bits, 0x2u);
    EXPECT_EQ(p.t, 7);
}

// A rounded row that holds whether its value is nonzero is a flag of its
// own: a fresh record does not count it given (the two flags once shared a
// bit), and a stored 3.4 holds 1.
TEST(ParamFields, NonzeroRowDoesNotStartGiven)
{
    const ParamField rows[] = {
        ZV_FIELD(Probe, 2, Rounded, n, (GivenMark{offsetof(Probe, bits), 0x2}), .flags = kFieldNonzero, .initial = 0),
    };
    Probe p;
    apply_defaults(rows, &p);
    EXPECT_EQ(p.bits, 0u);
    EXPECT_EQ(store_real(rows, &p, 2, 3.4), StoreResult::Stored);
    EXPECT_EQ(p.n, 1);
    EXPECT_EQ(p.bits, 0x2u);
}

double query_real(InstKnot *instance, int id)
{
    ip_pvalue answer{};
    EXPECT_EQ(device_query(instance, kQueryParamValue, id, 0, nullptr, 0, &answer), 0) << id;
    return answer.type == SYM_INTEGER ? answer.value.i : answer.value.r;
}

// Each case creates an instance, reads one parameter, changes another (or the
// same) and reads the first again; the expected numbers are hand-worked.
struct RoundTrip {
    const char *name;
    DeviceDescriptor *kind;
    std::vector<TestParam> params;
    int read_id;
    double created;
    int change_id;
    double change;
    double after;
};

TEST(ParamFields, KindsRoundTripThroughCreateQueryModify)
{
    DeviceCircuit c(2);
    std::vector<RoundTrip> cases = {
        // R·(1 + TC1·ΔT) with ΔT = 10 K: 50·1.1, then with TC1 = 0.02 50·1.2.
        {"R total", &gResistorDescriptor,
         {real(1, "R", 50), real(4, "TC1", 0.01), real(2, "Temp", 35), real(3, "Tnom", 25)}, 1, 55, 4, 0.02, 60},
        // Temp is given in degrees Celsius and read back in them (it is held in kelvin).
        {"R Temp", &gResistorDescriptor, {real(1, "R", 50), real(2, "Temp", 35)}, 2, 35, 2, 0, 0},
        {"R noise flag", &gResistorDescriptor, {real(1, "R", 50), real(6, "Noise", 0)}, 6, 0, 6, 1, 1},
        {"R wImax", &gResistorDescriptor, {real(1, "R", 50), real(11, "wImax", 0.1)}, 11, 0.1, 11, 0.2, 0.2},
        // C·(1 + TC1·ΔT) = 1 pF · 1.1, then 2 pF · 1.1.
        {"C effective", &gCapacitorDescriptor,
         {real(1, "C", 1e-12), real(4, "TC1", 0.01), real(2, "Temp", 35), real(3, "Tnom", 25)}, 1, 1.1e-12, 1, 2e-12,
         2.2e-12},
        {"C width", &gCapacitorDescriptor, {real(1, "C", 1e-12), real(7, "Width", 1e-6)}, 7, 1e-6, 7, 2e-6, 2e-6},
    };
    for (const RoundTrip &t : cases) {
        InstKnot *instance = c.add(t.kind, t.name, {1, 2}, t.params);
        ASSERT_NE(instance, nullptr) << t.name << ": " << c.error();
        EXPECT_NEAR(query_real(instance, t.read_id), t.created, 1e-12 * std::fabs(t.created) + 1e-15) << t.name;
        ip_pvalue v = real_value(t.change);
        ASSERT_EQ(device_modify(instance, t.change_id, nullptr, 0, &v), 0) << t.name;
        EXPECT_NEAR(query_real(instance, t.read_id), t.after, 1e-12 * std::fabs(t.after) + 1e-15) << t.name;
    }
}

TEST(ParamFields, ModelCardsFeedTheirInstancesAndCheckInRowOrder)
{
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gResistorWithModelDescriptor, "RM",
                                   {real(1002, "Rsh", 10), real(1003, "Length", 20e-6), real(1004, "Width", 10e-6)});
    ASSERT_NE(model, nullptr) << c.error();
    InstKnot *r = c.add(&gResistorWithModelDescriptor, "R1", {1, 2}, {}, model);
    ASSERT_NE(r, nullptr) << c.error();
    // Sheet resistance times squares: 10 Ω · 20 µm / 10 µm.
    EXPECT_NEAR(query_real(r, 1), 20, 1e-12);
    EXPECT_NEAR(query_real(r, 7), 20e-6, 1e-18); // Length from the card
    // A model change reaches the instance that did not give the value.
    ip_pvalue v = real_value(5);
    ASSERT_EQ(device_modify(r, 1002, nullptr, 0, &v), 0);
    EXPECT_NEAR(query_real(r, 1), 10, 1e-12);
    ip_pvalue answer{};
    ASSERT_EQ(device_query_model(model, 1002, &answer), 0);
    EXPECT_EQ(answer.value.r, 5);

    struct Card {
        DeviceDescriptor *kind;
        std::vector<TestParam> params;
        const char *message;
    } cards[] = {
        {&gResistorWithModelDescriptor, {real(1004, "Width", -1)}, "Default width must be positive"},
        {&gResistorWithModelDescriptor, {real(1003, "Length", -1), real(1004, "Width", -1)},
         "Default length must be positive"},
        {&gCapacitorModelDescriptor, {real(1002, "Cj", -1), real(1001, "C", -1)}, "Cj must be positive"},
        {&gCapacitorModelDescriptor, {real(1004, "Length", -1), real(1003, "Cjsw", -1)},
         "Default length must be positive"},
    };
    for (const Card &card : cards) {
        c.add_model(card.kind, "BAD", card.params);
        EXPECT_EQ(c.error(), card.message);
    }
}

TEST(ParamFields, CreateOnlyAndGivenOnlyRowsRefuseQueryAndChange)
{
    DeviceCircuit c(4);
    InstKnot *cap = c.add(&gCapacitorDescriptor, "C1", {1, 2}, {real(1, "C", 1e-12), real(9, "InitCond", 1)});
    ASSERT_NE(cap, nullptr) << c.error();
    ip_pvalue answer{};
    EXPECT_EQ(device_query(cap, kQueryParamValue, 9, 0, nullptr, 0, &answer), kRefused);

    InstKnot *h = c.add(&gHybridDescriptor, "H1", {1, 0, 2, 0}, {complex_value(1, "H11", {50, 1})});
    ASSERT_NE(h, nullptr) << c.error();
    ASSERT_EQ(device_query(h, kQueryParamValue, 1, 0, nullptr, 0, &answer), 0);
    EXPECT_EQ(cplx(answer.value.c[0], answer.value.c[1]), cplx(50, 1));
    EXPECT_EQ(device_query(h, kQueryParamValue, 2, 0, nullptr, 0, &answer), kRefused); // H12 not given
    ip_pvalue z = complex_scalar({10, 2});
    EXPECT_EQ(netdev::ModifyTwoPortParam(h, 2, nullptr, 0, &z), kRefused);
    ASSERT_EQ(netdev::ModifyTwoPortParam(h, 1, nullptr, 0, &z), 0);
    ASSERT_EQ(netdev::QueryTwoPort(h, kQueryParamValue, 1, 0, nullptr, 0, &answer), 0);
    EXPECT_EQ(cplx(answer.value.c[0], answer.value.c[1]), cplx(10, 2));

    EXPECT_EQ(c.refusal(&gHybridDescriptor, "H2", {1, 0, 2, 0}, {text(1, "H11", "x")}),
              "Expected a real number for parameter `H11'.\n");
    EXPECT_EQ(c.refusal(&gChainDescriptor, "H3", {1, 0, 2, 0}, {real_array(2, "B", {1, 2})}),
              "Expected a real number for parameter `B'.\n");
}

} // namespace
