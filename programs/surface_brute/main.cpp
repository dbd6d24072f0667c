// surface_brute: every pixel of a small window marched, every frame; Q, Escape or the
// window's close command end it.
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "brute_frame.h"
#include "program_options.h"
#include "scene.h"
#include "screen.h"

namespace {

const ProgramDescription description = {
    .name = "surface_brute",
    .summary = "Ray-marches every pixel of the animated implicit surface, every frame, in a 160x120\n"
               "window: grey, with a still camera.",
    .keys = {{"Q or Escape", "quit; so do closing the window and Ctrl-C"}},
    .atExit = "It prints nothing.",
    .notes = "",
};

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options(description);
    if (const std::optional<int> status = readOptionsOrExit(options, argc, argv)) return *status;

    std::uint32_t* pixels = screenOpenOrReport("surface_brute", bruteTitle, bruteWidth, bruteHeight);
    if (!pixels) return 1;

    std::unique_ptr<float[]> depthBuffer(new (std::nothrow) float[bruteWidth * bruteHeight]);
    if (!depthBuffer) {
        std::fprintf(stderr, "surface_brute: cannot allocate the depth buffer\n");
        return 1;
    }

    long long frameCounter = 0;
    frameTime = 0.0;
    while (!keyHeld('Q') && screenIsOpen()) {
        const CameraView view = stillView();
        renderBruteFrame(view, frameTime, depthBuffer.get(), pixels);
        screenUpdate();
        std::this_thread::yield();
        ++frameCounter;
        frameTime = static_cast<double>(frameCounter);
    }

    screenClose();
    return 0;
}
