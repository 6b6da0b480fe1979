// The MOSFET's harmonic-balance stamps as data for the kit's sampled load
// (devices/nonlinear_sampled.h): the channel and the bulk junctions, the
// substrate current, the power form's drain regions, the charge matrix's
// terminal charges on the rows of D', G', S' and B toward ground, the
// charge node, the power form's charges, and Meyer's gate capacitances with
// their currents C(v) dv/dt, in the order they load.
#pragma once
#include <cstddef>
#include <type_traits>

#include <iterator>

#include "devices/mos/mosfet_kind.h"
#include "devices/nonlinear_sampled.h"

namespace mosfet {

// One sample's evaluation with what Meyer's gate currents read beside it:
// the rates dv/dt of Vgs, Vgb and Vgd at the sample and the sign that takes
// the capacitances' derivatives from the type-normalised voltages. The
// evaluation is a member, so that it is built in place.
struct SampledPoint {
    MosPoint point;
    double rate[3] = {}, sign = 1.0;
};

// The templates the stamps load: a current coupling's, a charge coupling's,
// Meyer's cross terms (in MosInstance order).
constexpr int kTmplG = 0, kTmplC = 32, kTmplMeyer = 64;
constexpr int kMeyerGbGs = 0, kMeyerGdGs = 1, kMeyerGbBs = 2, kMeyerGdDs = 3, kMeyerGsBs = 4, kMeyerGsDs = 5,
              kMeyerGbDs = 6, kMeyerGdBs = 7;
// The element pairs: a row of D', G', S' or B at a column and at B (row * 4
// + column), the charge node's row at a column and at B, a row's element in
// the charge node's column with the node's element toward ground, the
// node's own element with that one.
constexpr int kPairInner = 0, kPairQRow = 16, kPairQColumn = 20, kPairQOwn = 24;
// When a stamp loads.
enum HbWhen {
    kWhenAlways,
    kWhenBsim3Jacobian, // BSIM3's substrate current, with the Jacobian
    kWhenPower,         // the power form's drain regions
    kWhenMatrixCharges, // the charge matrix's charges, spectral and not small-signal
    kWhenMatrixJacobian,
    kWhenNqs,       // the charge node
    kWhenNqsCharge, // its charge difference, spectral and not small-signal
    kWhenPowerCharges,
    kWhenMeyer,
};

namespace sampled {

using devices::nonlinear::HbForm;
using Stamp = devices::nonlinear::HbStamp<SampledPoint>;
using Value = double (*)(const SampledPoint &);
constexpr devices::nonlinear::NodePair kDS{kNodeDp, kNodeSp}, kGS{kNodeGp, kNodeSp}, kBS{kNodeB, kNodeSp},
    kSD{kNodeSp, kNodeDp}, kGD{kNodeGp, kNodeDp}, kBD{kNodeB, kNodeDp}, kDB{kNodeDp, kNodeB}, kSB{kNodeSp, kNodeB},
    kGB{kNodeGp, kNodeB}, kEs{kNodeD, kNodeSp};
// The inner nodes by InnerNode, and their rows toward ground.
constexpr int kInnerNode[4] = {kNodeDp, kNodeGp, kNodeSp, kNodeB};
constexpr devices::nonlinear::NodePair row(int inner) { return {kInnerNode[inner], -1}; }
constexpr devices::nonlinear::NodePair over_bulk(int inner) { return {kInnerNode[inner], kNodeB}; }
constexpr devices::nonlinear::NodePair kQ{kNodeQ, -1};

// A field of the evaluation as a stamp's waveform, negated where asked.
template <double MosPoint::*F, bool Negated = false> double field(const SampledPoint &q)
{
    return Negated ? -(q.point.*F) : q.point.*F;
}
template <double NqsPoint::*F, bool Negated = false> double nqs(const SampledPoint &q)
{
    return Negated ? -(q.point.nqs.*F) : q.point.nqs.*F;
}
template <double (NqsPoint::*F)[4], int Y, bool Negated = false> double nqs_at(const SampledPoint &q)
{
    return Negated ? -(q.point.nqs.*F)[Y] : (q.point.nqs.*F)[Y];
}
template <double PowCharges::*F> double power(const SampledPoint &q) { return q.point.pow.*F; }

// A stamp's value waveform is given unless the argument is nullptr (a stamp
// of its slope alone).
template <class V> constexpr bool given = !std::is_same_v<V, std::nullptr_t>;

template <class V>
constexpr Stamp resistor(int when, devices::nonlinear::NodePair b, devices::nonlinear::NodePair c, int t, V value,
                         Value slope)
{
    return {HbForm::kResistor, when, b, c, kTmplG + t, value, slope, given<V>};
}
template <class V>
constexpr Stamp capacitor(int when, devices::nonlinear::NodePair b, devices::nonlinear::NodePair c, int t, V value,
                          Value slope)
{
    return {HbForm::kCapacitor, when, b, c, t, value, slope, given<V>};
}
template <class V>
constexpr Stamp pair_current(int when, devices::nonlinear::NodePair b, devices::nonlinear::NodePair c, int pair,
                             V value, Value slope)
{
    return {HbForm::kDuet, when, b, c, pair, value, slope, given<V>};
}
template <class V>
constexpr Stamp pair_charge(int when, devices::nonlinear::NodePair b, devices::nonlinear::NodePair c, int pair,
                            V value, Value slope)
{
    return {HbForm::kChargeDuet, when, b, c, pair, value, slope, given<V>};
}

// A charge matrix entry Cxy on row x's pair at column y and B.
constexpr Stamp matrix(int x, int y, Value C)
{
    return pair_charge(kWhenMatrixJacobian, row(x), over_bulk(y), kPairInner + 4 * x + y, nullptr, C);
}

// Meyer's gate current into G' toward S', B or D' (gate 0, 1, 2): C(v)
// dv/dt, and the derivatives of C times dv/dt against Vgs, Vbs and Vds.
constexpr double MosPoint::*kMeyerC[3] = {&MosPoint::Cgsm, &MosPoint::Cgbm, &MosPoint::Cgdm};
constexpr double (MosPoint::*kMeyerDc[3])[3] = {&MosPoint::dCgsm, &MosPoint::dCgbm, &MosPoint::dCgdm};
template <int Gate> double meyer_current(const SampledPoint &q) { return q.point.*kMeyerC[Gate] * q.rate[Gate]; }
template <int Gate, int V> double meyer_slope(const SampledPoint &q)
{
    return q.sign * (q.point.*kMeyerDc[Gate])[V] * q.rate[Gate];
}
template <class V>
constexpr Stamp meyer(devices::nonlinear::NodePair b, devices::nonlinear::NodePair c, int t, V value, Value slope)
{
    return {HbForm::kResistor, kWhenMeyer, b, c, t, value, slope, given<V>};
}

} // namespace sampled

// The stamps in the order they load.
inline constexpr sampled::Stamp kSampledStamps[] = {
    // The channel and the bulk junctions.
    sampled::resistor(kWhenAlways, sampled::kDS, sampled::kDS, kGds, sampled::field<&MosPoint::Ids>,
                      sampled::field<&MosPoint::Gds>),
    sampled::resistor(kWhenAlways, sampled::kDS, sampled::kGS, kGm, nullptr, sampled::field<&MosPoint::Gm>),
    sampled::resistor(kWhenAlways, sampled::kDS, sampled::kBS, kGmbs, nullptr, sampled::field<&MosPoint::Gmbs>),
    sampled::resistor(kWhenAlways, sampled::kSD, sampled::kGD, kGmr, nullptr, sampled::field<&MosPoint::Gmr>),
    sampled::resistor(kWhenAlways, sampled::kSD, sampled::kBD, kGmbsr, nullptr, sampled::field<&MosPoint::Gmbsr>),
    sampled::resistor(kWhenAlways, sampled::kBS, sampled::kBS, kGbs, sampled::field<&MosPoint::Ibs>,
                      sampled::field<&MosPoint::Gbs>),
    // The junction charges load on their conductances' templates.
    sampled::capacitor(kWhenAlways, sampled::kBS, sampled::kBS, kTmplG + kGbs, sampled::field<&MosPoint::Qbs>,
                       sampled::field<&MosPoint::Capbs>),
    sampled::resistor(kWhenAlways, sampled::kBD, sampled::kBD, kGbd, sampled::field<&MosPoint::Ibd>,
                      sampled::field<&MosPoint::Gbd>),
    sampled::capacitor(kWhenAlways, sampled::kBD, sampled::kBD, kTmplG + kGbd, sampled::field<&MosPoint::Qbd>,
                       sampled::field<&MosPoint::Capbd>),
    // The substrate current is part of Ibd or Ibs; its dependence on the
    // channel voltages joins the Jacobian.
    sampled::resistor(kWhenBsim3Jacobian, sampled::kDB, sampled::kGS, kGbgs, nullptr, sampled::field<&MosPoint::Gbgs>),
    sampled::resistor(kWhenBsim3Jacobian, sampled::kDB, sampled::kDS, kGbds, nullptr, sampled::field<&MosPoint::Gbds>),
    sampled::resistor(kWhenBsim3Jacobian, sampled::kDB, sampled::kBS, kGbbs, nullptr, sampled::field<&MosPoint::Gbbs>),
    sampled::resistor(kWhenBsim3Jacobian, sampled::kSB, sampled::kGD, kGbgsr, nullptr,
                      sampled::field<&MosPoint::Gbgsr>),
    sampled::resistor(kWhenBsim3Jacobian, sampled::kSB, sampled::kSD, kGbdsr, nullptr,
                      sampled::field<&MosPoint::Gbdsr>),
    sampled::resistor(kWhenBsim3Jacobian, sampled::kSB, sampled::kBD, kGbbsr, nullptr,
                      sampled::field<&MosPoint::Gbbsr>),
    // The power form's accumulation and JFET regions; the drift region is
    // linear, at the first sample's conductance.
    sampled::resistor(kWhenPower, {kNodeD2, kNodeDp}, {kNodeD2, kNodeDp}, kGdm, sampled::field<&MosPoint::Idm>,
                      sampled::field<&MosPoint::Gdm>),
    sampled::resistor(kWhenPower, {kNodeD2, kNodeDp}, sampled::kGS, kGmdm, nullptr, sampled::field<&MosPoint::Gmdm>),
    sampled::resistor(kWhenPower, {kNodeD1, kNodeD2}, {kNodeD1, kNodeD2}, kGjfet, sampled::field<&MosPoint::Ijfet>,
                      sampled::field<&MosPoint::Gjfet>),
    {devices::nonlinear::HbForm::kLinearResistor,
     kWhenPower,
     {kNodeD, kNodeD1},
     {kNodeD, kNodeD1},
     kTmplG + kGepi,
     nullptr,
     sampled::field<&MosPoint::Gepi>,
     false},
    // The charge matrix: j w Q of gate, bulk and drain charge toward the
    // source (the source charge is their negated sum), then the twelve
    // derivatives on the rows toward ground against the voltages over B.
    {devices::nonlinear::HbForm::kChargeRhs,
     kWhenMatrixCharges,
     sampled::kGS,
     {},
     0,
     sampled::field<&MosPoint::Qg>,
     nullptr},
    {devices::nonlinear::HbForm::kChargeRhs,
     kWhenMatrixCharges,
     sampled::kBS,
     {},
     0,
     sampled::field<&MosPoint::Qb>,
     nullptr},
    {devices::nonlinear::HbForm::kChargeRhs,
     kWhenMatrixCharges,
     sampled::kDS,
     {},
     0,
     sampled::field<&MosPoint::Qd>,
     nullptr},
    sampled::matrix(kG, kG, sampled::field<&MosPoint::Cggb>),
    sampled::matrix(kG, kD, sampled::field<&MosPoint::Cgdb>),
    sampled::matrix(kG, kS, sampled::field<&MosPoint::Cgsb>),
    sampled::matrix(kB, kG, sampled::field<&MosPoint::Cbgb>),
    sampled::matrix(kB, kD, sampled::field<&MosPoint::Cbdb>),
    sampled::matrix(kB, kS, sampled::field<&MosPoint::Cbsb>),
    sampled::matrix(kD, kG, sampled::field<&MosPoint::Cdgb>),
    sampled::matrix(kD, kD, sampled::field<&MosPoint::Cddb>),
    sampled::matrix(kD, kS, sampled::field<&MosPoint::Cdsb>),
    sampled::matrix(kS, kG, sampled::field<&MosPoint::Csgb>),
    sampled::matrix(kS, kD, sampled::field<&MosPoint::Csdb>),
    sampled::matrix(kS, kS, sampled::field<&MosPoint::Cssb>),
    // The charge node: its charge difference Qcheq - Qdef; the relaxation
    // current and its shares, each row's carried by the pair on its
    // charge-node column (the row's dependence on V(Q)), their dependence on
    // the inner voltages as pairs against the bulk; then the difference's
    // capacitances, -Cq against the inner voltages and the node's own
    // against V(Q).
    {devices::nonlinear::HbForm::kChargeRhs,
     kWhenNqsCharge,
     sampled::kQ,
     {},
     0,
     [](const SampledPoint &q) { return q.point.nqs.Qdef - q.point.nqs.Qcheq; },
     nullptr},
    sampled::pair_current(kWhenNqs, sampled::kQ, sampled::kQ, kPairQOwn, sampled::nqs<&NqsPoint::Itau>,
                          sampled::nqs<&NqsPoint::Gtau>),
    sampled::pair_current(kWhenNqs, sampled::kQ, sampled::over_bulk(kD), kPairQRow + kD, nullptr,
                          sampled::nqs_at<&NqsPoint::Gt, kD>),
    sampled::pair_current(kWhenNqs, sampled::kQ, sampled::over_bulk(kG), kPairQRow + kG, nullptr,
                          sampled::nqs_at<&NqsPoint::Gt, kG>),
    sampled::pair_current(kWhenNqs, sampled::kQ, sampled::over_bulk(kS), kPairQRow + kS, nullptr,
                          sampled::nqs_at<&NqsPoint::Gt, kS>),
    sampled::pair_current(kWhenNqs, sampled::row(kG), sampled::kQ, kPairQColumn + kG,
                          sampled::nqs<&NqsPoint::Itau, true>, sampled::nqs<&NqsPoint::Gtau, true>),
    sampled::pair_current(kWhenNqs, sampled::row(kG), sampled::over_bulk(kD), kPairInner + 4 * kG + kD, nullptr,
                          sampled::nqs_at<&NqsPoint::Gt, kD, true>),
    sampled::pair_current(kWhenNqs, sampled::row(kG), sampled::over_bulk(kG), kPairInner + 4 * kG + kG, nullptr,
                          sampled::nqs_at<&NqsPoint::Gt, kG, true>),
    sampled::pair_current(kWhenNqs, sampled::row(kG), sampled::over_bulk(kS), kPairInner + 4 * kG + kS, nullptr,
                          sampled::nqs_at<&NqsPoint::Gt, kS, true>),
    sampled::pair_current(kWhenNqs, sampled::row(kD), sampled::kQ, kPairQColumn + kD, sampled::nqs<&NqsPoint::ItauD>,
                          sampled::nqs<&NqsPoint::GtauD>),
    sampled::pair_current(kWhenNqs, sampled::row(kD), sampled::over_bulk(kD), kPairInner + 4 * kD + kD, nullptr,
                          sampled::nqs_at<&NqsPoint::GtD, kD>),
    sampled::pair_current(kWhenNqs, sampled::row(kD), sampled::over_bulk(kG), kPairInner + 4 * kD + kG, nullptr,
                          sampled::nqs_at<&NqsPoint::GtD, kG>),
    sampled::pair_current(kWhenNqs, sampled::row(kD), sampled::over_bulk(kS), kPairInner + 4 * kD + kS, nullptr,
                          sampled::nqs_at<&NqsPoint::GtD, kS>),
    sampled::pair_current(kWhenNqs, sampled::row(kS), sampled::kQ, kPairQColumn + kS, sampled::nqs<&NqsPoint::ItauS>,
                          sampled::nqs<&NqsPoint::GtauS>),
    sampled::pair_current(kWhenNqs, sampled::row(kS), sampled::over_bulk(kD), kPairInner + 4 * kS + kD, nullptr,
                          sampled::nqs_at<&NqsPoint::GtS, kD>),
    sampled::pair_current(kWhenNqs, sampled::row(kS), sampled::over_bulk(kG), kPairInner + 4 * kS + kG, nullptr,
                          sampled::nqs_at<&NqsPoint::GtS, kG>),
    sampled::pair_current(kWhenNqs, sampled::row(kS), sampled::over_bulk(kS), kPairInner + 4 * kS + kS, nullptr,
                          sampled::nqs_at<&NqsPoint::GtS, kS>),
    sampled::pair_charge(kWhenNqs, sampled::kQ, sampled::over_bulk(kD), kPairQRow + kD, nullptr,
                         sampled::nqs_at<&NqsPoint::Cq, kD, true>),
    sampled::pair_charge(kWhenNqs, sampled::kQ, sampled::over_bulk(kG), kPairQRow + kG, nullptr,
                         sampled::nqs_at<&NqsPoint::Cq, kG, true>),
    sampled::pair_charge(kWhenNqs, sampled::kQ, sampled::over_bulk(kS), kPairQRow + kS, nullptr,
                         sampled::nqs_at<&NqsPoint::Cq, kS, true>),
    sampled::pair_charge(kWhenNqs, sampled::kQ, sampled::kQ, kPairQOwn, nullptr, sampled::nqs<&NqsPoint::NodeCap>),
    // The power form's charges at G', the external drain and S' (its gate
    // charge on the template of Meyer's Cgs, which spans the same nodes).
    sampled::capacitor(kWhenPowerCharges, sampled::kGS, sampled::kGS, kTmplC + kCgs, sampled::power<&PowCharges::Qg>,
                       sampled::power<&PowCharges::Cgg>),
    sampled::capacitor(kWhenPowerCharges, sampled::kGS, sampled::kEs, kTmplC + kPowGd, nullptr,
                       sampled::power<&PowCharges::Cgd>),
    sampled::capacitor(kWhenPowerCharges, sampled::kEs, sampled::kGS, kTmplC + kPowDg, nullptr,
                       sampled::power<&PowCharges::Cdg>),
    sampled::capacitor(kWhenPowerCharges, sampled::kEs, sampled::kEs, kTmplC + kPowDd, sampled::power<&PowCharges::Qd>,
                       sampled::power<&PowCharges::Cdd>),
    // Meyer: C(v) as capacitances on the gate pairs, against Vgs and the
    // other terminal's voltage over S' ...
    sampled::capacitor(kWhenMeyer, sampled::kGS, sampled::kGS, kTmplC + kCgs, nullptr, sampled::field<&MosPoint::Cgsm>),
    sampled::capacitor(kWhenMeyer, sampled::kGB, sampled::kGS, kTmplMeyer + kMeyerGbGs, nullptr,
                       sampled::field<&MosPoint::Cgbm>),
    sampled::capacitor(kWhenMeyer, sampled::kGD, sampled::kGS, kTmplMeyer + kMeyerGdGs, nullptr,
                       sampled::field<&MosPoint::Cgdm>),
    sampled::capacitor(kWhenMeyer, sampled::kGB, sampled::kBS, kTmplMeyer + kMeyerGbBs, nullptr,
                       sampled::field<&MosPoint::Cgbm, true>),
    sampled::capacitor(kWhenMeyer, sampled::kGD, sampled::kDS, kTmplMeyer + kMeyerGdDs, nullptr,
                       sampled::field<&MosPoint::Cgdm, true>),
    // ... and the currents C(v) dv/dt into G' toward S', B and D' with the
    // derivatives of C times dv/dt against Vgs, Vbs and Vds.
    sampled::meyer(sampled::kGS, sampled::kGS, kTmplC + kCgs, sampled::meyer_current<0>, sampled::meyer_slope<0, 0>),
    sampled::meyer(sampled::kGS, sampled::kBS, kTmplMeyer + kMeyerGsBs, nullptr, sampled::meyer_slope<0, 1>),
    sampled::meyer(sampled::kGS, sampled::kDS, kTmplMeyer + kMeyerGsDs, nullptr, sampled::meyer_slope<0, 2>),
    sampled::meyer(sampled::kGB, sampled::kGS, kTmplMeyer + kMeyerGbGs, sampled::meyer_current<1>,
                   sampled::meyer_slope<1, 0>),
    sampled::meyer(sampled::kGB, sampled::kBS, kTmplMeyer + kMeyerGbBs, nullptr, sampled::meyer_slope<1, 1>),
    sampled::meyer(sampled::kGB, sampled::kDS, kTmplMeyer + kMeyerGbDs, nullptr, sampled::meyer_slope<1, 2>),
    sampled::meyer(sampled::kGD, sampled::kGS, kTmplMeyer + kMeyerGdGs, sampled::meyer_current<2>,
                   sampled::meyer_slope<2, 0>),
    sampled::meyer(sampled::kGD, sampled::kBS, kTmplMeyer + kMeyerGdBs, nullptr, sampled::meyer_slope<2, 1>),
    sampled::meyer(sampled::kGD, sampled::kDS, kTmplMeyer + kMeyerGdDs, nullptr, sampled::meyer_slope<2, 2>),
};

// The MOSFET in the kit's sampled load: Kind's nodes, variables and
// evaluation, the stamps above, and its own hooks (mosfet_spectral.cpp).
struct SpectralKind : Kind {
    using Results = SampledPoint;
    static constexpr const auto &kHbStamps = kSampledStamps;
    // The evaluation reads the leading variables alone (the channel's, the
    // charge node's and the power form's); the rest control couplings only.
    static constexpr int kHbSampledVars = kVbd;
    // The gate-voltage rates' work arrays (the stamps' waveforms take 0
    // and 1; 20 holds the spectrum they are transformed from).
    static constexpr int kRateWork = 21, kRateSpectrum = 20;
    static void hb_prepare(Instance *j, const Model *m, const SpectralSamples &samples);
    static void hb_evaluate(Instance *j, const Model *m, int k, const double *v, Results *r, int load_matrix);
    static void hb_points(Instance *j, const Model *m, const Results *p, const SpectralSamples &samples);
    static void hb_network(Instance *j, const Model *m, int load_matrix, int full);
    // The rates' arrays for the instance being loaded (hb_prepare).
    static inline double *rates[3] = {};
    static bool hb_stamp_on(const Instance *j, const Model *m, int when, int load_matrix)
    {
        const bool spectral_charges = j->ModeOn && gCircuit->SmallSignalMode == 0;
        switch (when) {
        case kWhenAlways: return true;
        case kWhenBsim3Jacobian: return bsim3_family(m) && load_matrix;
        case kWhenPower: return m->Idsmod == 9;
        case kWhenMatrixCharges: return m->ChargeMatrix && spectral_charges;
        case kWhenMatrixJacobian: return m->ChargeMatrix && load_matrix;
        case kWhenNqs: return m->ChargeMatrix && nqs_on(j);
        case kWhenNqsCharge: return m->ChargeMatrix && nqs_on(j) && spectral_charges;
        case kWhenPowerCharges: return m->ChargeMatrix && m->Idsmod == 9;
        case kWhenMeyer: return !m->ChargeMatrix;
        default: return false;
        }
    }
    static ElementTemplate *hb_template(Instance *j, int element)
    {
        static constexpr ElementTemplate MosInstance::*kMeyer[] = {
            &MosInstance::MeyerGB_GS, &MosInstance::MeyerGD_GS, &MosInstance::MeyerGB_BS, &MosInstance::MeyerGD_DS,
            &MosInstance::MeyerGS_BS, &MosInstance::MeyerGS_DS, &MosInstance::MeyerGB_DS, &MosInstance::MeyerGD_BS};
        if (element < kTmplC)
            return &j->tmplG[element];
        if (element < kTmplMeyer)
            return &j->tmplC[element - kTmplC];
        return &(j->*kMeyer[element - kTmplMeyer]);
    }
    static void hb_pair(Instance *j, int element, SparseElement **pair)
    {
        if (element < kPairQRow) {
            pair[0] = j->Inner[element / 4][element % 4];
            pair[1] = j->Inner[element / 4][kB];
        } else if (element < kPairQColumn) {
            pair[0] = j->QRow[element - kPairQRow];
            pair[1] = j->QRow[kB];
        } else if (element < kPairQOwn) {
            pair[0] = j->QColumn[element - kPairQColumn];
            pair[1] = j->QGround;
        } else {
            pair[0] = j->QRow[4];
            pair[1] = j->QGround;
        }
    }
};

} // namespace mosfet
