// Device operating-point output: which analysis produced the last operating
// point, and the "dcop.inf" report of every device's operating point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "analyses/analyses.h"
#include "output/output.h"
#include "parser/parser.h"
#include "utils/utils.h"

namespace {

// Not owned here: it is set and dropped but never freed. The flag below is set together with it
// but can be cleared alone, so a recorded analysis does not imply an available operating point.
Analysis *dcopAnalysis = nullptr;
int operating_point_available = 0;

// Null when a link of the chain is missing or the kind has no load function, so callers can use
// the descriptor and its load without further checks.
const DcopDevDescriptor *descriptor_of(ModelKnot *anchor)
{
    if (!anchor || !anchor->descriptor || !anchor->descriptor->analysisTable)
        return nullptr;
    auto *d = static_cast<const DcopDevDescriptor *>(anchor->descriptor->analysisTable->OpPointTable);
    return d && d->load ? d : nullptr;
}

// The kinds that report at a level, in registry order.
template <class Visit> void for_each_reporting_kind(int level, Visit visit)
{
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots)
        return;
    for (int kind = 0; kind < gDeviceCount; ++kind) {
        ModelKnot *anchor = data->ModelKnots[kind];
        const DcopDevDescriptor *d = descriptor_of(anchor);
        // Sizing, loading and printing all pass through this test, so at one level they meet the
        // same kinds in the same order. The value array carries no index of its own and relies on
        // that.
        if (d && dcop_level_count(d, level) > 0)
            visit(anchor, d);
    }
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
    // Rounds up to rows of ten characters: a 23-character name takes (23 + 9) / 10 = 3 rows,
    // holding 10, 10 and 3 characters. If all names are empty, no row is printed.
    size_t rows = (longest + 9) / 10;
    size_t width = 15 + 12 * names.size();
    for (size_t row = 0; row < rows; ++row) {
        std::string line(15, ' ');
        for (const char *name : names) {
            size_t length = std::strlen(name);
            size_t start = 10 * row;
            // A name that has run out still yields a blank field, which keeps the names to its
            // right in their columns.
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

int dcop_level_count(const DcopDevDescriptor *descriptor, int level)
{
    if (!descriptor || level < 1 || level > 4)
        return 0;
    // The counts are stored in reverse: level 1 reads counts[3] and level 4 reads counts[0].
    return descriptor->counts[4 - level];
}

Analysis *dcop_put_analysis(Analysis *analysis)
{
    dcopAnalysis = analysis;
    int word = analysis ? analysis->class_word : 0;
    // Any other class word, or a null analysis, turns the flag off, although the pointer is still
    // recorded.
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

// The number of doubles dcop_devices_load writes at this level: a kind with 6 values and 3
// instances adds 18.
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
            // Each instance fills its own run of count values; the caller's array must hold
            // getDcopDataSize(level) of them.
            d->load(model, instance, level, solution, values + position);
            position += count;
        });
    });
    // Looked at once after the walk, so an error in one device does not keep the others from
    // loading.
    if (gCircuit && gCircuit->ErrorLevel >= 4) {
        PrintErrorMessages(gCircuit->ErrorLevel, nullptr, nullptr);
        return 5;
    }
    return 0;
}

// Expects values as dcop_devices_load laid them out for the same level and an unchanged circuit,
// since positions are counted again here.
void outputDcopData(int level, const double *values, FILE *stream)
{
    int position = 0;
    for_each_reporting_kind(level, [&](ModelKnot *anchor, const DcopDevDescriptor *d) {
        int count = dcop_level_count(d, level);
        std::fprintf(stream, "\n\n\n%s : %s", anchor->descriptor->description ? anchor->descriptor->description : "",
                     anchor->descriptor->name);
        std::vector<const char *> names;
        // Rows run across instances, so each one's first position is kept: with 4 values per
        // instance, value 2 of the second instance is values[4 + 2].
        std::vector<int> starts;
        for_each_instance(anchor, [&](ModelKnot *, InstKnot *instance) {
            names.push_back(instance->path ? instance->path : "");
            starts.push_back(position);
            position += count;
        });
        // Five instances fit side by side; 12 instances print as blocks of 5, 5 and 2.
        for (size_t first = 0; first < names.size(); first += 5) {
            size_t last = std::min(names.size(), first + 5);
            std::vector<const char *> group(names.begin() + first, names.begin() + last);
            std::fprintf(stream, "\n");
            write_name_block(stream, group);
            std::fprintf(stream, "\n");
            for (int v = 0; v < count; ++v) {
                // Room for 13 characters and the terminator; longer value names are cut, shorter
                // ones padded.
                char label[14];
                std::snprintf(label, sizeof label, "%-13.13s", d->names[v] ? d->names[v] : "");
                std::fprintf(stream, "\n%s", label);
                // Each number takes 12 columns, like a name field. With a two-digit exponent its
                // first digit falls in column 15, counted from 0, right under the start of the
                // name.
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
    // Having nothing to report is not a failure, and the file is neither created nor touched.
    if (total == 0)
        return 1;
    std::vector<double> values(total, 0.0);
    if (dcop_devices_load(level, solution, values.data()) != 0)
        return 1;
    // Opened only after the load succeeded, and in append mode, so each call adds its report after
    // the earlier ones.
    FILE *stream = std::fopen("dcop.inf", "a");
    if (!stream) {
        SystemErrorMessage(5, "Cannot open `%s'", "dcop.inf");
        return 0;
    }
    outputDcopData(level, values.data(), stream);
    std::fclose(stream);
    return 1;
}

void reinit_dcop()
{
    dcopAnalysis = nullptr;
    operating_point_available = 0;
}
