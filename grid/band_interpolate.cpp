// The blocks below a band's last lattice row, which its shading leaves to the end of the pass.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "band_interpolate.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <cstdint>

#include "band_dispatch-inl.h"
#include "block_fill-inl.h"
#include "mask_scan-inl.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

// The blocks between the band's last lattice row and the next band's first, which shadeBand
// left: they read the shades of that next row, final once every band is shaded, and the
// marks it had as the next band's shading found them, which its refinement rewrites
// meanwhile. The rows are the band's own, so they stay in the cache of the core that goes on
// with the band rather than cross to the next band's core and back.
// Given `packed`, the next row's lattice shades one per lattice column, the bottom corners
// come from there.
template <int S, bool ByDivision>
void interpolateBelowBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, bool whole,
                          const std::int32_t* packed) {
    if (b.end >= rowLimit) return;
    const int w = p.settings.width;
    const std::int32_t* bottom = packed != nullptr ? packed : p.shadeBuffer + b.end * w;
    const int bottomShift = packed != nullptr ? packedColumnShift : 0;
    if (whole) {
        interpolateStrip<S, ByDivision, false>(p.shadeBuffer, w, b.end, (columnLimit - 1) / S * S, bottom, bottomShift);
        return;
    }
    forEachMarked<S>(keptMarks(p, b.index + 1), w, columnLimit, [&](int c) {
        if (c >= S) interpolateBlock<S, ByDivision>(p.shadeBuffer, w, b.end, c, bottom, bottomShift);
    });
}

// Row interpolateBelow of the band-border rules. Step 1 has no blocks.
void interpolateBelowOneBand(const GridPass& p, const Band& b, int columnLimit, int rowLimit, int s, bool whole,
                             const std::int32_t* packed) {
    withChoice(p.settings.interpolateByDivision, [&](auto byDivision) {
        withStep<1, 2, 4, 8>(s, [&](auto step) {
            if constexpr (step() > 1)
                interpolateBelowBand<step(), byDivision()>(p, b, columnLimit, rowLimit, whole, packed);
        });
    });
}

}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace grid_bands {
HWY_EXPORT(interpolateBelowOneBand);
}  // namespace grid_bands

void interpolateBelowGridBand(const GridPass& p, const GridBand& b, int columnLimit, int rowLimit, int step,
                              bool whole, const std::int32_t* packed) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(interpolateBelowOneBand)(p, b, columnLimit, rowLimit, step, whole, packed);
}
#endif  // HWY_ONCE
