#include "window_host.h"

#include <thread>

#include "screen.h"

bool WindowHost::stopRequested() { return keyHeld('Q') || keyPresses('Q') > 0 || !screenIsOpen(); }

void WindowHost::present(const RenderContext& context) {
    applyPalette(context, keyHeld(' '), pixels);
    screenUpdate();
}

bool WindowHost::bruteHeld() { return keyHeld('B'); }

void WindowHost::sleepMilliseconds(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

double WindowHost::secondsElapsed() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - clockStart).count();
}
