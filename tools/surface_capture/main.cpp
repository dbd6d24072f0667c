// surface_capture: any frame of the four programs as a PNG, rendered without a window.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "console_output.h"
#include "error_map.h"
#include "frame_rendering.h"
#include "frame_trace.h"
#include "png_file.h"
#include "reports.h"

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "surface_capture: %s\n", printableText(message).c_str());
    return status;
}

// A test seam, not an option: "SIGNAL:RENAMED" has the tool send itself signal number
// SIGNAL once RENAMED files of its batch are renamed, so that a test's interrupt always
// comes among the renames of a run on many threads, whichever thread the kernel gives it to.
constexpr const char* signalAmongRenames = "SURFACE_SIGNAL_AMONG_RENAMES";
int seamSignal = 0;
unsigned long seamRenamed = 0;

void signalAmongTheRenames(std::size_t renamed) {
    if (renamed == seamRenamed) kill(getpid(), seamSignal);
}

void installRenameSeam() {
    const char* const text = std::getenv(signalAmongRenames);
    if (!text || std::sscanf(text, "%d:%lu", &seamSignal, &seamRenamed) != 2) return;
    atomic_file_test_seam::setBetweenRenames(signalAmongTheRenames);
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.outcome != OptionsOutcome::run) return reportOptions("surface_capture", line);
    const CaptureOptions& options = line.options;

    // A reader that leaves early is a failed write to report, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
    // An interrupted run leaves the files as they were, without temporaries beside them.
    removeTemporariesOnSignals();
    installRenameSeam();
    // A picture too large fails now, not part-way through the frames or by swapping.
    std::string error;
    if (!fitsInMemory(options, captureMemoryBytes(options), error)) return fail(1, error);
    // A long replay must not end in a path that was never writable, nor a long sequence in
    // one of its last files.
    const std::vector<NamedOutput> named = captureOutputs(options);
    std::vector<std::string> paths;
    for (const NamedOutput& output : named) paths.push_back(output.path);
    if (!checkWritable(paths, error)) return fail(1, error);
    std::vector<FileIdentity> identities;
    outputsThatMeet(named, identities);
    std::FILE* const console = summaryStream(identities);
    // Progress is for someone watching; a log or a pipe keeps only the summary.
    CaptureProgress progress;
    if (isatty(STDERR_FILENO)) progress.terminal = stderr;
    FrameThreads threads;
    if (!startFrameThreadsOrReport(threads, options.threads, "surface_capture")) return 1;
    if (!options.trace.empty() && !openFrameTrace(traceEventsFor(options)))
        return fail(1, "cannot allocate the trace's buffer");
    Capture capture;
    // Every file of the run is replaced together at the end, or none is.
    FileBatch files;
    if (!renderCapture(options, capture, &progress, &threads, &files)) return fail(1, capture.failure);

    const SequencePattern sequence = captureSequence(options);
    if (!sequence.isPattern && !options.out.empty() && !stagePng(files, options.out, capture.pixels.data(), capture.width, capture.height, error))
        return fail(1, error);
    if (!options.errorMap.empty()) {
        const ErrorMap map = errorMap(capture.shades.data(), capture.bruteShades.data(), capture.width, capture.height,
                                      options.errorMapKind);
        if (!stagePng(files, options.errorMap, map.pixels.data(), map.width, map.height, error)) return fail(1, error);
    }
    if (!options.csv.empty()) {
        const std::string csv = captureCsv(options, capture);
        if (!stageFile(files, options.csv, csv.data(), csv.size(), error)) return fail(1, error);
    }
    if (!options.trace.empty()) {
        const std::string trace = frameTraceJson(traceProcessName(options).c_str());
        if (!stageFile(files, options.trace, trace.data(), trace.size(), error)) return fail(1, error);
        reportTraceFull("surface_capture");
    }
    if (!commitFiles(files, error)) return fail(1, error);
    // With both standard streams taken by outputs there is nowhere left for the summary.
    if (!console) return 0;
    std::fprintf(console, "%s\n", captureSummary(options, capture).c_str());
    if (options.compare) std::fputs(compareSummary(options, capture).c_str(), console);
    return standardOutputWritten("surface_capture") ? 0 : 1;
}
