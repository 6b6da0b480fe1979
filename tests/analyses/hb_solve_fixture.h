// A one-tone circuit with the pooled update spectra a Newton solve steps
// with, given back before the fixture destroys the pool.
#pragma once
#include <vector>

#include "../sparse/one_tone_fixture.h"
#include "../sparse/returned_at_end.h"

struct SpectralSolve : OneTone {
    std::vector<SpectralVector *> update;
    void Pool(int unknowns)
    {
        update.assign(unknowns + 1, nullptr);
        for (int i = 1; i <= unknowns; ++i)
            ASSERT_EQ(GetSpectralVector(&update[i], data->ArrayManager), 0);
    }
    void TearDown() override
    {
        { ReturnedAtEnd give_back{update, data->ArrayManager}; }
        OneTone::TearDown();
    }
};
