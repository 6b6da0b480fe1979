// Parameter values as the netlist reader hands them to the create entries;
// the analysis, output and device tests share them.
#pragma once
#include "sym/sym.h"

inline ip_pvalue real_value(double v)
{
    ip_pvalue p{};
    p.type = SYM_REAL;
    p.value.r = v;
    return p;
}

inline ip_pvalue integer_value(int v)
{
    ip_pvalue p{};
    p.type = SYM_INTEGER;
    p.value.i = v;
    return p;
}

// A quoted string; the value refers to the caller's text.
inline ip_pvalue text_value(const char *text)
{
    ip_pvalue p{};
    p.type = SYM_CHARACTER;
    p.ndims = 1;
    p.value.array = const_cast<char *>(text);
    return p;
}
