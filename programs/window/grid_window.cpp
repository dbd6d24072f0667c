/*
 * Gives the grid programs a shared start for their window controls and error view, and gathers a
 * frame's counters into the figures for the panel.
 */
#include "grid_window.h"

#include <cstdio>

bool initGridWindow(WindowControls& controls, ErrorView& errorView, const GridProgram& program, GridRenderer& grid,
                    PictureSize size, const FrameThreads* threads) {
    // Stays null on success. The error view is attempted only once the controls exist, and its
    // result also decides whether the view is offered.
    const char* missing = nullptr;
    if (!initWindowControls(controls, program.name, size, program.picture, grid.cascade.thresholds,
                            program.cascade.thresholds))
        missing = "the statistics panel";
    else if (!(controls.errorViewAvailable = initErrorView(errorView, program.init, size, threads)))
        missing = "the error view";
    if (missing) std::fprintf(stderr, "%s: cannot allocate %s\n", program.name, missing);
    return missing == nullptr;
}

FrameFigures gridFigures(const GridRenderer& grid, int threads, const ShownFrame& shown, const ErrorView& errorView) {
    // Without the error view, errorView.error would be left from an earlier frame, so null is
    // passed. Otherwise the pointer refers into errorView, which must outlive the figures.
    return {.threads = threads,
            .rays = grid.counters.marchCount,
            .levelRays = grid.counters.levelMarchCount,
            .fieldEvaluations = grid.counters.fieldTests,
            .error = shown.errorView ? &errorView.error : nullptr};
}
