/*
 * Turns the surface_capture command line into checked CaptureOptions, or into help, the version or
 * a usage error, and lists the files such a capture writes. declareOptions binds the options to
 * the fields of a TypedLine, readOptions fills them, and parseCommandLine checks them against the
 * catalogue entry of the named program before copying them into the options. The checks stop at
 * the first failure and depend on their order: an error map needs --compare settled, and the list
 * of outputs needs the frame range and the file names. The help comes from the same declarations,
 * with program names, first frames and thresholds looked up in the catalogue.
 */
#include "command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "frame_options.h"
#include "picture_options.h"

namespace {

// The command line as typed, before it is checked against the program it names.
struct TypedLine {
    // The frame and the count stay text, as parseFrameRange judges them and words their errors. An
    // empty string does not tell an option left out from one given an empty value; the checks ask
    // CLI11's count for that.
    std::string program, frame, frames = "1", out, errorMap, errorMapKind = "shade", csv, trace;
    bool brute = false, overlay = false, scalar = false, compare = false, allowLongReplay = false;
    ThresholdsOption thresholds;
    PictureOptionsLine picture;
};

// The replay limit is inserted from longestReplay and follows that constant. The other figures,
// such as the second before progress appears and the two million pixels, are plain text and have
// to be changed together with the behaviour they describe. The initialisers must keep the order of
// ProgramDescription's members.
ProgramDescription captureDescription() {
    return {
        .name = "surface_capture",
        .summary = "Renders frames of PROGRAM without a window and writes the picture its window would show\n"
                   "as an RGB PNG, then prints the rays, field evaluations and time per frame.",
        .keys = {},
        .atExit = "",
        .notes = "surface_grid_gray keeps shades from frame to frame, so its frames before N are replayed\n"
                 "too, untimed and uncounted: --frame 10000 renders 10000 frames, a few seconds;\n"
                 "more than " + std::to_string(longestReplay) + " (some minutes) need --allow-long-replay.\n"
                 "A capture that runs longer than a second shows its progress on a terminal; one\n"
                 "whose buffers would need more memory than is available is refused before it starts.\n"
                 "\n"
                 "--compare renders each frame a second time by brute force (as B held does), on a\n"
                 "renderer of its own, and measures the cascade's shades 0..255 against it: mean and\n"
                 "largest error, RMSE, PSNR (peak 255; inf when identical) and the pixels off by more\n"
                 "than 0, 8 and 32; SSIM (11x11 Gaussian window, sigma 1.5) and, over two frames or\n"
                 "more, flicker: the mean change of error from frame to frame, and the pixels whose\n"
                 "error changes by more than 8. A brute-force frame rewrites every shade, so it is\n"
                 "the same whatever came before it: for surface_grid_gray it is brute force of frame\n"
                 "N from a fresh start, while the cascade's frame N follows the replayed frames before\n"
                 "it.\n"
                 "\n"
                 "Frames that do not depend on the one before (all but surface_grid_gray's cascade)\n"
                 "render several at once, one thread each, when at least as many as --threads are\n"
                 "asked for and the picture has fewer than two million pixels; otherwise\n"
                 "each frame is split over every thread. Pictures, counts and measures are the same\n"
                 "either way. ms/frame is the wall time of rendering the K frames divided by K:\n"
                 "with frames at once, what a frame costs when K are rendered, less than one frame's\n"
                 "own time, which the line then gives too: \"0.36 ms/frame (15 frames at once on 15\n"
                 "threads; 4.90 ms each)\". The CSV's time is each frame's own, on the thread or\n"
                 "threads it took, wall_time its share of the wall time of the frames at once with\n"
                 "it (its own time when split), frames_at_once how many they were (empty: split).\n"
                 "Neither counts replayed frames, measuring or writing files; buffers are written\n"
                 "and each renderer renders two untimed frames first, so that the first frame timed\n"
                 "costs what the others do.",
    };
}

// Each cascade's own thresholds, the last program's name on a line of its own.
std::string ownThresholdsText() {
    // These pointers are used after the loop, so programCatalogue must hand out entries that
    // outlive it.
    std::vector<const ProgramInfo*> cascades;
    for (const ProgramInfo& info : programCatalogue())
        if (isKind(info, ProgramKind::cascade)) cascades.push_back(&info);
    std::string text;
    // thresholds is dereferenced unchecked, so a catalogue entry of the cascade kind must have
    // them. Three cascades read as two "values for name" items with commas, then the third's
    // values, "for" and its name on the next line.
    for (std::size_t k = 0; k < cascades.size(); ++k)
        text += (k > 0 ? ", " : "") + thresholdsText(*cascades[k]->thresholds) +
                (k + 1 == cascades.size() ? " for\n" : " for ") + cascades[k]->name;
    return text;
}

// The limits, each cascade's own values and the programs without a cascade are looked up, so a new
// catalogue entry appears here by itself. The line breaks are fixed, so a longer list only makes
// its line longer.
std::string captureThresholdsHelp() {
    return "the cascade's thresholds after steps 8, 4 and 2 instead of the program's\nown (" + ownThresholdsText() +
           "): a place is refined where neighbouring shades differ by\nmore; whole numbers from " +
           std::to_string(lowestThreshold) + " (every place) to " + std::to_string(highestThreshold) +
           " (none). Not for\n" + programNames("or", ProgramKind::noCascade) + ", nor with --brute";
}

// Each program's first frame: whole frames from the lowest, then context times, the last on
// a line of its own.
std::string firstFramesText() {
    std::vector<const ProgramInfo*> programs;
    for (const ProgramInfo& info : programCatalogue()) programs.push_back(&info);
    // false sorts before true, so programs counting whole frames come before those on context
    // times, each group by its first frame. Equal keys keep the catalogue's order.
    std::stable_sort(programs.begin(), programs.end(), [](const ProgramInfo* a, const ProgramInfo* b) {
        return std::pair(a->fractionalFrames, a->firstFrame) < std::pair(b->fractionalFrames, b->firstFrame);
    });
    std::string text;
    bool contextTimes = false;
    for (std::size_t k = 0; k < programs.size(); ++k) {
        const ProgramInfo& info = *programs[k];
        // Of three programs, the second follows a plain comma and the third a comma, a line break
        // and "and"; a single program gets no separator.
        if (k > 0) text += k + 1 == programs.size() ? ",\nand " : ", ";
        text += (info.fractionalFrames ? "the context time " : "") + frameText(info.firstFrame) + " for " + info.name;
        contextTimes = contextTimes || info.fractionalFrames;
    }
    return contextTimes ? text + " (fractions allowed)" : text;
}

// CLI11 keeps references to the fields of typed and writes them while parsing, so typed must stay
// alive and in place until readOptions has returned. Help and parsing both go through here, which
// keeps the text and the accepted options the same.
void declareOptions(ProgramOptions& options, TypedLine& typed) {
    CLI::App& app = options.app;
    // The empty type name keeps CLI11 from printing a value type after PROGRAM.
    app.add_option("PROGRAM", typed.program, programNames("or"))
        ->required()
        ->type_name("");
    app.add_option("--frame", typed.frame,
                   "the frame to show, as the program counts it; default its first frame:\n" + firstFramesText())
        ->type_name("N");
    app.add_option("--frames", typed.frames, "render frames N .. N+K-1 and keep the last (default 1)")->type_name("K");
    addAllowLongReplayFlag(options, typed.allowLongReplay);
    addTraceOption(options, typed.trace);
    app.add_flag("--brute", typed.brute, "as if B were held throughout (surface_brute has no such key)");
    app.add_flag("--overlay", typed.overlay, "as if Space were held: each marched pixel in its level's colour");
    app.add_flag("--scalar", typed.scalar, "march with the scalar reference path instead of the vector one");
    // No default is stored in typed.out: it depends on the program and on --csv, so
    // parseCommandLine works it out after parsing.
    app.add_option("--out", typed.out,
                   "the PNG to write (default PROGRAM.png, or none when --csv is given); PNG\n"
                   "is the only format, so a name with another extension than .png is refused.\n"
                   "A name with one %d or %0Nd (N from 1 to 10) in its file name, as\n"
                   "clip/frame_%05d.png, is a sequence: frame k of the K rendered, k = 0 ..\n"
                   "K-1, goes to its own file; %f or %0Nf instead numbers the files by frame,\n"
                   "as the program counts it: --frame 700 --frames 3 --out frame_%04f.png\n"
                   "writes frame_0700.png .. frame_0702.png. A name of - is standard output\n"
                   "(for --error-map and --csv too; a picture not on a terminal); the summary\n"
                   "then goes to standard error")
        ->type_name("FILE");
    addThresholdsOption(options, typed.thresholds, captureThresholdsHelp());
    app.add_flag("--compare", typed.compare,
                 "render every frame by brute force too and print the cascade's error\n"
                 "against it (not for surface_brute, which has no cascade, nor with --brute)");
    app.add_option("--error-map", typed.errorMap,
                   "with --compare: a PNG of where the last frame errs, the error in colour\n"
                   "over the brute-force picture dimmed, with a legend of the colour scale")
        ->type_name("FILE");
    app.add_option("--error-map-kind", typed.errorMapKind,
                   "with --error-map: the error it shows, shade (default) or ssim, 1 - the\n"
                   "local SSIM around each pixel, on the same colour scale")
        ->type_name("shade|ssim");
    app.add_option("--csv", typed.csv,
                   "one row per frame: rays per level, field evaluations and time, and with\n"
                   "--compare the brute-force frame's and the error; a header names the columns\n"
                   "and their units")
        ->type_name("FILE");
    addSizeOption(options, typed.picture, "the program's window, " + windowSizesText(ProgramKind::any));
    // The core count is read at run time, so this help line differs between machines.
    addThreadsOption(options, typed.picture, "all " + std::to_string(defaultCaptureThreads()) + " cores");
}

// "-" is standard output, as image tools take it; written as /dev/stdout, it is the file the
// outputs' checks already know as standard output, and the summary moves to standard error.
std::string outputName(const std::string& typed) { return typed == "-" ? "/dev/stdout" : typed; }

// Whether `name` is a terminal: a character device that says so once opened, opened without
// becoming the process's terminal and without waiting; nothing is written to it.
bool namesATerminal(const std::string& name) {
    // stat follows links, so /dev/stdout is judged by what it leads to. Files and pipes are turned
    // away before the open; opening and closing a named pipe could show its reader an early end of
    // file.
    struct stat status {};
    if (stat(name.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const int descriptor = open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return false;
    // Being a character device is not enough: /dev/null is one too, but isatty says no, so a
    // picture may go there.
    const bool terminal = isatty(descriptor) != 0;
    close(descriptor);
    return terminal;
}

// A PNG's bytes on a terminal are noise to the reader and may steer the terminal itself;
// piped or redirected they are what was asked for. The CSV is text, and may go there.
bool checkPictureNotOnTerminal(const std::string& option, const std::string& typed, const std::string& name,
                               std::string& error) {
    // Empty means there is no single picture file to check: no error map, a run with --csv alone,
    // or a sequence, for which the caller passes an empty string.
    if (name.empty()) return true;
    // The message shows what was typed: "-" has already become /dev/stdout in name.
    const std::string shown = typed == "-" ? std::string("-") : quotedValue(name);
    // Handled apart from other terminals because a redirection helps here. With standard output
    // piped, "--out -" fails this isatty, namesATerminal then finds a pipe, and the name passes.
    if (isatty(STDOUT_FILENO) && writesToStandardOutput(name)) {
        error = option + " " + shown + " writes the PNG to standard output, which is a terminal; redirect it to a "
                "file or a pipe (" + option + " - > picture.png)";
        return false;
    }
    // Standard error, /dev/tty or a terminal named by its device.
    if (namesATerminal(name)) {
        error = option + " " + shown + " writes the PNG to a terminal; name a file or a pipe instead";
        return false;
    }
    return true;
}

// PNG data under a .jpg name would mislead whatever opens the file next.
bool checkPngName(const std::string& option, const std::string& name, std::string& error) {
    // Callers ask only about a picture that is wanted, so an empty name was typed as one.
    if (name.empty()) {
        error = option + " wants a file name";
        return false;
    }
    // Only the last suffix counts: shot.PNG passes once in lower case, shot.jpg is refused. A name
    // without an extension passes, which lets "-" and /dev/stdout through. The original spelling
    // is kept for the message.
    const std::string extension = std::filesystem::path(name).extension().string();
    std::string lower = extension;
    // std::tolower is undefined for negative values other than EOF, which a plain char of a
    // non-ASCII name can hold; hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.empty() && lower != ".png") {
        error = option + " writes PNG files only, and " + quotedValue(name) + " ends in " + extension;
        return false;
    }
    return true;
}

// The checks of the new options, after those of the frames and the file.
bool checkMeasuring(const ProgramInfo& info, const TypedLine& typed, const CLI::App& app, CaptureOptions& o,
                    std::string& error) {
    // o may be partly filled when this returns false; the caller then reports a usage error, and
    // the options count as valid only when the outcome is run.
    const bool cascade = isKind(info, ProgramKind::cascade);
    if (typed.thresholds.given) {
        if (!cascade) {
            error = "--thresholds sets a grid program's cascade, and " + std::string(info.name) + " has none";
            return false;
        }
        if (typed.brute) {
            error = "--thresholds sets the cascade, which --brute replaces by brute force";
            return false;
        }
        o.thresholdsGiven = true;
        // The length comes from the source array, so o.thresholds must be at least as long.
        std::copy(std::begin(typed.thresholds.values), std::end(typed.thresholds.values), o.thresholds);
    }
    if (typed.compare) {
        if (!cascade) {
            error = "--compare measures a grid program's cascade against brute force, and " + std::string(info.name) +
                    " has none";
            return false;
        }
        if (typed.brute) {
            error = "--compare measures the cascade against brute force, which --brute renders instead";
            return false;
        }
        o.compare = true;
    }
    // Reads o.compare, so this block has to follow the one that sets it.
    if (app.count("--error-map") > 0) {
        if (!o.compare) {
            error = "--error-map shows the error --compare measures; add --compare";
            return false;
        }
        if (!checkPngName("--error-map", typed.errorMap, error)) return false;
        o.errorMap = outputName(typed.errorMap);
    }
    // o.errorMap is non-empty exactly when --error-map was given, as checkPngName refuses an empty
    // name. Even an explicit shade is refused without a map.
    if (app.count("--error-map-kind") > 0) {
        if (o.errorMap.empty()) {
            error = "--error-map-kind chooses what --error-map shows; add --error-map";
            return false;
        }
        // shade is already the field's default, so only ssim has to set it.
        if (typed.errorMapKind == "ssim") {
            o.errorMapKind = ErrorMapKind::ssim;
        } else if (typed.errorMapKind != "shade") {
            error = "--error-map-kind wants shade or ssim, not " + quotedValue(typed.errorMapKind);
            return false;
        }
    }
    if (app.count("--csv") > 0) {
        if (typed.csv.empty()) {
            error = "--csv wants a file name";
            return false;
        }
        o.csv = outputName(typed.csv);
    }
    return true;
}

}  // namespace

// Nothing is parsed here; typed only gives the options fields to bind to.
std::string usageText() {
    ProgramOptions options(captureDescription());
    TypedLine typed;
    declareOptions(options, typed);
    return options.app.help();
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine line;
    ProgramOptions parser(captureDescription());
    TypedLine typed;
    declareOptions(parser, typed);
    // Assigns only the base part, the outcome and its text, and leaves line.options at its
    // defaults.
    static_cast<OptionsResult&>(line) = readOptions(parser, argc, argv);
    if (line.outcome != OptionsOutcome::run) return line;
    // A usage error is assumed from here on, so each early return below carries the right outcome,
    // and only the end sets run again. A new check has to set line.text and return line.
    line.outcome = OptionsOutcome::usageError;

    CaptureOptions& o = line.options;
    const ProgramInfo* info = findProgram(typed.program);
    if (!info) {
        line.text = unknownProgramError(typed.program);
        return line;
    }
    o.program = info->program;
    // Null means --frame was not given, which selects the program's first frame; an empty value
    // still arrives as text to be judged. The local name hides the function frameText in the rest
    // of this body.
    const std::string* frameText = parser.app.count("--frame") > 0 ? &typed.frame : nullptr;
    if (!parseFrameRange(*info, typed.frames, frameText, typed.allowLongReplay, o.frames, o.frame, line.text))
        return line;
    // A run asked for its figures only (--csv) has no picture to write unless --out names one.
    const bool picture = parser.app.count("--out") > 0 || parser.app.count("--csv") == 0;
    // With neither --out nor --csv, surface_grid gets surface_grid.png; with --csv alone the name
    // stays empty. An empty --out still counts as a picture wanted, and checkPngName refuses it.
    o.out = parser.app.count("--out") > 0 ? outputName(typed.out) : picture ? std::string(info->name) + ".png" : "";
    if (picture && !checkPngName("--out", o.out, line.text)) return line;
    // Serves to refuse a bad pattern and to tell a sequence from a plain name further down. Its
    // firstFrame stays 0; captureSequence parses the name again and numbers it from options.frame.
    SequencePattern sequence;
    if (!parseSequencePattern(o.out, sequence)) {
        line.text = "--out " + quotedValue(o.out) +
                    " is neither a file name without % nor a sequence with exactly one %d, %0Nd, %f or %0Nf "
                    "(N from 1 to 10) in its file name";
        return line;
    }
    o.brute = typed.brute;
    o.overlay = typed.overlay;
    o.path = typed.scalar ? MarchPath::scalar : MarchPath::vector;
    if (!checkMeasuring(*info, typed, parser.app, o, line.text)) return line;
    if (!parseTraceOption(parser, typed.trace, o.trace, line.text)) return line;
    if (!o.trace.empty()) o.trace = outputName(o.trace);
    if (!parseRenderChoice(*info, typed.picture, o.size, o.threads, line.text)) return line;
    std::vector<FileIdentity> identities;
    // Needs the frame range and all names final, because a sequence is compared file by file: with
    // --frames 3 and --out frame_%d.png, an --error-map of frame_1.png names the second frame's
    // file.
    if (std::optional<std::string> met = outputsThatMeet(captureOutputs(o), identities)) {
        line.text = std::move(*met);
        return line;
    }
    // Comes after the other checks, as it may open a device. A sequence is passed as an empty
    // name, since the pattern itself is no file.
    if (!checkPictureNotOnTerminal("--out", typed.out, sequence.isPattern ? std::string() : o.out, line.text) ||
        !checkPictureNotOnTerminal("--error-map", typed.errorMap, o.errorMap, line.text))
        return line;
    line.outcome = OptionsOutcome::run;
    return line;
}

std::vector<NamedOutput> captureOutputs(const CaptureOptions& options) {
    std::vector<NamedOutput> outputs;
    // Expects options.out to have passed parseSequencePattern: captureSequence reports no error,
    // and a malformed pattern would be listed as a plain name.
    const SequencePattern sequence = captureSequence(options);
    // A plain name is listed once however many frames are rendered, as only the last one is kept.
    if (!sequence.isPattern && !options.out.empty()) outputs.push_back({"--out", options.out});
    // One entry per frame, so the list grows with --frames. From frame 668.5, two frames of
    // frame_%04f.png give frame_0668.5.png and frame_0669.5.png.
    for (int k = 0; sequence.isPattern && k < options.frames; ++k)
        outputs.push_back({"--out", sequenceFileName(sequence, k)});
    if (!options.errorMap.empty()) outputs.push_back({"--error-map", options.errorMap});
    if (!options.csv.empty()) outputs.push_back({"--csv", options.csv});
    if (!options.trace.empty()) outputs.push_back({"--trace", options.trace});
    return outputs;
}

