#pragma once
// The window keys' parts that surface_grid and surface_grid_gray share: their controls and
// error view made at start, and the panel's figures of a grid frame.
//
//   if (!initGridWindow(controls, errorView, program, grid, size, threads)) return false;
//   showPanel(controls, shown, gridFigures(grid, threadCount, shown, errorView), pixels)

#include "error_view.h"
#include "window_controls.h"

// What a grid program is before its options: its name, picture, cascade and init function.
struct GridProgram {
    const char* name;
    PictureSize picture;
    const GridCascade& cascade;
    ProgramInit init;
};

// The controls (with the live thresholds of grid's cascade) and the error view for a picture
// of `size` on the program's threads; false, after one line on standard error, when memory
// ran out.
bool initGridWindow(WindowControls& controls, ErrorView& errorView, const GridProgram& program, GridRenderer& grid,
                    PictureSize size, const FrameThreads* threads);

// The counts of grid's last frame, and the error view's measures when it was shown.
FrameFigures gridFigures(const GridRenderer& grid, int threads, const ShownFrame& shown, const ErrorView& errorView);
