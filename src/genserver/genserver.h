// The command server that hands commands from the design environment to the
// extension language, and loads the simulator's extension-language configuration.
#pragma once

struct VocDef;

void genserver_init(const char *serverName, const char *commandPrefix, int *argc, char **argv,
                    void *reserved, VocDef **vocabularies, int vocabularyCount, int batch, int flags);
const char *genserver_get_init_file_name();
void genserver_set_kill_hook(void (*hook)());
void genserver_set_interrupt_hook(void (*hook)());
void genserver_set_shutdown_hook(void (*hook)());
void KVnvtMainLoop();

// Interrupt messages received from the design environment.
extern int ServerFBreak;
extern const char *ServerFBreakMsg;
