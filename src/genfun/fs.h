// The "fs" word of the dataset function library: the spectrum of time data.
#pragma once
#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_fs_entry)();
