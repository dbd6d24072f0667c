/*
 * Turns a command line into a list of threshold settings, has the capture core render them all
 * over the same frames beside brute force, and boils the captures down to means per frame, a
 * frontier and two reports. parseSweepLine leaves at least one setting in the options, which the
 * capture, memory and trace functions count on when they take settings.front(). runSweep makes row
 * k from capture k and then marks the frontier, which needs all the rows; sweepTable and sweepCsv
 * format that result and compute no new measure. Nothing is kept between calls: what one step
 * learns reaches the next through SweepOptions and SweepResult.
 */
#include "sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <new>
#include <optional>

#include "frame_options.h"
#include "picture_options.h"
#include "reports.h"

namespace {


// The arguments still as text, so that parseSweepLine can quote a bad value in its own error line.
// The initial values stand when an option is absent; frames and frontier here must agree with the
// defaults the help text names.
struct TypedSweep {
    std::string program, frame, frames = "10", csv, frontier = "mae", trace;
    std::vector<std::string> thresholds, grid;
    bool scalar = false, allowLongReplay = false;
    PictureOptionsLine picture;
};

// The notes spell out by hand the scales and the two extreme settings that defaultSweepSettings
// builds, so a change there needs one here too; the replay limit is inserted from longestReplay
// and follows by itself.
ProgramDescription sweepDescription() {
    return {
        .name = "surface_sweep",
        .summary = "Renders frames N .. N+K-1 of a grid PROGRAM with each of several threshold settings\n"
                   "and once by brute force, and prints for each setting the mean rays (in total and per\n"
                   "level), field evaluations and milliseconds per frame and the error of its shades\n"
                   "against brute force, marking the settings on the cost-error frontier.",
        .keys = {},
        .atExit = "",
        .notes = "A setting is on the frontier when no other needs no more field evaluations per frame\n"
                 "and errs no more (mean absolute error; with --frontier ssim has no lower SSIM; with\n"
                 "--frontier flicker flickers no more), and is better in one of the two. SSIM is the\n"
                 "mean structural similarity of the frames (11x11 Gaussian window, sigma 1.5), 1 when\n"
                 "they equal brute force's. Flicker is the mean over the frames after the first of the\n"
                 "change of error from the frame before, in shades per pixel, and pop % the pixels\n"
                 "whose error changes by more than 8; 0 when the frames equal brute force's.\n"
                 "Without --thresholds or --grid the settings are the program's own thresholds scaled\n"
                 "by 0, 1/4, 1/2, 3/4, 1, 3/2, 2, 3 and 4 (at most 255), and -1,-1,-1 and 255,255,255.\n"
                 "surface_grid_gray keeps shades from frame to frame: each setting replays its frames\n"
                 "before N, and brute force of a frame, which rewrites every shade, is rendered once.\n"
                 "A replay of more than " + std::to_string(longestReplay) +
                 " frames (some minutes) needs --allow-long-replay.\n"
                 "The settings render at once, one thread each (brute force's frames too), when at\n"
                 "least as many as --threads are in flight and the picture has fewer than\n"
                 "two million pixels; otherwise each frame is split over every thread. ms is the\n"
                 "mean time of a frame on the one thread (or the threads) that rendered it, leaving\n"
                 "out measuring. With frames at once the table says how many, that column is\n"
                 "'ms each', and 'ms/frame' beside it is the setting's share of the run's wall time\n"
                 "per frame (its frames' own times scaled by the wall time of the frames rendered\n"
                 "with them); brute force's line gives both likewise, as surface_capture does.\n"
                 "Brute force's frames are measured against as they go, so memory does not grow\n"
                 "with --frames; a sweep whose buffers would need more memory than is available is\n"
                 "refused before it starts. A long sweep shows its progress on a terminal.",
    };
}

// CLI11 keeps references to the fields of `typed` and writes them while parsing, so `typed` must
// live as long as `options` is in use. Both the usage text and the parser are built from this one
// declaration and so list the same options.
void declareSweepOptions(ProgramOptions& options, TypedSweep& typed) {
    CLI::App& app = options.app;
    app.add_option("PROGRAM", typed.program, programNames("or", ProgramKind::cascade))
        ->required()
        ->type_name("");
    app.add_option("--frame", typed.frame, "the first frame, as the program counts it (default its first)")
        ->type_name("N");
    app.add_option("--frames", typed.frames, "frames per setting (default 10)")->type_name("K");
    addAllowLongReplayFlag(options, typed.allowLongReplay);
    addTraceOption(options, typed.trace);
    // The upper bound here counts the values typed after --thresholds; readSettings checks the
    // total again once the combinations of --grid have joined them.
    app.add_option("--thresholds", typed.thresholds,
                   "settings to measure, each the thresholds after steps 8, 4 and 2, whole\n"
                   "numbers from -1 (refine every place) to 255 (none); several may follow")
        ->type_name("A,B,C ...")
        ->expected(1, static_cast<int>(maxSweepSettings));
    // Asking for three values is what lets readSettings index typed.grid from 0 to 2 after testing
    // no more than that it is not empty.
    app.add_option("--grid", typed.grid,
                   "every combination of a threshold from each of three comma-separated\n"
                   "lists, the first for step 8, then 4 and 2: --grid 10,25,40 30,65 60,120")
        ->type_name("LIST")
        ->expected(3);
    app.add_flag("--scalar", typed.scalar, "march with the scalar reference path instead of the vector one");
    app.add_option("--csv", typed.csv, "also write one row per setting, with a header naming the columns and units")
        ->type_name("FILE");
    app.add_option("--frontier", typed.frontier,
                   "what the frontier weighs against field evaluations: mae, the mean\n"
                   "absolute error (default), ssim, or flicker (the mean change of error\n"
                   "from frame to frame, lower is better; needs --frames 2 or more)")
        ->type_name("mae|ssim|flicker");
    addSizeOption(options, typed.picture, "the program's window, " + windowSizesText(ProgramKind::cascade));
    addThreadsOption(options, typed.picture, "all " + std::to_string(defaultCaptureThreads()) + " cores");
}

// Drops a repeat, since it would be rendered again for an identical row, and keeps the place of
// the first mention. The search is linear: 4096 different settings take about 8.4 million
// comparisons, little beside rendering them.
void addSetting(std::vector<Thresholds>& settings, const Thresholds& thresholds) {
    if (std::find(settings.begin(), settings.end(), thresholds) == settings.end()) settings.push_back(thresholds);
}

// Collects the typed settings first, then the grid's, in the order the reports will show them. On
// false, `error` holds the line for the user and `settings` may be partly filled, which does no
// harm as the caller then returns a usage error.
bool readSettings(const TypedSweep& typed, Program program, std::vector<Thresholds>& settings, std::string& error) {
    for (const std::string& text : typed.thresholds) {
        int values[3];
        if (!parseThresholds(text, values)) {
            error = thresholdsError("--thresholds", text);
            return false;
        }
        addSetting(settings, {values[0], values[1], values[2]});
    }
    if (!typed.grid.empty()) {
        std::vector<int> lists[3];
        for (int k = 0; k < 3; ++k)
            if (!parseThresholdList(typed.grid[k], lists[k])) {
                error = "--grid wants three comma-separated lists of whole numbers from " +
                        std::to_string(lowestThreshold) + " to " + std::to_string(highestThreshold) + ", not " +
                        quotedValue(typed.grid[k]);
                return false;
            }
        // Checked before the loops below, so that long lists are refused without being expanded.
        // Lists 10,25,40 and 30,65 and 60,120 make 3 * 2 * 2 = 12 settings. Combinations are
        // counted before addSetting drops repeats.
        const std::size_t combinations = lists[0].size() * lists[1].size() * lists[2].size();
        if (combinations > maxSweepSettings) {
            error = "--grid makes " + std::to_string(combinations) + " settings; a sweep takes at most " +
                    std::to_string(maxSweepSettings);
            return false;
        }
        // The last list varies fastest: 10,30,60 then 10,30,120 then 10,65,60, which is also the
        // order of the rows.
        for (int a : lists[0])
            for (int b : lists[1])
                for (int c : lists[2]) addSetting(settings, {a, b, c});
    }
    // Needed besides the grid's own check because the two options add up: 4000 typed settings and
    // a grid of 200 pass separately, but make 4200 if none repeats.
    if (settings.size() > maxSweepSettings) {
        error = "the sweep has " + std::to_string(settings.size()) + " settings; it takes at most " +
                std::to_string(maxSweepSettings);
        return false;
    }
    // The program's own scaled settings stand in just when neither option gave one; they are not
    // added to settings the user chose.
    if (settings.empty()) settings = defaultSweepSettings(program);
    return true;
}

// One setting expressed as a capture. Rendering, the memory estimate and the trace's size all
// start from this function, so an option that changes the work has to be passed on here for the
// three to agree.
CaptureOptions settingCapture(const SweepOptions& options, const Thresholds& thresholds) {
    CaptureOptions capture;
    capture.program = options.program;
    capture.frame = options.frame;
    capture.frames = options.frames;
    capture.path = options.path;
    capture.size = options.size;
    capture.threads = options.threads;
    // The sweep's errors are measured against brute force, so the capture has to compare whatever
    // else is asked.
    capture.compare = true;
    capture.trace = options.trace;
    capture.thresholdsGiven = true;
    std::copy(thresholds.begin(), thresholds.end(), capture.thresholds);
    return capture;
}

// Serves both reports: in the table "10,30,60" is a single cell, while in the CSV its two commas
// separate the three threshold columns, so another separator would break the CSV. The longest
// text, "255,255,255", has 11 characters and fits the table's 13.
std::string thresholdsCell(const Thresholds& t) {
    return std::to_string(t[0]) + "," + std::to_string(t[1]) + "," + std::to_string(t[2]);
}

}  // namespace

// Gives at most eleven settings, nine scales and the two extremes, fewer when scaled values
// coincide. The program must have thresholds, as the pointer is followed unchecked; parseSweepLine
// turns away programs without a cascade before it gets here.
std::vector<Thresholds> defaultSweepSettings(Program program) {
    const int* own = *programInfo(program).thresholds;
    std::vector<Thresholds> settings;
    addSetting(settings, {lowestThreshold, lowestThreshold, lowestThreshold});
    for (double scale : {0.0, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0}) {
        Thresholds t;
        // lround rounds halves away from zero and min caps the result: an own threshold of 25
        // becomes 6 at 1/4 (6.25) and 13 at 1/2 (12.5), and one of 65 becomes 255 at 4 rather than
        // 260.
        for (int k = 0; k < 3; ++k)
            t[static_cast<std::size_t>(k)] = std::min(highestThreshold, static_cast<int>(std::lround(own[k] * scale)));
        addSetting(settings, t);
    }
    addSetting(settings, {highestThreshold, highestThreshold, highestThreshold});
    return settings;
}

std::string sweepUsageText() {
    ProgramOptions options(sweepDescription());
    TypedSweep typed;
    declareSweepOptions(options, typed);
    return options.app.help();
}

// Runs the checks in turn and returns at the first that fails, with its message in line.text. The
// program is looked up first because the frame range, the default settings and the picture size
// all depend on it.
SweepLine parseSweepLine(int argc, const char* const* argv) {
    SweepLine line;
    ProgramOptions parser(sweepDescription());
    TypedSweep typed;
    declareSweepOptions(parser, typed);
    // Assigns just the base part of the line, outcome and text, and leaves line.options at its
    // defaults. Help, version and parse errors return right after it.
    static_cast<OptionsResult&>(line) = readOptions(parser, argc, argv);
    if (line.outcome != OptionsOutcome::run) return line;
    // Set in advance so that each early return below reports a usage error without saying so; it
    // goes back to run once the last check has passed.
    line.outcome = OptionsOutcome::usageError;

    SweepOptions& o = line.options;
    const ProgramInfo* info = findProgram(typed.program);
    if (!info) {
        line.text = "unknown program " + quotedValue(typed.program) +
                    "; the grid programs are " + programNames("and", ProgramKind::cascade);
        return line;
    }
    if (!info->thresholds) {
        line.text = std::string(info->name) + " has no cascade to sweep; the grid programs are " +
                    programNames("and", ProgramKind::cascade);
        return line;
    }
    o.program = info->program;
    // A null pointer stands for an absent --frame. The text alone could not tell that from an
    // empty value given by the user.
    const std::string* frameText = parser.app.count("--frame") > 0 ? &typed.frame : nullptr;
    if (!parseFrameRange(*info, typed.frames, frameText, typed.allowLongReplay, o.frames, o.frame, line.text))
        return line;
    if (!readSettings(typed, o.program, o.settings, line.text)) return line;
    // An empty name later means "no CSV", so without this check --csv with an empty argument would
    // render the whole sweep and write no file.
    if (parser.app.count("--csv") > 0 && typed.csv.empty()) {
        line.text = "--csv wants a file name";
        return line;
    }
    o.csv = typed.csv;
    if (!parseTraceOption(parser, typed.trace, o.trace, line.text)) return line;
    // Has to come after parseFrameRange, because the flicker case reads o.frames. For "mae" no
    // branch assigns anything and the default, meanError, stays.
    if (typed.frontier == "ssim") {
        o.frontier = FrontierMeasure::ssim;
    } else if (typed.frontier == "flicker") {
        // Flicker is a change from one frame to the next: one frame has none to weigh.
        if (o.frames < 2) {
            line.text = "--frontier flicker weighs the change from frame to frame; it needs --frames 2 or more";
            return line;
        }
        o.frontier = FrontierMeasure::flicker;
    } else if (typed.frontier != "mae") {
        line.text = "--frontier wants mae, ssim or flicker, not " + quotedValue(typed.frontier);
        return line;
    }
    o.path = typed.scalar ? MarchPath::scalar : MarchPath::vector;
    if (!parseRenderChoice(*info, typed.picture, o.size, o.threads, line.text)) return line;
    line.outcome = OptionsOutcome::run;
    return line;
}

// Renders everything in one call to the capture core, then converts totals over the frames to
// means per frame and seconds to milliseconds. After false, `result` may be empty or hold part of
// the rows and is not fit to print.
bool runSweep(const SweepOptions& options, SweepResult& result, CaptureProgress* progress,
              const FrameThreads* threads) {
    // Rows are appended further down, so a result used before must be emptied first.
    result = SweepResult{};
    try {
        std::vector<Capture> captures;
        if (!renderSettingCaptures(settingCapture(options, options.settings.front()), options.settings, captures,
                                   progress, threads))
            return false;
        const double frames = options.frames;
        // One set of brute-force figures serves the whole sweep, as thresholds play no part in
        // brute force; it is read from the first capture.
        result.bruteRays = static_cast<double>(captures.front().bruteRays) / frames;
        result.bruteFieldEvaluations = static_cast<double>(captures.front().bruteFieldEvaluations) / frames;
        // Two times are kept apart: a frame's own time and its share of the wall time. With frames
        // at once the second can be much smaller, as several frames pass in the same stretch of
        // time.
        result.bruteMilliseconds = captures.front().bruteOwnSecondsPerFrame * 1000.0;
        result.bruteWallMilliseconds = captures.front().bruteSecondsPerFrame * 1000.0;
        result.framesAtOnce = captures.front().framesAtOnce;
        result.bruteFramesAtOnce = captures.front().bruteFramesAtOnce;
        result.settings.reserve(options.settings.size());
        for (std::size_t k = 0; k < captures.size(); ++k) {
            const Capture& capture = captures[k];
            SweepSetting setting;
            // Pairs by index: captures[k] was rendered with options.settings[k], so neither list
            // may be reordered between the call above and this line.
            setting.thresholds = options.settings[k];
            setting.rays = static_cast<double>(capture.rays) / frames;
            // levelRays is indexed by the step itself, hence its nine elements; the places other
            // than 1, 2, 4 and 8 stay 0.
            for (int step : {1, 2, 4, 8}) setting.levelRays[step] = static_cast<double>(capture.levelRays[step]) / frames;
            setting.fieldEvaluations = static_cast<double>(capture.fieldEvaluations) / frames;
            setting.milliseconds = capture.ownSecondsPerFrame * 1000.0;
            setting.wallMilliseconds = capture.secondsPerFrame * 1000.0;
            setting.error = shadeError(capture.error);
            result.settings.push_back(setting);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Comes after the loop because a setting's mark depends on all the others.
    markFrontier(result.settings, options.frontier);
    return true;
}

double sweepMemoryBytes(const SweepOptions& options) {
    // Each setting's results, its row of the table and of the CSV.
    constexpr double settingBytes = sizeof(SweepSetting) + 1024;
    // Fits an int, as parseSweepLine accepts at most maxSweepSettings. The allowance of 1024 bytes
    // of text a setting comes to 4 MiB for 4096 of them.
    const auto settings = static_cast<int>(options.settings.size());
    return settingCapturesMemoryBytes(settingCapture(options, options.settings.front()), settings) +
           settings * settingBytes;
}

// Carries the first setting's thresholds, so callers should use it for what the settings share, as
// main does for the trace's process name.
CaptureOptions settingCaptureOf(const SweepOptions& options) {
    return settingCapture(options, options.settings.front());
}

// Passes the number of settings along because a single trace buffer takes the events of the whole
// sweep.
long long sweepTraceEvents(const SweepOptions& options) {
    return traceEventsFor(settingCapture(options, options.settings.front()), static_cast<int>(options.settings.size()));
}

// The size judged is that of the whole sweep, not of the one capture passed beside it.
bool sweepFitsInMemory(const SweepOptions& options, std::string& error) {
    return fitsInMemory(settingCapture(options, options.settings.front()), sweepMemoryBytes(options), error);
}

namespace {

// Turns each measure into one where lower is better, so that dominates needs a single comparison:
// an SSIM of 0.98 becomes 0.02. A missing SSIM counts as an error of 1. A missing flicker counts
// as 0 and, missing for all, would leave cost alone to decide; parseSweepLine asks for two frames
// in that case.
double frontierError(const SweepSetting& s, FrontierMeasure measure) {
    switch (measure) {
        case FrontierMeasure::ssim: return 1.0 - s.error.ssim.value_or(0.0);
        case FrontierMeasure::flicker: return s.error.flicker.value_or(0.0);
        case FrontierMeasure::meanError: break;
    }
    return s.error.meanAbsolute;
}

const char* frontierName(FrontierMeasure measure) {
    switch (measure) {
        case FrontierMeasure::ssim: return "SSIM";
        case FrontierMeasure::flicker: return "flicker";
        case FrontierMeasure::meanError: break;
    }
    return "mean error";
}

// A measure as the table and the CSV show it; `none` when the run had none (flicker over a
// single frame).
std::string measureText(const std::optional<double>& value, double scale, int decimals, const char* none) {
    // `scale` turns a share into a percentage: 0.0125 with scale 100 and 2 decimals gives "1.25".
    return value ? fixedText(*value * scale, decimals) : std::string(none);
}

}  // namespace

// The strict part keeps equal settings from ruling each other out: with the same cost and error,
// both stay on the frontier. 200000 evaluations at error 0.9 dominate 250000 at 0.9, but not
// 150000 at 1.4, which is cheaper.
bool dominates(const SweepSetting& a, const SweepSetting& b, FrontierMeasure measure) {
    const double costA = a.fieldEvaluations, costB = b.fieldEvaluations;
    const double errorA = frontierError(a, measure), errorB = frontierError(b, measure);
    return costA <= costB && errorA <= errorB && (costA < costB || errorA < errorB);
}

// Compares a setting with the full list, itself included, which is harmless because nothing
// dominates itself. Marks can be written during the pass since dominates does not read them. At
// most about 16.8 million comparisons for 4096 settings.
void markFrontier(std::vector<SweepSetting>& settings, FrontierMeasure measure) {
    for (SweepSetting& s : settings)
        s.frontier = std::none_of(settings.begin(), settings.end(),
                                  [&](const SweepSetting& other) { return dominates(other, s, measure); });
}

std::string sweepTable(const SweepOptions& options, const SweepResult& result) {
    const ProgramInfo& info = programInfo(options.program);
    std::string text = std::string(info.name);
    // A width of 0 stands for the program's own window; a size typed out that equals the window is
    // left unmentioned as well.
    if (options.size.width > 0 && (options.size.width != info.width || options.size.height != info.height))
        text += " at " + pictureSizeText(options.size);
    text += ", " + std::to_string(options.frames) +
                       (options.frames == 1 ? " frame (" : " frames (") + frameText(options.frame);
    // The last frame is N + K - 1: 10 frames from 600 read "600 to 609".
    if (options.frames > 1) text += " to " + frameText(options.frame + (options.frames - 1));
    // The line gives the wall time, and timeNote adds the own time where it applies; timeNote
    // takes seconds, hence the division by 1000.
    text += ") per setting; brute force: " + fixedText(result.bruteRays, 0) + " rays, " +
            fixedText(result.bruteFieldEvaluations, 0) + " field evaluations, " +
            fixedText(result.bruteWallMilliseconds, 2) + " ms per frame" +
            timeNote(options.path, result.bruteFramesAtOnce, result.bruteMilliseconds / 1000.0) + "\n";
    // Frames at once give two times: the run's wall time per frame and a frame's own.
    const bool atOnce = result.framesAtOnce > 0;
    text += "error in shades 0-255 against brute force; ";
    if (atOnce)
        text += "the settings' frames " + std::to_string(result.framesAtOnce) + " at once on " +
                std::to_string(result.framesAtOnce) + " threads: ms/frame the run's wall time per frame, ms each a " +
                "frame's own; ";
    text += std::string("* on the cost-error frontier (field evaluations, ") + frontierName(options.frontier) + ")\n";
    // Shared by all the formatting below, and each snprintf overwrites it, so a piece has to be
    // copied into a string before the next is formatted.
    char row[256];
    // Header and rows both pass through here, so they gain or lose the wall time column together.
    // Without frames at once, the own time is the one column.
    const auto timeCells = [&](const char* wall, const char* own) {
        return atOnce ? std::string(" ") + wall + " " + own : std::string(" ") + own;
    };
    std::snprintf(row, sizeof row, "%-13s %8s %7s %7s %7s %7s %11s", "thresholds", "rays", "8", "4", "2", "1",
                  "field evals");
    std::string header = row;
    std::snprintf(row, sizeof row, "%8s", "ms/frame");
    const std::string wallTitle = row;
    std::snprintf(row, sizeof row, "%8s", atOnce ? "ms each" : "ms");
    header += timeCells(wallTitle.c_str(), row);
    // These widths must match those of the row format in the loop, or the titles drift off their
    // columns.
    std::snprintf(row, sizeof row, " %7s %4s %7s %7s %7s %6s %6s %8s %7s %6s %s\n", "mean", "max", "RMSE", "PSNR dB",
                  ">0 %", ">8 %", ">32 %", "SSIM", "flicker", "pop %", "frontier");
    text += header + row;
    for (const SweepSetting& s : result.settings) {
        std::snprintf(row, sizeof row, "%-13s %8.0f %7.0f %7.0f %7.0f %7.0f %11.0f",
                      thresholdsCell(s.thresholds).c_str(), s.rays, s.levelRays[8], s.levelRays[4], s.levelRays[2],
                      s.levelRays[1], s.fieldEvaluations);
        std::string line = row;
        std::snprintf(row, sizeof row, "%8.2f", s.wallMilliseconds);
        const std::string wall = row;
        std::snprintf(row, sizeof row, "%8.2f", s.milliseconds);
        line += timeCells(wall.c_str(), row);
        // The three shares are fractions of the pixels, shown as percentages under ">0 %", ">8 %"
        // and ">32 %" in that order. Optional measures are formatted as text first so that "-" can
        // take a number's place.
        std::snprintf(row, sizeof row, " %7.3f %4d %7.3f %7s %7.2f %6.2f %6.2f %8s %7s %6s %s\n",
                      s.error.meanAbsolute, s.error.largest, s.error.rms, psnrText(s.error.psnr).c_str(),
                      s.error.shareOver[0] * 100.0, s.error.shareOver[1] * 100.0, s.error.shareOver[2] * 100.0,
                      measureText(s.error.ssim, 1, 6, "-").c_str(), measureText(s.error.flicker, 1, 3, "-").c_str(),
                      measureText(s.error.poppingShare, 100, 2, "-").c_str(), s.frontier ? "*" : "");
        line += row;
        // A row off the frontier ends in an empty cell and would leave blanks before its newline.
        // Both are cut and the newline is put back; the thresholds at the start ensure that some
        // text remains.
        line.erase(line.find_last_not_of(" \n") + 1);
        text += line + "\n";
    }
    return text;
}

// Header and row are matched by position alone: 28 columns, so a new one must be added at the same
// place in both. Brute force's figures repeat on each row, which lets a row be read by itself.
std::string sweepCsv(const SweepOptions&, const SweepResult& result) {
    std::string csv =
        "threshold_8 [shades],threshold_4 [shades],threshold_2 [shades],rays [rays/frame],rays_8 [rays/frame],"
        "rays_4 [rays/frame],rays_2 [rays/frame],rays_1 [rays/frame],field_evaluations [evaluations/frame],"
        "time [ms/frame],mean_error [shades],max_error [shades],rms_error [shades],psnr [dB],off_by_over_0 [% of "
        "pixels],off_by_over_8 [% of pixels],off_by_over_32 [% of pixels],frontier [1 on it],brute_rays "
        "[rays/frame],brute_field_evaluations [evaluations/frame],brute_time [ms/frame],ssim [unitless],flicker [shades per pixel],popping_over_8 [% of pixels],"
        "wall_time [ms/frame],frames_at_once [frames],brute_wall_time [ms/frame],brute_frames_at_once [frames]\n";
    // A count of 0 means the frames were split over the threads, and gives an empty cell rather
    // than a number.
    const auto atOnceCell = [](int atOnce) { return atOnce > 0 ? std::to_string(atOnce) : std::string(); };
    for (const SweepSetting& s : result.settings) {
        csv += thresholdsCell(s.thresholds) + "," + fixedText(s.rays, 2);
        // Coarsest step first, in the order of the header's rays_8 to rays_1.
        for (int step : {8, 4, 2, 1}) csv += "," + fixedText(s.levelRays[step], 2);
        // The column named time holds the frame's own time; the wall time stands near the end. A
        // measure the run lacks leaves its cell empty but keeps its comma, so the later columns do
        // not shift.
        csv += "," + fixedText(s.fieldEvaluations, 2) + "," + fixedText(s.milliseconds, 4) + "," +
               fixedText(s.error.meanAbsolute, 6) + "," + std::to_string(s.error.largest) + "," + fixedText(s.error.rms, 6) +
               "," + psnrText(s.error.psnr) + "," + fixedText(s.error.shareOver[0] * 100.0, 6) + "," +
               fixedText(s.error.shareOver[1] * 100.0, 6) + "," + fixedText(s.error.shareOver[2] * 100.0, 6) + "," +
               (s.frontier ? "1" : "0") + "," + fixedText(result.bruteRays, 2) + "," +
               fixedText(result.bruteFieldEvaluations, 2) + "," + fixedText(result.bruteMilliseconds, 4) + "," +
               measureText(s.error.ssim, 1, 8, "") + "," + measureText(s.error.flicker, 1, 6, "") + "," +
               measureText(s.error.poppingShare, 100, 6, "") + "," + fixedText(s.wallMilliseconds, 4) + "," +
               atOnceCell(result.framesAtOnce) + "," + fixedText(result.bruteWallMilliseconds, 4) + "," +
               atOnceCell(result.bruteFramesAtOnce) + "\n";
    }
    return csv;
}
