#pragma once
// A program's frames on the command line, read alike by its window and by the tools that
// render its frames: --frame N as the program counts frames, with the replay of the frames
// before it that a program carrying state from frame to frame needs; and the window's own
// --paused and --fps.
//
//   WindowFrameLine typed;
//   addWindowFrameOptions(options, typed, surfaceGridFrames);   --frame N, --paused, --fps N
//   readPictureOptionsOrExit(...)                                 checked with the others
//   start.frame = typed.start; start.paused = typed.paused; start.fps = typed.fps;
//
// The rules and their messages are the tools' (surface_capture --frame), so that a frame the
// window shows is one the tools render, and one they refuse it refuses in the same words.

#include <optional>
#include <string>

#include "program_options.h"

// How a program counts its frames, as its window and the tools take --frame.
struct FrameRules {
    const char* name;       // as typed on the command line, e.g. "surface_grid"
    double firstFrame;      // the first frame it shows
    bool fractionalFrames;  // its frames are times, which need not be whole
    bool replaysFromFirst;  // a frame depends on every frame before it
};

// A replay of more frames than this before --frame N (some minutes of surface_grid_gray's
// at its own size) is refused unless --allow-long-replay says it is meant.
inline constexpr long long longestReplay = 1000000;

// A frame as the tools print it: "600", "668.5".
std::string frameText(double frame);

// --frame N (text) for a run of `frames` frames from it: the frame into frame, or false with
// error the usage error's line (a negative frame, a form the program does not count in, one
// before its first, past 2^53, or a replay longer than longestReplay without allowLongReplay).
bool parseFrameNumber(const FrameRules& rules, const std::string& text, int frames, bool allowLongReplay,
                      double& frame, std::string& error);

// The flag that lifts longestReplay, as every program and tool that replays declares it.
void addAllowLongReplayFlag(ProgramOptions& options, bool& allow);

// --fps N: at most N frames presented a second, N a whole number from 1 to highestFps.
inline constexpr int highestFps = 1000;
// The rate into fps, or false with error the usage error's line.
bool parseFps(const std::string& text, int& fps, std::string& error);

// What a window's --frame, --paused, --fps and (for a program that replays) --allow-long-replay
// gave, once checked.
struct WindowFrameLine {
    std::string frame, fpsText;
    bool paused = false;
    bool allowLongReplay = false;
    std::optional<double> start;  // --frame N; none: the program's first frame
    int fps = 0;                  // --fps N; 0: as fast as the program presents
};

// Adds the window's --frame N, --paused and --fps N (and --allow-long-replay where the rules
// replay), with their help, checked when the arguments are read.
void addWindowFrameOptions(ProgramOptions& options, WindowFrameLine& typed, const FrameRules& rules);
