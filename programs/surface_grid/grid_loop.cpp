/*
 * Sets up the grid renderer and its window, then takes one frame per call from the keys to the
 * screen. The start has to succeed first, since a step relies on the pixels, buffers and controls
 * it fills in. A step settles what is shown, renders it, adds the counts to the averages, draws
 * the error view and panel if they are on, and presents the result. The report reads the averages
 * and the clock the start set.
 */
#include "grid_loop.h"

#include <thread>

#include "frame_trace.h"
#include "grid_window.h"
#include "screen.h"

bool startSurfaceGridLoop(SurfaceGridLoop& loop, const LoopStart& start) {
    loop.pixels = start.pixels;
    loop.size = start.size;
    loop.threadCount = start.threadCount;
    if (!initSurfaceGrid(loop.grid, start.size, start.threads)) {
        std::fprintf(stderr, "surface_grid: cannot allocate the frame buffers\n");
        return false;
    }
    if (start.thresholds) applyThresholds(*start.thresholds, loop.grid.cascade.thresholds);
    const GridProgram program{"surface_grid", surfaceGridPicture, surfaceGridCascade, initSurfaceGrid};
    if (!initGridWindow(loop.controls, loop.errorView, program, loop.grid, start.size, start.threads)) return false;
    // Without a frame asked for, the count begins at 600.
    loop.frameCounter = start.frame ? static_cast<long long>(*start.frame) : surfaceGridFirstFrame;
    loop.controls.paused = start.paused;
    loop.controls.fps = start.fps;
    // Read last, so that the time spent on buffers and the window stays out of the frame rate.
    loop.clockStart = std::chrono::steady_clock::now();
    return true;
}

bool stepSurfaceGrid(SurfaceGridLoop& loop) {
    if (quitRequested()) return false;
    WindowControls& controls = loop.controls;
    std::uint32_t* pixels = loop.pixels;
    const ShownFrame shown = shownFrame(static_cast<double>(loop.frameCounter), keyHeld('B'), keyHeld(' '),
                                        loop.grid.cascade.thresholds, controls.errorShown);
    // Returns before the clock, the averages and presentedFrames are touched, so waiting on a held
    // picture counts as no frame.
    if (pictureHeld(controls, shown)) {
        waitForWindowEvent(controls);
        return true;
    }
    frameStarted(controls.clock);
    // The frame in a trace T asked for: from here to its presentation.
    const TracedFrame traced("frame", shown.frame);
    const GridCounters counts = renderSurfaceGridFrame(loop.grid, loop.frameCounter, shown.brute, shown.overlay, pixels);
    mirrorFrameGlobals(static_cast<double>(loop.frameCounter), counts);
    updateStatistics(loop.statistics, counts, loop.size);
    // Comes after the averages took their counts, so what the error view renders stays out of
    // them.
    if (shown.errorView)
        renderErrorView(loop.errorView, loop.grid, renderSurfaceGridFrame, loop.frameCounter, pixels);
    frameRendered(controls.clock);
    if (controls.panelShown)
        showPanel(controls, shown, gridFigures(loop.grid, loop.threadCount, shown, loop.errorView), pixels);
    const KeyActions actions = presentShown(controls, shown, pixels, shown.errorView ? &loop.errorView.map : nullptr);
    ++loop.presentedFrames;
    std::this_thread::yield();
    // Decided after the keys are taken. Paused at 600, the counter stays there and a changed key
    // renders the same time again; a step moves it to 601.
    if (!controls.paused || actions.step) ++loop.frameCounter;
    return true;
}

void reportSurfaceGrid(std::FILE* out, const SurfaceGridLoop& loop) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - loop.clockStart;
    printStatistics(out, loop.statistics, loop.presentedFrames, elapsed.count());
}
