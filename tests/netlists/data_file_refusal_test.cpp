// Whole runs naming data files that must not be read as data: a device, a
// pipe with no writer and a folder named by every reader a netlist can name
// are refused at once with the file's name; a dataset cut short inside its
// last block is refused naming the dataset; RLGC matrix files with values no
// line can have are refused naming file and line, and the lines are solved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>

#include "netlist_run.h"
#include "pcb_run.h"

namespace {

// A folder the program runs in, removed with the record. A run that blocks
// on a pipe or reads without end is killed after a minute, so that the
// fault fails the test instead of hanging the suite; no run here needs more
// than a second.
struct RunFolder {
    std::string path = make_scratch_dir("refusal_");
    ~RunFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    void write(const std::string &name, const std::string &text) const { std::ofstream(path + "/" + name) << text; }
    void run(const std::string &netlist, NetlistRun &result, const char *options = "-N") const
    {
        write("run.net", netlist);
        std::string command = "cd '" + path + "' && timeout -s KILL 60 '" + ZV_PROGRAM_PATH + "' " + options +
                              " run.net > out.txt 2>&1 < /dev/null";
        int raw = std::system(command.c_str());
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = slurp(path + "/out.txt");
    }
    std::string read(const std::string &name) const { return slurp(path + "/" + name); }
};

const char *const kCircuit = "V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=1k\n";

// A microstrip over one ground plane.
const char *const kMicrostripBoard =
    "model brd MLYRSUB N=2 Er=4.5 H=0.8e-3 T=0 Cond=1e21 TanD=0 LayerType[1]=2 LayerType[2]=1\n";

// A netlist naming `file` through one reader, and what the refusal says.
struct Reader {
    const char *what;
    std::string (*netlist)(const std::string &file);
    std::string (*message)(const std::string &file);
    bool fails_the_run; // false: the reader's failure is not an error (the RLGC file: the lines are solved)
};

const Reader kReaders[] = {
    {"the measured-table diode",
     [](const std::string &f) {
         return "model dm ZV_Diode File=\"" + f + "\"\nV_Source:v1 in 0 Vdc=5\nR:r1 in a R=1000\ndm:d1 a 0\nDC:dc1\n";
     },
     [](const std::string &f) { return "Cannot open file `" + f + "': not a regular file"; }, true},
    {"read_data of an option-line file",
     [](const std::string &f) {
         return "x = read_data(\"file\", \"" + f + "\", \"optline\")\n" + kCircuit + "DC:dc1 OutVar=\"x\"\n";
     },
     [](const std::string &f) {
         return "File `" + f + "' read error:\n    The input file is not a regular file";
     },
     true},
    {"fread",
     [](const std::string &f) { return "x = fread(\"" + f + "\")\n" + kCircuit + "DC:dc1 OutVar=\"x\"\n"; },
     [](const std::string &f) { return "Unable to open file `" + f + "': not a regular file."; }, true},
    {"the harmonic-balance start file",
     [](const std::string &f) {
         return "V_Source:v1 1 0 V[1]=1\nR:r1 1 0 R=50\nHB:hb1 Freq=1e6 Order=3 InFile=\"" + f + "\"\n";
     },
     [](const std::string &f) { return "Unable to open HB solution file " + f + ": not a regular file."; }, true},
    {"the VETMOS parameter file",
     [](const std::string &f) {
         return "V_Source:vg g 0 Vdc=3\nV_Source:vdd 1 0 Vdc=10\nR:rl 1 d R=1\nVETMOS:m1 g d 0 t File=\"" + f +
                "\"\nDC:dc1\n";
     },
     [](const std::string &f) { return "Cannot open the VETMOS parameter file `" + f + "': not a regular file"; },
     true},
    {"#include",
     [](const std::string &f) { return "#include \"" + f + "\"\n" + std::string(kCircuit) + "DC:dc1\n"; },
     [](const std::string &f) { return "Cannot open include file \"" + f + "\""; }, true},
    {"the RLGC file of board lines",
     [](const std::string &f) {
         return std::string(kMicrostripBoard) + pcb_ports(2) +
                "PC_Line:TL 1 2 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Length=0.02 RLGC_File=\"" + f +
                "\" ReuseRLGC=1\nS_Param:sp1 Freq=1e9\n";
     },
     [](const std::string &f) { return "Cannot read the RLGC file " + f + ": not a regular file"; }, false},
};

} // namespace

TEST(DataFileRefusal, EveryReaderRefusesADevicePipeOrFolderAtOnce)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string pipe = folder.path + "/pipe", directory = folder.path + "/folder";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    for (const Reader &reader : kReaders)
        for (const std::string &file : {std::string("/dev/zero"), pipe, directory}) {
            SCOPED_TRACE(std::string(reader.what) + " of " + file);
            NetlistRun run;
            folder.run(reader.netlist(file), run);
            EXPECT_NE(run.out.find(reader.message(file)), std::string::npos) << run.out;
            if (reader.fails_the_run) {
                EXPECT_EQ(run.status, 1) << run.out;
            } else {
                // The lines are solved instead, and what is not a regular
                // file is not replaced by the solved matrices either.
                EXPECT_EQ(run.status, 0) << run.out;
                EXPECT_NE(run.out.find("Cannot write " + file + ": not a regular file"), std::string::npos)
                    << run.out;
                struct stat info {};
                EXPECT_EQ(stat(file.c_str(), &info), 0);
                EXPECT_FALSE(S_ISREG(info.st_mode));
            }
        }
}

// A sweep's dataset cut short by a few hundred bytes (an interrupted copy, a
// full disk) lost the end of its last block; read as if whole, the missing
// bytes came back as zeros. It is refused naming the dataset; the whole file
// still reads.
TEST(DataFileRefusal, ADatasetCutShortIsRefusedNamingIt)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    NetlistRun first;
    folder.run("Options:opt TopDesignName=\"run1\"\nrl = 1k\nV_Source:v1 1 0 Vdc=1\nR:r1 1 2 R=1k\n"
               "R:rl 2 0 R=rl\nSweepPlan:plan1 Start=1k Stop=3k Step=1k\nDC:dc1\n"
               "ParamSweep:sweep1 SweepVar=\"rl\" SweepPlan=\"plan1\" SimInstanceName=\"dc1\"\n",
               first);
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string dataset = folder.path + "/run1.ds";
    struct stat info {};
    ASSERT_EQ(stat(dataset.c_str(), &info), 0);
    const std::string reader = std::string("Options:opt0 ASCII_Rawfile=yes\n") +
                               "v2 = dep_data(access_all_data(\"linear\", read_data(\"dataset\", \"run1\"), \"rl\", "
                               "1500, \"freq\", 0), \"2\")\n" +
                               kCircuit + "DC:dc1 OutVar=\"v2\"\n";
    {
        // v(2) = rl / (1k + rl), halfway between 1k and 2k.
        NetlistRun whole;
        folder.run(reader, whole, "-N -r out.raw");
        ASSERT_EQ(whole.status, 0) << whole.out;
        std::vector<TextPlot> plots = text_plots(folder.read("out.raw"));
        ASSERT_FALSE(plots.empty()) << whole.out;
        const int column = column_index(plots[0], "v2");
        ASSERT_GE(column, 0);
        EXPECT_NEAR(plots[0].points[0][size_t(column)].real(), (0.5 + 2.0 / 3) / 2, 1e-12);
    }
    // Cut by 100 bytes, the file was read as if whole; by 300, refused
    // without a word of why.
    for (long long cut : {100, 300}) {
        SCOPED_TRACE(cut);
        const long long length = info.st_size - cut;
        ASSERT_EQ(truncate(dataset.c_str(), length), 0);
        NetlistRun run;
        folder.run(reader, run, "-N -r out.raw");
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("Dataset run1 is damaged: its file " + dataset + " holds " + std::to_string(length) +
                               " bytes, fewer than the " + std::to_string(info.st_size) +
                               " of the blocks its header counts (the file was cut short), so it is not read"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << run.out;
    }
    // dsexpr names it alike.
    NetlistRun expression;
    folder.run("x = dsexpr(\"2\", \"run1\")\n" + std::string(kCircuit) + "DC:dc1 OutVar=\"x\"\n", expression);
    EXPECT_EQ(expression.status, 1) << expression.out;
    EXPECT_NE(expression.out.find("Dataset run1 is damaged"), std::string::npos) << expression.out;
}

// The RLGC file of one line on the board: NaN and Inf, or a capacitance or
// inductance a line cannot have, are refused naming file and line before
// any analysis takes them; the line is then solved (a 50 ohm port pair sees
// the line's own reflection, not a singular matrix) and the file rewritten.
TEST(DataFileRefusal, RlgcValuesNoLineCanHaveAreRefusedNamingFileAndLine)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string file = folder.path + "/one.rlgc";
    const struct {
        const char *values, *fault;
    } cases[] = {
        {"nan 0.5 0 0 0", "holds a value that is not finite"},
        {"3 inf 0 0 0", "holds a value that is not finite"},
        {"3 0.5 -inf 0 0", "holds a value that is not finite"},
        {"-3 0.5 0 0 0", "gives a line's own capacitance (C on the diagonal) that is not positive"},
        {"0 0.5 0 0 0", "gives a line's own capacitance (C on the diagonal) that is not positive"},
        {"3 -0.5 0 0 0", "gives a line's own inductance (L on the diagonal) that is not positive"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.values);
        folder.write("one.rlgc", std::string("BEGIN DSCR(RLGC)\n% C L Rhf Rdc G\n") + c.values + "\nEND\n");
        NetlistRun run;
        folder.run(std::string(kMicrostripBoard) + pcb_ports(2) +
                       "PC_Line:TL 1 2 Subst=\"brd\" N=1 W=1.5e-3 Layer=1 S=0 Length=0.02 RLGC_File=\"" + file +
                       "\" ReuseRLGC=1\nS_Param:sp1 Freq=1e9\n",
                   run);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("Invalid/insufficient data in file " + file + ": line 3 " + c.fault),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("singular"), std::string::npos) << run.out;
        const std::string written = folder.read("one.rlgc");
        EXPECT_EQ(written.find(c.values), std::string::npos) << written;
        EXPECT_EQ(written.find("nan"), std::string::npos) << written;
        EXPECT_EQ(written.find("inf"), std::string::npos) << written;
    }
}
