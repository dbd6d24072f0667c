#pragma once
// surface_grid_mt's frame pipeline: each worker renders whole frames into its own context
// while the main thread presents the contexts in strict turn, hands each the time of its
// next frame and paces the presentation from the best frame rate measured so far.
//
//   startWorkers(contexts, workers)        false when a thread cannot be started
//   presentCycles(pipeline, contexts, host)   whole cycles until the host asks to stop
//   presentNext(pipeline, contexts, host)     one context of a cycle, for a caller of its own
//   stopWorkers(contexts, workers)         clear running, then wait for every worker
//
// A context belongs to its worker while `ready` is clear and to the main thread while it is
// set. The worker sets it (release) after rendering; the main thread writes the next time,
// then clears it (release). Both sides poll and yield: no locks. Paused, once the held frame
// is shown and nothing asks for another, neither polls: the workers sleep on `held`, the main
// thread in the window's events, and presentNext presents nothing until a key asks.

#include <algorithm>
#include <cmath>
#include <thread>

#include "render_context.h"

namespace grid_mt {
inline constexpr int threadCount = 2;  // workers, each rendering whole frames into its own context
}  // namespace grid_mt

struct FramePipeline {
    double baseTime = 666;  // animation time at the start of the current cycle
    double timeStep = 1;    // animation time between two presented frames
    float bestFps = 25;     // best cumulative frame rate seen, never falls
    long long presentedFrames = 0;
    // Set by the host while the user holds the animation: every context is handed the time
    // last handed out (heldTime), one step further for each step asked for.
    bool paused = false;
    bool stepWanted = false;
    double heldTime = 0;
    // The thresholds each context takes when it is handed back; null: it keeps its own.
    const int* liveThresholds = nullptr;
    int nextContext = 0;  // the context presented next, 0 at the top of a cycle
    bool workersHeld = false;  // the contexts' `held` is set
    // Set by the host while its panel shows the frames' counts: each context handed back
    // counts its next frame.
    bool countFrames = false;
};

// Worker i's routine: renders its context whenever it is handed back, until running clears.
void renderWorker(RenderContext& context);

// Starts one worker per context. On failure stops and joins those already started.
bool startWorkers(RenderContext (&contexts)[grid_mt::threadCount], std::thread (&workers)[grid_mt::threadCount]);

// Clears every running flag, then waits for every worker: only then may buffers be freed.
void stopWorkers(RenderContext (&contexts)[grid_mt::threadCount], std::thread (&workers)[grid_mt::threadCount]);

// A handed-back context rendered on the calling thread: what a worker does each time, for a
// context that has none (context.onCaller).
void renderHandedFrame(RenderContext& context);

// Held: each worker sleeps once its frame is done; released: wakes them, and they poll again.
void holdWorkers(RenderContext (&contexts)[grid_mt::threadCount], bool held);

// The next context in turn presented and handed back: at the top of a cycle false, with
// nothing done, when host.stopRequested(). The host:
//   bool stopRequested();                 Q held or pressed during the cycle, or the window closed
//   bool pictureHeld();                   paused, the held frame shown, nothing asking for another
//   void waitForWindowEvent();            the sleep of a call that presents nothing
//   void present(const RenderContext&);   palette, overlay and screen update
//   bool bruteHeld();                     B held: the context handed back renders by brute force
//   void sleepMilliseconds(int);
//   double secondsElapsed();              monotonic, since the pipeline's clock started
template <class Host>
bool presentNext(FramePipeline& pipeline, RenderContext (&contexts)[grid_mt::threadCount], Host& host) {
    const int i = pipeline.nextContext;
    if (i == 0 && host.stopRequested()) return false;
    if (pipeline.paused && host.pictureHeld()) {
        if (!pipeline.workersHeld) holdWorkers(contexts, true);
        pipeline.workersHeld = true;
        host.waitForWindowEvent();
        return true;
    }
    if (pipeline.workersHeld) holdWorkers(contexts, false);
    pipeline.workersHeld = false;
    const double cycleTime = pipeline.baseTime + grid_mt::threadCount * pipeline.timeStep;
    RenderContext& context = contexts[i];
    if (context.onCaller && !context.ready.load(std::memory_order_relaxed)) renderHandedFrame(context);
    while (!context.ready.load(std::memory_order_acquire)) std::this_thread::yield();
    host.present(context);
    ++pipeline.presentedFrames;
    if (pipeline.paused) {
        if (pipeline.stepWanted) pipeline.heldTime += pipeline.timeStep;
        pipeline.stepWanted = false;
        context.time = pipeline.heldTime;
    } else {
        context.time = cycleTime + i * pipeline.timeStep;
        pipeline.heldTime = context.time;
    }
    if (pipeline.liveThresholds)
        std::copy(pipeline.liveThresholds, pipeline.liveThresholds + 3, context.cascade.thresholds);
    context.countWanted = pipeline.countFrames;
    const bool brute = host.bruteHeld();
    context.bruteWanted = brute;
    context.ready.store(false, std::memory_order_release);
    if (grid_mt::threadCount > 1) {
        host.sleepMilliseconds(static_cast<int>(std::lrint(800.0f / pipeline.bestFps)));
        if (brute) host.sleepMilliseconds(400);
    }
    pipeline.nextContext = (i + 1) % grid_mt::threadCount;
    if (pipeline.nextContext != 0) return true;
    // Held, the next cycle after it goes on from the time held.
    pipeline.baseTime = pipeline.paused ? pipeline.heldTime - pipeline.timeStep : cycleTime;
    const double elapsed = host.secondsElapsed();
    if (elapsed >= 4.0) {
        const double rate = pipeline.presentedFrames / elapsed;
        if (rate > pipeline.bestFps) pipeline.bestFps = static_cast<float>(rate);
    }
    pipeline.timeStep = 25.0f / pipeline.bestFps;
    return true;
}

// Whole cycles until host.stopRequested() at the top of one.
template <class Host>
void presentCycles(FramePipeline& pipeline, RenderContext (&contexts)[grid_mt::threadCount], Host& host) {
    while (presentNext(pipeline, contexts, host)) {
    }
}
