// surface_grid: the coarse-to-fine renderer in a 640x480 window. B held marches every
// pixel, Space held shows which level marched each pixel; statistics are printed at exit.
#include <chrono>
#include <cstdio>
#include <thread>

#include "grid_frame.h"
#include "screen.h"

int main() {
    std::uint32_t* pixels =
        screenOpenOrReport("surface_grid", surfaceGridTitle, surfaceGridWidth, surfaceGridHeight);
    if (!pixels) return 1;

    static GridRenderer grid;
    if (!initSurfaceGrid(grid)) {
        std::fprintf(stderr, "surface_grid: cannot allocate the frame buffers\n");
        return 1;
    }
    GridStatistics statistics;
    long long frameCounter = surfaceGridFirstFrame;
    long long presentedFrames = 0;
    const auto clockStart = std::chrono::steady_clock::now();

    while (!keyHeld('Q') && screenIsOpen()) {
        renderSurfaceGridFrame(grid, frameCounter, keyHeld('B'), keyHeld(' '), pixels);
        updateStatistics(statistics, grid.counters);
        screenUpdate();
        ++presentedFrames;
        std::this_thread::yield();
        ++frameCounter;
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - clockStart;
    printStatistics(stdout, statistics, presentedFrames, elapsed.count());
    screenClose();
    return standardOutputWritten("surface_grid") ? 0 : 1;
}
