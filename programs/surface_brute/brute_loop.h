#pragma once
// surface_brute's window loop, one frame per call, so that the native loop and a web page's
// animation frames run the same program.
//
//   static SurfaceBruteLoop loop;  if (!startSurfaceBruteLoop(loop, start)) return 1;
//   while (stepSurfaceBrute(loop)) {}

#include "brute_frame.h"
#include "loop_start.h"
#include "window_controls.h"

inline constexpr long long bruteFirstFrame = 0;
// How surface_brute counts its frames, as --frame takes them.
inline constexpr FrameRules surfaceBruteFrames{"surface_brute", bruteFirstFrame, false, false};

struct SurfaceBruteLoop {
    std::uint32_t* pixels = nullptr;
    int threadCount = 1;
    BruteRenderer brute;
    WindowControls controls;
    long long frameCounter = bruteFirstFrame;
};

// The renderer and the window's keys for the picture; false, after one line on standard
// error, when memory ran out.
bool startSurfaceBruteLoop(SurfaceBruteLoop& loop, const LoopStart& start);

// One frame rendered and shown, the keys taken; false, with nothing done, once Q was held or
// pressed or the window closed. Paused with the held frame shown and no key asking for another, it
// renders nothing and sleeps up to pausedWaitMs in the window's events (at once on a page).
bool stepSurfaceBrute(SurfaceBruteLoop& loop);
