#pragma once
// The screen front-end: one window, its pixel buffer and the keyboard, for one program.
//
//   uint32_t* pixels = screenOpen(title, width, height);   null when no window
//   screenIsOpen()        false after screenClose or once the user closed the window
//   screenUpdate()        carry out a close request, dispatch key events, show the pixels
//   screenWaitEvent(ms)   a paused loop's sleep: carry out a close request, or wait for one event
//   keyHeld(code)         1 while the key is down (Q 81, B 66, Space 32, Escape 27)
//   keyPresses(code)      how often the key went down since screenOpen, however briefly
//   screenClose()         close the window; harmless when already closed
//   screenOnDisplayLost(hook)   what to stop before the process ends on a lost display
//   screen_test_seam::...  for tests: key state as the window's events would leave it
//
// Call order: screenOpen once, then a frame loop of render / screenUpdate (or, with nothing to
// render, screenWaitEvent), then screenClose.
// All functions run on the main thread except keyHeld, which any thread may call.
//
// A lost display (the X server gone) ends the program from inside whichever screen call
// noticed: "<program>: display lost" goes to standard error, the hook runs, and the process
// ends with status 1 without running destructors or exit handlers.

#include <cstddef>
#include <cstdint>

#include "framebuffer.h"  // the codes of the keys without a character (keyRight, ...)

// Opens the window with a width*height picture: returns the pixels screenUpdate shows,
// width*height 0x00RRGGBB (screenColour of pixel_colour.h: the canvas's bytes on the page),
// row-major, top row first, all black, never moved or resized until the next screenOpen; or
// null when the window cannot be opened (screenOpenError() then says why).
// The keys held and their presses are counted from here.
std::uint32_t* screenOpen(const char* title, int width, int height);
bool screenIsOpen();
void screenUpdate();
// For a loop with nothing new to show: carries out a pending close request and returns, or
// else sleeps until one window event comes or `milliseconds` pass, and dispatches it as
// screenUpdate does (keys held and counted), showing nothing. True when the window asks for
// its picture again (exposed, resized): the caller shows it with screenUpdate. On a web page
// it never blocks and returns false: the page's keys arrive between steps, the canvas keeps
// its picture.
bool screenWaitEvent(int milliseconds);
void screenClose();
bool keyHeld(int key);  // key in 0..255
// A key pressed and released between two screenUpdate calls is never held, but counted here.
std::uint32_t keyPresses(int key);  // key in 0..255

// The hook runs on the main thread before the process ends on a lost display; a program
// whose threads use its buffers stops and joins them there. Null for none (the default).
void screenOnDisplayLost(void (*hook)());

// Why the last screenOpen failed, as the kit put it.
const char* screenOpenError();

// screenOpen for a program's start: on failure prints "<program>: cannot open window:
// <reason>" to standard error and returns null, and the program exits with status 1.
// Later messages of the screen name the program so too.
std::uint32_t* screenOpenOrReport(const char* program, const char* title, int width, int height);

// For tests: what the window's key events would leave, set without a window, and the size of
// the picture screenOpen gave. Main thread only, between screenUpdate calls, as the events are.
namespace screen_test_seam {
void setKeyHeld(int key, bool held);             // as the key going down (uncounted) or up
void addKeyPresses(int key, std::uint32_t times);  // as that many presses
const std::uint32_t* shownPixels();              // what screenUpdate shows
std::size_t pixelCount();                         // width*height of the last screenOpen
}  // namespace screen_test_seam
