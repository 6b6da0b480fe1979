// The pieces both kinds of user device share: the guarded model call with its
// reports, and the loads of an admittance matrix between terminals and ground.
#include "devices/usermod/user_devices.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "devices/usermod/guarded_call.h"
#include "sparse/block_loads.h"
#include "utils/param_words.h"
#include "utils/utils.h"

using namespace devices;

namespace usermod {

namespace {

using cplx = std::complex<double>;
constexpr double kBoltzmann2 = 2.761316e-23; // 2k

struct NoiseContext {
    const int *equations;
    int n;
    const cplx *C;
    ComplexPair **transfer;
};

// Sum over a, b of t_p(a) C(a, b) conj(t_q(b)) over the unknowns.
cplx noise_pair(const void *context, int p, int q)
{
    const NoiseContext *c = static_cast<const NoiseContext *>(context);
    cplx sum = 0.0;
    for (int a = 0; a < c->n; ++a) {
        cplx ta = entry(c->transfer[p], c->equations[a]);
        if (ta == 0.0)
            continue;
        for (int b = 0; b < c->n; ++b)
            sum += ta * c->C[static_cast<size_t>(a) * c->n + b] * std::conj(entry(c->transfer[q], c->equations[b]));
    }
    return sum;
}

} // namespace

void KindBlocks::name_terminals(int count)
{
    for (int k = 1; k <= count; ++k)
        terminal_text.push_back("n" + std::to_string(k));
    for (const std::string &text : terminal_text)
        terminals.push_back(text.c_str());
    terminals.push_back(nullptr);
}

void KindBlocks::append_convolution_params(int first_id)
{
    static const ParamDef rows[] = {
        {0, "ImpNoncausalLength", 0, "Non-causal function impulse response order", 7, "(unknown units)", kTypeInteger},
        {0, "ImpMode", 0, "Convolution mode", 7, "(unknown units)", kTypeInteger},
        {0, "ImpMaxFreq", 0, "Maximum Frequency", 7, "(unknown units)", kTypeReal},
        {0, "ImpDeltaFreq", 0, "Sample Frequency", 7, "(unknown units)", kTypeReal},
        {0, "ImpMaxPts", 0, "maximum allowed impulse response order", 7, "(unknown units)", kTypeInteger},
        {0, "ImpWindow", 0, "Smoothing Window", 7, "(unknown units)", kTypeInteger},
        {0, "ImpRelTrunc", 0, "Relative impulse Response truncation factor", 7, "(unknown units)", kTypeReal},
        {0, "ImpAbsTrunc", 0, "Absolute impulse Response truncation factor", 7, "(unknown units)", kTypeReal},
    };
    for (const ParamDef &row : rows) {
        params.push_back(row);
        params.back().id = first_id++;
    }
}

void KindBlocks::publish(const char *name, const char *description, int ports, const Entries &entries)
{
    descriptor = DeviceDescriptor{
        .name = name,
        .description = description,
        .instanceParamCount = static_cast<int>(params.size()),
        .instanceParams = params.data(),
        .terminalCount = ports,
        .terminalNames = terminals.data(),
        .classWord = kClassLinear,
        .CreateInstance = entries.create,
        .CreateModel = CreateGenericModel,
        .DestroyInstance = entries.destroy,
        .DestroyModel = DestroyGenericModel,
        .SetUp = entries.set_up,
        .ModifyParam = ModifyDeviceParam,
        .Query = QueryDeviceParam,
        .analysisTable = &table,
    };
    registration = devices::KindRegistration{
        .name = name, .descriptor = &descriptor, .query = entries.query, .modify = entries.modify};
}

int query_terminal(InstKnot *knot, int terminal, ip_pvalue *value)
{
    if (terminal < 0 || terminal >= knot->node_count)
        return kRefused;
    set_integer_value(value, node_of(knot, terminal));
    return 0;
}

void mark_solutions_stale()
{
    if (gCircuit && !gCircuit->AlteringFrequency)
        gCircuit->DC_SolutionValid = 0;
    if (gCircuit)
        gCircuit->HB_SolutionValid = 0;
}

void map_terminals(InstKnot *knot, FreqPlan *plan)
{
    std::vector<int> nodes;
    for (int k = 0; k < knot->node_count; ++k)
        nodes.push_back(node_of(knot, k));
    map_linked_groups(plan, {nodes});
}

void report_model_text(int level, const char *text)
{
    size_t length = std::strlen(text);
    const char *format = length > 0 && text[length - 1] == '\n' ? "%s" : "%s\n";
    if (level >= kLevelError && gCircuit && gCircuit->ErrorLevel < level)
        gCircuit->ErrorLevel = level;
    PrintErrorMessages(level, nullptr, format, text);
}

GuardScope::GuardScope() { um_guard_begin(); }
GuardScope::~GuardScope() { um_guard_end(); }

namespace {
std::vector<const char *> &working_instances()
{
    static std::vector<const char *> paths;
    return paths;
}
std::deque<std::string> &model_call_texts()
{
    static std::deque<std::string> texts;
    return texts;
}
} // namespace

const char *working_instance() { return working_instances().empty() ? nullptr : working_instances().back(); }

const char *keep_for_model_call(const char *text) { return model_call_texts().emplace_back(text).c_str(); }

int guarded_model_call(int (*fn)(void *, double, double *), void *context, double w, double *out,
                       const char *doing, const CallSubject &subject, int *result)
{
    const int errors_before = gError;
    int sig = 0;
    working_instances().push_back(subject.instance);
    int status = um_guarded_call(fn, context, w, out, &sig);
    working_instances().pop_back();
    if (working_instances().empty())
        model_call_texts().clear();
    char text[1024];
    if (sig) {
        const char *name = signal_to_string(sig);
        std::snprintf(text, sizeof text, "The following signal occurred while %s the\n    %s \"%s\":\n\t%s\n", doing,
                      subject.internal ? "internal ZV model" : "user-compiled linear model", subject.model,
                      name ? name : "unknown signal");
        report_model_text(kLevelError, text);
        return kRefused;
    }
    // The error level that ends a call is the one this call raised, so a
    // failure of an earlier run does not end every later one.
    if (status == 5 || (gError >= 4 && errors_before < 4)) {
        std::snprintf(text, sizeof text, "Fatal error occurred while evaluating model `%s', instance `%s'.\n",
                      subject.model, subject.instance);
        report_model_text(kLevelError, text);
        return kRefused;
    }
    *result = status;
    return 0;
}

int set_up_terminals(InstKnot *knot, int n, std::vector<ElementTemplate> *templates)
{
    for (int k = 0; k < n; ++k)
        describe_topology(node_of(knot, k), 0, 1);
    if (!templates)
        return 0;
    std::vector<int> equations(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        equations[static_cast<size_t>(k)] = node_of(knot, k);
    return take_elements(equations, templates);
}

int take_elements(const std::vector<int> &equations, std::vector<ElementTemplate> *templates)
{
    const size_t n = equations.size();
    templates->assign(n * n, ElementTemplate{});
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (spGetQuartet(gCircuit->Matrix, equations[i], 0, equations[j], 0, &(*templates)[i * n + j])) {
                raise_memory_error();
                return kRefused;
            }
    return 0;
}

void dc_stamp_admittance(InstKnot *knot, int n, const double *Y, const std::vector<ElementTemplate> &templates,
                         int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    for (int i = 0; i < n; ++i) {
        double current = 0.0;
        for (int j = 0; j < n; ++j) {
            double g = Y[2 * (static_cast<size_t>(i) * n + j)];
            current += g * x[node_of(knot, j)];
            if (load)
                load_template(templates[static_cast<size_t>(i) * n + j], g);
        }
        add_dc_current(rhs, scale, node_of(knot, i), 0, current);
    }
}

void ac_stamp_admittance(int n, const double *Y, const std::vector<ElementTemplate> &templates)
{
    for (size_t k = 0; k < static_cast<size_t>(n) * n; ++k)
        load_template_complex(templates[k], Y[2 * k], Y[2 * k + 1]);
}

int spectral_load_admittance(InstKnot *knot, int n, std::vector<ElementTemplate> &templates,
                             devices::SpectralResponse *table, devices::ResponseCallback response, void *device,
                             bool jacobian, bool rhs)
{
    if (int status = HBModelSyn(response, device, n, 0, table))
        return status;
    load_spectral_table(*table, knot->nodes, nullptr, templates, jacobian, rhs);
    return 0;
}

void load_spectral_table(const devices::SpectralResponse &table, const int *equations, const unsigned char *entries,
                         std::vector<ElementTemplate> &templates, bool jacobian, bool rhs)
{
    const int n = table.n;
    SpectralVector *Y = spectral_scratch(4);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const size_t e = static_cast<size_t>(i) * n + j;
            if (entries && !entries[e])
                continue;
            std::copy(table.element(i, j), table.element(i, j) + table.count, Y);
            if (jacobian)
                spbLoadComplexQuartet(Y, &templates[e]);
            if (rhs)
                spbLoadComplexRHS(Y, equations[i], 0, equations[j], 0);
        }
}

void add_terminal_noise(InstKnot *knot, int n, const cplx *C, const char *kind, ComplexPair **transfer,
                        ComplexPair **correlation, int count)
{
    std::vector<int> equations(static_cast<size_t>(std::max(n, 0)));
    for (int k = 0; k < n; ++k)
        equations[static_cast<size_t>(k)] = node_of(knot, k);
    add_unknown_noise(instance_path(knot), equations.data(), n, C, kind, transfer, correlation, count);
}

void add_unknown_noise(const char *path, const int *equations, int n, const cplx *C, const char *kind,
                       ComplexPair **transfer, ComplexPair **correlation, int count)
{
    NoiseContext context{equations, n, C, transfer};
    netdev::add_noise_term(correlation, count, path, kind, noise_pair, &context);
}

int add_sideband_terminal_noise(InstKnot *knot, int n, NoiseAt at, void *device, const char *kind,
                                SpectralVector ***adjoint, ComplexPair **correlation, int count)
{
    std::vector<int> equations;
    for (int k = 0; k < n; ++k)
        equations.push_back(node_of(knot, k));
    return add_sideband_unknown_noise(instance_path(knot), equations.data(), n, at, device, kind, adjoint,
                                      correlation, count);
}

int add_sideband_unknown_noise(const char *path, const int *equations, int n, NoiseAt at, void *device,
                               const char *kind, SpectralVector ***adjoint, ComplexPair **correlation, int count)
{
    const int sidebands = gCircuit->NumSmallSignalFreqs;
    const size_t block = static_cast<size_t>(n) * n;
    netdev::SidebandCorrelation noise;
    noise.sources = n;
    for (int k = 0; k < n; ++k) {
        noise.plus.push_back(equations[k]);
        noise.minus.push_back(0);
    }
    noise.matrices.assign(block * static_cast<size_t>(sidebands), 0.0);
    for (int s = 0; s < sidebands; ++s) {
        const double w = gCircuit->OmegaList ? gCircuit->OmegaList[s] : 0.0;
        cplx *C = noise.matrices.data() + block * s;
        int status = at(device, std::fabs(w), C);
        if (status == kNoNoise) {
            std::fill(C, C + block, cplx(0.0));
            continue;
        }
        if (status)
            return status;
        // The noise currents at a negative frequency are the image phasors.
        if (w < 0.0)
            for (size_t e = 0; e < block; ++e)
                C[e] = std::conj(C[e]);
    }
    add_noise_correlation(correlation, count, path, kind,
                          [&](int i, int k) { return noise.pair(adjoint, i, k); });
    return 0;
}

bool thermal_admittance_noise(int n, const cplx *Y, double kelvin, cplx *C)
{
    for (int a = 0; a < n; ++a)
        if (Y[static_cast<size_t>(a) * n + a].real() < 0.0)
            return false;
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            C[static_cast<size_t>(a) * n + b] =
                kBoltzmann2 * kelvin * (Y[static_cast<size_t>(a) * n + b] + std::conj(Y[static_cast<size_t>(b) * n + a]));
    return true;
}

void add_admittance_noise(InstKnot *knot, int n, const double *Y, double kelvin, const char *kind,
                          ComplexPair **transfer, ComplexPair **correlation, int count)
{
    std::vector<cplx> C(static_cast<size_t>(n) * n);
    if (thermal_admittance_noise(n, reinterpret_cast<const cplx *>(Y), kelvin, C.data()))
        add_terminal_noise(knot, n, C.data(), kind, transfer, correlation, count);
}

double sensitivity_step(double v, double least)
{
    const double d = std::max(least, 1e-100);
    return 9.4e-8 * (std::fabs(v) > d ? v : std::copysign(d, v == 0.0 ? 1.0 : v));
}

void admittance_sensitivity(InstKnot *knot, int n, const double *Y0, const double *Y1, double weight,
                            const netdev::SensitivityTarget &target)
{
    auto entry = [&](const double *Y, size_t k) { return target.dc ? cplx(Y[2 * k]) : cplx(Y[2 * k], Y[2 * k + 1]); };
    for (int i = 0; i < n; ++i) {
        cplx D = 0.0;
        for (int j = 0; j < n; ++j) {
            const size_t k = static_cast<size_t>(i) * n + j;
            D += (entry(Y1, k) - entry(Y0, k)) * target.value(node_of(knot, j));
        }
        target.add(node_of(knot, i), -weight * D);
    }
}

Analysis *queued_transient()
{
    Analysis *found = nullptr;
    for_each_queued_analysis([&](Analysis *analysis) {
        const char *kind = analysis && analysis->descriptor ? analysis->descriptor->name : nullptr;
        if (kind && (std::strcmp(kind, "Tran") == 0 || std::strcmp(kind, "lbtran") == 0))
            found = analysis;
        return !found;
    });
    return found;
}

bool transient_queued() { return queued_transient() != nullptr; }

bool lbtran_run(const void *tran)
{
    bool found = false;
    for_each_queued_analysis([&](Analysis *analysis) {
        found = analysis && tran && analysis->private_record == tran && analysis->descriptor &&
                analysis->descriptor->name && std::strcmp(analysis->descriptor->name, "lbtran") == 0;
        return !found;
    });
    return found;
}

int take_held_diagonals(const std::vector<int> &rows, std::vector<ElementTemplate> *diagonals)
{
    diagonals->assign(rows.size(), ElementTemplate{});
    for (size_t k = 0; k < rows.size(); ++k)
        if (rows[k] > 0 && spGetSingle(gCircuit->Matrix, rows[k], rows[k], &(*diagonals)[k])) {
            raise_memory_error();
            return kRefused;
        }
    return 0;
}

void hold_rows_dc(const std::vector<int> &rows, std::vector<ElementTemplate> &diagonals, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *scale = device_current_scale();
    for (size_t k = 0; k < rows.size(); ++k) {
        if (load)
            load_template(diagonals[k], 1.0);
        if (rows[k] > 0 && x && rhs && scale)
            add_dc_current(rhs, scale, rows[k], 0, x[rows[k]]);
    }
}

void hold_rows_ac(std::vector<ElementTemplate> &diagonals)
{
    for (ElementTemplate &diagonal : diagonals)
        load_template(diagonal, 1.0);
}

void hold_rows_spectral(const std::vector<int> &rows, std::vector<ElementTemplate> &diagonals, bool jacobian,
                        bool small_signal)
{
    for (size_t k = 0; k < rows.size(); ++k) {
        if (jacobian || small_signal)
            spbLoadRealQuartet(1.0, &diagonals[k]);
        if (!small_signal && rows[k] > 0)
            spbLoadRealRHS(1.0, rows[k], 0, rows[k], 0);
    }
}

} // namespace usermod
