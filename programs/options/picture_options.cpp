/*
 * Adds the picture's size and thread count to a program's command line and turns what was typed
 * into checked numbers. The parser stores both values as plain text, and the checks run
 * afterwards, so that their errors can quote the text and state the limits. A program first adds
 * the options it offers, then calls readPictureOptionsOrExit, which parses, checks and reports.
 * The caller's choice enters holding the defaults and changes only when everything typed is valid.
 */
#include "picture_options.h"

#include <charconv>

#include "bands.h"

namespace {

std::string sizeLimits() {
    return "both multiples of " + std::to_string(pictureSideMultiple) + ", at least " +
           pictureSizeText(smallestPicture) + ", at most " + std::to_string(largestPictureSide) + " a side and " +
           std::to_string(largestPicturePixels) + " pixels";
}

// A whole number of decimal digits only: no sign, space or exponent, and short enough that
// it cannot overflow (anything longer is out of every range here anyway).
bool readWhole(const std::string& text, int& value) {
    // Nine digits reach at most 999999999, which fits a 32-bit int. Leading zeros count towards
    // the length.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    // from_chars alone would take a minus sign and stop quietly at a stray character, hence the
    // digit loop before it and the end test after it.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}

bool readSize(const std::string& text, PictureSize& size) {
    // Splits at the first lower-case x. "640x480x2" leaves "480x2" for the height, which readWhole
    // refuses, as it does the empty half of "640x" or "x480".
    const std::size_t x = text.find('x');
    if (x == std::string::npos) return false;
    PictureSize read{};
    if (!readWhole(text.substr(0, x), read.width) || !readWhole(text.substr(x + 1), read.height)) return false;
    if (!pictureSizeSupported(read)) return false;
    size = read;
    return true;
}

// A null pointer counts as not given, so an option that was not added leaves its default alone.
bool given(const CLI::Option* option) { return option && option->count() > 0; }

}  // namespace

std::string pictureSizeText(PictureSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

void addSizeOption(ProgramOptions& options, PictureOptionsLine& typed, const std::string& defaultText) {
    // The option keeps a reference to typed.size, so typed must stay in place until the command
    // line has been parsed.
    typed.sizeOption = options.app
                           .add_option("--size", typed.size,
                                       "the picture's size (default " + defaultText + "), both sides multiples\nof " +
                                           std::to_string(pictureSideMultiple) + ", at least " +
                                           pictureSizeText(smallestPicture) + ", at most " +
                                           std::to_string(largestPictureSide) + " a side and " +
                                           std::to_string(largestPicturePixels) +
                                           " pixels;\nthe same view at every size, only sharper")
                           ->type_name("WxH");
}

void addThreadsOption(ProgramOptions& options, PictureOptionsLine& typed, const std::string& defaultText) {
    typed.threadsOption =
        options.app
            .add_option("--threads", typed.threads,
                        "split every frame over N threads, 1 to " + std::to_string(maxFrameThreads) + " (default " +
                            defaultText + ");\nthe picture is the same for any N")
            ->type_name("N");
}

std::optional<std::string> readPictureOptions(const PictureOptionsLine& typed, PictureChoice& choice) {
    // Works on a copy: a good --size followed by --threads 0 returns the error and leaves choice
    // wholly unchanged.
    PictureChoice read = choice;
    if (given(typed.sizeOption) && !readSize(typed.size, read.size))
        return "--size wants WIDTHxHEIGHT, " + sizeLimits() + ", not " + quotedValue(typed.size);
    if (given(typed.threadsOption) &&
        (!readWhole(typed.threads, read.threads) || read.threads < 1 || read.threads > maxFrameThreads))
        return "--threads wants a whole number from 1 to " + std::to_string(maxFrameThreads) + ", not " +
               quotedValue(typed.threads);
    choice = read;
    return std::nullopt;
}

std::optional<int> readPictureOptionsOrExit(ProgramOptions& options, const PictureOptionsLine& typed,
                                            PictureChoice& choice, int argc, const char* const* argv) {
    // Parsing comes first because it fills typed. A returned status means the program should exit
    // with it; nullopt means it goes on.
    if (const std::optional<int> status = readOptionsOrExit(options, argc, argv)) return status;
    const std::optional<std::string> error = readPictureOptions(typed, choice);
    if (!error) return std::nullopt;
    return reportOptions(options.name, OptionsResult{OptionsOutcome::usageError, *error});
}
