// The vectors the vector path works in, and how many of them it keeps in flight.
// Included once per instruction set by the vector path's files, after foreach_target.h and
// highway.h: the guard below flips with each target (Highway's per-target include guard).
#if defined(SCENE_MARCH_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SCENE_MARCH_LANES_INL_H_
#undef SCENE_MARCH_LANES_INL_H_
#else
#define SCENE_MARCH_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

#include "pixel_march.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<D>;

// A ray's steps form one long dependency chain (two sines deep each); eight groups stepped
// together give the out-of-order core enough independent chains to hide that latency.
// Measured on AVX2: four reach 80 % of eight's rate, twelve fall back through spills.
// The page's WebAssembly has four lanes: sixteen groups keep as many rays in flight as eight
// of AVX2's: surface_grid's frames at 1920x1080 on the page ran 16 % faster than with eight on
// one thread and 21 % on eight threads, surface_brute's 40 % (24 or 32 groups were no faster).
#if HWY_TARGET == HWY_WASM
constexpr std::size_t groups = 16;
#else
constexpr std::size_t groups = 8;
#endif
constexpr std::size_t maxLanes = HWY_MAX_BYTES / sizeof(float);
constexpr std::size_t slots = groups * maxLanes;
// The sines of two groups are taken an operation of each in turn: the out-of-order window
// then holds twice the chains a sine at a time gives it (5 % more field tests per second on
// AVX2), while all eight groups at once spill their registers and run slower. On
// WebAssembly four, as many lanes an operation as AVX2's two (about 5 % faster than two there).
#if HWY_TARGET == HWY_WASM
constexpr std::size_t sinesInStep = 4;
#else
constexpr std::size_t sinesInStep = 2;
#endif

// The eye and the field's phases, the same for every sample of a march.
struct SampleFrame {
    hn::Vec<D> ex, ey, ez, phaseX, phaseY;
};

// The lanes of a mask as the low bits of a word.
HWY_INLINE std::uint64_t laneBits(D d, hn::Mask<D> m) {
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(d, m, bytes);
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < (maxLanes + 7) / 8; ++k) bits |= std::uint64_t{bytes[k]} << (8 * k);
    return bits;
}

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#endif  // SCENE_MARCH_LANES_INL_H_
