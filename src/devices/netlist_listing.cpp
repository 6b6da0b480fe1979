// A listing of the circuit as the simulator holds it after set-up: every model
// and instance of every registered kind with its nodes and non-zero
// parameters, folded at 80 columns with a backslash.
#include <cstring>
#include <string>

#include "devices/device_support.h"
#include "utils/units.h"

using namespace devices;

namespace {

constexpr int kLineWidth = 80;

// The line being assembled and its length.
struct ListingLine {
    // Room for a full line of 80 characters and its terminator.
    char text[kLineWidth + 1];
    int column;
};
// Shared by all the print functions here; text gathers across calls until a fold or flush_string()
// empties it.
ListingLine gLine = {};

// Appends text whole, never splitting it, and folds the line first when it does not fit. Returns 0
// unless something was printed, then the result of that print.
int print_string(const char *text)
{
    int n = (int)std::strlen(text);
    int result = 0;
    if (n == 0)
        return 0;
    for (;;) {
        // Strictly less, so an unfolded line holds at most 79 characters: at column 70 a piece of
        // 9 fits and one of 10 folds.
        if (gLine.column + n < kLineWidth) {
            std::memcpy(gLine.text + gLine.column, text, (size_t)n + 1);
            gLine.column += n;
            return result;
        }
        // A piece of 80 characters or more fits no line, so it goes out directly; without this
        // exit the loop would fold empty lines forever.
        if (gLine.column == 0)
            return status_printf("%s\\\n", text);
        // Padding to the full width lines up the backslashes. It overwrites the old terminator,
        // hence the new one at the end.
        std::memset(gLine.text + gLine.column, ' ', (size_t)(kLineWidth - gLine.column));
        gLine.text[kLineWidth] = '\0';
        result = status_printf("%s\\\n", gLine.text);
        gLine.text[0] = '\0';
        // The next pass starts on an empty line, where the piece either fits or is printed
        // directly.
        gLine.column = 0;
    }
}

// Ends the record without a backslash. With nothing gathered it still prints a newline, which
// closes a record whose last piece was printed directly.
int flush_string()
{
    int result = status_printf("%s\n", gLine.text);
    gLine.text[0] = '\0';
    gLine.column = 0;
    return result;
}

// A non-zero scalar as the listing shows it; empty for anything else.
std::string format_value(const ip_pvalue &value, const char *unit)
{
    char number[128];
    if (value.ndims != 0)
        return "";
    if (value.type == SYM_INTEGER && value.value.i != 0)
        return std::to_string(value.value.i);
    if (value.type == SYM_REAL && value.value.r != 0)
        return ExtractUnits(number, value.value.r, unit, -1);
    if (value.type == SYM_COMPLEX && (value.value.c[0] != 0 || value.value.c[1] != 0)) {
        // Copied into a string before number is used again for the imaginary part.
        std::string text = ExtractUnits(number, value.value.c[0], unit, -1);
        if (value.value.c[1] != 0)
            text += std::string("+j*") + ExtractUnits(number, value.value.c[1], unit, -1);
        return text;
    }
    return "";
}

template <typename Query> void print_params(int count, const ParamDef *table, Query query)
{
    for (int k = 0; k < count; ++k) {
        ip_pvalue value{};
        if (query(table[k].id, &value) != 0)
            continue;
        std::string text = format_value(value, table[k].unit);
        // text is a separate string, so the value can be released before printing.
        clear_value(&value);
        // Name and value go as one piece, so a fold cannot part them.
        if (!text.empty())
            print_string(("  " + std::string(table[k].name) + "=" + text).c_str());
    }
}

const char *model_name(const ModelKnot *model)
{
    // Every model record begins with the model's name.
    return model->model_data ? *static_cast<char *const *>(model->model_data) : nullptr;
}

void print_model(ModelKnot *model)
{
    DeviceDescriptor *kind = model->descriptor;
    print_string(("model " + std::string(model_name(model) ? model_name(model) : "") + " " + kind->name).c_str());
    print_params(kind->modelParamCount, kind->modelParams,
                 [&](int id, ip_pvalue *value) { return device_query_model(model, id, value); });
    flush_string();
}

// Builds a head such as "kind  model:path", leaving out the model name when there is none, then
// adds node numbers in terminal order and the parameters.
void print_instance(InstKnot *instance, DeviceDescriptor *kind)
{
    std::string head = kind->name;
    if (instance->model && model_name(instance->model))
        head += std::string("  ") + model_name(instance->model);
    head += std::string(":") + instance_path(instance);
    print_string(head.c_str());
    for (int k = 0; k < instance->node_count; ++k)
        print_string((" " + std::to_string(instance->nodes[k])).c_str());
    print_params(kind->instanceParamCount, kind->instanceParams, [&](int id, ip_pvalue *value) {
        return device_query(instance, kQueryParamValue, id, 0, nullptr, 0, value);
    });
    flush_string();
}

} // namespace

int print_netlist()
{
    int result = status_printf("\nBegin Netlist\n\n");
    for_each_circuit_model([](ModelKnot *model, int k) {
        // A model without its own descriptor takes the one registered at index k.
        DeviceDescriptor *kind = model->descriptor ? model->descriptor : gDeviceDescriptor[k];
        // A model without data gets no line of its own, but its instances are still listed.
        if (model->model_data)
            print_model(model);
        for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
            print_instance(instance, kind);
    });
    result = status_printf("\nEnd Netlist\n\n");
    return result;
}

// Drops a partly gathered line without printing it.
void devices::reinit_netlist_listing() { gLine = ListingLine{}; }
