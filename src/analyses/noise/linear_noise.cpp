// Linear noise by adjoint solves: for every output the transposed system of
// the point, already factored, is solved once with a unit excitation at the
// output; each device then adds its sources' densities times the adjoint
// transfers to the correlation of the outputs and records the terms in the
// contribution lists. Ports give noise figures, noise temperatures, the
// noise current correlation and, for two ports, Sopt, Rn and NFmin.
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "analyses/ac/ac.h"
#include "analyses/ac/netparam.h"
#include "analyses/noise/noise_contrib.h"
#include "devices/devices.h"
#include "output/output.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sparse/sparse.h"
#include "utils/utils.h"

namespace {

using Cx = std::complex<double>;
using Vector = std::vector<ComplexPair>;

// Every kind's noise into the correlation rows; 0 or the error level of a
// kind that failed (9 when its scratch memory ran out).
int load_device_noise(std::vector<Vector> &adjoint, std::vector<Vector> &rows)
{
    // The device entries take arrays of row pointers, so these two lists borrow the storage of
    // adjoint and rows, and neither may be resized until the call returns. transfer[i] is the
    // solution for output i and correlation[i] the start of its row.
    std::vector<ComplexPair *> transfer, correlation;
    for (auto &v : adjoint)
        transfer.push_back(v.data());
    for (auto &r : rows)
        correlation.push_back(r.data());
    // Devices report their terms through these two function pointers. An empty one gets the
    // matching list function; a recorder installed earlier is kept.
    if (!gDeviceServices.noise_contribution)
        gDeviceServices.noise_contribution = noiseContrib_add2;
    if (!gDeviceServices.noise_contribution_total)
        gDeviceServices.noise_contribution_total = noiseContrib_modify2;
    int status = call_linear_noise(transfer.data(), correlation.data(), static_cast<int>(transfer.size()));
    return status ? device_failure_level(status, "LinearNoise") : 0;
}

// The adjoint of one output: A^T y = e with e the excitation.
void adjoint_solve(Vector &y, int positive, int negative)
{
    CircuitData *c = gCircuit;
    // Unknowns count from 1 and index 0 is ground, hence the extra element and the tests for
    // nonzero below. Output 5 against 3 puts -1 at 5 and +1 at 3. The overall sign drops out
    // wherever a squared magnitude is taken, as in AddLinearPortNoise.
    Vector rhs(c->NumUnknowns + 1, ComplexPair{0.0, 0.0});
    if (positive)
        rhs[positive].re = -1.0;
    if (negative)
        rhs[negative].re = 1.0;
    spSolveTransposed(c->Matrix, reinterpret_cast<double *>(rhs.data()), reinterpret_cast<double *>(y.data()));
    // Ground has no transfer; with the zero stored, y can be indexed with node 0 directly.
    y[0] = {0.0, 0.0};
}

Cx at(const Vector &v, int k) { return k > 0 ? Cx(v[k].re, v[k].im) : 0.0; }

void AddLinearPortNoise(ComplexPair *C00, const Vector &x)
{
    for (const AcPortView &port : ac_port_list()) {
        if (!port.noisy)
            continue;
        // The conductance of a complex impedance is Re(1/z), not 1/Re(z): z = 30+40j gives 30/2500
        // = 0.012 S, while 1/30 would be 0.033 S.
        double G = (1.0 / port.z).real();
        Cx d = at(x, port.positive) - at(x, port.negative);
        double N = 4.0 * kBoltzmannNoise * gCircuit->Temp * G * std::norm(d);
        // The same N goes into the list and into the running sum, so the listed port terms add up
        // to their share of the total.
        noiseContrib_add2(0, N, 0.0, port.name, "port", 0);
        C00->re += N;
    }
}

// The lists of the n outputs of a pass go to their tables when the run
// writes any; otherwise they are only released.
int hand_over_lists(AcAnalysisData *ac, const char *name, int n)
{
    NoiseOutputContext *out = ac->noise_output;
    // Without a writer the lists must still be released, because noiseContrib_init allocates new
    // arrays without looking at the old ones. Null sizes are enough here: separate full names are
    // built only when a list is sorted, which this path skips.
    if (!out) {
        deinit_NoiseContribDataArrays(n, nullptr, 0, 0);
        return 0;
    }
    int status = SendNoiseContribToRawfileLin(out->handle, out->analysis, ac->SortNoise, ac->NoiseThresh, out->prefix,
                                              name, out->heads, out->point, n, &out->head_index, 0, 0,
                                              ac->OutputBudgetIV);
    return status ? 5 : 0;
}

// The noise voltage (or current) of one output over the bandwidth: the
// voltage of positive against negative (0 ground), or a branch current.
int node_output(AcAnalysisData *ac, Vector &y, Vector &row, int positive, int negative, const std::string &name,
                double *value)
{
    adjoint_solve(y, positive, negative);
    // The devices accumulate into the row and the caller reuses it for the next output, so it
    // starts from zero each time.
    row[0] = {0.0, 0.0};
    if (noiseContrib_init(1, 0))
        return 9;
    std::vector<Vector> adjoint(1), rows(1);
    // Swapping lends the caller's buffers to this pass without copying them. Every exit below has
    // to swap them back: the next output writes y[0] and row[0], which an empty vector does not
    // have.
    adjoint[0].swap(y);
    rows[0].swap(row);
    int status = load_device_noise(adjoint, rows);
    if (status) {
        adjoint[0].swap(y);
        rows[0].swap(row);
        return status;
    }
    if (ac->IncludePortNoise)
        AddLinearPortNoise(&rows[0][0], adjoint[0]);
    // Entry 0 is the total, written once the sum is complete, port noise included. The list keeps
    // the density, and the bandwidth enters only the returned value: 4e-18 per Hz over 100 Hz
    // gives sqrt(4e-16) = 2e-8.
    noiseContrib_modify2(0, 0, rows[0][0].re, 0, 0);
    *value = std::sqrt(std::fabs(rows[0][0].re) * ac->BandwidthForNoise);
    adjoint[0].swap(y);
    rows[0].swap(row);
    return hand_over_lists(ac, name.c_str(), 1);
}

std::string node_text(int node)
{
    const char *name = node_number_to_name(node);
    return name ? name : std::to_string(node);
}

std::string branch_text(int branch)
{
    const CircuitData *c = gCircuit;
    const char *name = c->BranchNames ? c->BranchNames[branch] : nullptr;
    return name ? name : "branch " + std::to_string(branch);
}

// Computes Yt C Yt^H times the bandwidth, where C is the port noise correlation and Yt is Y plus
// the reference admittances on the diagonal. port_outputs must have filled noise_correlation and
// zeroed current_correlation first; those zeros are the result when memory runs out.
void current_correlation(AcAnalysisData *ac)
{
    int n = ac->port_count;
    // A copy, so the conversion below can write its result without changing ac->Y. With CalcY set,
    // the copied values are used as they are.
    std::vector<Cx> Y = ac->Y;
    auto *z = reinterpret_cast<const double *>(ac->zref.data());
    if (!ac->CalcY) {
        int result = Convert_S_To_Y(n, reinterpret_cast<const double *>(ac->S.data()), z,
                                    reinterpret_cast<double *>(Y.data()));
        if (result == kNetparamNoMemory) {
            PrintErrorMessages(9, nullptr, "    Insufficient memory for the noise current correlation.\n");
            return;
        }
        // A failed conversion costs only this result: it is reported, the correlation is zeroed
        // and the analysis carries on with its other port values.
        if (result != kNetparamOk) {
            PrintErrorMessages(3, "the n-port noise analysis", "    The S to Y parameter conversion failed in `%s'.\n%s",
                               ac->name.c_str(),
                               "    Possible causes are shorted ports or short circuits between ports.\n"
                               "    The results of current correlation are being set to zero.\n");
            std::fill(ac->current_correlation.begin(), ac->current_correlation.end(), 0.0);
            return;
        }
    }
    // Yt[i][m]: response at port i to a drive at port m, stored drive-major.
    auto Yt = [&](int i, int m) { return Y[m * n + i] + (i == m ? 1.0 / ac->zref[i] : 0.0); };
    // With n = 2, Yt(1, 0) reads Y[0 * 2 + 1] = Y[1], the response at the second port to a drive
    // at the first.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            Cx sum = 0.0;
            for (int m = 0; m < n; ++m)
                for (int p = 0; p < n; ++p)
                    sum += Yt(i, m) * ac->noise_correlation[m * n + p] * std::conj(Yt(k, p));
            ac->current_correlation[i * n + k] = ac->BandwidthForNoise * sum;
        }
}

// All n adjoints are solved before the devices are loaded, because an off-diagonal term needs the
// transfers of two outputs at the same time.
int port_outputs(AcAnalysisData *ac)
{
    CircuitData *c = gCircuit;
    int n = ac->port_count, N = c->NumUnknowns;
    std::vector<Vector> adjoint(n, Vector(N + 1)), rows(n, Vector(n, ComplexPair{0.0, 0.0}));
    for (int k = 0; k < n; ++k)
        adjoint_solve(adjoint[k], ac->ports[k].positive, ac->ports[k].negative);
    // One list per pair of outputs, with (i, j) in row i * n + j. Three ports use nine rows, and
    // the outputs' own lists are the diagonal ones 0, 4 and 8.
    if (noiseContrib_init(n * n, 0))
        return 9;
    if (int status = load_device_noise(adjoint, rows))
        return status;
    ac->noise_correlation.assign(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            noiseContrib_modify2(i * n + j, 0, rows[i][j].re, 0, 0);
            ac->noise_correlation[i * n + j] = Cx(rows[i][j].re, rows[i][j].im);
        }
    if (int status = hand_over_lists(ac, nullptr, n))
        return status;
    // A single port has no other port to act as source, so its noise figure and temperature stay
    // zero.
    ac->NF.assign(n, 0.0);
    ac->Te.assign(n, 0.0);
    if (n > 1)
        for (int k = 0; k < n; ++k) {
            double G = (1.0 / ac->zref[k]).real();
            double ckk = rows[k][k].re;
            // The root keeps the sign of ckk for the fallback below, where a negative density must
            // not count as noise. The main formula squares w and so uses the magnitude of ckk.
            double w = ckk > 0 ? std::sqrt(ckk) : -std::sqrt(-ckk);
            double Ns = 0.0;
            // The reference is the noise that sources at the other ports send to port k; S[m * n +
            // k] is the wave from m to k, and the port's own reflection is left out.
            for (int m = 0; m < n; ++m)
                if (m != k)
                    Ns += kT0Noise * std::norm(ac->S[m * n + k]);
            // F is total over reference noise. If the port's own term equals Ns, F is 2, NF is
            // 3.01 dB and Te is 290 K. If nothing arrives from other ports, the division is
            // avoided: F becomes 1e300 (3000 dB) for a noisy port and 1 (0 dB) otherwise.
            double F = Ns > 1e-300 ? (w * w * G + Ns) / Ns : (w > 0 ? 1e300 : 1.0);
            ac->NF[k] = std::log(F) * 20 / 2.302585093 * 0.5;
            ac->Te[k] = (F - 1) * 290;
        }
    ac->current_correlation.assign(static_cast<size_t>(n) * n, 0.0);
    current_correlation(ac);
    if (n == 2) {
        // The two-port parameters take S drive-major as (S11, S21, S12, S22).
        DoTwoPortNpar(ac->noise_correlation.data(), ac->S.data(), ac->zref.data(), &ac->Sopt, &ac->NFmin, &ac->Rn);
    }
    return 0;
}

} // namespace

int DoLinearNoiseAnalysis(AcAnalysisData *ac)
{
    CircuitData *c = gCircuit;
    double T = c->Temp;
    // The tolerance is smaller than the spacing of doubles near 290, so any other temperature
    // triggers the warning. The run continues regardless.
    if (std::fabs(T - 290.0) > 8.9e-15)
        PrintErrorMessages(3, nullptr,
                           "    The simulation temperature (%.1f C) is not the same as the IEEE standard\n"
                           "    noise temperature (290 K or 16.85 C) in the noise analysis `%s'.\n"
                           "    If the simulation temperature is not equal to the IEEE standard temperature,\n"
                           "    then the loss and the noise figure will not agree for a passive circuit.\n"
                           "    The `Temp' parameter on the Options item can be set to 16.85 C to\n"
                           "    eliminate this warning message.\n\n",
                           T - 273.15, ac->name.c_str());
    int status = 0;
    // The index is passed by address to each table write, so it has to restart before the first
    // output of this run.
    if (ac->noise_output)
        ac->noise_output->head_index = 0;
    if (ac->is_ac) {
        int N = c->NumUnknowns;
        Vector y(N + 1), row(1);
        // Zeroing up front means that outputs behind a failed one read as zero, since both loops
        // stop at the first nonzero status.
        ac->node_noise.assign(ac->noise_nodes.size(), 0.0);
        ac->branch_noise.assign(ac->noise_branches.size(), 0.0);
        for (size_t i = 0; i < ac->noise_nodes.size() && !status; ++i) {
            int plus = ac->noise_nodes[i];
            // An output without an entry in the minus list is measured against ground.
            int minus = i < ac->noise_minus_nodes.size() ? ac->noise_minus_nodes[i] : 0;
            std::string name = minus ? node_text(plus) + "_minus_" + node_text(minus) : node_text(plus);
            status = node_output(ac, y, row, plus, minus, name, &ac->node_noise[i]);
        }
        // Branch currents follow the node voltages among the unknowns: with 10 nodes, branch 3 is
        // unknown 13. Exciting that unknown makes the output a current.
        for (size_t i = 0; i < ac->noise_branches.size() && !status; ++i)
            status = node_output(ac, y, row, c->NumNodes + ac->noise_branches[i], 0,
                                 branch_text(ac->noise_branches[i]), &ac->branch_noise[i]);
    } else {
        status = port_outputs(ac);
    }
    // Puts the temperature back as it was on entry, so a change made during the device load does
    // not reach the next point.
    c->Temp = T;
    return status;
}

// Refers the noise of both ports to the input as M = T Cn T^H, then gets the optimum source
// reflection, the minimum noise figure and the noise resistance from M. C is indexed by row, S by
// drive.
void DoTwoPortNpar(const std::complex<double> *C, const std::complex<double> *S, const std::complex<double> *zref,
                   std::complex<double> *Sopt, double *NFmin, double *Rn)
{
    Cx S11 = S[0], S21 = S[1];
    Cx T[2][2];
    T[0][0] = 0.0;
    T[1][0] = 1.0;
    // Without forward transmission 1/S21 would be infinite; a large finite factor stands in so
    // that the products below remain finite.
    if (std::fabs(S21.real()) < 1e-12 && std::fabs(S21.imag()) < 1e-12) {
        T[0][1] = 1e12;
        T[1][1] = -S11 * 1e12;
    } else {
        T[0][1] = 1.0 / S21;
        T[1][1] = -S11 / S21;
    }
    // Dividing by the real reference resistances turns the voltage correlation into power
    // densities that can be compared with kT0. Both must be nonzero.
    double R[2] = {zref[0].real(), zref[1].real()};
    Cx Cn[2][2], M[2][2];
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            Cn[k][j] = C[k * 2 + j] / std::sqrt(R[k] * R[j]);
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
            Cx sum = 0.0;
            for (int k = 0; k < 2; ++k)
                for (int j = 0; j < 2; ++j)
                    sum += T[a][k] * Cn[k][j] * std::conj(T[b][j]);
            M[a][b] = sum;
        }
    double A = M[0][0].real() + M[1][1].real();
    double m = std::hypot(M[1][0].real(), M[1][0].imag());
    double phi = M[1][0] == 0.0 ? 0.0 : std::atan2(M[1][0].imag(), M[1][0].real());
    // E solves E^2 - A E + m^2 = 0 and takes the larger root. A = 5 and m = 2 give D = 9 * 1 = 9,
    // E = 4 and a reflection magnitude of 0.5. The factored form loses less precision than A^2 -
    // 4m^2 when A is close to 2m.
    double D = (A + 2 * m) * (A - 2 * m);
    // Rounding can push D just below zero, and its square root would then be NaN.
    if (D < A * A * 8.9e-15 + 1.6965326965379602e-60)
        D = 0;
    double E = (A + std::sqrt(D)) / 2;
    // A practically noiseless two-port has no optimum, and dividing by E would fail, so Sopt and
    // Rn become zero.
    if (E > std::fabs(A) * 8.9e-15 + 1.22878562e-37) {
        // Normally m / E is at most 1. With D clamped to zero E can fall below m, and the inverse
        // keeps the magnitude within 1.
        double rho = E < m ? E / m : m / E;
        *Sopt = std::polar(rho, M_PI - phi);
        *Rn = std::norm(1.0 + *Sopt) * R[0] * E / (4 * kT0Noise);
    } else {
        *Sopt = 0.0;
        *Rn = 0.0;
    }
    // A negative excess is reported as 0 dB; an excess equal to kT0 gives 3.01 dB.
    double q = E - M[1][1].real();
    *NFmin = q >= 0 ? 10 * std::log10(1 + q / kT0Noise) : 0.0;
}

int CreateLinearNoiseArrays(AcAnalysisData *ac, int define)
{
    CircuitData *c = gCircuit;
    // Cleared before the type test, so a run that is not AC ends up with empty output lists.
    ac->noise_nodes.clear();
    ac->noise_minus_nodes.clear();
    ac->noise_branches.clear();
    if (!ac->is_ac)
        return 0;
    // The pointers borrow the strings in ac->NoiseNode, which must stay unchanged during the
    // lookup.
    std::vector<const char *> names;
    for (const std::string &name : ac->NoiseNode)
        names.push_back(name.c_str());
    int voltages = 0, differential = 0, currents = 0;
    int *nodes = nullptr, *minus = nullptr, *branches = nullptr;
    if (!GetRequestedIandVIndices(&voltages, &differential, &nodes, &minus, &currents, &branches,
                                  static_cast<int>(names.size()), names.data(), nullptr, ac->NestLevel,
                                  ac->name.c_str()))
        return 9;
    // The lookup allocates the three index arrays and leaves them to the caller, so they are
    // copied into ac and freed right away.
    ac->noise_nodes.assign(nodes, nodes + voltages);
    ac->noise_minus_nodes.assign(minus, minus + voltages);
    ac->noise_branches.assign(branches, branches + currents);
    gmem_kv_free(nodes);
    gmem_kv_free(minus);
    gmem_kv_free(branches);
    // The slots hold the voltages by node number with the differential
    // outputs after the nodes, and the currents by branch number.
    ac->noise_slot_voltages.assign(c->NumNodes + differential + 1, 0.0);
    ac->noise_slot_currents.assign(c->NumBranches + 1, 0.0);
    if (!define)
        return 0;
    NoiseNamesRequest request;
    request.node_noise = 1;
    request.node_count = voltages;
    request.nodes = ac->noise_nodes.data();
    request.second_nodes = ac->noise_minus_nodes.data();
    request.branch_count = currents;
    request.branches = ac->noise_branches.data();
    return DefineNoiseParametersToOutput(&request) ? 9 : 0;
}

void LinearNoiseToSlots(AcAnalysisData *ac, void **solution)
{
    const CircuitData *c = gCircuit;
    int differential = 0;
    for (size_t i = 0; i < ac->noise_nodes.size() && i < ac->node_noise.size(); ++i) {
        bool pair = i < ac->noise_minus_nodes.size() && ac->noise_minus_nodes[i];
        // Differential outputs take the slots after the nodes in list order: with 10 nodes the
        // first goes to 11 and the second to 12. A single-ended output uses its own node number.
        size_t at = pair ? c->NumNodes + ++differential : ac->noise_nodes[i];
        if (at < ac->noise_slot_voltages.size())
            ac->noise_slot_voltages[at] = ac->node_noise[i];
    }
    for (size_t i = 0; i < ac->noise_branches.size() && i < ac->branch_noise.size(); ++i)
        if (static_cast<size_t>(ac->noise_branches[i]) < ac->noise_slot_currents.size())
            ac->noise_slot_currents[ac->noise_branches[i]] = ac->branch_noise[i];
    // The solution table borrows the vectors' storage, so these pointers go stale when
    // CreateLinearNoiseArrays resizes the slots.
    solution[27] = ac->noise_slot_voltages.data();
    solution[28] = ac->noise_slot_currents.data();
}

int OpenLinearNoiseContribOutput(AcAnalysisData *ac, Analysis *analysis, const char *title)
{
    // Closing first drops an earlier writer and leaves noise_output null. With sorting off it
    // stays null, and hand_over_lists then just releases the lists. The output lists must already
    // exist, as they are passed on below.
    CloseLinearNoiseContribOutput(ac);
    if (ac->SortNoise <= 0)
        return 0;
    // Only the S-parameter analysis has a port pass.
    int status = 0;
    ac->noise_output = open_noise_contrib_output(analysis, title, &ac->noise_prefix, ac->noise_nodes.data(),
                                                 static_cast<int>(ac->noise_nodes.size()), ac->noise_branches.data(),
                                                 static_cast<int>(ac->noise_branches.size()),
                                                 ac->is_ac ? 0 : ac->port_count, &status);
    return status;
}

void CloseLinearNoiseContribOutput(AcAnalysisData *ac)
{
    close_noise_contrib_output(ac->noise_output);
    ac->noise_output = nullptr;
}

// Has to be called before the point's analysis, because hand_over_lists passes this number with
// every table it sends.
void SetLinearNoisePoint(AcAnalysisData *ac, int point)
{
    if (ac->noise_output)
        ac->noise_output->point = point;
}
