/*
 * Checks the shades and depths that renderBruteFrame writes, without opening a window. The fixture
 * gives each test its own renderer and a zeroed picture, and presets the depths to -1 so that a
 * pixel never marched can be told from a marched one. The silhouette test then takes the depths as
 * the truth about hits and misses and holds the shades against them. The last test stands outside
 * the fixture because it needs two renderers of different sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "brute_frame.h"

namespace {

constexpr int W = bruteWidth;
constexpr int H = bruteHeight;

struct BruteFrame : ::testing::Test {
    BruteRenderer brute;
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(W * H, 0);
    void SetUp() override {
        // A failed ASSERT here leaves SetUp at once, and the test body is then not run, so no test
        // renders with a renderer that failed to initialise.
        ASSERT_TRUE(initBruteRenderer(brute));
        std::fill_n(brute.depthBuffer.get(), W * H, -1.0f);
    }
    std::uint32_t at(int r, int c) const { return pixels[r * W + c]; }
    float depth(int r, int c) const { return brute.depthBuffer[r * W + c]; }
};

TEST_F(BruteFrame, OuterFrameStaysBlackAndTheInsideIsGrey) {
    renderBruteFrame(brute, stillView(), 0.0f, pixels.data());
    for (int c = 0; c < W; ++c) {
        EXPECT_EQ(at(0, c), 0u);
        EXPECT_EQ(at(H - 1, c), 0u);
    }
    for (int r = 0; r < H; ++r) {
        EXPECT_EQ(at(r, 0), 0u);
        EXPECT_EQ(at(r, W - 1), 0u);
    }
    std::vector<std::uint32_t> levels;
    for (std::uint32_t p : pixels) {
        // Holds only when the three channels are equal and the top byte is 0: 0x7F7F7F passes,
        // while 0x7F7F80 is compared with 0x808080 and fails.
        ASSERT_EQ(p, (p & 0xFF) * 0x010101u);
        levels.push_back(p);
    }
    // unique drops only adjacent repeats, hence the sort; black counts as one of the levels.
    std::sort(levels.begin(), levels.end());
    EXPECT_GT(std::unique(levels.begin(), levels.end()) - levels.begin(), 30) << "real detail";
    EXPECT_TRUE(std::none_of(brute.depthBuffer.get(), brute.depthBuffer.get() + W * H, [](float d) { return d == -1.0f; }))
        << "every pixel is marched";
}

TEST_F(BruteFrame, MissesAreBlackAndSilhouettesBright) {
    renderBruteFrame(brute, stillView(), 0.0f, pixels.data());
    int misses = 0, silhouettes = 0;
    // The outermost pixels are left out: they are black whatever their depth, and the last row and
    // column lack a lower or right neighbour to read.
    for (int r = 1; r < H - 1; ++r)
        for (int c = 1; c < W - 1; ++c) {
            const bool hit = depth(r, c) < missDistance;
            const bool rightMiss = depth(r, c + 1) == missDistance;
            const bool lowerMiss = depth(r + 1, c) == missDistance;
            // A miss with a hit to its right or below is left unchecked, since its shade need not
            // be black.
            if (!hit && rightMiss && lowerMiss) {
                ++misses;
                EXPECT_EQ(at(r, c), 0u) << r << "," << c;
            }
            if (hit && rightMiss && lowerMiss) {
                ++silhouettes;
                EXPECT_EQ(at(r, c), 0xFFFFFFu) << r << "," << c;
            }
            if (hit && (rightMiss != lowerMiss)) {
                EXPECT_GE(at(r, c) & 0xFF, 127u) << r << "," << c;
            }
        }
    EXPECT_GT(misses, 0);
    EXPECT_GT(silhouettes, 0) << "the view holds some silhouette";
}

TEST_F(BruteFrame, TheCentreRayLooksAlongForward) {
    renderBruteFrame(brute, stillView(), 0.0f, pixels.data());
    const CameraView view = stillView();
    // Compared without tolerance: the renderer has to march exactly this direction, from the same
    // eye and with the field at time 0.
    EXPECT_EQ(depth(60, 80), marchRayHalveOnHit(view.basis.forward, view.eye, AnimatedField{0.0f}));
}

TEST_F(BruteFrame, ThePictureMovesWithTime) {
    renderBruteFrame(brute, stillView(), 0.0f, pixels.data());
    // A copy, because the second render overwrites pixels.
    const std::vector<std::uint32_t> first = pixels;
    renderBruteFrame(brute, stillView(), 30.0f, pixels.data());
    EXPECT_NE(pixels, first);
}

// Twice the size: the documented picture's rays on the even pixels, and as bright, the
// shading gain scaled to the finer pixel pitch.
TEST(BruteFrameSizes, TwiceTheSizeShowsTheSamePictureSharper) {
    BruteRenderer small, large;
    ASSERT_TRUE(initBruteRenderer(small));
    ASSERT_TRUE(initBruteRenderer(large, PictureSize{2 * W, 2 * H}));
    std::vector<std::uint32_t> smallPixels(W * H), largePixels(4 * W * H);
    renderBruteFrame(small, stillView(), 20.0f, smallPixels.data());
    renderBruteFrame(large, stillView(), 20.0f, largePixels.data());
    double smallSum = 0, largeSum = 0;
    int close = 0, interior = 0;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            // Small pixel (r, c) is large pixel (2r, 2c) in rows of 2W, so (1, 3) is compared with
            // index 4W + 6. The border is included here, as only its shade is forced to black.
            ASSERT_EQ(small.depthBuffer[r * W + c], large.depthBuffer[2 * r * 2 * W + 2 * c]) << r << "," << c;
            if (r == 0 || c == 0 || r == H - 1 || c == W - 1) continue;
            const int a = static_cast<int>(smallPixels[r * W + c] & 0xFF);
            const int b = static_cast<int>(largePixels[2 * r * 2 * W + 2 * c] & 0xFF);
            smallSum += a;
            largeSum += b;
            close += std::abs(a - b) <= 16;
            ++interior;
        }
    EXPECT_NEAR(largeSum / smallSum, 1.0, 0.05);
    EXPECT_GT(close, interior * 95 / 100);
    EXPECT_EQ(largePixels[0], 0u) << "the outer frame of any size stays black";
    EXPECT_EQ(largePixels[4 * W * H - 1], 0u);
}

}  // namespace
