// surface_grid_gray: the coarse-to-fine renderer in grey with a still camera. B held
// marches every pixel, Space held shows which level marched each pixel; the field tests
// per marched ray are printed at exit.
#include <cstdio>
#include <optional>
#include <thread>

#include "gray_frame.h"
#include "picture_options.h"
#include "program_options.h"
#include "screen.h"

namespace {

constexpr const char* title = "quorbel implicit surface action (B for bruteforce, Space for grid)";

const ProgramDescription description = {
    .name = "surface_grid_gray",
    .summary = "Ray-marches the animated implicit surface coarse to fine in a 640x480 window (or\n"
               "--size), in grey with a still camera: surface_grid's renderer with thresholds 30, 60\n"
               "and 90 and small variations of its own. Shades carry over from frame to frame.",
    .keys = {{"B held", "march every pixel (brute force)"},
             {"Space held", "show the level that marched each pixel:\nblue 8, violet 4, pink 2, white 1"},
             {"Q or Escape", "quit; so do closing the window and Ctrl-C"}},
    .atExit = "At exit it prints the field evaluations per marched ray (evals/point: ...).",
    .notes = "",
};

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options(description);
    ThresholdsOption thresholds;
    addThresholdsOption(options, thresholds, thresholdsHelp(surfaceGridGrayCascade.thresholds));
    PictureOptionsLine typed;
    addSizeOption(options, typed, pictureSizeText(surfaceGridGrayPicture));
    addThreadsOption(options, typed, "1");
    PictureChoice choice{surfaceGridGrayPicture, 1};
    if (const std::optional<int> status = readPictureOptionsOrExit(options, typed, choice, argc, argv)) return *status;

    static FrameThreads threads;
    if (!startFrameThreadsOrReport(threads, choice.threads, "surface_grid_gray")) return 1;
    std::uint32_t* pixels = screenOpenOrReport("surface_grid_gray", title, choice.size.width, choice.size.height);
    if (!pixels) return 1;

    static GridRenderer gray;
    if (!initSurfaceGridGray(gray, choice.size, &threads)) {
        std::fprintf(stderr, "surface_grid_gray: cannot allocate the frame buffers\n");
        return 1;
    }
    applyThresholds(thresholds, gray.cascade.thresholds);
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
