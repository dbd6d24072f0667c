#include "capture_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bands.h"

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

// True does not mean a sequence: a plain name also succeeds, with isPattern false and before and
// after left empty, so test isPattern before building names.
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
        int width = 0;
        // One or two digits, so that from_chars neither stops short nor overflows.
        if (end == from || end - from > 2) return false;
        std::from_chars(name.data() + from, name.data() + end, width);
        if (width < 1 || width > 10) return false;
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
    // Pads only, never cuts: with 5 digits, "668.5" has 3 before the point and becomes "00668.5",
    // while "1234567" stays whole.
    if (static_cast<int>(whole) < pattern.digits)
        number.insert(0, static_cast<std::size_t>(pattern.digits) - whole, '0');
    return pattern.before + number + pattern.after;
}

SequencePattern captureSequence(const CaptureOptions& options) {
    SequencePattern sequence;
    parseSequencePattern(options.out, sequence);
    // Set after parsing, which resets the whole pattern.
    sequence.firstFrame = options.frame;
    return sequence;
}

PictureSize captureSize(const CaptureOptions& options) {
    if (options.size.width > 0) return options.size;
    const ProgramInfo& info = programInfo(options.program);
    return {info.width, info.height};
}

int defaultCaptureThreads() {
    return usableCpuCount();
}

