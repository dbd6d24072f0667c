// surface_grid_mt: surface_grid's renderer on two worker threads, each rendering whole
// frames into a context of its own while this thread presents them in turn.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "console_output.h"
#include "frame_option.h"
#include "mt_loop.h"
#include "picture_options.h"
#include "program_options.h"
#include "screen.h"

namespace {

constexpr const char* title = "quorbel implicit surface action (B for bruteforce, Space for grid)";

// Help text only: sizes, thresholds and rates are written out here and do not follow the
// constants, so a change to those has to be repeated in it.
const ProgramDescription description = {
    .name = "surface_grid_mt",
    .summary = "surface_grid's renderer on two worker threads, each rendering whole frames into a 656x496\n"
               "context of its own (thresholds 25, 65 and 90) while this thread presents the visible\n"
               "640x480 of each in turn (with --size, a context is the picture plus 16 columns and\n"
               "rows). It paces itself from 25 frames/s and speeds up only as the measured rate does:\n"
               "about 30 fps at first, about 60 after some minutes.",
    .keys = {{"B held", "march every pixel (brute force); each frame then waits 400 ms more"},
             {"Space held", "show the level that marched each pixel:\nblue 8, violet 4, pink 2, white 1"},
             {"Q or Escape",
              "quit once the frames under way are shown; so do closing the\n"
              "window and Ctrl-C"},
             {"H",
              "statistics panel on or off: presented frame rate, each worker's\n"
              "frame time, the frame (context time), rays per level, evaluations\n"
              "per pixel, thresholds"},
             {"P / Right",
              "pause or go on: the contexts are given the same time; Right\n"
              "while paused steps one frame on"},
             {"S",
              "save the picture shown as surface_grid_mt-frameT.png, T the context\n"
              "time to three decimals (-brute, -overlay while B, Space held), as\n"
              "surface_capture --frame T writes it, T then in full"},
             thresholdKeysHelp,
             traceKeyHelp},
    .atExit = "It prints \"starting 2 threads...\" at start, and the frame rate (123.45 fps) and\n"
              "\"closing threads...\" at exit.",
    .notes = "",
};

// At namespace scope because the exit and lost-display handlers take no argument and must still
// reach it.
SurfaceGridMtLoop loop;

// However the process ends, the workers stop before the contexts they render into go:
// exit's destructors come after this handler, a lost display ends it with none.
void stopRenderWorkers() { stopSurfaceGridMtWorkers(loop); }

}  // namespace

// Opens the window, starts the workers and presents their frames on this thread until a step
// returns false. The stop handler is registered between the start and the loop, so that each way
// out from there on stops the workers.
int main(int argc, char** argv) {
    ProgramOptions options(description);
    ThresholdsOption thresholds;
    // The defaults quoted in the help come from contextCascade, the same values the window
    // controls are given as theirs.
    addThresholdsOption(options, thresholds, thresholdsHelp(contextCascade.thresholds));
    PictureOptionsLine typed;
    addSizeOption(options, typed, pictureSizeText(grid_mt::contextPicture));
    WindowFrameLine frames;
    addWindowFrameOptions(options, frames, surfaceGridMtFrames);
    // No threads option is added for this program: the number of workers is fixed by
    // grid_mt::threadCount, and the 1 here stays as it is.
    PictureChoice choice{grid_mt::contextPicture, 1};
    if (const std::optional<int> status = readPictureOptionsOrExit(options, typed, choice, argc, argv)) return *status;

    std::uint32_t* pixels = screenOpenOrReport("surface_grid_mt", title, choice.size.width, choice.size.height);
    // Nothing has been registered or started yet, so a plain return is enough.
    if (!pixels) return 1;

    std::printf("starting %i threads...\n", grid_mt::threadCount);
    // Standard output to a file or pipe is buffered in full, so without the flush this line would
    // appear only much later, perhaps at exit.
    std::fflush(stdout);
    // The workers render each frame on their own thread alone.
    const bool started = startSurfaceGridMtLoop(loop, startFrom(windowStart(pixels, choice, nullptr, &thresholds), frames), true);
    // Registered before the result is looked at: should the start fail with one worker already
    // running, the return below still stops it on the way out.
    std::atexit(stopRenderWorkers);
    if (!started) return 1;
    // A lost display does not come back through the loop below, so the same handler is given to
    // the screen as well.
    screenOnDisplayLost(stopRenderWorkers);

    // Each call goes on to the next presentation; the quit request is handled inside it, after
    // which it returns false.
    while (stepSurfaceGridMt(loop)) {
    }

    // Before the workers are stopped, so that waiting for them does not count as presenting time.
    reportSurfaceGridMt(stdout, loop);
    std::printf("closing threads...\n");
    // The exit handler calls this again after main returns, so stopping has to stay harmless when
    // the workers are already gone.
    stopSurfaceGridMtWorkers(loop);
    screenClose();
    // A frame rate line that could not be written turns the exit status into 1.
    return standardOutputWritten("surface_grid_mt") ? 0 : 1;
}
