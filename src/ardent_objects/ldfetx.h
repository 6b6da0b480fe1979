// The electro-thermal lateral MOSFET shared by the compiled elements LDFETX
// (its 60 parameters on the instance) and VETMOS (the same 60 values from a
// parameter file, vetmos_file.h, with three thermal overrides). Pins: 0 gate,
// 1 drain, 2 source, 3 thermal node (its voltage above the source is the
// temperature rise in kelvin), then the internal nodes 4 drain, 5 source,
// 6 source side of the gate-source capacitance, 7 drain side of the
// gate-drain capacitance, 8 body-diode node, 9 gate.
#pragma once

#include <string>

#include "ardent_objects/userdefs.h"

// The parameters in table order (also the order of a parameter file's values).
enum LdfetxParam {
    RG_0, RG_1, RS_0, RS_1, RD_0, RD_1, VTO_0, VTO_1, GAMMA_0, VST_0,
    BETA_0, BETA_1, LAMBDA_0, VGEXP_0, ALPHA_0, VK_0, DELTA_0, VBR_0, VBR_1, K1,
    K2, M1, M2, M3, BR, RDIODE_0, RDIODE_1, ISR, NR, VTO_R,
    RTH, GGS, GGD, TAU, TNOM, TSNK, CGST, CDST, CTH, KF,
    AF, FFE, N_F, ISS, CGS1, CGS2, CGS3, CGS4, CGS5, CGS6,
    CGD1, CGD2, CGD3, CGD4, CDS1, CDS2, CDS3, AREA, SFING, DEBUG,
    kLdfetxParams
};
extern const char *const kLdfetxParamNames[kLdfetxParams];

constexpr int kLdfetxPins = 10;

// The operating point of one evaluation.
struct LdfetxPoint {
    double If = 0, Gf = 0, Ir = 0, Gr = 0, Ird = 0, Grd = 0; // forward and body diodes, the body series branch
    double Ids0 = 0, Ids = 0, Vc = 0, VGST = 0, dVGST_dVc = 0, dVGST_dVds = 0;
    double I_RS = 0, G_RS = 0, I_RG = 0, G_RG = 0, I_RD = 0, G_RD = 0;
    double Vdst = 0, gds = 0, gm = 0;
    double Cgd = 0, Cgs = 0, Cds = 0, Vgd = 0, Vgs = 0, Cm = 0, Qgd = 0, Qgs = 0, Qds = 0;
    double P = 0, T = 0, Tc = 0, dTn = 0;
    double dP[kLdfetxPins] = {};
};

// The private record of an instance (its model data).
struct LdfetxRecord {
    double p[kLdfetxParams] = {}; // after the floors and the area scaling
    int debug = 0;
    LdfetxPoint op;
    bool selfheat = false;
    bool file_read = false;
    double file_tsnk = 0, file_rth = 0, file_cth = 0;
    std::string file; // the parameter file (VETMOS)
    std::string message; // the text of the last failure
};

// The model at the ten pin voltages with gate control Vc into rec->op.
void ldfetx_nl_model(LdfetxRecord *rec, const double *v, double Vc);
// The stamps; 0 after naming the refused step in rec->message.
int ldfetx_load_lin_y(ArdentInfo *info, LdfetxRecord *rec, double w);
int ldfetx_load_nl_data(ArdentInfo *info, LdfetxRecord *rec);
int ldfetx_load_ac_data(ArdentInfo *info, LdfetxRecord *rec, double w);
int ldfetx_load_ac_n_data(ArdentInfo *info, LdfetxRecord *rec, double w);
int ldfetx_load_tr_data(ArdentInfo *info, LdfetxRecord *rec);
// The area and finger scaling of the parameters.
void ldfetx_scale_pars(LdfetxRecord *rec);
// The parameter dump "<instance>.mdl" in the working folder: the text a
// VETMOS parameter file deciphers to. The instance name's path separators
// and ".." are replaced so the file stays in the folder; 1 written, 0 not
// (rec->message says why).
int ldfetx_dump_model_parms(const char *instance, LdfetxRecord *rec);
// The dump's file name for an instance.
std::string ldfetx_dump_name(const char *instance);

