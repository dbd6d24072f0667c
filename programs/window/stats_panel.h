#pragma once
// The statistics panel that H shows over the top-left of the picture, and the clock whose
// figures it shows. Everything is allocated by initStatsPanel; a frame only formats text
// into fixed lines and draws it.
//
//   StatsPanel panel;  initStatsPanel(panel, size)            once, at start
//   FrameClock clock;  frameStarted / frameRendered / framePresented(clock)   every frame
//                      (frameHeld in place of framePresented for a frame shown while paused)
//   clearPanel(panel); panelLine(panel, "FPS %.1f", clock.fps) ...
//   drawPanel(panel, pixels)   before screenUpdate;   restorePanel(panel, pixels) after it
//
// restorePanel puts back the picture under the panel, so between frames the pixels are the
// picture alone: a screenshot never shows the panel.

#include <chrono>
#include <cstdint>
#include <memory>

#include "picture.h"

// Frames per second over the last whole second, and the last frame's times.
struct FrameClock {
    using Clock = std::chrono::steady_clock;
    Clock::time_point frameStart{}, rendered{}, secondStart = Clock::now();
    long long framesThisSecond = 0;
    double fps = 0;          // 0 until a second has passed or the frames were paused
    double renderMs = 0;     // rendering the last frame
    double presentMs = 0;    // showing it (screenUpdate)
};

void frameStarted(FrameClock& clock);
void frameRendered(FrameClock& clock);
void framePresented(FrameClock& clock);
// The held frame shown again while paused, when a key asked for it: its times, and the rate
// the frames ran at kept as it was (paused within the first second, the rate over the frames
// shown until then), counted afresh from here once they go on.
void frameHeld(FrameClock& clock);

// For pictures of a window that are the same on every run (./dev.sh pictures, with --frame N
// --paused): with this variable set, the panel's clock stands still, so its rate and its
// render and present times read 0 (surface_grid_mt's worker times are its workers' own).
// Unset, nothing changes.
inline constexpr const char* stillClockVariable = "SURFACE_STILL_CLOCK";

inline constexpr int panelMaxLines = 12;
inline constexpr int panelMaxChars = 48;

struct StatsPanel {
    PictureSize size{};
    int scale = 1;  // pixels per font cell: the text is 5*scale high, 15 at 480 rows
    char lines[panelMaxLines][panelMaxChars + 1] = {};
    int lineCount = 0;
    bool levelKey = false;  // a last line naming the level colours
    // The picture under the panel as last drawn, put back by restorePanel.
    std::unique_ptr<std::uint32_t[]> saved;
    int shownWidth = 0, shownHeight = 0;  // 0: nothing to put back
};

// Sizes the panel's text to the picture's height and allocates what it covers at most;
// false when memory ran out.
bool initStatsPanel(StatsPanel& panel, PictureSize size);

void clearPanel(StatsPanel& panel);
// Appends a line, printf-style, cut at panelMaxChars; lines beyond panelMaxLines are dropped.
// Lower-case letters have no glyph: the lines are written in capitals.
void panelLine(StatsPanel& panel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Keeps the picture under the panel, dims it and writes the lines over it.
void drawPanel(StatsPanel& panel, std::uint32_t* pixels);
// Puts back what drawPanel covered; nothing when it drew nothing since.
void restorePanel(StatsPanel& panel, std::uint32_t* pixels);

// The panel's scale for a picture of `height` rows.
int panelScale(int height);
