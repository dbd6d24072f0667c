#include "screen.h"

#include <cstddef>
#include <cstdio>

std::atomic<std::uint8_t> heldKeys[256];
std::atomic<std::uint32_t> keyPressCounts[256];
std::vector<std::uint32_t> screenPixels;

namespace {

// Both live until the process ends: the display may still be asked whether it is open
// after the window has gone, and the listener must outlive the display that calls it.
FramebufferDisplay* screenDisplay = nullptr;
ScreenListener* screenListener = nullptr;

}  // namespace

ScreenListener::ScreenListener() {
    for (auto& key : heldKeys) {
        key.store(0, std::memory_order_relaxed);
    }
    for (auto& count : keyPressCounts) {
        count.store(0, std::memory_order_relaxed);
    }
}

void ScreenListener::keyDown(FramebufferDisplay&, int key) {
    heldKeys[key].store(1, std::memory_order_relaxed);
    keyPressCounts[key].fetch_add(1, std::memory_order_relaxed);
}

void ScreenListener::keyUp(FramebufferDisplay&, int key) {
    heldKeys[key].store(0, std::memory_order_relaxed);
}

std::uint32_t* screenOpen(const char* title, int width, int height) {
    screenDisplay = new FramebufferDisplay(title, width, height);
    screenListener = new ScreenListener;
    screenDisplay->setListener(screenListener);
    const std::size_t count = width > 0 && height > 0
                                  ? static_cast<std::size_t>(width) * static_cast<std::size_t>(height)
                                  : 0;
    screenPixels.assign(count, 0);
    return screenDisplay->isOpen() ? screenPixels.data() : nullptr;
}

bool screenIsOpen() { return screenDisplay != nullptr && screenDisplay->isOpen(); }

void screenUpdate() {
    if (screenDisplay != nullptr) {
        screenDisplay->update(screenPixels.data());
    }
}

void screenClose() {
    if (screenDisplay != nullptr) {
        screenDisplay->close();
    }
}

bool keyHeld(int key) { return heldKeys[key].load(std::memory_order_relaxed) != 0; }

std::uint32_t keyPresses(int key) { return keyPressCounts[key].load(std::memory_order_relaxed); }

const char* screenOpenError() {
    if (screenDisplay == nullptr) {
        return "";
    }
    return screenDisplay->openError().c_str();
}

std::uint32_t* screenOpenOrReport(const char* program, const char* title, int width, int height) {
    std::uint32_t* pixels = screenOpen(title, width, height);
    if (pixels == nullptr) {
        std::fprintf(stderr, "%s: cannot open window: %s\n", program, screenOpenError());
    }
    return pixels;
}
