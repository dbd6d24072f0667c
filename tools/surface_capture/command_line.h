#pragma once
// surface_capture's command line: what to capture, --help, --version, or why not. Every
// usage error is found here, none once frames render.
//
//   CommandLine line = parseCommandLine(argc, argv)
//   captureOutputs(line.options)       every file the run writes, by its option

#include <string>
#include <vector>

#include "capture_options.h"
#include "output_files.h"
#include "program_options.h"

// What the command line asks for: a capture (outcome run), help, the version, or a usage
// error, whose text is one line without the "surface_capture: " prefix.
struct CommandLine : OptionsResult {
    CaptureOptions options;  // complete and valid when outcome is run
};

// The --help text, several lines ending in a newline.
std::string usageText();

// Reads the arguments after argv[0]; every usage error is found here, none later, two
// outputs that name one file among them, and a picture for standard output when that is a
// terminal.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Every file a capture writes, by its option: --out (each frame of a sequence), --error-map,
// --csv.
std::vector<NamedOutput> captureOutputs(const CaptureOptions& options);
