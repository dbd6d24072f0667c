// Whole frames of every grid program of the catalogue, through the program's own frame code
// on several thread counts, against the pixel-by-pixel reference cascade
// (reference_cascade.h): the same pixels, depths, shades, mask, overlay and counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue.h"
#include "gray_frame.h"
#include "grid_frame.h"
#include "reference_cascade.h"
#include "render_context.h"

namespace {

// What the reference needs to know of a program to render its frame `frame`: the renderer's
// settings and cascade, the camera and field time of the frame, and its palette. Each entry
// says what the program's frame library does; the test fails where they part.
struct ProgramCascade {
    GridSettings settings;
    GridCascade cascade;
    double time;
    CameraView view;
    std::uint32_t palette[256];
    bool overlayAlwaysKept;  // rendered with no picture, presented afterwards
};

ProgramCascade cascadeOf(Program program, PictureSize size, double frame) {
    ProgramCascade c{};
    switch (program) {
        case Program::grid:
            c.settings = gridSettingsFor(surfaceGridSettings, size);
            c.cascade = surfaceGridCascade;
            c.time = frame;
            c.view = orbitView(c.time);
            buildPalette(c.palette);
            break;
        case Program::gridGray:
            c.settings = gridSettingsFor(surfaceGridGraySettings, size);
            c.cascade = surfaceGridGrayCascade;
            c.time = frame;
            c.view = stillView();
            buildGreyPalette(c.palette);
            break;
        case Program::gridMt:
            c.settings = gridSettingsFor(contextSettings, size, grid_mt::contextMargin);
            c.cascade = contextCascade;
            c.time = frame * static_cast<double>(contextTimeScale);
            c.view = orbitView(c.time);
            buildPalette(c.palette);
            c.overlayAlwaysKept = true;
            break;
        default: ADD_FAILURE() << programInfo(program).name << " has no cascade here"; break;
    }
    // The tools count every level's rays (FrameCounting::byLevel).
    c.settings.counting = GridCounting::marchesByLevel;
    return c;
}

struct Shown {
    double offset;  // from the program's first frame
    bool brute;
    bool overlay;
};
// Consecutive frames where a program's frame depends on the one before, with brute force
// and the overlay in between.
constexpr Shown frames[] = {{0, false, false}, {1, false, true}, {2, true, true},
                            {3, false, false}, {4, true, false}, {5, false, true}};
constexpr PictureSize sizes[] = {{640, 480}, {200, 120}, {968, 544}};
constexpr int threadCounts[] = {1, 3, 8};

template <class T> bool sameBits(const T* product, const std::vector<T>& reference) {
    return std::memcmp(product, reference.data(), reference.size() * sizeof(T)) == 0;
}

// Where two buffers first differ, for the failure message.
template <class T> std::string firstDifference(const T* product, const std::vector<T>& reference, int width) {
    for (std::size_t i = 0; i < reference.size(); ++i)
        if (std::memcmp(&product[i], &reference[i], sizeof(T)) != 0)
            return "first at row " + std::to_string(i / width) + ", column " + std::to_string(i % width) + ": " +
                   std::to_string(product[i]) + ", not " + std::to_string(reference[i]);
    return "none";
}

TEST(ReferenceCascade, GivesEveryGridProgramsFramesBitForBit) {
    FrameThreads threads[std::size(threadCounts)];
    for (std::size_t k = 0; k < std::size(threadCounts); ++k)
        ASSERT_TRUE(startFrameThreads(threads[k], threadCounts[k])) << threadCounts[k] << " threads";
    for (const ProgramInfo& info : programCatalogue()) {
        if (!info.thresholds) continue;
        for (const PictureSize size : sizes)
        for (const MarchPath path : {MarchPath::vector, MarchPath::scalar}) {
            SCOPED_TRACE(::testing::Message() << info.name << " at " << size.width << "x" << size.height
                                              << (path == MarchPath::scalar ? ", scalar" : ""));
            std::unique_ptr<ProgramFrames> renderers[std::size(threadCounts)];
            for (std::size_t k = 0; k < std::size(threadCounts); ++k) {
                renderers[k] = info.frames();
                ASSERT_TRUE(renderers[k]->init({size, &threads[k], path}));
            }
            ReferenceBuffers reference;
            std::vector<std::uint32_t> expected, pixels(static_cast<std::size_t>(size.width) * size.height);
            for (const Shown& shown : frames) {
                const double frame = info.firstFrame + shown.offset * (info.fractionalFrames ? 13.25 : 1.0);
                ProgramCascade c = cascadeOf(info.program, size, frame);
                c.settings.march = path;
                if (reference.mask.empty()) reference = referenceBuffers(c.settings);
                const bool keepOverlay = shown.overlay || c.overlayAlwaysKept;
                const GridCounters counts =
                    referenceFrame(reference, c.settings, c.cascade, c.view, c.time, shown.brute, keepOverlay);
                referencePicture(reference, c.settings, c.palette, shown.overlay, expected);
                for (std::size_t k = 0; k < std::size(threadCounts); ++k) {
                    SCOPED_TRACE(::testing::Message() << "frame " << frame << (shown.brute ? " brute" : "")
                                                      << (shown.overlay ? " overlay" : "") << ", " << threadCounts[k]
                                                      << " threads");
                    FrameCounts got;
                    renderers[k]->render(frame, shown.brute, shown.overlay, pixels.data(), &got);
                    EXPECT_EQ(got.rays, counts.marchCount);
                    EXPECT_EQ(got.fieldEvaluations, counts.fieldTests);
                    for (int step : {1, 2, 4, 8}) EXPECT_EQ(got.levelRays[step], counts.levelMarchCount[step]) << step;
                    const FrameBuffers b = renderers[k]->buffers();
                    ASSERT_EQ(b.width, reference.width);
                    ASSERT_EQ(b.height, reference.height);
                    EXPECT_TRUE(sameBits(b.depth, reference.depth)) << "depths, " << firstDifference(b.depth, reference.depth, b.width);
                    EXPECT_TRUE(sameBits(b.shade, reference.shade)) << "shades, " << firstDifference(b.shade, reference.shade, b.width);
                    EXPECT_TRUE(sameBits(b.refineMask, reference.mask))
                        << "mask, " << firstDifference(b.refineMask, reference.mask, b.width);
                    // Not kept, neither side resets or writes it.
                    EXPECT_TRUE(sameBits(b.overlay, reference.overlay))
                        << "overlay, " << firstDifference(b.overlay, reference.overlay, b.width);
                    EXPECT_EQ(pixels, expected) << "the picture";
                }
            }
        }
    }
}

}  // namespace
