// What a frame resets in one band before its first level.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "band_reset.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <algorithm>
#include <cstdint>

#include "band_dispatch-inl.h"

HWY_BEFORE_NAMESPACE();
namespace grid_bands {
namespace HWY_NAMESPACE {

// Row reset of the band-border rules. What a frame resets in one band before its first level: the overlay (when it is kept),
// the shades the cascade clears, and the mask the first level reads.
void resetBand(const GridPass& p, const Band& b, const GridCascade& cascade, bool brute, bool overlay) {
    const int w = p.settings.width;
    const int h = p.settings.height;
    const auto rows = static_cast<std::size_t>(b.end - b.first);
    const auto start = static_cast<std::size_t>(b.first) * static_cast<std::size_t>(w);
    if (overlay) std::fill_n(p.overlayBuffer + start, rows * w, 0u);
    if (cascade.clearShades && !brute) {
        // Brute force shades every pixel, and step 8 over the fully marked lattice writes all
        // but the insides of the last block row and column: clear only what stays.
        for (int r = b.first; r < b.end; ++r) {
            if (r >= h - 8)
                std::fill_n(p.shadeBuffer + r * w, w, 0);
            else
                std::fill_n(p.shadeBuffer + r * w + w - 8, 8, 0);
        }
    }
    if (brute) {
        std::fill_n(p.refineMask + start, rows * w, std::uint8_t{1});
        return;
    }
    for (int r = b.first; r < b.end; r += 8)
        for (int c = 0; c < w; c += 8) p.refineMask[r * w + c] = 1;
}

}  // namespace HWY_NAMESPACE
}  // namespace grid_bands
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace grid_bands {
HWY_EXPORT(resetBand);
}  // namespace grid_bands

void resetGridBand(const GridPass& p, const GridBand& b, const GridCascade& cascade, bool brute, bool overlay) {
    using namespace grid_bands;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(resetBand)(p, b, cascade, brute, overlay);
}
#endif  // HWY_ONCE
