// What the GaAs kinds' traits for the kind kit share: the evaluated record
// (each branch's current and charge with their slopes by the kind's
// variables), its accessors, the record types and the counts. Internal to
// the folder.
#pragma once

namespace devices::gaas {

template <int Branches, int Vars, int Charges> struct BranchRecord {
    static constexpr int kBranchCount = Branches, kVarCount = Vars, kChargeCount = Charges;
    double I[Branches];
    double dI[Branches][Vars]; // only the couplings' entries are set
    double Q[Charges];
    double dQ[Charges][Vars];
};

template <class ModelRecord, class InstanceRecord, class Record, int Nodes> struct FetTraits {
    using Model = ModelRecord;
    using Instance = InstanceRecord;
    using Results = Record;
    static constexpr int kVarCount = Record::kVarCount, kBranchCount = Record::kBranchCount,
                         kChargeCount = Record::kChargeCount, kNodeCount = Nodes;
    static double current(const Results &r, int b) { return r.I[b]; }
    static double current_slope(const Results &r, int b, int var) { return r.dI[b][var]; }
    static double charge(const Results &r, int q) { return r.Q[q]; }
    static double charge_slope(const Results &r, int q, int var) { return r.dQ[q][var]; }
};

} // namespace devices::gaas
