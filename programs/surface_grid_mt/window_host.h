#pragma once
// surface_grid_mt's host for presentCycles: the window, its keys and the clock.
//
//   WindowHost host{pixels};   presentCycles(pipeline, contexts, host);
//
// Q ends the program at the top of the next cycle, the frames under way still shown, when it
// is held there or was pressed at any screenUpdate before it: a cycle, with its pacing
// sleeps, may last a second, and a short tap would otherwise fall between two tops.

#include <chrono>
#include <cstdint>

#include "pipeline.h"
#include "render_context.h"
#include "window_controls.h"

struct WindowHost {
    std::uint32_t* pixels;  // the window's, from screenOpen
    std::chrono::steady_clock::time_point clockStart = std::chrono::steady_clock::now();
    // The keys beyond Q, B and Space (window_controls.h), which pause the pipeline; null
    // for none.
    WindowControls* controls = nullptr;
    FramePipeline* pipeline = nullptr;
    const RenderContext* contexts = nullptr;  // the grid_mt::threadCount contexts, for their render times
    double workerMs[grid_mt::threadCount] = {};       // each context's last frame time, as last presented
    // The frame last presented was counted: with the panel shown, a held picture that was
    // not is presented again once counted (its context was asked to when handed back).
    bool shownCounted = false;
    // The caller paces the frames (a page's animation frames, which must not block): no sleeps.
    bool pacedByCaller = false;

    bool stopRequested();  // Q held or pressed since the window opened, or the window closed
    // Paused, the frame of the time held shown with B, Space and the thresholds as they are
    // now, and no key since that asks for another (window_controls.h), nor the panel for the
    // counts of a frame; never once Q was seen.
    bool pictureHeld();
    void waitForWindowEvent();  // up to pausedWaitMs for one window event
    // Palette, overlay while Space is held, the panel, screenUpdate, then the keys.
    void present(const RenderContext& context);
    bool bruteHeld();
    void sleepMilliseconds(int milliseconds);
    double secondsElapsed();  // since clockStart
};
