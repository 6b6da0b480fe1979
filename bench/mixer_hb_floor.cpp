// The floor of the system mixer's harmonic-balance load: per instance and
// Newton iteration the transforms and pointwise products the load cannot do
// without, on FFTW at the run's own size. Three waves go to time (the RF and
// LO waves and the LO power), two products come back (the conversion and the
// LO drive), and each of the seven conversion blocks is one transform of its
// derivative waveform; per sample the cubic and its slope, the
// normalisation and the products of the residuals and the block waveforms.
//
//   bench_mixer_hb_floor SAMPLES INSTANCES ITERATIONS [FREQUENCIES]
//
// prints "floor_seconds_per_iteration X". With FREQUENCIES it also prints
// "dense_seconds_per_iteration X": the writing alone of the seven dense
// conversion blocks per instance the loads must fill (FREQUENCIES^2 entries
// of four doubles each, every entry one spectrum value times a real column
// weight), a bound under any load that fills dense blocks.
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s SAMPLES INSTANCES ITERATIONS [FREQUENCIES]\n", argv[0]);
        return 2;
    }
    const int n = std::atoi(argv[1]), instances = std::atoi(argv[2]), iterations = std::atoi(argv[3]);
    if (n < 4 || instances < 1 || iterations < 1)
        return 2;
    const int bins = n / 2 + 1;
    std::vector<double> a1(n), a3(n), p(n), c(n), d(n), blocks[7];
    for (auto &b : blocks)
        b.assign((size_t)n, 0.0);
    std::vector<fftw_complex> spectrum((size_t)bins), out((size_t)bins);
    fftw_plan to_time = fftw_plan_dft_c2r_1d(n, spectrum.data(), a1.data(), FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    fftw_plan to_freq = fftw_plan_dft_r2c_1d(n, c.data(), out.data(), FFTW_MEASURE);
    for (int k = 0; k < bins; ++k) {
        spectrum[(size_t)k][0] = 1.0 / (k + 1);
        spectrum[(size_t)k][1] = 0.5 / (k + 1);
    }
    const double c1 = 5, c3 = -8333, pmin = 1e-13;
    double sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int it = 0; it < iterations; ++it)
        for (int m = 0; m < instances; ++m) {
            fftw_execute_dft_c2r(to_time, spectrum.data(), a1.data());
            fftw_execute_dft_c2r(to_time, spectrum.data(), a3.data());
            fftw_execute_dft_c2r(to_time, spectrum.data(), p.data());
            for (int t = 0; t < n; ++t) {
                const double x = a1[(size_t)t] * 1e-3, lo = a3[(size_t)t], s = std::fabs(p[(size_t)t]) + pmin;
                const double y = x * (c1 + c3 * x * x), dy = c1 + 3 * c3 * x * x, nn = 1 / std::sqrt(s),
                             dn = -0.5 * nn / s;
                c[(size_t)t] = 2 * y * lo * nn;
                d[(size_t)t] = 2 * lo * lo;
                blocks[0][(size_t)t] = blocks[1][(size_t)t] = -2 * lo * dy * nn;
                blocks[2][(size_t)t] = blocks[3][(size_t)t] = -2 * y * nn;
                blocks[4][(size_t)t] = -2 * y * lo * dn;
                blocks[5][(size_t)t] = blocks[6][(size_t)t] = -4 * lo;
            }
            fftw_execute_dft_r2c(to_freq, c.data(), out.data());
            sink += out[1][0];
            fftw_execute_dft_r2c(to_freq, d.data(), out.data());
            sink += out[1][0];
            for (auto &b : blocks) {
                fftw_execute_dft_r2c(to_freq, b.data(), out.data());
                sink += out[1][1];
            }
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor_seconds_per_iteration %.9g\n", seconds / iterations);
    const int frequencies = argc == 5 ? std::atoi(argv[4]) : 0;
    if (frequencies > 0 && frequencies <= bins) {
        // Every instance's blocks are its own memory, as in the matrix.
        const size_t entries = (size_t)frequencies * (size_t)frequencies * 4;
        std::vector<double> dense((size_t)instances * 7 * entries), weight((size_t)frequencies, 0.5);
        const auto begin = std::chrono::steady_clock::now();
        for (int it = 0; it < iterations; ++it)
            for (int m = 0; m < instances; ++m)
                for (int b = 0; b < 7; ++b) {
                    double *block = dense.data() + ((size_t)m * 7 + (size_t)b) * entries;
                    for (int r = 0; r < frequencies; ++r)
                        for (int c = 0; c < frequencies; ++c, block += 4) {
                            const int d = r > c ? r - c : c - r;
                            const double re = spectrum[(size_t)d][0] * weight[(size_t)c],
                                         im = spectrum[(size_t)d][1] * weight[(size_t)c];
                            block[0] = re;
                            block[1] = -im;
                            block[2] = im;
                            block[3] = re;
                        }
                }
        const double dense_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        sink += dense[dense.size() / 2];
        std::printf("dense_seconds_per_iteration %.9g\n", dense_seconds / iterations);
    }
    std::fprintf(stderr, "(checksum %g)\n", sink);
    fftw_destroy_plan(to_time);
    fftw_destroy_plan(to_freq);
    return 0;
}
