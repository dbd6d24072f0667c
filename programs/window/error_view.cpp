/*
 * Renders the program's frame a second time by brute force and shows where the two differ.
 * initErrorView must succeed first, since it allocates the arrays and map for one picture size and
 * renderErrorView relies on them. Each frame, the visible shades of both renderers are extracted,
 * measured and drawn into view.map, whose rows are then copied to the window.
 */
#include "error_view.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The visible shades of a grid renderer's buffer, as its palette reads them.
void visibleShades(const GridRenderer& grid, std::uint8_t* shades) {
    // Buffer rows are s.width apart and output rows s.visibleWidth: with widths of 656 and 640,
    // row 1 is read from index 656 and written from 640.
    const GridSettings& s = grid.settings;
    const std::int32_t* buffer = grid.buffers.shadeBuffer.get();
    for (int r = 0; r < s.visibleHeight; ++r)
        for (int c = 0; c < s.visibleWidth; ++c)
            shades[static_cast<std::size_t>(r) * s.visibleWidth + c] =
                static_cast<std::uint8_t>(buffer[r * s.width + c] & 0xFF);
}

}  // namespace

bool initErrorView(ErrorView& view, ProgramInit initProgram, PictureSize size, const FrameThreads* threads) {
    const auto count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    if (!initProgram(view.reference, size, threads)) return false;
    // nothrow yields null instead of an exception, so one test covers all three arrays.
    view.referencePixels.reset(new (std::nothrow) std::uint32_t[count]);
    view.shades.reset(new (std::nothrow) std::uint8_t[count]);
    view.referenceShades.reset(new (std::nothrow) std::uint8_t[count]);
    if (!view.referencePixels || !view.shades || !view.referenceShades) return false;
    view.map = errorMapFor(size.width, size.height);
    return true;
}

void renderErrorView(ErrorView& view, const GridRenderer& program, ProgramFrame renderProgram, long long frame,
                     std::uint32_t* pixels) {
    // The pixels go to an array of the view's own; the comparison uses only the shades left in
    // view.reference.
    renderProgram(view.reference, frame, true, false, view.referencePixels.get());
    visibleShades(program, view.shades.get());
    visibleShades(view.reference, view.referenceShades.get());
    const int width = view.map.pictureWidth, height = view.map.pictureHeight;
    ShadeErrorSums sums;
    addShadeErrors(sums, view.shades.get(), view.referenceShades.get(), static_cast<std::size_t>(width) * height);
    view.error = shadeError(sums);
    drawErrorMap(view.map, view.shades.get(), view.referenceShades.get());
    // The picture, then the legend over its last rows, as far as the window is wide.
    const int legendTop = std::max(0, height - errorMapLegendHeight);
    const int legendWidth = std::min(width, view.map.width);
    for (int r = 0; r < legendTop; ++r)
        std::memcpy(pixels + static_cast<std::size_t>(r) * width,
                    view.map.pixels.data() + static_cast<std::size_t>(r) * view.map.width,
                    sizeof(std::uint32_t) * static_cast<std::size_t>(width));
    // The legend follows the picture in the map, so its first row is map row height. With height
    // 480 and a 40-row legend, legendTop is 440 and window row 440 reads map row 480.
    for (int r = legendTop; r < height; ++r)
        std::memcpy(pixels + static_cast<std::size_t>(r) * width,
                    view.map.pixels.data() + static_cast<std::size_t>(height + r - legendTop) * view.map.width,
                    sizeof(std::uint32_t) * static_cast<std::size_t>(legendWidth));
}
