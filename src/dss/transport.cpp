// The messaging library as the transport of the dataset-server client, and
// the one dataset-server handle of the process.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "datasetint/dataset_expressions.h"
#include "datasetint/dataset_server.h"
#include "dss/dss_client.h"
#include "orrx/orrx.h"
#include "orrx/servers.h"

namespace {

std::string last_text;
int server_handle = 0;
int server_initialized = 0;
// The status and help servers' handles once obtained by name.
int status_handle = -1;
int help_handle = -1;

int send(int handle, int category, const char *text, int length)
{
    return orrx_send_msg(handle, category, text, length);
}

// The whole text of the message, NULs included: the wait copies up to the
// first NUL only, the receive call the recorded length.
int wait(int handle, int wanted, int *category, const char **text, int *length)
{
    int copied = 0;
    if (!orrx_wait(handle, category, nullptr, 0, &copied, wanted, 0))
        return 0;
    size_t size = orrx_recv_msg_size(handle);
    last_text.assign(size, '\0');
    int received = 0;
    if (*category != ORRX_KILL && *category != ORRX_INTR && *category != ORRX_SRVR_ERR &&
        !orrx_recv_msg(handle, &received, last_text.data(), size))
        return 0;
    last_text.resize(size ? size - 1 : 0);
    if (*category == ORRX_KILL || *category == ORRX_INTR || *category == ORRX_SRVR_ERR)
        last_text.resize(strnlen(last_text.c_str(), last_text.size()));
    *text = last_text.c_str();
    *length = (int)last_text.size();
    return 1;
}

int put_back(int handle, int category, const char *text, int length)
{
    return orrx_put_msg_in_queue(handle, category, text, length);
}

int error_number() { return OrrxErrorNo; }

// The reader of the server's change notices: the client puts every notice
// that arrives during a reply back into the messaging queue, and the main
// loop hands it here. An expression a notice marks changed is evaluated again
// at once and its owner told (dexpr_set_change_listener). The server's
// messages come here alone: the program's own callback (the command server
// of server mode) would hand a notice to its script's data-block function and
// answer the dataset server with a reply it never asked for.
void notice_callback(int handle)
{
    size_t size = orrx_recv_msg_size(handle);
    if (size == 0)
        return;
    std::string text(size, '\0');
    int category = 0;
    if (!orrx_recv_msg(handle, &category, text.data(), size) || category != ORRX_DATA)
        return;
    dexpr_read_notice(handle, text.data(), (int)(size - 1));
}

// One server per process, reused while it still answers a status query; a
// server that no longer answers is killed and started again. It starts in the
// simulator's working directory, not in "/": our server keeps the datasets of
// plain names in the directory it starts in and serves expression contexts
// only below the directories it serves, so "/" would put the datasets at the
// top of the file system and open every directory to a client's context.
int dataset_invoke()
{
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here))
        return -1;
    int handle = orrx_keep_server(&server_handle, &server_initialized, "zvkelvodss", "", 0, here, 0);
    if (handle >= 0)
        orrx_set_local_callback(handle, notice_callback, 1);
    return handle;
}

void copy_reply(char *reply, const char *text)
{
    if (reply)
        std::memcpy(reply, text, std::strlen(text) + 1);
}

const DssTransport kOrrxTransport = {send, wait, put_back, error_number, orrx_get_error_message, dataset_invoke};

} // namespace

int orrx_dataset_invoke() { return dataset_invoke(); }

void dss_install_orrx_transport() { dss_set_transport(&kOrrxTransport); }

int pseudogeneric_orrx_invoke(int *handle, const char *name, const char *host, const char *arguments, int mode,
                              char *reply)
{
    if (reply)
        reply[0] = '\0';
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here))
        here[0] = '\0';
    int obtained = -1;
    if (std::strcmp(name, "dataset") == 0 || std::strcmp(name, "zvkelvodss") == 0) {
        obtained = dataset_invoke();
    } else if (std::strcmp(name, "instrument") == 0 || std::strcmp(name, "zvkelvoinstrio") == 0) {
        obtained = orrx_instrument_invoke();
    } else if (std::strcmp(name, "status") == 0 || std::strcmp(name, "zidadidazuz") == 0) {
        if (status_handle < 0 && orrx_open_status_session(-1))
            status_handle = orrx_status_get_current_sesshdl();
        if (status_handle < 0)
            copy_reply(reply, "Unable to start status server.");
        obtained = status_handle;
    } else if (std::strcmp(name, "help") == 0 || std::strcmp(name, "zvkelvohelp") == 0) {
        if (help_handle < 0 && orrx_help_invoke())
            help_handle = orrx_help_get_handle();
        if (help_handle < 0)
            copy_reply(reply, "Unable to start help server.");
        obtained = help_handle;
    } else {
        return orrx_invoke(handle, name, host, arguments, mode, reply, here[0] ? here : nullptr);
    }
    if (obtained >= 0 && handle)
        *handle = obtained;
    return 1;
}

void reinit_dss_transport()
{
    server_handle = 0;
    server_initialized = 0;
    status_handle = -1;
    help_handle = -1;
    last_text.clear();
}
