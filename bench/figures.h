#pragma once
// The figures surface_bench and simd_bench share, each defined once, here:
//
//   field_tests                     surfaceInsideMany over FieldTestPoints (4096 points spread
//                                   through the cube the cameras look into, fieldPhase(600)); the
//                                   vector path keeps eight vectors in flight, as a march keeps
//                                   its eight groups of rays
//   surface_grid_brute_force_frame  surface_grid's frame 600 with B held: all 307 200 pixels marched
//   surface_grid_cascade_frame      surface_grid's cascade, one of frames 600, 630, ..., 870 in turn
//   surface_brute_frame             surface_brute's frame, one of frames 0, 10, ..., 90 in turn
//
// and the bound of the field test on the machine that runs them:
//   fusedMultiplyAddsPerSecond()    vector multiply-adds one core completes per second, measured
//   fieldTestMultiplies             (scene_constants.h) the multiplies and multiply-adds one vector
//                                   of field tests takes
//   vectorLanes()                   field tests in one vector

#include <cstdint>
#include <vector>

#include "brute_frame.h"
#include "grid_frame.h"
#include "pixel_march.h"

inline constexpr int figureFrames = 10;  // the frames of the cascade and surface_brute figures

struct FieldTestPoints {
    static constexpr int count = 4096;
    std::vector<float> x, y, z;
    std::vector<std::uint8_t> inside = std::vector<std::uint8_t>(count);
    FieldTestPoints();
};

// One pass of field tests over the points on `path`.
void runFieldTests(FieldTestPoints& points, MarchPath path);

// The k-th frame (k taken modulo figureFrames) of the cascade figure, or the brute-force frame.
void renderCascadeFigure(GridRenderer& grid, int k, std::uint32_t* pixels);
void renderBruteForceFigure(GridRenderer& grid, std::uint32_t* pixels);

// The k-th frame of the surface_brute figure by `brute` (its picture 160x120) on `path` into
// the caller's bruteWidth*bruteHeight pixels; returns its field tests.
int renderBruteProgramFigure(BruteRenderer& brute, int k, MarchPath path, std::uint32_t* pixels);

// Measured over `seconds` on the vector path's instruction set with twelve independent chains,
// enough to keep every multiply-add pipe busy.
double fusedMultiplyAddsPerSecond(double seconds);

// Lanes of a float vector on the vector path's instruction set.
int vectorLanes();
