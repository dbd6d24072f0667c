#pragma once
// The page's screen beyond screen.h: on the threaded module the loop's step runs on a thread
// of its own (the stepper) while the page's thread shows the frames, so that frame N is put
// on the canvas while frame N+1 renders.
//
//   screenShowAside(&frameThreads)    once, after screenOpen, before the stepper's first step
//   stepper:        the loop's step, whose screenUpdate copies the pixels aside
//   page's thread:  between two steps  bool fresh = screenTakeAside();
//                   the next step started, then  if (fresh) screenShowTaken();
//
// screenUpdate then copies the frame (its panel drawn) into a buffer of its own, split over
// the frame threads, and leaves the canvas to the page's thread: the loop's pixels may be
// written again at once (the panel taken off, the next frame), and the copy is written only
// while the page's thread is not reading it. Nothing is allocated after screenOpen.

#include "bands.h"

// From here on screenUpdate copies the pixels aside, over threads (which outlive the screen),
// instead of showing them; called on the page's thread between screenOpen and the first step.
void screenShowAside(const FrameThreads* threads);

// On the page's thread while no step runs: true when a frame was copied aside since the last
// call, which the copy then holds until screenShowTaken has read it (a screenUpdate waits).
bool screenTakeAside();

// On the page's thread after a true screenTakeAside, the next step free to run: the frame
// taken onto the canvas.
void screenShowTaken();
