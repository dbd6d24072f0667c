/*
 * Renders brute-force frames of a still view and checks the grey picture against the depths the
 * renderer leaves behind. Each test starts with a freshly initialised renderer and a zeroed
 * picture, then renders before it reads either buffer. Both buffers are row-major and W wide, so
 * one row and column pair addresses a pixel and its depth.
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
        ASSERT_TRUE(initBruteRenderer(brute));
        // The -1 marks depths not yet written; the first test searches for leftovers after a
        // render.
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
        // Holds only when the three colour bytes are equal and the top byte is zero: 0x7F must
        // give 0x7F7F7F.
        ASSERT_EQ(p, (p & 0xFF) * 0x010101u);
        levels.push_back(p);
    }
    // std::unique drops only adjacent duplicates, so the levels must be sorted before they are
    // counted.
    std::sort(levels.begin(), levels.end());
    EXPECT_GT(std::unique(levels.begin(), levels.end()) - levels.begin(), 30) << "real detail";
    EXPECT_TRUE(std::none_of(brute.depthBuffer.get(), brute.depthBuffer.get() + W * H, [](float d) { return d == -1.0f; }))
        << "every pixel is marched";
}

TEST_F(BruteFrame, MissesAreBlackAndSilhouettesBright) {
    renderBruteFrame(brute, stillView(), 0.0f, pixels.data());
    int misses = 0, silhouettes = 0;
    // Leaving out the outer frame keeps r + 1 and c + 1 inside the buffers.
    for (int r = 1; r < H - 1; ++r)
        for (int c = 1; c < W - 1; ++c) {
            const bool hit = depth(r, c) < missDistance;
            const bool rightMiss = depth(r, c + 1) == missDistance;
            const bool lowerMiss = depth(r + 1, c) == missDistance;
            if (!hit && rightMiss && lowerMiss) {
                ++misses;
                EXPECT_EQ(at(r, c), 0u) << r << "," << c;
            }
            if (hit && rightMiss && lowerMiss) {
                ++silhouettes;
                EXPECT_EQ(at(r, c), 0xFFFFFFu) << r << "," << c;
            }
            // Exactly one of the two neighbours misses, which must give at least 127 of 255.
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
    // Exact float equality: the pixel's ray must be forward itself, marched through the field at
    // the rendered time, 0.
    EXPECT_EQ(depth(60, 80), marchRayHalveOnHit(view.basis.forward, view.eye, AnimatedField{0.0f}));
}

TEST_F(BruteFrame, ThePictureMovesWithTime) {
    renderBruteFrame(brute, stillView(), 0.0f, pixels.data());
    // A copy, because the second render overwrites the same buffer.
    const std::vector<std::uint32_t> first = pixels;
    renderBruteFrame(brute, stillView(), 30.0f, pixels.data());
    EXPECT_NE(pixels, first);
}

}  // namespace
