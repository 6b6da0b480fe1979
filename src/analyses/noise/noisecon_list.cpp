// The noise controllers of a harmonic-balance analysis and the carrier each
// one measures phase noise around.
#include "analyses/noise/noisecon_list.h"

#include <cmath>
#include <cstring>

#include "utils/param_words.h"
#include "analyses/ac/ac.h"
#include "analyses/hb/hb.h"
#include "analyses/sweep_variables.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "devices/network/netdevices.h"
#include "fourier/fourier.h"
#include "utils/units.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

using devices::compare_stim_index;
using devices::free_stim_nodes;
using devices::free_stim_references;

namespace {

// OmegaList is in radians per second while the controllers hold Hz; this factor converts between
// them.
constexpr double kTwoPi = 6.283185307179586;

// The analysis's own settings as a controller.
NoiseController own_controller(SpectralAnalysis *hb, size_t port_count)
{
    NoiseController c;
    c.name = "HB_NOISE";
    // Only plus nodes exist in the analysis's own settings, so no minus nodes are filled in and
    // its outputs are all single-ended.
    c.nodes = hb->NoiseNode;
    c.phase_noise = hb->PhaseNoise;
    c.include_port_noise = hb->IncludePortNoise;
    c.sort_noise = hb->SortNoise;
    c.noisy_two_port = hb->NoisyTwoPort;
    c.noise_thresh = hb->NoiseThresh;
    c.bandwidth = hb->BandwidthForNoise;
    c.freq_for_noise = hb->FreqForNoise;
    c.input_freq = hb->InputFreq;
    c.input_freq_given = hb->InputFreqGiven;
    c.plan_points = hb->NoiseFreqPoints;
    // Zero or a negative number both become 0, which stands for "not given" in the tests below.
    c.input_port = hb->NoiseInputPort > 0 ? hb->NoiseInputPort : 0;
    c.output_port = hb->NoiseOutputPort > 0 ? hb->NoiseOutputPort : 0;
    // Points into the analysis itself, so the controller must not be used after hb is gone.
    c.live_input_frequency = &hb->InputFreq;
    // With two or more ports and no phase noise, a missing port gets a default, each side on its
    // own: for three ports, input 1 and output 3. With a single port, or in a phase noise run, a
    // missing port stays 0.
    if (port_count > 1 && !hb->PhaseNoise) {
        if (c.input_port <= 0) {
            c.input_port = 1;
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    The Noise Input Port was not specified for computing noise figure.\n"
                               "    It will default to port 1. If this is not correct, please set it\n"
                               "    to the correct value.\n");
        }
        if (c.output_port <= 0) {
            c.output_port = (int)port_count;
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    The Noise Output Port was not specified for computing noise figure.\n"
                               "    It will default to port %d. If this is not correct, please set it\n"
                               "    to the correct value.\n",
                               c.output_port);
        }
    }
    return c;
}

// The noise frequencies of a Noisecon's sweep plans.
std::vector<double> noisecon_plan_points(const netdev::NoiseconInstance *n)
{
    std::vector<double> points;
    if (!n->FreqPlans)
        return points;
    int count = 0;
    double *values = CreateStimArray(n->FreqPlans, &count);
    // The values are copied into the vector because the array is freed right here. No plans, or a
    // plan without points, gives an empty list.
    if (values && count > 0)
        points.assign(values, values + count);
    gmem_kv_free(values);
    return points;
}

NoiseController noisecon_controller(InstKnot *instance)
{
    const auto *n = static_cast<const netdev::NoiseconInstance *>(instance->instance_data);
    NoiseController c;
    c.name = instance->path ? instance->path : "";
    c.noisecon = instance;
    // The pairs are split into two lists of equal length, where entry k of one belongs to entry k
    // of the other; code that drops or reorders entries must treat both alike.
    for (const auto &pair : n->NoiseNodes) {
        c.nodes.push_back(pair.first);
        c.minus_nodes.push_back(pair.second);
    }
    c.phase_noise = n->PhaseNoise;
    c.include_port_noise = n->IncludePortNoise;
    c.sort_noise = n->SortNoise;
    c.noisy_two_port = n->NoisyTwoPort;
    c.noise_thresh = n->NoiseThresh;
    c.bandwidth = n->BandwidthForNoise;
    c.freq_for_noise = n->FreqForNoise;
    c.input_freq = n->InputFreq;
    c.input_freq_given = n->InputFreqGiven;
    c.plan_points = noisecon_plan_points(n);
    // A port number counts only if it was given. Unlike the analysis's own settings there is no
    // default, so a Noisecon lacking either port is not run in port mode.
    c.input_port = n->InputPortGiven ? n->InputPort : 0;
    c.output_port = n->OutputPortGiven ? n->OutputPort : 0;
    c.carrier_index = n->CarrierIndex;
    c.carrier_freq = n->CarrierFreq;
    // The fields above are a snapshot taken now. These pointers lead to the instance's current
    // values, so they follow later changes and need the instance to stay alive.
    c.live_input_frequency = &n->InputFreq;
    c.live_freq_for_noise = &n->FreqForNoise;
    c.live_bandwidth = &n->BandwidthForNoise;
    return c;
}

bool own_settings_ask_for_noise(const SpectralAnalysis *hb)
{
    // Any one of these is enough. Settings that only shape the output, such as SortNoise,
    // NoiseThresh or the bandwidth, do not start a noise run by themselves.
    return hb->SpectralNoiseFreqGiven || !hb->NoiseNode.empty() || hb->NoiseInputPortGiven ||
           hb->NoiseOutputPortGiven || hb->NoisyTwoPort || hb->PhaseNoise;
}

} // namespace

std::vector<NoiseController> build_noise_controllers(SpectralAnalysis *hb, Analysis *analysis)
{
    std::vector<NoiseController> controllers;
    // The analysis's own controller, if there is one, comes before all Noisecons in the result.
    if (own_settings_ask_for_noise(hb))
        controllers.push_back(own_controller(hb, ac_port_list().size()));
    if (hb->Noisecon.empty())
        return controllers;
    // The names as a reference list, in the order given.
    StimReference *names = nullptr;
    // The list is built by prepending, so walking backwards restores the given order: for A, B, C
    // it adds C with index 3, B with 2 and A with 1, and ends as A, B, C. The test k-- > 0 stops
    // at zero without an unsigned wrap.
    for (size_t k = hb->Noisecon.size(); k-- > 0;) {
        auto *ref = static_cast<StimReference *>(qcl_calloc(1, sizeof(StimReference)));
        char *copy = ref ? static_cast<char *>(qcl_malloc(hb->Noisecon[k].size() + 1)) : nullptr;
        // A null copy covers both failures, since the copy is not attempted without a reference.
        // The partial list is freed and the caller still gets the analysis's own controller.
        if (!copy) {
            qcl_free(ref);
            free_stim_references(names);
            PrintErrorMessages(9, nullptr, "    addHBnoiseToList()\n");
            return controllers;
        }
        std::memcpy(copy, hb->Noisecon[k].c_str(), hb->Noisecon[k].size() + 1);
        *ref = {names, copy, (int)k + 1};
        names = ref;
    }
    StimInstanceNode *list = nullptr;
    // compare_stim_index is handed over for ordering by the index stored above. The label is the
    // analysis name, or the record's own name when there is none.
    NoiseconNameListToInstanceList(analysis, analysis && analysis->name ? analysis->name : hb->Name.c_str(), &names,
                                   &list, compare_stim_index);
    for (StimInstanceNode *node = list; node; node = node->next) {
        NoiseController c = noisecon_controller(node->instance);
        // Each mode lays its output out its own way; an unknown one would
        // be written under some other mode's layout.
        if (c.phase_noise < 0 || c.phase_noise > 4) {
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    PhaseNoise=%d in Noisecon `%s' is not one of 0 to 4.\n"
                               "    This noise analysis will be skipped.\n",
                               c.phase_noise, c.name.c_str());
            // Drops this controller alone; the others in the list still run.
            continue;
        }
        controllers.push_back(std::move(c));
    }
    free_stim_nodes(list);
    return controllers;
}

int checkCarrierFreq(NoiseController *c)
{
    // Returns the carrier's position in OmegaList, or -1 when this controller should be skipped.
    // The sources are tried in order: given indices, given frequency, DC when that is the only
    // frequency, then position 1. On success carrier_hz holds the frequency of the chosen line,
    // not the requested one.
    CircuitData *data = gCircuit;
    const int L = data->NumLargeSignalFreqs;
    const int funds = GetNumberOfFunds();
    int carrier = -1;
    if (!c->carrier_index.empty()) {
        // Missing trailing indices count as 0, and entries beyond kMaxFundamentals are ignored.
        int vector[kMaxFundamentals] = {};
        for (size_t i = 0; i < c->carrier_index.size() && i < (size_t)kMaxFundamentals; ++i)
            vector[i] = c->carrier_index[i];
        int position = -1, conjugate = 0;
        if (!GetOmegaIndex(0, funds, vector, &position, nullptr, &conjugate) || position < 0 || position >= L) {
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    The carrier indices specified in Noisecon `%s' are not valid\n"
                               "    and do not correspond to a valid large signal mixing term in\n"
                               "    the analysis. This noise analysis will be skipped.\n",
                               c->name.c_str());
            return -1;
        }
        carrier = position;
    } else if (c->carrier_freq > 0.0) {
        carrier = FindIndexClosestToFreq(kTwoPi * c->carrier_freq);
        if (carrier < 0 || carrier >= L) {
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    Carrier frequency in Noisecon `%s' not found. You should either\n"
                               "    respecify the carrier frequency or express it as a mixing product\n"
                               "    by specifying the carrier index values. This noise analysis will be skipped.\n",
                               c->name.c_str());
            return -1;
        }
        int vector[kMaxFundamentals + 1] = {};
        GetOmegaVector(carrier, vector);
        // Stores the mixing indices of the line that was found, so that later code sees the same
        // form as if they had been specified.
        c->carrier_index.assign(vector, vector + funds);
        // The tolerance is a tenth of the line at position 1. If that is 1 GHz it is 100 MHz:
        // asking for 2.05 GHz near a 2 GHz line passes silently, while 2.3 GHz is 300 MHz off and
        // gets the warning. The run goes on with the selected line in both cases.
        double omega1 = L > 1 ? std::fabs(data->OmegaList[1]) : 0.0;
        if (std::fabs(std::fabs(data->OmegaList[carrier]) - kTwoPi * c->carrier_freq) > 0.1 * omega1) {
            char wanted[64], selected[64];
            ExtractUnits(wanted, c->carrier_freq, "Hz", -1);
            ExtractUnits(selected, std::fabs(data->OmegaList[carrier]) / kTwoPi, "Hz", -1);
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    The requested carrier frequency %-s in Noisecon `%s' is not close\n"
                               "    to the actual selected large signal frequency %-s. The noise\n"
                               "    analysis may not give the expected results. You should either respecify\n"
                               "    the carrier frequency or directly express it as a mixing product by\n"
                               "    specifying the carrier index values.\n",
                               wanted, c->name.c_str(), selected);
        }
    } else if (L == 1) {
        // Position 0 is a valid result here, so callers must test for a negative value and not for
        // zero. The carrier index list stays empty.
        c->carrier_hz = 0.0;
        return 0;
    } else {
        carrier = 1;
        // Three fundamentals give the indices 1, 0, 0. At least one element is allocated, so that
        // the write to element 0 is valid even with no fundamentals.
        c->carrier_index.assign((size_t)std::max(funds, 1), 0);
        c->carrier_index[0] = 1;
    }
    // The absolute value is taken because a line in OmegaList may carry a negative frequency.
    c->carrier_hz = std::fabs(data->OmegaList[carrier]) / kTwoPi;
    return carrier;
}

SpectralAnalysis copyFromNoisecon(const SpectralAnalysis *hb, const NoiseController &c, bool *port_mode)
{
    // Works on a copy, so the settings of one controller do not leak into the next through hb.
    // Minus nodes and carrier data are not transferred; they must still be read from c.
    SpectralAnalysis s = *hb;
    s.NoiseNode = c.nodes;
    s.PhaseNoise = c.phase_noise;
    // Set only for phase noise; otherwise the copy keeps the value of the original analysis.
    if (c.phase_noise)
        s.FM_Noise = 1;
    s.FreqForNoise = c.freq_for_noise;
    s.InputFreq = c.input_freq;
    s.InputFreqGiven = c.input_freq_given;
    s.BandwidthForNoise = c.bandwidth;
    s.IncludePortNoise = c.include_port_noise;
    s.SortNoise = c.sort_noise;
    s.NoiseThresh = c.noise_thresh;
    s.NoisyTwoPort = c.noisy_two_port;
    s.NoiseFreqPoints = c.plan_points;
    s.NoiseInputPort = c.input_port;
    s.NoiseOutputPort = c.output_port;
    *port_mode = controller_port_mode(c);
    return s;
}

// Noise figures of a Noisecon: at the noise frequency itself, or with
// PhaseNoise 4 of the noise integrated over the band around the carrier.
bool controller_port_mode(const NoiseController &c)
{
    // A Noisecon needs both ports and mode 0 or 4: ports 1 and 2 with PhaseNoise 1 give false. For
    // the analysis's own settings only the phase noise mode counts, and the port numbers are not
    // looked at.
    return c.noisecon ? c.input_port > 0 && c.output_port > 0 && (c.phase_noise == 0 || c.phase_noise == 4)
                      : c.phase_noise == 0;
}
