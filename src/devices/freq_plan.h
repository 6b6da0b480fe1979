// The frequency plan of a frequency-converting AC analysis: the signed angular
// frequency of every unknown, and the services through which each device kind
// maps its nodes onto it (its frequency-map record sits in slot 36 of its
// analysis table).
#pragma once
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"

struct InstKnot;

// The signed angular frequency of every unknown under frequency conversion;
// below 0 the unknown carries the conjugate (lower-sideband) spectrum.
struct FreqPlan {
    int TotNodes = 0;
    int capacity = 0;
    std::vector<int> FreqIndxAtNode; // 0 unmapped, k > 0 unresolved class k, -1 fixed
    std::vector<double> freq;        // rad/s where fixed
    std::vector<double> freq_hz;     // Hz, written when a plan is complete
    int VarFreqCnt = 0;
    int status = 0; // 0 ok, 1 conflict, 2 undetermined, 3 unmapped, 4 element refused or error
    int MappingComplete = 0;
    int mode = 0; // 0 plain AC; 1 and 2 the harmonic-balance state modes (warnings only)
    int state_count = 0;
    // Harmonic-balance states: the instances that can take more than one
    // (a source with several frequencies), in the order they were met, each
    // with its count and the state the present combination gives it.
    struct HbState {
        InstKnot *instance;
        int count;
        int current;
    };
    std::vector<HbState> states;
};
FreqPlan *ffpAllocFreqPlan(int n);
void ffpReInitFreqPlan(FreqPlan *plan, int n);
void ffpFreeFreqPlan(FreqPlan *plan);
void ffpMapNonConv(const int *nodes, int count, FreqPlan *plan);
void ffpMapSource(const int *nodes, int count, double w, FreqPlan *plan);
void ffpMapMixer(int rf, int ifn, int lo, int usb, FreqPlan *plan);
void ffpSetFreqAndElimIndx(double w, int index, FreqPlan *plan);
void ffpReplaceIndx(int newClass, int oldClass, FreqPlan *plan);
void ffpOrderFreqIndices(FreqPlan *plan);
int ffpGeneratePlan(FreqPlan *plan);
double ffpGetFreqAtNode(int node, const FreqPlan *plan);
double ffpGetFreqNonConv_Array(double fallback, const int *nodes, int count, const FreqPlan *plan, int *differs);
void ffpGetFreqMixer(int rf, int ifn, int lo, int usb, const FreqPlan *plan, double *wRF, double *wIF, double *wLO);
std::string ffpGetVarName(int k);
// Counts every instance's harmonic-balance states (mode 1 of the hooks) and
// lists those with more than one; `combinations` gets the product of the
// counts. 0, 9 (memory) or the plan's status.
int ffpConstructHB_StateList(FreqPlan *plan, int *combinations);
// The present state of an instance in the plan's list, or -1 when it has none.
int ffpGetHB_State(const InstKnot *instance, const FreqPlan *plan);
