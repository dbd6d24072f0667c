// surface_capture's command line, parsed: valid lines, measuring options, sizes, threads and
// sequence patterns.
#include "capture_support.h"
#include "picture_options.h"

namespace {

// Puts the tool's own name in front, as a shell would, so each case lists only what a user types
// after it. The vector is taken by value, so the insertion leaves the caller's table untouched.
// Only the strings count argc covers are handed over, with no closing null pointer after them.
CommandLine parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "surface_capture");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(ParseCommandLine, ValidLines) {
    // Rows that leave out an option pin its default: the frame differs by program (0, 600 or 668),
    // and the output is the program's name with .png. The large frames sit on edges. 2147483646
    // with two frames ends on 2147483647, the largest 32-bit signed integer, and 9007199254740991
    // with two ends on 2^53, up to which a double holds every whole number. Among the
    // surface_grid_gray rows, 1000001 carries --allow-long-replay and 1000000 does not.
    const struct {
        std::vector<const char*> arguments;
        Program program;
        double frame;
        int frames;
        bool brute, overlay;
        const char* out;
    } cases[] = {
        {{"surface_brute"}, Program::brute, 0, 1, false, false, "surface_brute.png"},
        {{"surface_grid"}, Program::grid, 600, 1, false, false, "surface_grid.png"},
        {{"surface_grid_mt"}, Program::gridMt, 668, 1, false, false, "surface_grid_mt.png"},
        {{"surface_grid_gray"}, Program::gridGray, 0, 1, false, false, "surface_grid_gray.png"},
        {{"surface_grid_mt", "--frame", "668.5", "--frames", "3", "--brute", "--overlay", "--out", "a.png"},
         Program::gridMt, 668.5, 3, true, true, "a.png"},
        {{"--overlay", "--frame=612", "surface_grid", "--out=b c.png", "--frames=2"}, Program::grid, 612, 2, false, true,
         "b c.png"},
        {{"surface_grid_gray", "--frame", "9"}, Program::gridGray, 9, 1, false, false, "surface_grid_gray.png"},
        {{"surface_grid_gray", "--frame", "1000000"}, Program::gridGray, 1000000, 1, false, false,
         "surface_grid_gray.png"},
        {{"surface_grid_gray", "--frame", "1000001", "--allow-long-replay"}, Program::gridGray, 1000001, 1, false,
         false, "surface_grid_gray.png"},
        {{"surface_grid", "--frame", "1000600"}, Program::grid, 1000600, 1, false, false, "surface_grid.png"},
        {{"surface_grid_mt", "--frame", "1e3"}, Program::gridMt, 1000, 1, false, false, "surface_grid_mt.png"},
        {{"surface_brute", "--frame", "2147483646", "--frames", "2"}, Program::brute, 2147483646, 2, false, false,
         "surface_brute.png"},
        {{"surface_brute", "--out", "dir.d/Shot.PNG"}, Program::brute, 0, 1, false, false, "dir.d/Shot.PNG"},
        {{"surface_brute", "--out", "picture"}, Program::brute, 0, 1, false, false, "picture"},
        {{"surface_grid", "--frame", "9007199254740991", "--frames", "2"}, Program::grid, 9007199254740991.0, 2, false,
         false, "surface_grid.png"},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const char* argument : c.arguments) text += std::string(argument) + " ";
        SCOPED_TRACE(text);
        const CommandLine line = parse(c.arguments);
        // A row that does not parse ends the whole test here, since its options would mean
        // nothing, and prints the parser's own message.
        ASSERT_EQ(line.outcome, OptionsOutcome::run) << line.text;
        EXPECT_EQ(line.options.program, c.program);
        // Compared exactly, which is sound because every frame in the table, 668.5 included, has
        // an exact double.
        EXPECT_EQ(line.options.frame, c.frame);
        EXPECT_EQ(line.options.frames, c.frames);
        EXPECT_EQ(line.options.brute, c.brute);
        EXPECT_EQ(line.options.overlay, c.overlay);
        EXPECT_EQ(line.options.out, c.out);
    }
}

TEST(ParseCommandLine, SizeAndThreads) {
    // The size left out depends on the program: 640x480 for surface_grid but 160x120 for
    // surface_brute. The thread count left out is compared with defaultCaptureThreads() itself, so
    // the table holds on any machine.
    const struct {
        std::vector<const char*> arguments;
        PictureSize size;
        int threads;
    } cases[] = {
        {{"surface_grid"}, {640, 480}, defaultCaptureThreads()},
        {{"surface_brute"}, {160, 120}, defaultCaptureThreads()},
        {{"surface_grid", "--size", "1920x1080", "--threads", "3"}, {1920, 1080}, 3},
        {{"surface_grid_mt", "--size=64x48", "--threads=1"}, {64, 48}, 1},
        {{"--threads", "256", "surface_grid_gray", "--size", "7680x4320"}, {7680, 4320}, 256},
        {{"surface_brute", "--size", "1280x720"}, {1280, 720}, defaultCaptureThreads()},
    };
    // The rows above would agree with the default even if it were 0, so its lower bound is checked
    // by itself.
    EXPECT_GE(defaultCaptureThreads(), 1);
    for (const auto& c : cases) {
        std::string text;
        for (const char* argument : c.arguments) text += std::string(argument) + " ";
        SCOPED_TRACE(text);
        const CommandLine line = parse(c.arguments);
        ASSERT_EQ(line.outcome, OptionsOutcome::run) << line.text;
        EXPECT_EQ(line.options.size.width, c.size.width);
        EXPECT_EQ(line.options.size.height, c.size.height);
        EXPECT_EQ(line.options.threads, c.threads);
    }
}

TEST(ParseCommandLine, HelpWinsWherePlaced) {
    EXPECT_EQ(parse({"--help"}).outcome, OptionsOutcome::help);
    EXPECT_EQ(parse({"surface_grid", "--frame", "3", "-h"}).outcome, OptionsOutcome::help);
    // Help is given even though the word before it names no program, so a bad argument ahead of
    // --help does not turn the outcome into a usage error.
    EXPECT_EQ(parse({"nonsense", "--help"}).outcome, OptionsOutcome::help);
    EXPECT_NE(usageText().find("Usage: surface_capture [OPTIONS] PROGRAM\n"), std::string::npos);
}

TEST(ParseCommandLine, ScalarPicksTheReferenceMarches) {
    EXPECT_EQ(parse({"surface_grid"}).options.path, MarchPath::vector);
    const CommandLine line = parse({"surface_grid_mt", "--scalar", "--brute"});
    ASSERT_EQ(line.outcome, OptionsOutcome::run);
    // The path is independent of --brute: giving both keeps both.
    EXPECT_EQ(line.options.path, MarchPath::scalar);
    EXPECT_TRUE(line.options.brute);
}

// The fewest decimals that read back as the same double, as the tools print a frame.
TEST(FrameText, IsTheShortestFixedFormThatReadsBackTheSame) {
    // 0.1 has no exact double, yet one decimal is enough to read it back, while a third needs
    // sixteen. The text stays in fixed form even at 1e21, with no exponent.
    const struct {
        double frame;
        const char* text;
    } cases[] = {
        {600, "600"},
        {668.5, "668.5"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {700.25, "700.25"},
        {9007199254740992.0, "9007199254740992"},
        {1e21, "1000000000000000000000"},
        {0, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(frameText(c.frame), c.text) << c.text;
}

TEST(SequencePattern, OneFrameNumberInTheFileNameAndNoOtherPercent) {
    // A number is written %d or %f, either bare or with a zero and a width from 1 to 10: %01d and
    // %010d pass, while %0d, %5d and %011d do not. It may stand only in the last part of the path,
    // so %d/f.png is refused, and a doubled percent sign is refused too.
    const struct {
        const char* name;
        bool valid, isPattern;
        const char* frame0;
        const char* frame42;
    } cases[] = {
        {"plain.png", true, false, nullptr, nullptr},
        {"clip/frame_%05d.png", true, true, "clip/frame_00000.png", "clip/frame_00042.png"},
        {"f%d.png", true, true, "f0.png", "f42.png"},
        {"%01d", true, true, "0", "42"},
        {"a/b/%010d.png", true, true, "a/b/0000000000.png", "a/b/0000000042.png"},
        {"f_%d_%d.png", false, false, nullptr, nullptr},
        {"f_%5d.png", false, false, nullptr, nullptr},
        {"f_%011d.png", false, false, nullptr, nullptr},
        {"f_%0d.png", false, false, nullptr, nullptr},
        {"f_%%.png", false, false, nullptr, nullptr},
        {"f_%", false, false, nullptr, nullptr},
        {"f_%x.png", false, false, nullptr, nullptr},
        {"%d/f.png", false, false, nullptr, nullptr},
        {"clip/frame_%04f.png", true, true, "clip/frame_0000.png", "clip/frame_0042.png"},
        {"f%f.png", true, true, "f0.png", "f42.png"},
        {"f_%5f.png", false, false, nullptr, nullptr},
        {"f_%d_%f.png", false, false, nullptr, nullptr},
        {"%f/f.png", false, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SequencePattern pattern;
        ASSERT_EQ(parseSequencePattern(c.name, pattern), c.valid);
        // Checked for refused names as well: a failed parse must leave isPattern false.
        EXPECT_EQ(pattern.isPattern, c.isPattern);
        // The expected names are null in these rows, and comparing a string with a null pointer is
        // undefined.
        if (!c.isPattern) continue;
        EXPECT_EQ(sequenceFileName(pattern, 0), c.frame0);
        // No first frame has been set on this pattern, so %f counts from 0 here and gives the same
        // names as %d.
        EXPECT_EQ(sequenceFileName(pattern, 42), c.frame42);
    }
    SequencePattern narrow;
    ASSERT_TRUE(parseSequencePattern("f%02d", narrow));
    EXPECT_EQ(sequenceFileName(narrow, 12345), "f12345") << "a wider number is never cut";

    // %f counts from the first frame, as the program does, fractions and all; %d from 0.
    const struct {
        const char* name;
        double firstFrame;
        // The name for index 2, the third file of a sequence. With %04f and a first frame of
        // 768.25 the number is 770.25, written 0770.25: the width pads the whole part alone and
        // the fraction follows it.
        const char* frame2;
    } numbered[] = {
        {"f_%04f.png", 700, "f_0702.png"},
        {"f_%04d.png", 700, "f_0002.png"},
        {"f_%f.png", 768.5, "f_770.5.png"},
        {"f_%04f.png", 768.25, "f_0770.25.png"},
    };
    for (const auto& c : numbered) {
        SCOPED_TRACE(c.name);
        SequencePattern pattern;
        ASSERT_TRUE(parseSequencePattern(c.name, pattern));
        // Set after parsing, because the file name says nothing of where the sequence starts.
        pattern.firstFrame = c.firstFrame;
        EXPECT_EQ(sequenceFileName(pattern, 2), c.frame2);
    }
}

TEST(ParseCommandLine, MeasuringOptions) {
    const CommandLine plain = parse({"surface_grid"});
    ASSERT_EQ(plain.outcome, OptionsOutcome::run);
    EXPECT_FALSE(plain.options.thresholdsGiven);
    EXPECT_FALSE(plain.options.compare);
    EXPECT_EQ(plain.options.errorMap, "");
    EXPECT_EQ(plain.options.errorMapKind, ErrorMapKind::shade);
    EXPECT_EQ(plain.options.csv, "");
    // Both pairs deduce const char* for the word, so the braces form one list although the
    // literals differ in length.
    for (const auto& [kind, expected] : {std::pair{"shade", ErrorMapKind::shade}, std::pair{"ssim", ErrorMapKind::ssim}}) {
        const CommandLine chosen = parse({"surface_grid", "--compare", "--error-map", "e.png", "--error-map-kind", kind});
        ASSERT_EQ(chosen.outcome, OptionsOutcome::run) << chosen.text;
        EXPECT_EQ(chosen.options.errorMapKind, expected) << kind;
    }

    // The thresholds value starts with a minus sign and must still be read as a value, not as
    // another option. The --out pattern is kept as typed, its number not yet filled in.
    const CommandLine line = parse({"surface_grid_mt", "--thresholds", "-1,0,255", "--compare", "--error-map=e.png",
                                    "--csv", "r.csv", "--out", "f/%03d.png"});
    ASSERT_EQ(line.outcome, OptionsOutcome::run) << line.text;
    EXPECT_TRUE(line.options.thresholdsGiven);
    EXPECT_EQ(std::vector<int>(line.options.thresholds, line.options.thresholds + 3), (std::vector<int>{-1, 0, 255}));
    EXPECT_TRUE(line.options.compare);
    EXPECT_EQ(line.options.errorMap, "e.png");
    EXPECT_EQ(line.options.csv, "r.csv");
    EXPECT_EQ(line.options.out, "f/%03d.png");
    // A repeated option is refused instead of the last one winning, and the message gives the
    // count.
    const CommandLine twice = parse({"surface_grid_gray", "--thresholds", "-1,-1,-1", "--thresholds", "9,8,7"});
    EXPECT_EQ(twice.outcome, OptionsOutcome::usageError);
    EXPECT_EQ(twice.text, "--thresholds is given 2 times; it takes one value");
}

// A help text on one line: each line break with the indentation after it read as a space.
std::string helpOnOneLine(const std::string& help) {
    std::string text;
    for (std::size_t k = 0; k < help.size(); ++k) {
        if (help[k] != '\n') {
            text += help[k];
            continue;
        }
        // One space stands for the break and the inner loop skips the indentation, so "a\n    b"
        // becomes "a b". The phrases searched for below are then found wherever the help happens
        // to wrap.
        text += ' ';
        while (k + 1 < help.size() && help[k + 1] == ' ') ++k;
    }
    return text;
}

// What a help text says between `from` and `to`, split at ", ", each part's lead-in `drop`
// (if any) taken off; empty when `from` or `to` is missing.
std::vector<std::string> helpItems(const std::string& help, const std::string& from, const std::string& to,
                                   std::initializer_list<std::string_view> drop = {}) {
    const std::size_t start = help.find(from);
    if (start == std::string::npos) return {};
    // Searched from the end of `from`, so an earlier occurrence of `to` cannot cut the clause
    // short.
    const std::size_t end = help.find(to, start + from.size());
    if (end == std::string::npos) return {};
    const std::string clause = help.substr(start + from.size(), end - start - from.size());
    std::vector<std::string> items;
    // The bound is inclusive, so an empty clause gives one empty item and a clause ending in ", "
    // gives a last empty one.
    for (std::size_t at = 0; at <= clause.size();) {
        // With no separator left, the item runs to the end of the clause, and the step of 2 then
        // ends the loop. A value such as 9,8,7 stays whole, as its commas have no space after
        // them.
        const std::size_t comma = std::min(clause.find(", ", at), clause.size());
        std::string item = clause.substr(at, comma - at);
        // Leads are tried in the order given, each on what the one before left: "and the context
        // time 668" loses "and " and then "the context time ". In the other order "and " would
        // have to go first for the second to match, so the order matters.
        for (std::string_view lead : drop)
            if (item.starts_with(lead)) item.erase(0, lead.size());
        items.push_back(item);
        at = comma + 2;
    }
    return items;
}

// "VALUE for NAME" items as NAME -> VALUE; names joined by " and " share their value.
std::map<std::string, std::string> valuesByName(const std::vector<std::string>& items) {
    std::map<std::string, std::string> values;
    for (const std::string& item : items) {
        const std::size_t at = item.find(" for ");
        if (at == std::string::npos) continue;
        std::string names = item.substr(at + 5);
        // "600 for a and b" stores 600 under a, then under b. On the last name and_ is npos, which
        // takes the whole rest, and names is emptied to stop the loop; adding 5 to npos would wrap
        // round to 4.
        for (std::size_t and_ = names.find(" and "); !names.empty(); and_ = names.find(" and ")) {
            values[names.substr(0, and_)] = item.substr(0, at);
            names = and_ == std::string::npos ? "" : names.substr(and_ + 5);
        }
    }
    return values;
}

// The tools' help gives each program's first frame, window and thresholds from its catalogue
// entry: a program added to the catalogue is in them, with its own values.
TEST(Help, GivesEveryProgramsFirstFrameWindowAndThresholds) {
    const std::string help = helpOnOneLine(usageText());
    std::map<std::string, std::string> frames = valuesByName(helpItems(
        help, "default its first frame: ", " (fractions allowed)", {"and ", "the context time "}));
    std::map<std::string, std::string> windows =
        valuesByName(helpItems(help, "(default the program's window, ", "), both sides", {"and "}));
    const std::map<std::string, std::string> thresholds =
        valuesByName(helpItems(help, "instead of the program's own (", "): a place"));
    std::vector<std::string> noCascade;  // "a, b or c"
    for (std::string item : helpItems(help, "Not for ", ", nor with --brute")) {
        // Only the last item holds " or ": "b or c" adds b here and leaves c for the line after
        // the loop.
        for (std::size_t or_ = item.find(" or "); or_ != std::string::npos; or_ = item.find(" or ")) {
            noCascade.push_back(item.substr(0, or_));
            item.erase(0, or_ + 4);
        }
        noCascade.push_back(item);
    }
    // at(0) throws when the phrase is missing from the sweep's help, which fails the test at once.
    const std::string sweepWindow = helpItems(helpOnOneLine(sweepUsageText()), "(default the program's window, ",
                                              "), both sides").at(0);
    for (const ProgramInfo& info : programCatalogue()) {
        SCOPED_TRACE(info.name);
        const std::string window = pictureSizeText({info.width, info.height});
        // A program missing from the help reads as an empty string, which matches no frame text,
        // so it fails here under its own name.
        EXPECT_EQ(frames[info.name], frameText(info.firstFrame));
        // A program the help does not name must have the window given for "the others".
        EXPECT_EQ(windows.contains(info.name) ? windows[info.name] : windows["the others"], window);
        if (info.thresholds) {
            EXPECT_EQ(thresholds.contains(info.name) ? thresholds.at(info.name) : "", thresholdsText(*info.thresholds));
            EXPECT_EQ(sweepWindow, window) << "surface_sweep's programs share one window";
        } else {
            // A program without thresholds must be absent from the list of values and also named
            // among those the option is not for, so leaving it out of both fails.
            EXPECT_FALSE(thresholds.contains(info.name));
            EXPECT_NE(std::find(noCascade.begin(), noCascade.end(), info.name), noCascade.end())
                << "not among the programs --thresholds is not for";
        }
    }
}

}  // namespace
