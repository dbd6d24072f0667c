// surface_grid_mt: surface_grid's renderer on two worker threads, each rendering whole
// frames into a context of its own while this thread presents them in turn.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <optional>

#include "pipeline.h"
#include "picture_options.h"
#include "program_options.h"
#include "console_output.h"
#include "screen.h"
#include "window_controls.h"
#include "window_host.h"

namespace {

constexpr const char* title = "quorbel implicit surface action (B for bruteforce, Space for grid)";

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
              "frame time, the frame (context time), thresholds"},
             {"P / Right",
              "pause or go on: the contexts are given the same time; Right\n"
              "while paused steps one frame on"},
             {"S",
              "save the picture shown as surface_grid_mt-frameT.png (-brute,\n"
              "-overlay while B, Space held), as surface_capture writes it"},
             thresholdKeysHelp},
    .atExit = "It prints \"starting 2 threads...\" at start, and the frame rate (123.45 fps) and\n"
              "\"closing threads...\" at exit.",
    .notes = "",
};

RenderContext renderContexts[grid_mt::threadCount];
std::thread workers[grid_mt::threadCount];

// However the process ends, the workers stop before the contexts they render into go:
// exit's destructors come after this handler, a lost display ends it with none.
void stopRenderWorkers() { stopWorkers(renderContexts, workers); }

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options(description);
    ThresholdsOption thresholds;
    addThresholdsOption(options, thresholds, thresholdsHelp(contextCascade.thresholds));
    PictureOptionsLine typed;
    addSizeOption(options, typed, pictureSizeText(grid_mt::contextPicture));
    PictureChoice choice{grid_mt::contextPicture, 1};
    if (const std::optional<int> status = readPictureOptionsOrExit(options, typed, choice, argc, argv)) return *status;

    std::uint32_t* pixels = screenOpenOrReport("surface_grid_mt", title, choice.size.width, choice.size.height);
    if (!pixels) return 1;

    std::printf("starting %i threads...\n", grid_mt::threadCount);
    std::fflush(stdout);
    for (RenderContext& context : renderContexts) {
        if (!initContext(context, choice.size)) {
            std::fprintf(stderr, "surface_grid_mt: cannot allocate the frame buffers\n");
            return 1;
        }
        applyThresholds(thresholds, context.cascade.thresholds);
    }
    if (!startWorkers(renderContexts, workers)) {
        std::fprintf(stderr, "surface_grid_mt: cannot start the worker threads\n");
        return 1;
    }
    std::atexit(stopRenderWorkers);
    screenOnDisplayLost(stopRenderWorkers);

    static int liveThresholds[3];
    std::copy(std::begin(renderContexts[0].cascade.thresholds), std::end(renderContexts[0].cascade.thresholds),
              liveThresholds);
    static WindowControls controls;
    if (!initWindowControls(controls, "surface_grid_mt", choice.size, grid_mt::contextPicture, liveThresholds,
                            contextCascade.thresholds)) {
        std::fprintf(stderr, "surface_grid_mt: cannot allocate the statistics panel\n");
        return 1;
    }

    FramePipeline pipeline;
    pipeline.liveThresholds = liveThresholds;
    WindowHost host{pixels};
    host.controls = &controls;
    host.pipeline = &pipeline;
    host.contexts = renderContexts;
    presentCycles(pipeline, renderContexts, host);

    const double elapsed = host.secondsElapsed();
    std::printf("%.2f fps\n", elapsed > 0.0 ? pipeline.presentedFrames / elapsed : 0.0);
    std::printf("closing threads...\n");
    stopWorkers(renderContexts, workers);
    screenClose();
    return standardOutputWritten("surface_grid_mt") ? 0 : 1;
}
