// Device operating-point output: which analysis produced the last operating
// point, and the "dcop.inf" report of every device's operating point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analyses/dc/op_point.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "analyses/analyses.h"
#include "output/output.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Nothing here frees the analysis. The flag below is kept apart from the pointer because it can be
// cleared while the analysis stays on record.
Analysis *dcopAnalysis = nullptr;
int operating_point_available = 0;

// A kind without a load function yields null and so drops out of the counts, loads and reports
// below.
const DcopDevDescriptor *descriptor_of(const CktDevDescriptor *entries)
{
    const DcopDevDescriptor *d = entries ? entries->OpPointTable : nullptr;
    return d && d->load ? d : nullptr;
}

// The kinds that report at a level, in registry order.
template <class Visit> void for_each_reporting_kind(int level, Visit visit)
{
    // The functions that size, fill and print the flat value array all use this walk together with
    // for_each_instance. Offsets into the array rest on that shared order; a different order in
    // one of them would give values to the wrong device.
    each_present_kind([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
        const DcopDevDescriptor *d = descriptor_of(entries);
        if (d && dcop_level_count(d, level) > 0)
            visit(anchor, d);
        return 0;
    });
}

// Instances in report order: the anchor's own, then each model's.
template <class Visit> void for_each_instance(ModelKnot *anchor, Visit visit)
{
    for (ModelKnot *model = anchor; model; model = model->next)
        for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
            visit(model, instance);
}

void write_name_block(FILE *stream, const std::vector<const char *> &names)
{
    size_t longest = 0;
    for (const char *name : names)
        longest = std::max(longest, std::strlen(name));
    // Rounds up: a longest name of 23 characters takes 3 rows of 10. Shorter names leave blanks in
    // the later rows, which keeps the columns aligned. If all names are empty, no row is written.
    size_t rows = (longest + 9) / 10;
    size_t width = 15 + 12 * names.size();
    for (size_t row = 0; row < rows; ++row) {
        std::string line(15, ' ');
        for (const char *name : names) {
            size_t length = std::strlen(name);
            size_t start = 10 * row;
            std::string part = start < length ? std::string(name + start) : std::string();
            if (part.size() <= 10) {
                part.resize(12, ' ');
            } else {
                part = part.substr(0, 10) + "  ";
            }
            line += part;
        }
        line.resize(width, ' ');
        std::fprintf(stream, "\n%s", line.c_str());
    }
}

} // namespace

// counts runs from the highest level down: level 1 reads counts[3], level 4 reads counts[0]. A
// null descriptor or a level outside 1 to 4 gives 0, which makes for_each_reporting_kind pass over
// the kind.
int dcop_level_count(const DcopDevDescriptor *descriptor, int level)
{
    if (!descriptor || level < 1 || level > 4)
        return 0;
    return descriptor->counts[4 - level];
}

// Marks an operating point as available just for the five class words that dcop_header has a name
// for. Null or any other word clears the mark.
Analysis *dcop_put_analysis(Analysis *analysis)
{
    dcopAnalysis = analysis;
    int word = analysis ? analysis->class_word : 0;
    bool simulating = word == 0x8245 || word == 0x8344 || word == 0x8360 || word == 0x8468 || word == 0x8564;
    operating_point_available = simulating ? 1 : 0;
    return analysis;
}

Analysis *dcop_get_analysis() { return dcopAnalysis; }
int dcop_operating_point_available() { return operating_point_available; }
void dcop_clear_operating_point_available() { operating_point_available = 0; }

int dcop_max_numdcop(int level)
{
    int largest = 0;
    for_each_reporting_kind(level, [&](ModelKnot *, const DcopDevDescriptor *d) {
        largest = std::max(largest, dcop_level_count(d, level));
    });
    return largest;
}

// Gives the number of doubles that dcop_devices_load writes at this level, so its buffer must hold
// at least that many. Three instances with 4 values and two with 6 make 24.
int getDcopDataSize(int level)
{
    int total = 0;
    for_each_reporting_kind(level, [&](ModelKnot *anchor, const DcopDevDescriptor *d) {
        for_each_instance(anchor, [&](ModelKnot *, InstKnot *) { total += dcop_level_count(d, level); });
    });
    return total;
}

int dcop_devices_load(int level, const double *solution, double *values)
{
    int position = 0;
    for_each_reporting_kind(level, [&](ModelKnot *anchor, const DcopDevDescriptor *d) {
        int count = dcop_level_count(d, level);
        for_each_instance(anchor, [&](ModelKnot *model, InstKnot *instance) {
            d->load(model, instance, level, solution, values + position);
            position += count;
        });
    });
    // Tested once, after all loads. ErrorLevel is not reset here, so a level of 4 or more from
    // before the call also returns 5.
    if (gCircuit && gCircuit->ErrorLevel >= 4) {
        PrintErrorMessages(gCircuit->ErrorLevel, nullptr, nullptr);
        return 5;
    }
    return 0;
}

void outputDcopData(int level, const double *values, FILE *stream)
{
    int position = 0;
    for_each_reporting_kind(level, [&](ModelKnot *anchor, const DcopDevDescriptor *d) {
        int count = dcop_level_count(d, level);
        std::fprintf(stream, "\n\n\n%s : %s", anchor->descriptor->description ? anchor->descriptor->description : "",
                     anchor->descriptor->name);
        std::vector<const char *> names;
        std::vector<int> starts;
        // The offsets are collected first because printing goes value by value across the
        // instances, while the array keeps the values of one instance together.
        for_each_instance(anchor, [&](ModelKnot *, InstKnot *instance) {
            names.push_back(instance->path ? instance->path : "");
            starts.push_back(position);
            position += count;
        });
        // Up to five instances share a block: seven give a block of five and one of two, each with
        // its own names and labels.
        for (size_t first = 0; first < names.size(); first += 5) {
            size_t last = std::min(names.size(), first + 5);
            std::vector<const char *> group(names.begin() + first, names.begin() + last);
            std::fprintf(stream, "\n");
            write_name_block(stream, group);
            std::fprintf(stream, "\n");
            for (int v = 0; v < count; ++v) {
                char label[14];
                // The label takes 13 columns, and a value with a two-digit exponent has a pad and
                // a sign column before its first digit. That digit thus falls under the start of
                // the name, which follows a margin of 15; values and names both advance by 12.
                std::snprintf(label, sizeof label, "%-13.13s", d->names[v] ? d->names[v] : "");
                std::fprintf(stream, "\n%s", label);
                for (size_t i = first; i < last; ++i)
                    std::fprintf(stream, "% 11.3e ", values[starts[i] + v]);
            }
        }
    });
    std::fprintf(stream, "\n");
}

int dcop_outputDevInfo(int level, const double *solution)
{
    int total = getDcopDataSize(level);
    if (total == 0)
        return 1;
    std::vector<double> values(total, 0.0);
    // The values are loaded before the file is opened, so a failed load adds nothing to it. Append
    // mode keeps the reports already there.
    if (dcop_devices_load(level, solution, values.data()) != 0)
        return 1;
    FILE *stream = std::fopen("dcop.inf", "a");
    if (!stream) {
        SystemErrorMessage(5, "Cannot open `%s'", "dcop.inf");
        return 0;
    }
    outputDcopData(level, values.data(), stream);
    std::fclose(stream);
    return 1;
}

namespace {

const char *dcop_header(int classWord)
{
    switch (classWord) {
    case 0x8245: return "DC_DCOP";
    case 0x8344: return "TRAN_DCOP";
    case 0x8360: return "AC_DCOP";
    case 0x8468: return "SP_DCOP";
    case 0x8564: return "SPECTRAL_DCOP";
    default: return "";
    }
}

// Slot 0 is the device name and slots 1 to count are the values. dcopOutputToRawFile fills its
// vectors in this layout, so the two must change together.
int define_dcop_device_sweep_solution(sweep *head, const DcopDevDescriptor *d, int level)
{
    static const char *const device_id[] = {"DeviceId"};
    static const char *const table_format[] = {"table_format=no"};
    static const int first[] = {0};
    if (out_define_solution_aux(head, 0, 0, 1, 0x88, device_id, first, 0, 1, 0, table_format) != 0)
        return -1;
    for (int v = 0; v < dcop_level_count(d, level); ++v)
        if (out_define_solution_aux(head, v + 1, 0, 1, 9, &d->names[v], first, 0, 1, 0, table_format) != 0)
            return -1;
    return 0;
}

} // namespace

// Sets up one sweep for each reporting kind and returns them as an array for dcopOutputToRawFile
// and dcop_uninit_device_sweep. Null also comes back when no kind reports at this level.
// valueTotal is the number of values an output buffer needs, counted as in getDcopDataSize.
DcopDeviceSweep *dcop_init_device_sweep_solution(const char *outputName, int handle, int *kindCount, int level,
                                                 int *valueTotal)
{
    std::vector<DcopDeviceSweep> sweeps;
    int total = 0;
    bool failed = false;
    bool transient = dcopAnalysis && dcopAnalysis->class_word == 0x8344;
    std::string header = dcop_header(dcopAnalysis ? dcopAnalysis->class_word : 0);
    std::string stem = out_get_name_indices(outputName ? outputName : "", nullptr, nullptr);
    for_each_reporting_kind(level, [&](ModelKnot *anchor, const DcopDevDescriptor *d) {
        // visit cannot stop the walk, so the flag turns away the kinds after a failure. The sweeps
        // made before it are released below.
        if (failed)
            return;
        sweep *head = out_init_sweep_aux(handle, transient ? 0 : 1, nullptr);
        if (!head) {
            PrintErrorMessages(9, nullptr, "    out_init_sweep_aux()\n");
            failed = true;
            return;
        }
        define_dcop_device_sweep_solution(head, d, level);
        if (!head->current_sweep_name) {
            std::string name = stem + "." + anchor->descriptor->name + "." + header;
            head->current_sweep_name = StringSave(name.c_str());
        }
        int instances = 0;
        for_each_instance(anchor, [&](ModelKnot *, InstKnot *) { ++instances; });
        total += instances * dcop_level_count(d, level);
        sweeps.push_back({head, anchor, instances});
    });
    if (failed || sweeps.empty()) {
        for (DcopDeviceSweep &s : sweeps)
            out_uninit_sweep_aux(handle, s.head);
        *kindCount = 0;
        *valueTotal = 0;
        return nullptr;
    }
    auto *result = static_cast<DcopDeviceSweep *>(MMcalloc(sweeps.size(), sizeof(DcopDeviceSweep)));
    if (!result) {
        PrintErrorMessages(9, nullptr, nullptr);
        for (DcopDeviceSweep &s : sweeps)
            out_uninit_sweep_aux(handle, s.head);
        return nullptr;
    }
    std::copy(sweeps.begin(), sweeps.end(), result);
    *kindCount = static_cast<int>(sweeps.size());
    *valueTotal = total;
    return result;
}

// The level must be the one the sweeps were set up with, since their slots were defined from its
// counts. A null values array means there is nothing to write and returns 0 before any sweep is
// opened.
int dcopOutputToRawFile(int handle, DcopDeviceSweep *sweeps, int kindCount, Analysis *analysis,
                        const char *outputName, int point, int level, const double *solution, double *values)
{
    if (!values)
        return 0;
    std::string header = dcop_header(analysis ? analysis->class_word : 0);
    for (int k = 0; k < kindCount; ++k) {
        char title[1024];
        std::snprintf(title, sizeof title, "%s %s.%s[%d]", header.c_str(), outputName ? outputName : "",
                      sweeps[k].anchor->descriptor->name, point);
        if (!out_open_sweep_aux(sweeps[k].head, title, nullptr, 1)) {
            PrintErrorMessages(9, nullptr, "    Cannot out_open_sweep_aux()\n");
            return 5;
        }
    }
    int status = dcop_devices_load(level, solution, values);
    // One slot for the name plus one for each value of the widest kind, but at least
    // kSolutionSlotCount; the same array serves all kinds.
    std::vector<void *> vectors(dcop_max_numdcop(level) + 1 > kSolutionSlotCount ? dcop_max_numdcop(level) + 1
                                                                                 : kSolutionSlotCount);
    // Advances through values in the order dcop_devices_load filled them, which works because
    // sweeps lists the kinds in registry order.
    int position = 0;
    for (int k = 0; k < kindCount && status == 0; ++k) {
        const DcopDevDescriptor *d = descriptor_of(kind_entries(sweeps[k].anchor));
        int count = dcop_level_count(d, level);
        int counter = 0;
        for (ModelKnot *model = sweeps[k].anchor; model && status == 0; model = model->next) {
            // Counts models as well as instances, so the index rises but skips a number between
            // models: two instances on the anchor get 1 and 2, the first on the next model gets 4.
            ++counter;
            for (InstKnot *instance = model->first_instance; instance && status == 0; instance = instance->next) {
                const char *name = instance->path ? instance->path : "";
                // Points at a local variable, so the slot is good only within this pass of the
                // loop and is set anew for each instance.
                vectors[0] = &name;
                for (int v = 0; v < count; ++v)
                    vectors[v + 1] = values + position + v;
                ip_pvalue index{};
                index.type = SYM_INTEGER;
                index.value.i = counter;
                out_set_sweep_value_aux(sweeps[k].head, &index);
                if (out_write_solution_vector_aux(handle, sweeps[k].head, vectors.data(), nullptr) != 0)
                    status = 5;
                position += count;
                ++counter;
            }
        }
    }
    // Also reached after a failed load or write, so the sweeps opened above are closed in those
    // cases too.
    for (int k = 0; k < kindCount; ++k)
        out_close_sweep_aux(handle, sweeps[k].head, nullptr);
    return status;
}

// Releases the sweeps but not the array that holds them.
void dcop_uninit_device_sweep(int handle, DcopDeviceSweep *sweeps, int kindCount)
{
    for (int k = 0; k < kindCount; ++k)
        out_uninit_sweep_aux(handle, sweeps[k].head);
}

void reinit_dcop()
{
    dcopAnalysis = nullptr;
    operating_point_available = 0;
}
