#include "window_controls.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bands.h"
#include "frame_trace.h"
#include "grid.h"
#include "png_file.h"
#if !defined(__EMSCRIPTEN__)
#include "atomic_file.h"
#endif
#include "program_options.h"
#include "screen.h"

namespace {

// How many times the key went down since the last look.
std::uint32_t newPresses(WindowControls& controls, int key) {
    const std::uint32_t count = keyPresses(key);
    // Unsigned subtraction stays right when the counter wraps: seen 4294967295 and count 1 give 2
    // fresh presses. The key indexes seenPresses, so it must lie in 0..255.
    const std::uint32_t fresh = count - controls.seenPresses[key];
    controls.seenPresses[key] = count;
    return fresh;
}

bool sameThresholds(const int* a, const int* b) { return std::equal(a, a + 3, b); }

bool sameFrame(const ShownFrame& a, const ShownFrame& b) {
    return a.frame == b.frame && a.brute == b.brute && a.overlay == b.overlay && a.errorView == b.errorView &&
           sameThresholds(a.thresholds, b.thresholds);
}

bool pressedSinceTaken(const WindowControls& controls, int key) {
    return keyPresses(key) != controls.seenPresses[key];
}

// Presses not yet taken of the keys that change what the frames show (S, which only saves
// the picture shown, aside).
bool framesChangePending(const WindowControls& controls) {
    for (const int key : {int{'H'}, int{'P'}, keyRight})
        if (pressedSinceTaken(controls, key)) return true;
    if (controls.errorViewAvailable && pressedSinceTaken(controls, 'E')) return true;
    if (controls.thresholds)
        for (const int key : {'1', '2', '3', '=', '-', '0'})
            if (pressedSinceTaken(controls, key)) return true;
    return false;
}

// Needs non-null thresholds. The digits are read first, so a 2 and a = arriving in the same call
// raise the second threshold; with several digits the highest wins.
void changeThresholds(WindowControls& controls) {
    for (int k = 0; k < 3; ++k)
        if (newPresses(controls, '1' + k) > 0) controls.chosenThreshold = k;
    int& chosen = controls.thresholds[controls.chosenThreshold];
    const auto raised = static_cast<int>(newPresses(controls, '='));
    const auto lowered = static_cast<int>(newPresses(controls, '-'));
    // Presses are netted before the clamp: from 20, two = and one - give 25 if that is within the
    // limits.
    chosen = std::clamp(chosen + (raised - lowered) * thresholdStepKeys, lowestThreshold, highestThreshold);
    // Read last, so 0 overrides any raise or lower of the same call, and it resets all three
    // thresholds, not just the chosen one.
    if (newPresses(controls, '0') > 0)
        std::copy(controls.startThresholds, controls.startThresholds + 3, controls.thresholds);
}

// lstat does not follow links, so a dangling symbolic link also counts as a taken name. Any
// failure of the call counts as a free one.
bool fileExists(const std::string& name) {
    struct stat status;
    return lstat(name.c_str(), &status) == 0;
}

// Whether surface_capture, replaying the frames before this one with the options the line
// names, renders this picture. A brute-force frame rewrites every shade, so it is the
// replay's whatever came before it.
bool followsReplay(const WindowControls& controls, const ShownFrame& shown) {
    if (!controls.framesCarryShades || shown.brute) return true;
    return !controls.leftTheReplay && sameThresholds(shown.thresholds, controls.startThresholds);
}

// The frame as a file name holds it: a context time in full would make a name of twenty
// characters, so it has three decimals there, and the console line names it exactly.
std::string frameInFileName(const WindowControls& controls, double frame) {
    if (!controls.framesAreTimes) return frameName(frame).text;
    char time[48];
    std::snprintf(time, sizeof time, "%.3f", frame);
    return time;
}

#if !defined(__EMSCRIPTEN__)
// The trace of 60 of a program's frames, on however many threads it has.
long long tracedEvents(const WindowControls& controls) {
    return traceEventsFor(tracedFrames, controls.size.height, maxFrameThreads, gridMostStages);
}
#endif

// T: starts a trace of the next frames, once one is not already recording; when the last of
// them is presented, writes it.
void traceFrames(WindowControls& controls, bool asked) {
#if defined(__EMSCRIPTEN__)
    (void)controls;
    (void)asked;
#else
    if (controls.tracedFramesLeft > 0 && --controls.tracedFramesLeft == 0) {
        recordFrameTrace(false);
        double first = 0;
        for (long long e = 0; e < frameTraceCount(); ++e)
            if (const TraceEvent* event = frameTraceEvent(e); event && event->kind == TraceEvent::Kind::frame) {
                first = event->frameNumber;
                break;
            }
        const std::string stem = std::string(controls.program) + "-frame" + frameInFileName(controls, first) + "-trace";
        std::string name = stem + ".json";
        for (int copy = 2; fileExists(name); ++copy) name = stem + "-" + std::to_string(copy) + ".json";
        const std::string json = frameTraceJson(controls.program);
        std::string error;
        reportTraceFull(controls.program);
        if (!writeWholeFile(name, json.data(), json.size(), error)) {
            std::fprintf(stderr, "%s: %s\n", controls.program, error.c_str());
            return;
        }
        std::printf("%s: wrote %s (a trace of %d frames from frame %s)\n", controls.program, name.c_str(),
                    tracedFrames, frameName(first).text);
        std::fflush(stdout);
        return;
    }
    if (!asked || controls.tracedFramesLeft > 0) return;
    if (!openFrameTrace(tracedEvents(controls))) {
        std::fprintf(stderr, "%s: cannot allocate the trace's buffer\n", controls.program);
        return;
    }
    recordFrameTrace(true);
    // The 60th frame's event ends with its step, after its presentation: the trace is written
    // as the frame after it is presented, which it leaves out, incomplete as it then is.
    controls.tracedFramesLeft = tracedFrames + 1;
#endif
}

}  // namespace

// Brute force also leaves every mask byte set, which the cascade frames after it inherit.
void frameLeft(WindowControls& controls, const ShownFrame& shown) {
    // A brute-force frame itself passes followsReplay, so the second condition is what marks the
    // frames after it. The flag is only ever set here, never cleared: restoring the thresholds
    // later does not undo the shades already carried.
    if (!followsReplay(controls, shown) || (controls.framesCarryShades && shown.brute)) controls.leftTheReplay = true;
}

// The program name and the thresholds are kept as pointers, so both must outlive the controls. The
// thresholds must already hold their starting values, since these are copied for the 0 key, and
// ownThresholds must be given whenever thresholds is.
bool initWindowControls(WindowControls& controls, const char* program, PictureSize size, PictureSize ownSize,
                        int* thresholds, const int* ownThresholds) {
    controls.program = program;
    controls.size = size;
    controls.ownSize = ownSize;
    controls.thresholds = thresholds;
    if (thresholds) {
        std::copy(ownThresholds, ownThresholds + 3, controls.ownThresholds);
        std::copy(thresholds, thresholds + 3, controls.startThresholds);
    }
    // Presses before the first frame count from here, as every later one does.
    for (int key = 0; key < 256; ++key) controls.seenPresses[key] = keyPresses(key);
    return initStatsPanel(controls.panel, size);
}

KeyActions takeKeyPresses(WindowControls& controls) {
    KeyActions actions;
    if (newPresses(controls, 'H') % 2 == 1) controls.panelShown = !controls.panelShown;
    if (newPresses(controls, 'P') % 2 == 1) {
        controls.paused = !controls.paused;
        actions.pausedNow = controls.paused;
    }
    actions.step = newPresses(controls, keyRight) > 0 && controls.paused;
    actions.screenshot = newPresses(controls, 'S') > 0;
    actions.trace = newPresses(controls, 'T') > 0;
    if (newPresses(controls, 'E') % 2 == 1 && controls.errorViewAvailable) controls.errorShown = !controls.errorShown;
    if (controls.thresholds) changeThresholds(controls);
    return actions;
}

// The thresholds are copied, not referenced: presentShown handles the keys before it saves, and
// the screenshot must name the values the frame was rendered with.
ShownFrame shownFrame(double frame, bool brute, bool overlay, const int* thresholds, bool errorView) {
    ShownFrame shown{frame, brute, overlay};
    if (thresholds) std::copy(thresholds, thresholds + 3, shown.thresholds);
    shown.errorView = errorView;
    return shown;
}

FrameName frameName(double frame) {
    FrameName name{};
#if defined(__cpp_lib_to_chars) || !defined(__EMSCRIPTEN__)
    // One byte is held back for the terminator. If the number does not fit, the text is left
    // empty.
    char* const end = name.text + sizeof name.text - 1;
    const auto [stop, error] = std::to_chars(name.text, end, frame, std::chars_format::fixed);
    *(error == std::errc{} ? stop : name.text) = '\0';
#else
    // The page's C++ library has no floating-point to_chars: the fewest decimals that read
    // back as the same frame, as its shortest fixed form.
    for (int decimals = 0; decimals <= 17; ++decimals) {
        // For 668.5, no decimals give "668", which reads back as another number; one decimal gives
        // "668.5" and the loop ends.
        const int length = std::snprintf(name.text, sizeof name.text, "%.*f", decimals, frame);
        if (length < 0 || length >= static_cast<int>(sizeof name.text)) {
            name.text[0] = '\0';
            break;
        }
        if (std::strtod(name.text, nullptr) == frame) break;
    }
#endif
    return name;
}

void saveScreenshot(const WindowControls& controls, const ShownFrame& shown, const std::uint32_t* pixels,
                    const ErrorMap* map) {
    const std::string program = controls.program;
    std::string options = std::string(" --frame ") + frameName(shown.frame).text;
    std::string suffix;
    if (shown.brute) {
        suffix += "-brute";
        options += " --brute";
    }
    // The level colours are not in the shades the error map is drawn from.
    if (shown.overlay && !map) {
        suffix += "-overlay";
        options += " --overlay";
    }
    if (map) {
        suffix += "-error";
        options += " --compare --error-map FILE";
    }
    if (controls.size.width != controls.ownSize.width || controls.size.height != controls.ownSize.height)
        options += " --size " + std::to_string(controls.size.width) + "x" + std::to_string(controls.size.height);
    // Brute force has no cascade, and surface_capture takes no thresholds with it.
    if (controls.thresholds && !shown.brute && !sameThresholds(shown.thresholds, controls.ownThresholds))
        options += " --thresholds " + std::to_string(shown.thresholds[0]) + "," +
                   std::to_string(shown.thresholds[1]) + "," + std::to_string(shown.thresholds[2]);
    const std::string stem = program + "-frame" + frameInFileName(controls, shown.frame) + suffix;
    std::string name = stem + ".png";
    for (int copy = 2; fileExists(name); ++copy) name = stem + "-" + std::to_string(copy) + ".png";
    std::string error;
    const bool written = map ? writePng(name, map->pixels.data(), map->width, map->height, error)
                             : writePng(name, pixels, controls.size.width, controls.size.height, error);
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", controls.program, error.c_str());
        return;
    }
    if (!followsReplay(controls, shown))
        std::printf("%s: wrote %s (frame %s, after frames surface_capture would replay otherwise)\n",
                    controls.program, name.c_str(), frameName(shown.frame).text);
    else
        std::printf("%s: wrote %s (surface_capture %s%s writes the same)\n", controls.program, name.c_str(),
                    controls.program, options.c_str());
    std::fflush(stdout);
}

void showPanel(WindowControls& controls, const ShownFrame& shown, const FrameFigures& figures,
               std::uint32_t* pixels) {
    StatsPanel& panel = controls.panel;
    const FrameClock& clock = controls.clock;
    clearPanel(panel);
    panelLine(panel, "FRAME %s%s", frameName(shown.frame).text, controls.paused ? " (PAUSED)" : "");
    if (controls.fps > 0) panelLine(panel, "FPS %.1f (AT MOST %d)", clock.fps, controls.fps);
    else panelLine(panel, "FPS %.1f", clock.fps);
    panelLine(panel, "MS/FRAME %.2f RENDER, %.2f PRESENT", clock.renderMs, clock.presentMs);
    for (int k = 0; k < figures.workers; ++k) panelLine(panel, "WORKER %d: %.2f MS/FRAME", k, figures.workerMs[k]);
    if (figures.rays >= 0) panelLine(panel, "RAYS %lld", figures.rays);
    if (figures.levelRays)
        panelLine(panel, "8: %d, 4: %d, 2: %d, 1: %d", figures.levelRays[8], figures.levelRays[4],
                  figures.levelRays[2], figures.levelRays[1]);
    const double pixelCount = static_cast<double>(controls.size.width) * controls.size.height;
    if (figures.fieldEvaluations >= 0)
        panelLine(panel, "EVALS/PIXEL %.2f", static_cast<double>(figures.fieldEvaluations) / pixelCount);
    if (controls.thresholds)
        panelLine(panel, "THRESHOLDS %d,%d,%d (KEY %d)", controls.thresholds[0], controls.thresholds[1],
                  controls.thresholds[2], controls.chosenThreshold + 1);
    panelLine(panel, "SIZE %dX%d, %d THREAD%s", controls.size.width, controls.size.height, figures.threads,
              figures.threads == 1 ? "" : "S");
    if (figures.error) {
        const ShadeError& e = *figures.error;
        if (std::isinf(e.psnr))
            panelLine(panel, "ERROR MEAN %.3f, PSNR INF", e.meanAbsolute);
        else
            panelLine(panel, "ERROR MEAN %.3f, PSNR %.2f DB", e.meanAbsolute, e.psnr);
        panelLine(panel, "OFF BY >%d: %.2f%% OF PIXELS", shadeErrorLimits[1], e.shareOver[1] * 100.0);
    }
    panel.levelKey = shown.overlay && !shown.errorView;
    drawPanel(panel, pixels);
}

KeyActions presentShown(WindowControls& controls, const ShownFrame& shown, std::uint32_t* pixels,
                        const ErrorMap* map) {
    screenUpdate();
    restorePanel(controls.panel, pixels);
    // Paused, frames come only as keys ask for them: a rate of those would say nothing.
    if (controls.paused) frameHeld(controls.clock);
    else framePresented(controls.clock);
    const bool framesChange = framesChangePending(controls);
    const KeyActions actions = takeKeyPresses(controls);
    if (actions.screenshot) saveScreenshot(controls, shown, pixels, map);
    traceFrames(controls, actions.trace);
    controls.lastShown = shown;
    controls.heldOnScreen = controls.paused && !framesChange;
    paceFrames(controls);
    return actions;
}

bool quitRequested() { return keyHeld('Q') || keyPresses('Q') > 0 || !screenIsOpen(); }

void paceFrames(WindowControls& controls) {
    if (controls.fps <= 0) return;
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / controls.fps));
    // A period after this frame began: no two frames begin closer, and frames that came late
    // are not hurried after to make up for them.
    controls.nextFrameAt = controls.clock.frameStart + period;
    while (!quitRequested()) {
        const auto left = controls.nextFrameAt - Clock::now();
        if (left <= Clock::duration::zero()) return;
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (screenWaitEvent(static_cast<int>(milliseconds))) screenUpdate();
    }
}

bool pictureHeld(const WindowControls& controls, const ShownFrame& wanted) {
    return controls.paused && controls.heldOnScreen && sameFrame(controls.lastShown, wanted) &&
           !framesChangePending(controls) && !pressedSinceTaken(controls, 'S');
}

void waitForWindowEvent(WindowControls& controls) {
    if (screenWaitEvent(pausedWaitMs)) controls.heldOnScreen = false;
}
