// The screen front-end on a web page: the pixels go to the page's canvas at each
// screenUpdate, the keys come from the page's key events (pageKey), on the page's thread,
// which is the one that reads them.
#include <emscripten.h>

#include <atomic>
#include <cstdint>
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
}  // namespace

// The page's script puts the RGBA bytes on its canvas.
EM_JS(void, showOnCanvas, (const std::uint32_t* rgba, int width, int height),
      { Module.showPixels(rgba, width, height); });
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

bool screenIsOpen() { return shown; }

void screenUpdate() {
    if (shown) showOnCanvas(screenPixels.data(), shownWidth, shownHeight);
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
