// The table of the netlist built-in functions and its registration with the
// symbolic engine. The order of the rows is the order of registration.
#include <initializer_list>
#include <iterator>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/data_access.h"
#include "builtins/distributions.h"
#include "builtins/time_sources.h"
#include "sym/sym_release.h"

namespace {

template <typename F>
SymBody native(F f)
{
    return SymBody(static_cast<sym_native_function>(f));
}

// The names an expression body or derivative uses for the arguments when a
// record brings no names of its own.
const char *built_in_arg_names[] = {"A0",  "A1",  "A2",  "A3",  "A4",  "A5",  "A6",  "A7",  "A8",  "A9",
                                    "A10", "A11", "A12", "A13", "A14", "A15", "A16", "A17", "A18", "A19",
                                    "A20", "A21", "A22", "A23", "A24", "A25", "A26", "A27", "A28", "A29",
                                    "A30", "A31", "A32", "A33", "A34", "A35", "A36", "A37", "A38", "A39"};

const char *uniform_arg_names[] = {"lower_bound", "upper_bound"};
const char *uniform_tol_arg_names[] = {"percent_tol", "lower_tol", "upper_tol"};
const char *gaussian_arg_names[] = {"mean", "sigma", "lower_n_sigmas", "upper_n_sigmas", "lower_n_sigmas_del",
                                    "upper_n_sigmas_del"};
const char *gaussian_tol_arg_names[] = {"percent_tol", "lower_n_sigmas", "upper_n_sigmas", "lower_percent_tol",
                                        "upper_percent_tol", "lower_n_sigmas_del", "upper_n_sigmas_del"};
const char *randvar_arg_names[] = {"distribution", "mcindex", "nominal", "tol_percent", "x_min",
                                   "x_max", "lower_tol", "upper_tol", "delta_tol", "tol_factor"};
const char *pulse_arg_names[] = {"time", "low", "high", "delay", "rise", "fall", "width", "period"};
const char *sint_arg_names[] = {"time", "offset", "amplitude", "freq", "delay", "damping", "phase"};
const char *mfreq_arg_names[] = {"time", "amplitude", "freq1", "freq2", "n", "seed"};
const char *expt_arg_names[] = {"time", "low", "high", "delay1", "tau1", "delay2", "tau2"};
const char *sffm_arg_names[] = {"time", "offset", "amplitude", "carrier_freq", "mod_index", "signal_freq"};
const char *bitseq_arg_names[] = {"time", "clockfreq", "trise", "tfall", "vlow", "vhigh", "bitseq"};

} // namespace

// Fields: name, required count (-1 any), argument names, body, flags,
// derivative, derivative flags, description, optional count.
BuiltInDesc built_in_descs[] = {
    {"abs", 1, nullptr, native(do_abs), 0x140, "sgn(A0)*A1", 0x80, "absolute value function", 0},
    {"arcsinh", 1, nullptr, native(do_arcsinh), 0x140, native(deriv_arcsinh), 0x140, "arcsinh function", 0},
    {"arctan", 1, nullptr, "atan2(A0,1)", 0x100, nullptr, 0x100, "arctan function", 0},
    {"jn", 2, nullptr, native(do_jn), 0x140, "0.5*(jn(A0-1,A1)-jn(A0+1,A1))*A3", 0x80, "bessel function", 0},
    {"i", -1, nullptr, native(do_i), 0x440, native(deriv_i), 0x440, "current function", 0},
    {"deembed", 1, nullptr, native(do_deembed), 0x140, "0.0", 0x80, "deembedding function", 0},
    {"delay", 1, nullptr, native(do_delay), 0x440, native(deriv_delay), 0x440, "group delay function", 0},
    {"deriv", 2, nullptr, native(do_deriv), 0x440, native(deriv_deriv), 0x440, "derivative function", 0},
    {"fread", 1, nullptr, native(do_fread), 0x140, nullptr, 0x0, "raw-file reading function", 0},
    {"interp1", 2, nullptr, native(do_interp1), 0x140, native(deriv_interp1), 0x140, "interpolation function--one independent variable", 0},
    {"interp2", 3, nullptr, native(do_interp2), 0x140, native(deriv_interp2), 0x140, "interpolation function--two independent variables", 0},
    {"interp3", 4, nullptr, native(do_interp3), 0x140, native(deriv_interp3), 0x140, "interpolation function--three independent variables", 0},
    {"interp4", 5, nullptr, native(do_interp4), 0x140, native(deriv_interp4), 0x140, "interpolation function--four independent variables", 0},
    {"interp", -1, nullptr, native(do_interp), 0x140, native(deriv_interp), 0xc0, "somewhat generalized scalar interpolation function", 0},
    {"lookup", -1, nullptr, native(do_lookup), 0x140, nullptr, 0x0, "data lookup function", 0},
    {"access_data", -1, nullptr, native(do_access_data), 0x140, native(deriv_access_data), 0x140, "datafile dependents' lookup/interpolation function", 0},
    {"access_all_data", -1, nullptr, native(do_access_all_data), 0x140, native(deriv_access_all_data), 0x140, "datafile indep+dep lookup/interpolation function", 0},
    {"polarcpx", -1, nullptr, native(do_polarcpx), 0x140, native(deriv_polarcpx), 0x140, "polar to rectangular conversion function", 0},
    {"scalearray", 2, nullptr, native(do_scalearray), 0x140, native(deriv_scalearray), 0x140, "scalar times a vector (array) function", 0},
    {"qinterp", 2, nullptr, native(do_qinterp), 0x140, nullptr, 0x0, "quick and dirty interpolation function", 0},
    {"ramp", 1, nullptr, native(do_ramp), 0x140, "step(A0)*A1", 0x80, "ramp function", 0},
    {"setDT", 1, nullptr, native(do_setDT), 0x140, "0.0", 0x80, "Turns on discrete time transient mode (returns argument)", 0},
    // The rawfile readers answer with a pointer into the reader's cache of
    // plots, so they are not folded into constants that would outlive it.
    {"readraw", 3, nullptr, native(do_readraw), 0x40, native(deriv_readraw), 0x40, "rawfile reading routine", 0},
    {"readlib", 4, nullptr, native(do_readlib), 0x40, native(deriv_readlib), 0x40, "rawfile-from-library reading routine", 0},
    {"readdata", -1, nullptr, native(do_readdata), 0x40, native(deriv_readdata), 0x40, "library or rawfile reading routine", 0},
    {"rect", 3, nullptr, native(do_rect), 0x140, "0.0", 0x80, "rectangular pulse function", 0},
    {"rem", -1, nullptr, native(do_rem), 0x140, native(deriv_rem), 0x140, "remainder function", 0},
    {"limit_warn", 0, nullptr, native(do_limit_warn), 0x40, native(deriv_limit_warn), 0x40, "limit, default and warn function", 5},
    {"awg_dia", 1, nullptr, native(do_awg_dia), 0x40, "0.0", 0x80, "wire gauge to diameter in meters", 0},
    {"rpsmooth", 1, nullptr, native(do_rpsmooth), 0x140, "0.0", 0x80, "rectangular-to-polar smoothing function", 0},
    {"__s", 2, nullptr, native(do_s), 0x440, native(deriv_s), 0x440, "optimizer's S-parameter function", 0},
    {"sens", 2, nullptr, native(do_sens), 0x440, native(deriv_sens), 0x440, "sensitivity function", 0},
    {"sgn", 1, nullptr, native(do_sgn), 0x140, "0.0", 0x80, "signum function", 0},
    {"sinc", 1, nullptr, native(do_sinc), 0x140, native(deriv_sinc), 0x140, "sin(x)/x function", 0},
    {"sprintf", 2, nullptr, native(do_sprintf), 0x140, "0.0", 0x80, "formatted print utility", 0},
    {"strcat", -1, nullptr, native(do_strcat), 0x140, nullptr, 0xc0, "string concatenation utility", 0},
    {"step", 1, nullptr, native(do_step), 0x140, "0.0", 0x80, "step function", 0},
    {"system", 1, nullptr, native(do_system), 0x140, "0.0", 0x80, "UNIX system call function", 0},
    {"rawtoarray", -1, nullptr, native(do_rawtoarray), 0x140, native(deriv_rawtoarray), 0xc0, "rawfile pointer to sym array conversion function", 0},
    {"makearray", -1, nullptr, native(do_makearray), 0x140, native(deriv_makearray), 0xc0, "(1:real|2:complex|3:string, A1, A2..) or (array, startIndex, stopIndex)", 0},
    {"list", -1, nullptr, native(do_list), 0x140, native(deriv_list), 0xc0, "", 0},
    {"length", 1, nullptr, native(do_length), 0x140, "0.0", 0x80, "returns number of elements in array", 0},
    {"v", -1, nullptr, native(do_v), 0x440, native(deriv_v), 0x440, "voltage function", 0},
    {"__y", 2, nullptr, native(do_y), 0x440, native(deriv_y), 0x440, "optimizer's Y-parameter function", 0},
    {"__z", 2, nullptr, native(do_z), 0x440, native(deriv_z), 0x440, "optimizer's Z-parameter function", 0},
    {"inoise", 1, nullptr, native(do_inoise), 0x440, native(deriv_inoise), 0x440, "noise current function", 0},
    {"vnoise", 1, nullptr, native(do_vnoise), 0x440, native(deriv_vnoise), 0x440, "noise voltage function", 0},
    {"nf", 1, nullptr, native(do_nf), 0x440, native(deriv_nf), 0x440, "noise figure function", 0},
    {"_nfmin", 0, nullptr, native(do_nfmin), 0x440, native(deriv_nfmin), 0x440, "optimum noise figure function", 0},
    {"_sopt", 0, nullptr, native(do_sopt), 0x440, native(deriv_sopt), 0x440, "optimum noise match function", 0},
    {"_rn", 0, nullptr, native(do_rn), 0x440, native(deriv_rn), 0x440, "noise reistance function", 0},
    {"vss", -1, nullptr, native(do_vss), 0x440, native(deriv_vss), 0x440, "small-signal voltage function", 0},
    {"vlsb", -1, nullptr, native(do_vlsb), 0x440, native(deriv_vlsb), 0x440, "small-signal lower-sideband voltage function", 0},
    {"vusb", -1, nullptr, native(do_vusb), 0x440, native(deriv_vusb), 0x440, "small-signal upper-sideband voltage function", 0},
    {"iss", -1, nullptr, native(do_iss), 0x440, native(deriv_iss), 0x440, "small-signal current function", 0},
    {"ilsb", -1, nullptr, native(do_ilsb), 0x440, native(deriv_ilsb), 0x440, "small-signal lower-sideband current function", 0},
    {"iusb", -1, nullptr, native(do_iusb), 0x440, native(deriv_iusb), 0x440, "small-signal upper-sideband current function", 0},
    {"_sv", -1, nullptr, native(do_sv), 0x140, nullptr, 0x0, "spectral voltage function for FDD", 0},
    {"_si", -1, nullptr, native(do_si), 0x140, nullptr, 0x0, "spectral current function for FDD", 0},
    {"_sv_d", -1, nullptr, native(do_sv_d), 0x140, nullptr, 0x0, "spectral delayed voltage function for FDD", 0},
    {"_si_d", -1, nullptr, native(do_si_d), 0x140, nullptr, 0x0, "spectral delayed current function for FDD", 0},
    {"_sv_e", -1, nullptr, native(do_sv_e), 0x140, nullptr, 0x0, "spectral voltage at event function for FDD", 0},
    {"_si_e", -1, nullptr, native(do_si_e), 0x140, nullptr, 0x0, "spectral current at event function for FDD", 0},
    {"_sv_bb", 3, nullptr, native(do_sv_bb), 0x140, nullptr, 0x0, "spectral voltage downconverted to baseband for FDD", 0},
    {"_si_bb", 3, nullptr, native(do_si_bb), 0x140, nullptr, 0x0, "spectral current downconverted to baseband for FDD", 0},
    {"_tt", 2, nullptr, native(do_tt), 0x140, nullptr, 0x0, "trigger time from fdd", 0},
    {"_xcross", 4, nullptr, native(do_xcross), 0x140, nullptr, 0x0, "determine threshhold crossing time for FDD", 0},
    {"_tn", 2, nullptr, native(do_tn), 0x140, nullptr, 0x0, "trigger count from fdd", 0},
    {"_to", 2, nullptr, native(do_to), 0x140, nullptr, 0x0, "trigger occurred from fdd", 0},
    {"_lfsr", 3, nullptr, native(do_lfsr), 0x440, nullptr, 0x0, "linear feedback shift register (trigger, seed, taps)", 0},
    {"_divn", 3, nullptr, native(do_divn), 0x440, nullptr, 0x0, "divide by N counter (trigger, N, initial)", 0},
    {"_phase_freq", 3, nullptr, native(do_phase_freq), 0x140, nullptr, 0x0, "baseband phase frequency detector (t1, t2)", 0},
    {"_shift_reg", 4, nullptr, native(do_shift_reg), 0x440, nullptr, 0x0, "(trigger, mode(ParIn:MSB1st), length, input)", 0},
    {"_get_fnom_freq", -1, nullptr, native(do_get_fnom_freq), 0x140, nullptr, 0x0, "Get analysis frequency for FDD carrier frequency index and harmonic", 0},
    {"_get_fund_freq_for_fdd", 2, nullptr, native(do_get_fund_freq_for_fdd), 0x140, nullptr, 0x100, "Get fundumental frequency for FDD parameter", 0},
    {"dphase", 2, nullptr, native(do_dphase), 0x140, "(d_atan2(imag(A0),real(A0),imag(A2),real(A2)) - d_atan2(imag(A1),real(A1),imag(A3),real(A3)))", 0x80, "Continuous phase difference (radians) between A0 and A1", 0},
    {"dbm", 2, nullptr, "30.0 + 10.0*log(0.5*real(A1)*(mag(A0)/mag(A1))^2 + tinyreal)", 0x100, nullptr, 0x80, "convert voltage and impedance into dbm", 0},
    {"dbmtoa", 2, nullptr, "sqrt(8.0*10^((A0 - 30.0)/10)*real(A1))/mag(A1)", 0x100, nullptr, 0x80, "convert dbm and impedance into short circuit current", 0},
    {"dbmtov", 2, nullptr, "sqrt(8.0*10^((A0 - 30.0)/10)*real(A1))", 0x100, nullptr, 0x80, "convert dbm and impedance into open circuit voltage", 0},
    {"dbmtow", 1, nullptr, "exp(ln10/10.0*((A0)-30.0))", 0x100, nullptr, 0x80, "convert dBm to Watts", 0},
    {"dbwtow", 1, nullptr, "exp(ln10/10.0*((A0)))", 0x100, nullptr, 0x80, "convert dBW to Watts", 0},
    {"_n_state", 2, nullptr, native(do_n_state), 0x140, nullptr, 0x80, "_n_state(arr, val) array index nearest value", 0},
    {"innerprod", -1, nullptr, native(do_innerprod), 0x940, native(deriv_innerprod), 0x940, "inner-product function", 0},
    {"thd", 1, nullptr, native(do_thd), 0x940, native(deriv_thd), 0x940, "total-harmonic-distortion function", 0},
    {"norm", 1, nullptr, "sqrt(real(innerprod(A0,A0)))", 0x900, nullptr, 0x0, "norm function", 0},
    {"rms", -1, nullptr, native(do_rms), 0x940, native(deriv_rms), 0x940, "root-mean-square function", 0},
    {"toi", 1, nullptr, native(do_toi), 0x440, native(deriv_toi), 0x440, "third-order-intercept function", 0},
    {"freq_mult_coef", 1, nullptr, native(do_freq_mult_coef), 0x140, native(deriv_freq_mult_coef), 0x140, "frequency multiplier polynomial generator function", 0},
    {"freq_mult_poly", 2, nullptr, native(do_freq_mult_poly), 0x140, native(deriv_freq_mult_poly), 0x140, "frequency multiplier polynomial evaluation function", 0},
    {"window", 5, nullptr, "internal_window(A0,A1,A2,A3,A4,_hb_state)", 0x100, nullptr, 0x100, "spectral windowing function", 0},
    {"internal_window", 6, nullptr, native(do_internal_window), 0x948, nullptr, 0x100, "internal spectral windowing function", 0},
    {"generate_pulse_train_spectra", 6, nullptr, "internal_generate_pulse_train_spectra(A0,A1,A2,A3,A4,A5,_hb_state+_tr_state)", 0x100, nullptr, 0x100, "generate a pulse train spectra", 0},
    {"internal_generate_pulse_train_spectra", 7, nullptr, native(do_internal_generate_pulse_train_spectra), 0x148, nullptr, 0x100, "internal generate a pulse train spectra", 0},
    {"sym_set", 2, nullptr, native(do_sym_set), 0x440, native(deriv_sym_set), 0x440, "set sym variable to a given value", 0},
    {"log_amp", 4, nullptr, native(do_log_amp), 0x140, native(deriv_log_amp), 0x140, "succesive detection logarithmic amplifier", 0},
    {"log_amp_cas", 4, nullptr, native(do_log_amp_cas), 0x140, native(deriv_log_amp_cas), 0x140, "true logarithmic amplifier", 0},
    {"generate_qpsk_pulse_spectra", 7, nullptr, "internal_generate_qpsk_pulse_spectra(A0,A1,A2,A3,A4,A5,A6,_hb_state+_tr_state)", 0x100, nullptr, 0x100, "generate a qpsk pulse train spectra", 0},
    {"internal_generate_qpsk_pulse_spectra", 8, nullptr, native(do_internal_generate_qpsk_pulse_spectra), 0x148, nullptr, 0x100, "internal generate a qpsk pulse train spectra", 0},
    {"generate_piqpsk_spectra", 7, nullptr, "internal_generate_piqpsk_spectra(A0,A1,A2,A3,A4,A5,A6,_hb_state+_tr_state)", 0x100, nullptr, 0x100, "generate a pi/4 qpsk pulse train spectra", 0},
    {"internal_generate_piqpsk_spectra", 8, nullptr, native(do_internal_generate_piqpsk_spectra), 0x148, nullptr, 0x100, "internal generate a pi/4 qpsk pulse train spectra", 0},
    {"bin", 1, nullptr, native(do_bin), 0x140, "0.0", 0x80, "function convert a binary to integer", 0},
    {"itob", 1, nullptr, native(do_itob), 0x140, nullptr, 0x80, "convert integer to binary", 1},
    {"generate_gmsk_pulse_spectra", 8, nullptr, "internal_generate_gmsk_pulse_spectra(A0,A1,A2,A3,A4,A5,A6,A7,_hb_state+_tr_state)", 0x100, nullptr, 0x100, "generate a gmsk pulse train spectra", 0},
    {"internal_generate_gmsk_pulse_spectra", 9, nullptr, native(do_internal_generate_gmsk_pulse_spectra), 0x148, nullptr, 0x100, "internal generate a gmsk pulse train spectra", 0},
    {"generate_qam16_spectra", 7, nullptr, "internal_generate_qam16_spectra(A0,A1,A2,A3,A4,A5,A6,_hb_state+_tr_state)", 0x100, nullptr, 0x100, "generate a 16-QAM pulse train spectra", 0},
    {"internal_generate_qam16_spectra", 8, nullptr, native(do_internal_generate_qam16_spectra), 0x148, nullptr, 0x100, "internal generate a 16-QAM pulse train spectra", 0},
    {"generate_gmsk_iq_spectra", 7, nullptr, "internal_generate_gmsk_iq_spectra(A0,A1,A2,A3,A4,A5,A6,_hb_state+_tr_state)", 0x100, nullptr, 0x100, "generate the gmsk `i' or `q'  spectrum", 0},
    {"internal_generate_gmsk_iq_spectra", 8, nullptr, native(do_internal_generate_gmsk_iq_spectra), 0x148, nullptr, 0x100, "internal generate the gmsk `i' or `q'  spectrum", 0},
    {"get_fund_freq", 1, nullptr, "internal_get_fund_freq(A0,_hb_state+_tr_state)", 0x100, nullptr, 0x100, "Get the frequency associated with a specified fundamental index", 0},
    {"internal_get_fund_freq", 2, nullptr, native(do_internal_get_fund_freq), 0x148, nullptr, 0x100, "internal function to get frequency for a specified fundamental index", 0},
    {"ktoc", 1, nullptr, "A0 - 273.15", 0x100, nullptr, 0x80, "convert Kelvin to Celsius", 0},
    {"ctok", 1, nullptr, "A0 + 273.15", 0x100, nullptr, 0x80, "convert Celsius to Kelvin", 0},
    {"ftoc", 1, nullptr, "(A0 - 32.0)*5.0/9.0", 0x100, nullptr, 0x80, "convert Fahrenheit to Celsius", 0},
    {"ctof", 1, nullptr, "A0*9.0/5.0 + 32.0", 0x100, nullptr, 0x80, "convert Celsius to Fahrenheit", 0},
    {"ftok", 1, nullptr, "(A0 - 32.0)*5.0/9.0 + 273.15", 0x100, nullptr, 0x80, "convert Fahrenheit to Kelvin", 0},
    {"ktof", 1, nullptr, "(A0 - 273.15)*9.0/5.0 + 32.0", 0x100, nullptr, 0x80, "convert Kelvin to Fahrenheit", 0},
    {"get_array_size", 1, nullptr, native(do_get_array_size), 0x940, nullptr, 0x100, "Get the size of the array", 0},
    {"eval_poly", 3, nullptr, native(do_eval_poly), 0x140, native(deriv_eval_poly), 0x140, "polynomial evaluation function", 0},
    {"_uniform", 0, uniform_arg_names, native(do_uniform), 0x40, native(deriv_uniform), 0x40, "uniform density function", 2},
    {"_uniform_tol", 0, uniform_tol_arg_names, native(do_uniform_tol), 0x40, native(deriv_uniform_tol), 0x40, "uniform density function (tolerance version)", 3},
    {"_gaussian", 0, gaussian_arg_names, native(do_gaussian), 0x40, native(deriv_gaussian), 0x40, "gaussian density function", 6},
    {"_gaussian_tol", 0, gaussian_tol_arg_names, native(do_gaussian_tol), 0x40, native(deriv_gaussian_tol), 0x40, "gaussian density function (tolerance version)", 7},
    {"_randvar", 2, randvar_arg_names, native(do_randvar), 0x40, native(deriv_randvar), 0x40, "random variable function", 8},
    {"_discrete_density", -1, nullptr, native(do_discrete_density), 0x40, native(deriv_discrete_density), 0x40, "user-defined discrete density function", 0},
    {"_pwl_distribution", -1, nullptr, native(do_pwl_distribution), 0x40, native(deriv_pwl_distribution), 0x40, "user-defined piecewise-linear distribution function", 0},
    {"_pwl_density", -1, nullptr, native(do_pwl_density), 0x40, native(deriv_pwl_density), 0x40, "user-defined piecewise-linear density function", 0},
    {"_mvgaussian_cov", -1, nullptr, native(do_mvgaussian_cov), 0x40, native(deriv_mvgaussian_cov), 0x40, "multivariate gaussian density function (covariance version)", 0},
    {"_mvgaussian", -1, nullptr, native(do_mvgaussian), 0x40, native(deriv_mvgaussian), 0x40, "multivariate gaussian density function (correlation version)", 0},
    {"pwl", -1, nullptr, native(do_pwl), 0x140, native(deriv_pwl), 0xc0, "piecewise-linear function", 0},
    {"phase_noise_pwl", -1, nullptr, native(do_phase_noise_pwl), 0x140, native(deriv_phase_noise_pwl), 0xc0, "piecewise-linear function for computing phase noise", 0},
    {"pwlr", -1, nullptr, native(do_pwlr), 0x140, native(deriv_pwlr), 0xc0, "piecewise-linear-repeated function", 0},
    {"pulse", 1, pulse_arg_names, native(do_pulse), 0x140, native(deriv_pulse), 0xc0, "periodic pulse function", 7},
    {"cos_pulse", 1, pulse_arg_names, native(do_cos_pulse), 0x140, native(deriv_cos_pulse), 0xc0, "periodic cosine shaped pulse function", 7},
    {"erf_pulse", 1, pulse_arg_names, native(do_erf_pulse), 0x140, native(deriv_erf_pulse), 0xc0, "periodic error function shaped pulse function", 7},
    {"damped_sin", 1, sint_arg_names, native(do_damped_sin), 0x140, native(deriv_damped_sin), 0xc0, "damped sin function", 6},
    {"multi_freq", 5, mfreq_arg_names, native(do_multi_freq), 0x140, native(deriv_multi_freq), 0xc0, "multifrequency function", 1},
    {"exp_pulse", 1, expt_arg_names, native(do_exp_pulse), 0x140, native(deriv_exp_pulse), 0xc0, "exponential pulse function", 6},
    {"sffm", 1, sffm_arg_names, native(do_sffm), 0x140, native(deriv_sffm), 0xc0, "signal frequency FM", 5},
    {"bitseq", 1, bitseq_arg_names, native(do_bitseq), 0x140, native(deriv_bitseq), 0xc0, "bitsequence function", 6},
    {"read_data", -1, nullptr, native(do_read_data), 0x140, nullptr, 0x0, "read_data(\"file|dataset\", \"locName\", \"fileType\")", 0},
    {"read_lib", -1, nullptr, native(do_read_lib), 0x140, nullptr, 0x0, "read_lib(\"libName\", \"item\", \"fileType\")", 0},
    {"get_block", 2, nullptr, native(do_get_block), 0x140, nullptr, 0x0, "ZVvar tree from block name function", 0},
    {"get_max_points", 2, nullptr, native(do_get_max_points), 0x140, nullptr, 0x0, "maximum points of independent variable", 0},
    {"dsexpr", 2, nullptr, native(do_dsexpr), 0x140, native(deriv_dsexpr), 0xc0, "Evaluate a dataset expression to an zvvar", 0},
    {"dstoarray", 1, nullptr, native(do_dstoarray), 0x140, native(deriv_dstoarray), 0xc0, "Convert an zvvar to an array", 1},
    {"get_attribute", -1, nullptr, native(do_get_attribute), 0x140, nullptr, 0x0, "value of attribute of a set of data", 0},
    {"dep_data", 2, nullptr, native(do_dep_data), 0x140, native(deriv_dep_data), 0x140, "dependent variable value", 1},
    {"names", 2, nullptr, native(do_names), 0x140, nullptr, 0x0, "array of names of indepVars and/or depVars in dataset", 0},
    {"index", 2, nullptr, native(do_index), 0x140, nullptr, 0x0, "get index of name in array", 2},
    {"cxform", 3, nullptr, native(do_cxform), 0x140, native(deriv_cxform), 0x140, "transform complex data", 0},
    {"transform", 3, nullptr, native(do_transform), 0x140, nullptr, 0x0, "transform complex depVars in dataset", 2},
    {"stypexform", 4, nullptr, native(do_stypexform), 0x140, nullptr, 0x0, "Y, Z, H, G, to S matrix transform", 0},
    {"miximt_coef", 5, nullptr, native(do_miximt_coef), 0x140, native(deriv_miximt_coef), 0x140, "Mixer IMT polynomial generator function", 0},
    {"miximt_poly", 5, nullptr, native(do_miximt_poly), 0x140, native(deriv_miximt_poly), 0x140, "Mixer IMT polynomial evaluation function", 0},
};
const int n_built_in_descs = sizeof built_in_descs / sizeof built_in_descs[0];

BrkptFunctionDescriptor pwl_brkpt_function_descriptors = {&built_in_descs[kRowPwl], pwl_add_breakpoints,
                                                          pwl_find_bandwidth};
BrkptFunctionDescriptor pwlr_brkpt_function_descriptors = {&built_in_descs[kRowPwlr], pwlr_add_breakpoints,
                                                           pwlr_find_bandwidth};
BrkptFunctionDescriptor pulse_brkpt_function_descriptors = {&built_in_descs[kRowPulse], pulse_add_breakpoints,
                                                            pulse_find_bandwidth};
BrkptFunctionDescriptor cos_pulse_brkpt_function_descriptors = {&built_in_descs[kRowCosPulse],
                                                                pulse_add_breakpoints, pulse_find_bandwidth};
BrkptFunctionDescriptor erf_pulse_brkpt_function_descriptors = {&built_in_descs[kRowErfPulse],
                                                                pulse_add_breakpoints, pulse_find_bandwidth};
BrkptFunctionDescriptor sint_brkpt_function_descriptors = {&built_in_descs[kRowDampedSin], sint_add_breakpoints,
                                                           sint_find_bandwidth};
BrkptFunctionDescriptor expt_brkpt_function_descriptors = {&built_in_descs[kRowExpPulse], expt_add_breakpoints,
                                                           expt_find_bandwidth};
BrkptFunctionDescriptor sffm_brkpt_function_descriptors = {&built_in_descs[kRowSffm], nullptr,
                                                           sffm_find_bandwidth};
BrkptFunctionDescriptor bitseq_brkpt_function_descriptors = {&built_in_descs[kRowBitseq], bitseq_add_breakpoints,
                                                             bitseq_find_bandwidth};

int do_define_built_ins(int count, BuiltInDesc *table)
{
    gsym_status = 0;
    for (int k = 0; k < count; ++k) {
        if (!table[k].argument_names)
            table[k].argument_names = built_in_arg_names;
        sym_define_built_in(&table[k]);
        if (gsym_status != 0)
            return gsym_status;
    }
    return 0;
}

namespace {
// The source functions whose corners and bandwidths the transient engine
// reads, in the order it walks them.
BrkptFunctionDescriptor *const kBreakpointSources[] = {
    &pwl_brkpt_function_descriptors,       &pwlr_brkpt_function_descriptors, &pulse_brkpt_function_descriptors,
    &cos_pulse_brkpt_function_descriptors, &erf_pulse_brkpt_function_descriptors,
    &sint_brkpt_function_descriptors,      &expt_brkpt_function_descriptors, &sffm_brkpt_function_descriptors,
    &bitseq_brkpt_function_descriptors,
};
} // namespace

void install_table_spline_entries();
void reinit_statmisc();
void reinit_toi();
void reinit_tranfunc();
void reinit_deriv_list();
void reinit_interpolation_functions();
void reinit_data_access();

const char *define_built_ins()
{
    // The caches of calls keyed by the engine's entries and trees (derivative
    // and toi expressions, random variables by call site) go with the engine.
    for (void (*forget)() : {reinit_statmisc, reinit_toi, reinit_deriv_list})
        sym_on_release(forget);
    if (do_define_built_ins(n_built_in_descs, built_in_descs) != 0)
        return sym_message();
    install_output_function_setup();
    install_access_hooks();
    install_named_density_reader();
    install_table_spline_entries();
    set_breakpoint_source_functions(kBreakpointSources, (int)std::size(kBreakpointSources));
    if (install_time_source_folds() != 0 || install_distribution_folds() != 0)
        return sym_message();
    return nullptr;
}

void reinit_builtins()
{
    reinit_statmisc();
    reinit_toi();
    reinit_tranfunc();
    reinit_deriv_list();
    reinit_interpolation_functions();
    reinit_data_access();
}
