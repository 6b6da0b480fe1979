// Whole runs of the program where its result files meet a full disk, a
// killed or stopped run, hostile dataset names and other readers: the exit
// status and the closing line must tell what happened, and a good result file
// written before must never be replaced by a broken one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

#include "netlist_run.h"

namespace {

// A divider of two 1 kOhm resistors fed by 1 V, its load swept over `points`
// values, into the dataset run1 (a local file run1.ds).
std::string divider(int points, const char *options = "")
{
    return std::string("Options:opt TopDesignName=\"run1\" ") + options +
           "\nrl = 1k\nV_Source:v1 1 0 Vdc=1\nR:r1 1 2 R=1k\nR:rl 2 0 R=rl\n"
           "SweepPlan:plan1 Start=1k Stop=" +
           std::to_string(points) + "k Step=1k\nDC:dc1\n"
           "ParamSweep:sweep1 SweepVar=\"rl\" SweepPlan=\"plan1\" SimInstanceName=\"dc1\"\n";
}

// A scratch directory with the netlists of one test; removed with the record.
struct Folder {
    std::string path = make_scratch_dir("output_files_");
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    void write(const std::string &name, const std::string &text) const
    {
        FILE *file = std::fopen((path + "/" + name).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    std::string read(const std::string &name) const { return slurp(path + "/" + name); }
    bool exists(const std::string &name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }
    // The names that begin with prefix, sorted.
    std::vector<std::string> names(const std::string &prefix) const
    {
        std::vector<std::string> found;
        DIR *listing = opendir(path.c_str());
        while (struct dirent *entry = listing ? readdir(listing) : nullptr)
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                found.push_back(entry->d_name);
        if (listing)
            closedir(listing);
        std::sort(found.begin(), found.end());
        return found;
    }
};

struct Result {
    int status = -1; // exit status; -1 when the program did not exit
    std::string out; // standard output and error together
};

// Runs the program in the folder through the shell; `prefix` goes before it
// (limits), `arguments` after it.
Result run(const Folder &folder, const std::string &arguments, const std::string &prefix = "")
{
    std::string command = "cd '" + folder.path + "' && " + prefix + " '" + ZV_PROGRAM_PATH + "' -N " + arguments +
                          " > out.txt 2>&1 < /dev/null";
    int raw = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = folder.read("out.txt");
    return result;
}

// Starts the program on netlist in the folder and returns its process id once
// it is writing its rawfile out.raw (its temporary exists and has grown).
pid_t start_long_run(const Folder &folder, const char *netlist)
{
    pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.path.c_str()) != 0)
            _exit(120);
        int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl(ZV_PROGRAM_PATH, ZV_PROGRAM_PATH, "-N", "-q", "-r", "out.raw", netlist, static_cast<char *>(nullptr));
        _exit(121);
    }
    for (int wait = 0; wait < 600; ++wait) {
        bool writing = false;
        for (const std::string &name : folder.names("out.raw."))
            writing = writing || slurp(folder.path + "/" + name).size() > 100000;
        if (writing)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return child;
}

// Waits at most a minute for the process to end; its wait status, or -1.
int wait_for(pid_t child)
{
    for (int wait = 0; wait < 1200; ++wait) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

const char kStoppedLine[] = "Simulation stopped by user.";

} // namespace

// A write that fails when the file closes (a full device) is an error of the
// run: the closing line says so and the exit status is 1.
TEST(OutputFiles, WriteErrorsAtCloseFailTheRun)
{
    Folder folder;
    folder.write("div.net", divider(3, "ASCII_Rawfile=yes"));
    Result full = run(folder, "-r /dev/full div.net");
    EXPECT_EQ(full.status, 1) << full.out;
    EXPECT_NE(full.out.find("cannot write to raw file `/dev/full'"), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("Simulation finished with errors."), std::string::npos) << full.out;
    EXPECT_EQ(full.out.find("Simulation finished:"), std::string::npos) << full.out;

    // The S-parameter file of a two-port on the same device.
    folder.write("sp.net", "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nR:r1 1 2 R=30\n"
                           "S_Param:sp1 Freq=1e6 File=\"/dev/full\"\n");
    Result sparameters = run(folder, "-r sp.raw sp.net");
    EXPECT_EQ(sparameters.status, 1) << sparameters.out;
    EXPECT_NE(sparameters.out.find("cannot write to S parameter file /dev/full"), std::string::npos)
        << sparameters.out;
    EXPECT_NE(sparameters.out.find("Simulation finished with errors."), std::string::npos) << sparameters.out;
}

// The disk fills while a larger run rewrites the dataset and rawfile of an
// earlier good run (a file-size limit, its signal ignored, so writes fail with
// EFBIG): the run ends with errors, and both older files stay as they were,
// with no temporary left beside them.
TEST(OutputFiles, FullDiskKeepsTheOlderDatasetAndRawfile)
{
    Folder folder;
    folder.write("small.net", divider(3));
    folder.write("big.net", divider(400));
    Result good = run(folder, "-q -r out.raw small.net");
    ASSERT_EQ(good.status, 0) << good.out;
    std::string dataset = folder.read("run1.ds"), rawfile = folder.read("out.raw");
    ASSERT_GT(dataset.size(), 512u);
    ASSERT_GT(rawfile.size(), 100u);

    for (const char *arguments : {"-q -r - big.net", "-q -r out.raw big.net"}) {
        SCOPED_TRACE(arguments);
        Result full = run(folder, arguments, "trap '' XFSZ; prlimit --fsize=8192");
        EXPECT_EQ(full.status, 1) << full.out;
        EXPECT_NE(full.out.find("Simulation finished with errors."), std::string::npos) << full.out;
        EXPECT_EQ(full.out.find("Simulation finished:"), std::string::npos) << full.out;
        EXPECT_TRUE(folder.read("run1.ds") == dataset);
        EXPECT_TRUE(folder.read("out.raw") == rawfile);
        EXPECT_EQ(folder.names("run1.ds"), std::vector<std::string>{"run1.ds"});
        EXPECT_EQ(folder.names("out.raw"), std::vector<std::string>{"out.raw"});
    }
}

// A killed run leaves the older rawfile and dataset whole; the next run
// removes the temporaries it left, and no other file.
TEST(OutputFiles, KilledRunLeavesTheOlderFilesAndTheNextRunCleansUp)
{
    Folder folder;
    folder.write("small.net", divider(3));
    folder.write("long.net", divider(1000000));
    ASSERT_EQ(run(folder, "-q -r out.raw small.net").status, 0);
    std::string dataset = folder.read("run1.ds"), rawfile = folder.read("out.raw");
    folder.write("out.raw.notes", "not ours");
    folder.write("out.raw.Keep12", "a file of the same pattern that is no rawfile");

    pid_t child = start_long_run(folder, "long.net");
    kill(child, SIGKILL);
    ASSERT_NE(wait_for(child), -1);
    EXPECT_TRUE(folder.read("run1.ds") == dataset);
    EXPECT_TRUE(folder.read("out.raw") == rawfile);
    EXPECT_EQ(folder.names("out.raw.").size(), 3u); // the killed run's temporary and the two others
    EXPECT_EQ(folder.names("run1.ds.").size(), 1u);

    Result next = run(folder, "-q -r out.raw small.net");
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(folder.names("out.raw"), (std::vector<std::string>{"out.raw", "out.raw.Keep12", "out.raw.notes"}));
    EXPECT_EQ(folder.names("run1.ds"), std::vector<std::string>{"run1.ds"});
}

// Interrupt, termination, hang-up and quit stop a run with its message, keep
// the partial results complete, and end with 128 + the signal's number and a
// closing line that says the run was stopped, well before the run would end.
TEST(OutputFiles, StoppedRunsSaySoInTheirStatusAndClosingLine)
{
    Folder folder;
    folder.write("long.net", divider(1000000));
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        pid_t child = start_long_run(folder, "long.net");
        kill(child, sig);
        int status = wait_for(child);
        ASSERT_NE(status, -1) << "the run did not stop";
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        std::string out = folder.read("out.txt");
        EXPECT_NE(out.find("Program stopped by user."), std::string::npos) << out;
        EXPECT_NE(out.find(kStoppedLine), std::string::npos) << out;
        EXPECT_EQ(out.find("Simulation finished"), std::string::npos) << out;
        // The partial rawfile is in place, its last plot ended.
        std::string raw = folder.read("out.raw");
        ASSERT_GT(raw.size(), 100000u);
        EXPECT_EQ(raw.substr(raw.size() - 3), "#\n\n");
        EXPECT_EQ(folder.names("out.raw"), std::vector<std::string>{"out.raw"});
        EXPECT_EQ(folder.names("run1.ds"), std::vector<std::string>{"run1.ds"});
    }
}

// A dataset name with a '.' or a path never replaces a file that is not a
// dataset; the closing line names the folder the dataset really went to.
TEST(OutputFiles, DatasetNamesNeverReplaceOtherFiles)
{
    Folder folder;
    ASSERT_EQ(mkdir((folder.path + "/work").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder.path + "/results").c_str(), 0755), 0);
    folder.write("victim.txt", "precious");
    folder.write("work/victim.net", "Options:opt TopDesignName=\"../victim.txt\"\nV_Source:v1 1 0 Vdc=1\n"
                                    "R:r1 1 0 R=1k\nDC:dc1\n");
    // Run from the folder work, so that the name leads to the folder above.
    Result refused = run(folder, "-q -r - victim.net", "cd work &&");
    refused.out = folder.read("work/out.txt");
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("victim.txt' exists and is not a dataset"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Simulation finished with errors."), std::string::npos) << refused.out;
    EXPECT_EQ(folder.read("victim.txt"), "precious");

    // A '.' in a folder part does not count: "results/../run2" is run2.ds.
    folder.write("run2.net", "Options:opt TopDesignName=\"results/../results/run2\"\nV_Source:v1 1 0 Vdc=1\n"
                             "R:r1 1 0 R=1k\nDC:dc1\n");
    Result elsewhere = run(folder, "-q -r - run2.net");
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.out;
    EXPECT_TRUE(folder.exists("results/run2.ds"));
    char resolved[4096];
    ASSERT_NE(realpath((folder.path + "/results").c_str(), resolved), nullptr);
    EXPECT_NE(elsewhere.out.find("dataset `results/../results/run2' written in `" + std::string(resolved) + "'."),
              std::string::npos)
        << elsewhere.out;
}

// A rawfile or dataset that cannot be opened is reported with the system's
// reason on the line after the file's name, and the run fails.
TEST(OutputFiles, OpenFailuresGiveTheSystemsReason)
{
    Folder folder;
    ASSERT_EQ(mkdir((folder.path + "/sub").c_str(), 0755), 0);
    const std::string circuit = "V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=1k\nDC:dc1\n";
    folder.write("n.net", circuit);
    folder.write("ds_missing.net", "Options:opt TopDesignName=\"nodir/run1\"\n" + circuit);
    struct Case {
        const char *arguments;
        const char *message; // up to the end of the name
        int error;
    } cases[] = {
        {"-r nodir/x.raw n.net", "    Cannot open file `nodir/x.raw'.", ENOENT},
        {"-r sub n.net", "    Cannot open file `sub'.", EISDIR},
        {"-r - ds_missing.net", "nodir/run1.ds'.", ENOENT},
    };
    for (const Case &c : cases) {
        Result result = run(folder, c.arguments);
        EXPECT_NE(result.status, 0) << c.arguments << "\n" << result.out;
        std::string expected = std::string(c.message) + "\n    " + std::strerror(c.error) + "\n";
        EXPECT_NE(result.out.find(expected), std::string::npos) << c.arguments << "\n" << result.out;
        EXPECT_NE(result.out.find("Simulation finished with errors."), std::string::npos) << result.out;
    }
    // The dataset's message names it as a dataset file.
    EXPECT_NE(run(folder, "-r - ds_missing.net").out.find("    Cannot open dataset file `"), std::string::npos);
}

// The binary nutmeg form ends the "Binary:" line, as nutmeg readers expect;
// the plot's independent freq (0 Hz) and the divider's node voltages 1 V and
// 0.5 V follow as doubles.
TEST(OutputFiles, NutmegBinaryRawfileEndsItsKeywordLine)
{
    Folder folder;
    folder.write("n.net", "Options:opt UseNutmegFormat=yes\nV_Source:v1 1 0 Vdc=1\nR:r1 1 2 R=1k\n"
                          "R:rl 2 0 R=1k\nDC:dc1\n");
    ASSERT_EQ(run(folder, "-q -r n.raw n.net").status, 0);
    std::string raw = folder.read("n.raw");
    size_t at = raw.find("\nBinary:\n");
    ASSERT_NE(at, std::string::npos) << raw;
    ASSERT_GE(raw.size(), at + 9 + 24);
    double values[3];
    std::memcpy(values, raw.data() + at + 9, sizeof values);
    EXPECT_DOUBLE_EQ(values[0], 0.0);
    EXPECT_DOUBLE_EQ(values[1], 1.0);
    EXPECT_DOUBLE_EQ(values[2], 0.5);
}

// A netlist may call the rawfile functions: before they were registered the
// run stopped at "Unresolved references".
TEST(OutputFiles, NetlistsCallTheRawfileFunctions)
{
    Folder folder;
    folder.write("n.net", "V_Source:v1 1 0 Vdc=1\nR:r1 1 2 R=1k\nR:rl 2 0 R=1k\nDC:dc1\n");
    ASSERT_EQ(run(folder, "-q -r n.raw n.net").status, 0);
    folder.write("read.net", "table = readraw(\"n.raw\", \"dc1\", \"2\")\n"
                             "same = readdata(\"dc1\", \"2\", \"n.raw\")\n"
                             "V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=1k\nDC:dc1\n");
    Result read = run(folder, "-q -r - read.net");
    EXPECT_EQ(read.status, 0) << read.out;
    EXPECT_EQ(read.out.find("Unresolved references"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("Simulation finished."), std::string::npos) << read.out;
}
