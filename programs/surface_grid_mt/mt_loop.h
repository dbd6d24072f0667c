#pragma once
// surface_grid_mt's window loop, one presented frame per call, so that the native loop and a
// web page's animation frames run the same program.
//
//   static SurfaceGridMtLoop loop;  if (!startSurfaceGridMtLoop(loop, start, true)) return 1;
//   while (stepSurfaceGridMt(loop)) {}
//   reportSurfaceGridMt(stdout, loop);  stopSurfaceGridMtWorkers(loop);

#include <cstdio>
#include <thread>

#include "loop_start.h"
#include "pipeline.h"
#include "render_context.h"
#include "window_controls.h"
#include "window_host.h"

// The context time the pipeline hands out first: the first frame surface_grid_mt shows.
constexpr double firstContextTime() {
    const FramePipeline start;
    return start.baseTime + grid_mt::threadCount * start.timeStep;
}
// How surface_grid_mt counts its frames, as --frame takes them: context times.
inline constexpr FrameRules surfaceGridMtFrames{"surface_grid_mt", firstContextTime(), true, false};

struct SurfaceGridMtLoop {
    RenderContext contexts[grid_mt::threadCount];
    std::thread workers[grid_mt::threadCount];
    int liveThresholds[3] = {};
    WindowControls controls;
    FramePipeline pipeline;
    WindowHost host{nullptr};
};

// The contexts, the window's keys and, with workers, the threads that render the contexts;
// without, each context is rendered on the caller (over start.threads) as its turn comes and
// nothing sleeps.
// False, after one line on standard error, when memory ran out or a thread did not start.
bool startSurfaceGridMtLoop(SurfaceGridMtLoop& loop, const LoopStart& start, bool workers);

// One context presented in turn, the keys taken; false, with nothing done, at the top of a
// cycle once Q was held or pressed or the window closed.
bool stepSurfaceGridMt(SurfaceGridMtLoop& loop);

// The frame-rate line the program prints at exit, as it stands now.
void reportSurfaceGridMt(std::FILE* out, SurfaceGridMtLoop& loop);

// Stops and joins the workers; harmless when there are none, or twice.
void stopSurfaceGridMtWorkers(SurfaceGridMtLoop& loop);
