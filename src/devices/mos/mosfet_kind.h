// The MOSFET's traits for the nonlinear kit (devices/nonlinear_support.h):
// its nodes, the variables of its one evaluation and the operating-point
// report. Every level shares them: the evaluation picks the level's kernel.
#pragma once

#include "devices/mos/mosfet.h"
#include "devices/nonlinear_support.h"

namespace mosfet {

// The kind's nodes; the frequency map takes them in this order up to the
// charge node.
enum KindNode { kNodeD, kNodeDp, kNodeG, kNodeGp, kNodeS, kNodeSp, kNodeB, kNodeQ, kNodeD1, kNodeD2, kNodeCount };

// The variables of an evaluation: the inner drain, gate and bulk over the
// inner source, the charge node's voltage, and the power form's drain
// regions (accumulation D2-D', JFET D1-D2, drift D-D1) with the external
// drain over the inner source.
enum KindVar { kVds, kVgs, kVbs, kVq, kVdm, kVjfet, kVepi, kVdse, kVarCount };

struct Kind {
    using Model = MosModel;
    using Instance = MosInstance;
    using Results = MosPoint;
    using NodePair = devices::nonlinear::NodePair;
    static constexpr const char *kName = "MOSFET";
    static constexpr int kVarCount = mosfet::kVarCount, kNodeCount = mosfet::kNodeCount;
    // The power form's inner drain nodes D1 and D2 stay out of the map.
    static constexpr int kMappedNodeCount = kNodeQ + 1;
    static constexpr NodePair kVarNodes[kVarCount] = {{kNodeDp, kNodeSp}, {kNodeGp, kNodeSp}, {kNodeB, kNodeSp},
                                                      {kNodeQ, -1},       {kNodeD2, kNodeDp}, {kNodeD1, kNodeD2},
                                                      {kNodeD, kNodeD1},  {kNodeD, kNodeSp}};

    static int node_of(const Instance *j, int which)
    {
        static constexpr int MosInstance::*kNodes[kNodeCount] = {
            &MosInstance::DrainNode,  &MosInstance::DrainPrimeNode,  &MosInstance::GateNode,
            &MosInstance::GatePrimeNode, &MosInstance::SourceNode, &MosInstance::SourcePrimeNode,
            &MosInstance::BulkNode,   &MosInstance::NqsNode,         &MosInstance::Drain1Node,
            &MosInstance::Drain2Node};
        return j->*kNodes[which];
    }
    // The evaluation reports what it lacks (a missing temperature record)
    // with an empty point, so every instance is loaded.
    static bool ready(const Instance *) { return true; }
    // The request bits of evaluate_mosfet are the kit's flags.
    static void evaluate(const double *v, Results *r, Instance *j, const Model *m, int flags)
    {
        *r = evaluate_mosfet(v[kVds], v[kVgs], v[kVbs], j, m, flags, nqs_on(j) ? v[kVq] : 0.0);
        if (m->Idsmod == 9) {
            powmos_drain(j, m, v[kVgs], v[kVdm], v[kVjfet], v[kVepi], *r);
            if (flags & kWantCharges)
                powmos_charges(j, m, v[kVgs], v[kVdse], *r);
        }
    }

    // The operating point's small-signal values, charges and the BSIM3,
    // power-form and charge-node values the AC load and the queries read.
    static void small_signal(Instance *j, const Results &p) { store_operating_point(j, p); }

    // The report reads the charges' capacitances with the currents and
    // conductances.
    static constexpr int kReportFlags = 15;
    static constexpr int kReportCounts[4] = {27, 10, 8, 4};
    static const char *const kReportNames[27];
    static void report(const Instance *j, const Model *m, const Results &p, const double *x, double *values);
};

} // namespace mosfet
