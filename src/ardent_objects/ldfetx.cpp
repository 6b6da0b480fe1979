// The compiled elements LDFETX and VETMOS: their records, the loading and
// scaling of their parameters, the parameter dump and the entry functions
// the loads call. The equations and stamps are in ldfetx_model.cpp.
#include <cstdio>
#include <cstring>
#include <new>

#include "ardent_objects/ldfetx.h"
#include "ardent_objects/vetmos_file.h"

// Registers two circuit elements that share one transistor model and differ in where their
// parameters come from: the instance itself or a file. Each analysis goes through entry(), which
// makes the private record if there is none, loads the parameters into it again, evaluates the
// operating point except for the linear part, and then stamps. The record hangs on the instance's
// model_data until post_analysis deletes it. Parameters are floored before the area scaling, and
// the stamps work on the scaled values.
const char *const kLdfetxParamNames[kLdfetxParams] = {
    "RG_0", "RG_1", "RS_0", "RS_1", "RD_0", "RD_1", "VTO_0", "VTO_1", "GAMMA_0", "VST_0",
    "BETA_0", "BETA_1", "LAMBDA_0", "VGEXP_0", "ALPHA_0", "VK_0", "DELTA_0", "VBR_0", "VBR_1", "K1",
    "K2", "M1", "M2", "M3", "BR", "RDIODE_0", "RDIODE_1", "ISR", "NR", "VTO_R",
    "RTH", "GGS", "GGD", "TAU", "TNOM", "TSNK", "CGST", "CDST", "CTH", "KF",
    "AF", "FFE", "N", "ISS", "CGS1", "CGS2", "CGS3", "CGS4", "CGS5", "CGS6",
    "CGD1", "CGD2", "CGD3", "CGD4", "CDS1", "CDS2", "CDS3", "AREA", "SFING", "DEBUG",
};

namespace {

const char *const kRevision = USERDEFS_REVISION;

// The parameter tables, filled from the names at start-up.
struct LdfetxTable {
    ARDENT_PARAM parms[kLdfetxParams];
    LdfetxTable()
    {
        // The slot number is the enum value, so the name list and LdfetxParam must keep the same
        // order; a name moved in only one of them would feed its value to another parameter.
        for (int k = 0; k < kLdfetxParams; ++k)
            parms[k] = {kLdfetxParamNames[k], k == DEBUG ? ARDENT_INTEGER : ARDENT_REAL};
    }
};
LdfetxTable LDFETX_parms;

enum VetmosParam { V_FILE, V_TSNK, V_RTH, V_CTH };
ARDENT_PARAM VETMOS_parms[] = {
    {"File", ARDENT_STRING}, {"TSNK", ARDENT_REAL}, {"RTH", ARDENT_REAL}, {"CTH", ARDENT_REAL}};

double real_slot(const ArdentInfo *info, int k)
{
    const ArdentParamValue &s = info->params[k];
    // An integer given for a real parameter is converted; a slot of any other type reads as 0.
    return s.type == ARDENT_REAL ? s.value.real : s.type == ARDENT_INTEGER ? s.value.integer : 0.0;
}

LdfetxRecord *record_of(ArdentInfo *info) { return static_cast<LdfetxRecord *>(info->model_data); }

void floor_thermal(double *p)
{
    // RTH of 0 or less becomes exactly 1e-8, and the loads turn self-heating on only above 1e-8.
    // With AREA 1, RTH 0 therefore means no self-heating, while RTH 5 keeps it on.
    if (p[RTH] <= 1e-8)
        p[RTH] = 1e-8;
    if (p[CTH] < 1e-15)
        p[CTH] = 1e-15;
    if (p[AREA] <= 0)
        p[AREA] = 1;
}

void floor_gate_conductances(double *p)
{
    if (p[GGS] < 1e-8)
        p[GGS] = 1e-8;
    if (p[GGD] < 1e-8)
        p[GGD] = 1e-8;
}

void dump_if_asked(ArdentInfo *info, LdfetxRecord *rec)
{
    if (rec->debug && !ldfetx_dump_model_parms(info->name, rec))
        send_error_to_scn(rec->message.c_str());
}

int load_vantrix_pars1(ArdentInfo *info, LdfetxRecord *rec)
{
    double *p = rec->p;
    // The slots are copied afresh at each call, so the scaling below starts from unscaled values
    // every time and does not compound.
    for (int k = 0; k < kLdfetxParams; ++k)
        p[k] = real_slot(info, k);
    rec->debug = p[DEBUG] >= 1 ? 1 : 0;
    floor_gate_conductances(p);
    floor_thermal(p);
    p[RTH] /= p[AREA];
    p[CTH] *= p[AREA];
    rec->selfheat = p[RTH] > 1e-8;
    ldfetx_scale_pars(rec);
    dump_if_asked(info, rec);
    return 1;
}

// The file is read and scaled once per record, while the three thermal overrides are taken from
// the instance at each call. After the first success p holds scaled values, so only TSNK, RTH and
// CTH may be written again. A failed read leaves file_read false, and the next call tries again.
int load_vantrix_pars2(ArdentInfo *info, LdfetxRecord *rec)
{
    double *p = rec->p;
    const ArdentParamValue &file = info->params[V_FILE];
    rec->file = file.type == ARDENT_STRING && file.value.text ? file.value.text : "";
    if (!rec->file_read) {
        std::string text, error;
        double values[kVetmosValues];
        if (!vetmos_read_file(rec->file, vetmos_key(), &text, &error) ||
            vetmos_read_values(text, rec->file, values, &error) != VetmosValues::kRead) {
            rec->message = error;
            send_info_to_scn(error.c_str());
            return 0;
        }
        for (int k = 0; k < kLdfetxParams; ++k)
            p[k] = values[k];
        rec->file_rth = values[RTH];
        rec->file_tsnk = values[TSNK];
        rec->file_cth = values[CTH];
        rec->debug = static_cast<int>(values[DEBUG]) >= 1 ? 1 : 0;
    }
    // The overrides: -1 takes the file's value (when that is not negative).
    struct Override {
        int slot, param;
        double file;
    } overrides[] = {{V_TSNK, TSNK, rec->file_tsnk}, {V_RTH, RTH, rec->file_rth}, {V_CTH, CTH, rec->file_cth}};
    for (const Override &o : overrides) {
        // With a file value of 10, an instance value of -1 gives 10 and 8 gives 8. If the file's
        // own value is negative the -1 stays, and for RTH and CTH floor_thermal then raises it.
        p[o.param] = real_slot(info, o.slot);
        if (p[o.param] == -1 && o.file >= 0)
            p[o.param] = o.file;
    }
    floor_thermal(p);
    // Equality with the file's value marks RTH as taken from the file, and such a value is scaled
    // by area. With 10 in the file and AREA 2 the result is 5, while an override of 8 is used as
    // it is. CTH follows the same test.
    if (p[RTH] == rec->file_rth)
        p[RTH] /= p[AREA];
    if (p[CTH] == rec->file_cth)
        p[CTH] *= p[AREA];
    rec->selfheat = p[RTH] > 1e-8;
    if (!rec->file_read) {
        floor_gate_conductances(p);
        ldfetx_scale_pars(rec);
        dump_if_asked(info, rec);
        rec->file_read = true;
    }
    return 1;
}

// The private record made and loaded; 0 when it cannot be.
int make_record(ArdentInfo *info, int (*load)(ArdentInfo *, LdfetxRecord *))
{
    LdfetxRecord *rec = new (std::nothrow) LdfetxRecord;
    if (!rec)
        return 0;
    // The record is attached before it is loaded, so after a failed load entry() can still read
    // its message and free_record can still delete it.
    info->model_data = rec;
    return load(info, rec);
}

int free_record(ArdentInfo *info)
{
    LdfetxRecord *rec = record_of(info);
    if (!rec)
        return 0;
    delete rec;
    info->model_data = nullptr;
    return 1;
}

int pre_analysis(ArdentInfo *info) { return make_record(info, load_vantrix_pars1); }
int pre_analysis_vet(ArdentInfo *info) { return make_record(info, load_vantrix_pars2); }
int post_analysis(ArdentInfo *info) { return free_record(info); }

// What an entry function does: the record made when there is none, the
// parameters loaded again, the model evaluated (except for the linear
// part) and the stamps of the analysis; a failure is reported with the
// entry's text and the reason.
enum class Entry { kLin, kNl, kAc, kAcN, kTr };

template <bool Vet> int entry(ArdentInfo *info, Entry what, const double *v, double w)
{
    // Indexed by the value of Entry, so the texts must stay in the order of its enumerators.
    static const char *const kFormats[] = {"ldfetx_lin(%s) -> %s: error", "ldfetx_nl(%s) -> %s: error",
                                           "ldfetx_ac(%s) -> %s: error", "ldfetx_ac_n(%s) -> %s error:",
                                           "ldfetx_tr(%s) -> %s: error"};
    int (*load)(ArdentInfo *, LdfetxRecord *) = Vet ? load_vantrix_pars2 : load_vantrix_pars1;
    int ok = 1;
    // A failed first load leaves ok at 0 but the record in place, so the second load is skipped
    // and the report below can quote the message.
    if (!info->model_data)
        ok = Vet ? pre_analysis_vet(info) : pre_analysis(info);
    LdfetxRecord *rec = record_of(info);
    if (ok && rec)
        ok = load(info, rec);
    if (ok && rec && what != Entry::kLin) {
        double Vc = v[9] - v[6];
        // Only the nonlinear analysis asks for the gate control voltage delayed by TAU, and a
        // refusal counts as 0 volts. AC puts the delay into the phase of the transconductance and
        // transient into a transcapacitance, so both start from the undelayed v[9] - v[6].
        if (what == Entry::kNl && !get_delay_v(info, 9, 6, rec->p[TAU], &Vc))
            Vc = 0;
        ldfetx_nl_model(rec, v, Vc);
    }
    if (ok && rec) {
        switch (what) {
        case Entry::kLin: ok = ldfetx_load_lin_y(info, rec, w); break;
        case Entry::kNl: ok = ldfetx_load_nl_data(info, rec); break;
        case Entry::kAc: ok = ldfetx_load_lin_y(info, rec, w) && ldfetx_load_ac_data(info, rec, w); break;
        case Entry::kAcN: ok = ldfetx_load_ac_n_data(info, rec, w); break;
        case Entry::kTr: ok = ldfetx_load_tr_data(info, rec); break;
        }
    }
    if (ok && rec)
        return 1;
    const std::string reason = rec ? rec->message.substr(0, 100) : std::string("no memory for the model data");
    char text[400];
    std::snprintf(text, sizeof text, kFormats[static_cast<int>(what)], info->name ? info->name : "",
                  reason.c_str());
    send_info_to_scn(text);
    return 0;
}

template <bool Vet> int analyze_lin(ArdentInfo *info, double w, int) { return entry<Vet>(info, Entry::kLin, nullptr, w); }
template <bool Vet> int analyze_nl(ArdentInfo *info, double *v) { return entry<Vet>(info, Entry::kNl, v, 0.0); }
template <bool Vet> int analyze_ac(ArdentInfo *info, double *v, double w) { return entry<Vet>(info, Entry::kAc, v, w); }
template <bool Vet> int analyze_ac_n(ArdentInfo *info, double *v, double w)
{
    return entry<Vet>(info, Entry::kAcN, v, w);
}
template <bool Vet> int analyze_tr(ArdentInfo *info, double *v) { return entry<Vet>(info, Entry::kTr, v, 0.0); }

ARDENT_NL_DEF analyze_nl_def_ptr = {6, analyze_lin<false>, analyze_nl<false>, analyze_ac<false>, nullptr,
                                    analyze_ac_n<false>};
ARDENT_NL_DEF analyze_nl_def_ptr_vet = {6, analyze_lin<true>, analyze_nl<true>, analyze_ac<true>, nullptr,
                                        analyze_ac_n<true>};
ARDENT_TR_DEF analyze_tr_def_ptr = {6, 2, 0, 0, nullptr, analyze_tr<false>, nullptr};
ARDENT_TR_DEF analyze_tr_def_ptr_vet = {6, 2, 0, 0, nullptr, analyze_tr<true>, nullptr};

ARDENT_ELEMENT LDFETX_elements[] = {
    {"LDFETX", 4, kLdfetxParams, LDFETX_parms.parms, pre_analysis, nullptr, nullptr, post_analysis,
     &analyze_nl_def_ptr, nullptr, &analyze_tr_def_ptr},
};
ARDENT_ELEMENT VETMOS_elements[] = {
    {"VETMOS", 4, 4, VETMOS_parms, pre_analysis_vet, nullptr, nullptr, post_analysis, &analyze_nl_def_ptr_vet,
     nullptr, &analyze_tr_def_ptr_vet},
};

} // namespace

void ldfetx_scale_pars(LdfetxRecord *rec)
{
    double *p = rec->p;
    if (p[AREA] <= 0)
        p[AREA] = 1;
    if (p[SFING] <= 0)
        p[SFING] = 1;
    // AREA 2 and SFING 3 halve the drain, source and body-diode resistances and multiply the gate
    // resistance by 2 * 3 * 3 = 18. Voltages and curve-shape terms such as CGD4 or CGS5 stay
    // unscaled. A second call on the same values would scale them twice.
    const double a = p[AREA], s = p[SFING];
    for (int k : {RD_0, RD_1, RS_0, RS_1, RDIODE_0, RDIODE_1})
        p[k] /= a;
    for (int k : {RG_0, RG_1})
        p[k] *= a * s * s;
    for (int k : {GGS, GGD, BETA_0, BETA_1, BR, ISR, ISS, CGS1, CGS2, CGS4, CGD1, CGD2, CDS1, CDS2})
        p[k] *= a;
}

std::string ldfetx_dump_name(const char *instance)
{
    std::string name = instance && *instance ? instance : "_";
    for (char &c : name)
        if (c == '/' || c == '\\')
            c = '_';
    // The instance name a/b..c ends up as a_b__c.mdl. Each pass removes two dots, so the loop
    // ends.
    for (size_t at; (at = name.find("..")) != std::string::npos;)
        name.replace(at, 2, "__");
    return name + ".mdl";
}

int ldfetx_dump_model_parms(const char *instance, LdfetxRecord *rec)
{
    const std::string path = ldfetx_dump_name(instance);
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (!out) {
        rec->message = "Cannot open the parameter dump `" + path + "'";
        return 0;
    }
    bool ok = std::fprintf(out, "# Model Parameters for Vantrix's ElectroThermal LDFETX Model\n") > 0 &&
              std::fprintf(out, "# Filename =\t%s\n", rec->file.c_str()) > 0 &&
              std::fprintf(out, "%% Begin Model\n") > 0;
    for (int k = 0; ok && k < DEBUG; ++k) {
        // The values in p are already scaled, so AREA and SFING are written as 1; otherwise a dump
        // read back as a parameter file would be scaled a second time.
        const double value = (k == AREA || k == SFING) ? 1.0 : rec->p[k];
        ok = std::fprintf(out, "%-20s = \t%8.3e\n", kLdfetxParamNames[k], value) > 0;
    }
    ok = ok && std::fprintf(out, "%-20s = \t%8.3e\n", kLdfetxParamNames[DEBUG], static_cast<double>(rec->debug)) > 0 &&
         std::fprintf(out, "%% End Model\n") > 0 && std::fflush(out) == 0;
    // fclose stands first so that the file is closed even after a failed write. Its own failure
    // counts too, because buffered text can be lost there, and the partial file is then removed.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::remove(path.c_str());
        rec->message = "Cannot write the parameter dump `" + path + "'";
    }
    return ok ? 1 : 0;
}

int boot_ardent_LDFETX()
{
    (void)kRevision;
    return load_elements(LDFETX_elements, 1);
}

int boot_ardent_VETMOS() { return load_elements(VETMOS_elements, 1); }
