// A new local dataset database file for a test to fill: a data manager of
// store kind 4 created (or emptied) at the path, held for the caller
// (ZVdataManager_commit, then ZVdataManager_delete).
#pragma once
#include <string>

#include "gendata/gendata.h"

inline ZVdataManager *new_local_dataset(const std::string &path)
{
    ZVvmLocalParams params{};
    params.path = path.c_str();
    params.block_size = 512;
    params.create = 1;
    params.truncate = 1;
    return ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
}
