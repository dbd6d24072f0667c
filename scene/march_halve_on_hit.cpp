// The halve-on-hit march (marchRayHalveOnHit's) on the vector path.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "march_halve_on_hit.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <cstdint>
#include <limits>

#include "field_test-inl.h"
#include "march_lanes-inl.h"
#include "ray_queue-inl.h"
#include "vector_path.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

// The state of every ray in flight, one slot per lane of each group; pixel -1 marks a
// lane with nothing left to march.
struct RaysInFlight {
    HWY_ALIGN float t[slots];
    HWY_ALIGN float step[slots];
    HWY_ALIGN float dx[slots];
    HWY_ALIGN float dy[slots];
    HWY_ALIGN float dz[slots];
    HWY_ALIGN std::int32_t pixel[slots];
};

// A lane takes the queue's next ray; false when none is left. An idle lane stands at minus
// infinity on a zero direction: its samples are NaN, which is outside, so its t stays minus
// infinity and it never finishes; it needs no mask.
HWY_INLINE bool feedLane(RaysInFlight& f, RayQueue& q, std::size_t slot, const PixelRays& rays,
                         const std::int32_t* pixels, int count, int& next) {
    f.step[slot] = scene_detail::firstStep;
    if (q.head == q.size) refillQueue(q, rays, pixels, count, next);
    if (q.head == q.size) {
        f.t[slot] = -std::numeric_limits<float>::infinity();
        f.pixel[slot] = -1;
        f.dx[slot] = f.dy[slot] = f.dz[slot] = 0.0f;
        return false;
    }
    f.t[slot] = 0.0f;
    f.dx[slot] = q.dx[q.head];
    f.dy[slot] = q.dy[q.head];
    f.dz[slot] = q.dz[q.head];
    f.pixel[slot] = q.pixel[q.head];
    ++q.head;
    return true;
}

constexpr std::size_t doneWordCount = (slots + 63) / 64;

// One sample of every lane's ray, the step halved where it fell inside (by taking one from
// its exponent, exact for the normal numbers steps are) and the ray stepped back by it, else
// on. Sets the bits of the lanes whose ray has ended (step too small or past the farthest
// distance) in `doneWords`, gathered over all groups first: a branch per group on whether any
// lane finished mispredicts about as often as a ray finishes, and cost more than the refills.
HWY_INLINE void stepLanes(RaysInFlight& f, const SampleFrame& frame, float smallestOfRays,
                          std::uint64_t (&doneWords)[doneWordCount]) {
    using namespace scene_detail;
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    using V = hn::Vec<D>;
    static_assert(stepFactor == 0.5f && finestSmallestStep * stepFactor > std::numeric_limits<float>::min());
    const auto exponentOne = hn::Set(di, 1 << 23);
    const auto signBit = hn::BitCast(d, hn::Set(di, std::numeric_limits<std::int32_t>::min()));
    V t[groups], step[groups], px[groups], py[groups], pz[groups];
    hn::Mask<D> in[groups];
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t o = g * n;
        t[g] = hn::Load(d, f.t + o);
        step[g] = hn::Load(d, f.step + o);
        px[g] = hn::Add(frame.ex, hn::Mul(hn::Load(d, f.dx + o), t[g]));
        py[g] = hn::Add(frame.ey, hn::Mul(hn::Load(d, f.dy + o), t[g]));
        pz[g] = hn::Add(frame.ez, hn::Mul(hn::Load(d, f.dz + o), t[g]));
    }
    inside(d, px, py, pz, frame.phaseX, frame.phaseY, in);
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t o = g * n;
        const V inside = hn::VecFromMask(d, in[g]);
        step[g] = hn::BitCast(d, hn::Sub(hn::BitCast(di, step[g]), hn::And(hn::BitCast(di, inside), exponentOne)));
        t[g] = hn::Add(t[g], hn::Xor(step[g], hn::And(inside, signBit)));
        hn::Store(step[g], d, f.step + o);
        hn::Store(t[g], d, f.t + o);
    }
    const auto smallest = hn::Set(d, smallestOfRays);
    const auto farthest = hn::Set(d, maxMarchDistance);
    for (std::size_t g = 0; g < groups; ++g) {
        const auto done = hn::Not(hn::And(hn::Gt(step[g], smallest), hn::Lt(t[g], farthest)));
        const std::uint64_t bits = laneBits(d, done);
        // n is at most 64, so a group's bits reach into at most one word more.
        const std::size_t at = g * n;
        doneWords[at / 64] |= bits << (at % 64);
        if (at % 64 + n > 64) doneWords[at / 64 + 1] |= bits >> (64 - at % 64);
    }
}

// The halve-on-hit march, whose bisection takes as many steps as it meets inside samples:
// each lane follows its own ray and takes the next as soon as it ends. Pixels are fed to
// lanes in list order and each ray's state follows the scalar march step for step, so a
// ray's samples and its result do not depend on its neighbours in a group.
int marchHalveOnHit(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth) {
    const D d;
    const std::size_t n = hn::Lanes(d);
    RaysInFlight f;
    RayQueue q;
    int next = 0;
    int liveTotal = 0;
    for (std::size_t slot = 0; slot < groups * n; ++slot) liveTotal += feedLane(f, q, slot, rays, pixels, count, next);
    const SampleFrame frame{hn::Set(d, rays.view.eye.x), hn::Set(d, rays.view.eye.y), hn::Set(d, rays.view.eye.z),
                            hn::Set(d, phase.x), hn::Set(d, phase.y)};
    int evaluations = 0;
    while (liveTotal > 0) {
        // Every lane with a ray tests once per round.
        evaluations += liveTotal;
        std::uint64_t doneWords[doneWordCount] = {};
        stepLanes(f, frame, rays.smallestStep, doneWords);
        for (std::size_t word = 0; word < (groups * n + 63) / 64; ++word) {
            std::uint64_t bits = doneWords[word];
            while (bits != 0) {
                const std::size_t slot = 64 * word + hwy::Num0BitsBelowLS1Bit_Nonzero64(bits);
                bits &= bits - 1;
                const float distance = f.t[slot];
                depth[f.pixel[slot]] = distance < maxMarchDistance ? distance : missDistance;
                if (!feedLane(f, q, slot, rays, pixels, count, next)) --liveTotal;
            }
        }
    }
    return evaluations;
}

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixel_march {
HWY_EXPORT(marchHalveOnHit);

int vectorHalveOnHit(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth) {
    return HWY_DYNAMIC_DISPATCH(marchHalveOnHit)(rays, phase, pixels, count, depth);
}
}  // namespace pixel_march
#endif  // HWY_ONCE
