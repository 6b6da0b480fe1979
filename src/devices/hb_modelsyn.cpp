// The response of a linear frequency-domain n-port over the harmonic-balance
// frequencies.
#include "devices/hb_modelsyn.h"

#include <algorithm>
#include <cmath>

#include "admin/admin.h"

namespace devices {

int HBModelSyn(ResponseCallback callback, void *device, int n, int flags, SpectralResponse *table)
{
    CircuitData *data = gCircuit;
    const int count = data ? data->NumFreqs : 0;
    const double *omegas = data ? data->OmegaList : nullptr;
    if (!omegas || count <= 0 || n <= 0)
        return 0;
    // A new plan (or a moved fundamental) gives another list; the same list
    // keeps the table, so a load only compares the frequencies.
    if (table->n == n && table->count == count && std::equal(omegas, omegas + count, table->omegas.begin()))
        return 0;
    table->n = n;
    table->count = count;
    table->omegas.assign(omegas, omegas + count);
    table->values.assign((size_t)n * (size_t)n * (size_t)count, SpectralVector{0.0, 0.0});
    std::vector<std::complex<double>> matrix((size_t)n * (size_t)n);
    const bool reciprocal = (flags & kResponseReciprocal) != 0;
    int status = 0;
    for (int k = 0; k < count && status == 0; ++k) {
        std::fill(matrix.begin(), matrix.end(), std::complex<double>(0.0));
        const double omega = omegas[k];
        status = callback(device, std::fabs(omega) / 6.283185307179586, matrix.data());
        for (int i = 0; i < n && status == 0; ++i)
            for (int j = reciprocal ? i : 0; j < n; ++j) {
                std::complex<double> value = matrix[(size_t)(i * n + j)];
                // At exactly 0 Hz the response is real; an entry reached by
                // conjugation holds the conjugate.
                double im = omega == 0.0 ? 0.0 : omega < 0 ? -value.imag() : value.imag();
                SpectralVector entry{value.real(), im};
                table->values[(size_t)(i * n + j) * (size_t)count + (size_t)k] = entry;
                if (reciprocal && j != i)
                    table->values[(size_t)(j * n + i) * (size_t)count + (size_t)k] = entry;
            }
    }
    if (status != 0) {
        table->n = table->count = 0;
        table->omegas.clear();
        table->values.clear();
    }
    return status;
}

} // namespace devices
