// The field test and its sine over lists of points, on the vector path.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "field_test_many.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "field_test-inl.h"
#include "march_lanes-inl.h"
#include "vector_path.h"
#include "vector_sine-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

// Byte k of entry b is bit k of b.
constexpr auto byteOfEachBit = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t k = 0; k < 8; ++k) table[b] |= static_cast<std::uint64_t>((b >> k) & 1) << (8 * k);
    return table;
}();

// `groups` vectors at a time, as the marches step their groups; the rest one vector at a time,
// the last through padding rather than reading past the ends.
void surfaceInsideManyVector(const float* x, const float* y, const float* z, int count, FieldPhase phase,
                             std::uint8_t* result) {
    const D d;
    const std::size_t n = hn::Lanes(d);
    const auto phaseX = hn::Set(d, phase.x);
    const auto phaseY = hn::Set(d, phase.y);
    const auto total = static_cast<std::size_t>(count);
    std::size_t k = 0;
    for (; k + groups * n <= total; k += groups * n) {
        hn::Vec<D> vx[groups], vy[groups], vz[groups];
        hn::Mask<D> in[groups];
        for (std::size_t g = 0; g < groups; ++g) {
            vx[g] = hn::LoadU(d, x + k + g * n);
            vy[g] = hn::LoadU(d, y + k + g * n);
            vz[g] = hn::LoadU(d, z + k + g * n);
        }
        inside(d, vx, vy, vz, phaseX, phaseY, in);
        // A lane's bit picks its byte from a table: narrowing the mask vector to bytes takes
        // several shuffles, which share a pipe with the multiply-adds.
        for (std::size_t g = 0; g < groups; ++g) {
            const std::uint64_t bits = laneBits(d, in[g]);
            for (std::size_t c = 0; c < n; c += 8) {
                const std::uint64_t eight = byteOfEachBit[(bits >> c) & 0xFF];
                std::memcpy(result + k + g * n + c, &eight, n - c < 8 ? n - c : 8);
            }
        }
    }
    HWY_ALIGN float tail[3][maxLanes] = {};
    for (; k < total; k += n) {
        const std::size_t m = total - k < n ? total - k : n;
        for (std::size_t j = 0; j < m; ++j) {
            tail[0][j] = x[k + j];
            tail[1][j] = y[k + j];
            tail[2][j] = z[k + j];
        }
        const hn::Vec<D> vx[1] = {hn::Load(d, tail[0])}, vy[1] = {hn::Load(d, tail[1])}, vz[1] = {hn::Load(d, tail[2])};
        hn::Mask<D> in[1];
        inside(d, vx, vy, vz, phaseX, phaseY, in);
        const std::uint64_t bits = laneBits(d, in[0]);
        for (std::size_t j = 0; j < m; ++j) result[k + j] = static_cast<std::uint8_t>((bits >> j) & 1);
    }
}

void vectorSineManyVector(const float* x, int count, float* sine) {
    const D d;
    const std::size_t n = hn::Lanes(d);
    const auto total = static_cast<std::size_t>(count);
    std::size_t k = 0;
    for (; k + n <= total; k += n) hn::StoreU(fieldSine(d, hn::LoadU(d, x + k), 1.0f, hn::Zero(d)), d, sine + k);
    if (k == total) return;
    HWY_ALIGN float tail[maxLanes] = {};
    for (std::size_t j = 0; k + j < total; ++j) tail[j] = x[k + j];
    hn::Store(fieldSine(d, hn::Load(d, tail), 1.0f, hn::Zero(d)), d, tail);
    for (std::size_t j = 0; k + j < total; ++j) sine[k + j] = tail[j];
}

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixel_march {
HWY_EXPORT(surfaceInsideManyVector);
HWY_EXPORT(vectorSineManyVector);

void vectorSurfaceInside(const float* x, const float* y, const float* z, int count, FieldPhase phase,
                         std::uint8_t* inside) {
    HWY_DYNAMIC_DISPATCH(surfaceInsideManyVector)(x, y, z, count, phase, inside);
}
}  // namespace pixel_march

void vectorSineMany(const float* x, int count, float* sine) {
    using namespace pixel_march;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(vectorSineManyVector)(x, count, sine);
}
#endif  // HWY_ONCE
