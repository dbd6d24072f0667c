// What every band pass shares: the band, and the dispatch of a run-time step to a template.
// Included once per instruction set by the band passes' files, after foreach_target.h and
// highway.h: the guard below flips with each target (Highway's per-target include guard).
#if defined(GRID_BAND_DISPATCH_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef GRID_BAND_DISPATCH_INL_H_
#undef GRID_BAND_DISPATCH_INL_H_
#else
#define GRID_BAND_DISPATCH_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "grid_bands.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

using Band = GridBand;

// The one place a pass's step becomes its template's: f(std::integral_constant<int, S>()) for
// the S of Steps that equals `step`. A step none of the passes is written for is refused: the
// program stops with a message rather than run a pass of another step.
template <int... Steps, class F> HWY_INLINE void withStep(int step, F&& f) {
    const bool known = ((step == Steps ? (f(std::integral_constant<int, Steps>()), true) : false) || ...);
    if (known) return;
    // Not Highway's abort: the page builds Highway's headers alone, without its library.
    std::fprintf(stderr, "grid: no band pass is written for step %d\n", step);
    std::abort();
}

// f(std::true_type()) or f(std::false_type()): a setting the passes are compiled for both ways.
template <class F> HWY_INLINE void withChoice(bool choice, F&& f) {
    if (choice)
        f(std::true_type());
    else
        f(std::false_type());
}

}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#endif  // GRID_BAND_DISPATCH_INL_H_
