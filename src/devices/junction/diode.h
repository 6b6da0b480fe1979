// The junction diode "Diode": its model, instance and per-temperature
// records and what its kind file (diode_model.cpp: tables, creation,
// temperature set-up, set-up, queries and changes) and its loads file
// (diode_loads.cpp: evaluation and every analysis entry) share. Internal to
// the folder.
#pragma once
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/param_fields.h"

struct CktDevDescriptor;

namespace diode {

using namespace devices;

// What a change makes the temperature set-up redo.
constexpr unsigned kRecalcCurrents = 0x1; // explosion, recombination and breakdown breakpoints
constexpr unsigned kRecalcCaps = 0x2;     // depletion capacitance constants
constexpr unsigned kRecalcSat = 0x4;      // temperature-scaled saturation currents
constexpr unsigned kRecalcRs = 0x8;       // series conductance
constexpr unsigned kRecalcTt = 0x10;      // transit time
constexpr unsigned kRecalcAll = 0x1f;

// EvaluateDiode requests: current and conductance always, charge and capacitance on demand.
constexpr int kWantCharge = 4;
constexpr int kWantCapacitance = 8;

constexpr double kMinimumConductance = 1e-12; // shunt of a junction without recombination current
constexpr double kSeriesShortConductance = 10000.0;
constexpr double kSensitivityStep = 9.4e-8;
constexpr double kNoiseFrequencyFloor = 8.9e-15;
constexpr double kSmallestNormal = 2.22507385850721e-306;
constexpr double kLargeFactor = 1.79769313486231e306;

struct DiodeModel {
    char *name;
    double Is, Rs, N, Tt, Cjo, Vj, M, Eg, Xti, Kf, Af, Fc, Bv, Ibv, Tnom, Imax, wBv, wPmax;
    double ExpMinus10;
    bool MGiven, RsGiven, BvGiven, Secured;
    unsigned RecalcPending;
    unsigned RecalcSinceAC;
    double Isr, Nr, Ikf, Nbv, Ibvl, Nbvl, Ffe;
    bool IsrGiven, IbvlGiven, OperatingLimitsGiven;
};

// Values at the instance's temperature. The continuation lines above the
// explosion and breakdown voltages are built per unit area (from the
// unscaled saturation currents) and multiplied by Area in the evaluation, so
// each line stays the tangent of its exponential for every Area.
struct DiodeTempData {
    double Vmax, Gmax, IcptMax;
    double VmaxR, GmaxR, IcptR;
    double VjT, Vfc, Cfc, CapSlope, Qc, CjT;
    double IcptBv, IbvZero, VmaxBv, GBv, ExpFloorBv;
    double IcptBvl, IbvlZero, VmaxBvl, GBvl, ExpFloorBvl;
};

// The results of one junction evaluation.
struct JunctionPoint {
    double I = 0, G = 0, Q = 0, C = 0;
};

// What every DC Newton load reads comes first, within the first 240 bytes
// (the load of a circuit of thousands of junctions waits on fetching the
// records; a template's stamping half is its second one), Vmax, Gmax and
// IcptMax leading the temperature values.
struct DiodeInstance {
    ElementTemplate tmplJ;
    int nodeA, nodeAi, nodeC;
    bool series; // set-up gave the series resistance its node and template
    bool HasLast;
    double Vlast, Vcrit, IsA, InvNVt, Vt, Area, Gs;
    const InstKnot *AheadKnot; // what the DC load prefetches (junction_link_ahead)
    const void *AheadRecord;
    ElementTemplate tmplRs;
    DiodeTempData temp;
    double Temp;
    int internal; // ordinal of the internal anode node; 0 without one
    int Region;
    int tranSlot;
    bool RegionGiven, TempGiven, SpectralMode, NoiseOn;
    double Gd, Cd;
    double IsrA, VcritBv;
    // Device bypass: the junction voltage and results of the last transient
    // evaluation, when HasLast (Vlast follows every iterate for the limiter
    // instead).
    JunctionPoint Last;
    double VBypass;
};

inline DiodeModel *model_of(const ModelKnot *knot) { return knot ? static_cast<DiodeModel *>(knot->model_data) : nullptr; }
inline DiodeModel *model_of(const InstKnot *instance) { return model_of(instance->model); }

// kT/q of the circuit temperature (the circuit's own thermal voltage).
inline double thermal_voltage_of_circuit() { return kJunctionBoltzmann * circuit_temperature() / kJunctionCharge; }

inline double dc_voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

// The junction voltage of the solution x.
inline double junction_voltage(const DiodeInstance *d, const double *x)
{
    return dc_voltage(x, d->nodeAi) - dc_voltage(x, d->nodeC);
}

inline double instance_temperature(const DiodeInstance *d) { return d->TempGiven ? d->Temp : circuit_temperature(); }

template <typename Visit> void for_each_diode(ModelKnot *first, Visit visit)
{
    for_each_junction<DiodeModel, DiodeInstance>(first, visit);
}

// The field rows of the model record (diode_model.cpp).
extern const FieldRows kDiodeModelRows;

// Looks a model parameter up: its field, check, recompute bits and step.
// Mode bit 2 marks Rs, M, Bv, Isr and Ibvl given; a lookup of a warning limit
// or of Imax switches the safe-operating checks on in every mode.
int GetDiodeModelParamPtr(DiodeModel *m, int id, FieldRef *out, int mode);
// The instance's values at its temperature for the recompute bits.
void initialize_instance(DiodeModel *m, DiodeInstance *d, unsigned bits);

// Entries of the kind (diode_model.cpp).
int InitializeDiodes(ModelKnot *first, int type, int);
int PreSetUpDiodes(ModelKnot *first);

// The evaluation and the analysis entries (diode_loads.cpp).
JunctionPoint evaluate_diode(double V, const DiodeInstance *d, const DiodeModel *m, int flags);
// Stores the small-signal conductance and capacitance of the DC solution.
void op_point_of(InstKnot *, DiodeModel *m, DiodeInstance *d);
extern CktDevDescriptor DiodeCktDevDescriptor;

} // namespace diode
