/*
 * Holds the installed table-spline entry set; it stays null until one is set.
 */
#include "output/table_spline.h"

namespace {
constinit const TableSplineEntries *installed = nullptr;
} // namespace

void set_table_spline_entries(const TableSplineEntries *entries) { installed = entries; }
const TableSplineEntries *table_spline_entries() { return installed; }
