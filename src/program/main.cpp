#include "admin/admin.h"

int main(int argc, char **argv) { return zvkelvosim_main(argc, argv); }
