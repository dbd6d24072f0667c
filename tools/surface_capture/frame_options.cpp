#include "frame_options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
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

// A decimal number as from_chars reads one, by strtod, which every C++ library has for
// doubles (the web page's lacks a floating-point from_chars): no space, '+' or hexadecimal
// before it, all of the text taken, finite, and not so small that it reads as zero (a
// subnormal number is taken). The programs never set a locale, so the decimal point is '.'.
bool parseNumber(std::string_view text, double& value) {
    const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
    if (text.empty() || text.front() == '+' || std::isspace(static_cast<unsigned char>(text.front())) ||
        digits.starts_with("0x") || digits.starts_with("0X"))
        return false;
    const std::string copy(text);
    char* stop = nullptr;
    errno = 0;
    value = std::strtod(copy.c_str(), &stop);
    return !(errno == ERANGE && value == 0) && stop == copy.c_str() + copy.size() && std::isfinite(value);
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

std::string unknownProgramError(const std::string& typed) {
    return "unknown program " + quotedValue(typed) + "; the programs are " + programNames("and");
}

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

