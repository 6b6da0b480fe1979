// The measurement-table diode ZV_Diode run by the program on data sets
// written as text rawfiles: a Shockley junction I = K2 (exp(V / (0.0259 N)) - 1)
// tabulated over the junction voltage (the table's fifth column is V itself,
// so the spline reproduces it exactly) with a capacitance column linear in V,
// against the junction law solved in the test.
#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hb_run.h"
#include "limiting_marks.h"
#include "netlist_run.h"
#include "../builtins/table_rawfile.h"
#include "../scratch_dir.h"

namespace {

using Cx = std::complex<double>;

constexpr double kVt = 0.0259;

// The scalars of the "para" block, by the positions the kind reads.
struct DiodeData {
    double Rs = 2, Ls = 0, N = 1, K1 = 0, K2 = 1e-14, I0 = 0, Vmax = 0.9, Aref = 1e-10;
    double C0 = 1e-12, C1 = 2e-12; // C(V) = C0 + C1 V per reference area
    double Imax() const { return K2 * (std::exp(Vmax / (kVt * N)) - 1); }
    double Ghi() const { return K2 * std::exp(Vmax / (kVt * N)) / (kVt * N); }
    // The junction current and conductance per reference area.
    double current(double V) const
    {
        // The K1 term reads a column of zeros: K1 exp(0 / 0.0259) = K1.
        return V > Vmax ? Ghi() * (V - Vmax) + Imax() : K1 + K2 * (std::exp(V / (kVt * N)) - 1) + I0;
    }
    double conductance(double V) const { return V > Vmax ? Ghi() : K2 * std::exp(V / (kVt * N)) / (kVt * N); }
};

struct DiodeFolder : TableFolder {
    DiodeFolder() : TableFolder("table_diode_") {}

    std::string write(const std::string &name, const DiodeData &d)
    {
        const DiodeTable table{d.Rs, d.Ls, d.N, d.K1, d.K2, d.I0, d.Ghi(), d.Imax(), d.Vmax, d.Aref};
        return write_plots(name, diode_table_plots(table, [&](double V) { return d.C0 + d.C1 * V; }));
    }
};

// Solves f(I) = 0 by bisection between the given ends.
double solve(const std::function<double(double)> &f, double low, double high)
{
    for (int k = 0; k < 200; ++k) {
        double middle = 0.5 * (low + high);
        if ((f(low) < 0) == (f(middle) < 0))
            low = middle;
        else
            high = middle;
    }
    return 0.5 * (low + high);
}

// The operating point of the diode behind 1 kOhm from 5 V with area factor
// FA and series resistance Rs: the current I and junction voltage Vj of
//   I = FA i(Vj),  5 = 1000 I + Rs I + Vj.
struct JunctionPoint {
    double I, Vj;
};
JunctionPoint operating_point(const DiodeData &d, double FA, double Rs)
{
    auto junction_of = [&](double I) { return solve([&](double V) { return FA * d.current(V) - I; }, -1, 2); };
    double I = solve([&](double i) { return 5 - 1000 * i - Rs * i - junction_of(i); }, 0, 5e-3);
    return {I, junction_of(I)};
}

std::string number(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// 5 V through 1 kOhm into the diode of Area = 2 Aref (F_A = 2): the series
// conductance follows the rules of the card's Rs (not area-scaled), the
// data's Rs (scaled: F_A / Rs_data) and the 10000 S fallback; above Vmax the
// straight continuation Ghi (V - Vmax) + Imax carries the current.
TEST(TableDiodeNetlists, OperatingPointAgainstTheJunctionLaw)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    struct Case {
        const char *what;
        DiodeData data;
        const char *card;
        double series; // the series resistance the rules give
    };
    DiodeData low_vmax;
    low_vmax.Vmax = 0.65;
    DiodeData no_rs;
    no_rs.Rs = 0;
    const Case cases[] = {
        {"data Rs", DiodeData{}, "", 2.0 / 2},
        {"card Rs", DiodeData{}, " Rs=3", 3.0},
        {"no Rs", no_rs, "", 1e-4},
        {"above Vmax", low_vmax, "", 2.0 / 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double FA = 2;
        std::string data = files.write(std::string("d") + std::to_string(&c - cases) + ".raw", c.data);
        std::string netlist = "Options:opt0 ASCII_Rawfile=yes OutputInternalNodes=yes\n"
                              "model dm ZV_Diode File=\"" + data + "\"" + c.card + "\n"
                              "V_Source:v1 in 0 Vdc=5\nR:r1 in a R=1000\n"
                              "dm:d1 a 0 Area=" + number(FA * c.data.Aref) + "\nDC:dc1\n";
        NetlistRun run;
        run_netlist_text(netlist, "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        // The junction voltage Vj of the current I: I = F_A i(Vj), and
        // 5 = 1000 I + Rs I + Vj.
        const DiodeData &d = c.data;
        const auto [I, Vj] = operating_point(d, FA, c.series);
        EXPECT_NEAR(value_at(plots[0], "a").real(), Vj + c.series * I, 1e-9);
        EXPECT_NEAR(value_at(plots[0], "d1.a").real(), Vj, 1e-9);
        if (std::string(c.what) == "above Vmax")
            EXPECT_GT(Vj, d.Vmax);
        else
            EXPECT_LT(Vj, d.Vmax);
    }
}

// AC at the operating point: the junction is G + jwC in the plain form and
// G + jwC/(1 + jw Tt) with Tt; with the series resistance Rs and 1 kOhm from
// the 1 V source, v(a) = Z / (1000 + Z), Z = Rs + 1 / Y.
TEST(TableDiodeNetlists, SmallSignalAdmittanceAgainstTheTable)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    std::string data = files.write("ac.raw", d);
    const double FA = 2, f = 1e9, w = 2 * M_PI * f, Rs = d.Rs / FA;
    for (const char *tt : {"", " Tt=1e-10"}) {
        SCOPED_TRACE(tt);
        std::string netlist = "Options:opt0 ASCII_Rawfile=yes OutputInternalNodes=yes\n"
                              "model dm ZV_Diode File=\"" + data + "\"" + tt + "\n"
                              "V_Source:v1 in 0 Vdc=5 Vac=1\nR:r1 in a R=1000\n"
                              "dm:d1 a 0 Area=" + number(FA * d.Aref) + "\nAC:ac1 Freq=1e9\n";
        NetlistRun run;
        run_netlist_text(netlist, "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const TextPlot *ac = &plots.back();
        const auto [I, Vj] = operating_point(d, FA, Rs);
        double G = FA * d.conductance(Vj), C = FA * (d.C0 + d.C1 * Vj);
        Cx charging(0, w * C);
        if (*tt)
            charging /= Cx(1, w * 1e-10);
        Cx Z = Rs + 1.0 / (G + charging);
        Cx expected = Z / (1000.0 + Z);
        Cx v = value_at(*ac, "a");
        EXPECT_NEAR(std::abs(v - expected), 0, 1e-5 * std::abs(expected)) << v << " vs " << expected;
    }
}

// Bad input: each refused with its text naming the model, the instance or
// the file; a shorted diode is dropped with a warning.
TEST(TableDiodeNetlists, BadInputIsRefusedWithItsMessage)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    std::string data = files.write("good.raw", DiodeData{});
    std::string bad = files.folder + "/bad.raw";
    {
        std::string text = table_rawfile_text({TablePlot{"cr[1]", {}, {"v", "a"}, {{0, 1}, {1, 2}}, false}});
        text.replace(text.find("1\t1\t2"), 5, "1\tx\t2");
        FILE *file = std::fopen(bad.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    const std::string head = "V_Source:v1 in 0 Vdc=5\nR:r1 in a R=1000\n";
    struct Case {
        std::string model, instance, message;
    } cases[] = {
        {"model dm ZV_Diode Rs=1", "dm:d1 a 0", "No file or library/library item is specified in `dm'."},
        {"model dm ZV_Diode Library=\"x.lib\"", "dm:d1 a 0", "No file or library/library item is specified in `dm'."},
        {"model dm ZV_Diode File=\"" + files.folder + "/none.raw\"", "dm:d1 a 0",
         "file `" + files.folder + "/none.raw' does not exist in `dm'."},
        {"model dm ZV_Diode File=\"" + bad + "\"", "dm:d1 a 0", "Could not read `all data' data in `" + bad +
                                                                    "' in model `dm'."},
        {"model dm ZV_Diode File=\"" + data + "\" Rs=0", "dm:d1 a 0", "Value of `Rs' should be nonzero."},
        // A text leaves the value held, and Rs holds 0 until given.
        {"model dm ZV_Diode File=\"" + data + "\" Rs=\"x\"", "dm:d1 a 0", "Value of `Rs' should be nonzero."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        NetlistRun run;
        run_netlist_text(c.model + "\n" + head + c.instance + "\nDC:dc1\n", "-N", run);
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
    // A text for Tt keeps its nonzero default, and Tnom is taken without a
    // word: the data hold one temperature.
    {
        NetlistRun run;
        run_netlist_text("model dm ZV_Diode File=\"" + data + "\" Tt=\"x\" Tnom=50\n" + head + "dm:d1 a 0\nDC:dc1\n",
                         "-N", run);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("Tt"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Tnom"), std::string::npos) << run.out;
    }
    // A model parameter that follows the frequency cannot be re-read per point.
    {
        NetlistRun run;
        run_netlist_text("model dm ZV_Diode File=\"" + data + "\" Rs=1+freq*1e-9\nV_Source:v1 in 0 Vdc=5 Vac=1\n"
                         "R:r1 in a R=1000\ndm:d1 a 0\nAC:ac1 Freq=1e9\n",
                         "-N", run);
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("model `dm'"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Improper frequency dependence in ZV_Diode parameters."), std::string::npos) << run.out;
    }
    // The reader's own message names the file of the bad row.
    {
        NetlistRun run;
        run_netlist_text("model dm ZV_Diode File=\"" + bad + "\"\n" + head + "dm:d1 a 0\nDC:dc1\n", "-N", run);
        EXPECT_NE(run.out.find(bad), std::string::npos) << run.out;
    }
    for (const char *options : {"", "Options:opt0 IgnoreShorts=yes\n"}) {
        NetlistRun run;
        run_netlist_text(std::string(options) + "model dm ZV_Diode File=\"" + data + "\"\n" + head +
                             "dm:d1 a a\nR:r2 a 0 R=1000\nDC:dc1\n",
                         "-N", run);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("ZV_Diode `d1' is shorted.") != std::string::npos, *options == '\0') << run.out;
    }
}

// The help lists the kind's terminals and both parameter tables.
TEST(TableDiodeNetlists, HelpListsTheKind)
{
    NetlistRun run;
    run_netlist_text("", "-h ZV_Diode", run);
    for (const char *row : {"ZV diode", "anode cathode", "Area  (m^2)", "Gd  (Siemens)", "Cd  (F)", "File ",
                            "Library ", "Item ", "Rs  (Ohms/m^2)", "Ls  (H)", "Tt  (s)", "Tnom  (C)"})
        EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
}

// A bias outside the table (here 5 V straight across the diode, beyond its
// last point at 1.2 V) extends it and warns once for the instance.
TEST(TableDiodeNetlists, ExtrapolationWarnsOncePerInstance)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    d.Vmax = 2; // the exponential law applies over the whole table
    std::string data = files.write("wide.raw", d);
    NetlistRun run;
    run_netlist_text("model dm ZV_Diode File=\"" + data + "\"\nV_Source:v1 a 0 Vdc=-1.5\ndm:d1 a 0\nDC:dc1\n", "-N",
                     run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string warning = "Extrapolation of DC data occurred while evaluating ZV_Diode:";
    size_t at = run.out.find(warning);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(warning, at + 1), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("d1.", at), std::string::npos) << run.out;
}

// Two diodes of one model straight across one source, so that the second
// takes the table's values the first evaluated. At -1 V + 5e-8 V the
// junction (its current of about -K2 = -1e-14 A drops nothing through Rs)
// lies inside the table's first point while the Newton loads' backward step
// 9.4e-8 V below it lies outside: the check evaluates the point alone and
// says nothing. At -1.5 V the point lies outside: one warning for each
// diode, the second's as well as the first's.
TEST(TableDiodeNetlists, ExtrapolationOfTheDifferenceStepAloneIsNotWarned)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    d.Vmax = 2;
    std::string data = files.write("edge.raw", d);
    for (const char *bias : {"-0.99999995", "-1.5"}) {
        SCOPED_TRACE(bias);
        NetlistRun run;
        run_netlist_text("model dm ZV_Diode File=\"" + data + "\"\nV_Source:v1 a 0 Vdc=" + bias +
                             "\ndm:d1 a 0\ndm:d2 a 0\nDC:dc1\n",
                         "-N", run);
        ASSERT_EQ(run.status, 0) << run.out;
        const bool outside = std::string(bias) == "-1.5";
        for (const char *instance : {"d1", "d2"}) {
            const std::string warning =
                std::string("Extrapolation of DC data occurred while evaluating ZV_Diode:\n            ") + instance;
            const size_t at = run.out.find(warning);
            EXPECT_EQ(at != std::string::npos, outside) << instance << "\n" << run.out;
            if (at != std::string::npos) {
                EXPECT_EQ(run.out.find(warning, at + 1), std::string::npos) << instance << "\n" << run.out;
            }
        }
    }
}

// The diode straight across -0.5 V with a tone of 0.8 V reaching below the
// table's -1 V: the check over the solved period warns once for the
// instance, naming HB; a tone of 0.3 V stays inside and nothing is said.
TEST(TableDiodeNetlists, HarmonicBalanceExtrapolationWarnsOncePerInstance)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    std::string data = files.write("period.raw", DiodeData{});
    const std::string warning = "Extrapolation of HB data occurred while evaluating ZV_Diode:\n            d1.\n";
    for (const char *tone : {"0.8", "0.3"}) {
        SCOPED_TRACE(tone);
        NetlistRun run;
        run_netlist_text("Options:opt0 GiveAllWarnings=yes\nmodel dm ZV_Diode File=\"" + data +
                             "\"\nV_Source:v1 a 0 Vdc=-0.5 V[1]=" + tone + "\ndm:d1 a 0\nHB:hb1 Freq=1e6 Order=5\n",
                         "-N", run);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("Extrapolation of DC data"), std::string::npos) << run.out;
        const size_t at = run.out.find(warning);
        if (std::string(tone) == "0.3") {
            EXPECT_EQ(at, std::string::npos) << run.out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(warning, at + 1), std::string::npos) << run.out;
    }
}

} // namespace

namespace {

// Noise at the anode of the diode fed through 1 kOhm (the source an AC
// short): the shot noise 2 q |I| between the internal node and the cathode
// and the series thermal noise 4 k T G_s between anode and internal node
// reach the anode through the nodal impedances of
//   [1/R + Gs, -Gs; -Gs, Gs + G + jwC],
// the shot current through Z(a, i), the series noise through Z(a, a) - Z(a, i).
TEST(TableDiodeNetlists, ShotAndSeriesThermalNoise)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    std::string data = files.write("noise.raw", d);
    const double FA = 2, Rs = d.Rs / FA, T = 290, w = 2 * M_PI * 1e3;
    NetlistRun run;
    run_netlist_text("Options:opt Temp=16.85 ASCII_Rawfile=yes\nmodel dm ZV_Diode File=\"" + data +
                         "\"\nV_Source:v1 in 0 Vdc=5\nR:r1 in a R=1000\ndm:d1 a 0 Area=" + number(FA * d.Aref) +
                         "\nAC:ac1 Freq=1e3 CalcNoise=yes NoiseNode=\"a\" SortNoise=2\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::string raw = run.file("out.raw");
    const auto [I, Vj] = operating_point(d, FA, Rs);
    Cx Yj = FA * d.conductance(Vj) + Cx(0, w * FA * (d.C0 + d.C1 * Vj));
    Cx y11 = 1e-3 + 1 / Rs, y12 = -1 / Rs, y22 = 1 / Rs + Yj, det = y11 * y22 - y12 * y12;
    Cx z_aa = y22 / det, z_ai = -y12 / det;
    double shot = 3.20435466e-19 * I, thermal = 5.522632e-23 * T / Rs;
    double id = std::abs(z_ai) * std::sqrt(shot), rd = std::abs(z_aa - z_ai) * std::sqrt(thermal);
    EXPECT_NEAR(contribution(raw, "d1.id"), id, 1e-5 * id) << raw;
    EXPECT_NEAR(contribution(raw, "d1.rd"), rd, 1e-5 * rd) << raw;
}

// A step from 0 to -1 V through 1 kOhm reverse-biases the diode, whose
// current stays below 1e-13 A: the junction voltage vj charges the table's
// constant capacitance C = F_A C0 through Rt = 1000 + Rs. With a transit
// time the charging current x lags, Tt dx/dt + x = C dvj/dt, while
// x = (Vin - vj) / Rt; so (C + Tt / Rt) dvj/dt = (Vin - vj) / Rt after the
// step, with tau = Rt C + Tt. Across the step x moves by C Vin / tau (the
// lag integrated over the jump), so vj jumps by Vin Tt / tau:
// vj = Vin (1 - (Rt C / tau) exp(-t / tau)) (the plain charge without Tt),
// and the anode sits Rs x above the junction.
TEST(TableDiodeNetlists, TransientStepChargesTheTableCapacitance)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    d.C1 = 0;
    std::string data = files.write("step.raw", d);
    const double FA = 2, Rs = d.Rs / FA, Rt = 1000 + Rs, C = FA * d.C0, Vin = -1;
    for (double Tt : {0.0, 2e-9}) {
        SCOPED_TRACE(Tt);
        const double tau = Rt * C + Tt;
        NetlistRun run;
        run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel dm ZV_Diode File=\"" + data + "\"" +
                             (Tt > 0 ? " Tt=" + number(Tt) : std::string()) +
                             "\nV_Source:v1 in 0 V_Tran=pulse(time, 0, -1, 0, 1e-12, 1e-12, 1, 2)\n"
                             "R:r1 in a R=1000\ndm:d1 a 0 Area=" + number(FA * d.Aref) +
                             "\nTran:t1 StopTime=10e-9 MaxTimeStep=1e-11\n",
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const TextPlot &plot = plots.back();
        int time = column_index(plot, "time"), a = column_index(plot, "a");
        ASSERT_GE(time, 0);
        ASSERT_GE(a, 0);
        int checked = 0;
        for (const auto &point : plot.points) {
            double t = point[(size_t)time].real();
            if (t < 1e-9)
                continue;
            double vj = Vin * (1 - Rt * C / tau * std::exp(-(t - 1e-12) / tau));
            EXPECT_NEAR(point[(size_t)a].real(), vj + Rs * (Vin - vj) / Rt, 2e-3) << t;
            ++checked;
        }
        EXPECT_GT(checked, 10);
    }
}

// A data set whose reference area is 0 cannot scale an instance's Area.
TEST(TableDiodeNetlists, ZeroReferenceAreaIsRefused)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    d.Aref = 0;
    std::string data = files.write("zero_area.raw", d);
    NetlistRun run;
    run_netlist_text("model dm ZV_Diode File=\"" + data + "\"\nV_Source:v1 in 0 Vdc=5\nR:r1 in a R=1000\n"
                         "dm:d1 a 0 Area=1e-10\nDC:dc1\n",
                     "-N", run);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("give a reference area of 0 for the Area of `d1'"), std::string::npos) << run.out;
}

} // namespace

namespace {

// DC sensitivities of the anode voltage to the series resistance and to
// the instance's Area against the central difference of the junction law
// solved in the test (the whole solution at p +- 1e-4 p): the card's Rs = 3
// Ohm (not area-scaled), and the one a model without it takes from its
// data (Rs_data = 2 Ohm, scaled: F_A / Rs_data with F_A = 2), which the
// Area then reaches too.
TEST(TableDiodeNetlists, DcSensitivitiesAgainstCentralDifferences)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    std::string data = files.write("sens.raw", d);
    const double Area = 2e-10;
    for (const bool card : {true, false}) {
        SCOPED_TRACE(card ? "card Rs" : "data Rs");
        const double R = card ? 3.0 : d.Rs;
        NetlistRun run;
        run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel dm ZV_Diode File=\"" + data + "\"" +
                             (card ? " Rs=3" : "") + "\nV_Source:v1 in 0 Vdc=5\nR:r1 in a R=1000\ndm:d1 a 0 Area=" +
                             number(Area) +
                             "\nva = v(a)\ndrs = deriv(\"v(a)\", \"dm.Rs\")\ndarea = deriv(\"v(a)\", \"d1.Area\")\n"
                             "DC:dc1 OutVar=\"va\" OutVar=\"drs\" OutVar=\"darea\"\n",
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        auto anode = [&](double resistance, double area) {
            const double FA = area / d.Aref, Rs = card ? resistance : resistance / FA;
            const JunctionPoint p = operating_point(d, FA, Rs);
            return p.Vj + Rs * p.I;
        };
        const double drs = (anode(R * (1 + 1e-4), Area) - anode(R * (1 - 1e-4), Area)) / (2e-4 * R);
        const double darea = (anode(R, Area * (1 + 1e-4)) - anode(R, Area * (1 - 1e-4))) / (2e-4 * Area);
        EXPECT_NEAR(value_at(plots[0], "va").real(), anode(R, Area), 1e-9);
        EXPECT_NEAR(value_at(plots[0], "drs").real(), drs, 1e-4 * std::abs(drs)) << run.out;
        EXPECT_NEAR(value_at(plots[0], "darea").real(), darea, 1e-4 * std::abs(darea)) << run.out;
    }
}

// AC sensitivities of the anode at 1 GHz (1 V through 1 kOhm; the data's
// Rs_data = 2 Ohm and Ls = 1 nH, the card's Tt with w Tt = 1 at 1 GHz,
// F_A = 2): the answer v = Z / (1000 + Z), Z = Rs_data / F_A + jwLs + 1 /
// (F_A (G + jwC / (1 + jw Tt))) at the operating point, differenced
// centrally in Area, the data's Rs and Ls and the card's Tt (Area and Rs
// moving the operating point as well). At 1 Hz, where the conductance's
// share of the Area's derivative is the largest, Area and Rs again.
TEST(TableDiodeNetlists, AcSensitivitiesAgainstCentralDifferences)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    d.Ls = 1e-9;
    std::string data = files.write("acsens.raw", d);
    const double Area = 2 * d.Aref, Tt = 1 / (2 * M_PI * 1e9);
    for (const double f : {1e9, 1.0}) {
        SCOPED_TRACE(f);
        const double w = 2 * M_PI * f;
        NetlistRun run;
        run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel dm ZV_Diode File=\"" + data + "\" Tt=" + number(Tt) +
                             "\nV_Source:v1 in 0 Vdc=5 Vac=1\nR:r1 in a R=1000\ndm:d1 a 0 Area=" + number(Area) +
                             "\nva = v(a)\ndarea = deriv(\"v(a)\", \"d1.Area\")\ndrs = deriv(\"v(a)\", \"dm.Rs\")\n"
                             "dls = deriv(\"v(a)\", \"dm.Ls\")\ndtt = deriv(\"v(a)\", \"dm.Tt\")\nAC:ac1 Freq=" +
                             number(f) +
                             " OutVar=\"va\" OutVar=\"darea\" OutVar=\"drs\" OutVar=\"dls\" "
                             "OutVar=\"dtt\"\n",
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        struct Values {
            double area, rs, ls, tt;
        };
        const Values at{Area, d.Rs, d.Ls, Tt};
        auto anode = [&](const Values &p) {
            const double FA = p.area / d.Aref, Rs = p.rs / FA;
            const double Vj = operating_point(d, FA, Rs).Vj;
            const Cx Y = FA * (d.conductance(Vj) + Cx(0, w * (d.C0 + d.C1 * Vj)) / Cx(1, w * p.tt));
            const Cx Z = Rs + Cx(0, w * p.ls) + 1.0 / Y;
            return Z / (1000.0 + Z);
        };
        auto central = [&](double Values::*field) {
            Values up = at, down = at;
            up.*field *= 1 + 1e-4;
            down.*field *= 1 - 1e-4;
            return (anode(up) - anode(down)) / (2e-4 * at.*field);
        };
        // The table's conductance is a backward difference over 9.4e-8 V
        // (1.4e-6 of itself here).
        EXPECT_NEAR(std::abs(value_at(plots.back(), "va") - anode(at)), 0, 1e-5 * std::abs(anode(at)));
        // The Area's direct part and its part through the operating point
        // cancel (the conductance's two parts to 1/144 of either), which
        // magnifies the 1e-6 errors of the table's backward differences and
        // of the operating point's central difference: the sum is within
        // 1.3e-5 of the difference at 1 GHz and 2.5e-5 at 1 Hz.
        const struct {
            const char *name;
            double Values::*field;
            double tolerance;
            bool at_1Hz;
        } cases[] = {{"darea", &Values::area, 4e-5, true},
                     {"drs", &Values::rs, 1e-4, true},
                     {"dls", &Values::ls, 1e-4, false},
                     {"dtt", &Values::tt, 1e-4, false}};
        for (const auto &c : cases) {
            if (f < 1e3 && !c.at_1Hz)
                continue;
            const Cx expected = central(c.field), got = value_at(plots.back(), c.name);
            EXPECT_NEAR(std::abs(got - expected), 0, c.tolerance * std::abs(expected))
                << c.name << ": " << got << " vs " << expected;
        }
    }
}

} // namespace

namespace {

// A 0.1 mV tone at 1 GHz on the 5 V supply: harmonic balance's fundamental
// at the anode is the AC answer v = A Z / (1000 + Z), Z = Rs + 1/(G + jwC)
// at the operating point, to the small tone's third-order remainder; the DC
// term is the operating point. With a transit time Tt (w Tt = 1) the
// charging current lags as in AC: Z = Rs + 1/(G + jwC/(1 + jw Tt)).
TEST(TableDiodeNetlists, SmallHarmonicBalanceToneEqualsAc)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    std::string data = files.write("hb.raw", d);
    const double FA = 2, Rs = d.Rs / FA, A = 1e-4, w = 2 * M_PI * 1e9;
    for (const double Tt : {0.0, 1 / w}) {
        SCOPED_TRACE(Tt);
        NetlistRun run;
        run_netlist_text("model dm ZV_Diode File=\"" + data + "\"" + (Tt > 0 ? " Tt=" + number(Tt) : "") +
                             "\nV_Source:v1 in 0 Vdc=5 V[1]=" + number(A) + "\nR:r1 in a R=1000\ndm:d1 a 0 Area=" +
                             number(FA * d.Aref) + "\nHB:hb1 Freq=1e9 Order=3\n",
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<std::string> names;
        auto points = complex_points(run.file("out.raw"), &names);
        ASSERT_GE(points.size(), 2u) << run.out;
        size_t a = std::find(names.begin(), names.end(), "a") - names.begin();
        ASSERT_LT(a, names.size());
        const auto [I, Vj] = operating_point(d, FA, Rs);
        Cx Z = Rs + 1.0 / (FA * d.conductance(Vj) + Cx(0, w * FA * (d.C0 + d.C1 * Vj)) / Cx(1, w * Tt));
        Cx expected = A * Z / (1000.0 + Z);
        EXPECT_NEAR(points[0][a].real(), Vj + Rs * I, 1e-7);
        EXPECT_NEAR(std::abs(points[1][a] - expected), 0, 1e-4 * std::abs(expected))
            << points[1][a] << " vs " << expected;
    }
}

// Three copies of the diode behind 1 kOhm pumped by 2 V at 1 GHz around
// 5 V, with a transit time (w Tt = 1): stage a carries a small-signal tone
// of 1 V at 1 Hz, stages p and m the bias raised and lowered by 1 mV. The
// sidebands of stage a (the lag weighed at each sideband) are the central
// difference of the pumped solutions.
TEST(TableDiodeNetlists, SmallSignalMixerWithTransitTime)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    std::string data = files.write("mixer.raw", d);
    std::string text = "Options:opt0 ASCII_Rawfile=yes\nmodel dm ZV_Diode File=\"" + data + "\" Tt=" +
                       number(1 / (2 * M_PI * 1e9)) + "\n";
    for (const auto &[letter, bias] : {std::pair<char, const char *>{'a', "5 V_USB[0]=1"}, {'p', "5.001"}, {'m', "4.999"}}) {
        const std::string l(1, letter);
        text += "V_Source:vs" + l + " in" + l + " 0 V[1]=2 Vdc=" + bias + "\nR:r" + l + " in" + l + " d" + l +
                " R=1000\ndm:D" + l + " d" + l + " 0\n";
    }
    text += "HB:hb1 Freq=1e9 Order=8 SS_Freq=1\n";
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    expect_mixer_plots_are_central_difference(text_plots(run.file("out.raw")), run.out, {"da", "vsa.i"}, 1e-3, 1e-4);
}

} // namespace

namespace {

// The readable outputs Gd and Cd answer the operating point's small-signal
// conductance and capacitance of the table.
TEST(TableDiodeNetlists, ReadableOutputsAnswerTheOperatingPoint)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    DiodeData d;
    std::string data = files.write("outputs.raw", d);
    const double FA = 2, Rs = d.Rs / FA;
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel dm ZV_Diode File=\"" + data +
                         "\"\nV_Source:v1 in 0 Vdc=5\nR:r1 in a R=1000\ndm:d1 a 0 Area=" + number(FA * d.Aref) +
                         "\nDC:dc1 OutVar=\"d1.Gd\" OutVar=\"d1.Cd\"\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const double Vj = operating_point(d, FA, Rs).Vj;
    const double G = FA * d.conductance(Vj), C = FA * (d.C0 + d.C1 * Vj);
    EXPECT_NEAR(value_at(plots[0], "d1.Gd").real(), G, 1e-5 * G);
    EXPECT_NEAR(value_at(plots[0], "d1.Cd").real(), C, 1e-6 * C);
}

// The junction's rows are marked nonlinear: under the analysis's own update
// limiting the DC solve of a diode fed from a current source beside 1 kOhm
// compresses its steps (limiting_marks.h); the outer node before the series
// resistance stays unmarked.
TEST(TableDiodeNetlists, JunctionRowsAreMarkedNonlinear)
{
    DiodeFolder files;
    ASSERT_FALSE(files.folder.empty());
    const std::string data = files.write("marks.raw", DiodeData{});
    expect_marks_steer_the_limiting("model dm ZV_Diode File=\"" + data +
                                        "\"\nI_Source:i1 0 a Idc=5e-3\nR:r1 a 0 R=1k\ndm:d1 a 0\n"
                                        "DC:dc1 MaxDeltaV=0.5 LimitingMode=MODE StatusLevel=4\n",
                                    false, "ZV_Diode");
}

} // namespace
