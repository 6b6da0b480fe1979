// Start-up configuration: the simulator's configuration script is found (the
// environment's ZVKELVOSIM_KSL first, then the installed copy beside the
// program, then the copy in the source tree for a program run from its build
// folder) and run in the simulator's vocabulary.
#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "admin/ksl_startup.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/library.h"

int ksl_builtin_configuration_enabled = 1;

namespace {
std::string loadedName = "(null file name)";

Value *set_simulator_version()
{
    double version = 0;
    if (arun_get_real_parm(0, &version))
        SetSimulatorKSLversion(version);
    return nullptr;
}

const WordDef kSimulatorWords[] = {{"SetSimulatorKSLversion", 0, set_simulator_version}};
const VocDef kSimulatorVocs[] = {{"SIM", nullptr, kSimulatorWords, 1}};

bool readable(const std::string &path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

std::string program_folder()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "";
    std::string path(buffer, (size_t)n);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string find_configuration()
{
    if (const char *given = std::getenv("ZVKELVOSIM_KSL"); given && *given)
        return given;
    std::string installed = program_folder() + "/../share/zvkelvosim/zvkelvosim.ksl";
    if (readable(installed))
        return installed;
    return ZV_KSL_SOURCE_CONFIGURATION;
}
} // namespace

void ksl_load_configuration()
{
    if (!ksl_builtin_configuration_enabled) {
        loadedName = "(null file name)";
        return;
    }
    static bool registered = autil_initialize(nullptr, 0, nullptr, 1, kSimulatorVocs);
    (void)registered;
    // The simulator runs the dataset functions in its own location, where dB(0) is finite.
    genfunlib_init(2);
    loadedName = find_configuration();
    autil_read_file("SIM", loadedName.c_str());
}

int ksl_read_configuration(const char *voc, const char *file, const char *searchPath)
{
    // Switched off, nothing is read and start-up finds no language version.
    if (!ksl_builtin_configuration_enabled) {
        loadedName = "(null file name)";
        return 1;
    }
    std::string path;
    if (file && readable(file))
        path = file;
    for (const char *entry = searchPath; path.empty() && file && *file != '/' && entry && *entry;) {
        const char *end = std::strchr(entry, ':');
        std::string folder(entry, end ? (size_t)(end - entry) : std::strlen(entry));
        for (const char *suffix : {"", ".ksl"}) {
            std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + file + suffix;
            if (path.empty() && readable(candidate))
                path = candidate;
        }
        entry = end ? end + 1 : nullptr;
    }
    if (path.empty())
        path = find_configuration();
    loadedName = path;
    return autil_read_file(voc, path.c_str());
}

const char *ksl_configuration_name() { return loadedName.c_str(); }
