// Ideal coupled lines in transient by the method of characteristics: each
// line mode relates the waves at its two ends through a pure delay and a
// transmission factor, so the present port equations depend on the present
// port values and on values one mode delay earlier, read from the histories
// the transient engine keeps of every node and branch unknown.
//
// A line device has n ports (1, or an even number) and m modes (1 for one
// or two ports, else n/2). Port p has its terminal node and its branch
// unknown, the port current into the device. Ports 0..m-1 are the near ends
// of conductors 0..m-1; the far end of conductor c is port m + c, or
// n - 1 - c when the line set's variant is set. With M the modal
// transformation, Z the modal impedances (the line set's `admittance`
// matrix in the S form), A(k) the transmission factor and tau(k) the delay
// of mode k, mode k's equations are, at the branch of port k,
//   sum over c of M(k, c) V(c) - Z(k, c) I(c)
//       = A(k) sum over c of (M(k, c) V(far c) + Z(k, c) I(far c)) at t - tau(k),
// and at the branch of port m + k the same with the two ends exchanged. A
// one-port (a stub, its factor and delay those of the round trip) has the
// single equation V - Z I = A (V + Z I) at t - tau.
//
// The distributed elements and the user models of the line form share these
// entries: a device calls TranOpenTLS once at transient initialisation and
// TranLoadTLS at every load.
#pragma once

#include "sparse/sparse.h"
#include "tran/arbconv.h"
#include "tran/tran.h"

// `equations` holds the n terminal nodes followed by the n branch rows.
// Opens the engine's histories of those 2n unknowns with room for the
// longest mode delay, and limits the run's MaxTimeStep to half that delay.
// 0, or 9 when memory ran out (reported).
int TranOpenTLS(Tran2Data *tran, const TransientLineSet *line, int n, const int *equations);

// The port equations at the present Newton iteration: the right-hand side
// always, and with load_matrix the Jacobian through `elements`, the S-form
// element layout of the device: (branch j, node i) at j n + i, (branch j,
// branch i) at n n + j n + i, (node i, branch i) at 2 n n + i. A delay
// shorter than the step couples the present values through the
// interpolation of the delayed ones; at time 0 the line couples with its
// full factor.
void TranLoadTLS(int load_matrix, Tran2Data *tran, const TransientLineSet *line, int n, const int *equations,
                 const ElementTemplate *elements);

// The right-hand-side part alone. With `differential` set each port is a
// pair of consecutive entries of `nodes` (plus, minus) and its voltage their
// difference; otherwise one node per port against ground. `branches` holds
// the n port currents.
void doTranLoadTLS_RHS(Tran2Data *tran, const TransientLineSet *line, int n, const int *nodes, int differential,
                       const int *branches);
