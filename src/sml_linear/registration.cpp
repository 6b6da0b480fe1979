// The records of the filter models and their parameter table, and their
// registration with the user-model framework.
#include <iterator>

#include "sml_linear/filter_model.h"
#include "sml_linear/sml_linear.h"

namespace {
// Marks a parameter the user left out. It lies near the top of the double range, far from any
// usable frequency or level, and lets a design tell a missing value from a real one and derive it
// from others.
constexpr double kNotGivenDefault = 1.79769313486231e308;
constexpr int kReal = USER_REAL, kInteger = USER_INTEGER, kString = USER_STRING, kRealArray = USER_REAL_ARRAY,
              kComplexArray = USER_COMPLEX_ARRAY;
// Shared by the seven classic filters. USER_LAPLACE sets them apart from the closed-form models
// below, which have no rational form to offer.
constexpr unsigned kFilterFlags = USER_S_PARAMETERS | USER_CONVOLUTION_PARAMS | USER_INTERNAL | USER_LAPLACE;
// The template arguments are parameter row indexes of the two port impedances, so this instance
// fits only tables that keep Z1 and Z2 in those rows.
constexpr auto kFilterRecip = sml::two_port_symmetry<sml::kZ1, sml::kZ2>;
} // namespace

// One table serves seven models, so a row changed here changes all of them. Values are addressed
// by row number, which makes the order part of the interface: Z1 and Z2 are rows 11 and 12. The
// length 29 is repeated in each of the seven records and has to follow any added row; with too few
// rows the array would end in zero-filled entries.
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

// Pattern for the classic filters: only the names and the evaluator differ. The query and dispose
// functions are common, so whatever an evaluator leaves behind the saved pointer must be something
// u_classic_filter_dispose can release.
USER_MODEL u_butterworth = {2, "Butterworth", "Butterworth Filter", 2, u_filter_params, 29, kFilterFlags,
                            u_butterworth_eval, u_classic_filter_query, u_classic_filter_dispose,
                            nullptr, kFilterRecip};
USER_MODEL u_chebyshev = {2, "Chebyshev", "Chebyshev Filter", 2, u_filter_params, 29, kFilterFlags,
                          u_chebyshev_eval, u_classic_filter_query, u_classic_filter_dispose,
                          nullptr, kFilterRecip};
USER_MODEL u_elliptic = {2, "Elliptic", "Elliptic Filter", 2, u_filter_params, 29, kFilterFlags,
                         u_elliptic_eval, u_classic_filter_query, u_classic_filter_dispose,
                         nullptr, kFilterRecip};
USER_MODEL u_bessel = {2, "Bessel", "Bessel Filter", 2, u_filter_params, 29, kFilterFlags, u_bessel_eval,
                       u_classic_filter_query, u_classic_filter_dispose,
                       nullptr, kFilterRecip};
USER_MODEL u_pole_zero = {2, "PoleZero", "General Pole-Zero Filter", 2, u_filter_params, 29, kFilterFlags,
                          u_pole_zero_eval, u_classic_filter_query, u_classic_filter_dispose,
                          nullptr, kFilterRecip};
USER_MODEL u_polynomial = {2, "Polynomial", "General Polynomial Filter", 2, u_filter_params, 29, kFilterFlags,
                           u_polynomial_eval, u_classic_filter_query, u_classic_filter_dispose,
                           nullptr, kFilterRecip};
// Separate from the Gaussian low-pass GMSK_Lowpass below: this one uses the common filter table
// and flags, the other has its own five parameters and a closed-form response.
USER_MODEL u_gaussian = {2, "Gaussian", "Gaussian Filter", 2, u_filter_params, 29, kFilterFlags, u_gaussian_eval,
                         u_classic_filter_query, u_classic_filter_dispose,
                         nullptr, kFilterRecip};

// Rows follow the RaisedCosRow enum in pulse_filters.cpp. The frequency rows and the symbol rate
// default to not given, because design_raisedcos works out the missing ones from those present;
// real numbers as defaults would defeat that. FilterType has no default text, and the design fails
// without a known type. InputDutyCycle is a percentage, and leaving it out means 100.
ModelParamDef u_raisedcos_params[15] = {
    {"Beta", "Rolloff Factor", "", 0x2f, kReal, 0.0001, 0.35, 0, nullptr, nullptr},
    {"FreqCorner", "Corner Frequency", "Hz", 0x27, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"FreqLow", "Lower Edge Frequency", "Hz", 0x27, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"FreqHigh", "Upper Edge Frequency", "Hz", 0x27, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"FreqCenter", "Center Frequency", "Hz", 0x27, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"BW_Pass", "Bandwidth", "Hz", 0x27, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"SymbolRate", "Symbol rate of filter", "Hz", 0x27, kReal, 0.01, kNotGivenDefault, 0, nullptr, nullptr},
    {"InputDutyCycle", "Input duty cycle ", "", 0x7, kReal, 0, kNotGivenDefault, 0, nullptr, nullptr},
    {"SincE", "Yes for applying exponent on sinc(x) correction", "", 0x7, kInteger, 0, 0, 0, nullptr, nullptr},
    {"Exponent", "exponent factor", "", 0xf, kReal, 0, 1, 0, nullptr, nullptr},
    {"DelaySymbols", "filter delay in terms of symbol periods", "", 0x7, kReal, 0, 5, 0, nullptr, nullptr},
    {"Z1", "Input impedance of filter", "Ohms", 0x7, kReal, 0, 50, 0, nullptr, nullptr},
    {"Z2", "Output impedance of filter", "Ohms", 0x7, kReal, 0, 50, 0, nullptr, nullptr},
    {"MaxRej", "Maximum rejection in dB", "dB", 0x7, kReal, 0, kNotGivenDefault, 0, nullptr, nullptr},
    {"FilterType", "Filter type: 'hp', 'lp', 'bs', or 'bp'", "", 0xd, kString, 0, 0, 0, nullptr, nullptr},
};

// Rows follow the GmskRow enum. The default Tau of 0 does not pass check_gmsk, so the user has to
// supply a bit duration. A Delay of 0 is a request for the automatic delay, tau / (0.35 * alpha),
// not for a filter without delay.
ModelParamDef u_gmsk_lowpass_params[5] = {
    {"Alpha", "3 dB frequency of filter * bit duration", "", 0x2f, kReal, 0.01, 0.3, 0, nullptr, nullptr},
    {"Tau", "bit duration", "seconds", 0x7, kReal, 0, 0, 0, nullptr, nullptr},
    {"Z1", "Input impedance of filter", "Ohms", 0x7, kReal, 0, 50, 0, nullptr, nullptr},
    {"Z2", "Output impedance of filter", "Ohms", 0x7, kReal, 0, 50, 0, nullptr, nullptr},
    {"Delay", "symbol delay through filter", "Seconds", 0x7, kReal, 0, 0, 0, nullptr, nullptr},
};

// Rows follow the MultipathRow enum. With the defaults the notch depth is 0 dB, so the echo
// vanishes and only the 20 dB loss remains, a flat amplitude of 0.1. The default Tau of 6.3 ns
// would space the notches of the two-path model 1 / Tau apart, about 159 MHz. Freq0 shifts the
// response of the three-path model only.
ModelParamDef u_multipath_params[7] = {
    {"Model", "Two or three path model", "", 0xf, kInteger, 0, 2, 0, nullptr, nullptr},
    {"Freq0", "Notch frequency", "Hz", 0x27, kReal, 1, 1000, 0, nullptr, nullptr},
    {"NotchDepth", "Relative notch depth", "dB", 0x2f, kReal, 0.1, 0, 0, nullptr, nullptr},
    {"LossTerm", "Loss term", "dB", 0x27, kReal, 0.1, 20, 0, nullptr, nullptr},
    {"Tau", "Time delay relative to the main signal", "sec", 0x27, kReal, 1e-15, 6.3e-09, 0, nullptr, nullptr},
    {"Z1", "Input impedance of filter", "Ohms", 0x7, kReal, 0, 50, 0, nullptr, nullptr},
    {"Z2", "Output impedance of filter", "Ohms", 0x7, kReal, 0, 50, 0, nullptr, nullptr},
};

// Table of the one-port load, so it has no Z1 and Z2 rows. RatioLR defaults to not given, while
// Length has a usable default of 1 m.
ModelParamDef u_antload_params[3] = {
    {"AntType", "Antenna Type", "", 0xd, kInteger, 0, 0, 0, nullptr, nullptr},
    {"Length", "end length", "meter", 0xf, kReal, 0, 1, 0, nullptr, nullptr},
    {"RatioLR", "length divided by radius", "", 0xf, kReal, 0, kNotGivenDefault, 0, nullptr, nullptr},
};

namespace {
// Flags of the raised cosine and GMSK filters. They add USER_NOISELESS to the classic set and drop
// USER_LAPLACE, since their response exists only as a function of frequency.
constexpr unsigned kPulseFlags = USER_S_PARAMETERS | USER_NOISELESS | USER_CONVOLUTION_PARAMS | USER_INTERNAL;
} // namespace

// The 11 and 12 are the values of kRcZ1 and kRcZ2. Those names sit in an unnamed namespace of
// pulse_filters.cpp and cannot be used here, so the numbers must be kept in step by hand. The
// dispose function has to be the raised cosine one, because it deletes the record as the type its
// evaluator allocated.
USER_MODEL u_raisedcos = {2, "RaisedCos", "Raised Cosine Filter", 2, u_raisedcos_params, 15, kPulseFlags,
                          u_raisedcos_eval, u_classic_filter_query, u_raisedcos_dispose, nullptr,
                          sml::two_port_symmetry<11, 12>};
// No symmetry function is listed because the evaluator returns S12 = 0 with a non-zero S21, so the
// two-port is not reciprocal whatever its impedances. As it saves nothing, the dispose function
// that frees nothing is the fitting one.
USER_MODEL u_gmsk_lowpass = {2, "GMSK_Lowpass", "Low Pass Gauss Filter", 2, u_gmsk_lowpass_params, 5, kPulseFlags,
                             u_gmsk_lowpass_eval, u_classic_filter_query, u_no_record_dispose};
// The flags are spelled out because this model takes neither USER_NOISELESS nor
// USER_CONVOLUTION_PARAMS from kPulseFlags. Rows 5 and 6 are its Z1 and Z2, and its S12 equals S21
// by construction in write_completed.
USER_MODEL u_multipath = {2, "Multipath", "Multipath Model", 2, u_multipath_params, 7,
                          USER_S_PARAMETERS | USER_INTERNAL, u_multipath_eval, u_classic_filter_query,
                          u_multipath_dispose, nullptr, sml::two_port_symmetry<5, 6>};
// The only one-port here and the only model described by Y-parameters. With a single port there is
// no S12 and S21 pair to compare, hence no symmetry function.
USER_MODEL u_antload = {2, "AntLoad", "Antenna Load", 1, u_antload_params, 3,
                        USER_Y_PARAMETERS | USER_CONVOLUTION_PARAMS | USER_INTERNAL, u_antload_eval,
                        u_classic_filter_query, u_antload_dispose};

namespace {
// A model defined above becomes known to the framework only through its entry here. The array
// holds the addresses of the records, not copies, so the framework is handed the very objects
// defined in this file.
USER_MODEL *const sml_models[] = {&u_butterworth, &u_chebyshev, &u_elliptic,  &u_bessel,
                                  &u_pole_zero,   &u_polynomial, &u_gaussian,  &u_raisedcos,
                                  &u_gmsk_lowpass, &u_multipath,  &u_antload};
}

// Registers the models in array order. The loop takes its length from the array, so a new model
// needs only its record and an entry there.
void define_sml_linear_models()
{
    for (USER_MODEL *model : sml_models)
        define_linear_model(model);
}
