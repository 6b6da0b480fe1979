// The table of the linear models (USER_MODEL records) of the distributed-
// element family and the older element library, registered as device kinds
// in table order at start-up. A name whose record is not built yet stands
// in the table with a null record and answers every use with the registry's
// "not available in this build".
#pragma once
#include <span>

struct USER_MODEL;

namespace distributed {

struct LinearModelEntry {
    const char *name;
    USER_MODEL *record; // null: not built yet
};

// The whole table, in registration order.
std::span<const LinearModelEntry> linear_model_table();

// True for a record of the table (by identity), once the first install has
// built the set of records; false before it and for any other record.
bool is_table_record(const USER_MODEL *model);

} // namespace distributed
