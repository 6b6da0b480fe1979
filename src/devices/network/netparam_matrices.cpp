// The matrices of network parameters that the S- and Y-parameter n-ports
// share: an n x n table of entry pointers, filled entry by entry by the
// constructors or as a whole from one array value.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "sym/sym.h"

using namespace devices;

namespace {

bool numeric_type(int type) { return type == SYM_INTEGER || type == SYM_REAL || type == SYM_COMPLEX; }

// Element k of an integer, real or complex value (a scalar when ndims is 0).
std::complex<double> element_of(const ip_pvalue *v, long k)
{
    if (v->ndims <= 0) {
        if (v->type == SYM_INTEGER)
            return v->value.i;
        if (v->type == SYM_REAL)
            return v->value.r;
        return {v->value.c[0], v->value.c[1]};
    }
    if (v->type == SYM_INTEGER)
        return static_cast<const int *>(v->value.array)[k];
    if (v->type == SYM_REAL)
        return static_cast<const double *>(v->value.array)[k];
    const double *c = static_cast<const double *>(v->value.array);
    return {c[2 * k], c[2 * k + 1]};
}

ComplexPair *new_block(PortMatrix *m, size_t count)
{
    ComplexPair *block = new (std::nothrow) ComplexPair[count]();
    if (!block) {
        raise_memory_error();
        return nullptr;
    }
    m->storage.emplace_back(block);
    return block;
}

} // namespace

int AllocateMatrix(PortMatrix *out, int n)
{
    FreePortMatrix(out);
    out->n = n;
    out->rows = new (std::nothrow) ComplexPair **[(size_t)std::max(n, 1)];
    if (!out->rows) {
        raise_memory_error();
        return kRefused;
    }
    for (int r = 0; r < n; ++r) {
        out->rows[r] = new (std::nothrow) ComplexPair *[(size_t)std::max(n, 1)]();
        if (!out->rows[r]) {
            for (int k = 0; k < r; ++k)
                delete[] out->rows[k];
            delete[] out->rows;
            out->rows = nullptr;
            raise_memory_error();
            return kRefused;
        }
    }
    return 0;
}

void FreePortMatrix(PortMatrix *m)
{
    if (m->rows) {
        for (int r = 0; r < m->n; ++r)
            delete[] m->rows[r];
        delete[] m->rows;
    }
    m->rows = nullptr;
    m->storage.clear();
}

ComplexPair *NewMatrixEntry(PortMatrix *m) { return new_block(m, 1); }

const char *LoadPorts(PortMatrix *m, const ip_pvalue *value, int reciprocal)
{
    int n = m->n;
    // The shape is checked before anything is written, so a refused value
    // leaves the matrix as it was.
    if (value->ndims <= 0) {
        if (n != 1)
            return kImproperDimension;
    } else if (value->ndims != 1 || !value->dims || (long)value->dims[0] < (long)n * n) {
        return kImproperDimension;
    }
    // Every entry must exist before any is written: when some were given one
    // by one (or none at all), the whole matrix moves into one new block that
    // keeps the values already there.
    bool complete = true;
    for (int r = 0; r < n && complete; ++r)
        for (int c = 0; c < n; ++c)
            complete = complete && m->rows[r][c];
    if (!complete) {
        ComplexPair *block = new_block(m, (size_t)n * (size_t)n);
        if (!block)
            return "Out of memory";
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                if (m->rows[r][c])
                    block[r * n + c] = *m->rows[r][c];
                m->rows[r][c] = &block[r * n + c];
            }
    }
    auto store = [&](int r, int c, long k) {
        if (!numeric_type(value->type))
            return;
        std::complex<double> x = element_of(value, k);
        *m->rows[r][c] = {x.real(), x.imag()};
    };
    if (value->ndims <= 0) {
        store(0, 0, 0);
        return nullptr;
    }
    long k = 0;
    for (int r = 0; r < n; ++r) {
        for (int c = reciprocal ? r : 0; c < n; ++c)
            store(r, c, k++);
        if (reciprocal)
            for (int c = r - 1; c >= 0; --c)
                *m->rows[r][c] = *m->rows[c][r];
    }
    return nullptr;
}

const char *LoadZ0(std::complex<double> *z, int n, const ip_pvalue *value)
{
    if (value->ndims > 0) {
        if (value->ndims != 1 || !value->dims || value->dims[0] < n)
            return kImproperDimension;
        if (numeric_type(value->type))
            for (int k = 0; k < n; ++k)
                z[k] = element_of(value, k);
        return nullptr;
    }
    if (numeric_type(value->type) && n > 0) {
        z[0] = element_of(value, 0);
        for (int k = 1; k < n; ++k)
            z[k] = z[0];
    }
    return nullptr;
}

// ---- What the kinds of this family share --------------------------------------------------

namespace netdev {

std::string indexed_name(const DeviceParamView &p)
{
    std::string name = p.name ? p.name : "";
    if (p.index_count > 0) {
        name += "[";
        for (int k = 0; k < p.index_count; ++k)
            name += (k ? "," : "") + std::to_string(p.indices[k]);
        name += "]";
    }
    return name;
}

void set_indexed_error(char **error, const char *format, const DeviceParamView &p)
{
    set_error(error, format, indexed_name(p).c_str());
}

bool matrix_indices(int n, const int *indices, int count, int *i, int *j)
{
    *i = *j = 1;
    if (count == 2) {
        *i = indices[0];
        *j = indices[1];
    } else if (count != 0) {
        return false;
    }
    --*i;
    --*j;
    return *i >= 0 && *j >= 0 && *i < n && *j < n;
}

bool place_matrix_entry(PortMatrix *m, const DeviceParamView &p, bool recip, bool all_given, char **error,
                        bool *out_of_memory, bool coefficients)
{
    int i, j;
    std::complex<double> x = 0.0;
    *out_of_memory = false;
    const char *message = nullptr;
    if (p.index_count != 0 && p.index_count != 2)
        message = "Expected a pair of numbers for parameter `%s'.\n";
    else if (!matrix_indices(m->n, p.indices, p.index_count, &i, &j))
        message = kExpectedPositiveIndex;
    else if (m->rows[i][j] || all_given || (recip && i != j && m->rows[j][i]))
        // Under Recip an off-diagonal entry already set is the mirror of the
        // pair given first.
        message = recip && i != j ? "Duplicate reciprocal parameter `%s'.\n" : "Duplicate parameter `%s'.\n";
    else if (!coefficients && (!p.value || p.value->ndims != 0 || !read_complex(p.value, &x)))
        message = kExpectedComplex;
    if (message) {
        set_indexed_error(error, message, p);
        return false;
    }
    ComplexPair *e = NewMatrixEntry(m);
    if (!e) {
        *out_of_memory = true;
        return false;
    }
    *e = {x.real(), x.imag()};
    m->rows[i][j] = e;
    if (recip && i != j)
        m->rows[j][i] = e;
    return true;
}

bool value_is_finite(const ip_pvalue *value)
{
    if (!value || (value->type != SYM_REAL && value->type != SYM_COMPLEX))
        return true;
    long count = value->ndims > 0 ? sym_element_count(value) : 1;
    if (value->type == SYM_COMPLEX)
        count *= 2;
    const double *x = value->ndims > 0 ? static_cast<const double *>(value->value.array)
                                       : (value->type == SYM_REAL ? &value->value.r : value->value.c);
    for (long k = 0; k < count; ++k)
        if (!std::isfinite(x[k]))
            return false;
    return true;
}

bool all_values_finite(std::span<const DeviceParamView> views, char **error)
{
    for (const DeviceParamView &p : views)
        if (!value_is_finite(p.value)) {
            set_indexed_error(error, "Value of `%s' should be a finite number.\n", p);
            return false;
        }
    return true;
}

bool numeric_value(const ip_pvalue *value) { return value && numeric_type(value->type); }

void set_given_entry(PortMatrix *m, int i, int j, std::complex<double> x, bool recip)
{
    *m->rows[i][j] = {x.real(), x.imag()};
    if (recip && m->rows[j][i])
        *m->rows[j][i] = {x.real(), x.imag()};
}

void load_whole_matrix(PortMatrix *m, const DeviceParamView &p, bool recip, char **error)
{
    if (!numeric_value(p.value))
        set_indexed_error(error, kExpectedComplex, p);
    else if (const char *message = LoadPorts(m, p.value, recip))
        set_indexed_error(error, message, p);
}

bool read_matrix_param(PortMatrix *m, const DeviceParamView &p, int entry_id, bool recip, bool all_given,
                       char **error, bool *stop)
{
    *stop = false;
    if (p.id == entry_id) {
        place_matrix_entry(m, p, recip, all_given, error, stop);
    } else if (p.id == 3) {
        if (!p.value || p.value->type != SYM_INTEGER || p.value->ndims != 0)
            set_indexed_error(error, kExpectedInteger, p);
    } else if (p.id == 4) {
        load_whole_matrix(m, p, recip, error);
    } else {
        return false;
    }
    return true;
}

void scan_recip_and_all(const std::vector<DeviceParamView> &views, bool *recip, bool *all_given)
{
    *recip = *all_given = false;
    for (const DeviceParamView &p : views) {
        if (p.id == 3 && p.value && p.value->type == SYM_INTEGER && p.value->ndims == 0)
            *recip = (p.value->value.i & 1) != 0;
        else if (p.id == 4)
            *all_given = true;
    }
}

SensitivityTarget::SensitivityTarget(int mode)
{
    dc = (mode & 0x1) != 0;
    if (dc) {
        dc_rhs = device_dc_rhs();
        dc_x = device_dc_solution();
        valid = dc_rhs && dc_x;
    } else if ((mode & 0x20) && !(mode & 0x4) && gCircuit) {
        ac_rhs = device_ac_rhs();
        ac_x = gCircuit->AC_Solution;
        valid = ac_rhs && ac_x;
    }
}

std::complex<double> SensitivityTarget::value(int unknown) const
{
    if (unknown <= 0)
        return 0.0;
    return dc ? std::complex<double>(dc_x[unknown]) : std::complex<double>(ac_x[unknown].re, ac_x[unknown].im);
}

void SensitivityTarget::add(int row, std::complex<double> term) const
{
    if (row <= 0)
        return;
    if (dc) {
        dc_rhs[row] += term.real();
    } else {
        ac_rhs[row].re += term.real();
        ac_rhs[row].im += term.imag();
    }
}

int sensitivity_by_id(ceh_id *param, int mode, const ip_pvalue *change, SensitivityEntry entry)
{
    DeviceIdView view{};
    if (!gDeviceServices.id_view || !gDeviceServices.id_view(param, &view))
        return kRefused;
    if (view.instance)
        return entry(view.instance, view.number, view.indices, view.index_count, mode, change);
    if (!view.model)
        return kRefused;
    // A model parameter acts on every instance of the model: each adds the
    // term of its own derivative, in chain order.
    for (InstKnot *instance = view.model->first_instance; instance; instance = instance->next) {
        if (!instance->instance_data)
            continue;
        int status = entry(instance, view.number, view.indices, view.index_count, mode, change);
        if (status != 0)
            return status;
    }
    return 0;
}

double dc_value(int unknown)
{
    double *x = device_dc_solution();
    return x && unknown > 0 ? x[unknown] : 0.0;
}

void add_noise_term(ComplexPair **correlation, int outputs, const char *instance, const char *kind,
                    std::complex<double> (*term)(const void *context, int p, int q), const void *context)
{
    add_noise_correlation(correlation, outputs, instance, kind, [&](int p, int q) { return term(context, p, q); });
}

double frequency_variable()
{
    ip_pvalue value{};
    if (!gCircuit || !gCircuit->FreqId)
        return 0.0;
    ceh_get_value(gCircuit->FreqId, &value);
    if (value.ndims != 0)
        return 0.0;
    return value.type == SYM_REAL ? value.value.r : value.type == SYM_INTEGER ? double(value.value.i) : 0.0;
}

void set_frequency_variable(double hertz)
{
    CircuitData *c = gCircuit;
    if (!c || !c->FreqId)
        return;
    c->AlteringFrequency = 1;
    ceh_alter_real_variable(c->FreqId, hertz);
    c->AlteringFrequency = 0;
}

LoadFrequencyScope::LoadFrequencyScope(bool follows, double w)
{
    if (!follows)
        return;
    const double hz = std::fabs(w) / kTwoPi;
    saved_ = netdev::frequency_variable();
    if (std::fabs(hz - saved_) <= 1e-12 * std::max(std::fabs(hz), std::fabs(saved_)))
        return;
    netdev::set_frequency_variable(hz);
    altered_ = true;
}

LoadFrequencyScope::~LoadFrequencyScope()
{
    if (altered_)
        netdev::set_frequency_variable(saved_);
}

} // namespace netdev

int QueryNetDevice(InstKnot *instance, int what, int id, int terminal, const int *indices, int index_count,
                   ip_pvalue *value)
{
    return device_query(instance, what, id, terminal, indices, index_count, value);
}

int ModifyNetDeviceParam(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value)
{
    return device_modify(instance, id, indices, index_count, value);
}
