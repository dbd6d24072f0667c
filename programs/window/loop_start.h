#pragma once
// How a program's frame loop begins, whoever calls its step: the native loop in main, or a
// web page's animation frames.
//
//   startSurfaceGridLoop(loop, windowStart(pixels, choice, &threads, &thresholds));
//   while (stepSurfaceGrid(loop)) {}
//
// The native programs begin at their first frame, animating, unless --frame, --paused or
// --fps say otherwise (startFrom); a page may begin at any frame, held there as after P.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "bands.h"
#include "frame_option.h"
#include "picture.h"
#include "picture_options.h"
#include "program_options.h"
#include "stats_panel.h"

struct LoopStart {
    std::uint32_t* pixels = nullptr;  // the window's size.width*size.height, from screenOpen
    PictureSize size{};
    int threadCount = 1;                           // as --threads chose, for the panel
    const FrameThreads* threads = nullptr;         // null: the calling thread alone
    const ThresholdsOption* thresholds = nullptr;  // --thresholds; null: the program's own
    std::optional<double> frame;                   // the first frame shown; none: the program's first
    bool paused = false;                           // held at that frame, as after P
    int fps = 0;                                   // at most this many frames a second; 0: no limit
    // A later first frame of a program that replays the frames before it: called after each
    // one replayed, with how many are done of how many; false stops the replay (the user
    // quit). Null: the replay runs unwatched.
    bool (*replayed)(long long done, long long total) = nullptr;
};

// The native programs' start: their picture and threads from the command line, their first
// frame, animating.
inline LoopStart windowStart(std::uint32_t* pixels, const PictureChoice& choice, const FrameThreads* threads,
                             const ThresholdsOption* thresholds = nullptr) {
    LoopStart start;
    start.pixels = pixels;
    start.size = choice.size;
    start.threadCount = choice.threads;
    start.threads = threads;
    start.thresholds = thresholds;
    return start;
}

// The window's --frame, --paused and --fps over a start.
inline LoopStart startFrom(LoopStart start, const WindowFrameLine& frames) {
    start.frame = frames.start;
    start.paused = frames.paused;
    start.fps = frames.fps;
    return start;
}
