// The threshold sweep: its frontier on known points, its settings measured as captures are,
// and the tool as a user runs it.
#include "capture_support.h"

namespace {

// Fills in just the cost and the mean error, so whatever else a test reads (thresholds, SSIM,
// flicker, times) must be set on the result afterwards. The frontier cases, the CSV reader and the
// table test build their settings from it.
SweepSetting point(double cost, double error) {
    SweepSetting s;
    s.fieldEvaluations = cost;
    s.error.meanAbsolute = error;
    return s;
}

// A setting is off the frontier when another costs no more and errs no more, and is strictly
// better in one of the two. In the unsorted case, 40/2 loses to 30/2, which errs alike and costs
// less, and 45/3 loses to both; 50/1 stays, since the one setting that errs less, 60/0.5, costs
// more. Exact twins stay on together, as neither is strictly better.
TEST(SweepFrontier, MarksExactlyTheSettingsNoOtherBeats) {
    const struct {
        std::vector<std::pair<double, double>> points;  // cost, error
        // The expected mark of the point at the same index, so both lists of a case must have the
        // same length.
        std::vector<bool> frontier;
    } cases[] = {
        {{{10, 5}}, {true}},
        {{{10, 5}, {20, 1}, {30, 0}}, {true, true, true}},
        {{{10, 5}, {20, 6}, {30, 0}}, {true, false, true}},
        {{{10, 5}, {10, 4}}, {false, true}},
        {{{10, 5}, {10, 5}, {12, 5}}, {true, true, false}},
        {{{50, 1}, {40, 2}, {45, 3}, {30, 2}, {60, 0.5}}, {true, false, false, true, true}},
        // A staircase: as cheap and no worse beats it; two alike beat neither; one step up
        // that errs more is beaten by the step below.
        {{{5, 10}, {6, 9}, {7, 9}, {8, 3}, {8, 3}, {9, 4}, {100, 0}}, {true, true, false, true, true, false, true}},
    };
    for (const auto& c : cases) {
        std::vector<SweepSetting> settings;
        for (const auto& [cost, error] : c.points) settings.push_back(point(cost, error));
        markFrontier(settings);
        // Comparing by index also requires markFrontier to leave the settings in the order they
        // were given: the unsorted case would show its marks on the wrong points if they came back
        // sorted by cost.
        for (std::size_t k = 0; k < settings.size(); ++k) EXPECT_EQ(settings[k].frontier, c.frontier[k]) << k;
    }
}

// The measures beside the mean error: SSIM the higher the better, flicker the lower.
TEST(SweepFrontier, OnSsimTheHigherIsTheBetterOnFlickerTheLower) {
    const struct {
        FrontierMeasure measure;
        std::vector<std::pair<double, double>> points;  // cost, the measure
        std::vector<bool> frontier;
    } cases[] = {
        {FrontierMeasure::ssim, {{10, 0.9}, {20, 0.95}, {30, 1}}, {true, true, true}},
        {FrontierMeasure::ssim, {{10, 0.9}, {20, 0.85}, {30, 1}}, {true, false, true}},
        {FrontierMeasure::ssim, {{10, 0.9}, {10, 0.91}}, {false, true}},
        {FrontierMeasure::ssim, {{10, 0.9}, {10, 0.9}, {12, 0.9}}, {true, true, false}},
        {FrontierMeasure::ssim, {{5, 0.5}, {6, 0.6}, {7, 0.6}, {8, 0.95}, {9, 0.94}, {100, 1}},
         {true, true, false, true, false, true}},
        {FrontierMeasure::flicker, {{10, 3}, {20, 1}, {30, 0}}, {true, true, true}},
        {FrontierMeasure::flicker, {{10, 3}, {20, 4}, {30, 0}}, {true, false, true}},
        {FrontierMeasure::flicker, {{10, 3}, {10, 2.5}}, {false, true}},
        {FrontierMeasure::flicker, {{10, 3}, {10, 3}, {12, 3}}, {true, true, false}},
        {FrontierMeasure::flicker, {{50, 0.2}, {40, 0.5}, {45, 0.7}, {30, 0.5}, {60, 0}}, {true, false, false, true, true}},
    };
    for (const auto& c : cases) {
        std::vector<SweepSetting> settings;
        for (const auto& [cost, value] : c.points) {
            // The mean error, and the other measure, alone would put a different set on the
            // frontier: each worsens with the cost.
            settings.push_back(point(cost, cost));
            // The measure not under test gets a decoy that worsens as the cost grows. For the
            // first SSIM case, costs 10, 20 and 30 give mean errors and flickers of 10, 20 and 30,
            // so ranking on either would leave the first point alone on the frontier, where all
            // three are expected. In the flicker cases the cost goes up to 60, so the decoy SSIM
            // runs down to 0.4.
            settings.back().error.ssim = c.measure == FrontierMeasure::ssim ? value : 1 - cost / 100;
            settings.back().error.flicker = c.measure == FrontierMeasure::flicker ? value : cost;
        }
        markFrontier(settings, c.measure);
        for (std::size_t k = 0; k < settings.size(); ++k) EXPECT_EQ(settings[k].frontier, c.frontier[k]) << k;
    }
}

// The same spelling as the tool's --thresholds arguments, the first column of its table and the
// first three CSV cells joined by commas, so one string can name a setting in all of them.
std::string settingName(const Thresholds& t) {
    return std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]);
}

// Returns a reference into the vector, valid as long as the vector is neither changed nor
// destroyed. With duplicate thresholds the first match wins.
const SweepSetting& settingNamed(const std::vector<SweepSetting>& settings, const std::string& name) {
    for (const SweepSetting& s : settings)
        if (settingName(s.thresholds) == name) return s;
    // A gtest ASSERT cannot be used in a function that returns a value, so a missing name is
    // recorded as a failure and the first setting stands in to let the caller go on. The vector
    // must therefore not be empty.
    ADD_FAILURE() << "no setting " << name;
    return settings.front();
}

// A setting worked out by hand to be off the frontier, and one that beats it: no dearer and
// no worse, and better in one.
struct Beaten {
    std::string setting, by;
};

// Exactly the settings `on` are on the frontier, and each of `off` is, with the measures
// that put it there.
void expectFrontier(const std::vector<SweepSetting>& settings, const std::set<std::string>& on,
                    const std::vector<Beaten>& off, FrontierMeasure measure = FrontierMeasure::meanError) {
    // With distinct names in the two lists, equal sizes and a successful lookup of each name mean
    // that no measured setting goes unmentioned. A failure here returns from this helper but not
    // from the test that called it.
    ASSERT_EQ(on.size() + off.size(), settings.size());
    for (const std::string& name : on) EXPECT_TRUE(settingNamed(settings, name).frontier) << name;
    for (const Beaten& b : off) {
        const SweepSetting &s = settingNamed(settings, b.setting), &by = settingNamed(settings, b.by);
        EXPECT_FALSE(s.frontier) << b.setting;
        // The witness must be strictly cheaper and, below, strictly better on the measure. That is
        // more than being beaten requires, so a setting beaten through a tie in cost or in the
        // measure cannot be listed with that witness.
        EXPECT_LT(by.fieldEvaluations, s.fieldEvaluations) << b.by << " is cheaper than " << b.setting;
        // SSIM and flicker are optionals and are dereferenced unchecked, so a caller that passes
        // one of these measures must have it filled in for both settings of each pair.
        if (measure == FrontierMeasure::ssim)
            EXPECT_GT(*by.error.ssim, *s.error.ssim) << b.by << " is more alike than " << b.setting;
        else if (measure == FrontierMeasure::flicker)
            EXPECT_LT(*by.error.flicker, *s.error.flicker) << b.by << " flickers less than " << b.setting;
        else
            EXPECT_LT(by.error.meanAbsolute, s.error.meanAbsolute) << b.by << " errs less than " << b.setting;
    }
}

// Options not taken as parameters keep their defaults. The settings are taken by value and moved
// in, and the tests expect the results in this same order.
SweepOptions sweepOptions(Program program, double frame, int frames, std::vector<Thresholds> settings) {
    SweepOptions o;
    o.program = program;
    o.frame = frame;
    o.frames = frames;
    o.settings = std::move(settings);
    return o;
}

// On one thread, and on four, where the settings' frames render at once, one thread each.
TEST(Sweep, MeasuresEachSettingAsACaptureDoesAndMarksANonDominatedFrontier) {
    for (int count : {1, 4}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        FrameThreads threads;
        ASSERT_TRUE(startFrameThreads(threads, count));
        // Seven settings, listed neither by cost nor by error: the four names expected on the
        // frontier and the three beaten ones below must add up to these seven, or expectFrontier
        // stops at its size check.
        const SweepOptions o = sweepOptions(
            Program::grid, 650, 2,
            {{25, 65, 120}, {255, 255, 255}, {-1, -1, -1}, {0, 200, 0}, {80, 80, 80}, {200, 0, 0}, {10, 30, 60}});
        SweepResult result;
        ASSERT_TRUE(runSweep(o, result, nullptr, &threads));
        ASSERT_EQ(result.settings.size(), o.settings.size());
        // Brute force's own settings err not at all; refining nothing is the cheapest; those
        // that refine at one step and not the next spend rays where they do not help.
        expectFrontier(result.settings, {"-1,-1,-1", "255,255,255", "25,65,120", "10,30,60"},
                       {{"0,200,0", "25,65,120"}, {"200,0,0", "25,65,120"}, {"80,80,80", "25,65,120"}});
        EXPECT_DOUBLE_EQ(settingNamed(result.settings, "-1,-1,-1").error.meanAbsolute, 0.0);
        EXPECT_DOUBLE_EQ(result.bruteRays, 307200);

        for (std::size_t k = 0; k < o.settings.size(); ++k) {
            const SweepSetting& s = result.settings[k];
            SCOPED_TRACE(settingName(s.thresholds));
            EXPECT_EQ(s.thresholds, o.settings[k]);
            Capture capture;
            // The reference for each setting is an ordinary capture of the same program, start
            // frame, frame count and thresholds, compared against brute force. It is rendered
            // without the thread pool, so the one-thread and four-thread sweeps are held to the
            // same numbers.
            ASSERT_TRUE(renderCapture(withThresholds(comparing(o.program, o.frame, o.frames), s.thresholds), capture));
            // A capture sums its counts over the frames while a sweep reports them per frame,
            // hence the division here and below. The 2.0 is the frame count given to sweepOptions
            // and must change with it; being floating point, it keeps the half of an odd total.
            EXPECT_DOUBLE_EQ(s.rays, capture.rays / 2.0);
            for (int step : {1, 2, 4, 8}) EXPECT_DOUBLE_EQ(s.levelRays[step], capture.levelRays[step] / 2.0);
            EXPECT_DOUBLE_EQ(s.fieldEvaluations, capture.fieldEvaluations / 2.0);
            const ShadeError e = shadeError(capture.error);
            EXPECT_DOUBLE_EQ(s.error.meanAbsolute, e.meanAbsolute);
            // The largest error, SSIM, flicker and popping share are compared exactly, while
            // EXPECT_DOUBLE_EQ allows the means a few units in the last place.
            EXPECT_EQ(s.error.largest, e.largest);
            EXPECT_DOUBLE_EQ(s.error.rms, e.rms);
            EXPECT_EQ(s.error.ssim, e.ssim);
            // Two empty optionals compare equal, so without this check the next two lines would
            // pass even if neither side had measured any change between frames.
            ASSERT_TRUE(e.flicker && e.poppingShare);
            EXPECT_EQ(s.error.flicker, e.flicker);
            EXPECT_EQ(s.error.poppingShare, e.poppingShare);
            // Times differ from run to run, so the capture's time is no reference; all that can be
            // required is that something was measured.
            EXPECT_GT(s.milliseconds, 0.0);
            // Brute force's cost is held once for the whole sweep, yet it is checked against each
            // setting's capture, so it must come out the same whatever the thresholds are.
            EXPECT_DOUBLE_EQ(result.bruteFieldEvaluations, capture.bruteFieldEvaluations / 2.0);
        }
    }
}

// surface_grid_gray's settings each go through the frames on a renderer of their own, in
// windows of frames when several threads take them: each setting's flicker is still its
// capture's, the first window's last frame against the next window's first included.
TEST(Sweep, FlickerOfFramesThatFollowTheOnesBeforeIsTheCapturesOnAnyThreads) {
    for (int count : {1, 2}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        FrameThreads threads;
        ASSERT_TRUE(startFrameThreads(threads, count));
        // Three frames give two changes from one frame to the next, so a change dropped or counted
        // twice where the work is divided would shift the flicker away from the capture's.
        const SweepOptions o = sweepOptions(Program::gridGray, 4, 3, {{25, 65, 120}, {255, 255, 255}, {-1, -1, -1}});
        SweepResult result;
        ASSERT_TRUE(runSweep(o, result, nullptr, &threads));
        for (const SweepSetting& s : result.settings) {
            SCOPED_TRACE(settingName(s.thresholds));
            Capture capture;
            ASSERT_TRUE(renderCapture(withThresholds(comparing(o.program, o.frame, o.frames), s.thresholds), capture));
            const ShadeError e = shadeError(capture.error);
            ASSERT_TRUE(e.flicker && s.error.flicker);
            EXPECT_EQ(*s.error.flicker, *e.flicker);
            EXPECT_EQ(s.error.poppingShare, e.poppingShare);
            // With -1 throughout, the picture is brute force's own, so its error is zero in each
            // frame and cannot change. Requiring more than zero of the others keeps the equality
            // above from being met by two zeros.
            if (s.thresholds[0] == -1) EXPECT_EQ(*s.error.flicker, 0.0);
            else EXPECT_GT(*s.error.flicker, 0.0);
        }
    }
}

TEST(SweepTool, TableAndCsvOfEverySettingWithItsFrontier) {
    const ScratchDirectory scratch;
    const ToolRun run = runTool(scratch,
                                {"surface_grid_gray", "--frame", "3", "--frames", "2", "--thresholds",
                                 "30,60,90", "0,0,0", "--grid", "20,255", "60", "255", "--csv", "s.csv"},
                                "", SURFACE_SWEEP_BINARY);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The settings given by --thresholds come first, then the combinations of the --grid lists: 20
    // and 255 for the first threshold, times one value each for the other two, makes two more.
    // Table and CSV must both keep this order.
    const std::vector<std::string> settings = {"30,60,90", "0,0,0", "20,60,255", "255,60,255"};
    const std::vector<std::string> lines = splitLine(run.out, '\n');
    // Three heading lines, one line per setting, and the empty piece that splitting leaves after
    // the final newline. It is an ASSERT because the lines are indexed below.
    ASSERT_EQ(lines.size(), 3 + settings.size() + 1) << run.out;
    EXPECT_TRUE(lines[0].starts_with("surface_grid_gray, 2 frames (3 to 4) per setting; brute force: 307200 rays, "))
        << lines[0];
    // The added space ends the name, so a longer number that merely starts with the same digits
    // does not match.
    for (std::size_t k = 0; k < settings.size(); ++k) EXPECT_TRUE(lines[3 + k].starts_with(settings[k] + " ")) << lines[3 + k];

    const CsvTable table = parseCsv(readFile(scratch.work() / "s.csv"));
    ASSERT_EQ(table.rows.size(), settings.size());
    for (const char* name : {"threshold_8 [shades]", "rays [rays/frame]", "rays_1 [rays/frame]",
                             "field_evaluations [evaluations/frame]", "time [ms/frame]", "mean_error [shades]",
                             "psnr [dB]", "off_by_over_32 [% of pixels]", "frontier [1 on it]"})
        column(table, name);
    std::vector<SweepSetting> measured;
    for (std::size_t k = 0; k < table.rows.size(); ++k) {
        const std::vector<std::string>& row = table.rows[k];
        ASSERT_EQ(row.size(), table.header.size());
        EXPECT_EQ(row[0] + "," + row[1] + "," + row[2], settings[k]);
        // Rebuilding settings from the CSV's text lets expectFrontier judge the tool's output as
        // it judges runSweep's own result.
        SweepSetting s = point(number(row[column(table, "field_evaluations [evaluations/frame]")]),
                               number(row[column(table, "mean_error [shades]")]));
        s.thresholds = {std::stoi(row[0]), std::stoi(row[1]), std::stoi(row[2])};
        s.frontier = row[column(table, "frontier [1 on it]")] == "1";
        // The table's trailing star and the CSV's 1 are two reports of the same mark and must
        // agree on each row.
        EXPECT_EQ(lines[3 + k].ends_with(" *"), s.frontier) << lines[3 + k];
        measured.push_back(s);
    }
    // Each setting that refines less is cheaper and errs more than the one before it.
    expectFrontier(measured, {"0,0,0", "30,60,90", "20,60,255", "255,60,255"}, {});
    // Listed from cheapest to dearest. Cost strictly rising while error strictly falls along the
    // chain means no setting can beat another, which confirms from the measures alone that all
    // four belong on the frontier.
    const char* byCost[] = {"255,60,255", "20,60,255", "30,60,90", "0,0,0"};
    for (std::size_t k = 1; k < std::size(byCost); ++k) {
        const SweepSetting &cheaper = settingNamed(measured, byCost[k - 1]), &dearer = settingNamed(measured, byCost[k]);
        EXPECT_LT(cheaper.fieldEvaluations, dearer.fieldEvaluations) << byCost[k - 1];
        EXPECT_GT(cheaper.error.meanAbsolute, dearer.error.meanAbsolute) << byCost[k - 1];
    }
    // Comparing the whole set of names also shows that the tool leaves no temporary file beside
    // the CSV.
    EXPECT_EQ(filesIn(scratch.work()), std::set<std::string>{"s.csv"});
}

// --frontier ssim and --frontier flicker mark exactly the settings no other beats on field
// evaluations and the measure, as the CSV gives them, and the table shows each setting's
// measure; brute force's own picture, -1,-1,-1, has SSIM 1 and flicker 0.
TEST(SweepTool, FrontierOnSsimAndOnFlicker) {
    const struct {
        std::string frontier, heading, csvColumn;
        // The count includes one time column: thresholds, rays, four levels, field evaluations,
        // time, then seven error columns put SSIM at 16 and flicker at 17.
        int tableColumn;  // counted from 1, after the shares of pixels off
        // Selects just the tolerance for the table cell below; which direction counts as better is
        // decided by the measure in expectFrontier.
        bool higherIsBetter;
        double exact;  // -1,-1,-1's
        FrontierMeasure measure;
        // Worked out from the measures: 80,80,80 is dearer than the program's own and worse
        // on both; refining at one step and not the next costs much and leaves the picture far
        // from brute force's, though 200,0,0 changes less from frame to frame than 25,65,120.
        std::set<std::string> on;
        std::vector<Beaten> off;
    } cases[] = {
        {"ssim", "SSIM", "ssim [unitless]", 16, true, 1.0, FrontierMeasure::ssim,
         {"-1,-1,-1", "0,0,0", "25,65,120", "255,255,255"},
         {{"200,0,0", "25,65,120"}, {"0,200,0", "25,65,120"}, {"80,80,80", "25,65,120"}}},
        {"flicker", "flicker", "flicker [shades per pixel]", 17, false, 0.0, FrontierMeasure::flicker,
         {"-1,-1,-1", "0,0,0", "25,65,120", "200,0,0", "255,255,255"},
         {{"0,200,0", "25,65,120"}, {"80,80,80", "25,65,120"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frontier);
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch,
                                    {"surface_grid", "--frame", "650", "--frames", "3", "--frontier", c.frontier,
                                     "--thresholds", "-1,-1,-1", "0,0,0", "25,65,120", "200,0,0", "0,200,0", "80,80,80",
                                     "255,255,255", "--csv", "s.csv"},
                                    "", SURFACE_SWEEP_BINARY);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = splitLine(run.out, '\n');
        ASSERT_GE(lines.size(), 3u) << run.out;
        EXPECT_TRUE(lines[1].ends_with("(field evaluations, " + c.heading + ")")) << lines[1];
        EXPECT_NE(lines[2].find(" SSIM flicker  pop % frontier"), std::string::npos) << lines[2];
        const CsvTable table = parseCsv(readFile(scratch.work() / "s.csv"));
        // Each case's two lists must name these seven settings between them: four on and three off
        // for SSIM, five and two for flicker.
        ASSERT_EQ(table.rows.size(), 7u);
        std::vector<SweepSetting> measured;
        for (std::size_t k = 0; k < table.rows.size(); ++k) {
            const std::vector<std::string>& row = table.rows[k];
            SweepSetting s;
            s.thresholds = {std::stoi(row[0]), std::stoi(row[1]), std::stoi(row[2])};
            s.fieldEvaluations = number(row[column(table, "field_evaluations [evaluations/frame]")]);
            // Goes into the one optional that this case's measure reads. The other stays empty and
            // the mean error keeps its default, which is enough because expectFrontier looks at
            // the chosen measure alone.
            const double measure = number(row[column(table, c.csvColumn)]);
            (c.measure == FrontierMeasure::ssim ? s.error.ssim : s.error.flicker) = measure;
            s.frontier = row[column(table, "frontier [1 on it]")] == "1";
            EXPECT_EQ(lines[3 + k].ends_with(" *"), s.frontier) << lines[3 + k];
            std::istringstream cells(lines[3 + k]);
            std::string cell;
            // Frames at once add a time column, the wall time per frame, before the measures.
            const int timeColumns = lines[2].find(" ms each ") != std::string::npos ? 2 : 1;
            // Reads cell after cell and keeps the last. For SSIM that is 16 cells with one time
            // column and 17 with two, so the same column is reached either way.
            for (int n = 0; n < c.tableColumn + timeColumns - 1; ++n) cells >> cell;
            // Half a unit of the last printed digit: six decimals for SSIM, three for flicker. The
            // table may be off from the CSV by its rounding and no more.
            EXPECT_NEAR(number(cell), measure, c.higherIsBetter ? 5e-7 : 5e-4) << lines[3 + k];
            measured.push_back(s);
        }
        // The first row is -1,-1,-1 because it was the first argument of --thresholds and rows
        // keep the order given.
        const SweepSetting& exact = measured[0];
        EXPECT_EQ(c.measure == FrontierMeasure::ssim ? *exact.error.ssim : *exact.error.flicker, c.exact)
            << "-1,-1,-1 is brute force's picture";
        expectFrontier(measured, c.on, c.off, c.measure);
    }
}

// One frame has no change from a frame before: the table shows none and the CSV leaves it empty.
TEST(SweepTool, OneFrameHasNoFlicker) {
    const ScratchDirectory scratch;
    const ToolRun run = runTool(scratch, {"surface_grid", "--frame", "650", "--thresholds", "25,65,120", "--frames", "1",
                                          "--csv", "s.csv"},
                                "", SURFACE_SWEEP_BINARY);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = splitLine(run.out, '\n');
    ASSERT_EQ(lines.size(), 5u) << run.out;
    std::istringstream cells(lines[3]);
    std::vector<std::string> row{std::istream_iterator<std::string>(cells), std::istream_iterator<std::string>()};
    ASSERT_GE(row.size(), 18u) << lines[3];
    // Indices 16 and 17 are flicker and popping share when the table has a single time column; a
    // second one would move both along by one.
    EXPECT_EQ(row[16], "-");
    EXPECT_EQ(row[17], "-");
    const CsvTable table = parseCsv(readFile(scratch.work() / "s.csv"));
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][column(table, "flicker [shades per pixel]")], "");
    EXPECT_EQ(table.rows[0][column(table, "popping_over_8 [% of pixels]")], "");
    // SSIM compares a frame with brute force's picture of that same frame, so one frame is enough
    // for it.
    EXPECT_NE(table.rows[0][column(table, "ssim [unitless]")], "");
}

// Settings' frames rendered at once, one thread each, have two times, the run's wall time
// per frame and a frame's own: the table gives both, in columns of their own, and says how
// many rendered at once; frames split over the threads have one, as the table always read.
TEST(SweepTable, FramesAtOnceGiveTheWallTimePerFrameBesideEachFramesOwn) {
    // The result is written by hand rather than measured, so the times are fixed and the whole
    // text, spacing included, can be compared.
    SweepResult result;
    result.bruteRays = 307200;
    result.bruteFieldEvaluations = 3844528;
    result.bruteMilliseconds = 7.48;
    result.bruteWallMilliseconds = 0.55;
    SweepSetting setting = point(210760, 1.445);
    setting.thresholds = {25, 65, 120};
    setting.rays = 16705;
    setting.milliseconds = 1.34;
    setting.wallMilliseconds = 0.12;
    setting.frontier = true;
    result.settings = {setting};
    // The table takes the program's name and the frame range from the options: 20 frames from 600
    // end at 600 + 20 - 1 = 619.
    const SweepOptions o = sweepOptions(Program::grid, 600, 20, {setting.thresholds});

    // The end of the row, from the mean error on, is the same in both layouts. Errors left at
    // their defaults print as zeros, SSIM, flicker and popping share without a value print as
    // dashes, and the star is the frontier mark.
    const std::string rest = "   1.445    0   0.000    0.00    0.00   0.00   0.00        -       -      - *\n";
    result.framesAtOnce = 15;
    result.bruteFramesAtOnce = 15;
    EXPECT_EQ(sweepTable(o, result),
              "surface_grid, 20 frames (600 to 619) per setting; brute force: 307200 rays, 3844528 field evaluations, "
              "0.55 ms per frame (15 frames at once on 15 threads; 7.48 ms each)\n"
              "error in shades 0-255 against brute force; the settings' frames 15 at once on 15 threads: ms/frame the "
              "run's wall time per frame, ms each a frame's own; * on the cost-error frontier (field evaluations, mean "
              "error)\n"
              "thresholds        rays       8       4       2       1 field evals ms/frame  ms each    mean  max    RMSE "
              "PSNR dB    >0 %   >8 %  >32 %     SSIM flicker  pop % frontier\n"
              "25,65,120        16705       0       0       0       0      210760     0.12     1.34" + rest);
    // A single brute-force frame on a thread of its own, beside settings at once.
    result.bruteFramesAtOnce = 1;
    EXPECT_NE(sweepTable(o, result).find(" 0.55 ms per frame (one frame at a time on one thread; 7.48 ms each)\n"),
              std::string::npos);
    // Zero stands for frames split over the threads, which drops the wording about frames at once
    // and the second time column. It differs from the 1 above, which is still named as one frame
    // at a time on one thread.
    result.framesAtOnce = 0;
    result.bruteFramesAtOnce = 0;
    result.bruteWallMilliseconds = result.bruteMilliseconds;
    setting.wallMilliseconds = setting.milliseconds;
    // The result holds a copy made earlier, so the changed wall time reaches the table only
    // through this second assignment.
    result.settings = {setting};
    EXPECT_EQ(sweepTable(o, result),
              "surface_grid, 20 frames (600 to 619) per setting; brute force: 307200 rays, 3844528 field evaluations, "
              "7.48 ms per frame\n"
              "error in shades 0-255 against brute force; * on the cost-error frontier (field evaluations, mean error)\n"
              "thresholds        rays       8       4       2       1 field evals       ms    mean  max    RMSE PSNR dB "
              "   >0 %   >8 %  >32 %     SSIM flicker  pop % frontier\n"
              "25,65,120        16705       0       0       0       0      210760     1.34" + rest);
}

// The sweep as a user runs it, on two threads (the settings' frames at once) and on one
// (split): the table's times are the CSV's, and the CSV says how the frames were rendered.
TEST(SweepTool, TheTableAndTheCsvNameBothTimesWhereFramesRenderAtOnce) {
    for (const char* threads : {"2", "1"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        // Converted to std::string so that the characters are compared and not the pointers.
        const bool atOnce = std::string(threads) == "2";
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch,
                                    {"surface_grid", "--frame", "650", "--frames", "3", "--thresholds", "25,65,120",
                                     "255,255,255", "--threads", threads, "--csv", "s.csv"},
                                    "", SURFACE_SWEEP_BINARY);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = splitLine(run.out, '\n');
        ASSERT_EQ(lines.size(), 3u + 2u + 1u) << run.out;
        const CsvTable table = parseCsv(readFile(scratch.work() / "s.csv"));
        ASSERT_EQ(table.rows.size(), 2u);
        const auto cell = [&](std::size_t row, const char* name) { return table.rows[row][column(table, name)]; };
        const ShownTime brute = shownTime(lines[0], "ms per frame");
        ASSERT_TRUE(brute.found) << lines[0];
        // Nothing may follow the time on the first line, whether it ends at the plain figure or
        // after the note on frames at once.
        EXPECT_EQ(brute.end, lines[0].size()) << lines[0];
        EXPECT_EQ(brute.atOnce, atOnce ? 2 : 0) << lines[0];
        // The table prints times to two decimals, which can put them 0.005 off; 0.006 leaves a
        // little room beyond that rounding. The settings' times below use the same tolerance.
        EXPECT_NEAR(brute.perFrame, number(cell(0, "brute_wall_time [ms/frame]")), 0.006);
        if (atOnce) {
            EXPECT_NEAR(brute.each, number(cell(0, "brute_time [ms/frame]")), 0.006);
        }
        // Comparing whether the text was found with atOnce checks both ways: it must be there with
        // two threads and absent with one.
        EXPECT_EQ(lines[1].find("the settings' frames 2 at once on 2 threads: ms/frame the run's wall time per frame, "
                                "ms each a frame's own; ") != std::string::npos,
                  atOnce)
            << lines[1];
        EXPECT_EQ(lines[2].find(" field evals ms/frame  ms each ") != std::string::npos, atOnce) << lines[2];
        EXPECT_EQ(lines[2].find(" field evals       ms ") != std::string::npos, !atOnce) << lines[2];
        for (std::size_t k = 0; k < table.rows.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(cell(k, "frames_at_once [frames]"), atOnce ? "2" : "");
            EXPECT_EQ(cell(k, "brute_frames_at_once [frames]"), atOnce ? "2" : "");
            if (!atOnce) {
                // Compared as text: with the frames split over the threads, both columns report
                // one and the same time, so they must match to the last digit.
                EXPECT_EQ(cell(k, "wall_time [ms/frame]"), cell(k, "time [ms/frame]"));
                EXPECT_EQ(cell(k, "brute_wall_time [ms/frame]"), cell(k, "brute_time [ms/frame]"));
            }
            std::istringstream cells(lines[3 + k]);
            const std::vector<std::string> row{std::istream_iterator<std::string>(cells),
                                               std::istream_iterator<std::string>()};
            // Index 7 follows the thresholds, the rays, the four levels and the field evaluations.
            // Index 8 is the frame's own time with frames at once, and the mean error otherwise,
            // so it is read in the first case alone.
            ASSERT_GE(row.size(), 9u);
            // ms/frame then ms each with frames at once; else ms alone.
            EXPECT_NEAR(number(row[7]), number(cell(k, atOnce ? "wall_time [ms/frame]" : "time [ms/frame]")), 0.006);
            if (atOnce) {
                EXPECT_NEAR(number(row[8]), number(cell(k, "time [ms/frame]")), 0.006);
            }
        }
    }
}

TEST(SweepTool, BadUseIsOneLineAndAnExitStatusAndNoFile) {
    // Seventeen values, so using the list for all three thresholds makes 17 x 17 x 17 = 4913
    // settings, over the limit of 4096. Sixteen values would make exactly 4096 and be accepted.
    const std::string frames17 = "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
    const struct {
        std::vector<std::string> arguments;
        // 2 for a command line that is refused, 1 where the arguments are in order but the CSV
        // cannot be written.
        int status;
        // The text without the tool's name and the newline, which the comparison below adds.
        std::string message;
    } cases[] = {
        {{}, 2, "PROGRAM is required"},
        // An unknown option is what went wrong first, whatever else is missing.
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--thread", "4"}, 2, "unknown option '--thread'; did you mean '--threads'?"},
        {{"surface_grid", "--thread", "4"}, 2, "unknown option '--thread'; did you mean '--threads'?"},
        {{"surface_grid", "--thresholsd", "1,2,3"}, 2, "unknown option '--thresholsd'; did you mean '--thresholds'?"},
        {{"surface_paint"}, 2,
         "unknown program 'surface_paint'; the grid programs are surface_grid, surface_grid_mt and surface_grid_gray"},
        {{"surface_brute"}, 2,
         "surface_brute has no cascade to sweep; the grid programs are surface_grid, surface_grid_mt and "
         "surface_grid_gray"},
        {{"surface_grid", "--thresholds", "1,2"}, 2, thresholdsMessage("1,2")},
        {{"surface_grid", "--thresholds", "1,2,3", "9,9,300"}, 2, thresholdsMessage("9,9,300")},
        {{"surface_grid", "--thresholds"}, 2, "--thresholds needs a value"},
        {{"surface_grid", "--grid", "1,2", "3"}, 2, "--grid needs 3 values, got 2"},
        {{"surface_grid", "--grid", "1,2", "3", "x"}, 2,
         "--grid wants three comma-separated lists of whole numbers from -1 to 255, not 'x'"},
        {{"surface_grid", "--grid", "1,2", "", "3"}, 2,
         "--grid wants three comma-separated lists of whole numbers from -1 to 255, not ''"},
        {{"surface_grid", "--frontier", "popping"}, 2, "--frontier wants mae, ssim or flicker, not 'popping'"},
        {{"surface_grid", "--frontier", "flicker", "--frames", "1"}, 2,
         "--frontier flicker weighs the change from frame to frame; it needs --frames 2 or more"},
        {{"surface_grid", "--grid", frames17, frames17, frames17}, 2,
         "--grid makes 4913 settings; a sweep takes at most 4096"},
        {{"surface_grid", "--frames", "0"}, 2, "--frames wants a whole number from 1 to 2147483647, not '0'"},
        {{"surface_grid", "--frame", "5"}, 2, "surface_grid's first frame is 600; --frame 5 comes before it"},
        {{"surface_grid_gray", "--frame", "1.5"}, 2,
         "--frame of surface_grid_gray wants a whole number in decimal digits, as 100, not '1.5'"},
        {{"surface_grid_gray", "--frame", "100000000"}, 2,
         "--frame 100000000 of surface_grid_gray replays 100000000 frames first, more than the 1000000 (some "
         "minutes) a run replays unless given --allow-long-replay"},
        {{"surface_grid", "--frames", "3", "--frames", "4"}, 2, "--frames is given 2 times; it takes one value"},
        {{"surface_grid", "--csv", ""}, 2, "--csv wants a file name"},
        {{"surface_grid", "--scalar=yes"}, 2, "--scalar takes no value"},
        {{"surface_grid", "--threads", "0"}, 2, "--threads wants a whole number from 1 to 256, not '0'"},
        {{"surface_grid", "--size", "7x5"}, 2,
         "--size wants WIDTHxHEIGHT, both multiples of 8, at least 64x48, at most 8192 a side and 33554432 pixels, "
         "not '7x5'"},
        {{"surface_grid", "--csv", "missing/s.csv"}, 1, "cannot write 'missing/s.csv': No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const std::string& argument : c.arguments) text += argument + " ";
        SCOPED_TRACE(text);
        // A new directory for each case, so a file left by one cannot be blamed on another.
        const ScratchDirectory scratch;
        const ToolRun run = runTool(scratch, c.arguments, "", SURFACE_SWEEP_BINARY);
        EXPECT_EQ(run.status, c.status);
        // Comparing all of the error output, not searching it, is what holds the tool to a single
        // line with no usage text after it.
        EXPECT_EQ(run.err, "surface_sweep: " + c.message + "\n");
        // This holds for the unwritable CSV too: the failure must be reported without any of the
        // table having been printed.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(scratch.work())) << "no file, partial or whole";
    }
}

}  // namespace
