// Device library: the descriptors of the built-in device kinds and the
// registration of the model families that add kinds at start-up.
#pragma once

struct DeviceDescriptor;

void define_sml_linear_models();
void install_new_tarsus_models();
void install_ardent_devices();
void install_linear_user_devices();
void install_special_devices();
void reinit_devices(int argument);

// Called by a kind's ModifyParam for a parameter whose value depends on time;
// warns while a sweep assigns values. Always 1.
int does_param_depend_on_time(const char *parameter, const char *instance);
