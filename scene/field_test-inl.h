// The field test on vectors of points, as surfaceInside tests one.
// Included once per instruction set by the vector path's files, after foreach_target.h and
// highway.h: the guard below flips with each target (Highway's per-target include guard).
#if defined(SCENE_FIELD_TEST_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SCENE_FIELD_TEST_INL_H_
#undef SCENE_FIELD_TEST_INL_H_
#else
#define SCENE_FIELD_TEST_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>

#include "march_lanes-inl.h"
#include "vector_sine-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

// surfaceInside with the vector sine: the same test up to rounding, so only points that
// graze the surface may fall on the other side. The sines' arguments and the sum of squares
// are those of the scalar test bit for bit (products, then sums: fusing them would round
// differently), and no multiply is fused with an add, so every instruction set tests alike.
// r x y - z < 0.01 is tested without the square root: with a = x y and b = z + 0.01,
// r a < b exactly when r^2 a |a| < b |b|, since v |v| grows with v and r^2 is the sum of
// squares; a NaN still compares false. The groups' dependency chains (two sines deep) are
// laid side by side, so that the out-of-order window runs them at once.
template <std::size_t K, class V, class M>
HWY_INLINE void inside(D d, const V (&px)[K], const V (&py)[K], const V (&pz)[K], V phaseX, V phaseY, M (&in)[K]) {
    V x[K], y[K], w[K];
    using namespace field;
    for (std::size_t k = 0; k < K; ++k) w[k] = hn::Add(phaseX, hn::Mul(hn::Set(d, xWarpFrequency), py[k]));
    constexpr std::size_t P = K < sinesInStep ? K : sinesInStep;
    static_assert(K % P == 0);
    for (std::size_t k = 0; k < K; k += P) fieldSines<P>(d, w + k, xWarpAmplitude, px + k, x + k);
    for (std::size_t k = 0; k < K; ++k) w[k] = hn::Add(phaseY, hn::Mul(hn::Set(d, yWarpFrequency), x[k]));
    for (std::size_t k = 0; k < K; k += P) fieldSines<P>(d, w + k, yWarpAmplitude, py + k, y + k);
    for (std::size_t k = 0; k < K; ++k) {
        const V squares = hn::Add(hn::Mul(y[k], y[k]), hn::Add(hn::Mul(x[k], x[k]), hn::Mul(pz[k], pz[k])));
        const V a = hn::Mul(x[k], y[k]);
        const V b = hn::Add(pz[k], hn::Set(d, surfaceOffset));
        in[k] = hn::Lt(hn::Mul(squares, hn::Mul(a, hn::Abs(a))), hn::Mul(b, hn::Abs(b)));
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#endif  // SCENE_FIELD_TEST_INL_H_
