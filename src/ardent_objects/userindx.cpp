// The user index: the place where a user's own compiled models would be
// booted; this build links none.
#include "ardent_objects/userdefs.h"

int multifile() { return 1; }
