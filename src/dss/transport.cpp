// The messaging library as the transport of the dataset-server client, and
// the one dataset-server handle of the process.
#include <cstring>
#include <string>

#include "datasetint/dataset_server.h"
#include "dss/dss_client.h"
#include "orrx/orrx.h"

namespace {

std::string last_text;
int server_handle = -1;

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

// One server per process, reused while it still answers a status query.
int dataset_invoke()
{
    int status = 0;
    char text[kOrrxStatusTextSize + 1];
    if (server_handle >= 0 && orrx_query_status(server_handle, &status, text))
        return server_handle;
    int handle = -1;
    char reason[kOrrxStatusTextSize + 1] = "";
    server_handle = orrx_invoke(&handle, "zvkelvodss", "", "", 0, reason, nullptr) && handle >= 0 ? handle : -1;
    return server_handle;
}

const DssTransport kOrrxTransport = {send, wait, put_back, error_number, orrx_get_error_message, dataset_invoke};

} // namespace

int orrx_dataset_invoke() { return dataset_invoke(); }

void dss_install_orrx_transport() { dss_set_transport(&kOrrxTransport); }

void reinit_dss_transport()
{
    server_handle = -1;
    last_text.clear();
}
