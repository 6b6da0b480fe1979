// The P2D file writer.
#include "analyses/hb/p2d.h"

#include <cmath>
#include <cstring>

#include "admin/reinit.h"
#include "analyses/ac/ac.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308343;

// A failed write only sets the flag here, so writers carry on and CloseP2dFile reports once. A
// null file makes the call a no-op.
void put_text(P2dFile &f, const char *text)
{
    if (f.file && std::fputs(text, f.file) < 0)
        f.failed = true;
}

// A value that is not a number is still written (the file keeps its
// layout), with a warning naming it and its frequency.
void warn_if_not_finite(const char *quantity, std::complex<double> value, double frequency)
{
    // Both parts must be finite, so a NaN or infinity in either one triggers the warning. Real
    // quantities such as NFmin convert to a complex value with a zero imaginary part and pass
    // through the same test.
    if (std::isfinite(value.real()) && std::isfinite(value.imag()))
        return;
    char text[64];
    ExtractUnits(text, frequency, "Hz", -1);
    PrintErrorMessages(3, nullptr, "    P2D file: %s is not finite at %s.\n", quantity, text);
}

// The reference resistance of port 1 at the first frequency; the noise
// block divides by it, so 0 is replaced by 1 there.
double reference_resistance(const std::vector<P2dLinearEntry> &linear)
{
    return linear.empty() ? 0.0 : linear[0].Z1.real();
}

// One point of the open plot; false after a reported failure.
bool write_point(void *const *slots)
{
    // The return value is an error level: up to 3 the point counts as written and the sweep goes
    // on, above 3 it is reported and the caller stops its loop.
    int written = out_write_solution_vector(slots, nullptr);
    if (written > 3)
        PrintErrorMessages(written, nullptr, nullptr);
    return written <= 3;
}

} // namespace

void P2dPutReal(P2dFile &f, double x)
{
    if (!f.file)
        return;
    // The magnitude picks the format, so the sign has no effect on the layout: -0.05 is written as
    // -5.00000e-02 and -250 as -250. A NaN fails both comparisons and takes the %g form, while an
    // infinity takes the exponent form.
    double size = std::fabs(x);
    int written = size < 0.1 || size >= 10000 ? std::fprintf(f.file, "%-13.5e ", x)
                                              : std::fprintf(f.file, "%-10g ", x);
    if (written < 0)
        f.failed = true;
}

// The real part goes first, matching the x and y column pairs named in the block headings.
void P2dPutComplex(P2dFile &f, std::complex<double> z)
{
    P2dPutReal(f, z.real());
    P2dPutReal(f, z.imag());
}

std::string p2d_file_name(const std::string &given)
{
    std::string name = given;
    // The length test must come first: for a shorter name the unsigned subtraction would wrap and
    // compare would throw. The match is case-sensitive, so "amp.P2D" becomes "amp.P2D.p2d".
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".p2d") != 0)
        name += ".p2d";
    // The suffix is added before the directory is cut off, so "out/amp" becomes "out/amp.p2d" and
    // then "amp.p2d".
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

void P2dOpenP2dFile(P2dFile &f, const std::string &given)
{
    // Resetting the whole state drops an earlier name, position and failure flag. It does not
    // close a file, so f must not hold an open one on entry.
    f = P2dFile{};
    if (given.empty())
        return;
    f.name = p2d_file_name(given);
    f.file = std::fopen(f.name.c_str(), "w");
    if (!f.file) {
        // The message shows the path as the user gave it, directory included, with the suffix
        // added when it is not there.
        std::string full = given.size() >= 4 && given.compare(given.size() - 4, 4, ".p2d") == 0 ? given
                                                                                                : given + ".p2d";
        PrintErrorMessages(5, nullptr, "    Cannot create the P2D file named `%s'.", full.c_str());
    }
}

// The ACDATA block is left open on purpose: the power-dependent blocks follow inside it, and
// WriteP2dNonlinearSparams writes the END line. This writer therefore has to run before the first
// of those.
void WriteP2dLinearSparamsToP2dFile(P2dFile &f, const std::vector<P2dLinearEntry> &linear)
{
    if (!f.file)
        return;
    char line[128];
    put_text(f, "BEGIN ACDATA\n");
    std::snprintf(line, sizeof line, "# AC( MHZ  S  RI  R %g     FC 1 0 )\n", reference_resistance(linear));
    put_text(f, line);
    put_text(f, "! small signal s-parameter\n");
    put_text(f, "% F n11x n11y n21x n21y n12x n12y n22x n22y\n");
    for (const P2dLinearEntry &e : linear) {
        // The order is S11, S21, S12, S22, as in the column heading just written, and not the
        // order in which the entry declares its members. Changing one without the other would
        // mislabel the columns.
        const std::pair<const char *, std::complex<double>> values[] = {
            {"S11", e.S11}, {"S21", e.S21}, {"S12", e.S12}, {"S22", e.S22}};
        // Hz to MHz: 2.4e9 is written as 2400, and 5e4 becomes 0.05, which takes the exponent
        // form.
        P2dPutReal(f, e.frequency / 1e6);
        for (const auto &[quantity, value] : values) {
            warn_if_not_finite(quantity, value, e.frequency);
            P2dPutComplex(f, value);
        }
        put_text(f, "\n");
    }
}

void WriteP2dNonlinearSparams(P2dFile &f, const std::vector<P2dPowerPoint> &points)
{
    if (!f.file)
        return;
    // The caller sets first, last and frequency before each call. With a single frequency both
    // flags are true, so one call writes the heading as well as the END line.
    if (f.first)
        put_text(f, "! power dependent s-parameter\n");
    put_text(f, "% F\n");
    P2dPutReal(f, f.frequency / 1e6);
    put_text(f, "\n% P1 P2 n11x n11y n21x n21y n12x n12y n22x n22y\n");
    for (const P2dPowerPoint &p : points) {
        const std::pair<const char *, std::complex<double>> values[] = {
            {"large-signal S11", p.S11}, {"large-signal S21", p.S21}, {"large-signal S12", p.S12},
            {"large-signal S22", p.S22}};
        // The frequency stands once above the table, so each row begins with the two drive powers
        // instead.
        P2dPutReal(f, p.P1);
        P2dPutReal(f, p.P2);
        for (const auto &[quantity, value] : values) {
            warn_if_not_finite(quantity, value, f.frequency);
            P2dPutComplex(f, value);
        }
        put_text(f, "\n");
    }
    if (f.last)
        put_text(f, "END   ACDATA\n");
}

void WriteP2dLinearNoiseData(P2dFile &f, const std::vector<P2dLinearEntry> &linear)
{
    if (!f.file)
        return;
    // The same R goes into the header and divides Rn below, so a reader can recover the resistance
    // from the pair. With R = 50, an Rn of 25 ohms is written as 0.5.
    double R = reference_resistance(linear);
    if (R == 0.0)
        R = 1.0;
    char line[128];
    put_text(f, "BEGIN NDATA\n");
    std::snprintf(line, sizeof line, "# AC( MHZ  S  MA  R %g    )\n", R);
    put_text(f, line);
    put_text(f, "! noise parameters\n");
    put_text(f, "% F NFMIN N11X N11Y RN\n");
    for (const P2dLinearEntry &e : linear) {
        warn_if_not_finite("NFmin", e.NFmin, e.frequency);
        warn_if_not_finite("Sopt", e.Sopt, e.frequency);
        warn_if_not_finite("Rn", e.Rn, e.frequency);
        // The zero test also catches negative zeros, for which atan2 could return plus or minus pi
        // and give an angle of 180 degrees for a vanishing Sopt. Otherwise Sopt = 0.5i gives
        // magnitude 0.5 and angle 90.
        double angle = e.Sopt.real() == 0.0 && e.Sopt.imag() == 0.0
                           ? 0.0
                           : std::atan2(e.Sopt.imag(), e.Sopt.real()) * kDegreesPerRadian;
        P2dPutReal(f, e.frequency / 1e6);
        P2dPutReal(f, e.NFmin);
        P2dPutReal(f, std::abs(e.Sopt));
        P2dPutReal(f, angle);
        P2dPutReal(f, e.Rn / R);
        put_text(f, "\n");
    }
    put_text(f, "END   NDATA\n");
}

bool CloseP2dFile(P2dFile &f)
{
    // Having no file counts as success, so a run without a file name, or one whose file could not
    // be created, does not fail here.
    if (!f.file)
        return true;
    // Buffered text may reach the disk only at fclose, so its result counts as much as the earlier
    // writes. The pointer is cleared next because the stream is gone even when closing fails.
    bool closed = std::fclose(f.file) == 0;
    f.file = nullptr;
    if (f.failed || !closed) {
        PrintErrorMessages(5, nullptr, "    Cannot write the P2D file named `%s'.", f.name.c_str());
        return false;
    }
    return true;
}

// The setup runs once, then each frequency is solved in the given order and copied into its own
// entry, because the analysis data is reused for the next point.
bool GetLinearSParams(const SpectralAnalysis *hb, const std::vector<double> &frequencies,
                      std::vector<P2dLinearEntry> *linear)
{
    AcAnalysisData ac;
    ac.name = "_LinearSparams";
    ac.is_ac = 0;
    ac.CalcS = 1;
    ac.CalcNoise = 1;
    ac.TempForNoise = hb->TempForNoise;
    if (acPrepareAnalysis(&ac) != 0 || CreateLinearNoiseArrays(&ac, 0) != 0)
        return false;
    ReinitializeDevices(0x8360);
    // ReinitializeDevices is checked through the circuit's error level rather than through a
    // return value.
    if (gCircuit->ErrorLevel > 3)
        return false;
    // The old contents survive a failed setup, but a failure at a later frequency leaves the
    // entries solved so far. Callers should use the list only after true.
    linear->clear();
    for (double f : frequencies) {
        SimCheck();
        if (acSolvePoint(&ac, f) > 3)
            return false;
        P2dLinearEntry e;
        e.frequency = f;
        // Drive-major: entry d * 2 + k is the response at port k to port d.
        e.S11 = ac.S[0];
        e.S21 = ac.S[1];
        e.S12 = ac.S[2];
        e.S22 = ac.S[3];
        e.Z1 = ac.zref[0];
        e.Z2 = ac.zref[1];
        e.Rn = ac.Rn;
        e.NFmin = ac.NFmin;
        e.Sopt = ac.Sopt;
        linear->push_back(e);
    }
    return true;
}

bool WriteP2dLinearDataToRawfile(const std::vector<P2dLinearEntry> &linear, const char *name, const char *title)
{
    // The header below reads the first and last entries, so an empty list must leave before that;
    // nothing is opened and the result is success.
    if (linear.empty())
        return true;
    const CircuitVariableServices *services = circuit_variable_services();
    const ceh_id *freq = services && services->builtin ? services->builtin("freq") : nullptr;
    char first[64], last[64];
    ExtractUnits(first, linear.front().frequency, "Hz", -1);
    ExtractUnits(last, linear.back().frequency, "Hz", -1);
    const char *design = gCircuit && gCircuit->InputFileName ? gCircuit->InputFileName : "";
    std::string header = std::string("SP ") + name + " <" + design + "> " + title + " freq=(" + first + "->" + last + ")";
    out_sweep *sweep = out_open_sweep_named(name, header.c_str(), "freq", freq, 1);
    if (!sweep)
        return false;
    const OutputPort ports[] = {{1, 1}, {2, 1}};
    SetOutputPorts(ports, 2);
    DefineSParameterNamesToOutput(1);
    DefineZ0_ToOutput(1);
    const char *sopt[] = {"Sopt"}, *rn[] = {"Rn"}, *nfmin[] = {"NFmin"};
    const int position[] = {0};
    // The numbers 29, 30 and 31 are also the indices of the slots filled for each point below, so
    // the two places must change together.
    out_define_solution(29, 0, 1, kOutComplex | 0x8, sopt, position, 0, 1, 0, nullptr);
    out_define_solution(30, 0, 1, kOutReal | 0x8, rn, position, 0, 1, 0, nullptr);
    out_define_solution(31, 0, 1, kOutReal | 0x8, nfmin, position, 0, 1, 0, nullptr);
    bool ok = true;
    for (const P2dLinearEntry &e : linear) {
        ip_pvalue value{};
        value.type = SYM_REAL;
        value.value.r = e.frequency;
        out_set_sweep_value(sweep, &value);
        // Column-major: the response at port k to a drive at port d at 2 d + k.
        ComplexPair s[] = {{e.S11.real(), e.S11.imag()}, {e.S21.real(), e.S21.imag()},
                           {e.S12.real(), e.S12.imag()}, {e.S22.real(), e.S22.imag()}};
        ComplexPair z[] = {{e.Z1.real(), e.Z1.imag()}, {e.Z2.real(), e.Z2.imag()}};
        ComplexPair opt{e.Sopt.real(), e.Sopt.imag()};
        double Rn = e.Rn, NFmin = e.NFmin;
        // Slots not filled stay null. The filled ones point to locals of this loop pass, so they
        // have to be written before the pass ends.
        void *slots[kSolutionSlotCount] = {};
        slots[2] = s;
        slots[24] = z;
        slots[29] = &opt;
        slots[30] = &Rn;
        slots[31] = &NFmin;
        // The assignment keeps the outcome for the return value, and break rather than return lets
        // the sweep be closed after a failure too.
        if (!(ok = write_point(slots)))
            break;
    }
    out_close_sweep(sweep, nullptr);
    return ok;
}

namespace {

// The power-dependent S-parameters of one frequency as a plot over the
// input power, with the drive powers of both ports.
bool write_power_points(const std::vector<P2dPowerPoint> &points, const P2dRun &run, double frequency)
{
    char hz[64];
    ExtractUnits(hz, frequency, "Hz", -1);
    const char *design = gCircuit && gCircuit->InputFileName ? gCircuit->InputFileName : "";
    std::string header = std::string("HB ") + run.name + " <" + design + "> " + run.title + " freq=" + hz;
    out_sweep *sweep = out_open_sweep_named(run.name, header.c_str(), "_p2dInputPower", run.sweep.power_variable, 1);
    if (!sweep)
        return false;
    const OutputPort ports[] = {{1, 1}, {2, 1}};
    SetOutputPorts(ports, 2);
    DefineSParameterNamesToOutput(1);
    DefineLSSP_PortPowerToOutput(1);
    bool ok = true;
    for (const P2dPowerPoint &p : points) {
        ip_pvalue value{};
        value.type = SYM_REAL;
        // P1 is the sweep value of the plot; P2 reaches the output only through the powers array
        // in slot 41.
        value.value.r = p.P1;
        out_set_sweep_value(sweep, &value);
        ComplexPair S[] = {{p.S11.real(), p.S11.imag()}, {p.S21.real(), p.S21.imag()},
                           {p.S12.real(), p.S12.imag()}, {p.S22.real(), p.S22.imag()}};
        double powers[] = {p.P1, p.P2};
        void *slots[kSolutionSlotCount] = {};
        slots[2] = S;
        slots[41] = powers;
        if (!(ok = write_point(slots)))
            break;
    }
    out_close_sweep(sweep, nullptr);
    return ok;
}

} // namespace

bool DoP2dStuff(SpectralAnalysis *hb, const P2dRun &run, const std::vector<P2dLinearEntry> &linear)
{
    // Omega is an angular frequency, so dividing by 2 pi gives Hz. It must be read before the
    // loop, where set_frequency changes the fundamental.
    const double kept = hb->Funds[0].Omega / 6.283185307179586;
    // A P2D file drives both ports at the one fundamental; a port frequency
    // given anyway is said to be of no use, and the run goes on.
    if (!hb->PortFreqList.empty())
        PrintErrorMessages(5, nullptr, "    Simulation `%s' has LSSP_FreqAtPort specified for a P2D analysis.",
                           hb->Name.c_str());
    P2dFile file;
    P2dOpenP2dFile(file, hb->P2D_FileName);
    WriteP2dLinearSparamsToP2dFile(file, linear);
    const std::vector<double> &frequencies = hb->LSSP_FreqPoints;
    bool ok = true;
    for (size_t i = 0; i < frequencies.size() && ok; ++i) {
        if (hb->StatusLevel > 1)
            status_printf("\nFrequency = %g\n", frequencies[i]);
        // The frequency has to be set before FindP2dSparams, which works on the same analysis.
        if (run.set_frequency(run.context, frequencies[i]) != 0) {
            ok = false;
            break;
        }
        file.frequency = frequencies[i];
        file.first = i == 0;
        file.last = i + 1 == frequencies.size();
        std::vector<P2dPowerPoint> points;
        ok = FindP2dSparams(hb, run.sweep, hb->LSSP_PowerPoints, &points);
        if (ok) {
            WriteP2dNonlinearSparams(file, points);
            ok = write_power_points(points, run, frequencies[i]);
        }
    }
    // The noise block and the linear plot come only after every frequency has succeeded, when the
    // ACDATA block has had its last table.
    if (ok) {
        WriteP2dLinearNoiseData(file, linear);
        ok = WriteP2dLinearDataToRawfile(linear, run.name, run.title);
    }
    // The analysis keeps the frequency it was given, whatever happened.
    if (run.set_frequency(run.context, kept) != 0)
        PrintErrorMessages(5, nullptr, "    Cannot modify `Freq' parameter of harmonic balance analysis `%s'.\n",
                           hb->Name.c_str());
    // CloseP2dFile stands first so that the short-circuit cannot skip it when ok is false. A
    // failed restore of the frequency is reported but does not change the result.
    return CloseP2dFile(file) && ok;
}
