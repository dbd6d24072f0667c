// surface_capture: any frame of the four programs as a PNG, rendered without a window.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "capture.h"
#include "png_file.h"
#include "screen.h"

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "surface_capture: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.outcome != OptionsOutcome::run) return reportOptions("surface_capture", line);

    // A reader that leaves early is a failed write to report, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    // A long replay must not end in a path that was never writable.
    std::string error;
    if (!checkWritable(line.options.out, error)) return fail(1, error);
    // Progress is for someone watching; a log or a pipe keeps only the summary.
    CaptureProgress progress;
    if (isatty(STDERR_FILENO)) progress.terminal = stderr;
    FrameThreads threads;
    if (!startFrameThreads(threads, line.options.threads))
        return fail(1, "cannot start " + std::to_string(line.options.threads) + " threads");
    Capture capture;
    if (!renderCapture(line.options, capture, &progress, &threads))
        return fail(1, "cannot allocate the frame buffers");
    // The summary must not run on into a picture that goes to standard output.
    std::FILE* console = writesToStandardOutput(line.options.out) ? stderr : stdout;
    if (!writePng(line.options.out, capture.pixels.data(), capture.width, capture.height, error))
        return fail(1, error);
    std::fprintf(console, "%s\n", captureSummary(line.options, capture).c_str());
    return standardOutputWritten("surface_capture") ? 0 : 1;
}
