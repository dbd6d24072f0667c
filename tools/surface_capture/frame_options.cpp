#include "frame_options.h"

#include <optional>

#include "capture_options.h"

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

