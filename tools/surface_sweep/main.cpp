// surface_sweep: what the cascade's thresholds trade, setting by setting, against brute force.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "atomic_file.h"
#include "frame_trace.h"
#include "program_options.h"
#include "sweep.h"

namespace {

int fail(int status, const std::string& message) {
    // A file name in the message is shown as the usage errors show it.
    std::fprintf(stderr, "surface_sweep: %s\n", printableText(message).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const SweepLine line = parseSweepLine(argc, argv);
    if (line.outcome != OptionsOutcome::run) return reportOptions("surface_sweep", line);
    const SweepOptions& options = line.options;

    // What can fail early is checked before the rendering, which may take long: memory first, then
    // whether the output files can be written. An empty path means no such file and is passed
    // over.
    std::string error;
    if (!sweepFitsInMemory(options, error)) return fail(1, error);
    for (const std::string* path : {&options.csv, &options.trace})
        if (!path->empty() && !checkWritable(*path, error)) return fail(1, error);
    CaptureProgress progress;
    // Progress goes to stderr and just when that is a terminal, so a redirected run logs no
    // progress and stdout is left to the table.
    if (isatty(STDERR_FILENO)) progress.terminal = stderr;
    FrameThreads threads;
    if (!startFrameThreadsOrReport(threads, options.threads, "surface_sweep")) return 1;
    // The buffer has to be open before runSweep, whose frames it records; its size grows with the
    // number of settings.
    if (!options.trace.empty() &&
        !openFrameTrace(sweepTraceEvents(options)))
        return fail(1, "cannot allocate the trace's buffer");
    SweepResult result;
    if (!runSweep(options, result, &progress, &threads)) return fail(1, "cannot allocate the frame buffers");
    if (!options.csv.empty()) {
        const std::string csv = sweepCsv(options, result);
        if (!writeWholeFile(options.csv, csv.data(), csv.size(), error)) return fail(1, error);
    }
    if (!options.trace.empty()) {
        const std::string trace = frameTraceJson(traceProcessName(settingCaptureOf(options)).c_str());
        if (!writeWholeFile(options.trace, trace.data(), trace.size(), error)) return fail(1, error);
        reportTraceFull("surface_sweep");
    }
    // Printed last: a file that cannot be written ends the run with status 1 and no table.
    std::fputs(sweepTable(options, result).c_str(), stdout);
    return 0;
}
