// COUPLR3: three mutually coupled lossy inductors, windings 1, 2, 3 from n1,
// n2, n3 (their dotted ends) to n4, n5, n6.
#include "ardent_objects/coupled_inductors.h"

namespace {

const char *const kRevision = USERDEFS_REVISION;
constexpr CouplerDesign kDesign = {"COUPLR3", 3};

// Order matters, since coupler_pre_analysis reads these by position, not by name: with 3 windings
// and 3 couplings, Q starts at 3 + 3 = 6, RDC at 2 * 3 + 3 = 9, and F, Mode and Ver sit at 12, 13
// and 14.
ARDENT_PARAM COUPLR3_parms[] = {
    {"L1", ARDENT_REAL},   {"L2", ARDENT_REAL},   {"L3", ARDENT_REAL},   {"K12", ARDENT_REAL},
    {"K13", ARDENT_REAL},  {"K23", ARDENT_REAL},  {"Q1", ARDENT_REAL},   {"Q2", ARDENT_REAL},
    {"Q3", ARDENT_REAL},   {"RDC1", ARDENT_REAL}, {"RDC2", ARDENT_REAL}, {"RDC3", ARDENT_REAL},
    {"F", ARDENT_REAL},    {"Mode", ARDENT_INTEGER}, {"Ver", ARDENT_STRING},
};

int pre_analysis(ArdentInfo *info) { return coupler_pre_analysis(info, kDesign); }
int compute_y(ArdentInfo *info, double w, double *Y) { return coupler_compute_y(info, w, Y, kDesign); }

ARDENT_TR_DEF COUPLR3_tr_def = {0, 0, 0, 0, nullptr, coupler_analyze_tr, nullptr};

// 15 must equal the row count of COUPLR3_parms; 6 is two ends for each of 3 windings, so compute_y
// writes 6 x 6 complex entries, 72 doubles.
ARDENT_ELEMENT COUPLR3_elements[] = {
    {"COUPLR3", 6, 15, COUPLR3_parms, pre_analysis, compute_y, nullptr, coupler_post_analysis, nullptr, nullptr,
     &COUPLR3_tr_def},
};

} // namespace

int boot_ardent_COUPLR3()
{
    (void)kRevision;
    return load_elements(COUPLR3_elements, 1);
}
