#pragma once
// The options that choose a renderer's picture size and threads, spelt and checked alike
// by every program and by surface_capture:
//
//   PictureOptionsLine typed;
//   addSizeOption(options, typed, "640x480");            --size WxH
//   addThreadsOption(options, typed, "1");               --threads N
//   readOptions(...), then readPictureOptions(typed, choice): nullopt, or the usage error
//
// or, in a program's main, all of it with the exit status of a usage error:
//   if (auto status = readPictureOptionsOrExit(options, typed, choice, argc, argv)) return *status;

#include <optional>
#include <string>

#include "picture.h"
#include "program_options.h"

// What was typed, until it is checked.
struct PictureOptionsLine {
    std::string size, threads;
    CLI::Option* sizeOption = nullptr;     // null: the program has no --size
    CLI::Option* threadsOption = nullptr;  // null: the program has no --threads
};

// The size and threads a run uses: the caller's defaults unless the options say otherwise.
struct PictureChoice {
    PictureSize size;
    int threads = 1;
};

// defaultText: how --help names the default, e.g. "640x480" or "1".
void addSizeOption(ProgramOptions& options, PictureOptionsLine& typed, const std::string& defaultText);
void addThreadsOption(ProgramOptions& options, PictureOptionsLine& typed, const std::string& defaultText);

// "640x480"
std::string pictureSizeText(PictureSize size);

// Takes the options given into choice. A size must be pictureSizeSupported, the threads a
// whole number from 1 to maxFrameThreads; otherwise the one line of the usage error, which
// names the option and what it takes.
std::optional<std::string> readPictureOptions(const PictureOptionsLine& typed, PictureChoice& choice);

// readOptionsOrExit, then readPictureOptions; nullopt: go on, else the exit status (2 for a
// usage error, whose line is printed).
std::optional<int> readPictureOptionsOrExit(ProgramOptions& options, const PictureOptionsLine& typed,
                                            PictureChoice& choice, int argc, const char* const* argv);
