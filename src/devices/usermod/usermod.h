// The user-model framework: compiled element records (ARDENT_ELEMENT, the
// interface of ardent_objects/userdefs.h) registered as device kinds and run
// in the frequency-domain analyses through their admittance matrix.
#pragma once

struct ARDENT_ELEMENT;
struct DeviceDescriptor;
struct InstKnot;

// Registers one element record as a device kind (again after a rebuild of
// the registry: the kind is built once per record).
void define_ardent_model(ARDENT_ELEMENT *element);
// Runs the user index and then the model index; an index that fails raises
// the circuit's error level to at least 5.
void define_ardent_models();

// The record kind of a registered user kind: 2 for an element, 0 for any
// other kind.
int user_kind_of(const DeviceDescriptor *descriptor);
// The model flags of a user kind (0x1002 for every element), 0 otherwise.
unsigned UsermodFlagsFromDescriptor(const DeviceDescriptor *descriptor);
// True for kinds whose AC load is the framework's (linear user kinds).
bool IsThisDescriptorUsermod(const DeviceDescriptor *descriptor);
bool i_am_a_usermod(const InstKnot *instance);

// The suffix -h prints after a user kind's terminals: its time-domain form
// and which framework defines it. Installed into the help as its hook.
void install_usermod_help();
