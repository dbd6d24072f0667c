#pragma once
// The framebuffer kit: one window showing a fixed picture of 32-bit 0x00RRGGBB pixels
// (top byte ignored), and its keyboard, over SDL2.
//
//   FramebufferDisplay display(title, width, height);  opens the window
//   display.isOpen()                      true from a successful open until closed
//   display.openError()                   why opening failed ("" when it did not)
//   display.setListener(&listener)        key and close events go there
//   display.update(pixels)                close if asked, dispatch events, show pixels
//   display.waitEvent(milliseconds)       close if asked, or wait for one event and dispatch it
//   display.close()                       release the window; harmless twice
//
// Keys reach the listener with codes 0..255: a letter as its upper-case character,
// Space 32, Escape 27, the arrows as the codes below; other keys without such a code are
// dropped. keyDown comes once per
// press, keyPress for the press and each auto-repeat, keyUp on release. Escape: keyDown,
// then a close request. The window's close command (and SDL's quit, which Ctrl-C raises):
// closeRequested() is asked, and if it agrees a close request is recorded. A request is
// carried out at the start of the next update or waitEvent. Events are dispatched only inside
// update and waitEvent, on the calling thread. Presenting is unpaced: the programs pace
// themselves.
//
// A picture larger than the display's usable area opens a window shrunk to fit it, the
// picture scaled to the window as after the user resizes it; update still takes the
// picture's width*height pixels.
//
// Without a display SDL falls back to a driver that shows nothing; unless the user chose
// the driver (SDL_VIDEODRIVER), such a window counts as one that cannot be opened.
//
// A lost display (the X server ended, a remote session dropped) leaves the windowing
// library unable to go on: displayLost is called once, on the thread whose call noticed,
// and when it returns the kit ends the process with status 1 at once, running no exit
// handlers and no destructors, which could free memory that other threads still use.
// While the kit is constructed it gives closed standard streams a placeholder, so that the
// display's connection never takes one of their numbers.

#include <cstdint>
#include <string>

class FramebufferDisplay;

// The arrow keys have no character; they take codes that no printable key has.
inline constexpr int keyRight = 0x80;
inline constexpr int keyLeft = 0x81;
inline constexpr int keyUp = 0x82;
inline constexpr int keyDown = 0x83;

// What the kit tells its user; every operation does nothing unless overridden.
class FramebufferListener {
public:
    virtual ~FramebufferListener() = default;
    virtual void keyDown(FramebufferDisplay&, int /*key*/) {}
    virtual void keyPress(FramebufferDisplay&, int /*key*/) {}
    virtual void keyUp(FramebufferDisplay&, int /*key*/) {}
    // The window gained (true) or lost the keyboard focus.
    virtual void activationChange(FramebufferDisplay&, bool /*active*/) {}
    // Answer true to let the window close.
    virtual bool closeRequested(FramebufferDisplay&) { return true; }
    // The last call the process makes: stop what must stop, say what happened.
    virtual void displayLost(FramebufferDisplay&) {}
};

class FramebufferDisplay {
public:
    FramebufferDisplay(const char* title, int width, int height);
    ~FramebufferDisplay();
    FramebufferDisplay(const FramebufferDisplay&) = delete;
    FramebufferDisplay& operator=(const FramebufferDisplay&) = delete;

    bool isOpen() const;
    const std::string& openError() const;
    void setListener(FramebufferListener* listener);  // not owned
    bool update(const std::uint32_t* pixels);          // width*height pixels; returns isOpen()
    // Carries out a pending close request and returns at once, or else sleeps until one event
    // comes or the time is up and dispatches that one event as update does, showing nothing.
    // True when the event asks for the picture again (the window was exposed, resized, shown
    // or restored): until the next update it may show nothing of it.
    bool waitEvent(int milliseconds);
    void close();

    struct Impl;

private:
    Impl* impl_;
};
