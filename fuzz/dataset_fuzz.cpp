// libFuzzer target over the data-file readers and the ".ds" opener. The
// first input byte chooses the reader; the rest is the file. Every read that
// succeeds is also written back, so the writers see what the readers accept.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "dio/dio.h"
#include "gendata/gendata.h"

namespace {

// The directory is made on the first call and kept for the life of the process, so later inputs
// reuse the same file names instead of piling up new ones. When mkdtemp fails, the files go
// straight into /tmp.
std::string scratch_path(const char *suffix)
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/zv_dataset_fuzzXXXXXX";
        const char *made = mkdtemp(pattern);
        dir = made ? made : "/tmp";
    }
    return dir + "/input" + suffix;
}

int walk_leaf(void *, ZVdataNode *leaf, void *)
{
    // The cap of 64 points bounds the work one leaf can cause, whatever point count the input
    // claims.
    for (int p = 0; p < ZVdataNode_point_count(leaf) && p < 64; p++) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, p);
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, p);
        if (!x || !cells)
            continue;
        ZVvariableList *dep = leaf->control->dependents;
        // Text is fetched only for assigned cells of string columns; cells of other types are
        // passed over.
        for (int k = 0; k < dep->count; k++)
            if (dep->descriptions[k]->type == ZV_STRING && cells[k].assigned)
                ZVdata_string_text(leaf->control->manager, &cells[k]);
    }
    return 0;
}

void open_dataset(const uint8_t *data, size_t size)
{
    std::string path = scratch_path(".ds");
    // Mode "wb" truncates, so a short input never keeps the tail of a longer one before it.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ZVvmLocalParams params{};
    // The params hold a bare pointer into path, which stays alive until after the manager is
    // deleted.
    params.path = path.c_str();
    params.block_size = 8192;
    params.read_only = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    if (!manager)
        return;
    int count = 0;
    char **names = nullptr;
    if (ZVdataManager_list_vars(manager, &count, &names)) {
        // At most 8 variables are opened, yet the name array is freed with the full count.
        for (int i = 0; i < count && i < 8; i++) {
            ZVvar *v = ZVvar_new(names[i], manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, nullptr);
            if (!v)
                continue;
            ZVvar_foreach_node(nullptr, v->top_node, nullptr, walk_leaf, nullptr);
            ZVvar_delete(v);
        }
        ZV_free_character_array(names, count);
    }
    ZVdataManager_delete(manager);
}

void read_file(int kind, int subtype, uint8_t option, const uint8_t *data, size_t size)
{
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr));
    if (!manager)
        return;
    dio_sparam_options sparam;
    dio_default_sparam_options(&sparam);
    // The remainder gives a format from 0 to 4, whichever reader runs.
    sparam.data_format = option % 5;
    dio_tabf_options tabf;
    dio_default_tabf_options(&tabf, subtype);
    tabf.data_format = option % 5;
    dio_kiri_options kiri;
    dio_default_kiri_options(&kiri);
    char stem[] = "fuzz";
    dio_file_desc file{};
    file.path = stem;
    file.kind = kind;
    // The options field is untyped, so kind must select the matching struct. Raw files share the
    // tabf options with the tabular kinds.
    file.options = kind == DIO_FILE_SPARAM ? static_cast<void *>(&sparam)
                   : kind == DIO_FILE_KIRI ? static_cast<void *>(&kiri)
                                           : static_cast<void *>(&tabf);
    dio_context ctx;
    dio_memory_stream stream;
    dio_memory_context(&ctx, &file, &stream, reinterpret_cast<const char *>(data), long(size));
    ZVvar *chain = nullptr;
    if (dio_read_data(&ctx, &chain, manager) == 0 && chain) {
        for (ZVvar *v = chain; v; v = v->next)
            ZVvar_foreach_node(nullptr, v->top_node, nullptr, walk_leaf, nullptr);
        std::string out = scratch_path(".out");
        std::string path_copy = out;
        char mode[] = "w";
        // Copying the descriptor keeps the kind and options used for reading, so the chain is
        // written in the same format; only the path and open mode change.
        dio_file_desc target = file;
        target.path = path_copy.data();
        target.open_mode = mode;
        dio_context writer{};
        writer.access_mode = DIO_ACCESS_FILE;
        writer.file = &target;
        dio_write_data(&writer, chain);
    }
    // This runs after a failed read too, and before the manager the variables were read into is
    // deleted.
    dio_free_chain(chain);
    ZVdataManager_delete(manager);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Two bytes are taken as selector and option, so an input of exactly two gives the reader an
    // empty file.
    if (size < 2)
        return 0;
    uint8_t selector = data[0], option = data[1];
    data += 2;
    size -= 2;
    switch (selector % 8) {
    case 0:
        open_dataset(data, size);
        break;
    case 1:
        read_file(DIO_FILE_SPARAM, 0, option, data, size);
        break;
    case 2:
        read_file(DIO_FILE_RAW, 0, option, data, size);
        break;
    case 3: {
        static const int subtypes[] = {4, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 18, 20};
        // The quotient picks the subtype while the remainder picks the format, so the two vary
        // independently: option 37 gives index 7, subtype 9, with format 2.
        read_file(DIO_FILE_TABF, subtypes[(option / 5) % 13], option, data, size);
        break;
    }
    case 4:
        read_file(DIO_FILE_KIRI, 0, option, data, size);
        break;
    case 5:
        read_file(DIO_FILE_TABF, 22, option, data, size);
        break;
    case 6:
        // Parity picks the subtype here, and the same byte still sets the format: option 7 gives
        // subtype 14 with format 2.
        read_file(DIO_FILE_TABF, option % 2 ? 14 : 16, option, data, size);
        break;
    case 7:
        read_file(DIO_FILE_TABF, 19, option, data, size);
        break;
    }
    return 0;
}
