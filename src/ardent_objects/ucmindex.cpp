// The model index: boots the linked compiled models in their fixed order and
// reports the outcome of each. The user index beside it boots nothing.
#include "ardent_objects/userdefs.h"

int cui_multifile()
{
    if (!boot_ardent_VETMOS() || !boot_ardent_LDFETX()) {
        send_error_to_scn("Booting of LDFETX v1.3.0900 was unsuccessful!");
        return 0;
    }
    send_info_to_scn("Booting of LDFETX v1.3.0900 was successful.");
    if (!boot_ardent_COUPLR2()) {
        send_error_to_scn("Booting of couplr2 v1.3.1100 was unsuccessful!");
        return 0;
    }
    send_info_to_scn("Booting of couplr2 v1.3.1100 was successful.");
    if (!boot_ardent_COUPLR3()) {
        send_error_to_scn("Booting of couplr3 v1.3.1100 was unsuccessful!");
        return 0;
    }
    send_info_to_scn("Booting of couplr3 v1.3.1100 was successful.");
    return 1;
}
