// surface_capture: any frame of the four programs as a PNG, rendered without a window.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "capture.h"
#include "png_file.h"

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "surface_capture: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.outcome != OptionsOutcome::run) return reportOptions("surface_capture", line);

    // A long replay must not end in a path that was never writable.
    std::string error;
    if (!checkWritable(line.options.out, error)) return fail(1, error);
    // Progress is for someone watching; a log or a pipe keeps only the summary.
    CaptureProgress progress;
    if (isatty(STDERR_FILENO)) progress.terminal = stderr;
    Capture capture;
    if (!renderCapture(line.options, capture, &progress)) return fail(1, "cannot allocate the frame buffers");
    if (!writePng(line.options.out, capture.pixels.data(), capture.width, capture.height, error))
        return fail(1, error);
    std::printf("%s\n", captureSummary(line.options, capture).c_str());
    return 0;
}
