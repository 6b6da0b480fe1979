// Complex data in its stored forms: cxform converts a complex value, array or
// access record between real/imaginary, magnitude/angle, dB/angle and
// standing-wave forms; transform converts the complex dependents of a dataset
// variable (in place or in a copy) and can unwrap the phase; stypexform turns
// Y, Z, H or G parameters of an n-port into S-parameters at one real
// reference impedance.
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/data_access.h"
#include "dio/dio.h"
#include "qcl/memory.h"
#include "sym/sym.h"

using C = std::complex<double>;

namespace {

// Pi / 180 and its reciprocal, for the forms whose angle is stored in degrees.
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;
// dB are formed as 20 ln(m) / 2.302585093, the stored data's own constant.
constexpr double kLn10 = 2.302585093;

// The order carries meaning. Odd forms hold degrees and even ones from kMAR on hold radians, which
// degrees() tests by parity, and convert() tells magnitude, dB and standing-wave forms apart by
// range comparisons. The values also index the two name tables below and are the codes a numeric
// argument may give.
enum Form { kRI = 0, kMA, kMAR, kDB, kDBR, kSWR, kSWRR };
const char *const kFormNames[] = {"ri", "ma", "mar", "db", "dbr", "swr", "swrr"};
// Second spellings, parallel to kFormNames; a null entry has none.
const char *const kFormAlternatives[] = {"", "mad", nullptr, "dbd", nullptr, "swrd", nullptr};

// The form an argument names; -1 for an invalid one.
int complex_form(const ip_pvalue *v)
{
    // A number is passed on without a range check. The callers refuse negative ones, while
    // convert() leaves the data alone for a source or target above the last form it handles.
    if (v->ndims == 0 && v->type == SYM_INTEGER)
        return v->value.i;
    // Truncates toward zero, so 3.9 selects form 3.
    if (v->ndims == 0 && v->type == SYM_REAL)
        return int(v->value.r);
    if (!sym_is_string(v))
        return -1;
    const char *text = string_of(v);
    // Names match without regard to case, the main spellings before the second ones.
    for (int i = 0; i < 7; ++i)
        if (strcasecmp(text, kFormNames[i]) == 0)
            return i;
    for (int i = 0; i < 7; ++i)
        if (kFormAlternatives[i] && strcasecmp(text, kFormAlternatives[i]) == 0)
            return i;
    return -1;
}

bool degrees(int form) { return form % 2 == 1; }
// A magnitude of 0 gives minus infinity, which from_db turns back into 0.
double to_db(double m) { return 20 * std::log(m) / kLn10; }
// The factor 0.05 is 1/20, so 20 dB gives 10.
double from_db(double d) { return std::pow(10.0, 0.05 * d); }

// Converts `count' pairs in place from form `source' to form `target'.
void convert(double *data, long count, int target, int source)
{
    // Equal forms leave every bit as it was, including forms that the code below cannot produce.
    if (target == source)
        return;
    for (long k = 0; k < count; ++k) {
        // These are references into the data, so each branch must finish reading the pair before
        // it overwrites either half.
        double &first = data[2 * k], &second = data[2 * k + 1];
        if (target == kRI) {
            if (source < kMA || source > kSWRR)
                return;
            // A standing-wave value is read as dB, like the dB forms, before it is turned into a
            // reflection magnitude.
            double m = source <= kMAR ? first : from_db(first);
            // The reflection magnitude of a ratio m is (m - 1) / (m + 1): a stored 9.5424 is a
            // ratio of 3 and gives 0.5. A ratio of 1 or less is kept as it stands.
            if (source >= kSWR && m > 1)
                m = (m - 1) / (m + 1);
            const double theta = degrees(source) ? second * kDegreesToRadians : second;
            first = m * std::cos(theta);
            second = m * std::sin(theta);
            continue;
        }
        // Nothing converts into a standing-wave form, so such a target leaves the data unchanged.
        if (target > kDBR)
            return;
        const bool db_target = target >= kDB, degree_target = degrees(target);
        switch (source) {
        case kRI: {
            const double m = std::hypot(first, second);
            // Zero gets angle 0 explicitly, because atan2 can return pi for signed zeros.
            const double theta = first == 0 && second == 0 ? 0.0 : std::atan2(second, first);
            first = db_target ? to_db(m) : m;
            second = degree_target ? theta * kRadiansToDegrees : theta;
            break;
        }
        case kMA:
        case kMAR:
            // Polar to polar touches just the halves that differ. From ma to dbr the pair (10,
            // 180) becomes about (20, 3.14159), while from ma to mar the magnitude stays as it is.
            if (db_target)
                first = to_db(first);
            if (degree_target != degrees(source))
                second *= degree_target ? kRadiansToDegrees : kDegreesToRadians;
            break;
        case kDB:
        case kDBR:
            if (!db_target)
                first = from_db(first);
            if (degree_target != degrees(source))
                second *= degree_target ? kRadiansToDegrees : kDegreesToRadians;
            break;
        default: return; // the standing-wave forms convert only into ri
        }
    }
}

// The derivative of a conversion into ri: d(m cos t), d(m sin t) from the
// derivatives of the stored pair.
void derivative_to_ri(double *derivative, long count, const double *value, int source)
{
    // An ri source is already in the target form, so its derivative pair stands.
    if (source < kMA || source > kDBR)
        return;
    for (long k = 0; k < count; ++k) {
        double theta = value[2 * k + 1], dtheta = derivative[2 * k + 1];
        // Both the angle and its derivative are stored in degrees and need the same factor.
        if (degrees(source)) {
            theta *= kDegreesToRadians;
            dtheta *= kDegreesToRadians;
        }
        double m = value[2 * k], dm = derivative[2 * k];
        if (source >= kDB) {
            m = from_db(value[2 * k]);
            // The derivative of 10^(0.05 d) is m ln(10) 0.05 dd. At d = 20 with dd = 1, m is 10
            // and dm is about 1.1513.
            dm = m * std::log(10.0) * 0.05 * derivative[2 * k];
        }
        // Everything needed from the pair was read into locals above, so both halves can now be
        // overwritten.
        derivative[2 * k] = std::cos(theta) * dm - m * std::sin(theta) * dtheta;
        derivative[2 * k + 1] = std::sin(theta) * dm + m * std::cos(theta) * dtheta;
    }
}

// A scalar or a one-dimensional array; pair_count and pairs_of rely on this having been checked.
bool complex_value(const ip_pvalue *v) { return v->type == SYM_COMPLEX && v->ndims <= 1; }

long pair_count(const ip_pvalue *v) { return v->ndims == 1 ? v->dims[0] : 1; }

// Points into the value itself, with each element stored as two consecutive doubles, so writing
// through it changes the value.
double *pairs_of(ip_pvalue *v) { return v->ndims == 1 ? static_cast<double *>(v->value.array) : v->value.c; }

// A new access record over the same variable whose complex values are
// converted; texts are copied through the store of the file data manager.
ZVvarAccess *converted_access(const ZVvarAccess *from, int target, int source)
{
    ZVvariableList *dependents = from->variable->control->dependents;
    const int count = dependents->count;
    // At least one cell is requested, so that a null return means exhausted memory and not an
    // empty list.
    auto *values = static_cast<ZVdataElement *>(MMcalloc(size_t(count > 0 ? count : 1), sizeof(ZVdataElement)));
    if (!values)
        return nullptr;
    for (int k = 0; k < count; ++k) {
        const ZVdataElement &cell = from->values[k];
        const int type = dependents->descriptions[k]->type;
        if (type == ZV_STRING) {
            values[k].assigned = cell.assigned;
            const char *text = cell.assigned ? ZVdata_string_text(from->variable->control->manager,
                                                                  const_cast<ZVdataElement *>(&cell))
                                             : nullptr;
            // A text that cannot be stored abandons the new cells. The caller reports every null
            // from here as exhausted memory.
            if (text && !ZVdata_set_string_indep(file_data_manager(), &values[k], text)) {
                MMfree(values);
                return nullptr;
            }
            continue;
        }
        // The cell is copied before it is converted, so the record passed in keeps its own form.
        values[k] = cell;
        if (type == ZV_COMPLEX)
            convert(values[k].value.complex_value, 1, target, source);
    }
    // The new record takes over `values`, and new_access frees them if it fails. No access point
    // is passed on, so a converted record cannot lead get_cell_pdf to a density.
    return new_access(from->variable, values, nullptr);
}

// The settings of one transform call, handed through the tree walk's untyped argument.
struct TransformWalk {
    ZVvar *variable;
    int target, source;
    bool smooth;
};

int transform_leaf(void *argument, ZVdataNode *leaf, void *)
{
    auto *walk = static_cast<TransformWalk *>(argument);
    ZVvariableList *dependents = leaf->control->dependents;
    // Equal forms skip the rewriting and the attribute, but the phase may still be unwrapped
    // below.
    if (walk->target != walk->source) {
        // The cell writes stand between the start and the end of a change on this leaf.
        ZVvar_start_change(leaf);
        for (int p = 0; p < ZVdataNode_point_count(leaf); ++p) {
            ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
            // Points without storage and cells without a value are passed over.
            for (int k = 0; cells && k < dependents->count; ++k)
                if (dependents->descriptions[k]->type == ZV_COMPLEX && cells[k].assigned)
                    convert(cells[k].value.complex_value, 1, walk->target, walk->source);
        }
        ZVvar_end_change(leaf);
        // The attribute keeps the leaf's recorded form in step with its data. The range check
        // protects the table index, since complex_form lets a number such as 9 through. Returning
        // 1 makes do_transform report exhausted memory.
        if (walk->target >= 0 && walk->target <= kSWRR &&
            ZVattribute_update_variable(&leaf->attributes, "data_format", kFormNames[walk->target]) == 0)
            return 1;
    }
    const int flag = 1;
    // Of the forms with an angle, only those stored in degrees are unwrapped.
    if (walk->smooth && (walk->target == kMA || walk->target == kDB || walk->target == kSWR))
        return smooth_phase(walk->variable, leaf, &flag);
    return 0;
}

// ---- Network parameters to S ----------------------------------------------------

using Matrix = std::vector<C>; // row by row, element (i, k) at i n + k

// The inverse of a square matrix by LU decomposition with scaled partial
// pivoting; false when it is singular.
bool invert(Matrix a, int n, Matrix *inverse)
{
    // order[i] is the original row now at position i. The matrix came by value, so the
    // factorisation leaves the caller's copy intact.
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    for (int k = 0; k < n; ++k) {
        int pivot = k;
        double best = 0;
        // The pivot is the entry of largest magnitude on or below the diagonal, compared without
        // scaling the rows.
        for (int r = k; r < n; ++r) {
            double size = std::abs(a[size_t(r) * n + k]);
            if (size > best) {
                best = size;
                pivot = r;
            }
        }
        // A column without a nonzero entry is singular. An infinite entry is refused too, and a
        // NaN is not chosen as a pivot because it compares false.
        if (best == 0.0 || !std::isfinite(best))
            return false;
        if (pivot != k) {
            // Whole rows change places, including the factors already stored left of column k, so
            // that those stay with their row.
            for (int c = 0; c < n; ++c)
                std::swap(a[size_t(k) * n + c], a[size_t(pivot) * n + c]);
            std::swap(order[size_t(k)], order[size_t(pivot)]);
        }
        for (int r = k + 1; r < n; ++r) {
            C factor = a[size_t(r) * n + k] / a[size_t(k) * n + k];
            // The factor takes the place of the entry it eliminates. The lower triangle thus holds
            // L, whose unit diagonal is implied, and the upper one U.
            a[size_t(r) * n + k] = factor;
            for (int c = k + 1; c < n; ++c)
                a[size_t(r) * n + c] -= factor * a[size_t(k) * n + c];
        }
    }
    inverse->assign(size_t(n) * n, 0.0);
    std::vector<C> x(static_cast<size_t>(n));
    for (int column = 0; column < n; ++column) {
        for (int i = 0; i < n; ++i) {
            // The right side is a column of the identity in the swapped row order. Forward
            // substitution needs no division because the diagonal of L is 1.
            C sum = order[size_t(i)] == column ? 1.0 : 0.0;
            for (int m = 0; m < i; ++m)
                sum -= a[size_t(i) * n + m] * x[size_t(m)];
            x[size_t(i)] = sum;
        }
        // Back substitution through U; its diagonal entries are the pivots, which were found to be
        // nonzero.
        for (int i = n - 1; i >= 0; --i) {
            C sum = x[size_t(i)];
            for (int t = i + 1; t < n; ++t)
                sum -= a[size_t(i) * n + t] * x[size_t(t)];
            x[size_t(i)] = sum / a[size_t(i) * n + i];
        }
        for (int i = 0; i < n; ++i)
            (*inverse)[size_t(i) * n + column] = x[size_t(i)];
    }
    return true;
}

// Two-port hybrid (H) and inverse-hybrid (G) parameters as admittances;
// false when h11 or g22 is zero (the network has no admittance matrix).
bool hybrid_to_y(Matrix *p, int kind)
{
    Matrix &m = *p;
    // Kind 2 is H, and to_s sends only kinds 2 and 3 here. For h = (50, 0, 100, 0.001) the
    // admittances are (0.02, 0, 2, 0.001).
    if (kind == 2) {
        if (m[0] == 0.0)
            return false;
        const C h11 = m[0], h12 = m[1], h21 = m[2], h22 = m[3];
        m = {1.0 / h11, -h12 / h11, h21 / h11, (h11 * h22 - h12 * h21) / h11};
    } else {
        if (m[3] == 0.0)
            return false;
        const C g11 = m[0], g12 = m[1], g21 = m[2], g22 = m[3];
        m = {(g11 * g22 - g12 * g21) / g22, g12 / g22, -g21 / g22, 1.0 / g22};
    }
    return true;
}

// S = A M^-1 with A = I/z0 - Y, M = I/z0 + Y (kind 0) or A = Z - z0 I,
// M = Z + z0 I (kind 1). Hybrid kinds convert for two-ports only; any other
// combination leaves the values as they are. 0 done, 1 singular, 2 no Y.
int to_s(Matrix *p, int n, int kind, double z0)
{
    if ((kind == 2 || kind == 3) && n == 2) {
        // From here on the matrix holds admittances, so the hybrid case continues as kind 0. When
        // there are none, the matrix is left as it was.
        if (!hybrid_to_y(p, kind))
            return 2;
        kind = 0;
    }
    if (kind != 0 && kind != 1)
        return 0;
    Matrix a = *p, m = *p;
    for (int i = 0; i < n; ++i) {
        C &ai = a[size_t(i) * n + i], &mi = m[size_t(i) * n + i];
        // The row is negated first and 1/z0 added after that, otherwise the reference term would
        // change sign as well.
        if (kind == 0) {
            for (int k = 0; k < n; ++k)
                a[size_t(i) * n + k] = -a[size_t(i) * n + k];
            // A one-port with Y = 0.01 and z0 = 50 gives 0.01 / 0.03 = 1/3, the same as Z = 100
            // gives below through 50 / 150. With z0 = 0 the term is infinite, so invert() refuses
            // the matrix and the status is 1.
            ai += 1 / z0;
            mi += 1 / z0;
        } else {
            ai -= z0;
            mi += z0;
        }
    }
    Matrix inverse;
    if (!invert(m, n, &inverse))
        return 1;
    // The product can go straight into *p, since both factors are separate matrices.
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            C sum = 0;
            for (int j = 0; j < n; ++j)
                sum += a[size_t(i) * n + j] * inverse[size_t(j) * n + k];
            (*p)[size_t(i) * n + k] = sum;
        }
    return 0;
}

} // namespace

void do_cxform(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // With a wrong argument count both forms stay -1, so one test covers the count and the forms.
    const int target = count == 3 ? complex_form(&arguments[1]) : -1;
    const int source = count == 3 ? complex_form(&arguments[2]) : -1;
    if (target < 0 || source < 0) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    // An access record gives a new record with one reference of its own. Plain values are handled
    // further down.
    if (const ZVvarAccess *access = access_of(&arguments[0])) {
        ZVvarAccess *converted = converted_access(access, target, source);
        if (!converted) {
            gsym_status = SYM_OUT_OF_MEMORY;
            return;
        }
        set_access_result(result, converted);
        return;
    }
    if (!complex_value(&arguments[0])) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    // convert() works in place, so the constant is copied first and the argument keeps its form.
    if (sym_copy_constant(result, &arguments[0]) != 0)
        return;
    convert(pairs_of(result), pair_count(result), target, source);
}

// Arguments value, target, source, then their derivatives: the conversion
// is differentiated as one into ri.
void deriv_cxform(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // Only the source form is read. The target does not enter the derivative.
    const int source = count == 6 ? complex_form(&arguments[2]) : -1;
    if (source < 0) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    if (const ZVvarAccess *access = access_of(&arguments[3])) {
        ZVvariableList *dependents = access->variable->control->dependents;
        auto *values = static_cast<ZVdataElement *>(
            MMcalloc(size_t(dependents->count > 0 ? dependents->count : 1), sizeof(ZVdataElement)));
        // The derivative record's cells are copied as they stand, without conversion.
        if (values)
            std::memcpy(values, access->values, sizeof(ZVdataElement) * size_t(dependents->count));
        // new_access frees the cells when it fails, so nothing is left to release on the error
        // path.
        ZVvarAccess *copy = values ? new_access(access->variable, values, nullptr) : nullptr;
        if (!copy) {
            gsym_status = SYM_OUT_OF_MEMORY;
            return;
        }
        set_access_result(result, copy);
        return;
    }
    // derivative_to_ri reads pair k of both values, so their lengths must agree.
    if (!complex_value(&arguments[0]) || !complex_value(&arguments[3]) ||
        pair_count(&arguments[0]) != pair_count(&arguments[3])) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    if (sym_copy_constant(result, &arguments[3]) != 0)
        return;
    derivative_to_ri(pairs_of(result), pair_count(result), pairs_of(&arguments[0]), source);
}

void do_transform(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // An access record is refused here: the walk rewrites whole leaves, so it needs the variable
    // itself.
    ZVvar *variable = count >= 3 && count <= 5 ? zvvar_of(&arguments[0], false) : nullptr;
    const int target = variable ? complex_form(&arguments[1]) : -1, source = variable ? complex_form(&arguments[2]) : -1;
    if (!variable || target < 0 || source < 0) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    auto flag = [&](int k) {
        // Only a scalar integer 0 switches a flag off; an absent argument or one of another type
        // counts as on. A call with three arguments therefore unwraps the phase and changes the
        // dataset variable in place.
        return count > k && arguments[k].ndims == 0 && arguments[k].type == SYM_INTEGER ? arguments[k].value.i != 0
                                                                                          : true;
    };
    const bool smooth = flag(3), in_place = flag(4);
    if (!in_place) {
        // Copies live beside the file reads, each under a name of its own.
        static int copies = 0;
        // The counter runs across calls, so copying S twice gives S_transform_1 and S_transform_2.
        const std::string name = std::string(variable->name ? variable->name : "") + "_transform_" +
                                 std::to_string(++copies);
        ZVdataManager *manager = file_data_manager();
        ZVvar *copy = manager ? ZVvar_deep_copy(manager, variable, name.c_str()) : nullptr;
        if (!copy) {
            report_error("    function `transform': out of memory copying `%s'", variable->name ? variable->name : "");
            return;
        }
        // zvvar_of and access_of recognise a variable by this tag, so the copy needs it to be
        // usable as an argument.
        copy->status = kZVvarTag;
        variable = copy;
    }
    TransformWalk walk{variable, target, source, smooth};
    // A variable without a tree has nothing to convert and is returned as it is.
    if (variable->top_node && ZVvar_foreach_node(&walk, variable->top_node, nullptr, transform_leaf, nullptr) != 0) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = variable;
}

void do_stypexform(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    if (count != 4 || !complex_value(&arguments[0]) || arguments[1].ndims != 0 || arguments[1].type != SYM_INTEGER ||
        arguments[2].ndims != 0 || arguments[2].type != SYM_INTEGER || !is_scalar_number(&arguments[3])) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    const int n = arguments[1].value.i, kind = arguments[2].value.i;
    const double z0 = real_value(&arguments[3]);
    const long values = pair_count(&arguments[0]);
    // One operand is widened before the multiplication. Nine values need n = 3, and a scalar
    // counts as one value and fits n = 1.
    if (n < 1 || long(n) * n != values) {
        report_error("    function `stypexform': %ld values do not make a square %d-port matrix", values, n);
        return;
    }
    // The work is done on a copy, which also gives the result the shape of the argument.
    if (sym_copy_constant(result, &arguments[0]) != 0)
        return;
    double *pairs = pairs_of(result);
    Matrix p(static_cast<size_t>(values));
    for (long k = 0; k < values; ++k)
        p[size_t(k)] = C(pairs[2 * k], pairs[2 * k + 1]);
    const int status = to_s(&p, n, kind, z0);
    // Status 2 can come only from H or G. The copied input is cleared, so a failed call returns no
    // values.
    if (status != 0) {
        sym_clear_result(result);
        report_error(status == 1 ? "    function `stypexform': the %s matrix plus the reference is singular"
                                 : "    function `stypexform': the %s parameters have no admittance form",
                     kind == 0 ? "Y" : kind == 1 ? "Z" : kind == 2 ? "H" : "G");
        return;
    }
    for (long k = 0; k < values; ++k) {
        pairs[2 * k] = p[size_t(k)].real();
        pairs[2 * k + 1] = p[size_t(k)].imag();
    }
}
