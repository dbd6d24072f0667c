#pragma once
// surface_brute's frame: every pixel of a 160x120 picture marched, shaded grey.
//
//   renderBruteFrame(view, time, depthBuffer, pixels)   by the vector path; MarchPath::scalar for the reference
//   renderBruteFrame(..., path, &fieldTests)            and the field tests it made, for tools
//
// Both buffers are the caller's: depthBuffer holds bruteWidth*bruteHeight floats (every
// entry rewritten each frame), pixels the window's bruteWidth*bruteHeight 0x00RRGGBB
// (only the interior is written, so a one-pixel black frame stays as opened).

#include <cstdint>

#include "pixel_march.h"
#include "scene.h"

inline constexpr int bruteWidth = 160;
inline constexpr int bruteHeight = 120;
inline constexpr const char* bruteTitle = "quorbel implicit surface action";

// Marches every pixel at animation time `time`, then shades the interior from each
// pixel's right and lower neighbours. When fieldTests is given it receives the frame's
// field tests, counted as the scalar marches count them.
void renderBruteFrame(const CameraView& view, double time, float* depthBuffer, std::uint32_t* pixels,
                      MarchPath path = MarchPath::vector, int* fieldTests = nullptr);
