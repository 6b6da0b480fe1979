// The source debugger link: break-point words for Ksl programs and the hook
// that hands a halted program to a debugger process, reached through a peer
// layer that starts it, sends it lines, reads its commands and ends it.
#pragma once
#include <string>

#include "ksl/ksl_internal.h"

struct AdbgPeer {
    int (*start)();                     // 1 when the debugger process runs
    int (*send)(const char *line);      // one protocol line
    int (*read)(std::string *command);  // 1 with the next command, 0 when the process is gone
    void (*kill)();
};

// The layer through which the debugger process is reached (null: none).
void adbg_set_peer(const AdbgPeer *peer);
// Registers the debugger words and installs the hook; nothing in the program
// calls it, a host that wants the debugger does.
int adbg_initialize_debug(int on);
int adbg_spawn_debugger();
void adbg_kill_debugger();
// A break point at the first instruction at or after the 1-based position of
// a Ksl file found on the search path (compiled on demand); error 61 when
// there is no such instruction.
int autil_set_break(const char *name, int line, int column);
