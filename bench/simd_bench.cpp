// The vector fast path against the scalar reference. Each iteration renders with both, so
// the ratio comes from one run on one machine state; the counters are the per-call times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "brute_frame.h"
#include "grid_frame.h"
#include "pixel_march.h"

namespace {

constexpr MarchPath paths[2] = {MarchPath::scalar, MarchPath::vector};

// Times `run(path)` on both paths each iteration and reports the two means and their ratio.
template <class Run>
void scalarAgainstVector(benchmark::State& state, Run run, double itemsPerCall) {
    double seconds[2] = {};
    for (auto _ : state) {
        for (int p = 0; p < 2; ++p) {
            const auto start = std::chrono::steady_clock::now();
            run(paths[p]);
            seconds[p] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const double calls = static_cast<double>(state.iterations());
    state.counters["scalar_ms"] = 1e3 * seconds[0] / calls;
    state.counters["vector_ms"] = 1e3 * seconds[1] / calls;
    if (itemsPerCall > 0) {
        state.counters["scalar_per_s"] = itemsPerCall * calls / seconds[0];
        state.counters["vector_per_s"] = itemsPerCall * calls / seconds[1];
    }
    state.counters["ratio"] = seconds[0] / seconds[1];
    state.SetLabel(vectorTargetName());
}

void FieldTests(benchmark::State& state) {
    constexpr int count = 1 << 18;
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::vector<float> x(count), y(count), z(count);
    for (int k = 0; k < count; ++k) {
        x[k] = coordinate(random);
        y[k] = coordinate(random);
        z[k] = coordinate(random);
    }
    std::vector<std::uint8_t> inside(count);
    const FieldPhase phase = fieldPhase(600.0f);
    scalarAgainstVector(
        state,
        [&](MarchPath path) {
            surfaceInsideMany(x.data(), y.data(), z.data(), count, phase, path, inside.data());
            benchmark::DoNotOptimize(inside.data());
        },
        count);
}
BENCHMARK(FieldTests)->Unit(benchmark::kMillisecond);

// surface_grid with B held (every pixel marched) and as it usually runs (the cascade).
void SurfaceGridFrame(benchmark::State& state) {
    const bool brute = state.range(0) != 0;
    auto grid = std::make_unique<GridRenderer[]>(2);
    for (int p = 0; p < 2; ++p) {
        if (!initSurfaceGrid(grid[p])) state.SkipWithError("cannot allocate");
        grid[p].settings.march = paths[p];
    }
    std::vector<std::uint32_t> pixels(surfaceGridWidth * surfaceGridHeight);
    int frame = surfaceGridFirstFrame;
    long rays = 0;
    scalarAgainstVector(
        state,
        [&](MarchPath path) {
            const int p = path == MarchPath::vector;
            renderSurfaceGridFrame(grid[p], frame, brute, false, pixels.data());
            rays += grid[p].counters.marchCount;
            if (p) frame = frame == 700 ? surfaceGridFirstFrame : frame + 1;
        },
        brute ? surfaceGridWidth * surfaceGridHeight : 0.0);
    state.counters["rays_per_frame"] = static_cast<double>(rays) / (2.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(SurfaceGridFrame)->ArgName("brute")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void SurfaceBruteFrame(benchmark::State& state) {
    std::vector<float> depth(bruteWidth * bruteHeight);
    std::vector<std::uint32_t> pixels(bruteWidth * bruteHeight);
    const CameraView view = stillView();
    int frame = 0;
    scalarAgainstVector(
        state,
        [&](MarchPath path) {
            renderBruteFrame(view, static_cast<float>(frame), depth.data(), pixels.data(), path);
            if (path == MarchPath::vector) frame = frame == 100 ? 0 : frame + 1;
        },
        bruteWidth * bruteHeight);
}
BENCHMARK(SurfaceBruteFrame)->Unit(benchmark::kMillisecond);

}  // namespace
