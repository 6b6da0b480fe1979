/*
 * Keeps one borrowed pointer to the current service table, initially null.
 */
#include "utils/fdd_services.h"

namespace {
const FddServices *installed = nullptr;
}

void set_fdd_services(const FddServices *services) { installed = services; }
const FddServices *fdd_services() { return installed; }
