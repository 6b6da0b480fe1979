// The JUNCAP junction: three parallel components (bottom, sidewall, gate
// edge), each with a generation current, a diffusion current and a depletion
// charge, prepared once per temperature and geometry and evaluated at one
// junction voltage. The two-terminal Juncap kind (juncap.cpp) and the drain
// and source junctions of MOS Model 9 share these functions. Internal to the
// devices library.
#pragma once

struct DeviceDescriptor;
// The two-terminal Juncap kind (juncap.cpp).
extern DeviceDescriptor gJuncapDescriptor;

namespace devices::juncap {

// The constants of the JUNCAP equations (an older set than the junction
// kinds' own), and the parallel leakage of the two-terminal kind.
inline constexpr double kBoltzmann = 1.3806226e-23; // J/K
inline constexpr double kCharge = 1.6021918e-19;    // C
inline constexpr double kLeakage = 1e-15;           // S

enum Component { kBottom = 0, kSidewall = 1, kGateEdge = 2, kComponents = 3 };

// One component's parameters at the reference temperature and its geometry
// factor (m^2 for the bottom, m for the two edges).
struct ComponentParams {
    double Jsgr, Jsdr, Cjr, Vdr, P, N, geometry;
};

// One component prepared at a temperature: everything of the evaluation
// that does not depend on the voltage.
struct PreparedComponent {
    double N, P, Fc;
    double Vd, Vl, Vf;
    double Cj0, IsGen, IsDif;
    double Qk, Cl, Ql;
};

struct JuncapJunction {
    double PhiT;
    PreparedComponent c[kComponents];
};

struct JuncapPoint {
    double I = 0, G = 0, Q = 0, C = 0;
};

// The capacitance-extension fraction 1 - ((1 + P)/3)^(1/P) of a grading P.
double extension_fraction(double P);

// The junction at device temperature T and reference temperature Tr (both
// kelvin), with the parameters' voltage Vr.
JuncapJunction prepare_junction(double T, double Tr, double Vr, const ComponentParams (&params)[kComponents]);

// The voltage-independent values of a component whose N, P, Fc, Vd and
// Cj0 are set: the continuation and roll-off voltages and the capacitance
// and charge at the continuation point.
void complete_component(PreparedComponent &c);

// The lowest scaled diffusion voltage of the three components: a junction
// whose value is not above zero cannot be evaluated (its powers and
// quotients of Vd have no meaning).
double lowest_diffusion_voltage(const JuncapJunction &j);

// Current (anode to cathode), conductance and, when `charges`, the depletion
// charge and capacitance at junction voltage V, without leakage.
JuncapPoint evaluate_junction(const JuncapJunction &j, double V, bool charges);

// The sum of the six saturation currents (A).
double saturation_sum(const JuncapJunction &j);

// The thermal voltage of the junction limiting: that of the steepest of the
// three exponentials (the smallest emission coefficient).
double limiting_thermal_voltage(const JuncapJunction &j);

// The critical voltage nVt ln(nVt/(sqrt(2) S)) of the limiting, with the
// limiting's thermal voltage and S the sum of the saturation currents, so
// that the first iteration's current stays of the order of milliamperes.
// 0 for a junction without saturation currents.
double critical_voltage(const JuncapJunction &j);

} // namespace devices::juncap
