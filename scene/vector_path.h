#pragma once
// The vector path's entry points inside the scene library, each defined in the file of its
// concern and dispatched there to the best instruction set; pixel_march.h's functions choose
// between them and the scalar reference.

#include <cstdint>

#include "pixel_march.h"

namespace pixel_march {

// marchPixels' vector path for MarchKind::lookAhead and MarchKind::halveOnHit.
int vectorLookAhead(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth);
int vectorHalveOnHit(const PixelRays& rays, FieldPhase phase, const std::int32_t* pixels, int count, float* depth);

// surfaceInsideMany's vector path.
void vectorSurfaceInside(const float* x, const float* y, const float* z, int count, FieldPhase phase,
                         std::uint8_t* inside);

}  // namespace pixel_march
