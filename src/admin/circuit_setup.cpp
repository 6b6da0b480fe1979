// Circuit set-up: the device kinds count their internal nodes and branches,
// the unknowns, vectors and matrix are made, the kinds set themselves up, and
// with the TopologyCheck option the connectivity is checked for a missing
// ground, dangling nodes, nodes without a DC path and loops of DC shorts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "admin/circuit_setup.h"
#include "admin/device_calls.h"
#include "utils/units.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/records.h"
#include "utils/utils.h"

// The connectivity graph the device kinds describe branch by branch. Nodes index the vectors
// directly, with 0 as ground, so each vector holds at least maxNode + 1 entries.
struct Topology {
    int failed = 0;
    // Starts as 1 and is cleared by the first branch that touches node 0.
    int noGround = 1;
    int maxNode = 0;
    int branchCount = 0;
    std::vector<int> degree;
    // Counts just the branch ends flagged as attachments, so a device can describe several
    // branches at a node and still count once there.
    std::vector<int> attached;
    struct Neighbour {
        int node;
        int kind;
    };
    std::vector<std::vector<Neighbour>> adjacency;
    struct Branch {
        int a;
        int b;
        int kind;
    };
    std::vector<Branch> branches;
};


namespace {

// Branches of other kinds still count for attachments and ground, but carry no DC path.
constexpr int kDcConducting = 1;
constexpr int kDcShort = 2;
constexpr int kVoltageSource = 3;

// Adapts the device services' hook to the current circuit. Once the topology is destroyed the
// pointer is null and DescribeTopology ignores further calls.
void describe_for_devices(int a, int attachA, int b, int attachB, int kind)
{
    if (gCircuit)
        DescribeTopology(gCircuit->Topology, a, attachA, b, attachB, kind);
}

// A count of 0 still requests one element, so a null result can be read as failure and not as an
// empty request.
template <typename T> T *allocate(int count)
{
    return static_cast<T *>(MMcalloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(T)));
}

std::string node_name(int node)
{
    const char *name = ip_number_to_name(node);
    return name ? name : std::to_string(node);
}

struct Findings {
    bool noGround = false;
    std::vector<int> lonely;
    std::vector<int> noDcPath;
    std::vector<std::vector<int>> loops;
};

// Reports each connected group of shorts and voltage sources that contains a loop. For the
// branches 0-1, 1-2, 2-0 and 2-3, node 3 is peeled off and 0, 1 and 2 are reported. Two loops
// joined by a chain of shorts come out as one group, chain included.
void find_loops(const Topology &t, Findings &f)
{
    std::vector<std::vector<int>> neighbours(static_cast<size_t>(t.maxNode) + 1);
    std::vector<int> order;
    for (const Topology::Branch &b : t.branches) {
        if (b.kind != kDcShort && b.kind != kVoltageSource)
            continue;
        for (int n : {b.a, b.b})
            if (std::find(order.begin(), order.end(), n) == order.end())
                order.push_back(n);
        // Parallel branches are kept as duplicate entries: two sources between the same nodes give
        // each node two neighbours, so the pair survives the peeling as a loop. A branch from a
        // node to itself also enters twice and is a loop of one.
        neighbours[static_cast<size_t>(b.a)].push_back(b.b);
        neighbours[static_cast<size_t>(b.b)].push_back(b.a);
    }
    // Peel off every node with at most one short neighbour: what remains lies
    // on a cycle of shorts.
    std::vector<bool> removed(neighbours.size(), false);
    // Removing a node can leave one visited earlier in the pass with a single neighbour, so passes
    // repeat until nothing changes.
    for (bool changed = true; changed;) {
        changed = false;
        for (int n : order) {
            auto &list = neighbours[static_cast<size_t>(n)];
            if (removed[static_cast<size_t>(n)] || list.size() > 1)
                continue;
            removed[static_cast<size_t>(n)] = true;
            changed = true;
            for (int other : list) {
                auto &back = neighbours[static_cast<size_t>(other)];
                // One entry is erased per removed link, which leaves any parallel branches in
                // place.
                auto it = std::find(back.begin(), back.end(), n);
                if (it != back.end())
                    back.erase(it);
            }
            list.clear();
        }
    }
    std::vector<bool> reported(neighbours.size(), false);
    for (int n : order) {
        if (removed[static_cast<size_t>(n)] || reported[static_cast<size_t>(n)])
            continue;
        // The marks are new for each group, while reported spans all groups and keeps a group from
        // being listed once per node.
        std::vector<bool> marked(neighbours.size(), false);
        std::vector<int> stack{n};
        marked[static_cast<size_t>(n)] = true;
        while (!stack.empty()) {
            int at = stack.back();
            stack.pop_back();
            for (int next : neighbours[static_cast<size_t>(at)])
                if (!marked[static_cast<size_t>(next)]) {
                    marked[static_cast<size_t>(next)] = true;
                    stack.push_back(next);
                }
        }
        std::vector<int> loop;
        for (int m : order)
            if (marked[static_cast<size_t>(m)]) {
                loop.push_back(m);
                reported[static_cast<size_t>(m)] = true;
            }
        f.loops.push_back(loop);
    }
}

// The ground and attachment checks run for any circuit; the DC path and loop checks need
// HasNonlinearDevices, which SetUpCircuit must have set beforehand.
void run_checks(const Topology &t, Findings &f)
{
    f.noGround = t.noGround != 0;
    for (int n = 1; n <= t.maxNode; ++n)
        if (t.attached[static_cast<size_t>(n)] <= 1)
            f.lonely.push_back(n);
    if (!gCircuit || !gCircuit->HasNonlinearDevices)
        return;
    // Flood fill from ground through the DC-carrying kinds. Nodes left unmarked have no DC path;
    // ground itself is marked at the start and so is never listed.
    std::vector<bool> marked(static_cast<size_t>(t.maxNode) + 1, false);
    std::vector<int> stack{0};
    marked[0] = true;
    while (!stack.empty()) {
        int at = stack.back();
        stack.pop_back();
        for (const Topology::Neighbour &n : t.adjacency[static_cast<size_t>(at)])
            if ((n.kind == kDcConducting || n.kind == kDcShort || n.kind == kVoltageSource) &&
                !marked[static_cast<size_t>(n.node)]) {
                marked[static_cast<size_t>(n.node)] = true;
                stack.push_back(n.node);
            }
    }
    for (int n = 0; n <= t.maxNode; ++n)
        if (!marked[static_cast<size_t>(n)])
            f.noDcPath.push_back(n);
    find_loops(t, f);
}

// A missing ground and lonely nodes are reported at level 3 and leave the result 0. Missing DC
// paths and loops are reported at level 5 and make it 1, which SetUpCircuit turns into a failing
// status.
int print_findings(const Findings &f)
{
    const char *where = "topology check";
    int result = 0;
    if (f.noGround)
        PrintErrorMessages(3, where, "    %s\n", "The circuit has no ground node.");
    if (f.lonely.size() == 1) {
        PrintErrorMessages(3, where, "    Node `%s' has only one device attached to it.\n", node_name(f.lonely[0]).c_str());
    } else if (f.lonely.size() > 1) {
        std::string text = "    The following nodes have only one device attached to them:\n";
        for (int n : f.lonely)
            text += "      " + node_name(n) + "\n";
        PrintErrorMessages(3, where, "%s", text.c_str());
    }
    if (f.noDcPath.size() == 1) {
        PrintErrorMessages(5, where, "    Node `%s' has no DC path to ground.\n", node_name(f.noDcPath[0]).c_str());
        result = 1;
    } else if (f.noDcPath.size() > 1) {
        std::string text = "    The following nodes have no DC path to ground.\n";
        for (int n : f.noDcPath)
            text += "      " + node_name(n) + "\n";
        PrintErrorMessages(5, where, "%s", text.c_str());
        result = 1;
    }
    for (const std::vector<int> &loop : f.loops) {
        std::string text = "    A loop of DC shorts exists involving the following nodes:\n";
        for (auto n = loop.rbegin(); n != loop.rend(); ++n)
            text += "      " + node_name(*n) + "\n";
        PrintErrorMessages(5, where, "%s", text.c_str());
        result = 1;
    }
    return result;
}

// The first knot of a kind that has instances. The chain itself is left as it
// is: the circuit's clean-up walks it from the anchor to release every model.
ModelKnot *first_knot(int kind)
{
    ModelKnot *knot = gCircuit && gCircuit->ModelKnots ? gCircuit->ModelKnots[kind] : nullptr;
    while (knot && !knot->first_instance)
        knot = knot->next;
    return knot;
}

// Without a circuit the level is 4, above the limit of 3 that SetUpCircuit tests, so it counts as
// a failure.
int level() { return gCircuit ? gCircuit->ErrorLevel : 4; }

} // namespace

Topology *CreateTopology(int nodes, int, int)
{
    auto *t = new (std::nothrow) Topology();
    if (!t)
        return nullptr;
    // The node count is a first size, not a limit, because DescribeTopology grows the vectors. The
    // extra entry is for ground.
    int capacity = nodes > 0 ? nodes : 50;
    t->degree.assign(static_cast<size_t>(capacity) + 1, 0);
    t->attached.assign(static_cast<size_t>(capacity) + 1, 0);
    t->adjacency.assign(static_cast<size_t>(capacity) + 1, {});
    return t;
}

void DestroyTopology(Topology *t) { delete t; }

void DescribeTopology(Topology *t, int a, int attachA, int b, int attachB, int kind)
{
    if (!t || t->failed || a < 0 || b < 0)
        return;
    size_t needed = static_cast<size_t>(std::max(a, b)) + 1;
    if (needed > t->degree.size()) {
        // Fifty spare entries save a resize for each new node: with room for nodes 0 to 50, a
        // branch to node 60 needs 61 entries and makes 111.
        size_t capacity = needed + 50;
        t->degree.resize(capacity, 0);
        t->attached.resize(capacity, 0);
        t->adjacency.resize(capacity);
    }
    ++t->branchCount;
    if (attachA)
        ++t->attached[static_cast<size_t>(a)];
    if (attachB)
        ++t->attached[static_cast<size_t>(b)];
    if (a == 0 || b == 0)
        t->noGround = 0;
    ++t->degree[static_cast<size_t>(a)];
    ++t->degree[static_cast<size_t>(b)];
    t->maxNode = std::max({t->maxNode, a, b});
    t->branches.push_back({a, b, kind});
    t->adjacency[static_cast<size_t>(a)].push_back({b, kind});
    t->adjacency[static_cast<size_t>(b)].push_back({a, kind});
}

int CheckTopology(Topology *t)
{
    if (!t || t->failed) {
        PrintErrorMessages(9, "topology check", nullptr);
        return 1;
    }
    Findings findings;
    run_checks(*t, findings);
    return print_findings(findings);
}

int AllocateVectors()
{
    CircuitData *c = gCircuit;
    // Unknowns are numbered from 1, so the vectors have one more entry for index 0.
    int n = c->NumUnknowns + 1;
    bool ok = true;
    // Allocates a field just when it is null, so vectors that exist are kept with their old size
    // and contents. A failure is remembered in ok while the remaining fields are still tried.
    auto need = [&](auto *&field, int count) {
        using T = std::remove_pointer_t<std::remove_reference_t<decltype(field)>>;
        if (!field)
            field = allocate<T>(count);
        ok = ok && field;
    };
    need(c->ComplexWork, n);
    need(c->AC_Solution, n);
    need(c->AC_Adjoint, n);
    need(c->Solution, n);
    need(c->WorkVectorA, n);
    need(c->WorkVectorB, n);
    need(c->SensitivityVector, n);
    need(c->TransientSolution, n);
    need(c->CurrentScale, n);
    need(c->SolutionSpectrumList, n);
    need(c->UpdateSpectrumList, n);
    need(c->SweepPointListA, n);
    need(c->SweepPointListB, n);
    need(c->SweepPointListC, n);
    need(c->TangentSpectrumList, n);
    need(c->ExtrapolationSpectrumList, n);
    need(c->SavedSpectrumList, n);
    need(c->EnvPastListA, n);
    need(c->EnvPastListB, n);
    need(c->EnvPastListC, n);
    need(c->EnvNoiseList, n);
    need(c->EnvHistoryTable, n);
    need(c->NeedsWaveform, n);
    need(c->TimeSamples, n + c->MaxDeviceStates + 1);
    need(c->BranchFlags, c->NumBranches + 1);
    need(c->NodeNestLevel, c->NumNodes + 1);
    need(c->InternalNodeNames, c->NumInternalNodes + 1);
    need(c->BranchNames, c->NumBranches + 1);
    if (!c->RHS_SpectrumList) {
        c->RHS_SpectrumList = allocate<SpectralVector *>(n);
        if (c->RHS_SpectrumList) {
            // Entries from 1 up get all bits set, so a null test does not show them as unset;
            // entry 0 alone is null.
            std::memset(static_cast<void *>(c->RHS_SpectrumList), 0xff, sizeof(SpectralVector *) * static_cast<size_t>(n));
            c->RHS_SpectrumList[0] = nullptr;
        }
        ok = ok && c->RHS_SpectrumList;
    }
    if (!ok) {
        PrintErrorMessages(9, nullptr, nullptr);
        return 9;
    }
    // The views own no memory: they split ComplexWork into two runs of n doubles. With 4 unknowns
    // n is 5, so the first view covers doubles 0 to 4 and the second 5 to 9. Writing through a
    // view overwrites ComplexWork.
    c->ComplexWorkRe = c->TransientViewA = reinterpret_cast<double *>(c->ComplexWork);
    c->ComplexWorkIm = c->TransientViewB = reinterpret_cast<double *>(c->ComplexWork) + n;
    c->TransientSolution[0] = 0.0;
    c->TransientViewB[0] = 0.0;
    return 0;
}

void SetUpTemperature()
{
    CircuitData *c = gCircuit;
    if (!c || !c->TempId)
        return;
    ip_pvalue value{};
    value.type = SYM_REAL;
    // Temp is in kelvin and the netlist variable in degrees Celsius: 300.15 becomes 27.
    value.value.r = c->Temp - 273.15;
    ceh_alter(c->TempId, &value);
    sym_clear_constant(&value);
}

int SetUpCircuit(int cosim)
{
    CircuitData *c = gCircuit;
    if (!c)
        return 4;
    c->StageName = "circuit set up";
    if (!cosim) {
        // This must precede the counts below, since the kinds add their internal nodes and
        // branches here.
        device_failure_level(call_pre_set_up(), "PreSetUp");
        if (level() > 3)
            return level();
    }
    DefineDefaultPrecision(c->NumDigits);
    // The netlist count is saved before NumNodes grows. With 10 nodes, 3 internal nodes and 2
    // branches, NumNodes becomes 13 and NumUnknowns 15. The matrix and vectors are sized from
    // these totals, and a second call without a reset would add the internal nodes again.
    c->NumNetlistNodes = c->NumNodes;
    c->NumNodes += c->NumInternalNodes;
    c->NumUnknowns = c->NumNodes + c->NumBranches;
    if (!cosim) {
        if (!c->Matrix) {
            int status = 0;
            c->Matrix = spCreate(c->NumUnknowns, 1, &status);
            if (status != 0)
                return status;
            spSetReal(c->Matrix);
        }
        if (int status = AllocateVectors())
            return status;
        // The graph and its hook must be in place before the kinds' SetUp and Initialize calls,
        // because a branch described while Topology is null is dropped.
        if (c->TopologyCheck) {
            c->Topology = CreateTopology(c->NumNetlistNodes, 0, 0);
            if (!c->Topology)
                return 9;
            gDeviceServices.describe_topology = describe_for_devices;
        } else {
            c->Topology = nullptr;
        }
    }
    SetUpTemperature();
    if (!cosim) {
        c->HasNonlinearDevices = 0;
        // Models without instances do not count, as first_knot skips them. CheckTopology reads
        // this flag later.
        for (int k = 0; k < gDeviceCount; ++k)
            if (ModelKnot *first = first_knot(k); first && (first->class_flags & 0xF000) == kClassNonlinear)
                c->HasNonlinearDevices = 1;
    }
    // This loop also runs for cosimulation. The error level is tested after it, so an error in one
    // kind does not keep the others from setting up.
    for (int k = 0; k < gDeviceCount; ++k) {
        SimCheck();
        ModelKnot *first = first_knot(k);
        DeviceDescriptor *d = gDeviceDescriptor[k];
        if (first && d && d->SetUp)
            d->SetUp(first);
    }
    if (level() > 3)
        return level();
    int result = 0;
    if (!cosim) {
        device_failure_level(call_initialize(3, 0), "Initialize");
        if (level() > 3)
            return level();
        // Preordering exchanges columns to remove structural zeros from the diagonal, so it has to
        // come before the matrix is first factored.
        spMNA_Preorder(c->Matrix);
        if (c->TopologyCheck) {
            // A finding sets the result without returning, so the graph is still released and the
            // nest levels are filled.
            if (CheckTopology(c->Topology) != 0)
                result = 4;
            DestroyTopology(c->Topology);
            c->Topology = nullptr;
        }
        for (int node = c->NumNetlistNodes; node >= 1; --node) {
            const char *name = ip_number_to_name(node);
            // The depth is the number of dots in the name: "x1.x2.out" gives 2.
            c->NodeNestLevel[node] = name ? CountChar(name, '.') : 0;
        }
    }
    // Any failure above leaves the flag as it was.
    if (result == 0)
        c->CircuitSetUp = 1;
    return result;
}
