// Instance and subcircuit-call records with their node numbers and path in
// one block: three allocations per instance cost more in block headers than
// the record itself. Such a record is released with release_knot_block only.
#pragma once

struct InstKnot;

// A zeroed record whose nodes (nodeCount numbers copied from `nodes`) and
// path text follow it in the same block; null when memory is exhausted.
InstKnot *make_knot_block(const char *path, int nodeCount, const int *nodes);
void release_knot_block(InstKnot *knot);
