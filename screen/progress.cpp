/*
 * Estimates a run's remaining time from its average pace and keeps it on one terminal line, whose
 * length, held in CaptureProgress, tells the next rewrite or clearProgress how much to blank.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

ProgressLine progressLine(long long done, long long total, double elapsedSeconds) {
    // 4200 of 10000 frames in 12.3 s gives 12.3 * 5800 / 4200, about 17 s; zero done gives 0, not
    // a division by zero.
    const double left = done > 0 ? elapsedSeconds * static_cast<double>(total - done) / static_cast<double>(done) : 0;
    // Rounded before the unit is chosen, so 59.6 reads "1 min 00 s", not "60 s".
    const long long seconds = std::llround(left);
    char duration[32];
    if (seconds < 60)
        std::snprintf(duration, sizeof duration, "%lld s", seconds);
    else if (seconds < 3600)
        std::snprintf(duration, sizeof duration, "%lld min %02lld s", seconds / 60, seconds % 60);
    else
        std::snprintf(duration, sizeof duration, "%lld h %02lld min", seconds / 3600, seconds / 60 % 60);
    ProgressLine line;
    // Whole percent rounded down: 100% only once every frame is done.
    std::snprintf(line.text, sizeof line.text, "%lld%% of %lld frames, about %s left", 100 * done / total, total,
                  duration);
    return line;
}

void showProgress(CaptureProgress& progress, long long done, long long total, double elapsedSeconds) {
    if (!progress.terminal || elapsedSeconds < progress.quietSeconds) return;
    // The first line has no predecessor to wait for.
    if (progress.shownLength > 0 && elapsedSeconds - progress.shownAt < progress.intervalSeconds) return;
    const ProgressLine line = progressLine(done, total, elapsedSeconds);
    const int length = static_cast<int>(std::strlen(line.text));
    // Spaces cover the end of a longer line before it.
    const int cover = std::max(progress.shownLength - length, 0);
    std::fprintf(progress.terminal, "\r%s%*s", line.text, cover, "");
    // Without a newline, buffered text might not appear yet.
    std::fflush(progress.terminal);
    progress.shownAt = elapsedSeconds;
    progress.shownLength = length;
}

void clearProgress(CaptureProgress& progress) {
    if (!progress.terminal || progress.shownLength == 0) return;
    std::fprintf(progress.terminal, "\r%*s\r", progress.shownLength, "");
    std::fflush(progress.terminal);
    // Makes a second clear do nothing.
    progress.shownLength = 0;
}

