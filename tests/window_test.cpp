// The window keys' parts that need no window: the panel over a picture, the threshold keys,
// frame names, and the grey program's held frame rendered from the state kept before it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "gray_frame.h"
#include "pixel_text.h"
#include "screen.h"
#include "stats_panel.h"
#include "window_controls.h"

namespace {

// A press of the key as screenUpdate would count it.
void press(int key, int times = 1) { screen_test_seam::addKeyPresses(key, static_cast<std::uint32_t>(times)); }

std::vector<std::uint32_t> numberedPicture(PictureSize size) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * size.height);
    std::iota(pixels.begin(), pixels.end(), 0x101010u);
    return pixels;
}

TEST(StatsPanel, CoversTheTopLeftAndPutsThePictureBackAtEverySize) {
    for (const PictureSize size : {PictureSize{64, 48}, PictureSize{160, 120}, PictureSize{640, 480},
                                   PictureSize{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        StatsPanel panel;
        ASSERT_TRUE(initStatsPanel(panel, size));
        std::vector<std::uint32_t> pixels = numberedPicture(size);
        const std::vector<std::uint32_t> picture = pixels;
        clearPanel(panel);
        for (int k = 0; k < panelMaxLines + 2; ++k) panelLine(panel, "LINE %d %s", k, std::string(60, 'W').c_str());
        panel.levelKey = true;
        drawPanel(panel, pixels.data());
        EXPECT_EQ(panel.lineCount, panelMaxLines);
        EXPECT_NE(pixels[static_cast<std::size_t>(size.width) + 1], picture[static_cast<std::size_t>(size.width) + 1]);
        // The bottom-right pixel lies outside the panel at every size but the smallest.
        if (size.height > 48) {
            EXPECT_EQ(pixels.back(), picture.back());
        }
        restorePanel(panel, pixels.data());
        EXPECT_TRUE(pixels == picture);
        restorePanel(panel, pixels.data());  // nothing drawn since: nothing to put back
        EXPECT_TRUE(pixels == picture);
    }
    // Legible in the documented window: at least 12 pixels of text height at 480 rows.
    EXPECT_GE(panelScale(480) * glyphRows, 12);
    EXPECT_EQ(panelScale(120), 1);
}

TEST(WindowControls, ThresholdKeysPickRaiseLowerWithinTheirRangeAndRestore) {
    int thresholds[3] = {25, 65, 120};
    const int own[3] = {25, 65, 120};
    WindowControls controls;
    // A press before the controls start is not theirs.
    press('=');
    ASSERT_TRUE(initWindowControls(controls, "test", {640, 480}, {640, 480}, thresholds, own));
    takeKeyPresses(controls);
    EXPECT_EQ(thresholds[0], 25);

    const struct {
        const char* what;
        int key, times;
        int expected[3];
        int chosen;
    } steps[] = {
        {"= raises the first by 5", '=', 1, {30, 65, 120}, 0},
        {"2 picks the second", '2', 1, {30, 65, 120}, 1},
        {"- lowers it", '-', 3, {30, 50, 120}, 1},
        {"no lower than -1", '-', 20, {30, -1, 120}, 1},
        {"3 picks the third", '3', 1, {30, -1, 120}, 2},
        {"no higher than 255", '=', 40, {30, -1, 255}, 2},
        {"0 restores those it started with", '0', 1, {25, 65, 120}, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        press(step.key, step.times);
        takeKeyPresses(controls);
        EXPECT_EQ(thresholds[0], step.expected[0]);
        EXPECT_EQ(thresholds[1], step.expected[1]);
        EXPECT_EQ(thresholds[2], step.expected[2]);
        EXPECT_EQ(controls.chosenThreshold, step.chosen);
    }
}

TEST(WindowControls, PauseStepPanelAndScreenshotKeys) {
    WindowControls controls;
    ASSERT_TRUE(initWindowControls(controls, "test", {160, 120}, {160, 120}));
    press(keyRight);
    KeyActions actions = takeKeyPresses(controls);
    EXPECT_FALSE(actions.step) << "Right steps only while paused";
    press('P');
    press('H');
    actions = takeKeyPresses(controls);
    EXPECT_TRUE(controls.paused && actions.pausedNow && controls.panelShown);
    press(keyRight);
    press('S');
    actions = takeKeyPresses(controls);
    EXPECT_TRUE(actions.step && actions.screenshot && !actions.pausedNow);
    // Two presses between frames toggle twice; E does nothing without an error view.
    press('P', 2);
    press('E');
    takeKeyPresses(controls);
    EXPECT_TRUE(controls.paused);
    EXPECT_FALSE(controls.errorShown);
    press('P');
    takeKeyPresses(controls);
    EXPECT_FALSE(controls.paused);
}

// Paused, a step renders only when asked: by a key that changes what the frames show (taken
// with one frame, it asks for the next too), by S, or by a frame other than the one shown.
TEST(WindowControls, APausedWindowRendersOnlyWhenAKeyAsks) {
    int thresholds[3] = {25, 65, 120};
    const int own[3] = {25, 65, 120};
    WindowControls controls;
    ASSERT_TRUE(initWindowControls(controls, "test", {160, 120}, {160, 120}, thresholds, own));
    controls.errorViewAvailable = true;
    std::vector<std::uint32_t> pixels(160 * 120);
    const ShownFrame held = shownFrame(700, false, false, own);
    const auto present = [&] { presentShown(controls, held, pixels.data()); };
    present();
    EXPECT_FALSE(pictureHeld(controls, held)) << "animating";
    press('P');
    present();
    EXPECT_FALSE(pictureHeld(controls, held)) << "the frame P was taken with";
    present();
    EXPECT_TRUE(pictureHeld(controls, held));

    for (const int key : {int{'H'}, keyRight, int{'E'}, int{'1'}, int{'2'}, int{'3'}, int{'='}, int{'-'}, int{'0'}}) {
        SCOPED_TRACE(key);
        press(key);
        EXPECT_FALSE(pictureHeld(controls, held)) << "pressed";
        present();
        EXPECT_FALSE(pictureHeld(controls, held)) << "the frame it was taken with";
        present();
        EXPECT_TRUE(pictureHeld(controls, held)) << "the frame after";
    }
    press('S');
    EXPECT_FALSE(pictureHeld(controls, held)) << "S, until a frame takes it";
    takeKeyPresses(controls);  // as presentShown, without writing the file
    EXPECT_TRUE(pictureHeld(controls, held)) << "S changes no frame";

    ShownFrame other[5] = {held, held, held, held, held};
    other[0].frame = 701;
    other[1].brute = true;
    other[2].overlay = true;
    other[3].thresholds[1] = 60;
    other[4].errorView = true;
    for (const ShownFrame& wanted : other) EXPECT_FALSE(pictureHeld(controls, wanted)) << "another frame wanted";

    press('P');
    present();
    EXPECT_FALSE(pictureHeld(controls, held)) << "going on";
    present();
    EXPECT_FALSE(pictureHeld(controls, held)) << "animating again";
}

// Keys a program does not answer ask for nothing.
TEST(WindowControls, APausedWindowWithoutThresholdsOrErrorViewIgnoresTheirKeys) {
    WindowControls controls;
    ASSERT_TRUE(initWindowControls(controls, "test", {160, 120}, {160, 120}));
    controls.paused = true;
    std::vector<std::uint32_t> pixels(160 * 120);
    const ShownFrame held = shownFrame(60, false, false);
    presentShown(controls, held, pixels.data());
    ASSERT_TRUE(pictureHeld(controls, held));
    for (const int key : {'E', '1', '=', '0', 'X'}) press(key);
    EXPECT_TRUE(pictureHeld(controls, held));
    press('H');
    EXPECT_FALSE(pictureHeld(controls, held));
}

// Paused, the panel's rate is the one the frames ran at, not that of frames keys asked for.
TEST(FrameClock, PausedKeepsTheRateTheFramesRanAt) {
    FrameClock running;
    running.fps = 60;
    running.framesThisSecond = 12;
    frameHeld(running);
    EXPECT_EQ(running.fps, 60);
    EXPECT_EQ(running.framesThisSecond, 0);
    framePresented(running);
    EXPECT_EQ(running.fps, 60) << "counted afresh from the held frame, not over the pause";

    // Paused within its first second: the rate of the frames it showed until then.
    FrameClock early;
    early.secondStart = FrameClock::Clock::now() - std::chrono::milliseconds(500);
    early.framesThisSecond = 10;
    frameHeld(early);
    EXPECT_GT(early.fps, 0);
    EXPECT_LE(early.fps, 20) << "10 frames in 0.5 s or more";
}

TEST(WindowControls, FramesAreNamedAsSurfaceCaptureReadsThem) {
    EXPECT_STREQ(frameName(700).text, "700");
    EXPECT_STREQ(frameName(668.5).text, "668.5");
    EXPECT_STREQ(frameName(668.9166666666666).text, "668.9166666666666");
    EXPECT_STREQ(frameName(9007199254740992.0).text, "9007199254740992");
    EXPECT_EQ(std::stod(frameName(671.0833333333334).text), 671.0833333333334);
}

// A paused grey window renders its held frame again and again; from the state kept before
// it, each rendering is the first one's, and the frame after it is the unpaused run's.
TEST(GrayCarriedState, HeldFrameRenderedAgainLeavesTheFramesAfterItAsOnce) {
    constexpr PictureSize size{64, 48};
    GridRenderer once, held;
    ASSERT_TRUE(initSurfaceGridGray(once, size));
    ASSERT_TRUE(initSurfaceGridGray(held, size));
    GrayCarriedState state;
    ASSERT_TRUE(allocateCarriedState(state, held));
    std::vector<std::uint32_t> expected(64 * 48), shown(64 * 48);
    for (long long frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE(frame);
        renderSurfaceGridGrayFrame(once, frame, false, false, expected.data());
        if (frame % 3 == 1) {
            keepCarriedState(state, held);
            for (int again = 0; again < 3; ++again) {
                restoreCarriedState(state, held);
                // B held on the held frame is the same rendering from the same state.
                renderSurfaceGridGrayFrame(held, frame, again == 1, false, shown.data());
            }
            restoreCarriedState(state, held);
        }
        renderSurfaceGridGrayFrame(held, frame, false, false, shown.data());
        ASSERT_TRUE(shown == expected);
    }
}

}  // namespace
