#include "cosim/cosim.h"
#include "dss/dss_client.h"
#include "run/main_routine.h"
#include "simksl/simksl.h"

int main(int argc, char **argv)
{
    install_ksl_layer();
    install_cosim_layer();
    dss_install_orrx_transport();
    dss_install_interpreter();
    return zvkelvosim_main(argc, argv);
}
