// surface_grid_gray: the coarse-to-fine renderer in grey with a still camera. B held
// marches every pixel, Space held shows which level marched each pixel; the field tests
// per marched ray are printed at exit.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "gray_frame.h"
#include "gray_loop.h"
#include "picture_options.h"
#include "progress.h"
#include "program_options.h"
#include "console_output.h"
#include "frame_option.h"
#include "screen.h"
#include "window_controls.h"

namespace {

// The title is handed to the screen when the window opens; unlike the picture size and thresholds,
// it is defined here and not in the frame header.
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

// The replay before --frame N, shown as surface_capture shows its own: one line on a
// terminal once it has run a second, cleared at its end. The window's events are taken
// meanwhile, so that Q, Escape and the close button end it.
CaptureProgress replayProgress;
std::chrono::steady_clock::time_point replayStart;
double lastLook = 0;
constexpr double lookSeconds = 0.05;

bool showReplay(long long done, long long total) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - replayStart).count();
    showProgress(replayProgress, done, total, elapsed);
    if (elapsed - lastLook >= lookSeconds) {
        lastLook = elapsed;
        screenWaitEvent(0);
    }
    return !quitRequested();
}

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options(description);
    ThresholdsOption thresholds;
    addThresholdsOption(options, thresholds, thresholdsHelp(surfaceGridGrayCascade.thresholds));
    PictureOptionsLine typed;
    addSizeOption(options, typed, pictureSizeText(surfaceGridGrayPicture));
    addThreadsOption(options, typed, "1");
    WindowFrameLine frames;
    addWindowFrameOptions(options, frames, surfaceGridGrayFrames);
    PictureChoice choice{surfaceGridGrayPicture, 1};
    if (const std::optional<int> status = readPictureOptionsOrExit(options, typed, choice, argc, argv)) return *status;

    static FrameThreads threads;
    if (!startFrameThreadsOrReport(threads, choice.threads, "surface_grid_gray")) return 1;
    std::uint32_t* pixels = screenOpenOrReport("surface_grid_gray", title, choice.size.width, choice.size.height);
    if (!pixels) return 1;

    static SurfaceGridGrayLoop loop;
    LoopStart start = startFrom(windowStart(pixels, choice, &threads, &thresholds), frames);
    // Progress is for someone watching; a log or a pipe keeps only the exit line.
    if (isatty(STDERR_FILENO)) replayProgress.terminal = stderr;
    start.replayed = showReplay;
    replayStart = std::chrono::steady_clock::now();
    const bool started = startSurfaceGridGrayLoop(loop, start);
    clearProgress(replayProgress);
    if (!started) return 1;

    while (stepSurfaceGridGray(loop)) {
    }

    reportSurfaceGridGray(stdout, loop);
    screenClose();
    return standardOutputWritten("surface_grid_gray") ? 0 : 1;
}
