// The working records of impulse-response synthesis: one sampled response
// with the terms split off it and its causality measures, the cache of a
// device's responses per frequency, and the steps that bring a response to
// its final sampling and kernel.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "tran/tran.h"

// One frequency response of a device sampled on a grid, and its impulse
// samples h_m at m/(2 fm), m = 0 .. N - 1 (the second half of the period
// holds the negative times).
struct SysResp {
    std::vector<double> samples;
    int computed = 0;
    int mode = 0; // 0 the device's ImpMode, 1 discrete
    double max_frequency = 0.0;
    int points = 0; // frequency points: N/2 + 1 (even N), (N + 1)/2 (odd)
    int n = 0;      // time samples
    double capacitance = 0.0;      // C of an imaginary part 2 pi f C split off
    double fractional_delay = 0.0; // below one sample; makes the response real at fm
    double fir_delay = 0.0;        // centring delay of a windowed finite response
    double magnitude = 0.0, tail_ratio = 0.0, middle_ratio = 0.0;
    int settled = 0;
    int all_zero = 0;
    int requested_points = 0; // time samples the present candidate asks for
    double base_frequency = 0.0;
    int base_points = 0;
    double dc = 0.0; // real part of the adjusted response at 0 Hz
};

// One synthesis: the checked settings, the device and the responses it gave,
// one callback call per distinct frequency for all of its responses.
struct ImpSynRun {
    ImpSynData *data = nullptr;
    ImpRespCallback callback = nullptr;
    void *instance = nullptr;
    const char *name = "";
    Tran2Data *tran = nullptr;
    std::map<double, std::vector<std::complex<double>>> cache;
    int device_calls = 0;
    // The classification and the single-sample test probe random frequencies;
    // a fixed seed makes two runs synthesise the same responses.
    std::mt19937_64 random{0x5eed1234u};
    int messages = 1;
    bool roll_off = false; // kImpRollOff
};

void ResetSysResp(const ImpSynRun &run, SysResp &record);
std::complex<double> GetRespAtF(ImpSynRun &run, int i, double frequency);
// H(f) - j 2 pi f C, then times e^(-j 2 pi f d) for a fractional delay d.
std::complex<double> GetAdjustedRespAtF(ImpSynRun &run, int i, double frequency, const SysResp &record);
// The N impulse samples of the adjusted response i sampled at k 2 fm / N.
int CalImpResp(ImpSynRun &run, int i, SysResp &record, int n);

// The group-delay sampling and fractional delay of a candidate.
void SetDisDelay(ImpSynRun &run, int i, SysResp &record, int candidate);
// The sampling of a candidate: the group-delay sampling, then the period
// doubled while that changes the response (time aliasing). The outcome of
// the last aliasing check (0 agreement).
int SetSampleRate(ImpSynRun &run, int i, SysResp &record, int candidate);
void SetDisCap(ImpSynRun &run, int i, SysResp &record);
// 0 when the response of n samples and that of m = 2n samples agree (no
// time aliasing), else 1.
int HillVallCheck(const ImpSynData &data, const double *first, const double *second, int n, int m);
// 1 causal, 2 with a significant non-causal part (tail and middle ratios set).
int CausalityCheck(const ImpSynData &data, SysResp &record);
// 1 causal or constant, 2 causal with a significant non-causal part, 3
// non-causal but finite; 0 without samples.
int SysRespType(ImpSynRun &run, int i, SysResp &record);
// A windowed FIR of ImpNoncausalLength samples centred by its delay.
void SynFir(ImpSynRun &run, int i, SysResp &record);
// Folds the negative times and the truncated tail into the largest sample.
void ImpReduce(const ImpSynData &data, SysResp &record);
// The kernel of a reduced record: constant, sampled impulses or
// piecewise-linear; null when memory ran out.
Waveform *AssignImpResp(const ImpSynData &data, const SysResp &record);
// Compresses a piecewise-linear kernel and keeps its area at H(0).
void ImpReducePWL(ImpSynRun &run, int i, Waveform *response, const SysResp &record);
// The candidate samplings of one response until one is usable; the record
// ends reduced or as a FIR.
void SynthesiseResponse(ImpSynRun &run, int i, SysResp &work);

// Debug dumps of a response (files in the working directory, names made
// safe); 1 when written.
int PrintImpResp(const char *prefix, int i, const char *name, const Waveform *response);
int FreqRespOutFile(const char *prefix, int i, const char *name, const std::complex<double> *values, int count,
                    int n, double max_frequency);
int PrintAllFreqResp(ImpSynRun &run, int i, const SysResp &record);
