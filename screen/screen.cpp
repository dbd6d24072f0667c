#include "screen.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

std::atomic<std::uint8_t> heldKeys[256];
std::atomic<std::uint32_t> keyPressCounts[256];
std::vector<std::uint32_t> screenPixels;

namespace {

// Both live until the process ends: the display may still be asked whether it is open
// after the window has gone, and the listener must outlive the display that calls it.
FramebufferDisplay* screenDisplay = nullptr;
ScreenListener* screenListener = nullptr;

// For the messages of a program that did not name itself, the name it was started by.
const char* programName = program_invocation_short_name;
void (*displayLostHook)() = nullptr;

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

// The message first: it must reach the user even if the hook waits long.
void ScreenListener::displayLost(FramebufferDisplay&) {
    std::fprintf(stderr, "%s: display lost\n", programName);
    if (displayLostHook != nullptr) displayLostHook();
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

void screenOnDisplayLost(void (*hook)()) { displayLostHook = hook; }

bool standardOutputWritten(const char* program) {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // An earlier write that failed has left no reason behind.
    if (errno == 0)
        std::fprintf(stderr, "%s: cannot write to standard output\n", program);
    else
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program, std::strerror(errno));
    return false;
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
    programName = program;
    std::uint32_t* pixels = screenOpen(title, width, height);
    if (pixels == nullptr) {
        std::fprintf(stderr, "%s: cannot open window: %s\n", program, screenOpenError());
    }
    return pixels;
}
