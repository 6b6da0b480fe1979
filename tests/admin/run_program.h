// Runs the built program in a scratch directory and collects what it printed.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "run/circuit_data.h"
#include "run/run_sequence.h"
#include "qcl/qcl.h"
#include "../scratch_dir.h"

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string scratch_directory()
{
    static std::string directory;
    if (directory.empty()) {
        directory = make_scratch_dir("zv_admin_");
    }
    return directory;
}

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path);
    out << text;
}

// `arguments` is a shell word list; the program runs with no standard input.
inline ProgramRun run_program(const std::string &arguments, const std::string &environment = "")
{
    std::string directory = scratch_directory();
    std::string command = "cd '" + directory + "' && " + environment + " '" + ZV_PROGRAM_PATH + "' " + arguments +
                          " > out.txt 2> err.txt < /dev/null";
    ProgramRun run;
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_file(directory + "/out.txt");
    run.err = read_file(directory + "/err.txt");
    return run;
}

// Frees the circuit a test built and forgets the error level.
inline void release_run_circuit()
{
    if (new_circuit) {
        clean_up_circuit(new_circuit);
        qcl_free(new_circuit);
        new_circuit = nullptr;
    }
    gCircuit = nullptr;
    gError = 0;
}
