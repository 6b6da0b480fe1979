// The information words of the dataset function library.
#pragma once
#include "genfun/genfun.h"

// The entries of "sweep_dim", "sweep_size", "size", "type", "indep",
// "related", "copy" and "delete", in that order.
extern VALUE_HEADER *(*const genfun_information_entries[8])();
// The entries of "what", "regular", "create", "get_attr" and "set_attr", in that order.
extern VALUE_HEADER *(*const genfun_attribute_entries[5])();
// Stores the attribute `name` = `text` on the description a value's key
// names (a name matching without regard to case is replaced); 1 when it
// was stored, 0 for a null value or name.
int kslzvvar_set_attr(const _KSLzvvar *v, const char *name, const char *text);
