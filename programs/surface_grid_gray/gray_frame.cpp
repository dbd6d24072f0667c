#include "gray_frame.h"

bool initSurfaceGridGray(GridRenderer& gray, PictureSize size, const FrameThreads* threads) {
    if (!initGridRenderer(gray, gridSettingsFor(surfaceGridGraySettings, size), surfaceGridGrayCascade, threads))
        return false;
    buildGreyPalette(gray.palette);
    return true;
}

void renderSurfaceGridGrayFrameAlone(GridRenderer& gray, long long frameCounter, bool brute, bool overlay,
                                     std::uint32_t* pixels) {
    renderGridPicture(gray, stillView(), static_cast<double>(frameCounter), brute, overlay, pixels);
}

void renderSurfaceGridGrayFrame(GridRenderer& gray, long long frameCounter, bool brute, bool overlay,
                                std::uint32_t* pixels) {
    frameTime = static_cast<double>(frameCounter);
    renderSurfaceGridGrayFrameAlone(gray, frameCounter, brute, overlay, pixels);
    fieldEvalCount = static_cast<int>(gray.counters.fieldTests);
}

void updateEvalsPerPoint(float& evalsPerPointAverage, const GridCounters& counters) {
    // Every frame marches at least the 80 x 60 coarse lattice, so the divisor is never 0.
    const double evalsPerPoint = static_cast<double>(fieldEvalCount) / counters.marchCount;
    evalsPerPointAverage += static_cast<float>((evalsPerPoint - evalsPerPointAverage) * 0.1);
}
