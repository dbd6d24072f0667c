// Compiled once per instruction set, like the vector path, so that each is measured against
// Highway's Sin on the same one.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "highway_sine.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>
#include <hwy/contrib/math/math-inl.h>

#include "highway_sine.h"

HWY_BEFORE_NAMESPACE();
namespace highway_sine {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

void sineMany(const float* x, int count, float* sine) {
    const hn::ScalableTag<float> d;
    const int n = static_cast<int>(hn::Lanes(d));
    HWY_ALIGN float tail[HWY_MAX_BYTES / sizeof(float)] = {};
    for (int k = 0; k < count; k += n) {
        const int m = count - k < n ? count - k : n;
        for (int j = 0; j < m; ++j) tail[j] = x[k + j];
        hn::Store(hn::Sin(d, hn::Load(d, tail)), d, tail);
        for (int j = 0; j < m; ++j) sine[k + j] = tail[j];
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace highway_sine
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace highway_sine {
HWY_EXPORT(sineMany);
}  // namespace highway_sine

void highwaySineMany(const float* x, int count, float* sine) {
    HWY_DYNAMIC_DISPATCH(highway_sine::sineMany)(x, count, sine);
}
#endif  // HWY_ONCE
