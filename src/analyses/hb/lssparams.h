// Large-signal S-parameters of a harmonic-balance analysis (CalcS_Params):
// each port in turn is driven at its harmonic while the others are
// terminated, the solution is followed over the analysis's sweep by
// continuation, and the port voltages at each port's harmonic give the
// S-matrix and the drive power of every sweep point.
#pragma once
#include <complex>
#include <vector>

#include "analyses/hb/hb.h"
#include "output/output.h"
#include "utils/arrays.h"

// What the harmonic-balance run lends the analysis: the solve of one sweep
// point of a drive, the plot the results go to and the swept variable.
struct LargeSignalSweep {
    void *context = nullptr;
    int points = 1; // sweep points, at least 1
    // Solves point p: p = 0 afresh from the initial guess, later ones by
    // continuation from the previous point. 1 solved, 0 not (reported),
    // 2 the path left the allowed range.
    int (*solve)(void *context, int point) = nullptr;
    // Gives the plot the sweep value of point p.
    void (*set_output_point)(void *context, int point) = nullptr;
    const double *values = nullptr; // the sweep values (null when unswept)
    const ceh_id *variable = nullptr; // the swept variable (null when unswept)
    const char *variable_name = "";
    out_sweep *sweep = nullptr; // the plot of the results
    // P2D: starts a drive whose points are these input powers (dBm), the
    // values of `power_variable` (_p2dInputPower) along which it continues.
    void (*start_power_sweep)(void *context, const std::vector<double> &powers) = nullptr;
    const ceh_id *power_variable = nullptr;
};

struct P2dPowerPoint;

// The S-matrix and powers of the ports of one sweep point, from the port
// voltages V[i][j] at port j's harmonic while port i is driven, the drives
// D[i] (Norton currents at the driven port's harmonic, two-sided) and the
// reference impedances Z[j]. S[i][j] is the wave at port j over the wave
// driven into port i (S_ji, stored with the driven port first); Pw[i] is the
// available power of drive i in dBm (-1e300 for no drive).
void ProcessLSSP_Data(int ports, const std::vector<std::vector<std::complex<double>>> &V,
                      const std::vector<std::complex<double>> &D, const std::vector<std::complex<double>> &Z,
                      std::vector<std::vector<std::complex<double>>> *S, std::vector<double> *Pw);

// Cubic interpolation through ascending xs (slopes from the neighbours, used
// without the interval factor), linear extrapolation outside.
double P2dInterpolate(double x, int n, const double *xs, const double *ys);

// The whole analysis at the harmonic-balance run's sweep; true on success
// (a failure has been reported). Every port is back in its own mode after.
bool PerformLargeSignalSParamAnalysis(SpectralAnalysis *hb, const LargeSignalSweep &sweep);

// One frequency of a P2D file: port 1 driven over `powers` (dBm into a
// matched load), then port 2 at the power each point delivered to it; per
// point the four S-parameters and the two drive powers. True on success.
bool FindP2dSparams(SpectralAnalysis *hb, const LargeSignalSweep &sweep, const std::vector<double> &powers,
                    std::vector<P2dPowerPoint> *points);
