#include "framebuffer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>

struct FramebufferDisplay::Impl {
    int width = 0;
    int height = 0;
    bool videoStarted = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool closePending = false;
    int connection = -1;  // the X server's socket, for waitEvent; -1 on other drivers
    std::string error;
    FramebufferListener fallbackListener;
    FramebufferListener* listener = &fallbackListener;
};

namespace {

constexpr int escapeKey = 27;

// The offscreen and dummy drivers (and dummy's evdev flavour) accept a window and show it
// nowhere; SDL falls back to them on its own when no display is reachable, which would
// leave a program running invisibly until killed.
bool showsNothing(const char* driver) {
    return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                                 std::strcmp(driver, "evdev") == 0);
}

bool driverChosenByUser() {
    const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
    return chosen != nullptr && chosen[0] != '\0';
}

// Wayland's client library complains on the console when it has no runtime directory to
// look in, though nothing can be reached then anyway.
bool worthTrying(const char* driver) {
    if (showsNothing(driver)) return false;
    return std::strcmp(driver, "wayland") != 0 || SDL_getenv("XDG_RUNTIME_DIR") != nullptr ||
           SDL_getenv("WAYLAND_DISPLAY") != nullptr;
}

// SDL's own words for a display that is named but unreachable are "X11 driver not available",
// which leaves the user to guess which display was tried.
std::string noDisplayReason() {
    const char* display = SDL_getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0') return std::string("display ") + display + " could not be opened";
    return "no display found (DISPLAY is not set)";
}

// Starts SDL's video on the driver the user chose, or else on the first of SDL's drivers
// that shows a window.
bool startVideo() {
    if (driverChosenByUser()) return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (!worthTrying(driver)) continue;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    }
    return false;
}

// SDL's codes for printable keys are their unshifted characters (all below 128); keys
// without a character (arrows, function keys, modifiers) have codes far above 255, and the
// listener's users index a 256-entry table with the code, so the arrows get codes of their
// own above 127.
int listenerKeyCode(SDL_Keycode sym) {
    if (sym >= SDLK_a && sym <= SDLK_z) {
        return sym - SDLK_a + 'A';
    }
    switch (sym) {
        case SDLK_RIGHT: return keyRight;
        case SDLK_LEFT: return keyLeft;
        case SDLK_UP: return keyUp;
        case SDLK_DOWN: return keyDown;
        default: return sym;
    }
}

bool fitsKeyTable(int code) { return code >= 0 && code <= 255; }

// A program started with standard output closed would otherwise hand its number to the
// display's connection, and its console lines would go to the X server as requests.
// Read-only, so that what the program writes there still fails and can be reported.
void keepStandardStreamsTaken() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int placeholder = open("/dev/null", O_RDONLY | O_NOCTTY);
        if (placeholder >= 0 && placeholder != fd) close(placeholder);
    }
}

// Xlib's handler of a broken connection is one for the whole process; by default it calls
// exit, whose destructors would free buffers under running threads.
struct WatchedDisplay {
    FramebufferDisplay* display = nullptr;
    FramebufferDisplay::Impl* impl = nullptr;
    XIOErrorHandler previous = nullptr;
};
WatchedDisplay watched;

int reportLostDisplay(Display*) {
    if (watched.display != nullptr) watched.impl->listener->displayLost(*watched.display);
    _exit(1);
}

// SDL's own wait wakes itself with a message to the window, sent over a second connection;
// at exit one can reach the server after the window has gone, and Xlib's default handler of
// that error ends the process with status 1. Waiting on the connection's socket needs none.
int xConnection(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return -1;
    return ConnectionNumber(info.info.x11.display);
}

void watchConnection(FramebufferDisplay& display, FramebufferDisplay::Impl& impl) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) return;
    watched.display = &display;
    watched.impl = &impl;
    watched.previous = XSetIOErrorHandler(reportLostDisplay);
    // A write to a server that has just gone raises SIGPIPE, whose default ends the process
    // before Xlib sees the error; ignored, the write fails and the display is reported lost
    // (and a console whose reader left fails a write, which the programs report too).
    std::signal(SIGPIPE, SIG_IGN);
}

void releaseAll(FramebufferDisplay::Impl& impl) {
    if (impl.texture != nullptr) {
        SDL_DestroyTexture(impl.texture);
        impl.texture = nullptr;
    }
    if (impl.renderer != nullptr) {
        SDL_DestroyRenderer(impl.renderer);
        impl.renderer = nullptr;
    }
    if (impl.window != nullptr) {
        SDL_DestroyWindow(impl.window);
        impl.window = nullptr;
    }
    if (impl.videoStarted) {
        // Still watched while SDL closes the connection, which talks to the server too.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        impl.videoStarted = false;
    }
    if (watched.impl == &impl) {
        XSetIOErrorHandler(watched.previous);
        watched = WatchedDisplay{};
    }
    impl.closePending = false;
    impl.connection = -1;
}

void dispatchKeyDown(FramebufferDisplay& display, FramebufferDisplay::Impl& impl,
                     const SDL_KeyboardEvent& key) {
    const int code = listenerKeyCode(key.keysym.sym);
    if (!fitsKeyTable(code)) {
        return;
    }
    if (key.repeat == 0) {
        impl.listener->keyDown(display, code);
    }
    impl.listener->keyPress(display, code);
    if (code == escapeKey) {
        impl.closePending = true;
    }
}

void dispatchKeyUp(FramebufferDisplay& display, FramebufferDisplay::Impl& impl,
                   const SDL_KeyboardEvent& key) {
    const int code = listenerKeyCode(key.keysym.sym);
    if (fitsKeyTable(code)) {
        impl.listener->keyUp(display, code);
    }
}

void askToClose(FramebufferDisplay& display, FramebufferDisplay::Impl& impl) {
    if (impl.listener->closeRequested(display)) {
        impl.closePending = true;
    }
}

void dispatchWindowEvent(FramebufferDisplay& display, FramebufferDisplay::Impl& impl,
                         const SDL_WindowEvent& event) {
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        askToClose(display, impl);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        impl.listener->activationChange(display, true);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        impl.listener->activationChange(display, false);
        break;
    default:
        break;
    }
}

void dispatch(FramebufferDisplay& display, FramebufferDisplay::Impl& impl, const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
        dispatchKeyDown(display, impl, event.key);
        break;
    case SDL_KEYUP:
        dispatchKeyUp(display, impl, event.key);
        break;
    case SDL_WINDOWEVENT:
        dispatchWindowEvent(display, impl, event.window);
        break;
    // SDL turns SIGINT and SIGTERM into this, so Ctrl-C ends a program through its own loop.
    case SDL_QUIT:
        askToClose(display, impl);
        break;
    default:
        break;
    }
}

bool asksForThePicture(const SDL_Event& event) {
    if (event.type != SDL_WINDOWEVENT) return false;
    switch (event.window.event) {
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESTORED:
        return true;
    default:
        return false;
    }
}

void present(FramebufferDisplay::Impl& impl, const std::uint32_t* pixels) {
    void* target = nullptr;
    int pitch = 0;
    if (pixels != nullptr && SDL_LockTexture(impl.texture, nullptr, &target, &pitch) == 0) {
        const std::size_t rowBytes = static_cast<std::size_t>(impl.width) * sizeof(std::uint32_t);
        auto* row = static_cast<unsigned char*>(target);
        if (static_cast<std::size_t>(pitch) == rowBytes) {
            std::memcpy(row, pixels, rowBytes * static_cast<std::size_t>(impl.height));
        } else {
            for (int y = 0; y < impl.height; ++y) {
                std::memcpy(row, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(impl.width), rowBytes);
                row += pitch;
            }
        }
        SDL_UnlockTexture(impl.texture);
    }
    // Once the window has been resized the picture no longer covers it, and the bars around
    // it would show whatever the window surface held before. Until then clearing would only
    // add a fifth to the cost of presenting.
    int outputWidth = 0;
    int outputHeight = 0;
    if (SDL_GetRendererOutputSize(impl.renderer, &outputWidth, &outputHeight) != 0 ||
        outputWidth != impl.width || outputHeight != impl.height) {
        SDL_RenderClear(impl.renderer);
    }
    SDL_RenderCopy(impl.renderer, impl.texture, nullptr, nullptr);
    SDL_RenderPresent(impl.renderer);
}

// A picture larger than the display's usable area opens a window shrunk to fit it, in
// proportion; the renderer scales the picture to the window, as it does after a resize.
void fitToDisplay(int& width, int& height) {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
    if (width <= usable.w && height <= usable.h) return;
    const double scale = std::min(static_cast<double>(usable.w) / width, static_cast<double>(usable.h) / height);
    width = std::max(1, static_cast<int>(width * scale));
    height = std::max(1, static_cast<int>(height * scale));
}

}  // namespace

FramebufferDisplay::FramebufferDisplay(const char* title, int width, int height) : impl_(new Impl) {
    Impl& impl = *impl_;
    impl.width = width;
    impl.height = height;

    // SDL's accelerated paths go through the GL driver, which under Mesa costs several
    // times as much per present and starts dozens of threads; the software renderer on the
    // plain window framebuffer does neither. The programs pace themselves, so no vsync.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // The close button already arrives as a window event; a second question per click, as
    // SDL_QUIT, would ask the listener twice.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");

    keepStandardStreamsTaken();
    if (!startVideo()) {
        impl.error = driverChosenByUser() ? SDL_GetError() : noDisplayReason();
        return;
    }
    impl.videoStarted = true;
    watchConnection(*this, impl);

    int windowWidth = width, windowHeight = height;
    fitToDisplay(windowWidth, windowHeight);
    impl.window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, windowWidth,
                                   windowHeight, SDL_WINDOW_RESIZABLE);
    if (impl.window != nullptr) {
        impl.renderer = SDL_CreateRenderer(impl.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (impl.renderer != nullptr && SDL_RenderSetLogicalSize(impl.renderer, width, height) == 0 &&
        SDL_SetRenderDrawColor(impl.renderer, 0, 0, 0, SDL_ALPHA_OPAQUE) == 0) {
        impl.texture = SDL_CreateTexture(impl.renderer, SDL_PIXELFORMAT_RGB888,
                                         SDL_TEXTUREACCESS_STREAMING, width, height);
    }
    if (impl.texture != nullptr) {
        impl.connection = xConnection(impl.window);
    } else {
        impl.error = SDL_GetError();
        if (impl.error.empty()) {
            impl.error = "the window or its renderer could not be created";
        }
        releaseAll(impl);
    }
}

FramebufferDisplay::~FramebufferDisplay() {
    close();
    delete impl_;
}

bool FramebufferDisplay::isOpen() const { return impl_->texture != nullptr; }

const std::string& FramebufferDisplay::openError() const { return impl_->error; }

void FramebufferDisplay::setListener(FramebufferListener* listener) {
    impl_->listener = listener != nullptr ? listener : &impl_->fallbackListener;
}

bool FramebufferDisplay::update(const std::uint32_t* pixels) {
    if (impl_->closePending) {
        close();
    }
    if (!isOpen()) {
        return false;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        dispatch(*this, *impl_, event);
    }
    present(*impl_, pixels);
    return isOpen();
}

// One event at a time: a key that goes down and up while the caller sleeps is seen held
// once, as between two updates of a running program.
bool FramebufferDisplay::waitEvent(int milliseconds) {
    if (impl_->closePending) {
        close();
    }
    if (!isOpen()) {
        return false;
    }
    SDL_Event event;
    if (impl_->connection >= 0) {
        // Polling drains Xlib's queue into SDL's, so whatever comes next arrives on the socket
        // (a signal, which SDL turns into its quit event, ends the sleep too).
        if (SDL_PollEvent(&event) == 0) {
            pollfd socket{impl_->connection, POLLIN, 0};
            poll(&socket, 1, milliseconds);
            if (SDL_PollEvent(&event) == 0) {
                return false;
            }
        }
    } else if (SDL_WaitEventTimeout(&event, milliseconds) == 0) {
        return false;
    }
    dispatch(*this, *impl_, event);
    return asksForThePicture(event);
}

void FramebufferDisplay::close() { releaseAll(*impl_); }
