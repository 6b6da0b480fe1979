// The dataset-server client over the messaging library: the simulator's
// side, installed at start-up.
#pragma once

// Hands the client the messaging library as its transport.
void dss_install_orrx_transport();
// Starts the program "zvkelvodss" through the environment, or reuses the one
// started before while it still answers: its handle, or -1.
int orrx_dataset_invoke();
void reinit_dss_transport();
