#pragma once
// surface_grid_mt's render contexts: everything one frame reads and writes, so that two
// workers can render whole frames at once.
//
//   initContext(context, size, threads)  buffers and palette, on the main thread
//   renderFrame(context, brute)          a whole frame at context.time, on its worker
//   presentContext(context, overlay, pixels)   palette, overlay, over its threads: the picture
//
// A context is the picture (640x480 unless asked otherwise) plus 16 columns and rows that
// levels 8, 4 and 2 cover too, so the blocks at the visible edges are shaded from marched
// corners: 656x496 for the documented picture.

#include <atomic>
#include <cstdint>

#include "grid.h"

namespace grid_mt {
inline constexpr int visibleWidth = 640;
inline constexpr int visibleHeight = 480;
inline constexpr PictureSize contextPicture{visibleWidth, visibleHeight};
inline constexpr int contextMargin = 16;
inline constexpr int contextWidth = visibleWidth + contextMargin;
inline constexpr int contextHeight = visibleHeight + contextMargin;
}  // namespace grid_mt

// No counters: two workers render at once and share nothing writable.
inline constexpr GridSettings contextSettings = {.counting = GridCounting::none};
inline constexpr GridCascade contextCascade{.thresholds = {25, 65, 90}, .clearShades = true, .bruteIgnoresMask = true};

// Scales a context's time to the field's and the camera's time.
inline constexpr float contextTimeScale = 0.45f;

struct RenderContext {
    CameraView view;  // camera of the frame being rendered, rebuilt every frame
    double time = 0;  // animation time of the next frame; written only by the main thread
    GridCascade cascade = contextCascade;  // the program's, or its --thresholds
    GridSettings settings = gridSettingsFor(contextSettings, grid_mt::contextPicture, grid_mt::contextMargin);
    GridBuffers buffers;
    // Splits each frame over these threads; null, as the program's workers render, runs it
    // on the rendering thread alone.
    const FrameThreads* threads = nullptr;
    // Set: the context holds a finished frame and belongs to the main thread. Clear: it
    // belongs to its worker, which may render. Handed over with release / acquire.
    std::atomic<bool> ready{false};
    std::atomic<bool> running{false};  // the worker keeps going while set
    // Set by the main thread while the window holds its picture: the worker, its frame done,
    // sleeps until it clears (or running does) instead of polling.
    std::atomic<bool> held{false};
    // No worker: the presenting thread renders the context when it comes to it (a page's
    // single thread).
    bool onCaller = false;
    // Set by the main thread with the time when the panel shows the frame's counts: the
    // worker then counts into `counters`, its own, as surface_grid counts (counting changes no
    // pixel), and leaves `counted` set.
    bool countWanted = false;
    // Set by the main thread with the time: B was held as it handed the frame over, and the
    // worker renders it by brute force. The workers read no key.
    bool bruteWanted = false;
    // How the worker rendered the frame it holds, written before it sets ready.
    bool renderedBrute = false;
    bool counted = false;
    GridCounters counters;
    double renderMs = 0;
    std::uint32_t palette[256] = {};
};

// Sets running and ready, takes the picture size (one pictureSizeSupported accepts) and
// the threads, allocates and clears the buffers and fills the palette; false when a buffer
// cannot be allocated.
bool initContext(RenderContext& context, PictureSize size = grid_mt::contextPicture, const FrameThreads* threads = nullptr);

// The grid renderer's pass over a context's buffers and camera at a field time.
GridPass contextPass(RenderContext& context, double time, GridCounters* counters = nullptr,
                     MarchPath path = MarchPath::vector);

// Renders the frame of context.time: brute force when brute is set, the cascade otherwise.
// Counters, when given, are filled as surface_grid fills them (one frame at a time only);
// MarchPath::scalar renders with the reference marches.
void renderFrame(RenderContext& context, bool brute, GridCounters* counters = nullptr,
                 MarchPath path = MarchPath::vector);

// Presents the context: its visible shades through its palette into pixels, with the level
// colours of the marched pixels on top when overlay is set, in bands on its threads.
void presentContext(const RenderContext& context, bool overlay, std::uint32_t* pixels);
