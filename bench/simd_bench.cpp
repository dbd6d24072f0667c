// The vector fast path against the scalar reference, on one core. Each iteration runs a block
// of calls on one path, then the same block on the other, so the two see the same inputs and
// much the same machine state; a block rather than a single call lets each path find its own
// buffers in cache, as a program running only one of them would. Every block does the same
// work, and the noise of a shared machine only ever adds time, so each path's figure is its
// fastest block and `ratio` is the ratio of those minima; `ratio_median` is the median of
// the ratios of the pairs, for comparison. The figures are those of figures.h.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "brute_frame.h"
#include "figures.h"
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
// `between` runs after each pair, untimed here.
template <class Run, class Between>
void scalarAgainstVector(benchmark::State& state, Run run, double itemsPerCall, int callsPerBlock, Between between) {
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
        between();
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

template <class Run>
void scalarAgainstVector(benchmark::State& state, Run run, double itemsPerCall, int callsPerBlock = 1) {
    scalarAgainstVector(state, run, itemsPerCall, callsPerBlock, [] {});
}

// The bound of the vector field test, measured between the pairs as the multiply-adds the
// core completes, and what the field test reaches of it.
double fieldTestBound = 0.0;
double fieldTestReached = 0.0;

void field_tests(benchmark::State& state) {
    FieldTestPoints points;
    double multiplyAdds = 0.0;
    scalarAgainstVector(
        state,
        [&](MarchPath path, int) {
            runFieldTests(points, path);
            benchmark::DoNotOptimize(points.inside.data());
        },
        FieldTestPoints::count, 20, [&] { multiplyAdds = std::max(multiplyAdds, fusedMultiplyAddsPerSecond(0.002)); });
    fieldTestBound = multiplyAdds * vectorLanes() / fieldTestMultiplies;
    fieldTestReached = state.counters["vector_per_s"];
    state.counters["bound_per_s"] = fieldTestBound;
    state.counters["of_bound"] = fieldTestBound > 0 ? fieldTestReached / fieldTestBound : 0.0;
}
BENCHMARK(field_tests)->Unit(benchmark::kMillisecond);

GridRenderer* gridPair(benchmark::State& state, std::unique_ptr<GridRenderer[]>& grid) {
    grid = std::make_unique<GridRenderer[]>(2);
    for (int p = 0; p < 2; ++p) {
        if (!initSurfaceGrid(grid[p])) state.SkipWithError("cannot allocate");
        grid[p].settings.march = paths[p];
    }
    return grid.get();
}

void surface_grid_brute_force_frame(benchmark::State& state) {
    std::unique_ptr<GridRenderer[]> owner;
    GridRenderer* grid = gridPair(state, owner);
    std::vector<std::uint32_t> pixels(surfaceGridWidth * surfaceGridHeight);
    scalarAgainstVector(
        state, [&](MarchPath path, int) { renderBruteForceFigure(grid[path == MarchPath::vector], pixels.data()); },
        surfaceGridWidth * surfaceGridHeight);
}
BENCHMARK(surface_grid_brute_force_frame)->MinTime(3.0)->Unit(benchmark::kMillisecond);

void surface_grid_cascade_frame(benchmark::State& state) {
    std::unique_ptr<GridRenderer[]> owner;
    GridRenderer* grid = gridPair(state, owner);
    std::vector<std::uint32_t> pixels(surfaceGridWidth * surfaceGridHeight);
    long rays = 0, frames = 0;
    scalarAgainstVector(
        state,
        [&](MarchPath path, int k) {
            GridRenderer& g = grid[path == MarchPath::vector];
            renderCascadeFigure(g, k, pixels.data());
            rays += g.counters.marchCount;
            ++frames;
        },
        0.0, figureFrames);
    state.counters["rays_per_frame"] = frames > 0 ? static_cast<double>(rays) / static_cast<double>(frames) : 0.0;
}
BENCHMARK(surface_grid_cascade_frame)->MinTime(3.0)->Unit(benchmark::kMillisecond);

void surface_brute_frame(benchmark::State& state) {
    BruteRenderer brute;
    if (!initBruteRenderer(brute)) {
        state.SkipWithError("cannot allocate the depth buffer");
        return;
    }
    std::vector<std::uint32_t> pixels(bruteWidth * bruteHeight);
    scalarAgainstVector(
        state, [&](MarchPath path, int k) { renderBruteProgramFigure(brute, k, path, pixels.data()); },
        bruteWidth * bruteHeight, figureFrames);
}
BENCHMARK(surface_brute_frame)->Unit(benchmark::kMillisecond);

int allowedCores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Every figure runs on one thread; the scheduler may still move it between these cores.
    benchmark::AddCustomContext("cores allowed", std::to_string(allowedCores()));
    benchmark::AddCustomContext("vector path", vectorTargetName());
    benchmark::RunSpecifiedBenchmarks();
    if (fieldTestBound > 0)
        std::printf("field tests: %.0f M/s of a bound of %.0f M/s on this core (%d multiplies or multiply-adds "
                    "per vector of %d tests, at the multiply-add rate measured in the same run)\n",
                    fieldTestReached / 1e6, fieldTestBound / 1e6, fieldTestMultiplies, vectorLanes());
    benchmark::Shutdown();
    return 0;
}
