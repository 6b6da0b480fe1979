// Temporary stand-in for the messaging library: no design environment to talk to.
#include "orrx/orrx.h"

void ORRXenable() {}
void ORRXdisable() {}
void orrx_set_chan_mode(int) {}
void orrx_deinit() {}
