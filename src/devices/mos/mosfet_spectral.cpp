// The MOSFET in harmonic balance: the device evaluated at every time sample
// of one period (or once at its DC bias with the spectral mode off), its
// currents, charges and their derivatives handed to the block loaders. The
// charge-matrix models load their terminal charges and the twelve charge
// derivatives; the Meyer models their gate currents C(v) dv/dt with dv/dt
// taken from the frequency domain.
#include <cmath>
#include <iterator>
#include <vector>

#include "devices/env_noise.h"
#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_kind.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"

namespace mosfet {

namespace {

// The work arrays of the gate-voltage derivatives (the others are reused
// group by group below them).
constexpr int kDvgs = 21, kDvgb = 22, kDvgd = 23, kSpectrum = 20;

// Samples of the time derivative of V(a) - V(b) over the period, from the
// large-signal solution spectra: j |w| times each stored component (a
// component at a negative frequency is stored conjugated, that is as the
// component of its positive bin).
void derivative_samples(int a, int b, double *samples)
{
    SpectralVector *const *x = gCircuit->SolutionSpectrumList;
    SpectralVector *spectrum = spectral_scratch(kSpectrum);
    const double *omega = gCircuit->OmegaList;
    for (int k = 0; k < gCircuit->NumLargeSignalFreqs; ++k) {
        const SpectralVector va = a > 0 ? x[a][k] : SpectralVector{0, 0}, vb = b > 0 ? x[b][k] : SpectralVector{0, 0};
        const double w = std::fabs(omega ? omega[k] : 0.0), re = va.Re - vb.Re, im = va.Im - vb.Im;
        spectrum[k] = {-w * im, w * re};
    }
    TransformToTime(reinterpret_cast<const double *>(spectrum), samples);
}

// The evaluations of one instance over its samples; grown, never shrunk, so
// a load allocates only when the period gets longer.
std::vector<MosPoint> &sample_buffer(int count)
{
    static std::vector<MosPoint> buffer;
    if ((int)buffer.size() < count)
        buffer.resize((size_t)count);
    return buffer;
}

// The charge node of one instance over its samples p: the relaxation
// current and its shares (each row's current carried by the duet on its
// charge-node column, which holds the row's dependence on V(Q)), their
// dependence on the inner voltages as duets against the bulk, and the node's
// charge difference Qcheq - Qdef.
int load_nqs_spectral(const MosInstance *j, const std::vector<MosPoint> &p, int count, int J, int F,
                      bool small_signal)
{
    auto fill = [&](int index, auto value) {
        double *w = spectral_work(index);
        for (int k = 0; k < count; ++k)
            w[k] = value(p[(size_t)k].nqs);
        return w;
    };
    const int Q = j->NqsNode, node[4] = {j->DrainPrimeNode, j->GatePrimeNode, j->SourcePrimeNode, j->BulkNode};
    int result = 0;
    if (j->ModeOn && !small_signal) {
        double *q = fill(0, [](const NqsPoint &n) { return n.Qdef - n.Qcheq; });
        spbLoadRHS(reinterpret_cast<SpectralVector *>(TransformToFreq(q)), Q, 0, 1);
    }
    struct Row {
        int node;
        SparseElement *const *voltage; // the row's elements in the columns D', G', S', B
        SparseElement *charge;         // its element in the column Q
        double (*current)(const NqsPoint &), (*slope)(const NqsPoint &);
        double (*derivative)(const NqsPoint &, int);
    };
    SparseElement *const gate[4] = {j->Inner[kG][kD], j->Inner[kG][kG], j->Inner[kG][kS], j->Inner[kG][kB]};
    SparseElement *const drain[4] = {j->Inner[kD][kD], j->Inner[kD][kG], j->Inner[kD][kS], j->Inner[kD][kB]};
    SparseElement *const source[4] = {j->Inner[kS][kD], j->Inner[kS][kG], j->Inner[kS][kS], j->Inner[kS][kB]};
    const Row rows[] = {
        {Q, j->QRow, j->QRow[4], [](const NqsPoint &n) { return n.Itau; }, [](const NqsPoint &n) { return n.Gtau; },
         [](const NqsPoint &n, int y) { return n.Gt[y]; }},
        {node[kG], gate, j->QColumn[kG], [](const NqsPoint &n) { return -n.Itau; },
         [](const NqsPoint &n) { return -n.Gtau; }, [](const NqsPoint &n, int y) { return -n.Gt[y]; }},
        {node[kD], drain, j->QColumn[kD], [](const NqsPoint &n) { return n.ItauD; },
         [](const NqsPoint &n) { return n.GtauD; }, [](const NqsPoint &n, int y) { return n.GtD[y]; }},
        {node[kS], source, j->QColumn[kS], [](const NqsPoint &n) { return n.ItauS; },
         [](const NqsPoint &n) { return n.GtauS; },
         [](const NqsPoint &n, int y) { return n.GtS[y]; }},
    };
    for (const Row &r : rows) {
        SparseElement *pair[2] = {r.charge, j->QGround};
        double *I = fill(1, r.current), *G = fill(0, r.slope);
        result |= spbNonlinearDuet(pair, r.node, 0, Q, 0, small_signal ? nullptr : I, G, J, F, 0, nullptr, 0);
        for (int y : {kD, kG, kS}) {
            SparseElement *columns[2] = {r.voltage[y], r.voltage[kB]};
            double *dI = fill(0, [&](const NqsPoint &n) { return r.derivative(n, y); });
            result |= spbNonlinearDuet(columns, r.node, 0, node[y], node[kB], nullptr, dI, J, F, 0, nullptr, 0);
        }
    }
    // The charge difference: -Cq against the inner voltages, the node's own
    // capacitance against V(Q).
    for (int y : {kD, kG, kS}) {
        SparseElement *columns[2] = {j->QRow[y], j->QRow[kB]};
        double *C = fill(0, [&](const NqsPoint &n) { return -n.Cq[y]; });
        result |= spbNonlinearDuet(columns, Q, 0, node[y], node[kB], nullptr, C, J, F, 0, nullptr, 1);
    }
    SparseElement *own[2] = {j->QRow[4], j->QGround};
    double *C = fill(0, [](const NqsPoint &n) { return n.NodeCap; });
    result |= spbNonlinearDuet(own, Q, 0, Q, 0, nullptr, C, J, F, 0, nullptr, 1);
    return result;
}

// Envelope noise of one instance over its evaluated samples p: the
// channel's thermal noise following its conductances (or, for BSIM3 with
// Noimod 2 or 4, its inversion charge) over the period, its flicker noise at
// the mean drain current, and the white noise of its resistances.
void envelope_noise(const MosInstance *j, const MosModel *m, const std::vector<MosPoint> &p, int count, int N)
{
    const double T = j->TempGiven ? j->Temp : circuit_temperature();
    const int D = j->DrainPrimeNode, G = j->GatePrimeNode, S = j->SourcePrimeNode;
    const Bsim3Size *r = j->Bsim3Rec;
    // A BSIM3 size record that failed its check has no channel noise.
    if (!bsim3_family(m) || (r && r->Complete)) {
        const bool by_charge = bsim3_family(m) && (m->Noimod == 2 || m->Noimod == 4);
        static std::vector<double> channel;
        channel.assign((size_t)count, 0.0);
        double mean_ids = 0.0;
        for (int k = 0; k < count; ++k) {
            const MosPoint &q = p[(size_t)k];
            channel[(size_t)k] = by_charge ? std::fabs(q.Qinv)
                                           : std::fabs(q.Gm + q.Gmr) + (bsim3_family(m) ? std::fabs(q.Gds) : 0.0);
            mean_ids += q.Ids / count;
        }
        const double scale = by_charge ? kJunctionFourBoltzmann * T * p[0].Ueff / (r->Leff * r->Leff)
                                       : kEightThirdsBoltzmann * T;
        env_waveform_noise(channel.data(), scale, count, N, D, S);
        // The flicker density at 1 Hz and its exponent, at the DC bias.
        SpectralVector *const *x = gCircuit->SolutionSpectrumList;
        auto bias = [&](int row) { return row > 0 && x && x[row] ? x[row][0].Re : 0.0; };
        const double amplitude =
            channel_flicker_noise(j, m, bias(G) - bias(S), bias(D) - bias(S), std::fabs(mean_ids), 1.0, T);
        if (amplitude > 0.0)
            EnvFlickerBurst(D, S, amplitude, bsim3_family(m) ? m->Ef : m->Ffe, 0.0, 0.0);
    }
    // The white sources follow the channel's among the noise sources.
    JunctionNoiseSource sources[std::size(Kind::kChannelNoise)];
    const int present = devices::nonlinear::channel_noise_sources<Kind>(j, m, 0.0, sources);
    for (int i = 1; i < present; ++i)
        spbLoadRHS_Noise(sources[i].density, sources[i].p, sources[i].n);
}

} // namespace

// Every nonlinear stamp of the MOSFET lies among its four inner nodes, and
// for the power form on its accumulation and JFET regions as well.
int SpectralSetUpMOSFETs(ModelKnot *first)
{
    int status = 0;
    for_each_mosfet(first, [&](InstKnot *, MosModel *m, MosInstance *j) {
        if (!j->ModeOn)
            return;
        for (auto &row : j->Inner)
            for (SparseElement *e : row)
                if (e && status < 4)
                    status = spbMakeBlockFull(gCircuit->Matrix, e);
        if (m->Idsmod == 9)
            for (ElementTemplate *t : {&j->tmplG[kGdm], &j->tmplG[kGmdm], &j->tmplG[kGjfet], &j->tmplC[kPowGd],
                                       &j->tmplC[kPowDg], &j->tmplC[kPowDd]})
                if (status < 4)
                    status = spbMakeQuartetBlocksFull(gCircuit->Matrix, t);
        if (nqs_on(j)) {
            for (SparseElement *e : j->QRow)
                if (status < 4)
                    status = spbMakeBlockFull(gCircuit->Matrix, e);
            for (SparseElement *e : j->QColumn)
                if (status < 4)
                    status = spbMakeBlockFull(gCircuit->Matrix, e);
        }
    });
    return status >= 4 ? status : 0;
}

int SpectralLoadMOSFETs(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    const bool small_signal = gCircuit->SmallSignalMode != 0;
    const int request = !load_jacobian ? 13 : small_signal ? 10 : 15;
    int status = 0;
    for_each_mosfet(first, [&](InstKnot *, MosModel *m, MosInstance *j) {
        if (status)
            return;
        const int D = j->DrainPrimeNode, G = j->GatePrimeNode, S = j->SourcePrimeNode, B = j->BulkNode;
        const int J = load_jacobian, F = full_bandwidth;
        double *dvgs = spectral_work(kDvgs), *dvgb = spectral_work(kDvgb), *dvgd = spectral_work(kDvgd);
        const bool meyer = !m->ChargeMatrix;
        // The gate-voltage derivatives come from the spectra before the
        // samples scope shrinks the transform for a linear instance.
        if (meyer && j->ModeOn) {
            derivative_samples(G, S, dvgs);
            derivative_samples(G, B, dvgb);
            derivative_samples(G, D, dvgd);
        }
        SpectralSamples samples(j->ModeOn);
        const int count = samples.count();
        if (meyer && !j->ModeOn)
            dvgs[0] = dvgb[0] = dvgd[0] = 0.0;
        std::vector<MosPoint> &p = sample_buffer(count);
        // From the last sample down, so that sample 0 is evaluated last.
        const int Q = nqs_on(j) ? j->NqsNode : 0;
        for (int k = count - 1; k >= 0; --k) {
            const double vs = samples.at(S, k);
            p[(size_t)k] = evaluate_mosfet(samples.at(D, k) - vs, samples.at(G, k) - vs, samples.at(B, k) - vs, j, m,
                                           request, samples.at(Q, k));
            // The drift region is linear and stamped as such below.
            if (m->Idsmod == 9) {
                const double d1 = samples.at(j->Drain1Node, k), d2 = samples.at(j->Drain2Node, k);
                powmos_drain(j, m, samples.at(G, k) - vs, d2 - samples.at(D, k), d1 - d2, 0.0, p[(size_t)k]);
                if (request & kWantCharges)
                    powmos_charges(j, m, samples.at(G, k) - vs, samples.at(j->DrainNode, k) - vs, p[(size_t)k]);
            }
        }
        auto fill = [&](int index, auto value) {
            double *w = spectral_work(index);
            for (int k = 0; k < count; ++k)
                w[k] = value(p[(size_t)k], k);
            return w;
        };
        if (j->NoiseOn && envelope_noise_draw())
            envelope_noise(j, m, p, count, samples.fft_size());
        int result = 0;
        // The channel and the bulk junctions.
        {
            double *Ids = fill(0, [](const MosPoint &q, int) { return q.Ids; });
            double *Gds = fill(1, [](const MosPoint &q, int) { return q.Gds; });
            double *Gm = fill(2, [](const MosPoint &q, int) { return q.Gm; });
            double *Gmbs = fill(3, [](const MosPoint &q, int) { return q.Gmbs; });
            double *Gmr = fill(4, [](const MosPoint &q, int) { return q.Gmr; });
            double *Gmbsr = fill(5, [](const MosPoint &q, int) { return q.Gmbsr; });
            double *Ibs = fill(6, [](const MosPoint &q, int) { return q.Ibs; });
            double *Gbs = fill(7, [](const MosPoint &q, int) { return q.Gbs; });
            double *Qbs = fill(8, [](const MosPoint &q, int) { return q.Qbs; });
            double *Capbs = fill(9, [](const MosPoint &q, int) { return q.Capbs; });
            double *Ibd = fill(10, [](const MosPoint &q, int) { return q.Ibd; });
            double *Gbd = fill(11, [](const MosPoint &q, int) { return q.Gbd; });
            double *Qbd = fill(12, [](const MosPoint &q, int) { return q.Qbd; });
            double *Capbd = fill(13, [](const MosPoint &q, int) { return q.Capbd; });
            result |= spbNonlinearResistor(&j->tmplG[kGds], D, S, D, S, Ids, Gds, J, F);
            result |= spbNonlinearResistor(&j->tmplG[kGm], D, S, G, S, nullptr, Gm, J, F);
            result |= spbNonlinearResistor(&j->tmplG[kGmbs], D, S, B, S, nullptr, Gmbs, J, F);
            result |= spbNonlinearResistor(&j->tmplG[kGmr], S, D, G, D, nullptr, Gmr, J, F);
            result |= spbNonlinearResistor(&j->tmplG[kGmbsr], S, D, B, D, nullptr, Gmbsr, J, F);
            result |= spbNonlinearResistor(&j->tmplG[kGbs], B, S, B, S, Ibs, Gbs, J, F);
            result |= spbNonlinearCapacitor(&j->tmplG[kGbs], B, S, B, S, Qbs, Capbs, J, F);
            result |= spbNonlinearResistor(&j->tmplG[kGbd], B, D, B, D, Ibd, Gbd, J, F);
            result |= spbNonlinearCapacitor(&j->tmplG[kGbd], B, D, B, D, Qbd, Capbd, J, F);
            // The substrate current is part of Ibd or Ibs; its dependence on
            // the channel voltages joins the Jacobian here.
            if (bsim3_family(m) && J) {
                double MosPoint::*const slopes[2][3] = {{&MosPoint::Gbgs, &MosPoint::Gbds, &MosPoint::Gbbs},
                                                        {&MosPoint::Gbgsr, &MosPoint::Gbdsr, &MosPoint::Gbbsr}};
                for (int inverse = 0; inverse < 2; ++inverse) {
                    const int out = inverse ? S : D, ref = inverse ? D : S;
                    const int control[3] = {G, out, B};
                    for (int v = 0; v < 3; ++v) {
                        double *slope = fill(14, [&](const MosPoint &q, int) { return q.*slopes[inverse][v]; });
                        result |= spbNonlinearResistor(&j->tmplG[kGbgs + 3 * inverse + v], out, B, control[v], ref,
                                                       nullptr, slope, J, F);
                    }
                }
            }
        }
        if (m->Idsmod == 9) {
            const int D1 = j->Drain1Node, D2 = j->Drain2Node;
            double *Idm = fill(0, [](const MosPoint &q, int) { return q.Idm; });
            double *Gdm = fill(1, [](const MosPoint &q, int) { return q.Gdm; });
            double *Gmdm = fill(2, [](const MosPoint &q, int) { return q.Gmdm; });
            double *Ijfet = fill(3, [](const MosPoint &q, int) { return q.Ijfet; });
            double *Gjfet = fill(4, [](const MosPoint &q, int) { return q.Gjfet; });
            result |= spbNonlinearResistor(&j->tmplG[kGdm], D2, D, D2, D, Idm, Gdm, J, F);
            result |= spbNonlinearResistor(&j->tmplG[kGmdm], D2, D, G, S, nullptr, Gmdm, J, F);
            result |= spbNonlinearResistor(&j->tmplG[kGjfet], D1, D2, D1, D2, Ijfet, Gjfet, J, F);
            spbResistor(p[0].Gepi, &j->tmplG[kGepi], j->DrainNode, D1, J);
        }
        if (!meyer) {
            // Terminal charges: j w Q of gate, bulk and drain charge toward
            // the source (the source charge is their negated sum).
            if (j->ModeOn && !small_signal) {
                const struct {
                    double MosPoint::*charge;
                    int node;
                } charges[] = {{&MosPoint::Qg, G}, {&MosPoint::Qb, B}, {&MosPoint::Qd, D}};
                for (const auto &c : charges) {
                    double *q = fill(0, [&](const MosPoint &x, int) { return x.*c.charge; });
                    spbLoadRHS(reinterpret_cast<SpectralVector *>(TransformToFreq(q)), c.node, S, 1);
                }
            }
            if (J) {
                const struct {
                    double MosPoint::*C;
                    int row, column;
                } entries[] = {{&MosPoint::Cggb, 1, 1}, {&MosPoint::Cgdb, 1, 0}, {&MosPoint::Cgsb, 1, 2},
                               {&MosPoint::Cbgb, 3, 1}, {&MosPoint::Cbdb, 3, 0}, {&MosPoint::Cbsb, 3, 2},
                               {&MosPoint::Cdgb, 0, 1}, {&MosPoint::Cddb, 0, 0}, {&MosPoint::Cdsb, 0, 2},
                               {&MosPoint::Csgb, 2, 1}, {&MosPoint::Csdb, 2, 0}, {&MosPoint::Cssb, 2, 2}};
                const int node[4] = {D, G, S, B};
                for (const auto &e : entries) {
                    double *C = fill(0, [&](const MosPoint &x, int) { return x.*e.C; });
                    SparseElement *pair[2] = {j->Inner[e.row][e.column], j->Inner[e.row][3]};
                    result |= spbNonlinearDuet(pair, node[e.row], 0, node[e.column], B, nullptr, C, J, F, 0, nullptr,
                                               1);
                }
            }
            if (Q)
                result |= load_nqs_spectral(j, p, count, J, F, small_signal);
            if (m->Idsmod == 9) {
                // The power form's charges at G', the external drain and S'.
                const int E = j->DrainNode;
                double *Qg = fill(0, [](const MosPoint &q, int) { return q.pow.Qg; });
                double *Cgg = fill(1, [](const MosPoint &q, int) { return q.pow.Cgg; });
                double *Cgd = fill(2, [](const MosPoint &q, int) { return q.pow.Cgd; });
                double *Qd = fill(3, [](const MosPoint &q, int) { return q.pow.Qd; });
                double *Cdg = fill(4, [](const MosPoint &q, int) { return q.pow.Cdg; });
                double *Cdd = fill(5, [](const MosPoint &q, int) { return q.pow.Cdd; });
                result |= spbNonlinearCapacitor(&j->tmplC[kCgs], G, S, G, S, Qg, Cgg, J, F);
                result |= spbNonlinearCapacitor(&j->tmplC[kPowGd], G, S, E, S, nullptr, Cgd, J, F);
                result |= spbNonlinearCapacitor(&j->tmplC[kPowDg], E, S, G, S, nullptr, Cdg, J, F);
                result |= spbNonlinearCapacitor(&j->tmplC[kPowDd], E, S, E, S, Qd, Cdd, J, F);
            }
        } else {
            // Meyer: C(v) as capacitances on the gate pairs, the currents
            // C(v) dv/dt and the derivatives of C times dv/dt.
            double *Cgs = fill(0, [](const MosPoint &q, int) { return q.Cgsm; });
            double *Cgb = fill(1, [](const MosPoint &q, int) { return q.Cgbm; });
            double *Cgd = fill(2, [](const MosPoint &q, int) { return q.Cgdm; });
            double *nCgb = fill(3, [](const MosPoint &q, int) { return -q.Cgbm; });
            double *nCgd = fill(4, [](const MosPoint &q, int) { return -q.Cgdm; });
            result |= spbNonlinearCapacitor(&j->tmplC[kCgs], G, S, G, S, nullptr, Cgs, J, F);
            result |= spbNonlinearCapacitor(&j->MeyerGB_GS, G, B, G, S, nullptr, Cgb, J, F);
            result |= spbNonlinearCapacitor(&j->MeyerGD_GS, G, D, G, S, nullptr, Cgd, J, F);
            result |= spbNonlinearCapacitor(&j->MeyerGB_BS, G, B, B, S, nullptr, nCgb, J, F);
            result |= spbNonlinearCapacitor(&j->MeyerGD_DS, G, D, D, S, nullptr, nCgd, J, F);
            const double sign = m->PMOS ? -1.0 : 1.0; // the derivatives are in the type-normalised voltages
            struct Gate {
                double MosPoint::*C;
                double (MosPoint::*dC)[3];
                const double *rate;
                int node;
                ElementTemplate *t[3];
            } gates[] = {{&MosPoint::Cgsm, &MosPoint::dCgsm, dvgs, S, {&j->tmplC[kCgs], &j->MeyerGS_BS, &j->MeyerGS_DS}},
                         {&MosPoint::Cgbm, &MosPoint::dCgbm, dvgb, B, {&j->MeyerGB_GS, &j->MeyerGB_BS, &j->MeyerGB_DS}},
                         {&MosPoint::Cgdm, &MosPoint::dCgdm, dvgd, D, {&j->MeyerGD_GS, &j->MeyerGD_BS, &j->MeyerGD_DS}}};
            for (const Gate &gate : gates) {
                double *current = fill(5, [&](const MosPoint &q, int k) { return q.*gate.C * gate.rate[k]; });
                const int control[3][2] = {{G, S}, {B, S}, {D, S}};
                for (int v = 0; v < 3; ++v) {
                    double *dC = fill(6 + v, [&](const MosPoint &q, int k) { return sign * (q.*gate.dC)[v] * gate.rate[k]; });
                    result |= spbNonlinearResistor(gate.t[v], G, gate.node, control[v][0], control[v][1],
                                                   v == 0 && !small_signal ? current : nullptr, dC, J, F);
                }
            }
        }
        if (j->DrainSeries)
            spbResistor(j->DrainConductance, &j->DrainResTemplate, j->DrainNode, D, J);
        if (j->SourceSeries)
            spbResistor(j->SourceConductance, &j->SourceResTemplate, j->SourceNode, S, J);
        if (j->GateSeries)
            spbResistor(j->GateConductance, &j->GateResTemplate, j->GateNode, G, J);
        status = result;
    });
    return status;
}

int SSSpectralLoadMOSFETs(ModelKnot *first) { return SpectralLoadMOSFETs(first, 1, 1); }

} // namespace mosfet
