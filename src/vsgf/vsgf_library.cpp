// The calls of the planar solver layer (see vsgf.h): the option-line file
// form, and the fixed-matrix form.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "dio/dio.h"
#include "gendata/gendata.h"
#include "vsgf/vsgf.h"

namespace vsgf {

namespace {

using cplx = std::complex<double>;

// A component read from its file: per frequency point (GHz, ascending)
// the n x n scattering matrix and the n reference impedances.
struct ModelFile {
    // Both tables are flat, one point after another: the matrix of point k starts at k * ports *
    // ports in s and its impedances start at k * ports in z. A model handed out as a handle has at
    // least one port and one point.
    int ports = 0;
    std::vector<double> f_ghz;
    std::vector<cplx> s;
    std::vector<cplx> z;
};

// Follows the first subnode at each level down to level 0, where the points are read. A null
// variable, or a path that ends early, gives null.
ZVdataNode *first_leaf(ZVvar *variable)
{
    ZVdataNode *node = variable ? variable->top_node : nullptr;
    while (node && node->level > 0)
        node = ZVdataNode_get_subnode(node, 0, 0);
    return node;
}

// The points of the file's network data; false when it holds none.
bool read_points(const char *file, ModelFile *model)
{
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    if (!manager)
        return false;
    // The descriptor takes writable character pointers, so the name and the mode are local copies
    // that live until the read is over.
    std::string path = file;
    char mode[] = "rb";
    dio_sparam_options options;
    dio_default_sparam_options(&options);
    dio_file_desc desc{};
    desc.path = path.data();
    desc.open_mode = mode;
    desc.kind = DIO_FILE_SPARAM;
    desc.options = &options;
    dio_context ctx{};
    ctx.access_mode = DIO_ACCESS_FILE;
    ctx.file = &desc;
    ctx.line_size = 1024;
    ctx.matrix_order = 1;
    ZVvar *chain = nullptr;
    bool read = dio_read_data(&ctx, &chain, manager) == DIO_OK && chain;
    ZVdataNode *leaf = read ? first_leaf(chain) : nullptr;
    // The port count is taken from the options after the read call. Neither number is used until
    // the next test has found a leaf, a port and a point.
    const int n = options.port_count, points = ZVdataNode_point_count(leaf);
    read = leaf && n > 0 && points > 0;
    if (read) {
        model->ports = n;
        // Widened before the multiplication, so that the product is not formed in int.
        const size_t nn = static_cast<size_t>(n) * n;
        model->f_ghz.reserve(static_cast<size_t>(points));
        model->s.reserve(nn * points);
        model->z.reserve(static_cast<size_t>(n) * points);
        for (int k = 0; k < points && read; ++k) {
            const ZVdataElement *f = ZVdataNode_get_indepdata_offset(leaf, k);
            const ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, k);
            if (!f || !cells) {
                read = false;
                break;
            }
            // Hertz to gigahertz: 2.5e9 is stored as 2.5.
            model->f_ghz.push_back(f->value.real * 1e-9);
            // A point's cells hold the n * n complex matrix entries first, then n real impedances.
            // With two ports, cells 0 to 3 are the matrix and cells 4 and 5 the impedances.
            for (size_t e = 0; e < nn; ++e)
                model->s.emplace_back(cells[e].value.complex_value[0], cells[e].value.complex_value[1]);
            for (int i = 0; i < n; ++i)
                model->z.emplace_back(cells[nn + static_cast<size_t>(i)].value.real, 0.0);
        }
        // The points in ascending frequency, each listed once.
        for (size_t k = 1; k < model->f_ghz.size() && read; ++k)
            read = model->f_ghz[k] > model->f_ghz[k - 1];
    }
    // Reached after a failed read as well; the chain goes before the manager it was read with.
    dio_free_chain(chain);
    ZVdataManager_delete(manager);
    return read;
}

const ModelFile *model_of(void *handle) { return static_cast<const ModelFile *>(handle); }

// All three arguments are passed as doubles, so a format must print whole numbers with %.0f.
// Arguments the format does not name are ignored, and text beyond 255 characters is cut off.
std::string formatted(const char *format, double a, double b, double c)
{
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Allocated as an array, which is why fixed_deinitialize must use delete[].
void fixed_initialize(const char *, void **handle) { *handle = new (std::nothrow) char[8]; }
void fixed_check(void *, const double *, const double *, double, Messages *) {}
int fixed_evaluate(int n, void *, const double *, const double *, double, double *values, Messages *)
{
    const size_t nn = static_cast<size_t>(n) * n;
    // The values are pairs of real and imaginary part: n * n matrix entries, then n impedances.
    // For n = 2 that is 12 doubles, with 1+1i at index 0, 2+1i at index 6 and 50 at indices 8 and
    // 10.
    std::fill(values, values + 2 * (nn + n), 0.0);
    for (int i = 0; i < n; ++i) {
        values[2 * (static_cast<size_t>(i) * n + i)] = i + 1.0;
        values[2 * (static_cast<size_t>(i) * n + i) + 1] = 1.0;
        values[2 * (nn + i)] = 50.0;
    }
    return 0;
}
void fixed_deinitialize(const char *, void *handle) { delete[] static_cast<char *>(handle); }

constexpr Library kFileLibrary = {vsgf_initialize_saved_data, vsgf_check_parameter_ranges, vsgf_evaluate_model,
                                  vsgf_deinitialize_saved_data};
constexpr Library kFixedLibrary = {fixed_initialize, fixed_check, fixed_evaluate, fixed_deinitialize};

} // namespace

// The handle stays null on a missing name, a failed allocation or an unreadable file. The check
// then returns without a message, and the evaluation returns 0 without touching the values.
void vsgf_initialize_saved_data(const char *file, void **handle)
{
    *handle = nullptr;
    if (!file || !*file)
        return;
    ModelFile *model = new (std::nothrow) ModelFile;
    if (!model)
        return;
    bool read = false;
    // Running out of memory while the tables grow is treated like a file that cannot be read, so
    // the half-filled model is deleted below.
    try {
        read = read_points(file, model);
    } catch (const std::bad_alloc &) {
        read = false;
    }
    if (!read) {
        delete model;
        return;
    }
    *handle = model;
}

void vsgf_check_parameter_ranges(void *handle, const double *c, const double *d, double f_ghz, Messages *out)
{
    const ModelFile *model = model_of(handle);
    if (!model)
        return;
    // front and back need a non-empty table, which read_points guarantees by rejecting a file
    // without points.
    const double low = model->f_ghz.front(), high = model->f_ghz.back();
    if (f_ghz < low || f_ghz > high)
        out->push_back({formatted("frequency %g GHz lies outside the model file's range %g to %g GHz; the "
                                  "nearest end is used.",
                                  f_ghz, low, high),
                        false});
    // The file describes the component at one geometry: it has no axis for
    // any continuous or discrete parameter.
    for (int k = 0; k < kParameterCount; ++k) {
        if (c[k] != 0)
            out->push_back({formatted("the model file has no axis for the continuous parameter c%.0f (%g given).",
                                      k, c[k], 0),
                            false});
        if (d[k] != 0)
            out->push_back({formatted("the model file has no axis for the discrete parameter d%.0f (%g given).",
                                      k, d[k], 0),
                            false});
    }
}

int vsgf_evaluate_model(int n, void *handle, const double *, const double *, double f_ghz, double *values,
                        Messages *out)
{
    const ModelFile *model = model_of(handle);
    if (!model)
        return 0;
    // Tested before anything is written, since the table offsets below are computed from n.
    if (n != model->ports) {
        out->push_back({formatted("the model file describes %.0f ports, the instance has %.0f.", model->ports, n, 0),
                        true});
        return 1;
    }
    const size_t nn = static_cast<size_t>(n) * n, points = model->f_ghz.size();
    // The bracketing points, held to the ends outside the file's range.
    size_t upper = static_cast<size_t>(std::upper_bound(model->f_ghz.begin(), model->f_ghz.end(), f_ghz) -
                                       model->f_ghz.begin());
    // With points at 1, 2 and 4 GHz, 3 GHz gives lower 1, upper 2 and t = 0.5. At 5 GHz both
    // indices become 2, at 0.5 GHz both become 0, and t stays 0, which also avoids dividing by
    // zero.
    size_t lower = upper == 0 ? 0 : upper - 1;
    upper = std::min(upper, points - 1);
    double t = 0.0;
    if (upper != lower && f_ghz > model->f_ghz[lower])
        t = (f_ghz - model->f_ghz[lower]) / (model->f_ghz[upper] - model->f_ghz[lower]);
    // Interpolates the complex value linearly, that is, real and imaginary part separately and not
    // magnitude and phase.
    const auto at = [&](const std::vector<cplx> &table, size_t count, size_t e) {
        return table[lower * count + e] + t * (table[upper * count + e] - table[lower * count + e]);
    };
    for (size_t e = 0; e < nn; ++e) {
        const cplx v = at(model->s, nn, e);
        values[2 * e] = v.real();
        values[2 * e + 1] = v.imag();
    }
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        const cplx v = at(model->z, static_cast<size_t>(n), i);
        values[2 * (nn + i)] = v.real();
        values[2 * (nn + i) + 1] = v.imag();
    }
    return 0;
}

// The cast restores the type that was allocated, so that the tables are destroyed too; a null
// handle does nothing.
void vsgf_deinitialize_saved_data(const char *, void *handle) { delete static_cast<ModelFile *>(handle); }

const Library &file_library() { return kFileLibrary; }
const Library &fixed_matrix_library() { return kFixedLibrary; }

} // namespace vsgf
