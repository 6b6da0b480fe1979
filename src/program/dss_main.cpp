#include "dss/dss.h"

int main(int argc, char **argv) { return dss_server_main(argc, argv); }
