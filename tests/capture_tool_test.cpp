// surface_capture run as a user runs it: bad use, help, pictures, CSV and sequences, where
// --out leads, the outputs of one run, progress on a terminal, and the same files on any
// number of threads.
#include "capture_support.h"
#include "directory_state.h"

namespace {

// Each name with its kind (link, device, FIFO, file), links not followed.
std::map<std::string, fs::file_type> entriesIn(const fs::path& directory) {
    // An ordered map keyed by name, so that snapshots taken before and after a run compare equal
    // with one EXPECT_EQ, whatever order the directory is read in.
    std::map<std::string, fs::file_type> entries;
    // Only the directory itself is read: a change inside a subdirectory does not show here, and
    // tests that need that depth use treeOf. Because the kind is part of the value, a link or
    // device replaced by a regular file of the same name makes two snapshots differ.
    for (const auto& entry : fs::directory_iterator(directory))
        entries[entry.path().filename().string()] = entry.symlink_status().type();
    return entries;
}

// Builds the refusal of an --out whose % does not form one valid number. The name is quoted as
// typed, with nothing escaped, so it suits printable names. The tool's name before it and the
// newline after it are added by the test that compares the message.
std::string patternMessage(const std::string& out) {
    return "--out '" + out +
           "' is neither a file name without % nor a sequence with exactly one %d, %0Nd, %f or %0Nf (N from 1 to 10) in "
           "its file "
           "name";
}

// Each row is one command line, its exit status and its message without the leading
// "surface_capture: " and the final newline. Status 2 is for a line that is wrong in itself;
// status 1 is for a well-formed line whose output cannot be written, such as --out missing/x.png.
// The order of checks is pinned too: {"--thread", "4"} has no program either, yet the unknown
// option is what gets reported.
TEST(CommandLineTool, BadUseIsOneLineAndAnExitStatusAndNoFile) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{}, 2, "PROGRAM is required"},
        // An unknown option is what went wrong first, whatever else is missing.
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--thread", "4"}, 2, "unknown option '--thread'; did you mean '--threads'?"},
        {{"surface_grid", "--thread", "4"}, 2, "unknown option '--thread'; did you mean '--threads'?"},
        {{"surface_grid", "--comprae"}, 2, "unknown option '--comprae'; did you mean '--compare'?"},
        {{"surface_grid", "--errormap", "e.png"}, 2, "unknown option '--errormap'; did you mean '--error-map'?"},
        {{"surface_paint"}, 2,
         "unknown program 'surface_paint'; the programs are surface_brute, surface_grid, surface_grid_mt and "
         "surface_grid_gray"},
        {{"surface_grid", "--fast"}, 2, "unknown option '--fast'"},
        {{"surface_grid", "-f"}, 2, "unknown option '-f'"},
        {{"surface_grid", "surface_brute"}, 2, "unexpected argument 'surface_brute'"},
        {{"surface_grid", "--frame"}, 2, "--frame needs a value"},
        {{"surface_grid", "--frames", "--brute"}, 2, "--frames needs a value, not the option '--brute'"},
        {{"surface_grid", "--out"}, 2, "--out needs a value"},
        {{"surface_grid", "--out="}, 2, "--out needs a value"},
        {{"surface_grid", "--out", ""}, 2, "--out wants a file name"},
        {{"surface_grid", "--brute=yes"}, 2, "--brute takes no value"},
        {{"surface_grid", "--scalar=1"}, 2, "--scalar takes no value"},
        {{"surface_grid", "--frame", "12x"}, 2, "--frame of surface_grid wants a whole number in decimal digits, as 700, not '12x'"},
        {{"surface_grid_mt", "--frame", "nan"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not 'nan'"},
        {{"surface_grid_mt", "--frame", "0x2a0"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not '0x2a0'"},
        {{"surface_grid", "--frame", ""}, 2, "--frame of surface_grid wants a whole number in decimal digits, as 700, not ''"},
        {{"surface_grid", "--frame", "600.5"}, 2,
         "--frame of surface_grid wants a whole number in decimal digits, as 700, not '600.5'"},
        {{"surface_grid", "--frame", "1e3"}, 2,
         "--frame of surface_grid wants a whole number in decimal digits, as 700, not '1e3'"},
        {{"surface_brute", "--frame", "+5"}, 2,
         "--frame of surface_brute wants a whole number in decimal digits, as 100, not '+5'"},
        // A program whose frames are times takes what from_chars takes: no space, '+' or
        // hexadecimal before the number, nothing that reads as infinite or as zero; a
        // subnormal number is a number.
        {{"surface_grid_mt", "--frame", " 700"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not ' 700'"},
        {{"surface_grid_mt", "--frame", "+700"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not '+700'"},
        {{"surface_grid_mt", "--frame=-0x1p3"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not '-0x1p3'"},
        {{"surface_grid_mt", "--frame", "1e400"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not '1e400'"},
        {{"surface_grid_mt", "--frame", "1e-400"}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not '1e-400'"},
        {{"surface_grid_mt", "--frame", "1e-310"}, 2,
         "surface_grid_mt's first frame is 668; --frame 1e-310 comes before it"},
        {{"surface_grid_mt", "--frame", "700 "}, 2,
         "--frame of surface_grid_mt wants a decimal number, as 768, 768.5 or 1e3, not '700 '"},
        // A replay of 2^53 frames would outlast the machine.
        {{"surface_grid_gray", "--frame", "9007199254740992"}, 2,
         "--frame 9007199254740992 of surface_grid_gray replays 9007199254740992 frames first, more than the 1000000 "
         "(some minutes) a run replays unless given --allow-long-replay"},
        {{"surface_grid_gray", "--frame", "1000001", "--compare"}, 2,
         "--frame 1000001 of surface_grid_gray replays 1000001 frames first, more than the 1000000 (some minutes) a "
         "run replays unless given --allow-long-replay"},
        {{"surface_grid_gray", "--allow-long-replay=1"}, 2, "--allow-long-replay takes no value"},
        {{"surface_brute", "--frame", "-3"}, 2, "--frame must not be negative, got -3"},
        {{"surface_grid_mt", "--frame=-0.5"}, 2, "--frame must not be negative, got -0.5"},
        {{"surface_grid", "--frame", "10"}, 2, "surface_grid's first frame is 600; --frame 10 comes before it"},
        {{"surface_grid_mt", "--frame", "667.5"}, 2,
         "surface_grid_mt's first frame is 668; --frame 667.5 comes before it"},
        {{"surface_grid", "--frames", "0"}, 2, "--frames wants a whole number from 1 to 2147483647, not '0'"},
        {{"surface_grid", "--frames", "-2"}, 2, "--frames wants a whole number from 1 to 2147483647, not '-2'"},
        {{"surface_grid", "--frames", "1.5"}, 2, "--frames wants a whole number from 1 to 2147483647, not '1.5'"},
        {{"surface_grid", "--frames", "4294967297"}, 2,
         "--frames wants a whole number from 1 to 2147483647, not '4294967297'"},
        {{"surface_grid", "--out", "out.jpg"}, 2, "--out writes PNG files only, and 'out.jpg' ends in .jpg"},
        {{"surface_grid", "--out", "a.png.Gif"}, 2, "--out writes PNG files only, and 'a.png.Gif' ends in .Gif"},
        {{"surface_brute", "--frame", "9007199254740992", "--frames", "2"}, 2,
         "--frame 9007199254740992 with --frames 2 goes past frame 9007199254740992"},
        {{"surface_grid", "--frame", "9007199254740993"}, 2,
         "--frame 9007199254740993 with --frames 1 goes past frame 9007199254740992"},
        {{"surface_grid_mt", "--frame", "9007199254740991.5", "--frames", "2"}, 2,
         "--frame 9007199254740991.5 with --frames 2 goes past frame 9007199254740992"},
        {{"surface_grid", "--threads", "0"}, 2, "--threads wants a whole number from 1 to 256, not '0'"},
        {{"surface_grid", "--threads", "x"}, 2, "--threads wants a whole number from 1 to 256, not 'x'"},
        {{"surface_grid", "--threads", "257"}, 2, "--threads wants a whole number from 1 to 256, not '257'"},
        {{"surface_grid", "--threads", "+4"}, 2, "--threads wants a whole number from 1 to 256, not '+4'"},
        {{"surface_grid", "--threads"}, 2, "--threads needs a value"},
        {{"surface_grid", "--threads", "--brute"}, 2, "--threads needs a value, not the option '--brute'"},
        {{"surface_grid", "--size", "7x5"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '7x5'"},
        {{"surface_brute", "--size", "100000x100000"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '100000x100000'"},
        {{"surface_grid_mt", "--size=8192x8192"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '8192x8192'"},
        {{"surface_grid_gray", "--size", "1920*1080"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '1920*1080'"},
        {{"surface_grid", "--size"}, 2, "--size needs a value"},
        {{"surface_brute", "--out", "missing/x.png"}, 1, "cannot write 'missing/x.png': No such file or directory"},
        {{"surface_brute", "--out", "."}, 1, "cannot write '.': Is a directory"},
        // Measuring the cascade.
        {{"surface_grid", "--thresholds", "25,65"}, 2, thresholdsMessage("25,65")},
        {{"surface_grid", "--thresholds=25,65,120,4"}, 2, thresholdsMessage("25,65,120,4")},
        {{"surface_grid_mt", "--thresholds", "25,-2,90"}, 2, thresholdsMessage("25,-2,90")},
        {{"surface_grid_gray", "--thresholds", "30,60,256"}, 2, thresholdsMessage("30,60,256")},
        {{"surface_grid", "--thresholds", "a,b,c"}, 2, thresholdsMessage("a,b,c")},
        {{"surface_grid", "--thresholds", "1,,3"}, 2, thresholdsMessage("1,,3")},
        {{"surface_grid", "--thresholds", "2.5,3,4"}, 2, thresholdsMessage("2.5,3,4")},
        {{"surface_grid", "--thresholds", " 1,2,3"}, 2, thresholdsMessage(" 1,2,3")},
        {{"surface_grid", "--thresholds"}, 2, "--thresholds needs a value"},
        {{"surface_brute", "--thresholds", "1,2,3"}, 2,
         "--thresholds sets a grid program's cascade, and surface_brute has none"},
        {{"surface_grid", "--brute", "--thresholds", "1,2,3"}, 2,
         "--thresholds sets the cascade, which --brute replaces by brute force"},
        {{"surface_brute", "--compare"}, 2,
         "--compare measures a grid program's cascade against brute force, and surface_brute has none"},
        {{"surface_grid_gray", "--compare", "--brute"}, 2,
         "--compare measures the cascade against brute force, which --brute renders instead"},
        {{"surface_grid", "--compare=1"}, 2, "--compare takes no value"},
        {{"surface_grid", "--error-map", "e.png"}, 2, "--error-map shows the error --compare measures; add --compare"},
        {{"surface_grid", "--compare", "--error-map-kind", "ssim"}, 2,
         "--error-map-kind chooses what --error-map shows; add --error-map"},
        {{"surface_grid", "--compare", "--error-map", "e.png", "--error-map-kind", "mae"}, 2,
         "--error-map-kind wants shade or ssim, not 'mae'"},
        {{"surface_grid", "--compare", "--error-map", "e.png", "--error-map-kind"}, 2, "--error-map-kind needs a value"},
        {{"surface_grid", "--compare", "--error-map"}, 2, "--error-map needs a value"},
        {{"surface_grid", "--compare", "--error-map", ""}, 2, "--error-map wants a file name"},
        {{"surface_grid", "--compare", "--error-map", "e.tiff"}, 2,
         "--error-map writes PNG files only, and 'e.tiff' ends in .tiff"},
        {{"surface_grid", "--compare", "--error-map", "./surface_grid.png"}, 2,
         "--error-map and --out both name 'surface_grid.png'"},
        {{"surface_grid", "--csv", ""}, 2, "--csv wants a file name"},
        {{"surface_grid", "--csv", "--frames", "3"}, 2, "--csv needs a value, not the option '--frames'"},
        {{"surface_grid", "--out", "a.png", "--csv", "a.png"}, 2, "--csv and --out both name 'a.png'"},
        {{"surface_grid_mt", "--compare", "--error-map", "e.png", "--csv", "e.png"}, 2,
         "--csv and --error-map both name 'e.png'"},
        {{"surface_grid", "--out", "f_%d_%d.png"}, 2, patternMessage("f_%d_%d.png")},
        {{"surface_grid", "--out", "f_%5d.png"}, 2, patternMessage("f_%5d.png")},
        {{"surface_grid", "--out", "f_%s.png"}, 2, patternMessage("f_%s.png")},
        {{"surface_grid", "--out", "f_%.png"}, 2, patternMessage("f_%.png")},
        {{"surface_grid", "--out", "f_100%"}, 2, patternMessage("f_100%")},
        {{"surface_grid", "--out", "f_%%d.png"}, 2, patternMessage("f_%%d.png")},
        {{"surface_grid", "--out", "f_%011d.png"}, 2, patternMessage("f_%011d.png")},
        {{"surface_grid", "--out", "f_%00d.png"}, 2, patternMessage("f_%00d.png")},
        {{"surface_grid", "--out", "f_%0d.png"}, 2, patternMessage("f_%0d.png")},
        {{"surface_grid", "--out", "%d/f.png", "--frames", "2"}, 2, patternMessage("%d/f.png")},
        {{"surface_grid", "--out", "f_%04d.jpg"}, 2, "--out writes PNG files only, and 'f_%04d.jpg' ends in .jpg"},
        {{"surface_grid", "--out", "missing/f_%04d.png", "--frames", "2"}, 1,
         "cannot write 'missing/f_0000.png': No such file or directory"},
        {{"surface_grid", "--compare", "--error-map", "missing/e.png"}, 1,
         "cannot write 'missing/e.png': No such file or directory"},
        {{"surface_grid", "--csv", "missing/r.csv"}, 1, "cannot write 'missing/r.csv': No such file or directory"},
        {{"surface_grid", "--csv", "."}, 1, "cannot write '.': Is a directory"},
    };
    for (const auto& c : cases) {
        std::string text;
        // The arguments joined by spaces name the failing row in the test's output; they are not
        // quoted, so an empty argument shows as two spaces together.
        for (const std::string& argument : c.arguments) text += argument + " ";
        SCOPED_TRACE(text);
        // A new directory for each row, so that a file left by one command line can neither hide
        // nor cause a failure in the next.
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments);
        EXPECT_EQ(run.status, c.status);
        // The whole of standard error is compared, not searched, so a second line, a usage text or
        // a warning beside the message fails the row.
        EXPECT_EQ(run.err, "surface_capture: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(scratch.work())) << "no file, partial or whole";
    }
}

// The option comes after a valid program name, a line that would otherwise render a picture; the
// empty directory shows that --help and --version stop the run before that. The expected texts
// come from usageText and versionText, so rewording them needs no change here.
TEST(CommandLineTool, HelpAndVersionPrintTheirTextAndNothingElse) {
    const struct {
        const char* argument;
        std::string text;
    } cases[] = {{"--help", usageText()}, {"--version", versionText("surface_capture")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, {"surface_grid", c.argument});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.text);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::is_empty(scratch.work()));
    }
}

// Runs the tool, renders the same frames in the test's own process with renderCapture, and
// compares the two pixel by pixel. The arguments and options of a row must therefore say the same
// thing: "--frames 2" without --frame on surface_brute is frame 0, 2 frames, and the two flags
// that follow are brute force and the overlay.
TEST(CommandLineTool, WritesTheCapturedPictureAndOneLine) {
    const struct {
        std::vector<std::string> arguments;
        CaptureOptions options;
        const char* file;
    } cases[] = {
        {{"surface_brute", "--frames", "2"}, options(Program::brute, 0, 2, false, false), "surface_brute.png"},
        {{"surface_grid", "--frame", "601", "--overlay", "--out", "pic.png"}, options(Program::grid, 601, 1, false, true),
         "pic.png"},
        {{"surface_grid_gray", "--frame=2", "--brute"}, options(Program::gridGray, 2, 1, true, false),
         "surface_grid_gray.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // The exact set of names, so nothing else may be left beside the picture. Rows without
        // --out also pin the default name, the program's name with .png.
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{c.file});

        Capture expected;
        ASSERT_TRUE(renderCapture(c.options, expected));
        // The options of the table carry no file name, but the summary ends with one, so a copy is
        // given the name the tool is expected to use before captureSummary is asked for its text.
        CaptureOptions named = c.options;
        named.out = c.file;
        // Everything but the time, which differs from run to run.
        const std::string summary = captureSummary(named, expected);
        // The time follows the last ", " of the line, and adding 2 keeps that separator inside the
        // compared part. This holds while the file names in the table contain no ", " of their
        // own, which would move the cut past the time.
        const std::size_t timeAt = summary.rfind(", ") + 2;
        // One cut position, taken from the expected line, serves both texts: if the counts in the
        // tool's line had another length, the two prefixes would differ and the check would fail,
        // as it should.
        EXPECT_EQ(run.out.substr(0, timeAt), summary.substr(0, timeAt));
        EXPECT_TRUE(endsWithTimeAndTarget(run.out, c.file)) << run.out;

        DecodedPng png;
        ASSERT_TRUE(decodePng(scratch.work() / c.file, png));
        EXPECT_EQ(static_cast<int>(png.header.width), expected.width);
        EXPECT_EQ(static_cast<int>(png.header.height), expected.height);
        // This must stop the test on a mismatch, because the loop below reads png.rgb up to index
        // 3 * i + 2 for the last expected pixel.
        ASSERT_EQ(png.rgb.size(), expected.pixels.size() * 3);
        // Differences are counted and checked once after the loop, so a wrong picture gives one
        // failure with a number rather than one failure for each pixel.
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
            // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x102030
            // must appear in the PNG as the bytes 0x10, 0x20, 0x30. The shift binds tighter than
            // &, so p >> 16 & 0xFF is (p >> 16) & 0xFF, and whatever the top byte holds is
            // ignored.
            const std::uint32_t p = expected.pixels[i];
            if (png.rgb[3 * i] != (p >> 16 & 0xFF) || png.rgb[3 * i + 1] != (p >> 8 & 0xFF) ||
                png.rgb[3 * i + 2] != (p & 0xFF))
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// A long run of each tool on each program, and what its summary starts with. How long it
// lasts here matters not: it is paused past the quiet second once among its frames. The
// replaying program replays frames before the one asked for; the others render frames in
// turn. On one thread by the scalar marches, so that it is among its frames long enough
// to be paused, on any machine.
struct LongRun {
    // Path of the tool to start, capture or sweep; typedLine shows its file name only.
    const char* binary;
    std::vector<std::string> arguments;
    long long frames;     // what its progress counts, replayed and brute-force ones too
    std::string summary;  // what its standard output starts with
};

// Builds the runs from programCatalogue, so a program added there is covered without a change
// here: one capture for each program, and a sweep as well for each one that has thresholds.
std::vector<LongRun> longRuns() {
    std::vector<LongRun> runs;
    for (const ProgramInfo& info : programCatalogue()) {
        const std::string name = info.name;
        const auto first = static_cast<long long>(info.firstFrame);
        if (info.replaysFromFirst) {
            // The frame asked for lies 40 after the first, so 40 frames are replayed and one more
            // is rendered. With a first frame of 0 this is --frame 40, progress counts frame -
            // first + 1 = 41 frames, and the summary speaks of replaying 0 to 39.
            const long long frame = first + 40;
            runs.push_back({SURFACE_CAPTURE_BINARY,
                            {name, "--scalar", "--frame", std::to_string(frame), "--threads", "1", "--out", "long.png"},
                            frame - first + 1,
                            name + ": 1 frame (" + std::to_string(frame) + ", after replaying " + std::to_string(first) +
                                " to " + std::to_string(frame - 1) + ")"});
        } else {
            // Without a replay the progress counts just the frames asked for: 40 of them, and from
            // a first frame of 600 the summary names 600 to 639.
            runs.push_back({SURFACE_CAPTURE_BINARY,
                            {name, "--scalar", "--frames", "40", "--threads", "1", "--out", "long.png"},
                            40,
                            name + ": 40 frames (" + std::to_string(first) + " to " + std::to_string(first + 39) + ")"});
        }
        // A program without thresholds has no cascade to sweep, so its capture run is all it adds.
        if (!info.thresholds) continue;
        // Brute force's frames once, then each of the two settings' own (after its replay).
        const std::vector<std::string> settings = {"--thresholds", "30,60,90", "60,120,180", "--threads", "1",
                                                   "--scalar"};
        // The frame count and the summary are left open here and filled in by the two branches
        // below, since both depend on whether the program replays.
        LongRun sweep{SURFACE_SWEEP_BINARY, {name}, 0, ""};
        if (info.replaysFromFirst) {
            // One frame for each setting, 20 after the first. Brute force renders that frame once,
            // while each of the two settings goes through the replay and the frame itself, 21
            // frames, so the total is 1 + 2 * 21 = 43.
            const long long frame = first + 20;
            sweep.arguments.insert(sweep.arguments.end(), {"--frame", std::to_string(frame), "--frames", "1"});
            sweep.frames = 1 + 2 * (frame - first + 1);
            sweep.summary = name + ", 1 frame (" + std::to_string(frame) + ") per setting";
        } else {
            // Brute force renders the 15 frames once and each of the two settings renders them
            // again: 15 + 2 * 15 = 45. The factor 2 here and in the branch above is the number of
            // triples after --thresholds, so adding a triple means changing both.
            sweep.arguments.insert(sweep.arguments.end(), {"--frames", "15"});
            sweep.frames = 15 + 2 * 15;
            sweep.summary = name + ", 15 frames (" + std::to_string(first) + " to " + std::to_string(first + 14) +
                            ") per setting";
        }
        // The two threshold triples follow one --thresholds and are ended by the next option, so
        // the list is appended as a block and in this order.
        sweep.arguments.insert(sweep.arguments.end(), settings.begin(), settings.end());
        runs.push_back(sweep);
    }
    return runs;
}

// The command line as a trace would show it, with the tool's bare name in front, so that a failure
// in either tool can be told from its twin and be typed again by hand.
std::string typedLine(const LongRun& run) {
    std::string text = fs::path(run.binary).filename().string();
    for (const std::string& argument : run.arguments) text += " " + argument;
    return text;
}

// Standard error comes back as the raw characters the terminal was sent. They are cut at the
// carriage returns into the successive states of one line, and the last state has to blank out the
// one before it.
TEST(Tools, ALongRunShowsProgressOnATerminalAndClearsIt) {
    for (const LongRun& long_run : longRuns()) {
        SCOPED_TRACE(typedLine(long_run));
        const ScratchDirectory scratch;
        const ToolRun run = runToolWatched(scratch, long_run.arguments, Watched::onATerminal, true, long_run.binary);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(long_run.summary)) << run.out;
        // Fatal on failure, because the cutting below starts at index 1, just after this first
        // return.
        ASSERT_TRUE(run.err.starts_with("\r")) << run.err;
        EXPECT_EQ(run.err.find('\n'), std::string::npos) << "rewritten in place, never scrolled";
        EXPECT_TRUE(run.err.ends_with("\r")) << "cleared at the end";
        // "\rLINE\rLINE...\r" then the blanked line and a return to its start.
        std::vector<std::string> lines;
        // Each piece between two returns is one state of the line: "\rA\rB\r \r" gives "A", "B"
        // and " ". Nothing is added for the text after the last return, which the check above has
        // shown to be empty.
        for (std::size_t at = 1, next; (next = run.err.find('\r', at)) != std::string::npos; at = next + 1)
            lines.push_back(run.err.substr(at, next - at));
        // At least one progress line and the blanked one; with fewer, the calls to back() after
        // the pop_back would read from an empty vector.
        ASSERT_GE(lines.size(), 2u) << run.err;
        const std::string blank = lines.back();
        lines.pop_back();
        // A progress line may carry trailing spaces that cover a longer line before it. They are
        // trimmed, so that only the visible text decides how much has to be blanked.
        const std::string last = lines.back().substr(0, lines.back().find_last_not_of(' ') + 1);
        // Exactly as many spaces as the last visible text has characters: fewer would leave a tail
        // of it on the screen.
        EXPECT_EQ(blank, std::string(last.size(), ' '));
        for (const std::string& line : lines) {
            // The total must be the one computed in longRuns, so a progress display that left out
            // the replayed frames or those of brute force would fail here even though it looks
            // plausible.
            EXPECT_NE(line.find("% of " + std::to_string(long_run.frames) + " frames, about "), std::string::npos)
                << line;
            EXPECT_NE(line.find(" left"), std::string::npos) << line;
        }
    }
}

// The same runs, started the same way but for Watched::no, so that the silence on standard error
// comes from there being no terminal and not from a run too short to have anything to show.
TEST(Tools, ALongRunShowsNoProgressWhereNoOneWatches) {
    for (const LongRun& long_run : longRuns()) {
        SCOPED_TRACE(typedLine(long_run));
        const ScratchDirectory scratch;
        const ToolRun run = runToolWatched(scratch, long_run.arguments, Watched::no, true, long_run.binary);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(run.out.starts_with(long_run.summary)) << run.out;
    }
}

// The picture the tool writes in every run below.
const std::vector<std::string> brutePicture = {"surface_brute", "--frame", "4"};

// Appends --out and its value as two separate arguments to a copy of the shared command line.
// isThePicture renders the frame that brutePicture asks for, so the two have to be changed
// together.
std::vector<std::string> writingTo(const std::string& out) {
    std::vector<std::string> arguments = brutePicture;
    arguments.insert(arguments.end(), {"--out", out});
    return arguments;
}

// True when bytes are a PNG of surface_brute's frame 4.
bool isThePicture(const std::string& bytes) {
    // Renders the reference anew on each call. A failed render, bytes that do not decode, a wrong
    // size and a wrong pixel all give false, so the caller's EXPECT_TRUE tells that the file is
    // not the picture but not in which way.
    Capture expected;
    DecodedPng png;
    if (!renderCapture(options(Program::brute, 4, 1, false, false), expected) || !decodePng(bytes, png)) return false;
    // Checked before the loop, which indexes png.rgb by the number of expected pixels.
    if (png.rgb.size() != expected.pixels.size() * 3) return false;
    for (std::size_t i = 0; i < expected.pixels.size(); ++i) {
        const std::uint32_t p = expected.pixels[i];
        if (png.rgb[3 * i] != (p >> 16 & 0xFF) || png.rgb[3 * i + 1] != (p >> 8 & 0xFF) || png.rgb[3 * i + 2] != (p & 0xFF))
            return false;
    }
    return true;
}

// lstat reads the entry itself, so a symbolic link gives its own bits and not those of its target.
// The mask 07777 keeps setuid, setgid and sticky beside the nine permission bits. On failure the
// result has all bits set, a value no masked mode can equal, so a missing file fails the
// comparison instead of passing as mode 0.
mode_t permissionBits(const fs::path& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : ~mode_t{0};
}

// The mask can be read only by setting it, so it is set to 0 and put back at once. The mask
// belongs to the whole process: no other thread of the test should be creating files between the
// two calls.
mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The machine's /dev/full and /dev/stdout, or, when the test runs as root, the same in the
// scratch directory: a tool that wrongly replaced what it writes to must not take the
// machine's own with it.
std::string fullDevice(const ScratchDirectory& scratch) {
    // The name is handed back as the tool should be given it: relative to the working directory
    // for the device made here, absolute for the machine's own. Device 1, 7 is what Linux gives
    // /dev/full, where a write fails for lack of space. As root, call this once for a scratch
    // directory, since a second mknod of the same name fails.
    if (geteuid() != 0) return "/dev/full";
    EXPECT_EQ(mknod((scratch.work() / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    return "full";
}

// /proc/self is resolved by the process that opens the link, so the tool reaches its own standard
// output through it and not the test's. As root the link becomes an entry of the working
// directory, so a snapshot of that directory has to be taken after this call.
std::string standardOutputLink(const ScratchDirectory& scratch) {
    if (geteuid() != 0) return "/dev/stdout";
    fs::create_symlink("/proc/self/fd/1", scratch.work() / "stdout");
    return "stdout";
}

// What holds after a run that wrote to a file, FIFO or device other than standard output: status
// 0, a silent standard error, and a summary on standard output that ends with the time and the
// name given as --out.
void expectSuccess(const ToolRun& run, const std::string& out) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(endsWithTimeAndTarget(run.out, out)) << run.out;
}

// A replaced file keeps its permission bits and, run as root, its owner and group (another
// user's file stays theirs). A read-only file is replaced by root, as the shell's > would
// overwrite it; an unprivileged user's is refused (see the test after the next).
TEST(CommandLineTool, ReplacesARegularFileKeepingItsPermissionBitsAndOwner) {
    // Root can give the old file to another owner and can replace a read-only one, so the run as
    // root checks more than the run as an ordinary user.
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        bool exists;
        mode_t mode;  // of the file there before
    } cases[] = {{"private.png", true, 0600}, {"group.png", true, 0640}, {"read-only.png", true, 0444},
                 {"new.png", false, 0}};
    for (const auto& c : cases) {
        if (!root && c.mode == 0444) continue;
        SCOPED_TRACE(c.name);
        const ScratchDirectory scratch;
        const fs::path file = scratch.work() / c.name;
        // Filled only when there is an old file; the checks on owner and group below turn to the
        // user's own ids otherwise.
        struct stat before {};
        if (c.exists) {
            // The temporary stream is closed at the end of this statement, so the content is on
            // file before the mode is narrowed. The mode is then set by chmod, which the umask
            // does not touch.
            std::ofstream(file) << "old";
            ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
            if (root) {
                // Ids that are not root's own: a replacement that kept the bits but left the new
                // file to whoever ran the tool would show up as owner 0.
                ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0) << std::strerror(errno);
            }
            ASSERT_EQ(stat(file.c_str(), &before), 0);
        }
        const ToolRun run = runTool(scratch, writingTo(c.name));
        expectSuccess(run, c.name);
        EXPECT_TRUE(isThePicture(readFile(file)));
        // A file that was there keeps its mode, such as 0600; a new one gets what the shell would
        // give it, 0666 less the umask, so 0644 under a umask of 022. The conditional takes the
        // whole masked expression as its last operand.
        EXPECT_EQ(permissionBits(file), c.exists ? c.mode : 0666 & ~currentUmask());
        struct stat after {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, c.exists ? before.st_uid : geteuid());
        EXPECT_EQ(after.st_gid, c.exists ? before.st_gid : getegid());
        // The exact set of names shows that the file used for the replacement was renamed or
        // removed.
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{c.name}) << "no temporary left";
    }
}

// 255 bytes is the longest name common Linux file systems take. A name of 245 fits by itself, but
// with the 17 characters of ".surface_capture." added it would come to 262, so a temporary cannot
// simply be the full name with that marker attached. Both a new file and a replacement are tried.
TEST(CommandLineTool, NamesOfEveryValidLengthWork) {
    for (const std::size_t length : {245u, 255u}) {
        for (const bool exists : {false, true}) {
            // The four characters of ".png" are part of the length: 241 times n and the ending
            // make 245.
            const std::string name = std::string(length - 4, 'n') + ".png";
            SCOPED_TRACE(std::to_string(length) + (exists ? " characters, replacing" : " characters, new"));
            const ScratchDirectory scratch;
            if (exists) std::ofstream(scratch.work() / name) << "old";
            const ToolRun run = runTool(scratch, writingTo(name));
            expectSuccess(run, name);
            EXPECT_TRUE(isThePicture(readFile(scratch.work() / name)));
            EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{name});
        }
    }
}

// Where --out is a symbolic link, the file at the end of the links has to change while every link
// on the way remains a link with the same target text. Writing over the link itself would give a
// valid picture under the right name, so the links are checked one by one.
TEST(CommandLineTool, ASymbolicLinkStaysAndWhatItNamesIsReplaced) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // name, target; the first is --out
        const char* end;     // the file the links lead to, from the working directory
        bool endExists;      // with mode 0640 before the run
    } cases[] = {
        {"a link into a subdirectory", {{"link.png", "pictures/end.png"}}, "pictures/end.png", true},
        {"a chain of links, the second relative to its own directory",
         {{"first.png", "pictures/second.png"}, {"pictures/second.png", "end.png"}}, "pictures/end.png", true},
        {"a link to a file not yet made", {{"link.png", "pictures/end.png"}}, "pictures/end.png", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        const fs::path work = scratch.work();
        fs::create_directory(work / "pictures");
        // A link can be made before its target exists, which the third row needs. In the chain,
        // pictures/second.png holds just "end.png", which counts from pictures and not from the
        // working directory; a tool that resolved it from the latter would write end.png in the
        // wrong place.
        for (const auto& [name, target] : c.links) fs::create_symlink(target, work / name);
        if (c.endExists) {
            std::ofstream(work / c.end) << "old";
            ASSERT_EQ(chmod((work / c.end).c_str(), 0640), 0);
        }
        // Names only, taken of both directories after the setup, so a temporary or a picture that
        // lands beside a link rather than beside its target is seen in either place.
        const std::set<std::string> before = filesIn(work), beforeInside = filesIn(work / "pictures");
        const ToolRun run = runTool(scratch, writingTo(c.links.front().first));
        expectSuccess(run, c.links.front().first);
        for (const auto& [name, target] : c.links) {
            EXPECT_TRUE(fs::is_symlink(work / name)) << name;
            // The target is compared as stored text, so a link rewritten to an equivalent absolute
            // path fails too.
            EXPECT_EQ(fs::read_symlink(work / name), target) << name;
        }
        EXPECT_TRUE(isThePicture(readFile(work / c.end)));
        // The bits are those of the file at the end of the links: the 0640 set above where it was
        // there before, else the default less the umask.
        EXPECT_EQ(permissionBits(work / c.end), c.endExists ? 0640 : 0666 & ~currentUmask());
        EXPECT_EQ(filesIn(work), before);
        // The one name that may be new is end.png. Where it was there already, the insert changes
        // nothing and the set has to stay as it was.
        std::set<std::string> inside = beforeInside;
        inside.insert("end.png");
        EXPECT_EQ(filesIn(work / "pictures"), inside);
    }
}

TEST(CommandLineTool, ACharacterDeviceIsWrittenAndStaysADevice) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const ScratchDirectory scratch;
    const fs::path device = scratch.work() / "null";
    // The device /dev/null is, under a name of the test's own.
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    const ToolRun run = runTool(scratch, writingTo("null"));
    expectSuccess(run, "null");
    struct stat status {};
    // lstat and not stat, so that a link put in the device's place would be seen as a link. The
    // device number is compared as well, since another character device under the same name would
    // pass the check of the kind.
    ASSERT_EQ(lstat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(status.st_rdev, makedev(1, 3));
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"null"}) << "nothing made beside the device";
}

TEST(CommandLineTool, AFifosReaderGetsThePicture) {
    const ScratchDirectory scratch;
    // Opening a FIFO for reading waits for a writer, so the reader needs a thread of its own while
    // the tool runs. The picture counts as delivered when the reader has seen the end of input and
    // the bytes it gathered decode to the right pixels.
    const fs::path fifo = scratch.work() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Reading from before the tool starts: a check that opened the FIFO would end this
    // reader's input early, and the picture would then wait for a reader that never comes.
    auto reader = std::async(std::launch::async, [&] { return readFile(fifo); });
    const ToolRun run = runTool(scratch, writingTo("pipe"));
    // The tool has ended: a reader still waiting is waiting for a writer that never came.
    if (reader.wait_for(std::chrono::duration<double>(10 * deadlineScale)) != std::future_status::ready) {
        // The failure is recorded but the test goes on, because the reader has to be released
        // first: the future of std::async waits for its thread when destroyed, so returning here
        // with the reader still blocked in open would hang the test program.
        ADD_FAILURE() << "the FIFO's reader had no writer within " << 10 * deadlineScale << " s of the tool's end";
        // A writer of the test's own lets the reader go, so that the test can end.
        while (reader.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            if (const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) close(writer);
    }
    // By now the reader has finished, by the tool's writing or by the test's own writer; in the
    // second case the bytes are empty and the check of the picture fails as well.
    const std::string received = reader.get();
    expectSuccess(run, "pipe");
    EXPECT_TRUE(isThePicture(received));
    // The name must still be a FIFO: a tool that replaced it as it does a regular file would leave
    // a picture there that the reader never got.
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"pipe"});
}

// With the picture on standard output the usual summary line has to move, or it would end up
// inside the PNG stream. The target is given by a path, /dev/stdout or a link to it, which the
// tool must recognise as its own standard output.
TEST(CommandLineTool, APictureOnStandardOutputSendsTheSummaryToStandardError) {
    const ScratchDirectory scratch;
    const std::string out = standardOutputLink(scratch);
    // Taken after standardOutputLink, which as root adds the link to this directory; the kinds are
    // compared, so a link replaced by a regular file would fail.
    const auto before = entriesIn(scratch.work());
    const ToolRun run = runTool(scratch, writingTo(out));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(isThePicture(run.out)) << "nothing but the picture on standard output";
    EXPECT_TRUE(run.err.starts_with("surface_brute: 1 frame (4), ")) << run.err;
    EXPECT_TRUE(endsWithTimeAndTarget(run.err, out)) << run.err;
    EXPECT_EQ(entriesIn(scratch.work()), before);
}

// "-" is standard output for each output, which then carries nothing else.
TEST(CommandLineTool, ADashWritesThatOutputToStandardOutput) {
    const struct {
        std::vector<std::string> arguments;
        std::set<std::string> files;  // written beside the run
        bool picture;                 // standard output is the picture, else the CSV
    } cases[] = {
        {{"--out", "-"}, {}, true},
        {{"--out=-", "--csv", "rows.csv"}, {"rows.csv"}, true},
        {{"--csv", "-"}, {}, false},
    };
    // Whichever output goes to standard output, the summary goes to standard error as exactly one
    // line. The CSV row also pins that asking for a CSV alone writes no picture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ScratchDirectory scratch;
        std::vector<std::string> arguments = brutePicture;
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runTool(scratch, arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(filesIn(scratch.work()), c.files);
        if (c.picture) {
            EXPECT_TRUE(isThePicture(run.out)) << "nothing but the picture on standard output";
        } else {
            EXPECT_TRUE(run.out.starts_with("frame ")) << run.out.substr(0, 80);
            // Frame 4 alone gives one row, so with the header there are two newlines; a summary
            // line mixed in would make three.
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << "the header and one row";
        }
        EXPECT_TRUE(run.err.starts_with("surface_brute: 1 frame (4), ")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    const ScratchDirectory scratch;
    // Both outputs on "-" would mix a PNG and a table in one stream, so the line is refused. The
    // message names '/dev/stdout', which shows what "-" stands for once parsed.
    const ToolRun both = runTool(scratch, {"surface_grid", "--out", "-", "--csv", "-"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err, "surface_capture: --csv and --out both name '/dev/stdout'\n");
}

// A run asked for its figures writes the picture only when --out names it.
TEST(CommandLineTool, ACsvWithoutOutWritesNoPicture) {
    // The rows cover a CSV alone, a CSV with a named picture, a CSV with a sequence, and neither
    // option. The third also shows what %f does: it puts the frame's own number in the name, so
    // frames 4 and 5 give f_4.png and f_5.png, where %d would count from 0.
    const struct {
        std::vector<std::string> arguments;
        std::set<std::string> files;
        const char* named;  // at the end of the summary
    } cases[] = {
        {{"--csv", "r.csv"}, {"r.csv"}, "r.csv"},
        {{"--csv", "r.csv", "--out", "p.png"}, {"p.png", "r.csv"}, "p.png"},
        {{"--csv", "r.csv", "--frames", "2", "--out", "f_%f.png"}, {"f_4.png", "f_5.png", "r.csv"}, "f_4.png .. f_5.png"},
        {{}, {"surface_brute.png"}, "surface_brute.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const ScratchDirectory scratch;
        std::vector<std::string> arguments = brutePicture;
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runTool(scratch, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(filesIn(scratch.work()), c.files);
        // The line ends with the picture or the range of pictures when there is one, and with the
        // CSV when that is all the run wrote.
        EXPECT_TRUE(endsWithTimeAndTarget(run.out, c.named)) << run.out;
    }
}

// Every tool and program shares the line's parser, and so its hint.
TEST(CommandLineTool, EveryToolNamesTheOptionATypoIsCloseTo) {
    // Besides the option, each message starts with the name of the tool that was run, so the
    // shared parser has to be told which one it serves. "--bogus" is close to no option and gets
    // no suggestion.
    const struct {
        const char* binary;
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {SURFACE_CAPTURE_BINARY, {"surface_grid", "--thread", "4"},
         "surface_capture: unknown option '--thread'; did you mean '--threads'?\n"},
        {SURFACE_SWEEP_BINARY, {"surface_grid", "--fraems", "4"},
         "surface_sweep: unknown option '--fraems'; did you mean '--frames'?\n"},
        {SURFACE_SWEEP_BINARY, {"--bogus"}, "surface_sweep: unknown option '--bogus'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments, "", c.binary);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
}

// Each row makes the write fail for another reason, and the text after the name is the system's
// own wording of that error. The directory must afterwards hold the same names of the same kinds,
// with links still leading where they did.
TEST(CommandLineTool, AFailedWriteIsOneLineAndStatusOneAndLeavesAllAsItWas) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links;  // made first, in the working directory
        std::string out;
        // The device and the link to standard output can be named only once the scratch directory
        // exists, so these rows give a function to call then instead of a fixed name.
        std::string (*makeOut)(const ScratchDirectory&);  // instead of out, when given
        const char* stdoutRedirection;
        const char* reason;
    } cases[] = {
        {"a device that is full", {}, "", fullDevice, "", "No space left on device"},
        {"standard output, full", {}, "", standardOutputLink, ">/dev/full", "No space left on device"},
        {"a link into a missing directory", {{"link.png", "missing/end.png"}}, "link.png", nullptr, "",
         "No such file or directory"},
        {"links in a loop", {{"a.png", "b.png"}, {"b.png", "a.png"}}, "a.png", nullptr, "",
         "Too many levels of symbolic links"},
        {"a name of 256 characters", {}, std::string(252, 'n') + ".png", nullptr, "", "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        for (const auto& [name, target] : c.links) fs::create_symlink(target, scratch.work() / name);
        // The target is made before the snapshot below, so that the device or link counts among
        // the entries that have to stay.
        const std::string out = c.makeOut ? c.makeOut(scratch) : c.out;
        // A file the run has no business with: its content must be the same afterwards.
        std::ofstream(scratch.work() / "old.png") << "old";
        const auto before = entriesIn(scratch.work());
        const ToolRun run = runTool(scratch, writingTo(out), c.stdoutRedirection);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "surface_capture: cannot write '" + out + "': " + c.reason + "\n");
        // Even where standard output is the target, nothing of a picture or a summary may arrive
        // there when the write fails.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(entriesIn(scratch.work()), before) << "every name as it was, of the kind it was";
        EXPECT_EQ(readFile(scratch.work() / "old.png"), "old");
        for (const auto& [name, target] : c.links) EXPECT_EQ(fs::read_symlink(scratch.work() / name), target);
    }
}

// What the shell would not overwrite, by the user's own rights (root may overwrite a
// read-only file, as > does; an unprivileged user may not), is refused before anything is
// rendered: one line, status 1, every file as it was. So is a file that a replacement
// would part from its other hard links (both names keep the old file, still one), and a
// name in a file system of the kernel's. Each output of each tool alike.
TEST(CommandLineTool, WhatTheShellWouldNotOverwriteIsRefusedInOneLineAndLeftAsItWas) {
    if (!canBecomeUnprivileged()) GTEST_SKIP() << "a child cannot become the unprivileged user " << nobodyUser;
    const std::string readOnly = "Permission denied (the file is read-only for this user)";
    // Left open at the end: each row adds the file's name and "') to rewrite it in place", so the
    // whole message shows the command the user can type, with the name of the file concerned.
    const std::string hardLinks =
        "the file has 2 hard links, and replacing it would part them; write it to standard output and redirect "
        "that (> '";
    // The setup lists, in this order, directories, files with their content, symbolic links and
    // hard links. The rows then differ in who runs the tool, since a mode such as 0444 stops an
    // ordinary user but not root.
    const struct {
        const char* what;
        bool unprivileged;
        Made setup;
        std::vector<std::pair<std::string, mode_t>> modes;  // set after the setup
        std::vector<std::string> arguments;
        std::string message;
        // Rows that leave this out run the capture tool; the sweep's rows name their binary last.
        const char* binary = SURFACE_CAPTURE_BINARY;
    } cases[] = {
        {"a read-only picture", true, {{}, {{"protected.png", "old"}}, {}, {}}, {{"protected.png", 0444}},
         writingTo("protected.png"), "cannot write 'protected.png': " + readOnly},
        {"a new picture in a folder the user cannot write", true, {{"locked"}, {}, {}, {}}, {{"locked", 0555}},
         writingTo("locked/new.png"), "cannot write 'locked/new.png': Permission denied (its folder is read-only for "
                                      "this user)"},
        {"a read-only file late in a sequence", true,
         {{"seq"}, {{"seq/f_0.png", "old 0"}, {"seq/f_1.png", "old 1"}}, {}, {}},
         {{"seq", 0777}, {"seq/f_0.png", 0666}, {"seq/f_1.png", 0444}},
         {"surface_brute", "--frames", "2", "--out", "seq/f_%d.png"}, "cannot write 'seq/f_1.png': " + readOnly},
        {"a read-only CSV", true, {{}, {{"rows.csv", "old rows"}}, {}, {}}, {{"rows.csv", 0444}},
         {"surface_brute", "--frame", "4", "--csv", "rows.csv"}, "cannot write 'rows.csv': " + readOnly},
        {"a picture with a second hard link", false, {{}, {{"a.png", "old"}}, {}, {{"b.png", "a.png"}}}, {},
         writingTo("a.png"), "cannot write 'a.png': " + hardLinks + "a.png') to rewrite it in place"},
        {"an error map with a second hard link, unprivileged", true,
         {{}, {{"map.png", "old map"}}, {}, {{"kept.png", "map.png"}}}, {{"map.png", 0666}},
         {"surface_grid", "--compare", "--error-map", "map.png"},
         "cannot write 'map.png': " + hardLinks + "map.png') to rewrite it in place"},
        {"/proc/version", false, {}, {}, writingTo("/proc/version"),
         "cannot write '/proc/version': it is in the kernel's proc file system, which cannot hold a written file"},
        {"/proc/version, unprivileged", true, {}, {}, writingTo("/proc/version"),
         "cannot write '/proc/version': it is in the kernel's proc file system, which cannot hold a written file"},
        {"the sweep's read-only CSV", true, {{}, {{"rows.csv", "old rows"}}, {}, {}}, {{"rows.csv", 0444}},
         {"surface_grid", "--frames", "1", "--csv", "rows.csv"}, "cannot write 'rows.csv': " + readOnly,
         SURFACE_SWEEP_BINARY},
        {"the sweep's CSV with a second hard link", false, {{}, {{"rows.csv", "old rows"}}, {}, {{"copy.csv", "rows.csv"}}},
         {}, {"surface_grid", "--frames", "1", "--csv", "rows.csv"},
         "cannot write 'rows.csv': " + hardLinks + "rows.csv') to rewrite it in place", SURFACE_SWEEP_BINARY},
        {"the sweep's CSV with a control character in its name", false, {}, {},
         {"surface_grid", "--frames", "1", "--csv", "missing\x1b[31m/rows.csv"},
         "cannot write 'missing\\x1b[31m/rows.csv': No such file or directory", SURFACE_SWEEP_BINARY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        // The working directory goes to the unprivileged user, so that the directory itself does
        // not refuse the child and the file or folder prepared by the row is what does.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(scratch.work().c_str(), nobodyUser, nobodyGroup), 0) << std::strerror(errno);
        }
        make(scratch.work(), c.setup);
        // The modes come last on purpose: a folder made read-only first could not be filled by an
        // ordinary user, and chmod sets the bits exactly, where creating a file would let the
        // umask narrow them.
        for (const auto& [name, mode] : c.modes) ASSERT_EQ(chmod((scratch.work() / name).c_str(), mode), 0) << name;
        // Taken once links, contents and modes are all in place; anything the refused run touched
        // has to show against this.
        const auto before = stateOf(scratch.work());
        const ToolRun run = c.unprivileged ? runToolUnprivileged(scratch, c.arguments, c.binary)
                                           : runTool(scratch, c.arguments, "", c.binary);
        EXPECT_EQ(run.status, 1);
        // The expected prefix is the file name of the binary that was run, so one table serves
        // both tools.
        EXPECT_EQ(run.err, fs::path(c.binary).filename().string() + ": " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(stateOf(scratch.work()), before) << "every name as it was, its links and bits, nothing beside it";
    }
}

// Runs the capture tool with its standard output on a pseudo-terminal of its own, as in a
// user's console, and its standard error on a file; what reached the terminal comes back as
// out.
ToolRun runToolPrintingToTerminal(const ScratchDirectory& scratch, const std::vector<std::string>& arguments) {
    // Returned with whatever has been gathered so far: if no terminal can be made, the failure is
    // recorded and the caller gets a run without output.
    ToolRun run;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    // The terminal's other end can be opened only after grantpt and unlockpt have succeeded.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    // ptsname returns a buffer that a later call may overwrite, so the name is copied into a
    // string at once.
    const std::string terminal = ptsname(master);
    // Held open so the terminal lives until the reader has drained it.
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    // Reading happens while the tool runs: a terminal buffers only a little, and a tool that
    // printed more than that would block if nobody took it. Until the join below, run.out belongs
    // to this thread and must not be read elsewhere. The loop ends when read gives 0 or an error,
    // as it does once the last open end of the terminal is closed.
    std::thread reader([&] {
        char buffer[512];
        for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<std::size_t>(n));
    });
    const pid_t tool = startChild(SURFACE_CAPTURE_BINARY, arguments, scratch.work().string(), terminal,
                                  (scratch.path / "stderr").string());
    int status = 0;
    // The status is filled in only for a tool that started, ended in time and exited by itself;
    // after a signal or a timeout run.status stays as it was constructed.
    if (tool > 0 && awaitChild(tool, 60, "surface_capture printing to a terminal", status) && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    close(slave);  // the last writer gone, the reader sees the end
    reader.join();
    // Closed only after the join, since the reader uses this descriptor until then.
    close(master);
    run.err = readFile(scratch.path / "stderr");
    return run;
}

// A picture for standard output when that is a terminal would be noise on the screen, and
// may steer the terminal: a usage error, status 2, before anything is rendered. The CSV is
// text and goes there; piped, the picture goes as it always did (see the test of "-").
TEST(CommandLineTool, APictureForStandardOutputOnATerminalIsAUsageError) {
    // The two parts differ when the target was given as a path: "-" appears bare in the message, a
    // path in quotes. The advice at the end is the same for both and repeats the option, as in
    // "--error-map - > picture.png".
    const auto refusal = [](const std::string& option, const std::string& shown) {
        return "surface_capture: " + option + " " + shown +
               " writes the PNG to standard output, which is a terminal; redirect it to a file or a pipe (" + option +
               " - > picture.png)\n";
    };
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string err;  // empty: the summary line
    } cases[] = {
        {{"surface_brute", "--out", "-"}, 2, refusal("--out", "-")},
        {{"surface_brute", "--out=-", "--csv", "rows.csv"}, 2, refusal("--out", "-")},
        {{"surface_brute", "--out", "/dev/stdout"}, 2, refusal("--out", "'/dev/stdout'")},
        {{"surface_grid", "--out", "p.png", "--compare", "--error-map", "-"}, 2, refusal("--error-map", "-")},
        {{"surface_brute", "--csv", "-"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::string typed;
        for (const std::string& argument : c.arguments) typed += argument + " ";
        SCOPED_TRACE(typed);
        const ScratchDirectory scratch;
        const ToolRun run = runToolPrintingToTerminal(scratch, c.arguments);
        EXPECT_EQ(run.status, c.status);
        // Refused rows are compared in full and must leave neither a file nor a byte on the
        // terminal; the second row shows that a CSV asked for in the same line is not written
        // either. The CSV row is checked by its beginnings, because its figures include times.
        if (c.status == 2) {
            EXPECT_EQ(run.err, c.err);
            EXPECT_EQ(run.out, "") << "nothing reached the terminal";
            EXPECT_TRUE(fs::is_empty(scratch.work())) << "no file, partial or whole";
        } else {
            EXPECT_TRUE(run.out.starts_with("frame [frame],rays [rays]")) << run.out.substr(0, 80);
            EXPECT_TRUE(run.err.starts_with("surface_brute: 1 frame (0), ")) << run.err;
        }
    }
}

// A picture for any other terminal, named by its device or as standard error when that is
// one, is refused alike, before anything is rendered, and nothing reaches that terminal; a
// character device that is no terminal takes the picture as a file would.
TEST(CommandLineTool, APictureForAnyTerminalIsAUsageError) {
    // O_NONBLOCK matters for the check at the end of the loop: reading a terminal that nothing was
    // written to then returns -1 at once, where a blocking read would wait for ever.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) << "no pseudo-terminal";
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);  // keeps the terminal open
    ASSERT_GE(slave, 0);
    // Unlike the refusal for standard output, this one suggests no redirection but another name,
    // as the option already points at a named device.
    const auto refusal = [](const std::string& option, const std::string& name) {
        return "surface_capture: " + option + " '" + name +
               "' writes the PNG to a terminal; name a file or a pipe instead\n";
    };
    // Rows one and two name the terminal opened above. In the third the tool's own standard error
    // is the terminal, so its refusal arrives there and is read back as run.err.
    const struct {
        std::vector<std::string> arguments;
        bool stderrOnATerminal;
        std::string err;
    } cases[] = {
        {{"surface_brute", "--out", terminal}, false, refusal("--out", terminal)},
        {{"surface_grid", "--out", "p.png", "--compare", "--error-map", terminal}, false,
         refusal("--error-map", terminal)},
        {{"surface_brute", "--out", "/dev/stderr"}, true, refusal("--out", "/dev/stderr")},
    };
    for (const auto& c : cases) {
        std::string typed;
        for (const std::string& argument : c.arguments) typed += argument + " ";
        SCOPED_TRACE(typed);
        const ScratchDirectory scratch;
        ToolRun run = c.stderrOnATerminal ? runToolOnTerminal(scratch, c.arguments) : runTool(scratch, c.arguments);
        // A terminal ends its lines with a return too.
        for (std::size_t at; (at = run.err.find("\r\n")) != std::string::npos;) run.err.erase(at, 1);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(scratch.work())) << "no file, partial or whole";
        char byte = 0;
        // -1 means that there was nothing to read. A single byte of a PNG or of a message on the
        // named terminal would make this return 1.
        EXPECT_EQ(read(master, &byte, 1), -1) << "nothing reached the named terminal";
    }
    close(slave);
    close(master);
    const ScratchDirectory scratch;
    // The counterpart: /dev/null is a character device too but no terminal, so the refusal must
    // not rest on the kind of file alone.
    const ToolRun toNull = runTool(scratch, {"surface_brute", "--out", "/dev/null"});
    EXPECT_EQ(toNull.status, 0) << toNull.err;
    EXPECT_TRUE(toNull.out.starts_with("surface_brute: 1 frame (0), ")) << toNull.out;
}

// A file name in a success line is shown as the error lines show it: a control character
// escaped (\x1b), other text as it is, so that a name cannot steer the terminal; the file
// itself has the name as typed.
TEST(CommandLineTool, ANameInASuccessLineIsShownAsTheErrorsShowIt) {
    // The names hold an escape, a bell, returns and a newline, and one has an é in UTF-8, which
    // must be shown unchanged. With %d the number falls between two escapes: "\a%d\r.png" appears
    // as \x070\x0d.png, that is \x07, then 0, then \x0d.
    const struct {
        std::vector<std::string> arguments;
        std::string shown;                // the end of the line that names it, after " -> "
        std::vector<std::string> files;   // written, by their own names
    } cases[] = {
        {writingTo("\x1b[31mred.png"), "\\x1b[31mred.png\n", {"\x1b[31mred.png"}},
        {writingTo("caf\xc3\xa9.png"), "caf\xc3\xa9.png\n", {"caf\xc3\xa9.png"}},
        {{"surface_brute", "--frames", "2", "--out", "\a%d\r.png"}, "\\x070\\x0d.png .. \\x071\\x0d.png\n",
         {"\a0\r.png", "\a1\r.png"}},
        {{"surface_brute", "--csv", "rows\n.csv"}, "rows\\x0a.csv\n", {"rows\n.csv"}},
        {{"surface_grid", "--out", "p.png", "--compare", "--error-map", "\x1b]0;title\a.png"},
         "\\x1b]0;title\\x07.png\n", {"p.png", "\x1b]0;title\a.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(printableText(c.shown));
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        // The expected text ends in a newline, so the escaped name has to be the last thing on its
        // line.
        EXPECT_NE(run.out.find(" -> " + c.shown), std::string::npos) << printableText(run.out);
        // A line that printableText leaves unchanged holds nothing it would escape. The output is
        // split first, because the newlines between the lines would themselves be escaped.
        for (const std::string& line : splitLine(run.out, '\n'))
            EXPECT_EQ(printableText(line), line) << "a control character in the line";
        // On disk the names are the raw ones; an escaped name here would mean that the text for
        // display had been used to open the file.
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>(c.files.begin(), c.files.end()));
    }
}

// The picture is written first and the summary last, so these runs fail although their file is
// complete. A full device and a closed descriptor (>&-) are two ways for that last write to fail,
// and each must give its own reason and status 1.
TEST(CommandLineTool, ASummaryThatCannotBeWrittenIsAnError) {
    const struct {
        const char* stdoutRedirection;
        const char* reason;
    } cases[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stdoutRedirection);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, writingTo("picture.png"), c.stdoutRedirection);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("surface_capture: cannot write to standard output: ") + c.reason + "\n");
        EXPECT_TRUE(isThePicture(readFile(scratch.work() / "picture.png"))) << "the picture itself was written";
    }
}

// Every name under a directory with what it holds: a file's bytes, a link's target, or
// the kind of anything else, links not followed.
std::map<std::string, std::string> treeOf(const fs::path& directory) {
    std::map<std::string, std::string> tree;
    // The iterator goes into real directories but by default does not follow links to directories,
    // so a link appears once, by its target, and a loop of links does no harm.
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        // Names relative to the directory, such as seq/f_0.png, so that the scratch directory's
        // own path is not part of any key.
        const std::string name = entry.path().lexically_relative(directory).string();
        // Only regular files are opened. A FIFO or a device is recorded by its kind, since reading
        // one could block or never end, and a subdirectory gets an entry of its own, which is why
        // callers that count files skip "seq".
        const fs::file_type type = entry.symlink_status().type();
        if (type == fs::file_type::symlink)
            tree[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (type == fs::file_type::regular)
            tree[name] = "file " + readFile(entry.path());
        else
            tree[name] = "kind " + std::to_string(static_cast<int>(type));
    }
    return tree;
}

// Outputs that lead to one file, however spelt, are refused before anything is rendered;
// so are a value given twice and a value that would steer the terminal.
TEST(CommandLineTool, OutputsOfOneFileAndRepeatedOrHostileValuesAreUsageErrors) {
    const std::string here = "@";  // stands for the working directory's absolute path
    // The messages come in two forms. Where both options come down to the same text, as
    // ./seq/../seq/f_002.png does to seq/f_002.png, they "both name" it. Where the spellings
    // differ but lead to one file, by an absolute path, a link or a hard link, both spellings are
    // quoted and "name the same file".
    const struct {
        const char* what;
        Made setup;
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {"the error map by an absolute name", {}, {"surface_grid", "--out", "x.png", "--compare", "--error-map", "@/x.png"},
         "--error-map '@/x.png' and --out 'x.png' name the same file"},
        {"the CSV by an absolute name", {{}, {{"x.png", "old"}}, {}, {}},
         {"surface_grid", "--out", "x.png", "--csv", "@/x.png"}, "--csv '@/x.png' and --out 'x.png' name the same file"},
        {"the error map through a link to the picture", {{}, {{"x.png", "old"}}, {{"link.png", "x.png"}}, {}},
         {"surface_grid", "--out", "x.png", "--compare", "--error-map", "link.png"},
         "--error-map 'link.png' and --out 'x.png' name the same file"},
        {"a link to a picture not yet made", {{"pictures"}, {}, {{"link.png", "pictures/end.png"}}, {}},
         {"surface_grid", "--out", "pictures/end.png", "--compare", "--error-map", "link.png"},
         "--error-map 'link.png' and --out 'pictures/end.png' name the same file"},
        {"a hard link to the picture", {{}, {{"x.png", "old"}}, {}, {{"y.csv", "x.png"}}},
         {"surface_grid", "--out", "x.png", "--csv", "y.csv"}, "--csv 'y.csv' and --out 'x.png' name the same file"},
        {"a file of the sequence", {{"seq"}, {}, {}, {}},
         {"surface_grid", "--frames", "3", "--out", "seq/f_%03d.png", "--compare", "--error-map", "seq/f_000.png"},
         "--error-map and --out both name 'seq/f_000.png'"},
        {"a file of the sequence that is there", {{"seq"}, {{"seq/f_002.png", "old"}}, {}, {}},
         {"surface_grid", "--frames", "3", "--out", "seq/f_%03d.png", "--csv", "./seq/../seq/f_002.png"},
         "--csv and --out both name 'seq/f_002.png'"},
        {"two files of the sequence", {{"seq"}, {{"seq/f_000.png", "old"}}, {{"seq/f_001.png", "f_000.png"}}, {}},
         {"surface_grid", "--frames", "2", "--out", "seq/f_%03d.png"},
         "--out 'seq/f_001.png' and --out 'seq/f_000.png' name the same file"},
        {"standard output twice", {}, {"surface_grid", "--out", "/dev/stdout", "--csv", "/dev/fd/1"},
         "--csv '/dev/fd/1' and --out '/dev/stdout' name the same file"},
        // A value given twice is not silently the last one.
        {"--out twice", {}, {"surface_grid", "--out", "a.png", "--out", "b.png"},
         "--out is given 2 times; it takes one value"},
        {"--frame twice", {}, {"surface_grid", "--frame", "700", "--frame", "601"},
         "--frame is given 2 times; it takes one value"},
        {"--threads three times", {}, {"surface_grid", "--threads", "2", "--threads=3", "--threads", "2"},
         "--threads is given 3 times; it takes one value"},
        {"--csv twice", {}, {"surface_grid", "--csv", "a.csv", "--csv", "b.csv"},
         "--csv is given 2 times; it takes one value"},
        // Typed values are quoted with their control characters escaped, on one line.
        {"an escape sequence in --size", {}, {"surface_grid", "--size", "64\x1b[31mx48"},
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '64\\x1b[31mx48'"},
        {"a newline in --threads", {}, {"surface_grid", "--threads", "2\nsurface_capture: fine"},
         "--threads wants a whole number from 1 to 256, not '2\\x0asurface_capture: fine'"},
        {"a newline in --out", {}, {"surface_grid", "--out", "a\n.jpg"},
         "--out writes PNG files only, and 'a\\x0a.jpg' ends in .jpg"},
        {"a control character in the program", {}, {"surface_grid\r"},
         "unknown program 'surface_grid\\x0d'; the programs are surface_brute, surface_grid, surface_grid_mt and "
         "surface_grid_gray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        const std::string absolute = scratch.work().string();
        // Puts the working directory's absolute path in place of each "@", in the arguments and in
        // the expected message alike, so that the two agree. It relies on that path holding no "@"
        // of its own.
        const auto spelt = [&](std::string text) {
            for (std::size_t at; (at = text.find(here)) != std::string::npos;) text.replace(at, 1, absolute);
            return text;
        };
        make(scratch.work(), c.setup);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(spelt(argument));
        // The contents are part of this snapshot, so a refused run that had already emptied or
        // rewritten one of the prepared files would be noticed, not just one that added a name.
        const auto before = treeOf(scratch.work());
        const ToolRun run = runTool(scratch, arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "surface_capture: " + spelt(c.message) + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(treeOf(scratch.work()), before) << "nothing written, nothing left";
    }
}

// A run that fails at its last output has replaced none of the files before it; what went
// to a stream as it came is named.
TEST(CommandLineTool, AFailedRunLeavesEveryEarlierFileByteForByte) {
    // In each row the outputs that could be written come before the one that cannot. Files
    // replaced one after the other would already be new when the last fails, so the old contents
    // show that replacing waits until every output has been produced. The third row has its error
    // map behind a link, and the fourth has gaps in its old sequence, where no new file may
    // appear.
    const struct {
        const char* what;
        Made setup;
        std::vector<std::string> arguments;  // "full" stands for the full device
        std::string message;
    } cases[] = {
        {"the picture, then a CSV on a full disk", {{}, {{"good.png", "old picture"}}, {}, {}},
         {"surface_brute", "--frame", "4", "--out", "good.png", "--csv", "full"},
         "cannot write 'full': No space left on device"},
        {"the picture, then an error map on a full disk", {{}, {{"good.png", "old picture"}}, {}, {}},
         {"surface_grid", "--out", "good.png", "--compare", "--error-map", "full"},
         "cannot write 'full': No space left on device"},
        {"the picture and the error map, then the CSV",
         {{"pictures"}, {{"good.png", "old picture"}, {"pictures/map.png", "old map"}}, {{"map.png", "pictures/map.png"}}, {}},
         {"surface_grid", "--out", "good.png", "--compare", "--error-map", "map.png", "--csv", "full"},
         "cannot write 'full': No space left on device"},
        {"a sequence, then the CSV",
         {{"seq"}, {{"seq/f_0.png", "old 0"}, {"seq/f_2.png", "old 2"}}, {}, {}},
         {"surface_grid_gray", "--frames", "3", "--out", "seq/f_%d.png", "--csv", "full"},
         "cannot write 'full': No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDirectory scratch;
        make(scratch.work(), c.setup);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments)
            arguments.push_back(argument == "full" ? fullDevice(scratch) : argument);
        // Taken after the loop above, which may have put the device in this directory.
        const auto before = treeOf(scratch.work());
        const ToolRun run = runTool(scratch, arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "surface_capture: " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        // For the sequence this also means that f_1.png, which was not there before, must not
        // exist afterwards.
        EXPECT_EQ(treeOf(scratch.work()), before) << "every earlier file byte for byte, and no temporary";
    }
}

// A stream cannot be put back as a file can: once the picture has gone to standard output, a later
// failure of the error map has to say so. The message therefore ends with what was already
// written.
TEST(CommandLineTool, WhatWentToAStreamBeforeAFailureIsNamed) {
    const ScratchDirectory scratch;
    std::ofstream(scratch.work() / "rows.csv") << "old rows";
    // Both calls may add an entry to the directory as root, so they come before the snapshot.
    const std::string out = standardOutputLink(scratch), full = fullDevice(scratch);
    const auto before = treeOf(scratch.work());
    const ToolRun run = runTool(scratch, {"surface_grid", "--out", out, "--compare", "--error-map", full});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "surface_capture: cannot write '" + full + "': No space left on device; already written: '" +
                           out + "'\n");
    DecodedPng png;
    // The picture arrived whole before the failure, so the bytes on standard output decode
    // although the run ended with status 1.
    EXPECT_TRUE(decodePng(run.out, png)) << "the picture, as it came";
    EXPECT_EQ(treeOf(scratch.work()), before);
}

// With the picture on standard output and the error map on standard error there is no
// stream left for the summary: each stream holds its PNG and nothing else.
TEST(CommandLineTool, TheSummaryNeverRunsIntoAnOutput) {
    const ScratchDirectory scratch;
    const std::string out = standardOutputLink(scratch);
    // As in standardOutputLink, root gets a link in the scratch directory instead of the machine's
    // own name, here to descriptor 2 of whichever process opens it.
    std::string err = "/dev/stderr";
    if (geteuid() == 0) {
        fs::create_symlink("/proc/self/fd/2", scratch.work() / "stderr");
        err = "stderr";
    }
    const auto before = treeOf(scratch.work());
    const ToolRun run = runTool(scratch, {"surface_grid", "--out", out, "--compare", "--error-map", err});
    EXPECT_EQ(run.status, 0);
    Capture expected;
    // surface_grid starts at frame 600 when no --frame is given, so these options describe the
    // same run as the command line. The comparison has to be switched on for the shades of both
    // renderings that errorMap needs.
    CaptureOptions compared = options(Program::grid, 600, 1, false, false);
    compared.compare = true;
    ASSERT_TRUE(renderCapture(compared, expected));
    const ErrorMap map = errorMap(expected.shades.data(), expected.bruteShades.data(), expected.width, expected.height);
    DecodedPng picture, errors;
    ASSERT_TRUE(decodePng(run.out, picture));
    ASSERT_TRUE(decodePng(run.err, errors));
    EXPECT_EQ(errors.header.width, static_cast<std::uint32_t>(map.width));
    EXPECT_EQ(errors.header.height, static_cast<std::uint32_t>(map.height));
    // The pieces searched for come from the summary's time, its brute-force line and the tool's
    // messages; none of them may turn up in either stream.
    for (const std::string* stream : {&run.out, &run.err}) {
        EXPECT_EQ(stream->find("ms/frame"), std::string::npos);
        EXPECT_EQ(stream->find("brute force:"), std::string::npos);
        EXPECT_EQ(stream->find("surface_capture"), std::string::npos);
        // A PNG ends with an IEND chunk that has no data: four bytes of type, then four of
        // checksum. The type therefore starts 8 bytes before the end, and a single byte added
        // after the PNG would shift it and fail the check.
        EXPECT_EQ(stream->substr(stream->size() - 8, 4), "IEND") << "nothing after the PNG's last chunk";
    }
    EXPECT_EQ(treeOf(scratch.work()), before);
}

// The marker is looked for anywhere in the name, since the name around it varies. The tests of
// interrupted runs rely on it both to know that staging has begun and to find files left behind.
bool isTemporary(const std::string& name) { return name.find(".surface_capture.") != std::string::npos; }

// Waits until the tool has staged a file in directory (its temporary is there), so that
// a signal comes in the middle of the run. False, the test failed, when it never did.
bool awaitStaging(pid_t tool, const fs::path& directory) {
    const auto deadline = deadlineIn(60);
    // Each round looks for a temporary first, then whether the tool is still alive, then at the
    // clock, so a temporary that is there counts even if the time has just run out.
    for (;;) {
        for (const std::string& name : filesIn(directory))
            if (isTemporary(name)) return true;
        char state = 0;
        long long ticks = 0;
        // A child that has ended but has not been waited for remains as a zombie, state Z, so both
        // that and a vanished process mean that no temporary is coming.
        if (!processState(tool, state, ticks) || state == 'Z') {
            ADD_FAILURE() << "the tool ended before it staged a file in " << directory;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "no temporary in " << directory << " within " << 60 * deadlineScale << " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// An interrupt or a stop in the middle of a sequence leaves the earlier files as they were
// and no temporary beside them, on one thread or on many, whichever thread the signal
// reaches; the tool ends as the signal ends a process, saying nothing. Tens of thousands of
// small frames are still being staged when the signal comes.
TEST(CommandLineTool, AnInterruptedRunLeavesNoTemporaryAndEveryFileAsItWas) {
    for (const char* threads : {"1", "8"}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string("--threads ") + threads + ", " + strsignal(signal));
            const ScratchDirectory scratch;
            // Two old files among the names to be written, numbers 0 and 3, so that the run stages
            // replacements as well as files that are new; neither kind may be visible after the
            // signal.
            make(scratch.work(), {{"seq"}, {{"seq/f_00000.png", "old 0"}, {"seq/f_00003.png", "old 3"}}, {}, {}});
            const auto before = treeOf(scratch.work());
            const pid_t tool =
                startTool(scratch, SURFACE_CAPTURE_BINARY,
                          {"surface_grid", "--size", "64x48", "--threads", threads, "--frames", "100000", "--out",
                           "seq/f_%05d.png"},
                          (scratch.path / "stderr").string());
            ASSERT_GT(tool, 0);
            // The result is kept and asserted only after the kill and the wait, so that a failure
            // here does not leave the tool running behind the test.
            const bool staging = awaitStaging(tool, scratch.work() / "seq");
            kill(tool, signal);
            int status = 0;
            ASSERT_TRUE(awaitChild(tool, 60, "surface_capture after the signal", status));
            ASSERT_TRUE(staging);
            // Ended by the signal itself, as a shell would see it. A tool that caught the signal
            // and exited with a number would fail here even if it had tidied up.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << "ended by the signal, not done first: " << readFile(scratch.path / "stderr");
            EXPECT_EQ(readFile(scratch.path / "stderr"), "");
            EXPECT_EQ(treeOf(scratch.work()), before);
        }
    }
}

// seq/f_00000.png .. as a sequence of `frames` left by an earlier run, each holding "old N".
Made oldSequence(int frames) {
    // The names have to match what the tool makes of seq/f_%05d.png, which counts from 0;
    // otherwise the run would add files instead of replacing these. Frame 12 gives seq/f_00012.png
    // holding "old 12".
    Made made{{"seq"}, {}, {}, {}};
    for (int f = 0; f < frames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "seq/f_%05d.png", f);
        made.files.push_back({name, "old " + std::to_string(f)});
    }
    return made;
}

// A signal that comes at any time in a run on many threads finds the old files or every
// new one, never some of each: the renames that replace them are one step the signal waits
// for. Here it comes while the frames are staged, during the renames or after them.
TEST(CommandLineTool, AnInterruptOnManyThreadsFindsTheOldFilesOrTheNewNeverAMix) {
    constexpr int frames = 300;
    int old = 0, replaced = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Eight delays for each of three signals, 24 runs in all. The spread of delays, not any
        // single one, is what lets some signals land in the staging, the renaming or after the end
        // on machines of different speed.
        for (int delay : {0, 25, 50, 100, 150, 200, 300, 400}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", " + std::to_string(delay) + " ms after staging began");
            const ScratchDirectory scratch;
            make(scratch.work(), oldSequence(frames));
            const auto before = treeOf(scratch.work());
            const pid_t tool = startTool(scratch, SURFACE_CAPTURE_BINARY,
                                         {"surface_grid", "--size", "64x48", "--threads", "8", "--frames",
                                          std::to_string(frames), "--out", "seq/f_%05d.png"},
                                         (scratch.path / "stderr").string());
            ASSERT_GT(tool, 0);
            // Once staging has begun; a run that ends first is one of the outcomes too.
            const auto deadline = deadlineIn(60);
            // Asks every 200 microseconds, much shorter than the delays, so that they count from
            // close to the start of staging. awaitStaging is not used because it would report a
            // run that ended first as a failure.
            for (bool staging = false; !staging;) {
                for (const std::string& name : filesIn(scratch.work() / "seq")) staging = staging || isTemporary(name);
                char state = 0;
                long long ticks = 0;
                if (!processState(tool, state, ticks) || state == 'Z') break;
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no temporary within " << 60 * deadlineScale << " s";
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            // If the tool has already ended, it has not been waited for yet, so its process id is
            // still its own and the signal has no effect on anything else; the wait below then
            // gives its exit status.
            kill(tool, signal);
            int status = 0;
            ASSERT_TRUE(awaitChild(tool, 60, "surface_capture after the signal", status));
            const auto after = treeOf(scratch.work());
            // Each file is counted by how its content begins, in the form treeOf gives: "file old
            // " for one from oldSequence, "file " and the PNG signature for a new one. A
            // half-written or empty file is counted in neither, so the sum below falls short of
            // 300.
            int renamed = 0, kept = 0;
            for (const auto& [name, content] : after) {
                EXPECT_FALSE(isTemporary(name)) << name;
                if (name == "seq") continue;
                if (content.starts_with("file old "))
                    ++kept;
                else if (content.starts_with("file \x89PNG"))
                    ++renamed;
            }
            EXPECT_EQ(after.size(), before.size()) << "no file more, none less";
            // Either count may be zero but not neither: 300 and 0 or 0 and 300 pass, 150 and 150
            // is the mix that must not happen.
            EXPECT_TRUE(renamed == 0 || kept == 0) << renamed << " new files and " << kept << " old";
            EXPECT_EQ(renamed + kept, frames);
            // Both endings are allowed, but each has its own rule. Ended by the signal, the tool
            // must be silent, and old and new files are equally acceptable. Ended by itself, it
            // must have succeeded and replaced everything.
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), signal);
                EXPECT_EQ(readFile(scratch.path / "stderr"), "");
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(scratch.path / "stderr");
                EXPECT_EQ(renamed, frames) << "done, every file replaced";
            }
            // The comparison gives 0 or 1, so these count the runs that found one state or the
            // other for the line printed at the end.
            old += kept == frames;
            replaced += renamed == frames;
        }
    }
    // Which of the two each run found depends on the machine; both are sound.
    std::printf("old files in %d runs, new files in %d\n", old, replaced);
}

// A signal among the renames of a run's batch waits for the last of them, on one thread or
// on many (where the kernel may give it to any thread that does not hold it): every file is
// new, none is left a temporary, and the tool then ends as the signal ends a process, saying
// nothing. The tool sends it itself, through its seam, half way through the renames.
TEST(CommandLineTool, AnInterruptAmongTheRenamesFindsEveryFileNewOnAnyThreads) {
    // The variable holds the signal's number and the count of renames after which to send it:
    // SIGINT and half of 300 give "2:150". Unlike the test before, this places the signal inside
    // the batch each time, so only one outcome is right: all files new and the tool ended by the
    // signal.
    constexpr int frames = 300;
    for (const char* threads : {"1", "8"}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string("--threads ") + threads + ", " + strsignal(signal));
            const ScratchDirectory scratch;
            make(scratch.work(), oldSequence(frames));
            const pid_t tool = startChild(
                SURFACE_CAPTURE_BINARY,
                {"surface_grid", "--size", "64x48", "--threads", threads, "--frames", std::to_string(frames), "--out",
                 "seq/f_%05d.png"},
                scratch.work().string(), (scratch.path / "stdout").string(), (scratch.path / "stderr").string(),
                {{"SURFACE_SIGNAL_AMONG_RENAMES", std::to_string(signal) + ":" + std::to_string(frames / 2)}});
            ASSERT_GT(tool, 0);
            int status = 0;
            ASSERT_TRUE(awaitChild(tool, 120, std::string("surface_capture --threads ") + threads, status));
            // The signal has to take effect in the end: a tool that finished the renames and then
            // exited with 0 would have lost the user's interrupt.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << "not ended by the signal: status " << status << ", " << readFile(scratch.path / "stderr");
            EXPECT_EQ(readFile(scratch.path / "stderr"), "");
            // An old file counts in neither number, so it shows as fewer than 300 renamed, while
            // others tells of temporaries alone.
            int renamed = 0, others = 0;
            for (const auto& [name, content] : treeOf(scratch.work())) {
                if (name == "seq") continue;
                if (isTemporary(name))
                    ++others;
                else if (content.starts_with("file \x89PNG"))
                    ++renamed;
            }
            EXPECT_EQ(others, 0) << "no temporary left";
            EXPECT_EQ(renamed, frames) << "every file replaced";
        }
    }
}

// Checks the header as an exact list, then each row against the records of the same frames
// rendered in the test's process. Counts must be equal, measures of error may differ by the
// rounding of the text, and times are checked only for being plausible, since they change with
// each run.
TEST(CommandLineTool, CsvHasOneRowPerFrameOfTheNamedColumnsAndUnits) {
    std::vector<std::string> plain = {"frame [frame]", "rays [rays]",   "rays_8 [rays]",
                                      "rays_4 [rays]", "rays_2 [rays]", "rays_1 [rays]",
                                      "field_evaluations [evaluations]", "time [ms]"};
    std::vector<std::string> compared = plain;
    for (const char* name : {"brute_rays [rays]", "brute_field_evaluations [evaluations]", "brute_time [ms]",
                             "mean_error [shades]", "max_error [shades]", "rms_error [shades]", "psnr [dB]",
                             "off_by_over_0 [% of pixels]", "off_by_over_8 [% of pixels]",
                             "off_by_over_32 [% of pixels]", "ssim [unitless]", "flicker [shades per pixel]",
                             "popping_over_8 [% of pixels]"})
        compared.push_back(name);
    // How each time was taken comes last, so that the columns before keep their places.
    for (std::vector<std::string>* header : {&plain, &compared})
        header->insert(header->end(), {"wall_time [ms]", "frames_at_once [frames]"});
    // Added after the loop because only a compared run has them, so the full header ends with the
    // four columns wall time, frames at once, and the same two for brute force.
    compared.insert(compared.end(), {"brute_wall_time [ms]", "brute_frames_at_once [frames]"});
    const struct {
        std::vector<std::string> arguments;
        CaptureOptions options;
        bool compared;
    } cases[] = {
        {{"surface_grid", "--frame", "610", "--frames", "4", "--csv", "r.csv"},
         options(Program::grid, 610, 4, false, false), false},
        {{"surface_brute", "--frames", "2", "--csv", "r.csv"}, options(Program::brute, 0, 2, false, false), false},
        {{"surface_grid_mt", "--frame", "668.5", "--frames", "3", "--compare", "--csv", "r.csv"},
         comparing(Program::gridMt, 668.5, 3), true},
        {{"surface_grid_gray", "--frame", "5", "--frames", "3", "--compare", "--thresholds", "10,20,30", "--csv",
          "r.csv"},
         withThresholds(comparing(Program::gridGray, 5, 3), {10, 20, 30}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front() + (c.compared ? " --compare" : ""));
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const CsvTable table = parseCsv(readFile(scratch.work() / "r.csv"));
        EXPECT_EQ(table.header, c.compared ? compared : plain);
        // Fatal on a mismatch, as is the check of the records below, because the loop uses one
        // index for both.
        ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(c.options.frames));

        // The render in this process is given the CSV's name as the tool's run was; the rows are
        // then compared with the records it returns.
        CaptureOptions recorded = c.options;
        recorded.csv = "r.csv";
        Capture expected;
        ASSERT_TRUE(renderCapture(recorded, expected));
        ASSERT_EQ(expected.records.size(), table.rows.size());
        const bool levels = programInfo(c.options.program).thresholds != nullptr;  // a cascade has levels
        for (std::size_t k = 0; k < table.rows.size(); ++k) {
            SCOPED_TRACE(k);
            const std::vector<std::string>& row = table.rows[k];
            ASSERT_EQ(row.size(), table.header.size());
            const FrameRecord& record = expected.records[k];
            // Frames advance by one from the first, fractions included: 668.5 with 3 frames gives
            // rows for 668.5, 669.5 and 670.5.
            EXPECT_EQ(number(row[column(table, "frame [frame]")]), c.options.frame + static_cast<double>(k));
            EXPECT_EQ(number(row[column(table, "rays [rays]")]), record.rays);
            // The sum of the four levels, from the CSV's own cells, must come to the row's rays,
            // so that a ray counted at two levels or at none is found even if the single cells
            // look right.
            long long levelSum = 0;
            for (int step : {8, 4, 2, 1}) {
                const std::string& cell = row[column(table, "rays_" + std::to_string(step) + " [rays]")];
                // A program without a cascade leaves these cells empty rather than writing 0, so a
                // reader can tell "no such level" from "no rays at this level".
                EXPECT_EQ(cell.empty(), !levels) << step;
                if (!levels) continue;
                EXPECT_EQ(number(cell), record.levelRays[step]) << step;
                levelSum += std::stoll(cell);
            }
            if (levels) {
                EXPECT_EQ(levelSum, record.rays);
            }
            EXPECT_EQ(number(row[column(table, "field_evaluations [evaluations]")]), record.fieldEvaluations);
            EXPECT_GE(number(row[column(table, "time [ms]")]), 0.0);
            // A frame split over the threads has one time; frames at once, one thread each, a
            // share of the wall time beside their own.
            const auto expectTimes = [&](const std::string& prefix) {
                // An empty cell means that the frame was split over the threads; the two time
                // cells must then hold the same text. Otherwise the number of frames at once lies
                // between 1 and the number of frames in the run.
                const std::string& atOnce = row[column(table, prefix + "frames_at_once [frames]")];
                if (atOnce.empty())
                    EXPECT_EQ(row[column(table, prefix + "wall_time [ms]")], row[column(table, prefix + "time [ms]")]);
                else
                    EXPECT_TRUE(std::stoi(atOnce) >= 1 && std::stoi(atOnce) <= c.options.frames) << atOnce;
                EXPECT_GE(number(row[column(table, prefix + "wall_time [ms]")]), 0.0);
            };
            expectTimes("");
            if (!c.compared) continue;
            expectTimes("brute_");
            EXPECT_EQ(number(row[column(table, "brute_rays [rays]")]), record.bruteRays);
            EXPECT_EQ(number(row[column(table, "brute_field_evaluations [evaluations]")]), record.bruteFieldEvaluations);
            const ShadeError e = shadeError(record.error);
            // The cascade has to differ from brute force in these frames; if it did not, the
            // checks below would compare zeros and prove little.
            EXPECT_GT(e.meanAbsolute, 0.0);
            EXPECT_NEAR(number(row[column(table, "mean_error [shades]")]), e.meanAbsolute, 1e-6);
            EXPECT_EQ(number(row[column(table, "max_error [shades]")]), e.largest);
            EXPECT_NEAR(number(row[column(table, "rms_error [shades]")]), e.rms, 1e-6);
            // Compared as text, made by the same psnrText, and not converted back to a number as
            // the other measures are.
            EXPECT_EQ(row[column(table, "psnr [dB]")], psnrText(e.psnr));
            // shareOver holds fractions for the limits 0, 8 and 32, in that order, and the CSV
            // gives percent: a share of 0.25 appears as 25.
            EXPECT_NEAR(number(row[column(table, "off_by_over_0 [% of pixels]")]), e.shareOver[0] * 100.0, 1e-6);
            EXPECT_NEAR(number(row[column(table, "off_by_over_8 [% of pixels]")]), e.shareOver[1] * 100.0, 1e-6);
            EXPECT_NEAR(number(row[column(table, "off_by_over_32 [% of pixels]")]), e.shareOver[2] * 100.0, 1e-6);
            ASSERT_TRUE(e.ssim);
            EXPECT_NEAR(number(row[column(table, "ssim [unitless]")]), *e.ssim, 1e-8);
            const std::string& flicker = row[column(table, "flicker [shades per pixel]")];
            const std::string& popping = row[column(table, "popping_over_8 [% of pixels]")];
            // Flicker and popping compare a frame with the one before, so row 0 has empty cells,
            // and the checks of the values start at row 1.
            EXPECT_EQ(flicker.empty(), k == 0) << "the first frame has no frame before it";
            EXPECT_EQ(popping.empty(), k == 0);
            if (k == 0) continue;
            ASSERT_TRUE(e.flicker && e.poppingShare);
            EXPECT_NEAR(number(flicker), *e.flicker, 1e-6);
            EXPECT_NEAR(number(popping), *e.poppingShare * 100.0, 1e-6);
        }
    }
}

// The mean of a CSV column.
double columnMean(const CsvTable& table, const std::string& name) {
    // Every cell of the column has to be a number, so it does not suit columns that may be empty,
    // such as frames_at_once. A table without rows gives 0 rather than a division by zero.
    double sum = 0;
    for (const std::vector<std::string>& row : table.rows) sum += number(row[column(table, name)]);
    return table.rows.empty() ? 0 : sum / static_cast<double>(table.rows.size());
}

// Where frames render at once, one thread each, the time per frame is the run's wall time
// per frame and the line says so, with each frame's own time beside it; where each frame is
// split over the threads there is one time and nothing more. The figures are the means of
// the CSV's columns, whatever they are.
TEST(CommandLineTool, TheTimeNamesBothFiguresWhereFramesRenderAtOnce) {
    // Runs each line with a CSV and checks the printed time against the means of that CSV's
    // columns, so the test needs no idea of how fast the machine is. What it does fix is which
    // runs render frames at once and which split each frame.
    const struct {
        std::vector<std::string> arguments;
        int atOnce, bruteAtOnce;  // frames at once, one thread each; 0: split; -1: no brute force
        bool scalar;
    } cases[] = {
        {{"surface_grid", "--frame", "700", "--frames", "4", "--threads", "2", "--compare"}, 2, 2, false},
        {{"surface_grid", "--frame", "700", "--threads", "2", "--compare"}, 0, 0, false},
        // Fewer frames than threads: split.
        {{"surface_grid", "--frame", "700", "--frames", "3", "--threads", "4"}, 0, -1, false},
        // The cascade's frames follow the ones before; brute force's do not.
        {{"surface_grid_gray", "--frame", "3", "--frames", "4", "--threads", "2", "--compare"}, 0, 2, false},
        // Three frames on two threads: two at once, then the last alone on one.
        {{"surface_brute", "--frames", "3", "--threads", "2", "--scalar"}, 2, -1, true},
        {{"surface_grid_mt", "--frames", "2", "--threads", "1", "--scalar"}, 0, -1, true},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& argument : c.arguments) text += argument + " ";
        SCOPED_TRACE(text);
        const ScratchDirectory scratch;
        std::vector<std::string> arguments = c.arguments;
        // Both outputs are named: a CSV by itself would leave out the picture, and the CSV holds
        // the figures that the line is compared with.
        arguments.insert(arguments.end(), {"--out", "p.png", "--csv", "r.csv"});
        const ToolRun run = runTool(scratch, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = splitLine(run.out, '\n');
        const CsvTable table = parseCsv(readFile(scratch.work() / "r.csv"));
        ASSERT_FALSE(table.rows.empty());
        // Serves both lines of the summary: the cascade's with an empty prefix and brute force's
        // with "brute_", which picks the matching columns of the CSV.
        const auto expectTime = [&](const std::string& line, const std::string& unit, int atOnce, bool scalar,
                                    const std::string& prefix) {
            SCOPED_TRACE(line);
            const ShownTime time = shownTime(line, unit);
            ASSERT_TRUE(time.found);
            EXPECT_EQ(time.scalar, scalar);
            EXPECT_EQ(time.atOnce, atOnce);
            // After the time comes either "; " with more of the summary or the arrow to the file,
            // so any extra figure between them would be noticed.
            EXPECT_TRUE(line.compare(time.end, 1, ";") == 0 || line.compare(time.end, 3, " ->") == 0)
                << "nothing more after the time";
            // The first and last places of the phrase are the same when it appears once, and also
            // when it does not appear at all, as for a split frame.
            EXPECT_EQ(line.find("at once"), line.rfind("at once")) << "named once";
            EXPECT_NEAR(time.perFrame, columnMean(table, prefix + "wall_time [ms]"), 0.006)
                << "the run's wall time per frame";
            if (atOnce > 0) {
                EXPECT_NEAR(time.each, columnMean(table, prefix + "time [ms]"), 0.006) << "each frame's own";
            }
            for (std::size_t k = 0; k < table.rows.size(); ++k) {
                const std::vector<std::string>& row = table.rows[k];
                const std::string& inFlight = row[column(table, prefix + "frames_at_once [frames]")];
                // Frames split over the threads have no count, and their two times are the same
                // text. Going on to the next row here also keeps atOnce = 0 out of the division
                // below.
                if (atOnce == 0) {
                    EXPECT_EQ(inFlight, "") << k;
                    EXPECT_EQ(row[column(table, prefix + "wall_time [ms]")], row[column(table, prefix + "time [ms]")]);
                    continue;
                }
                // In windows of atOnce frames, the last of them maybe part-filled.
                const int left = static_cast<int>(table.rows.size() - k / atOnce * atOnce);
                // k / atOnce * atOnce is the first row of the window that k is in, by whole
                // division. Three frames, two at once: rows 0 and 1 start at 0 with 3 left, so 2;
                // row 2 starts at 2 with 1 left, so 1.
                EXPECT_EQ(inFlight, std::to_string(std::min(atOnce, left))) << k;
            }
        };
        expectTime(lines[0], "ms/frame", c.atOnce, c.scalar, "");
        // -1 marks a run without --compare, whose output has no brute-force line to look at.
        if (c.bruteAtOnce < 0) continue;
        ASSERT_GE(lines.size(), 2u);
        ASSERT_TRUE(lines[1].starts_with("brute force: ")) << lines[1];
        expectTime(lines[1], "ms/frame", c.bruteAtOnce, false, "brute_");
    }
}

// Checks the names, the range in the summary and the pixels of each file. The rows show both ways
// to number: %04d counts files from 0 whatever the first frame is, while %04f uses the frame's
// number, so frame 700 goes to f_0700.png.
TEST(CommandLineTool, ASequenceWritesEveryFrameAtTheProgramsSize) {
    const struct {
        std::vector<std::string> arguments;
        Program program;
        double frame;
        int frames;
        bool overlay;
        int number;  // in the first file's name
    } cases[] = {
        {{"surface_grid", "--frame", "700", "--frames", "3", "--overlay", "--out", "clip/f_%04d.png"}, Program::grid,
         700, 3, true, 0},
        {{"surface_brute", "--frames", "2", "--out", "clip/f_%04d.png"}, Program::brute, 0, 2, false, 0},
        {{"surface_grid_gray", "--frame", "4", "--frames", "2", "--out", "clip/f_%04d.png", "--compare"},
         Program::gridGray, 4, 2, false, 0},
        {{"surface_grid", "--frame", "700", "--frames", "3", "--out", "clip/f_%04f.png"}, Program::grid, 700, 3, false,
         700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const ScratchDirectory scratch;
        // The directory is made by the test, as the tool refuses to write to a missing one.
        fs::create_directory(scratch.work() / "clip");
        const ToolRun run = runTool(scratch, c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // Writes the expected number with %04d for both kinds of pattern; c.number, 0 or 700,
        // carries the difference between them.
        const auto name = [&](int k) {
            char text[32];
            std::snprintf(text, sizeof text, "f_%04d.png", c.number + k);
            return std::string(text);
        };
        std::set<std::string> names;
        for (int k = 0; k < c.frames; ++k) names.insert(name(k));
        EXPECT_EQ(filesIn(scratch.work() / "clip"), names);
        EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"clip"}) << "no single picture beside them";
        EXPECT_NE(run.out.find(" -> clip/" + name(0) + " .. clip/" + name(c.frames - 1) + "\n"), std::string::npos)
            << run.out;
        for (int k = 0; k < c.frames; ++k) {
            SCOPED_TRACE(k);
            // Frame k is the picture a capture ending at frame N+k keeps.
            Capture expected;
            // A capture keeps its last frame, so asking for k + 1 frames from the first gives file
            // k: from 700 with k = 2 it renders 700 to 702 and keeps 702. For the program that
            // replays, this also goes through the same history as the sequence.
            ASSERT_TRUE(renderCapture(options(c.program, c.frame, k + 1, false, c.overlay), expected));
            DecodedPng png;
            ASSERT_TRUE(decodePng(scratch.work() / "clip" / name(k), png));
            // No --size is given in these rows, so the pictures have the program's own dimensions.
            EXPECT_EQ(static_cast<int>(png.header.width), programInfo(c.program).width);
            EXPECT_EQ(static_cast<int>(png.header.height), programInfo(c.program).height);
            ASSERT_EQ(png.rgb.size(), expected.pixels.size() * 3);
            std::size_t mismatches = 0;
            for (std::size_t i = 0; i < expected.pixels.size(); ++i)
                mismatches += png.rgb[3 * i] != (expected.pixels[i] >> 16 & 0xFF) ||
                              png.rgb[3 * i + 1] != (expected.pixels[i] >> 8 & 0xFF) ||
                              png.rgb[3 * i + 2] != (expected.pixels[i] & 0xFF);
            EXPECT_EQ(mismatches, 0u);
        }
    }
}

// Every file a run left in its directory, by name, with a CSV's times left out.
std::map<std::string, std::string> filesWithoutTimes(const fs::path& directory) {
    // The search goes into subdirectories, so the files of clip/ are included under names such as
    // clip/f_00.png; directories themselves are skipped.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().lexically_relative(directory).string();
        const std::string bytes = readFile(entry.path());
        files[name] = entry.path().extension() == ".csv" ? csvWithoutTimes(bytes) : bytes;
    }
    return files;
}

// The sweep's table without its time columns (two with frames at once: the wall time per
// frame and a frame's own), and its first lines without brute force's time and how the
// frames shared the threads.
std::string tableWithoutTimes(const std::string& table) {
    // Brings the sweep's table to a form that can be compared between runs: times out, headings
    // alike, and cells set one space apart, so that columns widened by a longer time do not count
    // as a difference.
    const std::vector<std::string> lines = splitLine(table, '\n');
    // The third line holds the column headings. With frames rendered at once it names two times,
    // and the rows then have one column more.
    const bool twoTimes = lines.size() > 2 && lines[2].find(" ms/frame  ms each ") != std::string::npos;
    std::string result;
    // Stops at the first empty line, so only the opening lines and the rows that follow them are
    // kept.
    for (std::size_t k = 0; k < lines.size() && !lines[k].empty(); ++k) {
        if (k < 3) {
            std::string line = withoutTimes(lines[k]);
            // Replaces the 19 characters of the two headings by the single " ms " heading with its
            // padding, so that the heading of a run with frames at once reads the same as that of
            // a split one.
            if (k == 2 && twoTimes) line.replace(line.find(" ms/frame  ms each "), 19, "       ms ");
            result += line + "\n";
            continue;
        }
        std::istringstream row(lines[k]);
        std::string cell;
        // Counting from 0, cell 7 is the time, and cell 8 is each frame's own time where there are
        // two. A column added to the table before these would shift them and has to be reflected
        // here.
        for (int column = 0; row >> cell; ++column)
            if (column != 7 && !(twoTimes && column == 8)) result += cell + " ";
        result += "\n";
    }
    return result;
}

// What a run writes and prints that the threads must not change, and what it is compared by.
enum class ThreadsShow {
    picture,    // the capture's PNG, and its summary's counts: only the time may differ
    measuring,  // --compare, --error-map, --csv and a sequence: every file and line but the times
    sweep,      // the sweep's table and CSV but the times
};

struct ThreadsCase {
    // Decides the tool that is run, the options that are added and what is compared, all through
    // showOnThreads.
    ThreadsShow shows;
    // The arguments without outputs and threads. Sweep and measuring rows need "--frames" and its
    // value as separate words, because valueAfter looks for them, and a sweep row has to end with
    // the size, because showOnThreads takes the last word as such.
    std::vector<std::string> line;
};

// The options each kind of run adds, before --threads.
std::vector<std::string> outputsOf(ThreadsShow shows) {
    // A sweep gets three threshold settings, which the expected number of table rows in
    // showOnThreads counts on; the measuring run writes a sequence into clip/, a directory that
    // must exist first.
    switch (shows) {
        case ThreadsShow::picture: return {"--out", "p.png"};
        case ThreadsShow::measuring:
            return {"--compare", "--error-map", "map.png", "--csv", "r.csv", "--out", "clip/f_%02d.png"};
        case ThreadsShow::sweep: return {"--thresholds", "25,65,90", "0,0,0", "255,255,255", "--csv", "s.csv"};
    }
    return {};
}

std::string valueAfter(const std::vector<std::string>& line, const std::string& option) {
    // Gives an empty string when the option is absent or is the last word. The form --option=value
    // is not recognised.
    const auto at = std::find(line.begin(), line.end(), option);
    return at != line.end() && at + 1 != line.end() ? *(at + 1) : "";
}

// Runs the case on `threads` threads and puts what it shows, by name, in shown.
void showOnThreads(const ThreadsCase& c, const char* threads, std::map<std::string, std::string>& shown) {
    // Returns nothing so that ASSERT can be used inside; such a failure ends this function only,
    // and the caller has to ask whether one happened.
    const ScratchDirectory scratch;
    if (c.shows == ThreadsShow::measuring) fs::create_directory(scratch.work() / "clip");
    std::vector<std::string> arguments = c.line;
    const std::vector<std::string> outputs = outputsOf(c.shows);
    arguments.insert(arguments.end(), outputs.begin(), outputs.end());
    arguments.insert(arguments.end(), {"--threads", threads});
    const ToolRun run =
        runTool(scratch, arguments, "", c.shows == ThreadsShow::sweep ? SURFACE_SWEEP_BINARY : SURFACE_CAPTURE_BINARY);
    ASSERT_EQ(run.status, 0) << run.err;
    switch (c.shows) {
        case ThreadsShow::picture:
            shown["p.png"] = readFile(scratch.work() / "p.png");
            // Without this, two runs that both wrote nothing would compare as equal.
            ASSERT_FALSE(shown["p.png"].empty());
            // The time and the file name follow the last ", ", so cutting there leaves the counts,
            // which must not depend on the threads.
            shown["the counts"] = run.out.substr(0, run.out.rfind(", "));
            break;
        case ThreadsShow::measuring: {
            shown = filesWithoutTimes(scratch.work());
            // One file for each frame, the error map and the CSV: 11 frames make 13 files. This
            // catches a file that is missing for every thread count, which a comparison between
            // the runs could not show.
            ASSERT_EQ(shown.size(), std::stoul(valueAfter(c.line, "--frames")) + 2) << "the frames, the error map and the CSV";
            shown["standard output"] = withoutTimes(run.out);
            break;
        }
        case ThreadsShow::sweep: {
            const std::string size = c.line.back(), frames = valueAfter(c.line, "--frames");
            EXPECT_NE(run.out.find(" at " + size + ", " + frames + " frames ("), std::string::npos) << run.out;
            shown["the table"] = tableWithoutTimes(run.out);
            shown["s.csv"] = csvWithoutTimes(readFile(scratch.work() / "s.csv"));
            // The table made above ends each line with a newline, so splitting gives one empty
            // piece after the last: 3 opening lines, 3 settings and that piece make 7.
            ASSERT_EQ(splitLine(shown["the table"], '\n').size(), 3u + 3u + 1u) << "three lines, three settings: " << run.out;
            break;
        }
    }
}

// Both tools render on the frame threads; what they write and print but the times is the
// same for any number of them: more frames than threads make windows of frames at once,
// the last part-filled.
TEST(Tools, TheSameOutputForEveryThreadCount) {
    const ThreadsCase cases[] = {
        {ThreadsShow::picture, {"surface_grid", "--frame", "650", "--size", "1288x728", "--overlay"}},
        {ThreadsShow::picture, {"surface_grid", "--brute", "--size", "328x200"}},
        {ThreadsShow::picture, {"surface_grid_gray", "--frame", "6", "--size", "1288x728"}},
        {ThreadsShow::picture, {"surface_grid_mt", "--frame", "700.5", "--frames", "2", "--size", "1288x728"}},
        {ThreadsShow::picture, {"surface_brute", "--frame", "20", "--size", "648x488"}},
        {ThreadsShow::picture, {"surface_brute", "--frame", "3", "--frames", "7", "--size", "328x248"}},
        {ThreadsShow::picture, {"surface_grid"}},
        {ThreadsShow::measuring,
         {"surface_grid", "--frame", "650", "--frames", "2", "--size", "1288x728", "--thresholds", "10,40,80"}},
        {ThreadsShow::measuring, {"surface_grid_gray", "--frame", "3", "--frames", "2", "--size", "648x488"}},
        {ThreadsShow::measuring, {"surface_grid_mt", "--frame", "700.5", "--frames", "2", "--size", "328x248", "--overlay"}},
        {ThreadsShow::measuring, {"surface_grid", "--frame", "610", "--frames", "11", "--size", "168x128"}},
        {ThreadsShow::measuring, {"surface_grid_gray", "--frames", "11", "--size", "168x128"}},
        {ThreadsShow::measuring, {"surface_grid_mt", "--frame", "668.5", "--frames", "11", "--size", "168x128"}},
        {ThreadsShow::sweep, {"surface_grid_gray", "--frame", "3", "--frames", "2", "--size", "648x488"}},
        {ThreadsShow::sweep, {"surface_grid_mt", "--frame", "668.5", "--frames", "2", "--size", "1288x728"}},
        {ThreadsShow::sweep, {"surface_grid", "--frame", "650", "--frames", "5", "--size", "328x248"}},
        {ThreadsShow::sweep, {"surface_grid_gray", "--frames", "5", "--size", "168x128"}},
    };
    // The run on one thread is the reference, and the others are compared with it name by name.
    // With 11 frames, 2 and 3 threads leave a last window of 1 and 2 frames, and 8 threads one of
    // 3, so part-filled windows are covered.
    for (const ThreadsCase& c : cases) {
        std::string text = c.shows == ThreadsShow::sweep ? "surface_sweep " : "surface_capture ";
        for (const std::string& argument : c.line) text += argument + " ";
        SCOPED_TRACE(text);
        std::map<std::string, std::string> first;
        const std::vector<const char*> threadCounts =
            c.shows == ThreadsShow::sweep ? std::vector<const char*>{"1", "3", "8"}
                                          : std::vector<const char*>{"1", "2", "3", "8"};
        for (const char* threads : threadCounts) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            std::map<std::string, std::string> shown;
            showOnThreads(c, threads, shown);
            // An ASSERT that fails in showOnThreads returns only from there; without this check
            // the loop would go on to compare incomplete results and bury the first failure under
            // others.
            if (::testing::Test::HasFatalFailure()) return;
            // Relies on the thread counts starting with "1" and on a good run never leaving this
            // map empty.
            if (first.empty()) {
                first = shown;
                continue;
            }
            for (const auto& [name, value] : first) {
                // Fatal, because at() below throws for a name that this run did not show.
                ASSERT_EQ(shown.count(name), 1u) << name;
                // Pictures are compared inside EXPECT_TRUE, so that a difference prints the file's
                // name and not two PNGs of raw bytes; tables and text are short enough to be shown
                // in full.
                if (name.ends_with(".png"))
                    EXPECT_TRUE(shown.at(name) == value) << name << " differs from the one of --threads 1";
                else
                    EXPECT_EQ(shown.at(name), value) << name;
            }
        }
    }
}

}  // namespace
