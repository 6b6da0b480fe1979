#include <cstdio>
#include <cstring>

#include "admin/admin.h"

int zvkelvosim_main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-version") == 0) {
            std::printf("\n%s  (ver. %s rev. %s -- %s)\n", "ZVKELVOSIM", "0.1", "1", __DATE__);
            return 0;
        }
    std::fprintf(stderr, "usage: zvkelvosim [options] [netlist]\n");
    return 1;
}
