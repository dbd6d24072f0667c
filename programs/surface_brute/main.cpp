// surface_brute: every pixel of a small window marched, every frame; Q, Escape or the
// window's close command end it.
#include <cstdio>
#include <thread>

#include "brute_frame.h"
#include "scene.h"
#include "screen.h"

int main() {
    std::uint32_t* pixels = screenOpenOrReport("surface_brute", bruteTitle, bruteWidth, bruteHeight);
    if (!pixels) return 1;

    static BruteRenderer brute;
    if (!initBruteRenderer(brute)) {
        std::fprintf(stderr, "surface_brute: cannot allocate the depth buffer\n");
        return 1;
    }

    int frameCounter = 0;
    frameTime = 0.0f;
    while (!keyHeld('Q') && screenIsOpen()) {
        const CameraView view = stillView();
        renderBruteFrame(brute, view, frameTime, pixels);
        screenUpdate();
        std::this_thread::yield();
        ++frameCounter;
        frameTime = static_cast<float>(frameCounter);
    }

    screenClose();
    return 0;
}
