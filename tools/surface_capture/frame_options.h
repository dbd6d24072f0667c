#pragma once
// The options every tool that renders a program's frames reads alike: the frames, the
// replay they need, the picture's size and the threads.

#include <string>

#include "catalogue.h"
#include "frame_option.h"
#include "picture.h"
#include "picture_options.h"
#include "program_options.h"

// How the program counts its frames, as frame_option.h reads --frame N (longestReplay and
// addAllowLongReplayFlag are there too, shared with the programs' windows).
FrameRules frameRules(const ProgramInfo& info);

// "unknown program 'surface_gird'; the programs are ...": the line for a name findProgram
// does not know.
std::string unknownProgramError(const std::string& typed);

// The checks every tool that renders frames makes, each false with error the usage error's
// line: --frames K, then --frame N (frameText null: the program's first frame) with the
// replay it needs, ...
bool parseFrameRange(const ProgramInfo& info, const std::string& framesText, const std::string* frameText,
                     bool allowLongReplay, int& frames, double& frame, std::string& error);
// --trace FILE, as both tools declare it: a timeline of the frames' threads (see frame_trace.h).
void addTraceOption(ProgramOptions& options, std::string& trace);
// Its check: given, it names a file.
bool parseTraceOption(const ProgramOptions& options, const std::string& typed, std::string& trace,
                      std::string& error);
// ... and --size and --threads: the program's window size and all cores unless given.
bool parseRenderChoice(const ProgramInfo& info, const PictureOptionsLine& typed, PictureSize& size, int& threads,
                       std::string& error);
