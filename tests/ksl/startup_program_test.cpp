// The program's start-up loads its configuration by name as any Ksl file is
// loaded, in batch runs and in server mode: a token file, a name found along
// KSL_PATH, a source compiled into the token file beside it (again when the
// source is newer), a source in a folder that takes no token file; and a
// configuration that is not a regular file is refused at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../genserver/server_process.h"
#include "../scratch_dir.h"
#include "ksl/ksl.h"
#include "ksl/token_file.h"
#include "token_bytes.h"

namespace {
using Environment = std::vector<std::pair<std::string, std::string>>;

struct ProgramRun {
    int status = -1; // -1: killed after the wait, or ended by a signal
    std::string output;
};

// Runs the program on `arguments` in `folder` with the configuration keys of
// `environment` alone, no standard input, standard error with standard output.
// `unprivileged` runs it as the user nobody when this process is root, for
// whom no folder mode keeps a file out; `program` is then a copy that user
// can reach. A run still going after a minute is killed.
ProgramRun run_program(const std::vector<std::string> &arguments, const std::string &folder,
                const Environment &environment, bool unprivileged = false,
                const std::string &program = ZV_PROGRAM_PATH)
{
    int output[2];
    if (pipe(output) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        for (const char *key : {"ZVKELVOSIM_KSL", "KSL_PATH", "KSLPATH", "ZVKELVO_DIR", "TMPDIR"})
            unsetenv(key);
        setenv("HOME", folder.c_str(), 1);
        for (const auto &[key, value] : environment)
            setenv(key.c_str(), value.c_str(), 1);
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(output[0]);
        close(output[1]);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        if (unprivileged && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(125);
        std::vector<std::string> words = arguments;
        std::vector<char *> argv;
        std::string path = program;
        argv.push_back(path.data());
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(output[1]);
    ProgramRun run;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool killed = false;
    for (char block[4096];;) {
        struct pollfd wait = {output[0], POLLIN, 0};
        if (poll(&wait, 1, 100) > 0) {
            ssize_t count = read(output[0], block, sizeof block);
            if (count <= 0)
                break;
            run.output.append(block, (size_t)count);
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
    }
    close(output[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A configuration that says where it was loaded from.
std::string configuration_text(const char *from)
{
    return std::string("fprintf(stderr, \"configuration from %s\\n\", \"") + from +
           "\");\nSetSimulatorKSLversion(1.0);\ndefun SIM_hello(id, text) = \"D" + from + "\";\n";
}

void write_text(const std::string &path, const std::string &text)
{
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

void make_old(const std::string &path, long age)
{
    struct utimbuf times = {time(nullptr) - age, time(nullptr) - age};
    utime(path.c_str(), &times);
}

// A resistive divider: 10 V over 1 kOhm and 3 kOhm.
const char *kDivider = "V_Source:v1 top 0 Vdc=10\nR:r1 top a R=1k\nR:r2 a 0 R=3k\nDC:dc1\n";

class StartUp : public ::testing::Test {
protected:
    std::string folder, configuration;
    void SetUp() override
    {
        autil_initialize(nullptr, 0, nullptr, 0, nullptr);
        folder = make_scratch_dir("startup_");
        configuration = folder + "/configuration";
        std::filesystem::create_directories(configuration);
        write_text(folder + "/divider.net", kDivider);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void token_file(const std::string &name, const char *from)
    {
        ASSERT_TRUE(agram_compile_comd(configuration_text(from).c_str(), (configuration + "/" + name).c_str()));
    }
    ProgramRun batch(const Environment &environment)
    {
        return run_program({"-N", "-r", "out.raw", "divider.net"}, folder, environment);
    }
};

TEST_F(StartUp, BatchRunLoadsATokenFileConfiguration)
{
    token_file("conf.ktf", "token");
    const Environment cases[] = {
        {{"ZVKELVOSIM_KSL", configuration + "/conf.ktf"}},
        {{"ZVKELVOSIM_KSL", configuration + "/conf"}},
        {{"ZVKELVOSIM_KSL", "conf"}, {"KSL_PATH", "/nonexistent:" + configuration}},
    };
    for (const Environment &environment : cases) {
        ProgramRun run = batch(environment);
        EXPECT_EQ(run.status, 0) << environment.front().second << "\n" << run.output;
        EXPECT_NE(run.output.find("configuration from token\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("Simulation finished"), std::string::npos) << run.output;
    }
}

TEST_F(StartUp, BatchRunCompilesTheSourceBesideItWhenItIsNewer)
{
    std::string source = configuration + "/conf.ksl", token = configuration + "/conf.ktf";
    write_text(source, configuration_text("source"));
    ProgramRun run = batch({{"ZVKELVOSIM_KSL", source}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("configuration from source\n"), std::string::npos) << run.output;
    ASSERT_TRUE(std::filesystem::exists(token));

    // A token file older than its source is not loaded, but made again.
    token_file("conf.ktf", "stale token");
    make_old(token, 100);
    make_old(source, 10);
    run = batch({{"ZVKELVOSIM_KSL", "conf"}, {"KSL_PATH", configuration}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("configuration from source\n"), std::string::npos) << run.output;
    EXPECT_GE(std::filesystem::last_write_time(token), std::filesystem::last_write_time(source));
    EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
}

// Nobody can write the configuration's folder: the source is loaded all the
// same, without a word, the older token file beside it is neither loaded nor
// touched, and nothing is left in the temporary folder.
TEST_F(StartUp, BatchRunLoadsTheSourceOfAFolderItCannotWrite)
{
    // A folder of its own that the user nobody can reach.
    std::string pattern = (std::filesystem::temp_directory_path() / "zv_readonly_XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    std::string base = pattern, conf = base + "/conf", work = base + "/work", temporary = base + "/tmp";
    struct Remove {
        std::string base, conf;
        ~Remove()
        {
            chmod(conf.c_str(), 0755);
            std::filesystem::remove_all(base);
        }
    } remove{base, conf};
    for (const std::string &sub : {conf, work, temporary})
        std::filesystem::create_directories(sub);
    write_text(work + "/divider.net", kDivider);
    ASSERT_TRUE(agram_compile_comd(configuration_text("stale token").c_str(), (conf + "/conf.ktf").c_str()));
    make_old(conf + "/conf.ktf", 100);
    write_text(conf + "/conf.ksl", configuration_text("source"));
    token_bytes::Bytes before = token_bytes::read(conf + "/conf.ktf");
    chmod(base.c_str(), 0755);
    chmod(conf.c_str(), 0555);
    chmod(work.c_str(), 0777);
    chmod(temporary.c_str(), 0777);
    // The build may lie where nobody cannot reach it (a clone made under a
    // private temporary folder): the run is of a copy in this folder.
    std::string program = base + "/zvkelvosim";
    ASSERT_TRUE(std::filesystem::copy_file(ZV_PROGRAM_PATH, program));
    chmod(program.c_str(), 0755);
    ProgramRun run = run_program({"-N", "-r", "out.raw", "divider.net"}, work,
                          {{"ZVKELVOSIM_KSL", conf + "/conf.ksl"}, {"TMPDIR", temporary}}, true, program);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("configuration from source\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Simulation finished"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("WARNING"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
    EXPECT_EQ(token_bytes::read(conf + "/conf.ktf"), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(conf), {}), 2);
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

TEST_F(StartUp, ConfigurationThatIsNotARegularFileIsRefusedAtOnce)
{
    for (const char *device : {"/dev/zero", "/dev/urandom"}) {
        ProgramRun run = batch({{"ZVKELVOSIM_KSL", device}});
        EXPECT_EQ(run.status, 1) << device << "\n" << run.output.substr(0, 400);
        EXPECT_NE(run.output.find(std::string("KSL file not found: ") + device), std::string::npos)
            << run.output.substr(0, 400);
        EXPECT_NE(run.output.find("Unable to load default KSL personality"), std::string::npos)
            << run.output.substr(0, 400);
    }
}

// In server mode the configuration defines the command functions: a command
// reaches the one of the token file, or of the source through the token file
// compiled beside it. The debug channel reports the end of its input as a server error.
TEST_F(StartUp, ServerLoadsItsCommandsFromTheTokenFileOrTheCompiledSource)
{
    token_file("token.ktf", "token");
    write_text(configuration + "/source.ksl", configuration_text("source"));
    struct Case {
        std::string configuration;
        const char *reply;
    } cases[] = {
        {configuration + "/token.ktf", "DONE token\nSRVR_ERR\n"},
        {configuration + "/source", "DONE source\nSRVR_ERR\n"},
    };
    for (const Case &c : cases) {
        Server server({"-zoz_debug"}, folder, c.configuration);
        ASSERT_TRUE(write_all(server.to, "CMD hello\n"));
        close(server.to);
        server.to = -1;
        EXPECT_EQ(server.exit_status(), 0) << server.error_text();
        std::string out, piece;
        while (read_exact(server.from, piece, 1, 200))
            out += piece;
        EXPECT_EQ(out, c.reply) << server.error_text();
    }
    EXPECT_TRUE(std::filesystem::exists(configuration + "/source.ktf"));
}
} // namespace
