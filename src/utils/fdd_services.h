// What the hidden built-ins of frequency-domain defined device expressions ask
// of the device being evaluated. The device installs its services while it
// evaluates its expressions and removes them (null) afterwards, so the
// built-ins refuse outside a device's evaluation; each fills the result and
// returns 0 when its present phase gives no value. Kept at the bottom layer:
// the device kind installs the table and the built-ins above it read it.
#pragma once

struct ip_pvalue;

struct FddServices {
    int (*get_values)(ip_pvalue *result, int current, double delay, int port, int count, const int *indices);
    int (*get_event)(ip_pvalue *result, int current, int event, int baseband, int port, int count,
                     const int *indices);
    int (*get_trigger_time)(ip_pvalue *result, int trigger);
    int (*get_trigger_count)(ip_pvalue *result, int trigger);
    int (*get_trigger_happened)(ip_pvalue *result, int trigger);
    int (*compute_xcross)(ip_pvalue *result, int port, double threshold, int direction);
    int (*get_lfsr)(ip_pvalue *result, int trigger, int seed, int taps);
    int (*get_sreg)(ip_pvalue *result, int trigger, int mode, int length, int input);
    int (*get_divn)(ip_pvalue *result, int trigger, int n, int initial);
    int (*get_phase_freq)(ip_pvalue *result, int t1, int t2);
    int (*get_fnom_freq)(ip_pvalue *result, int carrier, int harmonic);
};
void set_fdd_services(const FddServices *services);
const FddServices *fdd_services();
