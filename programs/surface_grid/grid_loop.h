#pragma once
// surface_grid's window loop, one frame per call, so that the native loop and a web page's
// animation frames run the same program.
//
//   static SurfaceGridLoop loop;  if (!startSurfaceGridLoop(loop, start)) return 1;
//   while (stepSurfaceGrid(loop)) {}
//   reportSurfaceGrid(stdout, loop);

#include <chrono>
#include <cstdio>

#include "error_view.h"
#include "grid_frame.h"
#include "loop_start.h"
#include "window_controls.h"

// How surface_grid counts its frames, as --frame takes them.
inline constexpr FrameRules surfaceGridFrames{"surface_grid", surfaceGridFirstFrame, false, false};

struct SurfaceGridLoop {
    std::uint32_t* pixels = nullptr;
    PictureSize size{};
    int threadCount = 1;
    GridRenderer grid;
    WindowControls controls;
    ErrorView errorView;
    GridStatistics statistics;
    long long frameCounter = surfaceGridFirstFrame;
    long long presentedFrames = 0;
    std::chrono::steady_clock::time_point clockStart;
};

// The renderer, the window's keys and the error view for the picture; false, after one line
// on standard error, when memory ran out.
bool startSurfaceGridLoop(SurfaceGridLoop& loop, const LoopStart& start);

// One frame rendered and shown, the keys taken; false, with nothing done, once Q was held or
// pressed or the window closed. Paused with the held frame shown and no key asking for another, it
// renders nothing and sleeps up to pausedWaitMs in the window's events (at once on a page).
bool stepSurfaceGrid(SurfaceGridLoop& loop);

// The statistics lines the program prints at exit, as they stand now.
void reportSurfaceGrid(std::FILE* out, const SurfaceGridLoop& loop);
