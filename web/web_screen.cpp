// The screen front-end on a web page: the pixels go to the page's canvas at each
// screenUpdate, the keys come from the page's key events (pageKey), on the page's thread,
// which is the one that reads them.
#include "web_screen.h"

#include <emscripten.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "screen.h"

namespace {
std::atomic<std::uint8_t> heldKeys[256];
std::atomic<std::uint32_t> keyPressCounts[256];
std::vector<std::uint32_t> screenPixels;

// The canvas's RGBA bytes (little-endian 0xAABBGGRR words), which the page shows without a
// copy: converted here, where the loop compiles to SIMD.
std::vector<std::uint32_t> canvasWords;

bool shown = false;
int shownWidth = 0, shownHeight = 0;
const FrameThreads* conversionThreads = nullptr;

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
    screenPixels.assign(static_cast<std::size_t>(width) * height, 0);
    canvasWords.assign(screenPixels.size(), 0);
    shownWidth = width;
    shownHeight = height;
    setPageTitle(title);
    shown = true;
    return screenPixels.data();
}

bool screenIsOpen() { return shown; }

void screenConvertOver(const FrameThreads* threads) { conversionThreads = threads; }

void screenUpdate() {
    if (!shown) return;
    const std::uint32_t* from = screenPixels.data();
    std::uint32_t* to = canvasWords.data();
    const RowBands bands = splitRows(shownHeight, conversionThreads, 1);
    const std::size_t width = static_cast<std::size_t>(shownWidth);
    forEachBand(conversionThreads, bands.count, [&](int band) {
        const std::size_t end = static_cast<std::size_t>(bandBegin(bands, band + 1)) * width;
        for (std::size_t i = static_cast<std::size_t>(bandBegin(bands, band)) * width; i < end; ++i) {
            const std::uint32_t p = from[i];
            to[i] = 0xff000000u | (p & 0xffu) << 16 | (p & 0xff00u) | (p >> 16 & 0xffu);
        }
    });
    showOnCanvas(to, shownWidth, shownHeight);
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
