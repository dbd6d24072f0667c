/*
 * Times frames and draws a text panel, with an optional key to the level colours, over the
 * picture's top left corner. The clock calls run frameStarted, frameRendered, then framePresented
 * or frameHeld, each measuring from a time stored earlier. Lines are gathered with clearPanel and
 * panelLine; drawPanel saves the pixels it will cover, and restorePanel puts them back. The scale
 * set by initStatsPanel governs text, gaps and border alike.
 */
#include "stats_panel.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "pixel_colour.h"
#include "pixel_text.h"

namespace {

constexpr std::uint32_t textColour = screenColour(0xE0E0E0);
// The level overlay's colours, coarsest first, as the key shows them.
constexpr struct {
    char step;
    std::uint32_t colour;
} levelColours[] = {{'8', screenColour(0x0000FF)},
                    {'4', screenColour(0x9955FF)},
                    {'2', screenColour(0xFF77FF)},
                    {'1', screenColour(0xFFFFFF)}};
constexpr std::string_view levelKeyCaption = "LEVELS";

double millisecondsBetween(FrameClock::Clock::time_point from, FrameClock::Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int lineHeight(int scale) { return (glyphRows + 2) * scale; }
int border(int scale) { return 2 * scale; }
// A swatch and its digit take three characters' room.
int levelKeyWidth(int scale) {
    return pixelTextWidth(levelKeyCaption, scale) +
           static_cast<int>(std::size(levelColours)) * 3 * glyphAdvance * scale;
}

// The rectangle the panel covers now, clipped to the picture.
void panelExtent(const StatsPanel& panel, int& width, int& height) {
    const int s = panel.scale;
    int text = panel.levelKey ? levelKeyWidth(s) : 0;
    for (int i = 0; i < panel.lineCount; ++i) text = std::max(text, pixelTextWidth(panel.lines[i], s));
    const int rows = panel.lineCount + (panel.levelKey ? 1 : 0);
    width = std::min(panel.size.width, text + 2 * border(s));
    // Each line's height ends in a gap of 2 * s; the last row needs none, so one gap is taken off.
    height = std::min(panel.size.height, rows * lineHeight(s) + 2 * border(s) - 2 * s);
}

void drawLevelKey(PixelCanvas canvas, int x, int y, int scale) {
    drawPixelText(canvas, x, y, levelKeyCaption, textColour, scale);
    x += pixelTextWidth(levelKeyCaption, scale) + glyphAdvance * scale;
    for (const auto& level : levelColours) {
        fillRect(canvas, x, y, x + glyphRows * scale, y + glyphRows * scale, level.colour);
        x += (glyphRows + 1) * scale;
        drawPixelText(canvas, x, y, std::string_view(&level.step, 1), textColour, scale);
        // With the step past the swatch this adds up to 3 * glyphAdvance * scale, the room
        // levelKeyWidth counts for each level.
        x += 3 * glyphAdvance * scale - (glyphRows + 1) * scale;
    }
}

// The clock the panel reads: the steady clock, or with stillClockVariable set one that
// stands still (the variable read once).
FrameClock::Clock::time_point clockNow() {
    // On the still clock, renderMs and presentMs come out as 0, so they do not vary from run to
    // run.
    static const bool still = std::getenv(stillClockVariable) != nullptr;
    return still ? FrameClock::Clock::time_point{} : FrameClock::Clock::now();
}

}  // namespace

void frameStarted(FrameClock& clock) { clock.frameStart = clockNow(); }

void frameRendered(FrameClock& clock) {
    clock.rendered = clockNow();
    clock.renderMs = millisecondsBetween(clock.frameStart, clock.rendered);
}

// Needs frameRendered first, as presentMs runs from the time it stored.
void framePresented(FrameClock& clock) {
    const FrameClock::Clock::time_point now = clockNow();
    clock.presentMs = millisecondsBetween(clock.rendered, now);
    ++clock.framesThisSecond;
    const double elapsed = millisecondsBetween(clock.secondStart, now);
    if (elapsed >= 1000.0) {
        // Divides by the time that really passed, which is a second or more: 30 frames in 1200 ms
        // give 25.
        clock.fps = clock.framesThisSecond * 1000.0 / elapsed;
        clock.framesThisSecond = 0;
        clock.secondStart = now;
    }
}

void frameHeld(FrameClock& clock) {
    const FrameClock::Clock::time_point now = clockNow();
    clock.presentMs = millisecondsBetween(clock.rendered, now);
    // Paused within the first second: the rate over the frames there were.
    const double elapsed = millisecondsBetween(clock.secondStart, now);
    // An fps of 0 means no rate has been worked out yet: 10 frames in 400 ms then give 25. The
    // test on elapsed avoids a division by zero.
    if (clock.fps == 0 && clock.framesThisSecond > 0 && elapsed > 0)
        clock.fps = clock.framesThisSecond * 1000.0 / elapsed;
    // Counting starts over at each held frame, so time spent held before this call does not drag
    // down the next rate.
    clock.framesThisSecond = 0;
    clock.secondStart = now;
}

// Whole-number division: a height of 480 gives 3, and heights below 160 would give 0 without the
// max.
int panelScale(int height) { return std::max(1, height / 160); }

// Allocates the saved pixels once, for the fullest panel: panelMaxLines lines, the + 1 being the
// row of the level key. Drawing then needs no memory of its own. False means the allocation failed
// and the panel must not be drawn.
bool initStatsPanel(StatsPanel& panel, PictureSize size) {
    panel.size = size;
    panel.scale = panelScale(size.height);
    const int s = panel.scale;
    const int width = std::min(size.width, std::max(pixelTextWidth(std::string(panelMaxChars, 'W'), s),
                                                     levelKeyWidth(s)) + 2 * border(s));
    const int height = std::min(size.height, (panelMaxLines + 1) * lineHeight(s) + 2 * border(s));
    panel.saved.reset(new (std::nothrow) std::uint32_t[static_cast<std::size_t>(width) * height]);
    return panel.saved != nullptr;
}

// Leaves the saved pixels and shown size alone, so a panel already drawn can still be restored
// after its text is cleared.
void clearPanel(StatsPanel& panel) {
    panel.lineCount = 0;
    panel.levelKey = false;
}

void panelLine(StatsPanel& panel, const char* format, ...) {
    // A line beyond the limit is dropped without notice.
    if (panel.lineCount == panelMaxLines) return;
    std::va_list arguments;
    va_start(arguments, format);
    // Text too long for the line is cut, and still ends in a null character.
    std::vsnprintf(panel.lines[panel.lineCount], sizeof panel.lines[0], format, arguments);
    va_end(arguments);
    ++panel.lineCount;
}

// Call restorePanel before drawing again on the same pixels; otherwise the dimmed panel itself is
// saved as if it were picture.
void drawPanel(StatsPanel& panel, std::uint32_t* pixels) {
    int width = 0, height = 0;
    panelExtent(panel, width, height);
    const int pitch = panel.size.width;
    // Saved before dimRect changes them, and packed at the panel's width, not the picture's pitch.
    for (int r = 0; r < height; ++r)
        std::memcpy(panel.saved.get() + static_cast<std::size_t>(r) * width,
                    pixels + static_cast<std::size_t>(r) * pitch,
                    sizeof(std::uint32_t) * static_cast<std::size_t>(width));
    // restorePanel goes by this size, since the lines, and with them the extent, may change before
    // it runs.
    panel.shownWidth = width;
    panel.shownHeight = height;
    const PixelCanvas canvas{pixels, panel.size.width, panel.size.height};
    dimRect(canvas, 0, 0, width, height);
    const int s = panel.scale;
    int y = border(s);
    for (int i = 0; i < panel.lineCount; ++i, y += lineHeight(s))
        drawPixelText(canvas, border(s), y, panel.lines[i], textColour, s);
    if (panel.levelKey) drawLevelKey(canvas, border(s), y, s);
}

void restorePanel(StatsPanel& panel, std::uint32_t* pixels) {
    const int pitch = panel.size.width;
    for (int r = 0; r < panel.shownHeight; ++r)
        std::memcpy(pixels + static_cast<std::size_t>(r) * pitch,
                    panel.saved.get() + static_cast<std::size_t>(r) * panel.shownWidth,
                    sizeof(std::uint32_t) * static_cast<std::size_t>(panel.shownWidth));
    // With the size at zero, a second call copies nothing and cannot put old pixels over a newer
    // picture.
    panel.shownWidth = panel.shownHeight = 0;
}
