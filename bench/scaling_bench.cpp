// Frames of the four renderers at three picture sizes on 1, 2, 4, 8 and all cores, each
// through the programs' own frame code, and a plain compute loop split the same way: the
// machine's own ceiling, what its cores give work that shares nothing. The runs are
// repeated and interleaved at random, so the machine's load falls on every thread count
// alike; the run ends with a table of frames per second and the speed-up over one thread,
// from the median of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bands.h"
#include "catalogue.h"
#include "frame_trace.h"

namespace {

constexpr PictureSize sizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};

int allCores() { return usableCpuCount(); }

// Ascending and without duplicates: 6 cores give 1, 2, 4, 6, and 8 cores give 1, 2, 4, 8, the
// second 8 being dropped. 1 is in the list on any machine, which the speed-up column needs as its
// base.
std::vector<int> threadCounts() {
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8, allCores()})
        if (n <= allCores() && std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
    return counts;
}

// The trace's buffer while a traced benchmark runs: restarted, untimed, once half full, so that
// every frame is recorded and none finds the buffer full.
constexpr long long tracedEvents = 1 << 20;

// How a benchmark renders its frames: as the program does, with a trace recording every frame
// as --trace records them, or by brute force, as with B held.
enum class FrameKind { plain, traced, bruteForce };

// The bounds on what splitting a frame can give, beside the split frame itself:
// - apart: as many whole frames at once as there are threads, one a thread, each with
//   buffers of its own and no bands: no cut, no waits, no hand-overs, so what the machine's
//   cores give this very work when all of them run it (their shared clock, caches and
//   memory). The split frame's speed-up cannot pass it.
// - cut on one thread: the frame cut into the bands of the threads, all of them run in turn
//   on one thread: what the cut itself costs, with nothing else running.
// - apart, cut: as many frames at once as there are threads, one a thread, each cut into the
//   bands of the split frame and run in turn on its thread: the cut's work on every core at
//   once, with nothing shared between the cores: what the split frame would reach if sharing
//   the frame between the cores cost nothing and no band ever waited for another.
enum class FrameBound { apart, cutOnOneThread, apartCut };

// Each program's first frame over and over (surface_grid_gray's kept shades its own from the
// iteration before), counted as the program counts it.
void Frames(benchmark::State& state, Program program, PictureSize size, int threadCount, FrameKind kind) {
    const bool traced = kind == FrameKind::traced;
    FrameThreads threads;
    if (!startFrameThreads(threads, threadCount)) {
        state.SkipWithError("cannot start the threads");
        return;
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height));
    const ProgramInfo& info = programInfo(program);
    const std::unique_ptr<ProgramFrames> frames = info.frames();
    if (!frames->init({size, &threads, MarchPath::vector, FrameCounting::asTheProgram})) {
        state.SkipWithError("cannot allocate the frame buffers");
        return;
    }
    if (traced && !openFrameTrace(tracedEvents)) {
        state.SkipWithError("cannot allocate the trace");
        return;
    }
    recordFrameTrace(traced);
    for (auto _ : state) {
        {
            const TracedFrame frame("frame", info.firstFrame);
            frames->render(info.firstFrame, kind == FrameKind::bruteForce, false, pixels.data(), nullptr);
        }
        if (traced && frameTraceCount() > tracedEvents / 2) {
            state.PauseTiming();
            openFrameTrace(tracedEvents);
            recordFrameTrace(true);
            state.ResumeTiming();
        }
    }
    recordFrameTrace(false);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The frames an iteration rendered, where it rendered more than one: the table divides by it.
constexpr const char* framesCounter = "frames";

// Frames of surface_grid beside its split frame: on every thread its own frames for 20 ms, as
// many as fit (apart, apartCut; a round of one frame a thread would wait for the slowest
// core), each in one band or cut as the split frame is (apartCut), or one frame cut for
// `threadCount` threads on the caller alone (cutOnOneThread).
void BoundFrames(benchmark::State& state, PictureSize size, int threadCount, FrameKind kind, FrameBound bound) {
    const bool apart = bound != FrameBound::cutOnOneThread;
    FrameThreads threads;
    if (apart && !startFrameThreads(threads, threadCount)) {
        state.SkipWithError("cannot start the threads");
        return;
    }
    // No pool: the bands of threadCount threads, run in order on the caller.
    const FrameThreads cut = frameThreadsPlan(threadCount);
    const FrameThreads oneThread;
    const ProgramInfo& info = programInfo(Program::grid);
    const std::size_t pictures = apart ? static_cast<std::size_t>(threadCount) : 1;
    const std::size_t pixelCount = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    std::vector<std::vector<std::uint32_t>> pixels(pictures, std::vector<std::uint32_t>(pixelCount));
    std::vector<std::unique_ptr<ProgramFrames>> frames;
    for (std::size_t k = 0; k < pictures; ++k) {
        frames.push_back(info.frames());
        const FrameThreads* frameThreads = bound == FrameBound::apart ? &oneThread : &cut;
        if (!frames.back()->init({size, frameThreads, MarchPath::vector, FrameCounting::asTheProgram})) {
            state.SkipWithError("cannot allocate the frame buffers");
            return;
        }
    }
    const bool brute = kind == FrameKind::bruteForce;
    const auto render = [&](std::size_t k) {
        frames[k]->render(info.firstFrame, brute, false, pixels[k].data(), nullptr);
    };
    std::vector<long long> rendered(pictures);
    long long frameCount = 0;
    for (auto _ : state) {
        long long count = 1;
        if (apart) {
            forEachBand(&threads, threadCount, [&](int k) {
                const auto own = std::chrono::steady_clock::now();
                long long n = 0;
                do {
                    render(static_cast<std::size_t>(k));
                    ++n;
                } while (std::chrono::steady_clock::now() - own < std::chrono::milliseconds(20));
                rendered[static_cast<std::size_t>(k)] = n;
            });
            count = std::accumulate(rendered.begin(), rendered.end(), 0LL);
        } else {
            render(0);
        }
        frameCount += count;
    }
    state.counters[framesCounter] =
        benchmark::Counter(static_cast<double>(frameCount), benchmark::Counter::kAvgIterations);
}

// About 2 ms of arithmetic on one core, in 16 pieces a thread that touch no memory: each a
// chain of dependent multiply-adds, as long for every thread count.
void ComputeCeiling(benchmark::State& state, int threadCount) {
    FrameThreads threads;
    if (!startFrameThreads(threads, threadCount)) {
        state.SkipWithError("cannot start the threads");
        return;
    }
    // 4194304 steps in all, shared out among the pieces: one thread gets 16 pieces of 262144
    // steps, four threads get 64 of 65536. The division below rounds down, so 6 threads run 96
    // pieces of 43690 and leave out 64 steps, too few to show.
    constexpr long totalSteps = 4L << 20;
    const int pieces = threadCount * 16;
    std::vector<float> results(static_cast<std::size_t>(pieces));
    for (auto _ : state) {
        forEachBand(&threads, pieces, [&](int piece) {
            // A different start for each piece. Every step needs the x and y of the step before,
            // so the steps cannot be run side by side.
            float x = 1.0f + static_cast<float>(piece), y = 0.5f;
            for (long step = 0; step < totalSteps / pieces; ++step) {
                x = x * 0.9999f + y;
                y = y * 1.0001f - 0.00001f * x;
            }
            // The one write to shared memory a piece makes, after its loop, so the cores hardly
            // contend for cache lines.
            results[static_cast<std::size_t>(piece)] = x + y;
        });
        // Makes the results count as used; otherwise the compiler could drop the arithmetic.
        benchmark::DoNotOptimize(results.data());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::string sizeName(PictureSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

std::string benchmarkName(const char* renderer, PictureSize size, int threads, FrameKind kind = FrameKind::plain,
                          const FrameBound* bound = nullptr) {
    const char* family = kind == FrameKind::traced ? "TracedFrames/" : kind == FrameKind::bruteForce ? "BruteFrames/" : "Frames/";
    const char* prefix = !bound                              ? ""
                         : *bound == FrameBound::apart        ? "Apart"
                         : *bound == FrameBound::apartCut     ? "ApartCut"
                                                              : "Cut";
    std::string name = std::string(prefix) + family + renderer + "/" + sizeName(size) + "/threads:" + std::to_string(threads);
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

constexpr const char* ceilingName = "plain compute loop";

std::string ceilingBenchmarkName(int threads) {
    return std::string("Ceiling/compute_loop/threads:") + std::to_string(threads);
}

void registerAll() {
    for (int n : threadCounts())
        benchmark::RegisterBenchmark(ceilingBenchmarkName(n).c_str(), ComputeCeiling, n)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(0.2);
    for (const ProgramInfo& r : programCatalogue())
        for (PictureSize size : sizes)
            for (int n : threadCounts())
                benchmark::RegisterBenchmark(benchmarkName(r.name, size, n).c_str(), Frames, r.program, size, n,
                                             FrameKind::plain)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.2);
    // What a trace costs: surface_grid's frames with one recording, beside the same frames
    // without; and what the cascade saves: its frames by brute force, as with B held.
    const std::vector<int> oneAndAll = allCores() > 1 ? std::vector<int>{1, allCores()} : std::vector<int>{1};
    for (FrameKind kind : {FrameKind::traced, FrameKind::bruteForce})
        for (PictureSize size : sizes)
            for (int n : oneAndAll)
                benchmark::RegisterBenchmark(benchmarkName("surface_grid", size, n, kind).c_str(), Frames,
                                             Program::grid, size, n, kind)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.2);
    // The bounds of the split frame, cascade and brute force, on all cores.
    if (allCores() > 1)
        for (FrameBound bound : {FrameBound::apart, FrameBound::cutOnOneThread, FrameBound::apartCut})
            for (FrameKind kind : {FrameKind::plain, FrameKind::bruteForce})
                for (PictureSize size : sizes)
                    benchmark::RegisterBenchmark(benchmarkName("surface_grid", size, allCores(), kind, &bound).c_str(),
                                                 BoundFrames, size, allCores(), kind, bound)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->MinTime(0.2);
}

// The console report, keeping the median seconds per frame of each run for the table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit RecordingReporter(OutputOptions options) : ConsoleReporter(options) {}
    std::map<std::string, double> medianSeconds;
    // Filled when runs are reported one by one, as with a single repetition, which has no median.
    std::map<std::string, double> singleSeconds;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0) continue;
            double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            if (const auto frames = run.counters.find(framesCounter); frames != run.counters.end() && frames->second > 0)
                seconds /= frames->second;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medianSeconds[run.run_name.function_name] = seconds;
            else if (run.run_type == Run::RT_Iteration)
                singleSeconds[run.run_name.function_name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double secondsPerFrame(const std::string& name) const {
        if (const auto m = medianSeconds.find(name); m != medianSeconds.end()) return m->second;
        if (const auto s = singleSeconds.find(name); s != singleSeconds.end()) return s->second;
        return 0;
    }
};

void printTable(const RecordingReporter& reporter) {
    const std::vector<int> counts = threadCounts();
    std::printf("\nframes per second (speed-up over 1 thread), %d cores, vector path %s\n", allCores(),
                vectorTargetName());
    std::printf("%-24s %-10s", "renderer", "size");
    for (int n : counts) std::printf(" %16s", (std::to_string(n) + (n == 1 ? " thread" : " threads")).c_str());
    std::printf("\n");
    const auto printRow = [&](const char* renderer, const std::string& size, auto nameOf) {
        const double one = reporter.secondsPerFrame(nameOf(1));
        std::printf("%-24s %-10s", renderer, size.c_str());
        for (int n : counts) {
            const double seconds = reporter.secondsPerFrame(nameOf(n));
            char cell[64] = "-";
            if (seconds > 0 && one > 0) std::snprintf(cell, sizeof cell, "%.1f (%.2fx)", 1.0 / seconds, one / seconds);
            std::printf(" %16s", cell);
        }
        std::printf("\n");
    };
    for (const ProgramInfo& r : programCatalogue())
        for (PictureSize size : sizes)
            printRow(r.name, sizeName(size), [&](int n) { return benchmarkName(r.name, size, n); });
    printRow(ceilingName, "-", ceilingBenchmarkName);
    std::printf("\nsurface_grid with a trace recording: time per frame against the same frames without\n");
    for (PictureSize size : sizes)
        for (int n : threadCounts()) {
            const double plain = reporter.secondsPerFrame(benchmarkName("surface_grid", size, n));
            const double traced = reporter.secondsPerFrame(benchmarkName("surface_grid", size, n, FrameKind::traced));
            if (plain > 0 && traced > 0)
                std::printf("%-10s %3d %-8s %.3f\n", sizeName(size).c_str(), n, n == 1 ? "thread" : "threads",
                            traced / plain);
        }
    // The cascade's lead: brute force's time per frame over the cascade's, on one thread and on
    // all, the frames split over the threads as the window splits them, and what share of its
    // one-thread lead the cascade keeps on all.
    std::printf("\nsurface_grid's lead over its own brute force (B held), frames split over the threads\n");
    std::printf("%-10s %10s %12s %6s\n", "size", "1 thread", std::to_string(allCores()).append(" threads").c_str(),
                "kept");
    for (PictureSize size : sizes) {
        const auto lead = [&](int n) {
            const double cascade = reporter.secondsPerFrame(benchmarkName("surface_grid", size, n));
            const double brute = reporter.secondsPerFrame(benchmarkName("surface_grid", size, n, FrameKind::bruteForce));
            return cascade > 0 && brute > 0 ? brute / cascade : 0.0;
        };
        const double one = lead(1), all = lead(allCores());
        if (one > 0 && all > 0)
            std::printf("%-10s %9.2fx %11.2fx %6.2f\n", sizeName(size).c_str(), one, all, all / one);
    }
    // Beside the split frame, its bounds: the speed-up of as many whole frames at once as
    // there are cores (an iteration renders that many), which no split can pass; the cut's
    // own cost, its bands all on one thread, over the frame in one band; and as many frames at
    // once cut as the split is, which is the split with nothing shared between the cores.
    const int all = allCores();
    if (all < 2) return;
    std::printf("\nsurface_grid on %d threads over 1: the frame split as the window splits it; %d whole frames at\n"
                "once, one a thread (the most the cores give this work); the cut's own cost on one thread;\n"
                "%d frames at once, one a thread, each cut as the split frame is (the split, were sharing free)\n",
                all, all, all);
    std::printf("%-10s %-12s %8s %8s %8s %11s\n", "size", "frames", "split", "apart", "cut", "apart, cut");
    for (PictureSize size : sizes)
        for (FrameKind kind : {FrameKind::plain, FrameKind::bruteForce}) {
            const FrameBound apart = FrameBound::apart, cut = FrameBound::cutOnOneThread,
                             apartCut = FrameBound::apartCut;
            const double one = reporter.secondsPerFrame(benchmarkName("surface_grid", size, 1, kind));
            const double split = reporter.secondsPerFrame(benchmarkName("surface_grid", size, all, kind));
            const double together = reporter.secondsPerFrame(benchmarkName("surface_grid", size, all, kind, &apart));
            const double cutAlone = reporter.secondsPerFrame(benchmarkName("surface_grid", size, all, kind, &cut));
            const double cutTogether =
                reporter.secondsPerFrame(benchmarkName("surface_grid", size, all, kind, &apartCut));
            if (one <= 0 || split <= 0 || together <= 0 || cutAlone <= 0 || cutTogether <= 0) continue;
            std::printf("%-10s %-12s %7.2fx %7.2fx %7.2fx %10.2fx\n", sizeName(size).c_str(),
                        kind == FrameKind::bruteForce ? "brute force" : "cascade", one / split, one / together,
                        cutAlone / one, one / cutTogether);
        }
}

}  // namespace

int main(int argc, char** argv) {
    // Interleaved repetitions unless the command line says otherwise.
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    // Placed after the program name but ahead of the user's arguments: flags are parsed in order,
    // so a later one from the command line wins. The pointers lead into the three strings above,
    // which must outlive the parsing.
    arguments.insert(arguments.begin() + 1, {repetitions.data(), interleaving.data(), aggregates.data()});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    // Initialize has removed the flags it knows and lowered `count`; whatever remains is reported
    // and ends the program before anything is run.
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    benchmark::AddCustomContext("cores", std::to_string(allCores()));
    benchmark::AddCustomContext("vector path", vectorTargetName());
    registerAll();
    // Colour on a terminal, none when the output goes to a file or pipe, where the escape codes
    // would clutter the text.
    RecordingReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                     : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}
