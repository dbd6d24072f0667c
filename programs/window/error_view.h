#pragma once
// The live error view that E shows in surface_grid and surface_grid_gray: every frame is
// also rendered by brute force, on a renderer of its own and the program's threads, and the
// window shows the error map that surface_capture --error-map draws for that frame, its
// legend over the picture's bottom rows. Everything is allocated by initErrorView.
//
//   ErrorView view;  initErrorView(view, initProgram, size, threads)     once, at start
//   renderErrorView(view, grid, renderProgram, frame, pixels)      after the frame
//   view.error: the frame's measures;  view.map: the map as surface_capture writes it

#include <cstdint>
#include <memory>

#include "error_map.h"
#include "grid.h"
#include "shade_error.h"

// A program's own init and frame functions (grid_frame.h, gray_frame.h).
using ProgramInit = bool (*)(GridRenderer&, PictureSize, const FrameThreads*);
using ProgramFrame = GridCounters (*)(GridRenderer&, long long, bool, bool, std::uint32_t*);

struct ErrorView {
    GridRenderer reference;  // brute force of the program's frame
    std::unique_ptr<std::uint32_t[]> referencePixels;
    std::unique_ptr<std::uint8_t[]> shades, referenceShades;  // visible, 0..255
    ErrorMap map;
    ShadeError error;  // of the frame last rendered
};

// False when memory ran out.
bool initErrorView(ErrorView& view, ProgramInit initProgram, PictureSize size, const FrameThreads* threads);

// Renders the brute-force frame of `frame`, measures the program's shades (as `program`
// holds them) against it and writes the map into the window's pixels in place of the
// picture.
void renderErrorView(ErrorView& view, const GridRenderer& program, ProgramFrame renderProgram, long long frame,
                     std::uint32_t* pixels);
