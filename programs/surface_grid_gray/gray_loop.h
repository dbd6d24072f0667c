#pragma once
// surface_grid_gray's window loop, one frame per call, so that the native loop and a web
// page's animation frames run the same program.
//
//   static SurfaceGridGrayLoop loop;  if (!startSurfaceGridGrayLoop(loop, start)) return 1;
//   while (stepSurfaceGridGray(loop)) {}
//   reportSurfaceGridGray(stdout, loop);

#include <cstdio>

#include "error_view.h"
#include "gray_frame.h"
#include "loop_start.h"
#include "window_controls.h"

// How surface_grid_gray counts its frames, as --frame takes them: each follows those before.
inline constexpr FrameRules surfaceGridGrayFrames{"surface_grid_gray", surfaceGridGrayFirstFrame, false, true};

struct SurfaceGridGrayLoop {
    std::uint32_t* pixels = nullptr;
    int threadCount = 1;
    GridRenderer gray;
    WindowControls controls;
    ErrorView errorView;
    GrayCarriedState held;
    bool heldStateKept = false;  // the state the held frame is rendered from is in `held`
    long long frameCounter = surfaceGridGrayFirstFrame;
    float evalsPerPointAverage = 0.0f;
};

// The renderer, the window's keys and the error view for the picture; false, after one line
// on standard error, when memory ran out. A later first frame follows the frames before it,
// rendered unseen as surface_capture replays them (start.replayed told of each; should it
// stop them, the first step ends the loop).
bool startSurfaceGridGrayLoop(SurfaceGridGrayLoop& loop, const LoopStart& start);

// One frame of a replay, unseen: the frame loop.frameCounter renders as the frames after it
// follow it, and the counter moves on. The start's replay, and a page's in slices.
void replaySurfaceGridGrayFrame(SurfaceGridGrayLoop& loop);

// One frame rendered and shown, the keys taken; false, with nothing done, once Q was held or
// pressed or the window closed. Paused with the held frame shown and no key asking for another, it
// renders nothing and sleeps up to pausedWaitMs in the window's events (at once on a page).
bool stepSurfaceGridGray(SurfaceGridGrayLoop& loop);

// The statistics line the program prints at exit, as it stands now.
void reportSurfaceGridGray(std::FILE* out, const SurfaceGridGrayLoop& loop);
