/*
 * Checks the grid renderer from its single passes up to whole frames. Most tests put marks, depths
 * or shades into the buffers by hand, run one pass at one step (march, shade or refine) and
 * compare the cells it wrote with values worked out independently. A larger test runs the passes
 * on a single band of rows and holds them to the table of rows they may read and write. The rest
 * cover refused steps, the palettes, complete frames with their counters, and the printed
 * statistics. The passes work in place on shared buffers, so what a test leaves in them is the
 * input of its next pass.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "grid.h"
#include "grid_bands.h"
#include "grid_frame.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;
// Both sides are multiples of 8, so the lattices of steps 8, 4, 2 and 1 divide the picture without
// remainder; the coarsest has 80 x 60 = 4800 pixels.
constexpr int N = W * H;

// A camera far out on the x = y diagonal, where X*Y*r dwarfs z: every ray misses.
CameraView missingView() {
    CameraView view = stillView();
    view.eye = {100.0f, 100.0f, 0.0f};
    return view;
}

// Fresh 640x480 buffers and a pass over them with the given settings and camera.
struct GridFixture : ::testing::Test {
    // Each test gets its own fixture object, so nothing here carries over from one test to the
    // next. Passes made by makePass work on these buffers and count into these counters, so both
    // must outlive the pass.
    GridBuffers buffers;
    GridCounters counters;

    GridPass makePass(const GridSettings& settings = {}, const CameraView& view = missingView(), float time = 0.0f) {
        // Allocation happens on the first call only. Later calls in the same test reuse the memory
        // whatever size their settings name, which is why tests that loop over cases refill the
        // buffers themselves.
        if (!buffers.refineMask) {
            EXPECT_TRUE(allocateGridBuffers(buffers, settings.width, settings.height));
        }
        return gridPass(settings, buffers, view, time, &counters);
    }
    // The accessors index row by row with W as the row length and check no bounds: column W of a
    // row is column 0 of the next one.
    std::uint8_t& mask(int r, int c) { return buffers.refineMask[r * W + c]; }
    std::int32_t& shade(int r, int c) { return buffers.shadeBuffer[r * W + c]; }
    float& depth(int r, int c) { return buffers.depthBuffer[r * W + c]; }
    std::uint32_t overlay(int r, int c) const { return buffers.overlayBuffer[r * W + c]; }
};

// ---- pass 1: selection and marching ----------------------------------------------------

using Selection = GridFixture;

TEST_F(Selection, BruteFlagMarchesEveryPixelWhite) {
    GridPass pass = makePass();
    // Cleared after the pass is made, so that the total below comes from the marching alone: 11 *
    // 307200 = 3379200.
    counters.fieldTests = 0;
    // No mark has been set: with the last argument true the pass marches every pixel whatever the
    // mask holds.
    marchLevel(pass, W, H, 1, true);
    EXPECT_EQ(counters.marchCount, N);
    EXPECT_EQ(counters.levelMarchCount[1], N);
    EXPECT_EQ(counters.fieldTests, 11 * N) << "a missing ray costs 11 field tests";
    for (int i = 0; i < N; ++i) ASSERT_EQ(buffers.overlayBuffer[i], overlayStep1) << i;
    for (int i = 0; i < N; ++i) ASSERT_EQ(buffers.depthBuffer[i], missDistance) << i;
}

TEST_F(Selection, StepEightMarchesTheWholeLatticeBlue) {
    GridPass pass = makePass();
    for (int r = 0; r < H; r += 8)
        for (int c = 0; c < W; c += 8) mask(r, c) = 1;
    marchLevel(pass, W, H, 8, false);
    EXPECT_EQ(counters.marchCount, 80 * 60);
    EXPECT_EQ(counters.levelMarchCount[8], 80 * 60);
    int blue = 0;
    for (int i = 0; i < N; ++i) blue += buffers.overlayBuffer[i] == overlayStep8;
    EXPECT_EQ(blue, 80 * 60);
    // The last lattice pixel, at row 480 - 8 and column 640 - 8, shows that the loops run up to
    // the far corner.
    EXPECT_EQ(overlay(472, 632), overlayStep8);
}

TEST_F(Selection, CoarserLatticePixelsAreNotMarchedAgain) {
    GridPass pass = makePass();
    for (int step : {4, 2, 1}) {
        SCOPED_TRACE(step);
        // With every cell marked, only the skip of the coarser lattice can keep a pixel from being
        // marched. The overlay is cleared as well, so that a zero means not marched at this step.
        std::fill_n(buffers.refineMask.get(), N, std::uint8_t{1});
        std::fill_n(buffers.overlayBuffer.get(), N, 0u);
        counters = {};
        marchLevel(pass, W, H, step, false);
        const int lattice = (W / step) * (H / step);
        const int coarser = (W / (2 * step)) * (H / (2 * step));
        // At step 4 the lattice has 160 * 120 = 19200 pixels, of which 80 * 60 = 4800 also lie on
        // the step-8 lattice, leaving 14400 marches.
        EXPECT_EQ(counters.marchCount, lattice - coarser);
        EXPECT_EQ(overlay(0, 0), 0u);
        EXPECT_EQ(overlay(2 * step, 2 * step), 0u);
        // Its column lies on the coarser lattice but its row does not; a pixel is skipped only
        // when both do.
        EXPECT_NE(overlay(step, 2 * step), 0u);
    }
}

TEST_F(Selection, NeighbourRulesAndTheirBorders) {
    // All marked and probed pixels lie on the step-2 lattice. 22 and 42 are not multiples of 4, so
    // the skip of the coarser lattice cannot explain a zero at (22, 2), (2, 22) or (42, 42).
    GridPass pass = makePass();
    // Selected at (row 22, column 0) and (row 0, column 22): the pixel one step right of
    // the first and one step below the second must not be pulled in.
    mask(22, 0) = 1;
    mask(0, 22) = 1;
    // Selected in the interior: its right and lower neighbours are pulled in.
    mask(40, 40) = 1;
    marchLevel(pass, W, H, 2, false);
    EXPECT_EQ(overlay(22, 0), overlayStep2);
    EXPECT_EQ(overlay(22, 2), 0u);
    EXPECT_EQ(overlay(0, 22), overlayStep2);
    EXPECT_EQ(overlay(2, 22), 0u);
    EXPECT_EQ(overlay(40, 42), overlayStep2);
    EXPECT_EQ(overlay(42, 40), overlayStep2);
    // The diagonal neighbour is not pulled in, nor is the left one below: a mark reaches one step
    // right and one step down.
    EXPECT_EQ(overlay(42, 42), 0u);
    EXPECT_EQ(overlay(40, 38), 0u);
    // (40, 40) itself lies on the step-4 lattice and is skipped.
    EXPECT_EQ(overlay(40, 40), 0u);
    // The four are (22, 0), (0, 22), (40, 42) and (42, 40).
    EXPECT_EQ(counters.marchCount, 4);
}

TEST_F(Selection, WithoutTheSkipACoarserPixelIsMarchedAgainAndRecoloured) {
    GridSettings settings;
    settings.skipCoarserLattice = false;
    settings.counting = GridCounting::marches;
    GridPass pass = makePass(settings, stillView());
    mask(240, 320) = 1;
    marchLevel(pass, W, H, 8, false);
    const float stepEightDepth = depth(240, 320);
    // Without a hit both depths would be missDistance, and the comparison after the second march
    // would say nothing about marching the same ray again.
    ASSERT_LT(stepEightDepth, missDistance) << "the centre ray of the still camera hits";
    marchLevel(pass, W, H, 4, false);
    EXPECT_EQ(overlay(240, 320), overlayStep4);
    EXPECT_EQ(depth(240, 320), stepEightDepth);
    // Step 8 marches (240, 320), (240, 328) and (248, 320); step 4 marches (240, 320), (240, 324)
    // and (244, 320).
    EXPECT_EQ(counters.marchCount, 3 + 3) << "at each step itself and its right and lower neighbours";
    EXPECT_EQ(counters.levelMarchCount[4], 0) << "no per-level counting in this mode";
}

// ---- pass 2: shading, depth fill and interpolation ----------------------------------

using Shading = GridFixture;

// One shading case: the pixel to shade, the step, the depths at that pixel, one step to its right
// and one step below it, and the shade that must result. A right or lower depth that would fall
// outside the picture is never stored.
struct ShadeCase {
    const char* name;
    int row, column, step;
    float here, right, lower;
    int expected;
};

TEST_F(Shading, ShadesFromRightAndLowerNeighbours) {
    const ShadeCase cases[] = {
        {"flat", 16, 16, 8, 2.0f, 2.0f, 2.0f, 0},
        {"right neighbour misses", 16, 16, 8, 2.0f, missDistance, 2.0f, 127},
        {"both neighbours miss", 16, 16, 4, 2.0f, missDistance, missDistance, 255},
        {"step one, lower misses", 17, 33, 1, 2.0f, 2.0f, missDistance, 127},
        // At the last lattice column and row the neighbour is the pixel itself.
        {"right edge clamps", 16, W - 8, 8, 2.0f, missDistance, 2.0f, 0},
        {"bottom edge clamps", H - 4, 16, 4, 2.0f, 2.0f, missDistance, 0},
    };
    for (const ShadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        GridPass pass = makePass();
        // The buffers are those of the case before, with its mark, depths and shades still in
        // them, so each case starts from a flat surface of depth 2 without marks.
        std::fill_n(buffers.refineMask.get(), N, std::uint8_t{0});
        std::fill_n(buffers.depthBuffer.get(), N, 2.0f);
        std::fill_n(buffers.shadeBuffer.get(), N, 0);
        mask(c.row, c.column) = 1;
        depth(c.row, c.column) = c.here;
        // At column 632 with step 8 the neighbour would be column 640, which in memory is the
        // first pixel of the next row; the test below likewise keeps row 480 from being written
        // past the end of the buffer.
        if (c.column + c.step < W) depth(c.row, c.column + c.step) = c.right;
        if (c.row + c.step < H) depth(c.row + c.step, c.column) = c.lower;
        shadeLevel(pass, W, H, c.step);
        EXPECT_EQ(shade(c.row, c.column), c.expected);
    }
}

TEST_F(Shading, FillsBlockDepthAndEdges) {
    GridPass pass = makePass();
    std::fill_n(buffers.depthBuffer.get(), N, 2.0f);
    mask(16, 16) = 1;
    depth(16, 16) = 3.0f;
    shadeLevel(pass, W, H, 8);
    const int g = shade(16, 16);
    EXPECT_EQ(g, 245) << "both neighbours a whole unit away at gain 25";
    // Shading a marked pixel writes its depth to the whole 8x8 block, but its shade only to the
    // block's left column and top row.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(shade(16 + i, 16), g) << "left column";
        EXPECT_EQ(shade(16, 16 + i), g) << "top row";
        for (int j = 0; j < 8; ++j) EXPECT_EQ(depth(16 + i, 16 + j), 3.0f);
    }
    EXPECT_EQ(shade(17, 17), 0) << "the block's inside waits for its own lower-right corner";
    // The diagonal neighbour starts the next block, so the depth fill must stop before it.
    EXPECT_EQ(depth(24, 24), 2.0f);
}

// Sets the four corner shades of the block above-left of (r, c) and interpolates it.
void interpolateWithCorners(GridFixture& f, const GridSettings& settings, int r, int c, int s, int tl, int tr,
                            int bl, int br) {
    // Only (r, c) gets marked here, so the other three corners keep the shades given to them. The
    // pixels one step right of and below (r, c) must lie inside the picture, since their depths
    // decide the fourth corner.
    GridPass pass = f.makePass(settings);
    std::fill_n(f.buffers.depthBuffer.get(), N, 2.0f);
    f.shade(r - s, c - s) = tl;
    f.shade(r - s, c) = tr;
    f.shade(r, c - s) = bl;
    // The lower-right corner is shaded by the pass itself: give it the depth that yields br.
    ASSERT_TRUE(br == 0 || br == 127 || br == 255);
    f.mask(r, c) = 1;
    // A miss on the right alone shades to 127, and a miss on both sides to 255; with neither, the
    // surface is flat and the shade is 0.
    if (br >= 127) f.depth(r, c + s) = missDistance;
    if (br == 255) f.depth(r + s, c) = missDistance;
    shadeLevel(pass, W, H, s);
    // A failed ASSERT leaves this helper only; the calling test carries on with its own
    // comparisons.
    ASSERT_EQ(f.shade(r, c), br);
}

TEST_F(Shading, InterpolatesTheBlockAboveLeft) {
    // top = j, bottom grows twice as fast; (7, 7) -> 7 + (49 >> 3) = 13.
    interpolateWithCorners(*this, {}, 16, 16, 8, 0, 127, 0, 255);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            // The top and bottom edges are interpolated first, each rounded, and then the column
            // between them. At i = j = 7 the top is 889 >> 3 = 111, the bottom 1785 >> 3 = 223,
            // and the pixel 111 + ((112 * 7) >> 3) = 209.
            const int top = (j * 127) >> 3;
            const int bottom = (j * 255) >> 3;
            ASSERT_EQ(shade(8 + i, 8 + j), top + (((bottom - top) * i) >> 3)) << i << "," << j;
        }
    EXPECT_EQ(shade(8, 8), 0) << "the top-left corner keeps its value";
}

TEST_F(Shading, SmallIntegerExample) {
    // The block of TL 0, TR 8, BL 0, BR 16 reads j + ((j*i) >> 3); (7, 7) gives 13. Shades
    // that small come only from corners an earlier level left, so set up the corners and
    // run the interpolation through a step-8 corner whose own shade is forced afterwards.
    GridPass pass = makePass();
    std::fill_n(buffers.depthBuffer.get(), N, 2.0f);
    shade(8, 8) = 0;
    shade(8, 16) = 8;
    shade(16, 8) = 0;
    // Depths giving a shade of 16 at (16, 16): right neighbour 0.0116 units further at gain 25.
    mask(16, 16) = 1;
    // Searches upwards in steps of 0.0001 for a right-hand depth that shades to 16 while the lower
    // neighbour stays at 2. The depth is stored before the test, so the buffer holds the value
    // found when the loop breaks.
    float d = 2.0f;
    for (; d < 3.0f; d += 0.0001f) {
        depth(16, 24) = d;
        if (depthShade(2.0f, d, 2.0f, 25.0f) == 16) break;
    }
    // If the search ran out at 3.0 without a match, the test ends here instead of interpolating
    // from a wrong corner.
    ASSERT_EQ(depthShade(2.0f, d, 2.0f, 25.0f), 16);
    shadeLevel(pass, W, H, 8);
    EXPECT_EQ(shade(8 + 7, 8 + 7), 13);
    // Row 4, column 2 of the block: the top gives 2, the bottom 4, and 2 + ((2 * 4) >> 3) = 3.
    EXPECT_EQ(shade(8 + 4, 8 + 2), 3);
}

TEST_F(Shading, NegativeDifferencesRoundDownOrTowardsZero) {
    // The eight shades expected along each row of the block. One row is enough, because the top
    // and bottom edges are the same and nothing changes downwards.
    struct Case {
        bool byDivision;
        int row[8];
    };
    // At j = 1 the difference is -10: shifted by 3 it becomes -2 and gives 8, divided by 8 it
    // becomes -1 and gives 9. At j = 4 it is -40, which divides evenly, and both ways give 5.
    const Case cases[] = {
        {false, {10, 8, 7, 6, 5, 3, 2, 1}},
        {true, {10, 9, 8, 7, 5, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byDivision ? "division" : "shift");
        GridSettings settings;
        settings.interpolateByDivision = c.byDivision;
        GridPass pass = makePass(settings);
        std::fill_n(buffers.depthBuffer.get(), N, 2.0f);
        // The second case reuses the buffers of the first, so the old marks are cleared before the
        // corner is marked again.
        std::fill_n(buffers.refineMask.get(), N, std::uint8_t{0});
        shade(8, 8) = 10;
        shade(8, 16) = 0;
        shade(16, 8) = 10;
        mask(16, 16) = 1;  // flat: shades 0, so BR = 0 and the block is 10 -> 0 left to right
        shadeLevel(pass, W, H, 8);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) ASSERT_EQ(shade(8 + i, 8 + j), c.row[j]) << i << "," << j;
    }
}

TEST_F(Shading, DivisionAgreesWithShiftForNonNegativeNumerators) {
    for (bool byDivision : {false, true}) {
        GridSettings settings;
        settings.interpolateByDivision = byDivision;
        // Each corner on the right or at the bottom is larger than its opposite, so no difference
        // is negative and both roundings must meet the same formula. At i = j = 3 the top is 3 +
        // 372 / 4 = 96, the bottom 40 + 645 / 4 = 201, and the pixel 96 + 315 / 4 = 174.
        interpolateWithCorners(*this, settings, 32, 32, 4, 3, 127, 40, 255);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const int top = 3 + (j * 124) / 4;
                const int bottom = 40 + (j * 215) / 4;
                ASSERT_EQ(shade(28 + i, 28 + j), top + ((bottom - top) * i) / 4);
            }
    }
}

TEST_F(Shading, RowZeroAndColumnZeroInterpolateNothing) {
    GridPass pass = makePass();
    std::fill_n(buffers.depthBuffer.get(), N, 2.0f);
    // 77 is neither 0 nor 127, the shades that could come out of these depths, so a pixel still
    // holding it was not written.
    std::fill_n(buffers.shadeBuffer.get(), N, 77);
    mask(0, 16) = 1;
    mask(16, 0) = 1;
    // One step right of (0, 16); the next line does the same for (16, 0). Each marked pixel thus
    // shades to 127, which proves that it was processed although it interpolates nothing.
    depth(0, 24) = missDistance;
    depth(16, 8) = missDistance;
    shadeLevel(pass, W, H, 8);
    EXPECT_EQ(shade(0, 16), 127);
    EXPECT_EQ(shade(16, 0), 127);
    for (int r = 1; r < 8; ++r) EXPECT_EQ(shade(r, 9), 77) << "nothing above row 0 to fill";
    // The block left of and above (16, 0) would start at column -8, which in row order is the end
    // of the row before. The block at (8, 0) has (16, 8) as its lower-right corner, and that is
    // not marked.
    for (int r = 8; r < 16; ++r)
        for (int c = 1; c < 8; ++c) EXPECT_EQ(shade(r, c), 77);
}

TEST_F(Shading, LastTwoColumnsAndRowsAreNeverInterpolated) {
    for (int step : {8, 4, 2}) {
        SCOPED_TRACE(step);
        GridPass pass = makePass();
        std::fill_n(buffers.refineMask.get(), N, std::uint8_t{1});
        std::fill_n(buffers.depthBuffer.get(), N, 2.0f);
        // The surface is flat, so whatever is shaded or interpolated becomes 0, and a remaining -1
        // marks a pixel no step has written.
        std::fill_n(buffers.shadeBuffer.get(), N, -1);
        shadeLevel(pass, W, H, step);
        // Pixels off every block edge: interpolated in the interior, untouched at the border.
        for (int r = 1; r < H - 8; ++r)
            for (int c : {W - 2, W - 1}) {
                // The left column and top row of a block are written by shading the block's own
                // corner, at the border too; only the inside depends on interpolation. The last
                // blocks have no lattice pixel to their lower right, since that would be column
                // 640 or row 480.
                if (r % step == 0 || c % step == 0) continue;
                ASSERT_EQ(shade(r, c), -1) << r << "," << c;
                ASSERT_EQ(shade(r, c - 8), 0) << r << "," << c - 8;
            }
        for (int r : {H - 2, H - 1})
            for (int c = 1; c < W - 8; ++c) {
                if (r % step == 0 || c % step == 0) continue;
                ASSERT_EQ(shade(r, c), -1) << r << "," << c;
                ASSERT_EQ(shade(r - 8, c), 0) << r - 8 << "," << c;
            }
    }
}

// ---- refinement ---------------------------------------------------------------------

using Refinement = GridFixture;

TEST_F(Refinement, EdgeMarksAndSpread) {
    GridPass pass = makePass();
    std::fill_n(buffers.refineMask.get(), N, std::uint8_t{0});
    std::fill_n(buffers.shadeBuffer.get(), N, 10);
    // One bright lattice pixel at (16, 24) makes three edges: (16, 16) through its right
    // neighbour, (8, 24) through its lower one, and (16, 24) itself.
    shade(16, 24) = 10 + 26;
    // The bright shade is 36 against 10 around it: a difference of 26, just over the threshold of
    // 25.
    refineEdges(pass, 8, 25);
    struct EdgeMarks {
        int row, column;
        std::vector<std::pair<int, int>> marks;  // itself, right, lower-right, left, upper-left
    };
    const EdgeMarks edges[] = {
        {16, 16, {{16, 16}, {16, 24}, {24, 24}, {16, 8}, {8, 8}}},
        {16, 24, {{16, 24}, {16, 32}, {24, 32}, {16, 16}, {8, 16}}},
        {8, 24, {{8, 24}, {8, 32}, {16, 32}, {8, 16}}},  // row 0 is never reached upwards
    };
    std::vector<std::uint8_t> expected(N, 0);
    // Each mark on the step-8 lattice is repeated half a step to the right, below and diagonally,
    // so (24, 24) also sets (24, 28), (28, 24) and (28, 28). Pixels marked by several edges are
    // simply set again.
    for (const EdgeMarks& edge : edges)
        for (auto [r, c] : edge.marks) {
            expected[r * W + c] = 1;
            expected[r * W + c + 4] = 1;
            expected[(r + 4) * W + c] = 1;
            expected[(r + 4) * W + c + 4] = 1;
        }
    // Only cells with rows and columns in multiples of 4 are compared: these are the lattice of
    // the next step.
    for (int r = 0; r < H; r += 4)
        for (int c = 0; c < W; c += 4) ASSERT_EQ(mask(r, c), expected[r * W + c]) << r << "," << c;
    EXPECT_EQ(mask(20, 20), 1) << "copied from (16, 16)";
    EXPECT_EQ(mask(24, 16), 0) << "the lower neighbour of (16, 16) is not marked";
}

TEST_F(Refinement, ThresholdIsTheLargestDifferenceThatIsNoEdge) {
    for (int difference : {25, 26}) {
        GridPass pass = makePass();
        std::fill_n(buffers.shadeBuffer.get(), N, 100);
        // Row 472 has no lattice row below it. The changed pixel is the right neighbour of (472,
        // 312), so that pixel alone is looked at: 100 against 125 is no edge, 100 against 126 is
        // one.
        shade(480 - 8, 320) = 100 + difference;  // last row: compared only with its right neighbour
        refineEdges(pass, 8, 25);
        EXPECT_EQ(mask(480 - 8, 320 - 8), difference > 25) << difference;
    }
}

TEST_F(Refinement, UniformShadesMarkNothingAndClearStaleMarks) {
    GridPass pass = makePass();
    // Every cell starts marked, so the zeros below must have been written by the pass. Refinement
    // at step 4 decides the cells of the step-2 lattice, and clears as well as sets them.
    std::fill_n(buffers.refineMask.get(), N, std::uint8_t{1});
    std::fill_n(buffers.shadeBuffer.get(), N, 200);
    refineEdges(pass, 4, 65);
    for (int r = 0; r < H; r += 2)
        for (int c = 0; c < W; c += 2) ASSERT_EQ(mask(r, c), 0) << r << "," << c;
    EXPECT_EQ(mask(1, 1), 1) << "cells off the half-step lattice are left alone";
}

TEST_F(Refinement, ColumnZeroEdgeMarksNoLeftNeighbours) {
    GridPass pass = makePass();
    std::fill_n(buffers.refineMask.get(), N, std::uint8_t{0});
    std::fill_n(buffers.shadeBuffer.get(), N, 0);
    shade(8, 8) = 200;  // (8, 0) and (0, 8) become edges through their neighbours
    refineEdges(pass, 8, 25);
    EXPECT_EQ(mask(8, 0), 1);
    EXPECT_EQ(mask(0, 8), 1);
    // (0, 0) is the left neighbour of the edge at (0, 8) and the upper-left one of the edge at (8,
    // 8); neither marks it. It is no edge itself, as (0, 8) and (8, 0) both have shade 0.
    EXPECT_EQ(mask(0, 0), 0) << "an edge on row 8 does not reach row 0 by the upper-left rule";
    EXPECT_EQ(mask(8, 16), 1) << "(8, 8)'s right neighbour";
    EXPECT_EQ(mask(16, 16), 1) << "(8, 8)'s lower-right neighbour";
    EXPECT_EQ(mask(16, 8), 1) << "(8, 0)'s lower-right neighbour";
    EXPECT_EQ(mask(16, 0), 0) << "lower neighbours are not marked";
}

// The band-border rules of grid_bands.h, held against the passes themselves: one band's pass
// over the buffers of a real frame writes no row outside the band but those its row of the
// table names, and what it writes does not change when every row it may not read changes.
TEST(BandBorderRules, EachPassTouchesOnlyTheRowsItsRowOfTheTableNames) {
    constexpr int bandCount = 6;  // 80 rows each
    // Rows 160 to 239, a band with others above and below it, so that reads and writes across both
    // borders can show.
    constexpr int bandIndex = 2;
    struct Case {
        BandPass pass;
        int step;
    };
    std::vector<Case> cases;
    for (int s : {8, 4, 2, 1}) {
        cases.push_back({BandPass::march, s});
        cases.push_back({BandPass::shade, s});
        // At step 1 a block is a single pixel with no inside to interpolate, and there is no finer
        // lattice to refine to, so both passes are left out.
        if (s > 1) cases.push_back({BandPass::interpolateBelow, s});
        if (s > 1) cases.push_back({BandPass::refine, s});
    }
    cases.push_back({BandPass::reset, 8});
    GridBuffers buffers;
    ASSERT_TRUE(allocateGridBuffers(buffers, W, H, splitRows(H, bandCount)));
    ASSERT_EQ(buffers.bands.count, bandCount);
    GridCounters counters;
    const GridSettings settings;
    const GridPass pass = gridPass(settings, buffers, orbitView(600.0), 600.0, &counters);
    const GridCascade cascade{};
    // The pass and the band are made once and used for all cases; the lambdas below copy contents
    // in and out of the same buffers and never replace them.
    const GridBand b = gridBandOf(pass, bandIndex);
    // Every buffer a pass may read or write, as bytes per row.
    struct Rows {
        std::vector<std::uint8_t> mask;
        std::vector<std::int32_t> shade;
        std::vector<float> depth;
        std::vector<std::uint32_t> overlay;
    };
    const auto take = [&] {
        return Rows{{buffers.refineMask.get(), buffers.refineMask.get() + N},
                    {buffers.shadeBuffer.get(), buffers.shadeBuffer.get() + N},
                    {buffers.depthBuffer.get(), buffers.depthBuffer.get() + N},
                    {buffers.overlayBuffer.get(), buffers.overlayBuffer.get() + N}};
    };
    const auto put = [&](const Rows& rows) {
        std::copy(rows.mask.begin(), rows.mask.end(), buffers.refineMask.get());
        std::copy(rows.shade.begin(), rows.shade.end(), buffers.shadeBuffer.get());
        std::copy(rows.depth.begin(), rows.depth.end(), buffers.depthBuffer.get());
        std::copy(rows.overlay.begin(), rows.overlay.end(), buffers.overlayBuffer.get());
    };
    // Compares one full row in all four buffers, so a write to any of them counts as touching the
    // row.
    const auto sameRow = [](const Rows& a, const Rows& b, int r) {
        const auto from = static_cast<std::size_t>(r) * W, to = from + W;
        return std::equal(a.mask.begin() + from, a.mask.begin() + to, b.mask.begin() + from) &&
               std::equal(a.shade.begin() + from, a.shade.begin() + to, b.shade.begin() + from) &&
               std::equal(a.depth.begin() + from, a.depth.begin() + to, b.depth.begin() + from) &&
               std::equal(a.overlay.begin() + from, a.overlay.begin() + to, b.overlay.begin() + from);
    };
    for (const Case& c : cases) {
        // Indexed by the value of the pass, like bandBorderRules further down, so the names must
        // stay in the order of the enumeration.
        const char* names[] = {"reset", "march", "shade", "interpolateBelow", "refine", "present"};
        SCOPED_TRACE(std::string(names[static_cast<int>(c.pass)]) + " at step " + std::to_string(c.step));
        // A frame's state: its cascade done, and the mask as the refinement after step
        // c.step * 2 would leave it, so that every pass finds marks to work on.
        renderGridFrame(pass, cascade, false);
        if (c.step < 8) refineEdges(pass, c.step * 2, 10);
        // Shades and overlay no pass would leave, so that what a pass writes shows.
        for (int i = 0; i < N; ++i) {
            // The shades stay within 0 to 255 and jump between lattice neighbours: eight columns
            // apart they differ by 40 or 216, both over the threshold of 10 used here, so
            // refinement has edges to find. The overlay value differs at each pixel.
            buffers.shadeBuffer[i] = (i * 37 + i / W * 11) % 256;
            buffers.overlayBuffer[i] = 0x101010u + static_cast<std::uint32_t>(i);
        }
        const Rows before = take();
        // Runs the pass of this case on the band alone. It is called twice, first on the prepared
        // state and then on the disturbed one, and must do the same work both times.
        const auto run = [&] {
            switch (c.pass) {
                case BandPass::reset: resetGridBand(pass, b, cascade, false, true); break;
                case BandPass::march: marchGridBand(pass, b, W, H, c.step, false, true); break;
                case BandPass::shade: shadeGridBand(pass, b, W, H, c.step, false); break;
                case BandPass::interpolateBelow: interpolateBelowGridBand(pass, b, W, H, c.step, false); break;
                case BandPass::refine: refineGridBand(pass, b, c.step, 10); break;
                case BandPass::present: break;
            }
        };
        run();
        const Rows after = take();
        const BandBorderRule& rule = bandBorderRules[static_cast<int>(c.pass)];
        const int writeFirst = b.first - rule.writesAbove * c.step;
        // Above the band the table counts whole steps. Below it, it counts lattice rows, the first
        // of which is b.end itself: at step 8 with b.end 240, a count of 1 ends at 241 and a count
        // of 2 at 249. The end is exclusive.
        const int writeEnd = b.end + (rule.writesBelow == 0 ? 0 : (rule.writesBelow - 1) * c.step + 1);
        int changedInside = 0;
        for (int r = 0; r < H; ++r) {
            const bool same = sameRow(before, after, r);
            if (r < writeFirst || r >= writeEnd) {
                ASSERT_TRUE(same) << "row " << r << " lies outside what the pass may write";
            } else {
                changedInside += !same;
            }
        }
        EXPECT_GT(changedInside, 0) << "the pass wrote nothing: the case tests nothing";
        // Every row it may not read, changed: the rows it writes come out the same.
        const int readFirst = b.first - rule.readsAbove * c.step;
        const int readEnd = b.end + (rule.readsBelow == 0 ? 0 : (rule.readsBelow - 1) * c.step + 1);
        Rows disturbed = before;
        for (int r = 0; r < H; ++r) {
            // Rows the pass may write are kept as well as those it may read. A pass need not write
            // every pixel of such a row, and an untouched pixel that had been disturbed would look
            // like a difference in the result.
            if (r >= std::min(readFirst, writeFirst) && r < std::max(readEnd, writeEnd)) continue;
            for (int col = 0; col < W; ++col) {
                const auto i = static_cast<std::size_t>(r) * W + col;
                disturbed.mask[i] ^= 1;
                disturbed.shade[i] = (disturbed.shade[i] + 97) % 256;
                disturbed.depth[i] += 0.37f;
            }
        }
        // The second run starts from the state before the first one, not from its result;
        // otherwise the two outputs could not be compared.
        put(disturbed);
        run();
        const Rows again = take();
        for (int r = writeFirst; r < writeEnd; ++r)
            ASSERT_TRUE(sameRow(after, again, r)) << "row " << r << " depends on a row the pass may not read";
    }
}

// A step no pass is written for stops the program rather than run another step's pass.
using GridStepsDeathTest = GridFixture;

TEST_F(GridStepsDeathTest, UnknownStepsAreRefused) {
    // In this style the child process runs the test program anew up to the statement that must
    // die, instead of going on from a bare fork, which is risky once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* pass;
        // The lambdas in the table capture nothing, so they convert to plain function pointers;
        // the fixture's pass is handed to them as an argument.
        void (*run)(const GridPass&, int step);
        int step;
    } cases[] = {
        {"march", [](const GridPass& p, int s) { marchLevel(p, W, H, s, false); }, 3},
        {"march", [](const GridPass& p, int s) { marchLevel(p, W, H, s, false); }, 16},
        {"shade", [](const GridPass& p, int s) { shadeLevel(p, W, H, s); }, 0},
        {"shade", [](const GridPass& p, int s) { shadeLevel(p, W, H, s, true); }, 6},
        {"refine", [](const GridPass& p, int s) { refineEdges(p, s, 25); }, 1},
        {"refine", [](const GridPass& p, int s) { refineEdges(p, s, 25); }, 16},
    };
    // One pass serves all cases, because each fatal call happens in a child process and leaves the
    // buffers here as they were.
    const GridPass pass = makePass();
    for (const auto& c : cases)
        EXPECT_DEATH(c.run(pass, c.step), "no band pass is written for step " + std::to_string(c.step)) << c.pass;
}

// ---- palette -----------------------------------------------------------------------

TEST(Palette, TellingEntries) {
    std::uint32_t palette[256];
    buildPalette(palette);
    struct Entry {
        // The channels are written out separately and packed below with red in bits 16 to 23,
        // green in 8 to 15 and blue in 0 to 7. Green follows 1.3 * i - 76.5: index 64 gives 6.7,
        // stored as 7.
        int index, red, green, blue;
    };
    const Entry entries[] = {
        {0, 0, 0, 0},       {1, 2, 0, 0},       {64, 128, 7, 0},     {128, 255, 90, 0},
        {144, 255, 111, 1}, {145, 255, 112, 3}, {192, 255, 173, 78}, {201, 255, 185, 92},
        {224, 255, 215, 129}, {254, 255, 254, 177}, {255, 255, 255, 179},
    };
    for (const Entry& e : entries) {
        EXPECT_EQ(palette[e.index], static_cast<std::uint32_t>(e.red << 16 | e.green << 8 | e.blue)) << e.index;
    }
    // At multiples of 10 from 60 on, green sits on a half: either neighbour is right.
    for (int i = 60; i <= 250; i += 10) {
        const int green = static_cast<int>(palette[i] >> 8 & 0xFF);
        // At 60 this is 78 - 76.5 = 1.5, so green may be 1 or 2; the two casts below name the
        // whole numbers on either side.
        const double exact = 1.3 * i - 76.5;
        EXPECT_TRUE(green == static_cast<int>(exact - 0.5) || green == static_cast<int>(exact + 0.5)) << i;
    }
}

TEST(Palette, ApplyUsesTheLowByteAndThePitch) {
    std::uint32_t palette[256];
    buildGreyPalette(palette);
    // Rows are 5 shades apart but only 4 wide, so the second row begins at 3 and both 99s must be
    // passed over. 0x1FF keeps its low byte, 255, and comes out white.
    const std::int32_t shades[] = {0, 255, 0x1FF, 7, /* past the width: */ 99, 3, 4, 5, 6, 99};
    std::uint32_t pixels[8] = {};
    applyPalette(shades, 5, palette, pixels, 4, 2);
    const std::uint32_t expected[] = {0, 0xFFFFFF, 0xFFFFFF, 0x070707, 0x030303, 0x040404, 0x050505, 0x060606};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pixels[i], expected[i]) << i;
    // A width that is not a multiple of four, one colour on its own at the end of each row.
    const std::int32_t wide[] = {1, 2, 3, 4, 0x105, 6, 7, /* past the width: */ 99, 99,
                                 8, 9, 10, 11, 12, 13, -2, 99, 99};
    // One pixel more than the 7 x 2 written, to show that nothing goes past the end of the last
    // row.
    std::uint32_t wideRows[15] = {};
    applyPalette(wide, 9, palette, wideRows, 7, 2);
    // Only the low byte selects the colour: 0x105 gives 5, and -2 gives 254.
    const int wideExpected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 254};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(wideRows[i], 0x010101u * wideExpected[i]) << i;
    EXPECT_EQ(wideRows[14], 0u);
}

// ---- whole frames --------------------------------------------------------------------

using Frame = GridFixture;

TEST_F(Frame, AllMissFrameMarchesOnlyTheCoarseLatticeAndIsBlack) {
    GridPass pass = makePass(surfaceGridSettings, missingView());
    renderGridFrame(pass, surfaceGridCascade, false);
    // 4800 is the whole step-8 lattice. Equal miss distances everywhere shade to 0, so refinement
    // finds no edge and the finer steps have nothing to march.
    EXPECT_EQ(counters.marchCount, 4800);
    EXPECT_EQ(counters.levelMarchCount[8], 4800);
    EXPECT_EQ(counters.fieldTests, 11 * 4800);
    std::uint32_t palette[256];
    buildPalette(palette);
    // Filled with a value other than black, so that the zeros checked below must have been written
    // by presentGrid.
    std::vector<std::uint32_t> pixels(N, 0xDEAD);
    presentGrid(buffers, W, palette, false, pixels.data(), W, H);
    for (int i = 0; i < N; ++i) ASSERT_EQ(pixels[i], 0u) << i;
}

// The program's frame returns its renderer's counts and touches no global; the program's
// loop mirrors them in the globals it prints from. How its cascade agrees with brute force
// is EveryCascade.AgreesWithBruteForce (programs_test), for every program.
TEST(SurfaceGridFrame, ReturnsItsRenderersCountsWhichTheProgramMirrorsInTheGlobals) {
    static GridRenderer grid;
    ASSERT_TRUE(initSurfaceGrid(grid));
    std::vector<std::uint32_t> refined(N);
    // Neither global can become -1 through this frame's count or time, so a write during rendering
    // would show. The renderer has counters of its own; the globals change only when the caller
    // mirrors the counts.
    fieldEvalCount = -1;
    frameTime = -1.0;
    const GridCounters counts = renderSurfaceGridFrame(grid, 600, false, false, refined.data());
    EXPECT_EQ(fieldEvalCount, -1) << "the frame touches no global";
    EXPECT_EQ(frameTime, -1.0) << "the frame touches no global";
    EXPECT_EQ(counts.fieldTests, grid.counters.fieldTests);
    EXPECT_EQ(counts.marchCount, grid.counters.marchCount);
    EXPECT_GT(counts.fieldTests, 0);
    mirrorFrameGlobals(600.0, counts);
    EXPECT_EQ(fieldEvalCount, grid.counters.fieldTests) << "the program sets the global count from its renderer's";
    EXPECT_EQ(frameTime, 600.0);
}

TEST(SurfaceGridFrame, TheOverlayIsKeptOnlyWhenShownAndRightTheFirstFrameItIs) {
    // One renderer shows the overlay on every frame; the other only from frame 612 on, in
    // the cascade and in brute force, as when Space is pressed mid-run.
    static GridRenderer always, sometimes;
    ASSERT_TRUE(initSurfaceGrid(always));
    ASSERT_TRUE(initSurfaceGrid(sometimes));
    std::vector<std::uint32_t> shown(N), hidden(N), shownLater(N);
    for (bool brute : {false, true}) {
        SCOPED_TRACE(brute ? "brute force" : "cascade");
        // Set again for each mode, because the last frame of the mode before showed the overlay
        // and wrote to it.
        std::fill_n(sometimes.buffers.overlayBuffer.get(), N, 0x123456u);
        for (int frame = 600; frame < 612; ++frame) {
            renderSurfaceGridFrame(always, frame, brute, true, shown.data());
            renderSurfaceGridFrame(sometimes, frame, brute, false, hidden.data());
        }
        // N / 2 is row 240, column 0, a pixel of the step-8 lattice, so both the cascade and brute
        // force march it.
        EXPECT_EQ(sometimes.buffers.overlayBuffer[N / 2], 0x123456u) << "not written while hidden";
        EXPECT_NE(shown, hidden);
        renderSurfaceGridFrame(always, 612, brute, true, shown.data());
        renderSurfaceGridFrame(sometimes, 612, brute, true, shownLater.data());
        // Twelve frames without the overlay must leave no trace: the first frame that shows it
        // equals that of a renderer which showed it all along, in the picture and in the overlay
        // buffer itself.
        EXPECT_EQ(shownLater, shown);
        EXPECT_TRUE(std::equal(sometimes.buffers.overlayBuffer.get(), sometimes.buffers.overlayBuffer.get() + N,
                               always.buffers.overlayBuffer.get()));
    }
}

// ---- statistics ------------------------------------------------------------------------

std::string printed(const GridStatistics& statistics, int frames, double seconds) {
    char buffer[512] = {};
    // The stream is told of one byte less than the array has, so the last byte stays zero and ends
    // the string. The text is complete in the buffer only after fclose has flushed it, so the
    // string is made after that.
    std::FILE* out = fmemopen(buffer, sizeof buffer - 1, "w");
    printStatistics(out, statistics, frames, seconds);
    std::fclose(out);
    return buffer;
}

TEST(Statistics, NoFrameAndNoTimePrintZeros) {
    // With no frames, no seconds and no marches, each figure would be 0 / 0; each has to print as
    // zero instead.
    EXPECT_EQ(printed(GridStatistics{}, 0, 0.0), "0.00 fps\nevals/pixel: 0.00\n8: 0.00%\n4: 0.00%\n2: 0.00%\n1: 0.00%\n");
}

TEST(Statistics, FractionalSecondsAndShares) {
    GridStatistics statistics;
    GridCounters counters;
    counters.levelMarchCount[8] = 4800;
    counters.levelMarchCount[4] = 1200;
    counters.levelMarchCount[1] = 6000;
    // The sum of the three levels above: 4800, 1200 and 6000 are 40, 10 and 50 percent of it.
    counters.marchCount = 12000;
    counters.fieldTests = 307200 * 2;
    // The averages start at zero, so they need many updates to settle. After 40 they lack 0.8^40,
    // about 0.00013, of the target: 2 evaluations per pixel stand at about 1.9997 and print as
    // 2.00.
    for (int i = 0; i < 40; ++i) updateStatistics(statistics, counters, surfaceGridPicture);
    EXPECT_EQ(printed(statistics, 19, 1.9), "10.00 fps\nevals/pixel: 2.00\n8: 40.00%\n4: 10.00%\n2: 0.00%\n1: 50.00%\n");
}

TEST(Statistics, AverageMovesAFifthOfTheWay) {
    GridStatistics statistics;
    GridCounters counters;
    counters.marchCount = 1000;
    counters.fieldTests = 0;
    updateStatistics(statistics, counters, surfaceGridPicture);
    // From 0 a fifth of the way to 1000 is 200; from there a fifth of the remaining 800 adds 160
    // and gives the 360 checked next.
    EXPECT_FLOAT_EQ(statistics.marchAverage, 200.0f);
    updateStatistics(statistics, counters, surfaceGridPicture);
    EXPECT_FLOAT_EQ(statistics.marchAverage, 360.0f);
}

}  // namespace
