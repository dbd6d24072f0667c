/*
 * Checks the implicit surface, the camera that looks at it and the marches that find it, from
 * single points up to the rays of whole pictures. Angles become a camera basis, the basis and a
 * pixel's offset become a ray, a march turns the ray into a distance, and neighbouring distances
 * become a shade; the tests follow that chain. Small recording and counting fields stand in for
 * the surface where the march itself is under test, so its sample positions and counts can be
 * compared with exact numbers. Comparisons are exact where float arithmetic allows it and carry a
 * stated tolerance elsewhere.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture.h"
#include "scene.h"

namespace {

// The nearest float lies about 4.4e-8 above the true value, so its cosine is not quite zero. Tests
// that turn by it compare with 1e-6 instead of exactly.
constexpr float halfPi = 1.57079632679f;
// The coarse step of 0.8 halved eleven times, about 0.00039: the width of the bracket that is left
// around a wall when a march runs at its default smallest step.
constexpr float lastStep = 0.8f / 2048.0f;

// Compares component by component, and a NaN component fails because its difference is not within
// any tolerance. Failures point at these lines instead of the caller's, which is why callers that
// loop set a SCOPED_TRACE.
void expectNear(Vec3 actual, Vec3 expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

struct InsideCase {
    Vec3 point;
    bool inside;
};

TEST(SurfaceInside, PointsAtTimeZero) {
    // At time zero the rows with opposite signs of x and y are inside and those with like signs
    // are outside. Around the origin x and y contribute nothing, so z = -0.0099 gives 0.0099,
    // below the threshold of 0.01, while z = -0.01 gives the threshold itself. A NaN compares
    // false, so such a point reads as outside.
    const InsideCase cases[] = {
        {{0.0f, 0.0f, 0.0f}, true},
        // r*X*Y - z equals the threshold exactly here, and the test is strict.
        {{0.0f, 0.0f, -0.01f}, false},
        {{0.0f, 0.0f, -0.0099f}, true},
        {{0.5f, -0.5f, 0.0f}, true},
        {{-0.5f, 0.5f, 0.0f}, true},
        {{0.5f, 0.5f, 0.0f}, false},
        {{-0.5f, -0.5f, 0.0f}, false},
        {{0.0f, 0.0f, NAN}, false},
    };
    for (const InsideCase& c : cases)
        EXPECT_EQ(surfaceInside(c.point, 0.0f), c.inside) << c.point.x << ", " << c.point.y << ", " << c.point.z;
}

TEST(SurfaceInside, TimeMovesTheSurface) {
    // The x warp's phase advances by 0.1 per unit of time, so some point must change sides.
    int changed = 0;
    for (int i = 0; i < 200; ++i) {
        // The points run along x from -1.0 to 0.99 at a fixed y and z, so the line crosses the
        // surface's warp in steps of 0.01.
        const Vec3 p{-1.0f + 0.01f * static_cast<float>(i), 0.3f, 0.05f};
        // Twenty units of time move the x phase by 0.1 * 20 = 2 radians, well away from a full
        // turn, after which that warp would look just as it did at time zero.
        if (surfaceInside(p, 0.0f) != surfaceInside(p, 20.0f)) ++changed;
    }
    EXPECT_GT(changed, 0);
}

struct RotationCase {
    const char* name;
    // The rotations change their argument in place, so the test hands them a copy of the table's
    // vector.
    void (*rotate)(Vec3&, float);
    Vec3 from;
    Vec3 to;
};

TEST(Rotation, QuarterTurnsAndZero) {
    // These rows pin the sign of each turn. About z the turn follows the right-hand rule, x going
    // to y; about x and y it runs the other way, y going to -z and x to z. The camera's basis
    // depends on these signs.
    const RotationCase cases[] = {
        {"rotateX", rotateX, {0, 1, 0}, {0, 0, -1}},
        {"rotateY", rotateY, {1, 0, 0}, {0, 0, 1}},
        {"rotateZ", rotateZ, {1, 0, 0}, {0, 1, 0}},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3 v = c.from;
        c.rotate(v, halfPi);
        expectNear(v, c.to, 1e-6f);
        // A zero angle has a sine of exactly 0 and a cosine of exactly 1, so the vector must come
        // back bit for bit. Three different nonzero components make a mixed-up axis show.
        Vec3 same{0.3f, -0.7f, 1.9f};
        c.rotate(same, 0.0f);
        EXPECT_EQ(same.x, 0.3f);
        EXPECT_EQ(same.y, -0.7f);
        EXPECT_EQ(same.z, 1.9f);
    }
}

// The camera's sine and cosine (the same with any C library) against the double-precision
// ones rounded to float: over the angles the camera turns by, the nearest float every time;
// out to 1e7 either way, within an ulp.
TEST(SineCosine, IsTheNearestFloatOverTheCamerasAnglesAndWithinAnUlpFarOut) {
    struct Range {
        float from, to;
        bool nearest;  // else within an ulp
    };
    const Range ranges[] = {{-7.0f, 7.0f, true}, {-1e-3f, 1e-3f, true}, {-1e7f, 1e7f, false}};
    // The gap between |v| and the next float above it. Stepping towards 2 works because a sine or
    // cosine is never larger than 1 in size; at 1 the gap is 2^-23.
    const auto ulp = [](float v) { return std::nextafter(std::fabs(v), 2.0f) - std::fabs(v); };
    for (const Range& range : ranges) {
        // With a power of two as the count, k / points is exact in float, and both ends of the
        // range are among the 1048577 angles tried. Over the widest range they lie about 19
        // radians apart.
        constexpr int points = 1 << 20;
        // Mismatches are counted and reported once per range, so a broken routine gives one
        // message instead of up to two million.
        long away = 0;
        for (int k = 0; k <= points; ++k) {
            const float x = range.from + (range.to - range.from) * (static_cast<float>(k) / points);
            const SineCosine sc = sineCosine(x);
            // The reference takes the float angle widened to double, which is exact, so the
            // rounding of x itself is not held against the routine.
            const double s = std::sin(static_cast<double>(x)), c = std::cos(static_cast<double>(x));
            if (range.nearest) {
                away += sc.sin != static_cast<float>(s);
                away += sc.cos != static_cast<float>(c);
            } else {
                // Subtracting a double makes the whole difference a double, so the error is
                // measured without being rounded to a float first.
                away += std::fabs(sc.sin - s) > ulp(static_cast<float>(s));
                away += std::fabs(sc.cos - c) > ulp(static_cast<float>(c));
            }
        }
        EXPECT_EQ(away, 0) << "angles " << range.from << " to " << range.to;
    }
    // Exact values hold even at the rounded quarter and half turns: 4.4e-8 away from the peak the
    // sine falls short of 1 by only about 1e-15, far less than half a float step, so the nearest
    // float is 1.
    EXPECT_EQ(sineCosine(0.0f).sin, 0.0f);
    EXPECT_EQ(sineCosine(0.0f).cos, 1.0f);
    EXPECT_EQ(sineCosine(-halfPi).sin, -1.0f);
    EXPECT_EQ(sineCosine(2.0f * halfPi).cos, -1.0f);
}

TEST(Camera, ZeroAnglesGiveExactUnitAxes) {
    CameraBasis basis{};
    buildCameraBasis(basis, 0.0f, 0.0f, 0.0f);
    // No tolerance is needed, since sines of 0 and cosines of 1 multiply through without rounding.
    // A zero of either sign passes.
    EXPECT_EQ(basis.right.x, 1.0f);
    EXPECT_EQ(basis.right.y, 0.0f);
    EXPECT_EQ(basis.up.y, 1.0f);
    EXPECT_EQ(basis.up.z, 0.0f);
    EXPECT_EQ(basis.forward.z, 1.0f);
    EXPECT_EQ(basis.forward.x, 0.0f);
}

TEST(Camera, StillViewBasisAndEye) {
    const CameraView view = stillView();
    expectNear(view.basis.right, {0.921f, 0.0f, 0.389f}, 0.005f);
    expectNear(view.basis.up, {0.077f, 0.980f, -0.182f}, 0.005f);
    expectNear(view.basis.forward, {-0.382f, 0.199f, 0.903f}, 0.005f);
    // The eye is the forward axis times -2, for example -0.382 * -2 = 0.764, so the still camera
    // sits two units from the origin and looks straight at it.
    expectNear(view.eye, {0.764f, -0.397f, -1.806f}, 0.005f);
}

TEST(Camera, RotationOrderIsRollPitchYaw) {
    // Roll before pitch: a rolled right axis gains a y component that pitch then tips into z.
    CameraBasis basis{};
    // With the quarter turns tested above, right goes from x to y under the roll and from y to -z
    // under the pitch. In the opposite order the pitch would leave x alone and the roll would end
    // at y, so the two orders cannot be confused. Forward is untouched by the roll and goes from z
    // to y.
    buildCameraBasis(basis, halfPi, halfPi, 0.0f);
    expectNear(basis.right, {0.0f, 0.0f, -1.0f}, 1e-6f);
    expectNear(basis.forward, {0.0f, 1.0f, 0.0f}, 1e-6f);
}

// What the formulas give, as numbers: at time 0 the camera looks down z from 1.7 away; at
// surface_grid's frame 600 yaw is just below zero, pitch about 0.17, roll 1.2 and the eye
// about 1.20 from the origin.
struct CameraReading {
    // Kept in double because a float cannot hold 2^24 + 1, one of the times the test uses.
    double t;
    // The tolerance covers the rounding of the angles as written here, in radians; at zero it
    // demands exact equality.
    float roll, pitch, yaw, tolerance;
    float eyeDistance, eyeTolerance;
};
const CameraReading cameraReadings[] = {
    {0.0, 0.0f, 0.0f, 0.0f, 0.0f, 1.7f, 1e-6f},
    {600.0, 1.2f, 0.1676f, -0.0028f, 2e-4f, 1.204f, 0.001f},
};

// The camera and the field at times far beyond a float's whole numbers, against the same
// formulas in long double: frames 2^24 and 2^24 + 1 of surface_grid, 10^8 and 10^8 + 1 of
// any program, and surface_grid_mt's field time there (its context time times 0.45); and
// at the times read above, as those numbers.
TEST(AnimationTime, CameraAndFieldFollowTheirFormulasForDays) {
    constexpr long double twoPi = 6.283185307179586476925286766559L;
    // Takes whole turns off the angle while it is still a long double. At t = 1e8 the field's x
    // phase is 1e7 radians, where neighbouring floats are a full radian apart, so reducing after a
    // cast to float would leave nothing useful.
    const auto reduced = [&](long double rate, double t) { return std::fmod(rate * t, twoPi); };
    // Neighbouring frames are paired on purpose: floats are two apart beyond 2^24 and eight apart
    // at 1e8, so a time squeezed through a float would give both frames of a pair the same picture
    // and miss the formulas by far more than 1e-5.
    for (const double t : {0.0, 600.0, 16777216.0, 16777217.0, 1.0e8, 1.0e8 + 1.0, 4.5e7, 4.5e7 + 0.45, 1.0e10}) {
        SCOPED_TRACE(t);
        for (const CameraReading& reading : cameraReadings) {
            // Comparing doubles for equality works here because both sides come from the same
            // literals.
            if (reading.t != t) continue;
            const CameraView view = orbitView(t);
            CameraBasis read{};
            buildCameraBasis(read, reading.roll, reading.pitch, reading.yaw);
            expectNear(view.basis.forward, read.forward, reading.tolerance);
            expectNear(view.basis.right, read.right, reading.tolerance);
            // The eye is forward scaled by the distance, so an error in the angles is scaled with
            // it: at time 600 the allowance is 0.001 + 2e-4 * 1.204, about 0.0012.
            expectNear(view.eye, read.forward * -reading.eyeDistance,
                       reading.eyeTolerance + reading.tolerance * reading.eyeDistance);
            // The length does not depend on the angles, so this checks the distance by itself and
            // to the tighter tolerance.
            const float distance =
                std::sqrt(view.eye.x * view.eye.x + view.eye.y * view.eye.y + view.eye.z * view.eye.z);
            EXPECT_NEAR(distance, reading.eyeDistance, reading.eyeTolerance);
        }
        // One slow sine drives pitch and yaw with opposite signs. The roll below uses its angle
        // directly instead of a sine, so it keeps turning, and taking off whole turns does not
        // change the basis.
        const long double slow = std::sin(reduced(0.01L, t));
        CameraBasis expected{};
        buildCameraBasis(expected, static_cast<float>(reduced(0.002L, t)), static_cast<float>(-0.6L * slow),
                         static_cast<float>(0.6L * slow + 0.4L * std::sin(reduced(0.015L, t))));
        const auto eyeDistance = static_cast<float>(1.7L + 0.5L * std::sin(reduced(0.06L, t)));
        const CameraView view = orbitView(t);
        expectNear(view.basis.forward, expected.forward, 1e-5f);
        expectNear(view.basis.right, expected.right, 1e-5f);
        expectNear(view.eye, expected.forward * -eyeDistance, 1e-5f);

        const FieldPhase phase = fieldPhase(t);
        // Phases are compared through their sines, since two phases that differ by whole turns
        // describe the same field.
        EXPECT_NEAR(std::sin(phase.x), static_cast<float>(std::sin(reduced(0.1L, t))), 1e-5f);
        EXPECT_NEAR(std::sin(phase.y), static_cast<float>(std::sin(reduced(0.23L, t))), 1e-5f);
    }
}

TEST(Camera, PrimaryRayIsUnitAndCentredOnForward) {
    const CameraView view = stillView();
    expectNear(primaryRay(view.basis, 0.0f, 0.0f), view.basis.forward, 1e-6f);
    // These offsets are the top left corner of a 4:3 view, far from the centre, where a ray that
    // had not been normalised would be clearly longer than 1.
    const Vec3 d = primaryRay(view.basis, -4.0f / 3.0f, 1.0f);
    EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-6f);
}

// A fixture field: outside up to distance `wall` along +z from the origin, inside beyond.
struct WallField {
    float wall;
    // Marches take the field by value, so the samples go through a pointer to a vector the test
    // owns. It must outlive the march, and it keeps the order in which points were tried.
    std::vector<float>* samples;
    bool operator()(Vec3 p) const {
        // Only z is recorded, which equals the distance along the ray because these rays start at
        // the origin and run along +z.
        samples->push_back(p.z);
        // The wall itself counts as inside, so a distance that is still outside is strictly less
        // than the wall.
        return p.z >= wall;
    }
};

using WallMarch = float (*)(Vec3, Vec3, WallField, float);

struct MarchCase {
    const char* march;
    WallMarch run;
    float wall;
    std::size_t samples;  // 0: not checked
    bool hit;
    int finer = 0;  // the smallest step halved this many times: as many more bisections
};

constexpr Vec3 alongZ{0.0f, 0.0f, 1.0f};
constexpr Vec3 origin{0.0f, 0.0f, 0.0f};

// Look-ahead bisection ends just before the wall and reaches walls up to 8.5; halving on
// hits ends within a step of the wall on either side and misses walls beyond 8.0. A finer
// smallest step pins the wall closer by as many halvings, and costs a miss nothing.
TEST(Marches, WallsAtDistance) {
    // Assigning to the pointer type picks the template instance. A function pointer carries no
    // default arguments, so these calls pass the smallest step, which the direct calls further
    // down leave out.
    const WallMarch bisection = marchRay<WallField>;
    const WallMarch halving = marchRayHalveOnHit<WallField>;
    // The counts add up from coarse samples and halvings. For a wall at 2.5 the look-ahead march
    // tries 0.8, 1.6, 2.4 and 3.2 and then bisects eleven times: 15. At 0.3 the first sample is
    // already inside: 1 + 11 = 12. Two or seven extra halvings make 17 and 19, while a miss at 9.0
    // stays at 11 because nothing was bracketed.
    const MarchCase cases[] = {
        {"bisection", bisection, 2.5f, 15, true},     {"bisection", bisection, 0.3f, 12, true},
        {"bisection", bisection, 8.4f, 0, true},      {"bisection", bisection, 8.5f, 0, true},
        {"bisection", bisection, 8.6f, 14, false},    {"bisection", bisection, 9.0f, 11, false},
        {"bisection", bisection, 2.5f, 17, true, 2},  {"bisection", bisection, 0.3f, 19, true, 7},
        {"bisection", bisection, 9.0f, 11, false, 3}, {"halving", halving, 2.5f, 0, true},
        {"halving", halving, 0.3f, 0, true},          {"halving", halving, 7.9f, 0, true},
        {"halving", halving, 8.0f, 0, true},          {"halving", halving, 8.1f, 11, false},
        {"halving", halving, 20.0f, 11, false},       {"halving", halving, 2.5f, 0, true, 2},
        {"halving", halving, 0.3f, 0, true, 7},       {"halving", halving, 20.0f, 11, false, 3},
    };
    for (const MarchCase& c : cases) {
        SCOPED_TRACE(std::string(c.march) + " " + std::to_string(c.wall) + " finer " + std::to_string(c.finer));
        // Scaling by a power of two is exact, so each finer level means exactly one more halving
        // and the expected last step shrinks by the same factor.
        const float smallest = std::ldexp(scene_detail::smallestStep, -c.finer);
        const float last = std::ldexp(lastStep, -c.finer);
        std::vector<float> samples;
        const float t = c.run(alongZ, origin, WallField{c.wall, &samples}, smallest);
        if (c.samples) {
            EXPECT_EQ(samples.size(), c.samples);
        }
        const bool halvesOnHit = c.run == halving;
        if (!c.hit) {
            EXPECT_EQ(t, missDistance);
        } else if (halvesOnHit) {
            // Its distances are sums that round: a few units in the last place past the step.
            EXPECT_NEAR(t, c.wall, last + 4.0f * (std::nextafter(c.wall, 100.0f) - c.wall));
        } else {
            // Bisection returns the outer end of its bracket, so the answer is in front of the
            // wall by at most the last step and never on it.
            EXPECT_LT(t, c.wall);
            EXPECT_GE(t, c.wall - last);
        }
        EXPECT_EQ(samples.front() == 0.0f, halvesOnHit) << "only the halving march tests the origin";
    }
}

TEST(MarchRay, SamplesBeforeTheFirstHitAreEvenlySpaced) {
    std::vector<float> samples;
    marchRay(alongZ, origin, WallField{2.5f, &samples});
    // The indexing below needs four samples, so a shorter list has to end the test here.
    ASSERT_GE(samples.size(), 4u);
    EXPECT_FLOAT_EQ(samples[0], 0.8f);
    EXPECT_FLOAT_EQ(samples[1], 1.6f);
    EXPECT_FLOAT_EQ(samples[2], 2.4f);
    EXPECT_FLOAT_EQ(samples[3], 3.2f);
}

TEST(MarchRay, EverySampleInsideGivesZero) {
    std::vector<float> samples;
    // With the field inside all along the ray, the near end of the bracket never moves from the
    // start, and the answer is exactly 0.
    EXPECT_EQ(marchRay(alongZ, origin, WallField{-1.0f, &samples}), 0.0f);
}

TEST(MarchRay, CountedFieldCountsElevenTestsOnAMiss) {
    // Looking away from the surface from far out: every sample is outside.
    int evaluations = 0;
    // The ray starts 30 units out and heads further away, so no sample is inside and the full run
    // of coarse steps is taken. The count is written through the pointer, since the march works on
    // its own copy of the field.
    const float t =
        marchRay(Vec3{0.0f, 0.0f, -1.0f}, Vec3{0.0f, 0.0f, -30.0f}, CountedField{fieldPhase(0.0f), &evaluations});
    EXPECT_EQ(t, missDistance);
    EXPECT_EQ(evaluations, 11);
}

TEST(MarchRay, AnimatedFieldCountsNothing) {
    // The counter is global and may hold a value from earlier work, so it is cleared before the
    // march.
    fieldEvalCount = 0;
    marchRay(Vec3{0.0f, 0.0f, -1.0f}, Vec3{0.0f, 0.0f, -30.0f}, AnimatedField{0.0f});
    EXPECT_EQ(fieldEvalCount, 0);
}

TEST(MarchRay, FindsTheRealSurfaceFromTheStillCamera) {
    const CameraView view = stillView();
    const float t = marchRay(view.basis.forward, view.eye, AnimatedField{0.0f});
    // On a miss the two points probed below would mean nothing, so the test stops here.
    ASSERT_LT(t, maxMarchDistance);
    EXPECT_FALSE(surfaceInside(view.eye + view.basis.forward * t, 0.0f));
    // One last step further on must be inside. Together with the line above, this pins the surface
    // between two points 0.00039 apart on the real field.
    EXPECT_TRUE(surfaceInside(view.eye + view.basis.forward * (t + lastStep), 0.0f));
}

TEST(MarchRayHalveOnHit, FromInsideGivesANegativeDistance) {
    std::vector<float> samples;
    // This march tests its starting point and backs off from a hit, so a start that is already
    // inside ends up behind the origin. The look-ahead march answers 0 for the same wall.
    EXPECT_LT(marchRayHalveOnHit(alongZ, origin, WallField{-1.0f, &samples}), 0.0f);
    EXPECT_LT(marchRayHalveOnHit(alongZ, origin, AnimatedField{0.0f}), 0.0f);
}

struct ShadeCase {
    const char* name;
    // March distances of a pixel and of its right and lower neighbours; missDistance marks a ray
    // that found nothing.
    float depth, right, lower;
    float gain;
    int shade;
};

TEST(DepthShade, FlatHalfAndFullEdges) {
    // Equal depths shade to 0 even when all three are misses. One missing neighbour gives 127 at a
    // gain of 50 and at 200, so its share is capped at half of 255, and two missing neighbours
    // reach the full 255.
    const ShadeCase cases[] = {
        {"flat", 2.0f, 2.0f, 2.0f, 50.0f, 0},
        {"all misses", missDistance, missDistance, missDistance, 25.0f, 0},
        {"right neighbour misses", 2.0f, missDistance, 2.0f, 50.0f, 127},
        {"lower neighbour misses", 2.0f, 2.0f, missDistance, 200.0f, 127},
        {"both miss", 2.0f, missDistance, missDistance, 25.0f, 255},
        {"steep slope", 1.0f, 1.5f, 0.5f, 50.0f, 245},
    };
    for (const ShadeCase& c : cases) EXPECT_EQ(depthShade(c.depth, c.right, c.lower, c.gain), c.shade) << c.name;
}

// ---- the picture ----------------------------------------------------------------------

TEST(PictureRays, TheDocumentedPicturesKeepTheirRaysExactly) {
    const CameraView view = stillView();
    // The step is 2 / height, for example 2 / 480 = 1 / 240, and the reference rows have no part
    // in it. The second row's pitch of 656 is wider than its visible 640, and the centre column
    // still follows the visible width.
    const struct {
        int pitch;
        PictureSize visible;
        int referenceRows;
        int centreColumn, centreRow;
        float step;
    } cases[] = {
        {640, {640, 480}, 480, 320, 240, 1.0f / 240.0f},  // surface_grid, surface_grid_gray
        {656, {640, 480}, 480, 320, 240, 1.0f / 240.0f},  // a surface_grid_mt context
        {160, {160, 120}, 120, 80, 60, 1.0f / 60.0f},     // surface_brute
        {320, {320, 240}, 480, 160, 120, 1.0f / 120.0f},  // a grid program, smaller than its own
        {64, {64, 48}, 120, 32, 24, 1.0f / 24.0f},        // surface_brute, smaller than its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.visible.width << "x" << c.visible.height);
        const PixelRays rays = pictureRays(view, c.pitch, c.visible, c.referenceRows);
        EXPECT_EQ(rays.width, c.pitch);
        EXPECT_EQ(rays.centreColumn, c.centreColumn);
        EXPECT_EQ(rays.centreRow, c.centreRow);
        EXPECT_EQ(rays.pixelStep, c.step) << "bit for bit, so the documented frames do not change";
        EXPECT_EQ(rays.smallestStep, scene_detail::smallestStep) << "the documented march, bit for bit";
        EXPECT_EQ(rays.view.eye.z, view.eye.z);
    }
}

TEST(PictureRays, EverySizeSpansTheSameHeightOfView) {
    const CameraView view = stillView();
    for (PictureSize size : {PictureSize{640, 480}, PictureSize{1280, 720}, PictureSize{1920, 1080},
                             PictureSize{3840, 2160}, PictureSize{64, 48}}) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        const PixelRays rays = pictureRays(view, size.width, size, 480);
        // Row r lies at (centreRow - r) * pixelStep. For 1080 rows that is 540 / 540 = 1 at row 0
        // and -540 / 540 = -1 one row past the last.
        EXPECT_NEAR(static_cast<float>(rays.centreRow) * rays.pixelStep, 1.0f, 1e-6f) << "the top row";
        EXPECT_NEAR(static_cast<float>(rays.centreRow - size.height) * rays.pixelStep, -1.0f, 1e-6f)
            << "just below the bottom row";
        EXPECT_NEAR(static_cast<float>(rays.centreColumn) * rays.pixelStep,
                    static_cast<float>(size.width) / static_cast<float>(size.height), 1e-6f)
            << "as wide as the picture's aspect";
    }
}

TEST(PictureRays, TwiceTheSizeHasTheRaysOfTheSmallerOnItsEvenPixels) {
    const CameraView view = stillView();
    for (PictureSize small : {PictureSize{640, 480}, PictureSize{160, 120}, PictureSize{1920, 1080}}) {
        SCOPED_TRACE(::testing::Message() << small.width << "x" << small.height);
        const PictureSize large{2 * small.width, 2 * small.height};
        const PixelRays a = pictureRays(view, small.width, small, 480);
        const PixelRays b = pictureRays(view, large.width, large, 480);
        for (int r = 0; r < small.height; r += 7)
            for (int c = 0; c < small.width; c += 5) {
                // Doubling the size doubles the offset and halves the step, both exact in float,
                // so the products match bit for bit. Column 5 of 640 gives -315 / 240 and column
                // 10 of 1280 gives -630 / 480, both -1.3125.
                const float ua = static_cast<float>(c - a.centreColumn) * a.pixelStep;
                const float va = static_cast<float>(a.centreRow - r) * a.pixelStep;
                const float ub = static_cast<float>(2 * c - b.centreColumn) * b.pixelStep;
                const float vb = static_cast<float>(b.centreRow - 2 * r) * b.pixelStep;
                ASSERT_EQ(ua, ub) << r << "," << c;
                ASSERT_EQ(va, vb) << r << "," << c;
            }
    }
}

TEST(PictureSize, TheLimitsAreCheckedOnBothSidesAndTheArea) {
    // Each refused row probes one limit. 644 and 484 are not multiples of 8; 56 and 40 are, but
    // lie below the smallest sides of 64 and 48; 8200 is over the longest side. 8192 by 4104 has
    // two acceptable sides, and its area exceeds that of 8192 by 4096, which is allowed.
    const struct {
        PictureSize size;
        bool supported;
    } cases[] = {
        {{640, 480}, true},     {{160, 120}, true},     {{1920, 1080}, true},   {{3840, 2160}, true},
        {{64, 48}, true},       {{7680, 4320}, true},   {{8192, 4096}, true},   {{56, 48}, false},
        {{64, 40}, false},      {{7, 5}, false},        {{644, 480}, false},    {{640, 484}, false},
        {{8200, 48}, false},    {{64, 8200}, false},    {{8192, 4104}, false},  {{100000, 100000}, false},
        {{0, 0}, false},        {{-640, 480}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pictureSizeSupported(c.size), c.supported) << c.size.width << "x" << c.size.height;
}

TEST(PitchScaledGain, IsTheGainAtItsOwnRowsAndGrowsWithThem) {
    for (float gain : {25.0f, 50.0f, 100.0f, 200.0f}) {
        EXPECT_EQ(pitchScaledGain(gain, 480, 480), gain);
        EXPECT_EQ(pitchScaledGain(gain, 120, 120), gain);
        // Twice the rows put neighbouring pixels half as far apart, which halves their depth
        // difference on a smooth slope, so the gain doubles to keep the shade. 1080 rows against
        // 480 give 2.25.
        EXPECT_EQ(pitchScaledGain(gain, 480, 960), 2.0f * gain);
        EXPECT_FLOAT_EQ(pitchScaledGain(gain, 480, 1080), 2.25f * gain);
    }
}

TEST(PitchScaledSmallestStep, IsTheDocumentedStepUpToItsOwnRowsAndShrinksAsTheGainGrows) {
    using scene_detail::smallestStep;
    // Below the reference rows the step stays as it is instead of growing. Above them it shrinks
    // with the ratio: 7680 / 480 = 16 gives a sixteenth.
    const struct {
        int referenceRows, rows;
        float step;
    } cases[] = {
        {480, 480, smallestStep},        {120, 120, smallestStep},        {480, 240, smallestStep},
        {480, 48, smallestStep},         {120, 48, smallestStep},         {480, 960, smallestStep / 2.0f},
        {480, 1920, smallestStep / 4.0f}, {120, 480, smallestStep / 4.0f}, {480, 7680, smallestStep / 16.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pitchScaledSmallestStep(c.referenceRows, c.rows), c.step) << c.referenceRows << " to " << c.rows;
    // Sweeps the heights in steps of 8 for both reference heights. The hardest demands come from
    // 120 reference rows: at 7680 rows the gain is 64 times as large, so the step may be at most a
    // 64th.
    for (int referenceRows : {120, 480})
        for (int rows = 48; rows <= largestPictureSide; rows += 8) {
            const float step = pitchScaledSmallestStep(referenceRows, rows);
            // The gain grows as rows / referenceRows: the product is the documented one, or less.
            ASSERT_LE(step * pitchScaledGain(1.0f, referenceRows, rows), smallestStep * 1.000001f) << rows;
            ASSERT_GE(step, scene_detail::finestSmallestStep) << rows;
        }
}

// A march's depth against the same march carried on to the finest step, in the shades of
// step 1's gain at each size, over the same 64x48 places of the view: the error may not grow
// with the size. It lies within the last step at the documented size, where the marches
// reach most of it, so a march that kept its precision at twice the rows would give twice
// the error there.
TEST(PitchScaledSmallestStep, TheShadeErrorOfADepthDoesNotGrowWithTheSize) {
    const CameraView view = orbitView(600.0);
    const FieldPhase phase = fieldPhase(600.0);
    // The yardstick for all sizes: a depth error of one full documented step, multiplied by the
    // gain of 200 that applies at 480 rows.
    const float documented = pitchScaledGain(200.0f, 480, 480) * scene_detail::smallestStep;
    for (MarchKind kind : {MarchKind::lookAhead, MarchKind::halveOnHit})
        for (MarchPath path : {MarchPath::scalar, MarchPath::vector})
            for (PictureSize size : {PictureSize{320, 240}, PictureSize{640, 480}, PictureSize{1280, 960},
                                     PictureSize{1920, 1080}, PictureSize{2560, 1920}, PictureSize{3840, 2160},
                                     PictureSize{7680, 4320}}) {
                const char* name = kind == MarchKind::lookAhead ? "look-ahead" : "halve on hit";
                const char* pathName = path == MarchPath::scalar ? "scalar" : "vector";
                SCOPED_TRACE(::testing::Message() << name << ", " << pathName << ", " << size.width << "x"
                                                  << size.height);
                const PixelRays rays = pictureRays(view, size.width, size, 480);
                std::vector<std::int32_t> columns;
                // Sixty-four evenly spread columns, 5 apart at a width of 320 and 120 apart at
                // 7680, so each size samples the same places of the view.
                for (int c = 0; c < 64; ++c) columns.push_back(c * size.width / 64);
                // Sized by the whole width because a result is stored at its picture column, not
                // at its position in the list of columns.
                std::vector<float> depth(size.width, -1.0f), exact(size.width, -1.0f);
                const float gain = pitchScaledGain(200.0f, 480, size.height);
                float worst = 0.0f;
                int hits = 0, tests = 0, finestTests = 0;
                for (int r = 0; r < 48; ++r) {
                    // Row r * height / 48 as the one row of a picture whose centre lies that much higher.
                    PixelRays row = rays;
                    // At 480 rows and r = 12 the centre moves from 240 to 120, and row 0 then
                    // looks at 120 / 240 = 0.5, just where row 120 looked before.
                    row.centreRow -= r * size.height / 48;
                    PixelRays finest = row;
                    finest.smallestStep = scene_detail::finestSmallestStep;
                    tests += marchPixels(row, kind, path, phase, columns.data(), 64, depth.data());
                    finestTests += marchPixels(finest, kind, path, phase, columns.data(), 64, exact.data());
                    for (std::int32_t c : columns) {
                        // A finer step may move a hit slightly but must not turn it into a miss or
                        // the other way round, or the depths could not be compared.
                        ASSERT_EQ(depth[c] == missDistance, exact[c] == missDistance) << "row " << r << " column " << c;
                        if (depth[c] == missDistance) continue;
                        ++hits;
                        worst = std::max(worst, std::abs(exact[c] - depth[c]) * gain);
                    }
                }
                // Printed for passing runs too, so the margin that is left can be read for each
                // march, path and size.
                std::printf("%s, %s, %dx%d: largest depth error times the gain %.4f, the documented step's %.4f\n",
                            name, pathName, size.width, size.height, worst, documented);
                // A quarter of the 3072 rays, 768, must be exceeded; with hardly any hits the
                // largest error would say little.
                EXPECT_GT(hits, 64 * 48 / 4) << "the view holds the surface";
                EXPECT_LE(worst, documented);
                // Guards the comparison: if both marches used the same step, the error would be
                // zero and the bound would hold for no reason.
                EXPECT_GT(finestTests, tests) << "the finest march goes on where this one stops";
                if (size.height == 480) {
                    EXPECT_GT(worst, 0.5f * documented) << "the bound is near: twice the error would break it";
                }
            }
}

}  // namespace
