// libFuzzer target over the dataset server's command handling. Each line of
// the input is one command text; a line beginning "D_read" goes to the
// stream read, one beginning "D_write" starts a stream whose payload is the
// next line; expression commands (E_*) evaluate over the datasets the
// input wrote, and change announcements ("D_notify") reach the expressions
// of the clients that "@<digit>" lines name ("!<digit>": that client went
// away). The server serves a scratch directory of its own (made once,
// the working directory for the run) whose files are removed after each
// input, so every input starts from an empty store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "dss/dss.h"

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *level)
{
    if (level->level > 0)
        std::remove(path);
    return 0;
}

// The scratch directory, made once and made the working directory.
const std::string &scratch()
{
    static std::string directory = [] {
        char name[] = "/tmp/dss_fuzz_XXXXXX";
        if (!mkdtemp(name) || chdir(name) != 0)
            return std::string();
        char resolved[4096];
        return std::string(realpath(name, resolved) ? resolved : "");
    }();
    return directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (scratch().empty())
        return 0;
    DssRoots roots;
    roots.directories.push_back(scratch());
    DssServer *server = dss_server_new(roots);
    if (!server)
        return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    for (size_t at = 0; at <= input.size();) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos)
            end = input.size();
        lines.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    for (size_t k = 0; k < lines.size() && k < 64; ++k) {
        const std::string &line = lines[k];
        std::vector<std::string> words;
        if (line.rfind("D_read", 0) == 0) {
            std::string bytes, why;
            if (dss_split_words(line, words))
                dss_server_read(server, words, bytes, why);
        } else if (line.rfind("D_write", 0) == 0) {
            if (!dss_split_words(line, words))
                continue;
            DssWrite write = dss_server_write_begin(server, words);
            if (k + 1 < lines.size()) {
                const std::string &payload = lines[++k];
                dss_server_write_chunk(server, write, payload.data(), static_cast<long>(payload.size()));
            }
            dss_server_write_end(server, write);
        } else if (line.rfind("D_notify", 0) == 0) {
            dss_server_notify(server, line);
        } else if (line.size() == 2 && line[0] == '@') {
            // The client whose messages follow; one that goes away.
            dss_server_set_client(server, line[1] - '0');
        } else if (line.size() == 2 && line[0] == '!') {
            dss_server_forget_client(server, line[1] - '0');
        } else {
            dss_server_command(server, line);
        }
    }
    dss_server_delete(server);
    nftw(scratch().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
