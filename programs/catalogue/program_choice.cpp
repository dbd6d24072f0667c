/*
 * Checks a typed frame count and start frame against a catalogue entry's rules, giving numbers or
 * a one-line error.
 */
#include "program_choice.h"

#include <charconv>
#include <climits>

#include "program_options.h"

namespace {

bool parseFrameCount(const std::string& text, int& frames, std::string& error) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "10x" yields 10 and only the
    // comparison with end refuses it.
    if (problem != std::errc{} || stop != end || value < 1 || value > INT_MAX) {
        error = "--frames wants a whole number from 1 to " + std::to_string(INT_MAX) + ", not " + quotedValue(text);
        return false;
    }
    frames = static_cast<int>(value);
    return true;
}

}  // namespace

std::string unknownProgramError(const std::string& typed) {
    return "unknown program " + quotedValue(typed) + "; the programs are " + programNames("and");
}

FrameRules frameRules(const ProgramInfo& info) {
    return {info.name, info.firstFrame, info.fractionalFrames, info.replaysFromFirst};
}

bool parseFrameRange(const ProgramInfo& info, const std::string& framesText, const std::string* frameText,
                     bool allowLongReplay, int& frames, double& frame, std::string& error) {
    // The count is read first because parseFrameNumber lowers the last allowed start by frames -
    // 1: 5 frames must start by 2^53 - 4.
    if (!parseFrameCount(framesText, frames, error)) return false;
    frame = info.firstFrame;
    return !frameText || parseFrameNumber(frameRules(info), *frameText, frames, allowLongReplay, frame, error);
}
