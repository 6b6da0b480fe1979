// The parameter values an AllParams value gives an instance or a model: the
// assigned cells of a dataset access record, read for the circuit hierarchy.
#include <cstring>

#include "gendata/gendata.h"
#include "output/output.h"
#include "parser/parse_records.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// The dataset-variable access record behind an AllParams value, as the
// data-access functions lay it out: the values are the dependents' cells at
// the access point, in dependent-list order.
struct AccessRecord {
    int tag; // SYM_ZVVAR_MARKER
    ZVvar *variable;
    ZVdataElement *values;
    void *search;
    int references;
};

// The value of one cell as the kinds receive parameter values; null for a
// cell type that names no parameter value (boolean, byte16, nonexistent).
ip_pvalue *cell_value(int type, ZVdataElement *cell)
{
    if (type != ZV_INTEGER && type != ZV_REAL && type != ZV_COMPLEX && type != ZV_STRING)
        return nullptr;
    ip_pvalue *value = sym_alloc_constant();
    if (!value)
        return nullptr;
    switch (type) {
    case ZV_INTEGER:
        value->type = SYM_INTEGER;
        value->value.i = cell->value.integer;
        break;
    case ZV_REAL:
        value->type = SYM_REAL;
        value->value.r = cell->value.real;
        break;
    case ZV_COMPLEX:
        value->type = SYM_COMPLEX;
        value->value.c[0] = cell->value.complex_value[0];
        value->value.c[1] = cell->value.complex_value[1];
        break;
    default: {
        // Strings reach the kinds as character arrays, as written ones do.
        const char *text = ZVstring_load(&cell->value.string);
        int size = static_cast<int>(std::strlen(text ? text : "")) + 1;
        value->type = SYM_CHARACTER;
        if (sym_set_dimensions(value, 1, &size) != 0 || !(value->value.array = MMalloc(static_cast<size_t>(size)))) {
            sym_free_constant(value);
            return nullptr;
        }
        std::memcpy(value->value.array, text ? text : "", static_cast<size_t>(size));
    }
    }
    return value;
}

bool dataset_record_cells(const void *record, bool (*want)(void *context, const char *name),
                          void (*take)(void *context, ip_pvalue *value), void *context)
{
    const auto *access = static_cast<const AccessRecord *>(record);
    ZVvariableList *columns =
        access && access->variable && access->variable->control ? access->variable->control->dependents : nullptr;
    for (int k = 0; columns && access->values && k < columns->count; ++k) {
        ZVvariableDescription *column = columns->descriptions[k];
        ZVdataElement *cell = &access->values[k];
        if (!column || !column->name || !cell->assigned || !want(context, column->name))
            continue;
        if (ip_pvalue *value = cell_value(column->type, cell))
            take(context, value);
        else if (column->type >= ZV_INTEGER && column->type <= ZV_STRING)
            return false;
    }
    return true;
}

} // namespace

void install_dataset_record_cells() { ip_services.dataset_record_cells = dataset_record_cells; }
