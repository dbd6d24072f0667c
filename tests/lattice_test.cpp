// The grid renderer's passes against the pixel-by-pixel reference cascade
// (reference_cascade.h), on random masks, shades and depths, on every instruction set the
// passes are compiled for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "grid.h"
#include "on_target.h"
#include "reference_cascade.h"

namespace {

struct Geometry {
    int width, height;
};
// Both sides of both sizes are multiples of 8. The references write whole step by step blocks
// without clipping, so a size that is not a multiple of the largest step would make them write
// outside their rows or buffers.
constexpr Geometry geometries[] = {{640, 480}, {656, 496}};
// These have to be powers of two: scaled() replaces division by a step with a shift, which is only
// the same scale for those.
constexpr int steps[] = {8, 4, 2, 1};

// Random buffers for a level to read and write.
ReferenceBuffers randomPicture(const Geometry& g, unsigned seed, int markOneIn) {
    std::mt19937 random(seed);
    ReferenceBuffers p = referenceBuffers(GridSettings{.width = g.width, .height = g.height});
    std::uniform_int_distribution<int> shade(-40, 300);
    std::uniform_real_distribution<float> depth(0.5f, 4.0f);
    for (std::size_t i = 0; i < p.mask.size(); ++i) {
        p.mask[i] = random() % markOneIn == 0 ? static_cast<std::uint8_t>(1 + random() % 255) : 0;
        p.shade[i] = shade(random);
        p.depth[i] = random() % 16 == 0 ? missDistance : depth(random);
    }
    return p;
}

void load(GridBuffers& buffers, const ReferenceBuffers& p) {
    std::memcpy(buffers.refineMask.get(), p.mask.data(), p.mask.size());
    std::memcpy(buffers.shadeBuffer.get(), p.shade.data(), p.shade.size() * sizeof(std::int32_t));
    std::memcpy(buffers.depthBuffer.get(), p.depth.data(), p.depth.size() * sizeof(float));
}

// One band, as a single thread renders, and seven, whose borders fall on multiples of 8
// rows that divide neither geometry evenly; the bands run one after another here, so this
// checks the rules at the borders apart from any thread.
constexpr int bandCounts[] = {1, 7};

// The pass is given the address of counters, which the tests read after running it, so a Fixture
// has to stay where it was built for as long as its pass is used.
struct Fixture {
    GridBuffers buffers;
    GridCounters counters;
    GridPass pass;
    Fixture(const Geometry& g, const GridSettings& settings, int bands) {
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_TRUE(allocateGridBuffers(buffers, g.width, g.height, splitRows(g.height, bands)));
        EXPECT_EQ(buffers.bands.count, bands);
        // A camera far out on the x = y diagonal: every ray misses after eleven field tests.
        CameraView view = stillView();
        view.eye = {100.0f, 100.0f, 0.0f};
        pass = gridPass(settings, buffers, view, 0.0f, &counters);
    }
};

void expectSame(const ReferenceBuffers& expected, const GridBuffers& buffers) {
    for (std::size_t i = 0; i < expected.mask.size(); ++i) {
        ASSERT_EQ(buffers.refineMask[i], expected.mask[i]) << "mask " << i;
        ASSERT_EQ(buffers.shadeBuffer[i], expected.shade[i]) << "shade " << i;
        ASSERT_EQ(std::memcmp(&buffers.depthBuffer[i], &expected.depth[i], sizeof(float)), 0) << "depth " << i;
    }
}

using LatticeShading = OnTarget;

// A level's shading of the marked pixels, and a first level's, which takes every lattice
// pixel as marked without reading the mask, against the pixel-by-pixel reference.
TEST_P(LatticeShading, AgreesWithPixelByPixelShading) {
    const struct {
        bool wholeLattice;
        unsigned seed;                 // of the first picture
        std::vector<int> markOneIn;    // marked pixels
        std::vector<int> extraLimits;  // columns, beyond the picture's own, 640 and 637
        int rowLimit;                  // with a column limit short of the width
    } variants[] = {
        {false, 1, {1, 3, 40}, {}, 480},
        {true, 50, {1}, {5}, 477},
    };
    for (const auto& v : variants) {
        unsigned seed = v.seed;
        for (int bands : bandCounts)
            for (const Geometry& g : geometries)
                for (bool byDivision : {false, true})
                    for (int s : steps)
                        for (int markOneIn : v.markOneIn) {
                            std::vector<int> columnLimits = {g.width, 640, 637};
                            columnLimits.insert(columnLimits.end(), v.extraLimits.begin(), v.extraLimits.end());
                            for (int columnLimit : columnLimits) {
                                SCOPED_TRACE(::testing::Message()
                                             << g.width << "x" << g.height << " step " << s
                                             << (byDivision ? " division" : " shift") << " one in " << markOneIn
                                             << " limit " << columnLimit << ", " << bands << " bands"
                                             << (v.wholeLattice ? ", whole lattice" : ""));
                                GridSettings settings;
                                settings.width = g.width;
                                settings.height = g.height;
                                settings.interpolateByDivision = byDivision;
                                Fixture f(g, settings, bands);
                                ReferenceBuffers expected = randomPicture(g, seed++, markOneIn);
                                load(f.buffers, expected);
                                const int rowLimit = columnLimit == g.width ? g.height : v.rowLimit;
                                shadeLevel(f.pass, columnLimit, rowLimit, s, v.wholeLattice);
                                referenceShade(expected, settings, columnLimit, rowLimit, s);
                                expectSame(expected, f.buffers);
                            }
                        }
    }
}

using LatticeRefinement = OnTarget;

TEST_P(LatticeRefinement, AgreesWithThreePhaseRefinement) {
    unsigned seed = 100;
    for (int bands : bandCounts)
    for (const Geometry& g : geometries)
        for (int s : {8, 4, 2})
            for (int threshold : {-1, 25, 65, 120, 400}) {
                SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " step " << s << " threshold "
                                                  << threshold << ", " << bands << " bands");
                Fixture f(g, GridSettings{.width = g.width, .height = g.height}, bands);
                ReferenceBuffers expected = randomPicture(g, seed++, 4);
                // Narrow shades make edges rare; wide ones make them common.
                if (threshold == 65)
                    for (auto& v : expected.shade) v = 100 + (v & 63);
                load(f.buffers, expected);
                refineEdges(f.pass, s, threshold);
                referenceRefine(expected, s, threshold);
                expectSame(expected, f.buffers);
            }
}

using LatticeSelection = OnTarget;

// How pass 1 chooses its pixels.
enum class Choice { brute, skipCoarser, everyLattice };

TEST_P(LatticeSelection, MarchesThePixelsTheMaskSelects) {
    unsigned seed = 200;
    for (int bands : bandCounts)
    for (const Geometry& g : geometries)
        for (Choice choice : {Choice::skipCoarser, Choice::everyLattice, Choice::brute})
            for (int s : steps)
                for (int markOneIn : {2, 30})
                    for (int columnLimit : {g.width, 640, 637}) {
                        const char* name = choice == Choice::brute         ? " brute"
                                           : choice == Choice::skipCoarser ? " skip"
                                                                           : "";
                        SCOPED_TRACE(::testing::Message() << g.width << "x" << g.height << " step " << s << name
                                                          << " one in " << markOneIn << " limit " << columnLimit
                                                          << ", " << bands << " bands");
                        GridSettings settings;
                        settings.width = g.width;
                        settings.height = g.height;
                        settings.skipCoarserLattice = choice == Choice::skipCoarser;
                        Fixture f(g, settings, bands);
                        ReferenceBuffers expected = randomPicture(g, seed++, markOneIn);
                        load(f.buffers, expected);
                        const int rowLimit = columnLimit == g.width ? g.height : 477;
                        f.counters.fieldTests = 0;
                        const bool everyPixel = choice == Choice::brute;
                        marchLevel(f.pass, columnLimit, rowLimit, s, everyPixel);
                        const int count = static_cast<int>(
                            referenceSelection(expected, settings, columnLimit, rowLimit, s, everyPixel).size());
                        const GridBandCounts marched = referenceMarch(expected, settings, f.pass.view, f.pass.time,
                                                                      columnLimit, rowLimit, s, everyPixel, true);
                        EXPECT_EQ(marched.marched, count);
                        EXPECT_EQ(f.counters.marchCount, count);
                        EXPECT_EQ(f.counters.levelMarchCount[s], count);
                        EXPECT_EQ(f.counters.fieldTests, marched.fieldTests);
                        EXPECT_EQ(f.counters.fieldTests, 11 * count);
                        for (std::size_t i = 0; i < expected.overlay.size(); ++i) {
                            ASSERT_EQ(f.buffers.overlayBuffer[i], expected.overlay[i]) << i;
                            ASSERT_EQ(std::memcmp(&f.buffers.depthBuffer[i], &expected.depth[i], sizeof(float)), 0)
                                << "depth " << i;
                            if (expected.overlay[i] != 0) {
                                ASSERT_EQ(f.buffers.depthBuffer[i], missDistance) << i;
                            }
                        }
                    }
}

// The palette's vector loop writes groups of eight pixels: every pixel takes its own shade's
// colour, in groups of one shade, in groups where one lane differs (or differs only above
// the low byte), and in the tail after a row's last whole group.
struct Palette : OnTarget {};
TEST_P(Palette, EveryPixelTakesTheColourOfItsOwnShade) {
    std::uint32_t palette[256];
    buildPalette(palette);
    // A width of 37 is four groups of eight and a tail of five; the pitch adds three columns that
    // must not be shown. Seventeen rows put the odd lane at each of the eight positions once for
    // both kinds of difference.
    constexpr int width = 37, pitch = 40, rows = 2 * 8 + 1;
    std::vector<std::int32_t> shades(pitch * rows, 0);
    for (int r = 0; r < rows; ++r) {
        std::int32_t* row = shades.data() + r * pitch;
        std::fill_n(row, pitch, 200);  // whole groups of one shade, past the width too
        const int odd = r % 8;
        // The low byte of 0x1C8 is 0xC8, or 200, so that pixel must take the same colour as its
        // neighbours although its shade differs.
        if (r < 8) row[8 + odd] = 201;          // one lane differs
        else if (r < 16) row[8 + odd] = 0x1C8;  // one lane differs above its low byte
        row[16 + odd] = 0;
        // r % 5 moves the odd shade through all five tail columns, 32 to 36.
        row[32 + r % 5] = 7;  // in the tail after the last whole group
        row[38] = 99;         // past the width: never shown
    }
    // The output is packed at width, unlike the shades, which are spaced by pitch. The one extra
    // entry is a guard behind the last row.
    std::vector<std::uint32_t> pixels(width * rows + 1, 0xDEADBEEFu);
    applyPalette(shades.data(), pitch, palette, pixels.data(), width, rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c)
            ASSERT_EQ(pixels[r * width + c], palette[shades[r * pitch + c] & 0xFF]) << "row " << r << " column " << c;
    EXPECT_EQ(pixels[width * rows], 0xDEADBEEFu) << "written past the picture";
}

// GoogleTest runs a TEST_P suite only where it is instantiated, so a new suite needs its own line
// here.
ON_EVERY_TARGET(LatticeShading);
ON_EVERY_TARGET(LatticeRefinement);
ON_EVERY_TARGET(LatticeSelection);
ON_EVERY_TARGET(Palette);

}  // namespace
