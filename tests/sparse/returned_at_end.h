#pragma once
#include <vector>

#include "utils/arrays.h"

// Gives a test's own pooled vectors back when the test body ends: the fixture
// destroys the pool afterwards, and it clears every holder it still lists.
struct ReturnedAtEnd {
    std::vector<SpectralVector *> &held;
    ArrayMemoryManager *pool;
    ~ReturnedAtEnd()
    {
        for (SpectralVector *vector : held)
            if (vector)
                ReturnSpectralVector(vector, pool);
    }
};

