// The vector fast path against the scalar reference. Each iteration runs a block of calls
// on one path, then the same block on the other, so the two see the same inputs and much
// the same machine state; a block rather than a single call lets each path find its own
// buffers in cache, as a program running only one of them would. Every block does the same
// work, and the noise of a shared machine only ever adds time, so each path's figure is its
// fastest block and `ratio` is the ratio of those minima; `ratio_median` is the median of
// the ratios of the pairs, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "brute_frame.h"
#include "grid_frame.h"
#include "pixel_march.h"

namespace {

constexpr MarchPath paths[2] = {MarchPath::scalar, MarchPath::vector};

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Times `run(path, k)` for k < callsPerBlock on both paths each iteration and reports the
// fastest block of each path per call, the ratio of the two and the median ratio of pairs.
template <class Run>
void scalarAgainstVector(benchmark::State& state, Run run, double itemsPerCall, int callsPerBlock = 1) {
    double fastest[2] = {1e300, 1e300};
    std::vector<double> ratios;
    for (auto _ : state) {
        double block[2] = {};
        for (int p = 0; p < 2; ++p) {
            const auto start = std::chrono::steady_clock::now();
            for (int k = 0; k < callsPerBlock; ++k) run(paths[p], k);
            block[p] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / callsPerBlock;
            fastest[p] = std::min(fastest[p], block[p]);
        }
        ratios.push_back(block[0] / block[1]);
    }
    if (ratios.empty()) return;
    state.counters["scalar_ms"] = 1e3 * fastest[0];
    state.counters["vector_ms"] = 1e3 * fastest[1];
    if (itemsPerCall > 0) {
        state.counters["scalar_per_s"] = itemsPerCall / fastest[0];
        state.counters["vector_per_s"] = itemsPerCall / fastest[1];
    }
    state.counters["ratio"] = fastest[0] / fastest[1];
    state.counters["ratio_median"] = median(ratios);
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
        [&](MarchPath path, int) {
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
    // Every block renders the same frames: ten spread over 600..899, or with brute force,
    // whose frames take long enough to time alone, just the first.
    const int block = brute ? 1 : 10;
    long rays = 0;
    long frames = 0;
    scalarAgainstVector(
        state,
        [&](MarchPath path, int k) {
            const int p = path == MarchPath::vector;
            renderSurfaceGridFrame(grid[p], surfaceGridFirstFrame + 30 * k, brute, false, pixels.data());
            rays += grid[p].counters.marchCount;
            ++frames;
        },
        brute ? surfaceGridWidth * surfaceGridHeight : 0.0, block);
    state.counters["rays_per_frame"] = frames > 0 ? static_cast<double>(rays) / static_cast<double>(frames) : 0.0;
}
BENCHMARK(SurfaceGridFrame)->ArgName("brute")->Arg(1)->Arg(0)->MinTime(3.0)->Unit(benchmark::kMillisecond);

void SurfaceBruteFrame(benchmark::State& state) {
    BruteRenderer brute;
    if (!initBruteRenderer(brute)) {
        state.SkipWithError("cannot allocate the depth buffer");
        return;
    }
    std::vector<std::uint32_t> pixels(bruteWidth * bruteHeight);
    const CameraView view = stillView();
    int frame = 0;
    scalarAgainstVector(
        state,
        [&](MarchPath path, int) {
            brute.march = path;
            renderBruteFrame(brute, view, static_cast<float>(frame), pixels.data());
            if (path == MarchPath::vector) frame = frame == 100 ? 0 : frame + 1;
        },
        bruteWidth * bruteHeight);
}
BENCHMARK(SurfaceBruteFrame)->Unit(benchmark::kMillisecond);

}  // namespace
