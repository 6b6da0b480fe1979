// The netlist functions readraw, readlib and readdata: their string
// arguments are handed to the rawfile reader, which answers with the cached
// tree of the matching plots as a pointer value.
#include <vector>

#include "builtins/builtin_functions.h"
#include "output/rawfile.h"
#include "sym/sym.h"

namespace {

void read_vector_set(const char *name, ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // An argument that is not a string is passed as null: the reader reports
    // it as a mismatched argument.
    std::vector<const char *> texts(static_cast<size_t>(count > 0 ? count : 0));
    for (int k = 0; k < count; ++k)
        texts[k] = sym_is_string(&arguments[k]) ? static_cast<const char *>(arguments[k].value.array) : nullptr;
    VectorSet *tree = nullptr;
    int status = readvs_call(name, count, texts.data(), &tree);
    if (status == kRawReadReport) {
        sym_report_error(rawfile_reader_message());
        return;
    }
    if (status != kRawReadOk || !tree) {
        gsym_status = status == kRawReadNoMemory ? SYM_OUT_OF_MEMORY : SYM_MISMATCHED_ARGUMENT;
        return;
    }
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = tree;
}

void no_derivative(const char *name, ip_pvalue *result)
{
    sym_clear_result(result);
    char text[128];
    sym_report_error(readvs_no_derivative_message(name, text, sizeof text));
}

} // namespace

void do_readraw(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    read_vector_set("readraw", result, arguments, count);
}

void do_readlib(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    read_vector_set("readlib", result, arguments, count);
}

// readdata takes 3 or 4 arguments; the reader reports any other count.
void do_readdata(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    read_vector_set("readdata", result, arguments, count);
}

void deriv_readraw(ip_pvalue *result, ip_pvalue *, int) { no_derivative("readraw", result); }
void deriv_readlib(ip_pvalue *result, ip_pvalue *, int) { no_derivative("readlib", result); }
void deriv_readdata(ip_pvalue *result, ip_pvalue *, int) { no_derivative("readdata", result); }

