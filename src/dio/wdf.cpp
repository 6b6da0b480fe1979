// WDF files: the binary data files of a signal analyser. A chain of packed
// big-endian header records (file, measurement, data, vector, channel) is
// followed by the measured values. Records are built and read field by field
// at their packed offsets, so the stored bytes do not depend on the host.
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

#include "dio/dio_internal.h"
#include "dio/tabf.h"

namespace {

// Sizes in bytes of the packed records. The writer's fixed offsets are sums of these, so changing
// one means changing those offsets too.
const int file_header_size = 80, meas_header_size = 156, data_header_size = 148, vector_header_size = 18,
          channel_header_size = 212;

// A packed record with big-endian fields.
struct Record {
    std::vector<unsigned char> bytes;
    explicit Record(size_t size) : bytes(size, 0) {}
    // Stores the low width bytes of value, highest first: 0x0102 with width 2 becomes 01 02. The
    // caller keeps offset + width within the record.
    void put(int offset, uint64_t value, int width)
    {
        for (int i = 0; i < width; i++)
            bytes[size_t(offset + i)] = (unsigned char)(value >> (8 * (width - 1 - i)));
    }
    uint64_t get(int offset, int width) const
    {
        uint64_t v = 0;
        for (int i = 0; i < width; i++)
            v = (v << 8) | bytes[size_t(offset + i)];
        return v;
    }
    // The value is narrowed to its signed width and then made unsigned, so -1 is stored as FF FF.
    void s16(int offset, int v) { put(offset, uint16_t(int16_t(v)), 2); }
    void s32(int offset, long v) { put(offset, uint32_t(int32_t(v)), 4); }
    void f32(int offset, double v)
    {
        // The bits of the float are moved into an integer, so that put decides the byte order and
        // not the host.
        float f = float(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put(offset, u, 4);
    }
    void f64(int offset, double v)
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        put(offset, u, 8);
    }
    void text(int offset, int size, const char *t)
    {
        // The field is cleared first and at most size - 1 characters are copied, so the last byte
        // stays zero. A field of 10 holds 9 characters, and longer text is cut.
        std::memset(&bytes[size_t(offset)], 0, size_t(size));
        std::strncpy(reinterpret_cast<char *>(&bytes[size_t(offset)]), t, size_t(size - 1));
    }
    // Passing through the unsigned type of the same width restores the sign: FF FF reads as -1,
    // not 65535.
    int16_t gs16(int offset) const { return int16_t(uint16_t(get(offset, 2))); }
    uint16_t gu16(int offset) const { return uint16_t(get(offset, 2)); }
    int32_t gs32(int offset) const { return int32_t(uint32_t(get(offset, 4))); }
    double gf32(int offset) const
    {
        uint32_t u = uint32_t(get(offset, 4));
        float f;
        std::memcpy(&f, &u, 4);
        return decoded_float(f);
    }
    // Unlike gf32, this returns the stored value unfiltered, infinities and not-a-number included.
    double gf64(int offset) const
    {
        uint64_t u = get(offset, 8);
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    static double decoded_float(float f)
    {
        // A zero or subnormal exponent reads 0; infinity and not-a-number 1e38.
        uint32_t u;
        std::memcpy(&u, &f, 4);
        uint32_t exponent = (u >> 23) & 0xff;
        if (exponent == 0)
            return 0.0;
        // The sign bit is not consulted, so negative infinity also reads as positive 1e38.
        if (exponent == 0xff)
            return 1e38;
        return f;
    }
};

struct UnitCode {
    int code;
    const char *label;
    float factor;
    signed char exponents[8];
};

const UnitCode units[] = {
    {0, "", 1.0f, {0}},
    {104, "s", 1.0f, {0, 0, 2}},
    {116, "Hz", 6.28319f, {0, 0, -2, 0, 0, 0, 0, 2}},
    {120, "V", 1.0f, {2, 4, -6, -2}},
};

// Fills 22 bytes from offset: 10 of label, 4 of factor and 8 of exponents. At offset 68 that ends
// with byte 89, just before the field at 90. A code absent from the table leaves the bytes
// unchanged.
void set_unit(Record &r, int offset, int code)
{
    for (const UnitCode &u : units)
        if (u.code == code) {
            r.text(offset, 10, u.label);
            r.f32(offset + 10, u.factor);
            for (int i = 0; i < 8; i++)
                r.bytes[size_t(offset + 14 + i)] = (unsigned char)u.exponents[i];
            return;
        }
}

// Replaces out with a record of the given size, so callers may start from an empty one. A short
// read is an error.
int read_record(dio_context *ctx, int size, Record *out)
{
    *out = Record(size_t(size));
    if (io_read_data(ctx, 1, size_t(size), out->bytes.data()) != size_t(size))
        return DIO_ERR_READ_DATA;
    return 0;
}

// Maps the kind stored in the data record to a variable name. Outside 0 to 7 it returns null,
// which the reader reports as a format error.
const char *independent_name(int kind)
{
    static const char *const names[] = {"freq", "time", "amplitude", "rpm", "order", "channel", "octave", "num"};
    return kind >= 0 && kind <= 7 ? names[kind] : nullptr;
}

} // namespace

// Reads the headers, following the offsets in the file header, and checks them before any variable
// is created. Then it appends one variable to the chain and fills its leaf. Every exit goes
// through dio_finish.
int wdf_reader(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    dio_file_desc *file = ctx->file;
    dio_reset_error(file);
    Record fh(0), mh(0), dh(0), ch(0);
    // Skips the two identification bytes that come before the file header; offsets in the file
    // count them.
    if (!io_seek(ctx, 2, SEEK_SET))
        return dio_finish(DIO_ERR_SEEK);
    int error = read_record(ctx, file_header_size, &fh);
    if (error)
        return dio_finish(error);
    int revision = fh.gs16(6);
    if (revision != 2 && revision != 3)
        return dio_finish(DIO_ERR_WDF_REVISION);
    errStat.line_number = 2; // records are counted from the file header
    if ((error = read_record(ctx, meas_header_size, &mh)) != 0)
        return dio_finish(error);
    long data_offset = fh.gs32(36), channel_offset = fh.gs32(44), ydata_offset = fh.gs32(60);
    // The number advances with each step, so an error shows how far reading got: 3 for the data
    // record, 4 for the channel record, 5 for finding the values and 6 for reading them.
    errStat.line_number = 3;
    // Without a positive offset, the data record is read from where the measurement record ended.
    if (data_offset > 0 && !io_seek(ctx, data_offset, SEEK_SET))
        return dio_finish(DIO_ERR_SEEK);
    if ((error = read_record(ctx, data_header_size, &dh)) != 0)
        return dio_finish(error);
    errStat.line_number = 4;
    if (channel_offset <= 0)
        return dio_finish(DIO_ERR_FORMAT);
    if (!io_seek(ctx, channel_offset, SEEK_SET) || (error = read_record(ctx, channel_header_size, &ch)) != 0)
        return dio_finish(error ? error : DIO_ERR_SEEK);
    errStat.line_number = 5;
    // The 6 added bytes step over the small header of the values, a 2-byte type and a 4-byte
    // length.
    if (ydata_offset <= 0 || !io_seek(ctx, ydata_offset + 6, SEEK_SET))
        return dio_finish(DIO_ERR_FORMAT);
    // Records of older revisions keep some fields only in their older copies.
    long meas_size = mh.gs32(2), data_size = dh.gs32(2), channel_size = ch.gs32(2);
    // The length a record states about itself decides which copy is read. A data record of 134
    // bytes supplies the 8-byte start and step, but its point count comes from the 16-bit field at
    // 30.
    double carrier = meas_size <= 102 ? mh.gf32(10) : mh.gf64(102);
    double x_start = data_size <= 114 ? dh.gf32(34) : dh.gf64(114);
    double x_step = data_size <= 114 ? dh.gf32(38) : dh.gf64(122);
    long points = data_size <= 134 ? dh.gs16(30) : dh.gs32(134);
    // Without scaling fields, factor 1 and offset 0 leave the integers as they are.
    double scale = channel_size <= 146 ? 1.0 : ch.gf64(152);
    double offset = channel_size <= 146 ? 0.0 : ch.gf64(160);
    double resistance = ch.gf32(142);
    int kind = dh.gu16(26);
    int value_type = dh.gu16(48);
    bool complex = dh.gs16(52) != 0;
    const char *x_name = independent_name(kind);
    // The point limit bounds the buffer below: 16777216 complex points of 8-byte values need
    // 268435456 bytes, which also keeps the byte positions within an int. A negative count must
    // not reach the conversion to size_t.
    if (!x_name || value_type < 1 || value_type > 4 || points < 0 || points > (1 << 24))
        return dio_finish(DIO_ERR_FORMAT);
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    if (!ind || !dep || ZVvarlist_add_variable(ind, x_name, ZV_REAL, 0) < 0 ||
        ZVvarlist_add_variable(dep, complex ? "C" : "R", complex ? ZV_COMPLEX : ZV_REAL, 0) < 0) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return dio_finish(DIO_ERR_LIST_ADD);
    }
    std::string name = file->name_kind == 3 ? std::string("WDF") : dio_join_name("WDF", file->path);
    ZVvar *variable = ZVvar_new(name.c_str(), manager, 0, ind, dep, 1, nullptr);
    if (!variable) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return dio_finish(DIO_ERR_VAR_NEW);
    }
    // From here on the chain holds the variable, so later errors return without deleting it.
    append_to_chain(chain, variable);
    ZVdataNode *leaf = tabf_leaf(variable);
    if (!leaf)
        return dio_finish(DIO_ERR_DATA_NODE);
    char text[64];
    // The attribute text carries six significant digits; the axis is computed from the unrounded
    // x_step.
    auto attribute = [&](const char *n, double v) {
        std::snprintf(text, sizeof text, "%g", v);
        return ZVattribute_update_variable(&leaf->attributes, n, text);
    };
    if ((kind == 0 && !attribute("delta_freq", x_step)) || (kind == 1 && !attribute("sampling_time", x_step)) ||
        !attribute("carrier_freq", carrier) || !attribute("norm_res", resistance) ||
        !attribute("file_version", revision))
        return dio_finish(DIO_ERR_ATTRIBUTE);
    int per_point = complex ? 2 : 1;
    int size = value_type == 1 ? 2 : value_type == 4 ? 8 : 4;
    std::vector<unsigned char> raw(size_t(points) * size_t(per_point) * size_t(size));
    if (io_read_data(ctx, size_t(size), size_t(points) * size_t(per_point), raw.data()) !=
        size_t(points) * size_t(per_point)) {
        errStat.line_number = 6;
        return dio_finish(DIO_ERR_READ_DATA);
    }
    ZVvar_start_change(leaf);
    Record values(0);
    // Hands the bytes to a Record without copying them, so the values are decoded by the same
    // big-endian getters as the headers.
    values.bytes.swap(raw);
    for (long i = 0; i < points; i++) {
        double v[2] = {0, 0};
        for (int k = 0; k < per_point; k++) {
            // Complex values are interleaved: with 4-byte values, the second part of point 3 lies
            // at (3 * 2 + 1) * 4 = 28.
            int at = int((i * per_point + k) * size);
            switch (value_type) {
            case 1:
                // Only the two integer forms are scaled: a raw 10 with scale 0.5 and offset 1
                // becomes 6. Floating-point values are taken as stored.
                v[k] = values.gs16(at) * scale + offset;
                break;
            case 2:
                v[k] = values.gs32(at) * scale + offset;
                break;
            case 3:
                v[k] = values.gf32(at);
                break;
            default:
                v[k] = values.gf64(at);
                break;
            }
        }
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, int(i));
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, int(i));
        if (!x || !cells) {
            // Leaves the loop instead of returning, so that the change on the leaf is still ended.
            error = DIO_ERR_DEP_CELL;
            break;
        }
        // Each position is computed from the start, not by repeated adding, so rounding errors do
        // not build up: start 100 and step 25 put point 3 at 175.
        x->value.real = x_start + double(i) * x_step;
        x->assigned = 1;
        if (complex) {
            cells[0].value.complex_value[0] = v[0];
            cells[0].value.complex_value[1] = v[1];
        } else {
            cells[0].value.real = v[0];
        }
        cells[0].assigned = 1;
    }
    ZVvar_end_change(leaf);
    return dio_finish(error);
}

// ---------------------------------------------------------------- writer

namespace {

// Reads a leading number and ignores what follows: "50 Ohm" gives 50. A missing attribute, or text
// without a leading number, gives 0 with found set to false.
double attribute_number(ZVdataNode *node, const char *name, bool *found)
{
    const char *text = ZVattribute_get_variable(&node->attributes, name);
    char *end = nullptr;
    double v = text ? std::strtod(text, &end) : 0.0;
    *found = text && end != text;
    return *found ? v : 0.0;
}

} // namespace

// Writes the top node of the first variable in the chain, and of that only the first dependent.
// Everything is built in memory before the first byte goes out, so an unassigned cell returns an
// error with nothing written.
int wdf_writer(dio_context *ctx, ZVvar *chain)
{
    if (!chain || !chain->top_node)
        return DIO_ERR_TOP_NODE;
    ZVdataNode *node = chain->top_node;
    bool found = false;
    double carrier = attribute_number(node, "carrier_freq", &found);
    if (!found)
        carrier = attribute_number(node, "center_freq", &found);
    if (!found)
        std::fputs("Carrier/Center frequency not found or invalid ... set to 0\n", stderr);
    double resistance = attribute_number(node, "norm_res", &found);
    if (!found) {
        std::fputs("Reference Resistance not found or invalid ... set to 50\n", stderr);
        resistance = 50;
    }
    // A delta_freq attribute settles it as frequency data, even beside a sampling_time. Only
    // without it do sampling_time or an independent named "time" select the time domain.
    bool time_domain = !ZVattribute_get_variable(&node->attributes, "delta_freq") &&
                       (ZVattribute_get_variable(&node->attributes, "sampling_time") ||
                        (node->independent && node->independent->name && std::strcmp(node->independent->name, "time") == 0));
    const char *step_name = time_domain ? "sampling_time" : "delta_freq";
    double step = attribute_number(node, step_name, &found);
    if (!found)
        std::fprintf(stderr, "%s not found or invalid ... set to 0\n", step_name);
    ZVvariableDescription *d = chain->control->dependents->descriptions[0];
    int channels = d->type == ZV_COMPLEX ? 2 : 1;
    long points = ZVdataNode_point_count(node);
    ZVdataElement *x0 = ZVdataNode_get_indepdata_offset(node, 0);
    if (points > 0 && (!x0 || !x0->assigned))
        return DIO_ERR_ELEMENT;
    // Rounded to single precision first, so the 4-byte and 8-byte copies of the start in the data
    // record hold the same number.
    double x_start = points > 0 ? double(float(x0->value.real)) : 0.0;
    Record values(size_t(points) * size_t(channels) * 4);
    for (long i = 0; i < points; i++) {
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(node, int(i));
        if (!cells || !cells[0].assigned)
            return DIO_ERR_ELEMENT;
        double v[2] = {0, 0};
        if (d->type == ZV_COMPLEX) {
            v[0] = cells[0].value.complex_value[0];
            v[1] = cells[0].value.complex_value[1];
        } else if (d->type == ZV_BOOLEAN) {
            v[0] = cells[0].value.boolean ? 1 : 0;
        } else if (d->type == ZV_INTEGER) {
            v[0] = cells[0].value.integer;
        } else {
            v[0] = cells[0].value.real;
        }
        for (int k = 0; k < channels; k++)
            values.f32(int((i * channels + k) * 4), v[k]);
    }

    Record fh(file_header_size);
    fh.s16(0, 10);
    fh.s32(2, file_header_size);
    fh.s16(6, 3);
    fh.s16(8, 4);
    std::time_t now = std::time(nullptr);
    std::tm local = *std::localtime(&now);
    fh.s16(10, local.tm_year + 1900);
    // Date and time are packed as decimal pairs: 7 March is stored as 307, and five past two in
    // the afternoon as 1405.
    fh.s16(12, (local.tm_mon + 1) * 100 + local.tm_mday);
    fh.s16(14, local.tm_hour * 100 + local.tm_min);
    fh.text(16, 8, " ");
    fh.s16(24, 1);
    fh.s16(26, 1);
    fh.s16(28, channels);
    // Positions from the start of the file: 2 identification bytes + 80 + 156 = 238 for the data
    // record, + 148 = 386 for the vector record, + 18 = 404 for the first channel record.
    fh.s32(36, 238);
    fh.s32(40, 386);
    fh.s32(44, 404);
    for (int o : {48, 52, 56, 68, 72, 76})
        fh.s32(o, -1);
    // The values' header follows the last channel record, at 616 for one channel and 828 for two.
    fh.s32(60, 404 + 212 * channels);

    Record mh(meas_header_size);
    // In the time domain the span is the reciprocal of the step, so 0.001 gives 1000; otherwise it
    // is step times points, so 10 over 800 points gives 8000. A step of 0 takes the fixed value,
    // which also avoids dividing by zero.
    double x_span = time_domain ? (step != 0 ? 1.0 / step : 65536.0) : (step != 0 ? step * double(points) : 65536.0);
    mh.s16(0, 11);
    mh.s32(2, meas_header_size);
    mh.s32(6, -1);
    mh.s32(18, points);
    mh.s16(22, 1);
    mh.text(38, 60, " ");
    mh.f64(102, carrier);
    mh.f64(110, x_span);
    mh.put(126, time_domain ? 13 : 11, 2);
    mh.put(130, time_domain ? 0 : 1, 2);
    mh.s32(140, 0);
    mh.s32(144, points / 2 - 1);
    // Older copies.
    mh.f32(10, carrier);
    mh.f32(14, x_span);
    mh.s16(24, 0);
    // Limited to 32767 because the 16-bit field would otherwise wrap to a wrong number; the full
    // value is in the 32-bit field at 144.
    mh.s16(26, int(std::min<long>(points / 2 - 1, 32767)));

    Record dh(data_header_size);
    dh.s16(0, 12);
    dh.s32(2, data_header_size);
    dh.s32(6, -1);
    dh.text(10, 16, time_domain ? "Time Domain" : "Spectrum");
    // These numbers are indices into the reader's name table: 0 reads back as "freq" and 1 as
    // "time".
    dh.put(26, time_domain ? 1 : 0, 2);
    dh.put(28, (time_domain ? 0 : 1) | (channels == 2 ? 0x46 : 0), 2);
    dh.put(44, 4, 2);
    dh.s16(46, 1);
    // Value type 3 makes the reader expect 4-byte floats, which is how the values buffer was
    // filled. The two must change together.
    dh.put(48, 3, 2);
    dh.s16(50, 1);
    dh.s16(52, channels == 2 ? 1 : 0);
    dh.s16(58, 1);
    dh.s16(64, 1);
    dh.s16(66, 1);
    set_unit(dh, 68, time_domain ? 104 : 116);
    dh.s16(90, 1);
    set_unit(dh, 92, 0);
    dh.f64(114, x_start);
    dh.f64(122, step);
    dh.s32(134, points);
    dh.s32(138, points - 1);
    dh.s16(142, 1);
    // The 16-bit copies are capped: 40000 points store 32767 and 32766 here, while the full 40000
    // and 39999 are at 134 and 138. The reader takes the full count, as this record is longer than
    // 134 bytes.
    long short_points = std::min<long>(points, 32767);
    dh.s16(30, int(short_points));
    dh.s16(32, int(std::min<long>(short_points - 1, points - 1)));
    dh.f32(34, x_start);
    dh.f32(38, step);

    // wdf_reader does not use this record, but its 18 bytes are part of the channel offset.
    Record vh(vector_header_size);
    vh.s16(0, 13);
    vh.s32(2, vector_header_size);
    vh.s32(6, -1);
    vh.s16(12, -1);
    vh.s16(14, 48);

    Record chd(channel_header_size);
    chd.s16(0, 14);
    chd.s32(2, channel_header_size);
    chd.s32(6, -1);
    chd.text(10, 30, "Chan 1");
    chd.text(40, 12, "ZVKELVO");
    chd.text(52, 12, " ");
    chd.put(64, 3, 2);
    for (int o : {68, 72, 76, 80, 84, 138})
        chd.f32(o, 1.0);
    chd.f32(94, -10.0);
    chd.s16(100, 1);
    chd.put(102, 1, 2);
    chd.text(106, 10, "V");
    set_unit(chd, 116, 120);
    chd.f32(142, resistance);
    chd.s16(148, 1);
    // The offset at 160 stays zero from construction, so the stored scaling is factor 1 and offset
    // 0.
    chd.f64(152, 1.0);

    Record yh(6);
    yh.s16(0, 17);
    // The length includes the header itself: 100 complex points give 6 + 800 = 806.
    yh.s32(2, 6 + 4 * points * channels);

    const unsigned char id[2] = {66, 0};
    bool ok = io_write_data(ctx, 1, 2, id) == 2;
    // The order must match the offsets stored in the file header. After the first failed write, ok
    // keeps the later ones from running.
    for (const Record *r : {&fh, &mh, &dh, &vh, &chd})
        ok = ok && io_write_data(ctx, 1, r->bytes.size(), r->bytes.data()) == long(r->bytes.size());
    // Complex data counts as two channels, so the same channel record is written again to bring
    // the values to the promised offset.
    if (channels == 2)
        ok = ok && io_write_data(ctx, 1, chd.bytes.size(), chd.bytes.data()) == long(chd.bytes.size());
    ok = ok && io_write_data(ctx, 1, 6, yh.bytes.data()) == 6;
    // No points is a valid file: the write is skipped and the file ends after the values' header.
    ok = ok && (values.bytes.empty() || io_write_data(ctx, 1, values.bytes.size(), values.bytes.data()) ==
                                            long(values.bytes.size()));
    return ok ? 0 : DIO_ERR_WRITE_DATA;
}
