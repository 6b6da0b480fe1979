// The design-of-experiments engine: coded designs (Plackett-Burman, two-level
// full and half fractions, central composite, Box-Behnken, three-level
// full), the run of every test case, the responses made of each test case's
// goal values and the analysis of variance over main effects and two- and
// three-way interactions, with its text report.
#include "vudovo/doe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "vudovo/doe_plots.h"
#include "vudovo/doe_runs.h"
#include "vudovo/vudovo.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

// A design larger than this many test cases is refused rather than run.
constexpr long kLargestDesign = 1L << 20;

// The cyclic Plackett-Burman designs by their generating rows (column 0
// first); each further row is the one before rotated right by one column and
// the last row is all -1. The design of 16 runs is the Sylvester one.
struct PlackettBurmanRow {
    // The row string holds runs - 1 signs, one for each column.
    int runs;
    const char *row;
};
// The builder takes the first entry with more runs than factors, so the entries must stay in
// ascending order of runs. A null row selects the Sylvester construction.
constexpr PlackettBurmanRow kPlackettBurman[] = {
    {8, "+--+-++"},
    {12, "+-+---+++-+"},
    {16, nullptr},
    {20, "+-++----+-+-++++--+"},
    {24, "+----+-+--++--++-+-++++"},
};

// These three outlive the job. A failed experiment leaves last_result as the previous successful
// one set it, while last_message is overwritten by each experiment that gets as far as building
// its design, and is empty after a success.
std::string last_report_path;
DoeResult last_result;
std::string last_message;

// A column's letter: A .. Z, then A2 .. Z2 and so on.
std::string letter(int column)
{
    // Column 1 gives B, column 27 gives B2 and column 53 gives B3.
    std::string name(1, (char)('A' + column % 26));
    if (column >= 26)
        name += std::to_string(column / 26 + 1);
    return name;
}

// Fills n runs by n - 1 columns, whatever the number of factors; columns beyond the factors are
// dummies that the analysis still uses. In the 8-run design, row 1 column 0 reads sign (0 - 1) mod
// 7 = 6 of the generator, a plus. In the Sylvester design the sign is the parity of the bits that
// t and j + 1 share, so row 3 has +1 in column 0 and -1 in column 2.
void plackett_burman(DoeDesign *d, const PlackettBurmanRow &pb)
{
    int n = pb.runs, m = n - 1;
    d->runs = n;
    d->main_columns = m;
    d->codes.assign((size_t)n * (size_t)m, -1);
    // A cyclic design leaves its last row at -1; the Sylvester one fills all.
    for (int t = 0; t < (pb.row ? n - 1 : n); ++t)
        for (int j = 0; j < m; ++j) {
            // Row t of a cyclic design is its generator rotated right t times.
            bool plus = pb.row ? pb.row[((j - t) % m + m) % m] == '+' : __builtin_parity((unsigned)(t & (j + 1)));
            d->codes[(size_t)t * m + j] = plus ? 1 : -1;
        }
}

// The full two-level design over `columns` columns in standard order, into
// rows [first, first + 2^columns) of a design of `width` columns.
void two_level(DoeDesign *d, int columns, int first, int width, const std::vector<int> &which)
{
    // Bit j of the row number sets the j-th listed column, so the first column changes fastest:
    // row 5, binary 101, gives +1, -1, +1. Columns not in `which` keep what the caller filled in,
    // which is how Box-Behnken rows hold the other factors at 0.
    long rows = 1L << columns;
    for (long t = 0; t < rows; ++t)
        for (int j = 0; j < columns; ++j)
            d->codes[(size_t)(first + t) * width + which[(size_t)j]] = (t >> j) & 1 ? 1 : -1;
}

// Returns limit + 1 as soon as the next product would pass the limit, so value cannot overflow.
// For base 3 and the limit 1048576, exponent 12 gives 531441; at exponent 13 the test finds 531441
// above 349525 and stops. Callers need only compare the result with the limit.
long power(long base, int exponent, long limit)
{
    long value = 1;
    for (int i = 0; i < exponent; ++i) {
        if (value > limit / base)
            return limit + 1;
        value *= base;
    }
    return value;
}

} // namespace

// Gives the level a factor is really run at, while code() gives the stored column code that the
// analysis groups by. Factors past the stored columns of a half fraction are the product of their
// base columns: with three factors, the run (-1, -1) puts the third at +1. The stored star codes
// of a central composite design become plus or minus alpha here.
double DoeDesign::factor_code(int run, int factor) const
{
    if (id == kOpkFractionalFactorial && factor >= main_columns) {
        int product = 1;
        for (int base : generators[(size_t)(factor - main_columns)])
            product *= code(run, base);
        return product;
    }
    int c = code(run, factor);
    if (id == kOpkCentralComposite && (c == 2 || c == -2))
        return c > 0 ? alpha : -alpha;
    return c;
}

// The order of these codes fixes the index of a level in the averages, the cell sums and the
// plots. An unknown number of levels gives an empty list.
std::vector<int> doe_level_codes(int levels)
{
    switch (levels) {
    case 2: return {-1, 1};
    case 3: return {-1, 0, 1};
    case 5: return {-2, -1, 0, 1, 2};
    default: return {};
    }
}

// Resets the design and fills it for one algorithm. On refusal it returns false with the reason in
// message, and the design may be partly filled. Cases that grow past the size limit break out of
// the switch before their codes are allocated and share the refusal at the end.
bool doe_build_design(int id, int k, int p, DoeDesign *d, std::string *message)
{
    *d = DoeDesign{};
    d->id = id;
    d->factors = k;
    auto refuse = [&](const std::string &why) {
        *message = why;
        return false;
    };
    if (k < 2)
        return refuse("a design of experiments needs at least two factors");
    long runs = 0;
    switch (id) {
    case kOpkPlackettBurman: {
        d->name = "Placket-Burman";
        d->levels = 2;
        const PlackettBurmanRow *chosen = nullptr;
        // The number of runs must exceed the number of factors because a design has one column
        // fewer than runs: 7 factors fit the 8-run design, 8 factors need 12 runs, and 23 are the
        // most that fit.
        for (const PlackettBurmanRow &pb : kPlackettBurman)
            if (!chosen && pb.runs > k)
                chosen = &pb;
        if (!chosen)
            return refuse("a Plackett-Burman design takes at most 23 factors, not " + std::to_string(k));
        plackett_burman(d, *chosen);
        return true;
    }
    case kOpkFractionalFactorial: {
        d->name = "2kMp";
        d->levels = 2;
        // Only the half fraction has a generator that gives the design (the
        // generated column is the product of all base columns); the stored
        // generators of smaller fractions name columns that are not base
        // columns, so those fractions are refused, not run wrongly.
        if (p < 0 || p > 1)
            return refuse("the fractional factorial 2^(" + std::to_string(k) + "-" + std::to_string(p) +
                          ") has no generators that give its design; only p = 0 and p = 1 are available");
        // For the half fraction only k - 1 columns are stored; the last factor is derived from the
        // generator in factor_code. Four factors with p = 1 take 8 runs instead of 16.
        int base = k - p;
        runs = power(2, base, kLargestDesign);
        if (runs > kLargestDesign)
            break;
        d->runs = (int)runs;
        d->main_columns = base;
        d->codes.assign((size_t)runs * base, 0);
        std::vector<int> all(base);
        for (int j = 0; j < base; ++j)
            all[(size_t)j] = j;
        two_level(d, base, 0, base, all);
        if (p == 1)
            d->generators.push_back(all);
        // Three-way terms are analysed only for the full design with enough factors to form one.
        d->three_way = p == 0 && k >= 3;
        return true;
    }
    case kOpkCentralComposite: {
        d->name = "CCD";
        d->levels = 5;
        long corners = power(2, k, kLargestDesign);
        // Two-level corners, two star runs for each factor and one centre run. With two factors
        // that is 4 + 4 + 1 = 9 runs, and alpha is the square root of 2. The size test is valid
        // even when power stopped early, since corners is then already past the limit.
        runs = corners + 2L * k + 1;
        if (runs > kLargestDesign)
            break;
        d->runs = (int)runs;
        d->main_columns = k;
        d->alpha = std::pow(2.0, k / 4.0);
        d->codes.assign((size_t)runs * k, 0);
        std::vector<int> all(k);
        for (int j = 0; j < k; ++j)
            all[(size_t)j] = j;
        two_level(d, k, 0, k, all);
        // Stars are stored as -2 and 2 so that codes stay integers whatever alpha is. The row
        // after the last star is untouched and keeps its zeros: it is the centre run.
        for (int i = 0; i < k; ++i) {
            d->codes[(size_t)(corners + 2 * i) * k + i] = -2;
            d->codes[(size_t)(corners + 2 * i + 1) * k + i] = 2;
        }
        return true;
    }
    case kOpkBoxBehnken: {
        d->name = "Box-Behnken";
        d->levels = 3;
        // Four runs for each pair of factors plus a centre run, which is the last row left at
        // zero. Three factors give 3 pairs and 13 runs.
        runs = 4L * k * (k - 1) / 2 + 1;
        if (runs > kLargestDesign)
            break;
        d->runs = (int)runs;
        d->main_columns = k;
        d->codes.assign((size_t)runs * k, 0);
        int row = 0;
        for (int i = 0; i < k; ++i)
            for (int j = i + 1; j < k; ++j, row += 4)
                two_level(d, 2, row, k, {i, j});
        return true;
    }
    case kOpkThreeLevel: {
        d->name = "3k";
        d->levels = 3;
        runs = power(3, k, kLargestDesign);
        if (runs > kLargestDesign)
            break;
        d->runs = (int)runs;
        d->main_columns = k;
        d->codes.assign((size_t)runs * k, 0);
        // The base-3 digits of the row number, less one, are the codes, the first column changing
        // fastest. For two factors, row 5 has digits 2 and 1 and so the codes +1 and 0.
        for (long t = 0; t < runs; ++t) {
            long rest = t;
            for (int j = 0; j < k; ++j, rest /= 3)
                d->codes[(size_t)t * k + j] = (int)(rest % 3) - 1;
        }
        return true;
    }
    default:
        return refuse("algorithm " + std::to_string(id) + " is not a design of experiments");
    }
    return refuse("the " + d->name + " design of " + std::to_string(k) + " factors has more than " +
                  std::to_string(kLargestDesign) + " test cases");
}

namespace {

// The effects of a design: main effects, then two-way and three-way terms
// in lexicographic order of their columns.
std::vector<DoeEffect> effects_of(const DoeDesign &d)
{
    // Two orders matter here: shorter terms come before longer ones, because the analysis
    // subtracts sums of squares already computed, and members ascend within a term, because
    // std::includes needs sorted ranges. Effects cover stored columns only, so a generated factor
    // has no term of its own.
    std::vector<DoeEffect> effects;
    int m = d.main_columns;
    for (int a = 0; a < m; ++a)
        effects.push_back({letter(a), {a}});
    for (int a = 0; a < m; ++a)
        for (int b = a + 1; b < m; ++b)
            effects.push_back({letter(a) + letter(b), {a, b}});
    if (d.three_way)
        for (int a = 0; a < m; ++a)
            for (int b = a + 1; b < m; ++b)
                for (int c = b + 1; c < m; ++c)
                    effects.push_back({letter(a) + letter(b) + letter(c), {a, b, c}});
    return effects;
}

// The sum of S^2 / c over every combination of levels of the members, S the
// sum of the response over the test cases at those levels and c their count.
double level_sum_of_squares(const DoeDesign &d, const std::vector<int> &members, const std::vector<double> &y)
{
    std::vector<int> codes = doe_level_codes(d.levels);
    // One cell for each combination of levels: three-level factors taken in pairs need 9 cells.
    size_t combinations = 1;
    for (size_t i = 0; i < members.size(); ++i)
        combinations *= codes.size();
    std::vector<double> sums(combinations, 0.0);
    std::vector<int> counts(combinations, 0);
    for (int t = 0; t < d.runs; ++t) {
        size_t cell = 0;
        for (int member : members) {
            int c = d.code(t, member);
            // The position found is used as a digit of the cell number, so every code in the
            // design must be in the level list. With three levels, codes (+1, -1) have positions 2
            // and 0 and fall in cell 2 * 3 + 0 = 6.
            size_t at = (size_t)(std::find(codes.begin(), codes.end(), c) - codes.begin());
            cell = cell * codes.size() + at;
        }
        sums[cell] += y[(size_t)t];
        ++counts[cell];
    }
    double total = 0;
    for (size_t i = 0; i < combinations; ++i)
        if (counts[i] > 0)
            total += sums[i] * sums[i] / counts[i];
    return total;
}

// The coded value of an effect's column at a test case: the product of its
// members' codes.
int effect_code(const DoeDesign &d, const DoeEffect &e, int t)
{
    // For two-level members the product is again -1 or +1, so it names a level of the interaction
    // column.
    int product = 1;
    for (int member : e.members)
        product *= d.code(t, member);
    return product;
}

} // namespace

// Splits the variation of each response among the effects. Every response must hold one value for
// each run. For a full two-factor design with responses 1, 3, 5, 7 the correction is 16 * 16 / 4 =
// 64 and the total 84 - 64 = 20. A has 68 - 64 = 4, or 20 percent, B has 80 - 64 = 16, or 80
// percent, and AB is left with 20 - 4 - 16 = 0.
bool doe_analyse(DoeResult *result, std::string *message)
{
    const DoeDesign &d = result->design;
    result->effects = effects_of(d);
    const std::vector<DoeEffect> &effects = result->effects;
    std::vector<int> codes = doe_level_codes(d.levels);
    for (DoeResponse &r : result->responses) {
        double sum = 0, squares = 0;
        for (double y : r.values) {
            sum += y;
            squares += y * y;
        }
        r.correction = sum * sum / d.runs;
        r.total = squares - r.correction;
        // The total divides every ratio below. The negated comparison also catches a total that is
        // not a number.
        if (!(std::abs(r.total) > 1e-300) || !std::isfinite(r.total)) {
            *message = "response `" + r.name + "' is the same in every test case: it has no variation to analyse";
            return false;
        }
        size_t count = effects.size();
        r.sums_of_squares.assign(count, 0.0);
        r.ratios.assign(count, 0.0);
        r.level_averages.assign(count, std::vector<double>(codes.size(), 0.0));
        // Effects must be taken in list order, since each one reads the sums of squares of those
        // before it.
        for (size_t e = 0; e < count; ++e) {
            const std::vector<int> &members = effects[e].members;
            double ss = level_sum_of_squares(d, members, r.values) - r.correction;
            // Less every lower term made of the same members.
            for (size_t lower = 0; lower < e; ++lower)
                if (effects[lower].members.size() < members.size() &&
                    std::includes(members.begin(), members.end(), effects[lower].members.begin(),
                                  effects[lower].members.end()))
                    ss -= r.sums_of_squares[lower];
            r.sums_of_squares[e] = ss;
            r.ratios[e] = ss / r.total;
            for (size_t level = 0; level < codes.size(); ++level) {
                double s = 0;
                int n = 0;
                for (int t = 0; t < d.runs; ++t)
                    if (effect_code(d, effects[e], t) == codes[level]) {
                        s += r.values[(size_t)t];
                        ++n;
                    }
                // A level the effect's column does not take has no runs and averages to 0. In a
                // central composite design an interaction is 0 in the star runs, so its entries
                // for -2 and 2 stay 0.
                r.level_averages[e][level] = n ? s / n : 0;
            }
        }
        // Holds indices into the effects, largest ratio first. The sort is stable, so equal ratios
        // keep the order of the effect list, and the effects themselves are not moved.
        r.order.resize(count);
        for (size_t e = 0; e < count; ++e)
            r.order[e] = (int)e;
        std::stable_sort(r.order.begin(), r.order.end(),
                         [&](int a, int b) { return r.ratios[(size_t)a] > r.ratios[(size_t)b]; });
    }
    return true;
}

// The reference is to the shared result, so its contents change with the next successful
// experiment or with reinit_doe.
const DoeResult &OPK_doe_result() { return last_result; }
const std::string &OPK_doe_message() { return last_message; }
void OPK_set_doe_report_path(const char *path) { last_report_path = path ? path : ""; }
void reinit_doe()
{
    last_report_path.clear();
    last_result = DoeResult{};
    last_message.clear();
}

namespace {

// One regular residual as the test cases left it: its goal values per test
// case, its limit and the kind of limit.
struct StoredResidual {
    std::string name;
    int kind = 0; // 0 lower, 1 upper, 2 equality
    double limit = 0;
    std::vector<std::vector<double>> values; // per test case
};

// Appends the values of test case t for each residual, copying them so that the responses are made
// from the store and not from the records. Must be called with t rising from 0, because the
// position in values is the test case number.
bool collect(OptJob *job, std::vector<StoredResidual> *stored, int t, std::string *message)
{
    const OpkSimulatorSide &side = opk_internal::simulator();
    for (int i = 0; i < job->numResids; ++i) {
        OptJobResidual &e = job->resids[i];
        MeasRecord *m = side.GetResidualVal ? side.GetResidualVal(e.record) : e.record;
        if (e.type != 21 || !m || !m->values || m->count <= 0) {
            *message = "a goal of the experiment gives no block of values";
            return false;
        }
        StoredResidual &s = (*stored)[(size_t)i];
        // Name, limit and kind are taken from the first test case and hold for the rest. A goal
        // with a single value is an equality whatever its sense.
        if (t == 0) {
            const char *name = m->goal_name ? m->goal_name : "";
            s.name = name;
            s.limit = m->bound;
            s.kind = m->count == 1 || m->sense == 2 ? 2 : m->sense;
        }
        s.values.emplace_back(m->values, m->values + m->count);
    }
    return true;
}

// The responses: residuals grouped by their name up to a backslash, each
// group summed over its residuals' signal-to-noise forms.
std::vector<DoeResponse> responses_of(std::vector<StoredResidual> &stored, int runs)
{
    // groups and members run in parallel: entry g of members lists the residuals whose key is
    // groups[g]. Groups keep the order in which their names first appear. Goals named `amp\gain`
    // and `amp\noise` both go into the group `amp`.
    std::vector<std::string> groups;
    std::vector<std::vector<size_t>> members;
    for (size_t i = 0; i < stored.size(); ++i) {
        std::string key = stored[i].name.substr(0, stored[i].name.find('\\'));
        auto at = std::find(groups.begin(), groups.end(), key);
        if (at == groups.end()) {
            groups.push_back(key);
            members.push_back({i});
        } else {
            members[(size_t)(at - groups.begin())].push_back(i);
        }
    }
    std::vector<double> offsets(stored.size(), 0.0);
    for (size_t i = 0; i < stored.size(); ++i) {
        StoredResidual &s = stored[i];
        // One offset for each residual, taken over all its test cases so that the runs stay
        // comparable. It moves the least value of the blocks to 1, so every shifted value is at
        // least 1 and its square can go into a logarithm: a least value of -4 gives the offset 5.
        double least = 3.4e38;
        for (std::vector<double> &v : s.values) {
            if (v.size() == 1) {
                // Single values become their distance from the limit and enter the response
                // directly, without an offset or a logarithm.
                v[0] -= s.limit;
                continue;
            }
            for (double &x : v) {
                if (s.kind == 2)
                    x -= s.limit;
                least = std::min(least, x);
            }
        }
        offsets[i] = 1 - least;
    }
    std::vector<DoeResponse> responses(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        DoeResponse &r = responses[g];
        const StoredResidual &first = stored[members[g][0]];
        // A lone single-value residual keeps its full name; any other group is named after its
        // key.
        r.name = members[g].size() == 1 && first.values[0].size() == 1 ? first.name : groups[g] + "\\Composit";
        r.values.assign((size_t)runs, 0.0);
        for (int t = 0; t < runs; ++t)
            for (size_t i : members[g]) {
                const StoredResidual &s = stored[i];
                const std::vector<double> &v = s.values[(size_t)t];
                double o = offsets[i];
                if (v.size() == 1) {
                    r.values[(size_t)t] += v[0];
                    continue;
                }
                double sum = 0;
                for (double x : v)
                    sum += (x + o) * (x + o);
                // Blocks of one value were dealt with above, so m is at least 2 here and m - 1
                // cannot be zero. For an upper limit, shifted values 1 and 3 have the mean square
                // 5 and add about -6.99.
                double m = (double)v.size();
                if (s.kind == 0)
                    r.values[(size_t)t] += -10 * std::log10((1 / sum) / m);
                else if (s.kind == 1)
                    r.values[(size_t)t] += -10 * std::log10(sum / m);
                else
                    r.values[(size_t)t] += 10 * std::log10((s.limit + o) * (s.limit + o) / (sum / (m - 1)));
            }
    }
    return responses;
}

// The test case's error: over the regular residuals, the weighted squares
// of the violated values, averaged over each block.
bool test_case_error(OptJob *job, double *error)
{
    // Sets error only if the first hook lets the run go on. The result goes into the job's
    // history; the responses are made separately from the stored values.
    const OpkSimulatorSide &side = opk_internal::simulator();
    if (!hook_answer(side.DoB4EFCalc))
        return false;
    double total = 0;
    for (int i = 0; i < job->numResids; ++i) {
        OptJobResidual &e = job->resids[i];
        MeasRecord *m = side.GetResidualVal ? side.GetResidualVal(e.record) : e.record;
        if (!m || !m->residuals || m->count <= 0)
            continue;
        double sum = 0;
        // Only positive residuals count as violations, but the sum is divided by the whole block:
        // weight 2 and residuals 3, -1, 0, 0 add 18 / 4 = 4.5.
        for (int k = 0; k < m->count; ++k)
            if (m->residuals[k] > 0)
                sum += e.weight * m->residuals[k] * m->residuals[k];
        total += sum / m->count;
    }
    *error = total;
    return hook_answer(side.DoAftEFCalc) != 0;
}

// Maps code -1 to minVal, 0 to the middle and +1 to maxVal. For a range of 0 to 10, code 0.5 gives
// 7.5. Nothing is clamped, so a star level with alpha above 1 lies outside the range.
void set_level(OptJobInVar &in, double code)
{
    double r = std::abs(in.maxVal - in.minVal);
    in.sampleVal = in.trialVal = in.minVal + r / 2 + code * r / 2;
}

// No path means no report is wanted and counts as success; false means the file could not be
// opened or closed properly. Needs the ratios, so it runs after the analysis.
bool write_report(const DoeResult &result, const std::vector<OptJobInVar *> &factors)
{
    if (last_report_path.empty())
        return true;
    opk_internal::ReportFile report;
    if (!report.open(last_report_path))
        return false;
    const DoeDesign &d = result.design;
    report.print("\n\n\n XXXX Response info...XXXX\n -------------------------\n          ");
    // Columns that belong to a factor: dummy Plackett-Burman columns are left out, and the
    // generated column of a half fraction is added. This keeps factors[c] below within its range.
    int columns = d.id == kOpkPlackettBurman ? d.factors : d.main_columns + (int)d.generators.size();
    for (int c = 0; c < columns; ++c) {
        std::string heading = letter(c);
        if (c >= d.main_columns && d.id == kOpkFractionalFactorial) {
            heading += "(";
            for (int base : d.generators[(size_t)(c - d.main_columns)])
                heading += letter(base);
            heading += ")";
        }
        report.print("%-11s", heading.c_str());
    }
    for (int t = 0; t < d.runs; ++t) {
        report.print("\ntc#%3d   ", t);
        for (int c = 0; c < columns; ++c) {
            double code = d.factor_code(t, c);
            const OptJobInVar &in = *factors[(size_t)c];
            double r = std::abs(in.maxVal - in.minVal);
            // The same formula as in set_level; the two must agree for the report to show the
            // values that were simulated.
            double value = in.minVal + r / 2 + code * r / 2;
            if (d.id == kOpkCentralComposite)
                report.print("%+2.2f(%.17g)  ", code, value);
            else
                report.print("%+d(%.17g)  ", (int)code, value);
        }
        for (const DoeResponse &r : result.responses)
            report.print(" %.17g", r.values[(size_t)t]);
    }
    report.print("\n\n\n XXXX Pareto info...XXXX\n -----------------------\n Factor");
    for (size_t e = 0; e < result.effects.size(); ++e) {
        report.print("\n  %s", result.effects[e].name.c_str());
        for (const DoeResponse &r : result.responses)
            report.print("\t%6.2f %%", 100 * r.ratios[e]);
    }
    report.print("\n\n");
    return report.close();
}

// The level values the plots show: the codes, +-alpha for the star levels
// of the central composite design.
std::vector<double> plotted_levels(const DoeDesign &d)
{
    // Same order and length as doe_level_codes, so an index into one serves the other.
    std::vector<double> levels;
    for (int c : doe_level_codes(d.levels))
        levels.push_back(d.id == kOpkCentralComposite && (c == 2 || c == -2) ? (c > 0 ? d.alpha : -d.alpha) : c);
    return levels;
}

// The plots of each response: its Pareto chart, its effects and its two-way
// interactions, each list in the response's Pareto order. A Plackett-Burman
// dummy column (beyond the factors) is in no plot.
bool send_plots(const DoeResult &result, const std::vector<std::string> &factors, std::string *message)
{
    const DoeDesign &d = result.design;
    std::vector<int> codes = doe_level_codes(d.levels);
    std::vector<double> levels = plotted_levels(d);
    auto plotted = [&](const DoeEffect &e) {
        // Only Plackett-Burman designs have dummy columns. Five factors use the 8-run design with
        // 7 columns, so effects that involve column 5 or 6 are skipped; they would also index past
        // the factor names.
        if (d.id != kOpkPlackettBurman)
            return true;
        return std::all_of(e.members.begin(), e.members.end(), [&](int m) { return m < d.factors; });
    };
    for (const DoeResponse &r : result.responses) {
        std::vector<DoeParetoEntry> pareto;
        std::vector<DoeEffectEntry> effects;
        std::vector<DoeInteractionEntry> interactions;
        // Walking the sorted order gives all three lists the Pareto order without another sort.
        for (int e : r.order) {
            const DoeEffect &effect = result.effects[(size_t)e];
            if (!plotted(effect))
                continue;
            std::string label = effect.members.size() == 1 ? factors[(size_t)effect.members[0]] : "INTERACTION";
            pareto.push_back({r.ratios[(size_t)e], effect.name, label});
            effects.push_back({levels, r.level_averages[(size_t)e], effect.name, label});
            if (effect.members.size() != 2)
                continue;
            int a = effect.members[0], b = effect.members[1];
            DoeInteractionEntry cell;
            cell.levels = levels;
            cell.name = effect.name;
            cell.first_letter = letter(a);
            cell.second_letter = letter(b);
            cell.first = factors[(size_t)a];
            cell.second = factors[(size_t)b];
            cell.averages.assign(codes.size(), std::vector<double>(codes.size(), 0.0));
            // Averages the response over the runs at each pair of levels. Pairs the design does
            // not contain, such as two star levels at once, stay 0.
            for (size_t u = 0; u < codes.size(); ++u)
                for (size_t v = 0; v < codes.size(); ++v) {
                    double sum = 0;
                    int count = 0;
                    for (int t = 0; t < d.runs; ++t)
                        if (d.code(t, a) == codes[u] && d.code(t, b) == codes[v]) {
                            sum += r.values[(size_t)t];
                            ++count;
                        }
                    cell.averages[u][v] = count ? sum / count : 0;
                }
            interactions.push_back(std::move(cell));
        }
        if (!plotPareto(r.name, d.name, pareto) || !plotEffects(r.name, d.name, effects) ||
            !plotInteractions(r.name, d.name, interactions)) {
            *message = "the graph server did not take the plots of response `" + r.name + "'";
            return false;
        }
    }
    return true;
}

// Runs each test case once: set the levels, simulate, score, then store the goal values. Returns
// false as soon as a hook, the simulation or a goal fails, leaving the responses as they were.
// Only collect sets message, so other failures can leave it empty.
bool run_experiment(OptJob *job, DoeResult *result, const std::vector<OptJobInVar *> &factors, std::string *message)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    const DoeDesign &d = result->design;
    // Local to one call, so each repetition at an outer level starts with an empty store and its
    // own test case 0.
    std::vector<StoredResidual> stored((size_t)job->numResids);
    for (int t = 0; t < d.runs; ++t) {
        if (!hook_answer(side.DoB4Iter))
            return false;
        for (size_t c = 0; c < factors.size(); ++c)
            set_level(*factors[c], d.factor_code(t, (int)c));
        double error = 0;
        if (!OPK_sim(job) || !test_case_error(job, &error) || !collect(job, &stored, t, message))
            return false;
        // iterCount is not reset between the repetitions of an experiment, so the trial count and
        // the history positions run on across outer levels, while t starts again at 0.
        ++s->iterCount;
        s->trialCount = s->iterCount;
        if (!opk_internal::set_history(s, s->iterCount, error))
            return false;
        if (!hook_answer(side.DoAftIter) || !hook_answer(side.DoAftTrial))
            return false;
    }
    result->responses = responses_of(stored, d.runs);
    return true;
}

// The cell means of every outer variable, design column and response: per
// level of the outer variable, the responses of its experiment at that level
// with the test cases grouped by the column's level.
bool send_cell_means(const DoeResult &result, const std::vector<OptJobInVar *> &factors,
                     const std::vector<OptJobInVar *> &outer,
                     const std::vector<std::vector<std::vector<std::vector<double>>>> &blocks, std::string *message)
{
    const DoeDesign &d = result.design;
    std::vector<int> codes = doe_level_codes(d.levels);
    std::vector<double> levels = plotted_levels(d);
    // Only the columns a factor takes: a Plackett-Burman dummy column has
    // no variable to name its plot.
    int columns = std::min(d.main_columns, (int)factors.size());
    // Stored columns only, so the generated factor of a half fraction gets no cell means either.
    for (size_t o = 0; o < outer.size(); ++o)
        for (int j = 0; j < columns; ++j) {
            // Test cases sorted by the level of column j, in run order within a level. For three
            // levels and two factors, column 0 gives 0, 3, 6, then 1, 4, 7, then 2, 5, 8.
            std::vector<int> grouped;
            for (int c : codes)
                for (int t = 0; t < d.runs; ++t)
                    if (d.code(t, j) == c)
                        grouped.push_back(t);
            for (size_t v = 0; v < result.responses.size(); ++v) {
                DoeCellMeans cell;
                cell.levels = levels;
                cell.outer = (int)o;
                cell.column = j;
                cell.response = (int)v;
                cell.outer_name = outer[o]->name;
                cell.letter = letter(j);
                cell.column_name = factors[(size_t)j]->name;
                cell.response_name = result.responses[v].name;
                cell.exp = d.name;
                // blocks is indexed by outer variable, outer level, response and test case, so
                // each row here is one repetition of the experiment, rearranged by the column's
                // level.
                for (size_t l = 0; l < codes.size(); ++l) {
                    cell.values.emplace_back();
                    for (int t : grouped)
                        cell.values.back().push_back(blocks[o][l][v][(size_t)t]);
                }
                if (!plotCellMeanAvg(cell)) {
                    *message = "the graph server did not take the cell means of response `" +
                               result.responses[v].name + "' over `" + outer[o]->name + "'";
                    return false;
                }
            }
        }
    return true;
}

} // namespace

// Sorts the variables into factors and outer ones, builds the design, runs it, then analyses,
// reports and plots. The flag ok carries a failure through to the end, so that later stages are
// skipped while the message and the clean-up are still reached. Returns 1 on success and 0 on
// failure.
int kv_doe(OptJob *job)
{
    OptJobState *s = job->jobState;
    RNG_PutSeed((unsigned)s->seed);
    // The whole experiment runs in one call: a job that has run it is done.
    if (s->algState)
        return 1;
    // An outer variable (first parameter 1) is no factor: the whole
    // experiment is repeated at each of its levels.
    std::vector<OptJobInVar *> factors, outer;
    for (int i = 0; i < job->numInVars; ++i) {
        OptJobInVar &in = job->inVars[i];
        if (in.kind == kOpkDoe)
            (in.params && in.params[0] == 1 ? outer : factors).push_back(&in);
    }
    // Outer variables do not count here: two variables of which one is outer leave one factor,
    // which is refused.
    if (factors.size() < 2) {
        OPK_put_status_string(kOpkNoInputVariables);
        return 0;
    }
    std::string message;
    DoeResult *result = new (std::nothrow) DoeResult();
    if (!result) {
        OPK_put_status_string(kOpkMemoryError);
        return 0;
    }
    bool ok = doe_build_design(s->algorithm, (int)factors.size(), s->pIndex, &result->design, &message);
    const DoeDesign &d = result->design;
    std::vector<int> levels = doe_level_codes(d.levels);
    if (ok) {
        unsigned trials = (unsigned)d.runs;
        if (!outer.empty()) {
            // Every outer variable is stepped through the levels in turn, not in combination with
            // the others. Two outer variables, three levels and 13 runs make 2 * 3 * 13 = 78
            // trials. The product is formed in a wide type and tested before it is trusted as an
            // unsigned count.
            unsigned long long all = (unsigned long long)outer.size() * levels.size() * (unsigned long long)d.runs;
            ok = all <= (unsigned long long)kLargestDesign;
            if (!ok)
                message = "the experiment repeated at every level of its outer variables has more than " +
                          std::to_string(kLargestDesign) + " test cases";
            trials = (unsigned)all;
        }
        // Set before the first simulation, and the last history entry is written now, so that a
        // failure there ends the job before any test case has run.
        s->numTrials = s->iterLimit = trials;
        ok = ok && opk_internal::set_history(s, s->iterLimit, 0);
        // The job record marks the experiment as run.
        s->algState = ok ? OPK_alloc(1, sizeof(int)) : nullptr;
        ok = s->algState != nullptr;
    }
    // Per outer variable, per level: the responses of its experiment.
    std::vector<std::vector<std::vector<std::vector<double>>>> blocks(outer.size());
    if (outer.empty()) {
        ok = ok && run_experiment(job, result, factors, &message);
    } else {
        // Both loops also test ok, so a failed repetition ends the whole experiment.
        for (size_t o = 0; ok && o < outer.size(); ++o) {
            OptJobInVar &in = *outer[o];
            double before = in.trialVal;
            for (size_t l = 0; ok && l < levels.size(); ++l) {
                set_level(in, levels[l]);
                ok = run_experiment(job, result, factors, &message);
                blocks[o].emplace_back();
                for (const DoeResponse &r : result->responses)
                    blocks[o].back().push_back(r.values);
            }
            // Puts the variable back before the next one is stepped, so that only one outer
            // variable at a time is away from its value.
            in.sampleVal = in.trialVal = before;
        }
    }
    // A run that stopped short must not be analysed: the trials made have to equal the number
    // announced above.
    ok = ok && s->trialCount == s->numTrials;
    // Old plots go before the new analysis sends its own.
    if (ok && OPK_plots_wanted())
        clearPlots();
    // With outer variables there is no analysis of variance and no report, only cell means. The
    // published result then has no effects, and its responses are those of the last repetition.
    if (!outer.empty()) {
        if (ok && OPK_plots_wanted())
            ok = send_cell_means(*result, factors, outer, blocks, &message);
    } else {
        ok = ok && doe_analyse(result, &message);
        if (ok && !write_report(*result, factors)) {
            message = "cannot write the report `" + last_report_path + "'";
            ok = false;
        }
        if (ok && OPK_plots_wanted()) {
            std::vector<std::string> names;
            for (const OptJobInVar *in : factors)
                names.push_back(in->name);
            ok = send_plots(*result, names, &message);
        }
    }
    // Copied before success is tested, so that a refusal or a failure can be read through
    // OPK_doe_message.
    last_message = message;
    if (ok) {
        // Moved only after the last stage has succeeded; the emptied object is deleted below like
        // a failed one.
        last_result = std::move(*result);
        s->seed = (int)RNG_GetSeed();
    } else {
        if (OPK_get_OP_errors() == 7)
            OPK_put_status_string(kOpkProcessingError);
    }
    delete result;
    return ok ? 1 : 0;
}

// Analyses and plots runs that were made elsewhere, without simulating. It works on a local
// result, so OPK_doe_result and OPK_doe_message are unaffected, and the reason for a refusal goes
// to the caller's message.
int OPK_doe_plot_runs(const OpkDoeRuns &runs, std::string *message)
{
    size_t k = runs.factor_names.size(), n = runs.codes.size();
    auto refuse = [&](const std::string &why) {
        *message = why;
        return 0;
    };
    if (!OPK_plots_wanted())
        return refuse("no graph server to plot on");
    if (k < 2 || n < 2)
        return refuse("the experiment has fewer than two factors or runs to analyse");
    DoeResult result;
    DoeDesign &d = result.design;
    d.id = runs.central_composite ? kOpkCentralComposite : kOpkFractionalFactorial;
    d.name = runs.exp;
    // Every factor has its own stored column and there are no generators, so the fractional id
    // leads to plain codes.
    d.factors = d.main_columns = (int)k;
    d.runs = (int)n;
    d.three_way = runs.three_way && k >= 3;
    d.codes.assign(n * k, 0);
    bool centre = false;
    for (size_t t = 0; t < n; ++t) {
        if (runs.codes[t].size() != k)
            return refuse("a run of the experiment does not set every factor");
        for (size_t j = 0; j < k; ++j) {
            double c = runs.codes[t][j];
            // The star levels of a central composite design stand as +-2,
            // every other level is -1, 0 or +1.
            int code = (int)std::lround(c);
            // A level of -1.682 in a central composite design is stored as -2 with alpha 1.682.
            // The tolerance lets 1.0000000001 pass as 1, while 0.5 is rounded to 1, found to be
            // too far off and refused.
            if (std::abs(c) > 1 + 1e-9) {
                if (!runs.central_composite)
                    return refuse("the factor levels of the experiment are not the coded levels -1, 0 and +1");
                code = c > 0 ? 2 : -2;
                d.alpha = std::abs(c);
            } else if (std::abs(c - code) > 1e-9) {
                return refuse("the factor levels of the experiment are not the coded levels -1, 0 and +1");
            }
            centre |= code == 0;
            d.codes[t * k + j] = code;
        }
    }
    // Without stars, a single 0 anywhere makes this a three-level design, because the level list
    // must contain every code that occurs.
    d.levels = runs.central_composite ? 5 : centre ? 3 : 2;
    for (size_t r = 0; r < runs.responses.size(); ++r) {
        // The analysis divides by the number of runs and indexes the values by run, so the lengths
        // must match.
        if (runs.responses[r].size() != n)
            return refuse("a response of the experiment lacks the value of a run");
        DoeResponse response;
        response.name = r < runs.response_names.size() ? runs.response_names[r] : "";
        response.values = runs.responses[r];
        result.responses.push_back(std::move(response));
    }
    // Placed after the checks, so that a refused experiment does not clear the plots already
    // shown.
    clearPlots();
    // The analysis must come first, since the plots read the ratios, level averages and order it
    // fills in.
    if (!doe_analyse(&result, message) || !send_plots(result, runs.factor_names, message))
        return 0;
    return 1;
}
