// The frequency plan of a frequency-converting small-signal analysis: every
// device declares which of its nodes share a frequency, run at a source's
// frequency or obey a mixer's sum or difference; unresolved nodes are kept in
// numbered classes that merge as devices join them and are fixed as a whole
// once any member's frequency is known.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "admin/circuit_lookups.h"
#include "admin/device_calls.h"
#include "utils/records.h"
#include "devices/devices.h"
#include "devices/freq_plan.h"
#include "parser/parser.h"
#include "utils/utils.h"

namespace {

// Fills freq for nodes not yet fixed. Whether a frequency is valid is decided by FreqIndxAtNode
// being -1, not by comparing with this value.
constexpr double kUnsetFrequency = -1.23456789e123;

// Ends the whole process: a failed plan assertion is not reported through plan->status and no
// caller can recover from it.
[[noreturn]] void plan_assertion(int line)
{
    std::fprintf(stderr, "Assertion failed: file \"%s\", line %d\n", __FILE__, line);
    std::exit(1);
}
// A macro so that __LINE__ names the line of the failing check; the do/while makes it act as one
// statement inside an unbraced if.
#define PLAN_ASSERT(condition)                                                                                     \
    do {                                                                                                           \
        if (!(condition))                                                                                          \
            plan_assertion(__LINE__);                                                                              \
    } while (0)

int report_level(const FreqPlan *plan) { return plan->mode ? 3 : 5; }

// Reports the clash and leaves status at 1, which ffpGeneratePlan and ffpConstructHB_StateList
// test after each hook. A caller must still return by itself, since nothing is thrown.
void conflict(FreqPlan *plan, int node, const char *detail = "")
{
    PrintErrorMessages(report_level(plan), nullptr, "    Frequency plan conflict at node %s%s\n",
                       ffpGetVarName(node).c_str(), detail);
    plan->status = 1;
}

// Leaves VarFreqCnt alone: for a member of a class, ffpSetFreqAndElimIndx lowers the count once
// for the whole class.
void fix(FreqPlan *plan, int node, double w)
{
    plan->FreqIndxAtNode[node] = -1;
    plan->freq[node] = w;
}

// Fixes one node at w, or its whole class; 0 after a conflict.
bool fix_node_or_class(FreqPlan *plan, int node, double w)
{
    // The node must not be 0: ground would become fixed here, and ffpMapNonConv asserts that entry
    // 0 stays unmapped.
    int index = plan->FreqIndxAtNode[node];
    if (index == 0)
        fix(plan, node, w);
    else if (index > 0)
        ffpSetFreqAndElimIndx(w, index, plan);
    else if (plan->freq[node] != w) {
        // Only a different value is a conflict. Fixing a node again at the same w succeeds, so the
        // repeated passes of ffpGeneratePlan can offer the same frequency each time.
        conflict(plan, node, ".");
        return false;
    }
    return true;
}

// Zero counts as positive, so a mixer product of a DC input keeps the upper sign.
double sign(double x) { return x < 0 ? -1.0 : 1.0; }

// The kinds whose files stand below the analyses reach the plan through this.
const bool gMapInstalled = (set_map_non_converting(ffpMapNonConv), true);

} // namespace

// The caller owns the plan and releases it with ffpFreeFreqPlan; null when the FreqPlan object
// cannot be allocated.
FreqPlan *ffpAllocFreqPlan(int n)
{
    FreqPlan *plan = new (std::nothrow) FreqPlan;
    if (!plan) {
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the frequency plan.\n");
        return nullptr;
    }
    plan->capacity = n;
    ffpReInitFreqPlan(plan, n);
    return plan;
}

void ffpReInitFreqPlan(FreqPlan *plan, int n)
{
    if (n > plan->capacity)
        plan->capacity = n;
    // Entry 0 is ground and unknowns run from 1 to n, hence n + 1 entries.
    plan->FreqIndxAtNode.assign(n + 1, 0);
    plan->freq.assign(n + 1, kUnsetFrequency);
    plan->freq_hz.assign(n + 1, 0.0);
    plan->TotNodes = n;
    plan->VarFreqCnt = plan->status = plan->MappingComplete = plan->mode = plan->state_count = 0;
}

void ffpFreeFreqPlan(FreqPlan *plan) { delete plan; }

// Closes the gaps that a merge or a fixed class leaves in the labels, so that they run from 1 to
// VarFreqCnt again. New classes are numbered ++VarFreqCnt: with labels 1 and 3 left and a count of
// 2, the next class would also be called 3 and silently join unrelated nodes.
void ffpOrderFreqIndices(FreqPlan *plan)
{
    for (int i = 1; i <= plan->VarFreqCnt; ++i) {
        bool present = false;
        for (int k = 1; k <= plan->TotNodes && !present; ++k)
            present = plan->FreqIndxAtNode[k] == i;
        if (present)
            continue;
        // A label above the count exists whenever a lower one is missing. With labels 1 and 3 and
        // a count of 2, i = 2 is absent, so class 3 becomes class 2.
        for (int k = 1; k <= plan->TotNodes; ++k)
            if (plan->FreqIndxAtNode[k] > plan->VarFreqCnt) {
                ffpReplaceIndx(i, plan->FreqIndxAtNode[k], plan);
                ++plan->VarFreqCnt; // relabelling is not a merge
                break;
            }
    }
}

// Merges oldClass into newClass. The count drops without a check that any node held oldClass, so
// callers must pass two different classes with oldClass in use. Labels may have a gap afterwards;
// the caller runs ffpOrderFreqIndices.
void ffpReplaceIndx(int newClass, int oldClass, FreqPlan *plan)
{
    PLAN_ASSERT(newClass > 0 && oldClass > 0);
    for (int k = 1; k <= plan->TotNodes; ++k)
        if (plan->FreqIndxAtNode[k] == oldClass)
            plan->FreqIndxAtNode[k] = newClass;
    --plan->VarFreqCnt;
}

void ffpSetFreqAndElimIndx(double w, int index, FreqPlan *plan)
{
    bool any = false;
    for (int k = 1; k <= plan->TotNodes; ++k)
        if (plan->FreqIndxAtNode[k] == index) {
            fix(plan, k, w);
            any = true;
        }
    // An index that no node holds leaves the count as it is, which keeps VarFreqCnt equal to the
    // number of classes in use.
    if (any) {
        --plan->VarFreqCnt;
        ffpOrderFreqIndices(plan);
    }
}

// Puts all non-ground nodes on one frequency. A fixed node decides first, then an existing class
// absorbs the others, and only if all are unmapped is a new class opened.
void ffpMapNonConv(const int *nodes, int count, FreqPlan *plan)
{
    PLAN_ASSERT(plan->FreqIndxAtNode[0] == 0);
    int fixed = -1, classed = -1;
    for (int i = 0; i < count; ++i) {
        int n = nodes[i];
        if (!n)
            continue;
        if (fixed < 0 && plan->FreqIndxAtNode[n] < 0)
            fixed = n;
        if (classed < 0 && plan->FreqIndxAtNode[n] > 0)
            classed = n;
    }
    if (fixed > 0) {
        double w = plan->freq[fixed];
        // Each node's index is read afresh on its turn, because fixing one class can renumber the
        // remaining ones. The walk stops at the first node already fixed at another frequency.
        for (int i = 0; i < count; ++i)
            if (nodes[i] && !fix_node_or_class(plan, nodes[i], w))
                return;
        return;
    }
    if (classed > 0) {
        int b = plan->FreqIndxAtNode[classed];
        for (int i = 0; i < count; ++i) {
            int n = nodes[i], index = n ? plan->FreqIndxAtNode[n] : 0;
            if (!n || index == b)
                continue;
            if (index == 0)
                plan->FreqIndxAtNode[n] = b;
            else
                ffpReplaceIndx(b, index, plan);
        }
        // Renumbering waits until the loop is done: inside it, class b itself could receive a new
        // label and the copy in b would go stale.
        ffpOrderFreqIndices(plan);
        return;
    }
    bool any = false;
    for (int i = 0; i < count; ++i)
        any = any || nodes[i];
    // With every pin grounded no class may be opened: it would have no member, so nothing could
    // ever fix it and VarFreqCnt would never reach 0.
    if (!any)
        return;
    int fresh = ++plan->VarFreqCnt;
    for (int i = 0; i < count; ++i)
        if (nodes[i])
            plan->FreqIndxAtNode[nodes[i]] = fresh;
}

void ffpMapSource(const int *nodes, int count, double w, FreqPlan *plan)
{
    for (int i = 0; i < count; ++i)
        if (nodes[i] && !fix_node_or_class(plan, nodes[i], w))
            return;
}

// Signs matter here: the IF takes the sign of RF times the sum or difference of magnitudes, and
// the LO's own sign is ignored. For a lower-sideband mixer with RF = 10 and LO = 100 the IF is 10
// - 100 = -90, a conjugate spectrum.
void ffpMapMixer(int rf, int ifn, int lo, int usb, FreqPlan *plan)
{
    auto fixed = [&](int n) { return n && plan->FreqIndxAtNode[n] < 0; };
    int known = fixed(rf) + fixed(ifn) + fixed(lo);
    if (known == 3) {
        double RF = plan->freq[rf], LO = plan->freq[lo];
        double expected = sign(RF) * (usb ? std::fabs(RF) + std::fabs(LO) : std::fabs(RF) - std::fabs(LO));
        // The tolerance is absolute, in rad/s, and absorbs rounding in the sums and differences.
        if (std::fabs(expected - plan->freq[ifn]) > 1e-6)
            conflict(plan, ifn, ".");
        return;
    }
    if (known == 2 && rf && ifn && lo) {
        if (!fixed(rf)) {
            double IF = plan->freq[ifn], LO = plan->freq[lo];
            double magnitude = usb ? std::fabs(IF) - std::fabs(LO) : std::fabs(IF) + std::fabs(LO);
            if (magnitude < 0)
                return conflict(plan, ifn, ":\n    usb mixers can't have LO > IF in small signal analysis.");
            // Inverts the IF rule. Lower sideband with IF = -20 and LO = 100 gives a magnitude of
            // 120 and RF = -120, and forward again -(120 - 100) = -20.
            fix_node_or_class(plan, rf, sign(IF) * magnitude);
        } else if (!fixed(lo)) {
            double RF = plan->freq[rf], IF = plan->freq[ifn], LO;
            if (usb) {
                LO = std::fabs(IF) - std::fabs(RF);
                if (LO < 0)
                    return conflict(plan, ifn, ":\n    usb mixers can't have RF > IF in small signal analysis.");
            } else if (RF * IF >= 0) {
                // RF and IF of equal sign mean the LO lies below RF: RF = 100 and IF = 20 give LO
                // = 80.
                LO = std::fabs(RF) - std::fabs(IF);
                if (LO < 0)
                    return conflict(plan, ifn, ":\n    non-inverting lsb mixer in inverting topology.");
            } else {
                // Opposite signs mean the LO lies above RF: RF = 100 and IF = -20 give LO = 120,
                // and 100 - 120 = -20 again.
                LO = std::fabs(IF) + std::fabs(RF);
            }
            fix_node_or_class(plan, lo, LO);
        } else {
            double RF = plan->freq[rf], LO = plan->freq[lo];
            fix_node_or_class(plan, ifn,
                              sign(RF) * (usb ? std::fabs(LO) + std::fabs(RF) : std::fabs(RF) - std::fabs(LO)));
        }
        return;
    }
    // Too little is known, so each unmapped pin gets a class of its own. They must not share one,
    // since the pins run at different frequencies; a later pass can resolve them once neighbours
    // are fixed.
    for (int n : {rf, ifn, lo})
        if (n && plan->FreqIndxAtNode[n] == 0)
            plan->FreqIndxAtNode[n] = ++plan->VarFreqCnt;
}

// Calls the hooks of all instances in repeated passes, since a device may only be able to resolve
// its nodes after one visited later has fixed a neighbour.
int ffpGeneratePlan(FreqPlan *plan)
{
    CircuitData *c = gCircuit;
    int level = report_level(plan);
    plan->MappingComplete = 0;
    int before = c->NumNetlistNodes;
    for (;;) {
        int status = each_present_kind([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
            for (ModelKnot *model = anchor; model; model = model->next) {
                if (!model->first_instance)
                    continue;
                RFS *map = entries ? entries->FreqPlanTable : nullptr;
                // A kind without a table is refused, while a table without a FreqMap hook is
                // accepted and contributes nothing. Models without instances were skipped above,
                // so they cannot cause a refusal.
                if (!map) {
                    PrintErrorMessages(level, nullptr, "    Element `%s' not allowed with freq. conversion enabled.\n",
                                       model->first_instance->path ? model->first_instance->path : "?");
                    return plan->status = 4;
                }
                if (!map->FreqMap)
                    continue;
                for (InstKnot *instance = model->first_instance; instance; instance = instance->next) {
                    map->FreqMap(instance, plan);
                    if (c->ErrorLevel >= 4)
                        plan->status = 4;
                    if (plan->status)
                        return plan->status;
                }
            }
            return 0;
        });
        if (status)
            return status;
        // Passes go on while the number of unresolved classes changes: counts of 3, 1, 1 end after
        // the third. When a pass reaches 0, one more runs, in which the devices meet the fixed
        // frequencies and can report conflicts.
        if (plan->VarFreqCnt == before || before == 0)
            break;
        before = plan->VarFreqCnt;
    }
    if (plan->VarFreqCnt == 0 && plan->status == 0)
        plan->MappingComplete = 1;
    // VarFreqCnt counts classes only, so a node no device touched does not show in it; this scan
    // finds such nodes as well.
    for (int k = 1; k <= plan->TotNodes; ++k) {
        int index = plan->FreqIndxAtNode[k];
        if (index > 0) {
            PrintErrorMessages(level, nullptr,
                               "    Frequency mapping incomplete: unable to determine\n    small signal operating "
                               "frequency at node %s.\n",
                               ffpGetVarName(k).c_str());
            return plan->status = 2;
        }
        if (index == 0) {
            PrintErrorMessages(level, nullptr, "    Frequency mapping incomplete: no device attempted to map node %s.\n",
                               ffpGetVarName(k).c_str());
            return plan->status = 3;
        }
    }
    plan->freq_hz[0] = 0;
    // The sign survives the conversion, so freq_hz is negative for a conjugate unknown.
    for (int k = 1; k <= plan->TotNodes; ++k)
        plan->freq_hz[k] = plan->freq[k] / 6.283185307179586;
    return plan->status;
}

// Ground fails the assertion, so callers filter out node 0 first.
double ffpGetFreqAtNode(int node, const FreqPlan *plan)
{
    PLAN_ASSERT(plan->MappingComplete && node >= 1 && node <= plan->TotNodes);
    return plan->freq[node];
}

// Returns the signed frequency of the first non-ground node, or the fallback if all are ground.
// `differs` reports opposite signs only, not unequal magnitudes: 50 and -50 return 50 with
// `differs` 1.
double ffpGetFreqNonConv_Array(double fallback, const int *nodes, int count, const FreqPlan *plan, int *differs)
{
    double w = fallback;
    bool found = false;
    *differs = 0;
    for (int i = 0; i < count; ++i) {
        if (!nodes[i])
            continue;
        double g = ffpGetFreqAtNode(nodes[i], plan);
        if (!found) {
            w = g;
            found = true;
        } else if (g * w < 0) {
            *differs = 1;
        }
    }
    return w;
}

void ffpGetFreqMixer(int rf, int ifn, int lo, int usb, const FreqPlan *plan, double *wRF, double *wIF, double *wLO)
{
    *wRF = rf ? ffpGetFreqAtNode(rf, plan) : 0.0;
    *wIF = ifn ? ffpGetFreqAtNode(ifn, plan) : 0.0;
    *wLO = lo ? ffpGetFreqAtNode(lo, plan) : 0.0;
    // A single grounded pin has no entry in the plan, so its frequency is derived from the
    // magnitudes of the other two: upper sideband with IF = -110 and LO = 100 gives wRF = 10. With
    // two pins grounded, both stay 0.
    double RF = std::fabs(*wRF), IF = std::fabs(*wIF), LO = std::fabs(*wLO);
    if (!rf && ifn && lo)
        *wRF = usb ? IF - LO : IF + LO;
    else if (!lo && rf && ifn)
        *wLO = usb ? IF - RF : IF + RF;
    else if (!ifn && rf && lo)
        *wIF = usb ? RF + LO : std::fabs(RF - LO);
}

std::string ffpGetVarName(int k) { return ac_unknown_name(k); }

int ffpConstructHB_StateList(FreqPlan *plan, int *combinations)
{
    CircuitData *c = gCircuit;
    *combinations = 1;
    try {
        plan->states.clear();
        int status = each_present_kind([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
            RFS *map = entries ? entries->FreqPlanTable : nullptr;
            // Unlike ffpGeneratePlan, a kind without a map is passed over here, not refused.
            if (!map || !map->FreqMap)
                return 0;
            for (ModelKnot *model = anchor; model; model = model->next)
                for (InstKnot *instance = model->first_instance; instance; instance = instance->next) {
                    plan->mode = 1;
                    // Cleared before every hook, so an instance whose hook sets no count does not
                    // inherit the previous one's.
                    plan->state_count = 0;
                    map->FreqMap(instance, plan);
                    if (plan->state_count > 1) {
                        // A product past the int range would wrap; such a count
                        // of plans could never be enumerated anyway.
                        if (*combinations > std::numeric_limits<int>::max() / plan->state_count) {
                            PrintErrorMessages(3, nullptr,
                                               "    Too many frequency-plan state combinations at `%s'.\n",
                                               instance->path ? instance->path : "?");
                            return plan->status = 4;
                        }
                        *combinations *= plan->state_count;
                        // Instances with counts 3, 1 and 2 give two entries and 6 combinations.
                        // Each entry starts in state 0.
                        plan->states.push_back({instance, plan->state_count, 0});
                    }
                    if (c->ErrorLevel >= 4)
                        plan->status = 4;
                    if (plan->status)
                        return plan->status;
                }
            return 0;
        });
        if (status)
            return status;
    } catch (const std::bad_alloc &) {
        // Growing the state list can throw; the failure is returned as 9 and plan->status is not
        // changed.
        PrintErrorMessages(9, nullptr, "    Insufficient memory for the frequency plan.\n");
        return 9;
    }
    return 0;
}

int ffpGetHB_State(const InstKnot *instance, const FreqPlan *plan)
{
    for (const FreqPlan::HbState &state : plan->states)
        if (state.instance == instance)
            return state.current;
    // Also the answer for an instance with a single state, since only those with more than one are
    // listed.
    return -1;
}
