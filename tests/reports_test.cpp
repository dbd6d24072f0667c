// What a capture reports: its summary lines, its CSV and the progress of a long run.
#include "capture_support.h"

namespace {

// Each case pins one whole line, so a change in wording, rounding or order fails here. The level
// counts add up (4800 + 2022 + 3092 + 5672 = 15586), and 0.006214 s must print as 6.21 ms.
TEST(CaptureSummary, NamesFramesRaysEvaluationsTimeAndFile) {
    Capture byLevel;
    byLevel.rays = 15586;
    byLevel.raysByLevel = true;
    byLevel.levelRays[8] = 4800;
    byLevel.levelRays[4] = 2022;
    byLevel.levelRays[2] = 3092;
    byLevel.levelRays[1] = 5672;
    byLevel.fieldEvaluations = 195614;
    byLevel.secondsPerFrame = 0.006214;
    // The same counts with the flag cleared. What replaces the level list then depends on the
    // program as well: the gray line says its rays are not counted per level, the brute line that
    // there are no levels.
    Capture unlevelled = byLevel;
    unlevelled.raysByLevel = false;

    CaptureOptions grid = options(Program::grid, 600, 1, false, false);
    grid.out = "surface_grid.png";
    // The range in the line ends at first + count - 1 and keeps the fraction: 668.5 with 3 frames
    // runs to 670.5.
    CaptureOptions mt = options(Program::gridMt, 668.5, 3, false, false);
    mt.out = "dir/mt.png";
    // Starting at frame 5 makes the line name frames 0 to 4 as replayed first; the other programs'
    // lines name no replay, even when they start at 600.
    CaptureOptions gray = options(Program::gridGray, 5, 2, false, false);
    gray.out = "g.png";
    CaptureOptions brute = options(Program::brute, 0, 1, false, false);
    brute.out = "b.png";
    // Copied after grid.out is set, so the expected line ends in the same file name. The size
    // appears as "at 1920x1080", while the thread count of 8 leaves no trace in the line.
    CaptureOptions large = grid;
    large.size = {1920, 1080};
    large.threads = 8;
    // A size given explicitly is not always named: at 160x120 this program's line must equal the
    // one for the untouched options.
    CaptureOptions ownSize = brute;
    ownSize.size = {160, 120};
    // The table holds references, not copies, so the options and captures above have to stay alive
    // and unchanged until the loop below has run.
    const struct {
        const CaptureOptions& options;
        const Capture& capture;
        const char* line;
    } cases[] = {
        {grid, byLevel,
         "surface_grid: 1 frame (600), 15586 rays (8: 4800, 4: 2022, 2: 3092, 1: 5672), 195614 field evaluations, "
         "6.21 ms/frame -> surface_grid.png"},
        {mt, byLevel,
         "surface_grid_mt: 3 frames (668.5 to 670.5), 15586 rays (8: 4800, 4: 2022, 2: 3092, 1: 5672), 195614 field "
         "evaluations, 6.21 ms/frame -> dir/mt.png"},
        {gray, unlevelled,
         "surface_grid_gray: 2 frames (5 to 6, after replaying 0 to 4), 15586 rays (not counted per level), 195614 "
         "field evaluations, 6.21 ms/frame -> g.png"},
        {brute, unlevelled,
         "surface_brute: 1 frame (0), 15586 rays (every pixel, no levels), 195614 field evaluations, 6.21 ms/frame "
         "-> b.png"},
        {large, byLevel,
         "surface_grid at 1920x1080: 1 frame (600), 15586 rays (8: 4800, 4: 2022, 2: 3092, 1: 5672), 195614 field "
         "evaluations, 6.21 ms/frame -> surface_grid.png"},
        {ownSize, unlevelled,
         "surface_brute: 1 frame (0), 15586 rays (every pixel, no levels), 195614 field evaluations, 6.21 ms/frame "
         "-> b.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(captureSummary(c.options, c.capture), c.line);
}

// A program with a cascade counts its rays by level, and they add up to its rays; one without
// marches every pixel once, and its line says so, whichever program it is.
TEST(CaptureSummary, CountsLevelsOfEveryProgramWithACascadeAndNoneWithout) {
    for (const ProgramInfo& info : programCatalogue()) {
        SCOPED_TRACE(info.name);
        CaptureOptions o = options(info.program, info.firstFrame, 1, false, false);
        // A small picture keeps a real render of every catalogue entry quick, and gives the count
        // that a program without levels must report: 64 * 48 = 3072 rays.
        o.size = {64, 48};
        Capture capture;
        // Everything below reads the capture, so a failed render ends the test here, and the
        // programs after it in the catalogue go unchecked.
        ASSERT_TRUE(renderCapture(o, capture));
        const std::string line = captureSummary(o, capture);
        if (info.thresholds) {
            EXPECT_TRUE(capture.raysByLevel);
            // levelRays is indexed by the step itself, so the counts sit at 1, 2, 4 and 8.
            EXPECT_EQ(capture.levelRays[1] + capture.levelRays[2] + capture.levelRays[4] + capture.levelRays[8],
                      capture.rays);
            // Matching up to ", 4: " pins the step 8 count in full: a number that merely starts
            // with the same digits would not be followed by the comma.
            EXPECT_NE(line.find(" rays (8: " + std::to_string(capture.levelRays[8]) + ", 4: "), std::string::npos)
                << line;
        } else {
            EXPECT_FALSE(capture.raysByLevel);
            EXPECT_EQ(capture.rays, 64 * 48);
            EXPECT_NE(line.find(" rays (every pixel, no levels), "), std::string::npos) << line;
        }
    }
}

// Frames rendered at once, one thread each, have two times: the run's wall time per frame
// and each frame's own; the line names both, and a frame split over the threads has one.
TEST(CaptureSummary, FramesAtOnceNameTheWallTimePerFrameAndEachFramesOwn) {
    // The two times differ widely so that a swap shows: 0.000362 s is the 0.36 ms of wall time per
    // frame, 0.004904 s the 4.90 ms each frame took itself.
    Capture capture;
    capture.rays = 15586;
    capture.raysByLevel = true;
    capture.levelRays[8] = 15586;
    capture.fieldEvaluations = 195614;
    capture.secondsPerFrame = 0.000362;
    capture.ownSecondsPerFrame = 0.004904;
    CaptureOptions o = options(Program::grid, 600, 15, false, false);
    o.out = "g.png";
    CaptureOptions scalar = o;
    scalar.path = MarchPath::scalar;
    const std::string start =
        "surface_grid: 15 frames (600 to 614), 15586 rays (8: 15586, 4: 0, 2: 0, 1: 0), 195614 field evaluations, ";
    const struct {
        const CaptureOptions& options;
        int atOnce;
        const char* time;
    } cases[] = {
        {o, 15, "0.36 ms/frame (15 frames at once on 15 threads; 4.90 ms each) -> g.png"},
        {o, 2, "0.36 ms/frame (2 frames at once on 2 threads; 4.90 ms each) -> g.png"},
        {scalar, 4, "0.36 ms/frame (scalar; 4 frames at once on 4 threads; 4.90 ms each) -> g.png"},
        // Split over the threads: one time, as it always read.
        {o, 0, "0.36 ms/frame -> g.png"},
        {scalar, 0, "0.36 ms/frame (scalar) -> g.png"},
    };
    // The own time stays set in every case, so the rows with 0 at once show that framesAtOnce
    // alone decides whether the note appears, not the presence of a second time.
    for (const auto& c : cases) {
        Capture shown = capture;
        shown.framesAtOnce = c.atOnce;
        EXPECT_EQ(captureSummary(c.options, shown), start + c.time);
    }
    // One frame at a time has its own wording instead of "1 frames at once on 1 threads". The
    // vector path goes unnamed, so with 0 at once nothing is left to note and the text is empty.
    EXPECT_EQ(timeNote(MarchPath::vector, 1, 0.00546), " (one frame at a time on one thread; 5.46 ms each)");
    EXPECT_EQ(timeNote(MarchPath::vector, 0, 0.00546), "");
}

// The brute-force frames of compare likewise, whatever the cascade's did.
TEST(Compare, BruteForceFramesAtOnceNameBothTimes) {
    // The counts are chosen for exact shares: 15360 / 307200 and 196608 / 3932160 are both 0.05.
    // The cascade's own framesAtOnce is left alone, so the note can come only from the brute-force
    // fields.
    Capture capture;
    capture.rays = 15360;
    capture.fieldEvaluations = 196608;
    capture.bruteRays = 307200;
    capture.bruteFieldEvaluations = 3932160;
    capture.bruteSecondsPerFrame = 0.00083;
    capture.bruteOwnSecondsPerFrame = 0.0079;
    const std::string start = "brute force: 307200 rays, 3932160 field evaluations, ";
    const std::string share = "; the cascade's share: 0.0500 of the rays, 0.0500 of the field evaluations\n";
    for (const auto& [atOnce, time] : {std::pair<int, std::string>{15, "0.83 ms/frame (15 frames at once on 15 "
                                                                       "threads; 7.90 ms each)"},
                                       std::pair<int, std::string>{0, "0.83 ms/frame"}}) {
        capture.bruteFramesAtOnce = atOnce;
        const std::string text = compareSummary(comparing(Program::gridGray, 7, 15), capture);
        // Only the first line is compared, newline included; the error measures after it have a
        // test of their own. Without a newline, npos + 1 wraps to 0 and the empty string fails the
        // comparison.
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), start + time + share);
    }
}

// A frame's own time and its share of the wall time are columns of their own, with how many
// frames rendered at once with it: empty for a frame split over the threads.
TEST(CaptureCsv, EachFramesOwnTimeItsShareOfTheWallTimeAndTheFramesAtOnce) {
    Capture capture;
    capture.raysByLevel = true;
    FrameRecord atOnce;
    atOnce.frame = 600;
    atOnce.seconds = 0.0049;
    atOnce.wallSeconds = 0.00036;
    atOnce.atOnce = 15;
    atOnce.bruteSeconds = 0.0079;
    atOnce.bruteWallSeconds = 0.00083;
    atOnce.bruteAtOnce = 15;
    // A split frame's wall time is its own time, so both columns read 4.9000 in its row. Its count
    // of 0 must become an empty cell, not a 0.
    FrameRecord split = atOnce;
    split.frame = 601;
    split.wallSeconds = split.seconds;
    split.atOnce = 0;
    split.bruteWallSeconds = split.bruteSeconds;
    split.bruteAtOnce = 0;
    capture.records = {atOnce, split};

    // The records carry brute-force times too, yet a capture that does not compare must not show
    // those columns. Times are milliseconds with four decimals: 0.00036 s gives 0.3600.
    const std::string plain = captureCsv(options(Program::grid, 600, 2, false, false), capture);
    EXPECT_EQ(plain,
              "frame [frame],rays [rays],rays_8 [rays],rays_4 [rays],rays_2 [rays],rays_1 [rays],field_evaluations "
              "[evaluations],time [ms],wall_time [ms],frames_at_once [frames]\n"
              "600,0,0,0,0,0,0,4.9000,0.3600,15\n"
              "601,0,0,0,0,0,0,4.9000,4.9000,\n");
    const CsvTable compared = parseCsv(captureCsv(comparing(Program::grid, 600, 2), capture));
    ASSERT_EQ(compared.rows.size(), 2u);
    // The newer columns are pinned to the end of the header in this order; the checks below find
    // theirs by name instead, so they do not depend on position.
    const std::vector<std::string> last(compared.header.end() - 4, compared.header.end());
    EXPECT_EQ(last, (std::vector<std::string>{"wall_time [ms]", "frames_at_once [frames]", "brute_wall_time [ms]",
                                              "brute_frames_at_once [frames]"}));
    const std::vector<std::string>& first = compared.rows[0];
    EXPECT_EQ(first[column(compared, "brute_time [ms]")], "7.9000");
    EXPECT_EQ(first[column(compared, "brute_wall_time [ms]")], "0.8300");
    EXPECT_EQ(first[column(compared, "brute_frames_at_once [frames]")], "15");
    EXPECT_EQ(compared.rows[1][column(compared, "brute_wall_time [ms]")], "7.9000");
    EXPECT_EQ(compared.rows[1][column(compared, "brute_frames_at_once [frames]")], "");
}

// The time left is elapsed * (total - done) / done: 12.6 * 5800 / 4200 = 17.4, shown as 17 s.
// Shares are cut, not rounded, so 999 of 1000 stays at 99%. Seconds are rounded before being split
// into minutes, so 59.6 s reads "1 min 00 s" and never "60 s". From an hour on the seconds are
// dropped: 19998 s is 5 h 33 min.
TEST(CaptureProgress, LineGivesTheShareDoneAndTheTimeLeft) {
    const struct {
        long long done, total;
        double elapsed;
        const char* line;
    } cases[] = {
        {4200, 10000, 12.6, "42% of 10000 frames, about 17 s left"},
        {1, 100, 0.5, "1% of 100 frames, about 50 s left"},
        {999, 1000, 999, "99% of 1000 frames, about 1 s left"},
        {1000, 1000, 5, "100% of 1000 frames, about 0 s left"},
        {1, 3, 29.6, "33% of 3 frames, about 59 s left"},
        {1, 3, 29.8, "33% of 3 frames, about 1 min 00 s left"},
        {100, 100000, 3, "0% of 100000 frames, about 49 min 57 s left"},
        {10, 100000, 2, "0% of 100000 frames, about 5 h 33 min left"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(progressLine(c.done, c.total, c.elapsed).text, c.line);
    }
}

// Returns everything written so far. The flush and rewind are needed to switch the stream from
// writing to reading; reading on to end of file leaves the position at the end, so later writes
// append and the next call sees the whole history.
std::string readBack(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    // c is an int so that a byte of 0xFF stays distinct from EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(CaptureProgress, QuietForASecondThenOneLineRewrittenInPlaceThenCleared) {
    // A temporary file stands in for the terminal. It opens in binary mode, so each carriage
    // return is read back exactly as written.
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    CaptureProgress progress;
    progress.terminal = terminal;
    showProgress(progress, 1, 10000, 0.4);
    showProgress(progress, 2, 10000, 0.99);
    EXPECT_EQ(readBack(terminal), "") << "nothing within the first second";
    // Exactly 1.0 s already counts as past the quiet time. The call at 1.1 s is dropped and the
    // one at 1.3 s is shown, so the gap required between lines lies above 0.1 s and at most near
    // 0.3 s.
    showProgress(progress, 3, 10000, 1.0);
    showProgress(progress, 4, 10000, 1.1);  // too soon after the last
    showProgress(progress, 9000, 10000, 1.3);
    clearProgress(progress);
    // The second call must write nothing, as the expected text below holds a single clearing.
    clearProgress(progress);

    const std::string first = progressLine(3, 10000, 1.0).text;
    const std::string last = progressLine(9000, 10000, 1.3).text;
    // The padding below is the difference of these unsigned sizes, which would wrap to a huge
    // count if the later line were not the shorter one. Here "about 55 min 32 s left" gives way to
    // "about 0 s left".
    ASSERT_GT(first.size(), last.size());
    // A shorter line is padded with spaces to cover the rest of the longer one. Clearing then
    // needs only the last line's length in blanks, and the final return leaves the cursor at the
    // start.
    EXPECT_EQ(readBack(terminal), "\r" + first + "\r" + last + std::string(first.size() - last.size(), ' ') + "\r" +
                                      std::string(last.size(), ' ') + "\r");
    std::fclose(terminal);
}

TEST(Compare, SummaryNamesBruteForceTheSharesAndEveryMeasure) {
    Capture capture;
    capture.rays = 15360;
    capture.fieldEvaluations = 196608;
    capture.bruteRays = 307200;
    capture.bruteFieldEvaluations = 3932160;
    capture.bruteSecondsPerFrame = 0.010051;
    // The differences are 10, 0, 100 and 0: mean 110 / 4 = 27.5, RMSE the root of 10100 / 4 =
    // 50.249, PSNR 20 * log10(255 / 50.249) = 14.11 dB. Two of four pixels are off by more than 0
    // and by more than 8, one by more than 32.
    const std::vector<std::uint8_t> shades = {10, 20, 200, 0}, reference = {0, 20, 100, 0};
    addShadeErrors(capture.error, shades.data(), reference.data(), shades.size());
    CaptureOptions o = comparing(Program::grid, 700, 1);
    EXPECT_EQ(compareSummary(o, capture),
              "brute force: 307200 rays, 3932160 field evaluations, 10.05 ms/frame; the cascade's share: 0.0500 of "
              "the rays, 0.0500 of the field evaluations\n"
              "error against brute force, in shades 0-255: mean 27.500, largest 100, RMSE 50.249, PSNR 14.11 dB; "
              "pixels off by more than 0: 50.00%, 8: 50.00%, 32: 25.00%\n");
    o.errorMap = "map.png";
    Capture exact = capture;
    // The copy already holds the sums of the differing pixels, so they are emptied before the
    // shades are compared with themselves.
    exact.error = ShadeErrorSums{};
    addShadeErrors(exact.error, shades.data(), shades.data(), shades.size());
    // With no error at all the PSNR divides by zero, and the text must read "inf". The map's name
    // ends the text only now that errorMap is set; the summary above ends without one.
    const std::string text = compareSummary(o, exact);
    EXPECT_NE(text.find("mean 0.000, largest 0, RMSE 0.000, PSNR inf dB; pixels off by more than 0: 0.00%"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(" -> map.png\n")) << text;
}

}  // namespace
