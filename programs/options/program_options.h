#pragma once
// The command line of every program and tool, over CLI11: --help written from the program's
// own description, --version, the program's options, and usage errors of one line, all read
// before a window opens or anything is rendered.
//
//   ProgramOptions options(description);       --help and --version are there already
//   options.app.add_option("--threads", settings.threads, "worker threads");   a program's own
//   if (const std::optional<int> status = readOptionsOrExit(options, argc, argv)) return *status;
//
// The rules every command line follows: an option of one value given twice keeps the last;
// an option of several values takes exactly that many, once; a flag takes no value
// (--brute=yes is refused); no value starts with "--", so a value left out before the next
// option is reported, not taken; an argument nobody reads is refused by name.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

// A key or keys a program answers and what they do, e.g. {"B held", "march every pixel"}.
struct KeyHelp {
    const char* keys;
    const char* effect;
};

// What --help says around the options; each text may span lines, without a final newline.
struct ProgramDescription {
    std::string name;           // as the user types it; also the prefix of every error line
    std::string summary;        // what it shows or does
    std::vector<KeyHelp> keys;  // the keys of its window; none for a tool
    std::string atExit;         // what it prints when it ends
    std::string notes;          // anything else a user should know
};

enum class OptionsOutcome { run, help, version, usageError };

struct OptionsResult {
    OptionsOutcome outcome = OptionsOutcome::usageError;
    // help, version: the text for standard output, ending in a newline; usageError: one line
    // without the program's name and without a newline.
    std::string text;
};

// One program's parser. Not copyable: CLI11 keeps pointers into the settings it fills.
struct ProgramOptions {
    explicit ProgramOptions(const ProgramDescription& description);
    std::string name;
    CLI::App app;
};

// Reads the arguments after argv[0] into the settings the options were given.
OptionsResult readOptions(ProgramOptions& options, int argc, const char* const* argv);

// Prints what a result that ends the program prints (help or version on standard output,
// "name: error" on standard error) and returns its exit status: 0, or 2 for a usage error.
int reportOptions(const std::string& name, const OptionsResult& result);

// readOptions, then for anything but run reportOptions's exit status; nullopt: go on.
std::optional<int> readOptionsOrExit(ProgramOptions& options, int argc, const char* const* argv);

// "surface_grid 0.1.0\n": the project's version, as --version prints it.
std::string versionText(const std::string& name);
