// Every instruction set draws the same picture: whole frames of each program, rendered as
// surface_capture renders them, bit for bit on every target Highway dispatches to on this CPU
// (and the page's WebAssembly, whose four lanes without fused multiply-adds SSE4 shares).
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bands.h"
#include "catalogue.h"
#include "frame_rendering.h"
#include "pixel_march.h"

namespace {

// The frames the page's tests hold, so that these pictures are the ones it is checked against.
double heldFrame(Program program) {
    switch (program) {
        case Program::brute: return 60;
        case Program::grid: return 700;
        case Program::gridMt: return 900;
        case Program::gridGray: return 60;
    }
    return 0;
}

struct PictureCase {
    const char* name;
    PictureSize size;  // zero: the program's own
    int threads;
    bool brute;
};
constexpr PictureCase pictureCases[] = {
    {"own size, one thread", {}, 1, false},
    {"own size, B held, three threads", {}, 3, true},
    {"1920x1080, four threads", {1920, 1080}, 4, false},
};

struct TargetPicture {
    std::int64_t target;
    std::vector<std::uint32_t> pixels;
};

struct RestoreTargets {
    ~RestoreTargets() { hwy::SetSupportedTargetsForTest(0); }
};

TEST(EveryTarget, DrawsEachProgramsFramesBitForBit) {
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    ASSERT_GE(targets.size(), 2u) << "this CPU runs one instruction set only: nothing to compare";
    const RestoreTargets restore;
    FrameThreads threads[4];
    for (const PictureCase& c : pictureCases) {
        if (c.threads > 1 && !threads[c.threads - 1].pool) {
            ASSERT_TRUE(startFrameThreads(threads[c.threads - 1], c.threads));
        }
    }
    for (const ProgramInfo& info : programCatalogue()) {
        for (const PictureCase& c : pictureCases) {
            if (c.brute && !info.thresholds) continue;  // surface_brute has no B
            CaptureOptions options;
            options.program = info.program;
            options.frame = heldFrame(info.program);
            options.brute = c.brute;
            options.size = c.size;
            options.threads = c.threads;
            SCOPED_TRACE(::testing::Message() << info.name << " frame " << options.frame << ", " << c.name);
            std::vector<TargetPicture> pictures;
            for (const std::int64_t target : targets) {
                hwy::SetSupportedTargetsForTest(target);
                ASSERT_STREQ(vectorTargetName(), hwy::TargetName(target)) << "the forced target is the one that runs";
                Capture capture;
                ASSERT_TRUE(renderCapture(options, capture, nullptr, c.threads > 1 ? &threads[c.threads - 1] : nullptr));
                pictures.push_back({target, std::move(capture.pixels)});
            }
            const TargetPicture& first = pictures.front();
            for (const TargetPicture& other : pictures) {
                ASSERT_EQ(other.pixels.size(), first.pixels.size());
                long differing = 0;
                for (std::size_t i = 0; i < first.pixels.size(); ++i) differing += other.pixels[i] != first.pixels[i];
                std::printf("%s frame %g, %s: %s against %s, %ld of %zu pixels differ\n", info.name, options.frame,
                            c.name, hwy::TargetName(other.target), hwy::TargetName(first.target), differing,
                            first.pixels.size());
                EXPECT_EQ(differing, 0) << hwy::TargetName(other.target) << " against " << hwy::TargetName(first.target);
            }
        }
    }
}

}  // namespace
