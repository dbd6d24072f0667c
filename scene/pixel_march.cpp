// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel_march.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "pixel_march.h"

#include <array>
#include <cstring>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<D>;

// A ray's steps form one long dependency chain (two sines deep each); eight groups stepped
// together give the out-of-order core enough independent chains to hide that latency.
// Measured on AVX2: four reach 80 % of eight's rate, twelve fall back through spills.
constexpr std::size_t groups = 8;
constexpr std::size_t maxLanes = HWY_MAX_BYTES / sizeof(float);
constexpr std::size_t slots = groups * maxLanes;
// The sines of two groups are taken an operation of each in turn: the out-of-order window
// then holds twice the chains a sine at a time gives it (5 % more field tests per second on
// AVX2), while all eight groups at once spill their registers and run slower.
constexpr std::size_t sinesInStep = 2;

// The sine of the field test, for |w| <= vectorSineRange (scene_constants.h says why that is
// enough).
// w is taken to r = w - k*pi with k = round(w / pi), |r| <= pi/2, and sin w = (-1)^k sin r,
// where sin r = r + r^3 q(r^2) with q minimax for the absolute error on [0, pi/2] (4.6e-9
// before rounding). Adding 1.5 * 2^23 rounds w / pi to an integer and leaves k's parity in the
// lowest mantissa bit, which becomes the sign of r.
// The field scales each sine and adds it to a coordinate: this returns offset + scale * sin w,
// the scale folded into q's coefficients and scale * r + offset formed beside the polynomial,
// which keeps a multiply-add off the end of the chain. With scale 1 and offset 0 it is the
// sine the header states. K sines at once, each operation for all K before the next: see
// sinesInStep.
template <std::size_t K, class V>
HWY_INLINE void fieldSines(D d, const V* w, float scale, const V* offset, V* out) {
    const DI di;
    const V integerBias = hn::Set(d, roundingBias);
    V biased[K], r[K], r2[K], q[K];
    for (std::size_t k = 0; k < K; ++k) biased[k] = hn::MulAdd(w[k], hn::Set(d, 0.318309886183790671538f), integerBias);
    for (std::size_t k = 0; k < K; ++k) r[k] = hn::Sub(biased[k], integerBias);
#if HWY_NATIVE_FMA
    // With fused multiply-adds k * pi splits in two: the first product is exact inside the
    // fused operation and the difference from w is exact too (Sterbenz), so r carries only
    // the rounding of the second.
    for (std::size_t k = 0; k < K; ++k) q[k] = hn::NegMulAdd(r[k], hn::Set(d, 3.14159274101257324f), w[k]);
    for (std::size_t k = 0; k < K; ++k) r[k] = hn::NegMulAdd(r[k], hn::Set(d, -8.742277657347586e-8f), q[k]);
#else
    // Without them each product is rounded, so the first parts have short mantissas whose
    // products with any |k| < 2^12 are exact.
    for (std::size_t k = 0; k < K; ++k) {
        q[k] = hn::NegMulAdd(r[k], hn::Set(d, 3.140625f), w[k]);
        q[k] = hn::NegMulAdd(r[k], hn::Set(d, 0.0009670257568359375f), q[k]);
        q[k] = hn::NegMulAdd(r[k], hn::Set(d, 6.2771141529083251953e-7f), q[k]);
        r[k] = hn::NegMulAdd(r[k], hn::Set(d, 1.2154201256553420762e-10f), q[k]);
    }
#endif
    for (std::size_t k = 0; k < K; ++k) r2[k] = hn::Mul(r[k], r[k]);
    for (std::size_t k = 0; k < K; ++k) r[k] = hn::Xor(r[k], hn::BitCast(d, hn::ShiftLeft<31>(hn::BitCast(di, biased[k]))));
    for (std::size_t k = 0; k < K; ++k)
        q[k] = hn::MulAdd(hn::Set(d, scale * 2.600054793371227e-06f), r2[k], hn::Set(d, scale * -0.00019806615214442322f));
    for (std::size_t k = 0; k < K; ++k) q[k] = hn::MulAdd(q[k], r2[k], hn::Set(d, scale * 0.008333017291768292f));
    for (std::size_t k = 0; k < K; ++k) q[k] = hn::MulAdd(q[k], r2[k], hn::Set(d, scale * -0.16666657096514342f));
    for (std::size_t k = 0; k < K; ++k) biased[k] = hn::MulAdd(hn::Set(d, scale), r[k], offset[k]);
    for (std::size_t k = 0; k < K; ++k) r2[k] = hn::Mul(r2[k], r[k]);
    for (std::size_t k = 0; k < K; ++k) out[k] = hn::MulAdd(q[k], r2[k], biased[k]);
}

template <class V> HWY_INLINE V fieldSine(D d, V w, float scale, V offset) {
    V out;
    fieldSines<1>(d, &w, scale, &offset, &out);
    return out;
}

// surfaceInside with the vector sine: the same test up to rounding, so only points that
// graze the surface may fall on the other side. The sines' arguments are those of the
// scalar test bit for bit (a product, then a sum: fusing them would round differently).
// r x y - z < 0.01 is tested without the square root: with a = x y and b = z + 0.01,
// r a < b exactly when r^2 a |a| < b |b|, since v |v| grows with v and r^2 is the sum of
// squares; a NaN still compares false. The groups' dependency chains (two sines deep) are
// laid side by side, so that the out-of-order window runs them at once.
template <std::size_t K, class V, class M>
HWY_INLINE void inside(D d, const V (&px)[K], const V (&py)[K], const V (&pz)[K], V phaseX, V phaseY, M (&in)[K]) {
    V x[K], y[K], w[K];
    using namespace field;
    for (std::size_t k = 0; k < K; ++k) w[k] = hn::Add(phaseX, hn::Mul(hn::Set(d, xWarpFrequency), py[k]));
    constexpr std::size_t P = K < sinesInStep ? K : sinesInStep;
    static_assert(K % P == 0);
    for (std::size_t k = 0; k < K; k += P) fieldSines<P>(d, w + k, xWarpAmplitude, px + k, x + k);
    for (std::size_t k = 0; k < K; ++k) w[k] = hn::Add(phaseY, hn::Mul(hn::Set(d, yWarpFrequency), x[k]));
    for (std::size_t k = 0; k < K; k += P) fieldSines<P>(d, w + k, yWarpAmplitude, py + k, y + k);
    for (std::size_t k = 0; k < K; ++k) {
        const V squares = hn::MulAdd(y[k], y[k], hn::MulAdd(x[k], x[k], hn::Mul(pz[k], pz[k])));
        const V a = hn::Mul(x[k], y[k]);
        const V b = hn::Add(pz[k], hn::Set(d, surfaceOffset));
        in[k] = hn::Lt(hn::Mul(squares, hn::Mul(a, hn::Abs(a))), hn::Mul(b, hn::Abs(b)));
    }
}

// The lanes of a mask as the low bits of a word.
HWY_INLINE std::uint64_t laneBits(D d, hn::Mask<D> m) {
    std::uint8_t bytes[8] = {};
    hn::StoreMaskBits(d, m, bytes);
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < (maxLanes + 7) / 8; ++k) bits |= std::uint64_t{bytes[k]} << (8 * k);
    return bits;
}

// Byte k of entry b is bit k of b.
constexpr auto byteOfEachBit = [] {
    std::array<std::uint64_t, 256> table{};
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t k = 0; k < 8; ++k) table[b] |= static_cast<std::uint64_t>((b >> k) & 1) << (8 * k);
    return table;
}();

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

// The next rays to feed to lanes as they free up, their directions formed a vector at a time:
// one at a time, a ray's division, square root and pixel-to-row division cost as much as
// several of its field tests.
struct RayQueue {
    static constexpr int capacity = 16 * static_cast<int>(maxLanes);
    HWY_ALIGN float dx[capacity];
    HWY_ALIGN float dy[capacity];
    HWY_ALIGN float dz[capacity];
    HWY_ALIGN std::int32_t pixel[capacity];
    int head = 0;
    int size = 0;
};

// Takes up to a queue's worth of pixels from the list, with primaryRay's operations in
// primaryRay's order, so the directions are those of the scalar path bit for bit.
void refillQueue(RayQueue& q, const PixelRays& rays, const std::int32_t* pixels, int count, int& next) {
    const D d;
    const DI di;
    const int n = static_cast<int>(hn::Lanes(d));
    const CameraBasis& b = rays.view.basis;
    const auto width = hn::Set(di, rays.width);
    const auto inverseWidth = hn::Set(d, 1.0f / static_cast<float>(rays.width));
    const auto one = hn::Set(di, 1);
    const auto pixelStep = hn::Set(d, rays.pixelStep);
    // Iota goes through memory, and its vector load waits for the lanes' stores: once per
    // call, not per vector.
    const auto lanes = hn::Iota(di, 0);
    HWY_ALIGN std::int32_t tail[maxLanes] = {};
    // Locals: the queue's stores of pixel indices could otherwise alias its counters.
    int size = 0;
    int from = next;
    while (size < RayQueue::capacity && from < count) {
        const int m = count - from < n ? count - from : n;
        hn::Vec<DI> index;
        if (!pixels) {
            index = hn::Add(hn::Set(di, from), lanes);
        } else if (m == n) {
            index = hn::LoadU(di, pixels + from);
        } else {
            for (int j = 0; j < m; ++j) tail[j] = pixels[from + j];
            index = hn::Load(di, tail);
        }
        hn::Vec<DI> row, column;
        if (!pixels && from % rays.width + n <= rays.width) {
            // Consecutive pixels of one row, as whole pictures are marched.
            row = hn::Set(di, from / rays.width);
            column = hn::Add(hn::Set(di, from % rays.width), lanes);
        } else {
            // The reciprocal may leave the row one off; the remainder puts it right.
            row = hn::ConvertTo(di, hn::Floor(hn::Mul(hn::ConvertTo(d, index), inverseWidth)));
            column = hn::Sub(index, hn::Mul(row, width));
            const auto under = hn::Lt(column, hn::Zero(di));
            row = hn::IfThenElse(under, hn::Sub(row, one), row);
            column = hn::IfThenElse(under, hn::Add(column, width), column);
            const auto over = hn::Gt(column, hn::Sub(width, one));
            row = hn::IfThenElse(over, hn::Add(row, one), row);
            column = hn::IfThenElse(over, hn::Sub(column, width), column);
        }
        const auto u = hn::Mul(hn::ConvertTo(d, hn::Sub(column, hn::Set(di, rays.centreColumn))), pixelStep);
        const auto v = hn::Mul(hn::ConvertTo(d, hn::Sub(hn::Set(di, rays.centreRow), row)), pixelStep);
        const auto along = [&](float right, float up, float forward) {
            return hn::Add(hn::Add(hn::Mul(hn::Set(d, right), u), hn::Mul(hn::Set(d, up), v)),
                           hn::Mul(hn::Set(d, forward), hn::Set(d, camera::focalLength)));
        };
        const auto x = along(b.right.x, b.up.x, b.forward.x);
        const auto y = along(b.right.y, b.up.y, b.forward.y);
        const auto z = along(b.right.z, b.up.z, b.forward.z);
        const auto norm =
            hn::Div(hn::Set(d, 1.0f), hn::Sqrt(hn::Add(hn::Add(hn::Mul(x, x), hn::Mul(y, y)), hn::Mul(z, z))));
        hn::Store(hn::Mul(x, norm), d, q.dx + size);
        hn::Store(hn::Mul(y, norm), d, q.dy + size);
        hn::Store(hn::Mul(z, norm), d, q.dz + size);
        hn::Store(index, di, q.pixel + size);
        size += m;
        from += m;
    }
    q.head = 0;
    q.size = size;
    next = from;
}

// The look-ahead march in two phases, each ray's samples and tests those of the scalar march.
// Until its first inside sample every ray samples at the same distances (0.8, then 0.8 on
// each time, the sums the scalar march forms), and no sample depends on the one before;
// after it the step halves on every sample, from 0.4 to 0.8 / 2^11, so every ray that hits
// takes the same number of bisection steps. The approach takes a vector of rays at a time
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

constexpr LookAheadPlan lookAheadPlan() {
    using namespace scene_detail;
    LookAheadPlan plan;
    for (float t = 0.0f; t < maxMarchDistance; t += firstStep) ++plan.approachSamples;
    for (float step = firstStep * stepFactor; plan.bisections < LookAheadPlan::most; step *= stepFactor) {
        plan.bisectionStep[plan.bisections++] = step;
        if (!(step > smallestStep)) break;
    }
    return plan;
}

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
int bisectHits(const HitRays& hits, std::size_t count, const LookAheadPlan& plan, hn::Vec<D> ex, hn::Vec<D> ey,
               hn::Vec<D> ez, hn::Vec<D> phaseX, hn::Vec<D> phaseY, float* depth) {
    const std::size_t n = hn::Lanes(D());
    if constexpr (groups == 8) {
        if (count <= n) return bisectGroups<1>(hits, count, plan, ex, ey, ez, phaseX, phaseY, depth);
        if (count <= 2 * n) return bisectGroups<2>(hits, count, plan, ex, ey, ez, phaseX, phaseY, depth);
        if (count <= 4 * n) return bisectGroups<4>(hits, count, plan, ex, ey, ez, phaseX, phaseY, depth);
    }
    return bisectGroups<groups>(hits, count, plan, ex, ey, ez, phaseX, phaseY, depth);
}

int marchLookAhead(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth) {
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    using V = hn::Vec<D>;
    // Formed as the scalar march forms them, in single precision at compile time.
    static constexpr LookAheadPlan plan = lookAheadPlan();
    static_assert(plan.bisections < LookAheadPlan::most);
    // The slots whose rays take their last sample in each coming round, a ring of rounds:
    // a slot's end at the farthest distance is known when it takes its rays, and needs no
    // comparison of every slot's distance in every round.
    constexpr std::size_t ringRounds = 16;
    static_assert(plan.approachSamples < static_cast<int>(ringRounds));
    std::uint32_t lastSampleIn[ringRounds] = {};
    std::size_t lastRoundOf[Approaching::width] = {};
    std::size_t round = 0;
    const std::size_t batch = groups * n;
    const V first = hn::Set(d, scene_detail::firstStep);
    const V noRay = hn::Set(d, -1.0f);
    RayQueue q;
    Approaching a{};
    HitRays hits;
    MissedRays misses;
    const auto writeMisses = [&] {
        for (std::size_t k = 0; k < misses.size; ++k) depth[misses.pixel[k]] = missDistance;
        misses.size = 0;
    };
    int next = 0;

    // A slot takes the queue's next vector of rays; false when none is left.
    const auto take = [&](std::size_t slot) {
        if (q.head == q.size) refillQueue(q, rays, pixels, count, next);
        if (q.head == q.size) return false;
        const std::size_t o = slot * n;
        const auto h = static_cast<std::size_t>(q.head);
        const auto real = hn::FirstN(d, static_cast<std::size_t>(q.size) - h);
        hn::Store(hn::Load(d, q.dx + h), d, a.dx + o);
        hn::Store(hn::Load(d, q.dy + h), d, a.dy + o);
        hn::Store(hn::Load(d, q.dz + h), d, a.dz + o);
        hn::Store(hn::Load(di, q.pixel + h), di, a.pixel + o);
        hn::Store(hn::IfThenElseZero(hn::Not(real), noRay), d, a.metAt + o);
        hn::Store(first, d, a.sample + o);
        lastSampleIn[lastRoundOf[slot]] &= ~(1u << slot);
        lastRoundOf[slot] = (round + static_cast<std::size_t>(plan.approachSamples)) % ringRounds;
        lastSampleIn[lastRoundOf[slot]] |= 1u << slot;
        q.head = q.head + static_cast<int>(n) < q.size ? q.head + static_cast<int>(n) : q.size;
        return true;
    };
    // A slot with no rays left has no ray in any lane: it counts nothing and ends nothing.
    const auto retire = [&](std::size_t slot) {
        hn::Store(noRay, d, a.metAt + slot * n);
        hn::Store(first, d, a.sample + slot * n);
    };
    std::uint32_t live = 0;
    for (std::size_t slot = 0; slot < Approaching::width; ++slot) {
        if (take(slot))
            live |= 1u << slot;
        else
            retire(slot);
    }

    const V ex = hn::Set(d, rays.view.eye.x);
    const V ey = hn::Set(d, rays.view.eye.y);
    const V ez = hn::Set(d, rays.view.eye.z);
    const V phaseX = hn::Set(d, phase.x);
    const V phaseY = hn::Set(d, phase.y);
    auto tested = hn::Zero(di);
    int evaluations = 0;
    while (live != 0) {
        round = (round + 1) % ringRounds;
        V px[Approaching::width], py[Approaching::width], pz[Approaching::width];
        hn::Mask<D> in[Approaching::width];
        for (std::size_t slot = 0; slot < Approaching::width; ++slot) {
            const std::size_t o = slot * n;
            const V s = hn::Load(d, a.sample + o);
            px[slot] = hn::Add(ex, hn::Mul(hn::Load(d, a.dx + o), s));
            py[slot] = hn::Add(ey, hn::Mul(hn::Load(d, a.dy + o), s));
            pz[slot] = hn::Add(ez, hn::Mul(hn::Load(d, a.dz + o), s));
        }
        inside(d, px, py, pz, phaseX, phaseY, in);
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
        // The rays that have not met the surface go on while they stand short of the
        // farthest distance.
        ended = (ended | lastSampleIn[round]) & live;
        while (ended != 0) {
            const std::size_t slot = hwy::Num0BitsBelowLS1Bit_Nonzero32(ended);
            ended &= ended - 1;
            const std::size_t o = slot * n;
            // Lanes that met the surface go on to the bisection; the others passed the
            // farthest distance. Both join their lists whole vectors at a time, with no
            // branch on how many lanes go where.
            const V metAt = hn::Load(d, a.metAt + o);
            const auto hit = hn::Gt(metAt, hn::Zero(d));
            const std::uint64_t hitBits = laneBits(d, hit);
            const SetLanesFirst hitsFirst(d, hit, hitBits);
            const std::size_t h = hits.size;
            hn::StoreU(hitsFirst(hn::Load(d, a.dx + o)), d, hits.dx + h);
            hn::StoreU(hitsFirst(hn::Load(d, a.dy + o)), d, hits.dy + h);
            hn::StoreU(hitsFirst(hn::Load(d, a.dz + o)), d, hits.dz + h);
            // The bisection starts a step back, s - 0.8, as the scalar march steps back.
            hn::StoreU(hitsFirst(hn::Sub(metAt, first)), d, hits.t + h);
            const V pixel = hn::BitCast(d, hn::Load(di, a.pixel + o));
            hn::StoreU(hn::BitCast(di, hitsFirst(pixel)), di, hits.pixel + h);
            hits.size += hwy::PopCount(hitBits);
            const auto missed = hn::Eq(metAt, hn::Zero(d));
            const std::uint64_t missedBits = laneBits(d, missed);
            hn::StoreU(hn::BitCast(di, SetLanesFirst(d, missed, missedBits)(pixel)), di, misses.pixel + misses.size);
            misses.size += hwy::PopCount(missedBits);
            if (!take(slot)) {
                live &= ~(1u << slot);
                retire(slot);
            }
        }
        if (hits.size >= batch) {
            evaluations += bisectHits(hits, batch, plan, ex, ey, ez, phaseX, phaseY, depth);
            const std::size_t rest = hits.size - batch;
            std::memmove(hits.dx, hits.dx + batch, rest * sizeof(float));
            std::memmove(hits.dy, hits.dy + batch, rest * sizeof(float));
            std::memmove(hits.dz, hits.dz + batch, rest * sizeof(float));
            std::memmove(hits.t, hits.t + batch, rest * sizeof(float));
            std::memmove(hits.pixel, hits.pixel + batch, rest * sizeof(std::int32_t));
            hits.size = rest;
        }
        if (misses.size >= batch) writeMisses();
    }
    if (hits.size > 0) evaluations += bisectHits(hits, hits.size, plan, ex, ey, ez, phaseX, phaseY, depth);
    writeMisses();
    return evaluations + static_cast<int>(hn::GetLane(hn::SumOfLanes(di, tested)));
}

// The halve-on-hit march, whose bisection takes as many steps as it meets inside samples:
// each lane follows its own ray and takes the next as soon as it ends. Pixels are fed to
// lanes in list order and each ray's state follows the scalar march step for step, so a
// ray's samples and its result do not depend on its neighbours in a group.
int marchHalveOnHit(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth) {
    using namespace scene_detail;
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    RaysInFlight f;
    RayQueue q;
    int next = 0;

    // An idle lane stands at minus infinity on a zero direction: its samples are NaN, which
    // is outside, so its t stays minus infinity and it never finishes; it needs no mask.
    const auto feed = [&](std::size_t slot) {
        f.step[slot] = firstStep;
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
    };

    int liveTotal = 0;
    for (std::size_t slot = 0; slot < groups * n; ++slot) liveTotal += feed(slot);

    const auto ex = hn::Set(d, rays.view.eye.x);
    const auto ey = hn::Set(d, rays.view.eye.y);
    const auto ez = hn::Set(d, rays.view.eye.z);
    const auto phaseX = hn::Set(d, phase.x);
    const auto phaseY = hn::Set(d, phase.y);
    // Halving a step by taking one from its exponent, exact for the normal numbers steps are.
    static_assert(stepFactor == 0.5f && smallestStep * stepFactor > std::numeric_limits<float>::min());
    const auto exponentOne = hn::Set(di, 1 << 23);
    const auto signBit = hn::BitCast(d, hn::Set(di, std::numeric_limits<std::int32_t>::min()));
    const auto smallest = hn::Set(d, smallestStep);
    const auto farthest = hn::Set(d, maxMarchDistance);
    int evaluations = 0;

    using V = hn::Vec<D>;
    using M = hn::Mask<D>;
    while (liveTotal > 0) {
        // Every lane with a ray tests once per round.
        evaluations += liveTotal;
        V t[groups], step[groups], px[groups], py[groups], pz[groups];
        M in[groups];
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t o = g * n;
            t[g] = hn::Load(d, f.t + o);
            step[g] = hn::Load(d, f.step + o);
            px[g] = hn::Add(ex, hn::Mul(hn::Load(d, f.dx + o), t[g]));
            py[g] = hn::Add(ey, hn::Mul(hn::Load(d, f.dy + o), t[g]));
            pz[g] = hn::Add(ez, hn::Mul(hn::Load(d, f.dz + o), t[g]));
        }
        inside(d, px, py, pz, phaseX, phaseY, in);
        for (std::size_t g = 0; g < groups; ++g) {
            const std::size_t o = g * n;
            const V inside = hn::VecFromMask(d, in[g]);
            step[g] = hn::BitCast(d, hn::Sub(hn::BitCast(di, step[g]), hn::And(hn::BitCast(di, inside), exponentOne)));
            t[g] = hn::Add(t[g], hn::Xor(step[g], hn::And(inside, signBit)));
            hn::Store(step[g], d, f.step + o);
            hn::Store(t[g], d, f.t + o);
        }
        // The finished lanes of all groups are gathered into one set of bits first: a
        // branch per group on whether any lane finished mispredicts about as often as a
        // ray finishes, and cost more than the refills themselves.
        std::uint64_t doneWords[(slots + 63) / 64] = {};
        for (std::size_t g = 0; g < groups; ++g) {
            const auto done = hn::Not(hn::And(hn::Gt(step[g], smallest), hn::Lt(t[g], farthest)));
            const std::uint64_t bits = laneBits(d, done);
            // n is at most 64, so a group's bits reach into at most one word more.
            const std::size_t at = g * n;
            doneWords[at / 64] |= bits << (at % 64);
            if (at % 64 + n > 64) doneWords[at / 64 + 1] |= bits >> (64 - at % 64);
        }
        for (std::size_t word = 0; word < (groups * n + 63) / 64; ++word) {
            std::uint64_t bits = doneWords[word];
            while (bits != 0) {
                const std::size_t slot = 64 * word + hwy::Num0BitsBelowLS1Bit_Nonzero64(bits);
                bits &= bits - 1;
                const float distance = f.t[slot];
                depth[f.pixel[slot]] = distance < maxMarchDistance ? distance : missDistance;
                if (!feed(slot)) --liveTotal;
            }
        }
    }
    return evaluations;
}

int marchPixelsVector(const PixelRays& rays, MarchKind kind, FieldPhase phase, const std::int32_t* pixels, int count,
                      float* depth) {
    if (kind == MarchKind::lookAhead) return marchLookAhead(rays, phase, pixels, count, depth);
    return marchHalveOnHit(rays, phase, pixels, count, depth);
}

// Eight vectors at a time, as the marches step their groups; the rest one vector at a time,
// the last through padding rather than reading past the ends.
void surfaceInsideManyVector(const float* x, const float* y, const float* z, int count, FieldPhase phase,
                             std::uint8_t* result) {
    const D d;
    const std::size_t n = hn::Lanes(d);
    const auto phaseX = hn::Set(d, phase.x);
    const auto phaseY = hn::Set(d, phase.y);
    const auto total = static_cast<std::size_t>(count);
    std::size_t k = 0;
    for (; k + groups * n <= total; k += groups * n) {
        hn::Vec<D> vx[groups], vy[groups], vz[groups];
        hn::Mask<D> in[groups];
        for (std::size_t g = 0; g < groups; ++g) {
            vx[g] = hn::LoadU(d, x + k + g * n);
            vy[g] = hn::LoadU(d, y + k + g * n);
            vz[g] = hn::LoadU(d, z + k + g * n);
        }
        inside(d, vx, vy, vz, phaseX, phaseY, in);
        // A lane's bit picks its byte from a table: narrowing the mask vector to bytes takes
        // several shuffles, which share a pipe with the multiply-adds.
        for (std::size_t g = 0; g < groups; ++g) {
            const std::uint64_t bits = laneBits(d, in[g]);
            for (std::size_t c = 0; c < n; c += 8) {
                const std::uint64_t eight = byteOfEachBit[(bits >> c) & 0xFF];
                std::memcpy(result + k + g * n + c, &eight, n - c < 8 ? n - c : 8);
            }
        }
    }
    HWY_ALIGN float tail[3][maxLanes] = {};
    for (; k < total; k += n) {
        const std::size_t m = total - k < n ? total - k : n;
        for (std::size_t j = 0; j < m; ++j) {
            tail[0][j] = x[k + j];
            tail[1][j] = y[k + j];
            tail[2][j] = z[k + j];
        }
        const hn::Vec<D> vx[1] = {hn::Load(d, tail[0])}, vy[1] = {hn::Load(d, tail[1])}, vz[1] = {hn::Load(d, tail[2])};
        hn::Mask<D> in[1];
        inside(d, vx, vy, vz, phaseX, phaseY, in);
        const std::uint64_t bits = laneBits(d, in[0]);
        for (std::size_t j = 0; j < m; ++j) result[k + j] = static_cast<std::uint8_t>((bits >> j) & 1);
    }
}

// depthShade's operations in depthShade's order, none of them fused (the file is compiled
// without contraction), so every shade is the scalar one.
void depthShadeManyVector(const float* depth, const float* right, const float* lower, int count, float gain,
                          std::int32_t* shade) {
    const D d;
    const DI di;
    const std::size_t n = hn::Lanes(d);
    const auto total = static_cast<std::size_t>(count);
    const auto g = hn::Set(d, gain);
    const auto one = hn::Set(d, 1.0f);
    const auto half = hn::Set(d, 0.5f);
    const auto full = hn::Set(d, 255.0f);
    const auto bias = hn::Set(d, roundingBias);
    const auto zero = hn::Zero(d);
    const auto shadeOf = [&](hn::Vec<D> here, hn::Vec<D> r, hn::Vec<D> l) {
        const auto dr = hn::Mul(g, hn::Sub(r, here));
        const auto dd = hn::Mul(g, hn::Sub(l, here));
        const auto a = hn::Div(one, hn::Sqrt(hn::Add(hn::Mul(dr, dr), one)));
        const auto b = hn::Div(one, hn::Sqrt(hn::Add(hn::Mul(dd, dd), one)));
        auto v = hn::Sub(hn::Add(hn::Mul(hn::Mul(hn::Add(a, b), half), full), bias), bias);
        v = hn::IfThenElse(hn::Gt(v, full), full, v);
        v = hn::IfThenElse(hn::Ge(v, zero), v, zero);
        return hn::Sub(hn::Set(di, 255), hn::ConvertTo(di, v));
    };
    std::size_t k = 0;
    for (; k + n <= total; k += n)
        hn::StoreU(shadeOf(hn::LoadU(d, depth + k), hn::LoadU(d, right + k), hn::LoadU(d, lower + k)), di, shade + k);
    if (k == total) return;
    HWY_ALIGN float tail[3][maxLanes] = {};
    HWY_ALIGN std::int32_t shades[maxLanes];
    for (std::size_t j = 0; k + j < total; ++j) {
        tail[0][j] = depth[k + j];
        tail[1][j] = right[k + j];
        tail[2][j] = lower[k + j];
    }
    hn::Store(shadeOf(hn::Load(d, tail[0]), hn::Load(d, tail[1]), hn::Load(d, tail[2])), di, shades);
    for (std::size_t j = 0; k + j < total; ++j) shade[k + j] = shades[j];
}

void vectorSineManyVector(const float* x, int count, float* sine) {
    const D d;
    const std::size_t n = hn::Lanes(d);
    const auto total = static_cast<std::size_t>(count);
    std::size_t k = 0;
    for (; k + n <= total; k += n) hn::StoreU(fieldSine(d, hn::LoadU(d, x + k), 1.0f, hn::Zero(d)), d, sine + k);
    if (k == total) return;
    HWY_ALIGN float tail[maxLanes] = {};
    for (std::size_t j = 0; k + j < total; ++j) tail[j] = x[k + j];
    hn::Store(fieldSine(d, hn::Load(d, tail), 1.0f, hn::Zero(d)), d, tail);
    for (std::size_t j = 0; k + j < total; ++j) sine[k + j] = tail[j];
}

const char* targetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixel_march {

HWY_EXPORT(marchPixelsVector);
HWY_EXPORT(surfaceInsideManyVector);
HWY_EXPORT(vectorSineManyVector);
HWY_EXPORT(depthShadeManyVector);
HWY_EXPORT(targetName);

// The reference: each ray through the scene.h march, counting into a local so that worker
// threads can use it too.
template <class March>
int marchPixelsScalar(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth,
                      March march) {
    int evaluations = 0;
    const CountedField field{phase, &evaluations};
    for (int k = 0; k < count; ++k) {
        const int i = pixels ? pixels[k] : k;
        const float u = static_cast<float>(i % rays.width - rays.centreColumn) * rays.pixelStep;
        const float v = static_cast<float>(rays.centreRow - i / rays.width) * rays.pixelStep;
        depth[i] = march(primaryRay(rays.view.basis, u, v), rays.view.eye, field);
    }
    return evaluations;
}

}  // namespace pixel_march

int marchPixels(const PixelRays& rays, MarchKind kind, MarchPath path, FieldPhase phase, const std::int32_t* pixels,
                int count, float* depth) {
    using namespace pixel_march;
    if (path == MarchPath::vector)
        return HWY_DYNAMIC_DISPATCH(marchPixelsVector)(rays, kind, phase, pixels, count, depth);
    if (kind == MarchKind::lookAhead)
        return marchPixelsScalar(rays, phase, pixels, count, depth,
                                 [](Vec3 dir, Vec3 origin, auto field) { return marchRay(dir, origin, field); });
    return marchPixelsScalar(rays, phase, pixels, count, depth,
                             [](Vec3 dir, Vec3 origin, auto field) { return marchRayHalveOnHit(dir, origin, field); });
}

void surfaceInsideMany(const float* x, const float* y, const float* z, int count, FieldPhase phase, MarchPath path,
                       std::uint8_t* inside) {
    using namespace pixel_march;
    if (path == MarchPath::vector) {
        HWY_DYNAMIC_DISPATCH(surfaceInsideManyVector)(x, y, z, count, phase, inside);
        return;
    }
    for (int k = 0; k < count; ++k) inside[k] = surfaceInside(Vec3{x[k], y[k], z[k]}, phase) ? 1 : 0;
}

void vectorSineMany(const float* x, int count, float* sine) {
    HWY_DYNAMIC_DISPATCH(pixel_march::vectorSineManyVector)(x, count, sine);
}

void depthShadeMany(const float* depth, const float* right, const float* lower, int count, float gain,
                    std::int32_t* shade) {
    HWY_DYNAMIC_DISPATCH(pixel_march::depthShadeManyVector)(depth, right, lower, count, gain, shade);
}

const char* vectorTargetName() { return HWY_DYNAMIC_DISPATCH(pixel_march::targetName)(); }
#endif  // HWY_ONCE
