#include "capture.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "brute_frame.h"
#include "gray_frame.h"
#include "error_map.h"
#include "grid_frame.h"
#include "memory_check.h"
#include "output_files.h"
#include "picture_options.h"
#include "pipeline.h"
#include "png_file.h"
#include "render_context.h"

namespace {

// The multithreaded program's first rendered frame is the time its pipeline hands out
// first, so the tool follows any change to the pipeline's start.
double firstContextTime() {
    const FramePipeline start;
    return start.baseTime + grid_mt::threadCount * start.timeStep;
}

const ProgramInfo programs[] = {
    {Program::brute, "surface_brute", 0, false, false, bruteWidth, bruteHeight},
    {Program::grid, "surface_grid", surfaceGridFirstFrame, false, false, surfaceGridWidth, surfaceGridHeight},
    {Program::gridMt, "surface_grid_mt", firstContextTime(), true, false, grid_mt::visibleWidth, grid_mt::visibleHeight},
    {Program::gridGray, "surface_grid_gray", surfaceGridGrayFirstFrame, false, true, surfaceGridGrayPicture.width,
     surfaceGridGrayPicture.height},
};

// The programs count frames in 64 bits and carry time as a double, whose whole numbers are
// exact up to 2^53: beyond it consecutive frames would share a time.
constexpr long long lastFrameLimit = 1LL << 53;

bool parseWhole(std::string_view text, long long& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stop == end;
}

bool parseNumber(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc{} && stop == end && std::isfinite(value);
}

}  // namespace

std::string frameText(double frame) {
    char text[64];
    const auto [stop, error] = std::to_chars(text, text + sizeof text, frame, std::chars_format::fixed);
    return error == std::errc{} ? std::string(text, stop) : std::to_string(frame);
}

namespace {

bool parseFrameCount(const std::string& text, int& frames, std::string& error) {
    long long value = 0;
    if (!parseWhole(text, value) || value < 1 || value > INT_MAX) {
        error = "--frames wants a whole number from 1 to " + std::to_string(INT_MAX) + ", not " + quotedValue(text);
        return false;
    }
    frames = static_cast<int>(value);
    return true;
}

bool decimalDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Frames counted in whole numbers take digits alone, not 1e3 or +5; a program whose frames
// are times takes any finite decimal number.
std::string frameForms(const ProgramInfo& info) {
    const double example = info.firstFrame + 100;
    return std::string("--frame of ") + info.name +
           (info.fractionalFrames ? " wants a decimal number, as " + frameText(example) + ", " +
                                        frameText(example + 0.5) + " or 1e3"
                                  : " wants a whole number in decimal digits, as " + frameText(example));
}

bool parseFrameNumber(const ProgramInfo& info, const std::string& text, int frames, bool allowLongReplay, double& frame,
                      std::string& error) {
    const bool number = parseNumber(text, frame);
    if (number && frame < 0) {
        error = "--frame must not be negative, got " + text;
        return false;
    }
    long long whole = 0;
    if (!number || (!info.fractionalFrames && (!decimalDigits(text) || !parseWhole(text, whole)))) {
        error = frameForms(info) + ", not " + quotedValue(text);
        return false;
    }
    if (frame < info.firstFrame) {
        error = std::string(info.name) + "'s first frame is " + frameText(info.firstFrame) + "; --frame " + text +
                " comes before it";
        return false;
    }
    // A whole number is compared as parsed, before a double could round it onto the limit,
    // and against the limit less the frames, so that no sum rounds either.
    const long long lastFirst = lastFrameLimit - (frames - 1);
    const bool pastLimit = info.fractionalFrames ? frame > static_cast<double>(lastFirst) : whole > lastFirst;
    if (pastLimit) {
        error = "--frame " + text + " with --frames " + std::to_string(frames) + " goes past frame " +
                std::to_string(lastFrameLimit);
        return false;
    }
    const long long replayed = info.replaysFromFirst ? whole - static_cast<long long>(info.firstFrame) : 0;
    if (replayed > longestReplay && !allowLongReplay) {
        error = "--frame " + text + " of " + info.name + " replays " + std::to_string(replayed) +
                " frames first, more than the " + std::to_string(longestReplay) +
                " (about an hour) a run replays unless given --allow-long-replay";
        return false;
    }
    return true;
}

}  // namespace

bool parseFrameRange(const ProgramInfo& info, const std::string& framesText, const std::string* frameText,
                     bool allowLongReplay, int& frames, double& frame, std::string& error) {
    if (!parseFrameCount(framesText, frames, error)) return false;
    frame = info.firstFrame;
    return !frameText || parseFrameNumber(info, *frameText, frames, allowLongReplay, frame, error);
}

void addAllowLongReplayFlag(ProgramOptions& options, bool& allow) {
    options.app.add_flag("--allow-long-replay", allow,
                         "let surface_grid_gray replay more than " + std::to_string(longestReplay) +
                             " frames before --frame N\n(about an hour); refused without it");
}

bool parseRenderChoice(const ProgramInfo& info, const PictureOptionsLine& typed, PictureSize& size, int& threads,
                       std::string& error) {
    PictureChoice choice{{info.width, info.height}, defaultCaptureThreads()};
    if (const std::optional<std::string> problem = readPictureOptions(typed, choice)) {
        error = *problem;
        return false;
    }
    size = choice.size;
    threads = choice.threads;
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// What one frame of a program counted.
struct FrameCounts {
    long long rays = 0;
    long long levelRays[9] = {};
    long long fieldEvaluations = 0;
};

void countGridFrame(FrameCounts& counts, const GridCounters& counters) {
    counts.rays = counters.marchCount;
    for (int step : {1, 2, 4, 8}) counts.levelRays[step] = counters.levelMarchCount[step];
    counts.fieldEvaluations = counters.fieldTests;
}

// The visible shades of a grid renderer's buffer, as its palette reads them.
void copyShades(const std::int32_t* shadeBuffer, int pitch, int width, int height, std::uint8_t* shades) {
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            shades[static_cast<std::size_t>(r) * width + c] = static_cast<std::uint8_t>(shadeBuffer[r * pitch + c] & 0xFF);
}

// Each program's frames through its own frame code, one type per program with the same
// members: init (false when the buffers cannot be allocated), the cascade's thresholds,
// render frame n into the window's pixels, and the visible shades of the frame last
// rendered. Every one renders touching no global, so that several render at once.
struct BruteFrames {
    BruteRenderer brute;

    bool init(const CaptureOptions& o, const FrameThreads* threads) {
        if (!initBruteRenderer(brute, captureSize(o), threads)) return false;
        brute.march = o.path;
        return true;
    }
    void setThresholds(const int*) {}
    void render(double frame, bool, bool, std::uint32_t* pixels, FrameCounts& counts) {
        int fieldTests = 0;
        renderBruteFrame(brute, stillView(), frame, pixels, &fieldTests);
        counts.rays = static_cast<long long>(brute.size.width) * brute.size.height;
        counts.fieldEvaluations = fieldTests;
    }
    void shades(std::uint8_t*) const {}
};

// surface_grid and surface_grid_gray through their own init and frame functions. The grey
// program prints no level shares itself; counting them changes no pixel.
template <bool (*initProgram)(GridRenderer&, PictureSize, const FrameThreads*),
          void (*renderProgram)(GridRenderer&, long long, bool, bool, std::uint32_t*)>
struct SingleThreadedGridFrames {
    GridRenderer grid;

    bool init(const CaptureOptions& o, const FrameThreads* threads) {
        if (!initProgram(grid, captureSize(o), threads)) return false;
        grid.settings.march = o.path;
        grid.settings.counting = GridCounting::marchesByLevel;
        if (o.thresholdsGiven) setThresholds(o.thresholds);
        return true;
    }
    void setThresholds(const int* thresholds) { std::copy(thresholds, thresholds + 3, grid.cascade.thresholds); }
    void render(double frame, bool brute, bool overlay, std::uint32_t* pixels, FrameCounts& counts) {
        renderProgram(grid, static_cast<long long>(frame), brute, overlay, pixels);
        countGridFrame(counts, grid.counters);
    }
    void shades(std::uint8_t* shades) const {
        copyShades(grid.buffers.shadeBuffer.get(), grid.settings.width, grid.settings.visibleWidth,
                   grid.settings.visibleHeight, shades);
    }
};

using GridFrames = SingleThreadedGridFrames<initSurfaceGrid, renderSurfaceGridFrameAlone>;
using GridGrayFrames = SingleThreadedGridFrames<initSurfaceGridGray, renderSurfaceGridGrayFrameAlone>;

struct GridMtFrames {
    RenderContext context;
    MarchPath path = MarchPath::vector;

    bool init(const CaptureOptions& o, const FrameThreads* threads) {
        if (!initContext(context, captureSize(o), threads)) return false;
        path = o.path;
        if (o.thresholdsGiven) setThresholds(o.thresholds);
        return true;
    }
    void setThresholds(const int* thresholds) { std::copy(thresholds, thresholds + 3, context.cascade.thresholds); }
    void render(double frame, bool brute, bool overlay, std::uint32_t* pixels, FrameCounts& counts) {
        context.time = frame;
        // Given counters, the context counts on this thread as surface_grid does.
        GridCounters counters;
        renderFrame(context, brute, &counters, path);
        presentContext(context, overlay, pixels);
        countGridFrame(counts, counters);
    }
    void shades(std::uint8_t* shades) const {
        copyShades(context.buffers.shadeBuffer.get(), context.settings.width, context.settings.visibleWidth,
                   context.settings.visibleHeight, shades);
    }
};

// The progress of every frame, replayed ones and brute-force ones too. Only the calling
// thread shows it, between the phases of a window.
struct FrameTally {
    CaptureProgress* progress;
    long long total;
    long long done = 0;
    Clock::time_point start = Clock::now();

    FrameTally(CaptureProgress* progress, long long frames) : progress(progress), total(frames) {}

    void framesDone(long long count) {
        done += count;
        if (progress) showProgress(*progress, done, total, seconds(Clock::now() - start));
    }
};

template <class Frames> std::unique_ptr<Frames> startFrames(const CaptureOptions& o, const FrameThreads* threads) {
    auto frames = std::make_unique<Frames>();
    if (!frames->init(o, threads)) return nullptr;
    return frames;
}

// `count` renderers, each on `threads` (null: one thread); false when one cannot be allocated.
template <class Frames>
bool startRenderers(const CaptureOptions& o, const FrameThreads* threads, int count,
                    std::vector<std::unique_ptr<Frames>>& renderers) {
    for (int k = 0; k < count; ++k) {
        renderers.push_back(startFrames<Frames>(o, threads));
        if (!renderers.back()) return false;
    }
    return true;
}

int threadCount(const FrameThreads* threads) { return threads ? threads->count : 1; }

// work(k) for k < count: at once, one task each on the threads (so each may use only what
// is its own: one renderer, one thread), or one after another on the caller.
template <class Work> void runAtOnce(const FrameThreads* threads, int count, bool atOnce, const Work& work) {
    if (atOnce)
        forEachBand(threads, count, work);
    else
        for (int k = 0; k < count; ++k) work(k);
}

// A frame rendered on its renderer and timed alone, its counts into record: a compare's
// brute-force frame into the brute-force fields.
template <class Frames>
void renderTimed(Frames& frames, double frame, bool brute, bool overlay, std::uint32_t* pixels, FrameRecord& record,
                 bool reference = false) {
    FrameCounts counts;
    const Clock::time_point start = Clock::now();
    frames.render(frame, brute, overlay, pixels, counts);
    const double took = seconds(Clock::now() - start);
    if (reference) {
        record.bruteSeconds = took;
        record.bruteRays = counts.rays;
        record.bruteFieldEvaluations = counts.fieldEvaluations;
        return;
    }
    record.seconds = took;
    record.rays = counts.rays;
    std::copy(std::begin(counts.levelRays), std::end(counts.levelRays), record.levelRays);
    record.fieldEvaluations = counts.fieldEvaluations;
}

// What frames in flight hold per pixel beyond their renderers' buffers, and those: a grid
// renderer's five full-size buffers and a brute-force renderer's depths fit in this.
constexpr double rendererBytesPerPixel = 24;
// The frames in flight at once, each with its own renderers and pictures, fit in this
// much memory; a picture too large for two renders one frame at a time, split.
constexpr double framesInFlightBytes = 1024.0 * 1024.0 * 1024.0;

// How many frames fit in flight at once, each needing `bytesPerPixel` per visible pixel.
int framesThatFit(const CaptureOptions& o, double bytesPerPixel) {
    const PictureSize size = captureSize(o);
    const double bytes = static_cast<double>(size.width) * static_cast<double>(size.height) * bytesPerPixel;
    return static_cast<int>(std::clamp(framesInFlightBytes / bytes, 1.0, static_cast<double>(maxFrameThreads)));
}

// Whether `inFlight` frames at once, one thread each, beat each frame split over every
// thread. Measured on 15 threads: at 640x480 fifteen surface_grid frames at once took half
// the time of split ones, but ten (ten threads busy) no less, and ten brute-force frames at
// once half as much again as split ones; at 1920x1080 frames at once, contending for
// memory, took twice as long as split ones. So frames go at once only as many as there are
// threads, and pictures of two million pixels or more are split.
bool framesAtOnce(const CaptureOptions& o, const FrameThreads* threads, int inFlight) {
    constexpr double splitPixels = 2'000'000;
    const PictureSize size = captureSize(o);
    const int fewest = std::max(2, threadCount(threads));
    return inFlight >= fewest && static_cast<double>(size.width) * size.height < splitPixels;
}

// How a capture's frames share the threads: `window` frames are in flight, each with its
// own pictures; the cascade's (brute force's) frames of a window render at once, one
// thread each, when cascadeAtOnce (bruteAtOnce), else one after another, split.
struct FramePlan {
    int window = 1;
    bool cascadeAtOnce = false;
    bool bruteAtOnce = false;
};

FramePlan planCapture(const CaptureOptions& o, const FrameThreads* threads) {
    const bool independent = !programInfo(o.program).replaysFromFirst;
    const double perFrame = 2 * rendererBytesPerPixel + (o.compare ? 4 + 2 + 4 + 2 : 4);
    const int window = std::min({o.frames, threadCount(threads), framesThatFit(o, perFrame)});
    FramePlan plan;
    if (!framesAtOnce(o, threads, window)) return plan;
    plan.cascadeAtOnce = independent;
    plan.bruteAtOnce = o.compare;
    if (plan.cascadeAtOnce || plan.bruteAtOnce) plan.window = window;
    return plan;
}

// What FrameWindow holds per pixel of each frame in flight: the picture, and with compare
// brute force's too and both frames' shades.
constexpr double windowBytesPerPixel(bool compare) { return compare ? 4 + 4 + 1 + 1 : 4; }

// The buffers of the frames in flight.
struct FrameWindow {
    std::vector<std::vector<std::uint32_t>> pixels, brutePixels;
    std::vector<std::vector<std::uint8_t>> shades, bruteShades;
    std::vector<SsimRows> ssimRows;
    // With compare: the shades of the frame before the window's first, for its flicker.
    std::vector<std::uint8_t> previousShades, previousBruteShades;
    std::vector<FrameRecord> records;

    // Every buffer written now, so that no frame pays for its pages.
    void allocate(int frames, int width, std::size_t visible, bool compare) {
        const auto count = static_cast<std::size_t>(frames);
        // Zero, as a freshly opened window is: surface_brute never writes its outer frame.
        pixels.assign(count, std::vector<std::uint32_t>(visible, 0u));
        records.assign(count, FrameRecord{});
        if (!compare) return;
        brutePixels.assign(count, std::vector<std::uint32_t>(visible, 0u));
        shades.assign(count, std::vector<std::uint8_t>(visible, 0));
        bruteShades.assign(count, std::vector<std::uint8_t>(visible, 0));
        ssimRows.assign(count, SsimRows{});
        for (SsimRows& rows : ssimRows) prepareSsim(rows, width);
        previousShades.assign(visible, 0);
        previousBruteShades.assign(visible, 0);
    }
};

// A renderer's first frame pays for its code's first run on every thread, which the frames
// after it do not: one untimed frame on each renderer first, those of a window at once as
// they will render. A frame that depends on the ones before (surface_grid_gray's) is warmed
// on a renderer of its own, which then goes.
template <class Frames>
void warmUp(std::vector<std::unique_ptr<Frames>>& renderers, bool atOnce, const FrameThreads* threads, double frame,
            bool brute, bool overlay, std::vector<std::vector<std::uint32_t>>& pixels) {
    runAtOnce(threads, static_cast<int>(renderers.size()), atOnce, [&](int k) {
        FrameRecord ignored;
        const auto slot = static_cast<std::size_t>(k);
        renderTimed(*renderers[slot], frame, brute, overlay, pixels[slot].data(), ignored);
    });
}

template <class Frames>
bool warmUpAside(const CaptureOptions& o, const FrameThreads* threads, FrameWindow& window) {
    std::vector<std::unique_ptr<Frames>> aside;
    if (!startRenderers(o, threads, 1, aside)) return false;
    warmUp(aside, false, threads, o.frame, o.brute, o.overlay, window.pixels);
    return true;
}

// A sequence's frame into the run's batch, or alone without one.
bool writeSequenceFrame(FileBatch* outputs, const std::string& name, const std::uint32_t* pixels, Capture& capture) {
    if (!outputs) return writePng(name, pixels, capture.width, capture.height, capture.failure);
    return stagePng(*outputs, name, pixels, capture.width, capture.height, capture.failure);
}

// The program's frames N .. N+K-1 into capture.pixels, with their counts and time, and with
// compare each measured against brute force of the same frame. False when a renderer
// cannot be allocated or a sequence's frame cannot be written (capture.failure says which).
template <class Frames>
bool captureFrames(const CaptureOptions& o, const FrameThreads* threads, Capture& capture, FrameTally& tally,
                   FileBatch* outputs) {
    const ProgramInfo& info = programInfo(o.program);
    const FramePlan plan = planCapture(o, threads);
    const int cascadeCount = plan.cascadeAtOnce ? plan.window : 1;
    const int bruteCount = plan.bruteAtOnce ? plan.window : 1;
    std::vector<std::unique_ptr<Frames>> cascades, references;
    // Brute force on renderers of their own, so that the cascade's state is the one the
    // program would have.
    if (!startRenderers(o, plan.cascadeAtOnce ? nullptr : threads, cascadeCount, cascades) ||
        (o.compare && !startRenderers(o, plan.bruteAtOnce ? nullptr : threads, bruteCount, references))) {
        capture.failure = "cannot allocate the frame buffers";
        return false;
    }
    const SequencePattern sequence = captureSequence(o);
    const std::size_t visible = static_cast<std::size_t>(capture.width) * capture.height;
    FrameWindow window;
    window.allocate(plan.window, capture.width, visible, o.compare);
    if (!o.csv.empty()) capture.records.reserve(static_cast<std::size_t>(o.frames));

    const bool replays = info.replaysFromFirst && o.frame > info.firstFrame;
    if (info.replaysFromFirst) {
        if (!replays && !warmUpAside<Frames>(o, threads, window)) {
            capture.failure = "cannot allocate the frame buffers";
            return false;
        }
        FrameCounts counts;
        for (auto n = static_cast<long long>(info.firstFrame); n < static_cast<long long>(o.frame); ++n) {
            cascades[0]->render(static_cast<double>(n), o.brute, o.overlay, window.pixels[0].data(), counts);
            tally.framesDone(1);
        }
    } else {
        warmUp(cascades, plan.cascadeAtOnce, threads, o.frame, o.brute, o.overlay, window.pixels);
    }
    if (o.compare) warmUp(references, plan.bruteAtOnce, threads, o.frame, true, false, window.brutePixels);

    // Frames at once are timed by the wall clock from the first's start to the last's end;
    // frames one after another by their own times, which leave out copying their shades.
    double cascadeSeconds = 0, bruteSeconds = 0;
    const auto timePhase = [&](bool atOnce, int count, double& total, auto ownTime, const auto& work) {
        const Clock::time_point start = Clock::now();
        runAtOnce(threads, count, atOnce, work);
        const double wall = seconds(Clock::now() - start);
        if (atOnce) {
            total += wall;
        } else {
            for (int f = 0; f < count; ++f) total += ownTime(window.records[static_cast<std::size_t>(f)]);
        }
    };
    for (int first = 0; first < o.frames; first += plan.window) {
        const int count = std::min(plan.window, o.frames - first);
        for (int f = 0; f < count; ++f) {
            window.records[static_cast<std::size_t>(f)] = FrameRecord{};
            window.records[static_cast<std::size_t>(f)].frame = o.frame + (first + f);
        }
        timePhase(plan.cascadeAtOnce, count, cascadeSeconds, [](const FrameRecord& r) { return r.seconds; },
                  [&](int f) {
                      const auto k = static_cast<std::size_t>(f);
                      Frames& frames = *cascades[plan.cascadeAtOnce ? k : 0];
                      renderTimed(frames, window.records[k].frame, o.brute, o.overlay, window.pixels[k].data(),
                                  window.records[k]);
                      // One renderer for the window's frames: its shades go before the next.
                      if (o.compare && !plan.cascadeAtOnce) frames.shades(window.shades[k].data());
                  });
        tally.framesDone(count);
        if (o.compare) {
            timePhase(plan.bruteAtOnce, count, bruteSeconds, [](const FrameRecord& r) { return r.bruteSeconds; },
                      [&](int f) {
                          const auto k = static_cast<std::size_t>(f);
                          Frames& frames = *references[plan.bruteAtOnce ? k : 0];
                          renderTimed(frames, window.records[k].frame, true, false, window.brutePixels[k].data(),
                                      window.records[k], true);
                          if (!plan.bruteAtOnce) frames.shades(window.bruteShades[k].data());
                      });
            tally.framesDone(count);
            runAtOnce(threads, count, plan.cascadeAtOnce || plan.bruteAtOnce, [&](int f) {
                const auto k = static_cast<std::size_t>(f);
                if (plan.cascadeAtOnce) cascades[k]->shades(window.shades[k].data());
                if (plan.bruteAtOnce) references[k]->shades(window.bruteShades[k].data());
                FrameRecord& record = window.records[k];
                addShadeErrors(record.error, window.shades[k].data(), window.bruteShades[k].data(), visible);
                addSsim(record.error, meanSsim(window.shades[k].data(), window.bruteShades[k].data(), capture.width,
                                               capture.height, window.ssimRows[k]));
            });
            // Each frame's change from the one before, once every frame's shades are in: the
            // window's first against the last of the window before, which the run's first has not.
            runAtOnce(threads, count, plan.cascadeAtOnce || plan.bruteAtOnce, [&](int f) {
                if (first + f == 0) return;
                const auto k = static_cast<std::size_t>(f);
                const std::uint8_t* before = f > 0 ? window.shades[k - 1].data() : window.previousShades.data();
                const std::uint8_t* bruteBefore =
                    f > 0 ? window.bruteShades[k - 1].data() : window.previousBruteShades.data();
                addFlicker(window.records[k].error, window.shades[k].data(), before, window.bruteShades[k].data(),
                           bruteBefore, visible);
            });
            // Swapped, not copied: the window's slot takes the old buffer, which its next frame rewrites.
            const auto last = static_cast<std::size_t>(count - 1);
            std::swap(window.previousShades, window.shades[last]);
            std::swap(window.previousBruteShades, window.bruteShades[last]);
        }
        // In frame order, as one frame after another would.
        for (int f = 0; f < count; ++f) {
            const FrameRecord& record = window.records[static_cast<std::size_t>(f)];
            capture.rays += record.rays;
            for (int step : {1, 2, 4, 8}) capture.levelRays[step] += record.levelRays[step];
            capture.fieldEvaluations += record.fieldEvaluations;
            capture.bruteRays += record.bruteRays;
            capture.bruteFieldEvaluations += record.bruteFieldEvaluations;
            addShadeErrors(capture.error, record.error);
            if (!o.csv.empty()) capture.records.push_back(record);
            if (sequence.isPattern && !writeSequenceFrame(outputs, sequenceFileName(sequence, first + f),
                                                          window.pixels[static_cast<std::size_t>(f)].data(), capture))
                return false;
        }
        if (first + count == o.frames) {
            const auto last = static_cast<std::size_t>(count - 1);
            capture.pixels = std::move(window.pixels[last]);
            if (o.compare) {
                capture.shades = std::move(window.previousShades);
                capture.bruteShades = std::move(window.previousBruteShades);
            }
        }
    }
    capture.secondsPerFrame = cascadeSeconds / o.frames;
    capture.bruteSecondsPerFrame = bruteSeconds / o.frames;
    return true;
}

// How a sweep's settings share the threads: `slots` settings in flight, at once, one
// thread each, when atOnce, and brute force's frames `frameWindow` at a time, likewise;
// `group` settings go through the frames together, brute force's frames rendered once
// for them: as many as fit in memory with the shades of their window's frames and of the
// frame before it (for the flicker) and, when a frame depends on the ones before, a
// renderer each.
struct SettingsPlan {
    bool atOnce = false;
    int slots = 1, frameWindow = 1, group = 1, renderers = 1;
};

SettingsPlan planSettings(const CaptureOptions& o, int settings, const FrameThreads* threads) {
    const int fit = framesThatFit(o, 2 * rendererBytesPerPixel + 4 + 1 + 4 + 1);
    const bool independent = !programInfo(o.program).replaysFromFirst;
    SettingsPlan plan;
    // Settings of independent frames are taken frame by frame, so that all of them may be in flight.
    const long long items = independent ? static_cast<long long>(settings) * o.frames : settings;
    plan.slots = static_cast<int>(std::min<long long>(items, std::min(threadCount(threads), fit)));
    plan.atOnce = framesAtOnce(o, threads, plan.slots);
    if (!plan.atOnce) plan.slots = 1;
    plan.frameWindow = plan.atOnce ? std::min({o.frames, threadCount(threads), fit}) : 1;
    plan.group = std::min(settings, framesThatFit(o, (independent ? 0 : rendererBytesPerPixel) + plan.frameWindow + 1));
    plan.renderers = independent ? plan.slots : plan.group;
    return plan;
}

// What a run holds beside what its plan sizes: the program's code and libraries, the
// threads' stacks in use.
constexpr double fixedBytes = 16.0 * 1024.0 * 1024.0;
// A PNG while it is encoded: its RGB rows and, at worst, as many bytes again compressed.
constexpr double pngBytesPerPixel = 6;
// A row of the capture's CSV, at most.
constexpr double csvRowBytes = 512;

// A plan for the threads a run asks for, made before they start: a plan reads only their
// count.
FrameThreads threadsToStart(const CaptureOptions& o) {
    FrameThreads threads;
    threads.count = o.threads;
    return threads;
}

// The warm-up of a program whose frames depend on the ones before, when no replay warms
// it, is on a renderer of its own beside the others.
bool warmsAside(const CaptureOptions& o) {
    const ProgramInfo& info = programInfo(o.program);
    return info.replaysFromFirst && !(o.frame > info.firstFrame);
}

double pixelCount(const CaptureOptions& o) {
    const PictureSize size = captureSize(o);
    return static_cast<double>(size.width) * static_cast<double>(size.height);
}

// work(slot, i) once for each i < count, on `tasks` tasks at once (or one after another):
// each task, with slot its number, takes the next i not yet taken, so that what a slot
// owns (its pictures, a renderer) serves one i at a time.
template <class Work>
void eachSettingOnce(const FrameThreads* threads, int tasks, int count, bool atOnce, const Work& work) {
    std::atomic<int> next{0};
    runAtOnce(threads, tasks, atOnce, [&](int task) {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(static_cast<std::size_t>(task), i);
    });
}

// Captures that differ only in their thresholds, each against brute force of every frame
// as the frames go, so that no more brute-force frames are kept than are in flight. The
// settings render at once, one thread each, when two or more fit; brute force's frames
// then too, so that both times are of frames on one thread each. A program whose frames
// depend on the ones before needs a renderer per setting, each replaying its frames before
// N: brute force is rendered again for each group of them (see SettingsPlan).
template <class Frames>
bool captureSettings(const CaptureOptions& o, const std::vector<std::array<int, 3>>& settings,
                     const FrameThreads* threads, std::vector<Capture>& captures, FrameTally& tally) {
    const ProgramInfo& info = programInfo(o.program);
    const bool independent = !info.replaysFromFirst;
    const int settingCount = static_cast<int>(settings.size());
    const SettingsPlan plan = planSettings(o, settingCount, threads);
    const bool atOnce = plan.atOnce;
    const int slots = plan.slots, frameWindow = plan.frameWindow, group = plan.group;
    const FrameThreads* each = atOnce ? nullptr : threads;
    std::vector<std::unique_ptr<Frames>> renderers, references;
    if (!startRenderers(o, each, plan.renderers, renderers) || !startRenderers(o, each, frameWindow, references))
        return false;
    const std::size_t visible = static_cast<std::size_t>(captureSize(o).width) * captureSize(o).height;
    FrameWindow window;
    window.allocate(std::max(slots, frameWindow), captureSize(o).width, visible, true);
    const long long replayed = info.replaysFromFirst ? static_cast<long long>(o.frame - info.firstFrame) : 0;
    if (independent)
        warmUp(renderers, atOnce, threads, o.frame, false, false, window.pixels);
    else if (replayed == 0 && !warmUpAside<Frames>(o, each, window))
        return false;
    warmUp(references, atOnce, threads, o.frame, true, false, window.brutePixels);

    // Each setting's record of each frame of a window, as the settings of a group take them.
    std::vector<FrameRecord> settingRecords(static_cast<std::size_t>(group) * frameWindow);
    // And its shades: of the frame before the window's, then of each frame of the window, so
    // that the flicker of a frame finds the frame before wherever that was rendered.
    const auto shadeSlots = static_cast<std::size_t>(frameWindow + 1);
    std::vector<std::vector<std::uint8_t>> settingShades(static_cast<std::size_t>(group) * shadeSlots,
                                                         std::vector<std::uint8_t>(visible, 0));
    FrameRecord brute;
    for (int from = 0; from < settingCount; from += group) {
        const int count = std::min(group, settingCount - from);
        if (!independent) {
            for (int i = 0; i < count; ++i) {
                Frames& frames = *renderers[static_cast<std::size_t>(i)];
                // A group after the first starts from the program's first frame too.
                if (from > 0 && !frames.init(o, each)) return false;
                frames.setThresholds(settings[static_cast<std::size_t>(from + i)].data());
            }
            eachSettingOnce(threads, std::min(slots, count), count, atOnce, [&](std::size_t slot, int i) {
                FrameCounts counts;
                for (auto n = static_cast<long long>(info.firstFrame); n < static_cast<long long>(o.frame); ++n)
                    renderers[static_cast<std::size_t>(i)]->render(static_cast<double>(n), false, false,
                                                                   window.pixels[slot].data(), counts);
            });
            tally.framesDone(replayed * count);
        }
        for (int first = 0; first < o.frames; first += frameWindow) {
            const int frames = std::min(frameWindow, o.frames - first);
            runAtOnce(threads, frames, atOnce, [&](int f) {
                const auto k = static_cast<std::size_t>(f);
                FrameRecord& record = window.records[k];
                record = FrameRecord{};
                renderTimed(*references[k], o.frame + (first + f), true, false, window.brutePixels[k].data(), record,
                            true);
                references[k]->shades(window.bruteShades[k].data());
            });
            tally.framesDone(frames);
            const auto bruteBefore = [&](int f) {
                return f > 0 ? window.bruteShades[static_cast<std::size_t>(f - 1)].data() : window.previousBruteShades.data();
            };
            if (from == 0)
                for (int f = 0; f < frames; ++f) {
                    const FrameRecord& record = window.records[static_cast<std::size_t>(f)];
                    brute.bruteRays += record.bruteRays;
                    brute.bruteFieldEvaluations += record.bruteFieldEvaluations;
                    brute.bruteSeconds += record.bruteSeconds;
                }
            // A setting's frame and the measure of it against brute force, into its record.
            const auto renderSetting = [&](std::size_t slot, Frames& renderer, int i, int f) {
                FrameRecord& record = settingRecords[static_cast<std::size_t>(i) * frameWindow + f];
                record = FrameRecord{};
                renderTimed(renderer, o.frame + (first + f), false, false, window.pixels[slot].data(), record);
                std::uint8_t* shades = settingShades[static_cast<std::size_t>(i) * shadeSlots + 1 + f].data();
                renderer.shades(shades);
                const std::uint8_t* reference = window.bruteShades[static_cast<std::size_t>(f)].data();
                addShadeErrors(record.error, shades, reference, visible);
                addSsim(record.error,
                        meanSsim(shades, reference, captureSize(o).width, captureSize(o).height, window.ssimRows[slot]));
            };
            if (independent) {
                // Any renderer renders any setting's frame: the costly settings' frames spread
                // over every thread.
                eachSettingOnce(threads, std::min(slots, count * frames), count * frames, atOnce,
                                [&](std::size_t slot, int item) {
                                    Frames& renderer = *renderers[slot];
                                    renderer.setThresholds(settings[static_cast<std::size_t>(from + item / frames)].data());
                                    renderSetting(slot, renderer, item / frames, item % frames);
                                });
            } else {
                eachSettingOnce(threads, std::min(slots, count), count, atOnce, [&](std::size_t slot, int i) {
                    for (int f = 0; f < frames; ++f) renderSetting(slot, *renderers[static_cast<std::size_t>(i)], i, f);
                });
            }
            // Each frame's change from the one before, once the window's shades are in; the
            // run's first frame has none.
            eachSettingOnce(threads, std::min(slots, count * frames), count * frames, atOnce, [&](std::size_t, int item) {
                const int i = item / frames, f = item % frames;
                if (first + f == 0) return;
                const std::size_t base = static_cast<std::size_t>(i) * shadeSlots;
                addFlicker(settingRecords[static_cast<std::size_t>(i) * frameWindow + f].error,
                           settingShades[base + 1 + f].data(), settingShades[base + f].data(),
                           window.bruteShades[static_cast<std::size_t>(f)].data(), bruteBefore(f), visible);
            });
            // Swapped, not copied: the window's slot takes the old buffer, which its next frame rewrites.
            for (int i = 0; i < count; ++i) {
                const std::size_t base = static_cast<std::size_t>(i) * shadeSlots;
                std::swap(settingShades[base], settingShades[base + static_cast<std::size_t>(frames)]);
            }
            std::swap(window.previousBruteShades, window.bruteShades[static_cast<std::size_t>(frames - 1)]);
            for (int i = 0; i < count; ++i) {
                Capture& capture = captures[static_cast<std::size_t>(from + i)];
                for (int f = 0; f < frames; ++f) {
                    const FrameRecord& record = settingRecords[static_cast<std::size_t>(i) * frameWindow + f];
                    capture.rays += record.rays;
                    for (int step : {1, 2, 4, 8}) capture.levelRays[step] += record.levelRays[step];
                    capture.fieldEvaluations += record.fieldEvaluations;
                    capture.secondsPerFrame += record.seconds;
                    addShadeErrors(capture.error, record.error);
                }
            }
            tally.framesDone(static_cast<long long>(frames) * count);
        }
    }
    for (Capture& capture : captures) {
        capture.secondsPerFrame /= o.frames;
        capture.bruteRays = brute.bruteRays;
        capture.bruteFieldEvaluations = brute.bruteFieldEvaluations;
        capture.bruteSecondsPerFrame = brute.bruteSeconds / o.frames;
    }
    return true;
}

}  // namespace

const ProgramInfo& programInfo(Program program) {
    for (const ProgramInfo& info : programs)
        if (info.program == program) return info;
    return programs[0];
}

const ProgramInfo* findProgram(const std::string& name) {
    for (const ProgramInfo& info : programs)
        if (name == info.name) return &info;
    return nullptr;
}

namespace {

// The command line as typed, before it is checked against the program it names.
struct TypedLine {
    std::string program, frame, frames = "1", out, errorMap, errorMapKind = "shade", csv;
    bool brute = false, overlay = false, scalar = false, compare = false, allowLongReplay = false;
    ThresholdsOption thresholds;
    PictureOptionsLine picture;
};

ProgramDescription captureDescription() {
    return {
        .name = "surface_capture",
        .summary = "Renders frames of PROGRAM without a window and writes the picture its window would show\n"
                   "as an RGB PNG, then prints the rays, field evaluations and time per frame.",
        .keys = {},
        .atExit = "",
        .notes = "surface_grid_gray keeps shades from frame to frame, so its frames before N are replayed\n"
                 "too, untimed and uncounted: --frame 10000 renders 10000 frames, half a minute or so;\n"
                 "more than " + std::to_string(longestReplay) + " (about an hour) need --allow-long-replay.\n"
                 "A capture that runs longer than a second shows its progress on a terminal; one\n"
                 "whose buffers would need more memory than is available is refused before it starts.\n"
                 "\n"
                 "--compare renders each frame a second time by brute force (as B held does), on a\n"
                 "renderer of its own, and measures the cascade's shades 0..255 against it: mean and\n"
                 "largest error, RMSE, PSNR (peak 255; inf when identical) and the pixels off by more\n"
                 "than 0, 8 and 32; SSIM (11x11 Gaussian window, sigma 1.5) and, over two frames or\n"
                 "more, flicker: the mean change of error from frame to frame, and the pixels whose\n"
                 "error changes by more than 8. A brute-force frame rewrites every shade, so it is\n"
                 "the same whatever came before it: for surface_grid_gray it is brute force of frame\n"
                 "N from a fresh start, while the cascade's frame N follows the replayed frames before\n"
                 "it.\n"
                 "\n"
                 "Frames that do not depend on the one before (all but surface_grid_gray's cascade)\n"
                 "render several at once, one thread each, when at least as many as --threads are\n"
                 "asked for and the picture has fewer than two million pixels; otherwise\n"
                 "each frame is split over every thread. Pictures, counts and CSV rows are the same\n"
                 "either way. ms/frame is the wall time of rendering the K frames divided by K:\n"
                 "with frames at once, what a frame costs when K are rendered, less than one frame's\n"
                 "own time. The CSV's time is each frame's own, on the thread or threads it took.\n"
                 "Neither counts replayed frames, measuring or writing files; buffers are written\n"
                 "and each renderer renders an untimed frame first, so that the first frame timed\n"
                 "costs what the others do.",
    };
}

std::string captureThresholdsHelp() {
    return "the cascade's thresholds after steps 8, 4 and 2 instead of the program's\nown (" +
           thresholdsText(surfaceGridCascade.thresholds) + " for surface_grid, " +
           thresholdsText(contextCascade.thresholds) + " for surface_grid_mt, " +
           thresholdsText(surfaceGridGrayCascade.thresholds) +
           " for\nsurface_grid_gray): a place is refined where neighbouring shades differ by\nmore; whole numbers from " +
           std::to_string(lowestThreshold) + " (every place) to " + std::to_string(highestThreshold) +
           " (none). Not for\nsurface_brute, nor with --brute";
}

void declareOptions(ProgramOptions& options, TypedLine& typed) {
    const auto first = [](Program program) { return frameText(programInfo(program).firstFrame); };
    CLI::App& app = options.app;
    app.add_option("PROGRAM", typed.program, "surface_brute, surface_grid, surface_grid_mt or surface_grid_gray")
        ->required()
        ->type_name("");
    app.add_option("--frame", typed.frame,
                   "the frame to show, as the program counts it; default its first frame:\n" +
                       first(Program::brute) + " for surface_brute, " + first(Program::gridGray) +
                       " for surface_grid_gray, " + first(Program::grid) + " for surface_grid,\nand the context time " +
                       first(Program::gridMt) + " for surface_grid_mt (fractions allowed)")
        ->type_name("N");
    app.add_option("--frames", typed.frames, "render frames N .. N+K-1 and keep the last (default 1)")->type_name("K");
    addAllowLongReplayFlag(options, typed.allowLongReplay);
    app.add_flag("--brute", typed.brute, "as if B were held throughout (surface_brute has no such key)");
    app.add_flag("--overlay", typed.overlay, "as if Space were held: each marched pixel in its level's colour");
    app.add_flag("--scalar", typed.scalar, "march with the scalar reference path instead of the vector one");
    app.add_option("--out", typed.out,
                   "the PNG to write (default PROGRAM.png, or none when --csv is given); PNG\n"
                   "is the only format, so a name with another extension than .png is refused.\n"
                   "A name with one %d or %0Nd (N from 1 to 10) in its file name, as\n"
                   "clip/frame_%05d.png, is a sequence: frame k of the K rendered, k = 0 ..\n"
                   "K-1, goes to its own file; %f or %0Nf instead numbers the files by frame,\n"
                   "as the program counts it: --frame 700 --frames 3 --out frame_%04f.png\n"
                   "writes frame_0700.png .. frame_0702.png. A name of - is standard output\n"
                   "(for --error-map and --csv too); the summary then goes to standard error")
        ->type_name("FILE");
    addThresholdsOption(options, typed.thresholds, captureThresholdsHelp());
    app.add_flag("--compare", typed.compare,
                 "render every frame by brute force too and print the cascade's error\n"
                 "against it (not for surface_brute, which has no cascade, nor with --brute)");
    app.add_option("--error-map", typed.errorMap,
                   "with --compare: a PNG of where the last frame errs, the error in colour\n"
                   "over the brute-force picture dimmed, with a legend of the colour scale")
        ->type_name("FILE");
    app.add_option("--error-map-kind", typed.errorMapKind,
                   "with --error-map: the error it shows, shade (default) or ssim, 1 - the\n"
                   "local SSIM around each pixel, on the same colour scale")
        ->type_name("shade|ssim");
    app.add_option("--csv", typed.csv,
                   "one row per frame: rays per level, field evaluations and time, and with\n"
                   "--compare the brute-force frame's and the error; a header names the columns\n"
                   "and their units")
        ->type_name("FILE");
    addSizeOption(options, typed.picture, "the program's window, 160x120 for\nsurface_brute, 640x480 for the others");
    addThreadsOption(options, typed.picture, "all " + std::to_string(defaultCaptureThreads()) + " cores");
}

// "-" is standard output, as image tools take it; written as /dev/stdout, it is the file the
// outputs' checks already know as standard output, and the summary moves to standard error.
std::string outputName(const std::string& typed) { return typed == "-" ? "/dev/stdout" : typed; }

// PNG data under a .jpg name would mislead whatever opens the file next.
bool checkPngName(const std::string& option, const std::string& name, std::string& error) {
    if (name.empty()) {
        error = option + " wants a file name";
        return false;
    }
    const std::string extension = std::filesystem::path(name).extension().string();
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.empty() && lower != ".png") {
        error = option + " writes PNG files only, and " + quotedValue(name) + " ends in " + extension;
        return false;
    }
    return true;
}

// The checks of the new options, after those of the frames and the file.
bool checkMeasuring(const ProgramInfo& info, const TypedLine& typed, const CLI::App& app, CaptureOptions& o,
                    std::string& error) {
    const bool cascade = info.program != Program::brute;
    if (typed.thresholds.given) {
        if (!cascade) {
            error = "--thresholds sets a grid program's cascade, and surface_brute has none";
            return false;
        }
        if (typed.brute) {
            error = "--thresholds sets the cascade, which --brute replaces by brute force";
            return false;
        }
        o.thresholdsGiven = true;
        std::copy(std::begin(typed.thresholds.values), std::end(typed.thresholds.values), o.thresholds);
    }
    if (typed.compare) {
        if (!cascade) {
            error = "--compare measures a grid program's cascade against brute force, and surface_brute has none";
            return false;
        }
        if (typed.brute) {
            error = "--compare measures the cascade against brute force, which --brute renders instead";
            return false;
        }
        o.compare = true;
    }
    if (app.count("--error-map") > 0) {
        if (!o.compare) {
            error = "--error-map shows the error --compare measures; add --compare";
            return false;
        }
        if (!checkPngName("--error-map", typed.errorMap, error)) return false;
        o.errorMap = outputName(typed.errorMap);
    }
    if (app.count("--error-map-kind") > 0) {
        if (o.errorMap.empty()) {
            error = "--error-map-kind chooses what --error-map shows; add --error-map";
            return false;
        }
        if (typed.errorMapKind == "ssim") {
            o.errorMapKind = ErrorMapKind::ssim;
        } else if (typed.errorMapKind != "shade") {
            error = "--error-map-kind wants shade or ssim, not " + quotedValue(typed.errorMapKind);
            return false;
        }
    }
    if (app.count("--csv") > 0) {
        if (typed.csv.empty()) {
            error = "--csv wants a file name";
            return false;
        }
        o.csv = outputName(typed.csv);
    }
    return true;
}

}  // namespace

bool parseSequencePattern(const std::string& name, SequencePattern& pattern) {
    pattern = SequencePattern{};
    const std::size_t percent = name.find('%');
    if (percent == std::string::npos) return true;
    if (name.find('%', percent + 1) != std::string::npos) return false;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos && slash > percent) return false;
    std::size_t end = percent + 1;
    int digits = 0;
    if (end < name.size() && name[end] == '0') {
        ++end;
        const std::size_t from = end;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        long long width = 0;
        if (end == from || end - from > 2 || !parseWhole(std::string_view(name).substr(from, end - from), width) ||
            width < 1 || width > 10)
            return false;
        digits = static_cast<int>(width);
    }
    if (end >= name.size() || (name[end] != 'd' && name[end] != 'f')) return false;
    pattern.isPattern = true;
    pattern.frameNumbers = name[end] == 'f';
    pattern.before = name.substr(0, percent);
    pattern.after = name.substr(end + 1);
    pattern.digits = digits;
    return true;
}

std::string sequenceFileName(const SequencePattern& pattern, long long k) {
    std::string number =
        pattern.frameNumbers ? frameText(pattern.firstFrame + static_cast<double>(k)) : std::to_string(k);
    // The digits before any fraction, so that the names sort as the frames do.
    const std::size_t whole = std::min(number.find('.'), number.size());
    if (static_cast<int>(whole) < pattern.digits)
        number.insert(0, static_cast<std::size_t>(pattern.digits) - whole, '0');
    return pattern.before + number + pattern.after;
}

SequencePattern captureSequence(const CaptureOptions& options) {
    SequencePattern sequence;
    parseSequencePattern(options.out, sequence);
    sequence.firstFrame = options.frame;
    return sequence;
}

std::string usageText() {
    ProgramOptions options(captureDescription());
    TypedLine typed;
    declareOptions(options, typed);
    return options.app.help();
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    ProgramOptions parser(captureDescription());
    TypedLine typed;
    declareOptions(parser, typed);
    static_cast<OptionsResult&>(line) = readOptions(parser, argc, argv);
    if (line.outcome != OptionsOutcome::run) return line;
    line.outcome = OptionsOutcome::usageError;

    CaptureOptions& o = line.options;
    const ProgramInfo* info = findProgram(typed.program);
    if (!info) {
        line.text = "unknown program " + quotedValue(typed.program) +
                    "; the programs are surface_brute, surface_grid, surface_grid_mt and surface_grid_gray";
        return line;
    }
    o.program = info->program;
    const std::string* frameText = parser.app.count("--frame") > 0 ? &typed.frame : nullptr;
    if (!parseFrameRange(*info, typed.frames, frameText, typed.allowLongReplay, o.frames, o.frame, line.text))
        return line;
    // A run asked for its figures only (--csv) has no picture to write unless --out names one.
    const bool picture = parser.app.count("--out") > 0 || parser.app.count("--csv") == 0;
    o.out = parser.app.count("--out") > 0 ? outputName(typed.out) : picture ? std::string(info->name) + ".png" : "";
    if (picture && !checkPngName("--out", o.out, line.text)) return line;
    SequencePattern sequence;
    if (!parseSequencePattern(o.out, sequence)) {
        line.text = "--out " + quotedValue(o.out) +
                    " is neither a file name without % nor a sequence with exactly one %d, %0Nd, %f or %0Nf "
                    "(N from 1 to 10) in its file name";
        return line;
    }
    o.brute = typed.brute;
    o.overlay = typed.overlay;
    o.path = typed.scalar ? MarchPath::scalar : MarchPath::vector;
    if (!checkMeasuring(*info, typed, parser.app, o, line.text)) return line;
    if (!parseRenderChoice(*info, typed.picture, o.size, o.threads, line.text)) return line;
    std::vector<FileIdentity> identities;
    if (std::optional<std::string> met = outputsThatMeet(captureOutputs(o), identities)) {
        line.text = std::move(*met);
        return line;
    }
    line.outcome = OptionsOutcome::run;
    return line;
}

std::vector<NamedOutput> captureOutputs(const CaptureOptions& options) {
    std::vector<NamedOutput> outputs;
    const SequencePattern sequence = captureSequence(options);
    if (!sequence.isPattern && !options.out.empty()) outputs.push_back({"--out", options.out});
    for (int k = 0; sequence.isPattern && k < options.frames; ++k)
        outputs.push_back({"--out", sequenceFileName(sequence, k)});
    if (!options.errorMap.empty()) outputs.push_back({"--error-map", options.errorMap});
    if (!options.csv.empty()) outputs.push_back({"--csv", options.csv});
    return outputs;
}

namespace {

// Frames a capture renders, replayed and brute-force ones included, for its progress.
long long framesRendered(const CaptureOptions& options, bool brute) {
    const ProgramInfo& info = programInfo(options.program);
    const long long replayed = info.replaysFromFirst ? static_cast<long long>(options.frame - info.firstFrame) : 0;
    return replayed + static_cast<long long>(options.frames) * (brute ? 2 : 1);
}

void endProgress(CaptureProgress* progress) {
    if (progress) clearProgress(*progress);
}

}  // namespace

PictureSize captureSize(const CaptureOptions& options) {
    if (options.size.width > 0) return options.size;
    const ProgramInfo& info = programInfo(options.program);
    return {info.width, info.height};
}

int defaultCaptureThreads() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, maxFrameThreads);
}

bool renderCapture(const CaptureOptions& options, Capture& capture, CaptureProgress* progress,
                   const FrameThreads* threads, FileBatch* outputs) {
    const PictureSize size = captureSize(options);
    capture = Capture{};
    capture.width = size.width;
    capture.height = size.height;
    capture.raysByLevel = options.program != Program::brute;
    FrameTally tally{progress, framesRendered(options, options.compare)};
    bool rendered = false;
    try {
        switch (options.program) {
            case Program::brute: rendered = captureFrames<BruteFrames>(options, threads, capture, tally, outputs); break;
            case Program::grid: rendered = captureFrames<GridFrames>(options, threads, capture, tally, outputs); break;
            case Program::gridMt:
                rendered = captureFrames<GridMtFrames>(options, threads, capture, tally, outputs);
                break;
            case Program::gridGray:
                rendered = captureFrames<GridGrayFrames>(options, threads, capture, tally, outputs);
                break;
        }
    } catch (const std::bad_alloc&) {
        capture.failure = "cannot allocate the frame buffers";
        rendered = false;
    }
    endProgress(progress);
    return rendered;
}

bool renderSettingCaptures(const CaptureOptions& options, const std::vector<std::array<int, 3>>& thresholds,
                           std::vector<Capture>& captures, CaptureProgress* progress, const FrameThreads* threads) {
    const PictureSize size = captureSize(options);
    captures.assign(thresholds.size(), Capture{});
    for (Capture& capture : captures) {
        capture.width = size.width;
        capture.height = size.height;
        capture.raysByLevel = true;
    }
    if (thresholds.empty()) return true;
    const ProgramInfo& info = programInfo(options.program);
    const long long settings = static_cast<long long>(thresholds.size());
    const SettingsPlan plan = planSettings(options, static_cast<int>(settings), threads);
    const long long groups = (settings + plan.group - 1) / plan.group;
    const long long replayed = info.replaysFromFirst ? static_cast<long long>(options.frame - info.firstFrame) : 0;
    FrameTally tally{progress, groups * options.frames + settings * (replayed + options.frames)};
    bool rendered = false;
    try {
        switch (options.program) {
            case Program::brute: break;
            case Program::grid: rendered = captureSettings<GridFrames>(options, thresholds, threads, captures, tally); break;
            case Program::gridMt:
                rendered = captureSettings<GridMtFrames>(options, thresholds, threads, captures, tally);
                break;
            case Program::gridGray:
                rendered = captureSettings<GridGrayFrames>(options, thresholds, threads, captures, tally);
                break;
        }
    } catch (const std::bad_alloc&) {
        rendered = false;
    }
    endProgress(progress);
    return rendered;
}

double captureMemoryBytes(const CaptureOptions& o) {
    const FrameThreads threads = threadsToStart(o);
    const FramePlan plan = planCapture(o, &threads);
    const double pixels = pixelCount(o);
    const SequencePattern sequence = captureSequence(o);
    const int renderers = (plan.cascadeAtOnce ? plan.window : 1) +
                          (o.compare ? (plan.bruteAtOnce ? plan.window : 1) : 0) + (warmsAside(o) ? 1 : 0);
    const double records = o.csv.empty() ? 0 : static_cast<double>(o.frames) * sizeof(FrameRecord);
    // While frames render: their renderers and pictures, with compare the shades of the frame
    // before the window's, and a sequence's frame as it is encoded.
    const double rendering = pixels * (renderers * rendererBytesPerPixel + plan.window * windowBytesPerPixel(o.compare) +
                                       (o.compare ? 1 + 1 : 0) + (sequence.isPattern ? pngBytesPerPixel : 0)) +
                             records;
    // Then the last frame's picture and shades stay while each file is made in turn.
    const PictureSize size = captureSize(o);
    const double mapPixels = o.errorMap.empty() ? 0
                                                : static_cast<double>(std::max(size.width, errorMapMinimumWidth)) *
                                                      (size.height + errorMapLegendHeight);
    const double kept = pixels * (o.compare ? 4 + 1 + 1 : 4);
    // The ssim map's local SSIM of every pixel, while it is drawn.
    const double mapValues = o.errorMapKind == ErrorMapKind::ssim ? pixels * sizeof(double) : 0;
    const double writing =
        kept + std::max({sequence.isPattern ? 0 : pixels * pngBytesPerPixel,
                         mapPixels * (4 + pngBytesPerPixel) + mapValues,
                         o.csv.empty() ? 0 : records + o.frames * csvRowBytes});
    return fixedBytes + std::max(rendering, writing);
}

double settingCapturesMemoryBytes(const CaptureOptions& o, int settings) {
    const FrameThreads threads = threadsToStart(o);
    const SettingsPlan plan = planSettings(o, settings, &threads);
    const int renderers = plan.renderers + plan.frameWindow + (warmsAside(o) ? 1 : 0);
    const double records =
        static_cast<double>(plan.group) * plan.frameWindow * sizeof(FrameRecord) + settings * sizeof(Capture);
    // Each setting of a group keeps the shades of its window's frames and the frame before.
    const double settingShades = static_cast<double>(plan.group) * (plan.frameWindow + 1);
    return fixedBytes +
           pixelCount(o) * (renderers * rendererBytesPerPixel +
                            std::max(plan.slots, plan.frameWindow) * windowBytesPerPixel(true) + settingShades) +
           records;
}

bool fitsInMemory(const CaptureOptions& options, double neededBytes, std::string& error) {
    const ProgramInfo& info = programInfo(options.program);
    const PictureSize size = captureSize(options);
    const std::string picture = size.width == info.width && size.height == info.height
                                    ? std::string(info.name) + "'s " + pictureSizeText(size) + " picture"
                                    : "--size " + pictureSizeText(size);
    return memoryFits(picture, neededBytes, error);
}

ProgressLine progressLine(long long done, long long total, double elapsedSeconds) {
    const double left = done > 0 ? elapsedSeconds * static_cast<double>(total - done) / static_cast<double>(done) : 0;
    const long long seconds = std::llround(left);
    char duration[32];
    if (seconds < 60)
        std::snprintf(duration, sizeof duration, "%lld s", seconds);
    else if (seconds < 3600)
        std::snprintf(duration, sizeof duration, "%lld min %02lld s", seconds / 60, seconds % 60);
    else
        std::snprintf(duration, sizeof duration, "%lld h %02lld min", seconds / 3600, seconds / 60 % 60);
    ProgressLine line;
    // Whole percent rounded down: 100% only once every frame is done.
    std::snprintf(line.text, sizeof line.text, "%lld%% of %lld frames, about %s left", 100 * done / total, total,
                  duration);
    return line;
}

void showProgress(CaptureProgress& progress, long long done, long long total, double elapsedSeconds) {
    if (!progress.terminal || elapsedSeconds < progress.quietSeconds) return;
    if (progress.shownLength > 0 && elapsedSeconds - progress.shownAt < progress.intervalSeconds) return;
    const ProgressLine line = progressLine(done, total, elapsedSeconds);
    const int length = static_cast<int>(std::strlen(line.text));
    // Spaces cover the end of a longer line before it.
    const int cover = std::max(progress.shownLength - length, 0);
    std::fprintf(progress.terminal, "\r%s%*s", line.text, cover, "");
    std::fflush(progress.terminal);
    progress.shownAt = elapsedSeconds;
    progress.shownLength = length;
}

void clearProgress(CaptureProgress& progress) {
    if (!progress.terminal || progress.shownLength == 0) return;
    std::fprintf(progress.terminal, "\r%*s\r", progress.shownLength, "");
    std::fflush(progress.terminal);
    progress.shownLength = 0;
}

namespace {

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string percent(double share) { return fixed(share * 100.0, 2) + "%"; }

}  // namespace

std::string captureSummary(const CaptureOptions& options, const Capture& capture) {
    const ProgramInfo& info = programInfo(options.program);
    const double last = options.frame + (options.frames - 1);
    const PictureSize size = captureSize(options);
    std::string line = std::string(info.name);
    if (size.width != info.width || size.height != info.height)
        line += " at " + std::to_string(size.width) + "x" + std::to_string(size.height);
    if (options.thresholdsGiven) line += " with thresholds " + thresholdsText(options.thresholds);
    line += ": " + std::to_string(options.frames) + (options.frames == 1 ? " frame (" : " frames (") +
            frameText(options.frame);
    if (options.frames > 1) line += " to " + frameText(last);
    if (info.replaysFromFirst && options.frame > info.firstFrame)
        line += ", after replaying " + frameText(info.firstFrame) + " to " + frameText(options.frame - 1);
    line += "), " + std::to_string(capture.rays) + " rays (";
    if (capture.raysByLevel) {
        line += "8: " + std::to_string(capture.levelRays[8]) + ", 4: " + std::to_string(capture.levelRays[4]) +
                ", 2: " + std::to_string(capture.levelRays[2]) + ", 1: " + std::to_string(capture.levelRays[1]);
    } else if (options.program == Program::brute) {
        line += "every pixel, no levels";
    } else {
        line += "not counted per level";
    }
    line += "), " + std::to_string(capture.fieldEvaluations) + " field evaluations, " +
            fixed(capture.secondsPerFrame * 1000.0, 2) + " ms/frame" +
            (options.path == MarchPath::scalar ? " (scalar)" : "") + " -> ";
    const SequencePattern sequence = captureSequence(options);
    if (sequence.isPattern) {
        line += sequenceFileName(sequence, 0);
        if (options.frames > 1) line += " .. " + sequenceFileName(sequence, options.frames - 1);
    } else {
        line += options.out.empty() ? options.csv : options.out;
    }
    return line;
}

std::string compareSummary(const CaptureOptions& options, const Capture& capture) {
    const auto share = [](long long part, long long whole) {
        return whole > 0 ? fixed(static_cast<double>(part) / static_cast<double>(whole), 4) : std::string("-");
    };
    const ShadeError error = shadeError(capture.error);
    std::string text = "brute force: " + std::to_string(capture.bruteRays) + " rays, " +
                       std::to_string(capture.bruteFieldEvaluations) + " field evaluations, " +
                       fixed(capture.bruteSecondsPerFrame * 1000.0, 2) + " ms/frame; the cascade's share: " +
                       share(capture.rays, capture.bruteRays) + " of the rays, " +
                       share(capture.fieldEvaluations, capture.bruteFieldEvaluations) + " of the field evaluations\n";
    text += "error against brute force, in shades 0-255: mean " + fixed(error.meanAbsolute, 3) + ", largest " +
            std::to_string(error.largest) + ", RMSE " + fixed(error.rms, 3) + ", PSNR " + psnrText(error.psnr) +
            " dB; pixels off by more than 0: " + percent(error.shareOver[0]) + ", 8: " + percent(error.shareOver[1]) +
            ", 32: " + percent(error.shareOver[2]);
    if (!options.errorMap.empty()) text += " -> " + options.errorMap;
    text += "\n";
    if (error.ssim) {
        text += "structure and change against brute force: SSIM " + fixed(*error.ssim, 6) + " (1: the same); ";
        if (error.flicker)
            text += "flicker " + fixed(*error.flicker, 3) + " shades per pixel per frame, pixels whose error changes by "
                    "more than " + std::to_string(poppingLimit) + ": " + percent(*error.poppingShare);
        else
            text += "no flicker in one frame";
        text += "\n";
    }
    return text;
}

std::string captureCsv(const CaptureOptions& options, const Capture& capture) {
    std::string csv =
        "frame [frame],rays [rays],rays_8 [rays],rays_4 [rays],rays_2 [rays],rays_1 [rays],field_evaluations "
        "[evaluations],time [ms]";
    if (options.compare)
        csv += ",brute_rays [rays],brute_field_evaluations [evaluations],brute_time [ms],mean_error [shades],"
               "max_error [shades],rms_error [shades],psnr [dB],off_by_over_0 [% of pixels],off_by_over_8 [% of "
               "pixels],off_by_over_32 [% of pixels],ssim [unitless],flicker [shades per pixel],popping_over_8 [% of pixels]";
    csv += "\n";
    for (const FrameRecord& r : capture.records) {
        csv += frameText(r.frame) + "," + std::to_string(r.rays);
        for (int step : {8, 4, 2, 1})
            csv += "," + (capture.raysByLevel ? std::to_string(r.levelRays[step]) : std::string());
        csv += "," + std::to_string(r.fieldEvaluations) + "," + fixed(r.seconds * 1000.0, 4);
        if (options.compare) {
            const ShadeError e = shadeError(r.error);
            csv += "," + std::to_string(r.bruteRays) + "," + std::to_string(r.bruteFieldEvaluations) + "," +
                   fixed(r.bruteSeconds * 1000.0, 4) + "," + fixed(e.meanAbsolute, 6) + "," + std::to_string(e.largest) +
                   "," + fixed(e.rms, 6) + "," + psnrText(e.psnr) + "," + fixed(e.shareOver[0] * 100.0, 6) + "," +
                   fixed(e.shareOver[1] * 100.0, 6) + "," + fixed(e.shareOver[2] * 100.0, 6) + "," +
                   (e.ssim ? fixed(*e.ssim, 8) : std::string()) + "," +
                   (e.flicker ? fixed(*e.flicker, 6) : std::string()) + "," +
                   (e.poppingShare ? fixed(*e.poppingShare * 100.0, 6) : std::string());
        }
        csv += "\n";
    }
    return csv;
}
