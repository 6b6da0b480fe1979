// The tone records and the source record live in the kit, whose source and
// spectral entries read them.
#pragma once
#include "devices/source_tones.h"
