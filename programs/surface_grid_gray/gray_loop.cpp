/*
 * Drives the grey renderer one frame per call, with extra care because each frame builds on the
 * mask, shades and depths of the one before. The start therefore replays the frames before the
 * first one shown. While paused, a step renders the held frame from a saved copy of that state, so
 * repeats do not pile up. The saved copy is valid only for the current frameCounter and is dropped
 * whenever the counter moves.
 */
#include "gray_loop.h"

#include <thread>

#include "frame_trace.h"
#include "grid_window.h"
#include "screen.h"

bool startSurfaceGridGrayLoop(SurfaceGridGrayLoop& loop, const LoopStart& start) {
    loop.pixels = start.pixels;
    loop.threadCount = start.threadCount;
    GridRenderer& gray = loop.gray;
    if (!initSurfaceGridGray(gray, start.size, start.threads)) {
        std::fprintf(stderr, "surface_grid_gray: cannot allocate the frame buffers\n");
        return false;
    }
    if (start.thresholds) applyThresholds(*start.thresholds, gray.cascade.thresholds);
    // The panel shows the rays of each level too; counting them changes no pixel.
    gray.settings.counting = GridCounting::marchesByLevel;
    const GridProgram program{"surface_grid_gray", surfaceGridGrayPicture, surfaceGridGrayCascade,
                              initSurfaceGridGray};
    if (!initGridWindow(loop.controls, loop.errorView, program, gray, start.size, start.threads)) return false;
    loop.controls.framesCarryShades = true;
    // Taken at the start, so that a later pause needs no memory and cannot fail.
    if (!allocateCarriedState(loop.held, gray)) {
        std::fprintf(stderr, "surface_grid_gray: cannot allocate the frame buffers\n");
        return false;
    }
    const long long first = start.frame ? static_cast<long long>(*start.frame) : surfaceGridGrayFirstFrame;
    const long long total = first - surfaceGridGrayFirstFrame;
    // The replay itself moves the counter. Asked for frame 5, it renders 0 to 4 and leaves the
    // counter at 5, which the first step then shows.
    for (loop.frameCounter = surfaceGridGrayFirstFrame; loop.frameCounter < first;) {
        replaySurfaceGridGrayFrame(loop);
        // Told 1 of 5 after the first of five frames and 5 of 5 after the last. A false answer
        // leaves the counter short of the frame asked for, yet the start still succeeds.
        if (start.replayed && !start.replayed(loop.frameCounter - surfaceGridGrayFirstFrame, total)) break;
    }
    loop.controls.paused = start.paused;
    loop.controls.fps = start.fps;
    return true;
}

// Brute force and overlay are off whatever keys are held, so the state handed on is that of plain
// frames. The pixels are overwritten each time but not presented, and evalsPerPointAverage is left
// alone.
void replaySurfaceGridGrayFrame(SurfaceGridGrayLoop& loop) {
    mirrorFrameGlobals(static_cast<double>(loop.frameCounter),
                       renderSurfaceGridGrayFrame(loop.gray, loop.frameCounter, false, false, loop.pixels));
    ++loop.frameCounter;
}

bool stepSurfaceGridGray(SurfaceGridGrayLoop& loop) {
    if (quitRequested()) return false;
    WindowControls& controls = loop.controls;
    GridRenderer& gray = loop.gray;
    std::uint32_t* pixels = loop.pixels;
    const ShownFrame shown = shownFrame(static_cast<double>(loop.frameCounter), keyHeld('B'), keyHeld(' '),
                                        gray.cascade.thresholds, controls.errorShown);
    if (pictureHeld(controls, shown)) {
        waitForWindowEvent(controls);
        return true;
    }
    frameStarted(controls.clock);
    // The frame in a trace T asked for: from here to its presentation.
    const TracedFrame traced("frame", shown.frame);
    if (controls.paused) {
        // The first paused rendering of a frame saves what the frame before it left; each further
        // one, after a key changed the view for instance, starts from that copy again.
        if (loop.heldStateKept) restoreCarriedState(loop.held, gray);
        else keepCarriedState(loop.held, gray);
        loop.heldStateKept = true;
    }
    const GridCounters counts = renderSurfaceGridGrayFrame(gray, loop.frameCounter, shown.brute, shown.overlay, pixels);
    mirrorFrameGlobals(static_cast<double>(loop.frameCounter), counts);
    // Repeats of a held frame enter the average too.
    updateEvalsPerPoint(loop.evalsPerPointAverage, counts);
    if (shown.errorView)
        renderErrorView(loop.errorView, gray, renderSurfaceGridGrayFrame, loop.frameCounter, pixels);
    frameRendered(controls.clock);
    if (controls.panelShown)
        showPanel(controls, shown, gridFigures(gray, loop.threadCount, shown, loop.errorView), pixels);
    const KeyActions actions = presentShown(controls, shown, pixels, shown.errorView ? &loop.errorView.map : nullptr);
    std::this_thread::yield();
    // Paused, the frame after the one shown is held: rendered from the state it follows.
    if (!controls.paused || actions.step || actions.pausedNow) {
        // Also reached in the step where the pause begins: paused while 10 is shown, the counter
        // goes to 11, and 11 is the frame held.
        frameLeft(controls, shown);
        ++loop.frameCounter;
        // The buffers now hold what the new frame follows, so the next paused step must save them
        // afresh instead of restoring the older copy.
        loop.heldStateKept = false;
    }
    return true;
}

void reportSurfaceGridGray(std::FILE* out, const SurfaceGridGrayLoop& loop) {
    std::fprintf(out, "evals/point: %.2f\n", loop.evalsPerPointAverage);
}
