#include "frame_options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

#include "capture_options.h"

namespace {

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
                " (some minutes) a run replays unless given --allow-long-replay";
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
                             " frames before --frame N\n(some minutes); refused without it");
}

void addTraceOption(ProgramOptions& options, std::string& trace) {
    options.app.add_option("--trace", trace,
                           "write a timeline of the timed frames as Trace Event JSON, which the\n"
                           "browsers' tracing page and Perfetto show: per thread, each band's stage\n"
                           "with its rows, pass and rays, the time it waited and for what, each frame")
        ->type_name("FILE");
}

bool parseTraceOption(const ProgramOptions& options, const std::string& typed, std::string& trace,
                      std::string& error) {
    if (options.app.count("--trace") == 0) return true;
    if (typed.empty()) {
        error = "--trace wants a file name";
        return false;
    }
    trace = typed;
    return true;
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

