// The reference for the module's exp2 and cos, shared by their MPFR test and the exhaustive
// check: MPFR at 53 bits in binary64's exponent range, subnormals rounded once, and the bit
// helpers that compare its doubles with ours.
#pragma once

#include <mpfr.h>

#include <cstdint>
#include <cstring>

namespace vorbel {

inline uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

inline float FloatOf(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// MPFR's correctly rounded double, subnormals included.
class MpfrReference {
 public:
  MpfrReference() {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
    mpfr_init2(value_, 53);
  }
  ~MpfrReference() { mpfr_clear(value_); }
  MpfrReference(const MpfrReference&) = delete;
  MpfrReference& operator=(const MpfrReference&) = delete;

  double Exp2(double x) {
    mpfr_set_d(value_, x, MPFR_RNDN);
    return Finish(mpfr_exp2(value_, value_, MPFR_RNDN));
  }
  double Cos(double x) {
    mpfr_set_d(value_, x, MPFR_RNDN);
    return Finish(mpfr_cos(value_, value_, MPFR_RNDN));
  }

 private:
  double Finish(int ternary) {
    mpfr_subnormalize(value_, ternary, MPFR_RNDN);
    return mpfr_get_d(value_, MPFR_RNDN);
  }
  mpfr_t value_;
};

}  // namespace vorbel
