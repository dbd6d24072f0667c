// Which path marches: the vector path's entry points (each in the file of its concern) or
// the scalar reference of scene.h, one ray at a time.
// Compiled once per instruction set: foreach_target.h includes this file again for each.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixel_march.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include <cstdint>

#include "pixel_march.h"
#include "vector_path.h"

HWY_BEFORE_NAMESPACE();
namespace pixel_march {
namespace HWY_NAMESPACE {

const char* targetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace pixel_march
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pixel_march {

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
        depth[i] = march(primaryRay(rays.view.basis, u, v), rays.view.eye, field, rays.smallestStep);
    }
    return evaluations;
}

}  // namespace pixel_march

int marchPixels(const PixelRays& rays, MarchKind kind, MarchPath path, FieldPhase phase, const std::int32_t* pixels,
                int count, float* depth) {
    using namespace pixel_march;
    if (path == MarchPath::vector)
        return kind == MarchKind::lookAhead ? vectorLookAhead(rays, phase, pixels, count, depth)
                                            : vectorHalveOnHit(rays, phase, pixels, count, depth);
    if (kind == MarchKind::lookAhead)
        return marchPixelsScalar(rays, phase, pixels, count, depth,
                                 [](Vec3 dir, Vec3 origin, auto field, float smallest) {
                                     return marchRay(dir, origin, field, smallest);
                                 });
    return marchPixelsScalar(rays, phase, pixels, count, depth, [](Vec3 dir, Vec3 origin, auto field, float smallest) {
        return marchRayHalveOnHit(dir, origin, field, smallest);
    });
}

void surfaceInsideMany(const float* x, const float* y, const float* z, int count, FieldPhase phase, MarchPath path,
                       std::uint8_t* inside) {
    using namespace pixel_march;
    if (path == MarchPath::vector) {
        vectorSurfaceInside(x, y, z, count, phase, inside);
        return;
    }
    for (int k = 0; k < count; ++k) inside[k] = surfaceInside(Vec3{x[k], y[k], z[k]}, phase) ? 1 : 0;
}

const char* vectorTargetName() {
    using namespace pixel_march;  // a build of one target dispatches by unqualified name
    return HWY_DYNAMIC_DISPATCH(targetName)();
}

#endif  // HWY_ONCE
