// The "ts" word of the dataset function library: the time waveform of a spectrum.
#pragma once
#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_ts_entry)();
