// SPW signal files: a positional header of keyword lines, then one uniformly
// sampled real or complex signal as text lines or binary doubles.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// Besides bounding the allocation in read_bin_data (at most 16777216 * 2 * 8 = 268435456 bytes for
// complex samples), this limit keeps each sample index within int, which store_sample casts it to.
const long max_points = 1 << 24;

// Filled by read_spw_header. The zeros matter: a file that ends early leaves later members as they
// are here, so points stays 0 and no sample is read, and sampling 0 means no time values are
// stored.
struct SpwHeader {
    double sampling = 0;
    double start = 0;
    long points = 0;
    bool complex = false;
    std::string format;
};

// Checks each line by its position, not by searching for keywords, so a blank or REM line still
// uses up a number. End of file at any position returns 0 with what was read so far. On success
// with "$DATA" seen, the file position is at the first sample.
int read_spw_header(dio_context *ctx, SpwHeader *h)
{
    std::vector<char> text(1024);
    static const char *const expected[] = {"$SIGNAL_FILE", "$USER_COMMENT", nullptr, "$COMMON_INFO", "SPW",
                                           nullptr,        "Sampling",      "Starting", nullptr, "Number",
                                           "Signal",       "Complex"};
    int last = 13;
    for (int number = 1; number <= last; number++) {
        if (!io_read_line(ctx, text.data()))
            return 0;
        errStat.line_number++;
        dio_parse p;
        if (!dio_parline(text.data(), " ,\t\r", "=", '!', &p)) {
            dio_record_line(text.data());
            return DIO_ERR_PARSE;
        }
        if (p.count() == 0 || strcasecmp(p.field(0), "REM") == 0)
            continue; // takes up its position only
        const char *first = p.field(0);
        if (strcasecmp(first, "$DATA") == 0 && number >= 12)
            return 0;
        const char *want = number <= 12 ? expected[number - 1] : nullptr;
        bool ok = !want || strcasecmp(first, want) == 0;
        if (number == 12 && !ok && strcasecmp(first, "$DATA") == 0)
            return 0;
        // The "=" is a field of its own, so the value's index depends on the words before it:
        // "Sampling Frequency = 1000" has it in field 3, "Number of points = 8" in field 4.
        if (number == 1)
            ok = ok && std::strcmp(p.field(1), "9") == 0;
        else if (number == 7)
            ok = ok && p.number(3, &h->sampling);
        else if (number == 8)
            ok = ok && p.number(3, &h->start);
        else if (number == 10) {
            long n = 0;
            // The limits are checked before the count is used, because the readers turn points
            // into buffer sizes and loop bounds.
            ok = ok && p.integer(4, &n) && n >= 0 && n <= max_points;
            h->points = n;
        } else if (number == 11)
            ok = ok && strcasecmp(p.field(3), "Double") == 0;
        else if (number == 12 && ok) {
            h->complex = true;
            h->format = p.field(3);
            last = 14;
        } else if (number >= 13)
            ok = strcasecmp(first, "$DATA") == 0;
        if (!ok) {
            dio_record_line(text.data());
            return DIO_ERR_FORMAT;
        }
    }
    return 0;
}

// Guesses the data form from the first 64 bytes at the current position and then goes back, so it
// must be called right after the header. Text needs two tokens that start with a number:
// "1.5\n2.5" passes, and so does complex "1.5+j2", which splits at the j into "1.5+" and "2".
bool is_text_file(dio_context *ctx, bool complex)
{
    long start = io_tell(ctx);
    // One byte more than is read, so the buffer stays terminated even when all 64 bytes are
    // filled.
    char bytes[65] = {};
    size_t n = io_read_data(ctx, 1, 64, bytes);
    io_seek(ctx, start, SEEK_SET);
    // Zero bytes are common in binary doubles and would end the string early; as spaces they let
    // the parser see the whole sample.
    for (size_t i = 0; i < n; i++)
        if (bytes[i] == '\0')
            bytes[i] = ' ';
    dio_parse p;
    dio_parline(bytes, complex ? " ,\t\r\nj" : " ,\t\r\n", nullptr, '\0', &p);
    // Read as "%lf" would: a number at the start of each token is enough.
    auto leading_number = [&](int i) {
        const char *text = p.field(i);
        char *end = nullptr;
        std::strtod(text, &end);
        return end != text;
    };
    return p.count() >= 2 && leading_number(0) && leading_number(1);
}

// Writes sample i and, when step is positive, its time. A cell the node can't supply is passed
// over without an error.
void store_sample(ZVdataNode *leaf, long i, const double *v, bool complex, int code, double step, double start)
{
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, int(i));
    if (!cells)
        return;
    if (complex) {
        store_complex_cell(&cells[0], v[0], v[1], code);
    } else {
        cells[0].value.real = v[0];
        cells[0].assigned = 1;
    }
    if (step > 0) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, int(i));
        if (x) {
            // The time comes from the index, not from a running sum, so rounding errors don't add
            // up. With start 0.5 and step 0.001, sample 3 lies at 0.503.
            x->value.real = start + double(i) * step;
            x->assigned = 1;
        }
    }
}

// Takes exactly one line per sample, h.points in all; anything after them is left unread, and
// fewer lines are a format error. The time step is handed through to store_sample.
int read_asc_data(dio_context *ctx, ZVdataNode *leaf, const SpwHeader &h, int code, double step)
{
    std::vector<char> text(1024);
    for (long i = 0; i < h.points; i++) {
        if (!io_read_line(ctx, text.data()))
            return DIO_ERR_FORMAT;
        errStat.line_number++;
        dio_parse p;
        // For complex data "j" is a mark and becomes a field of its own: "1.5-j2" gives "1.5-",
        // "j" and "2". The sign of the imaginary part thus sticks to the end of the real part.
        dio_parline(text.data(), " ,\t\r", h.complex ? "j" : nullptr, '!', &p);
        double v[2] = {0, 0};
        // A complex line with a single field is a purely real sample; its imaginary part stays 0.
        if (p.count() == 1 || !h.complex) {
            if (!p.number(0, &v[0])) {
                dio_record_line(text.data());
                return DIO_ERR_FORMAT;
            }
        } else {
            const char *re = p.field(0);
            char *end = nullptr;
            // strtod stops at the trailing sign, so "1.5-" reads as 1.5. A strict whole-field
            // conversion would not fit here.
            v[0] = std::strtod(re, &end);
            if (end == re || !p.number(2, &v[1])) {
                dio_record_line(text.data());
                return DIO_ERR_FORMAT;
            }
            size_t length = std::strlen(re);
            // The sign left at the end of the first field belongs to the imaginary part: for
            // "1.5-j2" the value 2 becomes -2. A "+" needs no action.
            if (length && re[length - 1] == '-')
                v[1] = -v[1];
        }
        store_sample(leaf, i, v, h.complex, code, step, h.start);
    }
    return 0;
}

// Reads all samples in one call, then unpacks them, since the byte order is judged once from the
// whole block and must be the same for every sample.
int read_bin_data(dio_context *ctx, ZVdataNode *leaf, const SpwHeader &h, int code, double step)
{
    int per_point = h.complex ? 2 : 1;
    std::vector<unsigned char> bytes(size_t(h.points) * size_t(per_point) * 8);
    size_t got = io_read_data(ctx, 8, size_t(h.points) * size_t(per_point), bytes.data());
    if (got < size_t(h.points) * size_t(per_point)) {
        // got counts doubles, so it is divided by the doubles per sample: a complex file that
        // stops after 7 has 3 whole samples, and 7 / 2 + 1 names sample 4.
        errStat.line_number = int(got / size_t(per_point)) + 1; // the sample that is missing
        return DIO_ERR_FORMAT;
    }
    bool swap = binary_doubles_need_swap(bytes.data(), got, get_file_origin());
    for (long i = 0; i < h.points; i++) {
        double v[2] = {0, 0};
        // memcpy moves the bytes into real doubles without relying on the alignment or type of the
        // byte buffer. For a real signal only v[0] is filled and v[1] stays 0.
        std::memcpy(v, bytes.data() + size_t(i) * size_t(per_point) * 8, size_t(per_point) * 8);
        if (swap)
            swap_bytes(v, ZV_REAL, per_point);
        store_sample(leaf, i, v, h.complex, code, step, h.start);
    }
    return 0;
}

} // namespace

// Header, variable, attributes and samples follow in this order. After the header, the steps up to
// the samples share one error variable: once it is set, the later ones are skipped, which also
// keeps leaf from being used while it is null.
int spw_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_file_desc *file = ctx->file;
    dio_tabf_options defaults;
    dio_tabf_options *options = tabf_reader_start(ctx, &defaults, 13);
    SpwHeader h;
    int error = read_spw_header(ctx, &h);
    if (error)
        return dio_finish(error);
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    if (!ind || !dep || ZVvarlist_add_variable(ind, "time", ZV_REAL, 0) < 0 ||
        ZVvarlist_add_variable(dep, h.complex ? "C" : "R", h.complex ? ZV_COMPLEX : ZV_REAL, 0) < 0) {
        // Until build_block_variable is called the two lists belong to this function. After that
        // call they must not be deleted here, because it deletes them itself when no variable
        // comes out.
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return dio_finish(DIO_ERR_LIST_ADD);
    }
    std::string name = file->name_kind == 3 ? std::string("SPW") : dio_join_name("SPW", file->path);
    ZVvar *variable = nullptr;
    error = build_block_variable(0, chain, &variable, manager, ind, dep, name.c_str(), file->path);
    if (!variable)
        return dio_finish(error);
    ZVdataNode *leaf = error ? nullptr : tabf_leaf(variable);
    if (!error && !leaf)
        error = DIO_ERR_DATA_NODE;
    char number[64];
    std::snprintf(number, sizeof number, "%g", h.sampling);
    if (!error && !ZVattribute_update_variable(&leaf->attributes, "Sampling_Frequency", number))
        error = DIO_ERR_ATTRIBUTE;
    std::snprintf(number, sizeof number, "%g", h.start);
    if (!error && !ZVattribute_update_variable(&leaf->attributes, "Starting_Time", number))
        error = DIO_ERR_ATTRIBUTE;
    int code = 0;
    if (!error && h.complex) {
        std::string word = h.format;
        // A conversion is worked out only when the caller asked for a format. "Real_Imag" is the
        // file's word for what the conversion functions get as "RI". A code of 0 means the values
        // are stored as read.
        if (options->data_format) {
            if (strcasecmp(word.c_str(), "Real_Imag") == 0)
                word = "RI";
            code = determine_eqn(options->data_format, word.c_str());
            if (code)
                word = zfmt_to_name(options->data_format);
        }
        // The attribute names the format of the values as stored, after any conversion, since
        // spw_writer takes it as the starting point for its own conversion.
        if (!ZVattribute_update_variable(&leaf->attributes, "data_format", word.c_str()))
            error = DIO_ERR_ATTRIBUTE;
    }
    if (error)
        return dio_finish(error);
    // Subtype 13 looks at the data to decide, 14 is text, and other values are read as binary. The
    // look has to come before any sample is read.
    bool text = options->subtype == 13 ? is_text_file(ctx, h.complex) : options->subtype == 14;
    ZVvar_start_change(leaf);
    // A sampling frequency of 0 or less gives no usable step; -1 makes store_sample leave the
    // times unset. 1000 gives a step of 0.001.
    double step = h.sampling > 0 ? 1.0 / h.sampling : -1.0;
    error = text ? read_asc_data(ctx, leaf, h, code, step) : read_bin_data(ctx, leaf, h, code, step);
    // Reached on a read error too, so the change opened on the leaf is closed either way.
    ZVvar_end_change(leaf);
    return dio_finish(error);
}

// Writes only the first variable of the chain, and of that only its first dependent. The header
// has the line positions read_spw_header checks; the samples follow as text, or as doubles for
// subtype 15.
int spw_writer(dio_context *ctx, ZVvar *chain)
{
    dio_tabf_options defaults;
    dio_tabf_options *options = tabf_file_options(ctx, &defaults, 14);
    ZVvar *variable = chain;
    if (!variable || !variable->top_node)
        return DIO_ERR_TOP_NODE;
    ZVdataNode *leaf = variable->top_node;
    // Level 0 means that the top node itself holds the samples. A variable swept over something
    // more has no place in a file with a single signal.
    if (leaf->level != 0)
        return DIO_ERR_INCOMPATIBLE;
    ZVvariableDescription *d = variable->control->dependents->descriptions[0];
    bool complex = d->type == ZV_COMPLEX;
    if (!complex && d->type != ZV_REAL && d->type != ZV_INTEGER)
        return DIO_ERR_TYPE;
    bool binary = options->subtype == 15;
    int points = ZVdataNode_point_count(leaf);
    // Nodes written by other formats may lack the sampling attributes: they
    // follow from the time values then.
    std::string sampling, start;
    if (const char *a = ZVattribute_get_variable(&leaf->attributes, "Sampling_Frequency"))
        sampling = a;
    if (const char *a = ZVattribute_get_variable(&leaf->attributes, "Starting_Time"))
        start = a;
    ZVdataElement *t0 = ZVdataNode_get_indepdata_offset(leaf, 0);
    ZVdataElement *t1 = ZVdataNode_get_indepdata_offset(leaf, 1);
    if (start.empty())
        start = format_number(t0 && t0->assigned ? t0->value.real : 0.0, 15);
    // Without the attribute the frequency is the inverse of the first time step: times 0 and 0.001
    // give 1000. One point, an unassigned second time or two equal times give 0, which spw_reader
    // takes as "no time values".
    if (sampling.empty())
        sampling = format_number(t0 && t1 && t1->assigned && t1->value.real != t0->value.real
                                     ? 1.0 / (t1->value.real - t0->value.real)
                                     : 0.0,
                                 15);
    std::string format = "RI";
    int code = 0;
    if (complex) {
        if (const char *stored = ZVattribute_get_variable(&leaf->attributes, "data_format"))
            format = stored;
        if (strcasecmp(format.c_str(), "Real_Imag") == 0)
            format = "RI";
        // The code must be worked out while format still has the short name "RI"; the file's word
        // is put in only afterwards.
        if (options->data_format) {
            code = determine_eqn(options->data_format, format.c_str());
            if (code)
                format = zfmt_to_name(options->data_format);
        }
        if (strcasecmp(format.c_str(), "RI") == 0 && format == "RI")
            format = "Real_Imag";
    }
    const char *end = binary ? host_line_end_extra() : "";
    std::vector<std::string> header = {"$SIGNAL_FILE 9",
                                       "$USER_COMMENT ",
                                       "",
                                       "$COMMON_INFO",
                                       "SPW Version        = 3.00",
                                       "",
                                       "Sampling Frequency = " + sampling,
                                       "Starting Time      = " + start,
                                       "$DATA_INFO",
                                       "Number of points   = " + std::to_string(points),
                                       "Signal Type        = Double"};
    if (complex)
        header.push_back("Complex Format     = " + format);
    header.push_back("$DATA");
    for (const std::string &line : header)
        if (!io_write_line(ctx, 1, (line + end).c_str()))
            return DIO_ERR_WRITE_LINE;
    int precision = options->value_precision;
    for (int p = 0; p < points; p++) {
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        if (!cells)
            return DIO_ERR_DEP_CELL;
        // The format has no mark for a missing sample, and the number of points is already in the
        // header, so a gap ends the write with an error.
        if (!cells[0].assigned)
            return DIO_ERR_ELEMENT;
        double v[2] = {0, 0};
        if (complex) {
            v[0] = cells[0].value.complex_value[0];
            v[1] = cells[0].value.complex_value[1];
            if (code)
                xform_data(v, 0, 2, code);
        } else {
            // Integers are widened to double, which keeps the "Double" signal type of the header
            // true for them.
            v[0] = d->type == ZV_INTEGER ? cells[0].value.integer : cells[0].value.real;
        }
        if (binary) {
            if (io_write_data(ctx, 8, complex ? 2 : 1, v) != (complex ? 2 : 1))
                return DIO_ERR_WRITE_LINE;
            continue;
        }
        std::string line = format_number(v[0], precision);
        if (complex) {
            std::string imaginary = format_number(std::fabs(v[1]), precision);
            // The sign is written before the "j" and the magnitude after it, so 1.5 and -2 give
            // "1.5-j2", the form read_asc_data splits. signbit also keeps the sign of a negative
            // zero, which a comparison with 0 would lose.
            line += std::string(std::signbit(v[1]) ? "-j" : "+j") + imaginary;
        }
        if (!io_write_line(ctx, 1, line.c_str()))
            return DIO_ERR_WRITE_LINE;
    }
    // Only text files get this closing line. The reader stops after the number of points in the
    // header and doesn't need it.
    if (!binary && !io_write_line(ctx, 1, "END"))
        return DIO_ERR_WRITE_LINE;
    return 0;
}
