// The oscillator port: the probe that breaks the feedback loop of an
// oscillator between its sides a and b. Idle it is an ideal connection
// (V_a = V_b through a branch current). The oscillator harmonic balance sets
// its state: while it searches, the port holds side b's voltage at the
// oscillation harmonic to `level` and passes the current on to side a (the
// loop is open at that one harmonic); while it oscillates it is an ideal
// connection again and the analysis owns the frequency unknown.
#pragma once
#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "sparse/sparse.h"

struct InstKnot;

enum OscPortState { kOscIdle = 0, kOscGuessFromV = 1, kOscSearching = 2, kOscGuessed = 3 };

// The instance record; its value copy is the oscillator state an optimiser
// saves and restores between runs.
struct OscPortInstance {
    double level = 1.0;         // the two-sided amplitude held at side b while searching (V/2)
    double omega = 0.0;         // oscillation omega (rad/s)
    double half_v = 0.0;        // V/2, 0 without V
    double initial_omega = 0.0; // the analysis's omega of the fundamental at set-up
    double num_octaves = 2.0;
    double steps = 250.0;
    double z = 1.011, given_z = 1.011;
    double max_loop_gain_step = 0.0;
    int state = kOscIdle;
    int fund_index = 1;
    int freq_index = 0; // analysis frequency index of the oscillator fundamental
    int a_plus = 0, a_minus = 0, b_plus = 0, b_minus = 0, branch = 0;
    // Set by the loop-gain search around its AC solves: the AC load then
    // holds V_b = level with the current passed on to side a.
    int loop_gain_ac = 0;
    // (terminal, branch) couplings and the branch row's entries.
    SparseElement *a_plus_row = nullptr, *a_minus_row = nullptr, *b_plus_row = nullptr, *b_minus_row = nullptr;
    SparseElement *row_a_plus = nullptr, *row_a_minus = nullptr, *row_b_plus = nullptr, *row_b_minus = nullptr;
    SparseElement *row_branch = nullptr;
};

// The device descriptor of the kind ("OscPort").
extern DeviceDescriptor gOscPortDescriptor;

// The record of an OscPort instance, null for any other instance.
OscPortInstance *osc_port_record(InstKnot *instance);
const char *osc_port_path(const InstKnot *instance);
// Every OscPort instance of the present circuit, in registry order.
int osc_port_instances(InstKnot **out, int room);
