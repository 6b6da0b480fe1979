// read_data: a data file read into the run's one in-memory data manager; the
// result points at the first variable of the chain the file gave, which
// device kinds take as a data-file reference (amplifier gain compression).
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/data_access.h"
#include "builtins/distributions.h"
#include "datasetint/dataset_expressions.h"
#include "datasetint/remote_store.h"
#include "gendata/gendata.h"
#include "dio/dio.h"
#include "output/output.h"
#include "output/rawfile.h"
#include "qcl/memory.h"
#include "utils/utils.h"

namespace {

struct FileType {
    const char *keyword;
    int kind, subtype;
};

const FileType kFileTypes[] = {
    {"kiri", DIO_FILE_KIRI, 0}, {"optline", DIO_FILE_SPARAM, 0}, {"s2ptabf", DIO_FILE_TABF, 4},
    {"dscr", DIO_FILE_TABF, 1}, {"model", DIO_FILE_TABF, 2},     {"p2d", DIO_FILE_TABF, 6},
    {"imt", DIO_FILE_TABF, 10}, {"s2d", DIO_FILE_TABF, 7},       {"t2d", DIO_FILE_TABF, 18},
    {"gcomp", DIO_FILE_TABF, 20}, {"pdf", DIO_FILE_TABF, 3},     {"cod", DIO_FILE_TABF, 8},
    {"fir", DIO_FILE_TABF, 9},  {"las", DIO_FILE_TABF, 11},      {"spe", DIO_FILE_TABF, 12},
    {"spw", DIO_FILE_TABF, 13}, {"tim", DIO_FILE_TABF, 16},      {"wdf", DIO_FILE_TABF, 19},
    {"gtabf", DIO_FILE_TABF, 22}, {"raw", DIO_FILE_RAW, 0},
};

const FileType *file_type(const char *keyword)
{
    for (const FileType &t : kFileTypes)
        if (strcasecmp(t.keyword, keyword) == 0)
            return &t;
    return nullptr;
}

bool is_text(const ip_pvalue *v) { return v->type == SYM_CHARACTER && v->ndims == 1 && string_of(v); }

// A bare name lies in the circuit's data folder: "<dir>/data/<name>", or
// "<dir>/<name>" when the directory itself ends in "data".
std::string absolute_file_name(const char *name)
{
    if (std::strchr(name, '/') || std::strchr(name, '\\'))
        return name;
    std::string directory = gCircuit && gCircuit->ProjectDirectory ? gCircuit->ProjectDirectory : ".";
    const bool data = directory.size() >= 4 && directory.compare(directory.size() - 4, 4, "data") == 0;
    return directory + (data ? "/" : "/data/") + name;
}

void print_read_error(const char *name, const char *what, int error)
{
    std::string text = format_text("    %s `%s' read error", what, name);
    if (const char *meaning = dio_errnum_to_strg(error); meaning && *meaning)
        text += std::string(":\n    ") + meaning;
    int line = 0;
    if (const char *line_text = dio_get_error_line(&line); line_text && *line_text && line > 0)
        text += format_text("\n    line %d: %s", line, line_text);
    report_error("%s", text.c_str());
}

// The dependent names a call lists after its third argument; false (status
// 15) when one is not a text.
bool dependent_names(ip_pvalue *result, ip_pvalue *args, int count, std::vector<char *> *names)
{
    for (int i = 3; i < count; ++i) {
        if (!is_text(&args[i]))
            return fail(result, 15);
        names->push_back(const_cast<char *>(string_of(&args[i])));
    }
    return true;
}

// Reads a file or library stream of the keyword's kind into the file data
// manager; the result points at the first variable, or the read error is
// reported naming `name' as a `what'.
void read_chain(ip_pvalue *result, dio_context *ctx, dio_file_desc *file, const FileType *type,
                std::vector<char *> &dependents, const char *name, const char *what)
{
    dio_sparam_options sparam;
    dio_tabf_options tabf;
    dio_kiri_options kiri;
    dio_default_sparam_options(&sparam);
    dio_default_tabf_options(&tabf, type->subtype);
    dio_default_kiri_options(&kiri);
    char mode[] = "rb";
    file->open_mode = mode;
    file->kind = type->kind;
    file->options = type->kind == DIO_FILE_SPARAM ? static_cast<void *>(&sparam)
                    : type->kind == DIO_FILE_TABF ? static_cast<void *>(&tabf)
                    : type->kind == DIO_FILE_KIRI ? static_cast<void *>(&kiri)
                                                  : nullptr;
    file->selected_count = (int)dependents.size();
    file->selected_names = dependents.empty() ? nullptr : dependents.data();
    ZVvar *chain = nullptr;
    ZVdataManager *manager = file_data_manager();
    const int error = manager ? dio_read_data(ctx, &chain, manager) : DIO_ERR_MEMORY;
    if (error != 0 || !chain) {
        print_read_error(name, what, error);
        return;
    }
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = chain;
}

// The file type a keyword names; an unknown one is reported, since a silent
// failure would leave the netlist with an undefined value and no hint why.
// A misspelt keyword leaves the result undefined, as it always has; the
// warning comes once per call site so that a sweep over the expression does
// not repeat it at every point.
bool first_warning_here()
{
    static std::vector<SymCallId> warned;
    SymCallId id = current_sym_id();
    for (const SymCallId &site : warned)
        if (site == id)
            return false;
    try {
        warned.push_back(std::move(id));
    } catch (const std::bad_alloc &) {
    }
    return true;
}

const FileType *keyword_type(const char *function, const ip_pvalue *keyword)
{
    const FileType *type = file_type(string_of(keyword));
    if (!type && first_warning_here())
        report_warning("    function `%s': unknown file type `%s'", function, string_of(keyword));
    return type;
}

// A dataset opened read-only from the local store, read once per name for
// the process: a second read of a name gives the variables of the first (or
// nothing, without a message, when the first could not open it).
struct DatasetRead {
    std::string name;
    ZVdataManager *manager;
    ZVvar *first;
};
std::vector<DatasetRead> datasets;

// The refusal of a dataset that cannot be opened: one whose file ends before
// the blocks its header counts is named as damaged, with both lengths.
void report_inaccessible(const char *name, const std::string &path)
{
    long long length = 0, whole = 0;
    if (ZVvmFile_cut_short(path.c_str(), &length, &whole))
        report_error("Dataset %s is damaged: its file %s holds %lld bytes, fewer than the %lld of the blocks its "
                     "header counts (the file was cut short), so it is not read\n",
                     name, path.c_str(), length, whole);
    else
        report_error("Dataset %s is not accessible\n", name);
}

void read_dataset(ip_pvalue *result, const char *name)
{
    for (const DatasetRead &read : datasets)
        if (read.name == name) {
            result->type = SYM_POINTER;
            result->ndims = 0;
            result->value.p = read.first;
            return;
        }
    datasets.push_back({name, nullptr, nullptr});
    const std::string path = dataset_file_path(name);
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 8192;
    params.read_only = 1;
    ZVdataManager *manager = access(path.c_str(), R_OK) == 0 ? ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params)
                                                             : nullptr;
    if (!manager) {
        report_inaccessible(name, path);
        return;
    }
    datasets.back().manager = ZVdataManager_assign_debug(manager);
    std::vector<char> path_text(path.begin(), path.end());
    path_text.push_back('\0');
    char mode[] = "rb";
    dio_file_desc file{};
    file.path = path_text.data();
    file.open_mode = mode;
    file.kind = DIO_FILE_DATASET;
    dio_context ctx{};
    ctx.access_mode = DIO_ACCESS_FILE;
    ctx.file = &file;
    ctx.line_size = 1024;
    ctx.matrix_order = 1;
    ZVvar *chain = nullptr;
    const int error = dio_read_data(&ctx, &chain, manager);
    if (error != 0 || !chain) {
        print_read_error(name, "Dataset", error);
        return;
    }
    datasets.back().first = chain;
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = chain;
}

} // namespace

// Variables read from files stay for the life of the process, so a file
// named twice is read once.
ZVdataManager *file_data_manager()
{
    static ZVdataManager *manager = nullptr;
    if (!manager)
        manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    return manager;
}

void do_read_data(ip_pvalue *result, ip_pvalue *args, int count)
{
    sym_clear_result(result);
    if (count < 2 || !is_text(&args[0]) || !is_text(&args[1])) {
        fail(result, 15);
        return;
    }
    const char *storage = string_of(&args[0]), *location = string_of(&args[1]);
    if (strcasecmp(storage, "dataset") == 0) {
        read_dataset(result, location);
        return;
    }
    if (strcasecmp(storage, "file") != 0) {
        if (first_warning_here())
            report_warning("\nUnknown data storage type\n");
        return;
    }
    if (count < 3 || !is_text(&args[2])) {
        fail(result, 15);
        return;
    }
    std::vector<char *> dependents;
    if (!dependent_names(result, args, count, &dependents))
        return;
    const FileType *type = keyword_type("read_data", &args[2]);
    if (!type)
        return;
    std::string path = absolute_file_name(location);
    std::vector<char> path_text(path.begin(), path.end());
    path_text.push_back('\0');
    dio_file_desc file{};
    file.path = path_text.data();
    dio_context ctx{};
    ctx.access_mode = DIO_ACCESS_FILE;
    ctx.file = &file;
    ctx.line_size = 1024;
    ctx.matrix_order = 1;
    read_chain(result, &ctx, &file, type, dependents, location, "File");
}

// An item of a model library, read through the stream of the library layer
// under the name "<library>_<item>".
void do_read_lib(ip_pvalue *result, ip_pvalue *args, int count)
{
    sym_clear_result(result);
    if (count < 3 || !is_text(&args[0]) || !is_text(&args[1]) || !is_text(&args[2])) {
        fail(result, 15);
        return;
    }
    const char *library = string_of(&args[0]), *item = string_of(&args[1]);
    std::vector<char *> dependents;
    if (!dependent_names(result, args, count, &dependents))
        return;
    const FileType *type = keyword_type("read_lib", &args[2]);
    if (!type)
        return;
    RawLibraryItemReader reader = rawfile_library_reader();
    char *contents = nullptr;
    long length = 0;
    char message[1024] = "";
    if (reader(library, item, &contents, &length, message, sizeof message) != 0) {
        report_error("%s", message);
        return;
    }
    std::string name = std::string(library) + "_" + item;
    std::vector<char> name_text(name.begin(), name.end());
    name_text.push_back('\0');
    dio_file_desc file{};
    dio_context ctx{};
    dio_memory_stream stream{};
    dio_memory_context(&ctx, &file, &stream, contents, length);
    file.path = name_text.data();
    read_chain(result, &ctx, &file, type, dependents, library, "Library");
    MMfree(contents);
}

// dsexpr(expression, dataset path): the dataset expression service
// evaluates the expression over the dataset, and the result is a new dataset
// variable "dsexpr_data_cache_<n>" in the run's data manager (n counts the
// successful evaluations of the process). Working with the design
// environment's servers the dataset server evaluates it; otherwise the
// service inside this process does, over the dataset file.
namespace {

long dsexpr_evaluations = 0;

struct DsexprCall {
    DataServer *server = nullptr;
    bool remote = false;
    ZVdataManager *opened = nullptr;
    int context = -1;
    __dexpr_expression *expression = nullptr;
    ~DsexprCall()
    {
        if (expression)
            dexpr_delete_expression(expression);
        if (context >= 0)
            dexpr_delete_context(context);
        if (opened)
            ZVdataManager_delete(opened);
        if (remote && server)
            DataServer_delete(server);
    }
};

// The path's directory and dataset name: environment variables expanded,
// split at the last '/' (or '\\'); no directory, "." or "./" is the output's
// dataset directory.
bool dsexpr_split_path(const char *path, std::string *directory, std::string *name)
{
    std::vector<char> expanded(std::strlen(path) + 65536);
    if (!ExpandEnvVariables(expanded.data(), expanded.size(), path))
        return false;
    const std::string full = expanded.data();
    const size_t cut = full.find_last_of(full.find('/') != std::string::npos ? "/" : "\\");
    *name = cut == std::string::npos ? full : full.substr(cut + 1);
    *directory = cut == std::string::npos ? "" : full.substr(0, cut + 1);
    if (directory->empty() || *directory == "./" || *directory == ".\\")
        *directory = get_dataset_directory();
    else if (directory->size() > 1)
        directory->pop_back();
    return !name->empty();
}

} // namespace

void do_dsexpr(ip_pvalue *result, ip_pvalue *args, int count)
{
    sym_clear_result(result);
    if (count != 2 || !is_text(&args[0]) || !is_text(&args[1])) {
        fail(result, 15);
        return;
    }
    const char *text = string_of(&args[0]);
    std::string directory, name;
    DsexprCall call;
    bool accessible = dsexpr_split_path(string_of(&args[1]), &directory, &name);
    if (accessible && ORRX_mode == 2) {
        call.remote = true;
        call.server = DataServer_new();
        call.opened = call.server ? dataset_open(call.server, directory.c_str(), name.c_str(), 1, 8192, 512) : nullptr;
        accessible = call.opened != nullptr;
    }
    std::string local_path;
    if (accessible && !call.remote) {
        call.server = dexpr_local_server();
        local_path = dataset_server_path(directory.c_str(), name.c_str());
        long long length = 0, whole = 0;
        accessible = access(local_path.c_str(), R_OK) == 0 && !ZVvmFile_cut_short(local_path.c_str(), &length, &whole);
    }
    if (!accessible) {
        fail(result, 35);
        report_inaccessible(name.empty() ? string_of(&args[1]) : name.c_str(), local_path);
        return;
    }
    call.context = dexpr_create_context(call.server, directory.c_str(), name.c_str());
    // The service in this process takes the engine's evaluate call.
    const char *quoted = call.remote ? text : ZV_quote_argument(text);
    const std::string request = call.remote ? text : std::string("axx=evaluate(") + (quoted ? quoted : "\"\"") + ")";
    if (call.context >= 0)
        call.expression = dexpr_create_expression(call.context, request.c_str());
    if (!call.expression) {
        report_error("    error in function `%s':  dataset expression failed to evaluate\n        %s", "dsexpr", text);
        return;
    }
    const std::string cache_name = "dsexpr_data_cache_" + std::to_string(dsexpr_evaluations + 1);
    ZVdataManager *manager = file_data_manager();
    ZVvar *variable = dexpr_evaluate_expression(call.expression) == 1 && manager
                          ? dexpr_read_data_into_ZVvar(call.expression, cache_name.c_str(), manager)
                          : nullptr;
    if (!variable) {
        report_error("    error in function `%s': dataset expression failed to evaluate\n        %s", "dsexpr", text);
        return;
    }
    ++dsexpr_evaluations;
    variable->status = kZVvarTag; // the mark the data-access functions take a dataset variable by
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = variable;
}

void deriv_dsexpr(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    report_error("    derivative of function `%s' is not supported", "dsexpr");
}

void deriv_dstoarray(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    report_error("    derivative of function `%s' is not supported", "dstoarray");
}
