// surface_grid_gray: the coarse-to-fine renderer in grey with a still camera. B held
// marches every pixel, Space held shows which level marched each pixel; the field tests
// per marched ray are printed at exit.
#include <cstdio>
#include <optional>

#include "gray_frame.h"
#include "gray_loop.h"
#include "picture_options.h"
#include "program_options.h"
#include "console_output.h"
#include "screen.h"
#include "window_controls.h"

namespace {

constexpr const char* title = "quorbel implicit surface action (B for bruteforce, Space for grid)";

const ProgramDescription description = {
    .name = "surface_grid_gray",
    .summary = "Ray-marches the animated implicit surface coarse to fine in a 640x480 window (or\n"
               "--size), in grey with a still camera: surface_grid's renderer with thresholds 30, 60\n"
               "and 90 and small variations of its own. Shades carry over from frame to frame.",
    .keys = {{"B held", "march every pixel (brute force)"},
             {"Space held", "show the level that marched each pixel:\nblue 8, violet 4, pink 2, white 1"},
             {"Q or Escape", "quit; so do closing the window and Ctrl-C"},
             {"H",
              "statistics panel on or off: frame rate, times, the frame number,\n"
              "rays per level, evaluations per pixel, thresholds"},
             {"P / Right",
              "pause or go on; Right while paused steps one frame on (the held\n"
              "frame is rendered from the shades of the frame before it)"},
             {"S",
              "save the picture shown as surface_grid_gray-frameN.png (-brute,\n"
              "-overlay while B, Space held), as surface_capture writes it"},
             thresholdKeysHelp,
             errorViewKeyHelp,
             traceKeyHelp},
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

    static SurfaceGridGrayLoop loop;
    if (!startSurfaceGridGrayLoop(loop, windowStart(pixels, choice, &threads, &thresholds))) return 1;

    while (stepSurfaceGridGray(loop)) {
    }

    reportSurfaceGridGray(stdout, loop);
    screenClose();
    return standardOutputWritten("surface_grid_gray") ? 0 : 1;
}
