// surface_capture: any frame of the four programs as a PNG, rendered without a window.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "capture.h"
#include "error_map.h"
#include "png_file.h"

namespace {

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "surface_capture: %s\n", message.c_str());
    return status;
}

// Every file the run will write, checked before a long render can end in one never writable.
bool checkOutputs(const CaptureOptions& options, std::string& error) {
    SequencePattern sequence;
    parseSequencePattern(options.out, sequence);
    const std::string firstPicture = sequence.isPattern ? sequenceFileName(sequence, 0) : options.out;
    for (const std::string* path : {&firstPicture, &options.errorMap, &options.csv})
        if (!path->empty() && !checkWritable(*path, error)) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.outcome != OptionsOutcome::run) return reportOptions("surface_capture", line);
    const CaptureOptions& options = line.options;

    std::string error;
    if (!checkOutputs(options, error)) return fail(1, error);
    // Progress is for someone watching; a log or a pipe keeps only the summary.
    CaptureProgress progress;
    if (isatty(STDERR_FILENO)) progress.terminal = stderr;
    Capture capture;
    if (!renderCapture(options, capture, &progress)) return fail(1, capture.failure);

    SequencePattern sequence;
    parseSequencePattern(options.out, sequence);
    if (!sequence.isPattern && !writePng(options.out, capture.pixels.data(), capture.width, capture.height, error))
        return fail(1, error);
    if (!options.errorMap.empty()) {
        const ErrorMap map = errorMap(capture.shades.data(), capture.bruteShades.data(), capture.width, capture.height);
        if (!writePng(options.errorMap, map.pixels.data(), map.width, map.height, error)) return fail(1, error);
    }
    if (!options.csv.empty()) {
        const std::string csv = captureCsv(options, capture);
        if (!writeWholeFile(options.csv, csv.data(), csv.size(), error)) return fail(1, error);
    }
    std::printf("%s\n", captureSummary(options, capture).c_str());
    if (options.compare) std::fputs(compareSummary(options, capture).c_str(), stdout);
    return 0;
}
