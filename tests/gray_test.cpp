/*
 * Renders 640x480 grey frames through one shared grid renderer and checks the pixels, the overlay,
 * the shade buffer and the counters against each other. The renderer is set up again before each
 * test that uses it, and each of those renders the frames it needs. The last test needs no
 * renderer: it feeds fixed counters to a running average and compares it with the closed form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gray_frame.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;
constexpr int N = W * H;

struct GrayFrame : ::testing::Test {
    static inline GridRenderer gray;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(N);
    void SetUp() override { ASSERT_TRUE(initSurfaceGridGray(gray)); }
};

TEST_F(GrayFrame, IsGreyWithDetailAndTheCameraStandsStill) {
    renderSurfaceGridGrayFrame(gray, 0, false, false, pixels.data());
    const std::vector<std::uint32_t> first = pixels;
    // Multiplying the low byte by 0x010101 copies it into all three channels, so 0x7F must come as
    // 0x7F7F7F, with a zero top byte.
    for (std::uint32_t p : first) ASSERT_EQ(p, (p & 0xFF) * 0x010101u);
    std::vector<std::uint32_t> levels = first;
    std::sort(levels.begin(), levels.end());
    EXPECT_GT(std::unique(levels.begin(), levels.end()) - levels.begin(), 50);

    frameTime = -1.0;
    const GridCounters counts = renderSurfaceGridGrayFrame(gray, 40, false, false, pixels.data());
    EXPECT_NE(pixels, first) << "the surface moves";
    EXPECT_EQ(frameTime, -1.0) << "the frame touches no global";
    mirrorFrameGlobals(40.0, counts);
    EXPECT_EQ(frameTime, 40.0f);
    EXPECT_EQ(fieldEvalCount, gray.counters.fieldTests);
}

TEST_F(GrayFrame, CoarserLatticePixelsAreMarchedAgainAtFinerSteps) {
    // Shown with the overlay, which is kept only then.
    renderSurfaceGridGrayFrame(gray, 3, false, true, pixels.data());
    const std::uint32_t* overlay = gray.buffers.overlayBuffer.get();
    int marchedPixels = 0, latticeRecoloured = 0;
    // A pixel counts once here however often it was marched, while marchCount grows with every
    // march; the gap between them is the repeated work.
    for (int i = 0; i < N; ++i) marchedPixels += overlay[i] != 0;
    for (int r = 0; r < H; r += 8)
        for (int c = 0; c < W; c += 8) latticeRecoloured += overlay[r * W + c] != overlayStep8;
    EXPECT_GT(latticeRecoloured, 0) << "the overlay shows the finest step that marched a pixel";
    EXPECT_GT(gray.counters.marchCount, marchedPixels) << "re-marches count again";
    EXPECT_EQ(gray.counters.levelMarchCount[8], 0) << "no per-level counters";
}

TEST_F(GrayFrame, PixelsNoLevelWritesKeepTheLastFramesShade) {
    // Right after start-up every shade is 0; afterwards the untouched pixels, all in the
    // last block column and row, keep whatever the previous frame left.
    std::int32_t* shades = gray.buffers.shadeBuffer.get();
    std::fill_n(shades, N, -7);
    renderSurfaceGridGrayFrame(gray, 11, false, false, pixels.data());
    int kept = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            if (shades[r * W + c] == -7) {
                ++kept;
                // With blocks of 8, only rows from 472 and columns from 632 may still hold the -7
                // put there before the frame.
                ASSERT_TRUE(r >= H - 8 || c >= W - 8) << r << "," << c;
            }
    EXPECT_GT(kept, 0);
}

TEST_F(GrayFrame, EveryFrameCostsAtLeastElevenFieldTestsPerRay) {
    for (int frame = 0; frame < 4; ++frame) {
        const GridCounters counts = renderSurfaceGridGrayFrame(gray, frame * 25, frame == 2, false, pixels.data());
        EXPECT_EQ(counts.marchCount, gray.counters.marchCount) << frame;
        EXPECT_GE(counts.fieldTests, 11 * counts.marchCount) << frame;
    }
}

TEST(EvalsPerPoint, ApproachesAConstantQuotientByTenths) {
    GridCounters counters;
    counters.marchCount = 5000;
    counters.fieldTests = 5000 * 16;
    float average = 0.0f;
    for (int n = 1; n <= 30; ++n) {
        updateEvalsPerPoint(average, counters);
        // Each update moves a tenth of the way to 80000 / 5000 = 16: 1.6 after one, 3.04 after
        // two, 16 * (1 - 0.9^n) after n.
        EXPECT_NEAR(average, 16.0 * (1.0 - std::pow(0.9, n)), 1e-4) << n;
    }
}

}  // namespace
