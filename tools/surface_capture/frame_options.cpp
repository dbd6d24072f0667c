#include "frame_options.h"

#include <charconv>
#include <climits>
#include <optional>

#include "capture_options.h"

namespace {

bool parseFrameCount(const std::string& text, int& frames, std::string& error) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, value);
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
    if (!parseFrameCount(framesText, frames, error)) return false;
    frame = info.firstFrame;
    return !frameText || parseFrameNumber(frameRules(info), *frameText, frames, allowLongReplay, frame, error);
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

