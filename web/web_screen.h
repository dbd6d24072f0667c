#pragma once
// What the page's screen does beyond screen.h: the canvas's bytes converted over the frame
// threads.

#include "bands.h"

// screenUpdate converts the pixels to the canvas's bytes in bands over `threads` (null: on
// the caller), which must outlive the screen; it is called outside every run of bands.
void screenConvertOver(const FrameThreads* threads);
