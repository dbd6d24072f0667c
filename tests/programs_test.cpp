// What every program of the catalogue promises alike, each through its own frame code: a
// table over the catalogue, so that a program added there is held to it by adding nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "grid.h"

namespace {

// The last step of the documented march: 0.8 halved eleven times.
constexpr float documentedLastStep = 0.8f / 2048.0f;

struct Renderer {
    std::unique_ptr<ProgramFrames> frames;
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;  // the picture's
};

Renderer startRenderer(const ProgramInfo& info, int scale = 1) {
    Renderer r;
    r.width = info.width * scale;
    r.height = info.height * scale;
    r.frames = info.frames();
    EXPECT_TRUE(r.frames->init({{r.width, r.height}}));
    r.pixels.assign(static_cast<std::size_t>(r.width) * r.height, 0u);
    return r;
}

// The shade of the picture's pixel (r, c) that the frame last rendered left: the renderer's
// shade buffer where it keeps one, else the grey picture itself.
int shadeAt(const Renderer& renderer, int r, int c) {
    const FrameBuffers b = renderer.frames->buffers();
    if (b.shade) return b.shade[r * b.width + c];
    return static_cast<int>(renderer.pixels[static_cast<std::size_t>(r) * renderer.width + c] & 0xFF);
}

// Brute force with the overlay shown marches every pixel of the renderer's buffers once,
// each at step 1, so the picture is all white. (Was: SurfaceGridFrame.BruteForceWithOverlayIsWhite,
// GrayFrame.BruteForceMarchesEveryPixelOnceAndTheOverlayIsWhite,
// ContextFrame.BruteForceMarchesEveryContextPixelOnce.)
TEST(EveryCascade, BruteForceWithTheOverlayMarchesEveryPixelOnceAndIsWhite) {
    for (const ProgramInfo& info : programCatalogue()) {
        if (!info.thresholds) continue;
        SCOPED_TRACE(info.name);
        for (const double offset : {5.0, 32.0, 50.0}) {
            SCOPED_TRACE("frame " + std::to_string(info.firstFrame + offset));
            Renderer renderer = startRenderer(info);
            FrameCounts counts;
            renderer.frames->render(info.firstFrame + offset, true, true, renderer.pixels.data(), &counts);
            const FrameBuffers b = renderer.frames->buffers();
            const long long marched = static_cast<long long>(b.width) * b.height;
            EXPECT_EQ(counts.rays, marched);
            EXPECT_EQ(counts.levelRays[1], marched);
            for (std::size_t i = 0; i < renderer.pixels.size(); ++i) ASSERT_EQ(renderer.pixels[i], overlayStep1) << i;
        }
    }
}

// The cascade against brute force of the same frame: every level's rays add up, the whole
// step-8 lattice of the buffers is marched and refinement marches a fraction of the pixels;
// the interpolated blocks differ from brute force by a few shade levels, where a wrong rule
// (selection, clamp, interpolation, spread) shows as far more or far larger differences.
// (Was: SurfaceGridFrame.CascadeAgreesWithBruteForce, ContextFrame.VisibleImageAgreesWithBruteForceOfTheSameTime.)
TEST(EveryCascade, AgreesWithBruteForce) {
    for (const ProgramInfo& info : programCatalogue()) {
        if (!info.thresholds) continue;
        for (const double offset : {0.0, 109.0}) {
            const double frame = info.firstFrame + offset;
            SCOPED_TRACE(std::string(info.name) + " frame " + std::to_string(frame));
            Renderer renderer = startRenderer(info);
            const int w = renderer.width, h = renderer.height;
            const long long visible = static_cast<long long>(w) * h;
            FrameCounts counts;
            renderer.frames->render(frame, false, false, renderer.pixels.data(), &counts);
            const std::vector<std::uint32_t> refined = renderer.pixels;
            std::vector<int> refinedShades, bruteShades;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) refinedShades.push_back(shadeAt(renderer, r, c));
            renderer.frames->render(frame, false, true, renderer.pixels.data(), nullptr);
            const FrameBuffers b = renderer.frames->buffers();
            const std::vector<std::uint32_t> overlay(b.overlay, b.overlay + static_cast<std::size_t>(b.width) * b.height);
            renderer.frames->render(frame, true, false, renderer.pixels.data(), nullptr);
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) bruteShades.push_back(shadeAt(renderer, r, c));

            EXPECT_EQ(counts.rays, counts.levelRays[8] + counts.levelRays[4] + counts.levelRays[2] + counts.levelRays[1]);
            EXPECT_EQ(counts.levelRays[8], static_cast<long long>((b.width + 7) / 8) * ((b.height + 7) / 8));
            EXPECT_GT(counts.levelRays[1], 0);
            EXPECT_LT(counts.rays, static_cast<long long>(b.width) * b.height / 2)
                << "refinement marches a fraction of the pixels";
            EXPECT_GE(counts.fieldEvaluations, 11 * counts.rays);

            EXPECT_GT(std::set<std::uint32_t>(refined.begin(), refined.end()).size(), 50u)
                << "real detail, not a flat picture";
            long long close = 0, far = 0;
            for (std::size_t i = 0; i < refinedShades.size(); ++i) {
                const int difference = std::abs(refinedShades[i] - bruteShades[i]);
                close += difference <= 8;
                far += difference > 128;
            }
            EXPECT_GT(close, visible * 95 / 100);
            EXPECT_LT(far, visible / 1000);
            // Where a program marches its lattice again at finer steps, the overlay shows the
            // finest; the others keep step 8's colour there.
            int recoloured = 0;
            for (int r = 0; r < h; r += 8)
                for (int c = 0; c < w; c += 8) recoloured += overlay[static_cast<std::size_t>(r) * b.width + c] != overlayStep8;
            if (info.program == Program::gridGray)
                EXPECT_GT(recoloured, 0);
            else
                EXPECT_EQ(recoloured, 0);
        }
    }
}

// A picture twice the size, brute-forced so that every pixel is a ray: its even pixels have
// the documented picture's rays, marched on past the documented last step (one more halving,
// which moves a hit by less than that step and leaves a miss a miss), and its shading, scaled
// to the finer pixel pitch, shows the surface as bright as the documented picture does; a
// program's black outer frame stays so at any size. (Was: SurfaceGridFrame.TwiceTheSizeShowsTheSamePictureSharper,
// BruteFrameSizes.TwiceTheSizeShowsTheSamePictureSharper.)
TEST(EveryProgram, TwiceTheSizeShowsTheSamePictureSharper) {
    for (const ProgramInfo& info : programCatalogue()) {
        for (const double offset : {20.0, 40.0}) {
            const double frame = info.firstFrame + offset;
            SCOPED_TRACE(std::string(info.name) + " frame " + std::to_string(frame));
            Renderer small = startRenderer(info), large = startRenderer(info, 2);
            small.frames->render(frame, true, false, small.pixels.data(), nullptr);
            large.frames->render(frame, true, false, large.pixels.data(), nullptr);
            const FrameBuffers s = small.frames->buffers(), l = large.frames->buffers();
            const int w = small.width, h = small.height;
            double smallSum = 0, largeSum = 0, interiorSmall = 0, interiorLarge = 0;
            long long close = 0, interiorClose = 0, interior = 0, hits = 0, finer = 0;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    const float d = s.depth[r * s.width + c], e = l.depth[2 * r * l.width + 2 * c];
                    if (d == missDistance) {
                        ASSERT_EQ(e, missDistance) << r << "," << c;
                    } else {
                        ASSERT_NEAR(e, d, documentedLastStep) << r << "," << c;
                        ++hits;
                        finer += std::memcmp(&d, &e, sizeof(float)) != 0;
                    }
                    const int a = shadeAt(small, r, c), b = shadeAt(large, 2 * r, 2 * c);
                    smallSum += a;
                    largeSum += b;
                    close += std::abs(a - b) <= 16;
                    if (r == 0 || c == 0 || r == h - 1 || c == w - 1) continue;
                    interiorSmall += a;
                    interiorLarge += b;
                    interiorClose += std::abs(a - b) <= 16;
                    ++interior;
                }
            // Unscaled, the larger picture's shades would average half as bright, and a third
            // of them would be more than 16 off.
            EXPECT_NEAR(largeSum / smallSum, 1.0, 0.05);
            EXPECT_NEAR(interiorLarge / interiorSmall, 1.0, 0.05);
            EXPECT_GT(close, static_cast<long long>(w) * h * 97 / 100);
            EXPECT_GT(interiorClose, interior * 95 / 100);
            EXPECT_GT(hits, static_cast<long long>(w) * h / 10) << "the view holds the surface";
            EXPECT_GT(finer, hits / 10) << "the hits march on past the documented last step";
            if (info.program == Program::brute) {
                EXPECT_EQ(large.pixels.front(), 0u) << "the outer frame of any size stays black";
                EXPECT_EQ(large.pixels.back(), 0u);
            }
        }
    }
}

}  // namespace
