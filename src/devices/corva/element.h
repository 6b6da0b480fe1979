// The element scaffold of the older library lives in the kit, since the
// distributed and board elements take it too.
#pragma once
#include "devices/line_element.h"
