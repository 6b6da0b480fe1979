// The "eye" word of the dataset function library: the traces of an eye diagram.
#pragma once
#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_eye_entry)();
