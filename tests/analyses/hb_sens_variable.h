// A circuit variable moved between harmonic-balance solves, with the kinds
// brought up to date as a sweep does.
#pragma once
#include <gtest/gtest.h>

#include "admin/reinit.h"
#include "parser/hierarchy.h"
#include "sym/sym.h"

inline void set_circuit_variable(const ceh_id &id, double value)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    ASSERT_NE(ceh_alter(&id, &v), 0);
    if (gCircuit->ReinitPending)
        ReinitializeDevices(0x8564);
}
