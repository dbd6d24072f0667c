// The look-ahead march (marchRay's) on the vector path.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "march_look_ahead.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "field_test-inl.h"
#include "march_lanes-inl.h"
#include "ray_queue-inl.h"
#include "vector_path.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

// Moves the lanes a mask selects to the front of a vector, in lane order, so that a slot's
// rays join a list with one store per vector. Highway's Compress copies its table of indices
// to the stack on every call in this version; this table stays put (up to eight lanes: a
// wider vector has a compress of its own).
constexpr auto setLanesFirst = [] {
    std::array<std::array<std::uint8_t, 8>, 256> table{};
    for (std::size_t b = 0; b < 256; ++b) {
        std::size_t k = 0;
        for (std::uint8_t lane = 0; lane < 8; ++lane)
            if ((b >> lane) & 1) table[b][k++] = lane;
    }
    return table;
}();

struct SetLanesFirst {
    decltype(hn::IndicesFromVec(D(), hn::Zero(DI()))) indices;
    hn::Mask<D> mask;
    HWY_INLINE SetLanesFirst(D d, hn::Mask<D> m, std::uint64_t bits) : indices(), mask(m) {
        if constexpr (maxLanes <= 8) {
            const hn::Rebind<std::uint8_t, D> d8;
            indices = hn::IndicesFromVec(d, hn::PromoteTo(DI(), hn::LoadU(d8, setLanesFirst[bits].data())));
        } else {
            (void)d;
            (void)bits;
        }
    }
    HWY_INLINE hn::Vec<D> operator()(hn::Vec<D> v) const {
        if constexpr (maxLanes <= 8)
            return hn::TableLookupLanes(v, indices);
        else
            return hn::Compress(v, mask);
    }
};

// The look-ahead march in two phases, each ray's samples and tests those of the scalar march.
// Until its first inside sample every ray samples at the same distances (0.8, then 0.8 on
// each time, the sums the scalar march forms), and no sample depends on the one before;
// after it the step halves on every sample, from 0.4 to the last step the rays' smallest
// step allows (0.8 / 2^11 at smallestStep), so every ray of a march that hits takes the
// same number of bisection steps. The approach takes a vector of rays at a time
// on to the next distance until all of them have met the surface or passed the farthest
// distance; the rays that met it bisect in batches of `groups` vectors in lock step. No lane
// is refilled on its own and no lane's end is looked for: in a march that follows every
// ray on its own, that bookkeeping cost nearly as much as the field tests.

// The look-ahead march's steps after its first inside sample.
struct LookAheadPlan {
    static constexpr int most = 32;
    int approachSamples = 0;  // the samples of a ray that never meets the surface
    float bisectionStep[most] = {};
    int bisections = 0;
};

// The steps the scalar march takes to `smallest`, formed as it forms them, in single precision.
constexpr LookAheadPlan lookAheadPlan(float smallest) {
    using namespace scene_detail;
    LookAheadPlan plan;
    for (float t = 0.0f; t < maxMarchDistance; t += firstStep) ++plan.approachSamples;
    for (float step = firstStep * stepFactor; plan.bisections < LookAheadPlan::most; step *= stepFactor) {
        plan.bisectionStep[plan.bisections++] = step;
        if (!(step > smallest)) break;
    }
    return plan;
}
// The finest march the rays may ask for still ends within the plan, before `most` steps.
static_assert(lookAheadPlan(scene_detail::finestSmallestStep).bisections < LookAheadPlan::most);

// The rays that met the surface, waiting for their bisection.
struct HitRays {
    // A batch, plus what one round of the approach adds.
    static constexpr std::size_t capacity = 2 * slots;
    HWY_ALIGN float dx[capacity];
    HWY_ALIGN float dy[capacity];
    HWY_ALIGN float dz[capacity];
    HWY_ALIGN float t[capacity];
    HWY_ALIGN std::int32_t pixel[capacity];
    std::size_t size = 0;
};

// The pixels of rays that passed the farthest distance, their depths written a batch at a
// time: one loop over a batch rather than one per slot, whose length its branch cannot know.
struct MissedRays {
    static constexpr std::size_t capacity = 2 * slots;
    HWY_ALIGN std::int32_t pixel[capacity];
    std::size_t size = 0;
};

// The vectors of rays on their approach, one slot each.
struct Approaching {
    static constexpr std::size_t width = groups;
    HWY_ALIGN float dx[width * maxLanes];
    HWY_ALIGN float dy[width * maxLanes];
    HWY_ALIGN float dz[width * maxLanes];
    // The distance at which the lane's ray met the surface; 0 while it has not, -1 with no ray.
    HWY_ALIGN float metAt[width * maxLanes];
    HWY_ALIGN std::int32_t pixel[width * maxLanes];
    HWY_ALIGN float sample[width * maxLanes];  // the distance the slot's rays test next
};

// Bisects the first `count` (at most G vectors) rays of `hits` from where they stand, writes
// their depths and returns the field tests made. A sample counts while its ray stands short
// of the farthest distance, as the scalar march's loop would still run.
template <std::size_t G>
int bisectGroups(const HitRays& hits, std::size_t count, const LookAheadPlan& plan, hn::Vec<D> ex, hn::Vec<D> ey,
                 hn::Vec<D> ez, hn::Vec<D> phaseX, hn::Vec<D> phaseY, float* depth) {
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    using V = hn::Vec<D>;
    const V farthest = hn::Set(d, maxMarchDistance);
    V t[G];
    // Lanes past the count stand beyond the farthest distance, where they neither move nor count.
    for (std::size_t g = 0; g < G; ++g) {
        const std::size_t o = g * n;
        const auto inBatch = hn::FirstN(d, count > o ? count - o : 0);
        t[g] = hn::IfThenElse(inBatch, hn::Load(d, hits.t + o), hn::Set(d, std::numeric_limits<float>::infinity()));
    }
    auto tested = hn::Zero(di);
    for (int round = 0; round < plan.bisections; ++round) {
        const V step = hn::Set(d, plan.bisectionStep[round]);
        V px[G], py[G], pz[G];
        hn::Mask<D> in[G];
        for (std::size_t g = 0; g < G; ++g) {
            const std::size_t o = g * n;
            const V s = hn::Add(t[g], step);
            px[g] = hn::Add(ex, hn::Mul(hn::Load(d, hits.dx + o), s));
            py[g] = hn::Add(ey, hn::Mul(hn::Load(d, hits.dy + o), s));
            pz[g] = hn::Add(ez, hn::Mul(hn::Load(d, hits.dz + o), s));
        }
        inside(d, px, py, pz, phaseX, phaseY, in);
        // A ray that stands at or beyond the farthest distance goes on unseen and uncounted:
        // its distance only grows, so it ends a miss either way.
        for (std::size_t g = 0; g < G; ++g) {
            const V s = hn::Add(t[g], step);
            tested = hn::Sub(tested, hn::BitCast(di, hn::VecFromMask(d, hn::Lt(t[g], farthest))));
            t[g] = hn::Sub(s, hn::And(hn::VecFromMask(d, in[g]), step));
        }
    }
    HWY_ALIGN float ends[slots] = {};
    const V miss = hn::Set(d, missDistance);
    for (std::size_t g = 0; g < G; ++g)
        hn::Store(hn::IfThenElse(hn::Lt(t[g], farthest), t[g], miss), d, ends + g * n);
    for (std::size_t k = 0; k < count; ++k) depth[hits.pixel[k]] = ends[k];
    return static_cast<int>(hn::GetLane(hn::SumOfLanes(di, tested)));
}

// bisectGroups over as few vectors as hold `count` rays (at most groups vectors): a march's
// last batch is mostly short, and a march of a band's few refined rays is one such batch.
template <std::size_t G = groups>
int bisectHits(const HitRays& hits, std::size_t count, const LookAheadPlan& plan, hn::Vec<D> ex, hn::Vec<D> ey,
               hn::Vec<D> ez, hn::Vec<D> phaseX, hn::Vec<D> phaseY, float* depth) {
    // Halving while the half still takes the sines in steps of sinesInStep.
    constexpr std::size_t half = G / 2;
    if constexpr (G % 2 == 0 && half % (half < sinesInStep ? half : sinesInStep) == 0) {
        if (count <= half * hn::Lanes(D()))
            return bisectHits<half>(hits, count, plan, ex, ey, ez, phaseX, phaseY, depth);
    }
    return bisectGroups<G>(hits, count, plan, ex, ey, ez, phaseX, phaseY, depth);
}


// The slots whose rays take their last sample in each coming round, a ring of rounds: a
// slot's end at the farthest distance is known when it takes its rays, and needs no
// comparison of every slot's distance in every round.
constexpr std::size_t ringRounds = 16;

// The approach between its rounds: the queue of rays still to march, the slots marching
// them, and when each slot's rays take their last sample.
struct Approach {
    RayQueue q;
    Approaching a{};
    std::uint32_t lastSampleIn[ringRounds] = {};
    std::size_t lastRoundOf[Approaching::width] = {};
    int next = 0;  // the first pixel of the list the queue has not taken
};

// A slot takes the queue's next vector of rays, in `round`; false when none is left.
HWY_INLINE bool takeRays(Approach& ap, std::size_t slot, std::size_t round, int approachSamples,
                         const PixelRays& rays, const std::int32_t* pixels, int count) {
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    RayQueue& q = ap.q;
    Approaching& a = ap.a;
    if (q.head == q.size) refillQueue(q, rays, pixels, count, ap.next);
    if (q.head == q.size) return false;
    const std::size_t o = slot * n;
    const auto h = static_cast<std::size_t>(q.head);
    const auto real = hn::FirstN(d, static_cast<std::size_t>(q.size) - h);
    hn::Store(hn::Load(d, q.dx + h), d, a.dx + o);
    hn::Store(hn::Load(d, q.dy + h), d, a.dy + o);
    hn::Store(hn::Load(d, q.dz + h), d, a.dz + o);
    hn::Store(hn::Load(di, q.pixel + h), di, a.pixel + o);
    hn::Store(hn::IfThenElseZero(hn::Not(real), hn::Set(d, -1.0f)), d, a.metAt + o);
    hn::Store(hn::Set(d, scene_detail::firstStep), d, a.sample + o);
    ap.lastSampleIn[ap.lastRoundOf[slot]] &= ~(1u << slot);
    ap.lastRoundOf[slot] = (round + static_cast<std::size_t>(approachSamples)) % ringRounds;
    ap.lastSampleIn[ap.lastRoundOf[slot]] |= 1u << slot;
    q.head = q.head + static_cast<int>(n) < q.size ? q.head + static_cast<int>(n) : q.size;
    return true;
}

// A slot with no rays left has no ray in any lane: it counts nothing and ends nothing.
HWY_INLINE void retireSlot(Approaching& a, std::size_t slot) {
    const D d;
    const std::size_t n = hn::Lanes(d);
    hn::Store(hn::Set(d, -1.0f), d, a.metAt + slot * n);
    hn::Store(hn::Set(d, scene_detail::firstStep), d, a.sample + slot * n);
}

// One round of the approach: every slot's rays take their next sample. Adds the lanes that
// tested to `tested` and returns the slots none of whose rays goes on (all met the surface
// or had by then): those whose rays are still short of it may yet have to stop at the
// farthest distance, which the ring tells.
HWY_INLINE std::uint32_t approachRound(Approaching& a, const SampleFrame& f, hn::Vec<DI>& tested) {
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    using V = hn::Vec<D>;
    const V first = hn::Set(d, scene_detail::firstStep);
    V px[Approaching::width], py[Approaching::width], pz[Approaching::width];
    hn::Mask<D> in[Approaching::width];
    for (std::size_t slot = 0; slot < Approaching::width; ++slot) {
        const std::size_t o = slot * n;
        const V s = hn::Load(d, a.sample + o);
        px[slot] = hn::Add(f.ex, hn::Mul(hn::Load(d, a.dx + o), s));
        py[slot] = hn::Add(f.ey, hn::Mul(hn::Load(d, a.dy + o), s));
        pz[slot] = hn::Add(f.ez, hn::Mul(hn::Load(d, a.dz + o), s));
    }
    inside(d, px, py, pz, f.phaseX, f.phaseY, in);
    std::uint32_t ended = 0;
    for (std::size_t slot = 0; slot < Approaching::width; ++slot) {
        const std::size_t o = slot * n;
        const V metAt = hn::Load(d, a.metAt + o);
        // Every lane whose ray had not met the surface tested.
        const auto waiting = hn::Eq(metAt, hn::Zero(d));
        tested = hn::Sub(tested, hn::BitCast(di, hn::VecFromMask(d, waiting)));
        // The distances are the sums the scalar march forms, s + 0.8 on.
        const V s = hn::Load(d, a.sample + o);
        hn::Store(hn::IfThenElse(hn::And(waiting, in[slot]), s, metAt), d, a.metAt + o);
        hn::Store(hn::Add(s, first), d, a.sample + o);
        ended |= static_cast<std::uint32_t>(hn::AllFalse(d, hn::AndNot(in[slot], waiting))) << slot;
    }
    return ended;
}

// The rays of a slot whose approach ended: those that met the surface join the hits, to be
// bisected, the others (past the farthest distance) the misses. Both join their lists whole
// vectors at a time, with no branch on how many lanes go where.
HWY_INLINE void sortEndedRays(const Approaching& a, std::size_t slot, HitRays& hits, MissedRays& misses) {
    const D d;
    const DI di;
    const std::size_t o = slot * hn::Lanes(d);
    using V = hn::Vec<D>;
    const V metAt = hn::Load(d, a.metAt + o);
    const auto hit = hn::Gt(metAt, hn::Zero(d));
    const std::uint64_t hitBits = laneBits(d, hit);
    const SetLanesFirst hitsFirst(d, hit, hitBits);
    const std::size_t h = hits.size;
    hn::StoreU(hitsFirst(hn::Load(d, a.dx + o)), d, hits.dx + h);
    hn::StoreU(hitsFirst(hn::Load(d, a.dy + o)), d, hits.dy + h);
    hn::StoreU(hitsFirst(hn::Load(d, a.dz + o)), d, hits.dz + h);
    // The bisection starts a step back, s - 0.8, as the scalar march steps back.
    hn::StoreU(hitsFirst(hn::Sub(metAt, hn::Set(d, scene_detail::firstStep))), d, hits.t + h);
    const V pixel = hn::BitCast(d, hn::Load(di, a.pixel + o));
    hn::StoreU(hn::BitCast(di, hitsFirst(pixel)), di, hits.pixel + h);
    hits.size += hwy::PopCount(hitBits);
    const auto missed = hn::Eq(metAt, hn::Zero(d));
    const std::uint64_t missedBits = laneBits(d, missed);
    hn::StoreU(hn::BitCast(di, SetLanesFirst(d, missed, missedBits)(pixel)), di, misses.pixel + misses.size);
    misses.size += hwy::PopCount(missedBits);
}

// Bisects the first `batch` hits and moves the rest to the front; returns the field tests.
HWY_INLINE int bisectBatch(HitRays& hits, std::size_t batch, const LookAheadPlan& plan, const SampleFrame& f,
                           float* depth) {
    const int evaluations = bisectHits(hits, batch, plan, f.ex, f.ey, f.ez, f.phaseX, f.phaseY, depth);
    const std::size_t rest = hits.size - batch;
    std::memmove(hits.dx, hits.dx + batch, rest * sizeof(float));
    std::memmove(hits.dy, hits.dy + batch, rest * sizeof(float));
    std::memmove(hits.dz, hits.dz + batch, rest * sizeof(float));
    std::memmove(hits.t, hits.t + batch, rest * sizeof(float));
    std::memmove(hits.pixel, hits.pixel + batch, rest * sizeof(std::int32_t));
    hits.size = rest;
    return evaluations;
}

HWY_INLINE void writeMisses(MissedRays& misses, float* depth) {
    for (std::size_t k = 0; k < misses.size; ++k) depth[misses.pixel[k]] = missDistance;
    misses.size = 0;
}

// The approach round by round, each ended slot's rays sorted and the slot refilled, the hits
// bisected a batch at a time as they gather.
int marchLookAhead(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth) {
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    // The approach is the same for every smallest step; the bisection's steps follow the rays'.
    static_assert(lookAheadPlan(scene_detail::smallestStep).approachSamples < static_cast<int>(ringRounds));
    const LookAheadPlan plan = lookAheadPlan(rays.smallestStep);
    const std::size_t batch = groups * n;
    Approach ap;
    HitRays hits;
    MissedRays misses;
    std::size_t round = 0;
    std::uint32_t live = 0;
    for (std::size_t slot = 0; slot < Approaching::width; ++slot) {
        if (takeRays(ap, slot, round, plan.approachSamples, rays, pixels, count))
            live |= 1u << slot;
        else
            retireSlot(ap.a, slot);
    }
    const SampleFrame frame{hn::Set(d, rays.view.eye.x), hn::Set(d, rays.view.eye.y), hn::Set(d, rays.view.eye.z),
                            hn::Set(d, phase.x), hn::Set(d, phase.y)};
    auto tested = hn::Zero(di);
    int evaluations = 0;
    while (live != 0) {
        round = (round + 1) % ringRounds;
        // The rays that have not met the surface go on while they stand short of the
        // farthest distance.
        std::uint32_t ended = (approachRound(ap.a, frame, tested) | ap.lastSampleIn[round]) & live;
        while (ended != 0) {
            const std::size_t slot = hwy::Num0BitsBelowLS1Bit_Nonzero32(ended);
            ended &= ended - 1;
            sortEndedRays(ap.a, slot, hits, misses);
            if (!takeRays(ap, slot, round, plan.approachSamples, rays, pixels, count)) {
                live &= ~(1u << slot);
                retireSlot(ap.a, slot);
            }
        }
        if (hits.size >= batch) evaluations += bisectBatch(hits, batch, plan, frame, depth);
        if (misses.size >= batch) writeMisses(misses, depth);
    }
    if (hits.size > 0) evaluations += bisectHits(hits, hits.size, plan, frame.ex, frame.ey, frame.ez, frame.phaseX,
                                                 frame.phaseY, depth);
    writeMisses(misses, depth);
    return evaluations + static_cast<int>(hn::GetLane(hn::SumOfLanes(di, tested)));
}

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixel_march {
HWY_EXPORT(marchLookAhead);

int vectorLookAhead(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth) {
    return HWY_DYNAMIC_DISPATCH(marchLookAhead)(rays, phase, pixels, count, depth);
}
}  // namespace pixel_march
#endif  // HWY_ONCE
