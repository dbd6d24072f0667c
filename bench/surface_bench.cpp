// Whole frames of the four programs and the hot path under them, each rendered through the
// programs' own frame code; the figures simd_bench shares are those of figures.h. Rates are per second of wall time; the run ends with the
// cascade's cost as a fraction of brute force at 640x480, which is what the grid buys.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brute_frame.h"
#include "figures.h"
#include "gray_frame.h"
#include "grid_frame.h"
#include "pixel_march.h"
#include "render_context.h"
#include "scene.h"

namespace {

using benchmark::Counter;

constexpr int gridPixels = surfaceGridWidth * surfaceGridHeight;

// Takes totals over the whole run, not per-iteration values: kIsRate makes the library divide them
// by the run's elapsed time, which is wall time because every registration here asks for
// UseRealTime. Passing a single frame's count would understate the rate by the number of
// iterations. A ray count of zero leaves out rays/s, while evals/s is set regardless.
void rateCounters(benchmark::State& state, double rays, double fieldTests) {
    if (rays > 0) state.counters["rays/s"] = Counter(rays, Counter::kIsRate);
    state.counters["evals/s"] = Counter(fieldTests, Counter::kIsRate);
}

// ---- the hot path ----------------------------------------------------------------------

// The field_tests figure of figures.h on each path.
void FieldTests(benchmark::State& state, MarchPath path) {
    FieldTestPoints points;
    for (auto _ : state) {
        runFieldTests(points, path);
        // Handing out the pointer makes the results count as observed, and ClobberMemory then
        // makes the compiler assume that memory is read. Without the pair it could drop or merge
        // the stores of repeated identical passes.
        benchmark::DoNotOptimize(points.inside.data());
        benchmark::ClobberMemory();
    }
    // The tests per pass are a constant, so the total is computed after the loop and no counting
    // is timed.
    state.counters["field_tests/s"] =
        Counter(static_cast<double>(state.iterations()) * FieldTestPoints::count, Counter::kIsRate);
    if (path == MarchPath::vector) state.SetLabel(vectorTargetName());
}
BENCHMARK_CAPTURE(FieldTests, scalar, MarchPath::scalar)->Name("field_tests/scalar")->UseRealTime();
BENCHMARK_CAPTURE(FieldTests, vector, MarchPath::vector)->Name("field_tests/vector")->UseRealTime();

// surface_grid's centre ray at its first frame, which meets the surface.
void MarchOneRay(benchmark::State& state) {
    const CameraView view = orbitView(600.0f);
    const Vec3 dir = primaryRay(view.basis, 0.0f, 0.0f);
    // One untimed march with a counting lambda finds how many tests this ray takes. The timed loop
    // marches the same ray through AnimatedField, so the count costs it nothing, but the evals/s
    // figure holds only while both fields ask for the same number of tests.
    int testsPerMarch = 0;
    const FieldPhase phase = fieldPhase(600.0f);
    const float depth = marchRay(dir, view.eye, [&](Vec3 p) {
        ++testsPerMarch;
        return surfaceInside(p, phase);
    });
    // There is no return here: an error set before the loop leaves the loop with no iterations to
    // run.
    if (depth == missDistance) state.SkipWithError("the centre ray misses");
    const AnimatedField field{600.0f};
    for (auto _ : state) benchmark::DoNotOptimize(marchRay(dir, view.eye, field));
    const auto marches = static_cast<double>(state.iterations());
    rateCounters(state, marches, marches * testsPerMarch);
}
BENCHMARK(MarchOneRay)->Name("March/scalar_one_ray")->UseRealTime();

// The middle row of surface_grid's first frame, as the vector path marches a level's list.
void MarchRow(benchmark::State& state) {
    const PixelRays rays{orbitView(600.0f), surfaceGridWidth, surfaceGridWidth / 2, surfaceGridHeight / 2,
                         1.0f / 240.0f};
    const FieldPhase phase = fieldPhase(600.0f);
    std::vector<std::int32_t> row(surfaceGridWidth);
    // The entries are indices into the whole picture, not columns: at 640x480 the middle row is
    // 240, so they run from 240 * 640 = 153600 to 154239.
    for (int c = 0; c < surfaceGridWidth; ++c) row[c] = surfaceGridHeight / 2 * surfaceGridWidth + c;
    // Sized for the full picture although one row is marched, because each depth is stored at its
    // pixel's picture index; a buffer of one row would be overrun.
    std::vector<float> depth(gridPixels);
    long long tests = 0;
    for (auto _ : state) {
        // The call returns the field tests of its batch, so the sum is already a run total,
        // whereas the rays are a fixed row width and are multiplied by the iterations afterwards.
        tests += marchPixels(rays, MarchKind::lookAhead, MarchPath::vector, phase, row.data(), surfaceGridWidth,
                             depth.data());
        benchmark::ClobberMemory();
    }
    rateCounters(state, static_cast<double>(state.iterations()) * surfaceGridWidth, static_cast<double>(tests));
    state.SetLabel(vectorTargetName());
}
BENCHMARK(MarchRow)->Name("March/vector_row_of_640")->UseRealTime();

// ---- whole frames ----------------------------------------------------------------------

void BruteProgramFrame(benchmark::State& state) {
    BruteRenderer brute;
    if (!initBruteRenderer(brute)) {
        state.SkipWithError("cannot allocate the depth buffer");
        return;
    }
    std::vector<std::uint32_t> pixels(bruteWidth * bruteHeight);
    long long tests = 0;
    int k = 0;
    // The frame number advances across iterations, so the work can differ from one to the next;
    // tests are therefore summed frame by frame instead of being scaled up from one frame.
    for (auto _ : state) tests += renderBruteProgramFigure(brute, k++, MarchPath::vector, pixels.data());
    rateCounters(state, static_cast<double>(state.iterations()) * bruteWidth * bruteHeight,
                 static_cast<double>(tests));
}
BENCHMARK(BruteProgramFrame)->Name("surface_brute_frame")->Unit(benchmark::kMillisecond)->UseRealTime();

// surface_grid's figures of figures.h: its cascade and its brute-force frame.
void SurfaceGridFigure(benchmark::State& state, bool brute) {
    GridRenderer grid;
    if (!initSurfaceGrid(grid)) {
        state.SkipWithError("cannot allocate the frame buffers");
        return;
    }
    std::vector<std::uint32_t> pixels(gridPixels);
    long long rays = 0, tests = 0;
    int k = 0;
    for (auto _ : state) {
        if (brute)
            renderBruteForceFigure(grid, pixels.data());
        else
            renderCascadeFigure(grid, k++, pixels.data());
        // Read after each render and added up, which takes the counters as describing the latest
        // frame alone; if they ran on from frame to frame, the sum would count early frames
        // repeatedly.
        rays += grid.counters.marchCount;
        tests += grid.counters.fieldTests;
    }
    rateCounters(state, static_cast<double>(rays), static_cast<double>(tests));
}
// The names given to these two registrations are the keys main looks up for its closing ratio, so
// renaming one here without changing main silently drops that line.
BENCHMARK_CAPTURE(SurfaceGridFigure, cascade, false)
    ->Name("surface_grid_cascade_frame")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SurfaceGridFigure, bruteForce, true)
    ->Name("surface_grid_brute_force_frame")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// surface_grid_gray's first frame over and over; its kept shades are its own from the
// iteration before.
void GrayProgramFrame(benchmark::State& state) {
    GridRenderer grid;
    if (!initSurfaceGridGray(grid)) {
        state.SkipWithError("cannot allocate the frame buffers");
        return;
    }
    std::vector<std::uint32_t> pixels(gridPixels);
    long long rays = 0, tests = 0;
    for (auto _ : state) {
        // The library may call this function several times while it settles the iteration count,
        // and each call builds a new grid, so the first iteration of every run has no earlier
        // frame's shades to keep.
        renderSurfaceGridGrayFrame(grid, surfaceGridGrayFirstFrame, false, false, pixels.data());
        rays += grid.counters.marchCount;
        tests += grid.counters.fieldTests;
    }
    rateCounters(state, static_cast<double>(rays), static_cast<double>(tests));
}
BENCHMARK(GrayProgramFrame)->Name("Frame/surface_grid_gray")->Unit(benchmark::kMillisecond)->UseRealTime();

// One worker's frame, uncounted as the workers render; its counts come from a counted
// render of the same time beforehand.
void MtContextFrame(benchmark::State& state) {
    const auto context = std::make_unique<RenderContext>();
    if (!initContext(*context)) {
        state.SkipWithError("cannot allocate the frame buffers");
        return;
    }
    context->time = 668;
    GridCounters counters;
    // The time stays fixed, so this one frame's counts serve for each timed frame and are
    // multiplied by the iterations below. Changing the time inside the loop would make both rates
    // wrong.
    renderFrame(*context, false, &counters);
    const double rays = counters.marchCount, tests = static_cast<double>(counters.fieldTests);
    for (auto _ : state) {
        renderFrame(*context, false);
        benchmark::ClobberMemory();
    }
    const auto frames = static_cast<double>(state.iterations());
    rateCounters(state, frames * rays, frames * tests);
}
BENCHMARK(MtContextFrame)->Name("Frame/surface_grid_mt_context")->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the passes around the marches -------------------------------------------------------

struct RenderedGrid {
    GridRenderer grid;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(gridPixels);
    // Members initialise in declaration order, so grid must stay declared above this line. The
    // constructor body runs after all of them and renders only if allocation succeeded; users must
    // check ready before reading the shades.
    bool ready = initSurfaceGrid(grid);
    RenderedGrid() {
        if (ready) renderSurfaceGridFrame(grid, surfaceGridFirstFrame, false, false, pixels.data());
    }
};

void PalettePass(benchmark::State& state) {
    const auto rendered = std::make_unique<RenderedGrid>();
    if (!rendered->ready) {
        state.SkipWithError("cannot allocate the frame buffers");
        return;
    }
    const GridRenderer& grid = rendered->grid;
    // The shades come from the one frame rendered during setup and are only read here, so each
    // iteration converts the same input and no marching is timed.
    for (auto _ : state) {
        applyPalette(grid.buffers.shadeBuffer.get(), surfaceGridWidth, grid.palette, rendered->pixels.data(),
                     surfaceGridWidth, surfaceGridHeight);
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] = Counter(static_cast<double>(state.iterations()) * gridPixels, Counter::kIsRate);
}
BENCHMARK(PalettePass)->Name("Pass/palette_640x480")->UseRealTime();

// What renderGridFrame clears before every surface_grid frame: the overlay and the shades.
void FrameClears(benchmark::State& state) {
    GridBuffers buffers;
    if (!allocateGridBuffers(buffers, surfaceGridWidth, surfaceGridHeight)) {
        state.SkipWithError("cannot allocate the frame buffers");
        return;
    }
    for (auto _ : state) {
        std::fill_n(buffers.overlayBuffer.get(), gridPixels, 0u);
        std::fill_n(buffers.shadeBuffer.get(), gridPixels, 0);
        // Keeps the repeated fills from being treated as redundant, since each iteration stores
        // the same zeros over the last.
        benchmark::ClobberMemory();
    }
    state.counters["pixels/s"] = Counter(static_cast<double>(state.iterations()) * gridPixels, Counter::kIsRate);
}
BENCHMARK(FrameClears)->Name("Pass/frame_clears_640x480")->UseRealTime();

// ---- the cascade's share ---------------------------------------------------------------

// The console report, keeping each run's wall time per iteration for the closing ratio.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(OutputOptions options) : ConsoleReporter(options) {}
    // Keyed by benchmark name, with a later entry replacing an earlier one: a mean reported after
    // its repetitions is what remains.
    std::map<std::string, double> secondsPerIteration;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the mean stands for the run; single runs report iterations only.
            const bool stands = run.run_type == Run::RT_Iteration || run.aggregate_name == "mean";
            // Failed runs leave no entry, and the iteration check guards the division. For
            // example, 3 s accumulated over 100 iterations is stored as 0.03.
            if (!run.error_occurred && stands && run.iterations > 0)
                secondsPerIteration[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        // The base class does the printing; without this call the results would be recorded but
        // not shown.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Initialize removes the library's own flags from argv, so it must come before the check that
    // rejects whatever is left.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("vector path", vectorTargetName());
    // A terminal gets the default coloured table; a file or pipe gets the table without colour
    // codes.
    RecordingReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto cascade = reporter.secondsPerIteration.find("surface_grid_cascade_frame");
    const auto brute = reporter.secondsPerIteration.find("surface_grid_brute_force_frame");
    // A command-line filter or a failed allocation can leave either figure out, and then no ratio
    // is printed. With 5 ms against 20 ms the line would read 0.250.
    if (cascade != reporter.secondsPerIteration.end() && brute != reporter.secondsPerIteration.end())
        std::printf("cascade / brute-force frame at 640x480: %.3f (%.2f ms / %.2f ms)\n",
                    cascade->second / brute->second, cascade->second * 1e3, brute->second * 1e3);
    benchmark::Shutdown();
    return 0;
}
