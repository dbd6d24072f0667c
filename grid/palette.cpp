// applyPalette, compiled once per instruction set: foreach_target.h includes this file again
// for each, and the first call picks the best the CPU has.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "palette.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <cstring>

#include "grid.h"

HWY_BEFORE_NAMESPACE();
namespace grid_palette {
namespace HWY_NAMESPACE {

// Eight colours go out as one store, a single vector on AVX2: the stores, which miss the
// cache, hold up the loop, and the store queue holds as many vectors as single colours. The
// colours are looked up one by one, as a vector gather is slower here (Zen 2).
void applyPaletteVector(const std::int32_t* shadeBuffer, int pitch, const std::uint32_t* palette,
                        std::uint32_t* pixels, int width, int height) {
    typedef std::uint32_t EightColours __attribute__((vector_size(8 * sizeof(std::uint32_t))));
    for (int r = 0; r < height; ++r) {
        const std::int32_t* shades = shadeBuffer + r * pitch;
        std::uint32_t* row = pixels + r * width;
        int c = 0;
        for (; c + 8 <= width; c += 8) {
            const EightColours eight = {palette[shades[c] & 0xFF],     palette[shades[c + 1] & 0xFF],
                                        palette[shades[c + 2] & 0xFF], palette[shades[c + 3] & 0xFF],
                                        palette[shades[c + 4] & 0xFF], palette[shades[c + 5] & 0xFF],
                                        palette[shades[c + 6] & 0xFF], palette[shades[c + 7] & 0xFF]};
            std::memcpy(row + c, &eight, sizeof eight);
        }
        for (; c < width; ++c) row[c] = palette[shades[c] & 0xFF];
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace grid_palette
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace grid_palette {
HWY_EXPORT(applyPaletteVector);
}  // namespace grid_palette

void applyPalette(const std::int32_t* shadeBuffer, int pitch, const std::uint32_t palette[256], std::uint32_t* pixels,
                  int width, int height) {
    using namespace grid_palette;  // a build of one target dispatches by unqualified name
    HWY_DYNAMIC_DISPATCH(applyPaletteVector)(shadeBuffer, pitch, palette, pixels, width, height);
}
#endif  // HWY_ONCE
