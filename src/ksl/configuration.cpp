// Start-up configuration: the simulator's configuration is found by name as
// any Ksl file is (its token file, or its source compiled on demand), the
// shipped copy last (installed beside the program, or the source tree's for a
// program run from its build folder), and run in the simulator's vocabulary.
#include <climits>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "admin/ksl_startup.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/library.h"
#include "ksl/token_file.h"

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

// The name of the shipped configuration, its source or token file.
constexpr const char *kShippedName = "zvkelvosim";

// The folder of the shipped configuration: the installed copy beside the
// program, else the source tree's for a program run from its build folder.
std::string shipped_folder()
{
    std::string installed = program_folder() + "/../share/zvkelvosim";
    char path[1024];
    time_t time = 0;
    if (autil_find_file_path(kShippedName, installed.c_str(), path, sizeof path, &time) &&
        std::strncmp(path, installed.c_str(), installed.size()) == 0)
        return installed;
    std::string source = ZV_KSL_SOURCE_CONFIGURATION;
    return source.substr(0, source.rfind('/'));
}

bool has_folder_part(const std::string &name)
{
    size_t slash = name.find('/');
    return slash != std::string::npos && slash + 1 < name.size();
}
} // namespace

namespace {
DatasetLibraryInit dataset_init = nullptr;
}

void set_dataset_library_init(DatasetLibraryInit init) { dataset_init = init; }
DatasetLibraryInit dataset_library_init() { return dataset_init; }

void ksl_load_configuration()
{
    static bool registered = autil_initialize(nullptr, 0, nullptr, 1, kSimulatorVocs);
    (void)registered;
    // The simulator runs the dataset functions in its own location, where dB(0) is finite.
    if (DatasetLibraryInit init = dataset_library_init())
        init(2);
    const char *given = std::getenv("ZVKELVOSIM_KSL");
    ksl_read_configuration("SIM", given && *given ? given : kShippedName, nullptr);
}

int ksl_read_configuration(const char *voc, const char *file, const char *searchPath)
{
    // Switched off, nothing is read and start-up finds no language version.
    if (!ksl_builtin_configuration_enabled) {
        loadedName = "(null file name)";
        return 1;
    }
    // The name is found as any Ksl file is, along the search path and in the
    // working folder, its token file loaded and its source compiled beside it
    // on demand; only regular files are found. A plain name found nowhere
    // else is looked for in the shipped configuration's folder last.
    std::string name = file && *file ? file : kShippedName;
    std::string path = searchPath ? searchPath : "";
    char found[1024];
    time_t time = 0;
    if (!autil_find_file_path(name.c_str(), path.c_str(), found, sizeof found, &time) && !has_folder_part(name)) {
        std::string shipped = shipped_folder();
        if (autil_find_file_path(name.c_str(), shipped.c_str(), found, sizeof found, &time))
            path = shipped;
    }
    loadedName = found[0] ? found : name;
    return autil_load_file_path(voc, name.c_str(), path.c_str());
}

const char *ksl_configuration_name() { return loadedName.c_str(); }
