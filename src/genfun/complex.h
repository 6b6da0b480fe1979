// The complex number of the dataset expression layer and its functions, and
// the checks on the interpreter's sequences. The formulas are the layer's own
// (an overflow-safe modulus, Smith's division, the branches of sqrt and log),
// not those of std::complex, which rescales and rescues infinities.
#pragma once

class complex {
  public:
    double re = 0, im = 0;
    complex() = default;
    complex(double real_part, double imaginary_part) : re(real_part), im(imaginary_part) {}
    complex &operator+=(const complex &z)
    {
        re += z.re;
        im += z.im;
        return *this;
    }
};

double norm(const complex &z);
double abs(const complex &z);
double modulus(const complex &z);
double arg(const complex &z);
complex polar(double r, double theta);
complex sqrt(const complex &z);
complex exp(const complex &z);
complex log(const complex &z);
complex log10(const complex &z);
complex pow(const complex &z, const complex &w);
complex pow(const complex &z, int n);
complex pow(const complex &z, double p);
complex pow(double x, const complex &w);
complex gui_sin(const complex &z);
complex gui_cos(const complex &z);
complex gui_tan(const complex &z);
complex sinh(const complex &z);
complex cosh(const complex &z);
complex tanh(const complex &z);
complex asin(const complex &z);
complex acos(const complex &z);
complex atan(const complex &z);
complex asinh(const complex &z);
complex atanh(const complex &z);
complex operator+(const complex &a, const complex &b);
complex operator-(const complex &a, const complex &b);
complex operator*(const complex &a, const complex &b);
complex operator/(const complex &a, const complex &b);
complex operator/(double x, const complex &b);

// An interpreter sequence from start to end by step.
struct _IntSeq {
    int start;
    int step;
    int end;
};
struct _RealSeq {
    double start;
    double step;
    double end;
};

int verify_sequence(const _IntSeq &s);
int verify_sequence(const _RealSeq &s);
// The number of values; 0 for an inconsistent sequence or one too long to count.
int sequence_length(const _IntSeq &s);
int sequence_length(const _RealSeq &s);
// The nearest integer, halves upward (floor(x + 0.5)) for negative numbers
// too; values beyond the int range saturate and NaN gives 0.
int nearest_int(double x);
