// The loops' table over the catalogue: a row for every program, and each row runs that
// program's own loop, which shows the frames the catalogue renders for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "program_loops.h"
#include "screen.h"

// A case's program by its name.
void PrintTo(const ProgramInfo& info, std::ostream* out) { *out << info.name; }

namespace {

TEST(ProgramLoops, ARowForEveryProgramInTheCataloguesOrder) {
    const std::span<const ProgramInfo> catalogue = programCatalogue();
    const std::span<const ProgramLoop> loops = programLoops();
    ASSERT_EQ(loops.size(), catalogue.size());
    for (std::size_t k = 0; k < catalogue.size(); ++k) {
        const ProgramInfo& info = catalogue[k];
        SCOPED_TRACE(info.name);
        EXPECT_STREQ(programInfo(loops[k].program).name, info.name);
        EXPECT_STREQ(programInfo(programLoop(info.program).program).name, info.name);
        EXPECT_TRUE(loops[k].start && loops[k].step);
        // The page replays a later first frame through the row exactly when the frames follow
        // those before them.
        EXPECT_EQ(loops[k].replayFrame != nullptr, info.replaysFromFirst);
    }
}

class ProgramLoopRuns : public testing::TestWithParam<ProgramInfo> {};

// Started held at a later frame (reached by the row's replay for a program whose frames follow
// those before them), the first step shows the catalogue's picture of that frame. One window
// per process: each program is a case of its own.
TEST_P(ProgramLoopRuns, ItsFirstStepShowsTheFrameTheCatalogueRenders) {
    const ProgramInfo& info = GetParam();
    const ProgramLoop& loop = programLoop(info.program);
    const double frame = info.firstFrame + 3;
    std::uint32_t* pixels = screenOpen(info.title, info.width, info.height);
    ASSERT_NE(pixels, nullptr) << screenOpenError();
    LoopStart start;
    start.pixels = pixels;
    start.size = {info.width, info.height};
    start.paused = true;
    if (!info.replaysFromFirst) start.frame = frame;
    ASSERT_TRUE(loop.start(start));
    if (info.replaysFromFirst) {
        for (long long next = static_cast<long long>(info.firstFrame) + 1; next <= frame; ++next)
            ASSERT_EQ(loop.replayFrame(), next);
    }
    ASSERT_TRUE(loop.step());

    const std::unique_ptr<ProgramFrames> frames = info.frames();
    ASSERT_TRUE(frames->init({{info.width, info.height}, nullptr, MarchPath::vector, FrameCounting::asTheProgram}));
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(info.width) * info.height);
    for (double f = info.replaysFromFirst ? info.firstFrame : frame; f <= frame; ++f)
        frames->render(f, false, false, expected.data(), nullptr);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) differing += pixels[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "pixels of " << expected.size() << " differ from the catalogue's frame " << frame;
    screenClose();
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramLoopRuns, testing::ValuesIn(programCatalogue()),
                         [](const testing::TestParamInfo<ProgramInfo>& param) { return std::string(param.param.name); });

}  // namespace
