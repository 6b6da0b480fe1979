// SAGEPAC and SAGELIN, fixed wire-line couplers (the "Wirepac" and
// "Wireline" hybrids) as four-port linear models: a symmetric coupled pair
// whose even and odd modes come from a table of two bandwidth classes,
// chosen by BW_Code. Ports 1 and 2 are lines 1 and 2 at end A, port 3 is
// line 2 and port 4 line 1 at end B. Both classes have Ze Zo = 50^2, so the
// couplers are matched at 50 ohm. The frequency domain takes the pair's
// admittance; the transient its line description, each mode a delay and an
// attenuation.
#include <cctype>
#include <cmath>
#include <cstring>

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "tran/arbconv.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

constexpr double kMargin = 1e-10;
constexpr double kLight = 299792458.0;
constexpr int kTextAttributes = 0x0F;
constexpr int kTemperatureAttributes = 0x27;
constexpr int kTemperatureType = USER_REAL | USER_TEMPERATURE;
// BW_Code counts this many characters.
constexpr size_t kCodeLength = 6;

const char *shown(const char *name) { return name ? name : ""; }

// The modes of one bandwidth class: impedances (ohm), effective
// permittivities and attenuations (Np/m).
struct CouplerModes {
    double Ze, Zo, ee, eo, ae, ao;
};

// The attenuations are 1, 3, 2 and 5 dB per 2.54 m.
constexpr double kPacEven = 0.045326502822755, kPacOdd = 0.13597939333901;
constexpr double kLinEven = 0.09065300564551, kLinOdd = 0.22663239898452;

constexpr CouplerModes kWirepac[2] = {{121, 2500.0 / 121, 2.3, 2.4, kPacEven, kPacOdd},
                                      {129, 2500.0 / 129, 2.3, 2.4, kPacEven, kPacOdd}};
constexpr CouplerModes kWireline[2] = {{121, 2500.0 / 121, 2.3, 2.7, kLinEven, kLinOdd},
                                       {129, 2500.0 / 129, 2.3, 2.8, kLinEven, kLinOdd}};

// The class code: at most its first six characters, lowered. A missing text
// reads as empty.
struct BandwidthCode {
    char text[kCodeLength + 1] = {};
    bool narrow() const { return std::strcmp(text, "narrow") == 0; }
    bool known() const { return narrow() || std::strcmp(text, "octave") == 0; }
};

BandwidthCode bandwidth_code(const UserParamValue &value)
{
    BandwidthCode code;
    const char *text = value.type == USER_STRING ? value.value.text : nullptr;
    for (size_t k = 0; text && k < kCodeLength && text[k]; ++k)
        code.text[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[k])));
    return code;
}

// The pair for the transient: per mode its delay L sqrt(eps) / c and the
// propagation term -alpha L - j w delay, the modal transformation (even: the
// sum of the two lines, odd: their difference) and the modal impedances (in
// the wave form) or admittances. Far ends in reverse order: line 1 ends at
// port 4, line 2 at port 3.
void TLP_CTL2(double w, double Ze, double Zo, double length, double ee, double eo, double ae, double ao, int flag,
              ArbConv *conv)
{
    const double delays[2] = {length * std::sqrt(ee) / kLight, length * std::sqrt(eo) / kLight};
    const double attenuations[2] = {ae * length, ao * length};
    conv->time_domain_flags = flag;
    conv->line_variant = 1;
    for (int k = 0; k < 2; ++k) {
        conv->delays[k] = delays[k];
        conv->propagation[k] = std::complex<double>(-attenuations[k], -w * delays[k]);
    }
    const bool waves = (conv->kind & kArbWaveForm) != 0;
    const double even = waves ? Ze : 1 / Ze, odd = waves ? Zo : 1 / Zo;
    const double transform[4] = {1, 1, 1, -1}, modal[4] = {even, even, odd, -odd};
    for (int e = 0; e < 4; ++e) {
        conv->modal_transform[e] = transform[e];
        conv->modal_admittance[e] = modal[e];
    }
    for (auto &z : conv->reference_impedances)
        z = std::sqrt(Ze * Zo);
}

int coupler_eval(const char *model, const CouplerModes *classes, const char *name, int mode, double w, double *out,
                 UserParamValue *values)
{
    const double length = real_value(values, 0);
    const BandwidthCode code = bandwidth_code(values[1]);
    if (mode & USER_MODE_CHANGED) {
        warn_model_below(name, length, 0.0, kMargin, "L < 0.0");
        if (!code.known())
            PrintError(1, "In component `%s': BW_code is not narrow nor octave.", shown(name));
    }
    const CouplerModes &m = classes[code.narrow() ? 0 : 1];
    if (mode & USER_MODE_LINE) {
        // A line of negative length has no causal delay to run on.
        if (length < 0) {
            PrintError(2, "In component `%s': the %s needs L >= 0 in the time domain.", shown(name), model);
            return 5;
        }
        TLP_CTL2(w, m.Ze, m.Zo, length, m.ee, m.eo, m.ae, m.ao, 1, reinterpret_cast<ArbConv *>(out));
        return 1;
    }
    double Y4[32];
    corva::symcplin(m.Ze, m.Zo, m.ee, m.eo, m.ae, m.ao, length, w, Y4);
    for (int k = 0; k < 32; ++k)
        out[k] = Y4[k];
    return 1;
}

ModelParamDef u_sagepac_params[] = {
    {"L", "Physical length of Sage_Wirepac", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.166793, 0, nullptr,
     nullptr},
    {"BW_Code", "Code for bandwidth selection: \"narrow\" or \"octave\"", "String", kTextAttributes, USER_STRING, 0, 0,
     0, "narrow", nullptr},
    {"Temp", "Physical Temperature", "C", kTemperatureAttributes, kTemperatureType, 1e-20, 27, 0, nullptr, nullptr},
};

ModelParamDef u_sageln_params[] = {
    {"L", "Physical length of Sage_Wireline", "m", kModelValueAttributes, USER_REAL, 1e-30, 0.1566, 0, nullptr,
     nullptr},
    {"BW_Code", "Code for bandwidth selection: \"narrow\" or \"octave\"", "String", kTextAttributes, USER_STRING, 0, 0,
     0, "narrow", nullptr},
    {"Temp", "Physical Temperature", "C", kTemperatureAttributes, kTemperatureType, 1e-20, 27, 0, nullptr, nullptr},
};

int u_sagepac_eval(const char *name, int mode, double w, double *out, int, UserParamValue *values, void *, void **)
{
    return coupler_eval("SAGEPAC", kWirepac, name, mode, w, out, values);
}

int u_sageln_eval(const char *name, int mode, double w, double *out, int, UserParamValue *values, void *, void **)
{
    return coupler_eval("SAGELIN", kWireline, name, mode, w, out, values);
}

constexpr unsigned kCouplerFlags = USER_Y_PARAMETERS | USER_INTERNAL | USER_LINE;

using corva::generic_recip4;

} // namespace

USER_MODEL u_sagepac = {2,
                        "SAGEPAC",
                        "SAGE Lab Wirepac hybrid or coupled transmission line",
                        4,
                        u_sagepac_params,
                        3,
                        kCouplerFlags,
                        u_sagepac_eval,
                        query_nothing,
                        dispose_saved_block,
                        nullptr,
                        generic_recip4};
USER_MODEL u_sageln = {2,
                       "SAGELIN",
                       "SAGE Lab Wireline hybrid or coupled transmission line",
                       4,
                       u_sageln_params,
                       3,
                       kCouplerFlags,
                       u_sageln_eval,
                       query_nothing,
                       dispose_saved_block,
                       nullptr,
                       generic_recip4};
