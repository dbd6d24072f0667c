/*
 * Runs one still-camera frame per call: each step checks for quitting, sleeps if the picture on
 * show still holds, or else renders, presents and advances. The frame number is the animation
 * time. frameCounter holds the count and frameTime, which lives outside the loop struct, is its
 * copy as a double, so both must change together and the start must come before the first step.
 */
#include "brute_loop.h"

#include <cstdio>
#include <thread>

#include "frame_trace.h"
#include "scene.h"
#include "screen.h"

bool startSurfaceBruteLoop(SurfaceBruteLoop& loop, const LoopStart& start) {
    loop.pixels = start.pixels;
    loop.threadCount = start.threadCount;
    if (!initBruteRenderer(loop.brute, start.size, start.threads)) {
        std::fprintf(stderr, "surface_brute: cannot allocate the depth buffer\n");
        return false;
    }
    if (!initWindowControls(loop.controls, "surface_brute", start.size, brutePicture)) {
        std::fprintf(stderr, "surface_brute: cannot allocate the statistics panel\n");
        return false;
    }
    loop.frameCounter = start.frame ? static_cast<long long>(*start.frame) : bruteFirstFrame;
    loop.controls.paused = start.paused;
    loop.controls.fps = start.fps;
    frameTime = static_cast<double>(loop.frameCounter);
    return true;
}

bool stepSurfaceBrute(SurfaceBruteLoop& loop) {
    if (quitRequested()) return false;
    WindowControls& controls = loop.controls;
    std::uint32_t* pixels = loop.pixels;
    const ShownFrame shown = shownFrame(frameTime, false, false);
    // Leaves before frameStarted, so a held picture begins no new frame on the clock and the count
    // stays put.
    if (pictureHeld(controls, shown)) {
        waitForWindowEvent(controls);
        return true;
    }
    frameStarted(controls.clock);
    // The frame in a trace T asked for: from here to its presentation.
    const TracedFrame traced("frame", shown.frame);
    const CameraView view = stillView();
    int fieldTests = 0;
    renderBruteFrame(loop.brute, view, frameTime, pixels, &fieldTests);
    frameRendered(controls.clock);
    if (controls.panelShown)
        showPanel(controls, shown, {.threads = loop.threadCount, .fieldEvaluations = fieldTests}, pixels);
    const KeyActions actions = presentShown(controls, shown, pixels);
    std::this_thread::yield();
    // While paused only a step moves the count: at frame 7 it makes the next call render frame 8.
    if (!controls.paused || actions.step) ++loop.frameCounter;
    frameTime = static_cast<double>(loop.frameCounter);
    return true;
}
