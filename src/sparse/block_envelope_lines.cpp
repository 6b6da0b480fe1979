// Multi-conductor transmission lines in harmonic balance and envelope
// analysis, decoupled into modes. In the steady state (no envelope step) the
// admittance form is exact: a mode of propagation factor z = exp(-gamma l)
// has the two-port admittance (1 + z^2)/(1 - z^2) = coth(gamma l) on its own
// end and -2 z/(1 - z^2) = -csch(gamma l) across. During an envelope step the
// far end is seen through the method of characteristics: the voltages and
// currents one modal delay ago come from the history, and a delay shorter
// than the step reaches back into the present point.
#include <algorithm>
#include <cstdlib>

#include "utils/records.h"
#include "sparse/block_envelope.h"
#include "sparse/block_loads.h"
#include "sparse/block_math.h"
#include "utils/utils.h"

namespace {

using cplx = EnvComplex;

const EnvelopeRecord *SteppingEnvelope()
{
    const auto *env = static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord);
    return env && env->phi != 0.0 ? env : nullptr;
}

cplx Value(int node, int k)
{
    if (!node)
        return 0.0;
    const SpectralVector &v = gCircuit->SolutionSpectrumList[node][k];
    return {v.Re, v.Im};
}

// Scratch of `count` complex values: on the stack for lines of up to eight
// ports, else allocated. Null after a failed allocation.
class Workspace {
  public:
    Workspace(size_t count, int ports)
    {
        data_ = count <= kLocal && ports <= 8 ? local_
                                               : static_cast<cplx *>(std::malloc(count * sizeof(cplx)));
        if (data_)
            std::fill(data_, data_ + count, cplx(0.0));
    }
    ~Workspace()
    {
        if (data_ != local_)
            std::free(data_);
    }
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;
    cplx *get() { return data_; }

  private:
    static constexpr size_t kLocal = 16 * 8;
    cplx local_[kLocal];
    cplx *data_;
};

// Ports of one end: positions 0..perEnd-1 of end 1, and of end 2 the next
// perEnd positions, or the last ones in reverse order.
struct LineEnds {
    int ports, perEnd, reversed;
    int End1(int i) const { return i; }
    int End2(int i) const { return reversed ? ports - 1 - i : perEnd + i; }
    bool TwoEnds() const { return ports > 1; }
};

LineEnds Ends(int ports, int reversed) { return {ports, ports == 1 ? 1 : ports / 2, reversed}; }

// modal[m] = sum over i of matrix[m][i] value(i).
template <typename ValueOf>
void ToModes(cplx *modal, const cplx *matrix, int modes, int perEnd, ValueOf value)
{
    for (int m = 0; m < modes; ++m) {
        modal[m] = 0.0;
        for (int i = 0; i < perEnd; ++i)
            modal[m] += matrix[m * perEnd + i] * value(i);
    }
}

int OutOfMemory()
{
    // The reporter raises the circuit's error level with the message.
    PrintErrorMessages(9, "transmission line", nullptr);
    return 9;
}

// Modal currents of one harmonic of the admittance form, with the present
// coefficients K (own end) and A (far end) of each mode. Modal currents are
// in units of the mode's characteristic admittance, flowing into the line.
//
// While stepping, a two-ended line follows its characteristics over one
// delay: i1(t) = e1(t) - z (e2 + i2)(t - tau), and i2 likewise, with the far
// end's modal currents from the auxiliary history. Eliminating i2(t - tau)
// through the far end's own relation gives a recursion over two delays in
// i1 alone, but that recursion leaves the difference between the two ends'
// relations free: it returns times z^2 every two delays, so on a nearly
// lossless line any rounding or interpolation residue (the step that
// straddles an arrival) bounces without decaying and the run drifts away
// from the steady state. Over one delay both relations hold at every point.
//
// A delay shorter than the step reads the far end between the present point
// and the last one, x(t - tau) = f x(t - h) + (1 - f) x(t) with f = tau / h;
// the present far currents then enter, and with c = (1 - f) z the two ends
// solve to i1 = ((1 + c^2) e1 - 2 c e2 - f z (P2 - c P1)) / (1 - c^2), P the
// far wave (e + i) one step ago. With f = 0 this is the steady state, with
// f = 1 the plain characteristic. A one-ended line (the far end shorted)
// has no far currents: i1(t) = e1(t) + z^2 (e1 + i1)(t - 2 tau) is its
// exact relation.
void AdmittanceModalCurrents(EnvLineY *line, const LineEnds &ends, const int *nodes, const int *references, int k,
                             const cplx *e1, const cplx *e2, cplx *i1, cplx *i2, cplx *own, cplx *far, cplx *scratch)
{
    int modes = line->Modes;
    const EnvelopeRecord *env = SteppingEnvelope();
    bool newStep = gCircuit->FirstIterationOfStep != 0;
    for (int m = 0; m < modes; ++m) {
        cplx z = line->Propagation[m], z2 = z * z;
        if (!env) {
            cplx d = 1.0 - z2;
            own[m] = (1.0 + z2) / d;
            far[m] = -2.0 * z / d;
            i1[m] = own[m] * e1[m] + (ends.TwoEnds() ? far[m] * e2[m] : 0.0);
            i2[m] = own[m] * e2[m] + far[m] * e1[m];
            continue;
        }
        if (newStep) {
            StoreAuxHistory(&line->AuxIndex[m], line->ModalCurrent[m]);
            if (ends.TwoEnds())
                StoreAuxHistory(&line->AuxIndex[modes + m], line->ModalCurrent[modes + m]);
        }
        double h = env->h, tau = line->Delay[m];
        auto aux = [&](int index) { return line->AuxIndex[index] < 0 ? line->AuxIndex[index] : -line->AuxIndex[index]; };
        // Port voltages of end 1 (p1) and end 2 (p2) `delay` ago, in modes.
        cplx *p1 = scratch, *p2 = scratch + modes;
        auto pastModes = [&](double delay) {
            auto past = [&](int end) {
                return [&, end](int i) {
                    const int at = end == 1 ? ends.End1(i) : ends.End2(i);
                    return GetPastVoltage(nodes[at], references ? references[at] : 0, k, delay);
                };
            };
            ToModes(p1, line->VoltageToMode, modes, ends.perEnd, past(1));
            if (ends.TwoEnds())
                ToModes(p2, line->VoltageToMode, modes, ends.perEnd, past(2));
        };
        if (!ends.TwoEnds()) {
            double f1 = std::min(tau / h, 1.0), f2 = std::min(2.0 * f1, 1.0);
            cplx kk = 1.0, w = z2;
            if (f2 < 1.0) {
                double r = 1.0 - f2;
                cplx d = 1.0 - r * z2;
                kk = (1.0 + r * z2) / d;
                w = f2 * z2 / d;
            }
            double t2 = std::max(h, 2.0 * tau);
            pastModes(t2);
            own[m] = kk;
            far[m] = 0.0;
            i1[m] = kk * e1[m] + w * (p1[m] + GetPastVoltage(aux(m), 0, k, t2));
            continue;
        }
        double f = std::min(tau / h, 1.0);
        cplx c = (1.0 - f) * z, d = 1.0 - c * c;
        pastModes(std::max(h, tau));
        cplx P1 = p1[m] + GetPastVoltage(aux(m), 0, k, std::max(h, tau));
        cplx P2 = p2[m] + GetPastVoltage(aux(modes + m), 0, k, std::max(h, tau));
        own[m] = (1.0 + c * c) / d;
        far[m] = -2.0 * c / d;
        i1[m] = own[m] * e1[m] + far[m] * e2[m] - f * z * (P2 - c * P1) / d;
        i2[m] = own[m] * e2[m] + far[m] * e1[m] - f * z * (P1 - c * P2) / d;
    }
}

} // namespace

int spEnvLoadTLY(int loadMatrix, EnvLineY *const *line, int ports, const int *nodes, SparseElement **elements,
                 const int *references)
{
    int n = gCircuit->NumLargeSignalFreqs;
    // The port voltage of position x, and the elements of the port pair
    // (w, i): with references the four of (node, reference) x (node,
    // reference), the reference's signed negative.
    auto across_port = [&](int x, int k) { return Value(nodes[x], k) - (references ? Value(references[x], k) : 0.0); };
    const int side = references ? 2 * ports : ports;
    auto load_pair = [&](cplx y, int w, int i, int k) {
        for (int a = 0; a < (references ? 2 : 1); ++a)
            for (int b = 0; b < (references ? 2 : 1); ++b) {
                const double sign = a == b ? 1.0 : -1.0;
                spbLoadComplexFreq(sign * y.real(), sign * y.imag(), elements[(a * ports + w) * side + b * ports + i], 0,
                                   k);
            }
    };
    for (int k = 0; k < n; ++k) {
        EnvLineY *record = line[k];
        LineEnds ends = Ends(ports, record->Reversed);
        int modes = record->Modes;
        Workspace work((size_t)(10 * std::max(modes, ends.perEnd)), ports);
        if (!work.get())
            return OutOfMemory();
        int stride = std::max(modes, ends.perEnd);
        cplx *e1 = work.get(), *e2 = e1 + stride, *i1 = e2 + stride, *i2 = i1 + stride, *own = i2 + stride,
             *far = own + stride, *scratch = far + stride;
        ToModes(e1, record->VoltageToMode, modes, ends.perEnd, [&](int i) { return across_port(ends.End1(i), k); });
        if (ends.TwoEnds())
            ToModes(e2, record->VoltageToMode, modes, ends.perEnd, [&](int i) { return across_port(ends.End2(i), k); });
        AdmittanceModalCurrents(record, ends, nodes, references, k, e1, e2, i1, i2, own, far, scratch);
        for (int m = 0; m < modes; ++m) {
            record->ModalCurrent[m] = i1[m];
            if (ends.TwoEnds())
                record->ModalCurrent[modes + m] = i2[m];
        }
        const cplx *u = record->ModeToCurrent, *t = record->VoltageToMode;
        if (loadMatrix)
            for (int w = 0; w < ends.perEnd; ++w)
                for (int i = 0; i < ends.perEnd; ++i) {
                    cplx y = 0.0, across = 0.0;
                    for (int m = 0; m < modes; ++m) {
                        y += u[w * modes + m] * own[m] * t[m * ends.perEnd + i];
                        across += u[w * modes + m] * far[m] * t[m * ends.perEnd + i];
                    }
                    load_pair(y, ends.End1(w), ends.End1(i), k);
                    if (!ends.TwoEnds())
                        continue;
                    load_pair(y, ends.End2(w), ends.End2(i), k);
                    load_pair(across, ends.End2(w), ends.End1(i), k);
                    load_pair(across, ends.End1(w), ends.End2(i), k);
                }
        for (int i = 0; i < ends.perEnd; ++i) {
            cplx j1 = 0.0, j2 = 0.0;
            for (int m = 0; m < modes; ++m) {
                j1 += u[i * modes + m] * i1[m];
                j2 += u[i * modes + m] * i2[m];
            }
            auto reference = [&](int x) { return references ? references[x] : 0; };
            spbLoadFDD_RHS(j1.real(), j1.imag(), nodes[ends.End1(i)], reference(ends.End1(i)), k, 0);
            if (ends.TwoEnds())
                spbLoadFDD_RHS(j2.real(), j2.imag(), nodes[ends.End2(i)], reference(ends.End2(i)), k, 0);
        }
    }
    return 0;
}

namespace {

// The far-end blend f of each mode of a wave-form line at the present point:
// 0 in the steady state, min(delay / h, 1) while stepping.
double WaveBlend(const EnvLineS *line, int m)
{
    const EnvelopeRecord *env = SteppingEnvelope();
    return env ? std::min(line->Delay[m] / env->h, 1.0) : 0.0;
}

} // namespace

int doEnvLoadTLS(const EnvLineS *line, int ports, const int *portNodes, const int *referenceNodes,
                 const int *waveNodes, int k)
{
    LineEnds ends = Ends(ports, line->Reversed);
    int modes = line->Modes, stride = std::max(modes, ends.perEnd);
    Workspace work((size_t)(8 * stride), ports);
    if (!work.get())
        return OutOfMemory();
    cplx *e1 = work.get(), *e2 = e1 + stride, *b1 = e2 + stride, *b2 = b1 + stride, *pe1 = b2 + stride,
         *pe2 = pe1 + stride, *pb1 = pe2 + stride, *pb2 = pb1 + stride;
    // Port voltages and wave values, present (delay < 0) or one delay ago.
    auto port = [&](int position, double delay) {
        int reference = referenceNodes ? referenceNodes[position] : 0;
        if (delay < 0.0)
            return Value(portNodes[position], k) - Value(reference, k);
        return GetPastVoltage(portNodes[position], reference, k, delay);
    };
    auto wave = [&](int position, double delay) {
        return delay < 0.0 ? Value(waveNodes[position], k) : GetPastVoltage(waveNodes[position], 0, k, delay);
    };
    auto modesAt = [&](double delay, cplx *ve1, cplx *ve2, cplx *vb1, cplx *vb2) {
        ToModes(ve1, line->VoltageToMode, modes, ends.perEnd, [&](int i) { return port(ends.End1(i), delay); });
        ToModes(vb1, line->WaveToMode, modes, ends.perEnd, [&](int i) { return wave(ends.End1(i), delay); });
        if (ends.TwoEnds()) {
            ToModes(ve2, line->VoltageToMode, modes, ends.perEnd, [&](int i) { return port(ends.End2(i), delay); });
            ToModes(vb2, line->WaveToMode, modes, ends.perEnd, [&](int i) { return wave(ends.End2(i), delay); });
        }
    };
    modesAt(-1.0, e1, e2, b1, b2);
    const EnvelopeRecord *env = SteppingEnvelope();
    double fetched = -1.0;
    for (int m = 0; m < modes; ++m) {
        cplx f1 = e1[m] + b1[m], f2 = e2[m] + b2[m];
        double f = WaveBlend(line, m);
        if (env && f != 0.0) {
            double t1 = std::max(env->h, line->Delay[m]);
            if (t1 != fetched) {
                modesAt(t1, pe1, pe2, pb1, pb2);
                fetched = t1;
            }
            f1 = f * (pe1[m] + pb1[m]) + (1.0 - f) * f1;
            f2 = f * (pe2[m] + pb2[m]) + (1.0 - f) * f2;
        }
        cplx s = line->Transmission[m];
        if (!ends.TwoEnds()) {
            cplx r = (e1[m] - b1[m]) - s * f1;
            spbLoadFDD_RHS(r.real(), r.imag(), waveNodes[ends.End1(m)], 0, k, 0);
            continue;
        }
        cplx r1 = (e1[m] - b1[m]) - s * f2, r2 = (e2[m] - b2[m]) - s * f1;
        spbLoadFDD_RHS(r1.real(), r1.imag(), waveNodes[ends.End1(m)], 0, k, 0);
        spbLoadFDD_RHS(r2.real(), r2.imag(), waveNodes[ends.End2(m)], 0, k, 0);
    }
    return 0;
}

int spEnvLoadTLS(int loadMatrix, EnvLineS *const *line, int ports, const int *nodes, SparseElement **elements,
                 const int *references)
{
    int n = gCircuit->NumLargeSignalFreqs;
    for (int k = 0; k < n; ++k) {
        const EnvLineS *record = line[k];
        int status = doEnvLoadTLS(record, ports, nodes, references, nodes + ports, k);
        if (status)
            return status;
        if (!loadMatrix)
            continue;
        LineEnds ends = Ends(ports, record->Reversed);
        const cplx *t = record->VoltageToMode, *u = record->WaveToMode;
        auto add = [&](cplx value, SparseElement *e) { spbLoadComplexFreq(value.real(), value.imag(), e, 0, k); };
        // Columns per row: the port nodes, the wave nodes, with `references`
        // the reference nodes, which take a port voltage's term negated.
        const int columns = (references ? 3 : 2) * ports;
        auto addPort = [&](cplx value, int row, int column) {
            add(value, elements[row * columns + column]);
            if (references)
                add(-value, elements[row * columns + 2 * ports + column]);
        };
        for (int m = 0; m < record->Modes; ++m) {
            // The present point enters the far end with the weight 1 - f.
            cplx s = (1.0 - WaveBlend(record, m)) * record->Transmission[m];
            if (!ends.TwoEnds()) {
                addPort((1.0 - s) * t[m], 0, 0);
                add(-(1.0 + s) * u[m], elements[1]);
                continue;
            }
            // Row r, column: wave position c.
            auto wave = [&](int row, int column) { return elements[row * columns + ports + column]; };
            int row1 = ends.End1(m), row2 = ends.End2(m);
            for (int i = 0; i < ends.perEnd; ++i) {
                cplx ti = t[m * ends.perEnd + i], ui = u[m * ends.perEnd + i];
                addPort(ti, row1, ends.End1(i));
                addPort(ti, row2, ends.End2(i));
                addPort(-s * ti, row1, ends.End2(i));
                addPort(-s * ti, row2, ends.End1(i));
                add(-ui, wave(row1, ends.End1(i)));
                add(-ui, wave(row2, ends.End2(i)));
                add(-s * ui, wave(row1, ends.End2(i)));
                add(-s * ui, wave(row2, ends.End1(i)));
            }
        }
    }
    return 0;
}
