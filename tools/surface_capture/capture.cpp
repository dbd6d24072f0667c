#include "capture.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <thread>

#include "brute_frame.h"
#include "gray_frame.h"
#include "grid_frame.h"
#include "picture_options.h"
#include "pipeline.h"
#include "render_context.h"

namespace {

// The multithreaded program's first rendered frame is the time its pipeline hands out
// first, so the tool follows any change to the pipeline's start.
double firstContextTime() {
    const FramePipeline start;
    return start.baseTime + threadCount * start.timeStep;
}

const ProgramInfo programs[] = {
    {Program::brute, "surface_brute", 0, false, false, bruteWidth, bruteHeight},
    {Program::grid, "surface_grid", surfaceGridFirstFrame, false, false, surfaceGridWidth, surfaceGridHeight},
    {Program::gridMt, "surface_grid_mt", firstContextTime(), true, false, visibleWidth, visibleHeight},
    {Program::gridGray, "surface_grid_gray", surfaceGridGrayFirstFrame, false, true, surfaceGridGrayPicture.width,
     surfaceGridGrayPicture.height},
};

// The programs count frames in 64 bits and carry time as a double, whose whole numbers are
// exact up to 2^53: beyond it consecutive frames would share a time.
constexpr long long lastFrameLimit = 1LL << 53;

std::string singleQuoted(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    result.append(1, '\'').append(text).append(1, '\'');
    return result;
}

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

std::string frameText(double frame) {
    char text[64];
    const auto [stop, error] = std::to_chars(text, text + sizeof text, frame, std::chars_format::fixed);
    return error == std::errc{} ? std::string(text, stop) : std::to_string(frame);
}

bool checkFrame(const ProgramInfo& info, const std::string& text, int frames, double& frame, std::string& error) {
    if (!parseNumber(text, frame)) {
        error = "--frame wants a number, not " + singleQuoted(text);
        return false;
    }
    if (frame < 0) {
        error = "--frame must not be negative, got " + text;
        return false;
    }
    long long whole = 0;
    if (!info.fractionalFrames && !parseWhole(text, whole)) {
        error = std::string("--frame of ") + info.name + " wants a whole number, not " + singleQuoted(text);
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
    return true;
}

using Clock = std::chrono::steady_clock;

void addLevels(Capture& capture, const GridCounters& counters) {
    for (int step : {1, 2, 4, 8}) capture.levelRays[step] += counters.levelMarchCount[step];
}

// The time spent on the kept frames, and the progress of every frame, replayed ones too.
struct FrameTally {
    CaptureProgress* progress;
    long long total;  // frames to render, replayed ones included
    long long done = 0;
    Clock::duration timed{};
    Clock::time_point start = Clock::now();

    void frameDone() {
        ++done;
        if (progress) showProgress(*progress, done, total, std::chrono::duration<double>(Clock::now() - start).count());
    }
};

// Each program's frames N .. N+K-1 into capture.pixels, with their counts and the time
// spent on them; false when the program's buffers cannot be allocated.
bool captureBrute(const CaptureOptions& o, const FrameThreads* threads, Capture& capture, FrameTally& tally) {
    BruteRenderer brute;
    if (!initBruteRenderer(brute, captureSize(o), threads)) return false;
    brute.march = o.path;
    const auto first = static_cast<long long>(o.frame);
    for (int k = 0; k < o.frames; ++k) {
        const long long n = first + k;
        int fieldTests = 0;
        const Clock::time_point start = Clock::now();
        renderBruteFrame(brute, stillView(), static_cast<double>(n), capture.pixels.data(), &fieldTests);
        tally.timed += Clock::now() - start;
        tally.frameDone();
        capture.rays += static_cast<long long>(brute.size.width) * brute.size.height;
        capture.fieldEvaluations += fieldTests;
    }
    return true;
}

bool captureGrid(const CaptureOptions& o, const FrameThreads* threads, Capture& capture, FrameTally& tally) {
    GridRenderer grid;
    if (!initSurfaceGrid(grid, captureSize(o), threads)) return false;
    grid.settings.march = o.path;
    const auto first = static_cast<long long>(o.frame);
    for (int k = 0; k < o.frames; ++k) {
        const long long n = first + k;
        const Clock::time_point start = Clock::now();
        renderSurfaceGridFrame(grid, n, o.brute, o.overlay, capture.pixels.data());
        tally.timed += Clock::now() - start;
        tally.frameDone();
        capture.rays += grid.counters.marchCount;
        addLevels(capture, grid.counters);
        capture.fieldEvaluations += fieldEvalCount;
    }
    return true;
}

bool captureGridGray(const CaptureOptions& o, const FrameThreads* threads, Capture& capture, FrameTally& tally) {
    GridRenderer gray;
    if (!initSurfaceGridGray(gray, captureSize(o), threads)) return false;
    gray.settings.march = o.path;
    const auto first = static_cast<long long>(o.frame);
    for (long long n = surfaceGridGrayFirstFrame; n < first; ++n) {
        renderSurfaceGridGrayFrame(gray, n, o.brute, o.overlay, capture.pixels.data());
        tally.frameDone();
    }
    for (int k = 0; k < o.frames; ++k) {
        const long long n = first + k;
        const Clock::time_point start = Clock::now();
        renderSurfaceGridGrayFrame(gray, n, o.brute, o.overlay, capture.pixels.data());
        tally.timed += Clock::now() - start;
        tally.frameDone();
        capture.rays += gray.counters.marchCount;
        capture.fieldEvaluations += fieldEvalCount;
    }
    return true;
}

bool captureGridMt(const CaptureOptions& o, const FrameThreads* threads, Capture& capture, FrameTally& tally) {
    RenderContext context;
    if (!initContext(context, captureSize(o), threads)) return false;
    for (int k = 0; k < o.frames; ++k) {
        context.time = o.frame + k;
        // Given counters, the context counts on this thread as surface_grid does.
        GridCounters counters;
        const Clock::time_point start = Clock::now();
        renderFrame(context, o.brute, &counters, o.path);
        applyPalette(context, o.overlay, capture.pixels.data());
        tally.timed += Clock::now() - start;
        tally.frameDone();
        capture.rays += counters.marchCount;
        addLevels(capture, counters);
        capture.fieldEvaluations += fieldEvalCount;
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
    std::string program, frame, frames = "1", out;
    bool brute = false, overlay = false, scalar = false;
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
                 "too, untimed and uncounted: --frame 10000 renders 10000 frames, half a minute or so.\n"
                 "A capture that runs longer than a second shows its progress on a terminal.",
    };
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
    app.add_flag("--brute", typed.brute, "as if B were held throughout (surface_brute has no such key)");
    app.add_flag("--overlay", typed.overlay, "as if Space were held: each marched pixel in its level's colour");
    app.add_flag("--scalar", typed.scalar, "march with the scalar reference path instead of the vector one");
    app.add_option("--out", typed.out,
                   "the PNG to write (default PROGRAM.png); PNG is the only format, so a name\n"
                   "with another extension than .png is refused")
        ->type_name("FILE");
    addSizeOption(options, typed.picture, "the program's window, 160x120 for\nsurface_brute, 640x480 for the others");
    addThreadsOption(options, typed.picture, "all " + std::to_string(defaultCaptureThreads()) + " cores");
}

}  // namespace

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
        line.text = "unknown program " + singleQuoted(typed.program) +
                    "; the programs are surface_brute, surface_grid, surface_grid_mt and surface_grid_gray";
        return line;
    }
    o.program = info->program;
    long long frames = 0;
    if (!parseWhole(typed.frames, frames) || frames < 1 || frames > INT_MAX) {
        line.text = "--frames wants a whole number of at least 1, not " + singleQuoted(typed.frames);
        return line;
    }
    o.frames = static_cast<int>(frames);
    o.frame = info->firstFrame;
    if (parser.app.count("--frame") > 0 && !checkFrame(*info, typed.frame, o.frames, o.frame, line.text)) return line;
    if (parser.app.count("--out") > 0 && typed.out.empty()) {
        line.text = "--out wants a file name";
        return line;
    }
    o.out = parser.app.count("--out") > 0 ? typed.out : std::string(info->name) + ".png";
    // PNG data under a .jpg name would mislead whatever opens the file next.
    const std::string extension = std::filesystem::path(o.out).extension().string();
    std::string lowered = extension;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!extension.empty() && lowered != ".png") {
        line.text = "--out writes PNG files only, and " + singleQuoted(o.out) + " ends in " + extension;
        return line;
    }
    o.brute = typed.brute;
    o.overlay = typed.overlay;
    o.path = typed.scalar ? MarchPath::scalar : MarchPath::vector;
    PictureChoice choice{{info->width, info->height}, defaultCaptureThreads()};
    if (const std::optional<std::string> error = readPictureOptions(typed.picture, choice)) {
        line.text = *error;
        return line;
    }
    o.size = choice.size;
    o.threads = choice.threads;
    line.outcome = OptionsOutcome::run;
    return line;
}

PictureSize captureSize(const CaptureOptions& options) {
    if (options.size.width > 0) return options.size;
    const ProgramInfo& info = programInfo(options.program);
    return {info.width, info.height};
}

int defaultCaptureThreads() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, maxFrameThreads);
}

bool renderCapture(const CaptureOptions& options, Capture& capture, CaptureProgress* progress,
                   const FrameThreads* threads) {
    const ProgramInfo& info = programInfo(options.program);
    const PictureSize size = captureSize(options);
    capture = Capture{};
    capture.width = size.width;
    capture.height = size.height;
    capture.raysByLevel = options.program == Program::grid || options.program == Program::gridMt;
    try {
        // Zero, as a freshly opened window is: surface_brute never writes its outer frame.
        capture.pixels.assign(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), 0u);
        const long long replayed =
            info.replaysFromFirst ? static_cast<long long>(options.frame - info.firstFrame) : 0;
        FrameTally tally{progress, replayed + options.frames};
        bool rendered = true;
        switch (options.program) {
            case Program::brute: rendered = captureBrute(options, threads, capture, tally); break;
            case Program::grid: rendered = captureGrid(options, threads, capture, tally); break;
            case Program::gridMt: rendered = captureGridMt(options, threads, capture, tally); break;
            case Program::gridGray: rendered = captureGridGray(options, threads, capture, tally); break;
        }
        if (progress) clearProgress(*progress);
        capture.secondsPerFrame = std::chrono::duration<double>(tally.timed).count() / options.frames;
        return rendered;
    } catch (const std::bad_alloc&) {
        if (progress) clearProgress(*progress);
        return false;
    }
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

std::string captureSummary(const CaptureOptions& options, const Capture& capture) {
    const ProgramInfo& info = programInfo(options.program);
    const double last = options.frame + (options.frames - 1);
    const PictureSize size = captureSize(options);
    std::string line = std::string(info.name);
    if (size.width != info.width || size.height != info.height)
        line += " at " + std::to_string(size.width) + "x" + std::to_string(size.height);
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
    char time[32];
    std::snprintf(time, sizeof time, "%.2f", capture.secondsPerFrame * 1000.0);
    line += "), " + std::to_string(capture.fieldEvaluations) + " field evaluations, " + time + " ms/frame" +
            (options.path == MarchPath::scalar ? " (scalar)" : "") + " -> " + options.out;
    return line;
}
