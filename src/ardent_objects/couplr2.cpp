// COUPLR2: two mutually coupled lossy inductors, winding 1 from n1 to n3 and
// winding 2 from n2 to n4 (dotted ends n1 and n2).
#include "ardent_objects/coupled_inductors.h"

namespace {

const char *const kRevision = USERDEFS_REVISION;
constexpr CouplerDesign kDesign = {"COUPLR2", 2};

ARDENT_PARAM COUPLR2_parms[] = {
    {"L1", ARDENT_REAL},   {"L2", ARDENT_REAL},   {"K12", ARDENT_REAL}, {"Q1", ARDENT_REAL},
    {"Q2", ARDENT_REAL},   {"RDC1", ARDENT_REAL}, {"RDC2", ARDENT_REAL}, {"F", ARDENT_REAL},
    {"Mode", ARDENT_INTEGER}, {"Ver", ARDENT_STRING},
};

int pre_analysis(ArdentInfo *info) { return coupler_pre_analysis(info, kDesign); }
int compute_y(ArdentInfo *info, double w, double *Y) { return coupler_compute_y(info, w, Y, kDesign); }

ARDENT_TR_DEF COUPLR2_tr_def = {0, 0, 0, 0, nullptr, coupler_analyze_tr, nullptr};

ARDENT_ELEMENT COUPLR2_elements[] = {
    {"COUPLR2", 4, 10, COUPLR2_parms, pre_analysis, compute_y, nullptr, coupler_post_analysis, nullptr, nullptr,
     &COUPLR2_tr_def},
};

} // namespace

int boot_ardent_COUPLR2()
{
    (void)kRevision;
    return load_elements(COUPLR2_elements, 1);
}
