/*
 * Connects the shared grid renderer to this program's settings, cascade and orbiting camera, and
 * keeps its running statistics. Each rendered frame returns counters, updateStatistics blends them
 * into averages, and printStatistics turns those into a report.
 */
#include "grid_frame.h"

bool initSurfaceGrid(GridRenderer& grid, PictureSize size, const FrameThreads* threads) {
    if (!initGridRenderer(grid, gridSettingsFor(surfaceGridSettings, size), surfaceGridCascade, threads)) return false;
    buildPalette(grid.palette);
    return true;
}

// Camera and surface both take their time from the frame number, not a clock, so a given number
// stands for the same moment at any frame rate.
GridCounters renderSurfaceGridFrame(GridRenderer& grid, long long frameCounter, bool brute, bool overlay,
                                    std::uint32_t* pixels) {
    const auto time = static_cast<double>(frameCounter);
    return renderGridPicture(grid, orbitView(time), time, brute, overlay, pixels);
}

// Each average moves a fifth of the way to the new count: from 0, two frames of 1000 marches give
// 200, then 360.
void updateStatistics(GridStatistics& statistics, const GridCounters& counters, PictureSize size) {
    const float perPixel = 1.0f / static_cast<float>(size.width * size.height);
    constexpr float weight = 0.2f;
    statistics.evalsPerPixelAverage +=
        (static_cast<float>(counters.fieldTests) * perPixel - statistics.evalsPerPixelAverage) * weight;
    statistics.marchAverage += (static_cast<float>(counters.marchCount) - statistics.marchAverage) * weight;
    // The index is the step size itself, hence nine entries to reach 8.
    for (int k = 0; k < 9; ++k)
        statistics.levelMarchAverage[k] +=
            (static_cast<float>(counters.levelMarchCount[k]) - statistics.levelMarchAverage[k]) * weight;
}

void printStatistics(std::FILE* out, const GridStatistics& statistics, long long presentedFrames,
                     double elapsedSeconds) {
    std::fprintf(out, "%.2f fps\n", elapsedSeconds > 0.0 ? presentedFrames / elapsedSeconds : 0.0);
    std::fprintf(out, "evals/pixel: %.2f\n", statistics.evalsPerPixelAverage);
    // With no marches the inverse is 0, so the shares print as 0 instead of dividing by zero; 90
    // of 360 marches prints 25.00%.
    const float inverse = statistics.marchAverage > 0.0f ? 1.0f / statistics.marchAverage : 0.0f;
    for (int step : {8, 4, 2, 1})
        std::fprintf(out, "%d: %.2f%%\n", step, inverse * statistics.levelMarchAverage[step] * 100.0f);
}
