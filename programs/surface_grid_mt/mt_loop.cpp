/*
 * Prepares the render contexts, the pipeline that orders them and the host that presents them,
 * then passes each step to presentNext. Frames are rendered either by worker threads or on the
 * caller, chosen once at the start. The host and pipeline keep pointers into the loop, so it must
 * stay at one address from then on.
 */
#include "mt_loop.h"

#include <algorithm>
#include <iterator>

bool startSurfaceGridMtLoop(SurfaceGridMtLoop& loop, const LoopStart& start, bool workers) {
    // Rendered on the caller, a context's frame may split over the caller's frame threads;
    // the workers render theirs each alone, as two at once may not share the threads.
    const FrameThreads* threads = workers ? nullptr : start.threads;
    for (RenderContext& context : loop.contexts) {
        if (!initContext(context, start.size, threads)) {
            std::fprintf(stderr, "surface_grid_mt: cannot allocate the frame buffers\n");
            return false;
        }
        if (start.thresholds) applyThresholds(*start.thresholds, context.cascade.thresholds);
        context.onCaller = !workers;
    }
    RenderContext& first = loop.contexts[0];
    // The contexts all start with the same thresholds, so the first one's serve. Window controls
    // and pipeline both get this copy, which belongs to no context.
    std::copy(std::begin(first.cascade.thresholds), std::end(first.cascade.thresholds), loop.liveThresholds);
    if (!initWindowControls(loop.controls, "surface_grid_mt", start.size, grid_mt::contextPicture, loop.liveThresholds,
                            contextCascade.thresholds)) {
        std::fprintf(stderr, "surface_grid_mt: cannot allocate the statistics panel\n");
        return false;
    }
    FramePipeline& pipeline = loop.pipeline;
    if (start.frame) {
        // The contexts hold the frame asked for (and, animating, those after it) once rendered.
        pipeline.baseTime = *start.frame;
        pipeline.heldTime = *start.frame;
        for (int i = 0; i < grid_mt::threadCount; ++i) {
            // With a time step of 0.5, frame 100 gives the contexts 100 and 100.5; paused, both
            // get 100.
            loop.contexts[i].time = *start.frame + (start.paused ? 0 : i * pipeline.timeStep);
            // Relaxed order is enough as no worker runs yet, and starting a thread makes earlier
            // writes visible to it.
            loop.contexts[i].ready.store(false, std::memory_order_relaxed);
        }
    }
    pipeline.paused = loop.controls.paused = start.paused;
    loop.controls.fps = start.fps;
    loop.controls.framesAreTimes = true;
    pipeline.liveThresholds = loop.liveThresholds;
    loop.host.pixels = start.pixels;
    loop.host.controls = &loop.controls;
    loop.host.pipeline = &pipeline;
    loop.host.contexts = loop.contexts;
    loop.host.pacedByCaller = !workers;
    loop.host.clockStart = std::chrono::steady_clock::now();
    // Comes last, because a worker may read its context as soon as it runs.
    if (workers && !startWorkers(loop.contexts, loop.workers)) {
        std::fprintf(stderr, "surface_grid_mt: cannot start the worker threads\n");
        return false;
    }
    return true;
}

bool stepSurfaceGridMt(SurfaceGridMtLoop& loop) { return presentNext(loop.pipeline, loop.contexts, loop.host); }

void reportSurfaceGridMt(std::FILE* out, SurfaceGridMtLoop& loop) {
    const double elapsed = loop.host.secondsElapsed();
    // 250 frames in 10 seconds print 25.00 fps; with no time elapsed it prints 0.00 instead of
    // dividing by zero.
    std::fprintf(out, "%.2f fps\n", elapsed > 0.0 ? loop.pipeline.presentedFrames / elapsed : 0.0);
}

void stopSurfaceGridMtWorkers(SurfaceGridMtLoop& loop) { stopWorkers(loop.contexts, loop.workers); }
