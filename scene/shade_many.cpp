// depthShade over many pixels on the vector path's instruction set.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "shade_many.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <cstdint>

#include "march_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

// depthShade's operations in depthShade's order, none of them fused (the file is compiled
// without contraction), so every shade is the scalar one.
void depthShadeManyVector(const float* depth, const float* right, const float* lower, int count, float gain,
                          std::int32_t* shade) {
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    const auto total = static_cast<std::size_t>(count);
    const auto g = hn::Set(d, gain);
    const auto one = hn::Set(d, 1.0f);
    const auto half = hn::Set(d, 0.5f);
    const auto full = hn::Set(d, 255.0f);
    const auto bias = hn::Set(d, roundingBias);
    const auto zero = hn::Zero(d);
    const auto shadeOf = [&](hn::Vec<D> here, hn::Vec<D> r, hn::Vec<D> l) {
        const auto dr = hn::Mul(g, hn::Sub(r, here));
        const auto dd = hn::Mul(g, hn::Sub(l, here));
        const auto a = hn::Div(one, hn::Sqrt(hn::Add(hn::Mul(dr, dr), one)));
        const auto b = hn::Div(one, hn::Sqrt(hn::Add(hn::Mul(dd, dd), one)));
        auto v = hn::Sub(hn::Add(hn::Mul(hn::Mul(hn::Add(a, b), half), full), bias), bias);
        v = hn::IfThenElse(hn::Gt(v, full), full, v);
        v = hn::IfThenElse(hn::Ge(v, zero), v, zero);
        return hn::Sub(hn::Set(di, 255), hn::ConvertTo(di, v));
    };
    std::size_t k = 0;
    for (; k + n <= total; k += n)
        hn::StoreU(shadeOf(hn::LoadU(d, depth + k), hn::LoadU(d, right + k), hn::LoadU(d, lower + k)), di, shade + k);
    if (k == total) return;
    HWY_ALIGN float tail[3][maxLanes] = {};
    HWY_ALIGN std::int32_t shades[maxLanes];
    for (std::size_t j = 0; k + j < total; ++j) {
        tail[0][j] = depth[k + j];
        tail[1][j] = right[k + j];
        tail[2][j] = lower[k + j];
    }
    hn::Store(shadeOf(hn::Load(d, tail[0]), hn::Load(d, tail[1]), hn::Load(d, tail[2])), di, shades);
    for (std::size_t j = 0; k + j < total; ++j) shade[k + j] = shades[j];
}

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixel_march {
HWY_EXPORT(depthShadeManyVector);
}  // namespace pixel_march

void depthShadeMany(const float* depth, const float* right, const float* lower, int count, float gain,
                    std::int32_t* shade) {
    using namespace pixel_march;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(depthShadeManyVector)(depth, right, lower, count, gain, shade);
}
#endif  // HWY_ONCE
