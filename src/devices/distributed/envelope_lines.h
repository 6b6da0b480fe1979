// The envelope line records live in the kit, since the n-ports and the
// linear user models run their lines through them too.
#pragma once
#include "devices/envelope_lines.h"
