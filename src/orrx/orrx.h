// Messaging with the design environment: packets on standard input and output.
#pragma once

void ORRXenable();
void ORRXdisable();
void orrx_set_chan_mode(int mode);
void orrx_deinit();
