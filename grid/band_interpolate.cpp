// The blocks above a band's first lattice row, which its shading leaves to the end of the pass.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "band_interpolate.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "band_dispatch-inl.h"
#include "block_fill-inl.h"
#include "mask_scan-inl.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

// The blocks above the band's first lattice row, which shadeBand left: they read the
// shades of the last lattice row of the band before, final once every band is shaded.
template <int S, bool ByDivision>
void interpolateAboveBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, bool whole) {
    if (b.first == 0 || b.first >= rowLimit) return;
    const int w = p.settings.width;
    if (whole) {
        interpolateStrip<S, ByDivision, false>(p.shadeBuffer, w, b.first, (columnLimit - 1) / S * S);
        return;
    }
    forEachMarked<S>(p.refineMask + b.first * w, w, columnLimit, [&](int c) {
        if (c >= S) interpolateBlock<S, ByDivision>(p.shadeBuffer, w, b.first, c);
    });
}



// Row interpolateAbove of the band-border rules. Step 1 has no blocks.
void interpolateAboveOneBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool whole) {
    withChoice(p.settings.interpolateByDivision, [&](auto byDivision) {
        withStep<1, 2, 4, 8>(s, [&](auto step) {
            if constexpr (step() > 1) interpolateAboveBand<step(), byDivision()>(p, b, columnLimit, rowLimit, whole);
        });
    });
}

}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace grid_bands {
HWY_EXPORT(interpolateAboveOneBand);
}  // namespace grid_bands

void interpolateAboveGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step,
                              bool whole) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(interpolateAboveOneBand)(p, b, columnLimit, rowLimit, step, whole);
}
#endif  // HWY_ONCE
