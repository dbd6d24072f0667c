#include "capture.h"

#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <string_view>

#include "brute_frame.h"
#include "gray_frame.h"
#include "grid_frame.h"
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
    {Program::gridGray, "surface_grid_gray", surfaceGridGrayFirstFrame, false, true, surfaceGridGrayCascade.visibleWidth,
     surfaceGridGrayCascade.visibleHeight},
};

// The programs count frames in 64 bits and carry time as a double, whose whole numbers are
// exact up to 2^53: beyond it consecutive frames would share a time.
constexpr long long lastFrameLimit = 1LL << 53;

std::string quoted(std::string_view text) {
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

// The option's value from "--name=value" or from the next argument; an argument that is
// itself an option means the value was left out.
bool takeValue(std::string_view name, std::string_view inlineValue, bool hasInline, int argc,
               const char* const* argv, int& i, std::string& value, std::string& error) {
    if (hasInline) {
        value = std::string(inlineValue);
        return true;
    }
    if (i + 1 >= argc || std::string_view(argv[i + 1]).starts_with("--")) {
        error = std::string(name) + " needs a value";
        return false;
    }
    value = argv[++i];
    return true;
}

bool checkFrame(const ProgramInfo& info, const std::string& text, int frames, double& frame, std::string& error) {
    if (!parseNumber(text, frame)) {
        error = "--frame wants a number, not " + quoted(text);
        return false;
    }
    if (frame < 0) {
        error = "--frame must not be negative, got " + text;
        return false;
    }
    long long whole = 0;
    if (!info.fractionalFrames && !parseWhole(text, whole)) {
        error = std::string("--frame of ") + info.name + " wants a whole number, not " + quoted(text);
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

// Each program's frames N .. N+K-1 into capture.pixels, with their counts and `timed`, the
// time spent on them; false when the program's buffers cannot be allocated.
void captureBrute(const CaptureOptions& o, Capture& capture, Clock::duration& timed) {
    std::vector<float> depth(static_cast<std::size_t>(bruteWidth) * bruteHeight);
    const auto first = static_cast<long long>(o.frame);
    for (int k = 0; k < o.frames; ++k) {
        const long long n = first + k;
        int fieldTests = 0;
        const Clock::time_point start = Clock::now();
        renderBruteFrame(stillView(), static_cast<double>(n), depth.data(), capture.pixels.data(), o.path,
                         &fieldTests);
        timed += Clock::now() - start;
        capture.rays += bruteWidth * bruteHeight;
        capture.fieldEvaluations += fieldTests;
    }
}

bool captureGrid(const CaptureOptions& o, Capture& capture, Clock::duration& timed) {
    GridRenderer grid;
    if (!initSurfaceGrid(grid)) return false;
    grid.settings.march = o.path;
    const auto first = static_cast<long long>(o.frame);
    for (int k = 0; k < o.frames; ++k) {
        const long long n = first + k;
        const Clock::time_point start = Clock::now();
        renderSurfaceGridFrame(grid, n, o.brute, o.overlay, capture.pixels.data());
        timed += Clock::now() - start;
        capture.rays += grid.counters.marchCount;
        addLevels(capture, grid.counters);
        capture.fieldEvaluations += fieldEvalCount;
    }
    return true;
}

bool captureGridGray(const CaptureOptions& o, Capture& capture, Clock::duration& timed) {
    GridRenderer gray;
    if (!initSurfaceGridGray(gray)) return false;
    gray.settings.march = o.path;
    const auto first = static_cast<long long>(o.frame);
    for (long long n = surfaceGridGrayFirstFrame; n < first; ++n)
        renderSurfaceGridGrayFrame(gray, n, o.brute, o.overlay, capture.pixels.data());
    for (int k = 0; k < o.frames; ++k) {
        const long long n = first + k;
        const Clock::time_point start = Clock::now();
        renderSurfaceGridGrayFrame(gray, n, o.brute, o.overlay, capture.pixels.data());
        timed += Clock::now() - start;
        capture.rays += gray.counters.marchCount;
        capture.fieldEvaluations += fieldEvalCount;
    }
    return true;
}

bool captureGridMt(const CaptureOptions& o, Capture& capture, Clock::duration& timed) {
    RenderContext context;
    if (!initContext(context)) return false;
    for (int k = 0; k < o.frames; ++k) {
        context.time = o.frame + k;
        // Given counters, the context counts on this thread as surface_grid does.
        GridCounters counters;
        const Clock::time_point start = Clock::now();
        renderFrame(context, o.brute, &counters, o.path);
        applyPalette(context, o.overlay, capture.pixels.data());
        timed += Clock::now() - start;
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

std::string usageText() {
    const auto first = [](Program program) { return frameText(programInfo(program).firstFrame); };
    return "usage: surface_capture PROGRAM [--frame N] [--frames K] [--brute] [--overlay] [--scalar]\n"
           "                       [--out FILE.png]\n"
           "\n"
           "Renders frames of PROGRAM without a window and writes the picture its window would show\n"
           "as an RGB PNG, then prints the rays, field evaluations and time per frame.\n"
           "\n"
           "  PROGRAM      surface_brute, surface_grid, surface_grid_mt or surface_grid_gray\n"
           "  --frame N    the frame to show, as the program counts it; default its first frame:\n"
           "               " + first(Program::brute) + " for surface_brute, " + first(Program::gridGray) +
           " for surface_grid_gray, " + first(Program::grid) + " for surface_grid,\n"
           "               and the context time " + first(Program::gridMt) +
           " for surface_grid_mt (fractions allowed)\n"
           "  --frames K   render frames N .. N+K-1 and keep the last (default 1)\n"
           "  --brute      as if B were held throughout (surface_brute has no such key)\n"
           "  --overlay    as if Space were held: each marched pixel in its level's colour\n"
           "  --scalar     march with the scalar reference path instead of the vector one\n"
           "  --out FILE   the PNG to write (default PROGRAM.png)\n"
           "  --help       this text\n"
           "\n"
           "surface_grid_gray keeps shades from frame to frame, so its frames before N are rendered\n"
           "too, untimed and uncounted.\n";
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    std::string programName, frameText, framesText = "1";
    bool haveProgram = false, haveFrame = false, haveOut = false;
    CaptureOptions& o = line.options;

    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            line.outcome = ParseOutcome::help;
            return line;
        }
        if (!argument.starts_with("-")) {
            if (haveProgram) {
                line.error = "unexpected argument " + quoted(argument) + " after the program";
                return line;
            }
            programName = std::string(argument);
            haveProgram = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const bool hasInline = equals != std::string_view::npos;
        const std::string_view inlineValue = hasInline ? argument.substr(equals + 1) : std::string_view{};
        if (name == "--brute" || name == "--overlay" || name == "--scalar") {
            if (hasInline) {
                line.error = std::string(name) + " takes no value";
                return line;
            }
            if (name == "--scalar")
                o.path = MarchPath::scalar;
            else
                (name == "--brute" ? o.brute : o.overlay) = true;
        } else if (name == "--frame") {
            if (!takeValue(name, inlineValue, hasInline, argc, argv, i, frameText, line.error)) return line;
            haveFrame = true;
        } else if (name == "--frames") {
            if (!takeValue(name, inlineValue, hasInline, argc, argv, i, framesText, line.error)) return line;
        } else if (name == "--out") {
            if (!takeValue(name, inlineValue, hasInline, argc, argv, i, o.out, line.error)) return line;
            if (o.out.empty()) {
                line.error = "--out wants a file name";
                return line;
            }
            haveOut = true;
        } else {
            line.error = "unknown option " + quoted(argument);
            return line;
        }
    }

    if (!haveProgram) {
        line.error = "no program given (try --help)";
        return line;
    }
    const ProgramInfo* info = findProgram(programName);
    if (!info) {
        line.error = "unknown program " + quoted(programName) +
                     "; the programs are surface_brute, surface_grid, surface_grid_mt and surface_grid_gray";
        return line;
    }
    o.program = info->program;
    long long frames = 0;
    if (!parseWhole(framesText, frames) || frames < 1 || frames > INT_MAX) {
        line.error = "--frames wants a whole number of at least 1, not " + quoted(framesText);
        return line;
    }
    o.frames = static_cast<int>(frames);
    o.frame = info->firstFrame;
    if (haveFrame && !checkFrame(*info, frameText, o.frames, o.frame, line.error)) return line;
    if (!haveOut) o.out = std::string(info->name) + ".png";
    line.outcome = ParseOutcome::capture;
    return line;
}

bool renderCapture(const CaptureOptions& options, Capture& capture) {
    const ProgramInfo& info = programInfo(options.program);
    capture = Capture{};
    capture.width = info.width;
    capture.height = info.height;
    capture.raysByLevel = options.program == Program::grid || options.program == Program::gridMt;
    try {
        // Zero, as a freshly opened window is: surface_brute never writes its outer frame.
        capture.pixels.assign(static_cast<std::size_t>(info.width) * info.height, 0u);
        Clock::duration timed{};
        bool rendered = true;
        switch (options.program) {
            case Program::brute: captureBrute(options, capture, timed); break;
            case Program::grid: rendered = captureGrid(options, capture, timed); break;
            case Program::gridMt: rendered = captureGridMt(options, capture, timed); break;
            case Program::gridGray: rendered = captureGridGray(options, capture, timed); break;
        }
        capture.secondsPerFrame = std::chrono::duration<double>(timed).count() / options.frames;
        return rendered;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string captureSummary(const CaptureOptions& options, const Capture& capture) {
    const ProgramInfo& info = programInfo(options.program);
    const double last = options.frame + (options.frames - 1);
    std::string line = std::string(info.name) + ": " + std::to_string(options.frames) +
                       (options.frames == 1 ? " frame (" : " frames (") + frameText(options.frame);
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
