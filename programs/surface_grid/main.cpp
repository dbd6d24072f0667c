// surface_grid: the coarse-to-fine renderer in a 640x480 window. B held marches every
// pixel, Space held shows which level marched each pixel; statistics are printed at exit.
#include <cstdio>
#include <optional>

#include "grid_frame.h"
#include "grid_loop.h"
#include "picture_options.h"
#include "program_options.h"
#include "console_output.h"
#include "frame_option.h"
#include "screen.h"
#include "window_controls.h"

namespace {

// Help text only: a key added to or dropped from stepSurfaceGrid or the window controls has to be
// changed here by hand.
const ProgramDescription description = {
    .name = "surface_grid",
    .summary = "Ray-marches the animated implicit surface coarse to fine in a 640x480 window (or\n"
               "--size): every 8th pixel first, then spacing 4, 2 and 1 only where the shading changes\n"
               "sharply, the blocks in between interpolated. Palette colours, moving camera.",
    .keys = {{"B held", "march every pixel (brute force)"},
             {"Space held", "show the level that marched each pixel:\nblue 8, violet 4, pink 2, white 1"},
             {"Q or Escape", "quit; so do closing the window and Ctrl-C"},
             {"H",
              "statistics panel on or off: frame rate, times, the frame number,\n"
              "rays per level, evaluations per pixel, thresholds"},
             {"P / Right", "pause or go on; Right while paused steps one frame on"},
             {"S",
              "save the picture shown as surface_grid-frameN.png (-brute,\n"
              "-overlay while B, Space held), as surface_capture writes it"},
             thresholdKeysHelp,
             errorViewKeyHelp,
             traceKeyHelp},
    .atExit = "At exit it prints the frame rate (123.45 fps), the field evaluations per pixel\n"
              "(evals/pixel: ...) and the share of the marched rays at each level (8: ...%, 4: ...%,\n"
              "2: ...%, 1: ...%), averaged over the last few frames.",
    .notes = "",
};

}  // namespace

// Works in the order options, threads, window, loop, so a wrong option ends the program before
// anything is opened. Exits with the option reader's status, with 1 when a later stage fails, and
// otherwise by whether the statistics could be written.
int main(int argc, char** argv) {
    ProgramOptions options(description);
    // windowStart is given its address and the loop's start reads it through that, so it has to
    // live until the loop has started.
    ThresholdsOption thresholds;
    addThresholdsOption(options, thresholds, thresholdsHelp(surfaceGridCascade.thresholds));
    PictureOptionsLine typed;
    addSizeOption(options, typed, pictureSizeText(surfaceGridPicture));
    addThreadsOption(options, typed, "1");
    WindowFrameLine frames;
    addWindowFrameOptions(options, frames, surfaceGridFrames);
    // The defaults, 640x480 on one thread, which the options typed may replace.
    PictureChoice choice{surfaceGridPicture, 1};
    // A status here means the program is finished, whether that is a success or an error; an empty
    // one means go on with choice.
    if (const std::optional<int> status = readPictureOptionsOrExit(options, typed, choice, argc, argv)) return *status;

    // Static like the loop below: the renderer is set up with a pointer to these threads, and
    // frames are rendered long after that call.
    static FrameThreads threads;
    if (!startFrameThreadsOrReport(threads, choice.threads, "surface_grid")) return 1;
    std::uint32_t* pixels =
        screenOpenOrReport("surface_grid", surfaceGridTitle, choice.size.width, choice.size.height);
    if (!pixels) return 1;

    static SurfaceGridLoop loop;
    // The false case prints nothing here, because the start has already written its line on
    // standard error.
    if (!startSurfaceGridLoop(loop, startFrom(windowStart(pixels, choice, &threads, &thresholds), frames))) return 1;

    // The body is empty because a step does all the work, including the wait while paused; it
    // returns false only when a quit was requested.
    while (stepSurfaceGrid(loop)) {
    }

    // Before screenClose, so that the time taken to close the window does not lower the frame
    // rate.
    reportSurfaceGrid(stdout, loop);
    screenClose();
    return standardOutputWritten("surface_grid") ? 0 : 1;
}
