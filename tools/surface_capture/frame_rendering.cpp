#include "frame_rendering.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "error_map.h"
#include "frame_trace.h"
#include "grid.h"
#include "memory_check.h"
#include "picture_options.h"
#include "png_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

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

// A renderer of the capture's program from its first state, with the capture's thresholds.
bool initFrames(ProgramFrames& frames, const CaptureOptions& o, const FrameThreads* threads) {
    if (!frames.init({captureSize(o), threads, o.path, FrameCounting::byLevel})) return false;
    if (o.thresholdsGiven) frames.setThresholds(o.thresholds);
    return true;
}

std::unique_ptr<ProgramFrames> startFrames(const CaptureOptions& o, const FrameThreads* threads) {
    std::unique_ptr<ProgramFrames> frames = programInfo(o.program).frames();
    if (!initFrames(*frames, o, threads)) return nullptr;
    return frames;
}

// `count` renderers, each on `threads` (null: one thread); false when one cannot be allocated.
bool startRenderers(const CaptureOptions& o, const FrameThreads* threads, int count,
                    std::vector<std::unique_ptr<ProgramFrames>>& renderers) {
    for (int k = 0; k < count; ++k) {
        renderers.push_back(startFrames(o, threads));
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

// A trace records the timed frames alone: not the warm-ups, not a replay up to the first.
struct TraceRecording {
    explicit TraceRecording(bool on) { recordFrameTrace(on); }
    ~TraceRecording() { recordFrameTrace(false); }
    TraceRecording(const TraceRecording&) = delete;
    TraceRecording& operator=(const TraceRecording&) = delete;
};

// A frame rendered on its renderer and timed alone, its counts into record: a compare's
// brute-force frame into the brute-force fields.
void renderTimed(ProgramFrames& frames, double frame, bool brute, bool overlay, std::uint32_t* pixels,
                 FrameRecord& record, bool reference = false) {
    FrameCounts counts;
    const Clock::time_point start = Clock::now();
    {
        const TracedFrame traced(reference ? "brute-force frame" : "frame", frame);
        frames.render(frame, brute, overlay, pixels, &counts);
    }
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

// The wall time of `count` frames, recordAt(k) for k < count, rendered `inFlight` at once
// one thread each, into their records' `share`s in proportion to their `own` times, so that
// the shares add up to it and a costly frame takes more; frames split over the threads one
// after another (inFlight 0) keep their own times.
template <class RecordAt>
void shareWallTime(int count, int inFlight, double wall, const RecordAt& recordAt, double FrameRecord::*own,
                   double FrameRecord::*share, int FrameRecord::*atOnce) {
    double ownTotal = 0;
    for (int k = 0; k < count; ++k) ownTotal += recordAt(k).*own;
    for (int k = 0; k < count; ++k) {
        FrameRecord& record = recordAt(k);
        record.*atOnce = inFlight;
        if (inFlight == 0)
            record.*share = record.*own;
        else
            record.*share = ownTotal > 0 ? wall * (record.*own / ownTotal) : wall / count;
    }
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

// A renderer's first frames cost more than the frames after them: its code's first run on
// every thread, and more that one untimed frame did not settle. After one, a one-frame
// surface_grid capture on one thread took 1.12 times the time per frame of a split ten (the
// first of the ten 1.11 times the others); after two, 1.00 times (medians of 20 interleaved
// runs). So two untimed frames on each renderer first, those of a window at once as they
// will render. A frame that depends on the ones before (surface_grid_gray's) is warmed on a
// renderer of its own, which then goes.
constexpr int warmUpFrames = 2;

void warmUp(std::vector<std::unique_ptr<ProgramFrames>>& renderers, bool atOnce, const FrameThreads* threads,
            double frame, bool brute, bool overlay, std::vector<std::vector<std::uint32_t>>& pixels) {
    runAtOnce(threads, static_cast<int>(renderers.size()), atOnce, [&](int k) {
        FrameRecord ignored;
        const auto slot = static_cast<std::size_t>(k);
        for (int n = 0; n < warmUpFrames; ++n)
            renderTimed(*renderers[slot], frame, brute, overlay, pixels[slot].data(), ignored);
    });
}

bool warmUpAside(const CaptureOptions& o, const FrameThreads* threads, FrameWindow& window) {
    std::vector<std::unique_ptr<ProgramFrames>> aside;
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
bool captureFrames(const CaptureOptions& o, const FrameThreads* threads, Capture& capture, FrameTally& tally,
                   FileBatch* outputs) {
    const ProgramInfo& info = programInfo(o.program);
    const FramePlan plan = planCapture(o, threads);
    const int cascadeCount = plan.cascadeAtOnce ? plan.window : 1;
    const int bruteCount = plan.bruteAtOnce ? plan.window : 1;
    std::vector<std::unique_ptr<ProgramFrames>> cascades, references;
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
        if (!replays && !warmUpAside(o, threads, window)) {
            capture.failure = "cannot allocate the frame buffers";
            return false;
        }
        for (auto n = static_cast<long long>(info.firstFrame); n < static_cast<long long>(o.frame); ++n) {
            cascades[0]->render(static_cast<double>(n), o.brute, o.overlay, window.pixels[0].data(), nullptr);
            tally.framesDone(1);
        }
    } else {
        warmUp(cascades, plan.cascadeAtOnce, threads, o.frame, o.brute, o.overlay, window.pixels);
    }
    if (o.compare) warmUp(references, plan.bruteAtOnce, threads, o.frame, true, false, window.brutePixels);

    // Frames at once are timed by the wall clock from the first's start to the last's end;
    // frames one after another by their own times, which leave out copying their shades.
    double wallSeconds = 0, ownSeconds = 0, bruteWallSeconds = 0, bruteOwnSeconds = 0;
    const auto timePhase = [&](bool atOnce, int count, bool brute, const auto& work) {
        const Clock::time_point start = Clock::now();
        runAtOnce(threads, count, atOnce, work);
        const double wall = seconds(Clock::now() - start);
        const auto record = [&](int f) -> FrameRecord& { return window.records[static_cast<std::size_t>(f)]; };
        if (brute)
            shareWallTime(count, atOnce ? count : 0, wall, record, &FrameRecord::bruteSeconds,
                          &FrameRecord::bruteWallSeconds, &FrameRecord::bruteAtOnce);
        else
            shareWallTime(count, atOnce ? count : 0, wall, record, &FrameRecord::seconds, &FrameRecord::wallSeconds,
                          &FrameRecord::atOnce);
    };
    const TraceRecording recording(!o.trace.empty());
    for (int first = 0; first < o.frames; first += plan.window) {
        const int count = std::min(plan.window, o.frames - first);
        for (int f = 0; f < count; ++f) {
            window.records[static_cast<std::size_t>(f)] = FrameRecord{};
            window.records[static_cast<std::size_t>(f)].frame = o.frame + (first + f);
        }
        timePhase(plan.cascadeAtOnce, count, false, [&](int f) {
            const auto k = static_cast<std::size_t>(f);
            ProgramFrames& frames = *cascades[plan.cascadeAtOnce ? k : 0];
            renderTimed(frames, window.records[k].frame, o.brute, o.overlay, window.pixels[k].data(),
                        window.records[k]);
            // One renderer for the window's frames: its shades go before the next.
            if (o.compare && !plan.cascadeAtOnce) frames.shades(window.shades[k].data());
        });
        tally.framesDone(count);
        if (o.compare) {
            timePhase(plan.bruteAtOnce, count, true, [&](int f) {
                const auto k = static_cast<std::size_t>(f);
                ProgramFrames& frames = *references[plan.bruteAtOnce ? k : 0];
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
            wallSeconds += record.wallSeconds;
            ownSeconds += record.seconds;
            bruteWallSeconds += record.bruteWallSeconds;
            bruteOwnSeconds += record.bruteSeconds;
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
    capture.secondsPerFrame = wallSeconds / o.frames;
    capture.ownSecondsPerFrame = ownSeconds / o.frames;
    capture.framesAtOnce = plan.cascadeAtOnce ? plan.window : 0;
    capture.bruteSecondsPerFrame = bruteWallSeconds / o.frames;
    capture.bruteOwnSecondsPerFrame = bruteOwnSeconds / o.frames;
    capture.bruteFramesAtOnce = o.compare && plan.bruteAtOnce ? plan.window : 0;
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
// count and the threads its bands are cut for.
FrameThreads threadsToStart(const CaptureOptions& o) { return frameThreadsPlan(o.threads); }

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
bool captureSettings(const CaptureOptions& o, const std::vector<std::array<int, 3>>& settings,
                     const FrameThreads* threads, std::vector<Capture>& captures, FrameTally& tally) {
    const ProgramInfo& info = programInfo(o.program);
    const bool independent = !info.replaysFromFirst;
    const int settingCount = static_cast<int>(settings.size());
    const SettingsPlan plan = planSettings(o, settingCount, threads);
    const bool atOnce = plan.atOnce;
    const int slots = plan.slots, frameWindow = plan.frameWindow, group = plan.group;
    const FrameThreads* each = atOnce ? nullptr : threads;
    std::vector<std::unique_ptr<ProgramFrames>> renderers, references;
    if (!startRenderers(o, each, plan.renderers, renderers) || !startRenderers(o, each, frameWindow, references))
        return false;
    const std::size_t visible = static_cast<std::size_t>(captureSize(o).width) * captureSize(o).height;
    FrameWindow window;
    window.allocate(std::max(slots, frameWindow), captureSize(o).width, visible, true);
    const long long replayed = info.replaysFromFirst ? static_cast<long long>(o.frame - info.firstFrame) : 0;
    if (independent)
        warmUp(renderers, atOnce, threads, o.frame, false, false, window.pixels);
    else if (replayed == 0 && !warmUpAside(o, each, window))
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
    const TraceRecording recording(!o.trace.empty());
    for (int from = 0; from < settingCount; from += group) {
        const int count = std::min(group, settingCount - from);
        if (!independent) {
            for (int i = 0; i < count; ++i) {
                ProgramFrames& frames = *renderers[static_cast<std::size_t>(i)];
                // A group after the first starts from the program's first frame too.
                if (from > 0 && !initFrames(frames, o, each)) return false;
                frames.setThresholds(settings[static_cast<std::size_t>(from + i)].data());
            }
            recordFrameTrace(false);
            eachSettingOnce(threads, std::min(slots, count), count, atOnce, [&](std::size_t slot, int i) {
                for (auto n = static_cast<long long>(info.firstFrame); n < static_cast<long long>(o.frame); ++n)
                    renderers[static_cast<std::size_t>(i)]->render(static_cast<double>(n), false, false,
                                                                   window.pixels[slot].data(), nullptr);
            });
            recordFrameTrace(!o.trace.empty());
            tally.framesDone(replayed * count);
        }
        for (int first = 0; first < o.frames; first += frameWindow) {
            const int frames = std::min(frameWindow, o.frames - first);
            Clock::time_point start = Clock::now();
            runAtOnce(threads, frames, atOnce, [&](int f) {
                const auto k = static_cast<std::size_t>(f);
                FrameRecord& record = window.records[k];
                record = FrameRecord{};
                renderTimed(*references[k], o.frame + (first + f), true, false, window.brutePixels[k].data(), record,
                            true);
                references[k]->shades(window.bruteShades[k].data());
            });
            shareWallTime(
                frames, atOnce ? frames : 0, seconds(Clock::now() - start),
                [&](int f) -> FrameRecord& { return window.records[static_cast<std::size_t>(f)]; },
                &FrameRecord::bruteSeconds, &FrameRecord::bruteWallSeconds, &FrameRecord::bruteAtOnce);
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
                    brute.bruteWallSeconds += record.bruteWallSeconds;
                }
            // A setting's frame and its shades, into its record and its slot of the window.
            const auto renderSetting = [&](std::size_t slot, ProgramFrames& renderer, int i, int f) {
                FrameRecord& record = settingRecords[static_cast<std::size_t>(i) * frameWindow + f];
                record = FrameRecord{};
                renderTimed(renderer, o.frame + (first + f), false, false, window.pixels[slot].data(), record);
                renderer.shades(settingShades[static_cast<std::size_t>(i) * shadeSlots + 1 + f].data());
            };
            // Measuring waits until every frame of the window is in, so that the wall time
            // shared among the settings' frames is of rendering them alone.
            start = Clock::now();
            if (independent) {
                // Any renderer renders any setting's frame: the costly settings' frames spread
                // over every thread.
                eachSettingOnce(threads, std::min(slots, count * frames), count * frames, atOnce,
                                [&](std::size_t slot, int item) {
                                    ProgramFrames& renderer = *renderers[slot];
                                    renderer.setThresholds(settings[static_cast<std::size_t>(from + item / frames)].data());
                                    renderSetting(slot, renderer, item / frames, item % frames);
                                });
            } else {
                eachSettingOnce(threads, std::min(slots, count), count, atOnce, [&](std::size_t slot, int i) {
                    for (int f = 0; f < frames; ++f) renderSetting(slot, *renderers[static_cast<std::size_t>(i)], i, f);
                });
            }
            shareWallTime(
                count * frames, atOnce ? std::min(slots, count * frames) : 0, seconds(Clock::now() - start),
                [&](int item) -> FrameRecord& {
                    return settingRecords[static_cast<std::size_t>(item / frames) * frameWindow + item % frames];
                },
                &FrameRecord::seconds, &FrameRecord::wallSeconds, &FrameRecord::atOnce);
            // Each frame against brute force, and its change from the one before once the
            // window's shades are in; the run's first frame has none.
            const PictureSize size = captureSize(o);
            eachSettingOnce(threads, std::min(slots, count * frames), count * frames, atOnce,
                            [&](std::size_t slot, int item) {
                                const int i = item / frames, f = item % frames;
                                FrameRecord& record = settingRecords[static_cast<std::size_t>(i) * frameWindow + f];
                                const std::size_t base = static_cast<std::size_t>(i) * shadeSlots;
                                const std::uint8_t* shades = settingShades[base + 1 + f].data();
                                const std::uint8_t* reference = window.bruteShades[static_cast<std::size_t>(f)].data();
                                addShadeErrors(record.error, shades, reference, visible);
                                addSsim(record.error,
                                        meanSsim(shades, reference, size.width, size.height, window.ssimRows[slot]));
                                if (first + f > 0)
                                    addFlicker(record.error, shades, settingShades[base + f].data(), reference,
                                               bruteBefore(f), visible);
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
                    capture.secondsPerFrame += record.wallSeconds;
                    capture.ownSecondsPerFrame += record.seconds;
                    addShadeErrors(capture.error, record.error);
                }
            }
            tally.framesDone(static_cast<long long>(frames) * count);
        }
    }
    for (Capture& capture : captures) {
        capture.secondsPerFrame /= o.frames;
        capture.ownSecondsPerFrame /= o.frames;
        capture.framesAtOnce = atOnce ? slots : 0;
        capture.bruteRays = brute.bruteRays;
        capture.bruteFieldEvaluations = brute.bruteFieldEvaluations;
        capture.bruteSecondsPerFrame = brute.bruteWallSeconds / o.frames;
        capture.bruteOwnSecondsPerFrame = brute.bruteSeconds / o.frames;
        capture.bruteFramesAtOnce = atOnce ? frameWindow : 0;
    }
    return true;
}

}  // namespace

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

bool renderCapture(const CaptureOptions& options, Capture& capture, CaptureProgress* progress,
                   const FrameThreads* threads, FileBatch* outputs) {
    const PictureSize size = captureSize(options);
    capture = Capture{};
    capture.width = size.width;
    capture.height = size.height;
    capture.raysByLevel = isKind(programInfo(options.program), ProgramKind::cascade);
    FrameTally tally{progress, framesRendered(options, options.compare)};
    bool rendered = false;
    try {
        rendered = captureFrames(options, threads, capture, tally, outputs);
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
        // Settings are of a cascade: a program without one has none to sweep.
        rendered = info.thresholds && captureSettings(options, thresholds, threads, captures, tally);
    } catch (const std::bad_alloc&) {
        rendered = false;
    }
    endProgress(progress);
    return rendered;
}

long long traceEventsFor(const CaptureOptions& o, int settings) {
    if (o.trace.empty()) return 0;
    const long long frames = static_cast<long long>(o.frames) * (settings + (o.compare ? 1 : 0));
    return traceEventsFor(frames, captureSize(o).height, o.threads, gridMostStages);
}

std::string traceProcessName(const CaptureOptions& o) {
    const PictureSize size = captureSize(o);
    return std::string(programInfo(o.program).name) + " at " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " on " + std::to_string(o.threads) + (o.threads == 1 ? " thread" : " threads");
}

namespace {
// The trace's buffer and, at the end, its JSON text.
double traceBytes(const CaptureOptions& o, int settings) {
    return frameTraceBytes(traceEventsFor(o, settings));
}
}  // namespace

double captureMemoryBytes(const CaptureOptions& o) {
    const FrameThreads threads = threadsToStart(o);
    const FramePlan plan = planCapture(o, &threads);
    const double pixels = pixelCount(o);
    const SequencePattern sequence = captureSequence(o);
    const int renderers = (plan.cascadeAtOnce ? plan.window : 1) +
                          (o.compare ? (plan.bruteAtOnce ? plan.window : 1) : 0) + (warmsAside(o) ? 1 : 0);
    const double records = (o.csv.empty() ? 0 : static_cast<double>(o.frames) * sizeof(FrameRecord)) + traceBytes(o, 1);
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
    const double records = static_cast<double>(plan.group) * plan.frameWindow * sizeof(FrameRecord) +
                           settings * sizeof(Capture) + traceBytes(o, settings);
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

