// PC_Tee, PC_CrossJunction and PC_Gap: the fixed junctions of the board
// family. Their geometry and substrate are taken but not used: a tee or a
// cross is a common node reached through 1e-6 ohm from each port, a gap
// three capacitances of 1e-18 F (each end to ground and across), nearly an
// open circuit.
#include <array>

#include "devices/pcb/junction_models.h"
#include "devices/pcb/junction_solver.h"

namespace pcb {

namespace {

constexpr double kStarResistance = 1e-6;
constexpr double kGapCapacitance = 1e-18;
constexpr int kIntegerAttributes = 0xd, kRealAttributes = 0xf;

constexpr ModelParamDef layer_param()
{
    return {"Layer", "Layer of the junction", nullptr, kIntegerAttributes, USER_INTEGER, 0.11, 1, 0, nullptr, nullptr};
}
constexpr ModelParamDef width_param(const char *name, const char *description)
{
    return {name, description, "m", kRealAttributes, USER_REAL, 1e-6, 0, 0, nullptr, nullptr};
}
constexpr ModelParamDef subst_param()
{
    return {"Subst", "Multilayer substrate", nullptr, kRealAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr};
}

std::array<ModelParamDef, 5> u_mltee_params = {layer_param(), width_param("W1", "Width of the line at pin 1"),
                                               width_param("W2", "Width of the line at pin 2"),
                                               width_param("W3", "Width of the line at pin 3"), subst_param()};
std::array<ModelParamDef, 6> u_pccrossjunc_params = {
    layer_param(), width_param("W1", "Width of the line at pin 1"), width_param("W2", "Width of the line at pin 2"),
    width_param("W3", "Width of the line at pin 3"), width_param("W4", "Width of the line at pin 4"), subst_param()};
std::array<ModelParamDef, 4> u_pcgap_params = {layer_param(), width_param("W", "Width of the line"),
                                               width_param("G", "Width of the gap"), subst_param()};

// The element values, set on the first evaluation of the block.
struct FixedBlock {
    bool computed = false;
    double values[4] = {};
};

// Port i on node i, each joined to the common node arms + 1.
JunctionNetlist star_netlist(int arms, const FixedBlock &block)
{
    JunctionNetlist netlist;
    netlist.node_count = arms + 1;
    for (int i = 1; i <= arms; ++i) {
        netlist.port_nodes.push_back(i);
        netlist.elements.push_back(
            define_simple_element(kJunctionResistor, block.values[i - 1], i, arms + 1, 0));
    }
    return netlist;
}

JunctionNetlist gap_netlist(const FixedBlock &block)
{
    JunctionNetlist netlist;
    netlist.node_count = 2;
    netlist.port_nodes = {1, 2};
    netlist.elements = {define_simple_element(kJunctionCapacitor, block.values[0], 1, 0, 0),
                        define_simple_element(kJunctionCapacitor, block.values[1], 2, 0, 0),
                        define_simple_element(kJunctionCapacitor, block.values[2], 1, 2, 0)};
    return netlist;
}

// arms 3 (tee), 4 (cross) or 2 (the gap).
template <int arms>
int fixed_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *, void *, void **saved)
{
    const char *model = arms == 3 ? "PC_Tee" : arms == 4 ? "PC_CrossJunction" : "PC_Gap";
    if (junction_refused(name, model, mode, n, arms))
        return kEvalFailed;
    FixedBlock *block = junction_saved_block<FixedBlock>(name, mode, saved);
    if (!block)
        return kEvalFailed;
    if (!block->computed) {
        block->computed = true;
        for (double &value : block->values)
            value = arms == 2 ? kGapCapacitance : kStarResistance;
    }
    const JunctionNetlist netlist = arms == 2 ? gap_netlist(*block) : star_netlist(arms, *block);
    return Solve_subckt(name, junction_omega(w), netlist, out, junction_output_size(arms)) ? kEvalFailed : kEvalDone;
}

constexpr unsigned kFixedFlags = 0x20010d;

} // namespace

USER_MODEL u_mltee = {1, "PC_Tee", nullptr, 3, u_mltee_params.data(), 5, kFixedFlags, fixed_eval<3>,
                      junction_query, junction_dispose<FixedBlock>};
USER_MODEL u_pccrossjunc = {1, "PC_CrossJunction", nullptr, 4, u_pccrossjunc_params.data(), 6, kFixedFlags,
                            fixed_eval<4>, junction_query, junction_dispose<FixedBlock>};
USER_MODEL u_pcgap = {1, "PC_Gap", nullptr, 2, u_pcgap_params.data(), 4, kFixedFlags, fixed_eval<2>,
                      junction_query, junction_dispose<FixedBlock>};

} // namespace pcb
