#pragma once
// Many rays at once: the marches and the field test over lists of pixels or points, by the
// vector fast path or by the scalar reference of scene.h.
//
//   PixelRays rays{view, width, centreColumn, centreRow, pixelStep[, smallestStep]}
//   marchPixels(rays, kind, path, phase, pixels, count, depth)   distances; returns field tests spent
//   surfaceInsideMany(x, y, z, count, phase, path, inside)       the bare field test
//   vectorSineMany(x, count, sine)                                the vector path's sine
//   depthShadeMany(depth, right, lower, count, gain, shade)       depthShade over many pixels
//   vectorTargetName()                                           instruction set the vector path runs on
//
// The vector path picks the best instruction set of the CPU at its first call (Highway's
// dynamic dispatch; the choice is held in an atomic, so that call may come from any thread).
// It forms the same sample points as the scalar path; its field test has a sine of its own,
// so a rare sample that grazes the surface may fall on the other side. Every instruction set
// (and the page's WebAssembly) forms the same numbers, bit for bit: no multiply is fused with
// an add unless its product is exact, so every target draws the same picture.

#include <cstdint>

#include "scene.h"

enum class MarchPath {
    vector,  // eight rays per instruction (on AVX2), several groups of them in flight
    scalar,  // one ray at a time through marchRay / marchRayHalveOnHit
};

enum class MarchKind {
    lookAhead,   // marchRay
    halveOnHit,  // marchRayHalveOnHit
};

// The ray of each pixel of a picture: pixel index i is column i % width, row i / width, and
// looks from view.eye along primaryRay(view.basis, (column - centreColumn) * pixelStep,
// (centreRow - row) * pixelStep). Each march ends once its step is no longer than
// smallestStep, as marchRay's and marchRayHalveOnHit's `smallest`: the documented march by
// default, finer for pictures whose pixels lie closer (pictureRays in picture.h).
struct PixelRays {
    CameraView view;
    int width;
    int centreColumn;
    int centreRow;
    float pixelStep;
    float smallestStep = scene_detail::smallestStep;  // in [finestSmallestStep, smallestStep]
};

// depth[pixels[k]] = the march of that pixel's ray through the field of `phase`, for every
// k < count (pixel k itself when pixels is null). Writes nothing else. Returns the number
// of field tests made, one per test of each ray, as the scalar march counts them.
int marchPixels(const PixelRays& rays, MarchKind kind, MarchPath path, FieldPhase phase, const std::int32_t* pixels,
                int count, float* depth);

// inside[k] = surfaceInside({x[k], y[k], z[k]}, phase) ? 1 : 0 for every k < count.
void surfaceInsideMany(const float* x, const float* y, const float* z, int count, FieldPhase phase, MarchPath path,
                       std::uint8_t* inside);

// sine[k] = sin(x[k]) for every k < count with |x[k]| <= vectorSineRange, as the vector field
// test computes it, the same on every instruction set: absolute error at most that of
// Highway's Sin on the same instruction set (1.11e-7 against Sin's 1.4e-7 with fused
// multiply-adds and 1.27e-7 without, about two ulps of numbers just below 1). Beyond the range
// nothing is promised.
void vectorSineMany(const float* x, int count, float* sine);

// shade[k] = depthShade(depth[k], right[k], lower[k], gain) for every k < count, on the vector
// path's instruction set: every shade is the scalar one, bit for bit, on every target.
void depthShadeMany(const float* depth, const float* right, const float* lower, int count, float gain,
                    std::int32_t* shade);

// "AVX2", "SSE4", "EMU128", ...: the instruction set the next vector call runs on.
const char* vectorTargetName();
