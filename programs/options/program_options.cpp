#include "program_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

// The keys and exit lines line up with the options above them.
constexpr std::size_t helpColumn = 22;

std::string indented(const std::string& left, const std::string& right) {
    std::string line = "  " + left;
    line.append(line.size() < helpColumn ? helpColumn - line.size() : 1, ' ');
    for (char c : right) {
        line += c;
        if (c == '\n') line.append(helpColumn, ' ');
    }
    return line + "\n";
}

std::string footer(const ProgramDescription& description) {
    std::string text;
    if (!description.keys.empty()) {
        text += "Keys:\n";
        for (const KeyHelp& key : description.keys) text += indented(key.keys, key.effect);
    }
    for (const std::string* paragraph : {&description.atExit, &description.notes}) {
        if (paragraph->empty()) continue;
        if (!text.empty()) text += "\n";
        text += *paragraph + "\n";
    }
    return text;
}

std::string valuesNeeded(const std::string& name, int count) {
    return name + (count == 1 ? " needs a value" : " needs " + std::to_string(count) + " values");
}

// CLI11 takes the argument after an option as its value even when it is the next option,
// which means the value was left out: --out --brute would write a file named "--brute".
std::optional<std::string> optionTakenAsValue(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options()) {
        if (!option->nonpositional() || option->get_expected_min() == 0) continue;
        for (const std::string& value : option->results())
            if (value.starts_with("--"))
                return valuesNeeded(option->get_name(), option->get_expected_min()) +
                       ", not the option " + quotedValue(value);
    }
    return std::nullopt;
}

// True when text is the whole of the sscanf format with `fields` integers, the last %n.
template <class... Ints>
bool scans(const std::string& text, const char* format, int fields, Ints*... values) {
    int end = -1;
    return std::sscanf(text.c_str(), format, values..., &end) == fields && end == static_cast<int>(text.size());
}

// CLI11's wording of the common mistakes shows its type placeholders and internals.
std::string plainMessage(const std::string& message) {
    constexpr std::string_view flagWithValue = " was given a disallowed flag override";
    if (message.ends_with(flagWithValue)) {
        // CLI11 names the flag as typed after its dashes.
        const std::string name = message.substr(0, message.size() - flagWithValue.size());
        return (name.starts_with("-") ? name : "--" + name) + " takes no value";
    }
    const std::size_t colon = message.find(": ");
    if (colon != std::string::npos) {
        const std::string name = message.substr(0, colon), rest = message.substr(colon + 2);
        int count = 0, received = 0, typeAt = -1;
        // "--size: 1 required INT missing", the type possibly with spaces of its own.
        if (rest.ends_with(" missing") && std::sscanf(rest.c_str(), "%d required %n", &count, &typeAt) == 1 &&
            typeAt > 0)
            return valuesNeeded(name, count);
        if (scans(rest, "At least %d required but received %d%n", 2, &count, &received) ||
            scans(rest, "At Most %d required but received %d%n", 2, &count, &received))
            return valuesNeeded(name, count) + ", got " + std::to_string(received);
    }
    std::string line = message;
    for (char& c : line)
        if (c == '\n') c = ' ';
    return line;
}

// One value given more than once would otherwise be taken silently, the last winning.
std::optional<std::string> optionRepeated(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options())
        if (option->nonpositional() && option->get_expected_max() == 1 && option->count() > 1)
            return option->get_name() + " is given " + std::to_string(option->count()) + " times; it takes one value";
    return std::nullopt;
}

// The length of the printable UTF-8 character that begins at text[i]; 0 when none does.
std::size_t printableSequence(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // C1 controls (U+0080..U+009F) act on a terminal as the escape sequences do; overlong and
    // surrogate forms, and anything past U+10FFFF, are not text.
    const unsigned char second = byte(i + 1);
    if (lead == 0xC2 && second < 0xA0) return 0;
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0)) return 0;
    if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) return 0;
    return length;
}

// The fewest slips that turn a into b: a character put in, left out, mistyped, or two
// neighbours swapped (--hepl for --help is one slip, not two).
std::size_t editDistance(std::string_view a, std::string_view b) {
    // distance[i][j]: from a's first i characters to b's first j.
    std::vector<std::vector<std::size_t>> distance(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) distance[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) distance[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t& d = distance[i][j];
            d = std::min({distance[i - 1][j] + 1, distance[i][j - 1] + 1,
                          distance[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d = std::min(d, distance[i - 2][j - 2] + 1);
        }
    return distance[a.size()][b.size()];
}

// The option a slip of the keyboard away from the one typed (--thread for --threads), if
// one is near enough to be what was meant: a short name is close to too many others.
std::optional<std::string> nearestOption(const CLI::App& app, std::string_view typed) {
    typed = typed.substr(0, typed.find('='));
    const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
    std::optional<std::string> nearest;
    std::size_t nearestDistance = 0;
    for (const CLI::Option* option : app.get_options()) {
        std::vector<std::string> names;
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        for (const std::string& name : option->get_snames()) names.push_back("-" + name);
        for (const std::string& name : names) {
            const std::size_t distance = editDistance(typed, name);
            if (distance * 3 > letters || (nearest && distance >= nearestDistance)) continue;
            nearest = name;
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::string leftOverMessage(const CLI::App& app, const std::string& argument) {
    if (!argument.starts_with("-")) return "unexpected argument " + quotedValue(argument);
    std::string message = "unknown option " + quotedValue(argument);
    if (const std::optional<std::string> meant = nearestOption(app, argument))
        message += "; did you mean " + quotedValue(*meant) + "?";
    return message;
}

// An option nobody knows is the first thing wrong, even when a required argument is missing
// too: it may well be what took that argument's place.
std::optional<std::string> unknownOption(const CLI::App& app) {
    for (const std::string& argument : app.remaining())
        if (argument.starts_with("-")) return leftOverMessage(app, argument);
    return std::nullopt;
}

}  // namespace

// The summary's own blank line sets it off from the usage line below it.
ProgramOptions::ProgramOptions(const ProgramDescription& description)
    : name(description.name), app(description.summary + "\n", description.name) {
    app.set_help_flag("-h,--help", "show this help and exit");
    app.set_version_flag("--version", versionText(name), "show the version and exit");
    app.footer(footer(description));
    app.get_formatter()->column_width(helpColumn);
    app.get_formatter()->label("REQUIRED", "(required)");
    app.option_defaults()->disable_flag_override();
    // Left-over arguments are reported by name below, not as CLI11's list.
    app.allow_extras();
}

OptionsResult readOptions(ProgramOptions& options, int argc, const char* const* argv) {
    CLI::App& app = options.app;
    // An option of several values must be given them all at once; CLI11 would otherwise
    // keep the last few of any number given. One of one value still counts every time it
    // is given, which optionRepeated reports.
    for (CLI::Option* option : app.get_options())
        if (option->get_expected_max() <= 1) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    OptionsResult result;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.outcome = OptionsOutcome::help;
        result.text = app.help();
        return result;
    } catch (const CLI::CallForVersion& version) {
        result.outcome = OptionsOutcome::version;
        result.text = version.what();
        return result;
    } catch (const CLI::ParseError& error) {
        result.text = unknownOption(app).value_or(optionTakenAsValue(app).value_or(plainMessage(error.what())));
        return result;
    }
    for (const auto& problem : {optionTakenAsValue, optionRepeated})
        if (std::optional<std::string> message = problem(app)) {
            result.text = std::move(*message);
            return result;
        }
    const std::vector<std::string> leftOver = app.remaining();
    if (!leftOver.empty()) {
        result.text = leftOverMessage(app, leftOver.front());
        return result;
    }
    for (const auto& check : options.checks) {
        if (std::optional<std::string> message = check()) {
            result.text = std::move(*message);
            return result;
        }
    }
    result.outcome = OptionsOutcome::run;
    return result;
}

int reportOptions(const std::string& name, const OptionsResult& result) {
    switch (result.outcome) {
        case OptionsOutcome::run: return 0;
        case OptionsOutcome::help:
        case OptionsOutcome::version: std::fputs(result.text.c_str(), stdout); return 0;
        case OptionsOutcome::usageError: break;
    }
    std::fprintf(stderr, "%s: %s\n", name.c_str(), printableText(result.text).c_str());
    return 2;
}

std::optional<int> readOptionsOrExit(ProgramOptions& options, int argc, const char* const* argv) {
    const OptionsResult result = readOptions(options, argc, argv);
    if (result.outcome == OptionsOutcome::run) return std::nullopt;
    return reportOptions(options.name, result);
}

std::string printableText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = printableSequence(text, i)) {
            shown.append(text.substr(i, length));
            i += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[i]));
        shown += escaped;
        ++i;
    }
    return shown;
}

std::string quotedValue(std::string_view value) { return "'" + printableText(value) + "'"; }

std::string versionText(const std::string& name) { return name + " " + SURFACE_VERSION + "\n"; }

bool parseThresholdList(std::string_view text, std::vector<int>& values) {
    values.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        int value = 0;
        const auto [stop, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (item.empty() || error != std::errc{} || stop != item.data() + item.size() || value < lowestThreshold ||
            value > highestThreshold)
            return false;
        values.push_back(value);
        if (comma == text.size()) return true;
        start = comma + 1;
    }
}

bool parseThresholds(std::string_view text, int (&values)[3]) {
    std::vector<int> list;
    if (!parseThresholdList(text, list) || list.size() != 3) return false;
    std::copy(list.begin(), list.end(), values);
    return true;
}

std::string thresholdsError(const std::string& option, std::string_view typed) {
    return option + " wants A,B,C: three whole numbers from " + std::to_string(lowestThreshold) + " to " +
           std::to_string(highestThreshold) + ", not " + quotedValue(std::string(typed));
}

std::string thresholdsText(const int (&values)[3]) {
    return std::to_string(values[0]) + "," + std::to_string(values[1]) + "," + std::to_string(values[2]);
}

std::string thresholdsHelp(const int (&defaults)[3]) {
    return "refine after steps 8, 4 and 2 where neighbouring shades differ by more\nthan A, B and C (default " +
           thresholdsText(defaults) + "); whole numbers from " + std::to_string(lowestThreshold) + " to " +
           std::to_string(highestThreshold) + ":\n" + std::to_string(lowestThreshold) + " refines every place, " +
           std::to_string(highestThreshold) + " none";
}

void addThresholdsOption(ProgramOptions& options, ThresholdsOption& thresholds, const std::string& help) {
    CLI::Option* option = options.app.add_option("--thresholds", thresholds.typed, help)->type_name("A,B,C");
    options.checks.push_back([option, &thresholds]() -> std::optional<std::string> {
        thresholds.given = option->count() > 0;
        if (thresholds.given && !parseThresholds(thresholds.typed, thresholds.values))
            return thresholdsError("--thresholds", thresholds.typed);
        return std::nullopt;
    });
}

void applyThresholds(const ThresholdsOption& thresholds, int (&cascadeThresholds)[3]) {
    if (thresholds.given) std::copy(std::begin(thresholds.values), std::end(thresholds.values), cascadeThresholds);
}
