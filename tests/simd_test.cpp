// The vector fast path against the scalar reference, on every instruction set the machine
// offers: the same pictures and the same statistics, up to rays that graze the surface.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "catalogue.h"
#include "grid_frame.h"
#include "highway_sine.h"
#include "on_target.h"
#include "pixel_march.h"

namespace {

// ---- the field test -------------------------------------------------------------------

using FieldTest = OnTarget;

// One array for each coordinate, because surfaceInsideMany takes three separate pointers. The
// arrays keep equal lengths, and index k in all three is one point.
struct Points {
    std::vector<float> x, y, z;
};

// Uniform in the cube the rays cross, where inside and outside are both common.
Points randomPoints(int count, unsigned seed) {
    // A fixed seed repeats the same points on each run of a build, so a point reported by its
    // index can be looked at again.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    Points p;
    for (int k = 0; k < count; ++k) {
        p.x.push_back(coordinate(random));
        p.y.push_back(coordinate(random));
        p.z.push_back(coordinate(random));
    }
    return p;
}

// Runs one set of points through both paths and counts the agreements instead of asking for
// equality, since rounding may put a point that lies almost on the surface on either side.
TEST_P(FieldTest, AgreesWithTheScalarTestAtEarlyAndLateTimes) {
    // The count is odd, so full vectors always leave a tail: with 8 lanes, 25000 vectors and 3
    // points over.
    constexpr int count = 200003;  // not a multiple of any vector width
    const Points p = randomPoints(count, 7);
    // 1e6: sine arguments far beyond the vector sine's range unless the phase is reduced.
    for (float time : {0.0f, 600.0f, 5000.0f, 1.0e6f}) {
        SCOPED_TRACE(time);
        // The fill 9 is neither answer, so an entry left unwritten stays visible. The vector
        // output has one entry more than there are points, as a guard behind the end.
        std::vector<std::uint8_t> scalar(count, 9), vector(count + 1, 9);
        surfaceInsideMany(p.x.data(), p.y.data(), p.z.data(), count, fieldPhase(time), MarchPath::scalar,
                          scalar.data());
        surfaceInsideMany(p.x.data(), p.y.data(), p.z.data(), count, fieldPhase(time), MarchPath::vector,
                          vector.data());
        int same = 0, insides = 0;
        for (int k = 0; k < count; ++k) {
            // An inside answer must be exactly 1, because the answers are summed and compared as
            // bytes. This catches a lane mask stored as 255 as well as an entry still at 9.
            ASSERT_LE(vector[k], 1) << k;
            same += vector[k] == scalar[k];
            insides += scalar[k];
        }
        EXPECT_EQ(vector[count], 9) << "nothing written past the end";
        // Two paths that call everything outside would agree perfectly. The insides must therefore
        // lie between 20000 and 180002 of the 200003 points for the agreement to mean anything.
        EXPECT_GT(insides, count / 10);
        EXPECT_LT(insides, count * 9 / 10);
        // The integer division gives 200003 / 100000 = 2, so at most two points may fall on
        // different sides at each time.
        EXPECT_GE(same, count - count / 100000) << count - same << " of " << count << " differ";
    }
}

// Compares a list of points with the same points given one at a time. A point's answer must not
// depend on its lane, on its neighbours or on whether it falls in a partly filled last vector.
TEST_P(FieldTest, ShortListsAndTheirTailsMatchOneByOne) {
    const Points p = randomPoints(40, 11);
    // The counts cover the empty list, lists shorter than eight, exact multiples of eight and one
    // more than a multiple: 17 is two groups of eight and a tail of one.
    for (int count : {0, 1, 3, 7, 8, 9, 16, 17, 40}) {
        SCOPED_TRACE(count);
        // 41 entries keep whole[count] a valid guard even for all 40 points. For a count of 0 the
        // guard is whole[0], so an empty list must write nothing.
        std::vector<std::uint8_t> whole(41, 9);
        surfaceInsideMany(p.x.data(), p.y.data(), p.z.data(), count, fieldPhase(0.0f), MarchPath::vector, whole.data());
        for (int k = 0; k < count; ++k) {
            std::uint8_t single = 9;
            surfaceInsideMany(&p.x[k], &p.y[k], &p.z[k], 1, fieldPhase(0.0f), MarchPath::vector, &single);
            EXPECT_EQ(whole[k], single) << k;
        }
        EXPECT_EQ(whole[count], 9);
    }
}

TEST_P(FieldTest, PointsBeyondNumbersFallWhereTheScalarTestPutsThem) {
    // The vector test compares squares where the scalar one takes a square root: infinities
    // and NaNs must still land on the same side (a NaN anywhere is outside).
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, y, z;
    };
    // The first rows put a NaN or an infinity in one coordinate at a time, with both signs where z
    // is infinite. The last two points strain the squares: 1e-20 squared is 1e-40, below the
    // smallest normal float, and 3e18 squared is 9e36, still under the float maximum of about
    // 3.4e38.
    const Case cases[] = {
        {nan, 0.5f, 0.5f}, {0.5f, nan, 0.5f}, {0.5f, 0.5f, nan}, {inf, 0.5f, 0.5f},  {0.5f, -inf, 0.5f},
        {0.3f, 0.4f, inf}, {0.3f, -0.4f, inf}, {0.0f, 0.0f, inf}, {0.3f, 0.4f, -inf}, {-0.3f, 0.4f, -inf},
        {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -0.01f}, {1e-20f, 1e-20f, 1e-20f}, {3e18f, 0.0f, 0.0f},
    };
    for (float time : {0.0f, 600.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << time << ": " << c.x << ", " << c.y << ", " << c.z);
            std::uint8_t scalar = 9, vector = 9;
            // With a count of 1, the addresses of the three members serve as arrays of one element
            // each.
            surfaceInsideMany(&c.x, &c.y, &c.z, 1, fieldPhase(time), MarchPath::scalar, &scalar);
            surfaceInsideMany(&c.x, &c.y, &c.z, 1, fieldPhase(time), MarchPath::vector, &vector);
            EXPECT_EQ(vector, scalar);
        }
    }
}

ON_EVERY_TARGET(FieldTest);

// ---- the vector sine -------------------------------------------------------------------

using Sine = OnTarget;

// Largest |sine(x) - sin(x)| over the points, with sin in double precision.
double maxError(const std::vector<float>& x, const std::vector<float>& sine) {
    // Starts from zero, so an empty list has no error. There must be at least as many sines as
    // points, since x alone sets the length of the loop.
    double worst = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k)
        worst = std::max(worst, std::abs(static_cast<double>(sine[k]) - std::sin(static_cast<double>(x[k]))));
    return worst;
}

// The largest errors of the two sines over the same points and against the same reference, so that
// they can be compared directly.
struct SineErrors {
    double vector, highway;
};

SineErrors sineErrors(const std::vector<float>& x) {
    // The extra last entry is a guard filled with 9, a value no sine can take.
    std::vector<float> vector(x.size() + 1, 9.0f), highway(x.size());
    vectorSineMany(x.data(), static_cast<int>(x.size()), vector.data());
    highwaySineMany(x.data(), static_cast<int>(x.size()), highway.data());
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so do
    // not compile in a function that returns one. The guard is popped afterwards, leaving one sine
    // for each point.
    EXPECT_EQ(vector.back(), 9.0f) << "nothing written past the end";
    vector.pop_back();
    return {maxError(x, vector), maxError(x, highway)};
}

TEST_P(Sine, IsNoWorseThanHighwaysSinOverTheRange) {
    // Evenly over the range, and densely about the crests, where both are least accurate.
    std::vector<float> x;
    // A power of two keeps the spacing exact: k stays below 2^24, so the float conversion loses
    // nothing, and dividing by 2^21 does not round. k = 0 gives the lower end, k = 2^20 gives zero
    // and k = 2^21 the upper end.
    constexpr int even = 1 << 21;
    for (int k = 0; k <= even; ++k) x.push_back(vectorSineRange * (2.0f * static_cast<float>(k) / even - 1.0f));
    const double pi = 3.14159265358979323846;
    // The crests run from -19.5 pi to 19.5 pi, about 61.26 either way. Each gets 4001 points
    // within 0.02 of it, formed in double precision and rounded to float once at the end.
    for (int crest = -20; crest <= 19; ++crest)
        for (int k = -2000; k <= 2000; ++k) x.push_back(static_cast<float>((crest + 0.5) * pi + k * 1e-5));
    const SineErrors e = sineErrors(x);
    std::printf("sine on %s: max error %.4g, Highway's Sin %.4g\n", vectorTargetName(), e.vector, e.highway);
    // The comparison alone would let both sines be poor together, so the next check also sets an
    // absolute limit on the vector sine.
    EXPECT_LE(e.vector, e.highway);
    EXPECT_LT(e.vector, 1.5e-7);
}

TEST_P(Sine, HoldsAtTheEndsOfTheRange) {
    // The last few thousand floats inside each end, where the reduction takes its largest multiple of pi.
    std::vector<float> x;
    // Starts on the end itself and moves one representable float towards zero at a time, adding
    // each value with both signs: 8000 points in all.
    float inner = vectorSineRange;
    for (int k = 0; k < 4000; ++k) {
        x.push_back(inner);
        x.push_back(-inner);
        inner = std::nextafter(inner, 0.0f);
    }
    const SineErrors e = sineErrors(x);
    // Just the vector sine is held to a limit here. Highway's error is worked out too, but serves
    // only to put a failure in proportion.
    EXPECT_LT(e.vector, 1.5e-7) << "Highway's Sin there: " << e.highway;
    // Zero, the smallest numbers and exact multiples of the sine's own symmetry.
    const std::vector<float> small = {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), 1e-30f, -1e-20f, 1e-4f};
    std::vector<float> sine(small.size());
    vectorSineMany(small.data(), static_cast<int>(small.size()), sine.data());
    // For numbers this small the sine is the argument itself to within the tolerance. At 1e-4, the
    // largest of them, x - sin(x) is about x^3 / 6, or 1.7e-13.
    for (std::size_t k = 0; k < small.size(); ++k) EXPECT_NEAR(sine[k], small[k], 1e-12) << small[k];
}

ON_EVERY_TARGET(Sine);

// The sine's range holds every argument the marches form: the two sines' arguments over the
// samples of the programs' rays, through the scalar marches, at the cameras' farthest eyes.
TEST(SineRange, HoldsEveryArgumentOfTheMarches) {
    struct Case {
        const char* name;
        // The view sets where the rays start and point, while time sets the field's phase. They
        // are separate so that a far eye can be paired with any phase.
        CameraView view;
        float time;
        int width, height, centreColumn, centreRow;
        float pixelStep;
        bool halveOnHit;
    };
    // orbitView's eye is farthest where sin(0.06 t) = 1; its phase terms are largest late.
    const float farEye = 3.14159265f / 2.0f / 0.06f;
    // sin(0.06 t) first reaches 1 at t = 26.18. The second case adds 20 pi / 0.06, ten whole
    // periods, which brings the eye back to its farthest place, and gives the field the unrelated
    // late time 5.0e4.
    const Case cases[] = {
        {"surface_grid, far eye", orbitView(farEye), farEye, 640, 480, 320, 240, 1.0f / 240.0f, false},
        {"surface_grid, far eye later", orbitView(farEye + 20.0f * 3.14159265f / 0.06f), 5.0e4f, 640, 480, 320, 240,
         1.0f / 240.0f, false},
        {"surface_brute", stillView(), 61.0f, 160, 120, 80, 60, 1.0f / 60.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FieldPhase phase = fieldPhase(c.time);
        float widest = 0.0f;
        // Stands between the march and the field. It forms both sine arguments and records the
        // widest, then returns the real answer, so that the march steps and stops just as it does
        // without the recording. The second argument depends on the first sine, so that sine has
        // to be evaluated here too.
        const auto field = [&](Vec3 p) {
            const float first = phase.x + 5.0f * p.y;
            const float x = p.x + 0.15f * std::sin(first);
            const float second = phase.y + 4.4f * x;
            widest = std::max({widest, std::abs(first), std::abs(second)});
            return surfaceInside(p, phase);
        };
        // Every fourth row and column is enough to span the picture: 160 by 120 rays for the
        // 640x480 views.
        for (int r = 0; r < c.height; r += 4)
            for (int col = 0; col < c.width; col += 4) {
                const float u = static_cast<float>(col - c.centreColumn) * c.pixelStep;
                // Rows count downwards and v upwards, hence the reversed difference. In the
                // 640x480 cases row 0 gives v = 240 / 240 = 1, while column 0 gives u = -320 /
                // 240, about -1.33.
                const float v = static_cast<float>(c.centreRow - r) * c.pixelStep;
                const Vec3 dir = primaryRay(c.view.basis, u, v);
                if (c.halveOnHit)
                    marchRayHalveOnHit(dir, c.view.eye, field);
                else
                    marchRay(dir, c.view.eye, field);
            }
        std::printf("%s: widest sine argument %.2f\n", c.name, widest);
        EXPECT_LE(widest, vectorSineRange);
        // Guards against a test that passes because its rays hardly moved: the widest argument
        // must pass a quarter of the range.
        EXPECT_GT(widest, vectorSineRange / 4) << "the rays reach far out";
    }
}

// ---- the shading ----------------------------------------------------------------------

using Shading = OnTarget;

// Here the two paths must give equal integers, with no allowance for differing points as in the
// field test.
TEST_P(Shading, EveryShadeIsTheScalarOneBitForBit) {
    // Depths as the marches leave them (on the surface, missed, a block's fill), neighbours
    // close and far, and what no march returns but a buffer may hold.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> near(0.5f, 8.5f), tiny(-1e-3f, 1e-3f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float special[] = {missDistance, 0.0f, -0.0f, 8.5f, -1.0f, 1e30f, inf, -inf, nan};
    std::vector<float> depth, right, lower;
    for (int k = 0; k < 100000; ++k) {
        const float d = near(random);
        depth.push_back(d);
        // Most neighbours lie within a few thousandths: the shades there cross every
        // rounding boundary of 0..255.
        right.push_back(k % 5 == 0 ? near(random) : d + tiny(random));
        lower.push_back(k % 7 == 0 ? missDistance : d + tiny(random));
    }
    // Every ordered triple of the nine special values, 9 * 9 * 9 = 729 of them, so that each
    // special value meets each other one in each of the three places.
    for (float a : special)
        for (float b : special)
            for (float c : special) {
                depth.push_back(a);
                right.push_back(b);
                lower.push_back(c);
            }
    // 100000 random triples and 729 special ones make 100729, which leaves one over after 12591
    // groups of eight. Changing either number may lose the tail that the next line insists on.
    const int count = static_cast<int>(depth.size());
    ASSERT_NE(count % 8, 0) << "a tail shorter than a vector";
    for (float gain : {25.0f, 50.0f, 100.0f, 200.0f, 75.0f, 1.5f}) {
        SCOPED_TRACE(gain);
        std::vector<std::int32_t> shade(count + 1, -7);
        depthShadeMany(depth.data(), right.data(), lower.data(), count, gain, shade.data());
        int distinct = 0;
        std::vector<bool> seen(256);
        for (int k = 0; k < count; ++k) {
            // ASSERT stops at the first difference, which would otherwise be repeated for up to a
            // hundred thousand entries. The message gives the three depths that reproduce it.
            ASSERT_EQ(shade[k], depthShade(depth[k], right[k], lower[k], gain))
                << k << ": " << depth[k] << ", " << right[k] << ", " << lower[k];
            // The mask keeps the index within the 256 entries of seen, whatever the shade holds.
            if (!seen[shade[k] & 0xFF]) ++distinct;
            seen[shade[k] & 0xFF] = true;
        }
        EXPECT_EQ(shade[count], -7) << "nothing written past the end";
        // The gain of 1.5 is left out of the spread check: its shades have to match the scalar
        // ones but need not be many.
        if (gain >= 25.0f) {
            EXPECT_GT(distinct, 100) << "the inputs reach many shades";
        }
    }
}

ON_EVERY_TARGET(Shading);

// ---- the time phase -------------------------------------------------------------------

TEST(FieldPhase, IsTheTimeTermReducedInDoublePrecision) {
    // The reference is formed in long double from the start. At time 1e6 the first term is 100000,
    // which is 15915 whole turns and a remainder of about 3.1058.
    const long double twoPi = 6.283185307179586476925L;
    for (float time : {0.0f, 1.0f, 600.0f, 1.0e6f, 3.0e7f}) {
        SCOPED_TRACE(time);
        const FieldPhase phase = fieldPhase(time);
        // A float product 0.1f * time is already off by more than 1e-3 at 1e6.
        EXPECT_NEAR(phase.x, std::fmod(0.1L * time, twoPi), 1e-6);
        // A phase below two pi is stored as a float, and floats between 4 and 8 lie about 4.8e-7
        // apart, so 1e-6 leaves room for that rounding and little more.
        EXPECT_NEAR(phase.y, std::fmod(0.23L * time, twoPi), 1e-6);
    }
}

// ---- the marches ----------------------------------------------------------------------

using Marches = OnTarget;

// surface_grid's rays at frame 600 over the whole 640x480 picture.
PixelRays gridRays() { return PixelRays{orbitView(600.0f), 640, 320, 240, 1.0f / 240.0f}; }

// The rays the marches are held to: surface_grid's own, and 80 rows about the middle of a
// 3840x2160 picture of the same view (as many rays), marched to its finer smallest step.
struct RaySet {
    const char* name;
    PixelRays rays;
};
PixelRays largeRays() {
    PixelRays rays = pictureRays(orbitView(600.0f), 3840, PictureSize{3840, 2160}, gridReferenceRows);
    rays.centreRow -= 1040;
    return rays;
}
const RaySet raySets[] = {{"640x480", gridRays()}, {"3840x2160, rows 1040 to 1119", largeRays()}};
constexpr int raySetPixels = 640 * 480;
static_assert(raySetPixels == 3840 * 80);

// The last step of a look-ahead march to `smallest`: the result lies before the crossing by less.
constexpr float lastStepOf(float smallest) {
    float step = scene_detail::firstStep;
    while (step > smallest) step *= scene_detail::stepFactor;
    return step;
}

// A sample that grazes the surface, within the vector sine's error of it, may fall on the
// other side and move the depth by about the step it was taken at. A graze is about as likely
// at a step as the sine's error is a share of that step, so a march carried to a finer last
// step grazes more often, at its new, smaller steps: the share of depths off by more than the
// documented march's last step stays as it was, while more are off by more than their own.
// The paths' depths are held to the documented last step on all but one ray in 10^4, to
// their own on all but one in 10^3, and their shades, what the picture shows, to 99.9 % at
// every size.
constexpr float documentedLastStep = lastStepOf(scene_detail::smallestStep);
static_assert(documentedLastStep == 0.8f / 2048.0f);

struct DepthAgreement {
    float lastStep;  // of the marches at the size rendered
    long bothHit = 0, close = 0, closeToLastStep = 0;
    void add(float scalar, float vector) {
        ++bothHit;
        close += std::abs(scalar - vector) <= documentedLastStep;
        closeToLastStep += std::abs(scalar - vector) <= lastStep;
    }
    void check(const std::string& name) const {
        EXPECT_GE(close, bothHit - bothHit / 10000) << name << ": depths";
        EXPECT_GE(closeToLastStep, bothHit - bothHit / 1000) << name << ": depths to the last step";
    }
};

struct MarchKindCase {
    const char* name;
    MarchKind kind;
};
// The march tests below go through both kinds, with the name put in the trace so that a failure
// tells which one it was.
constexpr MarchKindCase marchKinds[] = {{"look-ahead", MarchKind::lookAhead}, {"halve on hit", MarchKind::halveOnHit}};

TEST_P(Marches, EveryRayCostsWhatItCostsAlone) {
    // A batch must count the field tests of its rays and none of its idle lanes.
    std::vector<std::int32_t> pixels;
    for (int i = 0; i < raySetPixels; i += 997) pixels.push_back(i);
    const int count = static_cast<int>(pixels.size());
    for (const RaySet& set : raySets)
    for (const MarchKindCase& k : marchKinds) {
        SCOPED_TRACE(::testing::Message() << set.name << ", " << k.name);
        const PixelRays& rays = set.rays;
        std::vector<float> batch(raySetPixels, -1.0f), alone(raySetPixels, -1.0f);
        const int batchTests = marchPixels(rays, k.kind, MarchPath::vector, fieldPhase(600.0f), pixels.data(), count,
                                           batch.data());
        int aloneTests = 0;
        for (std::int32_t i : pixels)
            aloneTests += marchPixels(rays, k.kind, MarchPath::vector, fieldPhase(600.0f), &i, 1, alone.data());
        EXPECT_EQ(batchTests, aloneTests);
        EXPECT_EQ(batch, alone) << "a ray's result does not depend on its neighbours";
        EXPECT_GE(batchTests, 11 * count);
    }
}

TEST_P(Marches, AgreeWithTheScalarMarchRayByRay) {
    constexpr int n = raySetPixels;
    for (const RaySet& set : raySets)
    for (const MarchKindCase& k : marchKinds) {
        SCOPED_TRACE(::testing::Message() << set.name << ", " << k.name);
        const PixelRays& rays = set.rays;
        std::vector<float> scalar(n), vector(n);
        const int scalarTests = marchPixels(rays, k.kind, MarchPath::scalar, fieldPhase(600.0f), nullptr, n, scalar.data());
        const int vectorTests = marchPixels(rays, k.kind, MarchPath::vector, fieldPhase(600.0f), nullptr, n, vector.data());
        int hits = 0, sameSide = 0;
        DepthAgreement depths{lastStepOf(rays.smallestStep)};
        for (int i = 0; i < n; ++i) {
            const bool s = scalar[i] != missDistance, v = vector[i] != missDistance;
            hits += s;
            sameSide += s == v;
            if (s && v) depths.add(scalar[i], vector[i]);
        }
        EXPECT_GT(hits, n / 10) << "the view holds the surface";
        EXPECT_GE(sameSide, n - n / 10000);
        depths.check(set.name);
        EXPECT_NEAR(vectorTests, scalarTests, scalarTests / 10000);
    }
}

TEST_P(Marches, ARayCountsTheScalarMarchsTestsWhereverBothEndAlike) {
    // One ray at a time, so that a batch's idle lanes and the padding of its last vectors
    // are all there is besides it; the rays hit near and far, and miss.
    for (const RaySet& set : raySets)
    for (const MarchKindCase& k : marchKinds) {
        SCOPED_TRACE(::testing::Message() << set.name << ", " << k.name);
        const PixelRays& rays = set.rays;
        std::vector<float> scalar(raySetPixels), vector(raySetPixels);
        int rayCount = 0, alike = 0, hits = 0;
        for (std::int32_t i = 0; i < raySetPixels; i += 101) {
            const int scalarTests = marchPixels(rays, k.kind, MarchPath::scalar, fieldPhase(600.0f), &i, 1, scalar.data());
            const int vectorTests = marchPixels(rays, k.kind, MarchPath::vector, fieldPhase(600.0f), &i, 1, vector.data());
            ++rayCount;
            if (scalar[i] != vector[i]) continue;
            ++alike;
            hits += scalar[i] != missDistance;
            EXPECT_EQ(vectorTests, scalarTests) << "pixel " << i;
        }
        EXPECT_GE(alike, rayCount - rayCount / 100);
        EXPECT_GT(hits, rayCount / 10);
        EXPECT_LT(hits, alike - rayCount / 10) << "some rays miss";
    }
}

TEST_P(Marches, OnlyTheListedPixelsAreWritten) {
    const PixelRays rays = gridRays();
    std::vector<float> depth(640 * 480, -1.0f);
    // A pixel in the top row, the centre pixel 153920 and the last pixel 307199, so that writes
    // beyond either side of a listed pixel would show up.
    const std::int32_t pixels[] = {5, 640 * 240 + 320, 640 * 480 - 1};
    marchPixels(rays, MarchKind::lookAhead, MarchPath::vector, fieldPhase(600.0f), pixels, 3, depth.data());
    int written = 0;
    for (float d : depth) written += d != -1.0f;
    EXPECT_EQ(written, 3);
    EXPECT_LT(depth[640 * 240 + 320], maxMarchDistance) << "the centre ray hits";
}

ON_EVERY_TARGET(Marches);

// ---- whole programs -------------------------------------------------------------------

// What one frame of a program gives on each path, summed over a run of frames. The grid
// programs' frames are shown with the overlay, which marks the marched pixels.
struct Agreement {
    DepthAgreement depths;
    long rays = 0, sameSide = 0;
    long pixels = 0, sameShade = 0;
    // Indexed by path, then by the step itself. Nine entries make step 8 a valid index, and check
    // reads entries 1, 2, 4 and 8.
    long levelRays[2][9] = {};
    long fieldTests[2] = {};

    // depth: the depth of each pixel; marched: null when every pixel is a ray.
    void addRays(const float* scalarDepth, const float* vectorDepth, const std::uint32_t* scalarMarched,
                 const std::uint32_t* vectorMarched, int n) {
        for (int i = 0; i < n; ++i) {
            if (scalarMarched && (scalarMarched[i] == 0 || vectorMarched[i] == 0)) continue;
            const bool s = scalarDepth[i] != missDistance, v = vectorDepth[i] != missDistance;
            ++rays;
            sameSide += s == v;
            if (s && v) depths.add(scalarDepth[i], vectorDepth[i]);
        }
    }
    template <class Shade>
    void addShades(const Shade* scalar, const Shade* vector, int width, int height, int pitch) {
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                ++pixels;
                sameShade += scalar[r * pitch + c] == vector[r * pitch + c];
            }
    }
    void addCounts(int path, const FrameCounts& counts) {
        for (int k = 0; k < 9; ++k) levelRays[path][k] += counts.levelRays[k];
        fieldTests[path] += counts.fieldEvaluations;
    }

    // levels: the program counts its levels (all but surface_brute, which has none).
    void check(const std::string& program, bool levels) const {
        const std::string name = program + " on " + vectorTargetName();
        std::printf("%s: %ld rays, %.5f%% on the same side, %.5f%% of common hits within the documented last "
                    "step, %.5f%% within their own, %.4f%% identical shades\n",
                    name.c_str(), rays, 100.0 * sameSide / rays, 100.0 * depths.close / depths.bothHit,
                    100.0 * depths.closeToLastStep / depths.bothHit, 100.0 * sameShade / pixels);
        EXPECT_GT(depths.bothHit, rays / 10) << name;
        EXPECT_GE(sameSide, rays - rays / 10000) << name << ": hit or miss";
        depths.check(name);
        EXPECT_GE(sameShade, pixels - pixels / 1000) << name << ": shades";
        if (!levels) return;
        std::printf("  field tests: %ld scalar, %ld vector\n", fieldTests[0], fieldTests[1]);
        EXPECT_LE(std::labs(fieldTests[1] - fieldTests[0]), fieldTests[0] / 10000) << name << ": field tests";
        for (int step : {8, 4, 2, 1}) {
            std::printf("  level %d: %ld scalar, %ld vector rays\n", step, levelRays[0][step], levelRays[1][step]);
            EXPECT_LE(std::labs(levelRays[1][step] - levelRays[0][step]), levelRays[0][step] / 1000)
                << name << ": rays at step " << step;
        }
    }
};

// The position here is the path number used throughout the tests below: 0 is scalar and 1 is
// vector, as in levelRays and fieldTests.
constexpr MarchPath paths[2] = {MarchPath::scalar, MarchPath::vector};

using Programs = OnTarget;

// Each program's first frames, from its own first frame, on both paths: 101 at its own
// size, and 3 at four times its rows and columns, where the marches pin their hits four
// times finer.
struct ProgramRun {
    const char* name;
    int scale;
    int frames;
};
constexpr ProgramRun programRuns[] = {{"own size", 1, 101}, {"four times the size", 4, 3}};

TEST_P(Programs, FirstFramesOfEachProgramAtItsOwnSizeAndLarger) {
    for (const ProgramRun& run : programRuns)
    for (const ProgramInfo& info : programCatalogue()) {
        SCOPED_TRACE(::testing::Message() << info.name << ", " << run.name);
        const PictureSize size{run.scale * info.width, run.scale * info.height};
        std::unique_ptr<ProgramFrames> frames[2];
        std::vector<std::uint32_t> pixels[2];
        for (int p = 0; p < 2; ++p) {
            frames[p] = info.frames();
            ASSERT_TRUE(frames[p]->init({size, nullptr, paths[p]}));
            pixels[p].assign(static_cast<std::size_t>(size.width) * size.height, 0u);
        }
        Agreement a{{lastStepOf(pitchScaledSmallestStep(info.height, size.height))}};
        for (int k = 0; k < run.frames; ++k) {
            for (int p = 0; p < 2; ++p) {
                FrameCounts counts;
                frames[p]->render(info.firstFrame + k, false, true, pixels[p].data(), &counts);
                a.addCounts(p, counts);
            }
            const FrameBuffers s = frames[0]->buffers(), v = frames[1]->buffers();
            // Marked: the marched pixels of a cascade; without one every pixel is a ray.
            a.addRays(s.depth, v.depth, s.overlay, v.overlay, s.width * s.height);
            // Without a cascade the picture is the shades.
            if (s.shade)
                a.addShades(s.shade, v.shade, size.width, size.height, s.width);
            else
                a.addShades(pixels[0].data(), pixels[1].data(), size.width, size.height, size.width);
        }
        a.check(std::string(info.name) + " at " + std::to_string(size.width) + "x" + std::to_string(size.height),
                info.thresholds != nullptr);
    }
}

ON_EVERY_TARGET(Programs);

}  // namespace
