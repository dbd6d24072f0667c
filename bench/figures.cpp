// The multiply-add kernel is compiled once per instruction set, as the vector path is.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "figures.cpp"
#include <hwy/foreach_target.h>  // must come before highway.h

#include <hwy/highway.h>

#include "figures.h"

HWY_BEFORE_NAMESPACE();
namespace figures {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Twelve chains of multiply-adds: with a latency of 4 or 5 cycles and two pipes, ten keep
// them busy. Returns a value of the chains so that none of it is optimised away.
float multiplyAdds(long rounds) {
    const hn::ScalableTag<float> d;
    constexpr int chains = 12;
    hn::Vec<decltype(d)> acc[chains];
    for (int k = 0; k < chains; ++k) acc[k] = hn::Set(d, 1.0f + 0.001f * static_cast<float>(k));
    const auto factor = hn::Set(d, 0.999999f);
    const auto offset = hn::Set(d, 1e-6f);
    for (long r = 0; r < rounds; ++r)
        for (int k = 0; k < chains; ++k) acc[k] = hn::MulAdd(acc[k], factor, offset);
    auto sum = acc[0];
    for (int k = 1; k < chains; ++k) sum = hn::Add(sum, acc[k]);
    return hn::GetLane(sum);
}

int lanes() { return static_cast<int>(hn::Lanes(hn::ScalableTag<float>())); }

}  // namespace HWY_NAMESPACE
}  // namespace figures
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <chrono>

#include "brute_frame.h"

namespace figures {
HWY_EXPORT(multiplyAdds);
HWY_EXPORT(lanes);
}  // namespace figures

FieldTestPoints::FieldTestPoints() {
    unsigned state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) * (4.0f / 16777216.0f) - 2.0f;
    };
    for (int k = 0; k < count; ++k) {
        x.push_back(next());
        y.push_back(next());
        z.push_back(next());
    }
}

void runFieldTests(FieldTestPoints& points, MarchPath path) {
    surfaceInsideMany(points.x.data(), points.y.data(), points.z.data(), FieldTestPoints::count, fieldPhase(600.0f),
                      path, points.inside.data());
}

void renderCascadeFigure(GridRenderer& grid, int k, std::uint32_t* pixels) {
    renderSurfaceGridFrame(grid, surfaceGridFirstFrame + 30 * (k % figureFrames), false, false, pixels);
}

void renderBruteForceFigure(GridRenderer& grid, std::uint32_t* pixels) {
    renderSurfaceGridFrame(grid, surfaceGridFirstFrame, true, false, pixels);
}

int renderBruteProgramFigure(BruteRenderer& brute, int k, MarchPath path, std::uint32_t* pixels) {
    int tests = 0;
    brute.march = path;
    renderBruteFrame(brute, stillView(), static_cast<float>(10 * (k % figureFrames)), pixels, &tests);
    return tests;
}

double fusedMultiplyAddsPerSecond(double seconds) {
    const auto kernel = HWY_DYNAMIC_DISPATCH(figures::multiplyAdds);
    const long rounds = 1 << 14;
    const double perCall = 12.0 * static_cast<double>(rounds);
    // The fastest call: a shared machine only ever takes time away.
    double fastest = 1e300;
    volatile float sink = 0.0f;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        const auto start = std::chrono::steady_clock::now();
        sink = sink + kernel(rounds);
        fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    } while (std::chrono::steady_clock::now() < end);
    return perCall / fastest;
}

int vectorLanes() { return HWY_DYNAMIC_DISPATCH(figures::lanes)(); }
#endif  // HWY_ONCE
