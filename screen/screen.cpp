#include "screen.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "framebuffer.h"

namespace {

// 1 while the key with that code is down; written only inside screenUpdate, on the main
// thread, read whole by any thread.
std::atomic<std::uint8_t> heldKeys[256];
// Times each key went down since screenOpen, auto-repeats not counted; written like heldKeys.
std::atomic<std::uint32_t> keyPressCounts[256];
// The pixels shown by screenUpdate; never resized between two screenOpen calls.
std::vector<std::uint32_t> screenPixels;

// Keeps heldKeys in step with the window's key events.
class ScreenListener : public FramebufferListener {
public:
    ScreenListener();  // clears heldKeys and keyPressCounts
    void keyDown(FramebufferDisplay&, int key) override;
    void keyUp(FramebufferDisplay&, int key) override;
    void displayLost(FramebufferDisplay&) override;  // the message, then the hook
};

// Both live until the process ends: the display may still be asked whether it is open
// after the window has gone, and the listener must outlive the display that calls it.
FramebufferDisplay* screenDisplay = nullptr;
ScreenListener* screenListener = nullptr;

// For the messages of a program that did not name itself, the name it was started by.
const char* programName = program_invocation_short_name;
void (*displayLostHook)() = nullptr;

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

// The message first: it must reach the user even if the hook waits long.
void ScreenListener::displayLost(FramebufferDisplay&) {
    std::fprintf(stderr, "%s: display lost\n", programName);
    if (displayLostHook != nullptr) displayLostHook();
}

}  // namespace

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

bool screenWaitEvent(int milliseconds) {
    return screenDisplay != nullptr && screenDisplay->waitEvent(milliseconds);
}

void screenClose() {
    if (screenDisplay != nullptr) {
        screenDisplay->close();
    }
}

void screenOnDisplayLost(void (*hook)()) { displayLostHook = hook; }

bool keyHeld(int key) { return heldKeys[key].load(std::memory_order_relaxed) != 0; }

std::uint32_t keyPresses(int key) { return keyPressCounts[key].load(std::memory_order_relaxed); }

const char* screenOpenError() {
    if (screenDisplay == nullptr) {
        return "";
    }
    return screenDisplay->openError().c_str();
}

std::uint32_t* screenOpenOrReport(const char* program, const char* title, int width, int height) {
    programName = program;
    std::uint32_t* pixels = screenOpen(title, width, height);
    if (pixels == nullptr) {
        std::fprintf(stderr, "%s: cannot open window: %s\n", program, screenOpenError());
    }
    return pixels;
}

namespace screen_test_seam {

void setKeyHeld(int key, bool held) { heldKeys[key].store(held ? 1 : 0, std::memory_order_relaxed); }

void addKeyPresses(int key, std::uint32_t times) { keyPressCounts[key].fetch_add(times, std::memory_order_relaxed); }

const std::uint32_t* shownPixels() { return screenPixels.data(); }

std::size_t pixelCount() { return screenPixels.size(); }

}  // namespace screen_test_seam
