// The spline evaluation of a measured table kept ready between evaluations,
// for the table-driven device kinds: the tree the rawfile reader returned,
// walked as interp1 and interp2 walk it, with a cursor on each set of
// independent values and the last points' intervals and leaf values kept.
// The interpolation functions of netlist expressions provide the entries
// (they sit above the devices) and install them with the built-in functions;
// until then no table is prepared and a kind evaluates through the netlist
// functions.
#pragma once

struct ip_pvalue;
struct TableSpline;

typedef void (*TableSplineFunction)(ip_pvalue *result, ip_pvalue *arguments, int count);

struct TableSplineEntries {
    // A real table prepared for `values` independent values (1 or 2), or
    // null where the netlist function must evaluate it (no table, a table
    // without usable data, a complex one). Reports nothing.
    TableSpline *(*prepare)(const ip_pvalue *table, int values);
    // The table's values at x[0 .. values) into out[0 .. count) (missing
    // positions read 0), bit for bit what the netlist function returns, with
    // its messages, status and extrapolation indicator; false where it fails.
    bool (*values_at)(TableSpline *spline, const double *x, double *out, int count);
    // A device's point and its backward steps: values_at at x, at (x[0] -
    // h[0], x[1]) and, for two values, at (x[0], x[1] - h[1]), into out, out
    // + count and out + 2 count, bit for bit and with the indicator as the
    // calls in that order give them, but for the positions before `from`,
    // which are not computed and read 0; with h null the point alone, into
    // out. False, with nothing evaluated, for a table on which an evaluation
    // could fail: the caller then calls values_at for each point.
    bool (*stepped_values_at)(TableSpline *spline, const double *x, const double *h, int from, double *out,
                              int count);
    void (*release)(TableSpline *spline);
    // The native bodies of interp1 and interp2: a netlist whose functions of
    // those names are others evaluates through them.
    TableSplineFunction interp1, interp2;
};

// Null removes the entries.
void set_table_spline_entries(const TableSplineEntries *entries);
const TableSplineEntries *table_spline_entries();
