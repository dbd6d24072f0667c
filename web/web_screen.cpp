// The screen front-end on a web page: the pixels go to the page's canvas at each
// screenUpdate, or on the threaded module are copied aside there for the page's thread to
// show (web_screen.h); the keys come from the page's key events (pageKey), on the page's
// thread, and are read by whichever thread steps the loop.
#include "web_screen.h"

#include <emscripten.h>
#if defined(__EMSCRIPTEN_PTHREADS__)
#include <emscripten/threading.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pixel_colour.h"
#include "screen.h"

namespace {
std::atomic<std::uint8_t> heldKeys[256];
std::atomic<std::uint32_t> keyPressCounts[256];
// In the canvas's RGBA bytes (screenColour), which the page shows as they are.
std::vector<std::uint32_t> screenPixels;

bool shown = false;
int shownWidth = 0, shownHeight = 0;

// The threaded page's copy of the last frame shown, the frame threads that copy it and the
// bands they copy: set by screenShowAside before the stepper's first step.
const FrameThreads* asideThreads = nullptr;
RowBands asideBands{};
std::vector<std::uint32_t> asidePixels;
// Frames copied aside, by the stepper; those taken, by the page's thread.
std::atomic<std::uint32_t> asideFrames{0};
std::uint32_t takenFrames = 0;
// 1 from screenTakeAside until the page's thread has read the copy: the stepper's next copy
// waits for 0. An int for the futex.
std::atomic<int> asideRead{0};

void waitWhileReading() {
    while (asideRead.load(std::memory_order_acquire) != 0) {
#if defined(__EMSCRIPTEN_PTHREADS__)
        emscripten_futex_wait(&asideRead, 1, INFINITY);
#endif
    }
}

void readingDone() {
    asideRead.store(0, std::memory_order_release);
#if defined(__EMSCRIPTEN_PTHREADS__)
    emscripten_futex_wake(&asideRead, 1);
#endif
}
}  // namespace

// The page's script puts the RGBA bytes on its canvas: copied into its picture (out of the
// shared memory on the threaded module), then put.
EM_JS(void, copyToPicture, (const std::uint32_t* rgba, int width, int height),
      { Module.copyPixels(rgba, width, height); });
EM_JS(void, putPicture, (), { Module.putPixels(); });
EM_JS(void, setPageTitle, (const char* title), { document.title = UTF8ToString(title); });

extern "C" EMSCRIPTEN_KEEPALIVE void pageKey(int key, int down) {
    if (key < 0 || key > 255) return;
    if (down && heldKeys[key].load(std::memory_order_relaxed) == 0)
        keyPressCounts[key].fetch_add(1, std::memory_order_relaxed);
    heldKeys[key].store(down ? 1 : 0, std::memory_order_relaxed);
}

std::uint32_t* screenOpen(const char* title, int width, int height) {
    for (int key = 0; key < 256; ++key) {
        heldKeys[key].store(0);
        keyPressCounts[key].store(0);
    }
    screenPixels.assign(static_cast<std::size_t>(width) * height, screenBlack);
    shownWidth = width;
    shownHeight = height;
    setPageTitle(title);
    shown = true;
    return screenPixels.data();
}

void screenShowAside(const FrameThreads* threads) {
    asideThreads = threads;
    asideBands = splitRows(shownHeight, threads);
    asidePixels.assign(screenPixels.size(), screenBlack);
}

bool screenTakeAside() {
    const std::uint32_t frames = asideFrames.load(std::memory_order_acquire);
    if (frames == takenFrames) return false;
    takenFrames = frames;
    // Before the next step starts, so that its screenUpdate sees it.
    asideRead.store(1, std::memory_order_relaxed);
    return true;
}

void screenShowTaken() {
    copyToPicture(asidePixels.data(), shownWidth, shownHeight);
    readingDone();
    putPicture();
}

bool screenIsOpen() { return shown; }

void screenUpdate() {
    if (!shown) return;
    if (!asideThreads) {
        copyToPicture(screenPixels.data(), shownWidth, shownHeight);
        putPicture();
        return;
    }
    waitWhileReading();
    const std::size_t width = static_cast<std::size_t>(shownWidth);
    forEachBand(asideThreads, asideBands.count, [&](int band) {
        const std::size_t first = static_cast<std::size_t>(bandBegin(asideBands, band)) * width;
        const std::size_t end = static_cast<std::size_t>(bandBegin(asideBands, band + 1)) * width;
        std::memcpy(asidePixels.data() + first, screenPixels.data() + first, (end - first) * sizeof(std::uint32_t));
    });
    asideFrames.fetch_add(1, std::memory_order_release);
}

// The page's keys come between two animation frames, and the canvas keeps what it shows.
bool screenWaitEvent(int) { return false; }

void screenClose() { shown = false; }

bool keyHeld(int key) { return heldKeys[key].load(std::memory_order_relaxed) != 0; }

std::uint32_t keyPresses(int key) { return keyPressCounts[key].load(std::memory_order_relaxed); }

void screenOnDisplayLost(void (*)()) {}

const char* screenOpenError() { return ""; }

std::uint32_t* screenOpenOrReport(const char*, const char* title, int width, int height) {
    return screenOpen(title, width, height);
}
