#pragma once
// The options every tool that renders a program's frames reads alike: the frames and the
// replay they need (program_choice.h, which the page reads too), the trace, the picture's
// size and the threads.

#include <string>

#include "catalogue.h"
#include "picture.h"
#include "picture_options.h"
#include "program_choice.h"
#include "program_options.h"

// --trace FILE, as both tools declare it: a timeline of the frames' threads (see frame_trace.h).
void addTraceOption(ProgramOptions& options, std::string& trace);
// Its check: given, it names a file.
bool parseTraceOption(const ProgramOptions& options, const std::string& typed, std::string& trace,
                      std::string& error);
// The windows of the programs of that kind, for --size's help after "the program's window, ":
// "640x480" when they share one, else each size for its programs and the size most share
// last, "for the others": "160x120 for\nsurface_brute, 640x480 for the others" (the line
// break after the first size, for which alone the line before has room).
std::string windowSizesText(ProgramKind kind);
// ... and --size and --threads: the program's window size and all cores unless given.
bool parseRenderChoice(const ProgramInfo& info, const PictureOptionsLine& typed, PictureSize& size, int& threads,
                       std::string& error);
