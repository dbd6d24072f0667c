#pragma once
// How a program's frame loop begins, whoever calls its step: the native loop in main, or a
// web page's animation frames.
//
//   startSurfaceGridLoop(loop, windowStart(pixels, choice, &threads, &thresholds));
//   while (stepSurfaceGrid(loop)) {}
//
// The native programs begin at their first frame, animating (or held at the frame
// pictureFrameVariable names, for pictures); a page may begin at any frame, held there as after P.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "bands.h"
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
};

// The native programs' start: their picture and threads from the command line, their first
// frame, animating; with pictureFrameVariable set to a frame, that frame held.
inline LoopStart windowStart(std::uint32_t* pixels, const PictureChoice& choice, const FrameThreads* threads,
                             const ThresholdsOption* thresholds = nullptr) {
    LoopStart start;
    start.pixels = pixels;
    start.size = choice.size;
    start.threadCount = choice.threads;
    start.threads = threads;
    start.thresholds = thresholds;
    if (const char* held = std::getenv(pictureFrameVariable)) {
        char* end = nullptr;
        const double frame = std::strtod(held, &end);
        if (end != held && *end == '\0' && std::isfinite(frame) && frame >= 0) {
            start.frame = frame;
            start.paused = true;
        }
    }
    return start;
}
