/*
 * Feeds made-up command lines to the option parser and compares the outcome, the text and the
 * settings it leaves behind. Two helpers build the options for a small example program, put its
 * name in front of the arguments, run readOptions and return the result together with the filled
 * values. Tables of cases then pin the accepted forms, the exact error wording, the help and
 * version texts, and the escaping of typed control characters. Other tests pass a result on to
 * reportOptions, capturing the output streams to check where the text lands and which exit status
 * comes back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_options.h"

namespace {

// A program as the real ones declare theirs, with the kinds of option they add: a number
// with a range, a list, a text and a flag.
struct Settings {
    // These initial values double as the expected defaults:
    // NoArgumentsLeaveEverySettingAtItsDefault and the rows that omit an option repeat them
    // literally, so a change here has to be made there too.
    int threads = 2;
    std::vector<int> thresholds = {25, 65, 120};
    std::string out = "picture.png";
    bool brute = false;
};

// The help test searches for these strings literally, padding included: a key is indented by two
// and filled to 20 columns, so "B held" is followed by 14 spaces and "Q or Escape" by 9.
const ProgramDescription example = {
    .name = "surface_example",
    .summary = "Shows the example surface.",
    .keys = {{"B held", "march every pixel"}, {"Q or Escape", "quit"}},
    .atExit = "At exit it prints the frame rate.",
    .notes = "Nothing else.",
};

// Holds the settings by value next to the result, so a test can look at both after the parser that
// filled them is gone.
struct Parsed {
    OptionsResult result;
    Settings settings;
};

Parsed parse(std::vector<const char*> arguments) {
    // The parser expects argv[0] to be the program's name. The list was taken by value, so the
    // caller's copy, which the tests print in their traces, stays as written.
    arguments.insert(arguments.begin(), "surface_example");
    // Declared before the options because they keep references into parsed.settings and write
    // through them during readOptions; locals are destroyed in reverse order, so the settings
    // outlive the parser.
    Parsed parsed;
    ProgramOptions options(example);
    options.app.add_option("--threads", parsed.settings.threads, "worker threads")->check(CLI::Range(1, 64));
    // The delimiter splits the single argument "30,60,90" into three values, and expected(3) turns
    // any other number of them into an error: "1,2" yields "--thresholds needs 3 values, got 2".
    options.app.add_option("--thresholds", parsed.settings.thresholds, "the three thresholds")
        ->delimiter(',')
        ->expected(3);
    options.app.add_option("--out", parsed.settings.out, "the file to write");
    options.app.add_flag("--brute", parsed.settings.brute, "as if B were held");
    parsed.result = readOptions(options, static_cast<int>(arguments.size()), arguments.data());
    return parsed;
}

// Used only for failure traces, so the space left after the last argument does no harm. The
// pointers must not be null, since each one is turned into a std::string.
std::string joined(const std::vector<const char*>& arguments) {
    std::string text;
    for (const char* argument : arguments) text += std::string(argument) + " ";
    return text;
}

TEST(ProgramOptions, NoArgumentsLeaveEverySettingAtItsDefault) {
    const Parsed parsed = parse({});
    ASSERT_EQ(parsed.result.outcome, OptionsOutcome::run) << parsed.result.text;
    EXPECT_EQ(parsed.settings.threads, 2);
    EXPECT_EQ(parsed.settings.thresholds, (std::vector<int>{25, 65, 120}));
    EXPECT_EQ(parsed.settings.out, "picture.png");
    EXPECT_FALSE(parsed.settings.brute);
}

TEST(ProgramOptions, FillTheProgramsSettings) {
    // The rows cover both ways to attach a value, "--threads 4" and "--threads=7". The equals form
    // also lets a value begin with a dash, as in "--out=-x.png". A flag may be repeated without
    // error, unlike an option that takes a value.
    const struct {
        std::vector<const char*> arguments;
        int threads;
        std::vector<int> thresholds;
        const char* out;
        bool brute;
    } cases[] = {
        {{"--threads", "4", "--brute"}, 4, {25, 65, 120}, "picture.png", true},
        {{"--threads=7", "--thresholds", "30,60,90", "--out", "a b.png"}, 7, {30, 60, 90}, "a b.png", false},
        {{"--threads", "5", "--brute", "--brute"}, 5, {25, 65, 120}, "picture.png", true},
        {{"--out=-x.png"}, 2, {25, 65, 120}, "-x.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const Parsed parsed = parse(c.arguments);
        // Stops this test if parsing failed, with the parser's own message in the output, since
        // the settings mean little after an error.
        ASSERT_EQ(parsed.result.outcome, OptionsOutcome::run) << parsed.result.text;
        EXPECT_EQ(parsed.settings.threads, c.threads);
        EXPECT_EQ(parsed.settings.thresholds, c.thresholds);
        EXPECT_EQ(parsed.settings.out, c.out);
        EXPECT_EQ(parsed.settings.brute, c.brute);
    }
}

TEST(ProgramOptions, UsageErrorsAreOneLineNamingTheCulprit) {
    // Each row sets either message or names. Where a suggestion is made, the message quotes the
    // argument as typed but suggests the bare name: "--thread=4" is quoted with its "=4" and
    // answered with '--threads'.
    const struct {
        std::vector<const char*> arguments;
        const char* message;  // exact, or null to check only that it names `names`
        const char* names;
    } cases[] = {
        {{"--fast"}, "unknown option '--fast'", nullptr},
        {{"-f"}, "unknown option '-f'", nullptr},
        // A slip or two from a known option names it; a name that short, or that far, does not.
        {{"--thread", "4"}, "unknown option '--thread'; did you mean '--threads'?", nullptr},
        {{"--thread=4"}, "unknown option '--thread=4'; did you mean '--threads'?", nullptr},
        {{"-threads", "4"}, "unknown option '-threads'; did you mean '--threads'?", nullptr},
        {{"--thresholsd", "1,2,3"}, "unknown option '--thresholsd'; did you mean '--thresholds'?", nullptr},
        {{"--brut"}, "unknown option '--brut'; did you mean '--brute'?", nullptr},
        {{"--hlep"}, "unknown option '--hlep'; did you mean '--help'?", nullptr},
        {{"--out", "a.png", "--outt", "b.png"}, "unknown option '--outt'; did you mean '--out'?", nullptr},
        {{"--bru"}, "unknown option '--bru'", nullptr},
        {{"--trheadz"}, "unknown option '--trheadz'; did you mean '--threads'?", nullptr},
        {{"--speed"}, "unknown option '--speed'", nullptr},
        {{"-t"}, "unknown option '-t'", nullptr},
        // The unknown option is named before the value it left another option without.
        {{"--bogus", "--out"}, "unknown option '--bogus'", nullptr},
        {{"stray"}, "unexpected argument 'stray'", nullptr},
        {{"--brute", "stray", "more"}, "unexpected argument 'stray'", nullptr},
        {{"--threads"}, "--threads needs a value", nullptr},
        {{"--out="}, "--out needs a value", nullptr},
        {{"--out", "--brute"}, "--out needs a value, not the option '--brute'", nullptr},
        {{"--threads", "--brute"}, "--threads needs a value, not the option '--brute'", nullptr},
        {{"--brute=yes"}, "--brute takes no value", nullptr},
        {{"--threads", "0"}, nullptr, "--threads"},
        {{"--threads", "many"}, nullptr, "many"},
        {{"--thresholds", "1,2"}, "--thresholds needs 3 values, got 2", nullptr},
        {{"--thresholds", "1,2,3,4"}, nullptr, "--thresholds"},
        {{"--thresholds", "1,2,3", "--thresholds", "4,5,6"}, nullptr, "--thresholds"},
        // A value given twice is not silently the last one.
        {{"--threads", "3", "--threads", "5"}, "--threads is given 2 times; it takes one value", nullptr},
        {{"--out", "a.png", "--brute", "--out=b.png", "--out", "c.png"}, "--out is given 3 times; it takes one value",
         nullptr},
        {{"--out", "a.png", "--out", "a.png"}, "--out is given 2 times; it takes one value", nullptr},
        {{"--thresholds", "--threads", "3"}, "--thresholds needs 3 values, not the option '--threads'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const Parsed parsed = parse(c.arguments);
        EXPECT_EQ(parsed.result.outcome, OptionsOutcome::usageError);
        const std::string& text = parsed.result.text;
        if (c.message) {
            EXPECT_EQ(text, c.message);
        }
        // Rows of this kind leave the wording free and ask only that the culprit appears:
        // "--threads 0" must mention --threads, while "--threads many" must mention the bad value
        // itself.
        if (c.names) {
            EXPECT_NE(text.find(c.names), std::string::npos) << text;
        }
        EXPECT_FALSE(text.empty());
        // The text carries no newline of its own because reportOptions adds the program's name in
        // front and the line end behind.
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    }
}

TEST(ProgramOptions, HelpWinsWhereverItStandsAndDescribesTheProgram) {
    // "stray" alone is a usage error, and here it gives way to --help behind it. The outer vector
    // is a temporary bound directly by the range-for, so it lives until the loop ends.
    for (const std::vector<const char*>& arguments : std::vector<std::vector<const char*>>{
             {"--help"}, {"-h"}, {"--threads", "3", "--help"}, {"stray", "--help"}}) {
        SCOPED_TRACE(joined(arguments));
        const Parsed parsed = parse(arguments);
        ASSERT_EQ(parsed.result.outcome, OptionsOutcome::help);
        const std::string& help = parsed.result.text;
        for (const char* part :
             {"Shows the example surface.\n", "Usage: surface_example [OPTIONS]\n", "--threads INT", "worker threads",
              "--version", "Keys:\n  B held              march every pixel\n  Q or Escape         quit\n",
              "\nAt exit it prints the frame rate.\n", "\nNothing else.\n"})
            EXPECT_NE(help.find(part), std::string::npos) << part << "\n---\n" << help;
        // reportOptions prints help as it is, without adding a line end, so the text has to bring
        // its own.
        EXPECT_TRUE(help.ends_with("\n"));
    }
}

TEST(ProgramOptions, VersionIsTheProjectsOneLine) {
    const Parsed parsed = parse({"--version"});
    ASSERT_EQ(parsed.result.outcome, OptionsOutcome::version);
    EXPECT_EQ(parsed.result.text, versionText("surface_example"));
    // The version the project file declares, read from the file itself.
    std::ifstream file(SURFACE_PROJECT_FILE);
    ASSERT_TRUE(file) << SURFACE_PROJECT_FILE;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The leading newline matches the call only at the start of a line, so a mention of it inside
    // a comment or an indented line is passed over.
    const std::size_t project = text.find("\nproject(");
    ASSERT_NE(project, std::string::npos);
    // Searching from the project call onward skips any VERSION that stands earlier in the file.
    const std::size_t version = text.find(" VERSION ", project);
    ASSERT_NE(version, std::string::npos);
    // 9 is the length of " VERSION " with both its spaces, so from points at the first digit.
    const std::size_t from = version + 9;
    // The number runs to the first character that is neither a digit nor a dot: from "1.2.3)" the
    // length comes out as 5 and the text as "1.2.3". Should nothing follow, the length becomes
    // huge and substr stops at the end of the file.
    const std::string declared = text.substr(from, text.find_first_not_of("0123456789.", from) - from);
    ASSERT_FALSE(declared.empty());
    EXPECT_EQ(parsed.result.text, "surface_example " + declared + "\n");
}

TEST(ProgramOptions, ReportPrintsWhereItShouldAndGivesTheExitStatus) {
    // Help and version are answers the user asked for, so they go to stdout unchanged with status
    // 0. A usage error goes to stderr with status 2, leaving stdout empty.
    const struct {
        OptionsResult result;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{OptionsOutcome::help, "usage\n"}, 0, "usage\n", ""},
        {{OptionsOutcome::version, "surface_example 1.2.3\n"}, 0, "surface_example 1.2.3\n", ""},
        {{OptionsOutcome::usageError, "unknown option '--fast'"}, 2, "", "surface_example: unknown option '--fast'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result.text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = reportOptions("surface_example", c.result);
        // Both captures end before the first expectation, so that a failure message reaches the
        // real output. GoogleTest also allows only one capture per stream at a time, so the next
        // case could not start its own otherwise.
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

// A value typed with control characters must neither steer the terminal nor break the line.
TEST(PrintableText, EscapesControlsAndWhatIsNotUtf8KeepingText) {
    // Adjacent literals are split where a hex escape would otherwise swallow the next letter or
    // digit: "\x9f" followed by "e" would read as one escape. The NUL row passes its length, 8,
    // because the constructor would stop at the zero byte without it. Bad sequences are escaped
    // byte by byte, and a typed backslash stays single, so the shown text cannot be turned back
    // into the typed one with certainty.
    const struct {
        std::string typed, shown;
    } cases[] = {
        {"64x48", "64x48"},
        {"64\x1b[31mx48", "64\\x1b[31mx48"},
        {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f", "del\\x7f"},
        {"gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x99\x82", "gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x99\x82"},
        {"csi\xc2\x9b""31m", "csi\\xc2\\x9b31m"},                  // U+009B, a C1 control
        {"lone\x9b""31m", "lone\\x9b31m"},                             // CSI of an 8-bit terminal
        {"cut\xe2\x82", "cut\\xe2\\x82"},                           // a character cut short
        {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
        {"surrogate\xed\xa0\x80", "surrogate\\xed\\xa0\\x80"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& c : cases) {
        // Traces the escaped form, since the typed one would send raw control bytes to the
        // terminal when a case fails.
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(printableText(c.typed), c.shown);
        EXPECT_EQ(quotedValue(c.typed), "'" + c.shown + "'");
    }
}

TEST(ProgramOptions, ATypedValueIsReportedEscapedOnOneLine) {
    // The second row tries to forge a further program message after a newline; escaping keeps it
    // inside the quotes on one line. In the third, an argument starting with two dashes counts as
    // an option even though no such option exists, so --out is reported as lacking its value.
    const struct {
        std::vector<const char*> arguments;
        const char* err;
    } cases[] = {
        {{"--out", "a.png", "st\x1b[2Jray"}, "surface_example: unexpected argument 'st\\x1b[2Jray'\n"},
        {{"--fast\nsurface_example: fine"}, "surface_example: unknown option '--fast\\x0asurface_example: fine'\n"},
        {{"--out", "--br\x1b]0;title\x07"}, "surface_example: --out needs a value, not the option '--br\\x1b]0;title\\x07'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const Parsed parsed = parse(c.arguments);
        testing::internal::CaptureStderr();
        EXPECT_EQ(reportOptions("surface_example", parsed.result), 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
}

// ---- the grid programs' --thresholds ---------------------------------------------------

struct ParsedThresholds {
    OptionsResult result;
    ThresholdsOption thresholds;
    // Stands for the thresholds a grid program already has. They supply the defaults named in the
    // help and are overwritten only when the option is given.
    int cascade[3] = {25, 65, 120};
};

ParsedThresholds parseThresholdsLine(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "surface_example");
    ParsedThresholds parsed;
    ProgramOptions options(example);
    // The help text is built here, before parsing, so it names the program's own thresholds and
    // not those on the command line.
    addThresholdsOption(options, parsed.thresholds, thresholdsHelp(parsed.cascade));
    parsed.result = readOptions(options, static_cast<int>(arguments.size()), arguments.data());
    // Applied only when the program would go on to run, so after help or a usage error the cascade
    // still holds 25, 65, 120.
    if (parsed.result.outcome == OptionsOutcome::run) applyThresholds(parsed.thresholds, parsed.cascade);
    return parsed;
}

TEST(ThresholdsOption, ThreeWholeNumbersFromMinusOneTo255OverTheProgramsOwn) {
    // "-1,0,255" is accepted as a separate argument although it begins with a dash, and leading
    // zeros are allowed: "007" gives 7.
    const struct {
        std::vector<const char*> arguments;
        std::vector<int> cascade;
    } cases[] = {
        {{}, {25, 65, 120}},
        {{"--thresholds", "30,60,90"}, {30, 60, 90}},
        {{"--thresholds=-1,-1,-1"}, {-1, -1, -1}},
        {{"--thresholds", "-1,0,255"}, {-1, 0, 255}},
        {{"--thresholds", "007,0,0"}, {7, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        const ParsedThresholds parsed = parseThresholdsLine(c.arguments);
        ASSERT_EQ(parsed.result.outcome, OptionsOutcome::run) << parsed.result.text;
        // Tells an absent option from one that is present, which the cascade alone could not show
        // if the typed values happened to equal the defaults.
        EXPECT_EQ(parsed.thresholds.given, !c.arguments.empty());
        EXPECT_EQ(std::vector<int>(parsed.cascade, parsed.cascade + 3), c.cascade);
    }
}

TEST(ThresholdsOption, AnythingElseIsOneLineNamingWhatWasTyped) {
    // Near misses on count, range and form: empty places between or around commas, a fraction, a
    // leading space or plus sign, the wrong separator, and a number too large for a 32-bit int,
    // which has to be refused and not wrapped into range.
    for (const char* typed : {"25,65", "25,65,120,4", "-2,0,0", "0,0,256", "a,b,c", "1,,3", ",1,2,3", "1,2,3,", "2.5,3,4",
                              " 1,2,3", "+1,2,3", "1;2;3", "99999999999,0,0"}) {
        SCOPED_TRACE(typed);
        const ParsedThresholds parsed = parseThresholdsLine({"--thresholds", typed});
        EXPECT_EQ(parsed.result.outcome, OptionsOutcome::usageError);
        EXPECT_EQ(parsed.result.text,
                  std::string("--thresholds wants A,B,C: three whole numbers from -1 to 255, not '") + typed + "'");
        EXPECT_EQ(std::vector<int>(parsed.cascade, parsed.cascade + 3), (std::vector<int>{25, 65, 120}));
    }
    // Both lists are valid by themselves; the repetition is the error, and neither list wins.
    EXPECT_EQ(parseThresholdsLine({"--thresholds", "1,2,3", "--thresholds", "4,5,6"}).result.text,
              "--thresholds is given 2 times; it takes one value");
    EXPECT_EQ(parseThresholdsLine({"--thresholds"}).result.text, "--thresholds needs a value");
    // Directly after --thresholds, --help stands where the value is due, so this is a usage error
    // and not a request for help.
    EXPECT_EQ(parseThresholdsLine({"--thresholds", "--help"}).result.text,
              "--thresholds needs a value, not the option '--help'");
}

TEST(ThresholdsOption, HelpNamesTheProgramsOwnAndTheRange) {
    const ParsedThresholds parsed = parseThresholdsLine({"--help"});
    ASSERT_EQ(parsed.result.outcome, OptionsOutcome::help);
    for (const char* part : {"--thresholds A,B,C", "(default 25,65,120)", "-1 refines every place, 255 none"})
        EXPECT_NE(parsed.result.text.find(part), std::string::npos) << part << "\n" << parsed.result.text;
}

// Unlike the option, a sweep list may have any length from one up, and it keeps order and
// duplicates. The vector is reused on purpose: the second comparison holds only if the earlier 5
// was replaced and not appended to.
TEST(ThresholdsOption, ListsForSweeps) {
    std::vector<int> values;
    EXPECT_TRUE(parseThresholdList("5", values));
    EXPECT_EQ(values, std::vector<int>{5});
    EXPECT_TRUE(parseThresholdList("-1,255,7,7", values));
    EXPECT_EQ(values, (std::vector<int>{-1, 255, 7, 7}));
    // Only the false return is checked for a bad list, so what values holds afterwards is not
    // something to rely on.
    for (const char* bad : {"", ",", "5,", "x", "256", "-2"}) EXPECT_FALSE(parseThresholdList(bad, values)) << bad;
}

}  // namespace
