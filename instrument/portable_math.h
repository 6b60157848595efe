// Exponential, logarithm and sine/cosine in plain IEEE double arithmetic: the same result on
// every build, unlike the C library's functions, whose last bits differ between platforms
// (and with clang's rewriting of pow). Accurate to a few units in the last place over the
// ranges the tuning uses; callers must keep -ffp-contract=off (the project does) and run them
// in the default floating-point environment (round to nearest).
#pragma once

namespace vorbel::portable {

// 2^x; 0 below -1075, infinity above 1024.
double Exp2(double x);
// e^x.
double Exp(double x);
// log2(x) for finite x > 0; NaN otherwise.
double Log2(double x);
// sin(x) and cos(x) for |x| below 2^20 (beyond that the reduction loses bits; the tuning
// never comes near).
void SinCos(double x, double* sine, double* cosine);
double Cos(double x);

}  // namespace vorbel::portable
