// Metal-oxide-semiconductor transistor "MOSFET": one kind whose model level is
// chosen per model card by Idsmod. This file holds the kind's parameter
// tables, model and instance creation, set-up with the internal nodes of the
// series resistances, initialisation (process values, the shared temperature
// records) and queries and changes. The evaluation is in mosfet_eval.cpp
// with the level kernels in mosfet_spice.cpp and the gate charge models in
// mosfet_charge.cpp; the analysis entries are in mosfet_loads.cpp. The model
// record keeps every parameter of every level (BSIM1/2/3, NMOD and the power
// form) with its default, read, queried and changed like the others.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/mos/mosfet.h"
#include "devices/param_fields.h"
#include "utils/utils.h"
#include "output/output.h"
#include "utils/units.h"

using namespace devices;

namespace mosfet {

#define MM(id, member, ...) ZV_FIELD(MosModel, id, Real, member, {}, __VA_ARGS__)
#define MM_GIVEN(id, member, ...) ZV_FIELD(MosModel, id, Real, member, ZV_GIVEN(MosModel, member##Given), __VA_ARGS__)
const ParamField kMosModelFields[] = {
    MM_GIVEN(1004, Vto, .recompute = 0x11, .step = 0.1),
    MM_GIVEN(1005, Kp, .check = FieldCheck::NonNegative, .recompute = 0x31, .step = 1e-06),
    MM_GIVEN(1006, Gamma, .check = FieldCheck::NonNegative, .recompute = 0x11, .step = 0.1),
    MM_GIVEN(1007, Phi, .recompute = 0x1d, .step = 0.1),
    MM(1008, Lambda, .check = FieldCheck::NonNegative, .step = 0.01),
    MM_GIVEN(1009, Rd, .recompute = kReSeries, .step = 1),
    MM_GIVEN(1010, Rs, .recompute = kReSeries, .step = 1),
    MM_GIVEN(1011, Cbd, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 1e-15),
    MM_GIVEN(1012, Cbs, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 1e-15),
    MM(1013, Is, .check = FieldCheck::Positive, .recompute = kReTemperature, .step = 1e-15),
    MM_GIVEN(1014, Pb, .check = FieldCheck::Positive, .recompute = kReTemperature, .step = 0.5),
    MM_GIVEN(1015, Cgso, .check = FieldCheck::NonNegative, .recompute = 0x28, .step = 1e-10),
    MM_GIVEN(1016, Cgdo, .check = FieldCheck::NonNegative, .recompute = 0x28, .step = 1e-10),
    MM_GIVEN(1017, Cgbo, .check = FieldCheck::NonNegative, .recompute = 0x28, .step = 1e-10),
    MM_GIVEN(1018, Rsh, .check = FieldCheck::NonNegative, .recompute = kReSeries, .step = 10),
    MM_GIVEN(1019, Cj, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 0.001),
    MM_GIVEN(1020, Mj, .check = FieldCheck::BelowOne, .recompute = kReTemperature, .step = 0.5),
    MM_GIVEN(1021, Cjsw, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 1e-08),
    MM_GIVEN(1022, Mjsw, .check = FieldCheck::BelowOne, .recompute = kReTemperature, .step = 0.33),
    MM_GIVEN(1023, Js, .check = FieldCheck::NonNegative, .recompute = 0x21, .step = 1e-08),
    MM_GIVEN(1024, Tox, .check = FieldCheck::Positive, .recompute = 0x5d, .step = 1e-09),
    MM_GIVEN(1025, Nsub, .check = FieldCheck::NonNegative, .recompute = 0x18, .step = 1e15),
    MM(1026, Nss, .recompute = kReProcess, .step = 1e10),
    MM(1027, Nfs, .check = FieldCheck::NonNegative, .step = 1e10),
    MM(1028, Tpg, .recompute = kReProcess, .step = 0),
    MM_GIVEN(1029, Xj, .recompute = 0x8, .step = 1e-07),
    MM(1212, Xj_pow, .check = FieldCheck::NonNegative, .step = 5e-06),
    MM(1213, Xmu, .check = FieldCheck::NonNegative, .step = 1e-06),
    MM(1215, Zeta, .check = FieldCheck::NonNegative, .step = 1e-06),
    MM(1216, Kappag, .check = FieldCheck::NonNegative, .step = 1e-06),
    MM(1030, Ld, .recompute = kReInstance, .step = 1e-07),
    MM_GIVEN(1031, Uo, .recompute = 0x15, .step = 600),
    MM(1170, Pclm, .recompute = 0x8, .step = 0.1),
    MM(1171, Pdiblc1, .recompute = 0x8, .step = 0.1),
    MM(1172, Pdiblc2, .recompute = 0x8, .step = 0.0001),
    MM(1173, Pdiblcb, .recompute = 0x8, .step = 0.0001),
    MM(1174, Pscbe1, .recompute = 0x8, .step = 1e6),
    MM(1175, Pscbe2, .recompute = 0x8, .step = 1e-06),
    MM(1176, Pvag, .recompute = 0x8, .step = 1e-06),
    MM(1177, Ua, .recompute = 0x8, .step = 1e-09),
    MM(1178, Ub, .recompute = 0x8, .step = 1e-20),
    MM_GIVEN(1179, Uc, .recompute = 0x8, .step = 1e-15),
    MM(1180, Ute, .recompute = 0x8, .step = 1e-05),
    MM(1181, At, .recompute = 0x8, .step = 1000),
    MM_GIVEN(1182, Nch, .recompute = 0x8, .step = 1e17),
    MM_GIVEN(1183, Vbx, .recompute = 0x8, .step = 0.1),
    MM_GIVEN(1184, Xt, .recompute = 0x8, .step = 1e-07),
    MM_GIVEN(1185, Gamma1, .recompute = 0x8, .step = 1e-06),
    MM_GIVEN(1186, Gamma2, .recompute = 0x8, .step = 1e-06),
    MM(1187, Voff, .recompute = 0x8, .step = 0.001),
    MM(1190, Dvt0, .recompute = 0x8, .step = 1),
    MM(1191, Dvt1, .recompute = 0x8, .step = 0.001),
    MM(1192, Dvt2, .recompute = 0x8, .step = 1e-06),
    MM(1193, Dvt0w, .recompute = 0x8, .step = 1),
    MM(1194, Dvt1w, .recompute = 0x8, .step = 0.001),
    MM(1195, Dvt2w, .recompute = 0x8, .step = 1e-06),
    MM_GIVEN(1196, Vth_dm, .check = FieldCheck::NonNegative, .step = -1),
    MM_GIVEN(1197, Ua_dm, .check = FieldCheck::NonNegative, .step = 3e-09),
    MM_GIVEN(1198, Ub_dm, .check = FieldCheck::Nonzero, .step = 1.15e-18),
    MM_GIVEN(1199, Uo_dm, .check = FieldCheck::Nonzero, .step = 670),
    MM_GIVEN(1200, Nepi, .check = FieldCheck::Nonzero, .step = 1e15),
    MM_GIVEN(1201, Leff_dm, .check = FieldCheck::Nonzero, .step = 3e-05),
    MM_GIVEN(1206, Lt, .check = FieldCheck::Nonzero, .step = 4e-05),
    MM_GIVEN(1202, Resistivity_epi, .check = FieldCheck::Nonzero, .step = 400),
    MM_GIVEN(1203, H_epi, .check = FieldCheck::Nonzero, .step = 5e-06),
    MM_GIVEN(1204, A_epi, .check = FieldCheck::Nonzero, .step = 2.5e-05),
    MM_GIVEN(1205, Vfb_dm, .check = FieldCheck::Nonzero, .step = -0.1),
    MM_GIVEN(1207, Phis_jfet, .check = FieldCheck::Nonzero, .step = 0.66),
    MM(1032, Ucrit, .step = 10000),
    MM(1033, Uexp, .step = 0.1),
    MM(1034, Vmax, .step = 10000),
    MM(1035, Neff, .step = 1),
    MM(1036, Kf, .check = FieldCheck::NonNegative, .step = 1e-26),
    MM(1037, Af, .check = FieldCheck::NonNegative, .step = 1),
    MM(1038, Fc, .check = FieldCheck::BelowOne, .recompute = kReTemperature, .step = 0.01),
    MM_GIVEN(1039, Delta, .recompute = 0x18, .step = 1),
    MM(1040, Theta, .check = FieldCheck::NonNegative, .step = 0.1),
    MM_GIVEN(1041, Eta, .recompute = 0x4, .step = 1),
    MM(1042, Kappa, .check = FieldCheck::NonNegative, .step = 0.5),
    MM(1043, Tnom, .recompute = kRecalcAll, .step = 100, .flags = kFieldCelsius),
    MM_GIVEN(1044, Xpart, .check = FieldCheck::NonNegative, .step = 0.4),
    MM_GIVEN(1045, Vfb, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1046, Lvfb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1047, Wvfb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1048, Lphi, .recompute = 0x4, .step = 0),
    MM_GIVEN(1049, Wphi, .recompute = 0x4, .step = 0),
    MM_GIVEN(1050, K1, .recompute = 0xc, .step = 0),
    MM_GIVEN(1051, Lk1, .recompute = 0xc, .step = 0),
    MM_GIVEN(1052, Wk1, .recompute = 0xc, .step = 0),
    MM_GIVEN(1053, K2, .recompute = 0xc, .step = 0),
    MM_GIVEN(1054, Lk2, .recompute = 0xc, .step = 0),
    MM_GIVEN(1055, Wk2, .recompute = 0xc, .step = 0),
    MM_GIVEN(1056, Eta0, .recompute = 0xc, .step = 0),
    MM_GIVEN(1057, Leta, .recompute = 0xc, .step = 0),
    MM_GIVEN(1058, Weta, .recompute = 0xc, .step = 0),
    MM_GIVEN(1059, Dl, .recompute = 0xc, .step = 0),
    MM_GIVEN(1060, Dw, .recompute = 0xc, .step = 0),
    MM_GIVEN(1061, U0, .recompute = 0xc, .step = 0),
    MM_GIVEN(1062, Lu0, .recompute = 0xc, .step = 0),
    MM_GIVEN(1063, Wu0, .recompute = 0xc, .step = 0),
    MM_GIVEN(1064, U1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1065, Lu1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1066, Wu1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1067, X2mz, .recompute = 0x4, .step = 0),
    MM_GIVEN(1068, Lx2mz, .recompute = 0x4, .step = 0),
    MM_GIVEN(1069, Wx2mz, .recompute = 0x4, .step = 0),
    MM_GIVEN(1070, X2e, .recompute = 0x4, .step = 0),
    MM_GIVEN(1071, Lx2e, .recompute = 0x4, .step = 0),
    MM_GIVEN(1072, Wx2e, .recompute = 0x4, .step = 0),
    MM_GIVEN(1073, X3e, .recompute = 0x4, .step = 0),
    MM_GIVEN(1074, Letad, .recompute = 0x4, .step = 0),
    MM_GIVEN(1075, Wetad, .recompute = 0x4, .step = 0),
    MM_GIVEN(1076, X2u0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1077, Lx2u0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1078, Wx2u0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1079, X2u1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1080, Lx2u1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1081, Wx2u1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1082, Mus, .recompute = 0x4, .step = 0),
    MM_GIVEN(1083, Lmus, .recompute = 0x4, .step = 0),
    MM_GIVEN(1084, Wmus, .recompute = 0x4, .step = 0),
    MM_GIVEN(1085, X2ms, .recompute = 0x4, .step = 0),
    MM_GIVEN(1086, Lx2ms, .recompute = 0x4, .step = 0),
    MM_GIVEN(1087, Wx2ms, .recompute = 0x4, .step = 0),
    MM_GIVEN(1088, X3ms, .recompute = 0x4, .step = 0),
    MM_GIVEN(1089, Lx3ms, .recompute = 0x4, .step = 0),
    MM_GIVEN(1090, Wx3ms, .recompute = 0x4, .step = 0),
    MM_GIVEN(1091, X3u1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1092, Lx3u1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1093, Wx3u1, .recompute = 0x4, .step = 0),
    MM_GIVEN(1095, N0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1096, Ln0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1097, Wn0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1098, Nb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1099, Lnb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1100, Wnb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1101, Nd, .recompute = 0x4, .step = 0),
    MM_GIVEN(1102, Lnd, .recompute = 0x4, .step = 0),
    MM_GIVEN(1103, Wnd, .recompute = 0x4, .step = 0),
    MM_GIVEN(1104, Pbsw, .recompute = 0x4, .step = 0),
    MM_GIVEN(1105, Wdf, .recompute = 0x4, .step = 0),
    MM_GIVEN(1106, Dell, .recompute = 0x4, .step = 0),
    MM_GIVEN(1107, Mu20, .recompute = 0x4, .step = 0),
    MM_GIVEN(1108, Lmu20, .recompute = 0x4, .step = 0),
    MM_GIVEN(1109, Wmu20, .recompute = 0x4, .step = 0),
    MM_GIVEN(1110, Mu2b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1111, Lmu2b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1112, Wmu2b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1113, Mu2g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1114, Lmu2g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1115, Wmu2g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1116, Mu30, .recompute = 0x4, .step = 0),
    MM_GIVEN(1117, Lmu30, .recompute = 0x4, .step = 0),
    MM_GIVEN(1118, Wmu30, .recompute = 0x4, .step = 0),
    MM_GIVEN(1119, Mu3b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1120, Lmu3b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1121, Wmu3b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1122, Mu3g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1123, Lmu3g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1124, Wmu3g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1125, Mu40, .recompute = 0x4, .step = 0),
    MM_GIVEN(1126, Lmu40, .recompute = 0x4, .step = 0),
    MM_GIVEN(1127, Wmu40, .recompute = 0x4, .step = 0),
    MM_GIVEN(1128, Mu4b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1129, Lmu4b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1130, Wmu4b, .recompute = 0x4, .step = 0),
    MM_GIVEN(1131, Mu4g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1132, Lmu4g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1133, Wmu4g, .recompute = 0x4, .step = 0),
    MM_GIVEN(1134, Ub0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1135, Lub0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1136, Wub0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1137, Ubb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1138, Lubb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1139, Wubb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1140, Vof0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1141, Lvof0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1142, Wvof0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1143, Vofb, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1144, Lvofb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1145, Wvofb, .recompute = 0x4, .step = 0),
    MM_GIVEN(1146, Vofd, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1147, Lvofd, .recompute = 0x4, .step = 0),
    MM_GIVEN(1148, Wvofd, .recompute = 0x4, .step = 0),
    MM_GIVEN(1149, Ai0, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1150, Lai0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1151, Wai0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1152, Aib, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1153, Laib, .recompute = 0x4, .step = 0),
    MM_GIVEN(1154, Waib, .recompute = 0x4, .step = 0),
    MM_GIVEN(1155, Bi0, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1156, Lbi0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1157, Wbi0, .recompute = 0x4, .step = 0),
    MM_GIVEN(1158, Bib, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1159, Lbib, .recompute = 0x4, .step = 0),
    MM_GIVEN(1160, Wbib, .recompute = 0x4, .step = 0),
    MM_GIVEN(1161, Vghigh, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1162, Lvghigh, .recompute = 0x4, .step = 0),
    MM_GIVEN(1163, Wvghigh, .recompute = 0x4, .step = 0),
    MM_GIVEN(1164, Vglow, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1165, Lvglow, .recompute = 0x4, .step = 0),
    MM_GIVEN(1166, Wvglow, .recompute = 0x4, .step = 0),
    MM_GIVEN(1094, Vdd, .check = FieldCheck::Positive, .recompute = 0x4, .step = 0.1),
    MM_GIVEN(1168, Vbb, .recompute = 0xc, .step = 0),
    MM_GIVEN(1167, Vgg, .recompute = 0x4, .step = 0),
    MM_GIVEN(1217, Vth0, .recompute = 0x8, .step = 0),
    MM(1218, K3, .recompute = 0x8, .step = 1e-06),
    MM(1219, K3b, .recompute = 0x8, .step = 1e-06),
    MM(1220, W0, .recompute = 0x8, .step = 1e-09),
    MM(1221, Nlx, .recompute = 0x8, .step = 1e-08),
    MM(1223, Vsat, .recompute = 0x8, .step = 10),
    MM(1224, A0, .recompute = 0x8, .step = 0.001),
    MM(1225, Ags, .recompute = 0x8, .step = 1e-06),
    MM(1226, Keta, .recompute = 0x8, .step = 1e-06),
    MM(1227, A1, .recompute = 0x8, .step = 0.001),
    MM(1228, A2, .recompute = 0x8, .step = 0.001),
    MM(1229, B0, .recompute = 0x8, .step = 1e-06),
    MM(1230, B1, .recompute = 0x8, .step = 1e-06),
    MM(1231, Rdsw, .recompute = 0x8, .step = 0.01),
    MM(1232, Prwg, .recompute = 0x8, .step = 1e-06),
    MM(1233, Prwb, .recompute = 0x8, .step = 1e-06),
    MM(1234, Prt, .recompute = 0x8, .step = 1e-12),
    MM(1235, Wr, .recompute = 0x8, .step = 1),
    MM(1189, Nfactor, .recompute = 0x8, .step = 0.001),
    MM(1236, Cdsc, .recompute = 0x8, .step = 1e-12),
    MM(1237, Cdscb, .recompute = 0x8, .step = 1e-12),
    MM(1238, Cdscd, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1239, Dsub, .recompute = 0x8, .step = 1e-12),
    MM(1240, Drout, .recompute = 0x8, .step = 1e-12),
    MM(1241, Kt1, .recompute = 0x8, .step = 1e-05),
    MM(1242, Kt1l, .recompute = 0x8, .step = 1e-05),
    MM(1243, Kt2, .recompute = 0x8, .step = 1e-05),
    MM(1244, Ua1, .recompute = 0x8, .step = 1e-05),
    MM(1245, Ub1, .recompute = 0x8, .step = 1e-05),
    MM_GIVEN(1246, Uc1, .recompute = 0x8, .step = 1e-05),
    MM(1188, Cit, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1250, Ngate, .recompute = 0x8, .step = 1e15),
    MM(1251, Dwg, .recompute = 0x8, .step = 1e-12),
    MM(1252, Dwb, .recompute = 0x8, .step = 1e-12),
    MM(1253, Alpha0, .recompute = 0x8, .step = 1e-06),
    MM(1254, Beta0, .recompute = 0x8, .step = 1e-06),
    MM(1255, Elm, .recompute = 0x8, .step = 1),
    MM(1256, Cgsl, .recompute = 0x8, .step = 1e-12),
    MM(1257, Cgdl, .recompute = 0x8, .step = 1e-12),
    MM(1258, Ckappa, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1259, Cf, .recompute = 0x8, .step = 1e-12),
    MM(1260, Clc, .recompute = 0x8, .step = 1e-12),
    MM(1261, Cle, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1262, Dlc, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1263, Dwc, .recompute = 0x8, .step = 1e-12),
    MM(1264, Em, .recompute = 0x8, .step = 1),
    MM(1265, Ef, .recompute = 0x8, .step = 1),
    MM_GIVEN(1266, Noia, .recompute = 0x8, .step = 1),
    MM_GIVEN(1267, Noib, .recompute = 0x8, .step = 1),
    MM_GIVEN(1268, Noic, .recompute = 0x8, .step = 1e-15),
    MM(1269, Vdsmin, .step = 1e-15),
    MM(1270, Wl, .recompute = 0x8, .step = 1e-12),
    MM(1271, Wln, .recompute = 0x8, .step = 1),
    MM(1272, Ww, .recompute = 0x8, .step = 1e-12),
    MM(1273, Wwn, .recompute = 0x8, .step = 1),
    MM(1274, Wwl, .recompute = 0x8, .step = 1e-12),
    MM(1275, Ll, .recompute = 0x8, .step = 1e-12),
    MM(1276, Lln, .recompute = 0x8, .step = 1),
    MM(1277, Lw, .recompute = 0x8, .step = 1e-12),
    MM(1278, Lwn, .recompute = 0x8, .step = 1),
    MM(1279, Lwl, .recompute = 0x8, .step = 1e-12),
    MM(1280, Lcdsc, .recompute = 0x8, .step = 1e-12),
    MM(1281, Lcdscb, .recompute = 0x8, .step = 1e-12),
    MM(1282, Lcdscd, .recompute = 0x8, .step = 1e-12),
    MM(1283, Lcit, .recompute = 0x8, .step = 1e-12),
    MM(1284, Lnfactor, .recompute = 0x8, .step = 1e-12),
    MM(1285, Lxj, .recompute = 0x8, .step = 1e-12),
    MM(1286, Lvsat, .recompute = 0x8, .step = 1e-12),
    MM(1287, Lat, .recompute = 0x8, .step = 1e-12),
    MM(1288, La0, .recompute = 0x8, .step = 1e-12),
    MM(1289, Lags, .recompute = 0x8, .step = 1e-12),
    MM(1290, La1, .recompute = 0x8, .step = 1e-12),
    MM(1291, La2, .recompute = 0x8, .step = 1e-12),
    MM(1292, Lketa, .recompute = 0x8, .step = 1e-12),
    MM(1293, Lnsub, .recompute = 0x8, .step = 1e-12),
    MM(1294, Lnch, .recompute = 0x8, .step = 1e-12),
    MM(1295, Lngate, .recompute = 0x8, .step = 1e-12),
    MM(1296, Lgamma1, .recompute = 0x8, .step = 1e-12),
    MM(1297, Lgamma2, .recompute = 0x8, .step = 1e-12),
    MM(1298, Lvbx, .recompute = 0x8, .step = 1e-12),
    MM(1299, Lvbm, .recompute = 0x8, .step = 1e-12),
    MM(1300, Lxt, .recompute = 0x8, .step = 1e-12),
    MM(1489, Lkt1, .recompute = 0x8, .step = 1e-12),
    MM(1490, Lkt1l, .recompute = 0x8, .step = 1e-12),
    MM(1491, Lkt2, .recompute = 0x8, .step = 1e-12),
    MM(1301, Lk3, .recompute = 0x8, .step = 1e-12),
    MM(1302, Lk3b, .recompute = 0x8, .step = 1e-12),
    MM(1303, Lw0, .recompute = 0x8, .step = 1e-12),
    MM(1304, Lnlx, .recompute = 0x8, .step = 1e-12),
    MM(1305, Ldvt0, .recompute = 0x8, .step = 1e-12),
    MM(1306, Ldvt1, .recompute = 0x8, .step = 1e-12),
    MM(1307, Ldvt2, .recompute = 0x8, .step = 1e-12),
    MM(1308, Ldvt0w, .recompute = 0x8, .step = 1e-12),
    MM(1309, Ldvt1w, .recompute = 0x8, .step = 1e-12),
    MM(1310, Ldvt2w, .recompute = 0x8, .step = 1e-12),
    MM(1311, Ldrout, .recompute = 0x8, .step = 1e-12),
    MM(1312, Ldsub, .recompute = 0x8, .step = 1e-12),
    MM(1313, Lvth0, .recompute = 0x8, .step = 1e-12),
    MM(1314, Lua, .recompute = 0x8, .step = 1e-12),
    MM(1315, Lua1, .recompute = 0x8, .step = 1e-12),
    MM(1316, Lub, .recompute = 0x8, .step = 1e-12),
    MM(1317, Lub1, .recompute = 0x8, .step = 1e-12),
    MM(1318, Luc, .recompute = 0x8, .step = 1e-12),
    MM(1319, Luc1, .recompute = 0x8, .step = 1e-12),
    MM(1320, Lute, .recompute = 0x8, .step = 1e-12),
    MM(1321, Lvoff, .recompute = 0x8, .step = 1e-12),
    MM(1322, Lelm, .recompute = 0x8, .step = 1e-12),
    MM(1323, Ldelta, .recompute = 0x8, .step = 1e-12),
    MM(1324, Lrdsw, .recompute = 0x8, .step = 1e-12),
    MM(1325, Lprwg, .recompute = 0x8, .step = 1e-12),
    MM(1326, Lprwb, .recompute = 0x8, .step = 1e-12),
    MM(1327, Lprt, .recompute = 0x8, .step = 1e-12),
    MM(1328, Lpclm, .recompute = 0x8, .step = 1e-12),
    MM(1329, Lpdiblc1, .recompute = 0x8, .step = 1e-12),
    MM(1330, Lpdiblc2, .recompute = 0x8, .step = 1e-12),
    MM(1331, Lpdiblcb, .recompute = 0x8, .step = 1e-12),
    MM(1332, Lpscbe1, .recompute = 0x8, .step = 1e-12),
    MM(1333, Lpscbe2, .recompute = 0x8, .step = 1e-12),
    MM(1334, Lpvag, .recompute = 0x8, .step = 1e-12),
    MM(1335, Lwr, .recompute = 0x8, .step = 1e-12),
    MM(1336, Ldwg, .recompute = 0x8, .step = 1e-12),
    MM(1337, Ldwb, .recompute = 0x8, .step = 1e-12),
    MM(1338, Lb0, .recompute = 0x8, .step = 1e-12),
    MM(1339, Lb1, .recompute = 0x8, .step = 1e-12),
    MM(1340, Lcgsl, .recompute = 0x8, .step = 1e-12),
    MM(1341, Lcgdl, .recompute = 0x8, .step = 1e-12),
    MM(1342, Lckappa, .recompute = 0x8, .step = 1e-12),
    MM(1343, Lcf, .recompute = 0x8, .step = 1e-12),
    MM(1344, Lclc, .recompute = 0x8, .step = 1e-12),
    MM(1345, Lcle, .recompute = 0x8, .step = 1e-12),
    MM(1346, Lalpha0, .recompute = 0x8, .step = 1e-12),
    MM(1347, Lbeta0, .recompute = 0x8, .step = 1e-12),
    MM(1348, Wcdsc, .recompute = 0x8, .step = 1e-12),
    MM(1349, Wcdscb, .recompute = 0x8, .step = 1e-12),
    MM(1350, Wcdscd, .recompute = 0x8, .step = 1e-12),
    MM(1351, Wcit, .recompute = 0x8, .step = 1e-12),
    MM(1352, Wnfactor, .recompute = 0x8, .step = 1e-12),
    MM(1353, Wxj, .recompute = 0x8, .step = 1e-12),
    MM(1354, Wvsat, .recompute = 0x8, .step = 1e-12),
    MM(1355, Wat, .recompute = 0x8, .step = 1e-12),
    MM(1356, Wa0, .recompute = 0x8, .step = 1e-12),
    MM(1357, Wags, .recompute = 0x8, .step = 1e-12),
    MM(1358, Wa1, .recompute = 0x8, .step = 1e-12),
    MM(1359, Wa2, .recompute = 0x8, .step = 1e-12),
    MM(1360, Wketa, .recompute = 0x8, .step = 1e-12),
    MM(1361, Wnsub, .recompute = 0x8, .step = 1e-12),
    MM(1362, Wnch, .recompute = 0x8, .step = 1e-12),
    MM(1363, Wngate, .recompute = 0x8, .step = 1e-12),
    MM(1364, Wgamma1, .recompute = 0x8, .step = 1e-12),
    MM(1365, Wgamma2, .recompute = 0x8, .step = 1e-12),
    MM(1366, Wvbx, .recompute = 0x8, .step = 1e-12),
    MM(1367, Wvbm, .recompute = 0x8, .step = 1e-12),
    MM(1368, Wxt, .recompute = 0x8, .step = 1e-12),
    MM(1492, Wkt1, .recompute = 0x8, .step = 1e-12),
    MM(1493, Wkt1l, .recompute = 0x8, .step = 1e-12),
    MM(1494, Wkt2, .recompute = 0x8, .step = 1e-12),
    MM(1369, Wk3, .recompute = 0x8, .step = 1e-12),
    MM(1370, Wk3b, .recompute = 0x8, .step = 1e-12),
    MM(1371, Ww0, .recompute = 0x8, .step = 1e-12),
    MM(1372, Wnlx, .recompute = 0x8, .step = 1e-12),
    MM(1373, Wdvt0, .recompute = 0x8, .step = 1e-12),
    MM(1374, Wdvt1, .recompute = 0x8, .step = 1e-12),
    MM(1375, Wdvt2, .recompute = 0x8, .step = 1e-12),
    MM(1376, Wdvt0w, .recompute = 0x8, .step = 1e-12),
    MM(1377, Wdvt1w, .recompute = 0x8, .step = 1e-12),
    MM(1378, Wdvt2w, .recompute = 0x8, .step = 1e-12),
    MM(1379, Wdrout, .recompute = 0x8, .step = 1e-12),
    MM(1380, Wdsub, .recompute = 0x8, .step = 1e-12),
    MM(1381, Wvth0, .recompute = 0x8, .step = 1e-12),
    MM(1382, Wua, .recompute = 0x8, .step = 1e-12),
    MM(1383, Wua1, .recompute = 0x8, .step = 1e-12),
    MM(1384, Wub, .recompute = 0x8, .step = 1e-12),
    MM(1385, Wub1, .recompute = 0x8, .step = 1e-12),
    MM(1386, Wuc, .recompute = 0x8, .step = 1e-12),
    MM(1387, Wuc1, .recompute = 0x8, .step = 1e-12),
    MM(1388, Wute, .recompute = 0x8, .step = 1e-12),
    MM(1389, Wvoff, .recompute = 0x8, .step = 1e-12),
    MM(1390, Welm, .recompute = 0x8, .step = 1e-12),
    MM(1391, Wdelta, .recompute = 0x8, .step = 1e-12),
    MM(1392, Wrdsw, .recompute = 0x8, .step = 1e-12),
    MM(1393, Wprwg, .recompute = 0x8, .step = 1e-12),
    MM(1394, Wprwb, .recompute = 0x8, .step = 1e-12),
    MM(1395, Wprt, .recompute = 0x8, .step = 1e-12),
    MM(1396, Wpclm, .recompute = 0x8, .step = 1e-12),
    MM(1397, Wpdiblc1, .recompute = 0x8, .step = 1e-12),
    MM(1398, Wpdiblc2, .recompute = 0x8, .step = 1e-12),
    MM(1399, Wpdiblcb, .recompute = 0x8, .step = 1e-12),
    MM(1400, Wpscbe1, .recompute = 0x8, .step = 1e-12),
    MM(1401, Wpscbe2, .recompute = 0x8, .step = 1e-12),
    MM(1402, Wpvag, .recompute = 0x8, .step = 1e-12),
    MM(1403, Wwr, .recompute = 0x8, .step = 1e-12),
    MM(1404, Wdwg, .recompute = 0x8, .step = 1e-12),
    MM(1405, Wdwb, .recompute = 0x8, .step = 1e-12),
    MM(1406, Wb0, .recompute = 0x8, .step = 1e-12),
    MM(1407, Wb1, .recompute = 0x8, .step = 1e-12),
    MM(1408, Wcgsl, .recompute = 0x8, .step = 1e-12),
    MM(1409, Wcgdl, .recompute = 0x8, .step = 1e-12),
    MM(1410, Wckappa, .recompute = 0x8, .step = 1e-12),
    MM(1411, Wcf, .recompute = 0x8, .step = 1e-12),
    MM(1412, Wclc, .recompute = 0x8, .step = 1e-12),
    MM(1413, Wcle, .recompute = 0x8, .step = 1e-12),
    MM(1414, Walpha0, .recompute = 0x8, .step = 1e-12),
    MM(1415, Wbeta0, .recompute = 0x8, .step = 1e-12),
    MM(1416, Pcdsc, .recompute = 0x8, .step = 1e-12),
    MM(1417, Pcdscb, .recompute = 0x8, .step = 1e-12),
    MM(1418, Pcdscd, .recompute = 0x8, .step = 1e-12),
    MM(1419, Pcit, .recompute = 0x8, .step = 1e-12),
    MM(1420, Pnfactor, .recompute = 0x8, .step = 1e-12),
    MM(1421, Pxj, .recompute = 0x8, .step = 1e-12),
    MM(1422, Pvsat, .recompute = 0x8, .step = 1e-12),
    MM(1423, Pat, .recompute = 0x8, .step = 1e-12),
    MM(1424, Pa0, .recompute = 0x8, .step = 1e-12),
    MM(1425, Pags, .recompute = 0x8, .step = 1e-12),
    MM(1426, Pa1, .recompute = 0x8, .step = 1e-12),
    MM(1427, Pa2, .recompute = 0x8, .step = 1e-12),
    MM(1428, Pketa, .recompute = 0x8, .step = 1e-12),
    MM(1429, Pnsub, .recompute = 0x8, .step = 1e-12),
    MM(1430, Pnch, .recompute = 0x8, .step = 1e-12),
    MM(1431, Pngate, .recompute = 0x8, .step = 1e-12),
    MM(1432, Pgamma1, .recompute = 0x8, .step = 1e-12),
    MM(1433, Pgamma2, .recompute = 0x8, .step = 1e-12),
    MM(1434, Pvbx, .recompute = 0x8, .step = 1e-12),
    MM(1435, Pvbm, .recompute = 0x8, .step = 1e-12),
    MM(1436, Pxt, .recompute = 0x8, .step = 1e-12),
    MM(1495, Pkt1, .recompute = 0x8, .step = 1e-12),
    MM(1496, Pkt1l, .recompute = 0x8, .step = 1e-12),
    MM(1497, Pkt2, .recompute = 0x8, .step = 1e-12),
    MM(1437, Pk3, .recompute = 0x8, .step = 1e-12),
    MM(1438, Pk3b, .recompute = 0x8, .step = 1e-12),
    MM(1439, Pw0, .recompute = 0x8, .step = 1e-12),
    MM(1440, Pnlx, .recompute = 0x8, .step = 1e-12),
    MM(1441, Pdvt0, .recompute = 0x8, .step = 1e-12),
    MM(1442, Pdvt1, .recompute = 0x8, .step = 1e-12),
    MM(1443, Pdvt2, .recompute = 0x8, .step = 1e-12),
    MM(1444, Pdvt0w, .recompute = 0x8, .step = 1e-12),
    MM(1445, Pdvt1w, .recompute = 0x8, .step = 1e-12),
    MM(1446, Pdvt2w, .recompute = 0x8, .step = 1e-12),
    MM(1447, Pdrout, .recompute = 0x8, .step = 1e-12),
    MM(1448, Pdsub, .recompute = 0x8, .step = 1e-12),
    MM(1449, Pvth0, .recompute = 0x8, .step = 1e-12),
    MM(1450, Pua, .recompute = 0x8, .step = 1e-12),
    MM(1451, Pua1, .recompute = 0x8, .step = 1e-12),
    MM(1452, Pub, .recompute = 0x8, .step = 1e-12),
    MM(1453, Pub1, .recompute = 0x8, .step = 1e-12),
    MM(1454, Puc, .recompute = 0x8, .step = 1e-12),
    MM(1455, Puc1, .recompute = 0x8, .step = 1e-12),
    MM(1456, Pute, .recompute = 0x8, .step = 1e-12),
    MM(1457, Pvoff, .recompute = 0x8, .step = 1e-12),
    MM(1458, Pelm, .recompute = 0x8, .step = 1e-12),
    MM(1459, Pdelta, .recompute = 0x8, .step = 1e-12),
    MM(1460, Prdsw, .recompute = 0x8, .step = 1e-12),
    MM(1461, Pprwg, .recompute = 0x8, .step = 1e-12),
    MM(1462, Pprwb, .recompute = 0x8, .step = 1e-12),
    MM(1463, Pprt, .recompute = 0x8, .step = 1e-12),
    MM(1464, Ppclm, .recompute = 0x8, .step = 1e-12),
    MM(1465, Ppdiblc1, .recompute = 0x8, .step = 1e-12),
    MM(1466, Ppdiblc2, .recompute = 0x8, .step = 1e-12),
    MM(1467, Ppdiblcb, .recompute = 0x8, .step = 1e-12),
    MM(1468, Ppscbe1, .recompute = 0x8, .step = 1e-12),
    MM(1469, Ppscbe2, .recompute = 0x8, .step = 1e-12),
    MM(1470, Ppvag, .recompute = 0x8, .step = 1e-12),
    MM(1471, Pwr, .recompute = 0x8, .step = 1e-12),
    MM(1472, Pdwg, .recompute = 0x8, .step = 1e-12),
    MM(1473, Pdwb, .recompute = 0x8, .step = 1e-12),
    MM(1474, Pb0, .recompute = 0x8, .step = 1e-12),
    MM(1475, Pb1, .recompute = 0x8, .step = 1e-12),
    MM(1476, Pcgsl, .recompute = 0x8, .step = 1e-12),
    MM(1477, Pcgdl, .recompute = 0x8, .step = 1e-12),
    MM(1478, Pckappa, .recompute = 0x8, .step = 1e-12),
    MM(1479, Pcf, .recompute = 0x8, .step = 1e-12),
    MM(1480, Pclc, .recompute = 0x8, .step = 1e-12),
    MM(1481, Pcle, .recompute = 0x8, .step = 1e-12),
    MM(1482, Palpha0, .recompute = 0x8, .step = 1e-12),
    MM(1483, Pbeta0, .recompute = 0x8, .step = 1e-12),
    MM(1484, Pk1, .recompute = 0x8, .step = 1e-12),
    MM(1485, Pk2, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1486, Pu0, .recompute = 0x8, .step = 1e-12),
    MM(1487, Peta0, .recompute = 0x8, .step = 1e-12),
    MM(1488, Petab, .recompute = 0x8, .step = 1e-12),
    MM(1499, N, .recompute = 0x8, .step = 1),
    MM(1500, Tt, .check = FieldCheck::NonNegative, .step = 1e-15),
    MM(1501, Ffe, .check = FieldCheck::NonNegative, .step = 1),
    MM_GIVEN(1502, Rg, .recompute = kReSeries, .step = 0.0001),
    MM_GIVEN(1503, Rds, .recompute = kReSeries, .step = 0.0001),
    MM(1504, Imax, .step = 1),
    MM(1506, Version, .recompute = 0x8, .step = 1),
    MM(1507, Jsw, .recompute = 0x8, .step = 1e-08),
    MM(1508, Xti, .recompute = 0x8, .step = 1),
    MM_GIVEN(1509, Pbswg, .recompute = 0x8, .step = 0.01),
    MM_GIVEN(1510, Mjswg, .recompute = 0x8, .step = 0.01),
    MM_GIVEN(1511, Cjswg, .check = FieldCheck::NonNegative, .recompute = 0x8, .step = 1e-15),
    MM(1512, Vfbcv, .recompute = 0x8, .step = 0.01),
    MM(1513, Lvfbcv, .recompute = 0x8, .step = 1e-12),
    MM(1514, Wvfbcv, .recompute = 0x8, .step = 1e-12),
    MM(1515, Pvfbcv, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1516, Toxm, .recompute = 0x8, .step = 1e-12),
    MM(1517, Pvfb, .recompute = 0x8, .step = 1e-12),
    MM(1518, Noff, .recompute = 0x8, .step = 0.01),
    MM(1519, Lnoff, .recompute = 0x8, .step = 1e-12),
    MM(1520, Wnoff, .recompute = 0x8, .step = 1e-12),
    MM(1521, Pnoff, .recompute = 0x8, .step = 1e-12),
    MM(1522, Voffcv, .recompute = 0x8, .step = 1e-12),
    MM(1523, Lvoffcv, .recompute = 0x8, .step = 1e-12),
    MM(1524, Wvoffcv, .recompute = 0x8, .step = 1e-12),
    MM(1525, Pvoffcv, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1526, Ijth, .recompute = 0x8, .step = 1e-12),
    MM(1527, Alpha1, .recompute = 0x8, .step = 1e-12),
    MM(1528, Lalpha1, .recompute = 0x8, .step = 1e-12),
    MM(1529, Walpha1, .recompute = 0x8, .step = 1e-12),
    MM(1530, Palpha1, .recompute = 0x8, .step = 1e-12),
    MM(1531, Acde, .recompute = 0x8, .step = 1e-12),
    MM(1532, Lacde, .recompute = 0x8, .step = 1e-12),
    MM(1533, Wacde, .recompute = 0x8, .step = 1e-12),
    MM(1534, Pacde, .recompute = 0x8, .step = 1e-12),
    MM(1535, Moin, .recompute = 0x8, .step = 1e-12),
    MM(1536, Lmoin, .recompute = 0x8, .step = 1e-12),
    MM(1537, Wmoin, .recompute = 0x8, .step = 1e-12),
    MM(1538, Pmoin, .recompute = 0x8, .step = 1e-12),
    MM(1539, Tpb, .recompute = 0x8, .step = 1e-12),
    MM(1540, Tpbsw, .recompute = 0x8, .step = 1e-12),
    MM(1541, Tpbswg, .recompute = 0x8, .step = 1e-12),
    MM(1542, Tcj, .recompute = 0x8, .step = 1e-12),
    MM(1543, Tcjsw, .recompute = 0x8, .step = 1e-12),
    MM(1544, Tcjswg, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1545, Llc, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1546, Lwc, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1547, Lwlc, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1548, Wlc, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1549, Wwc, .recompute = 0x8, .step = 1e-12),
    MM_GIVEN(1550, Wwlc, .recompute = 0x8, .step = 1e-12),
    MM(2002, wVsubfwd, .step = 0.2),
    MM(2003, wBvsub, .step = 10),
    MM(2001, wBvg, .step = 5),
    MM(2005, wBvds, .step = 10),
    MM(2004, wIdsmax, .step = 0.1),
    MM(2006, wPmax, .step = 1),
};
#undef MM
#undef MM_GIVEN
constexpr int kNmosId = 1001, kPmosId = 1002, kIdsmodId = 1003, kCapmodId = 1214, kSecuredId = 1169,
              kNqsmodId = 1247, kMobmodId = 1248, kNoimodId = 1249, kBinunitId = 1498, kParamchkId = 1505;

#define MI(id, type, member, ...) ZV_FIELD(MosInstance, id, type, member, __VA_ARGS__)
const ParamField kMosInstanceFields[] = {
    // No device has a channel of no length (its beta divides by it), a
    // negative width (its current would change sign) or negative junction
    // areas and perimeters (negative capacitances and saturation currents).
    MI(1, Real, Length, {}, .check = FieldCheck::Positive, .recompute = 0x8c),
    MI(2, Real, Width, {}, .check = FieldCheck::NonNegative, .recompute = 0x8c),
    MI(3, Real, Ad, {}, .check = FieldCheck::NonNegative, .recompute = kReInstance),
    MI(4, Real, As, {}, .check = FieldCheck::NonNegative, .recompute = kReInstance),
    MI(5, Real, Pd, {}, .check = FieldCheck::NonNegative, .recompute = kReInstance),
    MI(6, Real, Ps, {}, .check = FieldCheck::NonNegative, .recompute = kReInstance),
    MI(7, Real, Nrd, {}, .recompute = kReInstance), MI(8, Real, Nrs, {}, .recompute = kReInstance),
    MI(11, Real, Gds, {}), MI(12, Real, Gm, {}), MI(13, Real, Gmbs, {}), MI(14, Real, Gbd, {}),
    MI(15, Real, Gbs, {}), MI(16, Real, Gmr, {}), MI(17, Real, Gmbsr, {}), MI(18, Real, Capbd, {}),
    MI(19, Real, Capbs, {}), MI(20, Real, Cgsm, {}), MI(21, Real, Cgbm, {}), MI(22, Real, Cgdm, {}),
    MI(23, Real, Cggb, {}), MI(24, Real, Cgdb, {}), MI(25, Real, Cgsb, {}), MI(26, Real, Cdgb, {}),
    MI(27, Real, Cddb, {}), MI(28, Real, Cdsb, {}), MI(29, Real, Cbgb, {}), MI(30, Real, Cbdb, {}),
    MI(31, Real, Cbsb, {}), MI(32, Real, Csgb, {}), MI(33, Real, Csdb, {}), MI(34, Real, Cssb, {}),
    MI(35, Real, Qg, {}), MI(36, Real, Qb, {}), MI(37, Real, Qd, {}),
    MI(40, Real, Temp, ZV_GIVEN(MosInstance, TempGiven), .recompute = kRecalcAll, .flags = kFieldCelsius),
    MI(41, Real, M, {}, .recompute = 0x8c),
};
#undef MI

const FieldMap kMosFieldMap = {.instance = kMosInstanceFields, .model = kMosModelFields};

constexpr int kAllChanges = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kSelector = kParamSettable | kParamAffectsDC;
constexpr int kOutput = kParamReadable;
constexpr int kLimit = kParamSettable | kParamReadable; // read by the safe-operating checks only

ParamDef MOSFET_InstParams[] = {
    {1, "Length", 0, "Channel length", kAllChanges, gMeters, kTypeReal},
    {1, "L", 0, "Channel length", kAllChanges, gMeters, kTypeReal},
    {2, "Width", 0, "Channel width", kAllChanges, gMeters, kTypeReal},
    {2, "W", 0, "Channel width", kAllChanges, gMeters, kTypeReal},
    {3, "Ad", 0, "Area of the drain diffusion", kAllChanges, gMetersSqrd, kTypeReal},
    {4, "As", 0, "Area of the source diffusion", kAllChanges, gMetersSqrd, kTypeReal},
    {5, "Pd", 0, "Perimeter of the drain junction", kAllChanges, gMeters, kTypeReal},
    {6, "Ps", 0, "Perimeter of the source junction", kAllChanges, gMeters, kTypeReal},
    {7, "Nrd", 0, "Number of squares of the drain diffusion", kAllChanges, nullptr, kTypeReal},
    {8, "Nrs", 0, "Number of squares of the source difussion", kAllChanges, nullptr, kTypeReal},
    {9, "Nqsmod", 0, "Non-quasi static model selector", kSelector, nullptr, kTypeInteger},
    {10, "Region", 0, "DC operating region, 0=off, 1=on, 2=rev, 3=sat", kParamSettable, nullptr, kTypeInteger},
    {11, "Gds", 0, "Small signal drain source conductance", kOutput, gSiemens, kTypeReal},
    {12, "Gm", 0, "Small signal Vgs to Ids transconductance", kOutput, gSiemens, kTypeReal},
    {13, "Gmbs", 0, "Small signal Vbs to Ids transconductance", kOutput, gSiemens, kTypeReal},
    {14, "Gbd", 0, "Small signal bulk drain conductance", kOutput, gSiemens, kTypeReal},
    {15, "Gbs", 0, "Small signal bulk source conductance", kOutput, gSiemens, kTypeReal},
    {16, "Gmr", 0, "Small signal Vbd to Ids transconductance", kOutput, gSiemens, kTypeReal},
    {17, "Gmbsr", 0, "Small signal Vbs to Isd transconductance", kOutput, gSiemens, kTypeReal},
    {18, "Capbd", 0, "Small signal bulk drain junction capacitance", kOutput, gFarads, kTypeReal},
    {19, "Capbs", 0, "Small signal bulk source junction capacitance", kOutput, gFarads, kTypeReal},
    {20, "Cgsm", 0, "Small signal gate source Meyer capacitance", kOutput, gFarads, kTypeReal},
    {21, "Cgbm", 0, "Small signal gate bulk Meyer capacitance", kOutput, gFarads, kTypeReal},
    {22, "Cgdm", 0, "Small signal gate drain Meyer capacitance", kOutput, gFarads, kTypeReal},
    {23, "Cggb", 0, "Small signal gate capacitance", kOutput, gFarads, kTypeReal},
    {24, "Cgdb", 0, "Small signal gate drain capacitance", kOutput, gFarads, kTypeReal},
    {25, "Cgsb", 0, "Small signal gate source capacitance", kOutput, gFarads, kTypeReal},
    {26, "Cdgb", 0, "Small signal drain gate capacitance", kOutput, gFarads, kTypeReal},
    {27, "Cddb", 0, "Small signal drain capacitance", kOutput, gFarads, kTypeReal},
    {28, "Cdsb", 0, "Small signal drain source capacitance", kOutput, gFarads, kTypeReal},
    {29, "Cbgb", 0, "Small signal bulk gate capacitance", kOutput, gFarads, kTypeReal},
    {30, "Cbdb", 0, "Small signal bulk drain capacitance", kOutput, gFarads, kTypeReal},
    {31, "Cbsb", 0, "Small signal bulk source capacitance", kOutput, gFarads, kTypeReal},
    {32, "Csgb", 0, "Small signal source gate capacitance", kOutput, gFarads, kTypeReal},
    {33, "Csdb", 0, "Small signal source drain capacitance", kOutput, gFarads, kTypeReal},
    {34, "Cssb", 0, "Small signal source capacitance", kOutput, gFarads, kTypeReal},
    {35, "Qg", 0, "Gate charge", kOutput, gCharge, kTypeReal},
    {37, "Qd", 0, "Drain charge", kOutput, gCharge, kTypeReal},
    {36, "Qb", 0, "Bulk charge", kOutput, gCharge, kTypeReal},
    {38, "NMOS", 0, "NMOS type MOSFET", kOutput, nullptr, kTypeBoolean},
    {39, "PMOS", 0, "PMOS type MOSFET", kOutput, nullptr, kTypeBoolean},
    {40, "Temp", 0, "Device operating temperature", kAllChanges, gCelsius, kTypeReal},
    {42, "Mode", 0, "Nonlinear spectral model on/off", kParamSettable, nullptr, kTypeInteger},
    {43, "Noise", 0, "Noise generation on/off", kParamSettable, nullptr, kTypeBoolean},
    {41, "M", 0, "Number of devices in parallel", kAllChanges, nullptr, kTypeReal},
    {41, "Mult", 0, "Number of devices in parallel", kAllChanges, nullptr, kTypeReal},
};

ParamDef MOSFET_ModelParams[] = {
    {1001, "NMOS", 0, "N type MOSFET", kParamSettable, nullptr, kTypeBoolean},
    {1002, "PMOS", 0, "P type MOSFET", kParamSettable, nullptr, kTypeBoolean},
    {1003, "Idsmod", 0, "1=LEVEL1 2=LEVEL2 3=LEVEL3 4=BSIM1 5=BSIM2 6=NMOD \t\t\t8=BSIM3 9=POWMOS", kSelector, nullptr, kTypeInteger},
    {1214, "Capmod", 0, "0=no cap 1=meyer_ward 2=smooth 3=qmeyer", kSelector, nullptr, kTypeInteger},
    {1214, "Capmod", 0, "BSIM3: capacitance model selector", kSelector, nullptr, kTypeInteger},
    {1004, "Vto", 0, "Zero-bias threshold voltage", kAllChanges, gVolts, kTypeReal},
    {1005, "Kp", 0, "Transconductance parameter", kAllChanges, gAmperesPerVoltSqrd, kTypeReal},
    {1006, "Gamma", 0, "Bulk threshold parameter", kAllChanges, gVoltsSqrt, kTypeReal},
    {1007, "Phi", 0, "LEVEL1-2-3 Surface Potencial", kAllChanges, gVolts, kTypeReal},
    {1007, "Phi", 0, "BSIM1-2 Surface Potencial at strong inversion", kAllChanges, gVolts, kTypeReal},
    {1008, "Lambda", 0, "Channel length modulation", kAllChanges, gPerVolt, kTypeReal},
    {1009, "Rd", 0, "Drain ohmic resistance", kAllChanges, gOhms, kTypeReal},
    {1010, "Rs", 0, "Source ohmic resistance", kAllChanges, gOhms, kTypeReal},
    {1011, "Cbd", 0, "Zero-bias bulk-drain junction capacitance", kNoDC, gFarads, kTypeReal},
    {1012, "Cbs", 0, "Zero-bias bulk-source junction capacitance", kNoDC, gFarads, kTypeReal},
    {1013, "Is", 0, "Bulk junction saturation current", kAllChanges, gAmperes, kTypeReal},
    {1014, "Pb", 0, "Bulk junction potential", kNoDC, gVolts, kTypeReal},
    {1015, "Cgso", 0, "Gate-source overlap capacitance per meter channel width", kNoDC, gFaradsPerMeter, kTypeReal},
    {1016, "Cgdo", 0, "Gate-drain overlap capacitance per meter channel width", kNoDC, gFaradsPerMeter, kTypeReal},
    {1017, "Cgbo", 0, "Gate-bulk overlap capacitance per meter channel length", kNoDC, gFaradsPerMeter, kTypeReal},
    {1018, "Rsh", 0, "Drain and source diffusion sheet resistance", kAllChanges, gOhmsPerSquare, kTypeReal},
    {1019, "Cj", 0, "Zero-bias bulk junction bottom capacitance per square meter", kNoDC, gFaradsPerMeterSqrd, kTypeReal},
    {1020, "Mj", 0, "Bulk junction bottom grading coefficient", kNoDC, nullptr, kTypeReal},
    {1021, "Cjsw", 0, "Zero-bias bulk junction sidewall capacitance per meter", kNoDC, gFaradsPerMeter, kTypeReal},
    {1022, "Mjsw", 0, "Bulk junction sidewall grading coefficient", kNoDC, nullptr, kTypeReal},
    {1023, "Js", 0, "Bulk junction saturation current per square meter", kAllChanges, gAmperesPerMeterSqrd, kTypeReal},
    {1024, "Tox", 0, "LEVEL1-2-3 Oxide thickness", kAllChanges, gMeters, kTypeReal},
    {1024, "Tox", 0, "BSIM1-2 Oxide thickness", kAllChanges, gMicrons, kTypeReal},
    {1025, "Nsub", 0, "Substrate doping", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1026, "Nss", 0, "Surface state density", kAllChanges, gPerCentimeterSqrd, kTypeReal},
    {1027, "Nfs", 0, "Fast surface state density", kAllChanges, gPerCentimeterSqrd, kTypeReal},
    {1028, "Tpg", 0, "Type of gate material: +1=op -1=same 0=Al", kAllChanges, nullptr, kTypeReal},
    {1029, "Xj", 0, "Junction depth", kAllChanges, gMeters, kTypeReal},
    {1212, "Xj_pow", 0, "Metallurgical Junction Depth for Power MOS", kAllChanges, gMeters, kTypeReal},
    {1213, "Xmu", 0, "Subthreshold fitting model parameter for NMOD", kAllChanges, nullptr, kTypeReal},
    {1215, "Zeta", 0, "Drift region mobility fitting parameter for NMOD", kAllChanges, nullptr, kTypeReal},
    {1216, "Kappag", 0, "Gate field saturation fitting parameter for NMOD", kAllChanges, nullptr, kTypeReal},
    {1030, "Ld", 0, "Lateral diffusion", kAllChanges, gMeters, kTypeReal},
    {1031, "Uo", 0, "LEVEL1-2-3 Surface mobility", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1031, "Muz", 0, "BSIM1 Surface mobility", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1031, "Mu0", 0, "BSIM2 Surface mobility", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1170, "Pclm", 0, "Channel length modulation coefficient", kAllChanges, nullptr, kTypeReal},
    {1171, "Pdiblc1", 0, "First output resistance DIBL coefficient", kAllChanges, nullptr, kTypeReal},
    {1172, "Pdiblc2", 0, "Second output resistance DIBL coefficient", kAllChanges, nullptr, kTypeReal},
    {1173, "Pdiblcb", 0, "Body effect on the DIBL coefficients", kAllChanges, gPerVolt, kTypeReal},
    {1174, "Pscbe1", 0, "First substrate current body effect coefficient", kAllChanges, gVoltsPerMeter, kTypeReal},
    {1175, "Pscbe2", 0, "Second substrate current body effect coefficient", kAllChanges, gMetersPerVolt, kTypeReal},
    {1176, "Pvag", 0, "Gate dependence of output resistance", kAllChanges, nullptr, kTypeReal},
    {1177, "Ua", 0, "First-order mobility degradation coefficient", kAllChanges, gMetersPerVolt, kTypeReal},
    {1178, "Ub", 0, "Second-order mobility degradation coefficient", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1179, "Uc", 0, "Body-bias mobility degradation coefficient", kAllChanges, gPerVolt, kTypeReal},
    {1180, "Ute", 0, "Mobility temperature exponent", kAllChanges, nullptr, kTypeReal},
    {1181, "At", 0, "Temperature coefficient of saturation velocity", kAllChanges, gMetersPerSecond, kTypeReal},
    {1182, "Nch", 0, "Channel doping concentration", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1183, "Vbx", 0, "Body bias at which the depletion width equals xt", kAllChanges, gVolts, kTypeReal},
    {1184, "Xt", 0, "Doping depth", kAllChanges, gMeters, kTypeReal},
    {1185, "Gamma1", 0, "Body effect coefficient near the surface", kAllChanges, gVoltsSqrt, kTypeReal},
    {1186, "Gamma2", 0, "Body effect coefficient in the bulk", kAllChanges, gVoltsSqrt, kTypeReal},
    {1186, "Gamma2", 0, "BSIM3 body effect coefficient in the bulk", kAllChanges, gVoltsSqrt, kTypeReal},
    {1187, "Voff", 0, "Subthreshold offset voltage", kAllChanges, gVolts, kTypeReal},
    {1190, "Dvt0", 0, "First short channel effect coefficient of threshold voltage", kAllChanges, nullptr, kTypeReal},
    {1191, "Dvt1", 0, "Second short channel effect coefficient of threshold voltage", kAllChanges, nullptr, kTypeReal},
    {1192, "Dvt2", 0, "Body-bias coefficient of the short channel effect", kAllChanges, gPerVolt, kTypeReal},
    {1192, "Dvt2", 0, "BSIM3 body-bias coefficient of the short channel effect", kAllChanges, gPerVolt, kTypeReal},
    {1193, "Dvt0w", 0, "First narrow width effect coefficient of threshold voltage", kAllChanges, nullptr, kTypeReal},
    {1194, "Dvt1w", 0, "Second narrow width effect coefficient of threshold voltage", kAllChanges, gPerMeter, kTypeReal},
    {1195, "Dvt2w", 0, "Body-bias coefficient of the narrow width effect", kAllChanges, gPerVolt, kTypeReal},
    {1196, "Vth_dm", 0, "Threshold voltage of the drift region", kAllChanges, gVolts, kTypeReal},
    {1197, "Ua_dm", 0, "First-order mobility degradation of the drift region", kAllChanges, gMetersPerVolt, kTypeReal},
    {1198, "Ub_dm", 0, "Second-order mobility degradation of the drift region", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1199, "Uo_dm", 0, "Mobility of the drift region", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1200, "Nepi", 0, "Doping of the epitaxial layer", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1201, "Leff_dm", 0, "Effective length of the drift region", kAllChanges, gMeters, kTypeReal},
    {1206, "Lt", 0, "Length of the epitaxial drift path", kAllChanges, gMeters, kTypeReal},
    {1202, "Resistivity_epi", 0, "Resistivity of the epitaxial layer", kAllChanges, gOhmsMeters, kTypeReal},
    {1203, "H_epi", 0, "Thickness of the epitaxial layer", kAllChanges, gMeters, kTypeReal},
    {1204, "A_epi", 0, "Cross-section width of the epitaxial drift path", kAllChanges, gMeters, kTypeReal},
    {1205, "Vfb_dm", 0, "Flat band voltage of the drift region", kAllChanges, gVolts, kTypeReal},
    {1207, "Phis_jfet", 0, "Surface potential of the parasitic junction FET", kAllChanges, gVolts, kTypeReal},
    {1032, "Ucrit", 0, "Critical field for mobility degradation", kAllChanges, gVoltsPerCentimeter, kTypeReal},
    {1033, "Uexp", 0, "Critical field exponent of mobility degradation", kAllChanges, nullptr, kTypeReal},
    {1034, "Vmax", 0, "Maximum drift velocity of carriers", kAllChanges, gMetersPerSecond, kTypeReal},
    {1035, "Neff", 0, "Total channel charge coefficient", kAllChanges, nullptr, kTypeReal},
    {1036, "Kf", 0, "Flicker noise coefficient", kNoDC, nullptr, kTypeReal},
    {1037, "Af", 0, "Flicker noise exponent", kNoDC, nullptr, kTypeReal},
    {1038, "Fc", 0, "Forward bias junction fit parameter", kNoDC, nullptr, kTypeReal},
    {1039, "Delta", 0, "Width effect on theshold voltage", kAllChanges, nullptr, kTypeReal},
    {1039, "Delta", 0, "Effective Vds parameter", kAllChanges, gVolts, kTypeReal},
    {1040, "Theta", 0, "Mobility modulation", kAllChanges, gPerVolt, kTypeReal},
    {1041, "Eta", 0, "LEVEL3 Static feedback", kAllChanges, nullptr, kTypeReal},
    {1041, "Eta", 0, "Zero-bias drain-induced barrier lowering coefficient", kAllChanges, nullptr, kTypeReal},
    {1041, "Eta", 0, "The length of LDD on the drain side", kAllChanges, nullptr, kTypeReal},
    {1042, "Kappa", 0, "Saturation field factor", kAllChanges, nullptr, kTypeReal},
    {1043, "Tnom", 0, "Parameter measurement temperature", kAllChanges, gCelsius, kTypeReal},
    {1043, "Temp", 0, "Parameter measurement temperature", kAllChanges, gCelsius, kTypeReal},
    {1044, "Xpart", 0, "Charge partitioning coefficient", kNoDC, nullptr, kTypeReal},
    {1044, "Xqc", 0, "Charge partitioning coefficient", kNoDC, nullptr, kTypeReal},
    {1045, "Vfb", 0, "Flat band voltage", kAllChanges, gVolts, kTypeReal},
    {1046, "Lvfb", 0, "Length dependence of vfb", kAllChanges, gVolts, kTypeReal},
    {1047, "Wvfb", 0, "Width dependence of vfb", kAllChanges, gVolts, kTypeReal},
    {1048, "Lphi", 0, "BSIM1-2 fit coefficient lphi", kAllChanges, nullptr, kTypeReal},
    {1049, "Wphi", 0, "BSIM1-2 fit coefficient wphi", kAllChanges, nullptr, kTypeReal},
    {1050, "K1", 0, "First-order body effect coefficient", kAllChanges, gVoltsSqrt, kTypeReal},
    {1051, "Lk1", 0, "Length dependence of k1", kAllChanges, gVoltsSqrt, kTypeReal},
    {1052, "Wk1", 0, "Width dependence of k1", kAllChanges, gVoltsSqrt, kTypeReal},
    {1053, "K2", 0, "Second-order body effect coefficient", kAllChanges, nullptr, kTypeReal},
    {1054, "Lk2", 0, "Length dependence of k2", kAllChanges, nullptr, kTypeReal},
    {1055, "Wk2", 0, "Width dependence of k2", kAllChanges, nullptr, kTypeReal},
    {1056, "Eta0", 0, "Subthreshold DIBL coefficient", kAllChanges, nullptr, kTypeReal},
    {1057, "Leta", 0, "BSIM1-2 fit coefficient leta", kAllChanges, nullptr, kTypeReal},
    {1057, "Leta0", 0, "Length dependence of eta0", kAllChanges, nullptr, kTypeReal},
    {1058, "Weta", 0, "BSIM1-2 fit coefficient weta", kAllChanges, nullptr, kTypeReal},
    {1058, "Weta0", 0, "Width dependence of eta0", kAllChanges, nullptr, kTypeReal},
    {1059, "Dl", 0, "Channel length reduction", kAllChanges, gMicrons, kTypeReal},
    {1059, "Lint", 0, "Channel length offset", kAllChanges, gMeters, kTypeReal},
    {1060, "Dw", 0, "Channel width reduction", kAllChanges, gMicrons, kTypeReal},
    {1060, "Wint", 0, "Channel width offset", kAllChanges, gMeters, kTypeReal},
    {1061, "U0", 0, "Transverse field mobility degradation coefficient", kAllChanges, gPerVolt, kTypeReal},
    {1061, "U0", 0, "Mobility at Temp = Tnom", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1061, "Ua0", 0, "Transverse field mobility degradation coefficient", kAllChanges, gPerVolt, kTypeReal},
    {1062, "Lu0", 0, "Length dependence of u0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1062, "Lua0", 0, "Length dependence of u0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1063, "Wu0", 0, "Width dependence of u0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1063, "Wua0", 0, "Width dependence of u0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1064, "U1", 0, "BSIM1-2 fit coefficient u1", kAllChanges, nullptr, kTypeReal},
    {1064, "U10", 0, "BSIM1-2 fit coefficient u1", kAllChanges, nullptr, kTypeReal},
    {1065, "Lu1", 0, "BSIM1-2 fit coefficient lu1", kAllChanges, nullptr, kTypeReal},
    {1065, "Lu10", 0, "BSIM1-2 fit coefficient lu1", kAllChanges, nullptr, kTypeReal},
    {1066, "Wu1", 0, "BSIM1-2 fit coefficient wu1", kAllChanges, nullptr, kTypeReal},
    {1066, "Wu10", 0, "BSIM1-2 fit coefficient wu1", kAllChanges, nullptr, kTypeReal},
    {1067, "X2mz", 0, "BSIM1-2 fit coefficient x2mz", kAllChanges, nullptr, kTypeReal},
    {1067, "Mu0b", 0, "BSIM1-2 fit coefficient x2mz", kAllChanges, nullptr, kTypeReal},
    {1068, "Lx2mz", 0, "BSIM1-2 fit coefficient lx2mz", kAllChanges, nullptr, kTypeReal},
    {1068, "Lmu0b", 0, "BSIM1-2 fit coefficient lx2mz", kAllChanges, nullptr, kTypeReal},
    {1069, "Wx2mz", 0, "BSIM1-2 fit coefficient wx2mz", kAllChanges, nullptr, kTypeReal},
    {1069, "Wmu0b", 0, "BSIM1-2 fit coefficient wx2mz", kAllChanges, nullptr, kTypeReal},
    {1070, "X2e", 0, "BSIM1-2 fit coefficient x2e", kAllChanges, nullptr, kTypeReal},
    {1070, "Etab", 0, "Body-bias coefficient of the subthreshold DIBL", kAllChanges, nullptr, kTypeReal},
    {1071, "Lx2e", 0, "BSIM1-2 fit coefficient lx2e", kAllChanges, nullptr, kTypeReal},
    {1071, "Letab", 0, "Length dependence of etab", kAllChanges, nullptr, kTypeReal},
    {1072, "Wx2e", 0, "BSIM1-2 fit coefficient wx2e", kAllChanges, nullptr, kTypeReal},
    {1072, "Wetab", 0, "Width dependence of etab", kAllChanges, nullptr, kTypeReal},
    {1073, "X3e", 0, "BSIM1-2 fit coefficient x3e", kAllChanges, nullptr, kTypeReal},
    {1073, "Etad", 0, "BSIM1-2 fit coefficient x3e", kAllChanges, nullptr, kTypeReal},
    {1074, "Letad", 0, "BSIM1-2 fit coefficient letad", kAllChanges, nullptr, kTypeReal},
    {1074, "Lx3e", 0, "BSIM1-2 fit coefficient letad", kAllChanges, nullptr, kTypeReal},
    {1075, "Wetad", 0, "BSIM1-2 fit coefficient wetad", kAllChanges, nullptr, kTypeReal},
    {1075, "Wx3e", 0, "BSIM1-2 fit coefficient wetad", kAllChanges, nullptr, kTypeReal},
    {1076, "X2u0", 0, "BSIM1-2 fit coefficient x2u0", kAllChanges, nullptr, kTypeReal},
    {1076, "Uab", 0, "BSIM1-2 fit coefficient x2u0", kAllChanges, nullptr, kTypeReal},
    {1077, "Lx2u0", 0, "BSIM1-2 fit coefficient lx2u0", kAllChanges, nullptr, kTypeReal},
    {1077, "Luab", 0, "BSIM1-2 fit coefficient lx2u0", kAllChanges, nullptr, kTypeReal},
    {1078, "Wx2u0", 0, "BSIM1-2 fit coefficient wx2u0", kAllChanges, nullptr, kTypeReal},
    {1078, "Wuab", 0, "BSIM1-2 fit coefficient wx2u0", kAllChanges, nullptr, kTypeReal},
    {1079, "X2u1", 0, "BSIM1-2 fit coefficient x2u1", kAllChanges, nullptr, kTypeReal},
    {1079, "U1b", 0, "BSIM1-2 fit coefficient x2u1", kAllChanges, nullptr, kTypeReal},
    {1080, "Lx2u1", 0, "BSIM1-2 fit coefficient lx2u1", kAllChanges, nullptr, kTypeReal},
    {1080, "Lu1b", 0, "BSIM1-2 fit coefficient lx2u1", kAllChanges, nullptr, kTypeReal},
    {1081, "Wx2u1", 0, "BSIM1-2 fit coefficient wx2u1", kAllChanges, nullptr, kTypeReal},
    {1081, "Wu1b", 0, "BSIM1-2 fit coefficient wx2u1", kAllChanges, nullptr, kTypeReal},
    {1082, "Mus", 0, "BSIM1-2 fit coefficient mus", kAllChanges, nullptr, kTypeReal},
    {1082, "Mus0", 0, "BSIM1-2 fit coefficient mus", kAllChanges, nullptr, kTypeReal},
    {1083, "Lmus", 0, "BSIM1-2 fit coefficient lmus", kAllChanges, nullptr, kTypeReal},
    {1083, "Lmus0", 0, "BSIM1-2 fit coefficient lmus", kAllChanges, nullptr, kTypeReal},
    {1084, "Wmus", 0, "BSIM1-2 fit coefficient wmus", kAllChanges, nullptr, kTypeReal},
    {1084, "Wmus0", 0, "BSIM1-2 fit coefficient wmus", kAllChanges, nullptr, kTypeReal},
    {1085, "X2ms", 0, "BSIM1-2 fit coefficient x2ms", kAllChanges, nullptr, kTypeReal},
    {1085, "Musb", 0, "BSIM1-2 fit coefficient x2ms", kAllChanges, nullptr, kTypeReal},
    {1086, "Lx2ms", 0, "BSIM1-2 fit coefficient lx2ms", kAllChanges, nullptr, kTypeReal},
    {1086, "Lmusb", 0, "BSIM1-2 fit coefficient lx2ms", kAllChanges, nullptr, kTypeReal},
    {1087, "Wx2ms", 0, "BSIM1-2 fit coefficient wx2ms", kAllChanges, nullptr, kTypeReal},
    {1087, "Wmusb", 0, "BSIM1-2 fit coefficient wx2ms", kAllChanges, nullptr, kTypeReal},
    {1088, "X3ms", 0, "BSIM1-2 fit coefficient x3ms", kAllChanges, nullptr, kTypeReal},
    {1088, "Musd", 0, "BSIM1-2 fit coefficient x3ms", kAllChanges, nullptr, kTypeReal},
    {1089, "Lx3ms", 0, "BSIM1-2 fit coefficient lx3ms", kAllChanges, nullptr, kTypeReal},
    {1089, "Lmusd", 0, "BSIM1-2 fit coefficient lx3ms", kAllChanges, nullptr, kTypeReal},
    {1090, "Wx3ms", 0, "BSIM1-2 fit coefficient wx3ms", kAllChanges, nullptr, kTypeReal},
    {1090, "Wmusd", 0, "BSIM1-2 fit coefficient wx3ms", kAllChanges, nullptr, kTypeReal},
    {1091, "X3u1", 0, "BSIM1-2 fit coefficient x3u1", kAllChanges, nullptr, kTypeReal},
    {1091, "U1d", 0, "BSIM1-2 fit coefficient x3u1", kAllChanges, nullptr, kTypeReal},
    {1092, "Lx3u1", 0, "BSIM1-2 fit coefficient lx3u1", kAllChanges, nullptr, kTypeReal},
    {1092, "Lu1d", 0, "BSIM1-2 fit coefficient lx3u1", kAllChanges, nullptr, kTypeReal},
    {1093, "Wx3u1", 0, "BSIM1-2 fit coefficient wx3u1", kAllChanges, nullptr, kTypeReal},
    {1093, "Wu1d", 0, "BSIM1-2 fit coefficient wx3u1", kAllChanges, nullptr, kTypeReal},
    {1095, "N0", 0, "BSIM1-2 fit coefficient n0", kAllChanges, nullptr, kTypeReal},
    {1096, "Ln0", 0, "BSIM1-2 fit coefficient ln0", kAllChanges, nullptr, kTypeReal},
    {1097, "Wn0", 0, "BSIM1-2 fit coefficient wn0", kAllChanges, nullptr, kTypeReal},
    {1098, "Nb", 0, "BSIM1-2 fit coefficient nb", kAllChanges, nullptr, kTypeReal},
    {1099, "Lnb", 0, "BSIM1-2 fit coefficient lnb", kAllChanges, nullptr, kTypeReal},
    {1100, "Wnb", 0, "BSIM1-2 fit coefficient wnb", kAllChanges, nullptr, kTypeReal},
    {1101, "Nd", 0, "BSIM1-2 fit coefficient nd", kAllChanges, nullptr, kTypeReal},
    {1102, "Lnd", 0, "BSIM1-2 fit coefficient lnd", kAllChanges, nullptr, kTypeReal},
    {1103, "Wnd", 0, "BSIM1-2 fit coefficient wnd", kAllChanges, nullptr, kTypeReal},
    {1104, "Pbsw", 0, "Sidewall junction built-in potential", kAllChanges, gVolts, kTypeReal},
    {1105, "Wdf", 0, "Drain/source junction width", kAllChanges, gMeters, kTypeReal},
    {1106, "Dell", 0, "Drain/source junction length reduction", kAllChanges, gMeters, kTypeReal},
    {1107, "Mu20", 0, "BSIM1-2 fit coefficient mu20", kAllChanges, nullptr, kTypeReal},
    {1108, "Lmu20", 0, "BSIM1-2 fit coefficient lmu20", kAllChanges, nullptr, kTypeReal},
    {1109, "Wmu20", 0, "BSIM1-2 fit coefficient wmu20", kAllChanges, nullptr, kTypeReal},
    {1110, "Mu2b", 0, "BSIM1-2 fit coefficient mu2b", kAllChanges, nullptr, kTypeReal},
    {1111, "Lmu2b", 0, "BSIM1-2 fit coefficient lmu2b", kAllChanges, nullptr, kTypeReal},
    {1112, "Wmu2b", 0, "BSIM1-2 fit coefficient wmu2b", kAllChanges, nullptr, kTypeReal},
    {1113, "Mu2g", 0, "BSIM1-2 fit coefficient mu2g", kAllChanges, nullptr, kTypeReal},
    {1114, "Lmu2g", 0, "BSIM1-2 fit coefficient lmu2g", kAllChanges, nullptr, kTypeReal},
    {1115, "Wmu2g", 0, "BSIM1-2 fit coefficient wmu2g", kAllChanges, nullptr, kTypeReal},
    {1116, "Mu30", 0, "BSIM1-2 fit coefficient mu30", kAllChanges, nullptr, kTypeReal},
    {1117, "Lmu30", 0, "BSIM1-2 fit coefficient lmu30", kAllChanges, nullptr, kTypeReal},
    {1118, "Wmu30", 0, "BSIM1-2 fit coefficient wmu30", kAllChanges, nullptr, kTypeReal},
    {1119, "Mu3b", 0, "BSIM1-2 fit coefficient mu3b", kAllChanges, nullptr, kTypeReal},
    {1120, "Lmu3b", 0, "BSIM1-2 fit coefficient lmu3b", kAllChanges, nullptr, kTypeReal},
    {1121, "Wmu3b", 0, "BSIM1-2 fit coefficient wmu3b", kAllChanges, nullptr, kTypeReal},
    {1122, "Mu3g", 0, "BSIM1-2 fit coefficient mu3g", kAllChanges, nullptr, kTypeReal},
    {1123, "Lmu3g", 0, "BSIM1-2 fit coefficient lmu3g", kAllChanges, nullptr, kTypeReal},
    {1124, "Wmu3g", 0, "BSIM1-2 fit coefficient wmu3g", kAllChanges, nullptr, kTypeReal},
    {1125, "Mu40", 0, "BSIM1-2 fit coefficient mu40", kAllChanges, nullptr, kTypeReal},
    {1126, "Lmu40", 0, "BSIM1-2 fit coefficient lmu40", kAllChanges, nullptr, kTypeReal},
    {1127, "Wmu40", 0, "BSIM1-2 fit coefficient wmu40", kAllChanges, nullptr, kTypeReal},
    {1128, "Mu4b", 0, "BSIM1-2 fit coefficient mu4b", kAllChanges, nullptr, kTypeReal},
    {1129, "Lmu4b", 0, "BSIM1-2 fit coefficient lmu4b", kAllChanges, nullptr, kTypeReal},
    {1130, "Wmu4b", 0, "BSIM1-2 fit coefficient wmu4b", kAllChanges, nullptr, kTypeReal},
    {1131, "Mu4g", 0, "BSIM1-2 fit coefficient mu4g", kAllChanges, nullptr, kTypeReal},
    {1132, "Lmu4g", 0, "BSIM1-2 fit coefficient lmu4g", kAllChanges, nullptr, kTypeReal},
    {1133, "Wmu4g", 0, "BSIM1-2 fit coefficient wmu4g", kAllChanges, nullptr, kTypeReal},
    {1134, "Ub0", 0, "BSIM1-2 fit coefficient ub0", kAllChanges, nullptr, kTypeReal},
    {1135, "Lub0", 0, "BSIM1-2 fit coefficient lub0", kAllChanges, nullptr, kTypeReal},
    {1136, "Wub0", 0, "BSIM1-2 fit coefficient wub0", kAllChanges, nullptr, kTypeReal},
    {1137, "Ubb", 0, "BSIM1-2 fit coefficient ubb", kAllChanges, nullptr, kTypeReal},
    {1138, "Lubb", 0, "BSIM1-2 fit coefficient lubb", kAllChanges, nullptr, kTypeReal},
    {1139, "Wubb", 0, "BSIM1-2 fit coefficient wubb", kAllChanges, nullptr, kTypeReal},
    {1140, "Vof0", 0, "BSIM1-2 fit coefficient vof0", kAllChanges, nullptr, kTypeReal},
    {1141, "Lvof0", 0, "BSIM1-2 fit coefficient lvof0", kAllChanges, nullptr, kTypeReal},
    {1142, "Wvof0", 0, "BSIM1-2 fit coefficient wvof0", kAllChanges, nullptr, kTypeReal},
    {1143, "Vofb", 0, "BSIM1-2 fit coefficient vofb", kAllChanges, nullptr, kTypeReal},
    {1144, "Lvofb", 0, "BSIM1-2 fit coefficient lvofb", kAllChanges, nullptr, kTypeReal},
    {1145, "Wvofb", 0, "BSIM1-2 fit coefficient wvofb", kAllChanges, nullptr, kTypeReal},
    {1146, "Vofd", 0, "BSIM1-2 fit coefficient vofd", kAllChanges, nullptr, kTypeReal},
    {1147, "Lvofd", 0, "BSIM1-2 fit coefficient lvofd", kAllChanges, nullptr, kTypeReal},
    {1148, "Wvofd", 0, "BSIM1-2 fit coefficient wvofd", kAllChanges, nullptr, kTypeReal},
    {1149, "Ai0", 0, "BSIM1-2 fit coefficient ai0", kAllChanges, nullptr, kTypeReal},
    {1150, "Lai0", 0, "BSIM1-2 fit coefficient lai0", kAllChanges, nullptr, kTypeReal},
    {1151, "Wai0", 0, "BSIM1-2 fit coefficient wai0", kAllChanges, nullptr, kTypeReal},
    {1152, "Aib", 0, "BSIM1-2 fit coefficient aib", kAllChanges, nullptr, kTypeReal},
    {1153, "Laib", 0, "BSIM1-2 fit coefficient laib", kAllChanges, nullptr, kTypeReal},
    {1154, "Waib", 0, "BSIM1-2 fit coefficient waib", kAllChanges, nullptr, kTypeReal},
    {1155, "Bi0", 0, "BSIM1-2 fit coefficient bi0", kAllChanges, nullptr, kTypeReal},
    {1156, "Lbi0", 0, "BSIM1-2 fit coefficient lbi0", kAllChanges, nullptr, kTypeReal},
    {1157, "Wbi0", 0, "BSIM1-2 fit coefficient wbi0", kAllChanges, nullptr, kTypeReal},
    {1158, "Bib", 0, "BSIM1-2 fit coefficient bib", kAllChanges, nullptr, kTypeReal},
    {1159, "Lbib", 0, "BSIM1-2 fit coefficient lbib", kAllChanges, nullptr, kTypeReal},
    {1160, "Wbib", 0, "BSIM1-2 fit coefficient wbib", kAllChanges, nullptr, kTypeReal},
    {1161, "Vghigh", 0, "BSIM1-2 fit coefficient vghigh", kAllChanges, nullptr, kTypeReal},
    {1162, "Lvghigh", 0, "BSIM1-2 fit coefficient lvghigh", kAllChanges, nullptr, kTypeReal},
    {1163, "Wvghigh", 0, "BSIM1-2 fit coefficient wvghigh", kAllChanges, nullptr, kTypeReal},
    {1164, "Vglow", 0, "BSIM1-2 fit coefficient vglow", kAllChanges, nullptr, kTypeReal},
    {1165, "Lvglow", 0, "BSIM1-2 fit coefficient lvglow", kAllChanges, nullptr, kTypeReal},
    {1166, "Wvglow", 0, "BSIM1-2 fit coefficient wvglow", kAllChanges, nullptr, kTypeReal},
    {1094, "Vdd", 0, "Maximum drain-source voltage of the fit", kAllChanges, gVolts, kTypeReal},
    {1168, "Vbb", 0, "Maximum body bias of the fit", kAllChanges, gVolts, kTypeReal},
    {1168, "Vbm", 0, "Maximum applied body bias", kAllChanges, gVolts, kTypeReal},
    {1167, "Vgg", 0, "Maximum gate-source voltage of the fit", kAllChanges, gVolts, kTypeReal},
    {1217, "Vth0", 0, "Threshold voltage at zero body bias", kAllChanges, gVolts, kTypeReal},
    {1217, "Vtho", 0, "Threshold voltage at zero body bias", kAllChanges, gVolts, kTypeReal},
    {1218, "K3", 0, "Narrow width effect coefficient", kAllChanges, nullptr, kTypeReal},
    {1219, "K3b", 0, "Body effect coefficient of k3", kAllChanges, gPerVolt, kTypeReal},
    {1220, "W0", 0, "Narrow width effect parameter", kAllChanges, gMeters, kTypeReal},
    {1221, "Nlx", 0, "Lateral non-uniform doping parameter", kAllChanges, gMeters, kTypeReal},
    {1223, "Vsat", 0, "Saturation velocity at Tnom", kAllChanges, gMetersPerSecond, kTypeReal},
    {1224, "A0", 0, "Non-uniform depletion width effect coefficient", kAllChanges, nullptr, kTypeReal},
    {1225, "Ags", 0, "Gate bias coefficient of Abulk", kAllChanges, gPerVolt, kTypeReal},
    {1226, "Keta", 0, "Body-bias coefficient of the bulk charge effect", kAllChanges, gPerVolt, kTypeReal},
    {1227, "A1", 0, "First non-saturation effect parameter", kAllChanges, gPerVolt, kTypeReal},
    {1228, "A2", 0, "Second non-saturation effect parameter", kAllChanges, nullptr, kTypeReal},
    {1229, "B0", 0, "Abulk narrow width parameter", kAllChanges, gMeters, kTypeReal},
    {1230, "B1", 0, "Abulk narrow width parameter", kAllChanges, gMeters, kTypeReal},
    {1231, "Rdsw", 0, "Source-drain resistance per width", kAllChanges, gOhmsMicrons, kTypeReal},
    {1232, "Prwg", 0, "Gate-bias effect on parasitic resistance", kAllChanges, gPerVolt, kTypeReal},
    {1233, "Prwb", 0, "Body effect on parasitic resistance", kAllChanges, gPerVoltSqrt, kTypeReal},
    {1234, "Prt", 0, "Temperature coefficient of parasitic resistance", kAllChanges, gOhmsMicrons, kTypeReal},
    {1235, "Wr", 0, "Width offset from Weff for Rds", kAllChanges, nullptr, kTypeReal},
    {1189, "Nfactor", 0, "Subthreshold swing coefficient", kAllChanges, nullptr, kTypeReal},
    {1236, "Cdsc", 0, "Drain/source and channel coupling capacitance", kAllChanges, gFaradsPerMeterSqrd, kTypeReal},
    {1237, "Cdscb", 0, "Body-bias dependence of cdsc", kAllChanges, gFaradsPerVoltPerMeterSqrd, kTypeReal},
    {1238, "Cdscd", 0, "Drain-bias dependence of cdsc", kAllChanges, gFaradsPerVoltPerMeterSqrd, kTypeReal},
    {1239, "Dsub", 0, "DIBL coefficient exponent", kAllChanges, nullptr, kTypeReal},
    {1240, "Drout", 0, "DIBL coefficient of output resistance", kAllChanges, nullptr, kTypeReal},
    {1241, "Kt1", 0, "Temperature coefficient of threshold voltage", kAllChanges, gVolts, kTypeReal},
    {1242, "Kt1l", 0, "Channel length dependence of kt1", kAllChanges, gVoltsMeters, kTypeReal},
    {1243, "Kt2", 0, "Body-bias coefficient of kt1", kAllChanges, nullptr, kTypeReal},
    {1244, "Ua1", 0, "Temperature coefficient of ua", kAllChanges, gMetersPerVolt, kTypeReal},
    {1245, "Ub1", 0, "Temperature coefficient of ub", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1246, "Uc1", 0, "Temperature coefficient of uc", kAllChanges, gPerVolt, kTypeReal},
    {1188, "Cit", 0, "Interface state capacitance", kAllChanges, gFaradsPerMeterSqrd, kTypeReal},
    {1250, "Ngate", 0, "Poly-gate doping concentration", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1248, "Mobmod", 0, "Mobility model selector", kSelector, nullptr, kTypeInteger},
    {1249, "Noimod", 0, "Noise model selector", kSelector, nullptr, kTypeInteger},
    {1247, "Nqsmod", 0, "Non-quasi static model selector", kSelector, nullptr, kTypeInteger},
    {1498, "Binunit", 0, "Bin unit selector: 1 microns, otherwise meters", kSelector, nullptr, kTypeInteger},
    {1251, "Dwg", 0, "Gate-bias dependence of channel width", kAllChanges, gMetersPerVolt, kTypeReal},
    {1252, "Dwb", 0, "Body-bias dependence of channel width", kAllChanges, gMetersPerVoltSqrt, kTypeReal},
    {1253, "Alpha0", 0, "Substrate current impact ionization coefficient", kAllChanges, gMetersPerVolt, kTypeReal},
    {1254, "Beta0", 0, "Substrate current impact ionization exponent", kAllChanges, gVolts, kTypeReal},
    {1255, "Elm", 0, "Elmore constant of the channel", kAllChanges, nullptr, kTypeReal},
    {1256, "Cgsl", 0, "Light-doped source-gate region overlap capacitance", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1257, "Cgdl", 0, "Light-doped drain-gate region overlap capacitance", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1258, "Ckappa", 0, "Coefficient of the lightly doped region overlap capacitance", kAllChanges, gVolts, kTypeReal},
    {1259, "Cf", 0, "Fringing field capacitance", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1260, "Clc", 0, "Constant term of the short channel charge model", kAllChanges, gMeters, kTypeReal},
    {1261, "Cle", 0, "Exponential term of the short channel charge model", kAllChanges, nullptr, kTypeReal},
    {1262, "Dlc", 0, "Length offset fitting parameter of the gate charge", kAllChanges, gMeters, kTypeReal},
    {1263, "Dwc", 0, "Width offset fitting parameter of the gate charge", kAllChanges, gMeters, kTypeReal},
    {1264, "Em", 0, "Saturation field", kNoDC, gVoltsPerMeter, kTypeReal},
    {1265, "Ef", 0, "Flicker noise frequency exponent", kNoDC, nullptr, kTypeReal},
    {1266, "Noia", 0, "Flicker noise parameter a", kNoDC, nullptr, kTypeReal},
    {1267, "Noib", 0, "Flicker noise parameter b", kNoDC, nullptr, kTypeReal},
    {1268, "Noic", 0, "Flicker noise parameter c", kNoDC, nullptr, kTypeReal},
    {1269, "Vdsmin", 0, "Minimum drain-source voltage", kAllChanges, gVolts, kTypeReal},
    {1270, "Wl", 0, "Width reduction parameter of length", kAllChanges, gMeters, kTypeReal},
    {1271, "Wln", 0, "Width reduction length exponent", kAllChanges, nullptr, kTypeReal},
    {1272, "Ww", 0, "Width reduction parameter of width", kAllChanges, gMeters, kTypeReal},
    {1273, "Wwn", 0, "Width reduction width exponent", kAllChanges, nullptr, kTypeReal},
    {1274, "Wwl", 0, "Width reduction cross-term parameter", kAllChanges, gMeters, kTypeReal},
    {1275, "Ll", 0, "Length reduction parameter of length", kAllChanges, gMeters, kTypeReal},
    {1276, "Lln", 0, "Length reduction length exponent", kAllChanges, nullptr, kTypeReal},
    {1277, "Lw", 0, "Length reduction parameter of width", kAllChanges, gMeters, kTypeReal},
    {1278, "Lwn", 0, "Length reduction width exponent", kAllChanges, nullptr, kTypeReal},
    {1279, "Lwl", 0, "Length reduction cross-term parameter", kAllChanges, gMeters, kTypeReal},
    {1280, "Lcdsc", 0, "Length dependence of cdsc", kAllChanges, gFaradsPerMeterSqrd, kTypeReal},
    {1281, "Lcdscb", 0, "Length dependence of cdscb", kAllChanges, gFaradsPerVoltPerMeterSqrd, kTypeReal},
    {1282, "Lcdscd", 0, "Length dependence of cdscd", kAllChanges, gFaradsPerVoltPerMeterSqrd, kTypeReal},
    {1283, "Lcit", 0, "Length dependence of cit", kAllChanges, gFaradsPerMeterSqrd, kTypeReal},
    {1284, "Lnfactor", 0, "Length dependence of nfactor", kAllChanges, nullptr, kTypeReal},
    {1285, "Lxj", 0, "Length dependence of xj", kAllChanges, gMeters, kTypeReal},
    {1286, "Lvsat", 0, "Length dependence of vsat", kAllChanges, gMetersPerSecond, kTypeReal},
    {1287, "Lat", 0, "Length dependence of at", kAllChanges, gMetersPerSecond, kTypeReal},
    {1288, "La0", 0, "Length dependence of a0", kAllChanges, nullptr, kTypeReal},
    {1289, "Lags", 0, "Length dependence of ags", kAllChanges, gPerVolt, kTypeReal},
    {1290, "La1", 0, "Length dependence of a1", kAllChanges, gPerVolt, kTypeReal},
    {1291, "La2", 0, "Length dependence of a2", kAllChanges, nullptr, kTypeReal},
    {1292, "Lketa", 0, "Length dependence of keta", kAllChanges, gPerVolt, kTypeReal},
    {1293, "Lnsub", 0, "Length dependence of nsub", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1294, "Lnch", 0, "Length dependence of nch", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1295, "Lngate", 0, "Length dependence of ngate", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1296, "Lgamma1", 0, "Length dependence of gamma1", kAllChanges, gVoltsSqrt, kTypeReal},
    {1297, "Lgamma2", 0, "Length dependence of gamma2", kAllChanges, gVoltsSqrt, kTypeReal},
    {1298, "Lvbx", 0, "Length dependence of vbx", kAllChanges, gVolts, kTypeReal},
    {1299, "Lvbm", 0, "Length dependence of vbm", kAllChanges, gVolts, kTypeReal},
    {1300, "Lxt", 0, "Length dependence of xt", kAllChanges, gMeters, kTypeReal},
    {1489, "Lkt1", 0, "Length dependence of kt1", kAllChanges, gVolts, kTypeReal},
    {1490, "Lkt1l", 0, "Length dependence of kt1l", kAllChanges, gVoltsMeters, kTypeReal},
    {1491, "Lkt2", 0, "Length dependence of kt2", kAllChanges, nullptr, kTypeReal},
    {1301, "Lk3", 0, "Length dependence of k3", kAllChanges, nullptr, kTypeReal},
    {1302, "Lk3b", 0, "Length dependence of k3b", kAllChanges, gPerVolt, kTypeReal},
    {1303, "Lw0", 0, "Length dependence of w0", kAllChanges, gMeters, kTypeReal},
    {1304, "Lnlx", 0, "Length dependence of nlx", kAllChanges, gMeters, kTypeReal},
    {1305, "Ldvt0", 0, "Length dependence of dvt0", kAllChanges, nullptr, kTypeReal},
    {1306, "Ldvt1", 0, "Length dependence of dvt1", kAllChanges, nullptr, kTypeReal},
    {1307, "Ldvt2", 0, "Length dependence of dvt2", kAllChanges, gPerVolt, kTypeReal},
    {1308, "Ldvt0w", 0, "Length dependence of dvt0w", kAllChanges, nullptr, kTypeReal},
    {1309, "Ldvt1w", 0, "Length dependence of dvt1w", kAllChanges, gPerMeter, kTypeReal},
    {1310, "Ldvt2w", 0, "Length dependence of dvt2w", kAllChanges, gPerVolt, kTypeReal},
    {1311, "Ldrout", 0, "Length dependence of drout", kAllChanges, nullptr, kTypeReal},
    {1312, "Ldsub", 0, "Length dependence of dsub", kAllChanges, nullptr, kTypeReal},
    {1313, "Lvth0", 0, "Length dependence of vth0", kAllChanges, gVolts, kTypeReal},
    {1313, "Lvtho", 0, "Length dependence of vth0", kAllChanges, gVolts, kTypeReal},
    {1314, "Lua", 0, "Length dependence of ua", kAllChanges, gMetersPerVolt, kTypeReal},
    {1315, "Lua1", 0, "Length dependence of ua1", kAllChanges, gMetersPerVolt, kTypeReal},
    {1316, "Lub", 0, "Length dependence of ub", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1317, "Lub1", 0, "Length dependence of ub1", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1318, "Luc", 0, "Length dependence of uc", kAllChanges, gPerVolt, kTypeReal},
    {1319, "Luc1", 0, "Length dependence of uc1", kAllChanges, gPerVolt, kTypeReal},
    {1320, "Lute", 0, "Length dependence of ute", kAllChanges, nullptr, kTypeReal},
    {1321, "Lvoff", 0, "Length dependence of voff", kAllChanges, gVolts, kTypeReal},
    {1322, "Lelm", 0, "Length dependence of elm", kAllChanges, nullptr, kTypeReal},
    {1323, "Ldelta", 0, "Length dependence of delta", kAllChanges, gVolts, kTypeReal},
    {1324, "Lrdsw", 0, "Length dependence of rdsw", kAllChanges, gOhmsMicrons, kTypeReal},
    {1325, "Lprwg", 0, "Length dependence of prwg", kAllChanges, gPerVolt, kTypeReal},
    {1326, "Lprwb", 0, "Length dependence of prwb", kAllChanges, gPerVoltSqrt, kTypeReal},
    {1327, "Lprt", 0, "Length dependence of prt", kAllChanges, gOhmsMicrons, kTypeReal},
    {1328, "Lpclm", 0, "Length dependence of pclm", kAllChanges, nullptr, kTypeReal},
    {1329, "Lpdiblc1", 0, "Length dependence of pdiblc1", kAllChanges, nullptr, kTypeReal},
    {1330, "Lpdiblc2", 0, "Length dependence of pdiblc2", kAllChanges, nullptr, kTypeReal},
    {1331, "Lpdiblcb", 0, "Length dependence of pdiblcb", kAllChanges, gPerVolt, kTypeReal},
    {1332, "Lpscbe1", 0, "Length dependence of pscbe1", kAllChanges, gVoltsPerMeter, kTypeReal},
    {1333, "Lpscbe2", 0, "Length dependence of pscbe2", kAllChanges, gMetersPerVolt, kTypeReal},
    {1334, "Lpvag", 0, "Length dependence of pvag", kAllChanges, nullptr, kTypeReal},
    {1335, "Lwr", 0, "Length dependence of wr", kAllChanges, nullptr, kTypeReal},
    {1336, "Ldwg", 0, "Length dependence of dwg", kAllChanges, gMetersPerVolt, kTypeReal},
    {1337, "Ldwb", 0, "Length dependence of dwb", kAllChanges, gMetersPerVoltSqrt, kTypeReal},
    {1338, "Lb0", 0, "Length dependence of b0", kAllChanges, gMeters, kTypeReal},
    {1339, "Lb1", 0, "Length dependence of b1", kAllChanges, gMeters, kTypeReal},
    {1340, "Lcgsl", 0, "Length dependence of cgsl", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1341, "Lcgdl", 0, "Length dependence of cgdl", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1342, "Lckappa", 0, "Length dependence of ckappa", kAllChanges, gVolts, kTypeReal},
    {1343, "Lcf", 0, "Length dependence of cf", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1344, "Lclc", 0, "Length dependence of clc", kAllChanges, gMeters, kTypeReal},
    {1345, "Lcle", 0, "Length dependence of cle", kAllChanges, nullptr, kTypeReal},
    {1346, "Lalpha0", 0, "Length dependence of alpha0", kAllChanges, gMetersPerVolt, kTypeReal},
    {1347, "Lbeta0", 0, "Length dependence of beta0", kAllChanges, gVolts, kTypeReal},
    {1348, "Wcdsc", 0, "Width dependence of cdsc", kAllChanges, gFaradsPerMeterSqrd, kTypeReal},
    {1349, "Wcdscb", 0, "Width dependence of cdscb", kAllChanges, gFaradsPerVoltPerMeterSqrd, kTypeReal},
    {1350, "Wcdscd", 0, "Width dependence of cdscd", kAllChanges, gFaradsPerVoltPerMeterSqrd, kTypeReal},
    {1351, "Wcit", 0, "Width dependence of cit", kAllChanges, gFaradsPerMeterSqrd, kTypeReal},
    {1352, "Wnfactor", 0, "Width dependence of nfactor", kAllChanges, nullptr, kTypeReal},
    {1353, "Wxj", 0, "Width dependence of xj", kAllChanges, gMeters, kTypeReal},
    {1354, "Wvsat", 0, "Width dependence of vsat", kAllChanges, gMetersPerSecond, kTypeReal},
    {1355, "Wat", 0, "Width dependence of at", kAllChanges, gMetersPerSecond, kTypeReal},
    {1356, "Wa0", 0, "Width dependence of a0", kAllChanges, nullptr, kTypeReal},
    {1357, "Wags", 0, "Width dependence of ags", kAllChanges, gPerVolt, kTypeReal},
    {1358, "Wa1", 0, "Width dependence of a1", kAllChanges, gPerVolt, kTypeReal},
    {1359, "Wa2", 0, "Width dependence of a2", kAllChanges, nullptr, kTypeReal},
    {1360, "Wketa", 0, "Width dependence of keta", kAllChanges, gPerVolt, kTypeReal},
    {1361, "Wnsub", 0, "Width dependence of nsub", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1362, "Wnch", 0, "Width dependence of nch", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1363, "Wngate", 0, "Width dependence of ngate", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1364, "Wgamma1", 0, "Width dependence of gamma1", kAllChanges, gVoltsSqrt, kTypeReal},
    {1365, "Wgamma2", 0, "Width dependence of gamma2", kAllChanges, gVoltsSqrt, kTypeReal},
    {1366, "Wvbx", 0, "Width dependence of vbx", kAllChanges, gVolts, kTypeReal},
    {1367, "Wvbm", 0, "Width dependence of vbm", kAllChanges, gVolts, kTypeReal},
    {1368, "Wxt", 0, "Width dependence of xt", kAllChanges, gMeters, kTypeReal},
    {1492, "Wkt1", 0, "Width dependence of kt1", kAllChanges, gVolts, kTypeReal},
    {1493, "Wkt1l", 0, "Width dependence of kt1l", kAllChanges, gVoltsMeters, kTypeReal},
    {1494, "Wkt2", 0, "Width dependence of kt2", kAllChanges, nullptr, kTypeReal},
    {1369, "Wk3", 0, "Width dependence of k3", kAllChanges, nullptr, kTypeReal},
    {1370, "Wk3b", 0, "Width dependence of k3b", kAllChanges, gPerVolt, kTypeReal},
    {1371, "Ww0", 0, "Width dependence of w0", kAllChanges, gMeters, kTypeReal},
    {1372, "Wnlx", 0, "Width dependence of nlx", kAllChanges, gMeters, kTypeReal},
    {1373, "Wdvt0", 0, "Width dependence of dvt0", kAllChanges, nullptr, kTypeReal},
    {1374, "Wdvt1", 0, "Width dependence of dvt1", kAllChanges, nullptr, kTypeReal},
    {1375, "Wdvt2", 0, "Width dependence of dvt2", kAllChanges, gPerVolt, kTypeReal},
    {1376, "Wdvt0w", 0, "Width dependence of dvt0w", kAllChanges, nullptr, kTypeReal},
    {1377, "Wdvt1w", 0, "Width dependence of dvt1w", kAllChanges, gPerMeter, kTypeReal},
    {1378, "Wdvt2w", 0, "Width dependence of dvt2w", kAllChanges, gPerVolt, kTypeReal},
    {1379, "Wdrout", 0, "Width dependence of drout", kAllChanges, nullptr, kTypeReal},
    {1380, "Wdsub", 0, "Width dependence of dsub", kAllChanges, nullptr, kTypeReal},
    {1381, "Wvth0", 0, "Width dependence of vth0", kAllChanges, gVolts, kTypeReal},
    {1381, "Wvtho", 0, "Width dependence of vth0", kAllChanges, gVolts, kTypeReal},
    {1382, "Wua", 0, "Width dependence of ua", kAllChanges, gMetersPerVolt, kTypeReal},
    {1383, "Wua1", 0, "Width dependence of ua1", kAllChanges, gMetersPerVolt, kTypeReal},
    {1384, "Wub", 0, "Width dependence of ub", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1385, "Wub1", 0, "Width dependence of ub1", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1386, "Wuc", 0, "Width dependence of uc", kAllChanges, gPerVolt, kTypeReal},
    {1387, "Wuc1", 0, "Width dependence of uc1", kAllChanges, gPerVolt, kTypeReal},
    {1388, "Wute", 0, "Width dependence of ute", kAllChanges, nullptr, kTypeReal},
    {1389, "Wvoff", 0, "Width dependence of voff", kAllChanges, gVolts, kTypeReal},
    {1390, "Welm", 0, "Width dependence of elm", kAllChanges, nullptr, kTypeReal},
    {1391, "Wdelta", 0, "Width dependence of delta", kAllChanges, gVolts, kTypeReal},
    {1392, "Wrdsw", 0, "Width dependence of rdsw", kAllChanges, gOhmsMicrons, kTypeReal},
    {1393, "Wprwg", 0, "Width dependence of prwg", kAllChanges, gPerVolt, kTypeReal},
    {1394, "Wprwb", 0, "Width dependence of prwb", kAllChanges, gPerVoltSqrt, kTypeReal},
    {1395, "Wprt", 0, "Width dependence of prt", kAllChanges, gOhmsMicrons, kTypeReal},
    {1396, "Wpclm", 0, "Width dependence of pclm", kAllChanges, nullptr, kTypeReal},
    {1397, "Wpdiblc1", 0, "Width dependence of pdiblc1", kAllChanges, nullptr, kTypeReal},
    {1398, "Wpdiblc2", 0, "Width dependence of pdiblc2", kAllChanges, nullptr, kTypeReal},
    {1399, "Wpdiblcb", 0, "Width dependence of pdiblcb", kAllChanges, gPerVolt, kTypeReal},
    {1400, "Wpscbe1", 0, "Width dependence of pscbe1", kAllChanges, gVoltsPerMeter, kTypeReal},
    {1401, "Wpscbe2", 0, "Width dependence of pscbe2", kAllChanges, gMetersPerVolt, kTypeReal},
    {1402, "Wpvag", 0, "Width dependence of pvag", kAllChanges, nullptr, kTypeReal},
    {1403, "Wwr", 0, "Width dependence of wr", kAllChanges, nullptr, kTypeReal},
    {1404, "Wdwg", 0, "Width dependence of dwg", kAllChanges, gMetersPerVolt, kTypeReal},
    {1405, "Wdwb", 0, "Width dependence of dwb", kAllChanges, gMetersPerVoltSqrt, kTypeReal},
    {1406, "Wb0", 0, "Width dependence of b0", kAllChanges, gMeters, kTypeReal},
    {1407, "Wb1", 0, "Width dependence of b1", kAllChanges, gMeters, kTypeReal},
    {1408, "Wcgsl", 0, "Width dependence of cgsl", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1409, "Wcgdl", 0, "Width dependence of cgdl", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1410, "Wckappa", 0, "Width dependence of ckappa", kAllChanges, gVolts, kTypeReal},
    {1411, "Wcf", 0, "Width dependence of cf", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1412, "Wclc", 0, "Width dependence of clc", kAllChanges, gMeters, kTypeReal},
    {1413, "Wcle", 0, "Width dependence of cle", kAllChanges, nullptr, kTypeReal},
    {1414, "Walpha0", 0, "Width dependence of alpha0", kAllChanges, gMetersPerVolt, kTypeReal},
    {1415, "Wbeta0", 0, "Width dependence of beta0", kAllChanges, gVolts, kTypeReal},
    {1416, "Pcdsc", 0, "Cross-term dependence of cdsc", kAllChanges, gFaradsPerMeterSqrd, kTypeReal},
    {1417, "Pcdscb", 0, "Cross-term dependence of cdscb", kAllChanges, gFaradsPerVoltPerMeterSqrd, kTypeReal},
    {1418, "Pcdscd", 0, "Cross-term dependence of cdscd", kAllChanges, gFaradsPerVoltPerMeterSqrd, kTypeReal},
    {1419, "Pcit", 0, "Cross-term dependence of cit", kAllChanges, gFaradsPerMeterSqrd, kTypeReal},
    {1420, "Pnfactor", 0, "Cross-term dependence of nfactor", kAllChanges, nullptr, kTypeReal},
    {1421, "Pxj", 0, "Cross-term dependence of xj", kAllChanges, gMeters, kTypeReal},
    {1422, "Pvsat", 0, "Cross-term dependence of vsat", kAllChanges, gMetersPerSecond, kTypeReal},
    {1423, "Pat", 0, "Cross-term dependence of at", kAllChanges, gMetersPerSecond, kTypeReal},
    {1424, "Pa0", 0, "Cross-term dependence of a0", kAllChanges, nullptr, kTypeReal},
    {1425, "Pags", 0, "Cross-term dependence of ags", kAllChanges, gPerVolt, kTypeReal},
    {1426, "Pa1", 0, "Cross-term dependence of a1", kAllChanges, gPerVolt, kTypeReal},
    {1427, "Pa2", 0, "Cross-term dependence of a2", kAllChanges, nullptr, kTypeReal},
    {1428, "Pketa", 0, "Cross-term dependence of keta", kAllChanges, gPerVolt, kTypeReal},
    {1429, "Pnsub", 0, "Cross-term dependence of nsub", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1430, "Pnch", 0, "Cross-term dependence of nch", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1431, "Pngate", 0, "Cross-term dependence of ngate", kAllChanges, gPerCentimeterCubed, kTypeReal},
    {1432, "Pgamma1", 0, "Cross-term dependence of gamma1", kAllChanges, gVoltsSqrt, kTypeReal},
    {1433, "Pgamma2", 0, "Cross-term dependence of gamma2", kAllChanges, gVoltsSqrt, kTypeReal},
    {1434, "Pvbx", 0, "Cross-term dependence of vbx", kAllChanges, gVolts, kTypeReal},
    {1435, "Pvbm", 0, "Cross-term dependence of vbm", kAllChanges, gVolts, kTypeReal},
    {1436, "Pxt", 0, "Cross-term dependence of xt", kAllChanges, gMeters, kTypeReal},
    {1495, "Pkt1", 0, "Cross-term dependence of kt1", kAllChanges, gVolts, kTypeReal},
    {1496, "Pkt1l", 0, "Cross-term dependence of kt1l", kAllChanges, gVoltsMeters, kTypeReal},
    {1497, "Pkt2", 0, "Cross-term dependence of kt2", kAllChanges, nullptr, kTypeReal},
    {1437, "Pk3", 0, "Cross-term dependence of k3", kAllChanges, nullptr, kTypeReal},
    {1438, "Pk3b", 0, "Cross-term dependence of k3b", kAllChanges, gPerVolt, kTypeReal},
    {1439, "Pw0", 0, "Cross-term dependence of w0", kAllChanges, gMeters, kTypeReal},
    {1440, "Pnlx", 0, "Cross-term dependence of nlx", kAllChanges, gMeters, kTypeReal},
    {1441, "Pdvt0", 0, "Cross-term dependence of dvt0", kAllChanges, nullptr, kTypeReal},
    {1442, "Pdvt1", 0, "Cross-term dependence of dvt1", kAllChanges, nullptr, kTypeReal},
    {1443, "Pdvt2", 0, "Cross-term dependence of dvt2", kAllChanges, gPerVolt, kTypeReal},
    {1444, "Pdvt0w", 0, "Cross-term dependence of dvt0w", kAllChanges, nullptr, kTypeReal},
    {1445, "Pdvt1w", 0, "Cross-term dependence of dvt1w", kAllChanges, gPerMeter, kTypeReal},
    {1446, "Pdvt2w", 0, "Cross-term dependence of dvt2w", kAllChanges, gPerVolt, kTypeReal},
    {1447, "Pdrout", 0, "Cross-term dependence of drout", kAllChanges, nullptr, kTypeReal},
    {1448, "Pdsub", 0, "Cross-term dependence of dsub", kAllChanges, nullptr, kTypeReal},
    {1449, "Pvth0", 0, "Cross-term dependence of vth0", kAllChanges, gVolts, kTypeReal},
    {1449, "Pvtho", 0, "Cross-term dependence of vth0", kAllChanges, gVolts, kTypeReal},
    {1450, "Pua", 0, "Cross-term dependence of ua", kAllChanges, gMetersPerVolt, kTypeReal},
    {1451, "Pua1", 0, "Cross-term dependence of ua1", kAllChanges, gMetersPerVolt, kTypeReal},
    {1452, "Pub", 0, "Cross-term dependence of ub", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1453, "Pub1", 0, "Cross-term dependence of ub1", kAllChanges, gMetersSqrdPerVoltSqrd, kTypeReal},
    {1454, "Puc", 0, "Cross-term dependence of uc", kAllChanges, gPerVolt, kTypeReal},
    {1455, "Puc1", 0, "Cross-term dependence of uc1", kAllChanges, gPerVolt, kTypeReal},
    {1456, "Pute", 0, "Cross-term dependence of ute", kAllChanges, nullptr, kTypeReal},
    {1457, "Pvoff", 0, "Cross-term dependence of voff", kAllChanges, gVolts, kTypeReal},
    {1458, "Pelm", 0, "Cross-term dependence of elm", kAllChanges, nullptr, kTypeReal},
    {1459, "Pdelta", 0, "Cross-term dependence of delta", kAllChanges, gVolts, kTypeReal},
    {1460, "Prdsw", 0, "Cross-term dependence of rdsw", kAllChanges, gOhmsMicrons, kTypeReal},
    {1461, "Pprwg", 0, "Cross-term dependence of prwg", kAllChanges, gPerVolt, kTypeReal},
    {1462, "Pprwb", 0, "Cross-term dependence of prwb", kAllChanges, gPerVoltSqrt, kTypeReal},
    {1463, "Pprt", 0, "Cross-term dependence of prt", kAllChanges, gOhmsMicrons, kTypeReal},
    {1464, "Ppclm", 0, "Cross-term dependence of pclm", kAllChanges, nullptr, kTypeReal},
    {1465, "Ppdiblc1", 0, "Cross-term dependence of pdiblc1", kAllChanges, nullptr, kTypeReal},
    {1466, "Ppdiblc2", 0, "Cross-term dependence of pdiblc2", kAllChanges, nullptr, kTypeReal},
    {1467, "Ppdiblcb", 0, "Cross-term dependence of pdiblcb", kAllChanges, gPerVolt, kTypeReal},
    {1468, "Ppscbe1", 0, "Cross-term dependence of pscbe1", kAllChanges, gVoltsPerMeter, kTypeReal},
    {1469, "Ppscbe2", 0, "Cross-term dependence of pscbe2", kAllChanges, gMetersPerVolt, kTypeReal},
    {1470, "Ppvag", 0, "Cross-term dependence of pvag", kAllChanges, nullptr, kTypeReal},
    {1471, "Pwr", 0, "Cross-term dependence of wr", kAllChanges, nullptr, kTypeReal},
    {1472, "Pdwg", 0, "Cross-term dependence of dwg", kAllChanges, gMetersPerVolt, kTypeReal},
    {1473, "Pdwb", 0, "Cross-term dependence of dwb", kAllChanges, gMetersPerVoltSqrt, kTypeReal},
    {1474, "Pb0", 0, "Cross-term dependence of b0", kAllChanges, gMeters, kTypeReal},
    {1475, "Pb1", 0, "Cross-term dependence of b1", kAllChanges, gMeters, kTypeReal},
    {1476, "Pcgsl", 0, "Cross-term dependence of cgsl", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1477, "Pcgdl", 0, "Cross-term dependence of cgdl", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1478, "Pckappa", 0, "Cross-term dependence of ckappa", kAllChanges, gVolts, kTypeReal},
    {1479, "Pcf", 0, "Cross-term dependence of cf", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1480, "Pclc", 0, "Cross-term dependence of clc", kAllChanges, gMeters, kTypeReal},
    {1481, "Pcle", 0, "Cross-term dependence of cle", kAllChanges, nullptr, kTypeReal},
    {1482, "Palpha0", 0, "Cross-term dependence of alpha0", kAllChanges, gMetersPerVolt, kTypeReal},
    {1483, "Pbeta0", 0, "Cross-term dependence of beta0", kAllChanges, gVolts, kTypeReal},
    {1484, "Pk1", 0, "Cross-term dependence of k1", kAllChanges, gVoltsSqrt, kTypeReal},
    {1485, "Pk2", 0, "Cross-term dependence of k2", kAllChanges, nullptr, kTypeReal},
    {1486, "Pu0", 0, "Cross-term dependence of u0", kAllChanges, gCentimetersSqrdPerVoltPerSecond, kTypeReal},
    {1487, "Peta0", 0, "Cross-term dependence of eta0", kAllChanges, nullptr, kTypeReal},
    {1488, "Petab", 0, "Cross-term dependence of etab", kAllChanges, nullptr, kTypeReal},
    {1499, "N", 0, "Bulk junction emission coefficient", kAllChanges, nullptr, kTypeReal},
    {1499, "Nj", 0, "Bulk junction emission coefficient", kAllChanges, nullptr, kTypeReal},
    {1500, "Tt", 0, "Bulk junction transit time", kAllChanges, gSeconds, kTypeReal},
    {1501, "Ffe", 0, "Flicker noise frequency exponent", kNoDC, nullptr, kTypeReal},
    {1502, "Rg", 0, "Gate resistance", kAllChanges, gOhms, kTypeReal},
    {1503, "Rds", 0, "Drain-source shunt resistance", kAllChanges, gOhms, kTypeReal},
    {1504, "Imax", 0, "Explosion current", kAllChanges, gAmperes, kTypeReal},
    {1505, "Paramchk", 0, "Model parameter checking selector", kParamSettable, nullptr, kTypeInteger},
    {1506, "Version", 0, "Parameter for model version", kParamSettable, nullptr, kTypeReal},
    {1507, "Jsw", 0, "Sidewall junction saturation current per meter", kAllChanges, gAmperesPerMeter, kTypeReal},
    {1508, "Xti", 0, "Saturation current temperature exponent", kAllChanges, nullptr, kTypeReal},
    {1509, "Pbswg", 0, "Gate-edge sidewall junction built-in potential", kAllChanges, gVolts, kTypeReal},
    {1510, "Mjswg", 0, "Gate-edge sidewall junction grading coefficient", kAllChanges, nullptr, kTypeReal},
    {1511, "Cjswg", 0, "Gate-edge sidewall junction capacitance per meter", kAllChanges, gFaradsPerMeter, kTypeReal},
    {1512, "Vfbcv", 0, "Flat band voltage of the charge model", kAllChanges, gVolts, kTypeReal},
    {1513, "Lvfbcv", 0, "Length dependence of vfbcv", kAllChanges, gVolts, kTypeReal},
    {1514, "Wvfbcv", 0, "Width dependence of vfbcv", kAllChanges, gVolts, kTypeReal},
    {1515, "Pvfbcv", 0, "Cross-term dependence of vfbcv", kAllChanges, gVolts, kTypeReal},
    {1515, "Pvfbcv", 0, "Cross-term dependence of vfbcv", kAllChanges, gVolts, kTypeReal},
    {1516, "Toxm", 0, "Gate oxide thickness at which parameters are extracted", kAllChanges, gMeters, kTypeReal},
    {1517, "Pvfb", 0, "Cross-term dependence of vfb", kAllChanges, gVolts, kTypeReal},
    {1518, "Noff", 0, "Subthreshold swing coefficient of the charge model", kAllChanges, nullptr, kTypeReal},
    {1519, "Lnoff", 0, "Length dependence of noff", kAllChanges, nullptr, kTypeReal},
    {1520, "Wnoff", 0, "Width dependence of noff", kAllChanges, nullptr, kTypeReal},
    {1521, "Pnoff", 0, "Cross-term dependence of noff", kAllChanges, nullptr, kTypeReal},
    {1522, "Voffcv", 0, "Offset voltage of the charge model", kAllChanges, gVolts, kTypeReal},
    {1523, "Lvoffcv", 0, "Length dependence of voffcv", kAllChanges, gVolts, kTypeReal},
    {1524, "Wvoffcv", 0, "Width dependence of voffcv", kAllChanges, gVolts, kTypeReal},
    {1525, "Pvoffcv", 0, "Cross-term dependence of voffcv", kAllChanges, gVolts, kTypeReal},
    {1526, "Ijth", 0, "Diode limiting current", kAllChanges, gAmperes, kTypeReal},
    {1527, "Alpha1", 0, "Substrate current length-scaled coefficient", kAllChanges, gPerVolt, kTypeReal},
    {1527, "Alpha1", 0, "Substrate current length-scaled coefficient", kAllChanges, gPerVolt, kTypeReal},
    {1528, "Lalpha1", 0, "Length dependence of alpha1", kAllChanges, gPerVolt, kTypeReal},
    {1529, "Walpha1", 0, "Width dependence of alpha1", kAllChanges, gPerVolt, kTypeReal},
    {1530, "Palpha1", 0, "Cross-term dependence of alpha1", kAllChanges, gPerVolt, kTypeReal},
    {1531, "Acde", 0, "Exponential coefficient of the charge thickness", kAllChanges, nullptr, kTypeReal},
    {1532, "Lacde", 0, "Length dependence of acde", kAllChanges, nullptr, kTypeReal},
    {1533, "Wacde", 0, "Width dependence of acde", kAllChanges, nullptr, kTypeReal},
    {1534, "Pacde", 0, "Cross-term dependence of acde", kAllChanges, nullptr, kTypeReal},
    {1535, "Moin", 0, "Coefficient of the gate-bias dependent surface potential", kAllChanges, nullptr, kTypeReal},
    {1536, "Lmoin", 0, "Length dependence of moin", kAllChanges, nullptr, kTypeReal},
    {1537, "Wmoin", 0, "Width dependence of moin", kAllChanges, nullptr, kTypeReal},
    {1538, "Pmoin", 0, "Cross-term dependence of moin", kAllChanges, nullptr, kTypeReal},
    {1539, "Tpb", 0, "Temperature coefficient of Pb", kAllChanges, gVoltsPerKelvin, kTypeReal},
    {1540, "Tpbsw", 0, "Temperature coefficient of Pbsw", kAllChanges, gVoltsPerKelvin, kTypeReal},
    {1541, "Tpbswg", 0, "Temperature coefficient of Pbswg", kAllChanges, gVoltsPerKelvin, kTypeReal},
    {1542, "Tcj", 0, "Temperature coefficient of Cj", kAllChanges, gPerKelvin, kTypeReal},
    {1543, "Tcjsw", 0, "Temperature coefficient of Cjsw", kAllChanges, gPerKelvin, kTypeReal},
    {1544, "Tcjswg", 0, "Temperature coefficient of Cjswg", kAllChanges, gPerKelvin, kTypeReal},
    {1545, "Llc", 0, "Length reduction parameter of length for the charge model", kAllChanges, gMeters, kTypeReal},
    {1546, "Lwc", 0, "Length reduction parameter of width for the charge model", kAllChanges, gMeters, kTypeReal},
    {1547, "Lwlc", 0, "Length reduction cross-term for the charge model", kAllChanges, gMeters, kTypeReal},
    {1548, "Wlc", 0, "Width reduction parameter of length for the charge model", kAllChanges, gMeters, kTypeReal},
    {1549, "Wwc", 0, "Width reduction parameter of width for the charge model", kAllChanges, gMeters, kTypeReal},
    {1550, "Wwlc", 0, "Width reduction cross-term for the charge model", kAllChanges, gMeters, kTypeReal},
    {2002, "wVsubfwd", 0, "Substrate junction forward bias (warning)", kLimit, gVolts, kTypeReal},
    {2003, "wBvsub", 0, "Substrate junction reverse breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {2001, "wBvg", 0, "Gate oxide breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {2005, "wBvds", 0, "Drain-source breakdown voltage (warning)", kLimit, gVolts, kTypeReal},
    {2004, "wIdsmax", 0, "Maximum drain-source current (warning)", kLimit, gAmperes, kTypeReal},
    {2006, "wPmax", 0, "Maximum power dissipation (warning)", kLimit, gWatts, kTypeReal},
    {1169, "Secured", 0, "Secured model parameters", kParamSettable, nullptr, kTypeBoolean},
};

const char *MOSFET_TerminalNames[] = {"drain", "gate", "source", "bulk"};

// Looks a model parameter up; Imax or a safe-operating limit switches the
// safe-operating checks on in every mode.
int GetMOSFETModelParamPtr(MosModel *m, int id, FieldRef *out, int mode)
{
    if (lookup_param(kMosModelFields, m, id, mode, out) != 0)
        return kRefused;
    if (id == 1504 || (id >= 2001 && id <= 2006))
        m->LimitWarnings = true;
    return 0;
}

void set_model_defaults(MosModel *m)
{
    m->Idsmod = 1;
    m->Capmod = 1;
    m->Noimod = 1;
    m->Mobmod = 1;
    m->Binunit = 1;
    m->Kp = 2e-05;
    m->Phi = 0.6;
    m->Is = 1e-14;
    m->Pb = 0.8;
    m->Mj = 0.5;
    m->Mjsw = 1.0 / 3.0;
    m->Tox = 1e-07;
    m->Tpg = 1;
    m->Xj_pow = 7e-06;
    m->Xmu = 1;
    m->Uo = 600;
    m->Pclm = 1.3;
    m->Pdiblc1 = 0.39;
    m->Pdiblc2 = 0.0086;
    m->Pscbe1 = 4.24e8;
    m->Pscbe2 = 1e-05;
    m->Ua = 2.25e-09;
    m->Ub = 5.87e-19;
    m->Uc = -0.0465;
    m->Ute = -1.5;
    m->At = 33000;
    m->Nch = 1.7e17;
    m->Xt = 1.55e-07;
    m->Voff = -0.08;
    m->Dvt0 = 2.2;
    m->Dvt1 = 0.53;
    m->Dvt2 = -0.032;
    m->Dvt1w = 5.3e6;
    m->Dvt2w = -0.032;
    m->Vth_dm = -1;
    m->Ua_dm = 1.7568e-09;
    m->Ub_dm = 1.265667e-18;
    m->Uo_dm = 670;
    m->Nepi = 1e15;
    m->Leff_dm = 7e-06;
    m->Lt = 1.5e-05;
    m->Resistivity_epi = 0.04;
    m->H_epi = 5e-06;
    m->A_epi = 1.5e-05;
    m->Vfb_dm = -0.1;
    m->Phis_jfet = 0.66;
    m->Ucrit = 10000;
    m->Neff = 1;
    m->Af = 1;
    m->Fc = 0.5;
    m->Kappa = 0.2;
    m->Tnom = 298.15;
    m->Xpart = 1;
    m->Vfb = -0.3;
    m->K1 = 0.5;
    m->Eta0 = 0.08;
    m->X2e = -0.07;
    m->Mus = 600;
    m->N0 = 0.5;
    m->Vdd = 5;
    m->Vbb = -5;
    m->Vgg = 5;
    m->Vth0 = 0.7;
    m->K3 = 80;
    m->W0 = 2.5e-06;
    m->Nlx = 1.74e-07;
    m->Vsat = 80000;
    m->A0 = 1;
    m->Keta = -0.047;
    m->A2 = 1;
    m->Wr = 1;
    m->Nfactor = 1;
    m->Cdsc = 0.00024;
    m->Drout = 0.56;
    m->Kt1 = -0.11;
    m->Kt2 = 0.022;
    m->Ua1 = 4.31e-09;
    m->Ub1 = -7.61e-18;
    m->Uc1 = -0.056;
    m->Beta0 = 30;
    m->Elm = 5;
    m->Ckappa = 0.6;
    m->Clc = 1e-07;
    m->Cle = 0.6;
    m->Em = 4.1e7;
    m->Ef = 1;
    m->Noia = 1e20;
    m->Noib = 50000;
    m->Noic = 1.4e-12;
    m->Vdsmin = 1e-06;
    m->Wln = 1;
    m->Wwn = 1;
    m->Lln = 1;
    m->Lwn = 1;
    m->N = 1;
    m->Ffe = 1;
    m->Imax = 10;
    m->Version = 3.22;
    m->Xti = 3;
    m->Vfbcv = -1;
    m->Noff = 1;
    m->Ijth = 0.1;
    m->Acde = 1;
    m->Moin = 15;
}

void free_temperature_records(MosModel *m) { free_records(m->TempCache); }

// ---- Initialisation -----------------------------------------------------------------------------

// The process values a level 1-3 model derives from its card: oxide
// capacitance, and Kp, Phi, Gamma and Vto from the doping when not given.
void derive_process(MosModel *m)
{
    m->TypeSign = m->PMOS ? -1 : 1;
    m->VtNom = m->Tnom * kJunctionBoltzmann / kJunctionCharge;
    m->Grds = m->RdsGiven && m->Rds != 0.0 ? 1.0 / m->Rds : 0.0;
    m->Xd = m->Alpha = m->NarrowFactor = 0.0;
    if (bsim12(m)) {
        // BSIM1 and BSIM2 keep Tox in micrometres and Cox in F/cm^2.
        if (!m->ToxGiven)
            m->Tox = 0.02;
        m->Cox = 3.45314379969e-09 / m->Tox;
    } else if (bsim3_family(m)) {
        // The BSIM3 set-up forms its own oxide capacitance and defaults.
    } else if (m->Idsmod == 1 && !m->ToxGiven) {
        m->Cox = 0.0;
    } else {
        m->Cox = kOxideSilicon / m->Tox;
        if (!m->KpGiven)
            m->Kp = m->Cox * m->Uo * 1e-4;
        if (m->NsubGiven && m->Nsub > 0.0) {
            const double Eg = model_tscale_si_eg(m->Tnom), ni = model_tscale_si_ni(m->Tnom);
            if (!m->PhiGiven)
                m->Phi = std::max(2.0 * m->VtNom * std::log(m->Nsub / ni), 0.1);
            const double Wms = m->Tpg == 0.0 ? 3.2 : (Eg / 2 + 3.25) - m->TypeSign * m->Tpg * Eg / 2;
            if (!m->GammaGiven)
                m->Gamma = std::sqrt(3.319529227856027e-23 * m->Nsub) / m->Cox;
            if (!m->VtoGiven)
                m->Vto = m->TypeSign * (m->Gamma * std::sqrt(m->Phi) + m->Phi) + Wms -
                         (Eg / 2 + m->TypeSign * m->Phi / 2 + 3.25) - 1.60217733e-15 * m->Nss / m->Cox;
            // Depletion width per root volt: sqrt(2 eps_si/(q Nsub)), Nsub in cm^-3.
            // NMOD shares level 3's short-channel factor and length
            // modulation, so it takes the same coefficients.
            if (m->Idsmod == 2 || m->Idsmod == 3 || m->Idsmod == 6)
                m->Xd = std::sqrt(2.0718862798139998e-10 / (1.60217733e-13 * m->Nsub));
            if (m->Idsmod == 3 || m->Idsmod == 6)
                m->Alpha = m->Xd * m->Xd;
        }
        if (m->Idsmod == 3 || m->Idsmod == 6)
            m->NarrowFactor = 1.627255678934287e-10 * m->Delta / m->Cox; // (pi/2) eps_si Delta / Cox
    }
    if (bsim3_family(m))
        bsim3_model_defaults(m);
    m->Vbi = m->Vto - m->TypeSign * m->Gamma * std::sqrt(m->Phi);
    // Terminal charges with their full derivative matrix: the charge-based
    // Meyer model, and the charge partition of levels 2 and 3 with Xpart up
    // to one half.
    const bool spice23 = m->Idsmod == 2 || m->Idsmod == 3 || m->Idsmod == 6;
    m->ChargeMatrix = m->Capmod == 3 || (spice23 && m->Capmod == 1 && m->Xpart <= 0.5) || bsim3_family(m) || bsim12(m);
}

void fill_depletion_constants(double Fc, double Pb, double M, double *F1, double *F2, double *F3)
{
    const double g = std::log(1.0 - Fc);
    *F1 = (1.0 - std::exp((1.0 - M) * g)) * Pb / (1.0 - M);
    *F2 = std::exp((1.0 + M) * g);
    *F3 = 1.0 - (1.0 + M) * Fc;
}

// The temperature record of a level 1-3 model at T.
void evaluate_temperature(MosTempData *t, double T, double Vt, const MosModel *m)
{
    t->Temp = T;
    if (T == m->Tnom) {
        t->KpT = m->Kp, t->U0T = m->Uo, t->PhiT = m->Phi, t->VbiT = m->Vbi, t->VtoT = m->Vto;
        t->IsT = m->Is, t->JsT = m->Js, t->CbdT = m->Cbd, t->CbsT = m->Cbs, t->CjT = m->Cj, t->CjswT = m->Cjsw;
        t->PbT = m->Pb;
    } else {
        const double r = T / m->Tnom, r15 = r * std::sqrt(r);
        const double EgNom = model_tscale_si_eg(m->Tnom), Eg = model_tscale_si_eg(T);
        t->KpT = m->Kp / r15;
        t->U0T = m->Uo / r15;
        t->PhiT = m->Phi * r + 2.0 * Vt * std::log(model_tscale_si_ni(m->Tnom) / model_tscale_si_ni(T));
        t->VbiT = m->TypeSign * t->PhiT / 2 + (EgNom - Eg) / 2 + (m->Vbi - m->TypeSign * m->Phi / 2);
        t->VtoT = m->TypeSign * m->Gamma * std::sqrt(t->PhiT) + t->VbiT;
        const double X = std::exp(EgNom / m->VtNom - Eg / Vt);
        t->IsT = m->Is * X;
        t->JsT = m->Js * X;
        const double cj = model_tscale_cj(m->Tnom, T, m->Pb, m->Mj);
        t->CbdT = m->Cbd * cj, t->CbsT = m->Cbs * cj, t->CjT = m->Cj * cj;
        t->CjswT = m->Cjsw * model_tscale_cj(m->Tnom, T, m->Pb, m->Mjsw);
        t->PbT = m->Pb * model_tscale_pb(m->Tnom, T, m->Pb);
    }
    t->FcPbT = m->Fc * t->PbT;
    t->RootPhiT = std::sqrt(t->PhiT);
    fill_depletion_constants(m->Fc, t->PbT, m->Mj, &t->F1, &t->F2, &t->F3);
    fill_depletion_constants(m->Fc, t->PbT, m->Mjsw, &t->F1sw, &t->F2sw, &t->F3sw);
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
}

// Per-instance values: series conductances, effective size, the shared
// temperature record and the junction values it scales.
int initialize_instance(InstKnot *instance, MosModel *m, MosInstance *j)
{
    if (!j->TempGiven)
        j->Temp = circuit_temperature();
    j->Vt = j->Temp * kJunctionBoltzmann / kJunctionCharge;
    auto series = [&](bool given, double R, double squares) {
        if (given && R != 0.0)
            return j->M / R;
        const double r = squares * m->Rsh;
        return r != 0.0 ? j->M / r : kSeriesShortConductance;
    };
    // The BSIM3 resistances come from the sheet resistance alone.
    const bool spice = !bsim_family(m);
    j->DrainConductance = series(spice && m->RdGiven, m->Rd, j->Nrd);
    j->SourceConductance = series(spice && m->RsGiven, m->Rs, j->Nrs);
    if (m->RgGiven)
        j->GateConductance = m->Rg != 0.0 ? j->M / m->Rg : kSeriesShortConductance;
    if (bsim3_family(m))
        return bsim3_initialize_instance(instance, m, j);
    if (bsim12(m))
        return bsim_initialize_instance(m, j);
    j->Leff = j->Length - 2.0 * m->Ld;
    j->WeffM = j->M * j->Width;
    j->CoxTotal = j->WeffM * m->Cox * j->Leff;
    j->CgsOverlap = m->Cgso * j->WeffM;
    j->CgdOverlap = m->Cgdo * j->WeffM;
    j->CgbOverlap = m->Cgbo * j->Leff;
    MosTempData *t = shared_record(
        m->TempCache, [&](const MosTempData &r) { return r.Temp == j->Temp; },
        [&](MosTempData *r) { evaluate_temperature(r, j->Temp, j->Vt, m); });
    if (!t)
        return kLevelMemory;
    j->TempRec = t;
    j->Beta = j->Leff != 0.0 ? t->KpT * j->WeffM / j->Leff : 0.0;
    const bool area_law = t->JsT != 0.0 && j->Ad != 0.0 && j->As != 0.0;
    j->DrainIsat = area_law ? t->JsT * j->Ad * j->M : t->IsT * j->M;
    j->SourceIsat = area_law ? t->JsT * j->As * j->M : t->IsT * j->M;
    const double root2 = std::sqrt(2.0);
    j->DrainVcrit = j->Vt * std::log(j->Vt / (root2 * (area_law ? t->JsT * j->Ad : t->IsT)));
    j->SourceVcrit = j->Vt * std::log(j->Vt / (root2 * (area_law ? t->JsT * j->As : t->IsT)));
    j->CbdBottom = m->CbdGiven ? t->CbdT * j->M : m->CjGiven ? t->CjT * j->Ad * j->M : 0.0;
    j->CbsBottom = m->CbsGiven ? t->CbsT * j->M : m->CjGiven ? t->CjT * j->As * j->M : 0.0;
    j->CbdSidewall = m->CjswGiven ? t->CjswT * j->Pd * j->M : 0.0;
    j->CbsSidewall = m->CjswGiven ? t->CjswT * j->Ps * j->M : 0.0;
    keep_junction_vmax(j, m);
    return 0;
}

// Every run rebuilds the temperature list from empty; the former records
// are freed first, so long sweeps do not grow memory.
int initialize_model(ModelKnot *knot)
{
    MosModel *m = model_of(knot);
    if (!m)
        return 0;
    derive_process(m);
    free_temperature_records(m);
    free_bsim3_records(m);
    free_bsim_records(m);
    if (int status = for_each_instance_of(
            knot, [&](InstKnot *instance) { return initialize_instance(instance, m, record_of<MosInstance>(instance)); }))
        return status;
    m->ReinitMask = 0;
    return 0;
}

int InitializeMOSFETs(ModelKnot *first, int mode, int)
{
    if (mode == 0)
        return 0;
    return for_each_model<MosModel>(first, [&](ModelKnot *knot, MosModel *m) {
        return mode == 1 && m->ReinitMask == 0 ? 0 : initialize_model(knot);
    });
}

// ---- Creation -----------------------------------------------------------------------------------

long rounded_of(double x) { return std::isfinite(x) ? std::lround(std::clamp(x, -2e9, 2e9)) : 0; }

// The integer selector a model id names (Idsmod, Capmod and the BSIM3
// selectors), or nullptr.
int *selector_field(MosModel *m, int id)
{
    switch (id) {
    case kIdsmodId: return &m->Idsmod;
    case kCapmodId: m->CapmodGiven = true; return &m->Capmod;
    case kNqsmodId: return &m->Nqsmod;
    case kMobmodId: return &m->Mobmod;
    case kNoimodId: return &m->Noimod;
    case kBinunitId: return &m->Binunit;
    case kParamchkId: return &m->Paramchk;
    default: return nullptr;
    }
}

// A polarity row: NMOS with 0 or PMOS with nonzero means P.
bool p_type_of(int id, long flag) { return (id == kPmosId || id == 39) ? flag != 0 : flag == 0; }

ModelKnot *CreateMOSFET_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    MosModel *m = new_junction_model<MosModel>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    set_model_defaults(m);
    bool gender_given = false;
    for (const DeviceParamView &p : param_views(count, params)) {
        FieldRef ref;
        double x;
        const bool selector = selector_field(m, p.id) || p.id == kNmosId || p.id == kPmosId || p.id == kSecuredId;
        if (!read_real(p.value, &x)) {
            if (selector || GetMOSFETModelParamPtr(m, p.id, &ref, 0) == 0)
                set_error(error, kExpectedNumber, p.name);
            continue;
        }
        if (GetMOSFETModelParamPtr(m, p.id, &ref, kLookupCreate) == 0) {
            double *field = static_cast<double *>(ref.address);
            *field = (ref.row->flags & kFieldCelsius) ? x + kCelsiusToKelvin : x;
            // A grading or corner coefficient of exactly 1 divides by 1 - M
            // (its rows check below one, for changes as well).
            if (!passes_check(ref.check, *field))
                set_error(error, check_message(ref.check), p.name);
            continue;
        }
        const long rounded = rounded_of(x);
        if (int *selector_value = selector_field(m, p.id)) {
            *selector_value = (int)rounded;
            continue;
        }
        switch (p.id) {
        case kNmosId:
        case kPmosId: {
            const bool p_type = p_type_of(p.id, rounded);
            if (gender_given && p_type != m->PMOS)
                set_error(error, "Value of `%s' conflicts with gender already specified.\n", p.name);
            m->PMOS = p_type;
            gender_given = true;
            break;
        }
        case kSecuredId: m->Secured = rounded != 0; break;
        default: warn_unsupported("Warning: parameter %s for mosfet model ", p.name, m->name); break;
        }
    }
    if (m->NsubGiven && m->Nsub < kIntrinsicDensity)
        set_error_text(error, "Substrate doping is less than ni.");
    // A level or charge model this build does not evaluate is refused here
    // instead of running with no drain current at all.
    if (const char *reason = bsim3_refusal(m)) {
        char text[200];
        std::snprintf(text, sizeof text, "MOSFET model `%s': %s.", m->name, reason);
        set_error_text(error, text);
    } else if (m->Idsmod < 1 || (m->Idsmod > 6 && !bsim3_family(m)) || m->Capmod < 0 ||
               m->Capmod > 3) {
        char text[160];
        std::snprintf(text, sizeof text, "MOSFET model `%s': Idsmod = %d with Capmod = %d is not available in this build.",
                      m->name, m->Idsmod, m->Capmod);
        set_error_text(error, text);
    }
    return knot;
}

void DestroyMOSFET_Model(ModelKnot *knot)
{
    if (MosModel *m = model_of(knot)) {
        free_temperature_records(m);
        free_bsim3_records(m);
        free_bsim_records(m);
    }
    destroy_junction_model<MosModel>(knot);
}

int CreateMOSFET_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    MosInstance *j = new_record<MosInstance>(instance);
    if (!j)
        return 0;
    MosModel *m = model_of(instance);
    j->Temp = circuit_temperature();
    j->Length = 1e-4;
    j->Width = 1e-4;
    j->M = 1;
    j->Nrd = 1;
    j->Nrs = 1;
    j->Region = 1;
    j->ModeOn = true;
    j->NoiseOn = true;
    bool gender_given = false, p_type = false;
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        if (!read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        const long rounded = rounded_of(x);
        if (int *selector_value = selector_field(m, p.id)) {
            *selector_value = (int)rounded;
            continue;
        }
        // The sizes, areas, perimeters, squares and multiplicity go through
        // their rows, which check them.
        if ((p.id >= 1 && p.id <= 8) || p.id == 41) {
            if (store_real(kMosInstanceFields, j, p.id, x, false) == StoreResult::Refused)
                set_error(error, check_message(find_field(kMosInstanceFields, p.id)->check), p.name);
            continue;
        }
        switch (p.id) {
        case 9: j->Nqsmod = (int)rounded; break;
        case 10: j->Region = (int)rounded; break;
        case 40:
            j->Temp = x + kCelsiusToKelvin;
            j->TempGiven = true;
            break;
        case 38:
        case 39: {
            const bool type = p_type_of(p.id, rounded);
            if (gender_given && type != p_type)
                set_error(error, "Value of `%s' conflicts with gender already specified.\n", p.name);
            else if (m && type != m->PMOS)
                set_error(error, "Value of `%s' conflicts with gender of model.\n", p.name);
            p_type = type;
            gender_given = true;
            break;
        }
        case 42: j->ModeOn = rounded != 0; break;
        case 43: j->NoiseOn = rounded != 0; break;
        default: warn_unsupported("Warning: parameter %s for MOSFET", p.name, instance_path(instance)); break;
        }
    }
    const int d = node_of(instance, 0);
    if (d == node_of(instance, 1) && d == node_of(instance, 2) && d == node_of(instance, 3))
        set_error_text(error, "Nodes must be distinct.");
    if (m && j->Nqsmod != 0 && m->Idsmod != 8) {
        // The charge node exists for BSIM3 alone (its versions before 3.2
        // lose it at initialisation).
        j->Nqsmod = 0;
        if (gCircuit && gCircuit->GiveAllWarnings) {
            status_printf("Warning: NQS Model is only supported with the BSIM3 model\n");
            status_printf("         Nqsmod will be set to 0\n");
        }
    }
    // The effective sizes divide the beta and (BSIM1 and BSIM2, whose Dl and
    // Dw are in micrometres) the binning: none may vanish. A drawn size
    // refused above keeps the message that names it. The BSIM3 family checks
    // its own at initialisation.
    auto drawn = [](int id, double x) { return passes_check(find_field(kMosInstanceFields, id)->check, x); };
    const bool drawn_length = drawn(1, j->Length), drawn_width = drawn(2, j->Width);
    if (!m) {
        set_error_text(error, "Illegal model name.");
    } else if (spice_level(m)) {
        if (drawn_length && j->Length - 2.0 * m->Ld <= 0.0)
            set_error_text(error, "Effective channel length less than zero.");
    } else if (bsim12(m)) {
        if (drawn_length && j->Length - m->Dl * 1e-6 <= 0.0)
            set_error_text(error, "Effective channel length less than zero.");
        if (drawn_width && j->Width - m->Dw * 1e-6 <= 0.0)
            set_error_text(error, "Effective channel width less than zero.");
    }
    return 0;
}

// ---- Set-up -------------------------------------------------------------------------------------

// The BSIM3 family takes its series resistances from the sheet resistance
// alone.
bool has_drain_resistance(const MosModel *m, const MosInstance *j)
{
    return (m->RdGiven && !bsim_family(m)) || (m->RshGiven && j->Nrd > 0.0);
}

bool has_source_resistance(const MosModel *m, const MosInstance *j)
{
    return (m->RsGiven && !bsim_family(m)) || (m->RshGiven && j->Nrs > 0.0);
}

int PreSetUpMOSFETs(ModelKnot *first)
{
    for_each_mosfet(first, [](InstKnot *, MosModel *m, MosInstance *j) {
        j->DrainSeries = has_drain_resistance(m, j);
        j->SourceSeries = has_source_resistance(m, j);
        j->GateSeries = m->RgGiven;
        const bool powmos = m->Idsmod == 9;
        j->internalD = j->DrainSeries || powmos ? junction_take_internal_node() : 0;
        j->internalS = j->SourceSeries ? junction_take_internal_node() : 0;
        j->internalG = j->GateSeries ? junction_take_internal_node() : 0;
        j->internalD2 = powmos ? junction_take_internal_node() : 0;
        j->internalD1 = powmos ? junction_take_internal_node() : 0;
        j->internalQ = j->Nqsmod != 0 && m->Idsmod == 8 && m->Version >= 3.2 ? junction_take_internal_node() : 0;
    });
    return 0;
}

int SetUpMOSFETs(ModelKnot *first)
{
    if (gCircuit)
        for_each_model<MosModel>(first, [](ModelKnot *knot, MosModel *) {
            if (knot->first_instance)
                gCircuit->HasNonlinearDevices = 1;
        });
    for_each_mosfet(first, [](InstKnot *instance, MosModel *m, MosInstance *j) {
        j->DrainNode = node_of(instance, 0);
        j->GateNode = node_of(instance, 1);
        j->SourceNode = node_of(instance, 2);
        j->BulkNode = node_of(instance, 3);
        const char *path = instance_path(instance);
        j->DrainPrimeNode = j->internalD ? junction_bind_internal_node(j->internalD, path, ".d") : j->DrainNode;
        j->Drain2Node = j->internalD2 ? junction_bind_internal_node(j->internalD2, path, ".d2") : 0;
        j->Drain1Node = j->internalD1 ? junction_bind_internal_node(j->internalD1, path, ".d1") : 0;
        j->SourcePrimeNode = j->SourceSeries ? junction_bind_internal_node(j->internalS, path, ".s") : j->SourceNode;
        j->GatePrimeNode = j->GateSeries ? junction_bind_internal_node(j->internalG, path, ".g") : j->GateNode;
        j->NqsNode = j->internalQ ? junction_bind_internal_node(j->internalQ, path, ".q") : 0;
        // The charge node's waveform is always needed: a linear instance
        // reads its DC value.
        if (j->NqsNode)
            mark_needs_waveform(j->NqsNode);
        // Three DC paths for the topology check: S-G, S-D and D-B.
        if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology) {
            gDeviceServices.describe_topology(j->SourceNode, 1, j->GateNode, 1, 1);
            gDeviceServices.describe_topology(j->SourceNode, 0, j->DrainNode, 0, 1);
            gDeviceServices.describe_topology(j->DrainNode, 1, j->BulkNode, 1, 1);
        }
        if (j->ModeOn) {
            mark_needs_waveform(j->DrainPrimeNode);
            mark_needs_waveform(j->GatePrimeNode);
            mark_needs_waveform(j->SourcePrimeNode);
            mark_needs_waveform(j->BulkNode);
            // The power form's charges see the external drain as well.
            if (m->Idsmod == 9) {
                mark_needs_waveform(j->Drain1Node);
                mark_needs_waveform(j->Drain2Node);
                mark_needs_waveform(j->DrainNode);
            }
        }
        SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr;
        if (!matrix)
            return;
        const int d = j->DrainPrimeNode, g = j->GatePrimeNode, s = j->SourcePrimeNode, b = j->BulkNode;
        spGetAdmittance(matrix, d, s, &j->DsTemplate);
        spGetAdmittance(matrix, b, d, &j->BdTemplate);
        spGetAdmittance(matrix, b, s, &j->BsTemplate);
        spGetAdmittance(matrix, g, s, &j->CgsTemplate);
        spGetAdmittance(matrix, g, d, &j->CgdTemplate);
        spGetAdmittance(matrix, g, b, &j->CgbTemplate);
        spGetQuartet(matrix, d, s, g, s, &j->GmTemplate);
        spGetQuartet(matrix, d, s, b, s, &j->GmbsTemplate);
        spGetQuartet(matrix, s, d, g, d, &j->GmrTemplate);
        spGetQuartet(matrix, s, d, b, d, &j->GmbsrTemplate);
        if (j->DrainSeries)
            spGetAdmittance(matrix, j->DrainNode, d, &j->DrainResTemplate);
        if (j->SourceSeries)
            spGetAdmittance(matrix, j->SourceNode, s, &j->SourceResTemplate);
        if (j->GateSeries)
            spGetAdmittance(matrix, j->GateNode, g, &j->GateResTemplate);
        if (m->Idsmod == 9) {
            spGetAdmittance(matrix, j->Drain2Node, d, &j->PowD2Template);
            spGetQuartet(matrix, j->Drain2Node, d, g, s, &j->PowGmTemplate);
            spGetAdmittance(matrix, j->Drain1Node, j->Drain2Node, &j->PowD1D2Template);
            spGetAdmittance(matrix, j->DrainNode, j->Drain1Node, &j->PowDD1Template);
            spGetQuartet(matrix, g, s, j->DrainNode, s, &j->PowGDTemplate);
            spGetQuartet(matrix, j->DrainNode, s, g, s, &j->PowDGTemplate);
            spGetAdmittance(matrix, j->DrainNode, s, &j->PowDSTemplate);
        }
        if (bsim3_family(m))
            for (int inverse = 0; inverse < 2; ++inverse) {
                const int out = inverse ? s : d, ref = inverse ? d : s;
                spGetQuartet(matrix, out, b, g, ref, &j->SubstrateTemplate[inverse][0]);
                spGetQuartet(matrix, out, b, out, ref, &j->SubstrateTemplate[inverse][1]);
                spGetQuartet(matrix, out, b, b, ref, &j->SubstrateTemplate[inverse][2]);
            }
        spGetQuartet(matrix, g, b, g, s, &j->MeyerGB_GS);
        spGetQuartet(matrix, g, d, g, s, &j->MeyerGD_GS);
        spGetQuartet(matrix, g, b, b, s, &j->MeyerGB_BS);
        spGetQuartet(matrix, g, d, d, s, &j->MeyerGD_DS);
        spGetQuartet(matrix, g, s, b, s, &j->MeyerGS_BS);
        spGetQuartet(matrix, g, s, d, s, &j->MeyerGS_DS);
        spGetQuartet(matrix, g, b, d, s, &j->MeyerGB_DS);
        spGetQuartet(matrix, g, d, b, s, &j->MeyerGD_BS);
        const int inner[4] = {d, g, s, b};
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                j->Inner[row][column] = spGetElement(matrix, inner[row], inner[column]);
        j->StampForm = inner_stamp_form(j);
        if (j->NqsNode) {
            const int q = j->NqsNode;
            for (int column = 0; column < 4; ++column)
                j->QRow[column] = spGetElement(matrix, q, inner[column]);
            j->QRow[4] = spGetElement(matrix, q, q);
            j->QGround = spGetElement(matrix, q, 0);
            for (int row = 0; row < 3; ++row)
                j->QColumn[row] = spGetElement(matrix, inner[row], q);
        }
    });
    return 0;
}

// ---- Queries and changes ------------------------------------------------------------------------

int QueryMOSFETModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    MosModel *m = model_of(knot);
    if (!m)
        return kRefused;
    FieldRef ref;
    const bool known = m->Secured || lookup_param(kMosModelFields, m, id, kLookupQuery, &ref) == 0;
    return known && junction_query_model("MOSFET", m->name, m->Secured, &ref, value) ? 0 : kRefused;
}

int QueryMOSFET(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    MosInstance *j = record_of<MosInstance>(instance);
    if (!j)
        return kRefused;
    if (what == kQueryTerminalCurrent) {
        if (terminal < 0 || terminal > 3)
            return kRefused;
        const double currents[4] = {j->IdDC, 0.0, j->IsDC, j->IbDC};
        set_real_value(value, currents[terminal]);
        return 0;
    }
    if (what != kQueryParamValue)
        return kRefused;
    if (id >= 1000)
        return QueryMOSFETModel(instance->model, id, value);
    if (id < 11 || id > 37)
        return kRefused;
    MosModel *m = model_of(instance);
    if (m && gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution() && j->TempRec)
        op_point_of(instance, m, j);
    return query_field(kMosInstanceFields, j, id, value);
}

void after_change(ModelKnot *knot, MosModel *m, unsigned bits, int id)
{
    if (bits) {
        m->ReinitMask |= bits;
        m->OpPointStale |= bits;
        Reinitialize(knot, nullptr);
    }
    if (id >= 1000)
        junction_solutions_stale(MOSFET_ModelParams, (int)std::size(MOSFET_ModelParams), id);
    else
        junction_solutions_stale(MOSFET_InstParams, (int)std::size(MOSFET_InstParams), id);
}

constexpr const char *kFrequencyDependence = "    Improper frequency dependence in mosfet parameters.";

// A change of one model or instance parameter through its field row (a
// temperature is held in kelvin); the output ids 11 to 37 and the selectors
// have no row and are refused.
int modify_mosfet(ModelKnot *knot, bool model, const char *name, FieldRows rows, void *record, int id,
                  ip_pvalue *value)
{
    MosModel *m = model_of(knot);
    if (!m || !record || !junction_change_allowed(model, name, kFrequencyDependence))
        return kRefused;
    unsigned bits = 0;
    if (modify_field(rows, record, id, value, &bits) != 0)
        return kRefused;
    after_change(knot, m, bits, id);
    return 0;
}

int ModifyMOSFETModel(ModelKnot *knot, int id, ip_pvalue *value)
{
    MosModel *m = model_of(knot);
    return modify_mosfet(knot, true, m ? m->name : "", kMosModelFields, m, id, value);
}

int ModifyMOSFET(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    if (id >= 1000)
        return ModifyMOSFETModel(instance->model, id, value);
    if (id > 10 && id < 40) // operating-point outputs and the gender rows
        return kRefused;
    return modify_mosfet(instance->model, false, instance_path(instance), kMosInstanceFields,
                         instance->instance_data, id, value);
}

} // namespace mosfet

using namespace mosfet;

DeviceDescriptor gMOSFETDescriptor = {
    .name = "MOSFET",
    .description = "Metal Oxide Semiconductor Transistor",
    .instanceParamCount = (int)std::size(MOSFET_InstParams),
    .instanceParams = MOSFET_InstParams,
    .terminalCount = 4,
    .terminalNames = MOSFET_TerminalNames,
    .modelParamCount = (int)std::size(MOSFET_ModelParams),
    .modelParams = MOSFET_ModelParams,
    .classWord = kClassNonlinear,
    .CreateInstance = CreateMOSFET_Instance,
    .CreateModel = CreateMOSFET_Model,
    .DestroyInstance = destroy_record,
    .DestroyModel = DestroyMOSFET_Model,
    .SetUp = SetUpMOSFETs,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &MOSFET_CktDevDescriptor,
};

const devices::KindRegistration devices::kMOSFETKind = {
    .name = "MOSFET",
    .descriptor = &gMOSFETDescriptor,
    .fields = &kMosFieldMap,
    .query = QueryMOSFET,
    .modify = ModifyMOSFET,
    .query_model = QueryMOSFETModel,
    .modify_model = ModifyMOSFETModel,
};