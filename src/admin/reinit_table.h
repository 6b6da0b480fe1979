// The circuit's table of device models waiting for re-initialisation, keyed by
// device kind. Private to run control.
#pragma once

struct ReinitTable;
struct DeviceDescriptor;
struct ModelKnot;

ReinitTable *reinit_table_create();
void reinit_table_destroy(ReinitTable *table);
// The chain of records of a kind (ModelKnot-shaped copies), created empty when
// absent; null on exhausted memory.
ModelKnot **reinit_table_find_or_add(ReinitTable *table, DeviceDescriptor *descriptor);
ModelKnot *reinit_table_find(ReinitTable *table, DeviceDescriptor *descriptor);
// Calls visit for every entry in insertion order and then empties the table.
void reinit_table_drain(ReinitTable *table, void (*visit)(DeviceDescriptor *, ModelKnot *, void *),
                        void *userData);
int reinit_table_size(ReinitTable *table);
