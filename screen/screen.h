#pragma once
// The screen front-end: one window, its pixel buffer and the keyboard, for one program.
//
//   uint32_t* pixels = screenOpen(title, width, height);   null when no window
//   screenIsOpen()        false after screenClose or once the user closed the window
//   screenUpdate()        carry out a close request, dispatch key events, show the pixels
//   keyHeld(code)         1 while the key is down (Q 81, B 66, Space 32, Escape 27)
//   keyPresses(code)      how often the key went down since screenOpen, however briefly
//   screenClose()         close the window; harmless when already closed
//   screenOnDisplayLost(hook)   what to stop before the process ends on a lost display
//   standardOutputWritten(program)   at exit: did the console lines arrive?
//
// Call order: screenOpen once, then a frame loop of render / screenUpdate, then screenClose.
// All functions run on the main thread except keyHeld, which any thread may call.
//
// A lost display (the X server gone) ends the program from inside whichever screen call
// noticed: "<program>: display lost" goes to standard error, the hook runs, and the process
// ends with status 1 without running destructors or exit handlers.

#include <atomic>
#include <cstdint>
#include <vector>

#include "framebuffer.h"

// 1 while the key with that code is down; written only inside screenUpdate, on the main
// thread, read whole by any thread.
extern std::atomic<std::uint8_t> heldKeys[256];

// Times each key went down since screenOpen, auto-repeats not counted; written like heldKeys.
extern std::atomic<std::uint32_t> keyPressCounts[256];

// The pixels shown by screenUpdate: width*height 0x00RRGGBB, row-major, top row first,
// all 0 after screenOpen. Never resized after it.
extern std::vector<std::uint32_t> screenPixels;

// Keeps heldKeys in step with the window's key events.
class ScreenListener : public FramebufferListener {
public:
    ScreenListener();  // clears heldKeys and keyPressCounts
    void keyDown(FramebufferDisplay&, int key) override;
    void keyUp(FramebufferDisplay&, int key) override;
    void displayLost(FramebufferDisplay&) override;  // the message, then the hook
};

// Opens the window with a width*height picture; returns screenPixels.data(), or null when
// the window cannot be opened (screenOpenError() then says why).
std::uint32_t* screenOpen(const char* title, int width, int height);
bool screenIsOpen();
void screenUpdate();
void screenClose();
bool keyHeld(int key);  // key in 0..255
// A key pressed and released between two screenUpdate calls is never held, but counted here.
std::uint32_t keyPresses(int key);  // key in 0..255

// The hook runs on the main thread before the process ends on a lost display; a program
// whose threads use its buffers stops and joins them there. Null for none (the default).
void screenOnDisplayLost(void (*hook)());

// Flushes standard output; true when all written there arrived, else false after
// "<program>: cannot write to standard output: <reason>" on standard error.
bool standardOutputWritten(const char* program);

// Why the last screenOpen failed, as the kit put it.
const char* screenOpenError();

// screenOpen for a program's start: on failure prints "<program>: cannot open window:
// <reason>" to standard error and returns null, and the program exits with status 1.
// Later messages of the screen name the program so too.
std::uint32_t* screenOpenOrReport(const char* program, const char* title, int width, int height);
