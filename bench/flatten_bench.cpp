// Flattening a long resistor ladder whose values read one netlist variable,
// and altering that variable: how the time grows with the number of devices
// (every device has a directory of the hierarchy and is a dependant).
#include <chrono>
#include <cstdio>
#include <string>

#include "admin/admin.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string ladder(int count)
{
    std::string text = "V_Source:v1 n0 0 Vdc=1\nrval = 10\n";
    for (int i = 0; i < count; ++i)
        text += "R:r" + std::to_string(i) + " n" + std::to_string(i) + " n" + std::to_string(i + 1) + " R=rval\n";
    text += "R:rend n" + std::to_string(count) + " 0 R=1\nDC:dc1\n";
    return text;
}

void run(int count)
{
    CleanUpParser();
    global_input = sewer_open(1, "", nullptr, 0);
    InitializeParser();
    InitializeNewCircuit();
    ParseInit();
    std::string text = ladder(count);
    auto start = std::chrono::steady_clock::now();
    int status = ip_parse_text(text.c_str());
    double parse = seconds_since(start);
    start = std::chrono::steady_clock::now();
    if (status == 0)
        status = FlattenInput(0);
    double flatten = seconds_since(start);
    char name[] = "rval";
    ceh_id id;
    ceh_name_to_id(nullptr, name, &id);
    ip_pvalue value{};
    value.type = SYM_REAL;
    value.value.r = 20;
    start = std::chrono::steady_clock::now();
    int altered = ceh_alter(&id, &value);
    double alter = seconds_since(start);
    std::printf("%7d devices: parse %8.3f s, flatten %8.3f s, alter %8.3f s (status %d, alter %d)\n", count, parse,
                flatten, alter, status, altered);
    clean_up_circuit(new_circuit);
    qcl_free(new_circuit);
    new_circuit = nullptr;
}

} // namespace

int main()
{
    gCaseSensitive = 0;
    initialize_device_descriptors();
    for (int count : {1000, 2000, 4000, 8000})
        run(count);
    CleanUpParser();
    return 0;
}
