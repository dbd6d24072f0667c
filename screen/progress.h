#pragma once
// The progress of a long run, part of what a capture or a sweep reports, shown as the
// frames render.

#include <cstdio>

// Where and when a capture's progress is shown: one line, rewritten in place, only once
// the capture has run for a while, and cleared at its end.
struct CaptureProgress {
    std::FILE* terminal = nullptr;  // null: nothing is shown
    double quietSeconds = 1.0;      // nothing before this much time
    double intervalSeconds = 0.25;  // between two rewrites
    double shownAt = 0;             // elapsed seconds of the last rewrite
    int shownLength = 0;            // of the line now shown; 0 when none is
};

// "42% of 10000 frames, about 17 s left", in a fixed buffer: no allocation per frame.
struct ProgressLine {
    char text[96];
};
ProgressLine progressLine(long long done, long long total, double elapsedSeconds);

// After `done` of `total` frames, elapsedSeconds into the capture: rewrites the line when
// one is due.
void showProgress(CaptureProgress& progress, long long done, long long total, double elapsedSeconds);
// Blanks the line, if one is shown, and returns to its start.
void clearProgress(CaptureProgress& progress);
