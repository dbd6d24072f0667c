// The windows' --frame, --paused and --fps: the frames read by surface_capture's own rules,
// with its messages, and each program counting its frames as the catalogue says it does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brute_loop.h"
#include "catalogue.h"
#include "command_line.h"
#include "frame_option.h"
#include "gray_loop.h"
#include "grid_loop.h"
#include "mt_loop.h"
#include "program_options.h"

namespace {

// The rules each window reads --frame by, beside the program the catalogue names.
const struct {
    // The program keys the catalogue lookup by programInfo, and the rules are the ones the window
    // itself parses with, so each row ties two separately kept descriptions together.
    Program program;
    const FrameRules* rules;
} windows[] = {
    {Program::brute, &surfaceBruteFrames},
    {Program::grid, &surfaceGridFrames},
    {Program::gridMt, &surfaceGridMtFrames},
    {Program::gridGray, &surfaceGridGrayFrames},
};

// The outcome of reading one command line, with the values it set. The tests look into typed only
// once result says run.
struct WindowLine {
    OptionsResult result;
    WindowFrameLine typed;
};

// Takes the arguments by value because the program's name has to be put in front of them, as
// argv[0] is for a real run. The count and the pointer are taken after that insertion, which may
// move the storage.
WindowLine parseWindow(const FrameRules& rules, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), rules.name);
    // With no keys, exit text or notes, the options table holds just what addWindowFrameOptions
    // puts there, so the outcome depends on those options alone.
    ProgramOptions options({.name = rules.name, .summary = "a window", .keys = {}, .atExit = "", .notes = ""});
    WindowLine line;
    // This must come before readOptions: that call is never handed line.typed, so values can reach
    // it only through what is registered here.
    addWindowFrameOptions(options, line.typed, rules);
    line.result = readOptions(options, static_cast<int>(arguments.size()), arguments.data());
    return line;
}

// Puts the program's name second, so {"--frame", "700"} for surface_grid is read as
// "surface_capture surface_grid --frame 700".
CommandLine parseCapture(const char* program, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), {"surface_capture", program});
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

// Follows each argument with a space, the last one too: {"--frame", "5"} becomes "--frame 5 ". An
// empty argument shows up as a doubled space.
std::string joined(const std::vector<const char*>& arguments) {
    std::string text;
    for (const char* argument : arguments) text += std::string(argument) + " ";
    return text;
}

TEST(WindowFrames, EachWindowCountsItsFramesAsTheCatalogueSays) {
    for (const auto& window : windows) {
        const ProgramInfo& info = programInfo(window.program);
        SCOPED_TRACE(info.name);
        // STREQ compares the characters; the two names come from different tables, so their
        // pointers need not be equal.
        EXPECT_STREQ(window.rules->name, info.name);
        EXPECT_EQ(window.rules->firstFrame, info.firstFrame);
        EXPECT_EQ(window.rules->fractionalFrames, info.fractionalFrames);
        EXPECT_EQ(window.rules->replaysFromFirst, info.replaysFromFirst);
    }
}

// Every --frame a window takes or refuses, surface_capture takes or refuses alike, in the
// same words; a few of those words are spelt out here too.
TEST(WindowFrames, FrameIsReadAsSurfaceCaptureReadsIt) {
    // The values sit around the edges of the rules: below and above the first frame 600,
    // fractions, exponents, signs, stray characters, the replay limit at 1000000 and 1000001, and
    // 2^53 with its successor, which a double cannot hold. The last two lines lack a value or give
    // the option twice.
    const std::vector<std::vector<const char*>> lines = {
        {"--frame", "0"},           {"--frame", "5"},          {"--frame", "600"},
        {"--frame", "700"},         {"--frame", "668.5"},      {"--frame", "700.25"},
        {"--frame", "1e3"},         {"--frame", "-1"},         {"--frame", "-0.5"},
        {"--frame", "abc"},         {"--frame", ""},           {"--frame", "7x"},
        {"--frame", "+5"},          {"--frame", " 5"},         {"--frame", "inf"},
        {"--frame", "nan"},         {"--frame", "1000000"},    {"--frame", "1000001"},
        {"--frame", "1000001", "--allow-long-replay"},         {"--frame", "99999999999"},
        {"--frame", "9007199254740992"},                       {"--frame", "9007199254740993"},
        {"--frame", "1e300"},       {"--frame"},               {"--frame", "1", "--frame", "2"},
    };
    for (const auto& window : windows) {
        const char* name = window.rules->name;
        for (const auto& arguments : lines) {
            SCOPED_TRACE(std::string(name) + " " + joined(arguments));
            // Searching the joined text finds the flag wherever it stands among the arguments.
            const bool flagged = joined(arguments).find("--allow-long-replay") != std::string::npos;
            if (flagged && !window.rules->replaysFromFirst) continue;  // only a window that replays has it
            const WindowLine line = parseWindow(*window.rules, arguments);
            const CommandLine capture = parseCapture(name, arguments);
            EXPECT_EQ(line.result.outcome, capture.outcome) << line.result.text << " / " << capture.text;
            EXPECT_EQ(line.result.text, capture.text);
            // The checks above do not stop the test when they fail, so both outcomes are asked
            // again here; a refused line has no frame to compare.
            if (line.result.outcome == OptionsOutcome::run && capture.outcome == OptionsOutcome::run) {
                ASSERT_TRUE(line.typed.start.has_value());
                EXPECT_EQ(*line.typed.start, capture.options.frame);
            }
        }
    }
    // The comparison above would still pass if both programs changed their words together. These
    // literals pin the wording itself, and show one typed value judged by different rules: 700.5
    // is refused by surface_grid but taken by surface_grid_mt.
    const struct {
        const FrameRules* rules;
        const char* typed;
        const char* message;  // empty: taken
        double frame;
    } spelt[] = {
        {&surfaceGridFrames, "700", "", 700},
        {&surfaceGridFrames, "5", "surface_grid's first frame is 600; --frame 5 comes before it", 0},
        {&surfaceGridFrames, "abc", "--frame of surface_grid wants a whole number in decimal digits, as 700, not 'abc'", 0},
        {&surfaceGridFrames, "700.5", "--frame of surface_grid wants a whole number in decimal digits, as 700, not '700.5'", 0},
        {&surfaceBruteFrames, "-1", "--frame must not be negative, got -1", 0},
        {&surfaceGridMtFrames, "700.5", "", 700.5},
        {&surfaceGridMtFrames, "abc", "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not 'abc'", 0},
        {&surfaceGridGrayFrames, "1000000", "", 1000000},
        {&surfaceGridGrayFrames, "99999999999",
         "--frame 99999999999 of surface_grid_gray replays 99999999999 frames first, more than the 1000000 (some "
         "minutes) a run replays unless given --allow-long-replay",
         0},
    };
    for (const auto& c : spelt) {
        SCOPED_TRACE(std::string(c.rules->name) + " --frame " + c.typed);
        const WindowLine line = parseWindow(*c.rules, {"--frame", c.typed});
        // An empty message marks a line that must be taken, and then frame holds the expected
        // value; in the refused rows frame is a 0 that is not read.
        if (*c.message) {
            EXPECT_EQ(line.result.outcome, OptionsOutcome::usageError);
            EXPECT_EQ(line.result.text, c.message);
        } else {
            ASSERT_EQ(line.result.outcome, OptionsOutcome::run) << line.result.text;
            // An optional without a value compares unequal to a number, so this fails, rather than
            // reads nothing, if no frame was stored.
            EXPECT_EQ(line.typed.start, c.frame);
        }
    }
}

// Follows the defaults through both steps, parsing and startFrom, since either could bring in a
// value nobody typed. An fps of 0 means none was given, and cannot be mistaken for a typed rate
// because --fps 0 is refused.
TEST(WindowFrames, WithoutOptionsEachWindowStartsAsItAlwaysDid) {
    for (const auto& window : windows) {
        SCOPED_TRACE(window.rules->name);
        const WindowLine line = parseWindow(*window.rules, {});
        ASSERT_EQ(line.result.outcome, OptionsOutcome::run) << line.result.text;
        EXPECT_FALSE(line.typed.start.has_value());
        EXPECT_FALSE(line.typed.paused);
        EXPECT_EQ(line.typed.fps, 0);
        const LoopStart start = startFrom(LoopStart{}, line.typed);
        EXPECT_FALSE(start.frame.has_value());
        EXPECT_FALSE(start.paused);
        EXPECT_EQ(start.fps, 0);
    }
}

// surface_grid does not replay from its first frame, so there the long-replay flag is an unknown
// option rather than one without effect. In surface_grid_gray the flag lets through 1000001, one
// past the limit.
TEST(WindowFrames, PausedIsAFlagAndAllowLongReplayOnlyWhereFramesReplay) {
    const WindowLine paused = parseWindow(surfaceGridFrames, {"--paused", "--frame", "700"});
    ASSERT_EQ(paused.result.outcome, OptionsOutcome::run) << paused.result.text;
    const LoopStart start = startFrom(LoopStart{}, paused.typed);
    EXPECT_TRUE(start.paused);
    EXPECT_EQ(start.frame, 700);
    EXPECT_EQ(parseWindow(surfaceGridFrames, {"--paused=yes"}).result.text, "--paused takes no value");
    EXPECT_EQ(parseWindow(surfaceGridFrames, {"--allow-long-replay"}).result.text,
              "unknown option '--allow-long-replay'");
    const WindowLine gray = parseWindow(surfaceGridGrayFrames, {"--frame", "1000001", "--allow-long-replay"});
    ASSERT_EQ(gray.result.outcome, OptionsOutcome::run) << gray.result.text;
    EXPECT_EQ(gray.typed.start, 1000001);
}

TEST(WindowFrames, FpsIsAWholeNumberFromOneTo1000) {
    // Covers both ends of the range and the values just outside. "060" has to come out as decimal
    // 60, not as octal 48, and the twenty-digit number, too large for 64 bits, must be refused
    // rather than wrapped into the range.
    const struct {
        const char* typed;
        int fps;  // 0: refused
    } cases[] = {
        {"1", 1},     {"30", 30},    {"060", 60},   {"1000", 1000}, {"0", 0},     {"1001", 0},
        {"-5", 0},    {"+5", 0},     {"abc", 0},    {"2.5", 0},     {"30fps", 0}, {"", 0},
        {" 30", 0},   {"1e2", 0},    {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--fps '") + c.typed + "'");
        const WindowLine line = parseWindow(surfaceGridFrames, {"--fps", c.typed});
        if (c.fps > 0) {
            ASSERT_EQ(line.result.outcome, OptionsOutcome::run) << line.result.text;
            EXPECT_EQ(line.typed.fps, c.fps);
            // The rate must also survive startFrom, which hands the typed values on to the loop.
            EXPECT_EQ(startFrom(LoopStart{}, line.typed).fps, c.fps);
        } else {
            EXPECT_EQ(line.result.outcome, OptionsOutcome::usageError);
            EXPECT_EQ(line.result.text, std::string("--fps wants a whole number from 1 to 1000, not '") + c.typed + "'");
        }
    }
    // A missing value is a different error from an empty one: {"--fps", ""} above is quoted back
    // as ''.
    EXPECT_EQ(parseWindow(surfaceGridFrames, {"--fps"}).result.text, "--fps needs a value");
    // Both values are valid alone, so the refusal comes from the repetition; neither the first nor
    // the last silently wins.
    EXPECT_EQ(parseWindow(surfaceGridFrames, {"--fps", "30", "--fps", "60"}).result.text,
              "--fps is given 2 times; it takes one value");
}

}  // namespace
