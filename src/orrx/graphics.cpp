// The graphics server's plot stream and its state machine, and the recorder
// that keeps the stream when no server is there.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "orrx/graphics.h"
#include "orrx/orrx_internal.h"

int OrrxGraphID = 0;
int OrrxGraphState = 0;
int OrrxGraphicsErrorNo = 0;

namespace {

enum State { NoServer, Started, Begun, Identified, ModeSet, InGroup, DataSent, Ended, Killed };

const char *const kGraphServerName = "devudod";
const char *const kModes[] = {"SWEEP", "TUNE", "OPT", "PERF", "SENS", "PROBE"};
const char *const kTypes[] = {"TYPE_CHAR", "TYPE_INT", "TYPE_FLOAT", "TYPE_DOUBLE"};
const char *const kForms[] = {"FORM_CHAR", "FORM_INT", "FORM_FLOAT", "FORM_EXPONENTIAL"};
const char *const kMeasurements[] = {"MEAS_MACRO",   "MEAS_SPECTRUM",    "MEAS_SCALAR",   "MEAS_COMPLEX1OHM",
                                     "MEAS_COMPLEX", "MEAS_COMPLEXUSER", "MEAS_VSPECTRUM"};
const char *const kErrors[] = {
    "No Error",
    "",
    "No begin has been sent",
    "No begin mg has been sent",
    "Insufficient number of scalars",
    "Data type does not match",
    "Not sending data, end not apply",
    "Already invoked the Graphics Server",
    "No Graphics Server to kill",
    "Can not send BEGIN to Graphics Server",
    "Need more calls to orrx_graphs_mname",
    "Too many calls to  orrx_graphics_mname",
    "Need more calls to orrx_graphics_fname",
    "Too many calls to orrx_graphics_fname",
    "BenchId should not be NULL",
    "Uname can should not be NULL",
    "Uname does not match current benchId",
    "SwpName should not be NULL",
    "Uname format should be benchId\\mName",
    "Cannot send a change directory command",
    "The graphics data size(int) is longer then 6 digits",
    "Malloc failed",
};
constexpr int kErrorCount = sizeof kErrors / sizeof kErrors[0];
constexpr size_t kLargestRecord = 999488;

std::vector<int> declaredTypes;
int measurementsExpected = 0;
int functionsExpected = 0;
std::string benchId;
std::string dataBuffer;
bool recordingWanted = false;
bool recorderActive = false;
std::vector<OrrxGraphicsMessage> recorded;
int (*stopCheck)() = nullptr;

template <size_t N> const char *word(const char *const (&table)[N], int index)
{
    return index >= 0 && index < (int)N ? table[index] : nullptr;
}

const char *or_empty(const char *text) { return text ? text : ""; }

std::string quoted(const char *text) { return std::string("\"") + or_empty(text) + "\""; }

std::string number_text(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

int fail(int number)
{
    OrrxGraphicsErrorNo = number;
    return 0;
}

// One message to a handle: the recorder keeps what goes to the stand-in
// server; everything else leaves through the messaging library.
int send_to(int handle, int category, const std::string &text)
{
    if (recorderActive && handle == OrrxGraphID) {
        recorded.push_back({category, text});
        return 1;
    }
    return orrx_send_msg(handle, category, text.empty() ? nullptr : text.data(), (int)text.size());
}

int send_stream(int category, const std::string &text)
{
    return send_to(OrrxGraphID, category, text) ? 1 : fail(1);
}

// The common gate of the stream calls: nothing while an error is pending,
// and the error given when the state is not one of the allowed two.
bool may_run(int error, int allowed, int also = -1)
{
    if (OrrxGraphicsErrorNo)
        return false;
    if (OrrxGraphState != allowed && OrrxGraphState != also) {
        OrrxGraphicsErrorNo = error;
        return false;
    }
    return true;
}

int window_command(int handle, const char *command, const char *name)
{
    std::string text = command;
    if (name && *name)
        text += std::string(" ") + name;
    return send_to(handle, ORRX_CMD, text) ? 1 : fail(1);
}

void local_callback(int handle) { orrx_graphics_callback(handle); }

int upper(int c) { return std::toupper((unsigned char)c); }

// Builds one data record of the declared types in `dataBuffer`; 0 with the
// error set when a type is unknown, a value cannot be sent or the record is
// too long for one packet.
int build_record(const void *const *values)
{
    const bool text = orrx_if_asciionly();
    const size_t count = declaredTypes.size();
    auto value = [&](size_t i) { return values ? values[i] : nullptr; };
    size_t need = text ? std::strlen("GRAPHICS_DATA") + 1 : std::strlen("GRAPHICS_BINARY") + 5;
    for (size_t i = 0; i < count; ++i) {
        int type = declaredTypes[i];
        if (type < 0 || type > 3)
            return fail(5);
        // A missing integer has no value that a plot could tell from a
        // number, so the record is refused rather than drawn wrong.
        if (!text && type == 1 && !value(i))
            return fail(5);
        if (!value(i))
            need += 18;
        else if (type == 0)
            need += std::strlen(static_cast<const char *>(value(i))) + 5;
        else
            need += text ? 29 : 8;
        if (need > kLargestRecord)
            return fail(20);
    }
    try {
        dataBuffer.clear();
        dataBuffer.reserve(need);
        dataBuffer = text ? "GRAPHICS_DATA" : "GRAPHICS_BINARY ";
        for (size_t i = 0; i < count; ++i) {
            const void *v = value(i);
            int type = declaredTypes[i];
            if (text) {
                dataBuffer += ' ';
                if (!v) {
                    dataBuffer += "GRAPHICS_NULL";
                } else if (type == 0) {
                    dataBuffer += quoted(static_cast<const char *>(v));
                } else if (type == 1) {
                    char number[32];
                    std::snprintf(number, sizeof number, "%11d", *static_cast<const int *>(v));
                    dataBuffer += number;
                } else if (type == 2) {
                    dataBuffer += number_text(*static_cast<const float *>(v), 8);
                } else {
                    dataBuffer += number_text(*static_cast<const double *>(v), 16);
                }
                continue;
            }
            if (type == 0) {
                const char *s = v ? static_cast<const char *>(v) : "";
                dataBuffer.append(s, std::strlen(s) + 1);
            } else if (type == 1) {
                int32_t n = *static_cast<const int *>(v);
                dataBuffer.append(reinterpret_cast<const char *>(&n), 4);
            } else if (type == 2) {
                float f = v ? *static_cast<const float *>(v) : std::numeric_limits<float>::quiet_NaN();
                dataBuffer.append(reinterpret_cast<const char *>(&f), 4);
            } else {
                double d = v ? *static_cast<const double *>(v) : std::numeric_limits<double>::quiet_NaN();
                dataBuffer.append(reinterpret_cast<const char *>(&d), 8);
            }
        }
    } catch (const std::bad_alloc &) {
        dataBuffer.clear();
        return fail(21);
    }
    if (dataBuffer.size() > kLargestRecord)
        return fail(20);
    return 1;
}

} // namespace

int orrx_graphics_invoke()
{
    if (OrrxGraphState != NoServer && OrrxGraphState != Killed)
        return fail(7);
    recorderActive = false;
    char reason[kOrrxStatusTextSize] = "";
    int handle = -1;
    if (Initialized && orrx_invoke(&handle, kGraphServerName, nullptr, nullptr, 1, reason, nullptr)) {
        OrrxGraphID = handle;
        orrx_set_local_callback(OrrxGraphID, local_callback, 1);
        OrrxGraphState = Started;
        return 1;
    }
    if (recordingWanted) {
        recorderActive = true;
        OrrxGraphID = -1;
        OrrxGraphState = Started;
        return 1;
    }
    if (!Initialized)
        OrrxErrorNo = ORRX_E_NOT_INIT;
    return fail(1);
}

int orrx_graphics_kill()
{
    if (OrrxGraphState == NoServer || OrrxGraphState == Killed)
        return fail(8);
    int sent = recorderActive ? send_to(OrrxGraphID, ORRX_KILL, "") : orrx_kill(OrrxGraphID);
    OrrxGraphState = Killed;
    return sent ? 1 : fail(1);
}

int orrx_graphics_save(int handle, const char *name)
{
    return send_to(handle, ORRX_CMD, std::string("GRAPHICS_SAVE ") + or_empty(name)) ? 1 : fail(1);
}

int orrx_graphics_load(int handle, const char *name)
{
    return send_to(handle, ORRX_CMD, std::string("GRAPHICS_LOAD ") + or_empty(name)) ? 1 : fail(1);
}

int orrx_graphics_open(int handle, char *reply, int reply_size)
{
    if (!send_to(handle, ORRX_CMD, "GRAPHICS_OPEN"))
        return fail(1);
    if (!reply || reply_size <= 0 || (recorderActive && handle == OrrxGraphID))
        return 1;
    int category = 0, length = 0;
    if (!orrx_wait(handle, &category, reply, (size_t)reply_size, &length, ORRX_DONE, 0))
        return fail(1);
    return 1;
}

int orrx_graphics_open_test_only() { return orrx_graphics_open(OrrxGraphID, nullptr, 0); }
int orrx_graphics_close(int handle, const char *name) { return window_command(handle, "GRAPHICS_CLOSE", name); }
int orrx_graphics_clear(int handle, const char *name) { return window_command(handle, "GRAPHICS_CLEAR", name); }
int orrx_graphics_minimize(int handle, const char *name) { return window_command(handle, "UNMAP_WIN", name); }
int orrx_graphics_restore(int handle, const char *name) { return window_command(handle, "MAP_WIN", name); }

int orrx_graphics_chdir(const char *directory)
{
    return send_to(OrrxGraphID, ORRX_DATA, std::string("CHDIR ") + or_empty(directory)) ? 1 : fail(19);
}

int orrx_graphics_get_handle() { return OrrxGraphID; }

const char *orrx_graphics_get_error_message()
{
    if (OrrxGraphicsErrorNo == 1)
        return orrx_get_error_message(OrrxErrorNo);
    return OrrxGraphicsErrorNo >= 0 && OrrxGraphicsErrorNo < kErrorCount ? kErrors[OrrxGraphicsErrorNo] : "";
}

double orrx_graphics_nan() { return std::numeric_limits<double>::quiet_NaN(); }

int orrx_graphics_callback(int handle) { return handle; }

int orrx_graph_strncmp_case_insen(const char *first, const char *second, int count)
{
    if (!first || !second)
        return first == second ? 0 : first ? 1 : -1;
    for (int i = 0; i < count; ++i) {
        int a = upper(first[i]), b = upper(second[i]);
        if (a != b)
            return a < b ? -1 : 1;
        if (!a)
            break;
    }
    return 0;
}

void orrx_graphics_set_stop_check(int (*check)()) { stopCheck = check; }

int orrx_graphics_begin_data()
{
    OrrxGraphicsErrorNo = 0;
    if (OrrxGraphState != Started && OrrxGraphState != Ended)
        return fail(9);
    while (!send_to(OrrxGraphID, ORRX_BEGIN, "GRAPHICS_DATA")) {
        if (OrrxErrorNo != ORRX_E_ZOZ_NAK_BUSY)
            return fail(1);
        // A busy server takes the plot later; only a stop ends the retries.
        if (stopCheck && stopCheck())
            return fail(9);
        orrx_sleep(1, 0);
    }
    OrrxGraphState = Begun;
    return 1;
}

int orrx_graphics_identify(const char *bench)
{
    if (!may_run(2, Begun))
        return 0;
    if (!bench)
        return fail(14);
    if (!send_stream(ORRX_DATA, "GRAPHICS_IDENTIFY " + quoted(bench)))
        return 0;
    benchId = bench;
    OrrxGraphState = Identified;
    return 1;
}

int orrx_graphics_mode(int mode)
{
    if (!may_run(2, Identified))
        return 0;
    const char *text = word(kModes, mode);
    if (!text)
        return fail(5);
    if (!send_stream(ORRX_DATA, "GRAPHICS_MODE " + quoted(text)))
        return 0;
    OrrxGraphState = ModeSet;
    return 1;
}

int orrx_graphics_mgbegin()
{
    if (!may_run(2, ModeSet))
        return 0;
    if (!send_stream(ORRX_DATA, "GRAPHICS_MGBEGIN"))
        return 0;
    OrrxGraphState = InGroup;
    measurementsExpected = functionsExpected = 0;
    return 1;
}

int orrx_graphics_caption(const char *text)
{
    if (!may_run(3, InGroup))
        return 0;
    return send_stream(ORRX_DATA, "GRAPHICS_CAPTION " + quoted(text));
}

int orrx_graphics_swpvar(const char *name, const char *unit, int count, int type, int form, int number)
{
    if (!may_run(3, InGroup))
        return 0;
    if (!name)
        return fail(17);
    const char *typeWord = word(kTypes, type), *formWord = word(kForms, form);
    if (!typeWord || !formWord)
        return fail(5);
    std::string text = "GRAPHICS_SWPVAR " + quoted(name) + " " + quoted(unit) + " \"" + std::to_string(count) +
                       "\" " + quoted(typeWord) + " " + quoted(formWord) + " " + std::to_string(number);
    if (!send_stream(ORRX_DATA, text))
        return 0;
    declaredTypes.push_back(type);
    return 1;
}

int orrx_graphics_swptol(const char *name, double tolerance1, double tolerance2)
{
    if (!may_run(3, InGroup))
        return 0;
    if (name && *name)
        send_to(OrrxGraphID, ORRX_DATA,
                "GRAPHICS_SWPTOL " + quoted(name) + " " + number_text(tolerance1, 16) + " " +
                    number_text(tolerance2, 16));
    return 1;
}

int orrx_graphics_auxvar(const char *name, const char *unit, double value1, double value2)
{
    if (!may_run(3, InGroup))
        return 0;
    return send_stream(ORRX_DATA, "GRAPHICS_AUXVAR " + quoted(name) + " " + quoted(unit) + " " +
                                      number_text(value1, 16) + " " + number_text(value2, 16));
}

int orrx_graphics_uname(const char *user_name, const char *text1, const char *text2, int measurements)
{
    if (!may_run(3, InGroup))
        return 0;
    if (measurementsExpected > 0)
        return fail(10);
    if (!user_name)
        return fail(15);
    const char *slash = std::strchr(user_name, '\\');
    if (!slash)
        return fail(18);
    size_t length = (size_t)(slash - user_name);
    if (length != benchId.size() || orrx_graph_strncmp_case_insen(user_name, benchId.c_str(), (int)length) != 0)
        return fail(16);
    if (!send_stream(ORRX_DATA, "GRAPHICS_UNAME " + quoted(user_name) + " " + quoted(text1) + " " + quoted(text2) +
                                    " " + std::to_string(measurements)))
        return 0;
    measurementsExpected = measurements;
    return 1;
}

int orrx_graphics_mname(const char *name, int measurement_type, int functions)
{
    if (!may_run(3, InGroup))
        return 0;
    if (measurementsExpected < 0)
        return fail(11);
    if (functionsExpected > 0)
        return fail(12);
    const char *typeWord = word(kMeasurements, measurement_type);
    if (!typeWord)
        return fail(5);
    if (!send_stream(ORRX_DATA, "GRAPHICS_MNAME " + quoted(name) + " " + quoted(typeWord) + " " +
                                    std::to_string(functions)))
        return 0;
    --measurementsExpected;
    functionsExpected = functions;
    return 1;
}

int orrx_graphics_fname(const char *name, const char *unit, int type, int form, int number)
{
    if (!may_run(3, InGroup))
        return 0;
    if (functionsExpected < 0)
        return fail(13);
    const char *typeWord = word(kTypes, type), *formWord = word(kForms, form);
    if (!typeWord || !formWord)
        return fail(5);
    if (!send_stream(ORRX_DATA, "GRAPHICS_FNAME " + quoted(name) + " " + quoted(unit) + " " + quoted(typeWord) +
                                    " " + quoted(formWord) + " " + std::to_string(number)))
        return 0;
    declaredTypes.push_back(type);
    --functionsExpected;
    return 1;
}

int orrx_graphics_grid_topology_length(int length)
{
    if (!may_run(3, InGroup))
        return 0;
    return send_stream(ORRX_DATA, "GRAPHICS_GRID_TOPOLOGY_LENGTH " + std::to_string(length));
}

int orrx_graphics_data(const void *const *values, int)
{
    if (!may_run(3, InGroup, DataSent))
        return 0;
    if (measurementsExpected != 0 || functionsExpected != 0)
        return fail(4);
    if (!build_record(values))
        return 0;
    if (!send_stream(ORRX_DATA, dataBuffer))
        return 0;
    OrrxGraphState = DataSent;
    return 1;
}

int orrx_graphics_mgend()
{
    if (!may_run(6, InGroup, DataSent))
        return 0;
    if (!send_stream(ORRX_DATA, "GRAPHICS_MGEND"))
        return 0;
    declaredTypes.clear();
    OrrxGraphState = ModeSet;
    return 1;
}

int orrx_graphics_end_data()
{
    std::string().swap(dataBuffer);
    declaredTypes.clear();
    int pending = OrrxGraphicsErrorNo;
    if (!pending && OrrxGraphState != ModeSet) {
        OrrxGraphState = Started;
        return fail(2);
    }
    OrrxGraphState = Started;
    if (!send_to(OrrxGraphID, ORRX_END, pending ? "DATA_ERROR" : ""))
        return fail(1);
    OrrxGraphState = Ended;
    return pending ? 0 : 1;
}

void orrx_graphics_set_recording(bool on)
{
    recordingWanted = on;
    if (!on && recorderActive) {
        recorderActive = false;
        OrrxGraphState = NoServer;
    }
}

bool orrx_graphics_recording_active() { return recorderActive; }

const std::vector<OrrxGraphicsMessage> &orrx_graphics_recorded() { return recorded; }

void orrx_graphics_clear_recorded() { recorded.clear(); }

void reinit_orrx_graphics()
{
    OrrxGraphID = 0;
    OrrxGraphState = NoServer;
    OrrxGraphicsErrorNo = 0;
    declaredTypes.clear();
    measurementsExpected = functionsExpected = 0;
    benchId.clear();
    std::string().swap(dataBuffer);
    recordingWanted = recorderActive = false;
    recorded.clear();
    stopCheck = nullptr;
}
