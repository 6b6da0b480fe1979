// The P2D file: small-signal S-parameters, power-dependent S-parameters and
// noise parameters of a two-port over a frequency plan and an input-power
// plan, as text. Every number is written by P2dPutReal: "%-13.5e " when
// |x| < 0.1 (zero included) or |x| >= 10000, else "%-10g ", so each ends with
// a blank; frequencies are in MHz.
#pragma once
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "analyses/hb/lssparams.h"

// The linear data of one frequency of the plan.
struct P2dLinearEntry {
    double frequency = 0.0; // Hz
    std::complex<double> S11, S12, S21, S22;
    std::complex<double> Z1, Z2; // port reference impedances
    double Rn = 0.0, NFmin = 0.0;
    std::complex<double> Sopt;
};

// One power point of one frequency: the drive powers (dBm) of port 1 in the
// forward drive and of port 2 in the reverse drive, and the S-parameters.
struct P2dPowerPoint {
    double P1 = 0.0, P2 = 0.0;
    std::complex<double> S11, S21, S12, S22;
};

// The open file and where the writing stands. Every writer does nothing
// without a file; a failed write is remembered and reported when the file
// closes.
struct P2dFile {
    FILE *file = nullptr;
    std::string name; // as created, in the current directory
    double frequency = 0.0;
    bool first = false, last = false;
    bool failed = false;
};

void P2dPutReal(P2dFile &f, double x);
void P2dPutComplex(P2dFile &f, std::complex<double> z);

// The file name of `given`: ".p2d" appended unless it ends so, and only the
// part after the last '/' (the file goes to the current directory).
std::string p2d_file_name(const std::string &given);
// Creates the file; a name that cannot be created is reported at level 5
// and the run goes on without a file. An empty name gives no file.
void P2dOpenP2dFile(P2dFile &f, const std::string &given);
// The small-signal block (BEGIN ACDATA, its header and one line per
// frequency).
void WriteP2dLinearSparamsToP2dFile(P2dFile &f, const std::vector<P2dLinearEntry> &linear);
// The power-dependent block of the frequency in f (its heading on the first
// frequency, END ACDATA after the last).
void WriteP2dNonlinearSparams(P2dFile &f, const std::vector<P2dPowerPoint> &points);
// The noise block (BEGIN NDATA ... END NDATA).
void WriteP2dLinearNoiseData(P2dFile &f, const std::vector<P2dLinearEntry> &linear);
// Closes the file; false (reported at level 5) when a write or the close
// failed.
bool CloseP2dFile(P2dFile &f);

// The S-parameters and two-port noise parameters of the circuit at each of
// `frequencies` (Hz), by a small-signal S-parameter analysis with noise at
// the analysis's TempForNoise. False after a reported failure.
bool GetLinearSParams(const SpectralAnalysis *hb, const std::vector<double> &frequencies,
                      std::vector<P2dLinearEntry> *linear);

// What the harmonic-balance run lends the P2D analysis: the change of its
// first fundamental (0, or an error level after a report) and the drives.
struct P2dRun {
    const char *name = "", *title = ""; // the analysis instance's title and the run's text
    void *context = nullptr;
    int (*set_frequency)(void *context, double hz) = nullptr;
    LargeSignalSweep sweep;
};

// The linear data as an S-parameter plot over freq: S, the port reference
// impedances, Sopt, Rn and NFmin. False after a reported failure.
bool WriteP2dLinearDataToRawfile(const std::vector<P2dLinearEntry> &linear, const char *name, const char *title);

// The P2D file of the analysis: the small-signal block from `linear`, the
// power-dependent block of each frequency of LSSP_FreqPlan over
// LSSP_PowerPlan, then the noise block; the first fundamental gets its value
// back at the end. True on success.
bool DoP2dStuff(SpectralAnalysis *hb, const P2dRun &run, const std::vector<P2dLinearEntry> &linear);
