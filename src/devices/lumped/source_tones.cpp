// Tones of independent sources: mixing vectors from netlist index lists, the
// per-source list of tones with its duplicate rule, harmonic arrays held at
// half amplitude, and the range of DC voltages the sources put on the circuit.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/source_tones.h"
#include "qcl/qcl.h"

namespace devices {

// Turns a source's index lists into fixed-length mixing vectors and keeps one linked-list record
// per distinct tone. install_tone drives the main path: ConvertVectorToMixingVector builds the
// vector, then SearchInstallSpectralSource looks it up under either sign and links a new record if
// none matches. Functions that can refuse their input mostly return a message, with null meaning
// no message, while check_tone_combination writes its text through an error pointer.
// read_tone_layout finds the largest frequency index, which bounds the array that
// read_tone_frequency later fills. The list head belongs to the caller, who releases the records
// with FreeSpectralSources.
const char *const gTooManyIndices = "Only two source indices allowed when Freq is used.\n";
const char *const gErrorDuplicate = "Spectral Source duplicated.\n";
const char *const gErrorFreqIndex = "Source index exceeds number of given frequencies.\n";
const char *const gErrorFrequency = "Frequency used with FundIndex or multi-dimensions.\n";
const char *const gErrorFundNotSpecified =
    "The fundamental number (`FundIndex') for the source must be specified\n"
    "    if a harmonic array is specified.\n";

const char *ConvertVectorToMixingVector(int *mixing, int count, const int *indices, int fundamental)
{
    std::memset(mixing, 0, sizeof(int) * kMixingSize);
    // A null list counts as empty whatever count says, so the branches below may read indices
    // whenever count is nonzero.
    if (!indices)
        count = 0;
    // A fundamental of -1 selects the explicit-frequency form; other values must be valid
    // positions in the vector.
    if (fundamental == -1) {
        if (count == 0)
            return kImproperFundamentalIndex;
        if (count > 2)
            return gTooManyIndices;
        if (indices[0] < 1)
            return kExpectedPositiveIndex;
        // The explicit form: the frequency's position below the code base and
        // the multiple less one in the next entry.
        if (indices[0] > 2000000000 + kExplicitBase)
            return kImproperDimension;
        // The bound above keeps this difference at -2000000000 or higher, so it cannot overflow an
        // int. Indices {3, 2} give kExplicitBase - 3 here and 1 in the next entry; with {3} alone
        // the next entry stays 0, the same as a multiple of 1.
        mixing[0] = kExplicitBase - indices[0];
        if (count == 2) {
            if (indices[1] < 1)
                return kExpectedPositiveIndex;
            mixing[1] = indices[1] - 1;
        }
        return nullptr;
    }
    if (fundamental < 0 || fundamental >= kMixingSize)
        return kImproperFundamentalIndex;
    // With fundamental 1, no index gives {0, 1, 0...} and the single index 3 gives {0, 3, 0...}.
    // Two or more indices fill the vector from entry 0, and the fundamental then has no influence
    // on the result.
    if (count == 0) {
        mixing[fundamental] = 1;
    } else if (count == 1) {
        mixing[fundamental] = indices[0];
    } else if (count <= kMixingSize) {
        for (int k = 0; k < count; ++k)
            mixing[k] = indices[k];
    } else {
        return kImproperDimension;
    }
    return nullptr;
}

// Returns 1 when a equals b, or equals -b if opposite is set. An all-zero vector passes both ways.
int TestVectors(const int *a, const int *b, int opposite)
{
    for (int k = 0; k < kMixingSize; ++k)
        if (a[k] != (opposite ? -b[k] : b[k]))
            return 0;
    return 1;
}

// Negates a vector whose first nonzero entry is negative, so that every
// stored tone names a non-negative frequency; 1 when it negated. The explicit
// form is left alone.
int AdjustMixingVector(int *mixing)
{
    if (is_explicit(mixing))
        return 0;
    for (int k = 0; k < kMixingSize; ++k) {
        if (mixing[k] > 0)
            return 0;
        if (mixing[k] < 0) {
            // The whole vector changes sign, not just the leading entry: {0, -1, 2} becomes {0, 1,
            // -2}.
            for (int j = 0; j < kMixingSize; ++j)
                mixing[j] = -mixing[j];
            return 1;
        }
    }
    return 0;
}

// Finds or adds the tone of this kind and vector. In *negated the caller learns whether its vector
// is the opposite of the stored one, for a match as well as for a new record. A match returns the
// duplicate message but still sets *out, so the caller can reach the existing record. With create
// zero, a miss returns null and leaves *out null.
const char *SearchInstallSpectralSource(SpectralSourceEntry **head, SpectralSourceEntry **out,
                                        int kind, const int *mixing, int *negated, int create)
{
    *out = nullptr;
    *negated = 0;
    for (SpectralSourceEntry *e = *head; e; e = e->next) {
        if (e->kind != kind)
            continue;
        // The same-sign test comes first so that an all-zero vector, which equals its own
        // negative, is reported as not negated.
        if (TestVectors(e->mixing, mixing, 0)) {
            *out = e;
            return gErrorDuplicate;
        }
        if (TestVectors(e->mixing, mixing, 1)) {
            *out = e;
            *negated = 1;
            return gErrorDuplicate;
        }
    }
    if (!create)
        return nullptr;
    SpectralSourceEntry *e =
        static_cast<SpectralSourceEntry *>(qcl_calloc(1, sizeof(SpectralSourceEntry)));
    if (!e) {
        raise_memory_error();
        return "No Memory";
    }
    e->kind = kind;
    e->frequency_index = -1;
    std::memcpy(e->mixing, mixing, sizeof e->mixing);
    // Only the record's copy is normalised; the caller's vector keeps its signs.
    e->negated = AdjustMixingVector(e->mixing);
    *negated = e->negated;
    e->next = *head;
    *head = e;
    *out = e;
    return nullptr;
}

void FreeSpectralSources(SpectralSourceEntry *head)
{
    while (head) {
        // The link is read before the record is freed, since it lives inside that record.
        SpectralSourceEntry *next = head->next;
        qcl_free(head);
        head = next;
    }
}

void widen_source_voltage_range(int a, int b, double dc)
{
    CircuitData *c = gCircuit;
    if (!c)
        return;
    // With neither node at 0 the source may sit either way round, so both limits widen by its
    // magnitude: 5 V stretches the range to at least -5..5. With one node at 0 the sign is known:
    // a = 0 and dc = 5 put the other node at -5, and only SourceVmin can move.
    if (a != 0 && b != 0) {
        c->SourceVmax = std::max(c->SourceVmax, std::fabs(dc));
        c->SourceVmin = std::min(c->SourceVmin, -std::fabs(dc));
    } else {
        double v = a == 0 ? -dc : dc;
        if (v > 0)
            c->SourceVmax = std::max(c->SourceVmax, v);
        else
            c->SourceVmin = std::min(c->SourceVmin, v);
    }
}

const char *CopySourceHarmonicArray(const ip_pvalue *value, std::complex<double> **array, int *count)
{
    if (!value || value->ndims < 1 ||
        (value->type != SYM_INTEGER && value->type != SYM_REAL && value->type != SYM_COMPLEX))
        return kExpectedNumericArray;
    if (value->ndims != 1)
        return kExpectedOneDimensionalArray;
    int n = value->dims ? value->dims[0] : 0;
    if (n < 1)
        return kExpectedNonEmptyArray;
    // A block that already has the right length is reused and overwritten in place.
    if (!*array || *count != n) {
        void *block = qcl_realloc(*array, sizeof(std::complex<double>) * (size_t)n);
        if (!block) {
            // A failed realloc leaves the old block allocated, so it is freed here and the count
            // cleared with it. The null return is the same as on success; only the null array and
            // zero count tell them apart.
            qcl_free(*array);
            *array = nullptr;
            *count = 0;
            raise_memory_error();
            return nullptr;
        }
        *array = static_cast<std::complex<double> *>(block);
    }
    // Complex input is stored as consecutive real and imaginary doubles, so element k sits at 2k
    // and 2k + 1. Every entry is halved: 3 is stored as 1.5.
    for (int k = 0; k < n; ++k) {
        std::complex<double> x;
        if (value->type == SYM_INTEGER)
            x = static_cast<const int *>(value->value.array)[k];
        else if (value->type == SYM_REAL)
            x = static_cast<const double *>(value->value.array)[k];
        else
            x = {static_cast<const double *>(value->value.array)[2 * k],
                 static_cast<const double *>(value->value.array)[2 * k + 1]};
        (*array)[k] = x / 2.0;
    }
    *count = n;
    return nullptr;
}

const char *install_tone(const DeviceParamView &p, int fundamental, int explicit_count, bool count_dimensions,
                         SpectralSourceEntry **list, SpectralSourceEntry **entry, int *negated,
                         bool *multi_dimensional)
{
    int mixing[kMixingSize];
    const char *message = ConvertVectorToMixingVector(mixing, p.index_count, p.indices, fundamental);
    if (message)
        return message;
    // The flag is only ever raised, so it accumulates over successive tones and the caller must
    // clear it beforehand.
    if (count_dimensions)
        for (int k = 1; k < kMixingSize; ++k)
            if (mixing[k] != 0)
                *multi_dimensional = true;
    // The parameter id serves as the kind, so equal vectors given under different parameters are
    // separate tones.
    message = SearchInstallSpectralSource(list, entry, p.id, mixing, negated, 1);
    if (message)
        return message;
    if (is_explicit(mixing) && explicit_position(mixing) > explicit_count)
        return gErrorFreqIndex;
    if (p.expression && sym_compare_leaf_variable(p.expression, "_harm"))
        (*entry)->harm_dependent = 1;
    return nullptr;
}

const char *read_tone_frequency(const DeviceParamView &p, double *omegas, double *first_omega, int *first_given)
{
    // An absent index means frequency 1. The index is not checked here: it must have passed
    // read_tone_layout, and omegas must hold at least the count found there.
    int i = p.index_count == 1 ? p.indices[0] : 1;
    double x;
    if (!read_real(p.value, &x))
        return kExpectedNumber;
    if (x < 0)
        return kExpectedNonnegative;
    omegas[i - 1] = kTwoPi * x;
    if (i == 1) {
        *first_omega = kTwoPi * x;
        *first_given = 1;
    }
    return nullptr;
}

const char *read_harmonic_list(const ip_pvalue *value, std::complex<double> **harmonics, int *count,
                               int **indices)
{
    if (const char *message = CopySourceHarmonicArray(value, harmonics, count))
        return message;
    // The index array is replaced by a zeroed one on every read, so earlier indices do not
    // survive. The minimum of one entry covers a count of 0 after a failed copy, when a zero-size
    // request could itself return null.
    qcl_free(*indices);
    *indices = static_cast<int *>(qcl_calloc((size_t)std::max(*count, 1), sizeof(int)));
    if (!*indices)
        raise_memory_error();
    return nullptr;
}

void check_tone_combination(bool fund_given, bool multi_dimensional, bool has_harmonic_list, bool has_freq_list,
                            char **error)
{
    if (!fund_given && multi_dimensional && has_harmonic_list)
        set_error_text(error, gErrorFundNotSpecified);
    if (has_freq_list && (fund_given || multi_dimensional))
        set_error_text(error, gErrorFrequency);
}

int SkipThisSource(int size, const int *mixing, int fundamental_count)
{
    if (is_explicit(mixing))
        return 0;
    // A tone is skipped if it uses a fundamental beyond those in the analysis: with a count of 1,
    // {1, 1} is skipped and {2, 0} is kept. Explicit tones were let through above because their
    // entries are codes, not multiples.
    for (int k = fundamental_count; k < size; ++k)
        if (mixing[k] != 0)
            return 1;
    return 0;
}

// The outputs are written only when the matching parameter appears, so the caller must initialise
// them. *failed_name is set before the checks, ready for messages that carry a `%s'; after success
// it may still name the last parameter examined.
const char *read_tone_layout(const std::vector<DeviceParamView> &views, int *fund_index, bool *fund_given,
                             int *freq_count, const char **failed_name)
{
    constexpr int kFundIndexId = 3, kFreqId = 10;
    for (const DeviceParamView &p : views) {
        if (p.id == kFundIndexId) {
            long x;
            *failed_name = p.name;
            if (!read_rounded(p.value, &x))
                return kExpectedNumber;
            if (x < 1)
                return kExpectedPositive;
            if (x > kMaxFundIndex)
                return "Value of `%s' should not be greater than 12";
            *fund_index = (int)x;
            *fund_given = true;
        } else if (p.id == kFreqId) {
            *failed_name = p.name;
            if (p.index_count > 1)
                return kExpectedSingleVector;
            int i = p.index_count == 1 ? p.indices[0] : 1;
            if (i < 1)
                return kExpectedPositiveIndex;
            // The list is allocated to its largest index: refuse indices no
            // netlist could mean rather than allocate gigabytes.
            if (i > 100000)
                return kImproperDimension;
            *freq_count = std::max(*freq_count, i);
        }
    }
    return nullptr;
}

} // namespace devices
