// The dataset-server client over the messaging library: the simulator's
// side, installed at start-up.
#pragma once

// Hands the client the messaging library as its transport.
void dss_install_orrx_transport();
// Installs the interpreter's side of the dataset expression interface: its
// expression contexts for the interface contexts, the conversion of a
// reference into resolver parameters, the dataset values of found names and
// the change notification; and the script words dsexpr_context,
// dsexpr_define, dsexpr_evaluate, dsexpr_changed, dsexpr_report and
// dsexpr_delete_context. The simulator installs it at start-up, beside the
// transport; the dataset values it makes take their operations from the
// dataset function library.
void dss_install_interpreter();
// Starts the program "zvkelvodss" through the environment (in "/"), or
// reuses the one started before while it still answers its status query; one
// that does not is killed and started again. Its handle, or -1.
int orrx_dataset_invoke();
// Starts or attaches a server by name: "dataset"/"zvkelvodss",
// "instrument"/"zvkelvoinstrio", "status"/"zidadidazuz" (through a status
// session) and "help"/"zvkelvohelp" through their own clients, answering 1
// and writing `handle` only when one was obtained; the status and help
// handles are kept once obtained, and while none could be had `reply` says
// "Unable to start status server." or "Unable to start help server.". Any
// other name is orrx_invoke in the current directory, its result answered.
// `reply` (or NULL) holds kOrrxStatusTextSize bytes.
int pseudogeneric_orrx_invoke(int *handle, const char *name, const char *host, const char *arguments, int mode,
                              char *reply);
void reinit_dss_transport();
