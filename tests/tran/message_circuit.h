// A circuit record that only carries the message settings, for the tests
// whose code reports warnings through the message store.
#pragma once

#include <cstring>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/utils.h"

struct MessageCircuit {
    CircuitData circuit{};

    void open()
    {
        std::memset(&circuit, 0, sizeof circuit);
        circuit.MaxWarnings = 100;
        circuit.GiveAllWarnings = 1;
        circuit.StageName = "transient";
        gCircuit = &circuit;
        InitErrorMessages();
    }
    void close()
    {
        CleanupErrorMessages();
        gCircuit = nullptr;
    }
};
