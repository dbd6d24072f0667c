#pragma once
// Scene core: vectors, the camera, the animated implicit field and the two ray marches.
//
//   Vec3 a + b, a - b, a * s        component-wise, by value
//   sineCosine(angle)               the camera's sine and cosine, the same with any C library
//   rotateX/Y/Z(v, angle)           turn v in place (radians)
//   buildCameraBasis(basis, roll, pitch, yaw)
//   placeEye(basis, eyeDistance)    the eye, eyeDistance behind the origin on -forward
//   stillView() / orbitView(t)      the two cameras the programs use
//   primaryRay(basis, u, v)         normalised (right*u + up*v) + forward*1.2
//   fieldPhase(time)                the field's two time terms, reduced once per frame
//   surfaceInside(p, phase)         the field's inside test; pure and reentrant
//   marchRay / marchRayHalveOnHit   distance along a unit ray to the surface, or missDistance;
//                                   an optional smallest step sets how finely the hit is found
//   depthShade(d, right, lower, gain)  0..255 brightness from two depth differences
//
// The marches are templates over the field test (any callable bool(Vec3)) so the hot
// loop inlines it. They are the scalar reference: the programs march many rays at once
// through pixel_march.h, whose vector path must agree with them; tests pass fixtures of
// their own.

#include <cmath>

#include "scene_constants.h"

struct Vec3 {
    float x, y, z;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

struct CameraBasis {
    Vec3 right, up, forward;
};

// sin and cos of angle (radians), rounded to float from double-precision arithmetic of this
// file's own: the C libraries' float sines differ in the last bit here and there (glibc's
// and the page's), and the camera must be the same wherever it is built. Within an ulp for
// |angle| <= 1e7 (nearly always the float nearest the true value); beyond, less accurate,
// still the same everywhere. For finite angles.
struct SineCosine {
    float sin, cos;
};
SineCosine sineCosine(float angle);

void rotateX(Vec3& v, float angle);  // y-z plane
void rotateY(Vec3& v, float angle);  // x-z plane
void rotateZ(Vec3& v, float angle);  // x-y plane

// Unit axes turned by roll (z), then pitch (x), then yaw (y); stays orthonormal.
void buildCameraBasis(CameraBasis& basis, float roll, float pitch, float yaw);

// (0,0,0) - forward * eyeDistance: the eye looks at the scene origin.
Vec3 placeEye(const CameraBasis& basis, float eyeDistance);

// A camera ready to cast rays: its basis and its eye.
struct CameraView {
    CameraBasis basis;
    Vec3 eye;
};

// pitch 0.2, yaw 0.4, no roll, eye distance 2: the camera that never moves.
CameraView stillView();

// The moving camera at animation time t: yaw 0.6 sin(0.01t) + 0.4 sin(0.015t),
// pitch -0.6 sin(0.01t), roll 0.002t, eye distance 1.7 + 0.5 sin(0.06t). Each of the
// four arguments is reduced modulo 2*pi in double precision before it becomes a float, so
// the camera keeps moving from frame to frame however large t grows.
CameraView orbitView(double t);

// Unit direction of the ray through image-plane point (u, v); u grows right, v up.
Vec3 primaryRay(const CameraBasis& basis, float u, float v);

// The time terms of the field's two sines, 0.1*time and 0.23*time, reduced modulo 2*pi.
struct FieldPhase {
    float x;  // of the sine that warps x
    float y;  // of the sine that warps y
};

// Reduced in double precision: the raw terms grow past the range where float sines stay
// smooth (and past the vector sine's valid range) within minutes of animation time.
FieldPhase fieldPhase(double time);

// True when p lies strictly inside the surface at the animation time of `phase`.
inline bool surfaceInside(Vec3 p, FieldPhase phase);
// The same at `time`, reducing its phase on every call: for single tests, not marches.
inline bool surfaceInside(Vec3 p, double time) { return surfaceInside(p, fieldPhase(time)); }

// The animation time surface_brute and surface_grid set and the field-test count surface_grid
// prints, as their documented design names them; main thread only, read by nothing else.
// The time is a double: a float stops telling consecutive frames apart at frame 2^24.
extern double frameTime;
extern int fieldEvalCount;

// The field at one time, uncounted: safe on any thread.
struct AnimatedField {
    FieldPhase phase;
    explicit AnimatedField(double time) : phase(fieldPhase(time)) {}
    bool operator()(Vec3 p) const { return surfaceInside(p, phase); }
};

// The field at one phase, each test added to *evaluations, which the caller owns.
struct CountedField {
    FieldPhase phase;
    int* evaluations;
    bool operator()(Vec3 p) const {
        ++*evaluations;
        return surfaceInside(p, phase);
    }
};

// Look-ahead bisection: samples at 0.8, 1.6, ... until the first inside sample, then
// bisects until the step is no longer than `smallest` (11 times at the default
// smallestStep, 0.8 / 2^11; one more for each halving of it); the result lies before the
// crossing by less than that last step. `smallest` lies in [finestSmallestStep, smallestStep].
template <class Field>
float marchRay(Vec3 dir, Vec3 origin, Field inside, float smallest = scene_detail::smallestStep);

// Tests the origin first, halves the step on inside samples only, until it is no longer
// than `smallest` (as in marchRay); may return a negative distance from an origin inside
// the surface, and misses surfaces beyond 8.0.
template <class Field>
float marchRayHalveOnHit(Vec3 dir, Vec3 origin, Field inside, float smallest = scene_detail::smallestStep);

// 255 - round(((a + b) / 2) * 255) with a, b = 1/sqrt((gain*(neighbour - depth))^2 + 1),
// clamped to 0..255: 0 where both neighbours share the depth, 255 where both jump.
inline int depthShade(float depth, float rightDepth, float lowerDepth, float gain);

// ---------------------------------------------------------------------------------------
// Implementation of the hot path, inline so the field test folds into each march loop.

inline bool surfaceInside(Vec3 p, FieldPhase phase) {
    using namespace field;
    const float x = p.x + xWarpAmplitude * std::sin(phase.x + xWarpFrequency * p.y);
    const float y = p.y + yWarpAmplitude * std::sin(phase.y + yWarpFrequency * x);
    const float r = std::sqrt(p.z * p.z + x * x + y * y);
    // Written so that a NaN compares false and counts as outside.
    return r * x * y - p.z < surfaceOffset;
}

template <class Field> float marchRay(Vec3 dir, Vec3 origin, Field inside, float smallest) {
    using namespace scene_detail;
    float t = 0.0f;
    float step = firstStep;
    bool hitSeen = false;
    while (t < maxMarchDistance) {
        if (hitSeen) step *= stepFactor;
        const float s = t + step;
        if (inside(origin + dir * s)) {
            t = s - step;
            hitSeen = true;
        } else {
            t = s;
        }
        if (!(step > smallest)) break;
    }
    return t < maxMarchDistance ? t : missDistance;
}

template <class Field> float marchRayHalveOnHit(Vec3 dir, Vec3 origin, Field inside, float smallest) {
    using namespace scene_detail;
    float t = 0.0f;
    float step = firstStep;
    while (t < maxMarchDistance) {
        if (inside(origin + dir * t)) {
            step *= stepFactor;
            t = t - step;
        } else {
            t = t + step;
        }
        if (!(step > smallest)) break;
    }
    return t < maxMarchDistance ? t : missDistance;
}

// Inline, so that a batch of independent pixels overlaps its square roots and divisions.
// Adding and taking away roundingBias rounds in the current rounding mode (halves to even by
// default) exactly as lrint does over the range 0..255 the sum lies in; a NaN ends at 0
// after the clamp, as lrint's out-of-range result would.
inline int depthShade(float depth, float rightDepth, float lowerDepth, float gain) {
    const float dr = gain * (rightDepth - depth);
    const float dd = gain * (lowerDepth - depth);
    const float a = 1.0f / std::sqrt(dr * dr + 1.0f);
    const float b = 1.0f / std::sqrt(dd * dd + 1.0f);
    float v = ((a + b) * 0.5f * 255.0f + roundingBias) - roundingBias;
    v = v > 255.0f ? 255.0f : v;
    v = v >= 0.0f ? v : 0.0f;
    return 255 - static_cast<int>(v);
}
