#pragma once
// A program and its frames as the tools' command lines and the page's address name them: the
// same rules and the same lines wherever a user types them.

#include <string>

#include "catalogue.h"
#include "frame_option.h"

// How the program counts its frames, as frame_option.h reads --frame N.
FrameRules frameRules(const ProgramInfo& info);

// "unknown program 'surface_gird'; the programs are ...": the line for a name findProgram
// does not know.
std::string unknownProgramError(const std::string& typed);

// --frames K, then --frame N (frameText null: the program's first frame) with the replay it
// needs; false with error the usage error's line.
bool parseFrameRange(const ProgramInfo& info, const std::string& framesText, const std::string* frameText,
                     bool allowLongReplay, int& frames, double& frame, std::string& error);
