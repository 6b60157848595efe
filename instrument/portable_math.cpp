#include "instrument/portable_math.h"

#include <cmath>
#include <limits>

namespace vorbel::portable {

namespace {

constexpr double kLn2 = 0.693147180559945309417232121458176568;
constexpr double kLog2E = 1.44269504088896340735992468100189214;
constexpr double kSqrtHalf = 0.707106781186547524400844362104849039;
constexpr double kTwoOverPi = 0.636619772367581343075535053490057448;
// pi/2 in three pieces, the first two short enough that k times them is exact for k < 2^20.
constexpr double kPiOver2Part1 = 1.57079632673412561417e+00;
constexpr double kPiOver2Part2 = 6.07710050630396597660e-11;
constexpr double kPiOver2Part3 = 2.02226624871116645580e-21;
constexpr double kMaxReducible = 1048576.0;  // 2^20

// 1/n! for n = 0..18, rounded once by the compiler.
constexpr double Factorial(int n) { return n <= 1 ? 1.0 : n * Factorial(n - 1); }
constexpr double InverseFactorial(int n) { return 1.0 / Factorial(n); }

// e^t for |t| <= 0.35: Taylor series to t^15 (error below 1e-19), by Horner's rule.
double ExpSmall(double t) {
  double sum = InverseFactorial(15);
  for (int n = 14; n >= 0; --n) sum = sum * t + InverseFactorial(n);
  return sum;
}

// sin(r) and cos(r) for |r| <= pi/4: Taylor series to r^17 and r^18 (error below 1e-19).
double SinSmall(double r) {
  const double r2 = r * r;
  double sum = InverseFactorial(17);
  for (int n = 15; n >= 1; n -= 2) sum = sum * -r2 + InverseFactorial(n);  // alternating signs
  return sum * r;
}
double CosSmall(double r) {
  const double r2 = r * r;
  double sum = InverseFactorial(18);
  for (int n = 16; n >= 0; n -= 2) sum = sum * -r2 + InverseFactorial(n);
  return sum;
}

}  // namespace

double Exp2(double x) {
  if (x != x) return x;
  if (x > 1024.0) return std::numeric_limits<double>::infinity();
  if (x < -1075.0) return 0.0;
  double n = std::floor(x);
  double f = x - n;  // exact: [0, 1)
  if (f > 0.5) {
    f -= 1.0;  // exact
    n += 1.0;
  }
  // ldexp is exact; two steps keep subnormal and near-overflow results right.
  const int whole = static_cast<int>(n);
  return std::ldexp(std::ldexp(ExpSmall(f * kLn2), whole / 2), whole - whole / 2);
}

double Exp(double x) { return Exp2(x * kLog2E); }

double Log2(double x) {
  if (!(x > 0.0) || x == std::numeric_limits<double>::infinity()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // exact: [0.5, 1)
  if (m < kSqrtHalf) {
    m *= 2.0;
    --exponent;
  }
  // ln m = 2 atanh t, t = (m - 1) / (m + 1), |t| <= 0.1716: odd series to t^25.
  const double t = (m - 1.0) / (m + 1.0);
  const double t2 = t * t;
  double sum = 1.0 / 25.0;
  for (int n = 23; n >= 1; n -= 2) sum = sum * t2 + 1.0 / n;
  const double lnM = 2.0 * t * sum;
  return static_cast<double>(exponent) + lnM / kLn2;
}

void SinCos(double x, double* sine, double* cosine) {
  if (!(std::fabs(x) < kMaxReducible)) {
    *sine = *cosine = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  const double k = std::floor(x * kTwoOverPi + 0.5);
  const double r = ((x - k * kPiOver2Part1) - k * kPiOver2Part2) - k * kPiOver2Part3;
  const double s = SinSmall(r);
  const double c = CosSmall(r);
  switch (static_cast<int>(k - 4.0 * std::floor(k * 0.25))) {  // k mod 4, also for k < 0
    case 0:
      *sine = s;
      *cosine = c;
      break;
    case 1:
      *sine = c;
      *cosine = -s;
      break;
    case 2:
      *sine = -s;
      *cosine = -c;
      break;
    default:
      *sine = -c;
      *cosine = s;
      break;
  }
}

double Cos(double x) {
  double s = 0.0;
  double c = 0.0;
  SinCos(x, &s, &c);
  return c;
}

}  // namespace vorbel::portable
