// The words write, read_data, dump and print_voc. They take their arguments
// from the parameter stack and check the types themselves. Their diagnostic
// prints go to the interpreter's error stream, since in server mode the
// standard output carries the server's packets. No failure ends the process:
// a file that cannot be read, an unknown kind or a failed write is reported
// naming the file, and the word gives no result.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dio/dio.h"
#include "genfun/data_files.h"
#include "genfun/functions.h"
#include "genfun/value_internal.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/library.h"

Value *afnlib_file_value(int which);

namespace {
// The interpreter's error stream (the process's stderr unless redirected).
FILE *diagnostic_stream()
{
    FILE *stream = afnlib_file_stream(afnlib_file_value(2));
    return stream ? stream : stderr;
}

// A failed print is reported: the diagnostics are the whole answer of dump
// and print_voc.
void check_printed(const char *word, FILE *stream)
{
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        std::clearerr(stream);
        operation_error(word, "the diagnostic output could not be written");
    }
}

// Argument i as a text, or an "invalid type" report; false also when it
// cannot be fetched (the interpreter reports that).
bool text_argument(int i, std::string &text)
{
    if (arun_peek_parm(i) != AvalString) {
        arun_parm_error(304, i, "invalid type");
        return false;
    }
    TYPE_DEFINITION *type = nullptr;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(i, &type, &value))
        return false;
    const char *t = aval_string_text(value);
    text = t ? t : "";
    aval_free_value(value);
    return true;
}

bool two_arguments()
{
    int count = arun_num_parm();
    if (count != 2) {
        arun_parm_error(307, count, "parameter count mismatch");
        return false;
    }
    return true;
}

void report_read_error(const char *word, const std::string &path, int error)
{
    operation_error(word, dio_error_message(path.c_str(), error).c_str());
}

// Reads a data file of a data-file kind into a manager with the reader
// options of that kind; the chain, or null after a report naming the file.
ZVvar *read_file(const char *word, const std::string &path, int kind, ZVdataManager *manager)
{
    dio_sparam_options sparam;
    dio_kiri_options kiri;
    dio_default_sparam_options(&sparam);
    dio_default_kiri_options(&kiri);
    std::string path_text = path;
    char mode[] = "r";
    dio_file_desc file{};
    file.path = path_text.data();
    file.open_mode = mode;
    file.kind = kind;
    file.options = kind == DIO_FILE_SPARAM ? static_cast<void *>(&sparam)
                   : kind == DIO_FILE_KIRI ? static_cast<void *>(&kiri)
                                           : nullptr;
    dio_context ctx{};
    ctx.access_mode = DIO_ACCESS_FILE;
    ctx.file = &file;
    ctx.line_size = 1024;
    ctx.matrix_order = 1;
    ZVvar *chain = nullptr;
    int error = manager ? dio_read_data(&ctx, &chain, manager) : DIO_ERR_MEMORY;
    if (error == 0 && !chain)
        error = DIO_ERR_TOO_FEW;
    if (error != 0) {
        dio_free_chain(chain);
        report_read_error(word, path, error);
        return nullptr;
    }
    return chain;
}

// write(data file, dataset file): the variables of a KIRI file stored in a
// dataset file (made when it does not exist); 1, or null after a report.
VALUE_HEADER *write_entry()
{
    std::string data_file, dataset;
    if (!two_arguments() || !text_argument(0, data_file) || !text_argument(1, dataset))
        return nullptr;
    ZVvmLocalParams params{};
    params.path = dataset.c_str();
    params.block_size = 1024;
    params.create = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    if (!manager) {
        operation_error("write", ("cannot open the dataset file `" + dataset + "'").c_str());
        return nullptr;
    }
    ZVvar *chain = read_file("write", data_file, DIO_FILE_KIRI, manager);
    FILE *stream = diagnostic_stream();
    for (ZVvar *v = chain; v; v = v->next)
        ZVvar_dump_variable(v, stream);
    dio_free_chain(chain);
    bool stored = chain && ZVdataManager_commit(manager, 1);
    ZVdataManager_delete(manager);
    if (!chain)
        return nullptr;
    if (!stored) {
        operation_error("write", ("the dataset file `" + dataset + "' could not be written").c_str());
        return nullptr;
    }
    return aval_create_raw_integer(1);
}

// A copy of a dataset file's variable in the expressions' data manager under
// its own name, so that equations can name it; a name already taken there
// gets the first free "<name>_<n>" and a warning saying so.
ZVvar *copy_under_free_name(ZVvar *variable)
{
    ZVdataManager *dm = aexpr_dm();
    for (int n = 1; n < 1000; ++n) {
        std::string name = variable->name;
        if (n > 1)
            name += "_" + std::to_string(n);
        if (ZVdataManager_var_exists(dm, name.c_str(), 0, nullptr) >= 0)
            continue;
        ZVvar *copy = ZVvar_deep_copy(dm, variable, name.c_str());
        if (copy && n > 1)
            operation_warning("read_data", ("the variable `" + std::string(variable->name) +
                                            "' is already read; this copy is `" + name + "'")
                                               .c_str());
        return copy;
    }
    return nullptr;
}

// Every variable of a dataset file copied and made a word of the context in
// use; the sum of the registrations, or -1 after a report.
int read_dataset_file(const std::string &path, int context)
{
    if (access(path.c_str(), R_OK) != 0) {
        operation_error("read_data", ("cannot read the dataset file `" + path + "'").c_str());
        return -1;
    }
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 8192;
    params.read_only = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    int count = 0;
    char **names = nullptr;
    if (!manager || !ZVdataManager_list_vars(manager, &count, &names) || count < 1) {
        if (names)
            ZV_free_character_array(names, count);
        ZVdataManager_delete(manager);
        operation_error("read_data", ("the dataset file `" + path + "' holds no variables").c_str());
        return -1;
    }
    FILE *stream = diagnostic_stream();
    int sum = 0;
    for (int i = 0; i < count; ++i) {
        int error = 0;
        ZVvar *variable = ZVvar_new(names[i], manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
        ZVvar *copy = variable ? copy_under_free_name(variable) : nullptr;
        if (!copy) {
            operation_error("read_data", ("the variable `" + std::string(names[i]) + "' of `" + path +
                                          "' could not be read")
                                             .c_str());
        } else {
            sum += register_zvvar_with_ksl_express(copy, context);
            ZVvar_dump_variable(variable, stream);
            ZVvar_delete(copy);
        }
        if (variable)
            ZVvar_delete(variable);
    }
    ZV_free_character_array(names, count);
    ZVdataManager_delete(manager);
    check_printed("read_data", stream);
    return sum;
}

// read_data(file, kind): kind 0 a dataset by name, 1 an S-parameter file, 2
// a TABF file (not read: 0), 3 a KIRI file, 4 a rawfile, 5 every variable of
// a dataset file. The variables become words of the expression context in
// use; the result is the sum of their registrations.
VALUE_HEADER *read_data_entry()
{
    if (!two_arguments())
        return nullptr;
    std::string path;
    bool named = text_argument(0, path);
    int32_t kind = -1;
    bool kinded = false;
    if (arun_peek_parm(1) != AvalInteger)
        arun_parm_error(304, 1, "invalid type");
    else
        kinded = arun_get_int_parm(1, &kind);
    if (!named || !kinded)
        return nullptr;
    const int context = aexpr_context_in_use();
    if (kind == 5) {
        int sum = read_dataset_file(path, context);
        return sum < 0 ? nullptr : aval_create_raw_integer(sum);
    }
    if (kind == DIO_FILE_TABF)
        return aval_create_raw_integer(0);
    if (kind < 0 || kind > 5) {
        operation_error("read_data",
                        ("unknown data-file kind " + std::to_string(kind) + " for `" + path + "'").c_str());
        return nullptr;
    }
    ZVvar *chain = read_file("read_data", path, kind, aexpr_dm());
    if (!chain)
        return nullptr;
    int sum = 0;
    for (ZVvar *v = chain; v; v = v->next)
        sum += register_zvvar_with_ksl_express(v, context);
    dio_free_chain(chain);
    return aval_create_raw_integer(sum);
}

// dump(value): the data key and the variable of a dataset value; any other
// argument prints nothing.
VALUE_HEADER *dump_entry()
{
    if (arun_num_parm() < 1 || arun_peek_parm(0) != Avalzvvar)
        return nullptr;
    TYPE_DEFINITION *type = nullptr;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(0, &type, &value))
        return nullptr;
    _KSLzvvar *v = genfun_record_of(value);
    if (!kslzvvar_invalid(v)) {
        FILE *stream = diagnostic_stream();
        const _DataKey *key = v->key;
        const int indices = key ? key->leaf_index_count : 0;
        std::fprintf(stream, "\n\n***** KSLZVvar info *****\n\n");
        std::fprintf(stream, "* Dimension = %d\n", indices);
        if (indices == 2)
            std::fprintf(stream, "* Size = %dx%d\n", key->last_index[0] + 1, key->last_index[1] + 1);
        else if (indices == 1)
            std::fprintf(stream, "* Size = %d\n", key->last_index[0] + 1);
        else
            std::fprintf(stream, "* Size = NULL\n");
        std::fprintf(stream, "* Offset = %d\n", key ? key->index : 0);
        if (key && key->kind == kKeyDependent)
            std::fprintf(stream, "* Data Cat = dependent\n");
        else if (key && key->kind == kKeyIndependent)
            std::fprintf(stream, "* Data Cat = independent\n");
        ZVvar_dump_variable(v->var, stream);
        check_printed("dump", stream);
    }
    aval_free_value(value);
    return nullptr;
}

// print_voc(name): the words of a vocabulary, in the order of its list; an
// unknown name or another argument type prints nothing.
VALUE_HEADER *print_voc_entry()
{
    if (arun_num_parm() < 1 || arun_peek_parm(0) != AvalString)
        return nullptr;
    std::string name;
    TYPE_DEFINITION *type = nullptr;
    VALUE_HEADER *value = nullptr;
    if (!arun_get_parm(0, &type, &value))
        return nullptr;
    if (const char *t = aval_string_text(value))
        name = t;
    aval_free_value(value);
    Value *voc = avoc_find(name.c_str());
    if (!voc)
        return nullptr;
    FILE *stream = diagnostic_stream();
    std::fprintf(stream, "\n************************************\nVocabulary Name : %s\n\tWords in this Vocabulary:",
                 avoc_vocabulary_name(voc));
    const int count = avoc_word_count(voc);
    for (int i = 0; i < count; ++i)
        if (const char *word = avoc_word_name(avoc_word_at(voc, i)))
            std::fprintf(stream, "\n\t\t%s", word);
    std::fprintf(stream, "\n************************************\n");
    aval_free_value(voc);
    check_printed("print_voc", stream);
    return nullptr;
}
} // namespace

VALUE_HEADER *(*const genfun_data_file_entries[4])() = {write_entry, read_data_entry, dump_entry, print_voc_entry};
