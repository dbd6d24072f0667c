#pragma once
// surface_grid's frame and statistics, without a window.
//
//   GridRenderer grid;  initSurfaceGrid(grid, size, threads)   buffers and palette, once
//   GridCounters counts = renderSurfaceGridFrame(grid, frameCounter, brute, overlay, pixels)
//   updateStatistics(statistics, counts, size)   after every frame
//   printStatistics(out, statistics, presentedFrames, elapsedSeconds)
//
// Frames are counted in 64 bits and their time carried as a double, so a program that runs
// for days still moves from every frame to the next.

#include <cstdint>
#include <cstdio>

#include "grid.h"

inline constexpr int surfaceGridWidth = 640;
inline constexpr int surfaceGridHeight = 480;
inline constexpr PictureSize surfaceGridPicture{surfaceGridWidth, surfaceGridHeight};
inline constexpr int surfaceGridFirstFrame = 600;
inline constexpr const char* surfaceGridTitle = "quorbel implicit surface action (B for bruteforce, Space for grid)";

// The renderer as surface_grid configures it.
inline constexpr GridSettings surfaceGridSettings{};
inline constexpr GridCascade surfaceGridCascade{};

// Settings for a picture of `size` (one pictureSizeSupported accepts) rendered on
// `threads`, buffers and the colour palette; false when a buffer cannot be allocated.
bool initSurfaceGrid(GridRenderer& grid, PictureSize size = surfaceGridPicture, const FrameThreads* threads = nullptr);

// Renders frame frameCounter (its time) with the orbiting camera of that time and writes the
// picture into pixels: palette colours, and level colours where shown. Returns the frame's
// counts; touches no global, so that frames on different renderers may render at once.
GridCounters renderSurfaceGridFrame(GridRenderer& grid, long long frameCounter, bool brute, bool overlay,
                                    std::uint32_t* pixels);

// Running averages that move a fifth of the way to each frame's value.
struct GridStatistics {
    float evalsPerPixelAverage = 0.0f;
    float marchAverage = 0.0f;
    float levelMarchAverage[9] = {};
};

// Takes this frame's counts (its field tests per pixel of a picture of `size`) into the
// averages.
void updateStatistics(GridStatistics& statistics, const GridCounters& counters, PictureSize size);

// The six exit lines: frame rate, evaluations per pixel, and each level's share of the rays
// (0.00 when nothing was measured).
void printStatistics(std::FILE* out, const GridStatistics& statistics, long long presentedFrames,
                     double elapsedSeconds);
