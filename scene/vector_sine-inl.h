// The field test's sine: offset + scale * sin w for |w| <= vectorSineRange.
// Included once per instruction set by the vector path's files, after foreach_target.h and
// highway.h: the guard below flips with each target (Highway's per-target include guard).
#if defined(SCENE_VECTOR_SINE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SCENE_VECTOR_SINE_INL_H_
#undef SCENE_VECTOR_SINE_INL_H_
#else
#define SCENE_VECTOR_SINE_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>

#include "march_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

// The sine of the field test, for |w| <= vectorSineRange (scene_constants.h says why that is
// enough).
// w is taken to r = w - k*pi with k = w * (1/pi) rounded to an integer (halves to even),
// |r| <= pi/2 (and an ulp or so), and sin w = (-1)^k sin r,
// where sin r = r + r^3 q(r^2) with q minimax for the absolute error on [0, pi/2] (4.6e-9
// before rounding). k + 1.5 * 2^23 holds k's parity in its lowest mantissa bit, which
// becomes the sign of r (off the chain: the reduction runs meanwhile).
// Every instruction set rounds it alike, bit for bit, fused multiply-adds or not (the page's
// WebAssembly has none): each multiply is rounded before its add, except in the reduction,
// whose two parts of pi have short mantissas (19 bits), so that their products with any
// |k| < 32 are exact and a fused operation rounds as the separate ones do.
// The field scales each sine and adds it to a coordinate: this returns offset + scale * sin w,
// the scale folded into q's coefficients and scale * r + offset formed beside the polynomial,
// which keeps an operation off the end of the chain. With scale 1 and offset 0 it is the
// sine the header states. K sines at once, each operation for all K before the next: see
// sinesInStep.
template <std::size_t K, class V>
HWY_INLINE void fieldSines(D d, const V* w, float scale, const V* offset, V* out) {
    const DI di;
    const V integerBias = hn::Set(d, roundingBias);
    V biased[K], r[K], r2[K], q[K];
    hn::Vec<DI> sign[K];
    for (std::size_t k = 0; k < K; ++k) r[k] = hn::Round(hn::Mul(w[k], hn::Set(d, 0.318309886183790671538f)));
    for (std::size_t k = 0; k < K; ++k) sign[k] = hn::ShiftLeft<31>(hn::BitCast(di, hn::Add(r[k], integerBias)));
    for (std::size_t k = 0; k < K; ++k) q[k] = hn::NegMulAdd(r[k], hn::Set(d, 3.1415939331054688f), w[k]);
    for (std::size_t k = 0; k < K; ++k) r[k] = hn::NegMulAdd(r[k], hn::Set(d, -1.2795171642210335e-06f), q[k]);
    for (std::size_t k = 0; k < K; ++k) r2[k] = hn::Mul(r[k], r[k]);
    for (std::size_t k = 0; k < K; ++k) r[k] = hn::Xor(r[k], hn::BitCast(d, sign[k]));
    for (std::size_t k = 0; k < K; ++k)
        q[k] = hn::Add(hn::Mul(hn::Set(d, scale * 2.600054793371227e-06f), r2[k]), hn::Set(d, scale * -0.00019806615214442322f));
    for (std::size_t k = 0; k < K; ++k) q[k] = hn::Add(hn::Mul(q[k], r2[k]), hn::Set(d, scale * 0.008333017291768292f));
    for (std::size_t k = 0; k < K; ++k) q[k] = hn::Add(hn::Mul(q[k], r2[k]), hn::Set(d, scale * -0.16666657096514342f));
    for (std::size_t k = 0; k < K; ++k) biased[k] = hn::Add(hn::Mul(hn::Set(d, scale), r[k]), offset[k]);
    for (std::size_t k = 0; k < K; ++k) r2[k] = hn::Mul(r2[k], r[k]);
    for (std::size_t k = 0; k < K; ++k) out[k] = hn::Add(hn::Mul(q[k], r2[k]), biased[k]);
}

template <class V> HWY_INLINE V fieldSine(D d, V w, float scale, V offset) {
    V out;
    fieldSines<1>(d, &w, scale, &offset, &out);
    return out;
}

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#endif  // SCENE_VECTOR_SINE_INL_H_
