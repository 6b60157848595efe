// The module's own 2^x and cos(x), correctly rounded to double (round to nearest, ties to
// even) for every double x: the one result every correct implementation agrees on. They use
// the basic IEEE operations (+, -, *, /, conversions) and integer operations only, so every
// compiler and target that keeps to IEEE double arithmetic without contraction computes the
// same bits, whatever math library it has. They allocate nothing and call nothing.
//
// Each function first runs a fast path accurate to about 2^-70 of the result, then checks
// whether its error bound could straddle a rounding boundary; the rare arguments where it
// could go to a path in 256-bit fixed point, which decides every double argument.
#pragma once

#include <bit>
#include <cstdint>

namespace vorbel {

// 2^x. Overflows to +inf from x >= 1024 (and where the rounded result reaches 2^1024);
// subnormal results are rounded once at their own precision; exp2(-inf) = +0; NaN stays NaN.
inline double ExactExp2(double x);

// cos(x) for every finite x, huge arguments included (reduced with 2/pi to some 1200 bits);
// cos(+-inf) and cos(NaN) are NaN.
inline double ExactCos(double x);

namespace exact_math_detail {

// Results leave the compiled functions as their bits: 32-bit x86 returns a double on the x87
// stack, where a host's x87 precision could reach it (qemu rounds it there).
uint64_t Exp2Bits(double x);
uint64_t CosBits(double x);

// The two stages on their own, for the tests and the hard-case search. The fast paths
// return false where they cannot decide the rounding (and for arguments outside their
// range: exp2 below -1021 or from 1024, cos of non-finite arguments or below 2^-27).
bool Exp2Fast(double x, double* result);
bool CosFast(double x, double* result);
// The 256-bit paths: exp2 for -1075 < x < 1024, cos for finite |x| >= 2^-27.
uint64_t Exp2WideBits(double x);
uint64_t CosWideBits(double x);
inline double Exp2Wide(double x) { return std::bit_cast<double>(Exp2WideBits(x)); }
inline double CosWide(double x) { return std::bit_cast<double>(CosWideBits(x)); }

}  // namespace exact_math_detail

inline double ExactExp2(double x) { return std::bit_cast<double>(exact_math_detail::Exp2Bits(x)); }
inline double ExactCos(double x) { return std::bit_cast<double>(exact_math_detail::CosBits(x)); }

}  // namespace vorbel
