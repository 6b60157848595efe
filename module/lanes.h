// The lane types of the sample loop: two doubles (F64x2), four floats (F32x4) and four int32
// (I32x4), with only the operations the loop needs. Each operation is, lane by lane, the IEEE
// operation named beside it, in round-to-nearest (the process entry's guard sees to that), so
// a computation gives the same bits whichever backend runs it:
// - SSE2 (x86, unless VORBEL_PLAIN_LANES is defined): each operation is one or two SSE2
//   instructions on a register.
// - Plain (every other target, and x86 builds that ask for it): the compilers' generic vectors
//   (GCC's and clang's vector_size types), whose operators act lane by lane; the compiler
//   lowers them to NEON on aarch64, to SSE on x86 and to scalar operations on wasm32.
// One rule is this project's own, since targets differ: truncating a NaN, or a value outside
// the int32 range, gives INT32_MIN (0x80000000), as x86 does; ARM would saturate and wasm
// would trap, so the plain backend checks the range and converts only lanes inside it.
// Masks (Mask2, Mask4) are the results of comparisons: a lane's bit is set where the
// comparison holds, and NaN compares false.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if !defined(VORBEL_PLAIN_LANES) && (defined(__SSE2__) || defined(_M_X64))
#define VORBEL_LANES_SSE2 1
#include <emmintrin.h>
#else
#define VORBEL_LANES_SSE2 0
#endif

#define VORBEL_LANE_INLINE [[gnu::always_inline]] inline

namespace vorbel {

#if VORBEL_LANES_SSE2

struct F64x2 {
  __m128d v;
};
struct F32x4 {
  __m128 v;
};
struct I32x4 {
  __m128i v;
};
struct Mask2 {
  __m128d v;
};
struct Mask4 {
  __m128 v;
};

#else

// The compilers' generic vectors (GCC and clang): each operator acts lane by lane, and the
// compiler lowers it to the target's vector instructions where it has them (NEON, SSE) or
// to the scalar operation on each lane (wasm32).
typedef double V2d __attribute__((vector_size(16)));
typedef float V4f __attribute__((vector_size(16)));
typedef float V2f __attribute__((vector_size(8)));
typedef int32_t V4i __attribute__((vector_size(16)));
typedef uint32_t V4u __attribute__((vector_size(16)));
typedef int32_t V2i __attribute__((vector_size(8)));
typedef uint32_t V2u __attribute__((vector_size(8)));
typedef int64_t V2l __attribute__((vector_size(16)));
typedef uint64_t V2ul __attribute__((vector_size(16)));

struct F64x2 {
  V2d v;
};
struct F32x4 {
  V4f v;
};
struct I32x4 {
  V4i v;
};
// Lanes of all ones where the comparison holds, of zeros elsewhere.
struct Mask2 {
  V2l v;
};
struct Mask4 {
  V4i v;
};

// A float with its bits as stored (signalling NaNs included).
[[gnu::always_inline]] inline float LoadFloat(const float* p) {
  float x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Lane i of `ones` (each 0 or 1) as bit i.
[[gnu::always_inline]] inline int LaneBits(V4i ones) {
  return ones[0] | ones[1] << 1 | ones[2] << 2 | ones[3] << 3;
}

#endif

// Truncation toward zero as an int32: NaN and values outside (-2^31 - 1, 2^31) give INT32_MIN.
VORBEL_LANE_INLINE int32_t TruncateToInt32(double x) {
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}

// --- Construction, loads and stores -------------------------------------------------------

// Both lanes x.
VORBEL_LANE_INLINE F64x2 SplatF64(double x) {
#if VORBEL_LANES_SSE2
  return {_mm_set1_pd(x)};
#else
  return {V2d{x, x}};
#endif
}

// Lanes (x0, x1).
VORBEL_LANE_INLINE F64x2 MakeF64(double x0, double x1) {
#if VORBEL_LANES_SSE2
  return {_mm_setr_pd(x0, x1)};
#else
  return {V2d{x0, x1}};
#endif
}

// Every lane x.
VORBEL_LANE_INLINE F32x4 SplatF32(float x) {
#if VORBEL_LANES_SSE2
  return {_mm_set1_ps(x)};
#else
  return {V4f{x, x, x, x}};
#endif
}

// Lanes (*a, *b, 0, 0), each float's bits as stored.
VORBEL_LANE_INLINE F32x4 LoadTwoOf(const float* a, const float* b) {
#if VORBEL_LANES_SSE2
  return {_mm_unpacklo_ps(_mm_load_ss(a), _mm_load_ss(b))};
#else
  return {V4f{LoadFloat(a), LoadFloat(b), 0.0f, 0.0f}};
#endif
}

// Lanes (x0, x1, 0, 0).
VORBEL_LANE_INLINE F32x4 MakeF32(float x0, float x1) {
#if VORBEL_LANES_SSE2
  return {_mm_unpacklo_ps(_mm_set_ss(x0), _mm_set_ss(x1))};
#else
  return {V4f{x0, x1, 0.0f, 0.0f}};
#endif
}

// Lanes (p[0], p[1], 0, 0), with one 8-byte load.
VORBEL_LANE_INLINE F32x4 LoadAdjacent(const float* p) {
#if VORBEL_LANES_SSE2
  double both;
  std::memcpy(&both, p, sizeof both);
  return {_mm_castpd_ps(_mm_set_sd(both))};
#else
  V2f both;
  std::memcpy(&both, p, sizeof both);
  return {__builtin_shufflevector(both, V2f{0.0f, 0.0f}, 0, 1, 2, 3)};
#endif
}

// Lanes p[0..3].
VORBEL_LANE_INLINE F32x4 LoadF32(const float* p) {
#if VORBEL_LANES_SSE2
  return {_mm_loadu_ps(p)};
#else
  F32x4 r;
  std::memcpy(&r.v, p, sizeof r.v);
  return r;
#endif
}

VORBEL_LANE_INLINE void Store(float* p, F32x4 x) {
#if VORBEL_LANES_SSE2
  _mm_storeu_ps(p, x.v);
#else
  std::memcpy(p, &x.v, sizeof x.v);
#endif
}

VORBEL_LANE_INLINE void Store(double* p, F64x2 x) {
#if VORBEL_LANES_SSE2
  _mm_storeu_pd(p, x.v);
#else
  std::memcpy(p, &x.v, sizeof x.v);
#endif
}

// Lane 0 of x, stored with its bits.
VORBEL_LANE_INLINE void StoreFirst(float* p, F32x4 x) {
#if VORBEL_LANES_SSE2
  _mm_store_ss(p, x.v);
#else
  const float first = x.v[0];
  std::memcpy(p, &first, sizeof first);
#endif
}

// Lane 1 of x, stored with its bits.
VORBEL_LANE_INLINE void StoreSecond(float* p, F32x4 x) {
#if VORBEL_LANES_SSE2
  _mm_store_ss(p, _mm_shuffle_ps(x.v, x.v, 1));
#else
  const float second = x.v[1];
  std::memcpy(p, &second, sizeof second);
#endif
}

VORBEL_LANE_INLINE double First(F64x2 x) {
#if VORBEL_LANES_SSE2
  return _mm_cvtsd_f64(x.v);
#else
  return x.v[0];
#endif
}

VORBEL_LANE_INLINE float First(F32x4 x) {
#if VORBEL_LANES_SSE2
  return _mm_cvtss_f32(x.v);
#else
  return x.v[0];
#endif
}

VORBEL_LANE_INLINE float Second(F32x4 x) {
#if VORBEL_LANES_SSE2
  return _mm_cvtss_f32(_mm_shuffle_ps(x.v, x.v, 1));
#else
  return x.v[1];
#endif
}

// Every lane x.
VORBEL_LANE_INLINE I32x4 SplatI32(int32_t x) {
#if VORBEL_LANES_SSE2
  return {_mm_set1_epi32(x)};
#else
  return {V4i{x, x, x, x}};
#endif
}

VORBEL_LANE_INLINE I32x4 MakeI32(uint32_t x0, uint32_t x1, uint32_t x2, uint32_t x3) {
#if VORBEL_LANES_SSE2
  return {_mm_setr_epi32(static_cast<int32_t>(x0), static_cast<int32_t>(x1),
                         static_cast<int32_t>(x2), static_cast<int32_t>(x3))};
#else
  return {(V4i)V4u{x0, x1, x2, x3}};
#endif
}

// The bits of the floats p[0..3] as int32 lanes.
VORBEL_LANE_INLINE I32x4 LoadBits(const float* p) {
#if VORBEL_LANES_SSE2
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))};
#else
  I32x4 r;
  std::memcpy(&r.v, p, sizeof r.v);
  return r;
#endif
}

// Lanes 0..3 to p[0..3].
VORBEL_LANE_INLINE void Store(uint32_t* p, I32x4 x) {
#if VORBEL_LANES_SSE2
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x.v);
#else
  std::memcpy(p, &x.v, sizeof x.v);
#endif
}

// Lanes 0 and 1 to p[0..1].
VORBEL_LANE_INLINE void StoreLowTwo(uint32_t* p, I32x4 x) {
#if VORBEL_LANES_SSE2
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x.v);
#else
  std::memcpy(p, &x.v, 2 * sizeof(int32_t));
#endif
}

VORBEL_LANE_INLINE int32_t First(I32x4 x) {
#if VORBEL_LANES_SSE2
  return _mm_cvtsi128_si32(x.v);
#else
  return x.v[0];
#endif
}

VORBEL_LANE_INLINE int32_t Second(I32x4 x) {
#if VORBEL_LANES_SSE2
  return _mm_cvtsi128_si32(_mm_shuffle_epi32(x.v, 1));
#else
  return x.v[1];
#endif
}

// A constant that the compiler must take as it is: it may keep it in a register or on the
// stack, but cannot rebuild it from the constant pool at each use inside a loop (SSE2: a
// register; plain: the value itself).
VORBEL_LANE_INLINE F64x2 Kept(double x) {
  F64x2 r = SplatF64(x);
#if VORBEL_LANES_SSE2
  asm("" : "+x"(r.v));
#endif
  return r;
}

// --- Arithmetic: per lane, the IEEE operation -----------------------------------------------

#if VORBEL_LANES_SSE2
#define VORBEL_LANE_ARITHMETIC(op, pd, ps)                                          \
  VORBEL_LANE_INLINE F64x2 operator op(F64x2 a, F64x2 b) { return {pd(a.v, b.v)}; } \
  VORBEL_LANE_INLINE F32x4 operator op(F32x4 a, F32x4 b) { return {ps(a.v, b.v)}; }
#else
#define VORBEL_LANE_ARITHMETIC(op, pd, ps)                                        \
  VORBEL_LANE_INLINE F64x2 operator op(F64x2 a, F64x2 b) { return {a.v op b.v}; } \
  VORBEL_LANE_INLINE F32x4 operator op(F32x4 a, F32x4 b) { return {a.v op b.v}; }
#endif
VORBEL_LANE_ARITHMETIC(+, _mm_add_pd, _mm_add_ps)
VORBEL_LANE_ARITHMETIC(-, _mm_sub_pd, _mm_sub_ps)
VORBEL_LANE_ARITHMETIC(*, _mm_mul_pd, _mm_mul_ps)
#undef VORBEL_LANE_ARITHMETIC

// Per lane, the IEEE negate: the sign bit flipped, NaNs included. `signs` holds -0.0 in
// every lane (passed in, so that a loop keeps it in a register).
VORBEL_LANE_INLINE F64x2 Negate(F64x2 x, F64x2 signs) {
#if VORBEL_LANES_SSE2
  return {_mm_xor_pd(x.v, signs.v)};
#else
  (void)signs;
  return {-x.v};
#endif
}

VORBEL_LANE_INLINE F32x4 Negate(F32x4 x) {
#if VORBEL_LANES_SSE2
  return {_mm_xor_ps(x.v, _mm_set1_ps(-0.0f))};
#else
  return {-x.v};
#endif
}

// Per lane, the IEEE abs: the sign bit cleared. `signs` as for Negate.
VORBEL_LANE_INLINE F64x2 Abs(F64x2 x, F64x2 signs) {
#if VORBEL_LANES_SSE2
  return {_mm_andnot_pd(signs.v, x.v)};
#else
  return {(V2d)((V2ul)x.v & ~(V2ul)signs.v)};
#endif
}

VORBEL_LANE_INLINE F32x4 Abs(F32x4 x) {
#if VORBEL_LANES_SSE2
  return {_mm_andnot_ps(_mm_set1_ps(-0.0f), x.v)};
#else
  return {(V4f)((V4u)x.v & 0x7fffffffu)};
#endif
}

// --- Conversions: per lane, the IEEE conversion ---------------------------------------------

// Lanes 0 and 1 of x, exactly, as doubles.
VORBEL_LANE_INLINE F64x2 ToF64(F32x4 x) {
#if VORBEL_LANES_SSE2
  return {_mm_cvtps_pd(x.v)};
#else
  return {__builtin_convertvector(__builtin_shufflevector(x.v, x.v, 0, 1), V2d)};
#endif
}

// Lanes 0 and 1 of x, exactly, as doubles.
VORBEL_LANE_INLINE F64x2 ToF64(I32x4 x) {
#if VORBEL_LANES_SSE2
  return {_mm_cvtepi32_pd(x.v)};
#else
  return {__builtin_convertvector(__builtin_shufflevector(x.v, x.v, 0, 1), V2d)};
#endif
}

// Both lanes rounded to float, in lanes 0 and 1; lanes 2 and 3 are 0.
VORBEL_LANE_INLINE F32x4 ToF32(F64x2 x) {
#if VORBEL_LANES_SSE2
  return {_mm_cvtpd_ps(x.v)};
#else
  return {__builtin_shufflevector(__builtin_convertvector(x.v, V2f), V2f{0.0f, 0.0f}, 0, 1, 2, 3)};
#endif
}

// Each lane truncated toward zero (TruncateToInt32's rule).
VORBEL_LANE_INLINE I32x4 TruncateToI32(F32x4 x) {
#if VORBEL_LANES_SSE2
  return {_mm_cvttps_epi32(x.v)};
#else
  // Lane by lane: the lanes become delays, which the loop keeps as scalars.
  return {V4i{TruncateToInt32(x.v[0]), TruncateToInt32(x.v[1]), TruncateToInt32(x.v[2]),
              TruncateToInt32(x.v[3])}};
#endif
}

// Both lanes truncated toward zero (TruncateToInt32's rule) into lanes 0 and 1; lanes 2 and
// 3 are 0.
VORBEL_LANE_INLINE I32x4 TruncateToI32(F64x2 x) {
#if VORBEL_LANES_SSE2
  return {_mm_cvttpd_epi32(x.v)};
#else
  // Lane by lane: the lanes feed table indices, which want scalars anyway.
  return {V4i{TruncateToInt32(x.v[0]), TruncateToInt32(x.v[1]), 0, 0}};
#endif
}

// 2^e for the biased exponent e = lanes 0 and 1 of `field` (1 to 2046): the double whose
// exponent field is e and whose fraction is 0.
VORBEL_LANE_INLINE F64x2 PowerOfTwoOfField(I32x4 field) {
#if VORBEL_LANES_SSE2
  return {_mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(field.v, _mm_setzero_si128()), 52))};
#else
  const V2u low = (V2u)__builtin_shufflevector(field.v, field.v, 0, 1);
  return {(V2d)(__builtin_convertvector(low, V2ul) << 52)};
#endif
}

// --- Moving lanes -----------------------------------------------------------------------

// (a0, b0, a1, b1).
VORBEL_LANE_INLINE F32x4 InterleaveLow(F32x4 a, F32x4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_unpacklo_ps(a.v, b.v)};
#else
  return {__builtin_shufflevector(a.v, b.v, 0, 4, 1, 5)};
#endif
}

// (a2, a3, a2, a3).
VORBEL_LANE_INLINE F32x4 HighHalf(F32x4 a) {
#if VORBEL_LANES_SSE2
  return {_mm_movehl_ps(a.v, a.v)};
#else
  return {__builtin_shufflevector(a.v, a.v, 2, 3, 2, 3)};
#endif
}

// (a0, a1, b0, b1).
VORBEL_LANE_INLINE F32x4 JoinLow(F32x4 a, F32x4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_movelh_ps(a.v, b.v)};
#else
  return {__builtin_shufflevector(a.v, b.v, 0, 1, 4, 5)};
#endif
}

// (first0, x1, x2, x3).
VORBEL_LANE_INLINE F32x4 WithFirstOf(F32x4 x, F32x4 first) {
#if VORBEL_LANES_SSE2
  return {_mm_move_ss(x.v, first.v)};
#else
  return {__builtin_shufflevector(x.v, first.v, 4, 1, 2, 3)};
#endif
}

// (x1, x3, x3, x3).
VORBEL_LANE_INLINE F32x4 OddLanes(F32x4 x) {
#if VORBEL_LANES_SSE2
  return {_mm_shuffle_ps(x.v, x.v, _MM_SHUFFLE(3, 3, 3, 1))};
#else
  return {__builtin_shufflevector(x.v, x.v, 1, 3, 3, 3)};
#endif
}

// (x1, x0).
VORBEL_LANE_INLINE F64x2 Swap(F64x2 x) {
#if VORBEL_LANES_SSE2
  return {_mm_shuffle_pd(x.v, x.v, 1)};
#else
  return {__builtin_shufflevector(x.v, x.v, 1, 0)};
#endif
}

// --- Integer lanes: two's complement, wrapping -----------------------------------------------

VORBEL_LANE_INLINE I32x4 operator+(I32x4 a, I32x4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_add_epi32(a.v, b.v)};
#else
  return {(V4i)((V4u)a.v + (V4u)b.v)};
#endif
}

VORBEL_LANE_INLINE I32x4 operator-(I32x4 a, I32x4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_sub_epi32(a.v, b.v)};
#else
  return {(V4i)((V4u)a.v - (V4u)b.v)};
#endif
}

VORBEL_LANE_INLINE I32x4 operator&(I32x4 a, I32x4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_and_si128(a.v, b.v)};
#else
  return {a.v & b.v};
#endif
}

VORBEL_LANE_INLINE I32x4 operator|(I32x4 a, I32x4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_or_si128(a.v, b.v)};
#else
  return {a.v | b.v};
#endif
}

// Arithmetic shift right by kShift (the sign fills in).
template <int kShift>
VORBEL_LANE_INLINE I32x4 ShiftRight(I32x4 a) {
#if VORBEL_LANES_SSE2
  return {_mm_srai_epi32(a.v, kShift)};
#else
  return {a.v >> kShift};
#endif
}

// --- Comparisons: per lane, the IEEE ordered comparison (false where a NaN is) ------------

#if VORBEL_LANES_SSE2
#define VORBEL_LANE_COMPARE(op, pd, ps)                                             \
  VORBEL_LANE_INLINE Mask2 operator op(F64x2 a, F64x2 b) { return {pd(a.v, b.v)}; } \
  VORBEL_LANE_INLINE Mask4 operator op(F32x4 a, F32x4 b) { return {ps(a.v, b.v)}; }
VORBEL_LANE_COMPARE(<, _mm_cmplt_pd, _mm_cmplt_ps)
VORBEL_LANE_COMPARE(<=, _mm_cmple_pd, _mm_cmple_ps)
VORBEL_LANE_COMPARE(>, _mm_cmpgt_pd, _mm_cmpgt_ps)
VORBEL_LANE_COMPARE(>=, _mm_cmpge_pd, _mm_cmpge_ps)
#else
#define VORBEL_LANE_COMPARE(op, pd, ps)                                           \
  VORBEL_LANE_INLINE Mask2 operator op(F64x2 a, F64x2 b) { return {a.v op b.v}; } \
  VORBEL_LANE_INLINE Mask4 operator op(F32x4 a, F32x4 b) { return {a.v op b.v}; }
VORBEL_LANE_COMPARE(<, , )
VORBEL_LANE_COMPARE(<=, , )
VORBEL_LANE_COMPARE(>, , )
VORBEL_LANE_COMPARE(>=, , )
#endif
#undef VORBEL_LANE_COMPARE

// Where the two int32 lanes are equal.
VORBEL_LANE_INLINE Mask4 operator==(I32x4 a, I32x4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_castsi128_ps(_mm_cmpeq_epi32(a.v, b.v))};
#else
  return {a.v == b.v};
#endif
}

// Where the two float lanes have the same bits (NaNs included).
VORBEL_LANE_INLINE Mask4 SameBits(F32x4 a, F32x4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a.v), _mm_castps_si128(b.v)))};
#else
  return {(V4i)a.v == (V4i)b.v};
#endif
}

// Every lane of a mask set.
VORBEL_LANE_INLINE Mask4 AllSet4() {
#if VORBEL_LANES_SSE2
  return {_mm_castsi128_ps(_mm_set1_epi32(-1))};
#else
  return {V4i{-1, -1, -1, -1}};
#endif
}

VORBEL_LANE_INLINE Mask2 operator&(Mask2 a, Mask2 b) {
#if VORBEL_LANES_SSE2
  return {_mm_and_pd(a.v, b.v)};
#else
  return {a.v & b.v};
#endif
}

VORBEL_LANE_INLINE Mask4 operator&(Mask4 a, Mask4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_and_ps(a.v, b.v)};
#else
  return {a.v & b.v};
#endif
}

VORBEL_LANE_INLINE Mask4 operator|(Mask4 a, Mask4 b) {
#if VORBEL_LANES_SSE2
  return {_mm_or_ps(a.v, b.v)};
#else
  return {a.v | b.v};
#endif
}

// The mask's lanes as bits, lane i as bit i.
VORBEL_LANE_INLINE int Bits(Mask2 m) {
#if VORBEL_LANES_SSE2
  return _mm_movemask_pd(m.v);
#else
  return static_cast<int>(m.v[0] & 1) | static_cast<int>(m.v[1] & 1) << 1;
#endif
}

VORBEL_LANE_INLINE int Bits(Mask4 m) {
#if VORBEL_LANES_SSE2
  return _mm_movemask_ps(m.v);
#else
  return LaneBits(m.v & 1);
#endif
}

// Whether every lane of the mask is set (SSE2: the same movemask as Bits; plain: two 64-bit
// halves, cheaper than gathering the bits).
VORBEL_LANE_INLINE bool AllSet(Mask2 m) {
#if VORBEL_LANES_SSE2
  return _mm_movemask_pd(m.v) == 3;
#else
  return (m.v[0] & m.v[1]) == -1;
#endif
}

VORBEL_LANE_INLINE bool AllSet(Mask4 m) {
#if VORBEL_LANES_SSE2
  return _mm_movemask_ps(m.v) == 0xF;
#else
  const V2ul halves = (V2ul)m.v;
  return (halves[0] & halves[1]) == ~uint64_t{0};
#endif
}

// Whether any lane of `a` has its sign bit set.
VORBEL_LANE_INLINE bool AnySignBit(I32x4 a) {
#if VORBEL_LANES_SSE2
  return _mm_movemask_ps(_mm_castsi128_ps(a.v)) != 0;
#else
  const V2ul halves = (V2ul)a.v;
  return ((halves[0] | halves[1]) & 0x8000000080000000u) != 0;
#endif
}

}  // namespace vorbel

#undef VORBEL_LANE_INLINE
