#include "brute_frame.h"

namespace {
constexpr float pixelStep = 1.0f / 60.0f;
constexpr int centreColumn = 80;
constexpr int centreRow = 60;
constexpr float shadeGain = 50.0f;
}  // namespace

void renderBruteFrame(const CameraView& view, double time, float* depthBuffer, std::uint32_t* pixels,
                      MarchPath path, int* fieldTests) {
    const PixelRays rays{view, bruteWidth, centreColumn, centreRow, pixelStep};
    const int tests = marchPixels(rays, MarchKind::halveOnHit, path, fieldPhase(time), nullptr,
                                  bruteWidth * bruteHeight, depthBuffer);
    if (fieldTests) *fieldTests = tests;
    for (int r = 1; r < bruteHeight - 1; ++r) {
        for (int c = 1; c < bruteWidth - 1; ++c) {
            const int i = r * bruteWidth + c;
            const auto g = static_cast<std::uint32_t>(
                depthShade(depthBuffer[i], depthBuffer[i + 1], depthBuffer[i + bruteWidth], shadeGain));
            pixels[i] = g * 0x010101u;
        }
    }
}
