// The queue of rays the marches feed their lanes from, their directions formed a vector at a time.
// Included once per instruction set by the vector path's files, after foreach_target.h and
// highway.h: the guard below flips with each target (Highway's per-target include guard).
#if defined(SCENE_RAY_QUEUE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SCENE_RAY_QUEUE_INL_H_
#undef SCENE_RAY_QUEUE_INL_H_
#else
#define SCENE_RAY_QUEUE_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#include "march_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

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
// primaryRay's order, so the directions are those of the scalar path bit for bit. One
// function, longer than a screen: a vector of pixels goes through it top to bottom (index,
// row and column, direction, stores) and each step reads the one before.
inline void refillQueue(RayQueue& q, const PixelRays& rays, const std::int32_t* pixels, int count, int& next) {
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

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#endif  // SCENE_RAY_QUEUE_INL_H_
