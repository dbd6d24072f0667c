#pragma once
// The keys a user watches and measures with, the same in every program:
//
//   H        the statistics panel (stats_panel.h) on and off
//   P        pause and resume the animation; Right while paused: one frame on
//   S        the picture shown, as a PNG named after the program and the frame
//   1 2 3    (grid programs) pick the threshold after step 8, 4 or 2; = raises it by 5,
//            - lowers it by 5, 0 restores the thresholds the program started with
//   E        (surface_grid, surface_grid_gray) the live error view (error_view.h) on and off
//   T        a trace of the next 60 frames rendered (frame_trace.h), as a JSON file named
//            like a screenshot (not on the page)
//
//   WindowControls controls;  initWindowControls(controls, "surface_grid", size, ownSize, thresholds)
//   each frame, before rendering: if (pictureHeld(controls, shown)) { waitForWindowEvent(controls); return; }
//   once rendered (and its panel shown):
//                             const KeyActions act = presentShown(controls, shown, pixels);
//
// Paused, a window renders nothing until a key changes what it shows (Right, B or Space
// going down or up, H, E, the threshold keys, P), S asks for a screenshot or the window
// for its picture: the loop sleeps in the window's events instead.
//
// Keys are counted presses (keyPresses), so a tap shorter than a frame still counts once;
// so is Q, which every program ends on (quitRequested).
//
// With --fps N (controls.fps) presentShown waits after each frame until the next may come, in
// the window's events, so that at most N frames a second are shown and the keys still answer.

#include <chrono>
#include <cstdint>

#include "error_map.h"
#include "picture.h"
#include "program_options.h"
#include "shade_error.h"
#include "stats_panel.h"

inline constexpr int thresholdStepKeys = 5;  // what = and - add to or take from a threshold
// A paused window's longest sleep between two looks at its events.
inline constexpr int pausedWaitMs = 100;

// How --help names the keys every grid program shares.
inline constexpr KeyHelp thresholdKeysHelp{"1 2 3 = - 0",
                                           "pick the threshold after step 8, 4 or 2, raise it or lower it\n"
                                           "by 5; 0 restores those the program started with"};
// The frames T traces, and how --help names the key.
inline constexpr int tracedFrames = 60;
inline constexpr KeyHelp traceKeyHelp{"T",
                                      "write a timeline of the next 60 frames' threads as Trace Event JSON,\n"
                                      "PROGRAM-frameN-trace.json (as surface_capture --trace)"};
inline constexpr KeyHelp errorViewKeyHelp{"E",
                                          "error view on or off: each frame also by brute force, and the map\n"
                                          "of where the cascade errs (as surface_capture --error-map)"};

// The frame on screen, as surface_capture names it.
struct ShownFrame {
    double frame = 0;  // as surface_capture --frame takes it
    bool brute = false;
    bool overlay = false;
    int thresholds[3] = {};  // the cascade's when it was rendered, in the grid programs
    bool errorView = false;  // the window shows its error map, not the picture
};

struct WindowControls {
    const char* program = "";
    PictureSize size{}, ownSize{};  // the picture, and the program's own without --size
    bool panelShown = false;
    bool paused = false;
    bool errorViewAvailable = false;  // the program has one, allocated
    bool errorShown = false;
    // The grid programs' live thresholds; null for a program without a cascade.
    int* thresholds = nullptr;
    int ownThresholds[3] = {};    // the program's, as surface_capture renders by default
    int startThresholds[3] = {};  // those it started with: its own or --thresholds
    int chosenThreshold = 0;      // 0..2: after step 8, 4 or 2
    // surface_grid_gray carries shades from frame to frame, and surface_capture replays its
    // frames from the first with the options given: once the window went on from a frame
    // rendered by brute force or with other thresholds, its frames are not the replay's.
    bool framesCarryShades = false;
    bool leftTheReplay = false;
    // surface_grid_mt's frames are context times: its screenshots name them to three decimals.
    bool framesAreTimes = false;
    // --fps: at most this many frames presented a second; 0: each as soon as it is rendered.
    int fps = 0;
    std::chrono::steady_clock::time_point nextFrameAt{};  // the earliest the next frame may begin
    std::uint32_t seenPresses[256] = {};
    // The frame presentShown put on the screen last, and whether it is still the picture
    // shown while paused: no key taken with it changed what the frames show, and the window
    // has not asked for its picture since.
    ShownFrame lastShown;
    bool heldOnScreen = false;
    StatsPanel panel;
    FrameClock clock;
    int tracedFramesLeft = 0;  // T: presentations still to come before the trace is written
};

// What the presses since the last call ask of the frame loop; the panel, the pause and the
// thresholds are changed in the controls themselves.
struct KeyActions {
    bool step = false;        // Right while paused: render the next frame, then hold it
    bool pausedNow = false;   // P has just paused the animation
    bool screenshot = false;  // S
    bool trace = false;       // T
};

// thresholds: the cascade's, which the keys change in place, with the program's own; null
// for surface_brute. False when the panel's memory ran out.
bool initWindowControls(WindowControls& controls, const char* program, PictureSize size, PictureSize ownSize,
                        int* thresholds = nullptr, const int* ownThresholds = nullptr);

KeyActions takeKeyPresses(WindowControls& controls);

// thresholds: the cascade's as the frame is rendered; null for surface_brute. errorView:
// as controls.errorShown is while it renders.
ShownFrame shownFrame(double frame, bool brute, bool overlay, const int* thresholds = nullptr, bool errorView = false);

// "700", "668.5": the frame as surface_capture prints and reads it, in a fixed buffer.
struct FrameName {
    char text[40];
};
FrameName frameName(double frame);

// Call when the frame counter moves on from the frame shown: whether the frames after it can
// still be the replay's.
void frameLeft(WindowControls& controls, const ShownFrame& shown);

// Writes the width*height pixels as PROGRAM-frameN[-brute][-overlay].png in the current
// directory (N to three decimals for frames that are times), or while the error view is shown its map as PROGRAM-frameN[-brute]-error.png
// (-2, -3, ... before .png when that file exists), and prints the one line
// "PROGRAM: wrote FILE (surface_capture PROGRAM --frame N ... writes the same)", or, once
// the window's frames left surface_capture's replay, "PROGRAM: wrote FILE (frame N, after
// frames surface_capture would replay otherwise)". A failure is one line on standard
// error; the program goes on.
void saveScreenshot(const WindowControls& controls, const ShownFrame& shown, const std::uint32_t* pixels,
                    const ErrorMap* map = nullptr);

// What a program counts of its frames, for the panel; what it does not count stays out.
struct FrameFigures {
    int threads = 1;
    long long rays = -1;                 // marched this frame; < 0: not counted
    const int* levelRays = nullptr;      // indexed by step (1, 2, 4, 8); null: not counted
    long long fieldEvaluations = -1;     // < 0: not counted
    int workers = 0;                     // surface_grid_mt: each worker's last frame time
    const double* workerMs = nullptr;
    const ShadeError* error = nullptr;   // the error view's measures of the frame; null: none
};

// Draws the panel over the picture: the frame, the rate and times, the size and threads,
// the thresholds the keys change, the figures given (the error view's mean error, PSNR and
// share of pixels off by more than 8 among them), and while Space is held the level colours.
// restorePanel takes it off again after screenUpdate.
void showPanel(WindowControls& controls, const ShownFrame& shown, const FrameFigures& figures,
               std::uint32_t* pixels);

// The frame drawn, its panel over it when shown: puts it on the screen (screenUpdate), takes
// the panel off the pixels again, times the presentation, takes the keys pressed, writes
// the screenshot S asked for (map: the error view's, while it is shown), starts the trace T
// asks for, and once its frames are presented writes it, as PROGRAM-frameN-trace.json (N the
// first traced frame; -2, -3, ... as a screenshot's) with the one line "PROGRAM: wrote FILE
// (a trace of 60 frames from frame N)", and paces the frames (paceFrames). The trace's buffer
// is allocated when T is pressed, between two frames.
KeyActions presentShown(WindowControls& controls, const ShownFrame& shown, std::uint32_t* pixels,
                        const ErrorMap* map = nullptr);

// Q held, or pressed at any time since the window opened however briefly, or the window
// closed: the frame loop ends. Any thread may ask.
bool quitRequested();

// With controls.fps set, sleeps in the window's events (keys held and counted, an exposed
// window shown again) until 1/fps after the frame just shown began (controls.clock), or until
// quitRequested, so that no two frames begin closer. Without, returns at once.
void paceFrames(WindowControls& controls);

// Paused, with `wanted` (the frame the step would render, B and Space as now held) the one
// last presented and nothing since that asks for a frame: true, and the step renders nothing.
bool pictureHeld(const WindowControls& controls, const ShownFrame& wanted);

// The sleep of a step that renders nothing: up to pausedWaitMs for one window event,
// dispatched as screenUpdate dispatches it (screenWaitEvent).
void waitForWindowEvent(WindowControls& controls);
