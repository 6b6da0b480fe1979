// The dataset of the change-notice tests: variables xs, ys and zs over
// freq = 1, 2, 3, each with one complex dependent (x, y, z) of magnitude
// 5 k scale (parts 3 k scale and 4 k scale).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../datasetint/local_dataset.h"
#include "gendata/gendata.h"

inline void write_notice_dataset(const std::string &path, double scale)
{
    ZVdataManager *m = new_local_dataset(path);
    ASSERT_NE(m, nullptr);
    for (const char *name : {"x", "y", "z"}) {
        ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
        ZVvarlist_add_variable(ind, "freq", ZV_REAL, 0);
        ZVvarlist_add_variable(dep, name, ZV_COMPLEX, 0);
        int error = 0;
        ZVvar *v = ZVvar_new((std::string(name) + "s").c_str(), m, 0, ind, dep, 1, &error);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(ZVvar_start_change(v->top_node), 1);
        for (int k = 1; k <= 3; ++k) {
            ZVdataElement *f = ZVdataNode_get_indepdata_offset(v->top_node, k - 1);
            f->value.real = k;
            f->assigned = 1;
            ZVdataElement *cell = ZVdataNode_get_depdata_offset(v->top_node, k - 1);
            cell->value.complex_value[0] = 3.0 * k * scale;
            cell->value.complex_value[1] = 4.0 * k * scale;
            cell->assigned = 1;
        }
        ZVvar_end_change(v->top_node);
        EXPECT_EQ(ZVvar_flush(v), 1);
        ZVvar_delete(v);
    }
    EXPECT_EQ(ZVdataManager_commit(m, 1), 1);
    ZVdataManager_delete(m);
}
