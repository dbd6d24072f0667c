/*
 * Runs the shared grid renderer with a grey palette and a still view, and saves and puts back the
 * buffers one frame hands to the next. The renderer must be initialised before its carried state
 * is allocated, because the sizes come from its settings. After that a caller keeps the state once
 * before a frame and restores it before each repeat.
 */
#include "gray_frame.h"

#include <algorithm>
#include <new>

bool initSurfaceGridGray(GridRenderer& gray, PictureSize size, const FrameThreads* threads) {
    if (!initGridRenderer(gray, gridSettingsFor(surfaceGridGraySettings, size), surfaceGridGrayCascade, threads))
        return false;
    buildGreyPalette(gray.palette);
    return true;
}

GridCounters renderSurfaceGridGrayFrame(GridRenderer& gray, long long frameCounter, bool brute, bool overlay,
                                        std::uint32_t* pixels) {
    return renderGridPicture(gray, stillView(), static_cast<double>(frameCounter), brute, overlay, pixels);
}

void updateEvalsPerPoint(float& evalsPerPointAverage, const GridCounters& counters) {
    // Every frame marches at least the 80 x 60 coarse lattice, so the divisor is never 0.
    const double evalsPerPoint = static_cast<double>(counters.fieldTests) / counters.marchCount;
    // From 0, frames of 10 tests per ray bring the average to 1.0 and then 1.9, so it reads low
    // over the first frames.
    evalsPerPointAverage += static_cast<float>((evalsPerPoint - evalsPerPointAverage) * 0.1);
}

bool allocateCarriedState(GrayCarriedState& state, const GridRenderer& gray) {
    state.count = static_cast<std::size_t>(gray.settings.width) * static_cast<std::size_t>(gray.settings.height);
    // A failed nothrow allocation gives null, which the return value tests. The entries start
    // uninitialised, so keepCarriedState has to run before the first restore.
    state.refineMask.reset(new (std::nothrow) std::uint8_t[state.count]);
    state.shadeBuffer.reset(new (std::nothrow) std::int32_t[state.count]);
    state.depthBuffer.reset(new (std::nothrow) float[state.count]);
    return state.refineMask && state.shadeBuffer && state.depthBuffer;
}

void keepCarriedState(GrayCarriedState& state, const GridRenderer& gray) {
    const GridBuffers& b = gray.buffers;
    std::copy_n(b.refineMask.get(), state.count, state.refineMask.get());
    std::copy_n(b.shadeBuffer.get(), state.count, state.shadeBuffer.get());
    std::copy_n(b.depthBuffer.get(), state.count, state.depthBuffer.get());
}

// Only these three buffers go back. Thresholds and settings stay as they are now, so a threshold
// changed during a pause still shows on the held frame.
void restoreCarriedState(const GrayCarriedState& state, GridRenderer& gray) {
    GridBuffers& b = gray.buffers;
    std::copy_n(state.refineMask.get(), state.count, b.refineMask.get());
    std::copy_n(state.shadeBuffer.get(), state.count, b.shadeBuffer.get());
    std::copy_n(state.depthBuffer.get(), state.count, b.depthBuffer.get());
}
