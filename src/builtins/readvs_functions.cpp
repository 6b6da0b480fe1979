// The netlist functions readraw, readlib and readdata: their string
// arguments are handed to the rawfile reader, which answers with the cached
// tree of the matching plots as a pointer value.
#include <vector>

#include "builtins/builtins.h"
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

void do_readvs(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    read_vector_set("readraw", result, arguments, count);
}

void do_readvs_lib(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    read_vector_set("readlib", result, arguments, count);
}

void do_readvs_data(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    read_vector_set("readdata", result, arguments, count);
}

void no_derivative(const char *name, ip_pvalue *result)
{
    sym_clear_result(result);
    char text[128];
    sym_report_error(readvs_no_derivative_message(name, text, sizeof text));
}

void no_deriv_for_readraw(ip_pvalue *result, ip_pvalue *, int) { no_derivative("readraw", result); }
void no_deriv_for_readlib(ip_pvalue *result, ip_pvalue *, int) { no_derivative("readlib", result); }
void no_deriv_for_readdata(ip_pvalue *result, ip_pvalue *, int) { no_derivative("readdata", result); }

template <typename F>
const void *native(F f)
{
    return reinterpret_cast<const void *>(static_cast<sym_native_function>(f));
}

constexpr int kNative = SYM_NATIVE;

BuiltInDesc readraw_desc = {"readraw", 3, nullptr, native(do_readvs), kNative, native(no_deriv_for_readraw),
                            kNative, "rawfile reading routine", 0, nullptr, nullptr};
BuiltInDesc readlib_desc = {"readlib", 4, nullptr, native(do_readvs_lib), kNative, native(no_deriv_for_readlib),
                            kNative, "rawfile-from-library reading routine", 0, nullptr, nullptr};
// readdata takes 3 or 4 arguments; the reader reports any other count.
BuiltInDesc readdata_desc = {"readdata", -1, nullptr, native(do_readvs_data), kNative,
                             native(no_deriv_for_readdata), kNative, "library or rawfile reading routine", 0,
                             nullptr, nullptr};

BuiltInDesc *const built_in_descs[] = {&readraw_desc, &readlib_desc, &readdata_desc};

} // namespace

const char *define_built_ins()
{
    for (BuiltInDesc *descriptor : built_in_descs)
        if (sym_define_built_in(descriptor) != 0)
            return sym_message();
    return nullptr;
}
