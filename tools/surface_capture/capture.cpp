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
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "brute_frame.h"
#include "gray_frame.h"
#include "grid_frame.h"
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
// three members: init (false when the buffers cannot be allocated), render frame n into
// the window's pixels, and the visible shades of the frame last rendered.
struct BruteFrames {
    BruteRenderer brute;

    bool init(const CaptureOptions& o, const FrameThreads* threads) {
        if (!initBruteRenderer(brute, captureSize(o), threads)) return false;
        brute.march = o.path;
        return true;
    }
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
        if (o.thresholdsGiven) std::copy(o.thresholds, o.thresholds + 3, grid.cascade.thresholds);
        return true;
    }
    void render(double frame, bool brute, bool overlay, std::uint32_t* pixels, FrameCounts& counts) {
        renderProgram(grid, static_cast<long long>(frame), brute, overlay, pixels);
        countGridFrame(counts, grid.counters);
    }
    void shades(std::uint8_t* shades) const {
        copyShades(grid.buffers.shadeBuffer.get(), grid.settings.width, grid.settings.visibleWidth,
                   grid.settings.visibleHeight, shades);
    }
};

using GridFrames = SingleThreadedGridFrames<initSurfaceGrid, renderSurfaceGridFrame>;
using GridGrayFrames = SingleThreadedGridFrames<initSurfaceGridGray, renderSurfaceGridGrayFrame>;

struct GridMtFrames {
    RenderContext context;
    MarchPath path = MarchPath::vector;

    bool init(const CaptureOptions& o, const FrameThreads* threads) {
        if (!initContext(context, captureSize(o), threads)) return false;
        path = o.path;
        if (o.thresholdsGiven) std::copy(o.thresholds, o.thresholds + 3, context.cascade.thresholds);
        return true;
    }
    void render(double frame, bool brute, bool overlay, std::uint32_t* pixels, FrameCounts& counts) {
        context.time = frame;
        // Given counters, the context counts on this thread as surface_grid does.
        GridCounters counters;
        renderFrame(context, brute, &counters, path);
        applyPalette(context, overlay, pixels);
        countGridFrame(counts, counters);
    }
    void shades(std::uint8_t* shades) const {
        copyShades(context.buffers.shadeBuffer.get(), context.settings.width, context.settings.visibleWidth,
                   context.settings.visibleHeight, shades);
    }
};

// The progress of every frame, replayed ones and brute-force ones too, over the whole run
// the progress shows.
struct FrameTally {
    CaptureProgress* progress;
    long long total;
    long long done;
    Clock::time_point start;

    FrameTally(CaptureProgress* progress, long long frames)
        : progress(progress),
          total(progress && progress->framesOverall > 0 ? progress->framesOverall : frames),
          done(progress ? progress->framesBefore : 0),
          start(progress && progress->framesOverall > 0 ? progress->runStart : Clock::now()) {}

    void frameDone() {
        ++done;
        if (progress) showProgress(*progress, done, total, std::chrono::duration<double>(Clock::now() - start).count());
    }
};

template <class Frames> std::unique_ptr<Frames> startFrames(const CaptureOptions& o, const FrameThreads* threads) {
    auto frames = std::make_unique<Frames>();
    if (!frames->init(o, threads)) return nullptr;
    return frames;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The brute-force frame n on the reference renderer: its shades and what it took.
template <class Frames>
void renderReferenceFrame(Frames& reference, double n, std::uint32_t* scratch, std::uint8_t* shades,
                          FrameRecord& record) {
    FrameCounts counts;
    const Clock::time_point start = Clock::now();
    reference.render(n, true, false, scratch, counts);
    record.bruteSeconds = seconds(Clock::now() - start);
    record.bruteRays = counts.rays;
    record.bruteFieldEvaluations = counts.fieldEvaluations;
    reference.shades(shades);
}

// A sequence's frame into the run's batch, or alone without one.
bool writeSequenceFrame(FileBatch* outputs, const std::string& name, Capture& capture) {
    if (!outputs) return writePng(name, capture.pixels.data(), capture.width, capture.height, capture.failure);
    return stagePng(*outputs, name, capture.pixels.data(), capture.width, capture.height, capture.failure);
}

// The program's frames N .. N+K-1 into capture.pixels, with their counts and time, and with
// compare each measured against brute force of the same frame. False when a renderer
// cannot be allocated or a sequence's frame cannot be written (capture.failure says which).
template <class Frames>
bool captureFrames(const CaptureOptions& o, const FrameThreads* threads, Capture& capture, FrameTally& tally,
                   const BruteReference* given, FileBatch* outputs) {
    const ProgramInfo& info = programInfo(o.program);
    const std::unique_ptr<Frames> frames = startFrames<Frames>(o, threads);
    // A renderer of its own, so that the cascade's state is the one the program would have.
    const std::unique_ptr<Frames> reference = o.compare && !given ? startFrames<Frames>(o, threads) : nullptr;
    if (!frames || (o.compare && !given && !reference)) {
        capture.failure = "cannot allocate the frame buffers";
        return false;
    }
    SequencePattern sequence;
    parseSequencePattern(o.out, sequence);
    const std::size_t visible = static_cast<std::size_t>(capture.width) * capture.height;
    std::vector<std::uint32_t> scratch(o.compare && !given ? visible : 0);
    if (o.compare) {
        capture.shades.assign(visible, 0);
        capture.bruteShades.assign(visible, 0);
    }
    if (!o.csv.empty()) capture.records.reserve(static_cast<std::size_t>(o.frames));

    FrameCounts counts;
    if (info.replaysFromFirst)
        for (auto n = static_cast<long long>(info.firstFrame); n < static_cast<long long>(o.frame); ++n) {
            frames->render(static_cast<double>(n), o.brute, o.overlay, capture.pixels.data(), counts);
            tally.frameDone();
        }
    Clock::duration timed{};
    double bruteSeconds = 0;
    for (int k = 0; k < o.frames; ++k) {
        FrameRecord record;
        record.frame = o.frame + k;
        const Clock::time_point start = Clock::now();
        frames->render(record.frame, o.brute, o.overlay, capture.pixels.data(), counts);
        const Clock::duration took = Clock::now() - start;
        timed += took;
        record.seconds = seconds(took);
        record.rays = counts.rays;
        std::copy(std::begin(counts.levelRays), std::end(counts.levelRays), record.levelRays);
        record.fieldEvaluations = counts.fieldEvaluations;
        if (o.compare) {
            frames->shades(capture.shades.data());
            if (given) {
                const FrameRecord& brute = given->records[static_cast<std::size_t>(k)];
                record.bruteRays = brute.bruteRays;
                record.bruteFieldEvaluations = brute.bruteFieldEvaluations;
                record.bruteSeconds = brute.bruteSeconds;
                const std::uint8_t* shades = given->shades.data() + static_cast<std::size_t>(k) * visible;
                std::copy(shades, shades + visible, capture.bruteShades.data());
            } else {
                renderReferenceFrame(*reference, record.frame, scratch.data(), capture.bruteShades.data(), record);
                tally.frameDone();
            }
            addShadeErrors(record.error, capture.shades.data(), capture.bruteShades.data(), visible);
            addShadeErrors(capture.error, record.error);
            capture.bruteRays += record.bruteRays;
            capture.bruteFieldEvaluations += record.bruteFieldEvaluations;
            bruteSeconds += record.bruteSeconds;
        }
        capture.rays += record.rays;
        for (int step : {1, 2, 4, 8}) capture.levelRays[step] += record.levelRays[step];
        capture.fieldEvaluations += record.fieldEvaluations;
        if (!o.csv.empty()) capture.records.push_back(record);
        tally.frameDone();
        if (sequence.isPattern && !writeSequenceFrame(outputs, sequenceFileName(sequence, k), capture)) return false;
    }
    capture.secondsPerFrame = seconds(timed) / o.frames;
    capture.bruteSecondsPerFrame = bruteSeconds / o.frames;
    return true;
}

template <class Frames>
bool captureReference(const CaptureOptions& o, const FrameThreads* threads, BruteReference& reference,
                      FrameTally& tally) {
    const std::unique_ptr<Frames> frames = startFrames<Frames>(o, threads);
    if (!frames) return false;
    const std::size_t visible = static_cast<std::size_t>(reference.width) * reference.height;
    reference.shades.assign(visible * static_cast<std::size_t>(o.frames), 0);
    reference.records.assign(static_cast<std::size_t>(o.frames), FrameRecord{});
    std::vector<std::uint32_t> scratch(visible);
    for (int k = 0; k < o.frames; ++k) {
        FrameRecord& record = reference.records[static_cast<std::size_t>(k)];
        record.frame = o.frame + k;
        renderReferenceFrame(*frames, record.frame, scratch.data(),
                             reference.shades.data() + static_cast<std::size_t>(k) * visible, record);
        tally.frameDone();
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
    std::string program, frame, frames = "1", out, errorMap, csv;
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
                 "A capture that runs longer than a second shows its progress on a terminal.\n"
                 "\n"
                 "--compare renders each frame a second time by brute force (as B held does), on a\n"
                 "renderer of its own, and measures the cascade's shades 0..255 against it: mean and\n"
                 "largest error, RMSE, PSNR (peak 255; inf when identical) and the pixels off by more\n"
                 "than 0, 8 and 32. A brute-force frame rewrites every shade, so it is the same whatever\n"
                 "came before it: for surface_grid_gray it is brute force of frame N from a fresh\n"
                 "start, while the cascade's frame N follows the replayed frames before it.",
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
                   "the PNG to write (default PROGRAM.png); PNG is the only format, so a name\n"
                   "with another extension than .png is refused. A name with one %d or %0Nd\n"
                   "(N from 1 to 10) in its file name, as clip/frame_%05d.png, is a sequence:\n"
                   "frame k of the K rendered, k = 0 .. K-1, goes to its own file")
        ->type_name("FILE");
    addThresholdsOption(options, typed.thresholds, captureThresholdsHelp());
    app.add_flag("--compare", typed.compare,
                 "render every frame by brute force too and print the cascade's error\n"
                 "against it (not for surface_brute, which has no cascade, nor with --brute)");
    app.add_option("--error-map", typed.errorMap,
                   "with --compare: a PNG of where the last frame errs, the error in colour\n"
                   "over the brute-force picture dimmed, with a legend of the colour scale")
        ->type_name("FILE");
    app.add_option("--csv", typed.csv,
                   "one row per frame: rays per level, field evaluations and time, and with\n"
                   "--compare the brute-force frame's and the error; a header names the columns\n"
                   "and their units")
        ->type_name("FILE");
    addSizeOption(options, typed.picture, "the program's window, 160x120 for\nsurface_brute, 640x480 for the others");
    addThreadsOption(options, typed.picture, "all " + std::to_string(defaultCaptureThreads()) + " cores");
}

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
        o.errorMap = typed.errorMap;
    }
    if (app.count("--csv") > 0) {
        if (typed.csv.empty()) {
            error = "--csv wants a file name";
            return false;
        }
        o.csv = typed.csv;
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
    if (end >= name.size() || name[end] != 'd') return false;
    pattern.isPattern = true;
    pattern.before = name.substr(0, percent);
    pattern.after = name.substr(end + 1);
    pattern.digits = digits;
    return true;
}

std::string sequenceFileName(const SequencePattern& pattern, long long k) {
    std::string number = std::to_string(k);
    if (static_cast<int>(number.size()) < pattern.digits)
        number.insert(0, static_cast<std::size_t>(pattern.digits) - number.size(), '0');
    return pattern.before + number + pattern.after;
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
    o.out = parser.app.count("--out") > 0 ? typed.out : std::string(info->name) + ".png";
    if (!checkPngName("--out", o.out, line.text)) return line;
    SequencePattern sequence;
    if (!parseSequencePattern(o.out, sequence)) {
        line.text = "--out " + quotedValue(o.out) +
                    " is neither a file name without % nor a sequence with exactly one %d or %0Nd (N from 1 to 10) "
                    "in its file name";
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
    SequencePattern sequence;
    parseSequencePattern(options.out, sequence);
    if (!sequence.isPattern) outputs.push_back({"--out", options.out});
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

// The line stays up between the captures of one run, and goes once the run is done or fails.
void endProgress(CaptureProgress* progress, const FrameTally& tally, bool done) {
    if (progress && (!done || tally.done >= tally.total)) clearProgress(*progress);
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
                   const FrameThreads* threads, const BruteReference* reference, FileBatch* outputs) {
    const PictureSize size = captureSize(options);
    capture = Capture{};
    capture.width = size.width;
    capture.height = size.height;
    capture.raysByLevel = options.program != Program::brute;
    FrameTally tally{progress, framesRendered(options, options.compare && !reference)};
    bool rendered = false;
    try {
        // Zero, as a freshly opened window is: surface_brute never writes its outer frame.
        capture.pixels.assign(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height), 0u);
        switch (options.program) {
            case Program::brute:
                rendered = captureFrames<BruteFrames>(options, threads, capture, tally, reference, outputs);
                break;
            case Program::grid: rendered = captureFrames<GridFrames>(options, threads, capture, tally, reference, outputs); break;
            case Program::gridMt:
                rendered = captureFrames<GridMtFrames>(options, threads, capture, tally, reference, outputs);
                break;
            case Program::gridGray:
                rendered = captureFrames<GridGrayFrames>(options, threads, capture, tally, reference, outputs);
                break;
        }
    } catch (const std::bad_alloc&) {
        capture.failure = "cannot allocate the frame buffers";
        rendered = false;
    }
    endProgress(progress, tally, rendered);
    return rendered;
}

bool renderBruteReference(const CaptureOptions& options, BruteReference& reference, CaptureProgress* progress,
                          const FrameThreads* threads) {
    const PictureSize size = captureSize(options);
    reference = BruteReference{};
    reference.width = size.width;
    reference.height = size.height;
    FrameTally tally{progress, options.frames};
    bool rendered = false;
    try {
        switch (options.program) {
            case Program::brute: break;
            case Program::grid: rendered = captureReference<GridFrames>(options, threads, reference, tally); break;
            case Program::gridMt: rendered = captureReference<GridMtFrames>(options, threads, reference, tally); break;
            case Program::gridGray:
                rendered = captureReference<GridGrayFrames>(options, threads, reference, tally);
                break;
        }
    } catch (const std::bad_alloc&) {
        rendered = false;
    }
    endProgress(progress, tally, rendered);
    return rendered;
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
    SequencePattern sequence;
    if (parseSequencePattern(options.out, sequence) && sequence.isPattern) {
        line += sequenceFileName(sequence, 0);
        if (options.frames > 1) line += " .. " + sequenceFileName(sequence, options.frames - 1);
    } else {
        line += options.out;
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
    return text + "\n";
}

std::string captureCsv(const CaptureOptions& options, const Capture& capture) {
    std::string csv =
        "frame [frame],rays [rays],rays_8 [rays],rays_4 [rays],rays_2 [rays],rays_1 [rays],field_evaluations "
        "[evaluations],time [ms]";
    if (options.compare)
        csv += ",brute_rays [rays],brute_field_evaluations [evaluations],brute_time [ms],mean_error [shades],"
               "max_error [shades],rms_error [shades],psnr [dB],off_by_over_0 [% of pixels],off_by_over_8 [% of "
               "pixels],off_by_over_32 [% of pixels]";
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
                   fixed(e.shareOver[1] * 100.0, 6) + "," + fixed(e.shareOver[2] * 100.0, 6);
        }
        csv += "\n";
    }
    return csv;
}
