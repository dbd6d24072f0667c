// surface_brute: every pixel of a small window marched, every frame; Q, Escape or the
// window's close command end it.
#include <cstdio>
#include <optional>

#include "brute_frame.h"
#include "brute_loop.h"
#include "frame_option.h"
#include "picture_options.h"
#include "program_options.h"
#include "screen.h"
#include "window_controls.h"

namespace {

// The 160x120 in the summary is plain text, so it has to be changed by hand if brutePicture
// changes.
const ProgramDescription description = {
    .name = "surface_brute",
    .summary = "Ray-marches every pixel of the animated implicit surface, every frame, in a 160x120\n"
               "window (or --size): grey, with a still camera.",
    .keys = {{"Q or Escape", "quit; so do closing the window and Ctrl-C"},
             {"H", "statistics panel on or off: frame rate, times, the frame number,\nevaluations per pixel"},
             {"P / Right", "pause or go on; Right while paused steps one frame on"},
             {"S", "save the picture shown as surface_brute-frameN.png, as\nsurface_capture writes it"},
             traceKeyHelp},
    .atExit = "It prints nothing.",
    .notes = "",
};

}  // namespace

// Options come first, then threads, window and loop, because each stage uses what the one before
// it produced. A stage that fails ends the program with status 1.
int main(int argc, char** argv) {
    ProgramOptions options(description);
    PictureOptionsLine typed;
    addSizeOption(options, typed, pictureSizeText(brutePicture));
    addThreadsOption(options, typed, "1");
    WindowFrameLine frames;
    addWindowFrameOptions(options, frames, surfaceBruteFrames);
    // These starting values match the defaults given to the two help texts above, 160x120 and one
    // thread; change them together.
    PictureChoice choice{brutePicture, 1};
    // Help and version leave here with status 0 and a usage error with 2, before a thread or
    // window exists.
    if (const std::optional<int> status = readPictureOptionsOrExit(options, typed, choice, argc, argv)) return *status;

    // The renderer keeps a pointer to these threads and uses it in every frame, so they must
    // outlast the loop.
    static FrameThreads threads;
    if (!startFrameThreadsOrReport(threads, choice.threads, "surface_brute")) return 1;
    std::uint32_t* pixels = screenOpenOrReport("surface_brute", bruteTitle, choice.size.width, choice.size.height);
    if (!pixels) return 1;

    static SurfaceBruteLoop loop;
    if (!startSurfaceBruteLoop(loop, startFrom(windowStart(pixels, choice, &threads), frames))) return 1;

    // The body is empty because the step does all the work, sleeping included.
    while (stepSurfaceBrute(loop)) {
    }

    screenClose();
    return 0;
}
