// Whole runs whose netlist variables read data files the reader refuses: the
// reader's own words reach the user, with the file and, where the reader
// knows it, the line it stopped at.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "netlist_run.h"

namespace {

// A netlist whose variable dd reads `data` (written beside it as `file`) as
// an option-line file, and another variable refers to dd; the run of it.
struct DataFileRun {
    std::string folder = make_scratch_dir("read_data_");
    NetlistRun run;
    DataFileRun(const char *file, const std::string &data)
    {
        std::ofstream(folder + "/" + file) << data;
        std::ofstream(folder + "/read.net") << "dd = read_data(\"file\", \"" << folder << "/" << file
                                            << "\", \"optline\")\n"
                                               "twice = dd\nV_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=1k\nDC:dc1\n";
        run_netlist("read.net", "-N -r out.raw", run, folder, true);
    }
    ~DataFileRun() { std::system(("rm -rf '" + folder + "'").c_str()); }
};

} // namespace

TEST(ReadDataNetlists, RefusedFilesAreReportedWithTheirReasonAndLine)
{
    struct Case {
        const char *file;
        std::string data;
        const char *reason;
        const char *line; // the line the reader stopped at, or null
    } cases[] = {
        {"v2.s1p", "! exported\n[Version] 2.0\n# GHz S MA R 50\n[Number of Ports] 1\n[Network Data]\n1.0 0.5 45\n",
         "Touchstone files of version 2 ([Version] keyword) are not read", "\n    line 2: [Version] 2.0"},
        {"bad.s2p", "# GHz S MA R 50\n1.0 0.5 -30 4.0 120 0.05 60 0.4 -45\n2.0 0.25 -60 2.0 x 0.1 30 0.2 -90\n",
         "Error in file format", "\n    line 3: 2.0 0.25 -60 2.0 x 0.1 30 0.2 -90"},
        {"short.s6p", "# GHz S MA R 50\n1.0 0.5 10 0.1 20\n",
         "The no. of ports is beyond limits, should be between 1 && 99 both inclusive", nullptr},
    };
    for (const Case &c : cases) {
        DataFileRun r(c.file, c.data);
        const std::string &out = r.run.out;
        EXPECT_NE(r.run.status, 0) << out;
        EXPECT_NE(out.find("While evaluating expression `dd':"), std::string::npos) << out;
        std::string head = "File `" + r.folder + "/" + c.file + "' read error:\n    " + c.reason;
        EXPECT_NE(out.find(head), std::string::npos) << out;
        if (c.line) {
            EXPECT_NE(out.find(c.line, out.find(head)), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Simulation finished."), std::string::npos) << out;
        // What refers to dd is not sent looking for it: its failure was told.
        EXPECT_EQ(out.find("Unresolved references"), std::string::npos) << out;
    }
}
