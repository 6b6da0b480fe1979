// The kit's entries for independent sources: a source that drives its rows
// (a voltage source's branch equation, a current source's current) and a
// Norton source with an impedance of its own (a port), in DC, transient,
// harmonic balance and the sideband system. The kind hands its rows, its
// values and its drive over the frequencies as functions of its record;
// tones and time functions stay its own. Internal to the folder.
#pragma once
#include <cmath>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/source_tones.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "tran/tran.h"

namespace devices {

// ---- A source that drives its rows ------------------------------------------------------
// A voltage source closes its branch row `branch` (> 0; `ones` its spGetOnes
// template) with v(p) - v(n) = value, its branch current leaving p for n; a
// current source (branch 0) takes its value out of p and delivers it into n.
struct SourceRows {
    int p = 0, n = 0, branch = 0;
    ElementTemplate *ones = nullptr;
};

// The walk of the DC and transient loads on the solution x, residual r and
// magnitudes m: Rows(instance, record) gives each instance's rows and
// value(record) its value at the analysis's level or time. A voltage source
// needs the solution and loads nothing without it.
template <typename Record, auto Rows, typename Value>
void load_source_values(ModelKnot *first, const double *x, double *r, double *m, bool load_matrix, Value value)
{
    for_each_instance(first, [&](InstKnot *instance) {
        Record &record = *record_of<Record>(instance);
        const SourceRows rows = Rows(instance, record);
        const int p = rows.p, n = rows.n, b = rows.branch;
        if (b > 0) {
            if (!x)
                return;
            add_dc_current(r, m, p, n, x[b]);
            r[b] += value(record) - x[p] + x[n];
            m[b] += std::fabs(x[p]) + std::fabs(x[n]);
            if (load_matrix)
                load_template(*rows.ones, 1.0);
            return;
        }
        const double I = value(record);
        r[n] += I;
        r[p] -= I;
        m[n] += std::fabs(I);
        m[p] += std::fabs(I);
    });
}

// DC_Load of a source whose value at the full source level is
// DcValue(record): the analysis's source level times it.
template <typename Record, auto Rows, auto DcValue> int dc_load_sources(ModelKnot *first, int load_matrix)
{
    const double *x = device_dc_solution();
    double *r = device_dc_rhs(), *m = device_current_scale();
    if (!r || !m)
        return 0;
    const double level = device_dc_source_level();
    load_source_values<Record, Rows>(first, x, r, m, load_matrix != 0,
                                     [&](const Record &record) { return level * DcValue(record); });
    return 0;
}

// The transient load of a source whose value at time t (seconds) is
// TimeValue(record, t, level), level the DC source level the run's start
// takes.
template <typename Record, auto Rows, auto TimeValue> int tran_load_sources(ModelKnot *first, Tran2Data *tran)
{
    const double level = device_dc_source_level(), time = tran->time;
    load_source_values<Record, Rows>(first, tran->x, tran->rhs, tran->abs_rhs, tran->load_matrix != 0,
                                     [&](const Record &record) { return TimeValue(record, time, level); });
    return 0;
}

// Harmonic balance and the sideband system take the source's drive over the
// present frequencies from Spectrum(instance, record, sidebands, status):
// the large-signal list, or the sidebands when `sidebands`; null after a
// failure that raises *status, after which no further instance loads.
template <typename Record, auto Rows, auto Spectrum, bool Sidebands, typename Stamp>
int source_spectra_walk(ModelKnot *first, Stamp stamp)
{
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        if (status)
            return;
        Record &record = *record_of<Record>(instance);
        const SpectralVector *spectrum = Spectrum(instance, record, Sidebands, &status);
        if (spectrum && !status)
            stamp(record, Rows(instance, record), spectrum);
    });
    return status;
}
// SpectralLoad: a voltage source's branch row v(p) - v(n) = Vs, a current
// source's current out of p into n; the spectrum scaled by the
// harmonic-balance source level beside the DC value DcValue(record).
template <typename Record, auto Rows, auto Spectrum, auto DcValue>
int spectral_load_sources(ModelKnot *first, int load_jacobian, int)
{
    return source_spectra_walk<Record, Rows, Spectrum, false>(
        first, [&](const Record &record, const SourceRows &rows, const SpectralVector *spectrum) {
            const double level = load_context()->spectral_source_level;
            if (rows.branch > 0) {
                if (load_jacobian)
                    spbLoadOnesQuartet(rows.ones);
                spectral_branch_residual(rows.p, rows.n, rows.branch);
                spbLoadScaleRHS(level, spectrum, DcValue(record), 0, rows.branch);
            } else {
                spbLoadScaleRHS(level, spectrum, DcValue(record), rows.p, rows.n);
            }
        });
}
// SSSpectralLoad: the small-signal tones in the same rows; at every other
// sideband a voltage source is a short and a current source open.
template <typename Record, auto Rows, auto Spectrum> int sideband_load_sources(ModelKnot *first)
{
    return source_spectra_walk<Record, Rows, Spectrum, true>(
        first, [](const Record &, const SourceRows &rows, const SpectralVector *spectrum) {
            if (rows.branch > 0) {
                spbLoadOnesQuartet(rows.ones);
                spbLoadRHS(spectrum, 0, rows.branch, 0);
            } else {
                spbLoadRHS(spectrum, rows.p, rows.n, 0);
            }
        });
}

// The hooks of the shared record of V_Source and I_Source: the rows (V's
// terminals and branch, I's sink and source), the value at the full source
// level (with the time-zero value of the transient's initial solution), the
// transient value, and the drive: the values over the list where they are
// written in freq, otherwise the DC value, tones and harmonic list
// (source_spectrum) or the small-signal tones, in the scratch SpareVector3.
inline SourceRows voltage_source_rows(const InstKnot *instance, SourceInstance &source)
{
    return {node_of(instance, 0), node_of(instance, 1), source.branch, &source.matrix};
}
inline SourceRows current_source_rows(const InstKnot *instance, SourceInstance &)
{
    return {node_of(instance, 0), node_of(instance, 1)};
}
inline double source_dc_value(const SourceInstance &source) { return source_dc_load_value(&source); }
inline double source_time_value(const SourceInstance &source, double time, double level)
{
    return source_transient_value(&source, time, level);
}
const SpectralVector *source_drive_spectrum(InstKnot *instance, SourceInstance &source, bool sidebands, int *status);

// ---- A Norton source ----------------------------------------------------------------------
// A conductance g between p and n (t its admittance template) whose current
// I, the conductance's and the source's together, leaves p for n;
// Current(instance, record, ...) gives them at the load's solution.
struct NortonCurrent {
    int p = 0, n = 0;
    double I = 0, g = 0;
    const ElementTemplate *t = nullptr;
};
template <typename Record, typename Current>
void load_norton_currents(ModelKnot *first, double *r, double *m, bool load_matrix, Current current)
{
    for_each_instance(first, [&](InstKnot *instance) {
        const NortonCurrent c = current(instance, *record_of<Record>(instance));
        add_dc_current(r, m, c.p, c.n, c.I);
        if (load_matrix)
            load_template(*c.t, c.g);
    });
}
// DC_Load: Current(instance, record, x, level) at the DC solution x and the
// analysis's source level.
template <typename Record, auto Current> int dc_load_nortons(ModelKnot *first, int load_matrix)
{
    const double *x = device_dc_solution();
    double *r = device_dc_rhs(), *m = device_current_scale();
    if (!x || !r || !m)
        return 0;
    const double level = device_dc_source_level();
    load_norton_currents<Record>(first, r, m, load_matrix != 0, [&](InstKnot *instance, Record &record) {
        return Current(instance, record, x, level);
    });
    return 0;
}
// The transient load: Current(instance, record, tran) at the run's solution
// and time.
template <typename Record, auto Current> int tran_load_nortons(ModelKnot *first, Tran2Data *tran)
{
    load_norton_currents<Record>(first, tran->rhs, tran->abs_rhs, tran->load_matrix != 0,
                                 [&](InstKnot *instance, Record &record) { return Current(instance, record, tran); });
    return 0;
}

// Harmonic balance and the sideband system: an admittance Y between p and n
// beside a current S that flows from n to p through the source, from
// Norton(instance, record, sidebands, Y, S, rows, status), which fills Y and
// S over the present list (the large-signal frequencies, or the sidebands
// when `sidebands`) and the rows and returns true, or returns false for an
// instance that loads nothing (a failure raises *status). Y and S are
// scratch spectra the walk hands every instance.
struct NortonRows {
    int p = 0, n = 0;
    ElementTemplate *t = nullptr; // the admittance template of p and n
};
template <typename Record, auto Norton, bool Sidebands> int norton_spectra_walk(ModelKnot *first, bool load_jacobian)
{
    SpectralVector *Y = spectral_scratch(4), *S = spectral_scratch(5);
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        NortonRows rows;
        if (!Norton(instance, *record_of<Record>(instance), Sidebands, Y, S, &rows, &status))
            return;
        spbLoadRHS(S, rows.n, rows.p, 0);
        if (load_jacobian)
            spbLoadComplexQuartet(Y, rows.t);
        // The sideband system takes the matrix alone.
        if (!Sidebands)
            spbLoadComplexRHS(Y, rows.p, rows.n, rows.p, rows.n);
    });
    return status;
}
template <typename Record, auto Norton> int spectral_load_nortons(ModelKnot *first, int load_jacobian, int)
{
    return norton_spectra_walk<Record, Norton, false>(first, load_jacobian != 0);
}
template <typename Record, auto Norton> int sideband_load_nortons(ModelKnot *first)
{
    return norton_spectra_walk<Record, Norton, true>(first, true);
}

} // namespace devices
