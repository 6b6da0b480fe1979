// The sideband list of the small-signal mixer and its position lookups.
#include "analyses/hb/sidebands.h"

#include "admin/circuit_lookups.h"
#include "utils/records.h"

int small_signal_count(int large_count, int use_all)
{
    if (large_count <= 0)
        return 0;
    // Position 0 gives one sideband and every other position two: 4 frequencies give 7.
    return use_all ? 2 * large_count - 1 : large_count;
}

void fill_small_signal_omegas(double *sidebands, int count, const double *large, int large_count, double w_ss)
{
    for (int i = 0; i < count; ++i) {
        int position, sign;
        sideband_origin(i, &position, &sign);
        // A position past the list counts as zero frequency. With large = {0, 10} and w_ss = 1 the
        // sidebands are 1, 9 and 11.
        double w = position < large_count ? large[position] : 0.0;
        sidebands[i] = w + sign * w_ss;
    }
}

bool small_signal_index(int *position, int *conjugate, int p, int sign, int large_count, int small_count)
{
    *conjugate = 0;
    if (p < 0 || p >= large_count)
        return false;
    // DC needs its own case because 2p - 1 would give -1.
    if (p == 0 && sign == -1) {
        *position = 0;
        *conjugate = 1;
    } else if (sign == 1) {
        *position = 2 * p;
    } else if (sign == -1) {
        *position = 2 * p - 1;
    } else {
        return false;
    }
    // The position is already stored when this returns false, so callers must test the result
    // first.
    return *position < small_count;
}

bool GetSmallSignalIndex(int *position, int *conjugate, int p, int sign)
{
    const CircuitData *data = gCircuit;
    if (!data)
        return false;
    return small_signal_index(position, conjugate, p, sign, data->NumLargeSignalFreqs, data->NumSmallSignalFreqs);
}

// Integer division pairs the sides: i = 3 gives position 2 lower, i = 4 position 2 upper.
void sideband_origin(int i, int *large_position, int *sign)
{
    *sign = i % 2 == 0 ? 1 : -1;
    *large_position = (i + 1) / 2;
}
