#pragma once
// The command line of every program and tool, over CLI11: --help written from the program's
// own description, --version, the program's options, and usage errors of one line, all read
// before a window opens or anything is rendered.
//
//   ProgramOptions options(description);       --help and --version are there already
//   ThresholdsOption thresholds;               the options it reads, as surface_grid's main:
//   addThresholdsOption(options, thresholds, thresholdsHelp(surfaceGridCascade.thresholds));
//   if (const std::optional<int> status = readOptionsOrExit(options, argc, argv)) return *status;
//   applyThresholds(thresholds, grid.cascade.thresholds);
// (the programs read --size and --threads too, through readPictureOptionsOrExit).
//
// The grid programs and tools share one option of their own: addThresholdsOption, the
// cascade's three refinement thresholds.
//
// The rules every command line follows: an option of one value is given once at most (twice
// is a usage error naming it); an option of several values takes exactly that many, once; a
// flag takes no value
// (--brute=yes is refused); no value starts with "--", so a value left out before the next
// option is reported, not taken; an argument nobody reads is refused by name, an unknown
// option first of all, with the known one it is a slip or two from ("unknown option
// '--thread'; did you mean '--threads'?").

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
    // Checks of the values read, run in order once every argument is parsed; the first that
    // returns a text makes it the usage error.
    std::vector<std::function<std::optional<std::string>()>> checks;
};

// Reads the arguments after argv[0] into the settings the options were given.
OptionsResult readOptions(ProgramOptions& options, int argc, const char* const* argv);

// Prints what a result that ends the program prints (help or version on standard output,
// "name: error" on standard error, its text printableText) and returns its exit status: 0,
// or 2 for a usage error.
int reportOptions(const std::string& name, const OptionsResult& result);

// readOptions, then for anything but run reportOptions's exit status; nullopt: go on.
std::optional<int> readOptionsOrExit(ProgramOptions& options, int argc, const char* const* argv);

// text as a terminal shows it on one line: every control character (newline and escape
// among them), and every byte that is not part of UTF-8 text, written as \xNN.
std::string printableText(std::string_view text);
// "'64\x1b[31mx48'": a typed value as error lines quote it, printableText in single quotes.
std::string quotedValue(std::string_view value);

// "surface_grid 0.1.0\n": the project's version, as --version prints it.
std::string versionText(const std::string& name);

// A pixel is refined where its shade differs from a neighbour's by more than the threshold,
// and shades are 0..255: -1 refines every place, 255 none.
inline constexpr int lowestThreshold = -1;
inline constexpr int highestThreshold = 255;

// What --thresholds A,B,C gave: the thresholds after steps 8, 4 and 2.
struct ThresholdsOption {
    bool given = false;
    int values[3] = {};
    std::string typed;
};

// Comma-separated whole numbers from lowestThreshold to highestThreshold, at least one;
// false, with values unspecified, for anything else.
bool parseThresholdList(std::string_view text, std::vector<int>& values);
// Exactly three of them.
bool parseThresholds(std::string_view text, int (&values)[3]);
// "--thresholds wants A,B,C: three whole numbers from -1 to 255, not '1,2'", for `option`.
std::string thresholdsError(const std::string& option, std::string_view typed);

// Adds --thresholds A,B,C with its help text, checked when the arguments are read.
void addThresholdsOption(ProgramOptions& options, ThresholdsOption& thresholds, const std::string& help);
// A grid program's help of --thresholds, naming its own thresholds.
std::string thresholdsHelp(const int (&defaults)[3]);
// "25,65,120".
std::string thresholdsText(const int (&values)[3]);
// The given thresholds over a cascade's; nothing changes when none were given.
void applyThresholds(const ThresholdsOption& thresholds, int (&cascadeThresholds)[3]);
