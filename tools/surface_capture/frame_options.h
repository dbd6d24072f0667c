#pragma once
// The options every tool that renders a program's frames reads alike: the frames, the
// replay they need, the picture's size and the threads.

#include <string>

#include "catalogue.h"
#include "picture.h"
#include "picture_options.h"
#include "program_options.h"

// A replay of more frames than this before --frame N (some minutes of surface_grid_gray's
// at its own size) is refused unless --allow-long-replay says it is meant.
inline constexpr long long longestReplay = 1000000;

// "unknown program 'surface_gird'; the programs are ...": the line for a name findProgram
// does not know.
std::string unknownProgramError(const std::string& typed);

// The checks every tool that renders frames makes, each false with error the usage error's
// line: --frames K, then --frame N (frameText null: the program's first frame) with the
// replay it needs, ...
bool parseFrameRange(const ProgramInfo& info, const std::string& framesText, const std::string* frameText,
                     bool allowLongReplay, int& frames, double& frame, std::string& error);
// The flag that lifts longestReplay, as both tools declare it.
void addAllowLongReplayFlag(ProgramOptions& options, bool& allow);
// ... and --size and --threads: the program's window size and all cores unless given.
bool parseRenderChoice(const ProgramInfo& info, const PictureOptionsLine& typed, PictureSize& size, int& threads,
                       std::string& error);
