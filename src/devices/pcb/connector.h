// Connector: a multi-row pin connector of the DIN kind as coupled lines,
// its dimensions and materials in the tables of its substrate.
#pragma once
#include <cstddef>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "xsec/xsec.h"

namespace pcb {

extern USER_MODEL u_connector; // Connector

// The connector kind of a substrate: its Rough truncated (0 when it is not
// a number).
int connector_kind(const distributed::SubstrateData &s);

// The pin field of P pins in each of R rows for cross-section `section`
// (1 or 2: the substrate's first or second table entries): every pin on
// layer r + 2 of its row r, layers 1 and L blank, the rows a row pitch
// apart. false after an error naming the instance when the substrate has
// fewer than R + 2 layers.
bool connector_board(const char *instance, const distributed::SubstrateData &s, int P, int R, int section,
                     xsec::BoardStack *board);

// The 2PR-port scattering matrix at 50 ohm (then the 2PR references) of a
// straight (female: one section; male: two) or right-angled connector into
// out (out_values complex values); block is the instance's saved block. 0,
// or 5 after an error naming the instance.
int PCBconnectors_DIN_ST(const char *instance, double w, const distributed::SubstrateData &s, int P, int R,
                         bool male, void *block, double *out, size_t out_values);
int PCBconnectors_DIN_RA(const char *instance, double w, const distributed::SubstrateData &s, int P, int R,
                         bool male, void *block, double *out, size_t out_values);

} // namespace pcb
