/*
 * Connects the pipeline to the window, its keys and the clock. After drawing a frame, present
 * takes the keys and stores pause, step and counting in the pipeline, which presentNext reads as
 * soon as present returns. With controls set, pipeline and contexts must be set too; without them
 * neither is touched.
 */
#include "window_host.h"

#include <thread>

#include "screen.h"

bool WindowHost::stopRequested() { return quitRequested(); }

void WindowHost::present(const RenderContext& context) {
    // B may have changed since the frame was handed over, so its mode comes from renderedBrute,
    // while Space is read now.
    const ShownFrame shown = shownFrame(context.time, context.renderedBrute, keyHeld(' '), context.cascade.thresholds);
    if (controls) frameStarted(controls->clock);
    presentContext(context, shown.overlay, pixels);
    if (!controls) {
        screenUpdate();
        return;
    }
    frameRendered(controls->clock);
    // Only the context presented belongs to this thread now: the other's worker may be
    // writing its time.
    workerMs[&context - contexts] = context.renderMs;
    shownCounted = context.counted;
    if (controls->panelShown) {
        // The rays and field tests of the frame shown, once its worker was asked to count them.
        const GridCounters& counts = context.counters;
        showPanel(*controls, shown,
                  {.threads = grid_mt::threadCount,
                   .rays = context.counted ? counts.marchCount : -1,
                   .levelRays = context.counted ? counts.levelMarchCount : nullptr,
                   .fieldEvaluations = context.counted ? counts.fieldTests : -1,
                   .workers = grid_mt::threadCount,
                   .workerMs = workerMs},
                  pixels);
    }
    const KeyActions actions = presentShown(*controls, shown, pixels);
    pipeline->paused = controls->paused;
    pipeline->countFrames = controls->panelShown;
    // A step stays wanted until presentNext, paused, uses it up.
    pipeline->stepWanted = pipeline->stepWanted || actions.step;
}

bool WindowHost::pictureHeld() {
    if (!controls || stopRequested() || (controls->panelShown && !shownCounted)) return false;
    // The :: reaches the free function; the bare name would find this member.
    return ::pictureHeld(*controls, shownFrame(pipeline->heldTime, keyHeld('B'), keyHeld(' '), pipeline->liveThresholds));
}

void WindowHost::waitForWindowEvent() { ::waitForWindowEvent(*controls); }

bool WindowHost::bruteHeld() { return keyHeld('B'); }

// presentNext asks for 800 / bestFps milliseconds, 32 at the starting rate of 25.
void WindowHost::sleepMilliseconds(int milliseconds) {
    if (pacedByCaller) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double WindowHost::secondsElapsed() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
}
