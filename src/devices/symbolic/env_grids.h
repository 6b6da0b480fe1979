// The normalised frequency grids envelope fits sample a device on around each
// carrier, and the structural tests of the sampled data (reciprocity, the
// symmetry of a coupled-line layout, passivity, a two-port that is one
// series element). A point x stands for the frequency f_c + B x.
#pragma once

#include <complex>
#include <vector>

using EnvSample = std::complex<double>;

// Fills x[0 .. count-1] (count odd): 0 at the centre, +-9.4e-8 beside it,
// then steps of 0.34375 / ((count - 3) / 2) doubled past 0.0625 and again
// past 0.25, so the grid is densest near the carrier.
void CreateFreqFitGrid(double *x, int count);
// The 7 points of the line fits for time scale T (1 / (2 pi B)) at a harmonic.
void CreateTLFreqGrid(double T, int harmonic, double x[7]);

// A device's samples: one vector per matrix entry (row-major, ports x ports)
// over the grid points, and with scattering data one reference-impedance
// vector per port. With only the upper triangle stored, entry (i, j), i > j,
// reads (j, i).
struct EnvDeviceSamples {
    int ports = 0;
    int points = 0;
    bool upper_triangle = false;
    bool scattering = false;
    std::vector<std::vector<EnvSample>> entries;   // ports * ports
    std::vector<std::vector<EnvSample>> reference; // ports, scattering data only
    const std::vector<EnvSample> &at(int i, int j) const
    {
        if (upper_triangle && i > j)
            return entries[(size_t)(j * ports + i)];
        return entries[(size_t)(i * ports + j)];
    }
};

// The properties found so far; each test keeps a property lost at one
// carrier lost for the device.
struct EnvDeviceProperties {
    int reciprocal = 1, symmetrical = 1, passive = 1, really_one_port = 1;
};

int AreComplexVectorsEqual(const EnvSample *u, const EnvSample *v, int count, int harmonic);
int IsDeviceReciprocal(const EnvDeviceProperties &flags, const EnvDeviceSamples &data, int harmonic);
int IsDeviceSymmetrical(const EnvDeviceProperties &flags, const EnvDeviceSamples &data, int harmonic);
int IsDevicePassive(const EnvDeviceProperties &flags, const EnvDeviceSamples &data);
int IsDeviceReallyOnePort(const EnvDeviceProperties &flags, const EnvDeviceSamples &data);
// The four tests in order, each reading the flags the ones before stored.
void ExtractDeviceProperties(EnvDeviceProperties *flags, const EnvDeviceSamples &data, int harmonic);
