#pragma once
// surface_grid_gray's frame and statistic, without a window: the grid renderer with a
// still camera, thresholds 30, 60 and 90, grey output and four differences of its own.
//
//   GridRenderer gray;  initSurfaceGridGray(gray, size, threads)
//   GridCounters counts = renderSurfaceGridGrayFrame(gray, frameCounter, brute, overlay, pixels)
//   updateEvalsPerPoint(average, counts)   after every frame
//   keepCarriedState / restoreCarriedState   a held frame rendered again from the same state

#include <cstddef>
#include <cstdint>
#include <memory>

#include "grid.h"

inline constexpr int surfaceGridGrayFirstFrame = 0;
inline constexpr PictureSize surfaceGridGrayPicture{640, 480};

// Re-marches coarser lattice pixels the mask selects, counts marches but not levels,
// interpolates by truncating division, keeps unwritten shades from frame to frame and
// forces brute force through the mask alone.
inline constexpr GridSettings surfaceGridGraySettings{
    .skipCoarserLattice = false, .interpolateByDivision = true, .counting = GridCounting::marches};
inline constexpr GridCascade surfaceGridGrayCascade{.thresholds = {30, 60, 90}, .clearShades = false, .bruteIgnoresMask = false};

// Settings for a picture of `size` (one pictureSizeSupported accepts) rendered on
// `threads`, buffers and the grey palette; false when a buffer cannot be allocated.
bool initSurfaceGridGray(GridRenderer& gray, PictureSize size = surfaceGridGrayPicture,
                         const FrameThreads* threads = nullptr);

// Writes the grey picture of frame frameCounter (its time) into pixels. Returns the frame's
// counts; touches no global, so that frames on different renderers may render at once.
GridCounters renderSurfaceGridGrayFrame(GridRenderer& gray, long long frameCounter, bool brute, bool overlay,
                                        std::uint32_t* pixels);

// Moves the average a tenth of the way to this frame's field tests per marched ray (counts
// of the frame).
void updateEvalsPerPoint(float& evalsPerPointAverage, const GridCounters& counters);

// What a frame leaves to the next one: the mask, the shades and the depths. A paused window
// renders its held frame again and again; from the state kept before it, each time, so that
// the frame after it follows as if the held frame had been rendered once.
struct GrayCarriedState {
    std::size_t count = 0;  // entries of each buffer
    std::unique_ptr<std::uint8_t[]> refineMask;
    std::unique_ptr<std::int32_t[]> shadeBuffer;
    std::unique_ptr<float[]> depthBuffer;
};

// Room for the state of `gray`'s buffers; false when memory ran out.
bool allocateCarriedState(GrayCarriedState& state, const GridRenderer& gray);
void keepCarriedState(GrayCarriedState& state, const GridRenderer& gray);
void restoreCarriedState(const GrayCarriedState& state, GridRenderer& gray);
