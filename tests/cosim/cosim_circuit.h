// A netlist read and flattened in this process with the co-simulation layer
// installed, ready for the split; released with the record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "admin/device_registry.h"
#include "analyses/dc/dc.h"
#include "cosim/cosim.h"
#include "cosim/ptorr.h"
#include "devices/devices.h"
#include "parser/parser.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "utils/dq.h"
#include "utils/utils.h"
#include "../admin/run_program.h"
#include "../scratch_dir.h"

struct CosimCircuit {
    circuit *top = nullptr;

    bool read(const std::string &text)
    {
        const std::string path = make_scratch_dir("cosim_") + "/circuit" + std::to_string(getpid()) + ".net";
        std::ofstream(path) << text;
        top = cosim_read_netlist(path.c_str());
        return top != nullptr;
    }
    ~CosimCircuit()
    {
        reinit_dc();
        release_run_circuit();
        ptorr_reset();
    }
};

// Reads and splits `netlist`, which must give exactly one cluster: that
// cluster, or null after a test failure.
inline CosimCluster *one_cluster(CosimCircuit &c, const std::string &netlist)
{
    if (!c.read(netlist) || separate_circuit(c.top) != 0 || ptorr_clusters().size() != 1) {
        ADD_FAILURE() << "not split into one cluster: " << netlist;
        return nullptr;
    }
    return ptorr_clusters()[0];
}
