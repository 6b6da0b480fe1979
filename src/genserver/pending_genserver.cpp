// Temporary stand-in for the command server: loads the built-in configuration
// stand-in and runs no server loop.
#include "genserver/genserver.h"
#include "ksl/ksl.h"

int ServerFBreak = 0;
const char *ServerFBreakMsg = nullptr;

void genserver_init(const char *, const char *, int *, char **, void *, VocDef **, int, int, int)
{
    ksl_load_configuration();
}

const char *genserver_get_init_file_name() { return ksl_configuration_name(); }
void genserver_set_kill_hook(void (*)()) {}
void genserver_set_interrupt_hook(void (*)()) {}
void genserver_set_shutdown_hook(void (*)()) {}
void KVnvtMainLoop() {}
