// Back-annotation of the DC solution to the design environment: the circuit is
// put back at the last point of the operating-point analysis's own sweep, the
// requested level or device is queried, and the data goes out as one block of
// messages on the requesting channel.
#include <cstring>
#include <string>

#include "analyses/dc/op_point.h"
#include "admin/reinit.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "analyses/analyses.h"
#include "analyses/sweep_variables.h"
#include "output/output.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Answers one back-annotation request at a time through dcopBackAnnotate, which changes the
// circuit's state, has the query functions build a record, passes it to a sender that turns it
// into text lines, and then undoes its changes. The senders share the installed messenger, and
// without it no data goes out. Failures travel in two ways: functions return 5 instead of 0, and
// the shared error number picks the text of the closing ERROR message.
enum Category { kDone = 8, kBegin = 9, kEnd = 10, kData = 11, kError = 12 };

const DcopMessenger *messenger = nullptr;

int send(int handle, int category, const std::string &text)
{
    // Without a messenger the text is dropped and 0 comes back, so the ERROR message can be
    // attempted with nothing installed.
    return messenger && messenger->send ? messenger->send(handle, category, text.c_str()) : 0;
}

int level_of(const char *word)
{
    static const char *const levels[] = {"CURRENT", "BRIEF", "MEDIUM", "DETAIL"};
    // Level n is the word at index n - 1, so DETAIL at index 3 gives 4. The match is exact and
    // case-sensitive, and a null or unknown word gives 0.
    for (int level = 1; level <= 4; ++level)
        if (word && std::strcmp(word, levels[level - 1]) == 0)
            return level;
    return 0;
}

// DONE, a pause, BEGIN, the data lines, END, then the peer's reply.
int send_block(const char *word, int handle, const std::vector<std::string> &lines)
{
    if (!messenger || !messenger->send) {
        dcop_set_error_number(7);
        return 5;
    }
    std::string text = std::string("BACK_ANNOTATE ") + word;
    send(handle, kDone, text);
    if (messenger->sleep)
        messenger->sleep(1, 0);
    send(handle, kBegin, text);
    for (const std::string &line : lines)
        send(handle, kData, line);
    send(handle, kEnd, text);
    int category = kDone;
    // The block fails only when a reply arrives with a category other than DONE. A missing wait
    // function, or a wait that returns 0, counts as success.
    if (!messenger->wait || !messenger->wait(handle, &category, kDone) || category == kDone)
        return 0;
    dcop_set_error_number(7);
    return 5;
}

// A built-in variable (freq, time) held at 0 while the annotation runs.
struct HeldAtZero {
    const ceh_id *id = nullptr;
    ip_pvalue saved{};
    // Set only after the variable was really altered, so releasing a hold that was not taken does
    // nothing.
    bool changed = false;
};

// True also covers the cases with nothing to hold: no such variable, not a scalar, already 0, or
// not independent. False means only that the change to 0 was refused.
bool hold_at_zero(const char *name, HeldAtZero *held)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (!services || !services->builtin)
        return true;
    held->id = services->builtin(name);
    if (!held->id || !services->get_value(held->id, &held->saved) || held->saved.ndims != 0)
        return true;
    // An integer 1000 counts as 1000.0 and gets held; a value that is neither integer nor real
    // counts as 0 and is left alone.
    double value = held->saved.type == SYM_INTEGER ? held->saved.value.i
                   : held->saved.type == SYM_REAL  ? held->saved.value.r
                                                   : 0.0;
    if (value == 0.0 || !services->is_independent(held->id))
        return true;
    ip_pvalue zero{};
    zero.type = SYM_REAL;
    if (!services->alter(held->id, &zero))
        return false;
    held->changed = true;
    return true;
}

void release_hold(HeldAtZero *held, int *changeFlag)
{
    const CircuitVariableServices *services = circuit_variable_services();
    if (!held->changed || !services)
        return;
    // The flag is 1 just while the saved value is written back, then returns to what it was
    // before.
    int saved_flag = changeFlag ? *changeFlag : 0;
    if (changeFlag)
        *changeFlag = 1;
    services->alter(held->id, &held->saved);
    if (changeFlag)
        *changeFlag = saved_flag;
}

// The swept variable and plan of the operating-point analysis: DC, AC and
// S-parameters sweep their own variable over their plan.
struct OwnSweep {
    // Null means there is no sweep to position. The name and the points are borrowed from the
    // analysis's record and must not outlive it.
    const char *name = nullptr;
    const double *points = nullptr;
    int count = 0;
};

OwnSweep own_sweep_of(const Analysis *analysis)
{
    OwnSweep own;
    if (!analysis || !analysis->private_record)
        return own;
    // The class word decides which type private_record is cast to, so it has to be tested before
    // the record is touched. A missing variable or an empty plan leaves the result without a name.
    if (analysis->class_word == 0x8245) {
        auto *dc = static_cast<const DcAnalysisData *>(analysis->private_record);
        if (dc->SweepVar && dc->SweepPlan && dc->SweepPlan->point_count > 0)
            own = {dc->SweepVar, dc->SweepPlan->points, dc->SweepPlan->point_count};
    } else if (analysis->class_word == 0x8360 || analysis->class_word == 0x8468) {
        auto *ac = static_cast<const AcAnalysisData *>(analysis->private_record);
        if (!ac->SweepVar.empty() && !ac->plan_points.empty())
            own = {ac->SweepVar.c_str(), ac->plan_points.data(), static_cast<int>(ac->plan_points.size())};
    }
    return own;
}

} // namespace

// Keeps the pointer, not a copy, so the caller's structure must stay alive while installed; null
// removes it.
void dcop_set_messenger(const DcopMessenger *installed) { messenger = installed; }

void reinit_dcop_queries()
{
    messenger = nullptr;
    dcop_set_error_number(0);
}

int dcopOrrxSendDcSolution(const char *word, int handle, const SubCktNode *record)
{
    // 11 replaces any number the query left, so a lookup that failed with 5 is reported as no
    // data.
    if (!record) {
        dcop_set_error_number(11);
        return 5;
    }
    std::vector<std::string> lines;
    // Two blanks separate the fields: the ground entry "0" with value "0 V" becomes "VDC  0  0 V".
    for (int i = 0; i < record->node_count; ++i)
        lines.push_back(std::string("VDC  ") + record->nodes[i].name + "  " + record->nodes[i].value);
    for (int i = 0; i < record->device_count; ++i)
        lines.push_back(std::string("IDC  ") + record->devices[i].name + "  " + record->devices[i].value);
    return send_block(word, handle, lines);
}

int dcopOrrxSendDcOpPoint(const char *word, int handle, const DcopDevInst *record)
{
    if (!record || record->count == 0) {
        dcop_set_error_number(11);
        return 5;
    }
    std::vector<std::string> lines;
    lines.push_back(std::string(record->kind) + "    " + record->instance);
    for (int i = 0; i < record->count; ++i) {
        char value[64];
        // Six significant digits at most: 0.00123456789 goes out as 0.00123457, unlike the
        // three-digit text of the solution block.
        std::snprintf(value, sizeof value, "%g", record->values[i]);
        lines.push_back(std::string(record->names[i]) + "    " + value);
    }
    return send_block(word, handle, lines);
}

int dcopBackAnnotate(int handle, int count, const char *const *words)
{
    CircuitData *data = gCircuit;
    dcop_set_error_number(0);
    // Without words the request is empty and matches neither kind, so the circuit is set up and
    // restored but no block is sent.
    const char *request = count > 0 ? words[0] : "";
    bool solution = std::strcmp(request, "DC_SOLUTION") == 0;
    bool op_point = std::strcmp(request, "DC_OP_POINT") == 0;
    int result = 0;
    bool failed = false;
    Analysis *saved_analysis = data ? data->CurrentAnalysis : nullptr;
    HeldAtZero freq, time;
    SweepVariable sv{};
    bool swept = false;
    if (!data || data->ErrorLevel >= 4) {
        dcop_set_error_number(6);
        failed = true;
    } else if (!dcop_operating_point_available()) {
        dcop_set_error_number(2);
        failed = true;
    }
    Analysis *analysis = dcop_get_analysis();
    if (!failed) {
        data->CurrentAnalysis = analysis;
        // If time cannot be held after freq was, the release at the end still puts freq back.
        if (!hold_at_zero("freq", &freq) || !hold_at_zero("time", &time)) {
            dcop_set_error_number(12);
            failed = true;
        }
    }
    // The device values belong to the last point of the analysis's own sweep.
    OwnSweep own = own_sweep_of(failed ? nullptr : analysis);
    if (own.name) {
        // Set before the setup is tried, so the cleanup below runs for the sweep variable even
        // when the setup fails.
        swept = true;
        if (!SetUpInitSweepVariables(own.name, analysis, &sv, own.points, own.count)) {
            failed = true;
        } else {
            // The index starts at 0, so a sweep of 11 points is placed at index 10 before its
            // value is applied. A reinitialization that this leaves pending must run before the
            // query reads the devices.
            sv.current = sv.count - 1;
            failed = !SetSweepValueFromSweep(&sv);
            if (!failed && data->ReinitPending) {
                ReinitializeDevices(0x8245);
                failed = data->ErrorLevel >= 4;
            }
        }
        if (failed)
            dcop_set_error_number(12);
    }
    if (!failed && (solution || op_point)) {
        if (solution) {
            SubCktNode *nodes = dcopQuerySubCktNodes(count > 1 ? words[1] : ".");
            result = dcopOrrxSendDcSolution(request, handle, nodes);
            dcop_deinit_SubCktNode(nodes);
        } else {
            DcopDevInst *device = dcopQueryDevice(count > 1 ? words[1] : "", level_of(count > 2 ? words[2] : ""));
            result = dcopOrrxSendDcOpPoint(request, handle, device);
            dcop_deinit_DcopDevInst(device);
        }
        if (swept && !sv.is_frequency) {
            // Both names are null while the message is printed and are put back right after it. A
            // last value of 1.8 prints as " 1.800e+00".
            const char *stage = data->StageName, *instance = data->InstanceName;
            data->StageName = data->InstanceName = nullptr;
            PrintErrorMessages(1, nullptr, "Annotate DC solution at %s =%10.3e", sv.formatted_name,
                               sv.points[sv.current]);
            data->StageName = stage;
            data->InstanceName = instance;
        }
    }
    if (dcop_error_number() != 0)
        send(handle, kError, DcopErrorMessage[dcop_error_number()]);
    if (data) {
        // Runs after failures too. The swept variable gets its nominal value back before the holds
        // on freq and time are released.
        data->CurrentAnalysis = saved_analysis;
        if (swept) {
            RestoreNominalValue(&sv);
            FreeSweepVariable(&sv);
        }
        release_hold(&freq, &data->AlteringFrequency);
        release_hold(&time, nullptr);
    }
    if (failed)
        return 5;
    return result;
}
