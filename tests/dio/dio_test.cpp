/*
 * Reads small data files of many formats into a data manager, checks the resulting variables
 * against values worked out by hand, and for many formats writes them out and reads them again.
 * Reading is the common entry: it builds the context, calls dio_read_data on a file or on text in
 * memory, and keeps the chain of variables until its destructor releases it. write_chain is the
 * way out, and the small accessors turn a leaf, a point and a column into a number. Error tests
 * ask for the error line or message straight after the failed read, because those calls take no
 * context and report on the latest one. Tests of reuse or of failed reads let several Readings
 * share one manager.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "dio/dio.h"
#include "dio/dio_internal.h"
#include "../scratch_dir.h"

namespace {

const double pi = 3.141592653589793;

std::string data_path(const char *name) { return std::string(ZV_TEST_DATA_DIR) + "/data/" + name; }

// The directory is made on the first call and kept in a static, so later calls share it. A test
// that writes the same name again in a loop replaces its earlier file, so each written file must
// be read back before the next write.
std::string scratch(const char *name)
{
    static std::string dir;
    if (dir.empty()) {
        dir = make_scratch_dir("zvdio_test");
    }
    return dir + "/" + name;
}

std::complex<double> polar_deg(double m, double a) { return std::polar(m, a * pi / 180.0); }

// One read of a file into a shared in-memory data manager.
struct Reading {
    // The constructor pairs one ZVdataManager_assign_debug with the ZVdataManager_delete of the
    // destructor, for a shared manager as well as for its own. A test can therefore delete its own
    // hold on a shared manager while a Reading still lives.
    ZVdataManager *manager = nullptr;
    ZVvar *chain = nullptr;
    int error = 0;
    // Used by a read of kind DIO_FILE_SPARAM that passes no options. The reader also writes into
    // it: after a read port_count holds the number of ports found, which some tests check.
    dio_sparam_options sparam{};
    dio_tabf_options tabf{};

    explicit Reading(ZVdataManager *shared = nullptr)
    {
        manager = shared ? ZVdataManager_assign_debug(shared)
                         : ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
        dio_default_sparam_options(&sparam);
    }
    ~Reading()
    {
        // The variables of the chain belong to the manager, so they are released before the hold
        // on the manager is given up.
        dio_free_chain(chain);
        ZVdataManager_delete(manager);
    }
    // Reads a file from disk and returns the error code, which is also kept in error. The tests
    // use a new Reading for each read, since chain is handed to the reader again on every call.
    int read(const std::string &path, int kind, void *options = nullptr)
    {
        // The descriptor takes a writable char pointer, so the path is copied into a vector with
        // its own terminator. The copy and the descriptor live until the call returns.
        std::vector<char> p(path.begin(), path.end());
        p.push_back('\0');
        char mode[] = "rb";
        dio_file_desc file{};
        file.path = p.data();
        file.open_mode = mode;
        file.kind = kind;
        // Explicit options win; without them an S-parameter read falls back to the member sparam,
        // and another kind gets null, as the raw file tests do.
        file.options = options ? options : (kind == DIO_FILE_SPARAM ? static_cast<void *>(&sparam) : nullptr);
        file.name_kind = 0;
        dio_context ctx{};
        ctx.access_mode = DIO_ACCESS_FILE;
        ctx.file = &file;
        ctx.line_size = 1024;
        ctx.matrix_order = 1;
        error = dio_read_data(&ctx, &chain, manager);
        return error;
    }
    // Does the same as read for text held in memory. The stem stands where the path would, and the
    // names of the variables are built from it, so a test picks its variable names by choosing the
    // stem. No open mode is set because no file is opened.
    int read_text(const std::string &text, const char *stem, int kind, void *options = nullptr)
    {
        // The extra 1 copies the terminator of the stem along with its characters.
        std::vector<char> p(stem, stem + std::strlen(stem) + 1);
        dio_file_desc file{};
        file.path = p.data();
        file.kind = kind;
        file.options = options ? options : (kind == DIO_FILE_SPARAM ? static_cast<void *>(&sparam) : nullptr);
        dio_context ctx;
        dio_memory_stream stream;
        dio_memory_context(&ctx, &file, &stream, text.data(), long(text.size()));
        error = dio_read_data(&ctx, &chain, manager);
        return error;
    }
};

// Writes the variables from chain to its end into one file and returns the error code. The options
// pointer is untyped, so the caller must pass the structure that belongs to the kind: S-parameter,
// tabular or Kiri options.
int write_chain(const std::string &path, ZVvar *chain, int kind, void *options)
{
    std::vector<char> p(path.begin(), path.end());
    p.push_back('\0');
    char mode[] = "w";
    dio_file_desc file{};
    file.path = p.data();
    file.open_mode = mode;
    file.kind = kind;
    file.options = options;
    dio_context ctx{};
    ctx.access_mode = DIO_ACCESS_FILE;
    ctx.file = &file;
    return dio_write_data(&ctx, chain);
}

// Follows the first subnode at each level down to level 0, where the dependent values are. A
// variable without outer sweeps has its leaf at the top and comes back at once. A missing subnode
// ends the walk with null.
ZVdataNode *first_leaf(ZVvar *v)
{
    ZVdataNode *node = v->top_node;
    while (node && node->level > 0)
        node = ZVdataNode_get_subnode(node, 0, 0);
    return node;
}

std::complex<double> cell_complex(ZVdataNode *leaf, int point, int dependent)
{
    // The offset call gives the row of cells of one point, and the dependent's position in the
    // variable's list selects the cell. For a matrix the order is by rows: in a two-port 0 is
    // [1,1], 1 is [1,2], 2 is [2,1] and 3 is [2,2].
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
    return {cells[dependent].value.complex_value[0], cells[dependent].value.complex_value[1]};
}

double cell_real(ZVdataNode *leaf, int point, int dependent)
{
    return ZVdataNode_get_depdata_offset(leaf, point)[dependent].value.real;
}

// Returns the independent value of a point whatever it measures. Several tests below use it for
// times, sweep voltages or powers.
double frequency(ZVdataNode *leaf, int point) { return ZVdataNode_get_indepdata_offset(leaf, point)->value.real; }

// Options that write a chain back in the given format, frequencies in GHz,
// with every digit a read-back comparison needs.
dio_tabf_options round_trip_options(int subtype, int format)
{
    dio_tabf_options out;
    // The defaults fill the whole structure for the subtype, so they must come before the fields
    // set here. The formats are 1 for magnitude and angle, 2 for dB and angle and 3 for real and
    // imaginary parts.
    dio_default_tabf_options(&out, subtype);
    out.data_format = format;
    out.value_precision = 15;
    out.independent_precision = 15;
    out.frequency_unit = 4;
    return out;
}

void expect_near(std::complex<double> a, std::complex<double> b, double tolerance = 1e-9)
{
    // The tolerance is absolute and applies to the two parts on their own. A tolerance of 0 asks
    // for exact equality.
    EXPECT_NEAR(a.real(), b.real(), tolerance);
    EXPECT_NEAR(a.imag(), b.imag(), tolerance);
}

} // namespace

TEST(AccessLayer, LinesNamesAndConversions)
{
    std::string text = "first\r\nsecond\nthird without end";
    dio_file_desc file{};
    char stem[] = "x";
    file.path = stem;
    dio_context ctx;
    dio_memory_stream stream;
    dio_memory_context(&ctx, &file, &stream, text.data(), long(text.size()));
    char line[1024];
    ASSERT_EQ(io_read_line(&ctx, line), 1);
    EXPECT_STREQ(line, "first");
    // The origin is 2 after a line that ended in CR LF and 1 after a line that ended in LF. It
    // follows the line just read, so it must be asked for before the next one.
    EXPECT_EQ(get_file_origin(), 2);
    ASSERT_EQ(io_read_line(&ctx, line), 1);
    EXPECT_STREQ(line, "second");
    EXPECT_EQ(get_file_origin(), 1);
    // A last line without a line end still counts as a line and returns 1; the end of the data is
    // reported by the call after it, with 0.
    ASSERT_EQ(io_read_line(&ctx, line), 1);
    EXPECT_STREQ(line, "third without end");
    EXPECT_EQ(io_read_line(&ctx, line), 0);

    // The two lookups are not inverses of each other over the whole table: the name PHZ gives 1,
    // while number 6 gives phz. The capitals show that the case of a name does not matter to the
    // lookup of formats, where VDB gives 4.
    EXPECT_EQ(name_to_funit("PHZ"), 1);
    EXPECT_STREQ(funit_to_name(6), "phz");
    EXPECT_EQ(name_to_zfmt("VDB"), 4);
    EXPECT_STREQ(zfmt_to_name(9), "");
    EXPECT_NE(dio_errnum_to_strg(DIO_ERR_NOT_REGULAR), nullptr);
    // DIO_ERR_NOT_REGULAR is the highest code with a message and the next number gives null. A new
    // error code placed after it needs this line moved along.
    EXPECT_EQ(dio_errnum_to_strg(DIO_ERR_NOT_REGULAR + 1), nullptr);
    EXPECT_EQ(determine_eqn(3, "ma"), 1);
    EXPECT_EQ(determine_eqn(0, "db"), 0);

    // Four ri -> vdb conversions of 0.5: VSWR (1.5/0.5 = 3) for the
    // reflections, 20 log10(0.5) for the transmissions.
    dio_reset_vdb_counters();
    // Eight numbers are four pairs, counted in the order S11, S21, S12, S22. The first and fourth
    // are reflections and the middle two are transmissions, so equal inputs must give two
    // different results. The count is kept between calls, hence the reset before it.
    double values[8] = {0.5, 0, 0.5, 0, 0.5, 0, 0.5, 0};
    xform_data(values, 0, 8, 6);
    EXPECT_NEAR(values[0], 3.0, 1e-12);
    EXPECT_NEAR(values[2], 20 * std::log10(0.5), 1e-12);
    EXPECT_NEAR(values[4], 20 * std::log10(0.5), 1e-12);
    EXPECT_NEAR(values[6], 3.0, 1e-12);
    // ...and back.
    xform_data(values, 0, 8, 11);
    // The way back turns a VSWR of 3 into (3 - 1)/(3 + 1) = 0.5, and -6.02 dB into 10^(-6.02/20) =
    // 0.5.
    for (int i = 0; i < 8; i += 2)
        EXPECT_NEAR(values[i], 0.5, 1e-12);

    unsigned char bytes[16];
    // The digits fill the bytes from the left and the case does not matter. An odd count leaves
    // the last low half at zero, so A1b is stored as A1 B0 and not as 0A 1B.
    ASSERT_EQ(store_byte16_value("0xA1b", bytes), 0);
    EXPECT_EQ(bytes[0], 0xA1);
    EXPECT_EQ(bytes[1], 0xB0);
    EXPECT_EQ(store_byte16_value("0xZZ", bytes), DIO_ERR_FORMAT);
    char hex[40] = "";
    // Sixteen zero bytes print as one pair of digits, so a zero value still yields readable text
    // and not an empty string.
    unsigned char zero[16] = {};
    get_byte16_value(zero, hex, sizeof hex);
    EXPECT_STREQ(hex, "00");
}

TEST(SparamFiles, TwoPortWithNoiseReadsAsHandComputed)
{
    Reading r;
    ASSERT_EQ(r.read(data_path("amp.s2p"), DIO_FILE_SPARAM), 0);
    ASSERT_NE(r.chain, nullptr);
    EXPECT_STREQ(r.chain->name, "ACDATA_amp");
    EXPECT_EQ(r.chain->status, 101);
    ZVdataNode *leaf = first_leaf(r.chain);
    ASSERT_EQ(ZVdataNode_point_count(leaf), 2);
    EXPECT_EQ(frequency(leaf, 0), 1e9);
    EXPECT_EQ(frequency(leaf, 1), 2e9);
    // Stored in the default ri format; file columns S11 S21 S12 S22.
    expect_near(cell_complex(leaf, 0, 0), polar_deg(0.5, -30));
    // The file lists S21 before S12, but the cells are stored by rows. The second pair of the file
    // therefore lands in cell 2 and the third in cell 1; mixing them up would swap a gain of 4
    // with a feedback of 0.05.
    expect_near(cell_complex(leaf, 0, 1), polar_deg(0.05, 60)); // S[1,2]
    expect_near(cell_complex(leaf, 0, 2), polar_deg(4.0, 120)); // S[2,1]
    expect_near(cell_complex(leaf, 1, 3), polar_deg(0.2, -90));
    // The port impedances follow the matrix entries in the list of dependents, so in a two-port
    // cell 4 is the first of them.
    EXPECT_EQ(cell_real(leaf, 1, 4), 50.0); // PortZ[1]
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "data_format"), "ri");
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "norm_res"), "50");
    EXPECT_STREQ(ZVattribute_get_variable(&r.chain->attributes, "_data_loc_name"), "amp");

    // The noise data of the same file become a variable of their own, linked after the matrix,
    // with their own frequencies. Its cells are the reflection coefficient, the noise figure and
    // the resistance.
    ZVvar *noise = r.chain->next;
    ASSERT_NE(noise, nullptr);
    EXPECT_STREQ(noise->name, "NDATA_amp");
    ZVdataNode *nleaf = first_leaf(noise);
    ASSERT_EQ(ZVdataNode_point_count(nleaf), 2);
    expect_near(cell_complex(nleaf, 0, 0), polar_deg(0.3, 45));
    EXPECT_EQ(cell_real(nleaf, 0, 1), 1.5);  // NFmin in dB
    EXPECT_EQ(cell_real(nleaf, 1, 2), 25.0); // Rn = 0.5 x 50 ohms
}

TEST(SparamFiles, OptionLineCasesTable)
{
    // Every unit, type, format and resistance: a one-port point of 1 <unit>
    // and value (a, b) in the given format, read back in ri.
    struct Case {
        const char *unit;
        double hertz;
        const char *type;
        const char *format;
        double r;
        double a, b;
        std::complex<double> expected; // before un-normalising
    } cases[] = {
        {"Hz", 1, "S", "RI", 50, 0.3, -0.4, {0.3, -0.4}},
        {"kHz", 1e3, "S", "MA", 75, 0.5, 90, polar_deg(0.5, 90)},
        {"MHZ", 1e6, "Z", "DB", 50, 20, 0, {10, 0}},
        {"ghz", 1e9, "Y", "RI", 25, 2, 1, {2, 1}},
        {"THz", 1e12, "Z", "MA", 100, 1, 180, polar_deg(1, 180)},
    };
    for (const Case &c : cases) {
        // The unit, type and format names are put into the option line as the table spells them,
        // in mixed case. std::to_string writes six decimals, which is enough for the values used.
        std::string text = std::string("# ") + c.unit + " " + c.type + " " + c.format + " R " +
                           std::to_string(int(c.r)) + "\n1 " + std::to_string(c.a) + " " + std::to_string(c.b) + "\n";
        Reading r;
        ASSERT_EQ(r.read_text(text, "case", DIO_FILE_SPARAM), 0) << text;
        ZVdataNode *leaf = first_leaf(r.chain);
        EXPECT_EQ(frequency(leaf, 0), c.hertz) << text;
        // Z values in the file are multiples of R and Y values are multiples of 1/R. For the MHZ
        // case 20 dB is a factor of 10, and 10 x 50 gives 500 Ohm; for the ghz case (2 + j)/25
        // gives 0.08 + 0.04j.
        double scale = c.type[0] == 'Z' ? c.r : c.type[0] == 'Y' ? 1.0 / c.r : 1.0;
        expect_near(cell_complex(leaf, 0, 0), c.expected * scale, 1e-9);
        // S data carry a port impedance next to the matrix, so a one-port has it in cell 1. The Z
        // and Y cases are not asked for that cell.
        if (c.type[0] == 'S') {
            EXPECT_EQ(cell_real(leaf, 0, 1), c.r);
        }
    }
    // G and H files must be two-ports; a second option line before the data
    // spoils the port count.
    Reading g;
    // The data line holds a frequency and three pairs, while a two-port has four pairs.
    EXPECT_EQ(g.read_text("# GHz G RI R 50\n1 0.1 0.2 0.3 0.4 0.5 0.6\n", "g3", DIO_FILE_SPARAM), DIO_ERR_PORT_LIMITS);
    Reading twice;
    EXPECT_EQ(twice.read_text("# GHz S RI R 50\n# GHz S RI R 50\n1 0.1 0.2\n", "x", DIO_FILE_SPARAM),
              DIO_ERR_PORT_LIMITS);
}

TEST(SparamFiles, PortCountsSplitLinesAndNormalisation)
{
    Reading y;
    ASSERT_EQ(y.read(data_path("filter.s4p"), DIO_FILE_SPARAM), 0);
    // No port count was set before the read, so the 4 was found by counting the values of the
    // first point, although these are spread over several lines.
    EXPECT_EQ(y.sparam.port_count, 4);
    ZVdataNode *leaf = first_leaf(y.chain);
    ASSERT_EQ(ZVdataNode_point_count(leaf), 2);
    // Y data are normalised to R = 25: stored values are 1/25 of those written.
    expect_near(cell_complex(leaf, 0, 0), {1.0 / 25, 0});
    // In a 4 x 4 matrix stored by rows cell 5 is [2,2], cell 10 is [3,3] and cell 15 is [4,4]. A
    // count that slipped at a line break would move the values off these places.
    expect_near(cell_complex(leaf, 0, 5), {2.0 / 25, 0});
    expect_near(cell_complex(leaf, 0, 15), {4.0 / 25, 0.5 / 25});
    expect_near(cell_complex(leaf, 1, 10), {3.0 / 25, 3.0 / 25});
    EXPECT_EQ(frequency(leaf, 1), 200e6);

    Reading noopt;
    ASSERT_EQ(noopt.read(data_path("stub.s1p"), DIO_FILE_SPARAM), 0);
    ZVdataNode *stub = first_leaf(noopt.chain);
    EXPECT_EQ(frequency(stub, 0), 1e18); // GHz when no option line is given
    expect_near(cell_complex(stub, 0, 0), polar_deg(0.5, 45));

    Reading z;
    ASSERT_EQ(z.read(data_path("coupler.s3p"), DIO_FILE_SPARAM), 0);
    ZVdataNode *zl = first_leaf(z.chain);
    EXPECT_EQ(frequency(zl, 0), 10e3);
    // -6 dB at 90 degrees, times R = 50.
    expect_near(cell_complex(zl, 0, 1), polar_deg(std::pow(10, -6.0 / 20), 90) * 50.0);
    // The diagonal is 1 in the file's normalised form, so it comes back as R = 50 Ohm. Cell 1
    // above is 0.501 x 50, about 25.06 Ohm at 90 degrees.
    expect_near(cell_complex(zl, 0, 0), {50, 0});
}

TEST(SparamFiles, ValuesSurviveAWriteAndReadBack)
{
    struct Case {
        const char *file;
        int format;
        int unit;
    } cases[] = {
        {"amp.s2p", 3, 1}, {"amp.s2p", 1, 4}, {"amp.s2p", 2, 3}, {"filter.s4p", 3, 3}, {"coupler.s3p", 1, 2},
        {"stub.s1p", 2, 4},
    };
    // The output format and unit vary from case to case. The second read gets no hint about them
    // and must take both from the option line the writer produced.
    for (const Case &c : cases) {
        Reading original;
        ASSERT_EQ(original.read(data_path(c.file), DIO_FILE_SPARAM), 0) << c.file;
        dio_sparam_options out;
        dio_default_sparam_options(&out);
        out.data_format = c.format;
        out.frequency_unit = c.unit;
        // Fifteen digits keep the rounding of the text below the 1e-9 allowed further down.
        out.value_precision = 15;
        out.frequency_precision = 15;
        std::string path = scratch("roundtrip.sNp");
        ASSERT_EQ(write_chain(path, original.chain, DIO_FILE_SPARAM, &out), 0) << c.file;
        Reading again;
        ASSERT_EQ(again.read(path, DIO_FILE_SPARAM), 0) << c.file;
        // The original chain drives the loop and the second chain must keep up, so a noise
        // variable lost on the way fails the ASSERT and is not passed over.
        for (ZVvar *a = original.chain, *b = again.chain; a; a = a->next, b = b->next) {
            ASSERT_NE(b, nullptr);
            ZVdataNode *la = first_leaf(a), *lb = first_leaf(b);
            ASSERT_EQ(ZVdataNode_point_count(la), ZVdataNode_point_count(lb));
            ZVvariableList *dep = a->control->dependents;
            for (int p = 0; p < ZVdataNode_point_count(la); p++) {
                // Frequencies are compared relative to their size, because a unit change scales
                // them by up to 1e9 and an absolute limit would suit one range alone.
                EXPECT_NEAR(frequency(la, p), frequency(lb, p), 1e-6 * frequency(la, p));
                for (int k = 0; k < dep->count; k++) {
                    // The declared type of the column decides which member of the cell holds its
                    // value, so the type must be looked up before the cell is read.
                    if (dep->descriptions[k]->type == ZV_COMPLEX)
                        expect_near(cell_complex(la, p, k), cell_complex(lb, p, k), 1e-9);
                    else
                        EXPECT_NEAR(cell_real(la, p, k), cell_real(lb, p, k), 1e-9);
                }
            }
        }
    }
}

TEST(SparamFiles, ReadingTheSameFileTwiceReusesItsVariables)
{
    ZVdataManager *shared = ZVdataManager_new(ZV_STORE_MEMORY, nullptr);
    ZVdataManager_assign_debug(shared);
    {
        // Both destructors call dio_free_chain on the same chain here, so a read that reuses
        // variables must take its own claim on them. Otherwise the second release would hit freed
        // memory. The inner block ends both Readings before the test drops its own hold.
        Reading first(shared), second(shared);
        ASSERT_EQ(first.read(data_path("amp.s2p"), DIO_FILE_SPARAM), 0);
        ASSERT_EQ(second.read(data_path("amp.s2p"), DIO_FILE_SPARAM), 0);
        // Comparing pointers shows that the second read handed out the existing variables and not
        // equal copies.
        EXPECT_EQ(first.chain, second.chain);
    }
    ZVdataManager_delete(shared);
}

TEST(SparamFiles, MalformedFilesNameTheFileAndLineAndLeaveNoData)
{
    ZVdataManager *shared = ZVdataManager_new(ZV_STORE_MEMORY, nullptr);
    ZVdataManager_assign_debug(shared);
    // The good file is read first into the shared manager, so the test can tell whether a later
    // failed read disturbs data that are already there.
    Reading good(shared);
    ASSERT_EQ(good.read(data_path("amp.s2p"), DIO_FILE_SPARAM), 0);
    struct Case {
        const char *file;
        int error;
        int line;
    } cases[] = {
        {"badnumber.s2p", DIO_ERR_FORMAT, 3},
        {"extra.s4p", DIO_ERR_TOO_MANY, 6},
    };
    for (const Case &c : cases) {
        Reading bad(shared);
        // With the port count fixed at 4, surplus values are an error. With 0 the reader counts
        // the ports itself, and the same surplus could be taken as part of the count.
        bad.sparam.port_count = c.error == DIO_ERR_TOO_MANY ? 4 : 0;
        EXPECT_EQ(bad.read(data_path(c.file), DIO_FILE_SPARAM), c.error) << c.file;
        EXPECT_EQ(bad.chain, nullptr);
        std::string message = dio_error_message(data_path(c.file).c_str(), c.error);
        EXPECT_NE(message.find(c.file), std::string::npos) << message;
        EXPECT_NE(message.find("line " + std::to_string(c.line)), std::string::npos) << message;
        // The failed read left nothing that a later read would reuse.
        ZVvar *left = nullptr;
        std::string stem = c.file;
        // Rebuilds the name the variable would have had, for example ACDATA_badnumber from
        // badnumber.s2p.
        stem = "ACDATA_" + stem.substr(0, stem.find('.'));
        // A negative result means that the manager knows no variable of that name.
        EXPECT_LT(ZVdataManager_var_exists(shared, stem.c_str(), 0, &left), 0);
    }
    // The variables of the good file are untouched.
    EXPECT_EQ(ZVdataNode_point_count(first_leaf(good.chain)), 2);
    expect_near(cell_complex(first_leaf(good.chain), 0, 0), polar_deg(0.5, -30));
    // The test drops its own hold while the Reading good is still alive; that one gives up its
    // hold when it leaves the scope, after freeing its chain.
    ZVdataManager_delete(shared);
}

// A Touchstone file of version 2 is refused as such, with its keyword line,
// whether the port count is given or counted; a version 1 file with the
// comment header, blank lines, spacing and byte-order mark an instrument
// or a solver writes is read.
TEST(SparamFiles, VersionTwoFilesAreRefusedByTheirKeywordLine)
{
    const std::string version2 = "! written by a network analyser\n\n  [Version] 2.0\n# GHz S MA R 50\n"
                                 "[Number of Ports] 1\n[Network Data]\n1.0 0.5 45\n[End]\n";
    // With 0 the reader has to scan ahead to count the ports and meets the keyword during that
    // scan; with 1 it can go straight to the data. Both routes must give the same error and the
    // same line.
    for (int given_ports : {0, 1}) {
        Reading r;
        r.sparam.port_count = given_ports;
        EXPECT_EQ(r.read_text(version2, "v2", DIO_FILE_SPARAM), DIO_ERR_TOUCHSTONE_VERSION) << given_ports;
        EXPECT_EQ(r.chain, nullptr);
        int line = 0;
        const char *text = dio_get_error_line(&line);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(line, 3);
        EXPECT_STREQ(text, "  [Version] 2.0");
        std::string message = dio_error_message("v2.s1p", DIO_ERR_TOUCHSTONE_VERSION);
        EXPECT_NE(message.find("version 2"), std::string::npos) << message;
    }
    Reading v1;
    const std::string export_text = "!Instrument export\r\n!Date: today\r\n\r\n# HZ S RI R 50\r\n"
                                    "!  freq  re(S11) im(S11) re(S21) im(S21) re(S12) im(S12) re(S22) im(S22)\r\n"
                                    "1000000000\t0.1\t-0.2\t0.9\t0.05\t0.05\t0.9\t-0.3\t0.1\r\n"
                                    "2000000000  0.2  -0.1  0.8  0.1  0.1  0.8  -0.2  0.2  ! last point\r\n";
    // The text mixes CR LF line ends, tabs and blanks between numbers, and a comment after the
    // last value. The eight numbers behind a frequency are four pairs, which gives the port count
    // of 2 expected next.
    ASSERT_EQ(v1.read_text(export_text, "export", DIO_FILE_SPARAM), 0);
    EXPECT_EQ(v1.sparam.port_count, 2);
    ZVdataNode *leaf = first_leaf(v1.chain);
    ASSERT_EQ(ZVdataNode_point_count(leaf), 2);
    EXPECT_EQ(frequency(leaf, 1), 2e9);
    expect_near(cell_complex(leaf, 0, 0), {0.1, -0.2});
    expect_near(cell_complex(leaf, 0, 2), {0.9, 0.05}); // S[2,1], the file's second pair
    expect_near(cell_complex(leaf, 1, 3), {-0.2, 0.2});

    // A byte-order mark before the first line, a comment or the option line.
    for (const char *text : {"\xEF\xBB\xBF! exported\n# GHz S MA R 50\n1.0 0.5 45\n",
                             "\xEF\xBB\xBF# GHz S MA R 50\n1.0 0.5 45\n"}) {
        Reading marked;
        ASSERT_EQ(marked.read_text(text, "marked", DIO_FILE_SPARAM), 0) << text;
        // A mark left in front of the option line would hide its # sign. The port count, the
        // frequency in GHz and the angle format then show that the line was understood.
        EXPECT_EQ(marked.sparam.port_count, 1);
        EXPECT_EQ(frequency(first_leaf(marked.chain), 0), 1e9);
        expect_near(cell_complex(first_leaf(marked.chain), 0, 0), polar_deg(0.5, 45));
    }
}

TEST(Rawfiles, SystemDialectTextWithSweeps)
{
    Reading r;
    ASSERT_EQ(r.read(data_path("sweep.raw"), DIO_FILE_RAW), 0);
    ASSERT_NE(r.chain, nullptr);
    EXPECT_STREQ(r.chain->name, "AC.Analysis");
    EXPECT_EQ(r.chain->next, nullptr);
    EXPECT_STREQ(ZVattribute_get_variable(&r.chain->attributes, "title"), "bias sweep of an amplifier");
    EXPECT_STREQ(ZVattribute_get_variable(&r.chain->attributes, "file_format"), "NLQ");
    // The swept bias is the top level, and each of its points has a subnode with the frequencies.
    // The top holds sweep values and no dependent cells.
    ZVdataNode *top = r.chain->top_node;
    ASSERT_EQ(top->level, 1);
    ASSERT_EQ(ZVdataNode_point_count(top), 2);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 1)->value.real, 2.0);
    ZVdataNode *second = ZVdataNode_get_subnode(top, 1, 0);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(ZVdataNode_point_count(second), 2);
    expect_near(cell_complex(second, 1, 1), {13, 14}); // blank-separated complex value
    // This value belongs to the first bias point, so the pair of checks shows that the two sweeps
    // did not end up in one node.
    expect_near(cell_complex(ZVdataNode_get_subnode(top, 0, 0), 0, 1), {3, -4});
}

TEST(Rawfiles, NutmegDialectAndTypedValues)
{
    Reading r;
    ASSERT_EQ(r.read(data_path("nutmeg.raw"), DIO_FILE_RAW), 0);
    ASSERT_NE(r.chain, nullptr);
    EXPECT_STREQ(r.chain->name, "Transient.Analysis");
    ZVdataNode *leaf = first_leaf(r.chain);
    ASSERT_EQ(ZVdataNode_point_count(leaf), 3);
    // The independent value is a time here, since the plot is a transient one.
    EXPECT_EQ(frequency(leaf, 2), 2e-9);
    EXPECT_EQ(cell_real(leaf, 1, 0), 0.5);
    EXPECT_EQ(cell_real(leaf, 2, 1), -5e-4);
    // One file can hold several plots; they become a chain in the order of the file, with blanks
    // in the plot names turned into dots.
    ASSERT_NE(r.chain->next, nullptr);
    EXPECT_STREQ(r.chain->next->name, "Operating.Point");

    Reading t;
    ASSERT_EQ(t.read(data_path("typed.raw"), DIO_FILE_RAW), 0);
    ZVdataNode *tl = first_leaf(t.chain);
    ASSERT_EQ(ZVdataNode_point_count(tl), 2);
    // The sweep variable of this file is an integer, so its value is read from the integer member.
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(tl, 1)->value.integer, 2);
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(tl, 0);
    EXPECT_STREQ(ZVdata_string_text(t.manager, &cells[0]), "first row");
    // These are the bytes that store_byte16_value gives for three hex digits: the last low half is
    // filled with zero.
    EXPECT_EQ(cells[1].value.bytes[0], 0xa1);
    EXPECT_EQ(cells[1].value.bytes[1], 0xb0);
    EXPECT_EQ(cells[2].value.real, 1.5);
}

namespace {

// A binary plot as the writer lays it out, in either byte order; a nutmeg
// plot of the older writer has no line end after "Binary:".
std::string binary_rawfile(bool big_endian, bool nutmeg, bool truncate, bool nutmeg_line_end = true)
{
    std::string out;
    // The File Format line stands in one dialect alone. The other starts with its title, and that
    // is how the two texts differ from their first line on.
    if (!nutmeg)
        out += "File Format: NLQ\nRevision:  2.01\n";
    out += "Title: binary\nDate: today\nPlotname: DC Sweep\nFlags: real \n";
    // The nutmeg header states the number of points, 3, before the data. The other header does
    // not, so its data need an end sign, the # written after the records.
    if (nutmeg)
        out += "No. Variables: 2      \nNo. Points: 3       \nVariables:\t0\tvin\tvoltage \n\t\t1\tout\tvoltage \n";
    else
        out += "No. Sweep Variables: 0\nSweep Variables:\t\nNo. Variables: 2\nVariables:\t0\tvin\tvoltage \n\t\t1\tout\tvoltage ";
    auto put = [&](double v) {
        unsigned char b[8];
        std::memcpy(b, &v, 8);
        uint32_t one = 1;
        bool host_little = *reinterpret_cast<unsigned char *>(&one) == 1;
        // The two flags are equal when the machine's order is not the wanted one: a little-endian
        // machine asked for big-endian, or the reverse. In those two cases the bytes are turned
        // round.
        if (host_little == big_endian)
            std::reverse(b, b + 8);
        out.append(reinterpret_cast<char *>(b), 8);
    };
    if (nutmeg) {
        out += nutmeg_line_end ? "\nBinary:\n" : "\nBinary:";
    } else {
        out += "\nBinary:8:";
        const unsigned char mark[8] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
        std::string m(reinterpret_cast<const char *>(mark), 8);
        // The mark is written in the byte order of the data, so a reader can compare it with the
        // known sequence and learn whether to swap.
        if (!big_endian)
            std::reverse(m.begin(), m.end());
        out += m;
    }
    for (int p = 0; p < 3; p++) {
        // Every record of this dialect starts with a line end and the nutmeg records follow each
        // other without a gap. The three records are (0, 10), (0.5, 9) and (1, 8).
        if (!nutmeg)
            out += "\n";
        put(0.5 * p);
        put(10.0 - p);
    }
    if (!nutmeg)
        out += "#\n\n";
    // Both cuts leave three bytes of the last number. Nutmeg data end with that number and lose 5
    // bytes; the other dialect loses the three bytes of its end sign first and then 5 of the
    // number, 8 in all.
    if (truncate)
        out.resize(out.size() - (nutmeg ? 5 : 8));
    return out;
}

} // namespace

TEST(Rawfiles, BinaryInEveryDialectAndByteOrder)
{
    for (int form : {0, 1, 2})
        for (bool big : {false, true}) {
            // Form 0 is the dialect with a mark, form 1 is nutmeg with a line end after the
            // keyword and form 2 is nutmeg without one. Form 0 runs in both byte orders and the
            // others in the machine's own, which makes four runs.
            bool nutmeg = form > 0, line_end = form == 1;
            // The nutmeg dialect carries no mark: it is in this machine's order.
            uint32_t one = 1;
            bool host_little = *reinterpret_cast<unsigned char *>(&one) == 1;
            if (nutmeg && host_little == big)
                continue;
            Reading r;
            std::string text = binary_rawfile(big, nutmeg, false, line_end);
            ASSERT_EQ(r.read_text(text, "bin", DIO_FILE_RAW), 0) << form << big;
            ZVdataNode *leaf = first_leaf(r.chain);
            ASSERT_EQ(ZVdataNode_point_count(leaf), 3);
            for (int p = 0; p < 3; p++) {
                // The first column, vin, is the independent variable. Halves and whole numbers
                // have exact binary forms, so equality is the right test and one swapped byte
                // would fail it.
                EXPECT_EQ(frequency(leaf, p), 0.5 * p);
                EXPECT_EQ(cell_real(leaf, p, 0), 10.0 - p);
            }
            Reading cut;
            // The cut text is the same plot with its third record incomplete. The line number in
            // the message counts records here, because binary data have no text lines.
            int error = cut.read_text(binary_rawfile(big, nutmeg, true, line_end), "cut", DIO_FILE_RAW);
            EXPECT_EQ(error, DIO_ERR_READ_DATA);
            std::string message = dio_error_message("cut.raw", error);
            EXPECT_NE(message.find("line 3"), std::string::npos) << message; // the third record
        }
}

TEST(Rawfiles, TheSameFileReadTwiceIntoOneManagerKeepsBothReadsApart)
{
    ZVdataManager *shared = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    {
        Reading first(shared), second(shared);
        ASSERT_EQ(first.read(data_path("nutmeg.raw"), DIO_FILE_RAW), 0);
        ASSERT_EQ(second.read(data_path("nutmeg.raw"), DIO_FILE_RAW), 0);
        // Raw files behave differently from S-parameter files: a second read makes new variables
        // and does not hand back the first ones. The point counts show that the second read did
        // not append its three points to the first variable either.
        EXPECT_NE(first.chain, second.chain);
        EXPECT_EQ(ZVdataNode_point_count(first_leaf(first.chain)), 3);
        EXPECT_EQ(ZVdataNode_point_count(first_leaf(second.chain)), 3);
    }
    ZVdataManager_delete(shared);
}

TEST(Rawfiles, MalformedValueNamesItsLine)
{
    Reading r;
    EXPECT_EQ(r.read(data_path("badvalue.raw"), DIO_FILE_RAW), DIO_ERR_FORMAT);
    int line = 0;
    const char *text = dio_get_error_line(&line);
    ASSERT_NE(text, nullptr);
    // The header lines count as well, so the number is the line within the file and not the
    // position within the values. The text returned is the offending line itself.
    EXPECT_EQ(line, 10);
    EXPECT_NE(std::strstr(text, "oops"), nullptr);
}

TEST(TabfFiles, TwoPortBlocksWithExplicitSweepsRoundTrip)
{
    Reading r;
    dio_tabf_options options;
    // Subtype 4 selects the two-port layout. The reader takes it from the options, so each
    // structure passed to it must have been filled for that subtype.
    dio_default_tabf_options(&options, 4);
    ASSERT_EQ(r.read(data_path("amp_bias.tabf"), DIO_FILE_TABF, &options), 0);
    ASSERT_NE(r.chain, nullptr);
    EXPECT_STREQ(r.chain->name, "ACDATA_amp_bias");
    ZVdataNode *top = r.chain->top_node;
    ASSERT_EQ(top->level, 1);
    ASSERT_EQ(ZVdataNode_point_count(top), 2);
    // The explicit variable set before each block becomes an outer level, so its values 3 and 5
    // are the points of the top node and each block is a subnode.
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 0)->value.real, 3.0);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 1)->value.real, 5.0);
    ZVdataNode *second = ZVdataNode_get_subnode(top, 1, 0);
    ASSERT_EQ(ZVdataNode_point_count(second), 2);
    EXPECT_EQ(frequency(second, 1), 2e9);
    expect_near(cell_complex(second, 0, 2), polar_deg(5, 110)); // S[2,1]
    expect_near(cell_complex(second, 0, 1), polar_deg(0.04, 65)); // S[1,2]
    ZVvar *noise = r.chain->next;
    ASSERT_NE(noise, nullptr);
    EXPECT_STREQ(noise->name, "NDATA_amp_bias");
    ZVdataNode *nleaf = first_leaf(noise);
    EXPECT_EQ(cell_real(nleaf, 1, 2), 25.0);
    expect_near(cell_complex(nleaf, 0, 0), polar_deg(0.3, 45));

    // The chain is written once in each number format and read with default options, which store
    // real and imaginary parts. The comparison therefore needs no conversion of its own.
    for (int format : {3, 1, 2}) {
        dio_tabf_options out = round_trip_options(4, format);
        std::string path = scratch("roundtrip.tabf");
        ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_TABF, &out), 0);
        Reading again;
        dio_tabf_options in;
        dio_default_tabf_options(&in, 4);
        ASSERT_EQ(again.read(path, DIO_FILE_TABF, &in), 0) << format;
        for (ZVvar *a = r.chain, *b = again.chain; a; a = a->next, b = b->next) {
            ASSERT_NE(b, nullptr);
            ASSERT_EQ(ZVdataNode_point_count(a->top_node), ZVdataNode_point_count(b->top_node));
            for (int i = 0; i < ZVdataNode_point_count(a->top_node); i++) {
                // A variable without an outer sweep has its leaf at the top, at level 0, and is
                // compared directly. The loop over i then repeats the same comparison for each of
                // its points, which costs time but changes nothing.
                ZVdataNode *la = a->top_node->level ? ZVdataNode_get_subnode(a->top_node, i, 0) : a->top_node;
                ZVdataNode *lb = b->top_node->level ? ZVdataNode_get_subnode(b->top_node, i, 0) : b->top_node;
                ASSERT_EQ(ZVdataNode_point_count(la), ZVdataNode_point_count(lb));
                for (int p = 0; p < ZVdataNode_point_count(la); p++) {
                    EXPECT_NEAR(frequency(la, p), frequency(lb, p), 1e-3);
                    for (int k = 0; k < a->control->dependents->count; k++)
                        if (a->control->dependents->descriptions[k]->type == ZV_COMPLEX)
                            expect_near(cell_complex(la, p, k), cell_complex(lb, p, k), 1e-9);
                        else
                            EXPECT_NEAR(cell_real(la, p, k), cell_real(lb, p, k), 1e-9);
                }
            }
        }
    }
}

TEST(TabfFiles, ExplicitVariableErrors)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 4);
    Reading late;
    // The failed read still has to release what it built up, since options are shared with the
    // next Reading and the destructor of late runs as usual.
    EXPECT_EQ(late.read(data_path("newvar.tabf"), DIO_FILE_TABF, &options), DIO_ERR_FORMAT);
    Reading type;
    EXPECT_EQ(type.read(data_path("vartype.tabf"), DIO_FILE_TABF, &options), DIO_ERR_VAR_TYPE);
    // The message is made from a name and a code alone. The line number comes from what the last
    // read left behind, so no other read may stand between the two calls.
    std::string message = dio_error_message("vartype.tabf", DIO_ERR_VAR_TYPE);
    EXPECT_NE(message.find("line 5"), std::string::npos) << message;
}

TEST(KiriFiles, PackagesSweepsMatrixOrderAndRoundTrip)
{
    Reading r;
    dio_kiri_options options;
    dio_default_kiri_options(&options);
    ASSERT_EQ(r.read(data_path("amp.kiri"), DIO_FILE_KIRI, &options), 0);
    ASSERT_NE(r.chain, nullptr);
    // The name is made of the package's NAME and the file's stem; both are amp here.
    EXPECT_STREQ(r.chain->name, "amp_amp");
    ZVvariableList *dep = r.chain->control->dependents;
    ASSERT_EQ(dep->count, 4);
    // The file gives its blocks in its own matrix order and the reader sorts them into rows.
    // Without that sorting the checks on cells 1 and 2 below would find each other's values.
    EXPECT_STREQ(dep->descriptions[1]->name, "S[1,2]"); // row order
    ZVdataNode *top = r.chain->top_node;
    ASSERT_EQ(ZVdataNode_point_count(top), 2);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 1)->value.real, 3.0);
    ZVdataNode *second = ZVdataNode_get_subnode(top, 1, 0);
    ASSERT_EQ(ZVdataNode_point_count(second), 3);
    EXPECT_EQ(frequency(second, 1), 1.5e9);
    // File block 1 held S[2,1]: (1 + 0.1, j) at bias 1.
    expect_near(cell_complex(second, 2, 2), {1.1, 2});
    expect_near(cell_complex(second, 2, 1), {2.1, 2});
    // Each package of the file becomes a variable, so the gain data follow as the next link with a
    // leaf at the top.
    ZVvar *gain = r.chain->next;
    ASSERT_NE(gain, nullptr);
    // LOGMAG read with the ri target: 10^value.
    EXPECT_NEAR(cell_real(gain->top_node, 0, 0), std::pow(10, 0.5), 1e-12);

    std::string path = scratch("roundtrip.kiri");
    // The options keep their default precision, so the values come back rounded. That is why the
    // limits below are 1e-6 and 1e-5 and not the 1e-9 used after writing fifteen digits.
    ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_KIRI, &options), 0);
    Reading again;
    dio_kiri_options in;
    dio_default_kiri_options(&in);
    ASSERT_EQ(again.read(path, DIO_FILE_KIRI, &in), 0);
    ZVdataNode *b = ZVdataNode_get_subnode(again.chain->top_node, 1, 0);
    ASSERT_NE(b, nullptr);
    for (int p = 0; p < 3; p++)
        for (int k = 0; k < 4; k++)
            expect_near(cell_complex(second, p, k), cell_complex(b, p, k), 1e-6);
    // The value was turned from a logarithm into a magnitude on reading, then written and read
    // again. A conversion applied twice or left out on the way back would miss 10 by far.
    EXPECT_NEAR(cell_real(again.chain->next->top_node, 1, 0), 10.0, 1e-5);
}

TEST(KiriFiles, MalformedPackages)
{
    dio_kiri_options options;
    dio_default_kiri_options(&options);
    Reading order;
    EXPECT_EQ(order.read(data_path("badorder.kiri"), DIO_FILE_KIRI, &options), DIO_ERR_MATRIX_ORDER);
    Reading many;
    EXPECT_EQ(many.read(data_path("toomany.kiri"), DIO_FILE_KIRI, &options), DIO_ERR_BLOCKS_MORE);
    EXPECT_NE(dio_error_message("toomany.kiri", DIO_ERR_BLOCKS_MORE).find("line 11"), std::string::npos);
    Reading none;
    // Text without any package is reported as the wrong type of file and not as a malformed
    // package.
    EXPECT_EQ(none.read_text("just text\n", "none", DIO_FILE_KIRI, &options), DIO_ERR_FILE_TYPE);
    // Two packages of one name must not share (and twice release) one variable.
    std::string package = "KIRIFILE A.01.00\nNAME same\nVAR freq MAG 1\nDATA v MAG\nBEGIN\n1\nEND\n";
    Reading same;
    ASSERT_EQ(same.read_text(package + package, "dup", DIO_FILE_KIRI, &options), 0);
    ASSERT_NE(same.chain->next, nullptr);
    EXPECT_NE(same.chain, same.chain->next);
    // The name joins NAME, the stem and, for the second package of that name, its number. The
    // first keeps the plain form.
    EXPECT_STREQ(same.chain->next->name, "same_dup_2");
}

TEST(SpwFiles, TextAndBinarySignals)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 13);
    options.data_format = 0;
    Reading r;
    ASSERT_EQ(r.read(data_path("tone.spw"), DIO_FILE_TABF, &options), 0);
    ASSERT_NE(r.chain, nullptr);
    EXPECT_STREQ(r.chain->name, "SPW_tone");
    ZVdataNode *leaf = r.chain->top_node;
    ASSERT_EQ(ZVdataNode_point_count(leaf), 3);
    expect_near(cell_complex(leaf, 0, 0), {1.5, -2});
    expect_near(cell_complex(leaf, 1, 0), {0, 1});
    // The file stores no times. They follow from the starting time and the sampling frequency: 0.5
    // + 2/1000 = 0.502 for the third sample.
    EXPECT_DOUBLE_EQ(frequency(leaf, 2), 0.5 + 2 / 1000.0);
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "data_format"), "Real_Imag");

    // One signal is written in two subtypes and both files are read with subtype 13, which gets no
    // hint and has to tell the two apart by their contents.
    for (int subtype : {14, 15}) {
        dio_tabf_options out;
        dio_default_tabf_options(&out, subtype);
        out.data_format = 0;
        out.value_precision = 15;
        std::string path = scratch("roundtrip.spw");
        ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_TABF, &out), 0);
        dio_tabf_options in;
        dio_default_tabf_options(&in, 13); // text or binary decided from the data
        in.data_format = 0;
        Reading again;
        ASSERT_EQ(again.read(path, DIO_FILE_TABF, &in), 0) << subtype;
        ZVdataNode *b = again.chain->top_node;
        ASSERT_EQ(ZVdataNode_point_count(b), 3);
        for (int p = 0; p < 3; p++) {
            // The text form carries fifteen digits, so both forms can meet a limit of 1e-12.
            expect_near(cell_complex(leaf, p, 0), cell_complex(b, p, 0), 1e-12);
            EXPECT_DOUBLE_EQ(frequency(leaf, p), frequency(b, p));
        }
    }
    Reading shortfile;
    // A file that ends early is refused, so a caller never takes the samples that were present for
    // the whole signal.
    EXPECT_EQ(shortfile.read(data_path("short.spw"), DIO_FILE_TABF, &options), DIO_ERR_FORMAT);
}

TEST(SpwFiles, BinaryByteOrderFollowsTheDataWhenLineEndsMislead)
{
    // A little-endian binary signal whose header lines end in LF alone (as
    // when copied through a tool that drops carriage returns).
    std::string header = "$SIGNAL_FILE 9\n$USER_COMMENT\n\n$COMMON_INFO\nSPW Version = 3.00\n\nSampling Frequency = 1\n"
                         "Starting Time = 0\n$DATA_INFO\nNumber of points = 3\nSignal Type = Double\n$DATA\n";
    uint32_t one = 1;
    bool host_little = *reinterpret_cast<unsigned char *>(&one) == 1;
    // The header is the same in both runs and the data differ in byte order. The line ends can
    // therefore be right for one of them at most, and the reader must judge by the numbers.
    for (bool big : {false, true}) {
        std::string text = header;
        for (double v : {1.25, -3.5, 1e-3}) {
            unsigned char b[8];
            std::memcpy(b, &v, 8);
            // The bytes are reversed when the wanted order differs from the machine's: big equals
            // host_little in just those two cases.
            if (big == host_little)
                std::reverse(b, b + 8);
            text.append(reinterpret_cast<char *>(b), 8);
        }
        dio_tabf_options options;
        dio_default_tabf_options(&options, 15);
        Reading r;
        ASSERT_EQ(r.read_text(text, "bin", DIO_FILE_TABF, &options), 0);
        // The bits of a number pass through unchanged apart from their order, so even 1e-3, which
        // has no exact binary form, must compare equal.
        EXPECT_EQ(cell_real(r.chain->top_node, 0, 0), 1.25);
        EXPECT_EQ(cell_real(r.chain->top_node, 1, 0), -3.5);
        EXPECT_EQ(cell_real(r.chain->top_node, 2, 0), 1e-3);
    }
}

TEST(TimFiles, BlocksUnitsAndRoundTrip)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 16);
    Reading r;
    ASSERT_EQ(r.read(data_path("pulse.tim"), DIO_FILE_TABF, &options), 0);
    ASSERT_NE(r.chain, nullptr);
    EXPECT_STREQ(r.chain->name, "TIMEDATA_pulse");
    ZVdataNode *top = r.chain->top_node;
    ASSERT_EQ(ZVdataNode_point_count(top), 2);
    // The value set before a block becomes the outer sweep, so two blocks give a top node with two
    // points and the second stands at 85.
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 1)->value.real, 85.0);
    ZVdataNode *first = ZVdataNode_get_subnode(top, 0, 0);
    ASSERT_EQ(ZVdataNode_point_count(first), 3);
    // The times in the leaf are in seconds, after the unit of the file's option line has been
    // applied.
    EXPECT_DOUBLE_EQ(frequency(first, 2), 2e-9);
    EXPECT_DOUBLE_EQ(cell_real(first, 1, 0), 0.5);
    // The format line is kept with the leaf as an attribute, so the names of the file's columns
    // are still known after the read.
    EXPECT_STREQ(ZVattribute_get_variable(&first->attributes, "format_line"), "% t v");
    ZVdataNode *second = ZVdataNode_get_subnode(top, 1, 0);
    ASSERT_EQ(ZVdataNode_point_count(second), 2);
    EXPECT_DOUBLE_EQ(cell_real(second, 1, 0), 0.4);

    // Both subtypes must be able to write the same variable and to read their own output. The
    // trace names the subtype in every failure inside the loop.
    for (int subtype : {16, 17}) {
        SCOPED_TRACE(subtype);
        dio_tabf_options out;
        dio_default_tabf_options(&out, subtype);
        out.value_precision = 15;
        out.independent_precision = 15;
        std::string path = scratch("roundtrip.tim");
        ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_TABF, &out), 0);
        dio_tabf_options in;
        dio_default_tabf_options(&in, subtype);
        Reading again;
        ASSERT_EQ(again.read(path, DIO_FILE_TABF, &in), 0) << subtype;
        // The second block is checked after the round trip, because it shows that the sweep
        // survived and not just the first set of times.
        ZVdataNode *b = ZVdataNode_get_subnode(again.chain->top_node, 1, 0);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(ZVdataNode_point_count(b), 2);
        EXPECT_DOUBLE_EQ(frequency(b, 1), 1e-9);
        EXPECT_DOUBLE_EQ(cell_real(b, 1, 0), 0.4);
    }
}

TEST(GenericTabf, EveryTypeOptionsAndTablesRoundTrip)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 22);
    Reading r;
    ASSERT_EQ(r.read(data_path("mixed.gtabf"), DIO_FILE_TABF, &options), 0);
    ASSERT_NE(r.chain, nullptr);
    EXPECT_STREQ(r.chain->name, "amp_mixed");
    ZVvar *amp = r.chain;
    ASSERT_EQ(amp->control->independents->count, 3); // corner, temp, freq
    ZVdataNode *top = amp->top_node;
    // Three independents make two outer levels above the leaf: corner at level 2, temp at level 1
    // and freq at level 0.
    ASSERT_EQ(top->level, 2);
    ZVdataNode *mid = ZVdataNode_get_subnode(top, 0, 0);
    ASSERT_NE(mid, nullptr);
    ASSERT_EQ(ZVdataNode_point_count(mid), 2); // temp 25 and 85
    ZVdataNode *leaf = ZVdataNode_get_subnode(mid, 0, 0);
    ASSERT_EQ(ZVdataNode_point_count(leaf), 2);
    EXPECT_EQ(frequency(leaf, 0), 1e9);
    // The suffix and the unit both apply: 2.5k is 2500, and 2500 GHz is 2.5e12 Hz.
    EXPECT_EQ(frequency(leaf, 1), 2.5e12); // 2.5k GHz with SPICE numbers
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, 1);
    // The six columns hold, in order, a complex number, a boolean, an integer, a string, a
    // hexadecimal value kept as text and a byte string. Each is read from the member that fits its
    // type.
    expect_near({cells[0].value.complex_value[0], cells[0].value.complex_value[1]}, {-1, 0}, 0);
    EXPECT_FALSE(cells[1].value.boolean);
    EXPECT_EQ(cells[2].value.integer, -3);
    EXPECT_STREQ(ZVdata_string_text(r.manager, &cells[3]), "second, with a comma");
    EXPECT_STREQ(ZVdata_string_text(r.manager, &cells[4]), "0a");
    EXPECT_EQ(cells[5].value.bytes[1], 0xff);
    // The cell holds plain text, so the attribute on the column is what remembers that it was
    // declared hexadecimal. A writer without it would give the column back as a string.
    EXPECT_STREQ(ZVattribute_get_variable(&amp->control->dependents->descriptions[4]->attributes, "type"),
                 "hexadecimal");
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "freq"), "hz");
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "gain_limit"), "12.5");
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "_attType_list"), "221");
    ZVvar *table = amp->next;
    ASSERT_NE(table, nullptr);
    // A table has no independent column of its own. The innermost place in the list is still
    // there, with the type ZV_NONEXISTENT, so the levels of the tree stay the same.
    EXPECT_EQ(table->control->independents->descriptions[2]->type, ZV_NONEXISTENT);
    EXPECT_EQ(cell_real(first_leaf(table), 1, 1), 1e6);

    std::string path = scratch("roundtrip.gtabf");
    dio_tabf_options out;
    dio_default_tabf_options(&out, 22);
    out.value_precision = 15;
    out.independent_precision = 15;
    ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_TABF, &out), 0);
    Reading again;
    dio_tabf_options in;
    dio_default_tabf_options(&in, 22);
    ASSERT_EQ(again.read(path, DIO_FILE_TABF, &in), 0);
    ZVvar *b = again.chain;
    ASSERT_NE(b, nullptr);
    // Takes the first corner and the second temp. The same branch of the original is al, and using
    // the second one shows that the sweep positions were kept.
    ZVdataNode *bl = ZVdataNode_get_subnode(ZVdataNode_get_subnode(b->top_node, 0, 0), 1, 0);
    ASSERT_NE(bl, nullptr);
    ZVdataNode *al = ZVdataNode_get_subnode(mid, 1, 0);
    ASSERT_EQ(ZVdataNode_point_count(bl), ZVdataNode_point_count(al));
    ZVdataElement *x = ZVdataNode_get_depdata_offset(al, 0), *y = ZVdataNode_get_depdata_offset(bl, 0);
    EXPECT_EQ(x[0].value.complex_value[1], y[0].value.complex_value[1]);
    // Truth is compared and not the stored number, since any nonzero value counts as true.
    EXPECT_EQ(x[1].value.boolean != 0, y[1].value.boolean != 0);
    EXPECT_EQ(x[2].value.integer, y[2].value.integer);
    // Text is looked up through the manager that read it, so each side uses the manager of its own
    // Reading.
    EXPECT_STREQ(ZVdata_string_text(r.manager, &x[3]), ZVdata_string_text(again.manager, &y[3]));
    EXPECT_STREQ(ZVdata_string_text(r.manager, &x[4]), ZVdata_string_text(again.manager, &y[4]));
    // All sixteen bytes are compared, including those behind the digits that were given, so the
    // filling must come back the same as well.
    EXPECT_EQ(std::memcmp(x[5].value.bytes, y[5].value.bytes, 16), 0);
    EXPECT_DOUBLE_EQ(frequency(al, 0), frequency(bl, 0));
    ASSERT_NE(b->next, nullptr);
    EXPECT_EQ(cell_real(first_leaf(b->next), 1, 1), 1e6);
}

TEST(GenericTabf, TypeAndStructureErrors)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 22);
    // An outer variable must be of a type that can be swept; a complex one is refused as a type
    // error and not as a format error.
    Reading complex_var;
    EXPECT_EQ(complex_var.read_text("VAR z(complex) = 1\nBEGIN x\n% f(real) y(real)\n1 2\nEND\n", "t", DIO_FILE_TABF,
                                    &options),
              DIO_ERR_TYPE);
    Reading twice;
    EXPECT_EQ(twice.read_text("BEGIN x\n% f(real) y(real) y(real)\n1 2 3\nEND\n", "t", DIO_FILE_TABF, &options),
              DIO_ERR_FORMAT);
    // A column name used twice anywhere in a block's names is error 26: as two
    // dependents (on one format line or two), as independent and dependent,
    // as an outer sweep variable and a column, and in a continuing block.
    const char *const duplicates[] = {
        "BEGIN x\n% f(real) f(real)\n1 2\nEND\n",
        "BEGIN x\n% f(real) y(real)\n% y(real)\n1 2 3\nEND\n",
        "VAR t(real) = 1\nBEGIN x\n% f(real) t(real)\n1 2\nEND\n",
        "VAR t(real) = 1\nBEGIN x\n% t(real) y(real)\n1 2\nEND\n",
        "BEGIN x\n% f(real) y(real)\n1 2\nEND\nBEGIN x\n% f(real) f(real)\n1 2\nEND\n",
        "BEGIN DSCR(x)\n% a(real) a(string)\n1 \"b\"\nEND\n",
    };
    for (const char *text : duplicates) {
        // A new Reading brings its own manager, so a variable x from one text cannot be the cause
        // of an error in the next.
        Reading duplicate;
        EXPECT_EQ(duplicate.read_text(text, "t", DIO_FILE_TABF, &options), DIO_ERR_FORMAT) << text;
    }
    // The first block makes x with f as its single independent variable. The second block stands
    // under a new outer variable t, which would need another level in a tree that already exists,
    // so it is refused.
    Reading grown;
    EXPECT_EQ(grown.read_text("BEGIN x\n% f(real) y(real)\n1 2\nEND\nVAR t(real) = 1\nBEGIN x\n% f(real) y(real)\n1 2\nEND\n",
                              "t", DIO_FILE_TABF, &options),
              DIO_ERR_FORMAT);
    // With this switch off a suffix is no part of a number, so 1.5k is an error. The default
    // accepted 2.5k in the test above.
    options.spice_numbers = 0;
    Reading plain;
    EXPECT_EQ(plain.read_text("BEGIN x\n% f(real) y(real)\n1 1.5k\nEND\n", "t", DIO_FILE_TABF, &options),
              DIO_ERR_FORMAT);
}

namespace {

// Builds by hand a one-level variable with evenly spaced frequencies, as a source for the writer
// that no reader has touched. Point p stands at 1e6 + 250000 p and holds 0.5p, with an imaginary
// part of -0.25p when complex.
ZVvar *make_spectrum(ZVdataManager *m, int points, bool complex)
{
    ZVvariableList *ind = ZVvariableList_new();
    ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
    ZVvariableList *dep = ZVvariableList_new();
    ZVvarlist_add_variable(dep, complex ? "C" : "R", complex ? ZV_COMPLEX : ZV_REAL, 0);
    ZVvar *v = ZVvar_new("spectrum", m, 0, ind, dep, 1, nullptr);
    ZVdataNode *leaf = v->top_node;
    // The attribute repeats the step of the frequencies set below. The two must agree, because a
    // file that stores a step and no list of frequencies is read back against the same formula.
    ZVattribute_add_variable(&leaf->attributes, "delta_freq", "250000");
    ZVattribute_add_variable(&leaf->attributes, "carrier_freq", "1e+09");
    ZVattribute_add_variable(&leaf->attributes, "norm_res", "75");
    // The cells are filled between the start and the end call, and each is marked as assigned. The
    // end call follows the last point.
    ZVvar_start_change(leaf);
    for (int p = 0; p < points; p++) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, p);
        x->value.real = 1e6 + 250000.0 * p;
        x->assigned = 1;
        ZVdataElement *c = ZVdataNode_get_depdata_offset(leaf, p);
        c[0].value.complex_value[0] = 0.5 * p;
        c[0].value.complex_value[1] = complex ? -0.25 * p : 0;
        c[0].assigned = 1;
    }
    ZVvar_end_change(leaf);
    return v;
}

// Puts width bytes together with the most significant first, whatever the machine's own order. The
// bytes 03 3C give 3 x 256 + 60 = 828.
uint32_t big_endian_word(const std::vector<unsigned char> &b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; i++)
        v = (v << 8) | b[at + size_t(i)];
    return v;
}

} // namespace

TEST(WdfFiles, WrittenLayoutAndRoundTrip)
{
    ZVdataManager *m = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ZVvar *v = make_spectrum(m, 5, true);
    dio_tabf_options options;
    dio_default_tabf_options(&options, 19);
    std::string path = scratch("spectrum.wdf");
    ASSERT_EQ(write_chain(path, v, DIO_FILE_TABF, &options), 0);
    FILE *f = std::fopen(path.c_str(), "rb");
    std::vector<unsigned char> bytes;
    // The character is held in an int so that a data byte of 0xFF is not taken for the end of the
    // file.
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back((unsigned char)c);
    std::fclose(f);
    // Two channel headers for complex data: the values start at 828 + 6.
    ASSERT_EQ(bytes.size(), size_t(828 + 6 + 5 * 2 * 4));
    EXPECT_EQ(bytes[0], 66);
    // The offsets are written as the start of a record plus the place of a field in it: 2 for the
    // file header and 238 for the first channel header. This keeps a wrong field apart from a
    // record that moved.
    EXPECT_EQ(big_endian_word(bytes, 2, 2), 10u);        // file header type
    EXPECT_EQ(big_endian_word(bytes, 2 + 6, 2), 3u);     // format revision
    EXPECT_EQ(big_endian_word(bytes, 2 + 28, 2), 2u);    // channels
    EXPECT_EQ(big_endian_word(bytes, 2 + 60, 4), 828u);  // y-data offset
    EXPECT_EQ(big_endian_word(bytes, 238 + 134, 4), 5u); // points
    EXPECT_EQ(big_endian_word(bytes, 238 + 52, 2), 1u);  // complex flag
    EXPECT_EQ(big_endian_word(bytes, 828, 2), 17u);
    // The length covers the record's own 6 bytes and the 40 bytes of values: five points, two
    // parts, four bytes each. 828 + 46 = 874 is also the size of the file.
    EXPECT_EQ(big_endian_word(bytes, 828 + 2, 4), 46u);
    ZVvar_delete(v);

    Reading r;
    ASSERT_EQ(r.read(path, DIO_FILE_TABF, &options), 0);
    ASSERT_NE(r.chain, nullptr);
    EXPECT_STREQ(r.chain->name, "WDF_spectrum");
    ZVdataNode *leaf = r.chain->top_node;
    ASSERT_EQ(ZVdataNode_point_count(leaf), 5);
    for (int p = 0; p < 5; p++) {
        EXPECT_DOUBLE_EQ(frequency(leaf, p), 1e6 + 250000.0 * p);
        // The values are multiples of 0.25 and fit a four-byte number exactly, so the tolerance
        // can be 0.
        expect_near(cell_complex(leaf, p, 0), {0.5 * p, -0.25 * p}, 0);
    }
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "carrier_freq"), "1e+09");
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "norm_res"), "75");
    EXPECT_STREQ(ZVattribute_get_variable(&leaf->attributes, "file_version"), "3");

    // 40000 points are more than a signed 16-bit field can hold, which is what this second write
    // is for. The data are real, so there is no second part to store.
    ZVvar *many = make_spectrum(m, 40000, false);
    ASSERT_EQ(write_chain(path, many, DIO_FILE_TABF, &options), 0);
    f = std::fopen(path.c_str(), "rb");
    bytes.clear();
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back((unsigned char)c);
    std::fclose(f);
    EXPECT_EQ(big_endian_word(bytes, 238 + 134, 4), 40000u);
    // The 16-bit fields stop at 32767 points and the last index 32766, while the 32-bit field read
    // above holds the true 40000. A plain cast would leave a negative or wrapped count here.
    EXPECT_EQ(big_endian_word(bytes, 238 + 30, 2), 32767u);
    EXPECT_EQ(big_endian_word(bytes, 238 + 32, 2), 32766u);
    ZVvar_delete(many);
    ZVdataManager_delete(m);

    // Revision 1 is refused; a cut file names its record.
    bytes[2 + 7] = 1;
    // The revision is a two-byte field at 2 + 6, so its low byte at 2 + 7 is enough to change 3
    // into 1.
    std::string old(bytes.begin(), bytes.end());
    Reading revision;
    EXPECT_EQ(revision.read_text(old, "old", DIO_FILE_TABF, &options), DIO_ERR_WDF_REVISION);
    bytes[2 + 7] = 3;
    // The revision is put back first, so the length is the one thing wrong. 500 bytes reach into
    // the channel header at 238 and end before the values at 828.
    std::string cut(bytes.begin(), bytes.begin() + 500);
    Reading shortfile;
    EXPECT_EQ(shortfile.read_text(cut, "cut", DIO_FILE_TABF, &options), DIO_ERR_READ_DATA);
}

TEST(TabfSubtypes, SmallTablesReadIntoTheirVariables)
{
    struct Case {
        int subtype;
        const char *name;
        int dependents;
        int points;
    } cases[] = {{9, "FIR_small", 1, 2}, {2, "BDTA_small", 3, 1}, {11, "LASER_small", 2, 1},
                 {18, "PZDATA_small", 1, 2}, {12, "ACDATA_small", 1, 2}};
    // The cases read one file that holds blocks of several kinds. The subtype decides which block
    // is taken up, so the name, the number of columns and the number of points differ though the
    // path does not.
    for (const Case &c : cases) {
        dio_tabf_options options;
        dio_default_tabf_options(&options, c.subtype);
        Reading r;
        ASSERT_EQ(r.read(data_path("small.tabf"), DIO_FILE_TABF, &options), 0) << c.subtype;
        ASSERT_NE(r.chain, nullptr) << c.subtype;
        EXPECT_STREQ(r.chain->name, c.name);
        EXPECT_EQ(r.chain->control->dependents->count, c.dependents) << c.subtype;
        EXPECT_EQ(ZVdataNode_point_count(first_leaf(r.chain)), c.points) << c.subtype;
    }
    dio_tabf_options options;
    dio_default_tabf_options(&options, 2);
    Reading model;
    ASSERT_EQ(model.read(data_path("small.tabf"), DIO_FILE_TABF, &options), 0);
    EXPECT_EQ(cell_real(first_leaf(model.chain), 0, 2), 3.0);
    // The structure is filled again for each subtype, which also sets back the fields changed for
    // the one before.
    dio_default_tabf_options(&options, 12);
    Reading spe;
    ASSERT_EQ(spe.read(data_path("small.tabf"), DIO_FILE_TABF, &options), 0);
    ZVdataNode *leaf = first_leaf(spe.chain);
    EXPECT_EQ(frequency(leaf, 1), 200e6);
    expect_near(cell_complex(leaf, 1, 0), {-0.25, 0}, 1e-12);
    std::string path = scratch("roundtrip.spe");
    ASSERT_EQ(write_chain(path, spe.chain, DIO_FILE_TABF, &options), 0);
    Reading again;
    ASSERT_EQ(again.read(path, DIO_FILE_TABF, &options), 0);
    // The file was written with the default number of digits, hence the wider limit of 1e-6.
    expect_near(cell_complex(first_leaf(again.chain), 0, 0), {0, 0.5}, 1e-6);

    dio_default_tabf_options(&options, 10);
    Reading imt;
    ASSERT_EQ(imt.read(data_path("table.imt"), DIO_FILE_TABF, &options), 0);
    ZVdataNode *table = first_leaf(imt.chain);
    EXPECT_EQ(imt.chain->control->dependents->count, 5);
    EXPECT_EQ(ZVdataNode_point_count(table), 2);
    EXPECT_EQ(cell_real(table, 1, 4), 10.0);
    EXPECT_STREQ(ZVattribute_get_variable(&table->attributes, "signal_level"), "-10");
    dio_default_tabf_options(&options, 8);
    Reading coder;
    // The same file that reads well as subtype 10 holds nothing for subtype 8, and this must come
    // back as an error and not as an empty chain.
    EXPECT_EQ(coder.read(data_path("table.imt"), DIO_FILE_TABF, &options), DIO_ERR_LIST_NEW);
}

TEST(TabfSubtypes, LargeSignalFileWithGainCompressionBlocks)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 7);
    options.data_format = 0;
    Reading r;
    ASSERT_EQ(r.read(data_path("compress.s2d"), DIO_FILE_TABF, &options), 0);
    // The variables are looked up by name, so the test does not depend on the order in which the
    // blocks of the file were linked.
    ZVvar *ac = get_zvvar(r.chain, "ACDATA_compress");
    ZVvar *g3 = get_zvvar(r.chain, "GCOMP3_compress");
    ZVvar *g7 = get_zvvar(r.chain, "GCOMP7_compress");
    ASSERT_NE(ac, nullptr);
    ASSERT_NE(g3, nullptr);
    ASSERT_NE(g7, nullptr);
    // GCOMP3: two frequency sections of one point each.
    ASSERT_EQ(ZVdataNode_point_count(g3->top_node), 2);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(g3->top_node, 1)->value.real, 2e9);
    ZVdataNode *second = ZVdataNode_get_subnode(g3->top_node, 1, 0);
    // The outer level of this variable is the frequency, so the second section is the subnode
    // under 2 GHz.
    EXPECT_EQ(cell_real(second, 0, 1), 21.0);
    // GCOMP7: a power sweep at 1 GHz, with the power unit above the leaf.
    ZVdataNode *sweep = ZVdataNode_get_subnode(g7->top_node, 0, 0);
    ASSERT_EQ(ZVdataNode_point_count(sweep), 2);
    EXPECT_EQ(frequency(sweep, 1), -10.0);
    expect_near(cell_complex(sweep, 1, 0), {9, -5}, 0);
    // The unit belongs to the whole sweep and is kept on the node above it, so looking for it on
    // the leaf's own attributes would be the wrong place.
    EXPECT_STREQ(ZVattribute_get_variable(&g7->top_node->attributes, "power_dim"), "DBM");

    // Subtype 20 takes one kind of block out of the same file, so the chain has a single link
    // where subtype 7 gave several.
    dio_default_tabf_options(&options, 20);
    Reading alone;
    ASSERT_EQ(alone.read(data_path("compress.s2d"), DIO_FILE_TABF, &options), 0);
    ASSERT_NE(alone.chain, nullptr);
    EXPECT_STREQ(alone.chain->name, "GCOMP3_compress");
    EXPECT_EQ(alone.chain->next, nullptr);

    // Filling in the defaults again also undoes the data_format of 0 set at the start, so the
    // write and the read below use the default format.
    dio_default_tabf_options(&options, 7);
    std::string path = scratch("roundtrip.s2d");
    ASSERT_EQ(write_chain(path, ac, DIO_FILE_TABF, &options), 0);
    Reading again;
    ASSERT_EQ(again.read(path, DIO_FILE_TABF, &options), 0);
    expect_near(cell_complex(first_leaf(again.chain), 0, 2), {3, 0}, 1e-9);
}

TEST(TabfSubtypes, DescriptiveTablesAndDensities)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 1);
    Reading r;
    ASSERT_EQ(r.read(data_path("parts.dscr"), DIO_FILE_TABF, &options), 0);
    ZVvar *table = get_zvvar(r.chain, "DSCR_parts");
    ASSERT_NE(table, nullptr);
    ZVvariableList *dep = table->control->dependents;
    ASSERT_EQ(dep->count, 3);
    // The types of the columns differ within one table: text, number, text. The string checked
    // below contains a blank, so it must have been read as one value.
    EXPECT_EQ(dep->descriptions[0]->type, ZV_STRING);
    EXPECT_EQ(dep->descriptions[1]->type, ZV_REAL);
    EXPECT_EQ(dep->descriptions[2]->type, ZV_STRING);
    ZVdataNode *leaf = first_leaf(table);
    ASSERT_EQ(ZVdataNode_point_count(leaf), 2);
    EXPECT_STREQ(ZVdata_string_text(r.manager, &ZVdataNode_get_depdata_offset(leaf, 1)[2]), "thin film");
    ZVvar *pdf = get_zvvar(r.chain, "PDF_parts");
    ASSERT_NE(pdf, nullptr);
    ZVdataNode *top = pdf->top_node;
    // The outer level of a density is the row of the part in the table, as an integer. It links
    // the density to its part without repeating the name.
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 0)->value.integer, 2); // row of R2
    ZVdataNode *density = first_leaf(pdf);
    EXPECT_STREQ(ZVattribute_get_variable(&density->attributes, "pdf_type"), "T");
    EXPECT_STREQ(ZVattribute_get_variable(&density->attributes, "nominal_value"), "0.5");
    ASSERT_EQ(ZVdataNode_point_count(density), 2);
    EXPECT_EQ(cell_real(density, 1, 1), 0.75);
}

namespace {

// A node of a variable by its indices from the top.
ZVdataNode *node_at(ZVvar *v, std::initializer_list<int> path)
{
    ZVdataNode *node = v->top_node;
    // An empty path gives the top node. Once a step finds no subnode the result stays null, so a
    // wrong path ends in null and not in a call on a missing node.
    for (int index : path)
        node = node ? ZVdataNode_get_subnode(node, index, 0) : nullptr;
    return node;
}

double independent(ZVdataNode *node, int point) { return ZVdataNode_get_indepdata_offset(node, point)->value.real; }

// Two sweep trees hold the same points: independent values at every level and
// every dependent cell of every leaf.
void expect_same_tree(ZVdataNode *a, ZVdataNode *b, const std::string &where)
{
    // An ASSERT leaves just this call of the function. The caller goes on with the next point, so
    // one missing branch does not hide differences in the others.
    ASSERT_NE(b, nullptr) << where;
    ASSERT_EQ(a->level, b->level) << where;
    ASSERT_EQ(ZVdataNode_point_count(a), ZVdataNode_point_count(b)) << where;
    for (int p = 0; p < ZVdataNode_point_count(a); p++) {
        std::string at = where + "/" + std::to_string(p);
        double x = independent(a, p);
        // The limit grows with the value: about 1 Hz at 1e9 Hz, and 1e-9 at zero, where a purely
        // relative limit would allow nothing.
        EXPECT_NEAR(independent(b, p), x, 1e-9 * (1 + std::fabs(x))) << at;
        if (a->level > 0) {
            // The position is added to the text at each level, so a failure reads like name/0/1
            // and points at the branch it came from.
            expect_same_tree(ZVdataNode_get_subnode(a, p, 0), ZVdataNode_get_subnode(b, p, 0), at);
            continue;
        }
        ZVvariableList *dep = a->control->dependents;
        ASSERT_EQ(dep->count, b->control->dependents->count) << at;
        for (int k = 0; k < dep->count; k++) {
            EXPECT_STREQ(dep->descriptions[k]->name, b->control->dependents->descriptions[k]->name) << at;
            if (dep->descriptions[k]->type == ZV_COMPLEX)
                expect_near(cell_complex(b, p, k), cell_complex(a, p, k), 1e-9);
            else
                EXPECT_NEAR(cell_real(b, p, k), cell_real(a, p, k), 1e-9) << at << " " << k;
        }
    }
}

std::string file_text(const std::string &path)
{
    // A file that cannot be opened gives an empty string. Binary mode keeps the line ends as they
    // were written, which matters to the layout checks.
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

int chain_length(ZVvar *chain)
{
    int n = 0;
    for (; chain; chain = chain->next)
        n++;
    return n;
}

} // namespace

TEST(PowerDependentTabf, LargeSignalSectionsReadIntoForwardAndReverseVariables)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 6);
    ZVdataManager *shared = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    Reading r(shared);
    ASSERT_EQ(r.read(data_path("power.p2d"), DIO_FILE_TABF, &options), 0);
    const char *names[] = {"ACDATA_SMALL_power", "ACDATA_FWD_LARGE_power", "ACDATA_REV_LARGE_power", "NDATA_power",
                           "IMT_power"};
    ZVvar *v = r.chain;
    // Walking the chain against the list checks the names, their order and, with the null test
    // after the loop, that nothing else follows.
    for (const char *name : names) {
        ASSERT_NE(v, nullptr) << name;
        EXPECT_STREQ(v->name, name);
        v = v->next;
    }
    EXPECT_EQ(v, nullptr);
    // The forward and reverse variables stand next to each other in the chain, and later tests
    // rely on this to reach one from the other.
    ZVvar *small = r.chain, *fwd = small->next, *rev = fwd->next;
    ZVvariableList *ind = fwd->control->independents;
    ASSERT_EQ(ind->count, 3);
    EXPECT_STREQ(ind->descriptions[1]->name, "freq");
    EXPECT_STREQ(ind->descriptions[2]->name, "P1");
    EXPECT_STREQ(rev->control->independents->descriptions[2]->name, "P2");
    EXPECT_STREQ(fwd->control->dependents->descriptions[1]->name, "S[2,1]");
    // Each variable starts with the reflection at the port that is driven: S[2,2] and then S[1,2]
    // for power into port 2, against S[1,1] and S[2,1] for port 1.
    EXPECT_STREQ(rev->control->dependents->descriptions[0]->name, "S[2,2]");
    EXPECT_STREQ(rev->control->dependents->descriptions[1]->name, "S[1,2]");

    // Small-signal part: the ACDATA columns F N11 N21 N12 N22 of each bias.
    ASSERT_EQ(ZVdataNode_point_count(small->top_node), 2);
    expect_near(cell_complex(node_at(small, {0}), 1, 2), polar_deg(2, 90));
    expect_near(cell_complex(node_at(small, {1}), 0, 0), polar_deg(0.6, -35));

    // Bias 3 V: two frequencies, the first with two power points.
    ZVdataNode *frequencies = node_at(fwd, {0});
    ASSERT_EQ(ZVdataNode_point_count(frequencies), 2);
    EXPECT_EQ(independent(frequencies, 0), 1e9);
    EXPECT_EQ(independent(frequencies, 1), 2e9);
    ZVdataNode *forward = node_at(fwd, {0, 0}), *reverse = node_at(rev, {0, 0});
    ASSERT_EQ(ZVdataNode_point_count(forward), 2);
    ASSERT_EQ(ZVdataNode_point_count(reverse), 2);
    // A power line carries P1, P2 and four pairs of values. It is split so that the forward
    // variable has -10 on its axis and the reverse one -15, though both come from the same line.
    EXPECT_EQ(independent(forward, 1), -10.0);
    EXPECT_EQ(independent(reverse, 1), -15.0);
    expect_near(cell_complex(forward, 1, 0), polar_deg(0.55, -35));
    expect_near(cell_complex(forward, 1, 1), polar_deg(3.5, 115));
    expect_near(cell_complex(reverse, 1, 0), polar_deg(0.42, -48));
    expect_near(cell_complex(reverse, 1, 1), polar_deg(0.06, 58));
    // Cells 2 and 3 hold the port impedances, after the two parameters of each variable.
    EXPECT_EQ(cell_real(forward, 0, 2), 50.0);
    EXPECT_EQ(cell_real(reverse, 1, 3), 50.0);
    EXPECT_EQ(ZVdataNode_point_count(node_at(fwd, {0, 1})), 1);
    expect_near(cell_complex(node_at(rev, {0, 1}), 0, 1), polar_deg(0.1, 30));

    // Bias 5 V names its columns in another order.
    ASSERT_EQ(ZVdataNode_point_count(fwd->top_node), 2);
    EXPECT_EQ(independent(fwd->top_node, 1), 5.0);
    forward = node_at(fwd, {1, 0});
    reverse = node_at(rev, {1, 0});
    // The expected powers and values show that the columns were assigned by their names and not by
    // their positions in the line.
    EXPECT_EQ(independent(forward, 0), -19.0);
    EXPECT_EQ(independent(reverse, 0), -24.0);
    expect_near(cell_complex(forward, 0, 0), polar_deg(0.61, -36));
    expect_near(cell_complex(forward, 0, 1), polar_deg(4.9, 109));
    expect_near(cell_complex(reverse, 0, 0), polar_deg(0.31, -51));
    expect_near(cell_complex(reverse, 0, 1), polar_deg(0.041, 66));

    // The option attributes sit above each power sweep; values are stored as
    // the requested RI.
    struct Attribute {
        const char *name, *value;
    } attributes[] = {{"freq_unit", "hz"}, {"data_format", "ri"}, {"data_type", "S"}, {"norm_res", "50"}};
    for (ZVvar *large : {fwd, rev})
        for (const Attribute &a : attributes)
            EXPECT_STREQ(ZVattribute_get_variable(&node_at(large, {1})->attributes, a.name), a.value) << a.name;
    EXPECT_STREQ(ZVattribute_get_variable(&node_at(fwd, {0, 0})->attributes, "data_format"), "ri");
    EXPECT_STREQ(ZVattribute_get_variable(&first_leaf(r.chain->next->next->next)->attributes, "FC_m"), "1.5");

    // A second read of the file hands back the whole chain from its head.
    Reading again(shared);
    ASSERT_EQ(again.read(data_path("power.p2d"), DIO_FILE_TABF, &options), 0);
    // The variables are already in the manager and are handed out again. The pointer must be the
    // head of the chain; a link from the middle would lose the variables before it, which the
    // length check would show.
    EXPECT_EQ(again.chain, r.chain);
    EXPECT_EQ(chain_length(again.chain), 5);

    // Also when the file's first block is not the small-signal one.
    const char noise_first[] = "BEGIN NDATA\n1 1.5 0.3 0.1 0.4\nEND\nBEGIN ACDATA\n1 0.5 0 4 0 0.05 0 0.4 0\nEND\n";
    // The noise block comes first here, so the head of the chain is not the small-signal variable.
    // The second read must still find the head and return both links.
    Reading first(shared), second(shared);
    ASSERT_EQ(first.read_text(noise_first, "order", DIO_FILE_TABF, &options), 0);
    ASSERT_EQ(second.read_text(noise_first, "order", DIO_FILE_TABF, &options), 0);
    EXPECT_EQ(chain_length(first.chain), 2);
    EXPECT_EQ(second.chain, first.chain);
    EXPECT_EQ(chain_length(second.chain), 2);
    ZVdataManager_delete(shared);
}

TEST(PowerDependentTabf, WrittenBackAndReadAgainUnchanged)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 6);
    Reading r;
    ASSERT_EQ(r.read(data_path("power.p2d"), DIO_FILE_TABF, &options), 0);
    for (int format : {3, 1, 2}) {
        dio_tabf_options out = round_trip_options(6, format);
        std::string path = scratch("roundtrip.p2d");
        ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_TABF, &out), 0) << format;
        Reading back;
        // The file was written in a different format each time, but it is read with the default
        // options, so the values can be compared with the original cell by cell.
        ASSERT_EQ(back.read(path, DIO_FILE_TABF, &options), 0) << file_text(path);
        // The intermodulation table has no writer in this subtype.
        ASSERT_EQ(chain_length(back.chain), 4);
        // The second chain ends the loop, because the original has one link more, the table at its
        // end that was not written.
        for (ZVvar *a = r.chain, *b = back.chain; b; a = a->next, b = b->next) {
            std::string name = a->name;
            // The names hold the stem of the file, so power must become roundtrip before they can
            // be equal: ACDATA_SMALL_power turns into ACDATA_SMALL_roundtrip.
            EXPECT_EQ(name.replace(name.find("power"), 5, "roundtrip"), b->name);
            expect_same_tree(a->top_node, b->top_node, std::string(a->name) + " format " + std::to_string(format));
        }
        // Each block's large-signal section ends it, followed by an empty line.
        std::string text = file_text(path);
        size_t section = text.find("% F");
        ASSERT_NE(section, std::string::npos);
        EXPECT_NE(text.find("END\n\n", section), std::string::npos);
        // Both searches must find the same block, or both none. If a new ACDATA began before the
        // section was closed, the first search would stop earlier than the second.
        EXPECT_EQ(text.find("BEGIN ACDATA", section), text.find("BEGIN ACDATA", text.find("END\n\n", section)));
    }

    // Noise first, small-signal data without a large-signal section, and a
    // block with only a large-signal section: each part is found by its
    // contents and every small-signal block is closed.
    const char *texts[] = {
        "BEGIN NDATA\n# AC( GHz S RI R 50 )\n1 1.5 0.3 0.1 0.4\nEND\n"
        "BEGIN ACDATA\n# AC( GHz S RI R 50 )\n1 0.5 0 4 0 0.05 0 0.4 0\nEND\n",
        "VAR vg = -1\nBEGIN ACDATA\n# AC( GHz S RI R 75 )\n% F\n2\n-20 -25 0.5 0 4 0 0.05 0 0.4 0\nEND\n"
        "VAR vg = 0\nBEGIN ACDATA\n# AC( GHz S RI R 75 )\n% F\n2\n-20 -25 0.5 0.1 4 0.1 0.05 0.1 0.4 0.1\nEND\n",
    };
    for (const char *text : texts) {
        Reading first;
        ASSERT_EQ(first.read_text(text, "part", DIO_FILE_TABF, &options), 0) << text;
        std::string path = scratch("parts.p2d");
        ASSERT_EQ(write_chain(path, first.chain, DIO_FILE_TABF, &options), 0) << text;
        Reading back;
        ASSERT_EQ(back.read(path, DIO_FILE_TABF, &options), 0) << file_text(path);
        ASSERT_EQ(chain_length(back.chain), chain_length(first.chain)) << file_text(path);
        // The writer may order the blocks in its own way, so the partner of each variable is
        // looked up by name, with part replaced by parts.
        for (ZVvar *a = first.chain; a; a = a->next) {
            std::string name = a->name;
            ZVvar *b = get_zvvar(back.chain, name.replace(name.find("part"), 4, "parts").c_str());
            ASSERT_NE(b, nullptr) << name;
            expect_same_tree(a->top_node, b->top_node, name);
        }
    }
}

TEST(PowerDependentTabf, NonSParametersAreUnnormalisedEntryByEntry)
{
    // Normalised values j, 2j, 3j, 4j in N11, N21, N12, N22 at R = 50: Z
    // scales by R, Y by 1/R, G and H only their diagonal (port 1 and port 2 in
    // opposite senses). A real factor changes magnitudes, never angles, in
    // whichever form the values are stored.
    const double R = 50;
    struct Case {
        char letter;
        double n11, n21, n12, n22;
    } cases[] = {
        {'Z', 1 * R, 2 * R, 3 * R, 4 * R},
        {'Y', 1 / R, 2 / R, 3 / R, 4 / R},
        {'G', 1 / R, 2, 3, 4 * R},
        {'H', 1 * R, 2, 3, 4 / R},
    };
    for (int format : {3, 1, 2})
        for (const Case &c : cases) {
            dio_tabf_options options;
            dio_default_tabf_options(&options, 6);
            options.data_format = format;
            options.value_precision = 15;
            // The same pairs 0 1, 0 2, 0 3 and 0 4 are used for the small-signal line and for the
            // power line, whose first two numbers are the powers. Both paths of the reader can
            // then be held to the same expected values.
            std::string text = std::string("BEGIN ACDATA\n# AC( GHz ") + c.letter +
                               " RI R 50 )\n1 0 1 0 2 0 3 0 4\n% F\n1\n-20 -25 0 1 0 2 0 3 0 4\nEND\n";
            std::string where = std::string(1, c.letter) + " format " + std::to_string(format);
            Reading r;
            ASSERT_EQ(r.read_text(text, "norm", DIO_FILE_TABF, &options), 0) << where;
            ZVvar *small = r.chain, *fwd = small->next, *rev = fwd->next;
            ASSERT_NE(rev, nullptr);
            EXPECT_EQ(fwd->control->dependents->descriptions[0]->name[0], c.letter);
            EXPECT_STREQ(ZVattribute_get_variable(&node_at(fwd, {})->attributes, "data_type"),
                         std::string(1, c.letter).c_str());
            // Gives the form a value of pure imaginary size takes in the cell: (0, m) as real and
            // imaginary parts, (m, 90) as magnitude and angle, and dB in place of m for format 2.
            // For Y the first entry 1/50 becomes -33.98 dB at 90 degrees.
            auto stored = [format](double magnitude) -> std::complex<double> {
                if (format == 3)
                    return {0, magnitude};
                return {format == 1 ? magnitude : 20 * std::log10(magnitude), 90};
            };
            ZVdataNode *forward = first_leaf(fwd), *reverse = first_leaf(rev), *matrix = first_leaf(small);
            expect_near(cell_complex(forward, 0, 0), stored(c.n11));
            expect_near(cell_complex(forward, 0, 1), stored(c.n21));
            // In the reverse variable N12 is the second column and N22 the first, so the indices
            // run the other way from the forward one.
            expect_near(cell_complex(reverse, 0, 1), stored(c.n12));
            expect_near(cell_complex(reverse, 0, 0), stored(c.n22));
            // The small-signal matrix of the same numbers is scaled alike.
            expect_near(cell_complex(matrix, 0, 0), stored(c.n11));
            expect_near(cell_complex(matrix, 0, 1), stored(c.n12));
            expect_near(cell_complex(matrix, 0, 3), stored(c.n22));

            std::string path = scratch("norm.p2d");
            ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_TABF, &options), 0);
            // Reading with the options of the write keeps the stored form, so the trees can be
            // compared directly. It also shows that the writer divided out R again: otherwise the
            // values would come back scaled twice.
            Reading back;
            ASSERT_EQ(back.read(path, DIO_FILE_TABF, &options), 0) << file_text(path);
            for (ZVvar *a = r.chain, *b = back.chain; a; a = a->next, b = b->next) {
                ASSERT_NE(b, nullptr);
                expect_same_tree(a->top_node, b->top_node, where + " " + a->name);
            }
        }
}

TEST(PowerDependentTabf, S2dFileReadsItsLargeSignalSectionBesideTheOtherBlocks)
{
    dio_tabf_options options;
    dio_default_tabf_options(&options, 7);
    options.data_format = 0;
    Reading r;
    ASSERT_EQ(r.read(data_path("large.s2d"), DIO_FILE_TABF, &options), 0);
    for (const char *name : {"ACDATA_large", "ACDATA_FWD_LARGE_large", "ACDATA_REV_LARGE_large", "NDATA_large",
                             "IMT_large", "GCOMP7_large"})
        EXPECT_NE(get_zvvar(r.chain, name), nullptr) << name;
    // Subtype 7 names the small-signal variable without the word SMALL, so the variables are
    // fetched by name and not by their place in the chain.
    ZVvar *fwd = get_zvvar(r.chain, "ACDATA_FWD_LARGE_large"), *rev = get_zvvar(r.chain, "ACDATA_REV_LARGE_large");
    EXPECT_EQ(independent(fwd->top_node, 0), 900e6);
    ZVdataNode *forward = first_leaf(fwd), *reverse = first_leaf(rev);
    ASSERT_EQ(ZVdataNode_point_count(forward), 2);
    EXPECT_EQ(independent(forward, 1), 0.0);
    EXPECT_EQ(independent(reverse, 1), -5.0);
    expect_near(cell_complex(forward, 1, 0), {0.2, 0.1});
    expect_near(cell_complex(forward, 1, 1), {2, -0.5});
    expect_near(cell_complex(reverse, 1, 0), {0.35, -0.2});
    expect_near(cell_complex(reverse, 1, 1), {0.02, 0.01});
    EXPECT_EQ(frequency(first_leaf(r.chain), 0), 900e6);

    // The S2D writer takes the small-signal matrix and the noise data.
    std::string path = scratch("large_back.s2d");
    ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_TABF, &options), 0) << file_text(path);
    Reading back;
    ASSERT_EQ(back.read(path, DIO_FILE_TABF, &options), 0) << file_text(path);
    for (const char *name : {"ACDATA_large", "NDATA_large"}) {
        // The file is called large_back, so ACDATA_large comes back as ACDATA_large_back.
        std::string again = std::string(name) + "_back";
        ZVvar *b = get_zvvar(back.chain, again.c_str());
        ASSERT_NE(b, nullptr) << file_text(path);
        expect_same_tree(get_zvvar(r.chain, name)->top_node, b->top_node, name);
    }
    // A large-signal column is no two-port matrix to either two-port writer.
    for (int subtype : {4, 7}) {
        // Just the subtype is changed, so the other settings stay as they were. The chain starts
        // at fwd, and the first variable the writer meets is already one it has to refuse.
        options.subtype = subtype;
        EXPECT_EQ(write_chain(path, fwd, DIO_FILE_TABF, &options), DIO_ERR_TYPE) << subtype;
    }
}

TEST(PowerDependentTabf, MalformedFilesNameTheFileAndLineAndLeaveDataUnharmed)
{
    ZVdataManager *shared = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    dio_tabf_options options;
    dio_default_tabf_options(&options, 6);
    // This read stays alive through the failures that follow, so the checks after the loop can
    // tell whether one of them touched its variables.
    Reading good(shared);
    ASSERT_EQ(good.read(data_path("power.p2d"), DIO_FILE_TABF, &options), 0);
    struct Case {
        const char *file;
        int line;
    } cases[] = {
        {"badpower.p2d", 6},  // a power line one value short
        {"nofreq.p2d", 6},    // a power line before its frequency
        {"partcols.p2d", 7},  // a format line without N22y
        {"mixedtype.p2d", 10}, // Y data after S data
        {"truncated.p2d", 7}, // cut off inside a power line
    };
    for (const Case &c : cases) {
        Reading bad(shared);
        EXPECT_EQ(bad.read(data_path(c.file), DIO_FILE_TABF, &options), DIO_ERR_FORMAT) << c.file;
        EXPECT_EQ(bad.chain, nullptr);
        std::string message = dio_error_message(data_path(c.file).c_str(), DIO_ERR_FORMAT);
        EXPECT_NE(message.find(c.file), std::string::npos) << message;
        size_t at = message.find("line " + std::to_string(c.line));
        ASSERT_NE(at, std::string::npos) << message;
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(message[at + 5 + std::to_string(c.line).size()])))
            << message;
        std::string stem = c.file;
        stem = stem.substr(0, stem.find('.'));
        // A failure can come after some of the three variables were already made, so each name is
        // looked up and none may be left in the shared manager.
        for (const char *prefix : {"ACDATA_SMALL_", "ACDATA_FWD_LARGE_", "ACDATA_REV_LARGE_"}) {
            ZVvar *left = nullptr;
            EXPECT_LT(ZVdataManager_var_exists(shared, (prefix + stem).c_str(), 0, &left), 0) << prefix << stem;
        }
    }
    ZVvar *fwd = get_zvvar(good.chain, "ACDATA_FWD_LARGE_power");
    ASSERT_NE(fwd, nullptr);
    EXPECT_EQ(chain_length(good.chain), 5);
    expect_near(cell_complex(node_at(fwd, {0, 0}), 1, 1), polar_deg(3.5, 115));

    // A forward variable without its reverse partner cannot make power lines.
    ZVvar *rev = fwd->next;
    // Takes the reverse variable out of the chain for the write alone. It is linked in again
    // afterwards, because the destructor of good frees what it can reach from the head.
    fwd->next = rev->next;
    std::string path = scratch("halfway.p2d");
    EXPECT_EQ(write_chain(path, good.chain, DIO_FILE_TABF, &options), DIO_ERR_INCOMPATIBLE);
    fwd->next = rev;
    ZVdataManager_delete(shared);
}

TEST(TabfFiles, NoiseFormatLineWithUnnamedColumnsWritesBack)
{
    // The stored format line names its columns 0, 3, 4, 5 and 6; columns 1
    // and 2 carry nothing the block keeps.
    const char text[] = "BEGIN NDATA\n# AC( GHz S MA R 50 )\n% F % F nfmin n11x n11y rn\n1 7 7 1.5 0.3 45 0.4\nEND\n";
    dio_tabf_options options;
    dio_default_tabf_options(&options, 6);
    options.value_precision = 15;
    Reading r;
    ASSERT_EQ(r.read_text(text, "wide", DIO_FILE_TABF, &options), 0);
    std::string path = scratch("wide.p2d");
    ASSERT_EQ(write_chain(path, r.chain, DIO_FILE_TABF, &options), 0);
    Reading back;
    ASSERT_EQ(back.read(path, DIO_FILE_TABF, &options), 0) << file_text(path);
    // The data line is 1 7 7 1.5 0.3 45 0.4, and the two sevens stand in the unnamed columns. If
    // the writer or the reader closed that gap, 7 would turn up as the noise figure.
    ZVdataNode *leaf = first_leaf(back.chain);
    expect_near(cell_complex(leaf, 0, 0), polar_deg(0.3, 45));
    EXPECT_NEAR(cell_real(leaf, 0, 1), 1.5, 1e-12);
    // The file gives the resistance relative to R, so 0.4 is stored as 0.4 x 50 = 20 Ohm.
    EXPECT_NEAR(cell_real(leaf, 0, 2), 0.4 * 50, 1e-12);
}

TEST(AccessLayer, WholeNumbersRefuseWhatNoIntegerHolds)
{
    dio_parse p;
    // The line is split at blanks and the fields are counted from 0. Splitting succeeds for words
    // that are no whole numbers; the refusal comes when a field is asked for as an integer.
    ASSERT_EQ(dio_parline("nan -inf 1e10 -7", " ", nullptr, '\0', &p), 1);
    long n = 0;
    // nan and -inf have no integer value, and 1e10 is refused even where a long has 64 bits, so
    // the result does not depend on the platform.
    for (int field : {0, 1, 2})
        EXPECT_FALSE(p.integer(field, &n)) << p.field(field);
    // The negative number after the refused fields shows that a refusal does not affect other
    // fields and that a sign is accepted.
    ASSERT_TRUE(p.integer(3, &n));
    EXPECT_EQ(n, -7);
}
