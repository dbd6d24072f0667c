// The usage blocks at the top of the grid renderer's and the grid programs' headers, as
// calls that compile: the build fails where a block shows a call the header no longer has.
// Compiled, never run (an object library of tests/CMakeLists.txt); each function is one
// header's block, in its order.
#include <cstdint>
#include <cstdio>

#include "brute_frame.h"
#include "brute_loop.h"
#include "error_view.h"
#include "gray_frame.h"
#include "gray_loop.h"
#include "grid.h"
#include "grid_frame.h"
#include "grid_loop.h"
#include "grid_window.h"

namespace usage_blocks {

void gridHeader(const GridSettings& settings, const GridCascade& cascade, const FrameThreads* threads,
                const CameraView& view, double time, bool brute, bool overlay, std::uint32_t* pixels, int width,
                int height, RowBands bands, GridCounters* counters, int pitch, int columnLimit, int rowLimit,
                int step, int threshold) {
    GridRenderer renderer;
    initGridRenderer(renderer, settings, cascade, threads);
    GridCounters counts = renderGridPicture(renderer, view, time, brute, overlay, pixels);
    mirrorFrameGlobals(time, counts);

    GridBuffers buffers;
    allocateGridBuffers(buffers, width, height, bands);
    GridPass pass = gridPass(settings, buffers, view, time, counters, threads);
    renderGridFrame(pass, cascade, brute);
    std::uint32_t palette[256];
    presentGrid(buffers, pitch, palette, overlay, pixels, width, height, threads);
    const GridPicture picture{palette, overlay, pixels};
    renderGridFrame(pass, cascade, brute, &picture);

    evaluateLevel(pass, columnLimit, rowLimit, step, brute);
    marchLevel(pass, columnLimit, rowLimit, step, brute);
    shadeLevel(pass, columnLimit, rowLimit, step);
    refineEdges(pass, step, threshold);
    buildPalette(palette);
    buildGreyPalette(palette);
    applyPalette(buffers.shadeBuffer.get(), pitch, palette, pixels, width, height);
    applyOverlay(buffers.overlayBuffer.get(), pitch, pixels, width, height);
}

void gridFrameHeader(PictureSize size, const FrameThreads* threads, long long frameCounter, bool brute, bool overlay,
                     std::uint32_t* pixels, std::FILE* out, long long presentedFrames, double elapsedSeconds) {
    GridRenderer grid;
    initSurfaceGrid(grid, size, threads);
    GridCounters counts = renderSurfaceGridFrame(grid, frameCounter, brute, overlay, pixels);
    GridStatistics statistics;
    updateStatistics(statistics, counts, size);
    printStatistics(out, statistics, presentedFrames, elapsedSeconds);
}

void grayFrameHeader(PictureSize size, const FrameThreads* threads, long long frameCounter, bool brute, bool overlay,
                     std::uint32_t* pixels, float& average) {
    GridRenderer gray;
    initSurfaceGridGray(gray, size, threads);
    GridCounters counts = renderSurfaceGridGrayFrame(gray, frameCounter, brute, overlay, pixels);
    updateEvalsPerPoint(average, counts);
    GrayCarriedState state;
    allocateCarriedState(state, gray);
    keepCarriedState(state, gray);
    restoreCarriedState(state, gray);
}

void bruteFrameHeader(PictureSize size, const FrameThreads* threads, const CameraView& view, double time,
                      std::uint32_t* pixels) {
    BruteRenderer brute;
    initBruteRenderer(brute, size, threads);
    renderBruteFrame(brute, view, time, pixels);
    int fieldTests = 0;
    renderBruteFrame(brute, view, time, pixels, &fieldTests);
}

void errorViewHeader(ProgramInit initProgram, PictureSize size, const FrameThreads* threads, const GridRenderer& grid,
                     ProgramFrame renderProgram, long long frame, std::uint32_t* pixels) {
    ErrorView view;
    initErrorView(view, initProgram, size, threads);
    renderErrorView(view, grid, renderProgram, frame, pixels);
    const ShadeError error = view.error;
    const ErrorMap& map = view.map;
    (void)error;
    (void)map;
}

bool gridWindowHeader(WindowControls& controls, ErrorView& errorView, const GridProgram& program, GridRenderer& grid,
                      PictureSize size, const FrameThreads* threads, int threadCount, const ShownFrame& shown,
                      std::uint32_t* pixels) {
    if (!initGridWindow(controls, errorView, program, grid, size, threads)) return false;
    showPanel(controls, shown, gridFigures(grid, threadCount, shown, errorView), pixels);
    return true;
}

// The three loops' headers: start, step until it says stop, report.
int gridLoopHeader(const LoopStart& start) {
    static SurfaceGridLoop loop;
    if (!startSurfaceGridLoop(loop, start)) return 1;
    while (stepSurfaceGrid(loop)) {}
    reportSurfaceGrid(stdout, loop);
    return 0;
}

int grayLoopHeader(const LoopStart& start) {
    static SurfaceGridGrayLoop loop;
    if (!startSurfaceGridGrayLoop(loop, start)) return 1;
    while (stepSurfaceGridGray(loop)) {}
    reportSurfaceGridGray(stdout, loop);
    return 0;
}

int bruteLoopHeader(const LoopStart& start) {
    static SurfaceBruteLoop loop;
    if (!startSurfaceBruteLoop(loop, start)) return 1;
    while (stepSurfaceBrute(loop)) {}
    return 0;
}

}  // namespace usage_blocks
