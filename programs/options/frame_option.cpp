#include "frame_option.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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

bool decimalDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Frames counted in whole numbers take digits alone, not 1e3 or +5; a program whose frames
// are times takes any finite decimal number.
std::string frameForms(const FrameRules& rules) {
    const double example = rules.firstFrame + 100;
    return std::string("--frame of ") + rules.name +
           (rules.fractionalFrames ? " wants a decimal number, as " + frameText(example) + ", " +
                                         frameText(example + 0.5) + " or 1e3"
                                   : " wants a whole number in decimal digits, as " + frameText(example));
}

}  // namespace

// As to_chars writes a double in fixed form: printf's rounding to the fewest decimals that
// read back as the same double. By snprintf, which every C++ library has for doubles (the web
// page's lacks a floating-point to_chars); past 63 characters, to_string's six decimals.
std::string frameText(double frame) {
    if (!std::isfinite(frame)) return std::to_string(frame);
    char text[64];
    for (int decimals = 0;; ++decimals) {
        const int length = std::snprintf(text, sizeof text, "%.*f", decimals, frame);
        if (length < 0 || length >= static_cast<int>(sizeof text)) break;
        if (std::strtod(text, nullptr) == frame) return std::string(text, static_cast<std::size_t>(length));
    }
    return std::to_string(frame);
}

bool parseFrameNumber(const FrameRules& rules, const std::string& text, int frames, bool allowLongReplay,
                      double& frame, std::string& error) {
    const bool number = parseNumber(text, frame);
    if (number && frame < 0) {
        error = "--frame must not be negative, got " + text;
        return false;
    }
    long long whole = 0;
    if (!number || (!rules.fractionalFrames && (!decimalDigits(text) || !parseWhole(text, whole)))) {
        error = frameForms(rules) + ", not " + quotedValue(text);
        return false;
    }
    if (frame < rules.firstFrame) {
        error = std::string(rules.name) + "'s first frame is " + frameText(rules.firstFrame) + "; --frame " + text +
                " comes before it";
        return false;
    }
    // A whole number is compared as parsed, before a double could round it onto the limit,
    // and against the limit less the frames, so that no sum rounds either.
    const long long lastFirst = lastFrameLimit - (frames - 1);
    const bool pastLimit = rules.fractionalFrames ? frame > static_cast<double>(lastFirst) : whole > lastFirst;
    if (pastLimit) {
        error = "--frame " + text + " with --frames " + std::to_string(frames) + " goes past frame " +
                std::to_string(lastFrameLimit);
        return false;
    }
    const long long replayed = rules.replaysFromFirst ? whole - static_cast<long long>(rules.firstFrame) : 0;
    if (replayed > longestReplay && !allowLongReplay) {
        error = "--frame " + text + " of " + rules.name + " replays " + std::to_string(replayed) +
                " frames first, more than the " + std::to_string(longestReplay) +
                " (some minutes) a run replays unless given --allow-long-replay";
        return false;
    }
    return true;
}

void addAllowLongReplayFlag(ProgramOptions& options, bool& allow) {
    options.app.add_flag("--allow-long-replay", allow,
                         "let surface_grid_gray replay more than " + std::to_string(longestReplay) +
                             " frames before --frame N\n(some minutes); refused without it");
}

bool parseFps(const std::string& text, int& fps, std::string& error) {
    long long value = 0;
    if (!decimalDigits(text) || !parseWhole(text, value) || value < 1 || value > highestFps) {
        error = "--fps wants a whole number from 1 to " + std::to_string(highestFps) + ", not " + quotedValue(text);
        return false;
    }
    fps = static_cast<int>(value);
    return true;
}

void addWindowFrameOptions(ProgramOptions& options, WindowFrameLine& typed, const FrameRules& rules) {
    CLI::App& app = options.app;
    const std::string first = frameText(rules.firstFrame);
    CLI::Option* frame =
        app.add_option("--frame", typed.frame,
                       "start at frame N, as surface_capture --frame counts it (default " + first + ")" +
                           (rules.fractionalFrames ? ";\nthe context time, fractions allowed"
                            : rules.replaysFromFirst ? ";\nthe frames before it are rendered first, unseen, as "
                                                       "surface_capture\nreplays them"
                                                     : ""))
            ->type_name("N");
    app.add_flag("--paused", typed.paused, "start paused, as after P: Right steps, P goes on");
    if (rules.replaysFromFirst) addAllowLongReplayFlag(options, typed.allowLongReplay);
    CLI::Option* fps = app.add_option("--fps", typed.fpsText,
                                      "present at most N frames a second, 1 to " + std::to_string(highestFps) +
                                          " (default: every frame as\nsoon as it is rendered); the animation still "
                                          "moves one frame per frame")
                           ->type_name("N");
    options.checks.push_back([frame, fps, &typed, rules]() -> std::optional<std::string> {
        std::string error;
        if (frame->count() > 0) {
            double start = 0;
            if (!parseFrameNumber(rules, typed.frame, 1, typed.allowLongReplay, start, error)) return error;
            typed.start = start;
        }
        if (fps->count() > 0 && !parseFps(typed.fpsText, typed.fps, error)) return error;
        return std::nullopt;
    });
}
