// Temporary circuit set-up until the unknowns, vectors, matrix and topology
// checks are built: an empty circuit is set up as it stands.
#include "admin/admin.h"

int SetUpCircuit(int)
{
    if (!gCircuit)
        return 4;
    gCircuit->StageName = "circuit set up";
    gCircuit->CircuitSetUp = 1;
    return gCircuit->ErrorLevel > 3 ? gCircuit->ErrorLevel : 0;
}
