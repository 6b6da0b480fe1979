// Read and write dispatch: a data file becomes a chain of dataset variables in
// the caller's data manager (a file read before is found there again), and a
// chain becomes a data file written from private copies.
#include <cstring>
#include <string>
#include <strings.h>

#include "dio/dio_internal.h"
#include "qcl/qcl.h"

namespace {

// Path of the most recent read, set by dio_read_data before the access mode is checked, so it also
// names a file whose read failed. It is shared by the whole process and emptied by reinit_dio.
std::string reader_filename;

typedef int (*Reader)(dio_context *, ZVvar **, ZVdataManager *);
typedef int (*Writer)(dio_context *, ZVvar *);

struct FormatEntry {
    int kind;
    int subtype;
    Reader reader;
    Writer writer;
};

// Looked up by find_format on the pair of kind and subtype, and no pair occurs twice, so the order
// of rows does not matter. Kinds other than DIO_FILE_TABF use subtype 0. A null writer marks a
// format that can be read but makes dio_write_data return DIO_ERR_FILE_TYPE: spw_reader serves
// subtypes 13, 14 and 15, but 13 cannot be written.
const FormatEntry formats[] = {
    {DIO_FILE_SPARAM, 0, sparam_reader, sparam_writer},
    {DIO_FILE_TABF, 1, dscr_reader, nullptr},
    {DIO_FILE_TABF, 2, model_reader, nullptr},
    {DIO_FILE_TABF, 3, pdf_reader, nullptr},
    {DIO_FILE_TABF, 4, s2ptabf_reader, s2ptabf_writer},
    {DIO_FILE_TABF, 6, p2d_reader, p2d_writer},
    {DIO_FILE_TABF, 7, s2d_reader, s2d_writer},
    {DIO_FILE_TABF, 8, coder_reader, nullptr},
    {DIO_FILE_TABF, 9, fir_reader, nullptr},
    {DIO_FILE_TABF, 10, imt_reader, nullptr},
    {DIO_FILE_TABF, 11, laser_reader, nullptr},
    {DIO_FILE_TABF, 12, spe_reader, spe_writer},
    {DIO_FILE_TABF, 18, t2d_reader, nullptr},
    {DIO_FILE_TABF, 13, spw_reader, nullptr},
    {DIO_FILE_TABF, 14, spw_reader, spw_writer},
    {DIO_FILE_TABF, 15, spw_reader, spw_writer},
    {DIO_FILE_TABF, 16, tim_reader, tim_writer},
    {DIO_FILE_TABF, 17, tim_reader, tim_writer},
    {DIO_FILE_TABF, 19, wdf_reader, wdf_writer},
    {DIO_FILE_TABF, 20, gcomp_reader, nullptr},
    {DIO_FILE_TABF, 22, gtabf_reader, gtabf_writer},
    {DIO_FILE_KIRI, 0, kiri_file_reader, kiri_file_writer},
    {DIO_FILE_RAW, 0, rawfile_reader, nullptr},
};

// The options pointer is untyped, so the kind has to be checked before the cast. A TABF file
// without options yields 0, which no TABF row of the table has, and find_format then returns null.
int subtype_of(const dio_file_desc *file)
{
    if (file->kind != DIO_FILE_TABF || !file->options)
        return 0;
    return static_cast<const dio_tabf_options *>(file->options)->subtype;
}

const FormatEntry *find_format(const dio_file_desc *file)
{
    int subtype = subtype_of(file);
    for (const FormatEntry &f : formats)
        if (f.kind == file->kind && f.subtype == subtype)
            return &f;
    return nullptr;
}

// Searches the manager for variables under the names a read of this file would have given them,
// for example "ACDATA_amp" for the stem "amp". Null means the file must be parsed; that is also
// the answer for every subtype without a prefix list here, so those are parsed on each read.
ZVvar *find_tree(ZVdataManager *manager, const dio_file_desc *file, const char *stem)
{
    std::vector<const char *> prefixes;
    switch (file->kind) {
    case DIO_FILE_SPARAM:
        prefixes = {"ACDATA", "NDATA"};
        break;
    case DIO_FILE_TABF:
        switch (subtype_of(file)) {
        case 1:
            prefixes = {"DSCR"};
            break;
        case 3:
            prefixes = {"PDF"};
            break;
        case 4:
            prefixes = {"ACDATA", "NDATA"};
            break;
        case 6:
            prefixes = {"ACDATA_SMALL", "ACDATA_FWD_LARGE", "NDATA", "IMT"};
            break;
        case 7:
            prefixes = {"ACDATA", "ACDATA_FWD_LARGE", "NDATA", "GCOMP1", "GCOMP2", "GCOMP3", "GCOMP4",
                        "GCOMP5", "GCOMP6", "GCOMP7", "IMT"};
            break;
        case 22:
            // The empty prefix makes dio_join_name return the stem alone. With name_kind 3 the
            // name itself is then empty, is skipped below, and the file is parsed again.
            prefixes = {""};
            break;
        default:
            return nullptr;
        }
        break;
    default:
        return nullptr;
    }
    // A read limited to selected names is not reused, because a variable found by name could hold
    // a different selection of columns.
    if (file->selected_count > 0 && file->selected_names)
        return nullptr;
    // The chain is handed back from its head, which carries the read's
    // "_data_loc_name": a file whose blocks came in another order than the
    // prefixes would otherwise lose the variables before the one found.
    ZVvar *first_found = nullptr;
    for (const char *prefix : prefixes) {
        std::string name = file->name_kind == 3 ? std::string(prefix) : dio_join_name(prefix, stem);
        ZVvar *found = nullptr;
        if (name.empty() || ZVdataManager_var_exists(manager, name.c_str(), 0, &found) < 0 || !found)
            continue;
        if (ZVattribute_get_variable(&found->attributes, "_data_loc_name"))
            return found;
        if (!first_found)
            first_found = found;
    }
    return first_found;
}

// A missing node is empty, and so is a level 0 node without points. A higher node counts as empty
// as soon as one of its subnodes does, so a single leaf without points makes delete_empty_zvvars
// drop the whole variable.
bool node_is_empty(ZVdataNode *node)
{
    if (!node)
        return true;
    if (node->level == 0)
        return ZVdataNode_point_count(node) == 0;
    for (int i = 0; i < ZVdataNode_point_count(node); i++)
        if (node_is_empty(ZVdataNode_get_subnode(node, i, 0)))
            return true;
    return false;
}

// Unlinks and deletes the empty variables of a freshly read chain. If all of them are empty,
// *chain ends up null and the read still counts as successful.
void delete_empty_zvvars(ZVvar **chain)
{
    if (!*chain)
        return;
    ZVvar *first = *chain;
    // The head carries attributes that find_tree relies on later, so they must move before the
    // head is deleted. In a chain A, B, C with A and B empty, the attributes of A go to C, which
    // becomes the new head.
    if (node_is_empty(first->top_node)) {
        ZVvar *target = first->next;
        while (target && node_is_empty(target->top_node))
            target = target->next;
        if (target)
            copy_attrib(&target->attributes, &first->attributes);
    }
    // link addresses the pointer that leads to the current variable, first the caller's own chain
    // pointer. Removing the head therefore needs no special case, and after a removal link stays
    // put because it already leads to the next variable.
    ZVvar **link = chain;
    while (*link) {
        ZVvar *v = *link;
        if (node_is_empty(v->top_node)) {
            *link = v->next;
            v->next = nullptr;
            ZVvar_delete(v);
        } else {
            link = &v->next;
        }
    }
}

// Opens each variable the manager lists, read-only, and appends it to the chain in list order. The
// path is used just for the message; a dataset without variables is an error, not an empty chain.
int ds_to_zvvars(const char *path, ZVvar **chain, ZVdataManager *manager)
{
    int count = 0;
    char **names = nullptr;
    if (!ZVdataManager_list_vars(manager, &count, &names)) {
        std::fprintf(stderr, "ERROR: Can't extract variable list from file \"%s\"!\n", path);
        return DIO_ERR_VAR_NEW;
    }
    if (count == 0) {
        std::fputs("ERROR: Unable to find any variables to dump!\n", stderr);
        return DIO_ERR_NO_FILE;
    }
    int result = 0;
    for (int i = 0; i < count; i++) {
        ZVvar *v = ZVvar_new(names[i], manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, nullptr);
        if (!v) {
            std::fprintf(stderr, "\nERROR: Unable to open variable \"%s\"\n", names[i]);
            result = DIO_ERR_NOT_FOUND;
            break;
        }
        append_to_chain(chain, v);
    }
    ZV_free_character_array(names, count);
    return result;
}

} // namespace

// If either part is null or empty the other is returned without an underscore: "PDF" and "amp"
// give "PDF_amp", while "PDF" and "" give "PDF".
std::string dio_join_name(const char *prefix, const char *stem)
{
    if (!prefix || !*prefix)
        return stem ? stem : "";
    if (!stem || !*stem)
        return prefix;
    return std::string(prefix) + "_" + stem;
}

// Turns a path into the stem used in variable names. Kind 0 keeps the file name up to its first
// dot, so "/data/amp.v2.s2p" gives "amp"; backslashes count as separators just when the path has
// no slash. Kind 2 turns "a/b.s2p" into "a_b.s2p", kind 3 gives no stem, and other kinds keep the
// path unchanged.
std::string get_suffix_name(const char *path, int name_kind)
{
    std::string p = path ? path : "";
    switch (name_kind) {
    case 0: {
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos)
            slash = p.find_last_of('\\');
        std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
        size_t dot = base.find('.');
        return dot == std::string::npos ? base : base.substr(0, dot);
    }
    case 2:
        for (char &c : p)
            if (c == '/')
                c = '_';
        return p;
    case 3:
        return "";
    default:
        return p;
    }
}

// The pointer leads into reader_filename itself, so a caller that needs the name beyond the next
// read or reinit_dio has to copy it.
const char *get_reader_filename() { return reader_filename.c_str(); }

void dio_free_chain(ZVvar *chain)
{
    while (chain) {
        ZVvar *next = chain->next;
        ZVvar_delete(chain);
        chain = next;
    }
}

int dio_read_data(dio_context *ctx, ZVvar **chain, ZVdataManager *manager)
{
    *chain = nullptr;
    dio_file_desc *file = ctx->file;
    dio_reset_error(file);
    reader_filename = file->path ? file->path : "";
    int result;
    if (file->kind == DIO_FILE_DATASET) {
        result = ds_to_zvvars(file->path, chain, manager);
    } else {
        if (ctx->access_mode != DIO_ACCESS_FILE && ctx->access_mode != DIO_ACCESS_STREAM)
            return DIO_ERR_INTERNAL;
        char *real_path = file->path;
        std::string stem = ctx->access_mode == DIO_ACCESS_STREAM ? std::string(real_path ? real_path : "")
                                                                  : get_suffix_name(real_path, file->name_kind);
        // A match ends the read before the file is opened, so changes made on disk since the first
        // read are not seen while the manager still holds the variables.
        ZVvar *reused = find_tree(manager, file, stem.c_str());
        if (reused) {
            for (ZVvar *v = reused; v; v = v->next)
                ZVdata_var_assign_debug(v);
            *chain = reused;
            return 0;
        }
        char *mode = file->open_mode;
        char read_mode[] = "rb";
        // open_mode is borrowed for the call and put back at once, since read_mode is a local
        // array and the descriptor outlives it.
        file->open_mode = read_mode;
        int opened = io_open(ctx);
        file->open_mode = mode;
        if (opened != 1) {
            std::fprintf(stderr, "open file %s to read failed%s\n", real_path ? real_path : "",
                         opened == DIO_OPEN_NOT_REGULAR ? ": not a regular file" : "");
            return opened == DIO_OPEN_NOT_REGULAR ? DIO_ERR_NOT_REGULAR : DIO_ERR_NO_FILE;
        }
        std::string stem_copy = stem;
        // While the reader runs, file->path holds the stem instead of the path, because readers
        // such as read_table build their variable names from it. It must be restored on success
        // and failure alike, as stem_copy dies at the end of this block.
        file->path = stem_copy.data();
        dio_reset_vdb_counters();
        const FormatEntry *format = find_format(file);
        result = format && format->reader ? format->reader(ctx, chain, manager) : DIO_ERR_FILE_TYPE;
        io_close(ctx);
        file->path = real_path;
        if (result != 0) {
            // A failed read leaves nothing behind that a later read of the
            // same file would take for its data.
            dio_free_chain(*chain);
            *chain = nullptr;
            return result;
        }
        delete_empty_zvvars(chain);
    }
    if (result == 0)
        for (ZVvar *v = *chain; v; v = v->next)
            v->status = 101;
    return result;
}

int dio_write_data(dio_context *ctx, ZVvar *chain)
{
    if (ctx->access_mode != DIO_ACCESS_FILE)
        return DIO_ERR_INTERNAL;
    if (!chain)
        return DIO_ERR_VAR_NEW;
    // The format is checked before io_open, so a format without a writer is refused without
    // opening the output file.
    const FormatEntry *format = find_format(ctx->file);
    if (!format || !format->writer)
        return DIO_ERR_FILE_TYPE;
    if (io_open(ctx) != 1) {
        std::fprintf(stderr, "Error opening file %s to write\n", ctx->file->path);
        return DIO_ERR_WRITE_LINE;
    }
    // The copies live in a memory manager of their own, so whatever the writer changes in them
    // does not reach the caller's chain.
    ZVdataManager *copies = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    ZVvar *copied = nullptr;
    int result = copies ? 0 : DIO_ERR_MEMORY;
    for (ZVvar *v = chain; v && result == 0; v = v->next) {
        ZVvar *copy = ZVvar_deep_copy(copies, v, v->name);
        if (!copy) {
            result = DIO_ERR_MEMORY;
            break;
        }
        append_to_chain(&copied, copy);
    }
    dio_reset_vdb_counters();
    if (result == 0)
        result = format->writer(ctx, copied);
    // Buffered output may fail only when it is flushed at close, so a failed close turns a
    // successful write into an error. An earlier error is kept, being closer to the cause.
    if (io_close(ctx) != 1 && result == 0)
        result = DIO_ERR_WRITE_LINE;
    // The copied variables go before the manager that holds them; after a failed copy this frees
    // the part of the chain built so far.
    dio_free_chain(copied);
    ZVdataManager_delete(copies);
    return result;
}

void dio_default_sparam_options(dio_sparam_options *o)
{
    *o = dio_sparam_options{};
    o->data_format = 3;
    o->frequency_precision = 6;
    o->value_precision = 6;
    o->frequency_unit = 1;
    o->reference_resistance = 50.0;
}

void dio_default_tabf_options(dio_tabf_options *o, int subtype)
{
    *o = dio_tabf_options{};
    o->subtype = subtype;
    o->data_format = 3;
    o->data_format2 = 3;
    o->value_precision = 6;
    o->independent_precision = 6;
    o->frequency_unit = 1;
    o->reference_resistance = 50.0;
    o->spice_numbers = 1;
    // Subtype 22 alone gets case-sensitive matching by default.
    o->case_sensitive = subtype == 22;
}

// Sets these four fields without clearing the struct first, unlike the two functions above.
void dio_default_kiri_options(dio_kiri_options *o)
{
    o->dependent_format = 3;
    o->independent_format = 3;
    o->value_precision = 6;
    o->independent_precision = 6;
}

void reinit_dio()
{
    reader_filename.clear();
    dio_reset_vdb_counters();
}
