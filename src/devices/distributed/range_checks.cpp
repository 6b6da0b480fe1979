// The one-value range reports of the element kinds, from their range rows:
// each row holds a value of the element (or of its substrate) to a low and
// a high bound and names the report of each.
#include <cmath>

#include "devices/distributed/distributed.h"

namespace distributed {

namespace {

double quantity_value(const Evaluation &e, int quantity)
{
    return quantity >= kSubstrateQuantity
               ? getsubstdata(e.substrate, static_cast<SubstrateValue>(quantity - kSubstrateQuantity))
               : e.values[quantity];
}

bool leaves(const Evaluation &e, double x, const RangeBound &b)
{
    double bound = b.bound;
    if (b.per != kNoQuantity) {
        const double per = quantity_value(e, b.per);
        if (b.ratio)
            x = x / per;
        else
            bound = bound * per;
    }
    switch (b.test) {
    case RangeTest::None:
        return false;
    case RangeTest::Below:
        return below(x, bound);
    case RangeTest::Above:
        return above(x, bound);
    case RangeTest::Less:
        return x < bound;
    case RangeTest::Greater:
        return x > bound;
    case RangeTest::AtMost:
        return x <= bound;
    case RangeTest::AtLeast:
        return x >= bound;
    case RangeTest::Equal:
        return x == bound;
    case RangeTest::NotGreater:
        return !(x > bound);
    case RangeTest::NotAtLeast:
        return !(x >= bound);
    }
    return false;
}

} // namespace

void check_ranges(const Evaluation &e, std::span<const RangeRow> rows)
{
    for (const RangeRow &row : rows) {
        double x = quantity_value(e, row.quantity);
        if (row.magnitude)
            x = std::fabs(x);
        x = x * row.scale;
        if (leaves(e, x, row.low))
            enterwarninfo(row.level, row.low.text);
        if (leaves(e, x, row.high))
            enterwarninfo(row.level, row.high.text);
    }
}

} // namespace distributed
