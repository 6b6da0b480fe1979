// Holders outside the engine of pointers into it (an entry a device kind or a
// built-in function keeps from one call to the next, a cache keyed by
// entries) forget them when the engine is released, before anything of it
// goes: the next engine puts new entries, perhaps at the same addresses.
#pragma once

// Registers `forget` for every later release (a function given again is kept
// once). False when the table of holders is full.
bool sym_on_release(void (*forget)());
