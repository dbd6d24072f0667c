#pragma once
// The numbers of the scene that the scalar reference (scene.h, scene.cpp) and the vector path
// (pixel_march) must share bit for bit: the field, the camera and the march. Each is defined
// here once; the range the vector sine must cover follows from them and is checked below, so
// that a change to any of them that would carry a sine out of its range does not compile.

namespace field {
// p is inside where r x y - z < surfaceOffset, with x warped by xWarpAmplitude *
// sin(phase.x + xWarpFrequency * p.y), then y by yWarpAmplitude * sin(phase.y + yWarpFrequency * x).
inline constexpr float xWarpAmplitude = 0.15f;
inline constexpr float xWarpFrequency = 5.0f;
inline constexpr float yWarpAmplitude = 0.2f;
inline constexpr float yWarpFrequency = 4.4f;
inline constexpr float surfaceOffset = 0.01f;
// The phases advance by these per unit of animation time, reduced modulo twoPi.
inline constexpr double xPhaseRate = 0.1;
inline constexpr double yPhaseRate = 0.23;
}  // namespace field

namespace camera {
// The image plane lies this far along forward from the eye.
inline constexpr float focalLength = 1.2f;
// The still camera's eye, and the moving camera's: orbitEyeDistance + orbitEyeSwing * sin(...).
inline constexpr float stillEyeDistance = 2.0f;
inline constexpr float orbitEyeDistance = 1.7f;
inline constexpr float orbitEyeSwing = 0.5f;
inline constexpr float farthestEye = orbitEyeDistance + orbitEyeSwing;
static_assert(stillEyeDistance <= farthestEye);
}  // namespace camera

// A march returns missDistance when it meets nothing within maxMarchDistance.
inline constexpr float missDistance = 1000.0f;
inline constexpr float maxMarchDistance = 8.5f;

namespace scene_detail {
inline constexpr float firstStep = 0.8f;
inline constexpr float stepFactor = 0.5f;
// A march ends once its step is no longer than its smallest step: smallestStep for the
// pictures the programs were tuned at, finer for pictures whose pixels lie closer
// (pitchScaledSmallestStep in picture.h), and never finer than finestSmallestStep, which
// keeps a bisection's steps normal numbers and within the vector look-ahead's plan.
inline constexpr float smallestStep = 0.0005f;
inline constexpr float finestSmallestStep = smallestStep / 1024.0f;
}  // namespace scene_detail

inline constexpr double twoPi = 6.283185307179586;

// 1.5 * 2^23: a float in [-2^22, 2^22] plus this, minus it again, is that float rounded to an
// integer in the current rounding mode (halves to even by default), with no conversion.
inline constexpr float roundingBias = 12582912.0f;
static_assert(roundingBias == 1.5f * 8388608.0f);

// The arguments the field's sines reach: a sample lies less than maxMarchDistance plus the
// first step from the eye, and the eye at most farthestEye from the origin, so |y| < 11.5 and
// |warped x| < 11.65; the reduced phases lie in [0, 2*pi): |5 y + phase| < 63.8 and
// |4.4 x + phase| < 57.6. The vector sine is promised up to vectorSineRange.
inline constexpr float vectorSineRange = 64.0f;
namespace scene_detail {
inline constexpr float farthestSample = camera::farthestEye + maxMarchDistance + firstStep;
static_assert(field::xWarpFrequency * farthestSample + static_cast<float>(twoPi) < vectorSineRange);
static_assert(field::yWarpFrequency * (farthestSample + field::xWarpAmplitude) + static_cast<float>(twoPi) <
              vectorSineRange);
}  // namespace scene_detail

// The multiplies and multiply-adds one vector of field tests takes on the vector path, per sine:
// the product 5*y or 4.4*x, one for the quotient by pi, two multiply-adds for the reduction
// (their products exact), two multiplies and three more for the polynomial, two for the
// amplitude and the coordinate; then three for the sum of squares and four for the squared
// comparison. Adds (no other multiply is fused with one, so that every instruction set rounds
// alike), exclusive ors and absolute values run on other pipes; the rounding, two shifts and a
// compare share these in part. Kept beside the constants so that the benchmarks' bound follows
// a change to the test.
inline constexpr int fieldTestMultiplies = 2 * (1 + 1 + 2 + 2 + 3 + 2) + 3 + 4;
