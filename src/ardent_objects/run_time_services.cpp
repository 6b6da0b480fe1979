// The run-time services the linked models call, forwarded to what the
// simulator installed.
#include "ardent_objects/userdefs.h"

namespace {
const ArdentRunTimeServices *installed = nullptr;
}

void install_ardent_run_time_services(const ArdentRunTimeServices *services) { installed = services; }

int load_elements(ARDENT_ELEMENT *elements, int count)
{
    return installed && installed->load_elements ? installed->load_elements(elements, count) : 0;
}

int load_elements_rev_2(ARDENT_ELEMENT *elements, int count) { return load_elements(elements, count); }

void send_error_to_scn(const char *text)
{
    if (installed && installed->send_error)
        installed->send_error(text);
}

void send_info_to_scn(const char *text)
{
    if (installed && installed->send_info)
        installed->send_info(text);
}
