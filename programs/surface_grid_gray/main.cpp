// surface_grid_gray: the coarse-to-fine renderer in grey with a still camera. B held
// marches every pixel, Space held shows which level marched each pixel; the field tests
// per marched ray are printed at exit.
#include <cstdio>
#include <optional>
#include <thread>

#include "gray_frame.h"
#include "picture_options.h"
#include "program_options.h"
#include "console_output.h"
#include "screen.h"
#include "grid_window.h"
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
             errorViewKeyHelp},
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
    // The panel shows the rays of each level too; counting them changes no pixel.
    gray.settings.counting = GridCounting::marchesByLevel;
    static WindowControls controls;
    static ErrorView errorView;
    const GridProgram program{"surface_grid_gray", surfaceGridGrayPicture, surfaceGridGrayCascade, initSurfaceGridGray};
    if (!initGridWindow(controls, errorView, program, gray, choice.size, &threads)) return 1;
    controls.framesCarryShades = true;
    static GrayCarriedState held;
    if (!allocateCarriedState(held, gray)) {
        std::fprintf(stderr, "surface_grid_gray: cannot allocate the frame buffers\n");
        return 1;
    }
    bool heldStateKept = false;  // the state the held frame is rendered from is in `held`
    long long frameCounter = surfaceGridGrayFirstFrame;
    float evalsPerPointAverage = 0.0f;

    while (!keyHeld('Q') && screenIsOpen()) {
        const ShownFrame shown =
            shownFrame(static_cast<double>(frameCounter), keyHeld('B'), keyHeld(' '), gray.cascade.thresholds,
                       controls.errorShown);
        frameStarted(controls.clock);
        if (controls.paused) {
            if (heldStateKept) restoreCarriedState(held, gray);
            else keepCarriedState(held, gray);
            heldStateKept = true;
        }
        renderSurfaceGridGrayFrame(gray, frameCounter, shown.brute, shown.overlay, pixels);
        updateEvalsPerPoint(evalsPerPointAverage, gray.counters);
        if (shown.errorView) renderErrorView(errorView, gray, renderSurfaceGridGrayFrameAlone, frameCounter, pixels);
        frameRendered(controls.clock);
        if (controls.panelShown)
            showPanel(controls, shown, gridFigures(gray, choice.threads, shown, errorView), pixels);
        screenUpdate();
        restorePanel(controls.panel, pixels);
        framePresented(controls.clock);
        const KeyActions actions = takeKeyPresses(controls);
        if (actions.screenshot) saveScreenshot(controls, shown, pixels, shown.errorView ? &errorView.map : nullptr);
        std::this_thread::yield();
        // Paused, the frame after the one shown is held: rendered from the state it follows.
        if (!controls.paused || actions.step || actions.pausedNow) {
            frameLeft(controls, shown);
            ++frameCounter;
            heldStateKept = false;
        }
    }

    std::printf("evals/point: %.2f\n", evalsPerPointAverage);
    screenClose();
    return standardOutputWritten("surface_grid_gray") ? 0 : 1;
}
