/*
 * Formats what a capture measured as text: a summary line, a comparison with brute force, and a
 * CSV table with one row per frame record. The functions only read the options and the capture and
 * return strings; printing or storing them is the caller's part. Both summaries share timeNote for
 * the remark after a time, while the CSV leaves a cell empty where a value does not exist. Times
 * are held in seconds and shown in milliseconds, shares are held as 0 to 1 and mostly shown as
 * percentages.
 */
#include "reports.h"

#include <cstdio>

#include "program_options.h"

// Rounds to the given decimals without an exponent: 12.3456 with 2 gives "12.35". The buffer
// bounds the text at 63 characters.
std::string fixedText(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

namespace {

// Takes a share of 1, not of 100: 0.0123 gives "1.23%".
std::string percent(double share) { return fixedText(share * 100.0, 2) + "%"; }

// A CSV cell of how many frames rendered at once, one thread each: empty when split.
std::string atOnceCell(int atOnce) { return atOnce > 0 ? std::to_string(atOnce) : std::string(); }

}  // namespace

// The remark begins with its own space, so callers append it straight after "ms/frame", and it is
// empty when there is nothing to add. Four frames at once at 0.0125 s each give " (4 frames at
// once on 4 threads; 12.50 ms each)"; a scalar run split over the threads gives " (scalar)". The
// own time is left out for split frames, where it equals the time per frame already printed.
std::string timeNote(MarchPath path, int framesAtOnce, double ownSecondsPerFrame) {
    std::string note = path == MarchPath::scalar ? "scalar" : "";
    if (framesAtOnce > 0) {
        if (!note.empty()) note += "; ";
        note += framesAtOnce == 1 ? std::string("one frame at a time on one thread")
                                  : std::to_string(framesAtOnce) + " frames at once on " +
                                        std::to_string(framesAtOnce) + " threads";
        note += "; " + fixedText(ownSecondsPerFrame * 1000.0, 2) + " ms each";
    }
    return note.empty() ? note : " (" + note + ")";
}

std::string captureSummary(const CaptureOptions& options, const Capture& capture) {
    const ProgramInfo& info = programInfo(options.program);
    // The range includes both ends: 3 frames from 10 end at 12.
    const double last = options.frame + (options.frames - 1);
    const PictureSize size = captureSize(options);
    std::string line = std::string(info.name);
    // The size is named only when it differs from the program's own.
    if (size.width != info.width || size.height != info.height)
        line += " at " + std::to_string(size.width) + "x" + std::to_string(size.height);
    if (options.thresholdsGiven) line += " with thresholds " + thresholdsText(options.thresholds);
    line += ": " + std::to_string(options.frames) + (options.frames == 1 ? " frame (" : " frames (") +
            frameText(options.frame);
    if (options.frames > 1) line += " to " + frameText(last);
    // Replayed frames are named because they were rendered but are not in the counts that follow:
    // with a first frame of 0 and a capture from 5, this says 0 to 4.
    if (info.replaysFromFirst && options.frame > info.firstFrame)
        line += ", after replaying " + frameText(info.firstFrame) + " to " + frameText(options.frame - 1);
    line += "), " + std::to_string(capture.rays) + " rays (";
    if (capture.raysByLevel) {
        // levelRays is indexed by the step itself, so only slots 8, 4, 2 and 1 are read.
        line += "8: " + std::to_string(capture.levelRays[8]) + ", 4: " + std::to_string(capture.levelRays[4]) +
                ", 2: " + std::to_string(capture.levelRays[2]) + ", 1: " + std::to_string(capture.levelRays[1]);
    } else if (isKind(info, ProgramKind::noCascade)) {
        line += "every pixel, no levels";
    } else {
        line += "not counted per level";
    }
    line += "), " + std::to_string(capture.fieldEvaluations) + " field evaluations, " +
            fixedText(capture.secondsPerFrame * 1000.0, 2) + " ms/frame" +
            timeNote(options.path, capture.framesAtOnce, capture.ownSecondsPerFrame) + " -> ";
    // Names as the error lines show them: a control character in one must not steer the
    // terminal the line goes to.
    const SequencePattern sequence = captureSequence(options);
    // File names are numbered by position in the sequence, from 0, not by the program's frame
    // number.
    if (sequence.isPattern) {
        line += printableText(sequenceFileName(sequence, 0));
        if (options.frames > 1) line += " .. " + printableText(sequenceFileName(sequence, options.frames - 1));
    } else {
        // Without a picture the CSV is the output to name.
        line += printableText(options.out.empty() ? options.csv : options.out);
    }
    return line;
}

std::string compareSummary(const CaptureOptions& options, const Capture& capture) {
    // A fraction with four decimals, 250 of 1000 giving "0.2500", or "-" when the whole is 0 and
    // there is nothing to divide by.
    const auto share = [](long long part, long long whole) {
        return whole > 0 ? fixedText(static_cast<double>(part) / static_cast<double>(whole), 4) : std::string("-");
    };
    // capture.error holds sums over all the frames; the means, shares and optional measures are
    // worked out from them here.
    const ShadeError error = shadeError(capture.error);
    std::string text = "brute force: " + std::to_string(capture.bruteRays) + " rays, " +
                       std::to_string(capture.bruteFieldEvaluations) + " field evaluations, " +
                       fixedText(capture.bruteSecondsPerFrame * 1000.0, 2) + " ms/frame" +
                       timeNote(MarchPath::vector, capture.bruteFramesAtOnce, capture.bruteOwnSecondsPerFrame) +
                       "; the cascade's share: " +
                       share(capture.rays, capture.bruteRays) + " of the rays, " +
                       share(capture.fieldEvaluations, capture.bruteFieldEvaluations) + " of the field evaluations\n";
    // The three entries of shareOver belong to the limits 0, 8 and 32, in that order; the CSV
    // columns rely on the same order.
    text += "error against brute force, in shades 0-255: mean " + fixedText(error.meanAbsolute, 3) + ", largest " +
            std::to_string(error.largest) + ", RMSE " + fixedText(error.rms, 3) + ", PSNR " + psnrText(error.psnr) +
            " dB; pixels off by more than 0: " + percent(error.shareOver[0]) + ", 8: " + percent(error.shareOver[1]) +
            ", 32: " + percent(error.shareOver[2]);
    if (!options.errorMap.empty()) text += " -> " + printableText(options.errorMap);
    text += "\n";
    // SSIM and flicker are optional, and the line is dropped without SSIM. Flicker measures change
    // between frames, so a single frame has none. poppingShare is read after testing flicker
    // alone, so the two must be set together.
    if (error.ssim) {
        text += "structure and change against brute force: SSIM " + fixedText(*error.ssim, 6) + " (1: the same); ";
        if (error.flicker)
            text += "flicker " + fixedText(*error.flicker, 3) + " shades per pixel per frame, pixels whose error changes by "
                    "more than " + std::to_string(poppingLimit) + ": " + percent(*error.poppingShare);
        else
            text += "no flicker in one frame";
        text += "\n";
    }
    return text;
}

std::string captureCsv(const CaptureOptions& options, const Capture& capture) {
    // The header and the rows below are built separately and must keep the same columns in the
    // same order: 10 without compare, 25 with it. The wall time columns come after the compare
    // block, so a new column needs its cell at the matching place in the loop.
    std::string csv =
        "frame [frame],rays [rays],rays_8 [rays],rays_4 [rays],rays_2 [rays],rays_1 [rays],field_evaluations "
        "[evaluations],time [ms]";
    if (options.compare)
        csv += ",brute_rays [rays],brute_field_evaluations [evaluations],brute_time [ms],mean_error [shades],"
               "max_error [shades],rms_error [shades],psnr [dB],off_by_over_0 [% of pixels],off_by_over_8 [% of "
               "pixels],off_by_over_32 [% of pixels],ssim [unitless],flicker [shades per pixel],popping_over_8 [% of pixels]";
    csv += ",wall_time [ms],frames_at_once [frames]";
    if (options.compare) csv += ",brute_wall_time [ms],brute_frames_at_once [frames]";
    csv += "\n";
    for (const FrameRecord& r : capture.records) {
        csv += frameText(r.frame) + "," + std::to_string(r.rays);
        // Without counts per level the four cells stay empty but their commas remain, which keeps
        // later cells under their headings.
        for (int step : {8, 4, 2, 1})
            csv += "," + (capture.raysByLevel ? std::to_string(r.levelRays[step]) : std::string());
        csv += "," + std::to_string(r.fieldEvaluations) + "," + fixedText(r.seconds * 1000.0, 4);
        if (options.compare) {
            // Worked out from this frame's own sums, unlike the summary, which covers the whole
            // capture.
            const ShadeError e = shadeError(r.error);
            csv += "," + std::to_string(r.bruteRays) + "," + std::to_string(r.bruteFieldEvaluations) + "," +
                   fixedText(r.bruteSeconds * 1000.0, 4) + "," + fixedText(e.meanAbsolute, 6) + "," +
                   std::to_string(e.largest) + "," + fixedText(e.rms, 6) + "," + psnrText(e.psnr) + "," +
                   fixedText(e.shareOver[0] * 100.0, 6) + "," +
                   fixedText(e.shareOver[1] * 100.0, 6) + "," + fixedText(e.shareOver[2] * 100.0, 6) + "," +
                   (e.ssim ? fixedText(*e.ssim, 8) : std::string()) + "," +
                   (e.flicker ? fixedText(*e.flicker, 6) : std::string()) + "," +
                   (e.poppingShare ? fixedText(*e.poppingShare * 100.0, 6) : std::string());
        }
        // Wall time is the frame's share of the time its group took together, so this column can
        // be added up over the frames, where the own times of frames rendered at once would
        // overlap.
        csv += "," + fixedText(r.wallSeconds * 1000.0, 4) + "," + atOnceCell(r.atOnce);
        if (options.compare) csv += "," + fixedText(r.bruteWallSeconds * 1000.0, 4) + "," + atOnceCell(r.bruteAtOnce);
        csv += "\n";
    }
    return csv;
}

