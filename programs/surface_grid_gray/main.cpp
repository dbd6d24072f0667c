// surface_grid_gray: the coarse-to-fine renderer in grey with a still camera. B held
// marches every pixel, Space held shows which level marched each pixel; the field tests
// per marched ray are printed at exit.
#include <cstdio>
#include <thread>

#include "gray_frame.h"
#include "screen.h"

namespace {
constexpr const char* title = "quorbel implicit surface action (B for bruteforce, Space for grid)";
}

int main() {
    std::uint32_t* pixels = screenOpenOrReport("surface_grid_gray", title, 640, 480);
    if (!pixels) return 1;

    static GridRenderer gray;
    if (!initSurfaceGridGray(gray)) {
        std::fprintf(stderr, "surface_grid_gray: cannot allocate the frame buffers\n");
        return 1;
    }
    long long frameCounter = surfaceGridGrayFirstFrame;
    float evalsPerPointAverage = 0.0f;

    while (!keyHeld('Q') && screenIsOpen()) {
        renderSurfaceGridGrayFrame(gray, frameCounter, keyHeld('B'), keyHeld(' '), pixels);
        updateEvalsPerPoint(evalsPerPointAverage, gray.counters);
        screenUpdate();
        std::this_thread::yield();
        ++frameCounter;
    }

    std::printf("evals/point: %.2f\n", evalsPerPointAverage);
    screenClose();
    return standardOutputWritten("surface_grid_gray") ? 0 : 1;
}
