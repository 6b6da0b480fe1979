// The records of the filter models and their parameter table, and their
// registration with the user-model framework.
#include <iterator>

#include "sml_linear/sml_linear.h"

namespace {
constexpr double kNotGivenDefault = 1.79769313486231e308;
constexpr int kReal = USER_REAL, kInteger = USER_INTEGER, kString = USER_STRING, kRealArray = USER_REAL_ARRAY,
              kComplexArray = USER_COMPLEX_ARRAY;
constexpr unsigned kFilterFlags = USER_S_PARAMETERS | USER_CONVOLUTION_PARAMS | USER_INTERNAL | USER_LAPLACE;
} // namespace

ModelParamDef u_filter_params[29] = {
    {"FreqPass", "Passband edge frequency", "Hz", 0x7, kReal, 0.01, 1000000000.0, 0, nullptr, nullptr},
    {"dbPass", "Passband attenuation at edge frequency", "dB", 0x7, kReal, 0, 3, 0, nullptr, nullptr},
    {"Ripple", "Passband or stopband ripple", "dB", 0x7, kReal, 0, 1, 0, nullptr, nullptr},
    {"FreqStop", "Stopband edge frequency", "Hz", 0x7, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"dbStop", "Stopband edge attenuation", "dB", 0x7, kReal, 0.01, 20, 0, nullptr, nullptr},
    {"FreqLow", "Lower band edge frequency", "Hz", 0x7, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"FreqHigh", "Upper band edge frequency", "Hz", 0x7, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"FreqCenter", "Center frequency", "Hz", 0x7, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"BW_Pass", "Passband width of filter", "Hz", 0x7, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"BW_Stop", "Stopband width of filter", "Hz", 0x7, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"Order", "Filter order", "", 0x7, kInteger, 0, 0, 0, nullptr, nullptr},
    {"Z1", "Input impedance of filter", "Ohms", 0x7, kReal, 0, 50, 0, nullptr, nullptr},
    {"Z2", "Output impedance of filter", "Ohms", 0x7, kReal, 0, 50, 0, nullptr, nullptr},
    {"InsertionLoss", "Insertion loss of filter", "dB", 0x7, kReal, 0, 0, 0, nullptr, nullptr},
    {"Q", "Unloaded Q of filter elements", "", 0x7, kReal, 0, kNotGivenDefault, 0, nullptr, nullptr},
    {"StopType", "Filter stopband impedance type (open or short)", "", 0x7, kString, 0, 0, 0, "open", nullptr},
    {"PhaseEQ", "phase equalization type", "", 0x7, kInteger, 0, 0, 0, nullptr, nullptr},
    {"BPF2_FreqLow", "Lower edge frequency for 2nd passband", "Hz", 0x7, kReal, 0, kNotGivenDefault, 0, nullptr,
     nullptr},
    {"BPF2_FreqHigh", "Higher edge frequency for 2nd passband", "Hz", 0x7, kReal, 0, kNotGivenDefault, 0, nullptr,
     nullptr},
    {"BPF2_Rej", "Midband rejection level in dB for 2nd passband", "dB", 0x7, kReal, 0, kNotGivenDefault, 0, nullptr,
     nullptr},
    {"MaxRej", "Filter maximum rejection level in dB", "dB", 0x7, kReal, 0, kNotGivenDefault, 0, nullptr, nullptr},
    {"FilterType", "Filter type: 'hp', 'lp', 'bs', or 'bp'", "", 0xd, kString, 0, 0, 0, nullptr, nullptr},
    {"GD_Pass", "Relative group delay at passband edge frequency", "", 0x7, kReal, 1e-05, kNotGivenDefault, 0,
     nullptr, nullptr},
    {"Numerator", "Numerator polynomial of the filter", "Hz", 0x7, kRealArray, 0, 0, 0, nullptr, nullptr},
    {"Denominator", "Denominator polynomial of the filter", "Hz", 0x7, kRealArray, 0, 0, 0, nullptr, nullptr},
    {"Poles", "Poles of the filter", "Hz", 0x7, kComplexArray, 0, 0, 0, nullptr, nullptr},
    {"Zeros", "Zeros of the filter", "Hz", 0x7, kComplexArray, 0, 0, 0, nullptr, nullptr},
    {"GainFactor", "Gain factor of filter", "", 0x7, kReal, 0, 1, 0, nullptr, nullptr},
    {"Temp", "Temperature", "", 0x7, kReal | USER_TEMPERATURE, 0, 290, 0, nullptr, nullptr},
};

USER_MODEL u_butterworth = {2, "Butterworth", "Butterworth Filter", 2, u_filter_params, 29, kFilterFlags,
                            u_butterworth_eval, u_classic_filter_query, u_classic_filter_dispose};
USER_MODEL u_chebyshev = {2, "Chebyshev", "Chebyshev Filter", 2, u_filter_params, 29, kFilterFlags,
                          u_chebyshev_eval, u_classic_filter_query, u_classic_filter_dispose};
USER_MODEL u_elliptic = {2, "Elliptic", "Elliptic Filter", 2, u_filter_params, 29, kFilterFlags,
                         u_elliptic_eval, u_classic_filter_query, u_classic_filter_dispose};
USER_MODEL u_bessel = {2, "Bessel", "Bessel Filter", 2, u_filter_params, 29, kFilterFlags, u_bessel_eval,
                       u_classic_filter_query, u_classic_filter_dispose};
USER_MODEL u_pole_zero = {2, "PoleZero", "General Pole-Zero Filter", 2, u_filter_params, 29, kFilterFlags,
                          u_pole_zero_eval, u_classic_filter_query, u_classic_filter_dispose};
USER_MODEL u_polynomial = {2, "Polynomial", "General Polynomial Filter", 2, u_filter_params, 29, kFilterFlags,
                           u_polynomial_eval, u_classic_filter_query, u_classic_filter_dispose};
USER_MODEL u_gaussian = {2, "Gaussian", "Gaussian Filter", 2, u_filter_params, 29, kFilterFlags, u_gaussian_eval,
                         u_classic_filter_query, u_classic_filter_dispose};

namespace {
USER_MODEL *const sml_models[] = {&u_butterworth, &u_chebyshev, &u_elliptic, &u_bessel,
                                  &u_pole_zero,   &u_polynomial, &u_gaussian};
}

void define_sml_linear_models()
{
    for (USER_MODEL *model : sml_models)
        define_linear_model(model);
}
