/*
 * Declares and checks the options for rendering frames: the trace file, the picture's size and the
 * threads. The parse functions run after the command line has been read; they return false with a
 * message in error, and write their results only on success.
 */
#include "frame_options.h"

#include <algorithm>
#include <optional>
#include <vector>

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
    // Counting the option tells an absent --trace, which is fine and leaves trace alone, from one
    // given an empty name, which is an error.
    if (options.app.count("--trace") == 0) return true;
    if (typed.empty()) {
        error = "--trace wants a file name";
        return false;
    }
    trace = typed;
    return true;
}

std::string windowSizesText(ProgramKind kind) {
    struct Window {
        PictureSize size;
        std::vector<std::string> names;
    };
    std::vector<Window> windows;
    for (const ProgramInfo& info : programCatalogue()) {
        if (!isKind(info, kind)) continue;
        // Programs are grouped by window size, in the order the catalogue first shows each size.
        const auto same = std::find_if(windows.begin(), windows.end(), [&](const Window& window) {
            return window.size.width == info.width && window.size.height == info.height;
        });
        if (same == windows.end()) {
            windows.push_back({{info.width, info.height}, {info.name}});
        } else {
            same->names.emplace_back(info.name);
        }
    }
    if (windows.size() == 1) return pictureSizeText(windows[0].size);
    // On a tie the first of the largest groups becomes "the others". At least one program must be
    // of this kind, as most is dereferenced below.
    const auto most = std::max_element(windows.begin(), windows.end(), [](const Window& a, const Window& b) {
        return a.names.size() < b.names.size();
    });
    std::string text;
    for (auto window = windows.begin(); window != windows.end(); ++window)
        if (window != most)
            text += pictureSizeText(window->size) + (text.empty() ? " for\n" : " for ") +
                    sentenceList(window->names, "and") + ", ";
    return text + pictureSizeText(most->size) + " for the others";
}

bool parseRenderChoice(const ProgramInfo& info, const PictureOptionsLine& typed, PictureSize& size, int& threads,
                       std::string& error) {
    // Starts from the defaults, the program's own window and defaultCaptureThreads(), which the
    // typed options then adjust.
    PictureChoice choice{{info.width, info.height}, defaultCaptureThreads()};
    if (const std::optional<std::string> problem = readPictureOptions(typed, choice)) {
        error = *problem;
        return false;
    }
    size = choice.size;
    threads = choice.threads;
    return true;
}

