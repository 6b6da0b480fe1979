#include "run/main_routine.h"
#include "simksl/simksl.h"

int main(int argc, char **argv)
{
    install_ksl_layer();
    return zvkelvosim_main(argc, argv);
}
