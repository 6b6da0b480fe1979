// The line calculator's result slots live in the kit, since the user-model
// framework's messages read the suppress flag too.
#pragma once
#include "devices/line_calculator.h"
